// The console session start and the main dialog's PS2 calls, over the simulated console in the process and
// over the ps2sim program's socket.
#include <gtest/gtest.h>

#include "app/ps2/PS2Session.h"
#include "platform/settings/Store.h"
#include "tests/app/ps2/PS2Simulator.h"
#include "tests/app/ps2/PS2TestSupport.h"
#include "tests/support/TempDir.h"

using fakes::PS2Console;
using fakes::PS2ConsoleBus;
using fakes::PS2FakeSlot;

namespace
{

// Stands in for the main dialog's surroundings: the bus factory, identity and profile path come in
// through the constructor, and what the session shows, inserts or asks for lands in public fields
// that the tests compare afterwards.
class SessionHost final : public ps2test::RecordingCardHost, public PS2SessionHost
{
public:
    SessionHost(std::function<std::unique_ptr<platform::usb::Bus>()> openBus, uint32_t identity,
                const std::filesystem::path& profile)
        : m_openBus(std::move(openBus)), m_identity(identity), m_store(profile)
    {
    }

    // The base is named explicitly because an unqualified call would call this override again
    // without end.
    void ShowCardMessage(const std::string& text) override { RecordingCardHost::ShowCardMessage(text); }
    std::unique_ptr<PS2ProgressWindow> CreateProgressWindow() override
    {
        return RecordingCardHost::CreateProgressWindow();
    }
    // The scale comes from the dialog under test, so `dialog` has to follow whichever dialog is
    // started; with none set the host answers 0.
    float TvTextScale() const override { return dialog ? dialog->TvTextScale() : 0.0f; }

    // The factory runs on each call, so one host can serve several dialogs, each with a bus of its
    // own.
    std::unique_ptr<platform::usb::Bus> OpenBus() override { return m_openBus(); }
    uint32_t AdapterIdentity() override { return m_identity; }
    bool RegisterDeviceNotification(std::string_view interfaceClass) override
    {
        // The class is recorded before the result is given, so a refused registration leaves its
        // trace too.
        registered.emplace_back(interfaceClass);
        return registrationWorks;
    }
    void ShowInfo(const std::string& text) override { infos.push_back(text); }
    void ExitProgram() override { ++exits; }
    void InsertInfoLine(int row, const std::string& text) override
    {
        // `row` has to lie between 0 and the present number of lines; inserting at the end
        // appends.
        infoLines.insert(infoLines.begin() + row, text);
    }
    bool IsPrintableAscii(const std::string& text) override
    {
        // An empty text and one of blanks only both give npos here, so both count as not
        // printable.
        if (text.find_first_not_of(' ') == std::string::npos)
            return false;
        for (const char c : text)
            if (c < 0x20 || c > 0x7E)
                return false;
        return true;
    }
    platform::settings::Store& Settings() override { return m_store; }
    void RedrawCardList() override { ++redraws; }
    PS2SessionTexts Texts() override
    {
        PS2SessionTexts t = DefaultPS2SessionTexts();
        // A text of the test's own lets ServerVersionGate tell this message from the other session
        // texts.
        t.badCommsProtocol = "bad protocol";
        return t;
    }

    // Not owned. A test that starts a local dialog points this at it, because the former one may
    // already be gone.
    MainDlgPS2* dialog = nullptr;
    bool registrationWorks = true;
    std::vector<std::string> registered;
    std::vector<std::string> infos;
    std::vector<std::string> infoLines;
    int exits = 0;
    int redraws = 0;

private:
    std::function<std::unique_ptr<platform::usb::Bus>()> m_openBus;
    uint32_t m_identity;
    platform::settings::Store m_store;
};

std::string Stored(SessionHost& host, const char* name)
{
    return host.Settings().GetProfileString("Quillet", name, "<none>");
}

class PS2SessionTest : public ::testing::Test
{
protected:
    PS2SessionTest()
        : host([this] { return std::make_unique<PS2ConsoleBus>(console); }, ps2test::ConsoleIdentity(console),
               temp / "profile.ini")
    {
        console.AddDemoContents();
        host.dialog = &dialog;
    }

