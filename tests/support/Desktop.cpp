/*
 * Lets tests see and drive wxWidgets windows as the X server and the window manager have them,
 * rather than as the toolkit records them. Most helpers turn a wx window into its X window id and
 * then put a question or request over one shared X connection, separate from the toolkit's.
 * Requests to the window manager return as soon as they are sent, so a test follows them with a
 * waiting helper that polls the display until a time limit. Objects that register toolkit filters,
 * log handlers or a bar at a screen edge undo it in their destructors. Their records are reached
 * through plain pointers at file level that own nothing.
 */
#include "tests/support/Desktop.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <thread>

#include <glib-object.h>
#include <glib.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menuitem.h>
#include <wx/window.h>
// After wx: Xlib defines names as macros that wx uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The few toolkit calls the tests need: from a window to its X window, and the message boxes, which have
// no wx window. The toolkit's headers are not needed for them: wx declares the types.
extern "C"
{
    GdkWindow* gtk_widget_get_window(GtkWidget* widget);
    int gtk_widget_get_realized(GtkWidget* widget);
    int gtk_widget_get_mapped(GtkWidget* widget);
    unsigned long gdk_x11_window_get_xid(GdkWindow* window);
    // The caller frees the returned list with g_list_free, but the widgets in it still belong to
    // the toolkit and get no extra reference.
    GList* gtk_window_list_toplevels();
    const char* gtk_window_get_title(void* window);
    void gtk_dialog_response(void* dialog, int response);
    GType gtk_dialog_get_type();
    const char* gtk_widget_get_name(GtkWidget* widget);
    GtkWidget* gtk_window_get_focus(void* window);
    int gtk_widget_is_ancestor(GtkWidget* widget, GtkWidget* ancestor);
    // The toolkit writes its own rectangle type through this pointer, so the four ints must keep
    // this order and size.
    struct ToolkitRect
    {
        int x;
        int y;
        int width;
        int height;
    };
    void gtk_widget_get_allocation(GtkWidget* widget, ToolkitRect* allocation);
    GdkWindow* gdk_window_get_toplevel(GdkWindow* window);
    int gdk_window_get_origin(GdkWindow* window, int* x, int* y);
    void gtk_widget_get_size_request(GtkWidget* widget, int* width, int* height);
    void gtk_widget_set_size_request(GtkWidget* widget, int width, int height);
    void gtk_widget_get_preferred_height(GtkWidget* widget, int* minimum, int* natural);
    int gdk_window_get_width(GdkWindow* window);
    int gdk_window_get_height(GdkWindow* window);
    // A filter of every window (none named) sees each event of the display before the toolkit does.
    using ToolkitFilter = int (*)(void* event, void* toolkitEvent, void* data);
    void gdk_window_add_filter(GdkWindow* window, ToolkitFilter filter, void* data);
    void gdk_window_remove_filter(GdkWindow* window, ToolkitFilter filter, void* data);
}

namespace testsupport
{

namespace
{

// The record that WriteLog adds to, or null while none is alive. The constructor of
// ToolkitComplaints sets it and the destructor clears it.
ToolkitComplaints* s_complaints = nullptr;

constexpr GLogLevelFlags COMPLAINTS = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);

// GLib hands a structured message over as separate fields, so the domain and the text are gathered
// first and judged after the loop, whatever order they come in. A message taken by the handler
// that ToolkitComplaints sets does not come here as well, because only GLib's default handler
// passes g_log messages on to the writer.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if (s_complaints && (level & COMPLAINTS))
    {
        std::string domain;
        std::string message;
        for (gsize i = 0; i < count; ++i)
        {
            const std::string key = fields[i].key;
            const auto* value = static_cast<const char*>(fields[i].value);
            // A length of -1 marks a null-terminated string. A field with an explicit length may
            // hold other bytes or lack the terminator, so it must not be read as a string.
            if (fields[i].length >= 0 || !value)
                continue;
            if (key == "GLIB_DOMAIN")
                domain = value;
            else if (key == "MESSAGE")
                message = value;
        }
        if (domain == "Gtk")
            s_complaints->Add(message);
    }
    // Recorded or not, each message still goes to the default writer, so the usual log output is
    // kept.
    return g_log_writer_default(level, fields, count, nullptr);
}

