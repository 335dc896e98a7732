#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <wx/gdicmn.h>
#include <wx/imaglist.h>

#include "app/ui/ListIcons.h"
#include "app/ui/ReportListCtrl.h"

class CGroupListCtrl;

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
};

// The browsing list of the main window: the device list, and (as CGroupListCtrl) the PC list. Rows of indent
// 0 are groups or folders, image 1 closed and 3 open, with their entries indented under the open ones.
class SubListCtrl : public ReportListCtrl
{
public:
    static constexpr int PC_LIST = 0;
    static constexpr int DEVICE_LIST = 1;

    SubListCtrl();
    ~SubListCtrl() override = default;

    SkinListOwner* BackgroundOwner() const override { return m_owner; }

    // The row of indent 0 that the mouse cursor's position belongs to, or -1.
    int HitTestCursor();
    // The same for a point in client coordinates.
    int GroupRowAt(const wxPoint& point) const;
    void DetachOwner() { m_owner = nullptr; }

    // Set together by the main window when it applies its skin; while the owner is null the handlers do
    // nothing.
    SubListHost* m_owner = nullptr;
    wxImageList m_imageList;
    int m_listKind = PC_LIST;
    wxPoint m_lastMouse;

protected:
    void OnLButtonDown(wxMouseEvent& event) override;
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
