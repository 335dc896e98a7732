#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/uiaction.h>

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

// Ends the updater process and reaps it however the test leaves, so that no box of it stays on the shared
// display.
class UpdaterProcess final
{
public:
    explicit UpdaterProcess(pid_t pid) : m_pid(pid) {}
    ~UpdaterProcess()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    UpdaterProcess(const UpdaterProcess&) = delete;
    UpdaterProcess& operator=(const UpdaterProcess&) = delete;

private:
    pid_t m_pid;
};

// What a reader of the display's state prints; empty when it fails.
std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string WindowTree()
{
    return CommandOutput("xwininfo -root -tree");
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

// What xwininfo says of one window; empty once the window is gone.
std::string WindowInfo(const std::string& id)
{
    return CommandOutput("xwininfo -id " + id);
}

// The id ("0x...") of the window of that title as xwininfo gives it; empty when there is none.
std::string WindowId(const std::string& title)
{
    const std::string tree = WindowTree();
    const size_t at = tree.find(" \"" + title + "\"");
    if (at == std::string::npos)
        return {};
    const size_t start = tree.rfind("0x", at);
    return start == std::string::npos ? std::string() : tree.substr(start, at - start);
}

bool IsViewable(const std::string& id)
{
    return WindowInfo(id).find("Map State: IsViewable") != std::string::npos;
}

// The window the window manager has given the keys to (the root window's _NET_ACTIVE_WINDOW), as "0x...";
// empty when it names none.
std::string ActiveWindow()
{
    const std::string said = CommandOutput("xprop -root _NET_ACTIVE_WINDOW");
    const size_t at = said.find("# 0x");
    if (at == std::string::npos)
        return {};
    const size_t start = at + 2;
    return said.substr(start, said.find_first_not_of("0123456789abcdefABCDEFx", start) - start);
}

bool IsActive(const std::string& id)
{
    const std::string active = ActiveWindow();
    return !active.empty() && std::stoul(active, nullptr, 16) == std::stoul(id, nullptr, 16);
}

int InfoNumber(const std::string& info, const std::string& label)
{
    const size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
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
    UpdaterProcess process(pid);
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
    UpdaterProcess process(pid);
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

    if (oldConfig.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
}

// Answering the box takes it off the screen then, not when the program ends some seconds later: the test
// holds the program's object meanwhile, so the program cannot end while the box is waited for.
TEST(UpdaterWindow, AnsweredBoxLeavesTheScreenAtOnce)
{
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs on the virtual display";
    struct Case
    {
        const char* name;
        bool click; // on OK with the pointer, else the Return key
    };
    for (const Case& c : {Case{"Return key", false}, Case{"click on OK", true}})
    {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        ScopedConfig config(dir / "config");
        RegisterUpdaterMarshaler();
        fakes::HttpServer server; // serves nothing: every request is a 404
        ASSERT_TRUE(platform::settings::Store(platform::settings::Store::DefaultPath())
                        .WriteProfileString("Updater", "Host", server.Url("")));
        ASSERT_EQ(std::system(("'" + std::string(PATCHWELL_PATH) + "' -RegServer").c_str()), 0);

        ComPtr<IUpdater> updater;
        ASSERT_EQ(CreateInstance(CLSID_Updater, updater), S_OK);
        const pid_t pid = FindUpdaterChild();
        UpdaterProcess process(pid);
        ASSERT_GT(pid, 0);
        int32_t retCode = -1;
        ASSERT_EQ(updater->Get(1, (dir / "app").string(), "7406", "upgrade.msp", "1092", "7", &retCode),
                  S_OK);
        ASSERT_TRUE(WaitForWindow("Download Failure")) << WindowTree();
        const std::string id = WindowId("Download Failure");
        ASSERT_FALSE(id.empty()) << WindowTree();
        for (int i = 0; i < 300 && !IsViewable(id); ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(IsViewable(id)) << WindowInfo(id);

        const std::string info = WindowInfo(id);
        const int left = InfoNumber(info, "Absolute upper-left X:");
        const int top = InfoNumber(info, "Absolute upper-left Y:");
        const int width = InfoNumber(info, "Width:");
        const int height = InfoNumber(info, "Height:");
        // A press on the box's face brings it to the front with the keys; OK spans the foot of the box.
        wxUIActionSimulator sim;
        sim.MouseMove(left + width / 2, c.click ? top + height - 20 : top + 20);
        if (!c.click)
        {
            sim.MouseClick();
            // The keys go to the box only once the window manager has given them to it.
            for (int i = 0; i < 300 && !IsActive(id); ++i)
                std::this_thread::sleep_for(20ms);
            ASSERT_TRUE(IsActive(id)) << "active: " << ActiveWindow() << ", the box: " << id;
        }
        wxTheApp->Yield(true);
        if (c.click)
            sim.MouseClick();
        else
            sim.Char(WXK_RETURN);
        for (int i = 0; i < 1000 && IsViewable(id); ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(IsViewable(id)) << "the box stayed after it was answered";
        EXPECT_EQ(kill(pid, 0), 0) << "the box left while the program still runs";
        updater.Reset();
    }
}
