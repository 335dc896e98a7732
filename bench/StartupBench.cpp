// Start-up of the main window beside a minimal dialog program, and the main window's idle CPU beside the
// minimal dialog's.
//
// Each measurement runs in a child process (this program again, with --child), so the whole start counts:
// the toolkit's start, the program's start-up and the first paint. The child reports on a pipe when its
// window has been painted first, with its resident memory, and for the idle run its CPU time while shown
// and while hidden in the tray. Needs a display (xvfb-run).
//
//   bench_startup                      the benchmarks
//   GALDRIC_IDLE_SECONDS=30            length of each idle interval (default 30)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"

extern char** environ;

namespace
{

int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double CpuSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// ---- The child: one window, its first paint, optionally its idle CPU.

struct ChildOptions
{
    std::string kind; // "minimal" or "main"
    int64_t startNs = 0;
    int reportFd = -1;
    int idleSeconds = 0; // 0: report the first paint and end
};
ChildOptions s_child;

void Report(const std::string& line)
{
    const std::string text = line + "\n";
    if (write(s_child.reportFd, text.data(), text.size()) < 0)
        std::perror("report");
}

// Measures the CPU over one interval on the event loop, without blocking it.
class IdleMeter final : public wxTimer
{
public:
    // `toTray` takes the window off the screen as the program's minimise does.
    IdleMeter(std::function<void()> toTray) : m_toTray(std::move(toTray)) {}
    void Begin()
    {
        m_phase = 0;
        m_cpu = CpuSeconds();
        m_wall = MonotonicNs();
        StartOnce(s_child.idleSeconds * 1000);
    }
    void Notify() override
    {
        const double cpu = CpuSeconds() - m_cpu;
        const double wall = (MonotonicNs() - m_wall) / 1e9;
        Report(std::string(m_phase == 0 ? "shown " : "hidden ") + std::to_string(100.0 * cpu / wall));
        if (m_phase == 0)
        {
            m_phase = 1;
            m_toTray();
            m_cpu = CpuSeconds();
            m_wall = MonotonicNs();
            StartOnce(s_child.idleSeconds * 1000);
            return;
        }
        std::fflush(nullptr);
        _exit(0);
    }

private:
    std::function<void()> m_toTray;
    int m_phase = 0;
    double m_cpu = 0;
    int64_t m_wall = 0;
};

CMainDlg* s_mainDialog = nullptr;

// The main window's news area starts after its first paint: the moment its start page is shown.
class StartPageWatch final : public wxTimer
{
public:
    void Notify() override
    {
        if (s_mainDialog->News().m_startPending)
            return;
        Report("started " + std::to_string(MonotonicNs() - s_child.startNs));
        std::fflush(nullptr);
        _exit(0);
    }
};

// Begins the idle measurement a settling time after the start page is shown (at once for the minimal
// dialog, which has none), so that the web engine's loading is not counted as idle.
class IdleStart final : public wxTimer
{
public:
    static constexpr int64_t SETTLE_NS = 3'000'000'000;

    explicit IdleStart(IdleMeter* meter) : m_meter(meter) {}
    void Notify() override
    {
        if (s_mainDialog && s_mainDialog->News().m_startPending)
            return;
        if (m_settledFrom == 0)
            m_settledFrom = MonotonicNs();
        if (MonotonicNs() - m_settledFrom < SETTLE_NS)
            return;
        Stop();
        m_meter->Begin();
    }

private:
    IdleMeter* m_meter;
    int64_t m_settledFrom = 0;
};

void OnFirstPaint(wxWindow* window)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Report("painted " + std::to_string(MonotonicNs() - s_child.startNs) + " " + std::to_string(ResidentKb()));
    if (s_child.idleSeconds <= 0 && s_mainDialog)
    {
        (new StartPageWatch())->Start(1);
        return;
    }
    if (s_child.idleSeconds <= 0)
    {
        std::fflush(nullptr);
        _exit(0);
    }
    // The main window goes to the tray through its minimise command; the minimal dialog is minimised.
    auto* meter = new IdleMeter(
        [window]
        {
            if (s_mainDialog)
                s_mainDialog->SendCommand(IDC_MINIMIZE);
            else
                static_cast<wxTopLevelWindow*>(window)->Iconize(true);
        });
    // Idle begins once the start-up is over: the main window starts its news area after the first paint,
    // and the web engine is still loading the start page for a while after that.
    (new IdleStart(meter))->Start(50);
}

