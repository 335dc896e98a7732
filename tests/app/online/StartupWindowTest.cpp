// The start-up refresh of the game-id list in the running main window, against the local save database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/maindlg/Rollout.h"
#include "app/online/OnlineConstants.h"
#include "tests/app/online/OnlineFixture.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/shell/RecordingLauncher.h"

namespace
{

constexpr const char* EMAIL = "player@example.test";
constexpr const char* PASSWORD = "secret77";
// Both lists carry the same game code under different names, so looking up RSBE tells which list
// the window has loaded and not just which file lies on disk.
const std::string LOCAL_LIST = "<?xml version=\"1.0\"?><games><game code=\"RSBE\">Local</game></games>";
const std::string SERVER_LIST = "<?xml version=\"1.0\"?><games><game code=\"RSBE\">Served</game></games>";

// Prepares a profile with a confirmed account, a stored list date and a local list file. A test
// then decides what the server offers and starts the window itself, because the refresh runs at
// start-up and would miss anything served later.
class StartupWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        RegisterClientLibrary();
        CopyShippedData();
        CRollout::SetStartupUpdateForTesting(true);
        platform::settings::Store profile = Profile();
        StoreConfirmedAccount(profile, m_server, EMAIL, PASSWORD);
        // Served dates are measured against this one: 10:00:01 on the same day replaces the local
        // list, while 10:00:00 leaves it alone.
        profile.WriteProfileString(PROFILE_SECTION, "LastUpdateFromROM", "2008-03-01T10:00:00");
        testsupport::WriteFile(DataFolder() / "WiiStowbinList.xml", LOCAL_LIST);
    }

    // Call it before the window starts. The bytes go to the server unchecked, so a test can serve
    // broken or empty text as well as a proper list.
    void ServeList(const std::string& date, const std::string& bytes)
    {
        fakes::DbRom rom;
        rom.id = 12;
        rom.name = "wii_ids_uk";
        rom.date = date;
        rom.data.assign(bytes.begin(), bytes.end());
        m_server.AddRom(rom);
    }
    // Starts the window and waits for the worker to have told the panel.
    CMainDlg& StartAndWait()
    {
        CMainDlg& dlg = Start();
        // The checks in this helper are the non-fatal kind because gtest's ASSERT macros return
        // without a value, which a function returning a reference cannot do.
        EXPECT_NE(dlg.Rollout(), nullptr);
        // The worker signs in and asks for the lists, whatever it then does.
        EXPECT_TRUE(
            PumpUntil([&] { return m_server.Exchanges().size() >= 2 && !dlg.Rollout()->m_startupBusy; }));
        return dlg;
    }
    std::string StoredDate() { return Profile().GetProfileString(PROFILE_SECTION, "LastUpdateFromROM", ""); }

    fakes::OnlineDbServer m_server;
};

} // namespace

TEST_F(StartupWindow, ANewerListReplacesTheLocalOneAndItsDateIsKept)
{
    // One second later than the stored date is enough to count as newer.
    ServeList("2008-03-01T10:00:01", SERVER_LIST);
    CMainDlg& dlg = StartAndWait();
    EXPECT_EQ(testsupport::ReadFile(DataFolder() / "WiiStowbinList.xml"), SERVER_LIST);
    EXPECT_EQ(StoredDate(), "2008-03-01T10:00:01");
    // The lists in use are the new ones.
    EXPECT_EQ(dlg.Media().LookupWiiGameName("RSBE"), "Served");
    EXPECT_TRUE(m_prompts.messages.empty());
}

// An account stored but never confirmed by a sign-in is not used unasked: the program starts without
// signing in, and the local list stays in use.
TEST_F(StartupWindow, AnAccountNeverConfirmedDoesNotSignInAtStart)
{
    // This takes back the mark that SetUp left with the account; the address itself stays stored,
    // as the check of EMail further down confirms.
    ASSERT_TRUE(Profile().WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 0));
    // The list is newer than the stored date, so an unwanted fetch would show up in the file and
    // in the date.
    ServeList("2009-01-01T00:00:00", SERVER_LIST);
    // StartAndWait would not do here: it waits for two exchanges with the server, and this start
    // must make none.
    CMainDlg& dlg = Start();
    ASSERT_NE(dlg.Rollout(), nullptr);
    EXPECT_FALSE(dlg.Rollout()->m_startupBusy);
    // The checks that nothing happened mean something only once no worker is running; before that
    // a request could still be on its way.
    ASSERT_TRUE(PumpUntil([&] { return dlg.Workers().Running() == 0; }));
    EXPECT_TRUE(m_server.HttpRequests().empty());
    EXPECT_EQ(GetApp().m_email, "");
    EXPECT_EQ(GetApp().m_password, "");
    EXPECT_EQ(testsupport::ReadFile(DataFolder() / "WiiStowbinList.xml"), LOCAL_LIST);
    EXPECT_EQ(StoredDate(), "2008-03-01T10:00:00");
    // The stored account is kept for the sign-in the user asks for.
    EXPECT_EQ(Profile().GetProfileString(PROFILE_SECTION, "EMail", ""), EMAIL);
    EXPECT_TRUE(m_prompts.messages.empty());
}

// One reason for the served list not to be taken. The date and bytes go to ServeList, failFetch
// makes the next list request fail, and the name becomes part of the gtest test name, so it has no
// spaces.
struct UnchangedCase
{
    const char* name;
    std::string date;
    std::string bytes;
    bool failFetch;
};

