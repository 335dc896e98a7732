/*
 * Handles mouse, keyboard, drag and menu input for the PC list and the device list and leaves the
 * file work to m_owner. Both sides run the same code, and IsPcList or the target list picks the
 * branch. A row drag starts in OnBeginDrag, is carried by OnMouseMove and DragOver, and is settled
 * in OnLButtonUp, which ends the drag before it calls the owner's drop method. Groups are flat
 * rows: a row of indent 0 is a header and owns the indented rows below it up to the next header.
 */
#include "app/ui/SubListCtrl.h"

#include <cmath>
#include <cstdint>

#include <wx/dnd.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "platform/text/Text.h"

namespace
{

// Appends a name from a list row as one more component, never as a root of its own.
std::filesystem::path Join(const std::filesystem::path& folder, const std::string& name)
{
    // With the path operator a name that starts with a slash would replace the folder: "Saves" and
    // "/x" give "Saves//x" here, not "/x".
    return std::filesystem::path(folder.string() + "/" + name);
}

bool IsUpOrDown(int key)
{
    return key == WXK_UP || key == WXK_DOWN || key == WXK_NUMPAD_UP || key == WXK_NUMPAD_DOWN;
}

// The row a running drag highlighted last, and its list; one for both lists.
SubListCtrl* s_lastDropList = nullptr;
int s_lastDropRow = -1;

// Files dropped from the desktop go to the list's own handling.
class ShellDropTarget final : public wxFileDropTarget
{
public:
    explicit ShellDropTarget(SubListCtrl& list) : m_list(list) {}

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override
    {
        std::vector<std::string> paths;
        for (const wxString& name : names)
            paths.push_back(name.utf8_string());
        m_list.OnDropFiles(paths, wxPoint(x, y));
        return true;
    }

private:
    SubListCtrl& m_list;
};

} // namespace

SubListCtrl::SubListCtrl() : m_imageList(SMALL_ICON, SMALL_ICON, true, 4)
{
    AddListIcons(m_imageList);
}

bool SubListCtrl::InSaveDataView() const
{
    // The view is recognised by its displayed text, so both strings must come from the same
    // wording. m_owner is read unchecked, so it must be set before the call.
    return platform::text::EqualsNoCase(m_owner->DeviceView(), m_owner->UiText("PSPSaveData"));
}

int SubListCtrl::HitTestCursor()
{
    return GroupRowAt(ScreenToClient(wxGetMousePosition()));
}

// Finds a row first, by hit or by distance, then climbs to its header: with indents 0, 1, 1, 0 a
// hit on row 2 gives row 0. An empty list gives -1.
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
            // Cut to whole pixels, so distances of 5.2 and 5.9 tie and the earlier row stays.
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
    // Runs first because the selection test at the end must see the selection this press leaves;
    // there, a search starting after row - 1 returns row only if row is selected.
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
        // The toggle comes before the rebuild, so the rows are inserted by the new open state.
        // Only rows below the header come or go, so its index still serves for the scrolling
        // afterwards.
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
    // A group Trip holding clip.mp4 reads its type from Saves/Trip/Trip.sfi under the data folder
    // and plays Saves/Trip/clip.mp4.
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
    // Scrolls only if some entry follows the folder: for row 4 that takes at least 6 entries.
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
    if (m_owner->ListDragging())
    {
        if (event.LeftIsDown())
        {
            DragOver(ClientToScreen(m_lastMouse));
        }
        else
        {
            // The button went up where this list did not hear of it, so the drag ends with nothing
            // delivered.
            m_owner->EndListDrag();
            ClearDropHighlight();
        }
    }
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
        // While the owner is busy the key is swallowed; otherwise the default handler still gets
        // it after the deletion.
        if (m_owner->Busy())
            return;
        DeleteSelected();
    }
    DefaultKeyDown(event);
}

// Does not look at Busy itself: the key handler and the menu handler do so before they call it.
void SubListCtrl::DeleteSelected()
{
    if (IsPcList())
    {
        m_owner->DeleteSelectedPCFiles();
        return;
    }
    m_owner->RememberOpenDeviceFolders();
    if (InSaveDataView())
        m_owner->DeleteSelectedDeviceSaves();
    else
        m_owner->DeleteSelectedDeviceMedia();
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
    // Both stay 0 on failure, and 0 is also a valid header, so the result must be tested.
    header = 0;
    offset = 0;
    if (row < 0 || row >= GetItemCount())
        return false;
    for (int r = row; r >= 0; --r)
        if (GetItemIndent(r) == 0)
        {
            // Row 5, two below its header at row 3, gives header 3 and offset 2; a header itself
            // gives offset 0.
            header = r;
            offset = row - r;
            return true;
        }
    return false;
}