// A connection of its own to the test display, for questions only.
Display* XDisplay()
{
    // Opened at the first call and kept until the process ends. A failed open is kept too: later
    // calls return the same null, which callers have to check.
    static Display* s_display = XOpenDisplay(nullptr);
    return s_display;
}

// Needs a living wxTheApp. Events queued by wx are handled first, then those of the toolkit; the
// argument true makes a call from inside another yield return without work instead of asserting.
void PumpOnce()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

// Every child window of the window has its toolkit window (a control shown before its top-level window
// gets one only when the top-level window is really shown).
bool ControlsRealized(wxWindow& window)
{
    for (wxWindow* child : window.GetChildren())
    {
        // A hidden child is passed over with everything below it, since it need not have a toolkit
        // window yet. Child top-level windows are realized on their own and must not hold this one
        // up.
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        if (!child->GetHandle() || !gtk_widget_get_realized(child->GetHandle()) || !ControlsRealized(*child))
            return false;
    }
    return true;
}

} // namespace

// Gives 0 for a null widget and for one not yet realized, which has no toolkit window. X never
// uses 0 as a window id, so callers test for it before asking the display.
unsigned long ClientWindowId(GtkWidget* widget)
{
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    return window ? gdk_x11_window_get_xid(window) : 0;
}

unsigned long ClientWindowId(wxWindow& topLevel)
{
    return ClientWindowId(topLevel.GetHandle());
}

namespace
{

// `wxWindows`: windows of wx count too; `dialogsOnly`: only the toolkit's dialogs count.
GtkWidget* MappedWindowTitled(const std::string& title, bool wxWindows, bool dialogsOnly)
{
    // Message boxes of the toolkit are missing from wx's list of top-level windows, so comparing
    // handles with that list tells the two kinds apart.
    const auto isWx = [](GtkWidget* widget)
    {
        for (wxWindow* w : wxTopLevelWindows)
            if (w->GetHandle() == widget)
                return true;
        return false;
    };
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
    {
        auto* widget = static_cast<GtkWidget*>(w->data);
        const char* text = gtk_window_get_title(widget);
        // The title must match exactly, and an untitled window gives null text. The loop runs on
        // after a match, so with two mapped windows of the same title the later one in the list is
        // returned.
        if (text && title == text && gtk_widget_get_mapped(widget) && (wxWindows || !isWx(widget)) &&
            (!dialogsOnly || G_TYPE_CHECK_INSTANCE_TYPE(widget, gtk_dialog_get_type())))
            found = widget;
    }
    g_list_free(windows);
    return found;
}

} // namespace

GtkWidget* ToolkitWindowTitled(const std::string& title)
{
    return MappedWindowTitled(title, true, false);
}

GtkWidget* MessageBoxTitled(const std::string& title)
{
    return MappedWindowTitled(title, false, false);
}

GtkWidget* ToolkitDialogTitled(const std::string& title)
{
    return MappedWindowTitled(title, true, true);
}

// The result is a direct child of the top-level window, even when the focus lies deeper: an entry
// inside a panel gives the panel. The ancestor test is also needed for a single control built from
// several toolkit widgets, where an inner one holds the focus.
wxWindow* FocusedControl(wxWindow& topLevel)
{
    GtkWidget* focus = topLevel.m_widget ? gtk_window_get_focus(topLevel.m_widget) : nullptr;
    if (!focus)
        return nullptr;
    for (wxWindow* child : topLevel.GetChildren())
        if (child->m_widget && (focus == child->m_widget || gtk_widget_is_ancestor(focus, child->m_widget)))
            return child;
    return nullptr;
}

