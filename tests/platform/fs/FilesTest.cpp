/*
 * Exercises the file layer against real folders, and checks each result both through the layer's
 * return values and by looking at the disk with std::filesystem and POSIX calls. Nearly all tests
 * work in a TempDir of their own, fill it with WriteFile, and then compare the folder's whole set
 * of names, so a forgotten temporary fails the test. The atomic-write tests follow one path: bytes
 * go to a temporary beside the target, Commit flushes it, renames it and flushes the folder, and a
 * failure before the rename leaves the old file. StepRecorder observes that order by swapping the
 * thread's durable steps, which have to be put back before the locals they refer to go away. The
 * sweep tests then tell leftovers of dead writers from files still in use and from names that
 * merely look alike.
 */
#include "platform/fs/Files.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs/UniqueFd.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace platform::fs;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace stdfs = std::filesystem;

namespace
{

// Keeps the order and any duplicates of the listing, so callers can check both; a set would hide
// them.
std::vector<std::string> Names(const std::vector<Entry>& entries)
{
    std::vector<std::string> names;
    for (const Entry& e : entries)
        names.push_back(e.name);
    return names;
}

// The folder's entries other than the ones a test expects: left-over temporaries show up here.
std::set<std::string> Contents(const stdfs::path& folder)
{
    std::set<std::string> names;
    // directory_iterator skips "." and "..", so the expected sets in the tests don't name them.
    for (const auto& e : stdfs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: 24 June 2003 is stored as year 103, month
    // 5, day 24.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies on that date; 0 would
    // shift a June time by an hour in zones that observe it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

} // namespace

TEST(ListFolder, ListsInFileSystemOrderWithDotEntries)
{
    TempDir dir;
    WriteFile(dir / "b.mp3", "12345");
    WriteFile(dir / "A.JPG", "1");
    // The MUSIC folder comes into being through the file written inside it; the listing must show
    // the folder but not "x".
    WriteFile(dir / "MUSIC/x", "");
    WriteFile(dir / "noext", "");

    std::error_code ec;
    // "*.*" has to select names without a dot too: "noext" and "MUSIC" are both expected below.
    const auto entries = ListFolder(dir.Path(), "*.*", ec);
    ASSERT_FALSE(ec);

    // The two dot names are placeholders at the front; the comparison skips them with begin() + 2,
    // leaving what directory_iterator reports.
    std::vector<std::string> expected = {".", ".."};
    for (const auto& e : stdfs::directory_iterator(dir.Path()))
        expected.push_back(e.path().filename().string());
    auto names = Names(entries);
    // "." and ".." come where the file system puts them; the rest keeps the directory's own order.
    std::vector<std::string> rest;
    // copy_if keeps the order, so the vector comparison that follows fails on a sorted listing,
    // not just on a missing name.
    std::copy_if(names.begin(), names.end(), std::back_inserter(rest),
                 [](auto& n) { return n != "." && n != ".."; });
    EXPECT_EQ(rest, std::vector<std::string>(expected.begin() + 2, expected.end()));
    // The dot entries were filtered out above, so they are counted here: each must be present
    // exactly once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "."), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 1);

    for (const Entry& e : entries)
    {
        SCOPED_TRACE(e.name);
        const bool folder = e.name == "." || e.name == ".." || e.name == "MUSIC";
        EXPECT_EQ(e.isFolder, folder);
        if (e.name == "b.mp3")
        {
            EXPECT_EQ(e.size, 5u);
        }
    }
}

TEST(ListFolder, PatternsSelectIgnoringCase)
{
    TempDir dir;
    for (const char* name : {"Song.MP3", "song.mp4", "clip.avi", "clip.THM", "clip", "clip2.avi"})
        WriteFile(dir / name, "");

    struct Case
    {
        const char* name;
        const char* pattern;
        std::set<std::string> expected;
    };
    // "clip.*" matches the bare "clip", as if it ended in a dot, but not "clip2.avi", whose base
    // name differs. A lone "*" brings in the dot entries as well.
    const Case cases[] = {
        {"extension", "*.mp3", {"Song.MP3"}},
        {"base name", "clip.*", {"clip.avi", "clip.THM", "clip"}},
        {"star", "*", {".", "..", "Song.MP3", "song.mp4", "clip.avi", "clip.THM", "clip", "clip2.avi"}},
        {"exact", "SONG.MP4", {"song.mp4"}},
        {"none", "*.bin", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto names = Names(ListFolder(dir.Path(), c.pattern));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.expected);
        // The set comparison would swallow an entry listed twice; the plain count catches it.
        EXPECT_EQ(names.size(), c.expected.size());
    }
}

TEST(ListFolder, SearchTextMayUseBackslashesAndAnyCase)
{
    TempDir dir;
    WriteFile(dir / "saves/Group/Group.sfi", "PSPSaveData\n");
    // The folders on disk are "saves/Group", so "SAVES" and "group" can be found only by a lookup
    // that ignores case at each level below the temporary folder, not just in the last part.
    const auto entries = FindFiles(dir.Path().string() + "\\SAVES\\group\\*.SFI");
    EXPECT_EQ(Names(entries), std::vector<std::string>{"Group.sfi"});
}

TEST(ListFolder, AMissingFolderListsNothingAndSaysWhy)
{
    TempDir dir;
    std::error_code ec;
    EXPECT_TRUE(ListFolder(dir / "missing", "*.*", ec).empty());
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    // FindFiles takes no error code here, so a missing folder looks the same as a search without
    // matches.
    EXPECT_TRUE(FindFiles((dir / "missing/*.*").string()).empty());
}

TEST(LongestName, ANameOfThatLengthFitsTheFolderAndOneByteMoreDoesNot)
{
    TempDir dir;
    // The reported limit is checked against the file system itself: a name of that many bytes must
    // be creatable, and one more byte must be refused.
    const std::size_t longest = LongestNameIn(dir.Path());
    ASSERT_GT(longest, 0u);
    std::error_code ec;
    EXPECT_TRUE(stdfs::create_directory(dir / std::string(longest, 'n'), ec)) << ec.message();
    EXPECT_FALSE(stdfs::create_directory(dir / std::string(longest + 1, 'n'), ec));
    EXPECT_EQ(ec, std::errc::filename_too_long);
    // A folder that is not there: the usual limit.
    EXPECT_EQ(LongestNameIn(dir / "missing"), 255u);
}

TEST(FileAttributes, SizesBeyond4GiBAreKept)
{
    TempDir dir;
    // The value is 5368709127. Cut to 32 bits it would read 1073741831, so a size lost on the way
    // through either call can't pass for the right one.
    const std::uint64_t size = 5ull * 1024 * 1024 * 1024 + 7;
    {
        // resize_file works on an existing file, so an empty one is made first.
        WriteFile(dir / "big.bin", "");
        stdfs::resize_file(dir / "big.bin", size); // sparse: no real disk space
    }
    EXPECT_EQ(FileSize(dir / "big.bin"), size);
    const auto entries = ListFolder(dir.Path(), "big.*");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, size);
    EXPECT_FALSE(FileSize(dir / "missing").has_value());
}

TEST(FileAttributes, TimesAreSetAndReadBack)
{
    TempDir dir;
    const auto path = dir / "save.bin";
    WriteFile(path, "x");
    // Five seconds of slack, because a file system's time stamps may lag slightly behind the
    // system clock.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);

    const TimePoint access = LocalTime(2003, 6, 24, 10, 6, 0);
    // The quarter second shows that fractions survive both setting and reading; whole seconds
    // alone would not reveal a truncation.
    const TimePoint write = LocalTime(2004, 1, 2, 3, 4, 5) + std::chrono::milliseconds(250);
    ASSERT_TRUE(SetFileTimes(path, access, write));
    auto times = GetFileTimes(path);
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(times->lastAccess, access);
    EXPECT_EQ(times->lastWrite, write);

    // Birth time stays when the file system keeps one; otherwise the modification time stands in.
    struct statx st
    {
    };
    ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st), 0);
    // statx succeeds even where the file system keeps no birth time; the returned mask tells
    // whether the field was filled in.
    if (st.stx_mask & STATX_BTIME)
        EXPECT_GT(times->creation, before);
    else
        EXPECT_EQ(times->creation, write);

    const TimePoint later = LocalTime(2010, 12, 31, 23, 59, 59);
    // nullopt means "leave this time alone", so the access time must still be the one from 2003
    // afterwards.
    ASSERT_TRUE(SetFileTimes(path, std::nullopt, later));
    times = GetFileTimes(path);
    EXPECT_EQ(times->lastAccess, access) << "an access time not given stays";
    EXPECT_EQ(times->lastWrite, later);

    EXPECT_FALSE(SetFileTimes(dir / "missing", access, write));
    EXPECT_FALSE(GetFileTimes(dir / "missing").has_value());
}

