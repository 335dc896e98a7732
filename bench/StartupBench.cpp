// Start-up of the main window beside minimal dialog programs, and the main window's idle CPU beside the
// minimal dialog's.
//
// Each measurement runs in a process of its own, so the whole start counts: the loading of the libraries,
// the toolkit's start, the program's start-up and the first paint. The baseline is a separate minimal dialog
// program that links only the window toolkit (bench_minimal_dialog); beside it the same program linked with
// the web view's library too (bench_minimal_webview_dialog), and the minimal dialog run as a child of this
// program, which links the whole program (this program again, with --child minimal). The main window runs as
// a child of this program (--child main). Each child reports on a pipe (bench/StartupChild.h). Needs a
// display (xvfb-run).
//
// The idle CPU is measured for the main window as it starts, and beside it for the main window after one look
// at the search dialog (--child search): its panel opened, signed in to a local save database, the dialog
// opened with a click on the panel's Search button and closed with its Cancel button, the panel shut again.
// And after a hover (--child hover): the pointer on the panel's Search button until its face loops, then in
// one move off both windows, the panel shut. The clicks and moves are real pointer events: run it under a
// window manager (scripts/with-desktop).
//
//   bench_startup                      the benchmarks
//   GALDRIC_IDLE_SECONDS=30            length of each idle interval (default 30)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/online/OnlineConstants.h"
#include "app/shell/MainApp.h"
#include "app/shell/SmallDialogs.h"
#include "bench/StartupChild.h"
#include "platform/settings/Store.h"
#include "tests/fakes/onlinedb/OnlineDbServer.h"

extern char** environ;

namespace
{

// ---- The children of this program: the main window, or the minimal dialog in this program's process.

constexpr const char* EMAIL = "player@example.test";
constexpr const char* PASSWORD = "secret77";

// Steps a user takes over the panel before the idle intervals, one at a time on a timer, each when it can be
// taken; reports "<what>: gave up at step <n>" when they do not end within a minute.
class PanelSteps : public wxTimer
{
public:
    PanelSteps(CMainDlg& dialog, std::string what, std::function<void()> done)
        : m_dialog(dialog), m_what(std::move(what)), m_done(std::move(done))
    {
    }
    void Begin()
    {
        m_deadline = startupbench::MonotonicNs() + 60'000'000'000;
        m_dialog.SendCommand(IDC_ONLINE);
        Start(50);
    }
    void Notify() override
    {
        if (startupbench::MonotonicNs() > m_deadline)
        {
            startupbench::Report(m_what + ": gave up at step " + std::to_string(m_step));
            Finish();
            return;
        }
        CRollout* panel = m_dialog.Rollout();
        if (panel && Step(*panel))
            ++m_step;
    }

protected:
    // Takes the next step when it can be taken; false when it waits.
    virtual bool Step(CRollout& panel) = 0;
    bool PanelAtRest(bool open) const
    {
        return m_dialog.Online().m_panelOpen == open && !m_dialog.PanelSliding();
    }
    void Finish()
    {
        Stop();
        m_done();
    }