// Drags of rows between and inside the lists

SubListCtrl* SubListCtrl::ListAt(const wxPoint& screenPoint)
{
    if (!m_owner)
        return nullptr;
    // A list that is not on screen still has a rectangle, so without the first test it could catch
    // a drop.
    for (SubListCtrl* list : {static_cast<SubListCtrl*>(&m_owner->PcList()), &m_owner->DeviceList()})
        if (list->IsShownOnScreen() && list->GetScreenRect().Contains(screenPoint))
            return list;
    return nullptr;
}

void SubListCtrl::ClearDropHighlight()
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetItemState(row, DROPHILITED))
        {
            SetItemState(row, 0, DROPHILITED);
            Refresh(false);
        }
    // Without this reset DragOver would take the same row as unchanged and leave it unlit.
    if (s_lastDropList == this)
    {
        s_lastDropList = nullptr;
        s_lastDropRow = -1;
    }
}

void SubListCtrl::OnBeginDrag(const wxPoint& point)
{
    if (!m_owner)
        return;
    m_owner->SetActiveList(m_listKind);
    if (m_owner->ListDragging() || GetSelectedCount() == 0)
        return;
    m_owner->EndListDrag();
    m_owner->BeginRowDrag(*this, point);
}

void SubListCtrl::DragOver(const wxPoint& screenPoint)
{
    // The list that got the press keeps the pointer while the button is held, so it follows the pointer
    // over both lists.
    SubListCtrl* target = ListAt(screenPoint);
    const int row = target ? target->HitTest(target->ScreenToClient(screenPoint)) : -1;
    // Repaints only when the target changes, not on each move. Both lists are cleared, as the old
    // row may lie in the other one.
    if (target != s_lastDropList || row != s_lastDropRow)
    {
        m_owner->PcList().ClearDropHighlight();
        m_owner->DeviceList().ClearDropHighlight();
        if (target && row >= 0)
        {
            target->SetItemState(row, DROPHILITED, DROPHILITED);
            target->Refresh(false);
        }
        // Set after the clearing above, which resets both variables.
        s_lastDropList = target;
        s_lastDropRow = row;
    }
    // Above or below a list the pointer scrolls it by one row.
    for (SubListCtrl* list : {static_cast<SubListCtrl*>(&m_owner->PcList()), &m_owner->DeviceList()})
    {
        const wxRect r = list->GetScreenRect();
        if (screenPoint.x < r.GetLeft() || screenPoint.x > r.GetRight())
            continue;
        if (screenPoint.y < r.GetTop())
            list->Scroll(-list->RowHeight());
        else if (screenPoint.y > r.GetBottom())
            list->Scroll(list->RowHeight());
    }
    m_owner->MoveDragImage(screenPoint);
}

void SubListCtrl::OnLButtonUp(wxMouseEvent& event)
{
    DefaultLButtonUp(event);
    if (!m_owner)
        return;
    if (!m_owner->ListDragging())
    {
        m_owner->EndListDrag();
        return;
    }
    // Read before EndListDrag, since ending the drag may clear it.
    const int source = m_owner->DragSourceList();
    const wxPoint screenPoint = ClientToScreen(event.GetPosition());
    SubListCtrl* target = ListAt(screenPoint);
    m_owner->PcList().ClearDropHighlight();
    m_owner->DeviceList().ClearDropHighlight();
    // The drag image goes before the drop's own windows come up.
    m_owner->EndListDrag();
    // The panel is asked only when no list lies under the pointer; if it declines, the drop ends
    // here.
    if (source == PC_LIST && !target && m_owner->DropOnPanel(screenPoint))
        return;
    if (!target)
        return;
    // PC to device passes the row hit, which is negative off the rows, while device to PC passes
    // the group header found from the nearest row. A device drag dropped on the device list in
    // save view does nothing.
    const bool onPc = target == &m_owner->PcList();
    if (source == PC_LIST && !onPc)
        m_owner->DropOnDevice(target->HitTest(target->ScreenToClient(screenPoint)));
    else if (source == PC_LIST)
        m_owner->DropOnPCList();
    else if (source == DEVICE_LIST && onPc)
        m_owner->DropOnPC(target->GroupRowAt(target->ScreenToClient(screenPoint)));
    else if (source == DEVICE_LIST && !target->InSaveDataView())
    {
        m_owner->RememberOpenDeviceFolders();
        m_owner->DropOnDeviceList();
    }
}

// Files from the desktop

void SubListCtrl::AcceptShellDrops()
{
    // The window takes ownership of the target and deletes it, so the reference it holds does not
    // outlive the list.
    SetDropTarget(new ShellDropTarget(*this));
}

