/*
 * Runs the installed updater program from start to end against a local HTTP server that serves a
 * patch and its signature. Environment, settings and the apply script are set up first, because
 * the updater is a separate process and learns of them through the environment and the settings
 * store. The test then registers the program, calls Get through the class layer and drops its
 * object. From there it can only watch from outside: files left by the script show that the patch
 * was applied, and a probe of the process id shows that the updater ended.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Patchwell/Updater.h"
#include "platform/com/Com.h"
#include "platform/settings/Store.h"
#include "tests/Patchwell/UpdateSigner.h"
#include "tests/fakes/http/HttpServer.h"
#include "tests/support/TempDir.h"

using namespace platform::com;
using namespace std::chrono_literals;

namespace
{

// Sets an environment variable for one test, or removes it (null), and puts it back afterwards.
class ScopedEnv final
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied before setenv runs, since the pointer from getenv may not stay
        // valid after the variable changes.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Kept as a pointer, so the name must outlive this object; the test passes literals.
    const char* m_name;
    // Empty means the variable was not set at all, which the destructor tells apart from one set
    // to an empty string.
    std::optional<std::string> m_old;
};

// Gives the exit code, or -1 when the shell did not exit normally. The quotes let the program path
// hold spaces, but not a single quote.
int RunProgram(const std::string& program, const std::string& argument)
{
    const std::string command = "'" + program + "' " + argument + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The main program's road: create the class, call Get, let go; the updater does the rest alone.
TEST(UpdaterServer, GetStartsAWorkerThatOutlivesTheCallerAndTheProgramEndsAfterIt)
{
    testsupport::TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    ScopedEnv display("DISPLAY", nullptr); // messages go to standard error, never into a window
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    RegisterUpdaterMarshaler();

    const std::string patch = "signed patch bytes";
    UpdateSigner signer;
    fakes::HttpServer server;
    server.Route("GET", "/liveupdate/7/7406/1092/upgrade.msp", fakes::Reply{200, {}, patch});
    // The signed product and release must match the ones passed to Get below, so SignPatch's
    // default release is overridden.
    server.Route("GET", "/liveupdate/7/7406/1092/upgrade.msp.sig",
                 fakes::Reply{200, {}, signer.SignPatch(patch, "7406", "1092")});

    const std::filesystem::path script = dir / "apply.sh";
    // The patch bytes are saved first and the record is renamed into place last, so once the
    // record exists both files are complete.
    testsupport::WriteFile(script, "#!/bin/sh\ncat \"$1\" > \"$0.bytes\"\n"
                                   "{ printf '%s\\n' \"$@\"; echo $PPID; } > \"$0.part\"\n"
                                   "mv \"$0.part\" \"$0.record\"\n");
    chmod(script.c_str(), 0700);
    platform::settings::Store settings(platform::settings::Store::DefaultPath());
    ASSERT_TRUE(settings.WriteProfileString("Updater", "Host", server.Url("")));
    ASSERT_TRUE(settings.WriteProfileString("Updater", "PublicKey", signer.PublicKeyHex()));
    ASSERT_TRUE(settings.WriteProfileStringList("Updater", "ApplyCommand", {script.string()}));

    ComPtr<IUpdater> updater;
    EXPECT_EQ(CreateInstance(CLSID_Updater, updater), REGDB_E_CLASSNOTREG) << "not registered yet";
    ASSERT_EQ(RunProgram(PATCHWELL_PATH, "/regserver"), 0);
    ASSERT_EQ(CreateInstance(CLSID_Updater, updater), S_OK);

    const std::filesystem::path app = dir / "app";
    // Starts at -1 so that the 0 expected below must have been written by Get.
    int32_t retCode = -1;
    ASSERT_EQ(updater->Get(0x1234, app.string(), "7406", "upgrade.msp", "1092", "7", &retCode), S_OK);
    EXPECT_EQ(retCode, 0);
    updater.Reset();

    const std::filesystem::path record = dir / "apply.sh.record";
    // Polls for about ten seconds: 1000 turns of 10 ms.
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(record)) << "the apply command never ran";
    const std::filesystem::path stored = app / "liveupdate/7406/1092/upgrade.msp";
    const std::string text = testsupport::ReadFile(record);
    const std::string argument = "/dev/fd/3\n"; // the verified patch, open
    // The record holds the argument line and then the parent's process id, as in
    // "/dev/fd/3\n4242\n"; skipping the 10 characters of the argument leaves 4242 for stoi.
    ASSERT_TRUE(text.starts_with(argument)) << text;
    EXPECT_EQ(testsupport::ReadFile(dir / "apply.sh.bytes"), patch);
    EXPECT_EQ(testsupport::ReadFile(stored), patch);

    // The apply command's parent is the updater, which then ends by itself.
    const pid_t updaterPid = std::stoi(text.substr(argument.size()));
    EXPECT_NE(updaterPid, getpid());
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i)
    {
        // Signal 0 delivers nothing and fails once no such process exists; one that has ended but
        // is not yet reaped still counts as there.
        gone = kill(updaterPid, 0) != 0;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the updater did not end after its worker";

    ASSERT_EQ(RunProgram(PATCHWELL_PATH, "-UnregServer"), 0);
    EXPECT_EQ(CreateInstance(CLSID_Updater, updater), REGDB_E_CLASSNOTREG);
}
