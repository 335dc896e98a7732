/*
 * Shows selected rows under the pointer while they are dragged. BeginRowDrag() records where the
 * drag started and has BeginListDrag() stack the rows into one masked picture, which the toolkit
 * then draws over the whole screen. WatchedDrags() hands out callbacks that test, move and end the
 * drag, and EndListDrag() puts the state back. All of this shares m_listDrag, whose m_listDragging
 * tells whether a drag is on, with or without a picture.
 */
#include <algorithm>
#include <vector>

#include <wx/dcmemory.h>

#include "app/maindlg/MainCommands.h"
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/ui/SubListCtrl.h"

namespace
{

// The mask colour of drag images.
const wxColour DRAG_MASK(0, 255, 0);
constexpr int DRAG_IMAGE_MAX_HEIGHT = 128;

// One row as a drag shows it: its icon and its text on the mask colour.
wxBitmap RowImage(ReportListCtrl& list, int row, const wxRect& bounds)
{
    // A bitmap cannot have a side of 0, hence the lower limit of 1.
    wxBitmap bitmap(std::max(bounds.GetWidth(), 1), std::max(bounds.GetHeight(), 1), 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(DRAG_MASK));
    dc.Clear();
    int x = 0;
    // Without an icon the text starts at the left edge.
    if (wxImageList* images = list.GetImageList(); images && list.GetItemImage(row) >= 0)
    {
        images->Draw(list.GetItemImage(row), dc, 0, (bounds.GetHeight() - ReportListCtrl::SMALL_ICON) / 2,
                     wxIMAGELIST_DRAW_TRANSPARENT);
        x = ReportListCtrl::SMALL_ICON + 2;
    }
    dc.SetFont(list.GetFont());
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(VisibleText(list.GetItemText(row, 0)), x, (bounds.GetHeight() - dc.GetCharHeight()) / 2);
    // A bitmap can be selected into one DC at a time, so it is let go before the caller selects it
    // into another.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

} // namespace

void EndDragImage(std::unique_ptr<wxGenericDragImage>& image, wxWindow* source)
{
    if (!image)
        return;
    image->Hide();
    // EndDrag() releases the mouse, which is right only while the source still holds it; the
    // capture may have been lost already.
    if (source && source->HasCapture())
        image->EndDrag();
    image.reset();
}

// Returns null when nothing is selected, a row has no rectangle or the picture cannot be stored.
std::unique_ptr<wxImageList> CMainDlg::BeginListDrag(ReportListCtrl& list, wxPoint* hotSpot)
{
    std::vector<int> rows;
    for (int row = list.GetNextItem(-1, ReportListCtrl::SELECTED); row >= 0;
         row = list.GetNextItem(row, ReportListCtrl::SELECTED))
        rows.push_back(row);
    if (rows.empty())
        return nullptr;

    // The union of the rows, stacked: as wide as the widest, as high as all of them.
    int right = 0;
    int bottom = 0;
    std::vector<wxRect> bounds;
    for (int row : rows)
    {
        wxRect r;
        if (!list.GetItemRect(row, r, ReportListCtrl::BOUNDS))
            return nullptr;
        bounds.push_back(r);
        // GetRight() is the last column inside: a row at x 4 with width 100 ends at 103, so the
        // picture must be 104 wide.
        right = std::max(right, r.GetRight() + 1);
        bottom += r.GetHeight();
    }
    // Only the height shrinks. Ten rows of 20 make 200, so the scale is 0.64 and the picture 128
    // high; row 3 then starts at 38 and is 12 high.
    double scale = 1.0;
    if (bottom > DRAG_IMAGE_MAX_HEIGHT)
    {
        scale = static_cast<double>(DRAG_IMAGE_MAX_HEIGHT) / bottom;
        bottom = DRAG_IMAGE_MAX_HEIGHT;
    }
    if (right <= 0 || bottom <= 0)
        return nullptr;

    wxBitmap image(right, bottom, 24);
    {
        // The inner block ends the DC, and so frees the image, before the image list takes it.
        wxMemoryDC dc(image);
        dc.SetBackground(wxBrush(DRAG_MASK));
        dc.Clear();
        for (size_t k = 0; k < rows.size(); ++k)
        {
            const wxRect& r = bounds[k];
            const wxBitmap row = RowImage(list, rows[k], r);
            wxMemoryDC source(const_cast<wxBitmap&>(row));
            const int y = static_cast<int>(static_cast<double>(k) * r.GetHeight() * scale);
            // A strongly shrunk row keeps at least one line.
            const int height = std::max(1, static_cast<int>(r.GetHeight() * scale));
            dc.StretchBlit(r.GetLeft(), y, r.GetWidth(), height, &source, 0, 0, r.GetWidth(), r.GetHeight());
        }
    }
    auto images = std::make_unique<wxImageList>(right, bottom, true, 1);
    if (images->Add(image, DRAG_MASK) < 0)
        return nullptr;
    if (hotSpot)
        *hotSpot = list.ScreenToClient(wxGetMousePosition());
    return images;
}

void CMainDlg::BeginRowDrag(SubListCtrl& list, const wxPoint& point)
{
    // The flags are set before the picture is tried, so a drag whose picture fails still runs and
    // is still cleaned up by EndListDrag().
    m_listDrag.m_noWindowDrag = true;
    m_listDrag.m_listDragging = true;
    m_listDrag.m_dragFromPC = list.m_listKind == SubListCtrl::PC_LIST;
    m_listDrag.m_dragFromDevice = list.m_listKind == SubListCtrl::DEVICE_LIST;
    wxPoint hotSpot;
    m_listDrag.m_dragImage = BeginListDrag(list, &hotSpot);
    m_listDrag.m_hotSpot = point - hotSpot;
    if (!m_listDrag.m_dragImage)
        return;
    // The image follows the pointer over the whole screen, drawn by the toolkit's own drag image.
    m_listDrag.m_shown = std::make_unique<wxGenericDragImage>(m_listDrag.m_dragImage->GetBitmap(0));
    m_listDrag.m_source = &list;
    // The grip is how far the given point lies from the pointer's present place, with negative
    // parts cut to 0: (3, -2) becomes (3, 0).
    const wxPoint grip(std::max(m_listDrag.m_hotSpot.x, 0), std::max(m_listDrag.m_hotSpot.y, 0));
    if (!m_listDrag.m_shown->BeginDrag(grip, &list, true))
    {
        m_listDrag.m_shown.reset();
        return;
    }
    // Moved before it is shown, so the picture first appears at the pointer. Move() takes
    // coordinates of the source list, while m_imageAt keeps screen ones.
    m_listDrag.m_shown->Move(point);
    m_listDrag.m_imageAt = list.ClientToScreen(point);
    m_listDrag.m_shown->Show();
}

void CMainDlg::MoveListDragImage(const wxPoint& screenPoint)
{
    if (!m_listDrag.m_shown || !m_listDrag.m_source)
        return;
    m_listDrag.m_shown->Move(m_listDrag.m_source->ScreenToClient(screenPoint));
    m_listDrag.m_imageAt = screenPoint;
}

std::vector<SkinButtonHost::ListDrag> CMainDlg::WatchedDrags()
{
    // The callbacks hold this dialog's pointer, so they must not be called after it is gone.
    std::vector<SkinButtonHost::ListDrag> drags{{[this] { return m_listDrag.m_listDragging; },
                                                 [this](const wxPoint& screen) { MoveListDragImage(screen); },
                                                 [this] { EndListDrag(); }}};
    // The result rows of the online panel are a separate drag, added while that panel exists.
    if (CRollout* panel = m_online.m_rollout)
        drags.push_back(panel->ResultRowDrag());
    return drags;
}

void CMainDlg::EndListDrag()
{
    // A second call finds the flag cleared and does nothing.
    if (!m_listDrag.m_listDragging)
        return;
    // The picture ends before m_source is cleared, because EndDragImage() asks the source about
    // the mouse capture.
    EndDragImage(m_listDrag.m_shown, m_listDrag.m_source);
    m_listDrag.m_dragImage.reset();
    m_listDrag.m_source = nullptr;
    m_listDrag.m_listDragging = false;
    m_listDrag.m_dragFromPC = false;
    m_listDrag.m_dragFromDevice = false;
}
