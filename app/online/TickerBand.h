#pragma once

// The news ticker's clock and its steps drawn straight onto the window, beside the toolkit's timers and
// paints: at 66 steps a second those cost several times what the drawing itself does.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>

class wxWindow;
struct _cairo;
struct _cairo_pattern;
struct _cairo_surface;
struct _GdkWindow;

// A repeating timeout on the window thread's main loop that runs only its own callback. The toolkit's timer
// also runs the idle handling of every window after each of its ticks.
class TickerClock final
{
public:
    TickerClock() = default;
    ~TickerClock() { Stop(); }
    TickerClock(const TickerClock&) = delete;
    TickerClock& operator=(const TickerClock&) = delete;

    void SetTick(std::function<void()> tick) { m_tick = std::move(tick); }
    // Ticks every `milliseconds` from now on; a running clock starts again.
    void Start(int milliseconds);
    void Stop();
    bool IsRunning() const { return m_source != 0; }

private:
    static int OnTimeout(void* self);

    std::function<void()> m_tick;
    unsigned m_source = 0;
};

// The ticker's line kept beside the window's own pixels (on the display server under X), so that a step
// copies it there without sending the picture again. A step leaves the window's children alone, as a paint
// does (they are drawn over it); the window's drawing context is kept from step to step while the window's
// place and the children over the band stay as they were.
class TickerSurface final
{
public:
    TickerSurface() = default;
    ~TickerSurface();
    TickerSurface(const TickerSurface&) = delete;
    TickerSurface& operator=(const TickerSurface&) = delete;

    // The next step makes the copy from the line's picture again.
    void Reset()
    {
        m_source.reset();
        m_copy.reset();
    }
    // Lets go of the window's drawing context; the next step asks the window for a new one.
    void Release();
    // One step: `uncovered` (may be empty) takes the colour `back`, then the columns from..to of the line
    // whose band is `line` (when there is a picture). False when the window gives nothing to draw on.
    bool Draw(wxWindow& window, const wxBitmap* picture, const wxRect& line, int from, int to,
              const wxRect& uncovered, const wxColour& back);

private:
    struct DestroySurface
    {
        void operator()(_cairo_surface* surface) const;
    };
    struct DestroyPattern
    {
        void operator()(_cairo_pattern* pattern) const;
    };
    // What the kept context was made for.
    struct Target
    {
        _GdkWindow* window = nullptr;
        int x = 0, y = 0, width = 0, height = 0, scale = 0;
        // The rows of the window the steps draw on.
        int bandTop = 0, bandHeight = 0;
        bool operator==(const Target&) const = default;
    };

    // Where and how a window draws inside its top-level window.
    static Target TargetOf(_GdkWindow* window);
    // The window's context for drawing on the rows top..top + height - 1, made anew when the window no
    // longer draws where and as it did.
    _cairo* Context(wxWindow& window, int top, int height);

    // The line's copy, one column wider in the band's colour (m_copyAfter, as 0xRRGGBB).
    std::unique_ptr<_cairo_surface, DestroySurface> m_copy;
    uint32_t m_copyAfter = 0;
    // The copy as the steps' source.
    std::unique_ptr<_cairo_pattern, DestroyPattern> m_source;
    _cairo* m_context = nullptr;
    Target m_target;
    // The shown children over the band that the kept context leaves out, and the same list for this step.
    std::vector<wxRect> m_children;
    std::vector<wxRect> m_childrenNow;
};
