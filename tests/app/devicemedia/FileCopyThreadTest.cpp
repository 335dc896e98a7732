/*
 * Exercises CFileCopyThread, which copies one file on a worker thread, by its result, error,
 * percent, byte count and the files it leaves. Constructing a copier starts the copy; a test then
 * polls IsRunning or blocks in Wait before it looks at the outcome. Where a copy should fail over
 * an existing destination, that file holds "old content" beforehand and must still hold it, with
 * no second name beside it. Failures come from real conditions such as a file size limit or a
 * shrinking source, from CopierFault, or through KernelCopyWatch, which wraps the kernel copy
 * step.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/devicemedia/FileCopyThread.h"
#include "tests/app/devicemedia/CopierFault.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Result = CFileCopyThread::Result;

namespace
{

// Test bytes that show up misplaced data. The factor 131 alone repeats every 256 bytes, so buffers
// swapped whole would look the same; adding i / 4099 shifts the sequence by one every 4099 bytes.
// Byte 0 is 0, byte 1 is 131 and byte 2 is 262 & 0xFF = 6, while byte 8192 is 0 + 1 = 1 and so
// differs from byte 0.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return bytes;
}

// Every entry of the folder counts, hidden ones too, so a leftover temporary fails a comparison
// with the expected list. Sorting is needed because directory_iterator gives no fixed order.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FileCopyThread, CopiesWholeFilesAndReplacesTheDestination)
{
    struct Case
    {
        const char* name;
        std::size_t size;
        std::size_t buffer;
        bool destinationExists;
    };
    // The sizes sit on the edges of the buffer: 1025 bytes through a 1024-byte buffer leave a last
    // chunk of one byte, and 4096 through 4096 leave none. For the last case 50,000,000 * 100 is
    // 5,000,000,000, more than the 4,294,967,295 an unsigned 32-bit product can hold.
    const Case cases[] = {
        {"empty source", 0, CFileCopyThread::DEFAULT_BUFFER, false},
        {"one byte past a 1024-byte chunk", 1025, 1024, false},
        {"exactly one buffer", 4096, 4096, false},
        {"existing destination replaced", 3000, CFileCopyThread::DEFAULT_BUFFER, true},
        {"50,000,000 bytes, percent past 32 bits", 50'000'000, CFileCopyThread::DEFAULT_BUFFER, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bytes = Pattern(c.size);
        WriteFile(dir / "src/file.bin", bytes);
        fs::create_directories(dir / "dst");
        // The old file is longer than the 3,000 bytes copied over it, so writing in place without
        // truncating would leave 7,000 'x' bytes at the end.
        if (c.destinationExists)
            WriteFile(dir / "dst/file.bin", std::string(10'000, 'x'));

        CFileCopyThread copier(dir / "src/file.bin", dir / "dst/file.bin", c.buffer);
        int last = 0;
        // Polls while the worker runs: the percent may stand still between two reads but must not
        // fall or pass 100. A fast copy may end before the first pass, so the final values are
        // checked again after the loop.
        while (copier.IsRunning())
        {
            const int percent = copier.GetPercent();
            EXPECT_GE(percent, last);
            EXPECT_LE(percent, 100);
            last = percent;
        }
        EXPECT_EQ(copier.GetResult(), Result::Done);
        // An empty file ends at 0 percent even though it is Done, so a caller must take completion
        // from the result and not from reaching 100.
        EXPECT_EQ(copier.GetPercent(), c.size == 0 ? 0 : 100);
        EXPECT_EQ(copier.Length(), c.size);
        EXPECT_EQ(copier.BytesCopied(), c.size);
        EXPECT_EQ(ReadFile(dir / "dst/file.bin"), bytes);
        EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>{"file.bin"});
    }
}

TEST(FileCopyThread, CopiesFromAnotherFileSystem)
{
    // The kernel refuses to copy between some file systems; the copier then reads and writes itself.
    std::string why;
    // Gives nothing when the machine has no usable second file system, with the reason in `why`;
    // the test is then skipped, not failed.
    const std::optional<fs::path> other = testsupport::OtherFileSystemFolder(fs::temp_directory_path(), why);
    if (!other)
        GTEST_SKIP() << "no second file system to copy from: " << why;
    struct Case
    {
        const char* name;
        std::size_t size;
        std::size_t buffer;
    };
    const Case cases[] = {
        {"two 1024-byte chunks", 1025, 1024},
        {"several buffers", 3'000'000, CFileCopyThread::DEFAULT_BUFFER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The source lies outside dir, so it borrows that folder's name to keep apart from other
        // files there, and the test has to remove it by itself.
        const fs::path source = *other / (dir.Path().filename().string() + ".bin");
        const std::string bytes = Pattern(c.size);
        WriteFile(source, bytes);
        WriteFile(dir / "file.bin", "old content");
        CFileCopyThread copier(source, dir / "file.bin", c.buffer);
        EXPECT_EQ(copier.Wait(), Result::Done);
        // Removed only after Wait, since until then the worker may still have to open or read it.
        fs::remove(source);
        EXPECT_EQ(copier.GetPercent(), 100);
        EXPECT_EQ(copier.BytesCopied(), c.size);
        EXPECT_EQ(ReadFile(dir / "file.bin"), bytes);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"file.bin"});
    }
}

// Checks the arithmetic alone, so files of several GiB need not exist. The quotient is cut, not
// rounded: 1024 * 100 / 1025 is 99.9 and gives 99, which keeps 100 for a copy that has all its
// bytes. A 32-bit product would turn 45,000,000 * 100 into 205,032,704, and dividing by 50,000,000
// would give 4 instead of 90. A length of zero must give 0 without dividing.
TEST(FileCopyThread, PercentIsTruncatedAndComputedWideEnough)
{
    struct Case
    {
        const char* name;
        std::uint64_t copied;
        std::uint64_t length;
        int percent;
    };
    const Case cases[] = {
        {"empty file", 0, 0, 0},
        {"first 1024 of 1025 bytes", 1024, 1025, 99},
        {"all of 1025 bytes", 1025, 1025, 100},
        {"45 of 50 million bytes", 45'000'000, 50'000'000, 90},
        {"just under 4 GiB of 4 GiB", 0xFFFFFFFFull, 0x100000000ull, 99},
        {"half of a 6 GiB file", 3ull << 30, 6ull << 30, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileCopyThread::PercentOf(c.copied, c.length), c.percent);
    }
}

TEST(FileCopyThread, FailuresLeaveTheDestinationAndNoTemporary)
{
    struct Case
    {
        const char* name;
        bool sourceIsFolder;
        bool missingSource;
        bool missingFolder;
        Result result;
        int error;
    };
    // ENOENT appears for both a missing source and a missing destination folder, so only the
    // Result tells the two sides apart. EISDIR is what reading a directory gives on Linux.
    const Case cases[] = {
        {"missing source", false, true, false, Result::ReadError, ENOENT},
        {"source is a folder", true, false, false, Result::ReadError, EISDIR},
        {"destination folder missing", false, false, true, Result::CreateError, ENOENT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path source = dir / "src/file.bin";
        if (c.sourceIsFolder)
            fs::create_directories(source);
        else if (!c.missingSource)
            WriteFile(source, Pattern(5000));
        fs::create_directories(dir / "dst");
        // In the missing-folder case "nowhere" is never created, and the check at the end makes
        // sure that the copier did not create it either.
        const fs::path folder = c.missingFolder ? dir / "nowhere" : dir / "dst";
        if (!c.missingFolder)
            WriteFile(folder / "file.bin", "old content");

        CFileCopyThread copier(source, folder / "file.bin");
        EXPECT_EQ(copier.Wait(), c.result);
        // Equality of two error_code values needs the same category as well as the same number, so
        // the copier has to report errno values under generic_category.
        EXPECT_EQ(copier.GetError(), std::error_code(c.error, std::generic_category()));
        EXPECT_FALSE(copier.IsRunning());
        EXPECT_EQ(copier.GetPercent(), 0);
        if (!c.missingFolder)
        {
            EXPECT_EQ(ReadFile(folder / "file.bin"), "old content");
            EXPECT_EQ(Names(folder), std::vector<std::string>{"file.bin"});
        }
        else
            EXPECT_FALSE(fs::exists(folder));
    }
}

// Here the folder starts empty and no old destination exists, so any file the copier made before
// finding the source absent would remain visible.
TEST(FileCopyThread, MissingSourceCreatesNoDestination)
{
    TempDir dir;
    CFileCopyThread copier(dir / "absent.bin", dir / "copy.bin");
    EXPECT_EQ(copier.Wait(), Result::ReadError);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(FileCopyThread, WriteFailingMidFileKeepsTheOldDestination)
{
    TempDir dir;
    // 256 KiB is sixteen buffers of 16 KiB, of which four fit under the 64 KiB limit set below.
    // The failure thus falls in mid-file, with some bytes counted but not all.
    const std::string bytes = Pattern(256 * 1024);
    WriteFile(dir / "src/file.bin", bytes);
    WriteFile(dir / "dst/file.bin", "old content");

    // Writes past 64 KiB fail with EFBIG while the limit holds, after the first buffers went through.
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. It must be ignored
    // before the limit drops, so that the write returns EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so an ordinary process may raise the
    // soft one again afterwards.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is carried out of the block because the limit holds for the whole process: the
    // copier is gone and the limit lifted before the checks run and gtest writes anything about
    // them.
    Result result;
    std::uint64_t copied;
    std::error_code error;
    {
        CFileCopyThread copier(dir / "src/file.bin", dir / "dst/file.bin", 16 * 1024);
        result = copier.Wait();
        copied = copier.BytesCopied();
        error = copier.GetError();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so there is no moment when the low limit holds with the default
    // action of the signal in place.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, Result::WriteError);
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, bytes.size());
    EXPECT_EQ(ReadFile(dir / "dst/file.bin"), "old content");
    EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(ReadFile(dir / "src/file.bin"), bytes);
}

TEST(FileCopyThread, SourceShorterThanItsLengthIsAReadError)
{
    // Attribute files report a whole page as their size and give a few bytes.
    const fs::path shortFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    // On failure file_size returns the largest uintmax_t value, not 0, so a missing file is caught
    // by the test of ec, which the call has set by then.
    if (fs::file_size(shortFile, ec) == 0 || ec)
        GTEST_SKIP() << "no sysfs attribute file here";
    TempDir dir;
    WriteFile(dir / "copy.txt", "old content");
    CFileCopyThread copier(shortFile, dir / "copy.txt");
    EXPECT_EQ(copier.Wait(), Result::ReadError);
    EXPECT_EQ(ReadFile(dir / "copy.txt"), "old content");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"copy.txt"});
}

// The kernel's copy for copiers made on this thread while the object lives; `before` runs before each piece
// with the number of pieces already copied.
class KernelCopyWatch
{
public:
    // Wraps the system's copy step in a function that calls `before`, passes the request on and
    // counts. It runs on the copy thread and holds `this`, so the watch must outlive each copier
    // made under it; declaring the copier after the watch gives that order. A negative result
    // counts as a refusal only while no piece has succeeded; a later one is a failure in mid-copy.
    explicit KernelCopyWatch(std::function<void(int piecesDone)> before)
        : m_old(CFileCopyThread::SetKernelCopyForThread(
              [this, before = std::move(before),
               system = CFileCopyThread::SystemKernelCopy()](int from, int to, std::size_t length)
              {
                  before(m_pieces);
                  const ssize_t n = system(from, to, length);
                  if (n > 0)
                      ++m_pieces;
                  else if (n < 0 && m_pieces == 0)
                      m_refused = true;
                  return n;
              }))
    {
    }
    // The step belongs to the calling thread, so the watch has to be destroyed on the thread that
    // made it to put the earlier step back.
    ~KernelCopyWatch() { CFileCopyThread::SetKernelCopyForThread(m_old); }
    int Pieces() const { return m_pieces; }
    // The file system refused the kernel's copy, so the buffered path ran instead.
    bool Refused() const { return m_refused; }

private:
    // Atomic because the copy thread writes the counters while the test thread may read them. They
    // are declared before m_old, whose initialiser installs the function using them, so they exist
    // by then.
    std::atomic<int> m_pieces{0};
    std::atomic<bool> m_refused{false};
    CFileCopyThread::KernelCopyStep m_old;
};

TEST(FileCopyThread, ASourceThatShrinksBetweenKernelPiecesIsAReadError)
{
    constexpr std::size_t PIECE = 16 * 1024;
    struct Case
    {
        const char* name;
        std::size_t cutTo; // the source's length once the first piece is copied
    };
    // The source starts at 8 * 16,384 = 131,072 bytes. Cut to 16,384 it has nothing left for the
    // second piece; cut to 24,576 it still gives 8,192 bytes before it ends; cut to 4,096 or 0 it
    // ends before the place the copier has already reached.
    const Case cases[] = {
        {"cut where the first piece ended", PIECE},
        {"cut half-way into the second piece", PIECE + PIECE / 2},
        {"cut before the first piece's end", PIECE / 4},
        {"emptied", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = dir / "src/file.bin";
        WriteFile(source, Pattern(8 * PIECE));
        WriteFile(dir / "dst/file.bin", "old content");
        KernelCopyWatch watch(
            [&](int piecesDone)
            {
                // Runs on the copy thread just before the second piece is asked for, so the cut
                // falls between two pieces and not during one.
                if (piecesDone == 1)
                    fs::resize_file(source, c.cutTo);
            });
        CFileCopyThread copier(source, dir / "dst/file.bin", PIECE);
        const Result result = copier.Wait();
        // When the first kernel copy is refused the count stays at 0, the source is never cut and
        // the buffered copy may succeed, so the checks below would not apply.
        if (watch.Refused())
            GTEST_SKIP() << "no kernel copy on this file system";
        EXPECT_EQ(result, Result::ReadError);
        // A lower bound, since the half-way cut may let a second, shorter piece succeed.
        EXPECT_GE(watch.Pieces(), 1);
        EXPECT_EQ(ReadFile(dir / "dst/file.bin"), "old content");
        EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>{"file.bin"});
    }
}

TEST(FileCopyThread, StopGivesUpAfterThePieceUnderWay)
{
    constexpr std::size_t PIECE = 16 * 1024;
    TempDir dir;
    WriteFile(dir / "src/file.bin", Pattern(8 * PIECE));
    WriteFile(dir / "dst/file.bin", "old content");
    // The first piece is held until Stop has been called; the flags order nothing else between the threads.
    std::atomic<bool> underWay{false};
    std::atomic<bool> stopped{false};
    int started = 0; // the copy thread's own until Wait
    KernelCopyWatch watch(
        [&](int piecesDone)
        {
            // Counts the pieces asked for, whereas Pieces counts those that succeeded. Both being
            // 1 shows that no second piece was even tried after Stop.
            ++started;
            if (piecesDone != 0)
                return;
            underWay.store(true, std::memory_order_relaxed);
            while (!stopped.load(std::memory_order_relaxed))
                std::this_thread::yield();
        });
    CFileCopyThread copier(dir / "src/file.bin", dir / "dst/file.bin", PIECE);
    while (!underWay.load(std::memory_order_relaxed))
        std::this_thread::yield();
    copier.Stop();
    stopped.store(true, std::memory_order_relaxed);
    const Result result = copier.Wait();
    if (watch.Refused())
        GTEST_SKIP() << "no kernel copy on this file system";
    EXPECT_EQ(result, Result::Stopped);
    // The piece under way was copied whole and none came after it.
    EXPECT_EQ(watch.Pieces(), 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ReadFile(dir / "dst/file.bin"), "old content");
    EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>{"file.bin"});
}

TEST(FileCopyThread, AFailedCopyKeepsTheErrorItMet)
{
    constexpr std::size_t PIECE = 16 * 1024;
    using Step = devicemediatest::CopierFault::Step;
    struct Case
    {
        const char* name;
        Step step;
        int error;
        int nth;
        Result result;
    };
    // The source is four buffers long, so a fault on the second or third write comes after some
    // data went through. EFBIG and EIO from the kernel's copy must end the copy as WriteError
    // rather than send it to the buffered path.
    const Case cases[] = {
        {"create refused for its name", Step::Create, EINVAL, 1, Result::CreateError},
        {"create not permitted", Step::Create, EPERM, 1, Result::CreateError},
        {"create on a full card", Step::Create, ENOSPC, 1, Result::CreateError},
        {"create on a write-protected card", Step::Create, EROFS, 1, Result::CreateError},
        {"first write too large", Step::BufferedWrite, EFBIG, 1, Result::WriteError},
        {"third write on a full card", Step::BufferedWrite, ENOSPC, 3, Result::WriteError},
        {"second write on a card made read-only", Step::BufferedWrite, EROFS, 2, Result::WriteError},
        {"second write to a pulled card", Step::BufferedWrite, EIO, 2, Result::WriteError},
        {"kernel copy too large", Step::KernelCopy, EFBIG, 1, Result::WriteError},
        {"kernel copy to a pulled card", Step::KernelCopy, EIO, 1, Result::WriteError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string bytes = Pattern(4 * PIECE);
        WriteFile(dir / "src/file.bin", bytes);
        WriteFile(dir / "dst/file.bin", "old content");
        Result result;
        std::error_code error;
        {
            // The fault is made before the copier and destroyed after it, so it covers the whole
            // copy and is gone when the files are read back.
            devicemediatest::CopierFault fault(c.step, c.error, "", c.nth);
            CFileCopyThread copier(dir / "src/file.bin", dir / "dst/file.bin", PIECE);
            result = copier.Wait();
            error = copier.GetError();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, std::error_code(c.error, std::generic_category()));
        EXPECT_EQ(ReadFile(dir / "dst/file.bin"), "old content");
        EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>{"file.bin"});
    }

    // A whole copy keeps no error.
    TempDir dir;
    WriteFile(dir / "file.bin", Pattern(PIECE));
    CFileCopyThread copier(dir / "file.bin", dir / "copy.bin");
    EXPECT_EQ(copier.Wait(), Result::Done);
    EXPECT_FALSE(copier.GetError());
}

TEST(FileCopyThread, RunsUntilTheWorkerHasFinished)
{
    // The worker blocks opening a pipe until the test opens its other end.
    TempDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading waits for a writer, which keeps the worker running for certain;
    // the two checks below therefore do not depend on timing.
    CFileCopyThread copier(pipe, dir / "copy.bin");
    EXPECT_TRUE(copier.IsRunning());
    EXPECT_EQ(copier.GetResult(), Result::Running);
    // This open waits in turn until the worker holds the reading end. Closing it straight away
    // gives the worker an end of file with no bytes, so the copy ends as Done with an empty file.
    const int writer = ::open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    EXPECT_EQ(copier.Wait(), Result::Done);
    EXPECT_FALSE(copier.IsRunning());
    EXPECT_EQ(ReadFile(dir / "copy.bin"), "");
}

TEST(FileCopyThread, DestructorWaitsForTheCopy)
{
    TempDir dir;
    // Large enough that the copy is likely still under way when the block ends, so a destructor
    // that did not wait would leave dst.bin missing or a temporary beside it.
    const std::string bytes = Pattern(20'000'000);
    WriteFile(dir / "src.bin", bytes);
    {
        CFileCopyThread copier(dir / "src.bin", dir / "dst.bin");
    }
    EXPECT_EQ(ReadFile(dir / "dst.bin"), bytes);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"dst.bin", "src.bin"}));
}
