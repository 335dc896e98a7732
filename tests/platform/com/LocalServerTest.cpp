/*
 * Tests COM classes that are served by a separate program: its registration switches, starting it
 * on creation, calls across the process boundary, and its end. The fixture points XDG_CONFIG_HOME
 * at a temporary folder, and the programs it starts inherit that setting, so the test and its
 * children share one private class registry. Most cases register the server first, then create an
 * object, ask it for its process id and watch that process from outside.
 */
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/LocalServer.h"
#include "platform/process/Process.h"
#include "tests/platform/com/TestRemote.h"
#include "tests/support/TempDir.h"

using namespace platform::com;
using namespace std::chrono_literals;

namespace
{

// The test server's own registration, for cases that write the registry directly.
const std::array<ClassInfo, 1> s_remoteClass = {{
    {CLSID_TestRemote, "TestRemote Class", "GaldricTest.Remote.1", "GaldricTest.Remote", ThreadingModel::Free,
     nullptr},
}};

// Gives the program's exit code, or -1 if it could not be started or did not exit within 60
// seconds. args[0] is the program and must be present; the rest are passed as its arguments.
int RunAndWait(const std::vector<std::string>& args)
{
    const platform::process::Pid pid = platform::process::Start(args[0], {args.begin() + 1, args.end()});
    int code = -1;
    if (pid < 0 || platform::process::Wait(pid, 60s, &code) != platform::process::WaitResult::Exited)
        return -1;
    return code;
}

// Polls every 20 ms until the process id no longer exists. Signal 0 delivers nothing and only
// tests for existence; a process that has ended but has not been reaped still counts as present.
bool ProcessGone(pid_t pid, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (kill(pid, 0) != 0)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, since the process may have ended during the final sleep.
    return kill(pid, 0) != 0;
}

class LocalServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old value is copied because the pointer from getenv may not survive the setenv
        // below. An unset variable leaves m_oldConfig empty, so TearDown can tell it from one set
        // to an empty string.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_oldConfig = old;
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("TEST_LOCAL_SERVER_LINGER_MS", "300", 1);
        testremote::Register();
    }
    void TearDown() override
    {
        if (m_oldConfig)
            setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    void RegisterServer() { ASSERT_EQ(RunAndWait({TEST_LOCAL_SERVER_PATH, "-RegServer"}), 0); }

    testsupport::TempDir m_dir;
    std::optional<std::string> m_oldConfig;
};

} // namespace

TEST(LocalServerSwitches, FoundAfterDashOrSlashInAnyCaseAsWholeWords)
{
    struct Case
    {
        std::vector<const char*> args;
        ServerSwitch expected;
    };
    // The first recognised switch wins, as "/UnregServer" before "-RegServer" shows, while an
    // unrelated word such as "x" is passed over. A longer word that merely begins with a switch
    // does not count.
    const Case cases[] = {
        {{"-RegServer"}, ServerSwitch::RegServer},
        {{"/regserver"}, ServerSwitch::RegServer},
        {{"-UNREGSERVER"}, ServerSwitch::UnregServer},
        {{"/UnregServer", "-RegServer"}, ServerSwitch::UnregServer},
        {{"x", "-RegServer"}, ServerSwitch::RegServer},
        {{"-RegServerNow"}, ServerSwitch::None},
        {{"RegServer"}, ServerSwitch::None},
        {{"-Embedding"}, ServerSwitch::None},
        {{}, ServerSwitch::None},
    };
    for (const Case& c : cases)
    {
        // The program name takes argv[0], so even the case without arguments passes an argc of 1.
        std::vector<const char*> argv = {"prog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const char* a : c.args)
            shown += std::string(a) + " ";
        EXPECT_EQ(FindServerSwitch(static_cast<int>(argv.size()), argv.data()), c.expected) << shown;
    }
}

TEST_F(LocalServer, SwitchesAndRegsvrWriteAndRemoveTheProgramsEntry)
{
    struct Case
    {
        std::vector<std::string> reg;
        std::vector<std::string> unreg;
    };
    // Each row pairs a way to register with its counterpart for removal; the last goes through the
    // regsvr tool instead of the program's own switches. Each row must leave the registry without
    // the class for the next to prove anything.
    const Case cases[] = {
        {{TEST_LOCAL_SERVER_PATH, "-RegServer"}, {TEST_LOCAL_SERVER_PATH, "-UnregServer"}},
        {{TEST_LOCAL_SERVER_PATH, "/regserver"}, {TEST_LOCAL_SERVER_PATH, "/unregserver"}},
        {{REGSVR_PATH, "-s", TEST_LOCAL_SERVER_PATH}, {REGSVR_PATH, "-s", "-u", TEST_LOCAL_SERVER_PATH}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reg[1]);
        ASSERT_EQ(RunAndWait(c.reg), 0);
        // The entry was written by another process, so finding it here shows that it went through
        // the registry on disk.
        const std::optional<ClassRecord> record = FindRegisteredClass(CLSID_TestRemote);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->localServer, std::filesystem::path(TEST_LOCAL_SERVER_PATH));
        EXPECT_TRUE(record->inprocServer.empty());
        EXPECT_EQ(record->progId, "GaldricTest.Remote.1");

        ASSERT_EQ(RunAndWait(c.unreg), 0);
        EXPECT_FALSE(FindRegisteredClass(CLSID_TestRemote));
    }
}

