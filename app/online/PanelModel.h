#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/shell/WindowMouse.h"
#include "app/ui/TextTable.h"

// One row of the result list as AddResultRow makes it.
struct ResultRow
{
    std::string label;
    unsigned code = 0;
    int indent = 0;
    int icon = -1;
};

// The icon of an indented row for a media type (0 saves, 1 music, 2 pictures, 3 video): the first set
// once a save search has been shown, else the struck-through set; -1 for other types.
int TypeIconIndex(int mediaType, bool iconSetFlag);

// The row AddResultRow appends: "\r\n" becomes a blank, the code is the item data, the indent its low
// four bits and the icon, for rows without indent, the next four.
ResultRow MakeResultRow(const std::string& text, unsigned code, int mediaType, bool iconSetFlag);

// Whether the download button is to do nothing: one row selected while row 0 shows a status or
// submission summary instead of search results.
bool DownloadButtonIgnored(int selectedCount, const std::string& firstRowText, const CTextTable& texts);

// The slide of the panel between its closed and open places: two 20 ms timers share one step count.
// The count stays in 0..20 whatever order the toggles and ticks come in, and a slide ends at its 20th step.
class PanelSlide
{
public:
    static constexpr int STEPS = 20;

    enum class Timer
    {
        None,
        Opening,
        Shutting,
    };

    // Starts the shutting slide from where an opening slide stood (20 - count), else from 0.
    void StartShutting();
    // The same for the opening slide.
    void StartOpening();
    // Stops whichever slide runs without starting the other; the count goes back to 0.
    void Stop();

    // One tick of the running timer: the count goes up by one; true when this tick ended the slide.
    bool Tick();

    Timer Running() const { return m_running; }
    int Count() const { return m_count; }

    // Where the panel stands at the current count, relative to the main window: closed to open while
    // opening, open to closed while shutting, per coordinate, truncated toward zero.
    std::pair<int, int> Place(std::pair<int, int> closed, std::pair<int, int> open) const;

private:
    Timer m_running = Timer::None;
    int m_count = 0;
};

// The main window and its open panel, which lies `openOffset` from the window's top-left corner.
struct PanelBeside
{
    int windowWidth = 0;
    int windowHeight = 0;
    std::pair<int, int> openOffset{0, 0};
    int panelWidth = 0;
    int panelHeight = 0;
};

// Where the main window starts on the work area: along each axis, the window and its open panel centred
// together where both fit, else the window alone centred (its top-left corner kept on the work area).
std::pair<int, int> StartPlaceBesidePanel(const ScreenRect& workArea, const PanelBeside& geometry);

// How far the main window at `window` moves so that its open panel lies on the work area; (0, 0) when it
// does. A panel larger than the work area keeps its top-left corner on it.
std::pair<int, int> ShiftToShowPanel(const ScreenRect& workArea, std::pair<int, int> window,
                                     const PanelBeside& geometry);
