#include "app/ui/SubListCtrl.h"

#include <cmath>
#include <cstdint>

#include <wx/utils.h>

#include "platform/text/Text.h"

namespace
{

// Appends a name from a list row as one more component, never as a root of its own.
std::filesystem::path Join(const std::filesystem::path& folder, const std::string& name)
{
    return std::filesystem::path(folder.string() + "/" + name);
}

bool IsUpOrDown(int key)
{
    return key == WXK_UP || key == WXK_DOWN || key == WXK_NUMPAD_UP || key == WXK_NUMPAD_DOWN;
}

} // namespace

SubListCtrl::SubListCtrl() : m_imageList(SMALL_ICON, SMALL_ICON, true, 4)
{
    AddListIcons(m_imageList);
}

bool SubListCtrl::InSaveDataView() const
{
    return platform::text::EqualsNoCase(m_owner->DeviceView(), m_owner->UiText("PSPSaveData"));
}

int SubListCtrl::HitTestCursor()
{
    return GroupRowAt(ScreenToClient(wxGetMousePosition()));
}

int SubListCtrl::GroupRowAt(const wxPoint& point) const
{
    int row = HitTest(point);
    if (row < 0)
    {
        // Off the rows: the row whose centre is nearest, the first of equally near ones.
        row = GetItemCount() - 1;
        int64_t best = 0x7FFFFFFF;
        for (int i = 0; i < GetItemCount(); ++i)
        {
            wxRect r;
            if (!GetItemRect(i, r, BOUNDS))
                continue;
            const int64_t cx = (int64_t{r.GetLeft()} + r.GetLeft() + r.GetWidth()) / 2;
            const int64_t cy = (int64_t{r.GetTop()} + r.GetTop() + r.GetHeight()) / 2;
            const int64_t dx = point.x - cx, dy = point.y - cy;
            const auto d = static_cast<int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
            if (d < best)
            {
                best = d;
                row = i;
            }
        }
    }
    for (; row >= 0; --row)
        if (GetItemIndent(row) == 0)
            return row;
    return -1;
}

void SubListCtrl::OnLButtonDown(wxMouseEvent& event)
{
    if (!m_owner)
        return;
    if (m_owner->PanelOpen())
        m_owner->SetPanelPressed(IsPcList() ? PC_LIST : DEVICE_LIST);
    DefaultLButtonDown(event);
    const int row = HitTest(event.GetPosition());
    if (!IsPcList())
    {
        m_owner->SetActiveList(DEVICE_LIST);
        if (row >= 0)
            m_owner->ShowDeviceItemDetails(row);
        return;
    }
    m_owner->SetActiveList(PC_LIST);
    if (row >= 0)
        m_owner->ShowPCItemDetails(row);
    // A press off the selection ends a drag that is still around.
    if (row < 0 || GetNextItem(row - 1, SELECTED) != row)
        m_owner->EndListDrag();
}

void SubListCtrl::OnLButtonDblClk(wxMouseEvent& event)
{
    if (!m_owner)
        return;
    const int row = HitTest(event.GetPosition());
    if (IsPcList())
        PcListDblClk(row);
    else
        DeviceListDblClk(event, row);
}

void SubListCtrl::PcListDblClk(int row)
{
    const std::string name = GetItemText(row, 0);
    if (m_owner->IsSaveGroupFolder(name))
    {
        m_owner->TogglePCGroup(name);
        DeleteAllItems();
        m_owner->InsertPCRows();
        EnsureVisible(row, true);
        Scroll(m_owner->GetGroupChildrenHeight(row));
        return;
    }
    const std::string group = GetItemText(m_owner->GetPCGroupRow(row), 0);
    if (group.empty())
        return;
    const std::filesystem::path groupFolder = Join(Join(m_owner->DataFolder(), "Saves"), group);
    const std::string type = m_owner->ReadSfiLine(Join(groupFolder, group + ".sfi"));
    // Save containers are not played.
    if (platform::text::EqualsNoCase(type, m_owner->UiText("PSPSaveData")))
        return;
    if (m_owner->Busy())
        return;
    m_owner->OpenWithPlayer(name, Join(groupFolder, name));
}

void SubListCtrl::DeviceListDblClk(wxMouseEvent& event, int row)
{
    if (InSaveDataView())
    {
        DefaultLButtonDblClk(event);
        return;
    }
    const std::string name = GetItemText(row, 0);
    if (!m_owner->IsFolderName(name))
    {
        // Nothing is played from the device.
        DefaultLButtonDblClk(event);
        return;
    }
    m_owner->ToggleDeviceFolder(name);
    DeleteAllItems();
    m_owner->BuildDeviceTree(0);
    if (m_owner->DeviceEntryCount() > static_cast<std::size_t>(row + 1))
    {
        EnsureVisible(row, true);
        Scroll(m_owner->GetDeviceFolderChildrenHeight(row));
    }
}

void SubListCtrl::OnDblClk(const wxPoint&)
{
    if (m_owner)
        m_owner->EndListDrag();
}

void SubListCtrl::OnMouseMove(wxMouseEvent& event)
{
    if (!m_owner)
        return;
    m_lastMouse = event.GetPosition();
    m_owner->ResetButtonHover();
    unsigned flags = 0;
    const int row = HitTest(m_lastMouse, &flags);
    if (row >= 0 && (flags & HT_NOWHERE))
        m_owner->PcList().SetItemState(row, SELECTED, SELECTED);
    DefaultMouseMove(event);
}

void SubListCtrl::OnKeyDown(wxKeyEvent& event)
{
    if (!m_owner)
        return;
    const int key = event.GetKeyCode();
    if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE)
    {
        if (m_owner->Busy())
            return;
        if (IsPcList())
        {
            m_owner->DeleteSelectedPCFiles();
        }
        else
        {
            m_owner->RememberOpenDeviceFolders();
            if (InSaveDataView())
                m_owner->DeleteSelectedDeviceSaves();
            else
                m_owner->DeleteSelectedDeviceMedia();
        }
    }
    DefaultKeyDown(event);
}

void SubListCtrl::OnKeyUp(wxKeyEvent& event)
{
    if (!m_owner)
        return;
    if (IsUpOrDown(event.GetKeyCode()))
    {
        const int first = m_owner->PcList().GetNextItem(-1, SELECTED);
        if (first >= 0)
            m_owner->ShowPCItemDetails(first);
    }
    event.Skip();
}

void SubListCtrl::OnListKeyDown(int key)
{
    if (IsUpOrDown(key))
        Refresh(false);
}

bool CGroupListCtrl::FindGroupHeader(int& header, int& offset, int row) const
{
    header = 0;
    offset = 0;
    if (row < 0 || row >= GetItemCount())
        return false;
    for (int r = row; r >= 0; --r)
        if (GetItemIndent(r) == 0)
        {
            header = r;
            offset = row - r;
            return true;
        }
    return false;
}
