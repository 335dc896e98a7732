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

} // namespace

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