TEST(FileAttributes, ReadOnlyIsTheOwnerWriteBit)
{
    TempDir dir;
    const auto path = dir / "b.jpg";
    WriteFile(path, "x");
    ::chmod(path.c_str(), 0664);
    // The result is an optional, and an empty one doesn't equal false, so a failed query can't
    // pass as "writable".
    EXPECT_EQ(IsReadOnly(path), false);

    ASSERT_TRUE(SetReadOnly(path, true));
    EXPECT_EQ(IsReadOnly(path), true);
    // All write bits go, not just the owner's: 0664 becomes 0444.
    EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read);
    const auto entries = ListFolder(dir.Path(), "b.jpg");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].readOnly);

    ASSERT_TRUE(SetReadOnly(path, false));
    EXPECT_EQ(IsReadOnly(path), false);

    EXPECT_FALSE(IsReadOnly(dir / "missing").has_value());
    EXPECT_FALSE(SetReadOnly(dir / "missing", false));
}

TEST(AtomicReplace, ReplacesContentKeepsPermissionsAndLeavesNoTemporary)
{
    TempDir dir;
    const auto path = dir / "Quillet.ini";
    WriteFile(path, "old");
    ::chmod(path.c_str(), 0640);

    std::error_code ec;
    ASSERT_TRUE(WriteFileAtomic(path, "new content", ec)) << ec.message();
    EXPECT_EQ(ReadFile(path), "new content");
    // The rename puts a new file at the path, so the 0640 of the replaced file has to be carried
    // over to it; otherwise the new file's own mode would show here.
    EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
    EXPECT_EQ(Contents(dir.Path()), std::set<std::string>{"Quillet.ini"});

    ASSERT_TRUE(WriteFileAtomic(dir / "fresh.txt", "", ec));
    EXPECT_EQ(ReadFile(dir / "fresh.txt"), "");
    // 255 bytes is the usual limit for one name. A temporary named by adding characters to it
    // would be too long to create, so the temporary's name has to stay within the limit by itself.
    const std::string longName(255, 'n');
    ASSERT_TRUE(WriteFileAtomic(dir / longName, "long", ec)) << "a name at the length limit " << ec.message();
    EXPECT_EQ(ReadFile(dir / longName), "long");
    // Removed so that the last check of the folder can expect exactly two names.
    stdfs::remove(dir / longName);

    // Several writes add up to one content, "a" then "bc" giving "abc", which replaces "new
    // content" at the commit. The object is still alive at the final check, so the temporary's
    // name must be gone by then, not just after destruction.
    AtomicFile pieces(path);
    ASSERT_TRUE(pieces.Write("a"));
    ASSERT_TRUE(pieces.Write("bc"));
    ASSERT_TRUE(pieces.Commit());
    EXPECT_EQ(ReadFile(path), "abc");
    EXPECT_EQ(Contents(dir.Path()), (std::set<std::string>{"Quillet.ini", "fresh.txt"}));
}

