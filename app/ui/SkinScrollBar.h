#pragma once

#include <cstdint>

#include <wx/timer.h>
#include <wx/window.h>

#include "app/ui/SkinBitmap.h"
#include "common/LockedList.h"

class ReportListCtrl;

// A list's vertical scroll state, in rows: the first row is nMin, the last nMax, nPage rows fit the page and
// nPos is the top row.
struct ListScrollInfo
{
    int nMin = 0;
    int nMax = 0;
    unsigned nPage = 0;
    int nPos = 0;
};

// Where the pieces of a skinned scroll bar lie in its window. Empty when the list needs no scrolling.
struct ScrollBarLayout
{
    bool valid = false;
    wxRect upArrow;
    wxRect downArrow;
    wxRect track; // between the arrows
    wxRect thumb;
    int freeTravel = 0; // track pixels left below a thumb at the top
};

// The width of a vertical scroll bar on this display.
int VScrollWidth();

// The skinned scroll bar that covers the right edge of a list: arrows, track and a tiled thumb drawn from
// the skin's part bitmaps over the owner's background, and the list's scrolling under the mouse. It is a
// child window of the list, so it follows the list wherever the list goes.
class CSkinScrollBar final : public wxWindow
{
public:
    static constexpr uint32_t PART_TRACK = 0;
    static constexpr uint32_t PART_UP = 1;
    static constexpr uint32_t PART_DOWN = 3;
    static constexpr uint32_t PART_THUMB = 5;

    CSkinScrollBar();
    ~CSkinScrollBar() override;

    // Part i, growing the part list up to it.
    CSkinBitmap* GetPart(uint32_t i);
    // Creates the bar's window over the right edge of the list (hidden when the list asks for that). True
    // when the window is one of our lists, whose scroll state the bar then shows.
    bool Attach(wxWindow* list);
    bool HasWindow() const { return m_created; }
    wxWindow* List() const { return m_list; }

    // Places the window over the right VScrollWidth() pixels of the list.
    void FollowList();

    static ScrollBarLayout ComputeLayout(const ListScrollInfo& info, const wxSize& size);
    ScrollBarLayout CurrentLayout() const;

    // The whole bar as a paint draws it: the owner's background, then the parts.
    void PaintTo(wxDC& dc);
    // Only the parts, for the given scroll state and window size.
    void DrawParts(wxDC& dc, const wxSize& size, const ListScrollInfo& info);

private:
    enum class Held
    {
        NONE,
        UP,
        DOWN,
        PAGE_UP,
        PAGE_DOWN,
        THUMB
    };

    ReportListCtrl* ReportList() const;
    bool ReadScrollInfo(ListScrollInfo& info) const;
    void DrawBackground(wxDC& dc);
    // One step of the held arrow or track; false when it has nothing left to do.
    bool Step();

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnRepeat(wxTimerEvent& event);
    void Release();

    CLockedList<CSkinBitmap> m_parts;
    wxWindow* m_list = nullptr;
    bool m_created = false;
    Held m_held = Held::NONE;
    wxPoint m_mouse;
    int m_grabOffset = 0;
    wxTimer m_repeat;
};