// Gives an empty rectangle unless the item's menu is open. The toolkit's mapped flag is not
// enough, as the server may not show the menu yet, so the display is asked as well.
wxRect MenuItemOnDisplay(wxMenuItem& item)
{
    GtkWidget* widget = item.GetMenuItem();
    GdkWindow* window = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return {};
    Display* display = XDisplay();
    XWindowAttributes attributes{};
    const unsigned long menu = gdk_x11_window_get_xid(gdk_window_get_toplevel(window));
    if (!display || menu == 0 || !XGetWindowAttributes(display, menu, &attributes) ||
        attributes.map_state != IsViewable)
        return {};
    // The item lies in a window of the menu's own, which the toolkit may keep without an X window; the
    // toolkit asks the display for the menu's place and adds the inner window's.
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    ToolkitRect allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    // The allocation is relative to the item's toolkit window. With that window at 100,50 and an
    // allocation of 0,24 180x24, the result is 100,74 180x24.
    return wxRect(x + allocation.x, y + allocation.y, allocation.width, allocation.height);
}

unsigned long ServerTime()
{
    // A change of a property of a window of its own: the server stamps the notice of it with its time.
    Display* display = XDisplay();
    if (!display)
        return 0;
    // Made once and never mapped. The event mask is part of the creation, so the notice of the
    // very first property change is not missed.
    static const Window s_window = [display]
    {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        return XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    }();
    const Atom stamp = XInternAtom(display, "GALDRIC_TEST_TIME", False);
    // Appending zero bytes leaves the property's content alone, yet the server still sends a
    // notice, so repeated calls do not make it grow.
    XChangeProperty(display, s_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Sends the buffered requests and blocks until the notice arrives. Each call makes one change
    // and takes one notice, so no older time stays queued for the next call.
    XWindowEvent(display, s_window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool ToolTipShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
    {
        auto* widget = static_cast<GtkWidget*>(w->data);
        // A widget without a name of its own gives its class's.
        const std::string name = gtk_widget_get_name(widget);
        // A tooltip's window can exist while hidden, so the name alone does not show that a
        // tooltip is up.
        if (gtk_widget_get_mapped(widget) && (name == "GtkTooltipWindow" || name == "gtk-tooltip"))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}

// The widget must be a toolkit dialog. ToolkitDialogTitled checks that type; MessageBoxTitled
// matches on the title without checking it.
void RespondToDialog(GtkWidget* dialog, int response)
{
    gtk_dialog_response(dialog, response);
}

// Translates the client area's corner 0,0 to coordinates of the root window. Without a display or
// an X window the result is 0,0 as well, the same as for a window really at the corner of the
// screen.
wxPoint ClientOriginOnDisplay(wxWindow& topLevel)
{
    Display* display = XDisplay();
    const unsigned long id = ClientWindowId(topLevel);
    int x = 0;
    int y = 0;
    Window child = 0;
    if (display && id != 0)
        XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return wxPoint(x, y);
}

bool IsMappedOnDisplay(wxWindow& topLevel)
{
    Display* display = XDisplay();
    const unsigned long id = ClientWindowId(topLevel);
    if (!display || id == 0)
        return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, id, &attributes))
        return false;
    // Viewable means that the window and all its ancestors are mapped, including any frame window
    // that the manager has put around it.
    return attributes.map_state == IsViewable;
}

// An X window is at least one pixel each way, so the default size can only mean that there was no
// answer. FrameOnDisplay relies on this.
wxSize ClientSizeOnDisplay(wxWindow& topLevel)
{
    Display* display = XDisplay();
    const unsigned long id = ClientWindowId(topLevel);
    XWindowAttributes attributes{};
    if (!display || id == 0 || !XGetWindowAttributes(display, id, &attributes))
        return wxSize();
    return wxSize(attributes.width, attributes.height);
}

wxRect FrameOnDisplay(wxWindow& topLevel)
{
    const wxSize client = ClientSizeOnDisplay(topLevel);
    if (client == wxSize())
        return wxRect();
    Display* display = XDisplay();
    const unsigned long id = ClientWindowId(topLevel);
    wxRect frame(ClientOriginOnDisplay(topLevel), client);
    // left, right, top, bottom, as the manager announces them.
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count >= 4)
    {
        const auto* values = reinterpret_cast<const long*>(data);
        // A client area at 100,80 of 400x300 with extents 5, 5, 30, 5 gives a frame at 95,50 of
        // 410x335. Without usable extents the client rectangle is returned unchanged.
        frame.x -= static_cast<int>(values[0]);
        frame.width += static_cast<int>(values[0] + values[1]);
        frame.y -= static_cast<int>(values[2]);
        frame.height += static_cast<int>(values[2] + values[3]);
    }
    // Xlib allocates a buffer even for a property with no items, so it is freed whether or not the
    // values were used.
    if (data)
        XFree(data);
    return frame;
}

