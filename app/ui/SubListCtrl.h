#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/imaglist.h>

#include "app/ui/ListIcons.h"
#include "app/ui/ReportListCtrl.h"

class CGroupListCtrl;
class SubListCtrl;
class wxMenu;

// What the two browsing lists ask of the main dialog, which implements it. The lists keep no model of their
// own: clicks, double clicks and keys become these calls.
class SubListHost : public SkinListOwner
{
public:
    // The PC list (control 1003).
    virtual CGroupListCtrl& PcList() = 0;
    // m_activeList: 0 after a press in the PC list, 1 in the device list.
    virtual void SetActiveList(int listKind) = 0;
    // The online panel is open or sliding open.
    virtual bool PanelOpen() const = 0;
    // Sets the panel's PC-press flag (listKind 0) or device-press flag (1).
    virtual void SetPanelPressed(int listKind) = 0;
    // A CD rip or a video conversion runs.
    virtual bool Busy() const = 0;
    // The media view the device list shows.
    virtual std::string DeviceView() const = 0;
    // A text of the UI text table by its key ("PSPSaveData").
    virtual std::string UiText(std::string_view key) const = 0;
    virtual std::filesystem::path DataFolder() const = 0;

    virtual void ShowPCItemDetails(int row) = 0;
    virtual void ShowDeviceItemDetails(int row) = 0;
    virtual void EndListDrag() = 0;

    virtual void DeleteSelectedPCFiles() = 0;
    virtual void RememberOpenDeviceFolders() = 0;
    virtual void DeleteSelectedDeviceSaves() = 0;
    virtual void DeleteSelectedDeviceMedia() = 0;

    virtual bool IsSaveGroupFolder(const std::string& name) = 0;
    virtual bool TogglePCGroup(const std::string& name) = 0;
    virtual bool InsertPCRows() = 0;
    virtual int GetGroupChildrenHeight(int row) = 0;
    virtual int GetPCGroupRow(int row) = 0;
    virtual std::string ReadSfiLine(const std::filesystem::path& path) = 0;
    virtual void OpenWithPlayer(const std::string& name, const std::filesystem::path& path) = 0;

    virtual bool IsFolderName(const std::string& name) = 0;
    virtual void ToggleDeviceFolder(const std::string& name) = 0;
    virtual bool BuildDeviceTree(int flag) = 0;
    // How many entries the device model holds.
    virtual std::size_t DeviceEntryCount() const = 0;
    virtual int GetDeviceFolderChildrenHeight(int row) = 0;

    // The device list (control 1004).
    virtual SubListCtrl& DeviceList() = 0;
    // A drag of rows runs (the list-drag flag).
    virtual bool ListDragging() const = 0;
    // Starts a drag of the list's selected rows pressed at `point` (client coordinates): the drag image, the
    // list-drag flag and the list the drag comes from.
    virtual void BeginRowDrag(SubListCtrl& list, const wxPoint& point) = 0;
    // The list the running drag came from: 0 the PC list, 1 the device list, -1 none.
    virtual int DragSourceList() const = 0;
    // Moves the drag image to the pointer (screen coordinates).
    virtual void MoveDragImage(const wxPoint& screenPoint) = 0;
    // PC rows dropped on the device list, on the device row given (-1 for none).
    virtual void DropOnDevice(int deviceRow) = 0;
    // Device rows dropped on the PC list, on the group row given (-1 for none).
    virtual void DropOnPC(int groupRow) = 0;
    // Rows dropped inside the list they came from.
    virtual void DropOnPCList() = 0;
    virtual void DropOnDeviceList() = 0;
    // PC rows released over the screen point: true when the online panel's result list lies there and took
    // them.
    virtual bool DropOnPanel(const wxPoint& screenPoint) { return false; }
    // Files and folders of the desktop dropped on the PC list, on the group row given (-1 for none).
    virtual void DropShellFiles(const std::vector<std::string>& paths, int groupRow) = 0;

