#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <wx/defs.h>
#include <wx/gdicmn.h>
#include <wx/timer.h>

class wxMenuItem;
class wxWindow;

// What the window manager of the test display does with the program's top-level windows: whether it has
// mapped them and how it stacks them. Window tests run under a window manager, where showing a window
// takes effect only once the manager has mapped it.
namespace testsupport
{

// The X window of a top-level window (the client window the manager lists); 0 before it has one.
unsigned long ClientWindowId(wxWindow& topLevel);
// Where the display has the top-left corner of the window's client area, in screen coordinates.
wxPoint ClientOriginOnDisplay(wxWindow& topLevel);
// The size the display has the window's client area at.
wxSize ClientSizeOnDisplay(wxWindow& topLevel);
// Where the display has the whole window, the frame the window manager draws around it included.
wxRect FrameOnDisplay(wxWindow& topLevel);
// Whether the top-level window is mapped and viewable on the display.
bool IsMappedOnDisplay(wxWindow& topLevel);
// Dispatches events until the window manager has mapped the window and its controls have their windows;
// false when that does not happen within the limit.
bool WaitUntilOnScreen(wxWindow& topLevel, std::chrono::milliseconds limit = std::chrono::seconds(10));
// The manager's stacking of its client windows, bottom to top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> ClientStacking();
// Whether `upper` is stacked above `lower` by the window manager; false when either is not listed.
bool StackedAbove(wxWindow& upper, wxWindow& lower);
bool StackedAbove(unsigned long upper, unsigned long lower);

// Asks the window manager to move the top-level window's client area to `at` (_NET_MOVERESIZE_WINDOW, as a
// pager would): a move the program did not make, of which the toolkit hears only what the manager tells it.
void MoveThroughWindowManager(wxWindow& topLevel, const wxPoint& at);
// Asks the window manager to minimise the top-level window (WM_CHANGE_STATE to the iconic state), or to bring
// it back as a task bar does when its entry is clicked (_NET_ACTIVE_WINDOW from a pager): the program hears
// of either only from the manager. A raise of the window just before can bring it straight back (seen under
// openbox), so a test does not raise it first.
void MinimiseThroughWindowManager(wxWindow& topLevel);
void RestoreThroughWindowManager(wxWindow& topLevel);

// Waits, dispatching nothing (so the toolkit hears of nothing meanwhile), until the display has the window's
// client area at `at`; false when it does not within the limit.
bool WaitUntilDisplayHasItAt(wxWindow& topLevel, const wxPoint& at,
                             std::chrono::milliseconds limit = std::chrono::seconds(3));

// Runs a dialog of the test's own modally and ends it once the display shows it, as a message that comes
// up in the middle of a drag would: the toolkit takes the pointer from whatever window held it.
void RunModalDialogBriefly(wxWindow* parent);

// Dispatches the main loop one round at a time until the condition holds, so that no tick of a 20 ms timer
// passes unseen: on a loaded machine one yield can run a whole timed slide, each tick's work taking longer
// than the next tick's wait. False when it does not hold within the limit.
bool PumpEachUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// The work area the window manager announces for the first desktop (_NET_WORKAREA); the whole screen when
// it announces none.
wxRect WorkAreaOnDisplay();

// The height the toolkit draws the control at the least, whatever size it was given.
int LeastHeightDrawn(wxWindow& control);

// The sizes the display gives a top-level window's client area, in the order the display reports them: the
// size it has as the display maps it (the last the display reported before, or the size it was made at),
// then each different size after. Made before the window is shown; empty until the display has mapped it.
class SizesOnDisplay
{
public:
    explicit SizesOnDisplay(wxWindow& topLevel);
    ~SizesOnDisplay();
    SizesOnDisplay(const SizesOnDisplay&) = delete;
    SizesOnDisplay& operator=(const SizesOnDisplay&) = delete;

    // The record that watches the window now, or null: a check can read what its opener's record saw.
    static const SizesOnDisplay* Of(wxWindow& topLevel);

    const std::vector<wxSize>& FromTheMapOn() const { return m_sizes; }

private:
    static int Notice(void* event, void* toolkitEvent, void* self);

    wxWindow& m_window;
    std::vector<wxSize> m_sizes;
};

// A bar of the test's own along one edge of the screen, as a desktop's panel is: a dock window that reserves
// `size` pixels there (a strut), so the window manager leaves them out of the work area while it lives.
class ReservedScreenEdge
{
public:
    enum class Edge
    {
        Left,
        Right,
        Top,
        Bottom
    };
    ReservedScreenEdge(Edge edge, int size);
    ~ReservedScreenEdge();
    ReservedScreenEdge(const ReservedScreenEdge&) = delete;
    ReservedScreenEdge& operator=(const ReservedScreenEdge&) = delete;

    // Whether the work area has shrunk by the bar.
    bool Ready() const { return m_ready; }

private:
    unsigned long m_window = 0;
    bool m_ready = false;
};

// A mapped toolkit window with that title (a message box has no wx window), or null.
GtkWidget* ToolkitWindowTitled(const std::string& title);
// The same, leaving out the windows of wx: a message box under the caption the main window shares.
GtkWidget* MessageBoxTitled(const std::string& title);
// The same, of the toolkit's dialogs only: a message box may share its title with the main window.
GtkWidget* ToolkitDialogTitled(const std::string& title);
unsigned long ClientWindowId(GtkWidget* window);
// Where the display shows an item of a popup menu, in screen coordinates; empty while the menu is not on
// the screen.
wxRect MenuItemOnDisplay(wxMenuItem& item);
// The display server's time now, in milliseconds: the clock of its events' time stamps.
unsigned long ServerTime();
// Whether the toolkit shows a tooltip on the display now.
bool ToolTipShown();
// The control of the top-level window that has the keyboard focus on the display, or null. A drop-down
// list takes the focus in an inner part of its own, of which the window itself knows nothing.
wxWindow* FocusedControl(wxWindow& topLevel);
// Answers a toolkit dialog (a message box) as its button would.
void RespondToDialog(GtkWidget* dialog, int response);
constexpr int RESPONSE_OK = -5;

// The toolkit's warnings and criticals while it lives, by either of GLib's ways of logging. Window tests
// install the structured writer at start (InstallLogWriter), since GLib takes it only once.
class ToolkitComplaints
{
public:
    ToolkitComplaints();
    ~ToolkitComplaints();
    ToolkitComplaints(const ToolkitComplaints&) = delete;
    ToolkitComplaints& operator=(const ToolkitComplaints&) = delete;

    const std::vector<std::string>& Messages() const { return m_messages; }
    void Add(std::string message) { m_messages.push_back(std::move(message)); }

private:
    std::vector<std::string> m_messages;
    unsigned m_handler = 0;
};
void InstallLogWriter();

// Runs `step` from the event loop every few milliseconds, also inside modal runs, until it returns true.
class Poller final : public wxTimer
{
public:
    explicit Poller(std::function<bool()> step) : m_step(std::move(step)) { Start(20); }
    void Notify() override
    {
        if (m_step())
            Stop();
    }

private:
    std::function<bool()> m_step;
};

// "x,y wxh", for a place in a failure message.
std::string Describe(const wxRect& r);

} // namespace testsupport