// The server's view and the toolkit's are both needed: the window can be viewable before its
// controls have toolkit windows. The conditions are tested before the clock, so a window already
// up succeeds even with a limit of zero.
bool WaitUntilOnScreen(wxWindow& topLevel, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!IsMappedOnDisplay(topLevel) || !ControlsRealized(topLevel))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        PumpOnce();
    }
    // One more round handles the events that were queued by the time the conditions came true.
    PumpOnce();
    return true;
}

namespace
{

// A client message about the window to the window manager, as a pager or task bar sends it.
void SendToWindowManager(wxWindow& topLevel, const char* message, std::initializer_list<long> data)
{
    Display* display = XDisplay();
    const unsigned long id = ClientWindowId(topLevel);
    if (!display || id == 0)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    // The event has room for five longs, so the list must not be longer. Items not given stay zero
    // from the initialization above.
    std::copy(data.begin(), data.end(), event.xclient.data.l);
    // The manager listens on the root window with these masks, so the message goes there and names
    // the window it concerns inside the event.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Nothing else may use this connection for a while, and without the flush the message could
    // stay in its buffer. The manager acts later, so the caller has to wait for the effect.
    XFlush(display);
}

} // namespace

void MoveThroughWindowManager(wxWindow& topLevel, const wxPoint& at)
{
    // The client area's own place (static gravity), x and y given, asked by a pager.
    constexpr long STATIC_GRAVITY = 10;
    // Bits 8 and 9 mark x and y as given. Those for width and height stay clear, so the size is
    // kept; the whole word is 10 + 768 + 8192 = 8970. Static gravity makes the position the one
    // ClientOriginOnDisplay measures, so both can be compared directly.
    constexpr long X_AND_Y = (1L << 8) | (1L << 9);
    constexpr long FROM_PAGER = 2L << 12;
    SendToWindowManager(topLevel, "_NET_MOVERESIZE_WINDOW",
                        {STATIC_GRAVITY | X_AND_Y | FROM_PAGER, at.x, at.y});
}

void MinimiseThroughWindowManager(wxWindow& topLevel)
{
    SendToWindowManager(topLevel, "WM_CHANGE_STATE", {IconicState});
}

void RestoreThroughWindowManager(wxWindow& topLevel)
{
    constexpr long FROM_PAGER = 2;
    // Window managers may refuse to activate a window on a request with an old time, so the
    // server's current time goes along.
    SendToWindowManager(topLevel, "_NET_ACTIVE_WINDOW", {FROM_PAGER, static_cast<long>(ServerTime())});
}

