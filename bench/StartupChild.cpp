/*
 * Takes a window from its first paint to the end of the process, reporting on the way. The paint
 * handler queues a one-time step, which reports the paint and then picks a path by the idle
 * seconds: zero waits for pending start-up work and ends, more starts the timers that settle and
 * then measure CPU. Options and hooks are shared by the whole process, so it can watch one window
 * only. The options have to be read before that window paints, because the reports take their
 * descriptor and start time from them.
 */
#include "bench/StartupChild.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

namespace startupbench
{

namespace
{

ChildOptions s_options;
ChildHooks s_hooks;

// The number follows the six characters of "VmRSS:", and strtol skips the blanks before it; -1
// when there is no such line.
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

bool StartPending()
{
    return s_hooks.startPending && s_hooks.startPending();
}

[[noreturn]] void End()
{
    // _exit runs no destructors or exit handlers and does not flush stdio, hence the flush first.
    std::fflush(nullptr);
    _exit(0);
}

// Measures the CPU over one interval shown and one in the tray, on the event loop, without blocking it.
class IdleMeter final : public wxTimer
{
public:
    void Begin()
    {
        m_phase = 0;
        m_cpu = CpuSeconds();
        m_wall = MonotonicNs();
        StartOnce(s_options.idleSeconds * 1000);
    }
    void Notify() override
    {
        const double cpu = CpuSeconds() - m_cpu;
        const double wall = (MonotonicNs() - m_wall) / 1e9;
        // Percent of one core, user and system time of all threads together: 0.6 s of CPU in 30 s
        // gives 2.
        Report(std::string(m_phase == 0 ? "shown " : "hidden ") + std::to_string(100.0 * cpu / wall));
        if (m_phase != 0)
            End();
        m_phase = 1;
        s_hooks.toTray();
        // Read again after the hook returns, so that the call itself does not count as hidden
        // time.
        m_cpu = CpuSeconds();
        m_wall = MonotonicNs();
        StartOnce(s_options.idleSeconds * 1000);
    }

private:
    int m_phase = 0;
    double m_cpu = 0;
    int64_t m_wall = 0;
};

// The main window's news area starts after its first paint: the moment its start page is shown.
class StartPageWatch final : public wxTimer
{
public:
    void Notify() override
    {
        if (StartPending())
            return;
        Report("started " + std::to_string(MonotonicNs() - s_options.startNs));
        End();
    }
};

// Begins the idle measurement a settling time after the start-up's pending work is done, so that the web
// engine's loading of the start page is not counted as idle.
class IdleStart final : public wxTimer
{
public:
    static constexpr int64_t SETTLE_NS = 3'000'000'000;

    explicit IdleStart(IdleMeter* meter) : m_meter(meter) {}
    void Notify() override
    {
        if (StartPending())
            return;
        // Zero means the settling clock is not running yet.
        if (m_settledFrom == 0)
            m_settledFrom = MonotonicNs();
        if (MonotonicNs() - m_settledFrom < SETTLE_NS)
            return;
        Stop();
        if (s_hooks.beforeIdle && !m_prepared)
        {
            m_prepared = true;
            s_hooks.beforeIdle(
                [this]
                {
                    m_settledFrom = 0;
                    // The timer was stopped before the hook ran; clearing the clock makes a full
                    // settling time pass again, and m_prepared then leads to the meter.
                    Start(50);
                });
            return;
        }
        m_meter->Begin();
    }

private:
    IdleMeter* m_meter;
    int64_t m_settledFrom = 0;
    bool m_prepared = false;
};

void OnFirstPaint()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Report("painted " + std::to_string(MonotonicNs() - s_options.startNs) + " " +
           std::to_string(ResidentKb()));
    if (s_options.idleSeconds <= 0)
    {
        // Without the hook there is no "started" line.
        if (!s_hooks.startPending)
            End();
        (new StartPageWatch())->Start(1);
        return;
    }
    (new IdleStart(new IdleMeter()))->Start(50);
}

} // namespace

bool ReadChildOptions(int argc, char** argv, int first)
{
    if (argc < first + 3)
        return false;
    s_options.startNs = std::strtoll(argv[first], nullptr, 10);
    s_options.reportFd = std::atoi(argv[first + 1]);
    s_options.idleSeconds = std::atoi(argv[first + 2]);
    return true;
}

const ChildOptions& Options()
{
    return s_options;
}

// The steady clock is shared between processes on Linux, so the parent's start time can be
// subtracted here.
int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Report(const std::string& line)
{
    const std::string text = line + "\n";
    if (write(s_options.reportFd, text.data(), text.size()) < 0)
        std::perror("report");
}

void WatchFirstPaint(wxWindow* window, ChildHooks hooks)
{
    s_hooks = std::move(hooks);
    window->Bind(wxEVT_PAINT,
                 [window](wxPaintEvent& event)
                 {
                     // Lets the window's own paint handling go on.
                     event.Skip();
                     // Queued, so that the report comes after this paint has been handled.
                     window->CallAfter([] { OnFirstPaint(); });
                 });
}

wxWindow* ShowMinimalDialog()
{
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Minimal", wxDefaultPosition, wxSize(680, 768));
    new wxButton(dialog, wxID_OK, "OK", wxPoint(20, 20));
    ChildHooks hooks;
    hooks.toTray = [dialog] { dialog->Iconize(true); };
    WatchFirstPaint(dialog, std::move(hooks));
    dialog->Show();
    return dialog;
}

} // namespace startupbench