    CMainDlg& m_dialog;
    int m_step = 0;

private:
    std::string m_what;
    std::function<void()> m_done;
    int64_t m_deadline = 0;
};

// The search dialog looked at once, as a user does it with the pointer: the panel opened, the dialog opened
// with a click on the panel's Search button and closed with a click on its Cancel button, the panel shut
// again. Reports "searched" once the dialog has come and gone.
class SearchDialogOnce final : public PanelSteps
{
public:
    SearchDialogOnce(CMainDlg& dialog, std::function<void()> done)
        : PanelSteps(dialog, "search dialog", std::move(done))
    {
    }

private:
    bool Step(CRollout& panel) override
    {
        wxDialog* search = OpenDialog();
        switch (m_step)
        {
        case 0:
            if (!PanelAtRest(true))
                return false;
            ClickOn(*panel.Button(CRollout::IDC_SEARCH));
            return true;
        case 1:
            if (!search || !search->IsActive())
                return false;
            ClickOn(*search->FindWindow(IDCANCEL));
            return true;
        case 2:
            if (search || panel.SearchDialogOpen())
                return false;
            startupbench::Report("searched");
            m_dialog.SendCommand(IDC_ONLINE);
            return true;
        default:
            if (PanelAtRest(false))
                Finish();
            return false;
        }
    }
    static wxDialog* OpenDialog()
    {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                return dialog;
        return nullptr;
    }
    // The pointer moved onto the middle of the window and clicked, after this tick: the simulator dispatches
    // events as it works, and the click on Search runs the dialog modally, which would hold up the tick.
    void ClickOn(wxWindow& window)
    {
        const wxPoint middle = window.GetScreenPosition() + window.GetSize() / 2;
        m_dialog.CallAfter(
            [middle]
            {
                wxUIActionSimulator sim;
                sim.MouseMove(middle);
                sim.MouseClick();
            });
    }
};

// The pointer on the panel's Search button until its face loops, then in one move on a point of the screen
// off both the main window and the panel, the panel shut by command. Reports "hovered" once the pointer has
// left.
class HoverOnce final : public PanelSteps
{
public:
    HoverOnce(CMainDlg& dialog, std::function<void()> done) : PanelSteps(dialog, "hover", std::move(done)) {}

private:
    bool Step(CRollout& panel) override
    {
        switch (m_step)
        {
        case 0:
        {
            if (!PanelAtRest(true))
                return false;
            if (panel.m_searchButtonAnim.GetMode() == CAnimatedImage::REVERSE_LOOP)
            {
                m_away = OffBothWindows(panel);
                wxUIActionSimulator().MouseMove(m_away);
                return true;
            }
            // Two points on the button in turn, until a motion over it has reached the program.
            const wxRect button = panel.Button(CRollout::IDC_SEARCH)->GetScreenRect();
            m_moves ^= 1;
            wxUIActionSimulator().MouseMove(button.GetPosition() + button.GetSize() / (m_moves ? 2 : 3));
            return false;
        }
        case 1:
            if (wxGetMousePosition() != m_away)
                return false;
            startupbench::Report("hovered");
            m_dialog.SendCommand(IDC_ONLINE);
            return true;
        default:
            if (PanelAtRest(false))
                Finish();
            return false;
        }
    }
    // A point of the screen where neither the main window nor the panel lies, nor any window of the program.
    wxPoint OffBothWindows(CRollout& panel) const
    {
        const wxRect window = m_dialog.GetScreenRect();
        const wxRect shown = panel.GetScreenRect();
        const wxSize screen = wxGetDisplaySize();
        for (int y = 8; y < screen.y - 8; y += 16)
            for (int x = 8; x < screen.x - 8; x += 16)
            {
                const wxPoint p(x, y);
                if (!window.Contains(p) && !shown.Contains(p) && !wxFindWindowAtPoint(p))
                    return p;
            }
        return wxPoint(0, 0);
    }

    wxPoint m_away;
    int m_moves = 0;
};

class ChildApp final : public wxApp
{
public:
    explicit ChildApp(std::string kind) : m_kind(std::move(kind)) {}

    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        if (m_kind == "minimal")
        {
            startupbench::ShowMinimalDialog();
            return true;
        }
        m_app.SetCommandLine("");
        if (!m_app.StartComServer())
            return false;
        m_app.LoadSettings();
        auto* dialog = new CMainDlg();
        m_app.m_mainWnd = dialog;
        startupbench::ChildHooks hooks;
        hooks.startPending = [dialog] { return dialog->News().m_startPending; };
        // The main window goes to the tray through its minimise command.
        hooks.toTray = [dialog] { dialog->SendCommand(IDC_MINIMIZE); };
        if (m_kind == "search")
            hooks.beforeIdle = [dialog](std::function<void()> done)
            {
                static SearchDialogOnce s_search(*dialog, std::move(done));
                s_search.Begin();
            };
        else if (m_kind == "hover")
            hooks.beforeIdle = [dialog](std::function<void()> done)
            {
                static HoverOnce s_hover(*dialog, std::move(done));
                s_hover.Begin();
            };
        startupbench::WatchFirstPaint(dialog, std::move(hooks));
        dialog->DoModal();
        return true;
    }

private:
    std::string m_kind;
    CMainApp m_app;
};

int RunChild(int argc, char** argv)
{
    // --child <kind> <start ns> <report fd> <idle seconds>
    if (!startupbench::ReadChildOptions(argc, argv, 3))
        return 2;
    wxApp::SetInstance(new ChildApp(argv[2]));
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}

// ---- The parent: spawns children in a prepared data folder and reads their reports.

std::filesystem::path s_self;

// A configuration folder with the class servers registered for it, as scripts/run registers them: the news
// feed and the panel's client come from the database client.
void RegisterClassServers(const std::filesystem::path& config)
{
    std::filesystem::create_directories(config);
    const std::string command =
        "XDG_CONFIG_HOME='" + config.string() + "' '" REGSVR_PATH "' -s '" GDRDB_LIBRARY_PATH "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not register the database client\n");
}