// Only asks the server and does not run the event loop, so the toolkit may not yet have handled
// the move when this returns true.
bool WaitUntilDisplayHasItAt(wxWindow& topLevel, const wxPoint& at, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (ClientOriginOnDisplay(topLevel) != at)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void RunModalDialogBriefly(wxWindow* parent)
{
    wxDialog box(parent, wxID_ANY, "A message");
    // Set up before ShowModal, which does not return until the dialog is ended. Being declared
    // after the box, it is also destroyed first, so the captured reference never outlives the
    // dialog.
    Poller closer(
        [&box]
        {
            // EndModal needs a running modal loop, and waiting for the display makes sure the
            // dialog really came up before it goes.
            if (!box.IsModal() || !IsMappedOnDisplay(box))
                return false;
            box.EndModal(wxID_OK);
            return true;
        });
    box.ShowModal();
}

// Unlike PumpOnce, which may work through many events in one call, this tests the condition after
// each single round. The iteration does not block, so the time limit is still noticed when no
// event comes; the short sleep keeps an idle wait from spinning.
bool PumpEachUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // One round dispatches each source that is ready once: a timer ticks at most once between checks.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

wxRect WorkAreaOnDisplay()
{
    Display* display = XDisplay();
    if (!display)
        return wxRect();
    const wxRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                        DisplayHeight(display, DefaultScreen(display)));
    const Atom property = XInternAtom(display, "_NET_WORKAREA", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    wxRect area = screen;
    // The property holds four values for each desktop, and reading four takes those of the first.
    // If the manager announces none, the whole screen stands.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 4)
    {
        const auto* values = reinterpret_cast<const long*>(data);
        area = wxRect(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                      static_cast<int>(values[3]));
    }
    if (data)
        XFree(data);
    return area;
}

int LeastHeightDrawn(wxWindow& control)
{
    GtkWidget* widget = control.GetHandle();
    int width = -1;
    int height = -1;
    gtk_widget_get_size_request(widget, &width, &height);
    // A size request raises the minimum the toolkit reports, so it is lifted while measuring. A
    // control that needs 34 but has a request of 60 would otherwise give 60. The old values are
    // put back afterwards, and -1 again means no request.
    gtk_widget_set_size_request(widget, -1, -1);
    int least = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(widget, &least, &natural);
    gtk_widget_set_size_request(widget, width, height);
    return least;
}

namespace
{

// The records alive now, newest last; the user-interface thread's only.
std::vector<SizesOnDisplay*> s_sizeRecords;

} // namespace

// The filter covers all windows because the top-level window may have no toolkit window yet;
// Notice looks it up at each event. The filter and the list hold this object's address, so it must
// not move, and the window must outlive it.
SizesOnDisplay::SizesOnDisplay(wxWindow& topLevel) : m_window(topLevel)
{
    gdk_window_add_filter(nullptr, &SizesOnDisplay::Notice, this);
    s_sizeRecords.push_back(this);
}

SizesOnDisplay::~SizesOnDisplay()
{
    // The toolkit finds the filter by function and data together, so both must be the same as in
    // the constructor.
    gdk_window_remove_filter(nullptr, &SizesOnDisplay::Notice, this);
    std::erase(s_sizeRecords, this);
}

// Searched from the newest, so the latest of several records for one window answers. The pointer
// is good only while that record lives.
const SizesOnDisplay* SizesOnDisplay::Of(wxWindow& topLevel)
{
    for (auto record = s_sizeRecords.rbegin(); record != s_sizeRecords.rend(); ++record)
        if (&(*record)->m_window == &topLevel)
            return *record;
    return nullptr;
}

// Recording starts when the window is mapped; size notices before that are ignored. It returns
// CONTINUE in every case, so the toolkit still handles the event.
int SizesOnDisplay::Notice(void* event, void*, void* self)
{
    constexpr int CONTINUE = 0;
    auto& sizes = *static_cast<SizesOnDisplay*>(self);
    const XEvent& x = *static_cast<const XEvent*>(event);
    GtkWidget* widget = sizes.m_window.GetHandle();
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window || x.xany.window != gdk_x11_window_get_xid(window))
        return CONTINUE;
    wxSize size;
    if (x.type == MapNotify && sizes.m_sizes.empty())
        // The toolkit takes a managed window's size only from the display's notices, and it has not seen
        // this one yet.
        size = wxSize(gdk_window_get_width(window), gdk_window_get_height(window));
    else if (x.type == ConfigureNotify && !sizes.m_sizes.empty())
        size = wxSize(x.xconfigure.width, x.xconfigure.height);
    else
        return CONTINUE;
    // Moves send configure notices too, with the size unchanged, so only a repeat of the last size
    // is dropped. 400x300, 400x300, 500x300, 400x300 is kept as three entries.
    if (sizes.m_sizes.empty() || sizes.m_sizes.back() != size)
        sizes.m_sizes.push_back(size);
    return CONTINUE;
}

