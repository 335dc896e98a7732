/*
 * Exercises the list of a card's files as the window shows it: a card is placed in drive E, a view
 * is chosen through a group file, and the resulting rows are compared. The type text inside the
 * group file decides which card folder is scanned and which files count, while opening a folder
 * only changes which scanned entries get a row. That is why card contents are prepared before the
 * view is switched, and why rows are cleared and built again after a toggle. Tests of the save
 * view also cover where a title comes from and what is written back to the card during the scan.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/app/devicemedia/Fixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::MediaTest;
using devicemediatest::Touch;
using testsupport::ReadFile;

// Holds what a user sees of a list row, without its link to an entry, so that whole lists can be
// compared with one expectation.
struct Row
{
    std::string text;
    int image;
    int indent;
    // Compares member by member; the vector comparisons in the tests rely on it.
    bool operator==(const Row&) const = default;
};

// Found by the test library because it stands in the same namespace as Row; a failed comparison
// then prints {Album, 1, 0}-like text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << "{" << row.text << ", " << row.image << ", " << row.indent << "}";
}

// Starts each test with one selected card and no type chosen, so the list begins with the notice
// that asks for a type.
class DeviceFolders : public MediaTest
{
protected:
    void SetUp() override
    {
        // The order matters: the card is made first so that the poll of the device root can find
        // it, and the selection comes last, working on what the poll found.
        MakeDevice('E');
        m_media.StartDeviceList();
        m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
        m_media.SelectCurrentDevice();
    }

    // Switches the view as a click on a group of that type does.
    void ShowType(const std::string& type)
    {
        // The type is the content of the group file, not its name: type MUSIC gives a group "G
        // MUSIC" with "G MUSIC.sfi" holding MUSIC. The result of the switch is dropped here, so a
        // test that cares about it calls ShowDeviceFolderForType itself.
        MakeGroup("G " + type, type);
        m_media.ShowDeviceFolderForType((Saves() / ("G " + type) / ("G " + type + ".sfi")).string());
    }

    std::vector<Row> Rows() const
    {
        std::vector<Row> rows;
        // Copies the rows, so a list taken earlier keeps its content when the tree is built again.
        for (const ListRow& r : m_media.Device().m_rows)
            rows.push_back({r.text, r.image, r.indent});
        return rows;
    }

    void DoubleClick(const std::string& folder)
    {
        // A failed assertion leaves only this helper. The calling test goes on, with the rows
        // still as they were before the toggle.
        ASSERT_TRUE(m_media.ToggleDeviceFolder(folder));
        m_media.ClearRows(ListKind::Device);
        m_media.BuildDeviceTree(false);
    }
};

TEST_F(DeviceFolders, MusicViewWithOpenAndClosedFolders)
{
    Touch(DeviceFolder('E') + "MUSIC/a.mp3");
    Touch(DeviceFolder('E') + "MUSIC/b.txt");
    Touch(DeviceFolder('E') + "MUSIC/Album/c.mp3");
    Touch(DeviceFolder('E') + "MUSIC/Album/cover.jpg");
    Touch(DeviceFolder('E') + "MUSIC/Album/Deep/d.mp3");
    ShowType("MUSIC");
    EXPECT_EQ(DeviceFolder('E') + "MUSIC/", m_media.Drives().m_currentDevice.Folder());
    auto rows = Rows();
    // Folder order on disk is not fixed, so the rows are sorted by bytes first: "Album" comes
    // before "a.mp3" because capitals sort before small letters.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.text < b.text; });
    // b.txt is no music file and gets no row; a closed folder is a single row that hides its
    // content.
    EXPECT_EQ((std::vector<Row>{{"Album", IMAGE_CLOSED, 0}, {"a.mp3", IMAGE_MUSIC, 0}}), rows);

    // Opening reads nothing from the card: a file removed meanwhile is still shown.
    fs::remove(DeviceFolder('E') + "MUSIC/Album/c.mp3");
    // The row is called Album and the toggle says album: folder names are matched without regard
    // to case.
    DoubleClick("album");
    rows = Rows();
    const auto at = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.text == "Album"; });
    ASSERT_NE(rows.end(), at);
    EXPECT_EQ(IMAGE_OPEN, at->image);
    // Guards the dereference below. A child must follow its folder directly, so an open folder at
    // the very end of the list is already a failure.
    ASSERT_NE(rows.end(), at + 1);
    EXPECT_EQ((Row{"c.mp3", IMAGE_MUSIC, 1}), *(at + 1));
    // Album, c.mp3 and a.mp3 make three. The picture in Album is not music, and Deep is a second
    // level, which the list does not show.
    EXPECT_EQ(3u, rows.size());
    DoubleClick("Album");
    EXPECT_EQ(2u, Rows().size());
    // Only top-level folders can be toggled: a file is refused, and so is Deep, which exists on
    // the card but lies inside Album.
    EXPECT_FALSE(m_media.ToggleDeviceFolder("a.mp3"));
    EXPECT_FALSE(m_media.ToggleDeviceFolder("Deep"));
}

TEST_F(DeviceFolders, VideoViewTakesMovAndAviAtTopAndEveryMediaFileInFolders)
{
    Touch(DeviceFolder('E') + "VIDEO/x.avi");
    Touch(DeviceFolder('E') + "VIDEO/y.MOV");
    Touch(DeviceFolder('E') + "VIDEO/z.mp4");
    Touch(DeviceFolder('E') + "VIDEO/Sub/z.mp4");
    Touch(DeviceFolder('E') + "VIDEO/Sub/w.mp3");
    Touch(DeviceFolder('E') + "VIDEO/Sub/p.jpg");
    ShowType("VIDEO");
    // The toggle changes only the open state; the rows are renewed by the clear and the build that
    // follow.
    ASSERT_TRUE(m_media.ToggleDeviceFolder("Sub"));
    m_media.ClearRows(ListKind::Device);
    m_media.BuildDeviceTree(false);
    std::vector<std::string> top, inside;
    // The indent separates the levels: 0 is a top-level row, anything else lies in the opened
    // folder.
    for (const ListRow& r : m_media.Device().m_rows)
        (r.indent == 0 ? top : inside).push_back(r.text);
    std::sort(top.begin(), top.end());
    std::sort(inside.begin(), inside.end());
    // The two levels follow different rules. z.mp4 is left out at the top but listed inside Sub,
    // where music is taken too and the picture is not; y.MOV shows that the extension's case does
    // not matter.
    EXPECT_EQ((std::vector<std::string>{"Sub", "x.avi", "y.MOV"}), top);
    EXPECT_EQ((std::vector<std::string>{"w.mp3", "z.mp4"}), inside);
}

TEST_F(DeviceFolders, NoticesOfAnEmptyList)
{
    // The first empty list after start-up asks for a type, every later one says that none is present.
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPChooseAFileType)}, RowTexts(ListKind::Device));
    // The card's music folder holds nothing yet, so the switch itself succeeds and only the notice
    // changes.
    ShowType("MUSIC");
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoFileTypePresent)}, RowTexts(ListKind::Device));
    ShowType("PHOTO");
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoFileTypePresent)}, RowTexts(ListKind::Device));
    // A notice is an ordinary row with an image of its own, which is how it can be told from a
    // file or a folder.
    EXPECT_EQ(IMAGE_NOTICE, m_media.Device().m_rows[0].image);
    // A view whose folder is missing on the card.
    fs::remove_all(DeviceFolder('E') + "VIDEO");
    ShowType("VIDEO");
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoFileTypePresent)}, RowTexts(ListKind::Device));

    // Which notice an empty list gets depends on two facts: a detected device decides first, and
    // without one a card that could be prepared is told apart from no card at all.
    struct Case
    {
        const char* name;
        bool device;
        bool candidates;
        TextKey notice;
    };
    const Case cases[] = {
        {"no device, an unprepared card", false, true, TextKey::PSPNoMemoryStickFormatted},
        {"no device, no card", false, false, TextKey::PSPNoMemoryStickConnected},
        {"a device", true, false, TextKey::PSPNoFileTypePresent},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Replaces the detection results directly, so the notice can be checked without adding or
        // removing drives.
        m_media.SetDetectedDevicesForTesting(c.device ? std::vector<std::string>{DeviceFolder('E')}
                                                      : std::vector<std::string>{});
        m_media.SetPrepareCandidatesForTesting(
            c.candidates ? std::vector<std::string>{Card('F').string() + "/"} : std::vector<std::string>{});
        // With entries left over, the build would have rows to show and no notice would be chosen.
        m_media.SetDeviceEntriesForTesting({});
        m_media.ClearRows(ListKind::Device);
        m_media.BuildDeviceTree(false);
        EXPECT_EQ(std::vector<std::string>{Text(c.notice)}, RowTexts(ListKind::Device));
    }
}

TEST_F(DeviceFolders, RefreshKeepsOpenFoldersOnlyWhenAsked)
{
    Touch(DeviceFolder('E') + "PHOTO/Trip/a.jpg");
    Touch(DeviceFolder('E') + "PHOTO/Home/b.jpg");
    ShowType("PHOTO");
    DoubleClick("Trip");
    // Drops the waits of the set-up, so that the check further down counts those of the two
    // refreshes alone.
    m_host.waits.clear();
    m_media.RememberOpenDeviceFolders();
    // Only Trip was opened, so only Trip is remembered; Home is listed but closed.
    EXPECT_EQ(std::vector<std::string>{"Trip"}, m_media.Device().m_openDeviceFolders);

    ASSERT_TRUE(m_media.RefreshDeviceList(true));
    // Trip, its a.jpg and Home: the folder is still open after a refresh that was asked to keep
    // it.
    EXPECT_EQ(3u, m_media.Device().m_rows.size());
    EXPECT_FALSE(m_host.progressOpen);
    ASSERT_TRUE(m_media.RefreshDeviceList(false));
    // Without keeping, both folders come back closed, so a.jpg loses its row and two remain.
    EXPECT_EQ(2u, m_media.Device().m_rows.size());
    // Two refreshes, one pause of 500 ms each. The host records the pauses, so the number and the
    // length can both be compared.
    EXPECT_EQ((std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500))), m_host.waits);

    // A refresh whose folder has gone closes its progress window too.
    fs::remove_all(DeviceFolder('E') + "PHOTO");
    EXPECT_FALSE(m_media.RefreshDeviceList(false));
    // A failed refresh leaves no rows at all, not even a notice row.
    EXPECT_TRUE(m_media.Device().m_rows.empty());
    EXPECT_FALSE(m_host.progressOpen);
}

TEST_F(DeviceFolders, AGroupOfTheSameTypeDoesNotRescan)
{
    ShowType("MUSIC");
    Touch(DeviceFolder('E') + "MUSIC/new.mp3");
    // The type is written in small letters on purpose: "music" must count as the kind already
    // shown.
    MakeGroup("Other music", "music");
    EXPECT_TRUE(m_media.ShowDeviceFolderForType((Saves() / "Other music" / "Other music.sfi").string()));
    // The stored view text takes the new group's spelling although the card was not read again;
    // new.mp3 therefore stays unlisted in the next check.
    EXPECT_EQ("music", m_media.Device().m_deviceView);
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoFileTypePresent)}, RowTexts(ListKind::Device));
    // Going to another kind and back forces a fresh scan, and only then does new.mp3 appear.
    ShowType("PHOTO");
    ShowType("MUSIC");
    EXPECT_EQ(std::vector<std::string>{"new.mp3"}, RowTexts(ListKind::Device));
}

TEST_F(DeviceFolders, TypesOfOtherLanguagesAndUnknownTypes)
{
    Touch(DeviceFolder('E') + "MUSIC/a.mp3");
    // A type that names no kind shows a notice and leaves the card alone.
    ShowType("KARAOKE");
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPNoFileTypePresent)}, RowTexts(ListKind::Device));
    // After an unknown type the current folder is the card's root, not the folder of some earlier
    // view.
    EXPECT_EQ(DeviceFolder('E'), m_media.Drives().m_currentDevice.Folder());
    // The next group still finds its folder on the same drive.
    ShowType("MUSIC");
    EXPECT_EQ(std::vector<std::string>{"a.mp3"}, RowTexts(ListKind::Device));
    // An unreadable group file: a message, an empty type and the notice.
    m_host.messages.clear();
    m_media.ShowDeviceFolderForType((Saves() / "none" / "none.sfi").string());
    EXPECT_EQ(std::vector<std::string>{Text(TextKey::PSPSFIFileFailed)}, m_host.messages);
    // The view text is emptied rather than left at MUSIC; otherwise the next group of that type
    // would look like the one already shown.
    EXPECT_EQ("", m_media.Device().m_deviceView);
}

TEST_F(DeviceFolders, AGroupFileOfAnotherLanguageShowsItsKind)
{
    // Gives the four kinds a name in each of two languages, so VIDEO and FILME stand for the same
    // kind. The character reference in the German save text must be decoded by the XML reader.
    testsupport::WriteFile(m_dir / "Language.xml", R"(<Languages>
  <Language id="EN">Wii<WarningMessages><PSPMessages><PSPSaveData>SAVEDATA</PSPSaveData><PSPMusic>MUSIC</PSPMusic><PSPPhoto>PHOTO</PSPPhoto><PSPVideo>VIDEO</PSPVideo></PSPMessages></WarningMessages></Language>
  <Language id="DE">Wii<WarningMessages><PSPMessages><PSPSaveData>SPIELST&#196;NDE</PSPSaveData><PSPMusic>MUSIK</PSPMusic><PSPPhoto>FOTOS</PSPPhoto><PSPVideo>FILME</PSPVideo></PSPMessages></WarningMessages></Language>
</Languages>)");
    m_media.LoadKindTexts(m_dir / "Language.xml");
    Touch(DeviceFolder('E') + "VIDEO/clip.avi");
    // Small letters again: a type from another language is matched without regard to case, just
    // like one of the current language.
    ShowType("filme");
    EXPECT_EQ(std::vector<std::string>{"clip.avi"}, RowTexts(ListKind::Device));
    EXPECT_EQ(DeviceFolder('E') + "VIDEO/", m_media.Drives().m_currentDevice.Folder());
    // A group of the same kind in the current language does not rescan.
    EXPECT_TRUE(m_media.ShowDeviceFolderForType((Saves() / ("G filme") / "G filme.sfi").string()));
    // The shown view came from "filme" and this group says VIDEO. Comparing kinds instead of texts
    // finds them equal, so later.avi, added after the scan, is not listed.
    MakeGroup("Videos", "VIDEO");
    Touch(DeviceFolder('E') + "VIDEO/later.avi");
    EXPECT_TRUE(m_media.ShowDeviceFolderForType((Saves() / "Videos" / "Videos.sfi").string()));
    EXPECT_EQ(std::vector<std::string>{"clip.avi"}, RowTexts(ListKind::Device));
}

TEST_F(DeviceFolders, CardEntriesThatLeadOffTheCardAreNotListed)
{
    // Lies beside the card, so a link to it leaves the card's own tree.
    Touch(m_dir / "outside" / "private.mp3");
    Touch(DeviceFolder('E') + "MUSIC/a.mp3");
    // A backslash is a legal character in a file name on this platform, so the file can be made;
    // the listing must still leave it out.
    Touch(DeviceFolder('E') + "MUSIC/evil\\name.mp3");
    fs::create_directory_symlink(m_dir / "outside", DeviceFolder('E') + "MUSIC/Elsewhere");
    // By its own name this would be a music file. It is left out because of where it leads, and
    // Elsewhere likewise.
    fs::create_symlink(m_dir / "outside" / "private.mp3", DeviceFolder('E') + "MUSIC/b.mp3");
    ShowType("MUSIC");
    EXPECT_EQ(std::vector<std::string>{"a.mp3"}, RowTexts(ListKind::Device));
}

TEST_F(DeviceFolders, RowFunctions)
{
    Touch(DeviceFolder('E') + "MUSIC/Album/c.mp3");
    Touch(DeviceFolder('E') + "MUSIC/Album/d.mp3");
    ShowType("MUSIC");
    DoubleClick("Album");
    // The fixed row numbers below depend on this: row 0 is Album, rows 1 and 2 are its files.
    ASSERT_EQ(3u, m_media.Device().m_rows.size());
    struct Case
    {
        int row;
        int group;
        bool child;
    };
    // A folder row is its own group but no child; its files name row 0 as their group. Rows before
    // and behind the list, -1 and 3, give group -1 and are no children.
    const Case cases[] = {{-1, -1, false}, {0, 0, false}, {1, 0, true}, {2, 0, true}, {3, -1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(c.group, m_media.GetDeviceGroupRow(c.row));
        EXPECT_EQ(c.child, m_media.IsDeviceChildRow(c.row));
    }
    // The path of a folder row has no slash at the end, unlike the current device's folder.
    EXPECT_EQ(DeviceFolder('E') + "MUSIC/Album", m_media.DeviceRowPath(0));
    // The two files may come in either order, so both paths are accepted.
    const std::string child = m_media.DeviceRowPath(1);
    EXPECT_TRUE(child == DeviceFolder('E') + "MUSIC/Album/c.mp3" ||
                child == DeviceFolder('E') + "MUSIC/Album/d.mp3");
    // For the open folder with two files and a row height of 17 the expected value is 17, not 34;
    // a child row has no children and gives 0.
    EXPECT_EQ(17, m_media.GetDeviceFolderChildrenHeight(0, 17));
    EXPECT_EQ(0, m_media.GetDeviceFolderChildrenHeight(2, 17));
}

// Adds a save folder to the selected card. It is made after the base set-up, which is early enough
// because nothing is scanned before a view is chosen.
class SaveView : public DeviceFolders
{
protected:
    void SetUp() override
    {
        DeviceFolders::SetUp();
        // Spelled in small letters on purpose: the program uses "private/Wii/title" and must find
        // the folder whatever its case.
        m_saves = Card('E') / "private" / "wii" / "title";
        fs::create_directories(m_saves);
    }

    void WriteList(const std::string& games)
    {
        testsupport::WriteFile(m_data / "WiiStowbinList.xml", "<games>" + games + "</games>");
        // The list must be loaded before the view is switched, because titles are looked up during
        // the scan.
        ASSERT_TRUE(m_media.LoadWiiGameList());
    }

    fs::path m_saves;
};

TEST_F(SaveView, TitlesFromInfoFilesAndTheGameList)
{
    // Each save stands for one source of a title: RZDP has its own, rsbe is in the game list under
    // another case, R001 stores blanks, R002 appears nowhere, R003 stores a numbered unknown-game
    // text, and R005 is listed with an empty title.
    Touch(m_saves / "RZDP" / "data.bin");
    Touch(m_saves / "RZDP" / "_qdpinfo.dat",
          R"(<info title="Stored &amp; Kept" name="Save 1" description="First"/>)");
    Touch(m_saves / "rsbe" / "data.bin");
    Touch(m_saves / "R001" / "_qdpinfo.dat", R"(<info title="   " name="" description=""/>)");
    Touch(m_saves / "R002" / "data.bin");
    Touch(m_saves / "R003" / "data.bin");
    Touch(m_saves / "R003" / "_qdpinfo.dat", R"(<info title="Unknown Wii Game3" name="n" description="d"/>)");
    Touch(m_saves / "R005" / "data.bin");
    // R003 is listed twice and the later entry wins. An empty list title counts as none, so R005
    // ends up among the unknown games.
    WriteList(R"(<game code="RSBE">Some Game</game><game code="R001">Listed</game><game code="R005"></game>)"
              R"(<game code="R003">Earlier</game><game code="R003">Later</game>)");
    ShowType("SAVEDATA");
    EXPECT_EQ(Card('E').string() + "/private/Wii/title/", m_media.Drives().m_currentDevice.Folder());

    std::map<std::string, std::string> shown;
    for (const ListRow& r : m_media.Device().m_rows)
    {
        EXPECT_EQ(IMAGE_SAVE, r.image);
        // Keyed by folder name, since the row order is not fixed and a row shows only the title. A
        // save without a row would read as an empty text below and fail there.
        shown[m_media.Device().m_entries[static_cast<size_t>(r.entry)].name] = r.text;
    }
    EXPECT_EQ("Stored & Kept", shown["RZDP"]);
    EXPECT_EQ("Some Game", shown["rsbe"]);
    // A stored "Unknown Wii Game3" is not taken for a real title, so the game list is asked again
    // and can replace it.
    EXPECT_EQ("Later", shown["R003"]);
    // A stored title of blanks is a title, shown under the unknown-game text.
    EXPECT_EQ(Text(TextKey::UnknownGame), shown["R001"]);
    // Unknown games are numbered in listing order within the scan.
    EXPECT_EQ(2, m_media.Device().m_unknownGameCount);
    EXPECT_TRUE((shown["R002"] == "Unknown Wii Game1" && shown["R005"] == "Unknown Wii Game2") ||
                (shown["R002"] == "Unknown Wii Game2" && shown["R005"] == "Unknown Wii Game1"))
        << shown["R002"] << ", " << shown["R005"];

    // Every listed save's info file holds the title shown.
    EXPECT_EQ(R"(<info title="Stored &amp; Kept" name="Save 1" description="First"/>)",
              ReadFile(m_saves / "RZDP" / "_qdpinfo.dat"));
    // This save had no info file; the scan creates one, with empty name and description.
    EXPECT_EQ(R"(<info title="Some Game" name="" description=""/>)",
              ReadFile(m_saves / "rsbe" / "_qdpinfo.dat"));
    // Only the title is replaced; the name and description already stored are kept.
    EXPECT_EQ(R"(<info title="Later" name="n" description="d"/>)",
              ReadFile(m_saves / "R003" / "_qdpinfo.dat"));

    // The numbers start again with every scan.
    fs::remove_all(m_saves / "R005");
    ASSERT_TRUE(m_media.RefreshDeviceList(false));
    EXPECT_EQ(1, m_media.Device().m_unknownGameCount);
    // R002 may have been number 2 before. Its stored unknown text is no title, so the new scan
    // numbers it again from 1 and rewrites the file.
    EXPECT_EQ(R"(<info title="Unknown Wii Game1" name="" description=""/>)",
              ReadFile(m_saves / "R002" / "_qdpinfo.dat"));
}

TEST_F(SaveView, TextsOutsideTheCodePageStayInTheFile)
{
    // Shown through the code page, stored as they were.
    const std::string info = "<info title=\"\xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80 caf\xC3\xA9\" "
                             "name=\"\xE5\x90\x8D\" description=\"\xE8\xAA\xAC\"/>";
    Touch(m_saves / "RZDP" / "_qdpinfo.dat", info);
    ShowType("SAVEDATA");
    // Three characters of three bytes each become three question marks, one per character, while
    // the accented letter has a place in the code page and survives.
    EXPECT_EQ(std::vector<std::string>{"??? caf\xC3\xA9"}, RowTexts(ListKind::Device));
    // Byte for byte the same: the substituted text is for the list only and must not find its way
    // back into the file.
    EXPECT_EQ(info, ReadFile(m_saves / "RZDP" / "_qdpinfo.dat"));
}

TEST_F(SaveView, InfoFilesAreReadWithoutOutsideEntities)
{
    Touch(m_dir / "secret.txt", "SECRET");
    // Declares an entity that names a file beside the card and uses it as the title. Reading that
    // file would put its text into the row.
    Touch(m_saves / "RZDP" / "_qdpinfo.dat", "<!DOCTYPE info [<!ENTITY x SYSTEM \"file://" +
                                                 (m_dir / "secret.txt").string() +
                                                 "\">]><info title=\"&x;\" name=\"\" description=\"\"/>");
    WriteList(R"(<game code="RZDP">Listed</game>)");
    ShowType("SAVEDATA");
    ASSERT_EQ(1u, m_media.Device().m_rows.size());
    // Only the absence of the outside text is required; which title the row gets instead is left
    // open.
    EXPECT_EQ(std::string::npos, m_media.Device().m_rows[0].text.find("SECRET"));
}

TEST_F(SaveView, InfoWithoutTitleIsReportedAndLookedUp)
{
    // No title attribute at all, which differs from a title of blanks: this is reported, and the
    // game list is asked.
    Touch(m_saves / "RZDP" / "_qdpinfo.dat", R"(<info name="only a name"/>)");
    WriteList(R"(<game code="RZDP">Listed</game>)");
    ShowType("SAVEDATA");
    EXPECT_EQ(std::vector<std::string>{"Listed"}, RowTexts(ListKind::Device));
    ASSERT_FALSE(m_host.messages.empty());
    // The message gives the path in the program's spelling, not the small letters the folder was
    // made with.
    EXPECT_EQ(Text(TextKey::PSPGameSaveDataNoPresent) + Card('E').string() +
                  "/private/Wii/title/RZDP/_qdpinfo.dat",
              m_host.messages.front());
    // The rewrite finds no description to keep and leaves the file as it was.
    EXPECT_EQ(R"(<info name="only a name"/>)", ReadFile(m_saves / "RZDP" / "_qdpinfo.dat"));
}

TEST_F(SaveView, AnInfoWithoutTitleIsReportedOncePerFolderAndScan)
{
    Touch(m_saves / "RZDP" / "_qdpinfo.dat", R"(<info name="only a name"/>)");
    Touch(m_saves / "RSBE" / "_qdpinfo.dat", R"(<info description="only a description"/>)");
    ShowType("SAVEDATA");
    // One scan over two such saves gives exactly two messages, whichever attribute the file does
    // have.
    EXPECT_EQ(2u, m_host.messages.size());
}

} // namespace
