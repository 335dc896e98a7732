#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// The updater process this test's class layer started.
pid_t FindUpdaterChild()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        if (stat >> pid >> comm >> state >> parent && parent == getpid() && comm == "(Patchwell)")
            return std::stoi(pid);
    }
    return -1;
}

std::string WindowTree()
{
    std::string out;
    if (FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r"))
    {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool WaitForWindow(const std::string& title)
{
    for (int i = 0; i < 300; ++i)
    {
        if (WindowTree().find("\"" + title + "\"") != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Points XDG_CONFIG_HOME at a folder for one test and puts it back afterwards.
class ScopedConfig final
{
public:
    explicit ScopedConfig(const std::filesystem::path& folder)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_old = old;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ScopedConfig()
    {
        if (m_old.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

} // namespace

// The main program lets the updater go and closes: that release must not wait for a box the updater shows.
TEST(UpdaterWindow, CallerRegainsControlAtOnceWhileARefusedPatchIsOnTheScreen)
{
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on the virtual display";
    testsupport::TempDir dir;
    ScopedConfig config(dir / "config");
    RegisterUpdaterMarshaler();

    const std::string patch = "patch bytes";
    UpdateSigner signer;
    fakes::HttpServer server;
    server.Route("GET", "/liveupdate/7/7406/1092/upgrade.msp", fakes::Reply{200, {}, patch});
    server.Route("GET", "/liveupdate/7/7406/1092/upgrade.msp.sig",
                 fakes::Reply{200, {}, signer.SignPatch(patch, "7406", "1091")});
    platform::settings::Store settings(platform::settings::Store::DefaultPath());
    ASSERT_TRUE(settings.WriteProfileString("Updater", "Host", server.Url("")));
    ASSERT_TRUE(settings.WriteProfileString("Updater", "PublicKey", signer.PublicKeyHex()));
    ASSERT_EQ(std::system(("'" + std::string(PATCHWELL_PATH) + "' -RegServer").c_str()), 0);

    ComPtr<IUpdater> updater;
    ASSERT_EQ(CreateInstance(CLSID_Updater, updater), S_OK);
    const pid_t pid = FindUpdaterChild();
    ASSERT_GT(pid, 0);
    int32_t retCode = -1;
    ASSERT_EQ(updater->Get(1, (dir / "app").string(), "7406", "upgrade.msp", "1092", "7", &retCode), S_OK);
    ASSERT_TRUE(WaitForWindow("Download Failure")) << WindowTree();

    const auto start = std::chrono::steady_clock::now();
    updater.Reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 3s) << "the release waited "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(kill(pid, 0), 0) << "the updater stays while its box is open";
    EXPECT_FALSE(std::filesystem::exists(dir / "app/liveupdate/7406/1092/upgrade.msp"));
    kill(pid, SIGKILL);
}

// With a display the failure is a message box of its own, and the updater waits for it.
TEST(UpdaterWindow, DownloadFailureIsAMessageBoxOnTheDisplay)
{
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on the virtual display";
    testsupport::TempDir dir;
    const std::string oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    RegisterUpdaterMarshaler();

    fakes::HttpServer server; // serves nothing: every request is a 404
    platform::settings::Store(platform::settings::Store::DefaultPath())
        .WriteProfileString("Updater", "Host", server.Url(""));
    ASSERT_EQ(std::system(("'" + std::string(PATCHWELL_PATH) + "' -RegServer").c_str()), 0);

    ComPtr<IUpdater> updater;
    ASSERT_EQ(CreateInstance(CLSID_Updater, updater), S_OK);
    const pid_t pid = FindUpdaterChild();
    ASSERT_GT(pid, 0);
    int32_t retCode = -1;
    ASSERT_EQ(updater->Get(1, (dir / "app").string(), "7406", "upgrade.msp", "1092", "7", &retCode), S_OK);
    updater.Reset();

    bool shown = false;
    for (int i = 0; i < 300 && !shown; ++i)
    {
        shown = WindowTree().find("\"Download Failure\"") != std::string::npos;
        if (!shown)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(shown) << WindowTree();
    std::this_thread::sleep_for(5500ms);
    EXPECT_EQ(kill(pid, 0), 0) << "the updater stays while its box is open";
    kill(pid, SIGKILL);

    if (oldConfig.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
}
