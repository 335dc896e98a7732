/*
 * Drives CDeviceMedia through loading, replacing and querying its list of Wii game titles, and
 * through the info files that save folders keep with a title of their own. The list file is read
 * by LoadWiiGameList into parallel lists of codes and names, which LookupWiiGameName searches; a
 * real title in a folder's info file comes before them. The tests write the files first and call
 * the loader or the lookup after. A failed load or a refused download has to leave usable lists
 * behind, and one test reloads on a second thread while titles are looked up.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/settings/Store.h"
#include "platform/xml/Document.h"
#include "tests/app/devicemedia/Fixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::MediaTest;
using devicemediatest::Touch;
using testsupport::ReadFile;
using testsupport::WriteFile;

class GameList : public MediaTest
{
protected:
    // Runs once before the first test of the suite, not per test; CreateWiiSaveInfo needs a
    // registered save class to make its result.
    static void SetUpTestSuite() { devicemediatest::RegisterSaveClasses(); }

    fs::path ListFile() const { return m_data / "WiiStowbinList.xml"; }
    std::string Folder(const std::string& code) const
    {
        return (Card('E') / "private/wii/title" / code).string();
    }
};

// The cases run in order because each title that is not found takes the next number: R001, R002
// and BE get 1, 2 and 3. Moving or adding an unlisted case shifts the numbers after it.
TEST_F(GameList, NamesByTheLastFourCharactersOfTheFolder)
{
    // RZDP is listed twice in different case, and the later entry wins. R001 has an empty title,
    // which counts as none, and R002 sits in an element that is not a game, so it is not listed.
    WriteFile(
        ListFile(),
        R"(<games><game code="RSBE">Some Game</game><game code="RZDP">First</game>)"
        R"(<game code="rzdp">Second</game><game code="R001"></game><other code="R002">No</other></games>)");
    ASSERT_TRUE(m_media.LoadWiiGameList());
    struct Case
    {
        const char* folder;
        const char* title;
    };
    // For BE the path ends in title/BE, so the code looked up is e/BE, which no entry has.
    const Case cases[] = {
        {"RSBE", "Some Game"},
        {"rsbe", "Some Game"},
        {"RZDP", "Second"},
        {"R001", "Unknown Wii Game1"},
        {"R002", "Unknown Wii Game2"},
        // A short name brings part of its parent into the code.
        {"BE", "Unknown Wii Game3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(c.title, m_media.LookupWiiGameName(Folder(c.folder)));
    }
    // A stored real title wins over the list; a stored unknown title is looked up again.
    Touch(Folder("RSBE") + "/_qdpinfo.dat", R"(<info title="Mine" name="" description=""/>)");
    EXPECT_EQ("Mine", m_media.LookupWiiGameName(Folder("RSBE")));
    // The stored title is compared without regard to case: this lower-case form still counts as
    // unknown, so the list's Second is used.
    Touch(Folder("RZDP") + "/_qdpinfo.dat", R"(<info title="unknown wii game3" name="" description=""/>)");
    EXPECT_EQ("Second", m_media.LookupWiiGameName(Folder("RZDP")));
}

TEST_F(GameList, AListThatCannotBeReadLeavesTheLoadedOne)
{
    WriteFile(ListFile(), R"(<games><game code="RSBE">Some Game</game></games>)");
    ASSERT_TRUE(m_media.LoadWiiGameList());
    // An empty file, a cut-off tag and plain text all fail before any game is taken over, so each
    // returns false without a message and RSBE stays.
    for (const char* bad : {"", "<games><game code=", "not xml at all"})
    {
        SCOPED_TRACE(bad);
        WriteFile(ListFile(), bad);
        EXPECT_FALSE(m_media.LoadWiiGameList());
        EXPECT_EQ(std::vector<std::string>{"RSBE"}, m_media.GameList()->codes);
        EXPECT_TRUE(m_host.messages.empty());
    }
    fs::remove(ListFile());
    EXPECT_FALSE(m_media.LoadWiiGameList());
    EXPECT_EQ(1u, m_media.GameList()->codes.size());

    // A game without a code ends the read with one message; the games before it stay.
    WriteFile(
        ListFile(),
        R"(<games><game code="R001">One</game><game>No code</game><game code="R003">Three</game></games>)");
    // Unlike an unreadable file, this one does replace the loaded list although the result is
    // false: RSBE is gone, and R003, which comes after the game without a code, is not taken.
    EXPECT_FALSE(m_media.LoadWiiGameList());
    EXPECT_EQ(std::vector<std::string>{"R001"}, m_media.GameList()->codes);
    EXPECT_EQ(std::vector<std::string>{"One"}, m_media.GameList()->names);
    ASSERT_EQ(1u, m_host.messages.size());
    EXPECT_EQ(ListFile().string() + " " + Text(TextKey::FileReadFailed), m_host.messages[0]);
}

TEST_F(GameList, ADownloadReplacesTheFileOnlyWhenItIsAGameList)
{
    WriteFile(ListFile(), R"(<games><game code="RSBE">Some Game</game></games>)");
    ASSERT_TRUE(m_media.LoadWiiGameList());
    // The first text is well-formed XML, so parsing alone is not enough to accept a download; its
    // root is not a games element. File and memory are both checked after each refusal, as the two
    // must stay in step.
    for (const char* refused : {"<html>server error</html>", "", "<games><game"})
    {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(m_media.ReplaceWiiGameList(refused));
        EXPECT_EQ(R"(<games><game code="RSBE">Some Game</game></games>)", ReadFile(ListFile()));
        EXPECT_EQ(std::vector<std::string>{"Some Game"}, m_media.GameList()->names);
    }
    EXPECT_TRUE(m_media.ReplaceWiiGameList(R"(<games><game code="RZDP">New</game></games>)"));
    // There is no call to LoadWiiGameList in between, so an accepted download also has to update
    // the lists in memory.
    EXPECT_EQ(std::vector<std::string>{"New"}, m_media.GameList()->names);
    EXPECT_EQ(R"(<games><game code="RZDP">New</game></games>)", ReadFile(ListFile()));
}

TEST_F(GameList, ALookUpSeesTheOldOrTheNewListsWhole)
{
    WriteFile(ListFile(),
              R"(<games><game code="RSBE">Some Game</game><game code="RZDP">Other</game></games>)");
    std::atomic<bool> stop{false};
    std::thread loader(
        [&]
        {
            while (!stop)
                m_media.LoadWiiGameList();
        });
    for (int i = 0; i < 300; ++i)
    {
        // Both sizes are taken from one snapshot. Two calls to GameList could return the lists of
        // different loads, and comparing those would prove nothing.
        const auto lists = m_media.GameList();
        ASSERT_EQ(lists->codes.size(), lists->names.size());
        const std::string title = m_media.LookupWiiGameName(Folder("RSBE"));
        ASSERT_TRUE(title == "Some Game" || title.rfind("Unknown Wii Game", 0) == 0) << title;
    }
    stop = true;
    // Joined before the last lookup, so that no reload is running and the title has to be exactly
    // the listed one.
    loader.join();
    EXPECT_EQ("Some Game", m_media.LookupWiiGameName(Folder("RSBE")));
}

TEST(XmlDocuments, MadeAnewForEveryText)
{
    platform::xml::Document doc;
    // A null text is no error: the call succeeds and gives an empty document without a document
    // element.
    ASSERT_TRUE(CDeviceMedia::CreateXmlDocument(doc, nullptr));
    EXPECT_FALSE(doc.DocumentElement());
    const std::string good = R"(<qdp><info title="T"/></qdp>)";
    ASSERT_TRUE(CDeviceMedia::CreateXmlDocument(doc, &good));
    EXPECT_EQ("T", doc.SelectSingleNode("qdp/info/@title").Text());
    const std::string bad = "<qdp><info";
    EXPECT_FALSE(CDeviceMedia::CreateXmlDocument(doc, &bad));
    // The document held the good text a moment before. A failed parse has to empty it, or a caller
    // would go on reading the earlier title.
    EXPECT_FALSE(doc.DocumentElement());
}

TEST_F(GameList, StoredDownloadDate)
{
    platform::settings::Store store(m_dir / "profile.ini");
    // Needs its own object with a settings store instead of the fixture's m_media. The key is
    // missing at the first read, which gives an empty date; the second read has to pick up the
    // value written in between.
    CDeviceMedia media(m_host, DeviceProfile{m_data}, &store);
    media.ReadLastRomUpdate();
    EXPECT_EQ("", media.Games().m_lastRomUpdate);
    store.WriteProfileString("Quillet", "LastUpdateFromROM", "2007-09-14 08:30:00");
    media.ReadLastRomUpdate();
    EXPECT_EQ("2007-09-14 08:30:00", media.Games().m_lastRomUpdate);
    EXPECT_EQ(m_data / "WiiStowbinList.xml", media.Games().m_wiiGameListPath);
}

TEST_F(GameList, DeviceSaveInfoFromTheConsoleSaveClass)
{
    // Without an info file the class writes one with its defaults.
    Touch(Folder("RSBE") + "/data.bin", std::string(3000, 'd'));
    // Set before any rows are made, since the description further down is wrapped to this width.
    m_host.columnWidth = 6 * 22;
    EXPECT_EQ(1, m_media.CreateWiiSaveInfo(Folder("RSBE")));
    EXPECT_TRUE(fs::exists(Folder("RSBE") + "/_qdpinfo.dat"));
    EXPECT_EQ("WII_GAME", m_media.Info().m_infoTitle);
    const auto& rows = m_media.Details().m_descRows;
    ASSERT_EQ(5u, rows.size());
    EXPECT_EQ(Text(TextKey::GameName) + ": WII_SAVE", rows[0]);
    EXPECT_EQ(Text(TextKey::PSPFolderName) + " WII_", rows[1]);
    // 3000 bytes are 2.93 KB; the fraction is dropped, not rounded, so the row says 2 KB.
    EXPECT_EQ(Text(TextKey::ApplicationSize) + " 2 KB", rows[2]);
    // The times differ from run to run, so only the label at position 0 is checked.
    EXPECT_EQ(0u, rows[3].find(Text(TextKey::Created) + " "));
    EXPECT_EQ(0u, rows[4].find(Text(TextKey::LastModified) + " "));
    EXPECT_TRUE(m_media.IsKnownWiiGame(Folder("RSBE")));

    // A description is labelled once and wrapped at whole words.
    Touch(Folder("RZDP") + "/_qdpinfo.dat",
          R"(<info title="Unknown Wii Game2" name="Slot" description="a long description that wraps"/>)");
    EXPECT_EQ(1, m_media.CreateWiiSaveInfo(Folder("RZDP")));
    EXPECT_EQ(Text(TextKey::Description) + " a long description that wraps",
              m_media.Info().m_infoDescription);
    const auto& described = m_media.Details().m_descRows;
    // Five rows as for a save without a description, plus three for the wrapped text, which take
    // the indexes 2 to 4.
    ASSERT_EQ(8u, described.size());
    EXPECT_EQ((std::vector<std::string>{"Description: a long", "description that", "wraps"}),
              std::vector<std::string>(described.begin() + 2, described.begin() + 4 + 1));
    EXPECT_FALSE(m_media.IsKnownWiiGame(Folder("RZDP")));
    Touch(Folder("RZDP") + "/_qdpinfo.dat", R"(<info title="" name="" description=""/>)");
    // An empty stored title counts as known, unlike the Unknown Wii Game2 stored before it.
    EXPECT_TRUE(m_media.IsKnownWiiGame(Folder("RZDP")));

    // An info file without the info element: one message and no rows.
    Touch(Folder("R001") + "/_qdpinfo.dat", R"(<other/>)");
    m_host.messages.clear();
    EXPECT_EQ(0, m_media.CreateWiiSaveInfo(Folder("R001")));
    EXPECT_EQ(1u, m_host.messages.size());
    // The eight rows of the previous save have to go too, or they would be shown for R001.
    EXPECT_TRUE(m_media.Details().m_descRows.empty());
}

TEST_F(GameList, InfoTextsAreWrittenEscapedAndReadBackUnchanged)
{
    const std::string folder = Folder("RSBE");
    fs::create_directories(folder);
    const std::string info = folder + "/_qdpinfo.dat";
    ASSERT_TRUE(m_media.BuildWiiSaveInfo(folder, info, R"(A "quoted" <title> & more)", false));
    EXPECT_EQ(R"(<info title="A &quot;quoted&quot; &lt;title&gt; &amp; more" name="" description=""/>)",
              ReadFile(info));
    EXPECT_EQ(R"(A "quoted" <title> & more)", m_media.ReadSaveInfoTitle(folder));
    Touch(info, R"(<info title="x" name="N &amp; &quot;M&quot;" description="D &lt; E"/>)");
    // With true as the last argument the existing name and description are carried over and only
    // the title changes. They are decoded on reading and escaped again on writing; without the
    // decoding each title change would escape the ampersands once more.
    ASSERT_TRUE(m_media.BuildWiiSaveInfo(folder, info, "New", true));
    EXPECT_EQ(R"(<info title="New" name="N &amp; &quot;M&quot;" description="D &lt; E"/>)", ReadFile(info));
    // An info file that cannot be read is left as it was.
    Touch(info, "<info title=");
    EXPECT_FALSE(m_media.BuildWiiSaveInfo(folder, info, "New", true));
    EXPECT_EQ("<info title=", ReadFile(info));
}

} // namespace
