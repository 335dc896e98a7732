/*
 * Tests the COM runtime as a client sees it: per-thread initialisation, registration of a server
 * library by the regsvr tool, creation by class id or ProgID, in-process registrations that take
 * precedence, and unloading. Regsvr runs as a child process, so it and the test meet only in the
 * class registry under XDG_CONFIG_HOME, which the fixture moves to a temporary folder. Cases
 * therefore register first, create objects in this process, and then look at the registry or ask
 * the loaded library whether it could be unloaded.
 */
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/ServerEntries.h"
#include "tests/platform/com/TestProbe.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

extern char** environ;

using namespace platform::com;

namespace
{

// An exitCode of -1 means that the program did not start or was ended by a signal.
struct RunResult
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs a program to its end and collects what it printed. args[0] must be a path, since
// posix_spawn does not search PATH, and there is no time limit. The output goes to one fixed file
// in dir that every run truncates, so two runs must not overlap in the same folder.
RunResult RunProgram(const testsupport::TempDir& dir, std::vector<std::string> args)
{
    const std::string outPath = (dir / "run.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added: stderr is made a copy of stdout only after stdout has
    // been redirected.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    // By reference, because argv points into these strings; args must stay unchanged until the
    // spawn is done.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    // Handing over environ is what lets the child see the fixture's XDG_CONFIG_HOME and so use the
    // same registry.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = testsupport::ReadFile(outPath);
    return result;
}

// Every test gets its own class registry.
class ClassLayer : public ::testing::Test
{
protected:
    RunResult Regsvr(std::vector<std::string> args)
    {
        args.insert(args.begin(), REGSVR_PATH);
        return RunProgram(m_dir, std::move(args));
    }

    testsupport::TempDir m_dir;
    // Must stay below m_dir: members are initialised in declaration order, and this one uses the
    // folder's path.
    const testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
};

// Asks the loaded server library whether it could be unloaded: S_OK if nothing holds it, S_FALSE
// if something does. E_FAIL means that the library is not loaded here or lacks the entry point, so
// neither can pass for a real answer.
HRESULT CanUnloadTestServer()
{
    // RTLD_NOLOAD never loads the library, but on success it still adds a reference, which the
    // dlclose below gives back.
    void* handle = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return E_FAIL; // not loaded in this process
    auto entry = reinterpret_cast<CanUnloadNowEntry>(dlsym(handle, CAN_UNLOAD_NOW_ENTRY));
    const HRESULT hr = entry ? entry() : E_FAIL;
    dlclose(handle);
    return hr;
}

} // namespace

TEST(ClassLayerInit, CountsPerThreadAndBalances)
{
    EXPECT_EQ(Initialize(), S_OK);
    EXPECT_EQ(Initialize(), S_FALSE);
    HRESULT other = E_FAIL;
    // The temporary thread is joined within the same statement, so its result is complete before
    // it is checked.
    std::thread(
        [&]
        {
            other = Initialize();
            Uninitialize();
        })
        .join();
    EXPECT_EQ(other, S_OK) << "another thread starts its own count";
    Uninitialize();
    // The count went 1, 2, then back to 1, so this call makes it 2 and two calls of Uninitialize
    // are needed to reach zero.
    EXPECT_EQ(Initialize(), S_FALSE) << "one initialisation still open";
    Uninitialize();
    Uninitialize();
    EXPECT_EQ(Initialize(), S_OK) << "balanced: the next is the first again";
    Uninitialize();
}

TEST(ClassLayerInit, ScopeBalancesOnEveryWayOut)
{
    {
        InitScope outer;
        EXPECT_EQ(outer.Result(), S_OK);
        try
        {
            InitScope inner;
            EXPECT_EQ(inner.Result(), S_FALSE);
            // Leaves the inner scope by an exception, so only its destructor can undo the
            // initialisation.
            throw 1;
        }
        catch (int)
        {
        }
        InitScope again;
        EXPECT_EQ(again.Result(), S_FALSE);
    }
    InitScope fresh;
    // S_OK is the real proof of balance: had any scope above left its count open, this would be
    // S_FALSE.
    EXPECT_EQ(fresh.Result(), S_OK);
}

// Follows one class through its whole life: unknown, registered, created in four ways, and unknown
// again. Each round ends with the library free to unload, so a reference leaked in one round
// cannot hide in the next.
TEST_F(ClassLayer, RegisteredServerCreatesByIdAndProgIdUntilUnregistered)
{
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateInstance(CLSID_TestProbe, ITestProbe::Iid, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);

    RunResult reg = Regsvr({TEST_SERVER_PATH});
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    EXPECT_EQ(reg.output, std::string("regsvr: registered ") + TEST_SERVER_PATH + "\n");

    const std::optional<ClassRecord> record = FindRegisteredClass(CLSID_TestProbe);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->inprocServer, TEST_SERVER_PATH);
    EXPECT_EQ(record->name, "TestProbe Class");
    EXPECT_EQ(record->progId, TEST_PROBE_PROGID);
    EXPECT_EQ(record->versionIndependentProgId, TEST_PROBE_VI_PROGID);
    EXPECT_EQ(record->threadingModel, "Both");