struct Scratch
{
    Scratch()
    {
        char pattern[] = "/tmp/galdric-bench-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::copy(GALDRIC_DATA_DIR, root / "data", std::filesystem::copy_options::recursive);
        RegisterClassServers(root / "config");
    }
    ~Scratch() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

// The processes measured: each is given the start time, the report pipe and the idle seconds.
enum class Child
{
    MinimalProgram,        // the separate minimal dialog program: the baseline
    MinimalWebViewProgram, // the same, linked with the web view's library too
    MinimalInThisProgram,  // the minimal dialog in a process of this program, which links the whole program
    Main,                  // the main window
    MainAfterSearch,       // the main window after one look at the search dialog
    MainAfterHover,        // the main window after the pointer was on the panel's Search button
};

std::vector<std::string> ChildCommand(Child child)
{
    switch (child)
    {
    case Child::MinimalProgram:
        return {MINIMAL_DIALOG_PATH};
    case Child::MinimalWebViewProgram:
        return {MINIMAL_WEBVIEW_DIALOG_PATH};
    case Child::MinimalInThisProgram:
        return {s_self.string(), "--child", "minimal"};
    case Child::MainAfterSearch:
        return {s_self.string(), "--child", "search"};
    case Child::MainAfterHover:
        return {s_self.string(), "--child", "hover"};
    case Child::Main:
        break;
    }
    return {s_self.string(), "--child", "main"};
}

// The configuration of the children that open the panel: a user who signed in before to a local save
// database, which serves while this program runs.
std::filesystem::path SearchConfig(const Scratch& scratch)
{
    static fakes::OnlineDbServer s_server;
    static const std::filesystem::path s_config = [&]
    {
        const std::filesystem::path config = scratch.root / "config-search";
        RegisterClassServers(config);
        s_server.AddAccount(EMAIL, PASSWORD);
        platform::settings::Store profile(config / "Galdric" / "Wii Galdric Media Centre.ini");
        profile.WriteProfileString(PROFILE_SECTION, "ServerAddress",
                                   "http://127.0.0.1:" + std::to_string(s_server.Port()));
        profile.WriteProfileString(PROFILE_SECTION, "EMail", EMAIL);
        profile.WriteProfileString(PROFILE_SECTION, "Password", PASSWORD);
        profile.WriteProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 1);
        profile.WriteProfileString(PROFILE_SECTION, "LangCode", "EN");
        return config;
    }();
    return s_config;
}

std::vector<std::string> RunChildProcess(Child child, int idleSeconds)
{
    static Scratch scratch;
    const bool panel = child == Child::MainAfterSearch || child == Child::MainAfterHover;
    const std::filesystem::path config = panel ? SearchConfig(scratch) : scratch.root / "config";
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::vector<std::string> command = ChildCommand(child);
    command.push_back(std::to_string(startupbench::MonotonicNs()));
    command.push_back(std::to_string(fds[1]));
    command.push_back(std::to_string(idleSeconds));
    std::vector<char*> args;
    for (std::string& arg : command)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // The child starts in the data folder with a configuration of its own, as scripts/run starts the program.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + config.string());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, (scratch.root / "data").c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::vector<std::string> lines;
    if (spawned == 0)
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return lines;
}

struct Painted
{
    double seconds;
    double residentMb;
};

std::optional<Painted> ParsePainted(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
    {
        long long ns = 0, kb = 0;
        if (std::sscanf(line.c_str(), "painted %lld %lld", &ns, &kb) == 2)
            return Painted{ns / 1e9, kb / 1024.0};
    }
    return std::nullopt;
}

std::optional<double> ParseStarted(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
    {
        long long ns = 0;
        if (std::sscanf(line.c_str(), "started %lld", &ns) == 1)
            return ns / 1e9;
    }
    return std::nullopt;
}

struct PaintSums
{
    double seconds = 0;
    double residentMb = 0;
    void Add(const Painted& painted)
    {
        seconds += painted.seconds;
        residentMb += painted.residentMb;
    }
};

