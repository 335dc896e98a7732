/*
 * Exercises the file copier from its small decisions up to whole copies: how long a poll waits,
 * which movie names count as numbered, when the user is asked, what is reported, and what is left
 * on disk. The decision helpers are called directly on CMediaCopy, while the copies run through
 * the CopyTest fixture. There m_host hands out answers set beforehand and records questions,
 * messages and waits, and m_copyHost records the progress steps. These records outlive a single
 * call, so loops that count them clear them at the start of a case.
 */
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/Drives.h"
#include "tests/app/devicemedia/CopierFault.h"
#include "tests/app/devicemedia/CopyFixture.h"

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devicemediatest::Bytes;
using devicemediatest::CopyTest;
using devicemediatest::Touch;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(CopyWithProgress, PauseFollowsTheFileSize)
{
    struct Case
    {
        const char* name;
        std::uintmax_t size; // sparse, so no test writes gigabytes
        std::chrono::milliseconds pause;
    };
    // The size is judged in whole KB: 7'169'023 bytes is one short of 7001 * 1024, so it counts as
    // 7000 KB and still gets 10ms. The next byte makes 7001 KB and 2000ms. 3 GiB is above the
    // signed 32-bit maximum, where a narrower count would turn negative and look like a small
    // file.
    const Case cases[] = {
        {"7000 KB", 7'168'000, 10ms},       {"just under 7001 KB", 7'169'023, 10ms},
        {"7001 KB", 7'169'024, 2000ms},     {"100000 KB", 102'400'000, 2000ms},
        {"100001 KB", 102'401'024, 3000ms}, {"3 GiB, past 32 bits", 3ull << 30, 3000ms},
        {"5 GiB", 5ull << 30, 3000ms},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "file.bin";
        // resize_file works only on a file that exists, so an empty one is made first.
        Touch(file, "");
        fs::resize_file(file, c.size);
        EXPECT_EQ(CMediaCopy::PollPauseForSize(file.string()), c.pause);
    }
    // A file whose size cannot be read gets the shortest pause instead of an error.
    EXPECT_EQ(CMediaCopy::PollPauseForSize((dir / "missing.bin").string()), 10ms);
}

TEST(CopyWithProgress, NumberedMovieNames)
{
    struct Case
    {
        const char* name;
        bool numbered;
    };
    // The prefix matches in either letter case and five digits must follow. MAQ10000 is refused
    // although it has five digits, so numbering starts at 10001.
    const Case cases[] = {
        {"MAQ10001.mp4", true}, {"maq99999.MP4", true},  {"MAQ10000.mp4", false},
        {"MAQ1001.mp4", false}, {"MOV10001.mp4", false}, {"MAQ1x001.mp4", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMediaCopy::IsNumberedMovieName(c.name), c.numbered);
    }
    TempDir dir;
    Touch(dir / "MAQ10001.mp4");
    Touch(dir / "MAQ10002.mp4");
    // 10001 and 10002 are taken, so the search ends at 10003.
    EXPECT_EQ(CMediaCopy::NextFreeMovieName(dir.Path().string() + "/"), "MAQ10003.mp4");
}