TEST_F(LocalServer, CreationStartsTheProgramAndCallsReachIt)
{
    RegisterServer();
    ComPtr<ITestRemote> remote;
    ASSERT_EQ(CreateInstance(CLSID_TestRemote, remote), S_OK);
    int32_t pid = 0;
    ASSERT_EQ(remote->ProcessId(&pid), S_OK);
    EXPECT_NE(pid, getpid()) << "served by a process of its own";
    EXPECT_EQ(kill(pid, 0), 0);

    std::string joined;
    // The explicit length 6 keeps the leading zero byte, which a plain C string would end at. The
    // result has 13 bytes: 7 for "left -7", 1 for the zero and 5 for "right".
    ASSERT_EQ(remote->Join("left ", -7, std::string("\0right", 6), &joined), S_OK);
    EXPECT_EQ(joined, std::string("left -7\0right", 13)) << "arguments arrive whole, zero bytes included";

    // A second object gets a server of its own.
    ComPtr<ITestRemote> other;
    ASSERT_EQ(CreateInstance("GaldricTest.Remote", other), S_OK);
    int32_t otherPid = 0;
    ASSERT_EQ(other->ProcessId(&otherPid), S_OK);
    EXPECT_NE(otherPid, pid);

    remote.Reset();
    other.Reset();
    EXPECT_TRUE(ProcessGone(pid, 5s)) << "the server ends once its last object is gone";
    EXPECT_TRUE(ProcessGone(otherPid, 5s));
}

TEST_F(LocalServer, ServerOutlivesItsCallerWhileItsWorkerRuns)
{
    RegisterServer();
    ComPtr<ITestRemote> remote;
    ASSERT_EQ(CreateInstance(CLSID_TestRemote, remote), S_OK);
    int32_t pid = 0;
    ASSERT_EQ(remote->ProcessId(&pid), S_OK);
    ASSERT_EQ(remote->WorkFor(1500), S_OK);
    const auto released = std::chrono::steady_clock::now();
    remote.Reset();

    // 800 ms is well past the 300 ms linger but inside the 1500 ms of work, so a server that
    // ignored its worker would already be gone.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(kill(pid, 0), 0) << "still working after the caller let go";
    EXPECT_TRUE(ProcessGone(pid, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - released, 1500ms + 300ms);
}

TEST_F(LocalServer, ClassesThatCannotBeServedFailCleanly)
{
    // A non-null start value makes the later null check prove that the failed call cleared the
    // pointer.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateInstance(CLSID_TestRemote, ITestRemote::Iid, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);

    struct Case
    {
        const char* name;
        std::filesystem::path program;
    };
    const std::filesystem::path notExecutable = m_dir / "plain.txt";
    testsupport::WriteFile(notExecutable, "not a program");
    const Case cases[] = {
        {"missing program", m_dir / "gone" / "server"},
        {"not executable", notExecutable},
        {"a program that serves nothing", "/bin/true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Registering succeeds even for a program that cannot serve; the fault only shows when an
        // object is created.
        ASSERT_EQ(RegisterLocalServerClasses(c.program, s_remoteClass), S_OK);
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CreateInstance(CLSID_TestRemote, ITestRemote::Iid, &out), CO_E_SERVER_EXEC_FAILURE);
        EXPECT_EQ(out, nullptr);
    }
    // A relative path, by contrast, is already refused at registration.
    EXPECT_EQ(RegisterLocalServerClasses("relative/server", s_remoteClass), E_INVALIDARG);

    // An interface no proxy is registered for starts nothing.
    RegisterServer();
    out = reinterpret_cast<void*>(0x1);
    // The class is registered with a working server by now, so the error can only come from the
    // interface asked for.
    EXPECT_EQ(CreateInstance(CLSID_TestRemote, IClassFactory::Iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}