    // The order matters: the host's initialiser reads the console and the folder, so both are
    // declared before it, and the dialog, declared last, is destroyed first while all of them
    // still live.
    PS2Console console;
    testsupport::TempDir temp;
    SessionHost host;
    MainDlgPS2 dialog;
};

TEST_F(PS2SessionTest, StartStoresTheConsoleFactsAndDrawsTheCardList)
{
    // Each value exercises one conversion: the question marks leave the cheat name, the control
    // byte turns the BIOS text into "n/a", GB is stored as UK, and the build of -5 becomes 0.
    console.SetConsoleInfo("2004/01/15", "Quillet? Cheat?", "0160EC\x01", "3.10E", "E", "Europe", "GB", -5);
    // The setting has to be in the profile before the start, which turns the hexadecimal text into
    // the number checked below.
    ASSERT_TRUE(host.Settings().WriteProfileString("PS2Link", "CheatCrcWord", "0xABCD1234"));
    // StartPS2Session returns false when the session is up and true when it is not.
    ASSERT_FALSE(dialog.StartPS2Session(host, 4));
    EXPECT_EQ(dialog.m_cheatCrcWord, 0xABCD1234u);
    EXPECT_EQ(host.registered, (std::vector<std::string>{std::string(PS2_USB::AdapterInterfaceGuid()),
                                                         std::string(PS2_USB::HubInterfaceGuid())}));
    EXPECT_EQ(Stored(host, "BIOS"), "n/a");
    EXPECT_EQ(host.Settings().GetProfileInt("Quillet", "Build", -1), 0);
    EXPECT_EQ(Stored(host, "CheatName"), "Quillet Cheat");
    EXPECT_EQ(Stored(host, "CountryName"), "Europe");
    EXPECT_EQ(Stored(host, "RegionCode"), "E");
    EXPECT_EQ(Stored(host, "DateOnCD"), "2004/01/15");
    EXPECT_EQ(Stored(host, "DVDVersion"), "3.10E");
    EXPECT_EQ(Stored(host, "CountryCode"), "UK");
    // The build is shown with four digits, 0 as "0000", and the region line keeps the console's
    // own GB although UK is what gets stored.
    EXPECT_EQ(host.infoLines,
              (std::vector<std::string>{"BIOS Ver: n/a", "PS2 Build: 0000", "PS2 Region: GB"}));
    EXPECT_EQ(dialog.GetConsoleBuild(), 0u);
    EXPECT_EQ(dialog.GetCheatName(), "Quillet Cheat");
    EXPECT_EQ(dialog.m_countryCode, "UK");
    // Comparing the bit patterns demands exactly the same float, with no tolerance.
    EXPECT_EQ(std::bit_cast<uint32_t>(dialog.TvTextScale()), MainDlgPS2::TV_SCALE_BITS);

    ASSERT_FALSE(console.tvTexts.empty());
    EXPECT_EQ(console.tvTexts[0].text, "");
    EXPECT_EQ(console.tvTexts[0].x, 300u);
    EXPECT_EQ(host.redraws, 1);
    EXPECT_EQ(host.exits, 0);
    // Nesting 0 on the PC side and a last busy value of 0 on the console side show that each begun
    // busy state was ended.
    EXPECT_EQ(dialog.m_cardLink->BusyNesting(), 0);
    EXPECT_EQ(console.busyValues.back(), 0u);
    ASSERT_EQ(console.textures.size(), 1u);
    EXPECT_EQ(console.textures[0], LoadPS2Texture(184));
    EXPECT_NE(dialog.m_ps2Texture, 0u);
}

TEST_F(PS2SessionTest, ConsoleTextsThatAreNotPrintableBecomeNotAvailable)
{
    // Each text is empty, blank or holds a byte outside 0x20 to 0x7E, so none of them passes
    // IsPrintableAscii.
    console.SetConsoleInfo("\x7f", "\x80\x81", "", "   ", "R\n", "\x1b", "G\x02", 0x1234);
    ASSERT_FALSE(dialog.StartPS2Session(host, 0));
    for (const char* name : {"BIOS", "CountryName", "RegionCode", "DateOnCD", "DVDVersion"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Stored(host, name), "n/a");
    }
    // The cheat name has a fallback of its own that ends in "n/a", where the other fields get the
    // bare "n/a".
    EXPECT_EQ(Stored(host, "CheatName"), "Quillet Cheat GaldricV n/a");
    EXPECT_EQ(host.infoLines[1], "PS2 Build: 1234");
    EXPECT_EQ(host.infoLines[2], "PS2 Region: n/a");
}

TEST_F(PS2SessionTest, ServerVersionGate)
{
    // Version 12 is the lowest accepted: 11 and 0 are refused, 12 and 13 go on.
    struct Case
    {
        uint32_t version;
        bool refused;
    } cases[] = {{11, true}, {0, true}, {12, false}, {13, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        console.version = c.version;
        MainDlgPS2 fresh;
        host.infos.clear();
        host.exits = 0;
        EXPECT_EQ(fresh.StartPS2Session(host, 0), c.refused);
        EXPECT_EQ(host.exits, c.refused ? 1 : 0);
        // Checks both directions: a refused version shows the protocol text first, and an accepted
        // one must not.
        EXPECT_EQ(!host.infos.empty() && host.infos[0] == "bad protocol", c.refused);
    }
    console.version = 12;
    // The version itself would pass here, so the refusal and the one exit come from the stalled
    // reply.
    console.stallReplies[13] = 1;
    MainDlgPS2 unread;
    EXPECT_TRUE(unread.StartPS2Session(host, 0));
    EXPECT_EQ(host.exits, 1);
}

TEST_F(PS2SessionTest, CurrentSlotPrefersAUsableCard)
{
    // Status 0 is a usable card, 3 an absent one and 4 an unsupported one. Slot 0 wins when both
    // cards are usable and also when neither is; slot 1 becomes current only when it alone is
    // usable.
    struct Case
    {
        PS2FakeSlot::Kind slot0;
        PS2FakeSlot::Kind slot1;
        int status0;
        int status1;
        int current;
    } cases[] = {
        {PS2FakeSlot::Kind::Absent, PS2FakeSlot::Kind::Formatted, 3, 0, 1},
        {PS2FakeSlot::Kind::Formatted, PS2FakeSlot::Kind::Formatted, 0, 0, 0},
        {PS2FakeSlot::Kind::Absent, PS2FakeSlot::Kind::Absent, 3, 3, 0},
        {PS2FakeSlot::Kind::Unsupported, PS2FakeSlot::Kind::Formatted, 4, 0, 1},
    };
    for (const Case& c : cases)
    {
        // The two statuses read as digits name the case, so absent beside formatted is traced as
        // 30.
        SCOPED_TRACE(c.status0 * 10 + c.status1);
        console.slots[0].kind = c.slot0;
        console.slots[1].kind = c.slot1;
        MainDlgPS2 fresh;
        host.dialog = &fresh;
        ASSERT_FALSE(fresh.StartPS2Session(host, 0));
        EXPECT_EQ(fresh.m_slotStatus[0], c.status0);
        EXPECT_EQ(fresh.m_slotStatus[1], c.status1);
        EXPECT_EQ(fresh.m_currentSlot, c.current);
        // QueryCardSlots gives 0 on success and 1 on failure.
        EXPECT_EQ(fresh.QueryCardSlots(), 0);
    }
}

TEST_F(PS2SessionTest, FailuresLeaveThroughTheExitPathOrGoOnWithoutALink)
{
    {
        // No adapter: the dialog goes on without a link.
        SessionHost none([] { return std::unique_ptr<platform::usb::Bus>(); }, 0, temp / "a.ini");
        MainDlgPS2 d;
        EXPECT_TRUE(d.StartPS2Session(none, 0));
        EXPECT_EQ(none.exits, 0);
        EXPECT_EQ(none.infos, (std::vector<std::string>{DefaultPS2SessionTexts().linkFailure}));
        // The calls stay usable without a link: each reports failure or an empty value.
        EXPECT_EQ(d.QueryCardSlots(), 1);
        EXPECT_FALSE(d.UploadPS2Texture(184));
        EXPECT_EQ(d.GetConsoleBuild(), 0u);
        EXPECT_EQ(d.GetCheatName(), "");
    }
    {
        // The host is shared by the blocks that follow, so the flag is set back at the end, and
        // the exit count runs on from 1 here to 2 in the next block.
        host.registrationWorks = false;
        MainDlgPS2 d;
        EXPECT_TRUE(d.StartPS2Session(host, 0));
        EXPECT_EQ(host.exits, 1);
        EXPECT_EQ(host.infos.back(), DefaultPS2SessionTexts().registrationFailure);
        host.registrationWorks = true;
    }
    {
        // The slot query fails on the link: the start ends through the exit path.
        console.stallReplies[8] = 1;
        MainDlgPS2 d;
        host.dialog = &d;
        EXPECT_TRUE(d.StartPS2Session(host, 0));
        EXPECT_EQ(host.exits, 2);
        EXPECT_EQ(host.infos.back(), DefaultPS2SessionTexts().linkLost);
    }
    {
        // The server not being ready is reported by the card manager, and the start goes on.
        MainDlgPS2 d;
        host.dialog = &d;
        ASSERT_FALSE(d.StartPS2Session(host, 0));
        // Set only after the start, which therefore still succeeds; the later query then fails
        // with a card message, recorded in `messages` and not in `infos`.
        console.serverState = 1;
        EXPECT_EQ(d.QueryCardSlots(), 1);
        EXPECT_EQ(host.messages.back(), DefaultPS2SessionTexts().card.noConnection);
    }
}

TEST(PS2Texture, BuiltInTexturesExist)
{
    // A built-in texture is 64 by 64 pixels of 4 bytes, 16384 bytes in all; an unknown id gives an
    // empty result.
    for (const int id : {132, 167, 184})
        EXPECT_EQ(LoadPS2Texture(id).size(), 64u * 64u * 4u);
    EXPECT_TRUE(LoadPS2Texture(185).empty());
}

// Starts the session and copies a save from one card to the other; then lists the copy.
void StartAndCopy(SessionHost& host, MainDlgPS2& dialog)
{
    // A failed ASSERT leaves only this function, so a calling test goes on with its own checks.
    host.dialog = &dialog;
    ASSERT_FALSE(dialog.StartPS2Session(host, 0));
    EXPECT_EQ(host.exits, 0);
    EXPECT_EQ(host.Settings().GetProfileString("Quillet", "BIOS"), "0160EC20040108");
    EXPECT_EQ(host.Settings().GetProfileString("Quillet", "CountryCode"), "UK");
    CPS2CardLink& link = *dialog.m_cardLink;
    auto image = link.ReadSave(0, "BESLES-50001", "Racing Days", nullptr, 1);
    // The read gives an optional, which has to hold an image before the write below dereferences
    // it.
    ASSERT_TRUE(image);
    ASSERT_TRUE(
        link.WriteSave(1, image->data(), static_cast<uint32_t>(image->size()), "Racing Days", nullptr, 2));
    PS2CardList list;
    int freeKb = 0;
    ASSERT_TRUE(link.ReadDirectory(1, &freeKb, list, "*"));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0).record.path, "BESLES-50001");
    EXPECT_EQ(list.GetAt(0).title, "Racing Days");
    EXPECT_LT(freeKb, 8000);
    EXPECT_EQ(link.BusyNesting(), 0);
}

