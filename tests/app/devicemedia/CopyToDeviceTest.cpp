/*
 * Runs copies from the PC library to the card and checks what lands there, which messages and
 * questions appear and what is left behind when something fails. A test usually makes a card
 * current, shows one of its folders, rebuilds the PC rows, selects rows by index and calls
 * CopyToDevice. The order matters, because indexes belong to the rows built last and the shown
 * folder decides which kinds are accepted. Later tests inject failures through CopierFault and the
 * testing hooks, or watch which files were started; the last two call the gatherers and a
 * CFileCopyThread directly.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "app/devicemedia/FileCopyThread.h"
#include "app/devicemedia/FileNames.h"
#include "platform/fs/Drives.h"
#include "platform/fs/Files.h"
#include "tests/app/devicemedia/CopierFault.h"
#include "tests/app/devicemedia/CopyFixture.h"

namespace
{

namespace fs = std::filesystem;
using devicemediatest::Bytes;
using devicemediatest::CopierFault;
using devicemediatest::CopyTest;
using devicemediatest::SmallCard;
using devicemediatest::Touch;
using testsupport::ReadFile;
using TextList = std::vector<std::string>;

// Puts three groups into the library before the test body runs. Party is a music group that also
// holds a picture, so a copy of the whole group can be told from a copy of its music alone. Clips
// has a video with a thumbnail of the same name and a .dat file, which a video copy treats
// differently. No card is made current here, as one test needs there to be none.
class CopyToDeviceTest : public CopyTest
{
protected:
    CopyToDeviceTest()
    {
        MakeGroup("Party", Text(TextKey::PSPMusic));
        Touch(Saves() / "Party/a.mp3", "song a");
        Touch(Saves() / "Party/b.jpg", "picture b");
        MakeGroup("Pics", Text(TextKey::PSPPhoto));
        Touch(Saves() / "Pics/p.jpg", "photo");
        MakeGroup("Clips", Text(TextKey::PSPVideo));
        Touch(Saves() / "Clips/clip.avi", "clip");
        Touch(Saves() / "Clips/clip.THM", "thumb");
        Touch(Saves() / "Clips/info.dat", "dat");
    }

    // The indexes are into the PC rows as they stand now; after another ShowLibrary they have to
    // be looked up again.
    void Select(std::vector<int> rows) { m_host.pcSelection = std::move(rows); }
    fs::path Music() const { return View("MUSIC"); }
    fs::path Video() const { return View("VIDEO"); }
};

TEST_F(CopyToDeviceTest, NothingSelectedCopiesNothing)
{
    UseCard();
    ShowView(TextKey::PSPMusic);
    ShowLibrary();
    // Taken after the setup, so that progress the setup itself may have opened does not count; the
    // refused copy must not open any.
    const int begins = m_host.progressBegins;
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::NoFilesToCopy)});
    EXPECT_EQ(m_host.progressBegins, begins);
}

// UseCard is left out, so no device is current. The selected row is a valid music file, which
// leaves the absent card as the reason for the refusal.
TEST_F(CopyToDeviceTest, NoCardRefusesTheCopy)
{
    ShowLibrary({"Party"});
    Select({PcRow("a.mp3")});
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPCannotCopyFilesToStick)});
}

TEST_F(CopyToDeviceTest, ItemsAndGroupsLandWhereTheirRowsSay)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> rows;
        const char* deviceFolder; // a folder row of the card selected, or none
        std::vector<std::pair<const char*, const char*>> expected; // card path below MUSIC, content
    };
    const Case cases[] = {
        {"one item", {"a.mp3"}, nullptr, {{"a.mp3", "song a"}}},
        {"a group: its folder, then its files whatever their kind",
         {"Party"},
         nullptr,
         {{"Party/a.mp3", "song a"}, {"Party/b.jpg", "picture b"}}},
        {"a group with its items: each once, in the group's folder",
         {"Party", "a.mp3", "b.jpg"},
         nullptr,
         {{"Party/a.mp3", "song a"}, {"Party/b.jpg", "picture b"}}},
        {"a group into a selected card folder",
         {"Party"},
         "Rock",
         {{"Rock/Party/a.mp3", "song a"}, {"Rock/Party/b.jpg", "picture b"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new, empty card for each case: files left by the case before could satisfy the content
        // checks or raise a replace question.
        fs::remove_all(Card('E'));
        fs::create_directories(Card('E'));
        UseCard();
        fs::create_directories(Music() / "Rock");
        ShowView(TextKey::PSPMusic);
        // Rock was made after the card became current, so the list is refreshed to give it a row
        // that DeviceRow can find.
        m_media.RefreshDeviceList(false);
        ShowLibrary({"Party"});
        std::vector<int> rows;
        for (const char* r : c.rows)
            rows.push_back(PcRow(r));
        Select(rows);
        m_host.deviceSelection.clear();
        if (c.deviceFolder)
            m_host.deviceSelection = {DeviceRow(c.deviceFolder)};
        m_host.messages.clear();
        m_copy.CopyToDevice(false);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(m_host.messages.empty()) << m_host.messages.front();
        for (const auto& [path, content] : c.expected)
            EXPECT_EQ(ReadFile(Music() / path), content) << path;
        EXPECT_FALSE(m_host.progressOpen);
    }
}

TEST_F(CopyToDeviceTest, DropTargetsTheFolderOfTheRowUnderThePointer)
{
    UseCard();
    Touch(Music() / "Rock/r.mp3");
    Touch(Music() / "top.mp3");
    ShowView(TextKey::PSPMusic);
    struct Case
    {
        const char* name;
        const char* row; // the device row under the pointer, none for empty space
        fs::path expected;
    };
    // r.mp3 stands for its parent Rock: dropping a.mp3 on it gives Rock/a.mp3, while top.mp3 lies
    // directly in MUSIC and gives MUSIC/a.mp3.
    const Case cases[] = {
        {"a file inside an open folder", "r.mp3", Music() / "Rock/a.mp3"},
        {"the folder row itself", "Rock", Music() / "Rock/a.mp3"},
        {"a top-level file", "top.mp3", Music() / "a.mp3"},
        {"empty space", nullptr, Music() / "a.mp3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both possible results are removed, so that no replace question comes up and the count at
        // the end starts from zero.
        fs::remove(Music() / "Rock/a.mp3");
        fs::remove(Music() / "a.mp3");
        m_media.RefreshDeviceList(false);
        // A file inside Rock has a row only while the folder is open, so the folder is toggled and
        // the rows are rebuilt before r.mp3 is looked up.
        m_media.ToggleDeviceFolder("Rock");
        m_media.ClearRows(ListKind::Device);
        m_media.BuildDeviceTree(false);
        ShowLibrary({"Party"});
        Select({PcRow("a.mp3")});
        // With true the target comes from the row passed in, where -1 is empty space; the calls
        // with false go by the host's device selection.
        m_copy.CopyToDevice(true, c.row ? DeviceRow(c.row) : -1);
        EXPECT_TRUE(fs::exists(c.expected));
        // The two truth values add up to 1 only if the file is in exactly one of the folders, so a
        // copy that also reached the wrong place fails.
        EXPECT_EQ(fs::exists(Music() / "Rock/a.mp3") + fs::exists(Music() / "a.mp3"), 1);
    }
}

TEST_F(CopyToDeviceTest, ANoticeRowIsNoTargetFolder)
{
    UseCard();
    ShowView(TextKey::PSPMusic);
    // An empty MUSIC folder still shows one row, a notice. Its negative entry is no index into the
    // device's entries, so a copy that used it to find a folder would read out of range. The
    // asserts stop the test if this premise no longer holds.
    ASSERT_EQ(m_media.Device().m_rows.size(), 1u);
    ASSERT_LT(m_media.Device().m_rows[0].entry, 0);
    ShowLibrary({"Party"});
    Select({PcRow("a.mp3")});
    m_host.deviceSelection = {0};
    m_copy.CopyToDevice(false);
    EXPECT_EQ(Names(Music()), TextList{"a.mp3"});
}

TEST_F(CopyToDeviceTest, AnItemOfAnotherKindRefusesTheWholeCopy)
{
    UseCard();
    ShowView(TextKey::PSPMusic);
    ShowLibrary({"Party", "Pics"});
    // a.mp3 alone would be accepted by the music view. With p.jpg from a photo group beside it
    // nothing may arrive, not even a.mp3, so the whole selection has to be checked before the
    // first file is written.
    Select({PcRow("a.mp3"), PcRow("p.jpg")});
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPCannotCopyFileFolder)});
    EXPECT_TRUE(Names(Music()).empty());

    m_host.messages.clear();
    ShowLibrary({});
    Select({PcRow("Pics")});
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPCannotCopyFileFolder)});
    EXPECT_TRUE(Names(Music()).empty());
}

TEST_F(CopyToDeviceTest, UnreadableGroupFileRefusesTheGroup)
{
    UseCard();
    ShowView(TextKey::PSPMusic);
    ShowLibrary();
    fs::permissions(Saves() / "Party/Party.sfi", fs::perms::owner_write, fs::perm_options::remove);
    Select({PcRow("Party")});
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages,
              (TextList{Text(TextKey::PSPSFIFileFailedRead), Text(TextKey::PSPCannotCopyFileFolder)}));
    EXPECT_TRUE(Names(Music()).empty());
}

TEST_F(CopyToDeviceTest, VideoGroupGoesToTheVideoFolderItself)
{
    UseCard();
    ShowView(TextKey::PSPVideo);
    ShowLibrary();
    Select({PcRow("Clips")});
    m_copy.CopyToDevice(false);
    // A notice and not a refusal: the files are still copied, straight into VIDEO, because no
    // Clips folder is made there.
    EXPECT_EQ(m_host.messages, TextList{"Clips " + Text(TextKey::PSPVideoFolderContentsToRoot)});
    // No folder; every file but the thumbnail, group file and .dat file, the thumbnail with its video.
    EXPECT_EQ(Names(Video()), (TextList{"clip.THM", "clip.avi"}));
    EXPECT_EQ(ReadFile(Video() / "clip.THM"), "thumb");
}

TEST_F(CopyToDeviceTest, NamesOnTheCardFollowTheView)
{
    struct Case
    {
        const char* name;
        TextKey view;
        const char* file;
        const char* content;
        bool wholeGroup;
        TextList expected; // below the view's folder, in the group's folder for a group
        const char* message;
    };
    const Case cases[] = {
        {"music view: .m4a stored as .mp4",
         TextKey::PSPMusic,
         "song.M4A",
         "m4a",
         true,
         {"song.mp4"},
         nullptr},
        {"music view: .mp3 keeps its name",
         TextKey::PSPMusic,
         "song.mp3",
         "mp3",
         false,
         {"song.mp3"},
         nullptr},
        {"photo view", TextKey::PSPPhoto, "pic.jpg", "jpg", false, {"pic.jpg"}, nullptr},
        {"video view: .avi copied as it is",
         TextKey::PSPVideo,
         "holiday.avi",
         "avi",
         false,
         {"holiday.avi"},
         nullptr},
        {"video view: an empty video is refused", TextKey::PSPVideo, "empty.avi", "", false, {}, "empty.avi"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(Card('E'));
        fs::create_directories(Card('E'));
        UseCard();
        fs::remove_all(Saves() / "G");
        MakeGroup("G", Text(c.view));
        Touch(Saves() / "G" / c.file, c.content);
        ShowView(c.view);
        m_media.RefreshDeviceList(false);
        ShowLibrary({"G"});
        Select({PcRow(c.wholeGroup ? "G" : c.file)});
        m_host.messages.clear();
        m_copy.CopyToDevice(false);
        fs::path folder =
            DeviceFolder('E') + std::string(DeviceFolderWord(m_media.Kinds().KindOf(Text(c.view))));
        if (c.wholeGroup)
            folder /= "G";
        EXPECT_EQ(Names(folder), c.expected);
        // A refused video is named by its full path in the library. In that case expected is
        // empty, so the comparison above has already shown that nothing reached the card.
        if (c.message)
            EXPECT_EQ(m_host.messages, TextList{(Saves() / "G" / c.message).string() + " " +
                                                Text(TextKey::PSPVideoFileEmpty)});
        else
            EXPECT_TRUE(m_host.messages.empty());
    }
}

TEST_F(CopyToDeviceTest, VideosTheDeviceCannotPlayAreOfferedForConversion)
{
    UseCard();
    ShowView(TextKey::PSPVideo);
    MakeGroup("Raw", Text(TextKey::PSPVideo));
    Touch(Saves() / "Raw/holiday.mpg", "mpeg");
    const std::string longName = std::string(122, 'n') + ".avi"; // 126 characters
    Touch(Saves() / "Raw" / longName, "long");
    ShowLibrary({"Raw"});

    // Declined: nothing is copied and the library is not marked changed.
    Select({PcRow("holiday.mpg")});
    m_host.answers = {false};
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.questions.back(), "holiday.mpg " + Text(TextKey::PSPConvertMovieFile));
    EXPECT_EQ(m_copyHost.conversionsStarted, 0);
    EXPECT_TRUE(Names(Video()).empty());

    // Accepted: the converted file and its thumbnail go onto the card.
    m_copyHost.converter = [&](const std::string& source, const std::string&)
    {
        // The two flags are checked from inside the converter because they matter while it runs;
        // after the copy returns, converting has to be false again.
        EXPECT_TRUE(m_copyHost.converting);
        EXPECT_TRUE(m_copyHost.cancelAllowed);
        // Both files are written beside the source in the library, and the returned name tells the
        // copy which file to take in place of holiday.mpg.
        Touch(fs::path(source).parent_path() / "holiday.avi", "converted");
        Touch(fs::path(source).parent_path() / "holiday.THM", "thumb");
        return MediaCopyHost::Conversion{true, "holiday.avi", true};
    };
    m_host.answers = {true};
    m_copy.CopyToDevice(false);
    EXPECT_FALSE(m_copyHost.converting);
    EXPECT_EQ(Names(Video()), (TextList{"holiday.THM", "holiday.avi"}));
    EXPECT_EQ(ReadFile(Video() / "holiday.avi"), "converted");

    // A failed conversion removes what it wrote and copies nothing.
    fs::remove_all(Video());
    fs::create_directories(Video());
    // The accepted conversion left holiday.avi in the library; with that gone, what the failed run
    // writes and has to remove is its own.
    fs::remove(Saves() / "Raw/holiday.avi");
    ShowLibrary({"Raw"});
    Select({PcRow("holiday.mpg")});
    m_copyHost.converter = [&](const std::string& source, const std::string&)
    {
        Touch(fs::path(source).parent_path() / "holiday.avi", "partial");
        return MediaCopyHost::Conversion{false, "", true};
    };
    m_host.answers = {true};
    m_host.messages.clear();
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPConvertMovieFileFailed)});
    EXPECT_FALSE(fs::exists(Saves() / "Raw/holiday.avi"));
    EXPECT_TRUE(Names(Video()).empty());

    // A name of more than 125 characters is refused before anything else.
    Select({PcRow(longName)});
    // longName ends in .avi, which the card takes without conversion, so at 122 + 4 = 126
    // characters its length alone is the ground for refusal.
    m_host.messages.clear();
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{longName + " " + Text(TextKey::VideoConvNameTooLong)});
    EXPECT_TRUE(Names(Video()).empty());
}

TEST_F(CopyToDeviceTest, ReplaceQuestionOnTheCard)
{
    struct Case
    {
        const char* name;
        bool answer;
        const char* content;
    };
    const Case cases[] = {{"No keeps the card's file", false, "old"}, {"Yes replaces it", true, "song a"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseCard();
        Touch(Music() / "a.mp3", "old");
        ShowView(TextKey::PSPMusic);
        ShowLibrary({"Party"});
        Select({PcRow("a.mp3")});
        m_host.answers = {c.answer};
        m_host.questions.clear();
        m_copy.CopyToDevice(false);
        EXPECT_EQ(m_host.questions,
                  TextList{(Music() / "a.mp3").string() + " " + Text(TextKey::PSPFileAlreadyExists)});
        EXPECT_EQ(ReadFile(Music() / "a.mp3"), c.content);
        EXPECT_EQ(Names(Music()), TextList{"a.mp3"});
    }
}

TEST_F(CopyToDeviceTest, ContainersAreRestoredOntoTheCard)
{
    UseCard();
    // A restored save goes below this folder, into one that has the container's name without its
    // extension: RSBE.QDW becomes RSBE.
    fs::create_directories(Card('E') / "private/Wii/title");
    MakeWiiSave(m_dir / "pc/RSBE", {{"banner.bin", 3000}, {"data.bin", 70000}});
    testsupport::WriteFile(m_dir / "pc/RSBE/_qdpinfo.dat",
                           "<info title=\"Some Game\" name=\"\" description=\"\"/>");
    MakeGroup("Games", Text(TextKey::PSPSaveData));
    PackSave(m_dir / "pc/RSBE", Saves() / "Games");
    ShowView(TextKey::PSPSaveData);
    ShowLibrary({"Games"});
    Select({PcRow("Games")});
    m_copy.CopyToDevice(false);
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages.front();
    const fs::path restored = Card('E') / "private/Wii/title/RSBE";
    EXPECT_EQ(ReadFile(restored / "data.bin"), ReadFile(m_dir / "pc/RSBE/data.bin"));
    EXPECT_EQ(ReadFile(restored / "banner.bin"), ReadFile(m_dir / "pc/RSBE/banner.bin"));
    EXPECT_NE(std::find(m_host.progressLabels.begin(), m_host.progressLabels.end(),
                        Text(TextKey::PSPCopying) + " RSBE.QDW"),
              m_host.progressLabels.end());
    // The card's list shows the restored save.
    EXPECT_EQ(m_media.Device().m_rows.size(), 1u);
    EXPECT_EQ(m_media.Device().m_entries.at(0).name, "RSBE");

    // Restoring again asks first; No leaves the card's save as it is.
    testsupport::WriteFile(restored / "data.bin", "played since");
    // Had the restore gone on, data.bin would again be 70000 bytes long; the short text written
    // above makes that visible.
    m_host.answers = {false};
    m_copy.CopyToDevice(false);
    // A save is named in the question by its folder name, while a media file is named by its full
    // path on the card.
    EXPECT_EQ(m_host.questions.back(), "RSBE " + Text(TextKey::PSPFileAlreadyExists));
    EXPECT_EQ(ReadFile(restored / "data.bin"), "played since");
}

// Three files of 100 KiB make 300 KiB for a card of 256 KiB. Two of them would fit, yet none may
// be copied, because the sum is compared with the free space before the first file.
TEST_F(CopyToDeviceTest, TheWholeRequestMustFitTheCard)
{
    UseCard();
    // Mounted before MakeDevice('F'), so that the device's folders are created on the small file
    // system; a mount made later would hide them.
    SmallCard card(Card('F'), 256 * 1024);
    if (!card.Mounted())
        GTEST_SKIP() << "no right to mount a small card here";
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('F'), platform::fs::DriveKind::Removable}});
    MakeDevice('F');
    m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
    // E is still the current device; clearing it lets the next call settle on F, the one drive
    // root left.
    m_media.Drives().m_currentDevice.Clear();
    m_media.SelectCurrentDevice();
    ShowView(TextKey::PSPMusic);
    MakeGroup("Big", Text(TextKey::PSPMusic));
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"})
        Touch(Saves() / "Big" / name, Bytes(100 * 1024));
    ShowLibrary({"Big"});
    Select({PcRow("Big")});
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPMemoryStickFull)});
    EXPECT_TRUE(Names(DeviceFolder('F') + "MUSIC").empty());
    EXPECT_FALSE(m_host.progressOpen);
}

// Copies that pass the free-space check and then run out of room have to stop with one message and
// whole files only. On 512 KiB, three videos of 200 KiB need 600, so the third fails after 400.
// Three songs of 120 KiB need 360 and fit, until the 300 KiB filler leaves 92 beside the first
// song, too little for the second.
TEST_F(CopyToDeviceTest, ACardThatFillsDuringTheRunStopsIt)
{
    UseCard();
    SmallCard card(Card('F'), 512 * 1024);
    if (!card.Mounted())
        GTEST_SKIP() << "no right to mount a small card here";
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('F'), platform::fs::DriveKind::Removable}});
    MakeDevice('F');
    m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
    m_media.Drives().m_currentDevice.Clear();
    m_media.SelectCurrentDevice();

    struct Case
    {
        const char* name;
        TextKey view;
        std::vector<const char*> files;
    };
    // Video: only .mp4 files count in the first check, so three .avi files pass it and the third no
    // longer fits. Music: the first check passes, and something else fills the card after the first file.
    const Case cases[] = {
        {"videos the first check does not count", TextKey::PSPVideo, {"1.avi", "2.avi", "3.avi"}},
        {"the card filled by someone else", TextKey::PSPMusic, {"1.mp3", "2.mp3", "3.mp3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"MUSIC", "VIDEO"})
        {
            fs::remove_all(DeviceFolder('F') + folder);
            fs::create_directories(DeviceFolder('F') + folder);
        }
        fs::remove(Card('F') / "filler");
        fs::remove_all(Saves() / "G");
        MakeGroup("G", Text(c.view));
        for (const char* name : c.files)
            Touch(Saves() / "G" / name, Bytes(c.view == TextKey::PSPVideo ? 200 * 1024 : 120 * 1024));
        ShowView(c.view);
        ShowLibrary({"G"});
        std::vector<int> rows;
        for (const char* name : c.files)
            rows.push_back(PcRow(name));
        Select(rows);
        bool filled = false;
        if (c.view == TextKey::PSPMusic)
        {
            // While the first file is being copied another program fills the card.
            m_copyHost.onStep = [&](int step)
            {
                if (step == 0 && !filled)
                {
                    filled = true;
                    Touch(Card('F') / "filler", Bytes(300 * 1024));
                }
            };
        }
        m_host.messages.clear();
        const int rebuilt = m_host.rowsChanged[1];
        m_copy.CopyToDevice(false);
        // The callback refers to filled, a local of this pass, so it must not stay in the host
        // beyond it.
        m_copyHost.onStep = nullptr;
        const std::string folder = DeviceFolder('F') + (c.view == TextKey::PSPVideo ? "VIDEO" : "MUSIC");
        const TextList copied = Names(folder);
        EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPMemoryStickFull)});
        EXPECT_FALSE(copied.empty());
        EXPECT_LT(copied.size(), c.files.size());
        // Only whole files are on the card, and the card's list was rebuilt to show them.
        for (const std::string& name : copied)
            EXPECT_EQ(fs::file_size(fs::path(folder) / name), fs::file_size(Saves() / "G" / name));
        EXPECT_GT(m_host.rowsChanged[1], rebuilt);
        EXPECT_FALSE(m_host.progressOpen);
    }
}

// Each case has a group with first.mp3, a file that fails and last.mp3. The failure is injected
// for the middle one by name; one message must give its cause while the other two arrive. The
// cause depends on the error number, the step and the name: EINVAL or EPERM at the create of a
// name with a colon or question mark blames the characters, but a full card is reported as full
// even for c:d.mp3, whose create had succeeded.
TEST_F(CopyToDeviceTest, EachFileTheCardRefusesSaysWhyAndTheOthersArrive)
{
    using Step = CopierFault::Step;
    constexpr std::uint64_t FAT_LARGEST = 0xFFFFFFFFull;
    const std::string refusedName = Text(TextKey::PSPCardRefusesNameChars);
    const auto system = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    const std::string locked = Text(TextKey::PSPCardWriteProtected) + " (" + system(EROFS) + ")";
    struct Case
    {
        const char* name;
        std::string file;
        Step step;
        int error;
        int nth; // the write or kernel piece that fails
        std::optional<std::uint64_t> largest;
        std::string cause;
    };
    const Case cases[] = {
        {"a colon refused at the create", "a:b.mp3", Step::Create, EINVAL, 1, FAT_LARGEST, refusedName},
        {"a question mark refused at the create", "what?.mp3", Step::Create, EPERM, 1, FAT_LARGEST,
         refusedName},
        {"a control character refused at the create", "tab\tname.mp3", Step::Create, EINVAL, 1, FAT_LARGEST,
         Text(TextKey::PSPFileNameControlChars)},
        {"a plain name on a full card", "full.mp3", Step::Create, ENOSPC, 1, FAT_LARGEST, system(ENOSPC)},
        {"a plain name on a write-protected card", "locked.mp3", Step::Create, EROFS, 1, FAT_LARGEST, locked},
        {"a colon the card took, then a full card", "c:d.mp3", Step::BufferedWrite, ENOSPC, 2, FAT_LARGEST,
         system(ENOSPC)},
        {"too large for the card", "big.mp3", Step::BufferedWrite, EFBIG, 2, FAT_LARGEST,
         Text(TextKey::PSPFileTooLargeForCard) + " 4.0 GB (4294967295 bytes); " +
             Text(TextKey::PSPFileSizeOfThisFile) + " 1.0 MB."},
        {"too large for a card that names no limit", "big.mp3", Step::BufferedWrite, EFBIG, 2, std::nullopt,
         system(EFBIG)},
        {"the card made read-only mid-file", "song.mp3", Step::BufferedWrite, EROFS, 2, FAT_LARGEST, locked},
        {"the card pulled mid-file", "song.mp3", Step::BufferedWrite, EIO, 2, FAT_LARGEST, system(EIO)},
        {"the card pulled in the kernel's copy", "song.mp3", Step::KernelCopy, EIO, 1, FAT_LARGEST,
         system(EIO)},
    };
    UseCard();
    ShowView(TextKey::PSPMusic);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(Music() / "G");
        fs::remove_all(Saves() / "G");
        MakeGroup("G", Text(TextKey::PSPMusic));
        Touch(Saves() / "G/first.mp3", "first");
        // Two buffers, so that a write can fail part-way.
        const std::string bytes = Bytes(CFileCopyThread::DEFAULT_BUFFER + 1000, 'f');
        // With nth at 2 the first buffer is already written when the second write, of the last
        // 1000 bytes, fails, so there is a partial file that has to be removed.
        Touch(Saves() / "G" / c.file, bytes);
        Touch(Saves() / "G/last.mp3", "last");
        m_media.SetLargestFileForTesting([&](const fs::path&) { return c.largest; });
        ShowLibrary();
        Select({PcRow("G")});
        m_host.messages.clear();
        {
            CopierFault fault(c.step, c.error, c.file, c.nth);
            m_copy.CopyToDevice(false);
        }
        EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPFailedCopyFiles) + " " +
                                            (Saves() / "G" / c.file).string() + "\n" + c.cause});
        // Two names and no third: the failed file has left neither a part of itself nor a
        // temporary.
        EXPECT_EQ(Names(Music() / "G"), (TextList{"first.mp3", "last.mp3"}));
        EXPECT_EQ(ReadFile(Music() / "G/first.mp3"), "first");
        EXPECT_EQ(ReadFile(Music() / "G/last.mp3"), "last");
        EXPECT_FALSE(m_host.progressOpen);
    }
}

// When the folder for a group cannot be made, its files have nowhere to go. One message is
// expected for the whole group, none of its files may be started, and Party, selected along with
// it, still has to arrive.
TEST_F(CopyToDeviceTest, AGroupFolderTheCardRefusesIsSaidOnceAndItsFilesAreNotTried)
{
    struct Case
    {
        const char* name;
        std::string group;
        int error;
        std::string cause;
    };
    const Case cases[] = {
        {"a colon in the folder's name", "Live: 2024", EINVAL, Text(TextKey::PSPCardRefusesNameChars)},
        {"a question mark in the folder's name", "Why?", EPERM, Text(TextKey::PSPCardRefusesNameChars)},
        {"a full card", "Live 2024", ENOSPC, std::error_code(ENOSPC, std::generic_category()).message()},
        {"a write-protected card", "Live 2024", EROFS,
         Text(TextKey::PSPCardWriteProtected) + " (" +
             std::error_code(EROFS, std::generic_category()).message() + ")"},
    };
    UseCard();
    ShowView(TextKey::PSPMusic);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(Music());
        fs::create_directories(Music());
        fs::remove_all(Saves() / c.group);
        MakeGroup(c.group, Text(TextKey::PSPMusic));
        Touch(Saves() / c.group / "one.mp3", "one");
        Touch(Saves() / c.group / "two.mp3", "two");
        m_copy.SetFolderCreateForTesting(
            [&](const fs::path& folder)
            {
                std::error_code ec;
                if (folder.filename() == c.group)
                    ec = std::error_code(c.error, std::generic_category());
                else
                    fs::create_directory(folder, ec);
                return ec;
            });
        ShowLibrary();
        Select({PcRow(c.group), PcRow("Party")});
        m_host.messages.clear();
        std::vector<std::string> started;
        {
            // Step::None injects nothing; the object is here to record the names of the files
            // whose copies start.
            CopierFault watch(CopierFault::Step::None, 0);
            m_copy.CopyToDevice(false);
            started = watch.Started();
        }
        // The hook refers to locals of the test body, while m_copy lives until the fixture is
        // destroyed, so it is taken out again.
        m_copy.SetFolderCreateForTesting(nullptr);
        std::sort(started.begin(), started.end());
        EXPECT_EQ(m_host.messages,
                  TextList{Text(TextKey::FailedToCreateFolder) + " " + Music().string() + c.group + "\n" +
                           c.cause + "\n" + Text(TextKey::PSPCardGroupNotCopied)});
        EXPECT_EQ(started, (TextList{"a.mp3", "b.jpg"}));
        EXPECT_EQ(Names(Music()), TextList{"Party"});
        EXPECT_EQ(ReadFile(Music() / "Party/a.mp3"), "song a");
        EXPECT_EQ(ReadFile(Music() / "Party/b.jpg"), "picture b");
        EXPECT_FALSE(m_host.progressOpen);
    }
}

// Here the size is compared with the card's limit beforehand, instead of waiting for a write to
// fail with EFBIG. The limit is 3 * 1048576 + 5 = 3145733 bytes: one byte less and the limit
// itself pass, 3145734 is refused, and the rest of the group goes on.
TEST_F(CopyToDeviceTest, AFileLargerThanTheCardTakesIsRefusedBeforeItsCopyStarts)
{
    // A file one byte over reads as the limit's size, so both give their bytes too.
    constexpr std::uint64_t LARGEST = 3 * 1024 * 1024 + 5;
    const auto tooLarge = [&](const fs::path& file)
    {
        return Text(TextKey::PSPFailedCopyFiles) + " " + file.string() + "\n" +
               Text(TextKey::PSPFileTooLargeForCard) + " 3.0 MB (3145733 bytes); " +
               Text(TextKey::PSPFileSizeOfThisFile) + " 3.0 MB (3145734 bytes).";
    };
    const auto sparse = [](const fs::path& file, std::uint64_t size)
    {
        Touch(file, "");
        // Growing an empty file sets its size without writing data, so the large sizes cost little
        // time.
        fs::resize_file(file, size);
    };
    UseCard();
    // Only the card's folders have the limit.
    m_media.SetLargestFileForTesting(
        [&](const fs::path& folder) -> std::optional<std::uint64_t>
        {
            if (folder.string().rfind(Card('E').string(), 0) == 0)
                return LARGEST;
            return std::nullopt;
        });

    // One byte under the limit, the limit itself and one byte over, in one group.
    ShowView(TextKey::PSPMusic);
    MakeGroup("Big", Text(TextKey::PSPMusic));
    sparse(Saves() / "Big/under.mp3", LARGEST - 1);
    sparse(Saves() / "Big/exact.mp3", LARGEST);
    sparse(Saves() / "Big/over.mp3", LARGEST + 1);
    Touch(Saves() / "Big/small.mp3", "small");
    ShowLibrary();
    Select({PcRow("Big")});
    m_host.messages.clear();
    std::vector<std::string> started;
    {
        CopierFault watch(CopierFault::Step::None, 0);
        m_copy.CopyToDevice(false);
        started = watch.Started();
    }
    EXPECT_EQ(m_host.messages, TextList{tooLarge(Saves() / "Big/over.mp3")});
    // Absence from the started list separates a refusal beforehand from a copy that began and was
    // undone.
    EXPECT_EQ(std::count(started.begin(), started.end(), "over.mp3"), 0);
    EXPECT_EQ(Names(Music() / "Big"), (TextList{"exact.mp3", "small.mp3", "under.mp3"}));
    EXPECT_EQ(fs::file_size(Music() / "Big/under.mp3"), LARGEST - 1);
    EXPECT_EQ(fs::file_size(Music() / "Big/exact.mp3"), LARGEST);
    EXPECT_FALSE(m_host.progressOpen);

    // A video converted on the way is checked as it comes out of the conversion.
    ShowView(TextKey::PSPVideo);
    MakeGroup("Raw", Text(TextKey::PSPVideo));
    Touch(Saves() / "Raw/film.mpg", "mpeg");
    Touch(Saves() / "Raw/short.avi", "short");
    m_copyHost.converter = [&](const std::string& source, const std::string&)
    {
        // The source film.mpg has 4 bytes and would pass; the limit is exceeded only by the
        // converted file, so the check has to come after the conversion.
        sparse(fs::path(source).parent_path() / "film.avi", LARGEST + 1);
        return MediaCopyHost::Conversion{true, "film.avi", true};
    };
    ShowLibrary({"Raw"});
    Select({PcRow("film.mpg"), PcRow("short.avi")});
    m_host.answers = {true};
    m_host.messages.clear();
    {
        CopierFault watch(CopierFault::Step::None, 0);
        m_copy.CopyToDevice(false);
        started = watch.Started();
    }
    EXPECT_EQ(m_host.messages, TextList{tooLarge(Saves() / "Raw/film.avi")});
    EXPECT_EQ(started, TextList{"short.avi"});
    EXPECT_EQ(Names(Video()), TextList{"short.avi"});
}

// The hook records each folder it is asked about, and the length of that list is the measure: one
// entry after a run with four files, a second after another run on the same card, a third after a
// run on card F.
TEST_F(CopyToDeviceTest, TheCardsLargestFileIsAskedOncePerRunAndCard)
{
    UseCard();
    std::vector<fs::path> asked;
    m_media.SetLargestFileForTesting(
        [&](const fs::path& folder) -> std::optional<std::uint64_t>
        {
            asked.push_back(folder);
            return 0xFFFFFFFFull;
        });
    const auto onCard = [](const fs::path& folder, const fs::path& card)
    { return folder.string().rfind(card.string() + "/", 0) == 0; };

    // Two videos with their thumbnails: four files checked.
    ShowView(TextKey::PSPVideo);
    MakeGroup("Films", Text(TextKey::PSPVideo));
    for (const char* name : {"one.avi", "one.THM", "two.avi", "two.THM"})
        Touch(Saves() / "Films" / name, name);
    ShowLibrary({"Films"});
    Select({PcRow("one.avi"), PcRow("two.avi")});
    m_copy.CopyToDevice(false);
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages.front();
    EXPECT_EQ(Names(Video()), (TextList{"one.THM", "one.avi", "two.THM", "two.avi"}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(onCard(asked[0], Card('E'))) << asked[0];

    // Another run on the same card asks again; a file the card refuses as too large mid-copy is told by
    // what the run knows.
    ShowView(TextKey::PSPMusic);
    MakeGroup("Songs", Text(TextKey::PSPMusic));
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"})
        Touch(Saves() / "Songs" / name, name);
    ShowLibrary();
    Select({PcRow("Songs")});
    {
        // 2.mp3 holds its own name, hence the 5 bytes in the message. The limit in that message is
        // the one already read for the run, so the count below goes up by one and not by two.
        CopierFault fault(CopierFault::Step::BufferedWrite, EFBIG, "2.mp3");
        m_copy.CopyToDevice(false);
    }
    EXPECT_EQ(m_host.messages,
              TextList{Text(TextKey::PSPFailedCopyFiles) + " " + (Saves() / "Songs/2.mp3").string() + "\n" +
                       Text(TextKey::PSPFileTooLargeForCard) + " 4.0 GB (4294967295 bytes); " +
                       Text(TextKey::PSPFileSizeOfThisFile) + " 5 bytes."});
    EXPECT_EQ(Names(Music() / "Songs"), (TextList{"1.mp3", "3.mp3"}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(onCard(asked[1], Card('E'))) << asked[1];

    // Another card is a file system of its own.
    platform::fs::SetDriveRoots(
        std::vector<platform::fs::DriveRoot>{{Card('F'), platform::fs::DriveKind::Removable}});
    MakeDevice('F');
    m_media.PollDeviceDrives(m_media.Profile().deviceRoot);
    m_media.Drives().m_currentDevice.Clear();
    m_media.SelectCurrentDevice();
    ShowView(TextKey::PSPMusic);
    ShowLibrary();
    Select({PcRow("Songs")});
    m_host.messages.clear();
    m_copy.CopyToDevice(false);
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages.front();
    EXPECT_EQ(Names(fs::path(DeviceFolder('F')) / "MUSIC/Songs"), (TextList{"1.mp3", "2.mp3", "3.mp3"}));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(onCard(asked[2], Card('F'))) << asked[2];
}

// The card's largest file, read in a run to the card, is the card's alone: a later copy into a library group
// whose disk refuses a write as too large says the system's own text, as the group's folder has no limit.
TEST_F(CopyToDeviceTest, AFileThePCRefusesAsTooLargeIsNotToldByTheCardsLimit)
{
    UseCard();
    std::vector<fs::path> asked;
    m_media.SetLargestFileForTesting(
        [&](const fs::path& folder) -> std::optional<std::uint64_t>
        {
            asked.push_back(folder);
            // Folders on the card get a limit and the library gets none, so a card limit carried
            // over to the copy back would show in the message as 4.0 GB.
            if (folder.string().rfind(Card('E').string() + "/", 0) == 0)
                return 0xFFFFFFFFull;
            return std::nullopt;
        });
    ShowView(TextKey::PSPMusic);
    ShowLibrary();
    Select({PcRow("Party")});
    m_copy.CopyToDevice(false);
    ASSERT_TRUE(m_host.messages.empty()) << m_host.messages.front();
    ASSERT_EQ(asked.size(), 1u);

    MakeGroup("Songs", Text(TextKey::PSPMusic));
    Touch(Music() / "loose.mp3", "loose");
    m_media.RefreshDeviceList(false);
    ShowLibrary();
    m_host.pcSelection = {PcRow("Songs")};
    // For a copy to the PC the roles turn round: the device row is the source and the selected
    // group is the target.
    m_host.deviceSelection = {DeviceRow("loose.mp3")};
    {
        CopierFault fault(CopierFault::Step::BufferedWrite, EFBIG, "loose.mp3");
        m_copy.CopyToPC(false, false, -1);
    }
    EXPECT_EQ(m_host.messages,
              TextList{Text(TextKey::PSPFailedCopyFiles) + " " + (Music() / "loose.mp3").string() + "\n" +
                       std::error_code(EFBIG, std::generic_category()).message()});
    ASSERT_EQ(asked.size(), 2u);
    // The second question is about the target group's folder, and not about the card the file
    // comes from.
    EXPECT_EQ(asked[1], Saves() / "Songs");
    EXPECT_EQ(Names(Saves() / "Songs"), TextList{"Songs.sfi"});
}

// No hook is used here: the limit comes from the file system type that the mount table gives for
// the card. 2^32 = 4294967296 bytes is one more than FAT can hold, and as both sizes read 4.0 GB
// the message adds the bytes.
TEST_F(CopyToDeviceTest, AFatCardRefusesAFileOfFourGiB)
{
    constexpr std::uint64_t FOUR_GIB = 1ull << 32;
    UseCard();
    const auto space = platform::fs::GetDiskSpace(Card('E'));
    // The source is only grown to its size and not written, but the copy's free-space check counts
    // it in full; 64u << 20 adds 64 MiB to spare.
    if (!space || space->available < FOUR_GIB + (64u << 20))
        GTEST_SKIP() << "the test's disk has no room for the copy's free-space check of 4 GiB";
    // The mount table names the card's device as FAT.
    struct stat st
    {
    };
    ASSERT_EQ(::stat(Card('E').c_str(), &st), 0);
    // The line repeats the path of the card's folder and the device numbers stat gives for it, so
    // that the entry matches the card; vfat is the type that brings the limit.
    testsupport::WriteFile(m_dir / "mountinfo", "50 28 " + std::to_string(major(st.st_dev)) + ":" +
                                                    std::to_string(minor(st.st_dev)) + " / " +
                                                    Card('E').string() + " rw - vfat /dev/sdz1 rw\n");
    platform::fs::SetSystemPaths({m_dir / "mountinfo", m_dir / "sys", m_dir / "by-label"});
    struct Restore
    {
        // The paths outlive the test. Resetting them in a destructor also covers an early return,
        // so later tests do not read this mount table.
        ~Restore() { platform::fs::SetSystemPaths({}); }
    } const restore;

    ShowView(TextKey::PSPMusic);
    MakeGroup("Huge", Text(TextKey::PSPMusic));
    Touch(Saves() / "Huge/huge.mp3", "");
    fs::resize_file(Saves() / "Huge/huge.mp3", FOUR_GIB);
    Touch(Saves() / "Huge/small.mp3", "small");
    ShowLibrary({"Huge"});
    Select({PcRow("huge.mp3"), PcRow("small.mp3")});
    m_copy.CopyToDevice(false);
    EXPECT_EQ(m_host.messages,
              TextList{Text(TextKey::PSPFailedCopyFiles) + " " + (Saves() / "Huge/huge.mp3").string() + "\n" +
                       Text(TextKey::PSPFileTooLargeForCard) + " 4.0 GB (4294967295 bytes); " +
                       Text(TextKey::PSPFileSizeOfThisFile) + " 4.0 GB (4294967296 bytes)."});
    EXPECT_EQ(Names(Music()), TextList{"small.mp3"});
}

// Calls the gatherers directly and compares what they put on the copy's item list. Mixed and Film
// hold the same files, so the differences come from the method and the group's kind:
// CollectGroupFiles leaves b.QDW and k.txt out of the music group's list and takes both from the
// video group.
TEST_F(CopyToDeviceTest, GatherersTakeTheirKindsOfFile)
{
    const char* files[] = {"a.qdp", "b.QDW", "c.mp3", "d.jpeg", "e.tiff", "f.avi", "g.ts",  "h.thm",
                           "i.sfi", "j.dat", "k.txt", "l.m4a",  "m.mkv",  "n.vob", "o.at3", "p.mov"};
    MakeGroup("Mixed", Text(TextKey::PSPMusic));
    MakeGroup("Film", Text(TextKey::PSPVideo));
    for (const char* f : files)
    {
        Touch(Saves() / "Mixed" / f);
        Touch(Saves() / "Film" / f);
    }
    // A folder with the name of a music file; it must not be gathered from Mixed, so the extension
    // alone is not enough.
    fs::create_directories(Saves() / "Mixed/sub.mp3");
    struct Case
    {
        const char* name;
        std::function<void()> gather;
        TextList expected;
        unsigned mode;
    };
    const Case cases[] = {
        {"save-data group files",
         [&] { m_copy.ListPCMediaFiles((Saves() / "Mixed").string()); },
         {"a.qdp", "b.QDW", "c.mp3", "d.jpeg", "e.tiff", "l.m4a", "n.vob", "o.at3"},
         0},
        {"a media group's files",
         [&] { m_copy.CollectGroupFiles((Saves() / "Mixed").string()); },
         {"a.qdp", "c.mp3", "d.jpeg", "e.tiff", "f.avi", "g.ts", "l.m4a", "m.mkv", "n.vob", "o.at3", "p.mov"},
         1},
        {"a video group's files: all but thumbnails, group and .dat files",
         [&] { m_copy.CollectGroupFiles((Saves() / "Film").string()); },
         {"a.qdp", "b.QDW", "c.mp3", "d.jpeg", "e.tiff", "f.avi", "g.ts", "k.txt", "l.m4a", "m.mkv", "n.vob",
          "o.at3", "p.mov"},
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The gatherers add to these two lists, which have to stay the same length, so both are
        // emptied before each case.
        m_copy.m_copy.m_itemList.clear();
        m_copy.m_copy.m_copyModes.clear();
        c.gather();
        TextList names;
        for (const std::string& item : m_copy.m_copy.m_itemList)
            names.push_back(fs::path(item).filename().string());
        std::sort(names.begin(), names.end());
        TextList expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(m_copy.m_copy.m_copyModes, std::vector<unsigned>(names.size(), c.mode));
    }
}

// Temporaries that a killed run or a power cut left on the card go when their folder is listed, also beside
// a copy under way, whose own temporary stays; the copy still lands.
TEST_F(CopyToDeviceTest, ListingACardFolderSweepsTheTemporariesOfInterruptedCopies)
{
    UseCard();
    const fs::path music = fs::path(DeviceFolder('E')) / "MUSIC";
    const std::string stale = ".big.mp3.0123456789ab.tmp";
    // The leftover is placed at the top of MUSIC and in two folders below it, since showing the
    // view has to sweep the subfolders too.
    for (const fs::path& folder : {music, music / "Albums", music / "Live"})
        Touch(folder / stale, Bytes(1000));
    Touch(music / "Live" / "big.mp3", "old");
    const std::string bytes = Bytes(64 * 1024, 'b');
    Touch(m_dir / "big.mp3", bytes);

    // A copy into the card's "Live", held in its kernel copy after the first piece. The flags order nothing
    // else between the threads.
    enum class Held
    {
        NotYet,
        AfterTheFirstPiece,
        KernelCopyRefused,
    };
    std::atomic<Held> held{Held::NotYet};
    std::atomic<bool> go{false};
    const auto system = CFileCopyThread::SystemKernelCopy();
    int pieces = 0; // the copy thread's own
    const auto old = CFileCopyThread::SetKernelCopyForThread(
        [&](int from, int to, std::size_t length)
        {
            // On the second call one piece has been copied. The thread reports this and then waits
            // for go; on later calls pieces is above 1 and it passes straight through.
            if (pieces == 1)
            {
                held.store(Held::AfterTheFirstPiece, std::memory_order_relaxed);
                while (!go.load(std::memory_order_relaxed))
                    std::this_thread::yield();
            }
            const ssize_t n = system(from, to, length);
            // A failure before any piece was copied means there is no kernel copy to hold, and the
            // test is skipped; after a first piece, the result is simply left to the copier.
            if (n > 0)
                ++pieces;
            else if (pieces == 0)
                held.store(Held::KernelCopyRefused, std::memory_order_relaxed);
            return n;
        });
    // The copier is made between the two SetKernelCopyForThread calls, so it takes the held copy
    // function, and the earlier one is put back at once. With a buffer of 16 KiB the 64 KiB source
    // is not finished after one piece.
    CFileCopyThread copier(m_dir / "big.mp3", music / "Live" / "big.mp3", 16 * 1024);
    CFileCopyThread::SetKernelCopyForThread(old);
    // A failed check below still lets the copy go on, so that the copier's destructor can join it.
    struct Release
    {
        // release is declared after copier and so destroyed before it: go is set first, and only
        // then does the copier's destructor wait for its thread.
        std::atomic<bool>& go;
        ~Release() { go.store(true, std::memory_order_relaxed); }
    } const release{go};
    Held seen;
    // Waits until the copy is held or its kernel copy refused; the folder must not be looked at
    // earlier, when the copy's temporary may not exist yet.
    while ((seen = held.load(std::memory_order_relaxed)) == Held::NotYet)
        std::this_thread::yield();
    if (seen == Held::KernelCopyRefused)
        GTEST_SKIP() << "no kernel copy on this file system";
    std::vector<std::string> copying;
    // The copy's own temporary is told from the leftover by name: both have the form of a
    // temporary, but only the leftover equals stale.
    for (const std::string& name : Names(music / "Live"))
        if (platform::fs::IsAtomicTemporaryName(name) && name != stale)
            copying.push_back(name);
    ASSERT_EQ(copying.size(), 1u);

    // The card is listed here, with the copy still held; this has to come before go is set, or
    // there might be no live temporary left to spare.
    ShowView(TextKey::PSPMusic);
    EXPECT_EQ(Names(music), (std::vector<std::string>{"Albums", "Live"}));
    EXPECT_TRUE(Names(music / "Albums").empty());
    const std::vector<std::string> live = Names(music / "Live");
    // The old big.mp3 is still there, as the copy writes to its temporary until it is complete.
    EXPECT_EQ(std::set<std::string>(live.begin(), live.end()),
              (std::set<std::string>{copying[0], "big.mp3"}));

    go.store(true, std::memory_order_relaxed);
    EXPECT_EQ(copier.Wait(), CFileCopyThread::Result::Done);
    EXPECT_EQ(ReadFile(music / "Live" / "big.mp3"), bytes);
    EXPECT_EQ(Names(music / "Live"), std::vector<std::string>{"big.mp3"});
}

} // namespace
