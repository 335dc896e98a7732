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
//   bench_startup                      the benchmarks
//   GALDRIC_IDLE_SECONDS=30            length of each idle interval (default 30)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/log.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"
#include "bench/StartupChild.h"

extern char** environ;

namespace
{

// ---- The children of this program: the main window, or the minimal dialog in this program's process.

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

struct Scratch
{
    Scratch()
    {
        char pattern[] = "/tmp/galdric-bench-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::copy(GALDRIC_DATA_DIR, root / "data", std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(root / "config");
        // The class servers registered for this configuration, as scripts/run registers them: the news feed
        // comes from the database client.
        const std::string command = "XDG_CONFIG_HOME='" + (root / "config").string() +
                                    "' '" REGSVR_PATH "' -s '" GDRDB_LIBRARY_PATH "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not register the database client\n");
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
    case Child::Main:
        break;
    }
    return {s_self.string(), "--child", "main"};
}

std::vector<std::string> RunChildProcess(Child child, int idleSeconds)
{
    static Scratch scratch;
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
    env.push_back("XDG_CONFIG_HOME=" + (scratch.root / "config").string());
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
};

IdleCpu MeasureIdleCpu(Child child, int seconds)
{
    IdleCpu cpu;
    for (const std::string& line : RunChildProcess(child, seconds))
    {
        std::sscanf(line.c_str(), "shown %lf", &cpu.shown);
        std::sscanf(line.c_str(), "hidden %lf", &cpu.hidden);
    }
    return cpu;
}

// CPU of the idle main window over an interval shown and one hidden in the tray, beside the separate minimal
// dialog program's over the same intervals (minimised).
void BM_IdleCpu(benchmark::State& state)
{
    const char* seconds = std::getenv("GALDRIC_IDLE_SECONDS");
    const int idle = seconds ? std::max(1, std::atoi(seconds)) : 30;
    IdleCpu baseline, main;
    for (auto _ : state)
    {
        baseline = MeasureIdleCpu(Child::MinimalProgram, idle);
        main = MeasureIdleCpu(Child::Main, idle);
    }
    if (baseline.shown < 0 || baseline.hidden < 0 || main.shown < 0 || main.hidden < 0)
    {
        state.SkipWithError("a child did not report its idle CPU (no display?)");
        return;
    }
    state.counters["baseline_shown_cpu_percent"] = baseline.shown;
    state.counters["baseline_hidden_cpu_percent"] = baseline.hidden;
    state.counters["shown_cpu_percent"] = main.shown;   // target: below 2, with the web view and the ticker
    state.counters["hidden_cpu_percent"] = main.hidden; // target: below 0.1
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