TEST_F(PS2SessionTest, StartAndCopyInProcess)
{
    // The dialog is still alive when the allocations are counted, so its texture is the one that
    // remains.
    MainDlgPS2 d;
    StartAndCopy(host, d);
    EXPECT_EQ(console.LiveAllocations(), 1u) << "only the background texture stays in console memory";
}

TEST(PS2SessionOverSocket, StartAndCopyThroughTheSimulator)
{
    testsupport::TempDir temp;
    const std::string socketPath = (temp / "ps2.sock").string();
    // Declared before the host and the dialog, so the simulator process outlives both and the link
    // can close against a running server.
    const ps2test::Simulator simulator(PS2SIM_PATH, socketPath);
    ASSERT_TRUE(simulator.Started());

    platform::settings::Store settings(temp / "profile.ini");
    // The socket path is stored first because the configuration is loaded from these settings in
    // the next step.
    ASSERT_TRUE(settings.WriteProfileString("PS2Link", "Simulator", socketPath));
    const PS2LinkConfig config = PS2LinkConfig::Load(settings);
    EXPECT_EQ(config.simulator, socketPath);
    // The lambda holds its own copy of the configuration. The host opens a store of its own on the
    // same profile file.
    SessionHost host([config] { return MakePS2Bus(config); }, config.Identity(), temp / "profile.ini");
    {
        MainDlgPS2 d;
        StartAndCopy(host, d);
    }
}

} // namespace
