/*
 * Runs real child processes through Start, StartInFolder, Wait, End and EndByName and checks what
 * the layer reports against what the system shows. Each test follows one path: start a child, wait
 * for it or end it, then confirm that its id has become Unknown. Children prove what they were
 * given by their exit code or by an out.txt in a temporary folder. Stranger supplies a process the
 * layer did not start, so that refusing to touch it can be checked too.
 */
#include "platform/process/Process.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

extern char** environ;

using namespace std::chrono_literals;
namespace process = platform::process;

namespace
{

// A process started behind the layer's back, as another program would; ended by the test itself.
struct Stranger
{
    Stranger()
    {
        // posix_spawn takes an array of non-const char pointers, so the strings are writable local
        // arrays rather than literals.
        char prog[] = "/bin/sleep";
        char arg[] = "30";
        char* argv[] = {prog, arg, nullptr};
        EXPECT_EQ(posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);
    }
    ~Stranger()
    {
        // SIGKILL cannot be caught, so the blocking waitpid after it returns soon and leaves no
        // zombie.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    bool Alive() const
    {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs. A kill with signal 0 would
        // not do, as it also succeeds on a zombie.
        return waitpid(pid, &status, WNOHANG) == 0;
    }

    pid_t pid = -1;
};

} // namespace

TEST(Process, StartsWithArgumentsVerbatimAndWaits)
{
    testsupport::TempDir dir;
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        bool inFolder;
        int exitCode;
        std::string output;
    };
    // The shell here is the program under test's stand-in; the layer itself never uses one.
    const std::string printArgs = "printf '[%s]' \"$@\" > out.txt; exit 3";
    // Opened without close-on-exec, as a library might.
    const int inheritable = open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which a child may rightly have, so the leak check
    // needs a higher one.
    ASSERT_GE(inheritable, 3);
    const std::string fdPath = "/proc/self/fd/" + std::to_string(inheritable);
    // /proc/self is resolved by the child, so exit 9 means the descriptor leaked into it. After -c
    // and its script, "sh" becomes $0, so "$@" begins at "a b" and the last, empty argument prints
    // as [].
    const Case cases[] = {
        {"exit code", {"-c", "exit 7"}, false, 7, ""},
        {"our open files stay ours",
         {"-c", "test -e " + fdPath + " && exit 9; test -e /proc/self/fd/2"},
         false,
         0,
         ""},
        {"arguments are not parsed",
         {"-c", printArgs, "sh", "a b", "$(touch pwned)", "; rm -rf x", "'q\"", ""},
         true,
         3,
         "[a b][$(touch pwned)][; rm -rf x]['q\"][]"},
        {"working folder", {"-c", "pwd > out.txt"}, true, 0, dir.Path().string() + "\n"},
        {"ended by a signal", {"-c", "kill -TERM $$"}, false, 128 + SIGTERM, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Output left by an earlier case must not satisfy this one.
        std::filesystem::remove(dir / "out.txt");
        // Starting from -1 shows that a successful Start writes 0 itself.
        int error = -1;
        process::Pid pid = process::Start("/bin/sh", c.arguments, c.inFolder ? dir.Path() : "", &error);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(error, 0);
        int code = -1;
        ASSERT_EQ(process::Wait(pid, 30s, &code), process::WaitResult::Exited);
        EXPECT_EQ(code, c.exitCode);
        if (!c.output.empty())
        {
            EXPECT_EQ(testsupport::ReadFile(dir / "out.txt"), c.output);
        }
        // This file would appear only if something had run the $(touch pwned) argument as a
        // command.
        EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
        // Once waited for, the id is no longer ours.
        EXPECT_EQ(process::Wait(pid, 0ms), process::WaitResult::Unknown);
        EXPECT_FALSE(process::End(pid));
    }
    close(inheritable);
}

TEST(Process, StartFailures)
{
    struct Case
    {
        const char* name;
        std::filesystem::path program;
        std::filesystem::path folder;
        int error;
    };
    testsupport::TempDir dir;
    const Case cases[] = {
        {"no such program", dir / "missing", "", ENOENT},
        {"no such name in PATH", "galdric-no-such-program", "", ENOENT},
        {"no such folder", "/bin/true", dir / "missing", ENOENT},
        {"no program", "", "", ENOENT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int error = 0;
        EXPECT_EQ(process::Start(c.program, {}, c.folder, &error), -1);
        EXPECT_EQ(error, c.error);
    }
}

// The working folder given as an open folder is that very folder, even once its name leads elsewhere, and a
// channel is still the child's descriptor 3 beside it.
TEST(Process, AHeldFolderIsTheWorkingFolderWhateverItsNameLeadsTo)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "held");
    std::filesystem::create_directories(dir / "elsewhere");
    const int folder = open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // An open descriptor follows the directory through the rename, while the old name now leads to
    // elsewhere.
    std::filesystem::rename(dir / "held", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "held");
    testsupport::WriteFile(dir / "channel.txt", "through the channel");
    const int channel = open((dir / "channel.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(channel, 0);

    int error = -1;
    // pwd -P prints the physical path, so out.txt names moved and not held. Exit 9 would mean that
    // a descriptor beyond the channel got through.
    const process::Pid pid = process::StartInFolder(
        "/bin/sh", {"-c", "pwd -P > out.txt; cat /dev/fd/3 >> out.txt; test -e /dev/fd/4 && exit 9; exit 0"},
        folder, &error, channel);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(error, 0);
    int code = -1;
    ASSERT_EQ(process::Wait(pid, 30s, &code), process::WaitResult::Exited);
    EXPECT_EQ(code, 0) << "no other descriptor of ours";
    EXPECT_EQ(testsupport::ReadFile(dir / "moved/out.txt"),
              (dir / "moved").string() + "\nthrough the channel");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/out.txt"));

    EXPECT_EQ(process::StartInFolder("/bin/true", {}, -1, &error), -1);
    EXPECT_EQ(error, EBADF);
    close(folder);
    close(channel);
}

TEST(Process, WaitTimesOutThenEndStopsIt)
{
    process::Pid pid = process::Start("sleep", {"30"});
    ASSERT_GT(pid, 0);
    // A wait that times out leaves the child running and still ours, so End can succeed next.
    EXPECT_EQ(process::Wait(pid, 50ms), process::WaitResult::TimedOut);
    EXPECT_TRUE(process::End(pid));
    // Signal 0 only tests whether the id exists, and a zombie would still count.
    EXPECT_EQ(kill(pid, 0), -1); // reaped, not left as a zombie
    EXPECT_EQ(process::Wait(pid, 0ms), process::WaitResult::Unknown);
}

TEST(Process, EndingIsRefusedForProcessesNotStartedHere)
{
    Stranger stranger;
    EXPECT_FALSE(process::End(stranger.pid));
    EXPECT_FALSE(process::End(getpid()));
    EXPECT_FALSE(process::End(1));
    EXPECT_EQ(process::Wait(stranger.pid, 0ms), process::WaitResult::Unknown);
    EXPECT_TRUE(stranger.Alive());
}

TEST(Process, EndByNameTouchesOnlyOurOwn)
{
    Stranger stranger; // also runs "sleep"
    process::Pid first = process::Start("/bin/sleep", {"30"});
    process::Pid second = process::Start("sleep", {"30"});
    process::Pid other = process::Start("tail", {"-f", "/dev/null"});
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_GT(other, 0);

    // Case is ignored, and a start by path matches like one by bare name: first and second make 2,
    // without tail or the stranger.
    EXPECT_EQ(process::EndByName("SLEEP"), 2u);
    EXPECT_EQ(process::Wait(first, 0ms), process::WaitResult::Unknown);
    EXPECT_EQ(process::Wait(second, 0ms), process::WaitResult::Unknown);
    EXPECT_TRUE(stranger.Alive());
    // A zero wait is a poll: TimedOut means still running and still known.
    EXPECT_EQ(process::Wait(other, 0ms), process::WaitResult::TimedOut);
    EXPECT_EQ(process::EndByName("sleep"), 0u);

    // tail -f never finishes by itself, so it has to be ended here.
    EXPECT_TRUE(process::End(other));
}
