#pragma once

// The news ticker's clock and its steps drawn straight onto the window, beside the toolkit's timers and
// paints: at 66 steps a second those cost several times what the drawing itself does.

#include <functional>
#include <memory>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>

class wxWindow;
struct _cairo_surface;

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
// copies it there without sending the picture again.
class TickerSurface final
{
public:
    // The next step makes the copy from the line's picture again.
    void Reset() { m_copy.reset(); }
    // One step: `uncovered` (may be empty) takes the colour `back`, then the columns from..to of the line
    // whose band is `line` (when there is a picture). False when the window gives nothing to draw on.
    bool Draw(wxWindow& window, const wxBitmap* picture, const wxRect& line, int from, int to,
              const wxRect& uncovered, const wxColour& back);

private:
    struct Release
    {
        void operator()(_cairo_surface* surface) const;
    };
    std::unique_ptr<_cairo_surface, Release> m_copy;
};
