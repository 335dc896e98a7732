// The start-up refresh of the game-id list against the local save database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/online/OnlineRules.h"
#include "app/online/SignIn.h"
#include "app/online/WiiListUpdate.h"
#include "app/shell/MainApp.h"
#include "platform/com/Runtime.h"
#include "platform/xml/Document.h"
#include "tests/app/online/OnlineFixture.h"

using fakes::DbRequest;

// Checks the start-up check of the game-id list in three layers: the comparison of date texts, the
// lookup of the newest release in a search reply, and whole runs against a fake server. A run
// signs in, searches, and asks for the list itself only when the entry's date is newer than the
// stored one. The fixture tests put entries on the server, call Check with a stored date, then
// read the result, the progress steps and the kinds of request made. Entries and the request log
// last through a test, so a later run is judged by what it adds to them.
TEST(WiiListDates, NewerMeansAtLeastOneSecondLater)
{
    struct Case
    {
        const char* name;
        std::string stored;
        std::string offered;
        bool newer;
    };
    // The two sides fail in opposite directions. A stored text that is empty or of another length
    // makes a readable offer newer, so the list is fetched; an offer that cannot be read is not
    // newer, whatever is stored.
    const Case cases[] = {
        {"nothing stored yet", "", "2008-03-01T10:00:00", true},
        {"a stored text of another length", "2008-03-01", "2008-03-01T10:00:00", true},
        {"one second later", "2008-03-01T10:00:00", "2008-03-01T10:00:01", true},
        {"a day later", "2008-03-01T10:00:00", "2008-03-02T10:00:00", true},
        {"a later year", "2008-12-31T23:59:59", "2009-01-01T00:00:00", true},
        {"the same", "2008-03-01T10:00:00", "2008-03-01T10:00:00", false},
        {"earlier", "2008-03-01T10:00:01", "2008-03-01T10:00:00", false},
        {"separators are not read", "2008/03/01 10.00.00", "2008-03-01T10:00:01", true},
        {"an offered date that cannot be read", "2008-03-01T10:00:00", "garbage", false},
        {"fields that are not numbers", "2008-03-01T10:00:00", "2008-0x-01T10:00:01", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsDateTextNewer(c.stored, c.offered), c.newer);
    }
    // This text has 18 characters, one short of the full form, and gives an empty optional instead
    // of a guessed time.
    EXPECT_FALSE(ParseDateTimeText("2008-03-01T10:00:0").has_value());
    // Parsed values count in seconds, so two texts five seconds apart differ by exactly 5.
    EXPECT_EQ(*ParseDateTimeText("2008-03-01T10:00:05") - *ParseDateTimeText("2008-03-01T10:00:00"), 5);
}