TEST(AtomicReplace, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const auto path = dir / "group.P2M";
    const std::string old(3000, 'o');
    WriteFile(path, old);

    // Files may not grow past 1000 bytes in this process: the write of the new content fails part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns EFBIG; by default the signal would end
    // the whole test process. The present limit is saved so it can be put back.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Just the soft limit is lowered. The hard limit stays, which is what allows an unprivileged
    // process to raise the soft one again.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::error_code ec;
    // The outcome is stored and checked later, so the limit is back in place before a check can
    // print a message or leave the test.
    const bool ok = WriteFileAtomic(path, std::string(5000, 'n'), ec);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(ec, std::errc::file_too_large);
    // The old content is 3000 bytes and was written before the limit applied; finding it whole
    // shows that the target was never truncated or partly overwritten.
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Contents(dir.Path()), std::set<std::string>{"group.P2M"});
}

TEST(AtomicReplace, OtherFailuresLeaveEverythingAsItWas)
{
    TempDir dir;
    std::error_code ec;

    // The rename fails: a folder stands where the file should go.
    WriteFile(dir / "target/inside", "keep");
    // A plain file can't be renamed over a folder, so this failure comes after the temporary has
    // been written, and the temporary must still be cleaned up.
    EXPECT_FALSE(WriteFileAtomic(dir / "target", "new", ec));
    EXPECT_TRUE(ec);
    EXPECT_EQ(ReadFile(dir / "target/inside"), "keep");
    EXPECT_EQ(Contents(dir.Path()), std::set<std::string>{"target"});

    // No folder to write into.
    EXPECT_FALSE(WriteFileAtomic(dir / "missing/file", "new", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

    // Abandoned before the commit.
    WriteFile(dir / "kept.txt", "old");
    {
        // The scope ends without a Commit, so the destructor has to discard the temporary and
        // leave "kept.txt" untouched.
        AtomicFile file(dir / "kept.txt");
        ASSERT_TRUE(file.Write("half"));
    }
    EXPECT_EQ(ReadFile(dir / "kept.txt"), "old");
    EXPECT_EQ(Contents(dir.Path()), (std::set<std::string>{"target", "kept.txt"}));
}

TEST(AtomicReplace, ASymbolicLinkStaysALinkAndItsFileIsReplaced)
{
    TempDir dir;
    WriteFile(dir / "real/settings.ini", "old");
    stdfs::create_symlink(dir / "real/settings.ini", dir / "link.ini");
    std::error_code ec;
    ASSERT_TRUE(WriteFileAtomic(dir / "link.ini", "new", ec));
    // A rename onto the link's own path would turn it into a plain file and leave the real one
    // with "old"; the write therefore goes to the path the link names.
    EXPECT_TRUE(stdfs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadFile(dir / "real/settings.ini"), "new");
}

TEST(AtomicReplace, ARelativeOrDanglingLinkIsReplacedAtWhatItNames)
{
    TempDir dir;
    WriteFile(dir / "real/a.ini", "old");
    // A relative link counts from the folder that holds it, not from the working directory, so
    // "real/a.ini" must be resolved against the temporary folder.
    stdfs::create_symlink("real/a.ini", dir / "relative.ini");
    // Nothing exists at this link's destination yet, but its folder does; the write creates the
    // file there instead of replacing the link.
    stdfs::create_symlink("real/not-yet.ini", dir / "dangling.ini");
    std::error_code ec;
    ASSERT_TRUE(WriteFileAtomic(dir / "relative.ini", "new", ec)) << ec.message();
    ASSERT_TRUE(WriteFileAtomic(dir / "dangling.ini", "made", ec)) << ec.message();
    EXPECT_TRUE(stdfs::is_symlink(dir / "relative.ini"));
    EXPECT_EQ(ReadFile(dir / "real/a.ini"), "new");
    EXPECT_EQ(ReadFile(dir / "real/not-yet.ini"), "made");
    EXPECT_EQ(Contents(dir / "real"), (std::set<std::string>{"a.ini", "not-yet.ini"}));
}

TEST(AtomicReplace, AFixedModeHoldsForNewAndReplacedFiles)
{
    TempDir dir;
    WriteFile(dir / "settings.ini", "old");
    ::chmod((dir / "settings.ini").c_str(), 0644);
    std::error_code ec;
    // A given mode wins over the one of the replaced file: 0644 becomes 0600 here, where a write
    // without options would carry the old mode over.
    ASSERT_TRUE(WriteFileAtomic(dir / "settings.ini", "new", ec, AtomicOptions{0600}));
    ASSERT_TRUE(WriteFileAtomic(dir / "fresh.ini", "new", ec, AtomicOptions{0600}));
    for (const char* name : {"settings.ini", "fresh.ini"})
        EXPECT_EQ(stdfs::status(dir / name).permissions() & stdfs::perms::all,
                  stdfs::perms::owner_read | stdfs::perms::owner_write)
            << name;
}

// Given a folder descriptor and a bare name, a write stays inside that folder. A link at the name
// is itself replaced, unlike in the path form, which writes to the file the link points at.
TEST(AtomicReplace, TheFolderHeldFormReplacesALinkAndNeverFollowsIt)
{
    TempDir dir;
    WriteFile(dir / "outside/secret", "keep");
    stdfs::create_directory(dir / "restore");
    stdfs::create_symlink(dir / "outside/secret", dir / "restore/save.dat");
    const UniqueFd folder(::open((dir / "restore").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.Valid());

    AtomicFile file(folder.Get(), "save.dat");
    ASSERT_TRUE(file.Write("restored"));
    ASSERT_TRUE(file.Commit()) << file.Error().message();
    EXPECT_FALSE(stdfs::is_symlink(dir / "restore/save.dat"));
    EXPECT_EQ(ReadFile(dir / "restore/save.dat"), "restored");
    EXPECT_EQ(ReadFile(dir / "outside/secret"), "keep");
    EXPECT_EQ(Contents(dir / "restore"), std::set<std::string>{"save.dat"});

    // A name must be one plain component: an empty one names no file, and a slash would lead out
    // of the held folder or below it.
    for (const char* bad : {"", "../escape", "sub/name"})
    {
        // Construction reports nothing by itself; the refusal shows in both Write and Commit
        // returning false.
        AtomicFile refused(folder.Get(), bad);
        EXPECT_FALSE(refused.Write("x")) << bad;
        EXPECT_FALSE(refused.Commit()) << bad;
    }
    EXPECT_EQ(Contents(dir / "restore"), std::set<std::string>{"save.dat"});
    EXPECT_FALSE(stdfs::exists(dir / "escape"));
}

// Tag and media libraries write by file name and may put a file of their own at the temporary's name.
TEST(AtomicReplace, AFilePutAtTheTemporarysNameIsWhatLandsWithTheTargetsMode)
{
    TempDir dir;
    WriteFile(dir / "song.mp3", "old");
    ::chmod((dir / "song.mp3").c_str(), 0640);
    AtomicFile file(dir / "song.mp3");
    const stdfs::path temp = file.TemporaryPath();
    // The temporary has to sit in the target's folder, since a rename can't cross file systems.
    ASSERT_EQ(temp.parent_path(), dir.Path());
    // Removing the name and writing it anew gives a different file from the one the AtomicFile
    // created. Commit renames whatever now bears the name, and that file receives the target's
    // 0640.
    stdfs::remove(temp);
    WriteFile(temp, "written by name");
    ASSERT_TRUE(file.Commit()) << file.Error().message();
    EXPECT_EQ(ReadFile(dir / "song.mp3"), "written by name");
    EXPECT_EQ(stdfs::status(dir / "song.mp3").permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
    EXPECT_EQ(Contents(dir.Path()), std::set<std::string>{"song.mp3"});
}

// A writer whose bytes must be the ones it wrote refuses what another put at its temporary's name.
TEST(AtomicReplace, AFilePutAtTheTemporarysNameIsRefusedWhenAsked)
{
    TempDir dir;
    WriteFile(dir / "upgrade.msp", "earlier");
    const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    AtomicOptions options;
    options.refuseReplacedTemporary = true;
    AtomicFile file(folder.Get(), "upgrade.msp", options);
    ASSERT_TRUE(file.Write("checked bytes"));
    // In the folder-held form TemporaryPath is relative to the descriptor's folder, so the folder
    // is put in front to reach it by path.
    const stdfs::path temp = dir.Path() / file.TemporaryPath();
    WriteFile(dir / "other", "another writer's");
    // The rename swaps another file in under the temporary's name, while "checked bytes" went to
    // the file that was there before.
    stdfs::rename(dir / "other", temp);

    EXPECT_FALSE(file.Commit());
    // ESTALE sets this refusal apart from an ordinary write or rename error.
    EXPECT_EQ(file.Error().value(), ESTALE);
    EXPECT_EQ(ReadFile(dir / "upgrade.msp"), "earlier");
    // The foreign file doesn't stay behind either: after the refused commit nothing is left at the
    // temporary's name.
    EXPECT_EQ(Contents(dir.Path()), std::set<std::string>{"upgrade.msp"});
}

// Records the durable steps of this thread's atomic writes while it lives, then puts the old ones back.
class StepRecorder final
{
public:
    struct Step
    {
        std::string what;
        ino_t inode = 0;           // of the file or folder flushed
        std::string targetContent; // what the target held at that moment
    };

    // Installs wrappers that record a step and then run the system's own, so the writes still
    // really happen. The wrappers hold this object's address, so it must stay in place until its
    // destructor has put the previous steps back.
    explicit StepRecorder(stdfs::path target) : m_target(std::move(target))
    {
        // Captured by value below, because the wrappers are called long after this local is gone.
        const DurableSteps system = SystemDurableSteps();
        m_previous = SetDurableStepsForThread({
            [this, system](int fd)
            {
                Record("sync file", fd);
                return system.syncFile(fd);
            },
            [this, system](int fromFd, const char* from, int toFd, const char* to)
            {
                // A rename has no single file to identify, so -1 is passed and the inode stays 0.
                Record("rename", -1);
                return system.rename(fromFd, from, toFd, to);
            },
            [this, system](int fd)
            {
                Record("sync folder", fd);
                return system.syncFolder(fd);
            },
        });
    }
    ~StepRecorder() { SetDurableStepsForThread(std::move(m_previous)); }

    const std::vector<Step>& Steps() const { return m_steps; }

private:
    // Called before the real step runs, so the target's content is what stood there just before
    // it: still the old bytes when a rename is recorded.
    void Record(const char* what, int fd)
    {
        // Defines a zeroed variable; without the zeroing, a step with no descriptor would record a
        // random inode.
        struct stat st
        {
        };
        if (fd >= 0)
            ::fstat(fd, &st);
        std::error_code ec;
        m_steps.push_back({what, st.st_ino, stdfs::exists(m_target, ec) ? ReadFile(m_target) : "(none)"});
    }

    stdfs::path m_target;
    DurableSteps m_previous;
    std::vector<Step> m_steps;
};

TEST(AtomicReplace, TheTemporaryIsFlushedBeforeItsRenameAndTheFolderAfter)
{
    struct Case
    {
        const char* name;
        bool folderHeld;
    };
    for (const Case& c : {Case{"path form", false}, Case{"folder-held form", true}})
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "SAVE.QDW", "old");
        const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StepRecorder recorder(dir / "SAVE.QDW");
        {
            // Both arms are temporaries of the same type, so the chosen one is built directly in
            // the variable and nothing is copied or moved.
            AtomicFile file =
                c.folderHeld ? AtomicFile(folder.Get(), "SAVE.QDW") : AtomicFile(dir / "SAVE.QDW");
            ASSERT_TRUE(file.Write("new"));
            ASSERT_TRUE(file.Commit()) << file.Error().message();
        }
        // Read after the AtomicFile is destroyed, so an extra step taken by its destructor would
        // count as well.
        const auto& steps = recorder.Steps();
        // Must be an ASSERT: the lines below index three elements.
        ASSERT_EQ(steps.size(), 3u);
        const std::vector<std::string> order = {steps[0].what, steps[1].what, steps[2].what};
        EXPECT_EQ(order, (std::vector<std::string>{"sync file", "rename", "sync folder"}));
        struct stat target
        {
        }, held{};
        ASSERT_EQ(::stat((dir / "SAVE.QDW").c_str(), &target), 0);
        ASSERT_EQ(::stat(dir.Path().c_str(), &held), 0);
        // A rename keeps the inode, so equal numbers prove that the flushed temporary is the file
        // now at the target. Flushing it first keeps a crash from leaving the new name on
        // incomplete content.
        EXPECT_EQ(steps[0].inode, target.st_ino) << "the file flushed is the one that lands";
        EXPECT_EQ(steps[0].targetContent, "old") << "flushed while the target is still the old file";
        // The rename is an entry in the folder, so it is the folder that has to reach the disk for
        // the new name to outlast a crash.
        EXPECT_EQ(steps[2].inode, held.st_ino) << "the folder flushed is the target's";
        EXPECT_EQ(steps[2].targetContent, "new") << "the folder is flushed once the new file is in place";
    }
}

// A flush that fails (a failing card's EIO, a full disk noticed only then) fails the commit before the
// rename: the target keeps its old bytes and no temporary is left.
TEST(AtomicReplace, AFailedFlushFailsTheCommitAndNothingIsRenamed)
{
    struct Case
    {
        const char* name;
        bool folderHeld;
        int error;
    };
    const Case cases[] = {
        {"path form, EIO", false, EIO},
        {"path form, ENOSPC", false, ENOSPC},
        {"folder-held form, EIO", true, EIO},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "SAVE.QDW", "old");
        const UniqueFd folder(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const DurableSteps system = SystemDurableSteps();
        bool renamed = false;
        // These steps refer to locals of this loop pass, so they must be uninstalled before it
        // ends. The file flush fails in the manner of fsync, by setting errno and returning -1.
        const DurableSteps previous = SetDurableStepsForThread({
            [&](int)
            {
                errno = c.error;
                return -1;
            },
            [&](int fromFd, const char* from, int toFd, const char* to)
            {
                renamed = true;
                return system.rename(fromFd, from, toFd, to);
            },
            system.syncFolder,
        });
        // Starts as true, the opposite of the expected result, so the check below can't pass
        // unless Commit has really reported a failure.
        bool committed = true;
        std::error_code error;
        {
            AtomicFile file =
                c.folderHeld ? AtomicFile(folder.Get(), "SAVE.QDW") : AtomicFile(dir / "SAVE.QDW");
            // EXPECT rather than ASSERT: leaving the test here would keep steps installed whose
            // captured locals no longer exist.
            EXPECT_TRUE(file.Write("new"));
            committed = file.Commit();
            // Copied out because the file object ends with this scope, which also gives its
            // destructor the chance to clean up before the folder is checked.
            error = file.Error();
        }
        SetDurableStepsForThread(previous);

        EXPECT_FALSE(committed);
        EXPECT_EQ(error.value(), c.error);
        EXPECT_FALSE(renamed);
        EXPECT_EQ(ReadFile(dir / "SAVE.QDW"), "old");
        EXPECT_EQ(Contents(dir.Path()), std::set<std::string>{"SAVE.QDW"});
    }
}

TEST(StaleTemporaries, OnlyUnheldTemporariesOfOurOwnNamesAreRemoved)
{
    TempDir dir;
    WriteFile(dir / "SAVE.QDW", "container");
    // Left by an interrupted write: a temporary of the same kind whose writer is gone.
    std::string leftover;
    {
        // The hard link made below gives the temporary a second name. When this object goes, its
        // own name is removed, but the link remains, held by nobody, just as after a killed
        // writer.
        AtomicFile interrupted(dir / "SAVE.QDW");
        leftover = interrupted.TemporaryPath().filename().string();
        ASSERT_TRUE(IsAtomicTemporaryName(leftover)) << leftover;
        ::link(interrupted.TemporaryPath().c_str(), (dir / ".OTHER.QDW.0123456789ab.tmp").c_str());
    }
    WriteFile(dir / ".qdp-abcdefghij.tmp", "older naming");
    // Names that only look alike, and a link of the right name, are not this program's temporaries.
    for (const char* name : {".notes.tmp", ".a.0123456789AB.tmp", ".a.0123456789a.tmp", "a.0123456789ab.tmp"})
        WriteFile(dir / name, "user's");
    // The name fits the pattern, but a symbolic link is not a file a writer could have left, so
    // the sweep must pass it by.
    stdfs::create_symlink(dir / "SAVE.QDW", dir / ".link.0123456789ab.tmp");

    AtomicFile running(dir / "SAVE.QDW");
    ASSERT_TRUE(running.Write("new container"));
    const std::string held = running.TemporaryPath().filename().string();

    // An extra test for names outside the built-in pattern; it is what lets the ".qdp-" file be
    // swept.
    const auto ours = [](std::string_view name)
    { return name.starts_with(".qdp-") && name.ends_with(".tmp"); };
    // Two go: the ".OTHER.QDW" link and the ".qdp-" file. The running write's temporary matches
    // the pattern too, but is in use.
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path(), ours), 2u);
    const std::set<std::string> after = Contents(dir.Path());
    EXPECT_FALSE(after.count(".OTHER.QDW.0123456789ab.tmp"));
    EXPECT_FALSE(after.count(".qdp-abcdefghij.tmp"));
    EXPECT_TRUE(after.count(held)) << "a temporary still being written stays";
    for (const char* name : {".notes.tmp", ".a.0123456789AB.tmp", ".a.0123456789a.tmp", "a.0123456789ab.tmp",
                             ".link.0123456789ab.tmp"})
        EXPECT_TRUE(after.count(name)) << name;
    EXPECT_EQ(ReadFile(dir / "SAVE.QDW"), "container");

    ASSERT_TRUE(running.Commit()) << running.Error().message();
    EXPECT_EQ(ReadFile(dir / "SAVE.QDW"), "new container");
    // The commit renamed the held temporary away, so nothing that matches is left, although the
    // lookalikes are still there.
    EXPECT_EQ(RemoveStaleTemporaries(dir.Path()), 0u);
}