TEST_F(CopyTest, CopyFileWithProgressAsksBeforeReplacingAndMovesOnlyWholeFiles)
{
    struct Case
    {
        const char* name;
        bool destinationExists;
        bool answer;
        bool move;
        bool copied;
        bool sourceStays;
    };
    // A declined move must keep the source, since it is then the only copy of the new song.
    const Case cases[] = {
        {"new file", false, false, false, true, true},
        {"new file moved", false, false, true, true, false},
        {"existing, answer No", true, false, false, false, true},
        {"existing, answer No, move keeps the source", true, false, true, false, true},
        {"existing, answer Yes", true, true, false, true, true},
        {"existing, answer Yes, moved", true, true, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = dir / "pc/song.mp3";
        Touch(source, "new song");
        fs::create_directories(dir / "lib");
        if (c.destinationExists)
            Touch(dir / "lib/song.mp3", "old song");
        m_host.questions.clear();
        m_host.answers = {c.answer};
        // The destination is a folder; the file name comes from the source. The result is true
        // even after a No, so only the files on disk tell whether anything was copied.
        EXPECT_TRUE(m_copy.CopyFileWithProgress(source.string(), (dir / "lib").string(), c.move));
        EXPECT_EQ(m_host.questions.size(), c.destinationExists ? 1u : 0u);
        if (c.destinationExists)
        {
            EXPECT_EQ(m_host.questions[0],
                      (dir / "lib/song.mp3").string() + " " + Text(TextKey::PSPFileAlreadyExists));
        }
        EXPECT_EQ(ReadFile(dir / "lib/song.mp3"), c.copied ? "new song" : "old song");
        EXPECT_EQ(fs::exists(source), c.sourceStays);
    }
}

TEST_F(CopyTest, CopyingOntoItselfIsSkippedWithoutAQuestion)
{
    Touch(m_dir / "lib/Music/song.mp3", "song");
    const struct
    {
        // The second spelling names the same folder in other letters, so comparing the path texts
        // exactly would miss that source and destination are one file.
        const char* name;
        std::string folder;
    } cases[] = {
        {"the same folder", (m_dir / "lib/Music").string()},
        {"the same folder in other letter case", (m_dir / "lib/MUSIC").string()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_host.questions.clear();
        m_host.messages.clear();
        // Asking for a move is the harsh case: copying the file onto itself and then deleting the
        // source would lose the song.
        EXPECT_TRUE(m_copy.CopyFileWithProgress((m_dir / "lib/Music/song.mp3").string(), c.folder, true));
        EXPECT_TRUE(m_host.questions.empty());
        EXPECT_TRUE(m_host.messages.empty());
        EXPECT_EQ(ReadFile(m_dir / "lib/Music/song.mp3"), "song");
    }
}

TEST_F(CopyTest, ThumbnailTravelsOnlyWithItsVideo)
{
    UseCard();
    ShowView(TextKey::PSPVideo);
    struct Case
    {
        const char* name;
        bool videoExists;
        bool answer;
        bool move;
        bool thumbnailCopied;
    };
    const Case cases[] = {
        {"copied video brings its thumbnail", false, false, false, true},
        {"moved video takes its thumbnail", false, false, true, true},
        {"declined video leaves its thumbnail", true, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Touch(dir / "x/clip.mp4", "video");
        Touch(dir / "x/clip.THM", "thumb");
        fs::create_directories(dir / "lib");
        if (c.videoExists)
            Touch(dir / "lib/clip.mp4", "old video");
        m_host.answers = {c.answer};
        m_host.questions.clear();
        m_copy.CopyFileWithProgress((dir / "x/clip.mp4").string(), (dir / "lib").string(), c.move);
        EXPECT_EQ(fs::exists(dir / "lib/clip.THM"), c.thumbnailCopied);
        // The source thumbnail goes only when it was copied and the call was a move. For the
        // declined video that is !(false && true), so it stays.
        EXPECT_EQ(fs::exists(dir / "x/clip.THM"), !(c.thumbnailCopied && c.move));
        // The one question is about the existing video; the thumbnail never adds a question of its
        // own.
        EXPECT_EQ(m_host.questions.size(), c.videoExists ? 1u : 0u);
    }
}

TEST_F(CopyTest, AFailedCopyIsReportedOnceAndLeavesTheDestination)
{
    Touch(m_dir / "lib/song.mp3", "old");
    // The old song is in the way, so a Yes is needed to get as far as the copy that fails.
    m_host.answers = {true};
    // The source vanished after it was chosen.
    EXPECT_TRUE(
        m_copy.CopyFileWithProgress((m_dir / "pc/song.mp3").string(), (m_dir / "lib").string(), true));
    ASSERT_EQ(m_host.messages.size(), 1u);
    // The message is the general text, the source path and, on a new line, the system's reason.
    EXPECT_EQ(m_host.messages[0], Text(TextKey::PSPFailedCopyFiles) + " " + (m_dir / "pc/song.mp3").string() +
                                      "\n" + std::error_code(ENOENT, std::generic_category()).message());
    EXPECT_EQ(ReadFile(m_dir / "lib/song.mp3"), "old");
    // The folder lists just the old song, so no partial or temporary file stays behind.
    EXPECT_EQ(Names(m_dir / "lib"), std::vector<std::string>{"song.mp3"});
}

// The card's refusals are said in the card's words; the same errors on the PC keep the general ones, also on
// a volume mounted beside the card at a name that begins with the card's.
TEST_F(CopyTest, ARefusalIsSaidAsTheCardsOnlyOnTheCard)
{
    const auto system = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    enum class Where
    {
        Card,
        Library,
        BesideCard, // "<card>2"
    };
    struct Case
    {
        const char* name;
        Where where;
        std::string file;
        int error;
        std::string cause;
    };
    // EINVAL is reported as a name problem, in the card's or the general words. EROFS on the card
    // puts the system's text in brackets after the card's own; elsewhere the system's text stands
    // alone.
    const Case cases[] = {
        {"a colon on the card", Where::Card, "a:b.mp3", EINVAL, Text(TextKey::PSPCardRefusesNameChars)},
        {"a colon on the PC", Where::Library, "a:b.mp3", EINVAL, Text(TextKey::PSPFileIllegalChars)},
        {"a colon beside the card", Where::BesideCard, "a:b.mp3", EINVAL, Text(TextKey::PSPFileIllegalChars)},
        {"a write-protected card", Where::Card, "song.mp3", EROFS,
         Text(TextKey::PSPCardWriteProtected) + " (" + system(EROFS) + ")"},
        {"a read-only disk of the PC", Where::Library, "song.mp3", EROFS, system(EROFS)},
        {"a read-only volume beside the card", Where::BesideCard, "song.mp3", EROFS, system(EROFS)},
    };
    // The path is the card's path with "2" added, so a plain prefix comparison would take it for a
    // folder on the card.
    const fs::path besideCard = Card('E').string() + "2";
    fs::create_directories(besideCard);
    // The volume beside the card is removable too, so the kind of drive cannot tell the two apart.
    platform::fs::SetDriveRoots(std::vector<platform::fs::DriveRoot>{
        {Card('E'), platform::fs::DriveKind::Removable},
        {Card('F'), platform::fs::DriveKind::Removable},
        {Card('G'), platform::fs::DriveKind::Fixed},
        {besideCard, platform::fs::DriveKind::Removable},
    });
    UseCard();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.where == Where::Card      ? fs::path(DeviceFolder('E')) / "MUSIC"
                                : c.where == Where::Library ? m_dir / "lib"
                                                            : besideCard / "MUSIC";
        fs::create_directories(folder);
        Touch(m_dir / "pc" / c.file, "song");
        m_host.messages.clear();
        {
            // The error is injected, so the case does not depend on what the disk under the test
            // accepts. The block ends the fault's life before the results are checked.
            devicemediatest::CopierFault fault(devicemediatest::CopierFault::Step::Create, c.error);
            m_copy.CopyFileWithProgress((m_dir / "pc" / c.file).string(), folder.string(), false);
        }
        EXPECT_EQ(m_host.messages,
                  std::vector<std::string>{Text(TextKey::PSPFailedCopyFiles) + " " +
                                           (m_dir / "pc" / c.file).string() + "\n" + c.cause});
        EXPECT_FALSE(fs::exists(folder / c.file));
    }
}

TEST_F(CopyTest, CopyWithProgressNeedsAFolderInThePath)
{
    // A bare file name is turned down with false and without a message, unlike a failed copy,
    // which reports and still returns true.
    EXPECT_FALSE(m_copy.CopyFileWithProgress("clip.mp4", m_dir.Path().string(), false));
    EXPECT_TRUE(m_host.questions.empty());
    EXPECT_TRUE(m_host.messages.empty());
}

TEST_F(CopyTest, CopyPollShowsTheFileAndStepsTheBar)
{
    Touch(m_dir / "a/song.mp3", Bytes(300'000));
    const CopyPollResult result =
        m_copy.CopyPoll((m_dir / "a/song.mp3").string(), (m_dir / "song.mp3").string(), "song.mp3");
    EXPECT_TRUE(result.copied);
    EXPECT_EQ(result.length, 300'000u);
    ASSERT_FALSE(m_host.progressStatus.empty());
    EXPECT_EQ(m_host.progressStatus.back(), Text(TextKey::PSPCopying) + " song.mp3");
    // The texts are shown with a step of 0 first; the bar never passes 100.
    ASSERT_FALSE(m_copyHost.steps.empty());
    EXPECT_EQ(m_copyHost.steps.front(), 0);
    // Each step is an increment, so the bar's position is their sum.
    int position = 0;
    for (int step : m_copyHost.steps)
        position += step;
    EXPECT_LE(position, 100);
    EXPECT_GE(m_host.waits.size(), 1u);
    // 300'000 bytes are 292 whole KB, below the 7001 KB limit, so the wait is the short one.
    EXPECT_EQ(m_host.waits.front(), 10ms);
}

} // namespace