TEST(NewestRelease, TheProgramsOwnEntryGivesItWhenItIsADecimalNumber)
{
    // The version element is pasted in as given, so a case can leave it out, leave it empty or
    // fill it with something that is not a number.
    auto rom = [](const std::string& name, const std::string& version) {
        return "<rom id=\"3\"><name>" + name + "</name><date>2010-01-01T00:00:00</date>" + version + "</rom>";
    };
    // This neighbour carries a valid number of its own. If the lookup took a version without
    // matching the name, the "no entry" case would give 5000 instead of an empty text.
    const std::string list = rom("wii_ids_uk", "<version>5000</version>");
    struct Case
    {
        const char* name;
        std::string roms;
        std::string productId;
        std::string release;
    };
    // In the rows with product ids "x" and "", an entry of the matching name with a good version
    // is present, so the empty result comes from refusing the id and not from a failed match. The
    // id holding quotes is refused in the same way.
    const Case cases[] = {
        {"the entry", list + rom("client_7406", "<version>1092</version>"), "7406", "1092"},
        {"no entry", list, "7406", ""},
        {"an entry without a version", rom("client_7406", ""), "7406", ""},
        {"an empty version", rom("client_7406", "<version></version>"), "7406", ""},
        {"a version that is not a number", rom("client_7406", "<version>1.2</version>"), "7406", ""},
        {"digits and more", rom("client_7406", "<version>1092b</version>"), "7406", ""},
        {"the last of two entries",
         rom("client_7406", "<version>1092</version>") + list + rom("client_7406", "<version>1093</version>"),
         "7406", "1093"},
        {"another product's entry", rom("client_7407", "<version>1092</version>"), "7406", ""},
        {"another product id",
         rom("client_7406", "<version>1092</version>") + rom("client_12", "<version>1200</version>"), "12",
         "1200"},
        {"a product id that is not digits", rom("client_x", "<version>1092</version>"), "x", ""},
        {"a product id that would change the query", rom("client_7406", "<version>1092</version>"),
         "7406' or name != '", ""},
        {"an empty product id", rom("client_", "<version>1092</version>"), "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const platform::xml::Document reply =
            platform::xml::Document::FromXml("<?xml version=\"1.0\"?><response>" + c.roms + "</response>");
        EXPECT_EQ(NewestReleaseInReply(reply, c.productId), c.release);
    }
}

namespace
{

const std::string LIST = "<?xml version=\"1.0\"?><games><game code=\"RSBE\">Brawl</game></games>";

class WiiListUpdateTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        UseAccount(EMAIL, PASSWORD);
        // A fatal failure in SetUp keeps the test body from running, so Check can dereference
        // m_link without testing it.
        ASSERT_TRUE(platform::com::SUCCEEDED(platform::com::CreateInstance(CLSID_Link5, m_link)));
    }

    // Both request texts are built from m_app anew on each call, so a test that changes m_password
    // between two calls sees the change in the next run.
    WiiListCheck Check(const std::string& stored)
    {
        // Without this the steps of a second run would be appended to those of the first.
        m_steps.clear();
        return CheckWiiGameList(*m_link, BuildInitXml(m_app->m_productId, m_app->m_email),
                                BuildSigninXml(AccountSigninFacts(*m_app)), m_app->GetServerUrl(), stored,
                                m_app->m_productId, [this](int percent) { m_steps.push_back(percent); });
    }
    static fakes::DbRom Rom(int32_t id, const std::string& name, const std::string& date,
                            const std::string& data)
    {
        fakes::DbRom rom;
        rom.id = id;
        rom.name = name;
        rom.date = date;
        rom.data.assign(data.begin(), data.end());
        return rom;
    }
    // The program's own entry, naming its newest release.
    static fakes::DbRom Client(const std::string& productId, const std::string& version)
    {
        fakes::DbRom rom = Rom(40, "client_" + productId, "2010-01-01T00:00:00", "");
        // Client entries share the id 40, even when one test adds two of them; only the name tells
        // them apart.
        rom.version = version;
        return rom;
    }

    platform::com::ComPtr<ILink5> m_link;
    std::vector<int> m_steps;
};

} // namespace

TEST_F(WiiListUpdateTest, ANewerListIsFetchedAndAnOlderOneIsNot)
{
    // This entry comes first and has a later date than the real list, so a choice by position or
    // date would give romId 7 instead of 12.
    m_server.AddRom(Rom(7, "other_list", "2010-01-01T00:00:00", "no"));
    m_server.AddRom(Rom(12, "wii_ids_uk", "2008-03-01T10:00:01", LIST));

    WiiListCheck check = Check("2008-03-01T10:00:00");
    EXPECT_FALSE(check.failed);
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.romId, "12");
    EXPECT_EQ(check.romDate, "2008-03-01T10:00:01");
    EXPECT_EQ(check.download, LIST);
    EXPECT_FALSE(check.reloadLocal);
    EXPECT_EQ(m_steps, (std::vector<int>{20, 40, 60, 80, 100}));
    EXPECT_EQ(RequestKinds(), (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::Search, DbRequest::Rom}));

    // The same date again: the local list is read again and nothing is fetched.
    const size_t before = RequestKinds().size();
    check = Check("2008-03-01T10:00:01");
    EXPECT_FALSE(check.failed);
    EXPECT_FALSE(check.download.has_value());
    EXPECT_TRUE(check.reloadLocal);
    const std::vector<DbRequest> kinds = RequestKinds();
    // The log still holds the three requests of the first run. Only what follows them belongs to
    // the second: a sign-in and a search, with no request for the list.
    EXPECT_EQ(std::vector<DbRequest>(kinds.begin() + static_cast<long>(before), kinds.end()),
              (std::vector<DbRequest>{DbRequest::SignIn, DbRequest::Search}));
}