class ChildApp final : public wxApp
{
public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxWindow* window = nullptr;
        if (s_child.kind == "minimal")
        {
            auto* dialog = new wxDialog(nullptr, wxID_ANY, "Minimal", wxDefaultPosition, wxSize(680, 768));
            new wxButton(dialog, wxID_OK, "OK", wxPoint(20, 20));
            window = dialog;
            Watch(window);
            dialog->Show();
            return true;
        }
        m_app.SetCommandLine("");
        if (!m_app.StartComServer())
            return false;
        m_app.LoadSettings();
        auto* dialog = new CMainDlg();
        s_mainDialog = dialog;
        m_app.m_mainWnd = dialog;
        Watch(dialog);
        dialog->DoModal();
        return true;
    }

private:
    void Watch(wxWindow* window)
    {
        window->Bind(wxEVT_PAINT,
                     [window](wxPaintEvent& event)
                     {
                         event.Skip();
                         window->CallAfter([window] { OnFirstPaint(window); });
                     });
    }

    CMainApp m_app;
};

int RunChild(int argc, char** argv)
{
    // --child <kind> <start ns> <report fd> <idle seconds>
    s_child.kind = argv[2];
    s_child.startNs = std::strtoll(argv[3], nullptr, 10);
    s_child.reportFd = std::atoi(argv[4]);
    s_child.idleSeconds = std::atoi(argv[5]);
    wxApp::SetInstance(new ChildApp());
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

std::vector<std::string> RunChildProcess(const std::string& kind, int idleSeconds)
{
    static Scratch scratch;
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const std::string start = std::to_string(MonotonicNs());
    const std::string fd = std::to_string(fds[1]);
    const std::string idle = std::to_string(idleSeconds);
    const std::string self = s_self.string();
    std::vector<char*> args = {const_cast<char*>(self.c_str()),
                               const_cast<char*>("--child"),
                               const_cast<char*>(kind.c_str()),
                               const_cast<char*>(start.c_str()),
                               const_cast<char*>(fd.c_str()),
                               const_cast<char*>(idle.c_str()),
                               nullptr};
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
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), envp.data());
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

// Start-up to the first painted window: the main window, and the minimal dialog in the same iteration.
void BM_StartupToFirstPaint(benchmark::State& state)
{
    double baselineSum = 0, mainSum = 0, startPageSum = 0, baselineRss = 0, mainRss = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const std::optional<Painted> baseline = ParsePainted(RunChildProcess("minimal", 0));
        const std::vector<std::string> mainLines = RunChildProcess("main", 0);
        const std::optional<Painted> main = ParsePainted(mainLines);
        const std::optional<double> startPage = ParseStarted(mainLines);
        if (!baseline || !main || !startPage)
        {
            state.SkipWithError("a child did not report its first paint (no display?)");
            return;
        }
        state.SetIterationTime(main->seconds);
        baselineSum += baseline->seconds;
        mainSum += main->seconds;
        startPageSum += *startPage;
        baselineRss += baseline->residentMb;
        mainRss += main->residentMb;
        ++runs;
    }
    state.counters["baseline_ms"] = 1000 * baselineSum / runs;
    state.counters["main_ms"] = 1000 * mainSum / runs;
    state.counters["time_ratio"] = mainSum / baselineSum; // target: at most 1.5
    // The news area, web engine and start page included, once the window is painted.
    state.counters["start_page_ms"] = 1000 * startPageSum / runs;
    state.counters["start_page_ratio"] = startPageSum / baselineSum;
    state.counters["baseline_rss_MB"] = baselineRss / runs;
    state.counters["main_rss_MB"] = mainRss / runs;
    state.counters["extra_rss_MB"] = (mainRss - baselineRss) / runs; // target: at most 40
}
BENCHMARK(BM_StartupToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

struct IdleCpu
{
    double shown = -1;
    double hidden = -1;
};

IdleCpu MeasureIdleCpu(const std::string& kind, int seconds)
{
    IdleCpu cpu;
    for (const std::string& line : RunChildProcess(kind, seconds))
    {
        std::sscanf(line.c_str(), "shown %lf", &cpu.shown);
        std::sscanf(line.c_str(), "hidden %lf", &cpu.hidden);
    }
    return cpu;
}

// CPU of the idle main window over an interval shown and one hidden in the tray, beside the minimal dialog's
// over the same intervals.
void BM_IdleCpu(benchmark::State& state)
{
    const char* seconds = std::getenv("GALDRIC_IDLE_SECONDS");
    const int idle = seconds ? std::max(1, std::atoi(seconds)) : 30;
    IdleCpu baseline, main;
    for (auto _ : state)
    {
        baseline = MeasureIdleCpu("minimal", idle);
        main = MeasureIdleCpu("main", idle);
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