void SubListCtrl::OnDropFiles(const std::vector<std::string>& paths, const wxPoint& point)
{
    if (!m_owner)
        return;
    SetFocus();
    // Negative when there is no header to find; the PC list passes it on to the owner all the
    // same.
    const int target = GroupRowAt(point);
    if (target >= 0)
    {
        // Row -1 addresses every row: the old selection goes before the target is selected.
        SetItemState(-1, 0, SELECTED);
        SetItemState(target, SELECTED, SELECTED);
        Refresh(false);
    }
    // On the device list a desktop drop only moves the focus and the selection.
    if (!IsPcList())
        return;
    m_owner->DropShellFiles(paths, target);
}

// The context menu

std::unique_ptr<wxMenu> SubListCtrl::BuildContextMenu(int row)
{
    auto menu = std::make_unique<wxMenu>();
    const auto add = [&](int command, const char* key)
    { menu->Append(MenuItemId(command), wxString::FromUTF8(m_owner->UiText(key))); };
    add(ID_DELETE, "PSPPopUpDelete");
    add(ID_RENAME, "PSPPopUpRename");
    add(ID_CREATE_FOLDER, "PSPPopUpCreateFolder");
    add(ID_REFRESH, "PSPPopUpRefresh");
    add(ID_IMPORT, "PSPPopUpImport");
    add(ID_CONVERT, "PSPPopUpConvertMovie");
    add(ID_ATTACH_IMAGE, "PSPPopupAttachArtwork");
    menu->Delete(MenuItemId(ID_ATTACH_IMAGE));

    // The type is compared as displayed text, and the greying only adds up: import stays open just
    // for PC rows whose type is none of the four named below.
    const std::string type = m_owner->GetRowGroupType(row);
    const auto is = [&](const char* key) { return platform::text::EqualsNoCase(type, m_owner->UiText(key)); };
    const auto grey = [&](std::initializer_list<int> commands)
    {
        for (int command : commands)
            menu->Enable(MenuItemId(command), false);
    };
    if (is("PSPMusic") || is("PSPPhoto"))
        grey({ID_CONVERT, ID_CREATE_FOLDER, ID_IMPORT});
    else if (is("PSPVideo"))
        grey({ID_CREATE_FOLDER, ID_IMPORT});
    else if (is("PSPSaveData"))
    {
        grey({ID_CONVERT, ID_CREATE_FOLDER, ID_IMPORT});
        // Only the label changes; the command stays ID_RENAME, which OnContextCommand sends to
        // EditPCSaveLibrary on the PC list.
        menu->SetLabel(MenuItemId(ID_RENAME), wxString::FromUTF8(m_owner->UiText("PSPPopUpEditSave")));
    }
    else if (type.empty())
        grey({ID_CONVERT});
    if (!IsPcList())
        grey({ID_IMPORT});
    return menu;
}

void SubListCtrl::OnRButtonDown(wxMouseEvent& event)
{
    if (!m_owner)
        return;
    const int row = HitTest(event.GetPosition());
    if (row < 0)
        return;
    // The commands act on the selection and get no row, so the clicked row must become the whole
    // selection before the menu opens.
    m_owner->ClearListSelection(m_listKind);
    SetItemState(row, SELECTED, SELECTED);
    Refresh(false);
    std::unique_ptr<wxMenu> menu = BuildContextMenu(row);
    const int chosen = m_owner->TrackPopupMenu(*this, *menu, ClientToScreen(event.GetPosition()));
    DefaultRButtonDown(event);
    if (chosen != 0)
        OnContextCommand(CommandOfMenuItem(chosen));
}

void SubListCtrl::OnContextCommand(int command)
{
    if (!m_owner)
        return;
    // Import alone is let through while the owner is busy.
    if (command != ID_IMPORT && m_owner->Busy())
        return;
    switch (command)
    {
    case ID_RENAME:
        if (IsPcList())
            m_owner->EditPCSaveLibrary(0);
        else
            m_owner->ShowMessage(m_owner->UiText("PSPMemoryStickFilesCannotRename"));
        break;
    case ID_DELETE:
        DeleteSelected();
        break;
    case ID_CREATE_FOLDER:
        m_owner->CreateSaveGroup(IsPcList() ? 0 : 1, 1);
        break;
    case ID_REFRESH:
        if (IsPcList())
            m_owner->RefreshPCList();
        else
            m_owner->RefreshDeviceList(false);
        break;
    case ID_CONVERT:
        if (IsPcList())
            m_owner->ConvertSelectedVideo(0);
        else
            m_owner->ShowMessage(m_owner->UiText("PSPMemoryVideosCannotConvert"));
        break;
    case ID_IMPORT:
        m_owner->AddPCFiles();
        break;
    default:
        break;
    }
}