    // The context menu: shown at a point on the screen; the id of the item chosen, 0 for none.
    virtual int TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& screenPoint) = 0;
    virtual bool ClearListSelection(int listKind) = 0;
    // The type text of the group of the PC list's row with that index; empty for a group row.
    virtual std::string GetRowGroupType(int row) = 0;
    // An information box with the message caption.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void EditPCSaveLibrary(int flag) = 0;
    virtual void CreateSaveGroup(int place, int flag) = 0;
    virtual void RefreshPCList() = 0;
    virtual void RefreshDeviceList(bool restoreOpenFolders) = 0;
    virtual void ConvertSelectedVideo(int flag) = 0;
    virtual void AddPCFiles() = 0;
};

// The browsing list of the main window: the device list, and (as CGroupListCtrl) the PC list. Rows of indent
// 0 are groups or folders, image 1 closed and 3 open, with their entries indented under the open ones.
class SubListCtrl : public ReportListCtrl
{
public:
    static constexpr int PC_LIST = 0;
    static constexpr int DEVICE_LIST = 1;
    // Commands of the context menu (menu 230).
    static constexpr int ID_RENAME = 32824;
    static constexpr int ID_DELETE = 32825;
    static constexpr int ID_CREATE_FOLDER = 32826;
    static constexpr int ID_REFRESH = 32827;
    static constexpr int ID_CONVERT = 32833;
    static constexpr int ID_ATTACH_IMAGE = 32838;
    static constexpr int ID_IMPORT = 32852;
    // The toolkit's id of a menu command: the program's numbers from 32768 up travel shifted below 0x7fff.
    static constexpr int MenuItemId(int command) { return command - 0x8000 + 0x6000; }
    static constexpr int CommandOfMenuItem(int id) { return id - 0x6000 + 0x8000; }

    SubListCtrl();
    ~SubListCtrl() override = default;

    SkinListOwner* BackgroundOwner() const override { return m_owner; }

    // The row of indent 0 that the mouse cursor's position belongs to, or -1.
    int HitTestCursor();
    // The same for a point in client coordinates.
    int GroupRowAt(const wxPoint& point) const;
    void DetachOwner() { m_owner = nullptr; }

    // The context menu of a row, with its texts and greyed items.
    std::unique_ptr<wxMenu> BuildContextMenu(int row);
    // A command of the context menu, by the program's number.
    void OnContextCommand(int command);
    // Files dropped from the desktop at a point of the list (client coordinates).
    void OnDropFiles(const std::vector<std::string>& paths, const wxPoint& point);
    // Takes files dropped from the desktop; the main window gives this to the PC list only.
    void AcceptShellDrops();
    // The browsing list under a point of the screen, if any.
    SubListCtrl* ListAt(const wxPoint& screenPoint);
    // Removes the drop highlight from every row.
    void ClearDropHighlight();

    // Set together by the main window when it applies its skin; while the owner is null the handlers do
    // nothing.
    SubListHost* m_owner = nullptr;
    wxImageList m_imageList;
    int m_listKind = PC_LIST;
    wxPoint m_lastMouse;

protected:
    void OnLButtonDown(wxMouseEvent& event) override;
    void OnLButtonUp(wxMouseEvent& event) override;
    void OnRButtonDown(wxMouseEvent& event) override;
    void OnBeginDrag(const wxPoint& point) override;
    void OnLButtonDblClk(wxMouseEvent& event) override;
    void OnMouseMove(wxMouseEvent& event) override;
    void OnKeyDown(wxKeyEvent& event) override;
    void OnKeyUp(wxKeyEvent& event) override;
    void OnDblClk(const wxPoint& point) override;
    void OnListKeyDown(int key) override;

private:
    bool IsPcList() const { return m_listKind == PC_LIST; }
    bool InSaveDataView() const;
    void PcListDblClk(int row);
    void DeviceListDblClk(wxMouseEvent& event, int row);
    void DeleteSelected();
    void DragOver(const wxPoint& screenPoint);
};

// The PC list: a browsing list that also finds the group row above any row.
class CGroupListCtrl final : public SubListCtrl
{
public:
    ~CGroupListCtrl() override = default;

    // The nearest row of indent 0 at or above row, and how far above it is; false (both 0) when row is out
    // of range or no row above it has indent 0.
    bool FindGroupHeader(int& header, int& offset, int row) const;
};
