/*
 * Tests how files from the PC come into the library's groups, by the add dialog and by dropping
 * files or folders on a group. The fixture makes one music, one video and one photo group; fake
 * hosts supply the selection, the chosen files and the answers, and record messages, questions and
 * dialog requests. Results are mostly read back from disk below Saves(), where a group is a folder
 * with a .sfi file naming its type. Several tests run a table of cases on one fixture, so state
 * left by one case has to be cleared, or kept from clashing, before the next.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/devicemedia/SfiFile.h"
#include "platform/text/Text.h"
#include "tests/app/devicemedia/CopyFixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::CopyTest;
using devicemediatest::Touch;
using testsupport::ReadFile;
using TextList = std::vector<std::string>;

class AddAndDropTest : public CopyTest
{
protected:
    AddAndDropTest()
    {
        MakeGroup("Party", Text(TextKey::PSPMusic));
        MakeGroup("Clips", Text(TextKey::PSPVideo));
        MakeGroup("Pics", Text(TextKey::PSPPhoto));
        // Shown after the groups are made, because the tests address them by their row in the
        // list.
        ShowLibrary();
    }

    // The default groups' folders are named by the text table, so expected paths are built from it
    // and not from literals.
    std::string Group(TextKey name) const { return Text(name); }
    // Tells whether the library lists the group among its open ones; the name must match exactly,
    // letter case included.
    bool Remembered(const std::string& group) const
    {
        const auto& open = m_media.Library().m_openPCGroups;
        return std::find(open.begin(), open.end(), group) != open.end();
    }
};

TEST_F(AddAndDropTest, AddedFilesGoIntoTheSelectedGroupOrTheirKindsDefaultGroup)
{
    struct Case
    {
        const char* name;
        const char* group;
        const char* file;
        std::string expectedFolder; // below the library
    };
    // The file names all differ, so a copy left by one case cannot satisfy the check of another.
    // The two .mp4 rows show that the selected group's type decides whether such a file is video
    // or music.
    const Case cases[] = {
        {"a song into a music group", "Party", "a.mp3", "Party"},
        {"a picture into a music group goes to the photo group", "Party", "b.jpg",
         Group(TextKey::PSPMyPhotos)},
        {"a .mp4 into a video group is video", "Clips", "clip.mp4", "Clips"},
        {"a .mp4 into a music group is music", "Party", "tune.mp4", "Party"},
        {"a file of no known kind goes into the library itself", "Party", "notes.txt", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / "pc" / c.file;
        Touch(file, c.file);
        // Clears the view left by the case before, so the type checked below must have been set by
        // this call.
        m_media.SetDeviceView("");
        ShowLibrary();
        m_host.pcSelection = {PcRow(c.group)};
        m_copyHost.chosenFiles = std::vector<fs::path>{file};
        m_copy.AddPCFiles();
        // Touch wrote the file's own name as its content, so this checks the bytes as well as the
        // place. An empty expectedFolder leaves the path directly below Saves().
        EXPECT_EQ(ReadFile(Saves() / c.expectedFolder / c.file), c.file);
        if (!c.expectedFolder.empty())
        {
            EXPECT_TRUE(Remembered(c.expectedFolder));
        }
        // The group's type became the view before the dialog, so the dialog starts in that kind's folder.
        EXPECT_TRUE(
            m_media.Kinds().Same(m_media.Device().m_deviceView,
                                 ReadSfiFile(Saves() / c.group / (std::string(c.group) + ".sfi")).value()));
        ASSERT_FALSE(m_copyHost.fileRequests.empty());
        EXPECT_EQ(m_copyHost.fileRequests.back().caption, Text(TextKey::AddPSPMediaFiles));
        EXPECT_EQ(m_copyHost.fileRequests.back().filter, Text(TextKey::PSPFileFilter));
    }
}

TEST_F(AddAndDropTest, AddedFilesFollowTheSelectedGroupsOwnTypeNotTheCardsView)
{
    // The card shows its photos (the last group clicked) while the music group is the first selected.
    const fs::path song = m_dir / "pc" / "a.mp3";
    const fs::path picture = m_dir / "pc" / "b.jpg";
    Touch(song, "song");
    Touch(picture, "picture");
    // Sets the view against the first selected group: if the view decided the type, the photo kind
    // would win over Party's music.
    m_media.SetDeviceView(Text(TextKey::PSPPhoto));
    m_host.pcSelection = {PcRow("Party"), PcRow("Pics")};
    // Makes sure Party comes first by row as well as by its place in the selection, so both
    // readings of "first selected" agree.
    ASSERT_LT(PcRow("Party"), PcRow("Pics"));
    m_copyHost.chosenFiles = std::vector<fs::path>{song, picture};
    m_copy.AddPCFiles();
    EXPECT_FALSE(fs::exists(Saves() / "Party" / "b.jpg"));
    // Pics is a photo group and is selected too, yet the picture goes to the default photo group:
    // the second selected group is not used as a target.
    EXPECT_TRUE(fs::exists(Saves() / Group(TextKey::PSPMyPhotos) / "b.jpg"));
    EXPECT_TRUE(fs::exists(Saves() / "Party" / "a.mp3"));
}

TEST_F(AddAndDropTest, AddingRefusesOrStops)
{
    Touch(m_dir / "pc/a.mp3");
    struct Case
    {
        const char* name;
        bool ripping;
        bool converting;
        bool selected;
        bool cancel;
        TextList messages;
        bool dialog;
    };
    // A running rip or conversion refuses silently, with neither message nor dialog. A missing
    // selection gives a message before any dialog, and a cancelled dialog ends without one.
    const Case cases[] = {
        {"while a CD rip runs", true, false, true, false, {}, false},
        {"while a conversion runs", false, true, true, false, {}, false},
        {"no group selected", false, false, false, false, {Text(TextKey::SelectAPCFolder)}, false},
        {"the dialog cancelled", false, false, true, true, {}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_host.ripping = c.ripping;
        m_copyHost.converting = c.converting;
        m_host.pcSelection = c.selected ? std::vector<int>{PcRow("Party")} : std::vector<int>{};
        // Emptied for each case, so the size checked below is 0 or 1 for this call alone.
        m_copyHost.fileRequests.clear();
        // No value stands for a cancelled dialog, as opposed to a list of chosen files.
        m_copyHost.chosenFiles =
            c.cancel ? std::nullopt : std::optional(std::vector<fs::path>{m_dir / "pc/a.mp3"});
        m_host.messages.clear();
        // Taken before the call; an unchanged count afterwards shows that a refused or cancelled
        // add does not refresh the rows.
        const int rebuilt = m_host.rowsChanged[0];
        m_copy.AddPCFiles();
        EXPECT_EQ(m_host.messages, c.messages);
        EXPECT_EQ(m_copyHost.fileRequests.size(), c.dialog ? 1u : 0u);
        EXPECT_FALSE(fs::exists(Saves() / "Party/a.mp3"));
        EXPECT_EQ(m_host.rowsChanged[0], rebuilt);
    }
    m_host.ripping = false;
    m_copyHost.converting = false;
}

TEST_F(AddAndDropTest, DroppedFilesAreSortedIntoGroupsByKind)
{
    struct Case
    {
        const char* name;
        const char* group;
        std::vector<const char*> files;
        std::vector<std::pair<std::string, const char*>> expected; // group, file
        TextList messages;
    };
    // A .mp4 follows a video or music group's type, but on a photo group it fits neither and goes
    // to the default music group. In the mixed drop the picture comes first, to show that sending
    // it elsewhere does not end the loop over the songs.
    const Case cases[] = {
        {"a picture on a music group", "Party", {"p.jpg"}, {{Group(TextKey::PSPMyPhotos), "p.jpg"}}, {}},
        {"a .mp4 on a video group", "Clips", {"v.mp4"}, {{"Clips", "v.mp4"}}, {}},
        {"a .mp4 on a music group", "Party", {"v.mp4"}, {{"Party", "v.mp4"}}, {}},
        {"a .mp4 on a photo group", "Pics", {"v.mp4"}, {{Group(TextKey::PSPMyMusic), "v.mp4"}}, {}},
        {"a misfit first does not stop the rest",
         "Party",
         {"p.jpg", "s.mp3", "t.mp3"},
         {{Group(TextKey::PSPMyPhotos), "p.jpg"}, {"Party", "s.mp3"}, {"Party", "t.mp3"}},
         {}},
        {"a kind the library does not copy",
         "Party",
         {"x.png"},
         {},
         {"x.png " + Text(TextKey::FileNotSupported)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const char* f : c.files)
        {
            Touch(m_dir / "shell" / f, f);
            paths.push_back((m_dir / "shell" / f).string());
        }
        ShowLibrary();
        m_host.messages.clear();
        m_copy.DropFiles(paths, PcRow(c.group));
        for (const auto& [group, file] : c.expected)
        {
            EXPECT_EQ(ReadFile(Saves() / group / file), file);
            EXPECT_TRUE(Remembered(group));
        }
        EXPECT_EQ(m_host.messages, c.messages);
        // Cases reuse names such as v.mp4 and p.jpg. A copy left behind could satisfy a later
        // check or bring up the question about an existing file.
        for (const char* f : c.files)
            for (const auto& e : fs::recursive_directory_iterator(Saves()))
                if (e.path().filename() == f)
                    fs::remove(e.path());
    }
}

TEST_F(AddAndDropTest, ADroppedFileOnItselfOrOverAnotherAsks)
{
    Touch(Saves() / "Party/s.mp3", "library copy");
    Touch(m_dir / "shell/s.mp3", "new");
    ShowLibrary();
    // The source is already the library's own file, so nothing is asked and its content must
    // survive.
    m_copy.DropFiles({(Saves() / "Party/s.mp3").string()}, PcRow("Party"));
    EXPECT_TRUE(m_host.questions.empty());
    EXPECT_EQ(ReadFile(Saves() / "Party/s.mp3"), "library copy");

    // No has to come first: it leaves the library copy in place, so the second drop meets the same
    // clash and Yes then replaces it with "new".
    for (bool answer : {false, true})
    {
        m_host.answers = {answer};
        m_copy.DropFiles({(m_dir / "shell/s.mp3").string()}, PcRow("Party"));
        EXPECT_EQ(ReadFile(Saves() / "Party/s.mp3"), answer ? "new" : "library copy");
    }
    // For a file the question names the full path in the library, whereas for a dropped folder it
    // gives just the group's name.
    EXPECT_EQ(m_host.questions.back(),
              (Saves() / "Party/s.mp3").string() + " " + Text(TextKey::PSPFileAlreadyExists));
}

TEST_F(AddAndDropTest, NoGroupUnderThePointer)
{
    Touch(m_dir / "shell/s.mp3");
    // Row -1 means that no group lies under the pointer; the drop is answered with a message and
    // copies nothing.
    m_copy.DropFiles({(m_dir / "shell/s.mp3").string()}, -1);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPSelectPCFolderFirst)});
    EXPECT_FALSE(fs::exists(Saves() / "Party/s.mp3"));
}

TEST_F(AddAndDropTest, ADroppedFolderBecomesAGroupOfItsMajorityKind)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> files;
        TextKey type;
        // The expected listing of the new group in byte order, so "Holiday.sfi" stands before
        // "b.mp3" but after "4.jpeg".
        TextList group;
        std::vector<std::pair<std::string, const char*>> elsewhere;
    };
    // In the first case four photos outnumber one song, so the group is a photo group and the song
    // goes to the default music group. In the second the count is one to one and music wins over
    // photo.
    const Case cases[] = {
        {"four photos and a song",
         {"1.jpg", "2.jpg", "3.jpg", "4.jpeg", "s.mp3"},
         TextKey::PSPPhoto,
         {"1.jpg", "2.jpg", "3.jpg", "4.jpeg", "Holiday.sfi"},
         {{Group(TextKey::PSPMyMusic), "s.mp3"}}},
        {"a tie goes to the earlier kind",
         {"a.jpg", "b.mp3"},
         TextKey::PSPMusic,
         {"Holiday.sfi", "b.mp3"},
         {{Group(TextKey::PSPMyPhotos), "a.jpg"}}},
        {"an empty folder is a save-data group", {}, TextKey::PSPSaveData, {"Holiday.sfi"}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the next drop would meet an existing Holiday group and be asked about or
        // refused instead of making a new one.
        fs::remove_all(Saves() / "Holiday");
        fs::remove_all(m_dir / "shell");
        fs::create_directories(m_dir / "shell/Holiday/sub");
        // A picture in a subfolder must neither count nor be copied. Counted, it would turn the
        // one-to-one tie into two photos against one song, and the empty folder would become a
        // photo group.
        Touch(m_dir / "shell/Holiday/sub/deep.jpg");
        for (const char* f : c.files)
            Touch(m_dir / "shell/Holiday" / f, f);
        ShowLibrary();
        m_copy.DropFiles({(m_dir / "shell/Holiday").string()}, PcRow("Party"));
        EXPECT_EQ(Names(Saves() / "Holiday"), c.group);
        // The fallback "?" turns a missing or unreadable .sfi file into a failed comparison
        // instead of an exception.
        EXPECT_EQ(ReadSfiFile(Saves() / "Holiday/Holiday.sfi").value_or("?"), Text(c.type));
        for (const auto& [group, file] : c.elsewhere)
            EXPECT_EQ(ReadFile(Saves() / group / file), file);
        EXPECT_TRUE(Remembered("Holiday"));
        // These files lie outside Holiday, so the clearing at the top of the loop does not reach
        // them.
        for (const auto& [group, file] : c.elsewhere)
            fs::remove(Saves() / group / file);
    }
}

TEST_F(AddAndDropTest, ADroppedFolderMeetsAGroupOfItsName)
{
    // Both folders hold one song. That fits the music group Party, but makes the dropped Pics a
    // music folder against an existing photo group.
    Touch(m_dir / "shell/Party/new.mp3", "new");
    Touch(m_dir / "shell/Pics/new.mp3", "new");
    ShowLibrary();

    // Same type: asked; No copies nothing.
    m_host.answers = {false};
    // Answering No leaves the group as it was, so the same drop can be repeated below with Yes.
    m_copy.DropFiles({(m_dir / "shell/Party").string()}, PcRow("Party"));
    EXPECT_EQ(m_host.questions.back(), "Party " + Text(TextKey::PSPFileAlreadyExists));
    EXPECT_FALSE(fs::exists(Saves() / "Party/new.mp3"));
    m_host.answers = {true};
    m_copy.DropFiles({(m_dir / "shell/Party").string()}, PcRow("Party"));
    EXPECT_EQ(ReadFile(Saves() / "Party/new.mp3"), "new");

    // Another type: refused with that type; the other dropped items still go in.
    Touch(m_dir / "shell/loose.mp3", "loose");
    m_host.messages.clear();
    // The refused folder is listed ahead of the loose song, so the song's arrival shows that the
    // refusal skips one item and not the whole drop.
    m_copy.DropFiles({(m_dir / "shell/Pics").string(), (m_dir / "shell/loose.mp3").string()}, PcRow("Party"));
    EXPECT_EQ(m_host.messages,
              TextList{"Pics " + Text(TextKey::PSPFileNotCompatible) + " " + Text(TextKey::PSPPhoto)});
    EXPECT_FALSE(fs::exists(Saves() / "Pics/new.mp3"));
    EXPECT_EQ(ReadFile(Saves() / "Party/loose.mp3"), "loose");
}

TEST_F(AddAndDropTest, DeviceKindTextIsALowerCasedCopy)
{
    struct Case
    {
        const char* name;
        std::string kind;
        std::string expected;
    };
    // Save data, photo and video map to another text in lower case, and the kind is matched
    // whatever its letter case. Music and unknown kinds come back exactly as given, capitals
    // included.
    const Case cases[] = {
        {"save data", Text(TextKey::PSPSaveData), platform::text::ToLowerAscii(Text(TextKey::Stowbin))},
        {"photo, other letter case", platform::text::ToUpperAscii(Text(TextKey::PSPPhoto)),
         platform::text::ToLowerAscii(Text(TextKey::PSPPhotos))},
        {"video", Text(TextKey::PSPVideo), platform::text::ToLowerAscii(Text(TextKey::PSPVideos))},
        {"music stays", Text(TextKey::PSPMusic), Text(TextKey::PSPMusic)},
        {"anything else stays", "Other", "Other"},
    };
    // Copied before the calls, so that lower-casing done in the table itself would show up as a
    // difference afterwards.
    const std::string stowbin = Text(TextKey::Stowbin);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_copy.GetDeviceKindText(c.kind), c.expected);
    }
    // The text table itself is unchanged.
    EXPECT_EQ(Text(TextKey::Stowbin), stowbin);
    // Proves that this text has a capital to lose; without one, the check above would pass even if
    // the table had been lower-cased in place.
    EXPECT_NE(stowbin, platform::text::ToLowerAscii(stowbin));
}

} // namespace