    struct Case
    {
        const char* name;
        const char* progId; // null: by class id
    };
    const Case cases[] = {
        {"by class id", nullptr},
        {"by ProgID", TEST_PROBE_PROGID},
        {"by version-independent ProgID", TEST_PROBE_VI_PROGID},
        {"ProgIDs ignore case", "galdrictest.PROBE.1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ComPtr<ITestProbeNamed> probe;
        const HRESULT hr =
            c.progId ? CreateInstance(c.progId, probe) : CreateInstance(CLSID_TestProbe, probe);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(probe->Add(40, 2), 42);
        EXPECT_STREQ(probe->Name(), "probe from the server library");

        std::atomic<int> destroyed{0};
        probe->WatchDestruction(&destroyed);
        // A second reference through the base interface, so that dropping probe alone must not
        // destroy the object.
        ComPtr<ITestProbe> base;
        ASSERT_EQ(probe.As(base), S_OK);
        // S_FALSE also shows that the library is loaded, as the helper would give E_FAIL
        // otherwise.
        EXPECT_EQ(CanUnloadTestServer(), S_FALSE) << "a live object holds its library";
        probe.Reset();
        EXPECT_EQ(destroyed, 0);
        base.Reset();
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(CanUnloadTestServer(), S_OK);
    }

    RunResult unreg = Regsvr({"-u", TEST_SERVER_PATH});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
    EXPECT_EQ(unreg.output, std::string("regsvr: unregistered ") + TEST_SERVER_PATH + "\n");
    EXPECT_FALSE(FindRegisteredClass(CLSID_TestProbe));

    // The library stays loaded, yet the class is gone.
    out = reinterpret_cast<void*>(0x1);
    // Creation must consult the registry again and not rely on the library it already has in
    // memory.
    EXPECT_EQ(CreateInstance(CLSID_TestProbe, ITestProbe::Iid, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CreateInstance(TEST_PROBE_PROGID, ITestProbe::Iid, &out), REGDB_E_CLASSNOTREG);
    CLSID clsid;
    EXPECT_EQ(ClsidFromProgId(TEST_PROBE_VI_PROGID, &clsid), CO_E_CLASSSTRING);
}

// Shows what keeps a server library in memory: live objects and LockServer count, a mere factory
// pointer does not. A client that keeps only the factory must therefore lock it.
TEST_F(ClassLayer, ServerFactoryLockHoldsTheLibrary)
{
    ASSERT_EQ(Regsvr({"-s", TEST_SERVER_PATH}).exitCode, 0);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(GetClassObject(CLSID_TestProbe, IClassFactory::Iid, factory.PutVoid()), S_OK);
    EXPECT_EQ(CanUnloadTestServer(), S_OK) << "a factory alone does not hold it";
    factory->LockServer(true);
    EXPECT_EQ(CanUnloadTestServer(), S_FALSE);
    factory->LockServer(false);
    EXPECT_EQ(CanUnloadTestServer(), S_OK);

    void* out = reinterpret_cast<void*>(0x1);
    // The library builds the object before the interface is refused, and the S_OK below shows that
    // nothing of it stays behind.
    EXPECT_EQ(CreateInstance(CLSID_TestProbe, IClassFactory::Iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CanUnloadTestServer(), S_OK) << "the refused object was destroyed";
}

TEST_F(ClassLayer, RegsvrReportsFailuresByExitCode)
{
    testsupport::WriteFile(m_dir / "not-a-library.so", "plain text");
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    // The exit code tells the stage of failure: 1 for wrong arguments, 2 for a file that cannot be
    // loaded, 3 for a library without the registration entry points. Callers can rely on it even
    // when "-s" suppresses the text.
    const Case cases[] = {
        {"no library", {}, 1},
        {"unknown switch", {"-x", TEST_SERVER_PATH}, 1},
        {"two libraries", {TEST_SERVER_PATH, TEST_SERVER_PATH}, 1},
        {"missing file", {(m_dir / "missing.so").string()}, 2},
        {"not a library", {(m_dir / "not-a-library.so").string()}, 2},
        {"library without entry points", {PLATFORM_COM_PATH}, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunResult r = Regsvr(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Exactly one line break: each failure is reported in a single line.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        // The case is const, so the lambda copies its arguments before putting "-s" in front; it
        // is called on the spot.
        RunResult silent = Regsvr(
            [&]
            {
                auto args = c.args;
                args.insert(args.begin(), "-s");
                return args;
            }());
        EXPECT_EQ(silent.exitCode, c.exitCode);
        // Output under "-s" is checked only for failures beyond wrong arguments, so a usage
        // message may still appear.
        if (c.exitCode != 1)
        {
            EXPECT_EQ(silent.output, "");
        }
    }
    EXPECT_FALSE(FindRegisteredClass(CLSID_TestProbe));
}

TEST_F(ClassLayer, RelativeLibraryPathIsRecordedAbsolute)
{
    const std::string server = TEST_SERVER_PATH;
    const std::string folder = server.substr(0, server.rfind('/'));
    const std::string name = server.substr(server.rfind('/') + 1);
    // The words after the script become $0, $1 and $2: folder, tool and bare library name. The
    // shell changes folder first, so the tool sees a name that only makes sense from there, and
    // exec makes the tool's exit code the one returned.
    std::vector<std::string> args{"/bin/sh", "-c",        "cd \"$0\" && exec \"$1\" -s \"$2\"",
                                  folder,    REGSVR_PATH, name};
    ASSERT_EQ(RunProgram(m_dir, args).exitCode, 0);
    const std::optional<ClassRecord> record = FindRegisteredClass(CLSID_TestProbe);
    ASSERT_TRUE(record);
    // The stored path must not depend on the folder of whoever registered it, since clients run
    // elsewhere.
    EXPECT_EQ(record->inprocServer, server);
}

namespace
{

class CInProcess final : public Object<ITestProbe>
{
public:
    // Differs from the library's plain sum on purpose: Add(1, 2) gives 102 here and 3 there, so
    // the result tells which class answered.
    int32_t Add(int32_t a, int32_t b) override { return a * 100 + b; }
    void WatchDestruction(std::atomic<int>*) override {}
};

} // namespace

// Both the library and this process offer the same class id. The in-process factory must win while
// it is registered, and revoking it must bring the library back without any new registration.
TEST_F(ClassLayer, InProcessRegistrationWinsUntilRevoked)
{
    ASSERT_EQ(Regsvr({"-s", TEST_SERVER_PATH}).exitCode, 0);
    const ClassInfo info{CLSID_TestProbe,           "local",
                         "GaldricTest.Local.1",     "GaldricTest.Local",
                         ThreadingModel::Apartment, &CreateObject<CInProcess>};
    ComPtr<IClassFactory> factory = ClassFactory::Make(info.create);
    uint32_t cookie = 0;
    ASSERT_EQ(RegisterClassObject(info, factory.Get(), &cookie), S_OK);

    ComPtr<ITestProbe> probe;
    ASSERT_EQ(CreateInstance(CLSID_TestProbe, probe), S_OK);
    EXPECT_EQ(probe->Add(1, 2), 102) << "this process's class comes first";
    // This ProgID is known only from the in-process registration, which is why it stops working
    // after the revocation below.
    ASSERT_EQ(CreateInstance("GaldricTest.Local", probe), S_OK);
    EXPECT_EQ(probe->Add(1, 2), 102);

    EXPECT_EQ(RevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation; a second attempt is an error and not a silent success.
    EXPECT_EQ(RevokeClassObject(cookie), E_INVALIDARG);
    ASSERT_EQ(CreateInstance(CLSID_TestProbe, probe), S_OK);
    EXPECT_EQ(probe->Add(1, 2), 3) << "back to the registered library";
    EXPECT_EQ(CreateInstance("GaldricTest.Local", probe), REGDB_E_CLASSNOTREG);
    // The pointer still held the library's object before this call, so a failed creation must also
    // clear what was there.
    EXPECT_FALSE(probe);
}

TEST_F(ClassLayer, RegistrationKeepsOtherClassesAndRefusesUnstorableText)
{
    // The create function is null because this class is only written to the registry and looked
    // up, never created.
    const ClassInfo other{MakeGuid("{11111111-2222-3333-4444-555555555555}"),
                          "Other Class",
                          "Other.Thing.1",
                          "Other.Thing",
                          ThreadingModel::Apartment,
                          nullptr};
    // The path only has to be absolute; registering does not need the library to exist.
    ASSERT_EQ(RegisterServerClasses("/opt/other/libother.so", std::span(&other, 1)), S_OK);
    ASSERT_EQ(Regsvr({"-s", TEST_SERVER_PATH}).exitCode, 0);
    ASSERT_EQ(Regsvr({"-s", TEST_SERVER_PATH}).exitCode, 0) << "registering twice is harmless";
    ASSERT_EQ(Regsvr({"-s", "-u", TEST_SERVER_PATH}).exitCode, 0);

    const std::optional<ClassRecord> kept = FindRegisteredClass(other.clsid);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->inprocServer, "/opt/other/libother.so");
    EXPECT_EQ(FindRegisteredProgId("Other.Thing"), other.clsid);
    EXPECT_FALSE(FindRegisteredClass(CLSID_TestProbe));

    // The whole text is kept so that the refused calls below can be shown to leave the registry
    // unchanged to the byte.
    const std::string before = testsupport::ReadFile(ClassRegistryPath());
    struct Case
    {
        const char* name;
        std::string library;
        ClassInfo info;
    };
    // Each row spoils one thing and keeps the rest valid, so a refusal can be traced to the path,
    // the name or the ProgID.
    const Case cases[] = {
        {"relative library", "lib.so", other},
        {"line break in the path", "/x/lib\n[CLSID {00000000-0000-0000-0000-000000000000}].so", other},
        {"line break in the name", "/x/lib.so", {other.clsid, "A\nB", "A.B.1", "A.B"}},
        {"bracket in a ProgID", "/x/lib.so", {other.clsid, "A", "A]B.1", "A.B"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegisterServerClasses(c.library, std::span(&c.info, 1)), E_INVALIDARG);
    }
    EXPECT_EQ(testsupport::ReadFile(ClassRegistryPath()), before);
}

TEST_F(ClassLayer, UnreadableRegistryIsNotOverwritten)
{
    // A folder where the file should be: it can be neither read nor replaced.
    std::filesystem::create_directories(ClassRegistryPath());
    // Code 4 stands apart from the load failures: the library was fine, but the registry could not
    // be updated.
    EXPECT_EQ(Regsvr({"-s", TEST_SERVER_PATH}).exitCode, 4);
    EXPECT_TRUE(std::filesystem::is_directory(ClassRegistryPath()));
    void* out = nullptr;
    // To a client an unreadable registry looks like one without the class, not like an error of
    // its own.
    EXPECT_EQ(CreateInstance(CLSID_TestProbe, ITestProbe::Iid, &out), REGDB_E_CLASSNOTREG);
}

// Eight threads make 20 probes each, 160 in all, starting with the server not yet used by this
// test. The first creations compete to load it.
TEST_F(ClassLayer, ConcurrentCreationLoadsTheServerOnce)
{
    ASSERT_EQ(Regsvr({"-s", TEST_SERVER_PATH}).exitCode, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20; ++i)
                {
                    ComPtr<ITestProbe> probe;
                    // Failures are counted in an atomic and checked once after the join; i + 1
                    // differs each round, so a wrong result would show.
                    if (CreateInstance(CLSID_TestProbe, probe) != S_OK || probe->Add(i, 1) != i + 1)
                        ++failures;
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // All the probes are gone after the join, so S_OK shows that the library's count of live
    // objects came back to zero despite the overlap.
    EXPECT_EQ(CanUnloadTestServer(), S_OK);
}
