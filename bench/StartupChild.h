#pragma once

// The measured side of the start-up benchmark: a process with one window that reports on a pipe when the
// window has been painted first, with its resident memory, and for the idle run its CPU time while shown
// and while hidden (each a line: "painted <ns since the start> <kB>", "started <ns>", "shown <percent>",
// "hidden <percent>"). The minimal dialog programs and bench_startup's own children share it.

#include <cstdint>
#include <functional>
#include <string>

class wxWindow;

namespace startupbench
{

struct ChildOptions
{
    int64_t startNs = 0; // the parent's clock when it started this process
    int reportFd = -1;
    int idleSeconds = 0; // 0: report the first paint (and the start page) and end
};

// "<start ns> <report fd> <idle seconds>" from argv[first] on; false when they are not there.
bool ReadChildOptions(int argc, char** argv, int first);
const ChildOptions& Options();

int64_t MonotonicNs();
void Report(const std::string& line);

struct ChildHooks
{
    // Whether the window's start-up still has work pending after its first paint (the main window's
    // news area); the report and the idle interval wait for it. Null: nothing pending.
    std::function<bool()> startPending;
    // Takes the window off the screen as the program's minimise does.
    std::function<void()> toTray;
    // What the window goes through once its start-up has settled, before the idle intervals (null: nothing);
    // it calls `done` when it is over, and the intervals begin a settling time later.
    std::function<void(std::function<void()> done)> beforeIdle;
};

// Watches the window's first paint; after it reports and ends, or measures the idle intervals and ends.
void WatchFirstPaint(wxWindow* window, ChildHooks hooks);

// The minimal dialog: a dialog of the main window's size with one button, shown and watched.
wxWindow* ShowMinimalDialog();

} // namespace startupbench