TEST_F(WiiListUpdateTest, TheLastEntryOfTheListsIdGivesTheDate)
{
    m_server.AddRom(Rom(12, "wii_ids_uk", "2008-01-01T00:00:00", LIST));
    m_server.AddRom(Rom(12, "wii_ids_uk", "2009-01-01T00:00:00", LIST));
    // The stored date lies between the two entries. Going by the first, January 2008, nothing
    // would be newer and no download would come; only the last, January 2009, leads to one.
    const WiiListCheck check = Check("2008-06-01T00:00:00");
    EXPECT_EQ(check.romDate, "2009-01-01T00:00:00");
    EXPECT_EQ(check.download, LIST);
}

TEST_F(WiiListUpdateTest, NoEntryOrAFailedSignInEndsQuietlyAndAFailedDownloadFetchesNothing)
{
    // No entry of that name: the run ends early, telling the panel 0.
    m_server.AddRom(Rom(7, "other_list", "2010-01-01T00:00:00", "no"));
    // An empty stored date makes a readable offer newer, so the failure here can only come from
    // the missing entry.
    WiiListCheck check = Check("");
    EXPECT_TRUE(check.failed);
    EXPECT_EQ(check.code, 0);
    EXPECT_FALSE(check.download.has_value());

    // The entry names a list the server then cannot give: the run ends well, with nothing to install.
    m_server.AddRom(Rom(99, "wii_ids_uk", "2010-01-01T00:00:00", LIST));
    // Only the request for the list is made to fail; the sign-in and the search before it succeed.
    // The -1 given here does not reach check.code, which stays 0.
    m_server.FailNext(DbRequest::Rom, -1, std::string("List not found"));
    check = Check("");
    EXPECT_FALSE(check.failed);
    EXPECT_EQ(check.code, 0);
    EXPECT_FALSE(check.download.has_value());
    EXPECT_FALSE(check.reloadLocal);

    // A refused account ends the run before anything is searched.
    m_app->m_password = "wrong";
    const size_t before = RequestKinds().size();
    check = Check("");
    EXPECT_TRUE(check.failed);
    const std::vector<DbRequest> kinds = RequestKinds();
    EXPECT_EQ(std::vector<DbRequest>(kinds.begin() + static_cast<long>(before), kinds.end()),
              (std::vector<DbRequest>{DbRequest::SignIn}));
}

TEST_F(WiiListUpdateTest, TheSearchGivesTheNewestReleaseWhateverTheListDoes)
{
    // The release is looked up under the app's own product id, so the entries below have a meaning
    // only while that id is 7406.
    ASSERT_EQ(m_app->m_productId, "7406");
    // Another product's entry, placed first and with a higher number: 3000 must not be taken for
    // this program's release.
    m_server.AddRom(Client("9999", "3000"));
    m_server.AddRom(Client("7406", "1092"));

    // No list entry: the list's part ends early, the release is known all the same.
    WiiListCheck check = Check("");
    EXPECT_TRUE(check.failed);
    EXPECT_EQ(check.newestRelease, "1092");

    // A list that is not newer, then one whose download fails.
    m_server.AddRom(Rom(12, "wii_ids_uk", "2008-03-01T10:00:00", LIST));
    check = Check("2008-03-01T10:00:00");
    EXPECT_TRUE(check.reloadLocal);
    EXPECT_EQ(check.newestRelease, "1092");
    // The release comes out of the search reply, which arrives before the list is requested, so
    // losing the download does not lose it.
    m_server.FailNext(DbRequest::Rom, -1, std::string("List not found"));
    check = Check("");
    EXPECT_FALSE(check.failed);
    EXPECT_FALSE(check.download.has_value());
    EXPECT_EQ(check.newestRelease, "1092");
}

TEST_F(WiiListUpdateTest, AFailedSignInOrSearchKnowsNoRelease)
{
    m_server.AddRom(Client("7406", "1092"));
    m_server.AddRom(Rom(12, "wii_ids_uk", "2008-03-01T10:00:00", LIST));
    // Both entries are on the server, so a search that worked would give 1092. The empty release
    // shows that nothing is reported without a reply.
    m_server.FailNext(DbRequest::Search, -1, std::string("Busy"));
    WiiListCheck check = Check("");
    EXPECT_TRUE(check.failed);
    EXPECT_EQ(check.newestRelease, "");

    m_app->m_password = "wrong";
    check = Check("");
    EXPECT_TRUE(check.failed);
    EXPECT_EQ(check.newestRelease, "");
}