// A writer that works by name may put a file of its own, which holds no lock, at its temporary's name; a
// sweep of this process leaves that file while the write is under way.
TEST(StaleTemporaries, TheTemporariesOfWritesUnderWayStayEvenUnlocked)
{
    const std::string stale = ".old.mp3.0123456789ab.tmp";
    const std::string byName = ".song.mp3.00000000beef.tmp";
    struct Case
    {
        const char* name;
        // Starts the write in the folder; the name of its temporary, once replaced by the writer's own file.
        std::function<std::shared_ptr<void>(const stdfs::path& folder, std::string& temporary)> startWrite;
        bool staleStays; // the whole folder is left alone
    };
    const Case cases[] = {
        {"an atomic write whose temporary a by-name writer replaced",
         [](const stdfs::path& folder, std::string& temporary)
         {
             auto write = std::make_shared<AtomicFile>(folder / "song.mp3");
             temporary = write->TemporaryPath().filename().string();
             // The replacement is a new file without the lock held on the first one, so the sweep
             // can't recognise it by a lock and has to know the write by its name.
             stdfs::remove(folder / temporary);
             WriteFile(folder / temporary, "tagged by name");
             return write;
         },
         false},
        {"the same in the folder-held form",
         [](const stdfs::path& folder, std::string& temporary)
         {
             auto fd = std::make_shared<UniqueFd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             auto write = std::make_shared<AtomicFile>(fd->Get(), "song.mp3");
             temporary = write->TemporaryPath().string();
             ::unlinkat(fd->Get(), temporary.c_str(), 0);
             WriteFile(folder / temporary, "tagged by name");
             // A pair destroys its second member first, so the write ends and tidies up while the
             // folder descriptor it uses is still open.
             return std::make_shared<std::pair<std::shared_ptr<UniqueFd>, std::shared_ptr<AtomicFile>>>(
                 fd, write);
         },
         false},
        {"a library's write in its own copy of the layer, its folder marked by the caller",
         [&](const stdfs::path& folder, std::string& temporary)
         {
             temporary = byName;
             WriteFile(folder / temporary, "tagged by name");
             // FolderWrite is told the folder but not the temporary's name. The sweep can't tell
             // which file is busy, so it leaves even the stale one.
             return std::make_shared<FolderWrite>(folder);
         },
         true},
        {"the same, the folder marked through its descriptor",
         [&](const stdfs::path& folder, std::string& temporary)
         {
             temporary = byName;
             WriteFile(folder / temporary, "tagged by name");
             // This descriptor closes when the lambda returns while the FolderWrite lives on, so
             // the mark has to outlast the descriptor it was made from.
             const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             return std::make_shared<FolderWrite>(fd.Get());
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const stdfs::path busy = dir / "busy", idle = dir / "idle";
        stdfs::create_directories(busy);
        stdfs::create_directories(idle);
        WriteFile(busy / stale, "left by a killed run");
        WriteFile(idle / stale, "left by a killed run");
        std::string temporary;
        std::shared_ptr<void> write = c.startWrite(busy, temporary);

        // In the first two cases the stale file goes and the write's own file stays, giving 1; in
        // a marked folder nothing goes, giving 0.
        EXPECT_EQ(RemoveStaleTemporaries(busy), c.staleStays ? 0u : 1u);
        EXPECT_EQ(ReadFile(busy / temporary), "tagged by name") << "the write's own file stays";
        EXPECT_EQ(stdfs::exists(busy / stale), c.staleStays);
        EXPECT_EQ(RemoveStaleTemporaries(idle), 1u) << "another folder is swept as before";

        // Once the write is over, a file left at its name is a leftover like any other.
        write.reset();
        // Written again so that all cases start alike, whether or not ending the write removed its
        // file. With the write over, this file goes, and so does the stale one that a marked
        // folder had kept.
        WriteFile(busy / temporary, "left at the name");
        RemoveStaleTemporaries(busy);
        EXPECT_EQ(Contents(busy), std::set<std::string>{});
    }
}

TEST(OpenRegularFile, OpensFilesAndRefusesWhatCouldBlockOrIsNoFile)
{
    TempDir dir;
    WriteFile(dir / "PARAM.SFO", "12345");
    // Opening a pipe for reading normally waits until a writer opens the other end, which would
    // hang a caller that expects a plain file.
    const testsupport::NamedPipe pipe(dir / "pipe.qdw");
    stdfs::create_symlink(dir / "PARAM.SFO", dir / "link");
    struct Case
    {
        const char* name;
        stdfs::path path;
        std::errc error; // {} for a file that opens
        std::uint64_t size;
    };
    const Case cases[] = {
        {"regular file", dir / "PARAM.SFO", {}, 5},
        {"link to a regular file", dir / "link", {}, 5},
        {"named pipe", pipe.Path(), std::errc::invalid_argument, 0},
        {"character device", "/dev/null", std::errc::invalid_argument, 0},
        {"folder", dir.Path(), std::errc::is_a_directory, 0},
        {"missing", dir / "none", std::errc::no_such_file_or_directory, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::uint64_t size = 0;
        UniqueFd fd;
        // The open runs under a time bound, so a call that blocks on the pipe fails the test
        // instead of stalling it.
        ASSERT_TRUE(pipe.ReturnsWithin([&] { fd = OpenRegularFile(c.path, ec, &size); }));
        if (c.error != std::errc{})
        {
            EXPECT_FALSE(fd.Valid());
            EXPECT_EQ(ec, c.error) << ec.message();
            continue;
        }
        ASSERT_TRUE(fd.Valid()) << ec.message();
        EXPECT_FALSE(ec);
        EXPECT_EQ(size, c.size);
        // Opening with O_NONBLOCK is the usual way not to wait on a pipe; the flag must not remain
        // on the descriptor handed out.
        EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0) << "reads block as usual";
        char buf[8] = {};
        // The buffer holds 8 bytes and the file 5, so a result of 5 also shows that reading starts
        // at the beginning.
        EXPECT_EQ(::read(fd.Get(), buf, sizeof buf), 5);
    }
}

TEST(Folders, CreateFoldersMakesTheWholeChain)
{
    TempDir dir;
    std::error_code ec;
    ASSERT_TRUE(CreateFolders(dir / "private/wii/title", ec));
    EXPECT_TRUE(stdfs::is_directory(dir / "private/wii/title"));
    EXPECT_TRUE(CreateFolders(dir / "private/wii/title", ec)) << "an existing folder is fine";
    WriteFile(dir / "file", "");
    // "file" is a regular file, so no folder can be made beneath it, and the call must report that
    // rather than replace it.
    EXPECT_FALSE(CreateFolders(dir / "file/sub", ec));
    EXPECT_TRUE(ec);
}

TEST(Move, ReplacesOnlyWhenAsked)
{
    TempDir dir;
    WriteFile(dir / "a.mp3", "a");
    WriteFile(dir / "b.mp3", "b");
    std::error_code ec;
    // Without leave to replace, an existing target is an error and both files keep their content.
    EXPECT_FALSE(MovePath(dir / "a.mp3", dir / "b.mp3", false, ec));
    EXPECT_EQ(ec, std::errc::file_exists);
    EXPECT_EQ(ReadFile(dir / "a.mp3"), "a");
    EXPECT_EQ(ReadFile(dir / "b.mp3"), "b");

    ASSERT_TRUE(MovePath(dir / "a.mp3", dir / "b.mp3", true, ec)) << ec.message();
    EXPECT_FALSE(stdfs::exists(dir / "a.mp3"));
    EXPECT_EQ(ReadFile(dir / "b.mp3"), "a");

    // Folders are moved by the same call, together with what they contain.
    WriteFile(dir / "Group/x.qdw", "x");
    ASSERT_TRUE(MovePath(dir / "Group", dir / "Renamed", false, ec));
    EXPECT_EQ(ReadFile(dir / "Renamed/x.qdw"), "x");

    // Leave to replace doesn't excuse a missing source.
    EXPECT_FALSE(MovePath(dir / "missing", dir / "c", true, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(Move, AFileMovesAcrossFileSystems)
{
    TempDir dir;
    std::string why;
    const std::optional<stdfs::path> found = testsupport::OtherFileSystemFolder(dir.Path(), why);
    if (!found)
        GTEST_SKIP() << "no second file system to move to: " << why;
    const stdfs::path other = *found;
    const auto source = dir / "clip.mp4";
    // A rename can't cross file systems, so the content has to be copied, the write time carried
    // over and the source removed; the checks below cover all three.
    WriteFile(source, std::string(200000, 'v'));
    const TimePoint write = std::chrono::system_clock::from_time_t(1100000000);
    ASSERT_TRUE(SetFileTimes(source, write, write));
    // The target lies outside the TempDir, so the temporary folder's own name is added to keep
    // runs from colliding.
    const auto target = other / ("galdric-move-" + dir.Path().filename().string());

    std::error_code ec;
    const bool ok = MovePath(source, target, false, ec);
    // EXPECT and not ASSERT, so that the removal at the end is reached even when the move fails.
    EXPECT_TRUE(ok) << ec.message();
    if (ok)
    {
        EXPECT_FALSE(stdfs::exists(source));
        EXPECT_EQ(ReadFile(target), std::string(200000, 'v'));
        EXPECT_EQ(GetFileTimes(target)->lastWrite, write);
    }
    // The error-code form doesn't throw when a failed move left nothing to remove.
    stdfs::remove(target, ec);
}

TEST(Trash, MovesIntoTheUsersTrash)
{
    TempDir dir;
    // GLib reads the data folder once per process, before its first use.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    WriteFile(dir / "old.mp3", "x");
    std::string error;
    ASSERT_TRUE(MoveToTrash(dir / "old.mp3", error)) << error;
    EXPECT_FALSE(stdfs::exists(dir / "old.mp3"));
    EXPECT_EQ(ReadFile(dir / "data/Trash/files/old.mp3"), "x");
    // The freedesktop.org trash layout pairs each file with an info file that says where it came
    // from, which a later restore needs.
    EXPECT_TRUE(stdfs::exists(dir / "data/Trash/info/old.mp3.trashinfo"));

    EXPECT_FALSE(MoveToTrash(dir / "missing.mp3", error));
    EXPECT_FALSE(error.empty());
}

// Scratch files of a killed run go; one a running library still reads stays, and so does every other name.
TEST(ScratchFile, OnlyUnheldScratchFilesOfOurOwnNameAreSwept)
{
    TempDir dir;
    // Scratch files are made and swept in the folder TMPDIR names, so this keeps both within the
    // test's own folder.
    const testsupport::ScopedEnv tmp("TMPDIR", dir.Path().string());
    for (const char* name : {"galdric-scratch-a1B2c3.wav", "galdric-scratch-zzzzzz"})
        WriteFile(dir / name, "left by a killed run");
    // In turn: another prefix, two characters where six are needed, six characters of which one is
    // a dash, and another prefix with a fitting ending.
    for (const char* name :
         {"scratchAbc123.wav", "galdric-scratch-ab.wav", "galdric-scratch-ab-c12.wav", "other-a1B2c3.wav"})
        WriteFile(dir / name, "someone else's");
    // "folder" and "link00" both fit as six-character endings, so these two are spared for being a
    // folder and a link, not for their names.
    stdfs::create_directory(dir / "galdric-scratch-folder");
    stdfs::create_symlink(dir / "scratchAbc123.wav", dir / "galdric-scratch-link00.wav");

    ScratchFile running(".wav");
    // Close ends the writing, but the object keeps its hold on the file, since a library may still
    // be reading it by path.
    ASSERT_TRUE(running.Write("RIFF", 4) && running.Close());

    // The two files left by a killed run; the running one has a fitting name as well, but is held.
    EXPECT_EQ(RemoveStaleScratchFiles(), 2u);
    const std::set<std::string> after = Contents(dir.Path());
    EXPECT_TRUE(after.count(running.Path().filename().string())) << "the closed file is still held";
    EXPECT_EQ(ReadFile(running.Path()), "RIFF");
    for (const char* name : {"scratchAbc123.wav", "galdric-scratch-ab.wav", "galdric-scratch-ab-c12.wav",
                             "other-a1B2c3.wav", "galdric-scratch-folder", "galdric-scratch-link00.wav"})
        EXPECT_TRUE(after.count(name)) << name;
    EXPECT_FALSE(after.count("galdric-scratch-a1B2c3.wav"));
    EXPECT_FALSE(after.count("galdric-scratch-zzzzzz"));
}

TEST(ScratchFile, AFreshFileInTheTemporaryFolderThatGoesWithTheObject)
{
    TempDir dir;
    const testsupport::ScopedEnv tmp("TMPDIR", dir.Path().string());
    std::filesystem::path kept;
    {
        ScratchFile one(".wav");
        ScratchFile two(".wav");
        ASSERT_TRUE(one.IsOpen() && two.IsOpen());
        // Two files with the same ending must not share a path, even while both are open.
        EXPECT_NE(one.Path(), two.Path());
        EXPECT_EQ(one.Path().parent_path(), dir.Path());
        EXPECT_EQ(one.Path().extension(), ".wav");
        EXPECT_TRUE(one.Path().filename().string().starts_with("galdric-scratch-")) << one.Path();
        EXPECT_TRUE(one.Write("RIFF", 4));
        EXPECT_TRUE(one.Close());
        EXPECT_EQ(ReadFile(one.Path()), "RIFF");
        kept = one.Path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Empty means that the second file, which was never written or closed, went with its object
    // too.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    // Without a folder to make it in there is no file, and writing to it fails.
    const testsupport::ScopedEnv missing("TMPDIR", (dir / "missing").string());
    // The failure doesn't throw: the object exists with an empty path, and Write and Close both
    // return false.
    ScratchFile none(".wav");
    EXPECT_FALSE(none.IsOpen());
    EXPECT_TRUE(none.Path().empty());
    EXPECT_FALSE(none.Write("x", 1));
    EXPECT_FALSE(none.Close());
}