// Start-up to the first painted window: the main window and the three minimal dialogs in each iteration.
void BM_StartupToFirstPaint(benchmark::State& state)
{
    PaintSums baseline, webView, inThisProgram, main;
    double startPageSum = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const std::optional<Painted> minimal = ParsePainted(RunChildProcess(Child::MinimalProgram, 0));
        const std::optional<Painted> minimalWebView =
            ParsePainted(RunChildProcess(Child::MinimalWebViewProgram, 0));
        const std::optional<Painted> minimalHere =
            ParsePainted(RunChildProcess(Child::MinimalInThisProgram, 0));
        const std::vector<std::string> mainLines = RunChildProcess(Child::Main, 0);
        const std::optional<Painted> mainPainted = ParsePainted(mainLines);
        const std::optional<double> startPage = ParseStarted(mainLines);
        if (!minimal || !minimalWebView || !minimalHere || !mainPainted || !startPage)
        {
            state.SkipWithError("a child did not report its first paint (no display?)");
            return;
        }
        state.SetIterationTime(mainPainted->seconds);
        baseline.Add(*minimal);
        webView.Add(*minimalWebView);
        inThisProgram.Add(*minimalHere);
        main.Add(*mainPainted);
        startPageSum += *startPage;
        ++runs;
    }
    // Against the separate minimal dialog program, which links only the window toolkit.
    state.counters["baseline_ms"] = 1000 * baseline.seconds / runs;
    state.counters["main_ms"] = 1000 * main.seconds / runs;
    state.counters["time_ratio"] = main.seconds / baseline.seconds; // target: at most 1.5
    // The news area, web engine and start page included, once the window is painted.
    state.counters["start_page_ms"] = 1000 * startPageSum / runs;
    state.counters["start_page_ratio"] = startPageSum / baseline.seconds;
    state.counters["baseline_rss_MB"] = baseline.residentMb / runs;
    state.counters["main_rss_MB"] = main.residentMb / runs;
    state.counters["extra_rss_MB"] = (main.residentMb - baseline.residentMb) / runs; // target: at most 40
    // Against the same dialog program linked with the web view's library.
    state.counters["webview_baseline_ms"] = 1000 * webView.seconds / runs;
    state.counters["webview_time_ratio"] = main.seconds / webView.seconds;
    // Against the minimal dialog run by this program, which links the whole program.
    state.counters["child_baseline_ms"] = 1000 * inThisProgram.seconds / runs;
    state.counters["child_time_ratio"] = main.seconds / inThisProgram.seconds;
    state.counters["child_extra_rss_MB"] = (main.residentMb - inThisProgram.residentMb) / runs;
}
BENCHMARK(BM_StartupToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

struct IdleCpu
{
    double shown = -1;
    double hidden = -1;
    bool searched = false;
    bool hovered = false;
    bool Reported() const { return shown >= 0 && hidden >= 0; }
};

IdleCpu MeasureIdleCpu(Child child, int seconds)
{
    IdleCpu cpu;
    for (const std::string& line : RunChildProcess(child, seconds))
    {
        std::sscanf(line.c_str(), "shown %lf", &cpu.shown);
        std::sscanf(line.c_str(), "hidden %lf", &cpu.hidden);
        if (line == "searched")
            cpu.searched = true;
        else if (line == "hovered")
            cpu.hovered = true;
        else if (line.find(": gave up at step ") != std::string::npos)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    return cpu;
}

// CPU of the idle main window over an interval shown and one hidden in the tray, beside the separate minimal
// dialog program's over the same intervals (minimised); and the main window's after one look at the search
// dialog and after a hover over the panel's Search button, beside its own without them.
void BM_IdleCpu(benchmark::State& state)
{
    const char* seconds = std::getenv("GALDRIC_IDLE_SECONDS");
    const int idle = seconds ? std::max(1, std::atoi(seconds)) : 30;
    IdleCpu baseline, main, afterSearch, afterHover;
    for (auto _ : state)
    {
        baseline = MeasureIdleCpu(Child::MinimalProgram, idle);
        main = MeasureIdleCpu(Child::Main, idle);
        afterSearch = MeasureIdleCpu(Child::MainAfterSearch, idle);
        afterHover = MeasureIdleCpu(Child::MainAfterHover, idle);
    }
    if (!baseline.Reported() || !main.Reported() || !afterSearch.Reported() || !afterHover.Reported())
    {
        state.SkipWithError("a child did not report its idle CPU (no display?)");
        return;
    }
    if (!afterSearch.searched)
    {
        state.SkipWithError("the search dialog was not opened and closed (no window manager?)");
        return;
    }
    if (!afterHover.hovered)
    {
        state.SkipWithError("the pointer did not set the Search face looping (no window manager?)");
        return;
    }
    state.counters["baseline_shown_cpu_percent"] = baseline.shown;
    state.counters["baseline_hidden_cpu_percent"] = baseline.hidden;
    state.counters["shown_cpu_percent"] = main.shown;   // target: below 2, with the web view and the ticker
    state.counters["hidden_cpu_percent"] = main.hidden; // target: below 0.1
    // After one look at the search dialog: as without it.
    state.counters["after_search_shown_cpu_percent"] = afterSearch.shown;
    state.counters["after_search_hidden_cpu_percent"] = afterSearch.hidden;
    // After the pointer set the Search button's face looping and left it off both windows: as after the
    // dialog.
    state.counters["after_hover_shown_cpu_percent"] = afterHover.shown;
    state.counters["after_hover_hidden_cpu_percent"] = afterHover.hidden;
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv);
    s_self = std::filesystem::canonical("/proc/self/exe");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