ReservedScreenEdge::ReservedScreenEdge(Edge edge, int size)
{
    Display* display = XDisplay();
    if (!display)
        return;
    // Has to be read before the bar is mapped, as the wait below looks for a difference from it.
    const wxRect before = WorkAreaOnDisplay();
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    wxRect bar(0, 0, width, height);
    // left, right, top, bottom, then the start and end of each along its edge.
    long strut[12] = {};
    switch (edge)
    {
    case Edge::Left:
        bar.width = size;
        strut[0] = size;
        strut[5] = height - 1;
        break;
    case Edge::Right:
        // On a screen of 1920x1080 a right edge of 40 gives a bar at 1880,0 of 40x1080, with 40 in
        // strut[1] and a range from 0 to 1079 in strut[6] and strut[7].
        bar.x = width - size;
        bar.width = size;
        strut[1] = size;
        strut[7] = height - 1;
        break;
    case Edge::Top:
        bar.height = size;
        strut[2] = size;
        strut[9] = width - 1;
        break;
    case Edge::Bottom:
        bar.y = height - size;
        bar.height = size;
        strut[3] = size;
        strut[11] = width - 1;
        break;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    m_window = XCreateWindow(display, DefaultRootWindow(display), bar.x, bar.y, bar.width, bar.height, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    // Type and struts are set before the window is mapped, so the manager finds them when it takes
    // the window in. The older property takes the first four values of the same array. Xlib
    // expects longs for format 32, whatever their size.
    XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
    XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(display, m_window);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // m_ready keeps the result of the last comparison, so it stays false if the work area has not
    // changed in ten seconds.
    while (!(m_ready = WorkAreaOnDisplay() != before) && std::chrono::steady_clock::now() < end)
        PumpOnce();
}

ReservedScreenEdge::~ReservedScreenEdge()
{
    Display* display = XDisplay();
    if (!display || m_window == 0)
        return;
    const wxRect reduced = WorkAreaOnDisplay();
    XDestroyWindow(display, m_window);
    XFlush(display);
    // The next test starts on the whole screen again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // If the bar never changed the work area, there is no change back to wait for, and the loop is
    // skipped.
    while (m_ready && WorkAreaOnDisplay() == reduced && std::chrono::steady_clock::now() < end)
        PumpOnce();
}

// The manager lists its windows from bottom to top, and later entries lie above earlier ones. The
// result is empty if the display or the list is not there.
std::vector<unsigned long> ClientStacking()
{
    std::vector<unsigned long> ids;
    Display* display = XDisplay();
    if (!display)
        return ids;
    const Atom property = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1 << 16, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32)
    {
        // Format 32 comes as longs.
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        ids.assign(windows, windows + count);
    }
    if (data)
        XFree(data);
    return ids;
}

// With a stacking of 7, 3, 9, window 9 is above 7 and 3 is not above 9. An id missing from the
// list, 0 among them, gives false, so false alone does not prove the reverse order.
bool StackedAbove(unsigned long upper, unsigned long lower)
{
    const std::vector<unsigned long> stacking = ClientStacking();
    const auto up = std::find(stacking.begin(), stacking.end(), upper);
    const auto low = std::find(stacking.begin(), stacking.end(), lower);
    return up != stacking.end() && low != stacking.end() && up > low;
}

bool StackedAbove(wxWindow& upper, wxWindow& lower)
{
    return StackedAbove(ClientWindowId(upper), ClientWindowId(lower));
}

// Complaints come by two routes: the handler takes those sent through g_log, and WriteLog passes
// on structured ones once InstallLogWriter has run.
ToolkitComplaints::ToolkitComplaints()
    : m_handler(g_log_set_handler(
          "Gtk", COMPLAINTS,
          [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self)
          { static_cast<ToolkitComplaints*>(self)->Add(message ? message : ""); },
          this))
{
    s_complaints = this;
}

ToolkitComplaints::~ToolkitComplaints()
{
    g_log_remove_handler("Gtk", m_handler);
    // A record made later may have taken the pointer over, and the end of this one must not cut it
    // off.
    if (s_complaints == this)
        s_complaints = nullptr;
}

// GLib accepts a writer function only once per process, so this must be called once and the writer
// stays. That is why WriteLog looks up the current record each time.
void InstallLogWriter()
{
    g_log_set_writer_func(&WriteLog, nullptr, nullptr);
}

// A rectangle at 95,50 of 410x335 reads "95,50 410x335".
std::string Describe(const wxRect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

} // namespace testsupport