class StartupWindowKeeps : public StartupWindow, public ::testing::WithParamInterface<UnchangedCase>
{
};

// File, date and loaded list must stay together. If the date moved to 2009 while the local list
// stayed, a good list dated 2009-01-01T00:00:00 would later no longer count as newer.
TEST_P(StartupWindowKeeps, TheLocalListAndItsDate)
{
    const UnchangedCase& c = GetParam();
    ServeList(c.date, c.bytes);
    // The list in this case is well formed and newer, so the failed request is the one thing that
    // keeps the local list.
    if (c.failFetch)
        m_server.FailNext(fakes::DbRequest::Rom, -1, std::string("List not found"));
    CMainDlg& dlg = StartAndWait();
    EXPECT_EQ(testsupport::ReadFile(DataFolder() / "WiiStowbinList.xml"), LOCAL_LIST);
    EXPECT_EQ(StoredDate(), "2008-03-01T10:00:00");
    EXPECT_EQ(dlg.Media().LookupWiiGameName("RSBE"), "Local");
}

// The first three rows are newer by date and fall on their content: cut-off XML, a root element
// other than games, and no bytes. The row with the same date has good content and falls on the
// date.
INSTANTIATE_TEST_SUITE_P(
    MalformedOlderOrFailed, StartupWindowKeeps,
    ::testing::Values(UnchangedCase{"malformed", "2009-01-01T00:00:00", "<games><game", false},
                      UnchangedCase{"another_root", "2009-01-01T00:00:00", "<?xml version=\"1.0\"?><list/>",
                                    false},
                      UnchangedCase{"empty", "2009-01-01T00:00:00", "", false},
                      UnchangedCase{"the_same_date", "2008-03-01T10:00:00", SERVER_LIST, false},
                      UnchangedCase{"the_fetch_fails", "2009-01-01T00:00:00", SERVER_LIST, true}),
    [](const ::testing::TestParamInfo<UnchangedCase>& info) { return std::string(info.param.name); });

namespace
{

struct ReleaseCase
{
    const char* name;
    int autoUpdate;
    std::string served;
    bool offered;
};

// The database names the program's newest release beside a list that is not newer.
class StartupWindowRelease : public StartupWindow, public ::testing::WithParamInterface<ReleaseCase>
{
protected:
    void SetUp() override
    {
        StartupWindow::SetUp();
        // The factory holds a pointer to this fixture, so it has to be cleared before the fixture
        // goes away; TearDown does so after the base class has finished its own.
        CMainDlg::SetUpdaterLauncherFactoryForTesting(
            [this] { return std::make_unique<RecordingLauncher>(m_events); });
    }
    void TearDown() override
    {
        StartupWindow::TearDown();
        CMainDlg::SetUpdaterLauncherFactoryForTesting(nullptr);
    }

    std::vector<std::string> m_events;
};

} // namespace

TEST_P(StartupWindowRelease, IsOfferedOnlyWhenSwitchedOnAndNewer)
{
    const ReleaseCase& c = GetParam();
    Profile().WriteProfileInt(PROFILE_SECTION, "AutoUpdate", c.autoUpdate);
    // The date equals the stored one, so the list stays as it is and the release alone decides the
    // outcome.
    ServeList("2008-03-01T10:00:00", SERVER_LIST);
    fakes::DbRom client;
    client.id = 40;
    client.name = "client_7406";
    client.date = "2010-01-01T00:00:00";
    client.version = c.served;
    m_server.AddRom(client);
    // The answer must be queued before the start, since the question comes up while the window is
    // starting.
    if (c.offered)
        m_prompts.yesNoAnswers = {true};

    CMainDlg& dlg = StartAndWait();
    if (c.offered)
    {
        ASSERT_EQ(m_prompts.questions.size(), 1u);
        EXPECT_EQ(m_prompts.questions[0].text, dlg.Text(TextKey::AutomaticUpdateRun));
        // The launcher is created, told what to get and released, in that order. The number 7406
        // is the one in the served name client_7406, and the served release follows the patch
        // name.
        EXPECT_EQ(m_events, (std::vector<std::string>{"create",
                                                      "get " + DataFolder().string() + " 7406 upgrade.msp " +
                                                          c.served + " 7 window",
                                                      "release"}));
        EXPECT_EQ(m_exitCodes, std::vector<int>{0}) << "the program closes for the patch";
        return;
    }
    EXPECT_TRUE(m_prompts.questions.empty());
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(m_exitCodes.empty());
    // The release was taken all the same: with the switch on, a newer one is offered now.
    Profile().WriteProfileInt(PROFILE_SECTION, "AutoUpdate", 1);
    // With the switch off, the served release is OWN_RELEASE + 1 and one question is now due; for
    // the running release the numbers are equal and none is.
    const bool newer = LeadingReleaseNumber(c.served) > OWN_RELEASE;
    // Answering no keeps the launcher from being created, so m_events must stay empty.
    if (newer)
        m_prompts.yesNoAnswers = {false};
    dlg.CheckForUpdate();
    EXPECT_EQ(m_prompts.questions.size(), newer ? 1u : 0u);
    EXPECT_TRUE(m_events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    FromTheDatabase, StartupWindowRelease,
    ::testing::Values(ReleaseCase{"newer_and_switched_on", 1, std::to_string(OWN_RELEASE + 1), true},
                      ReleaseCase{"switched_off", 0, std::to_string(OWN_RELEASE + 1), false},
                      ReleaseCase{"the_running_release", 1, std::to_string(OWN_RELEASE), false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });
