/*
 * Draws a list's skinned scroll bar in a child window of that list and turns mouse presses on it
 * into row scrolls. Attach comes first: it creates the window and binds the handlers. No scroll
 * position is kept here; painting, hit testing and dragging read the list's state afresh and pass
 * it through ComputeLayout, so the picture and the hit areas agree. A press sets m_held, which
 * Step and a one-shot timer repeat or OnMotion drags, until a release or a lost capture clears it.
 */
#include "app/ui/SkinScrollBar.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "app/ui/ReportListCtrl.h"

namespace
{

// Held arrows and track repeat like a system scroll bar: a pause, then steady steps.
constexpr int REPEAT_DELAY_MS = 300;
constexpr int REPEAT_INTERVAL_MS = 50;

} // namespace

int VScrollWidth()
{
    // GetMetric returns -1 where the platform has no such metric, so a fixed width steps in.
    const int w = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X);
    return w > 0 ? w : 16;
}

CSkinScrollBar::CSkinScrollBar()
{
    m_repeat.SetOwner(this);
}

CSkinScrollBar::~CSkinScrollBar()
{
    m_repeat.Stop();
    // wxWidgets does not allow a window to be destroyed while it holds the mouse capture.
    if (HasCapture())
        ReleaseMouse();
}

CSkinBitmap* CSkinScrollBar::GetPart(uint32_t i)
{
    return &m_parts.GetAt(i);
}

ReportListCtrl* CSkinScrollBar::ReportList() const
{
    return dynamic_cast<ReportListCtrl*>(m_list);
}

bool CSkinScrollBar::Attach(wxWindow* list)
{
    if (!list)
        return false;
    m_list = list;
    ReportListCtrl* report = ReportList();
    // The window is created and bound once; a later call only changes the list, the visibility and
    // the place, so no handler runs twice.
    if (!m_created)
    {
        const int w = VScrollWidth();
        const wxSize size = list->GetClientSize();
        if (!Create(list, wxID_ANY, wxPoint(size.GetWidth() - w, 0), wxSize(w, std::max(size.GetHeight(), 1)),
                    wxBORDER_NONE))
            return false;
        m_created = true;
        // The owner's picture covers the whole bar: nothing is erased first.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &CSkinScrollBar::OnPaint, this);
        Bind(wxEVT_LEFT_DOWN, &CSkinScrollBar::OnLeftDown, this);
        Bind(wxEVT_LEFT_DCLICK, &CSkinScrollBar::OnLeftDown, this);
        Bind(wxEVT_LEFT_UP, &CSkinScrollBar::OnLeftUp, this);
        Bind(wxEVT_MOTION, &CSkinScrollBar::OnMotion, this);
        Bind(wxEVT_MOUSE_CAPTURE_LOST, &CSkinScrollBar::OnCaptureLost, this);
        Bind(wxEVT_TIMER, &CSkinScrollBar::OnRepeat, this);
        // The wheel over the bar turns the list.
        Bind(wxEVT_MOUSEWHEEL,
             [this](wxMouseEvent& e)
             {
                 if (m_list)
                     m_list->ProcessWindowEvent(e);
             });
    }
    Show(!(report && report->ScrollBarStartsHidden()));
    FollowList();
    return report != nullptr;
}

void CSkinScrollBar::FollowList()
{
    if (!m_created || !m_list)
        return;
    const int w = VScrollWidth();
    const wxSize size = m_list->GetClientSize();
    SetSize(size.GetWidth() - w, 0, w, std::max(size.GetHeight(), 1));
    Refresh(false);
}

bool CSkinScrollBar::ReadScrollInfo(ListScrollInfo& info) const
{
    const ReportListCtrl* report = ReportList();
    return report && report->GetScrollInfo(info);
}

ScrollBarLayout CSkinScrollBar::ComputeLayout(const ListScrollInfo& info, const wxSize& size)
{
    ScrollBarLayout layout;
    const int range = info.nMax - info.nMin;
    // No layout when the rows fit the page. The second test also keeps the division by range below
    // from dividing by zero when nPage is 0.
    if (static_cast<unsigned>(range) < info.nPage || info.nMax == info.nMin)
        return layout;
    layout.valid = true;

    const int s = size.GetWidth();
    int top = 0, bottom = size.GetHeight();
    layout.upArrow = wxRect(0, top, s, s);
    top += s;
    layout.downArrow = wxRect(0, bottom - s, s, s);
    bottom -= s;
    // A bar shorter than its two arrows has no track.
    bottom = std::max(bottom, top);
    layout.track = wxRect(0, top, s, bottom - top);

    const int64_t trackHeight = bottom - top;
    // With rows 0 to 99, nPage 20, nPos 40 and a bar 16 by 232, the track runs from 16 to 216: the
    // thumb is 200 * 20 / 99 = 40 high and freeTravel is 160.
    const int thumbHeight = static_cast<int>(trackHeight * static_cast<int64_t>(info.nPage) / range);
    const int thumbBottom = std::min(top + thumbHeight, bottom);
    layout.freeTravel = bottom - thumbBottom;
    // The steps from the first top row to the last, 99 + 1 - 20 = 80 in that example, so nPos 40
    // puts the thumb 160 * 40 / 80 = 80 below the up arrow. The test above leaves at least 1 here.
    // A negative nPos counts as 0, as it would wrap in the unsigned product.
    const uint64_t span = static_cast<uint64_t>(static_cast<unsigned>(range)) + 1 - info.nPage;
    const int offset = static_cast<int>(static_cast<uint64_t>(layout.freeTravel) *
                                        static_cast<uint64_t>(std::max(info.nPos, 0)) / span);
    layout.thumb = wxRect(0, top + offset, s, thumbBottom - top);
    return layout;
}

ScrollBarLayout CSkinScrollBar::CurrentLayout() const
{
    ListScrollInfo info;
    if (!ReadScrollInfo(info))
        return ScrollBarLayout();
    return ComputeLayout(info, GetClientSize());
}

void CSkinScrollBar::DrawBackground(wxDC& dc)
{
    const wxSize size = GetClientSize();
    ReportListCtrl* report = ReportList();
    const COLORREF bk = report ? report->GetBkColor() : 0xFFFFFF;
    dc.SetBrush(wxBrush(wxColour(bk & 0xFF, (bk >> 8) & 0xFF, (bk >> 16) & 0xFF)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    SkinListOwner* owner = report ? report->BackgroundOwner() : nullptr;
    if (!owner)
        return;
    const wxPoint source = ReportListCtrl::OriginIn(this, owner->BackgroundWindow());
    owner->Background().Draw(&dc, 0, 0, size.GetWidth(), size.GetHeight(), source.x, source.y);
}

void CSkinScrollBar::DrawParts(wxDC& dc, const wxSize& size, const ListScrollInfo& info)
{
    const ScrollBarLayout layout = ComputeLayout(info, size);
    if (!layout.valid)
        return;
    auto stretch = [&dc](CSkinBitmap* part, const wxRect& r)
    {
        if (part->IsLoaded() && r.GetWidth() > 0 && r.GetHeight() > 0)
            part->DrawStretched(&dc, r.GetX(), r.GetY(), r.GetWidth(), r.GetHeight(), 0, 0, part->Width(),
                                part->Height());
    };
    stretch(GetPart(PART_UP), layout.upArrow);
    stretch(GetPart(PART_DOWN), layout.downArrow);
    stretch(GetPart(PART_TRACK), layout.track);

    CSkinBitmap* thumb = GetPart(PART_THUMB);
    const int tile = thumb->Height();
    // An unloaded thumb has height 0, and with that the loop below would never advance.
    if (tile <= 0 || layout.thumb.GetHeight() <= 0)
        return;
    // Cuts off the last tile: a thumb 40 high with tiles of 16 draws three, and the third shows
    // only its first 8 rows.
    wxDCClipper clip(dc, layout.thumb);
    const int thumbEnd = layout.thumb.GetY() + layout.thumb.GetHeight();
    for (int y = layout.thumb.GetY(); y < thumbEnd; y += tile)
        stretch(thumb, wxRect(layout.thumb.GetX(), y, layout.thumb.GetWidth(), tile));
}

void CSkinScrollBar::PaintTo(wxDC& dc)
{
    DrawBackground(dc);
    ListScrollInfo info;
    if (ReadScrollInfo(info))
        DrawParts(dc, GetClientSize(), info);
}

void CSkinScrollBar::OnPaint(wxPaintEvent&)
{
    // This DC requires the wxBG_STYLE_PAINT background style that Attach sets.
    wxAutoBufferedPaintDC dc(this);
    PaintTo(dc);
}

// True only if the top row really moved, which is what keeps the repeat timer going; at either end
// of the list the repeat thus stops by itself.
bool CSkinScrollBar::Step()
{
    ReportListCtrl* list = ReportList();
    if (!list)
        return false;
    const int before = list->GetTopIndex();
    const ScrollBarLayout layout = CurrentLayout();
    switch (m_held)
    {
    case Held::UP:
        list->ScrollToRow(before - 1);
        break;
    case Held::DOWN:
        list->ScrollToRow(before + 1);
        break;
    case Held::PAGE_UP:
        // Paging stops once the thumb has reached the pointer.
        if (!layout.valid || m_mouse.y >= layout.thumb.GetTop())
            return false;
        list->ScrollToRow(before - list->GetCountPerPage());
        break;
    case Held::PAGE_DOWN:
        if (!layout.valid || m_mouse.y <= layout.thumb.GetBottom())
            return false;
        list->ScrollToRow(before + list->GetCountPerPage());
        break;
    default:
        return false;
    }
    Refresh(false);
    return list->GetTopIndex() != before;
}

void CSkinScrollBar::OnLeftDown(wxMouseEvent& event)
{
    const ScrollBarLayout layout = CurrentLayout();
    if (!layout.valid)
        return;
    m_mouse = event.GetPosition();
    // The thumb lies within the track, so it is tested first; a press on the rest of the track
    // pages towards the pointer.
    if (layout.upArrow.Contains(m_mouse))
        m_held = Held::UP;
    else if (layout.downArrow.Contains(m_mouse))
        m_held = Held::DOWN;
    else if (layout.thumb.Contains(m_mouse))
        m_held = Held::THUMB;
    else if (layout.track.Contains(m_mouse))
        m_held = m_mouse.y < layout.thumb.GetTop() ? Held::PAGE_UP : Held::PAGE_DOWN;
    else
        return;
    if (!HasCapture())
        CaptureMouse();
    if (m_held == Held::THUMB)
    {
        m_grabOffset = m_mouse.y - layout.thumb.GetTop();
        return;
    }
    if (Step())
        m_repeat.StartOnce(REPEAT_DELAY_MS);
}

void CSkinScrollBar::OnMotion(wxMouseEvent& event)
{
    // Stored for the other held parts too, since paging compares it with the thumb at each step.
    m_mouse = event.GetPosition();
    if (m_held != Held::THUMB || !event.LeftIsDown())
        return;
    ReportListCtrl* list = ReportList();
    ListScrollInfo info;
    if (!list || !list->GetScrollInfo(info))
        return;
    const ScrollBarLayout layout = ComputeLayout(info, GetClientSize());
    // A thumb that fills the track cannot be dragged, and freeTravel is a divisor below.
    if (!layout.valid || layout.freeTravel <= 0)
        return;
    // Undoes ComputeLayout's mapping: in its example, a thumb gripped 14 pixels below its top and
    // dragged to y = 111 gives 111 - 14 - 16 = 81.
    const int64_t offset = std::clamp(m_mouse.y - m_grabOffset - layout.track.GetTop(), 0, layout.freeTravel);
    const int64_t span = static_cast<int64_t>(info.nMax) - info.nMin + 1 - info.nPage;
    // Adding half of freeTravel rounds to the nearest row: (81 * 80 + 80) / 160 = 41.
    const int64_t row = info.nMin + (offset * span + layout.freeTravel / 2) / layout.freeTravel;
    list->ScrollToRow(static_cast<int>(row));
    Refresh(false);
}

void CSkinScrollBar::OnRepeat(wxTimerEvent&)
{
    // The timer fires once per start, so a step that moves nothing, or a release, ends the repeat.
    if (m_held != Held::NONE && m_held != Held::THUMB && Step())
        m_repeat.StartOnce(REPEAT_INTERVAL_MS);
}

void CSkinScrollBar::Release()
{
    m_held = Held::NONE;
    m_repeat.Stop();
    if (HasCapture())
        ReleaseMouse();
}

void CSkinScrollBar::OnLeftUp(wxMouseEvent&)
{
    Release();
}

void CSkinScrollBar::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    // The capture is already gone, so ReleaseMouse must not be called as Release does.
    m_held = Held::NONE;
    m_repeat.Stop();
}
