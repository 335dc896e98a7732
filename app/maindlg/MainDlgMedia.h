#pragma once

#include <memory>
#include <string>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/ui/SubListCtrl.h"

class CMainDlg;
class CPreviewCanvas;

// What the card and library models ask of the main window, answered with its prompts, progress window,
// lists and preview canvas.
class MainDlgMediaHost final : public DeviceMediaHost
{
public:
    explicit MainDlgMediaHost(CMainDlg& dlg) : m_dlg(dlg) {}

    std::shared_ptr<const CTextTable> Texts() const override;
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> Choose(const ChooseRequest& request) override;
    void ProgressCaption(const std::string& text) override;
    void ProgressStatus(const std::string& text) override;
    void ProgressLabel(const std::string& text) override;
    void ProgressBegin(int total) override;
    void ProgressNext() override;
    void ProgressShow() override;
    void ProgressClose() override;
    void Wait(std::chrono::milliseconds duration) override;
    void WaitUntil(std::chrono::milliseconds duration, const std::function<bool()>& over) override;
    void RowsChanged(ListKind list) override;
    void DetailsChanged(int control) override;
    void FreeSpaceChanged() override;
    void GreyListText(ListKind list) override;
    std::vector<int> SelectedRows(ListKind list) const override;
    int DetailColumnWidth(int control) const override;
    bool RipRunning() const override;
    std::optional<ImageSize> LoadPreview(const std::filesystem::path& image) override;
    void ClearPreview() override;
    void PlacePreview(const PreviewRect& rect) override;

private:
    CMainDlg& m_dlg;
};

// What the two browsing lists ask of the main dialog, passed on to its methods.
class MainDlgListHost final : public SubListHost
{
public:
    // `activeList` is the window's record of the list pressed last.
    MainDlgListHost(CMainDlg& dlg, int& activeList) : m_dlg(dlg), m_activeList(activeList) {}

    wxWindow* BackgroundWindow() override;
    CSkinBitmap& Background() override;
    void ResetButtonHover() override;
    CGroupListCtrl& PcList() override;
    void SetActiveList(int listKind) override;
    bool PanelOpen() const override;
    void SetPanelPressed(int listKind) override;
    bool Busy() const override;
    std::string DeviceView() const override;
    std::string UiText(std::string_view key) const override;
    std::filesystem::path DataFolder() const override;
    void ShowPCItemDetails(int row) override;
    void ShowDeviceItemDetails(int row) override;
    void EndListDrag() override;
    void DeleteSelectedPCFiles() override;
    void RememberOpenDeviceFolders() override;
    void DeleteSelectedDeviceSaves() override;
    void DeleteSelectedDeviceMedia() override;
    bool IsSaveGroupFolder(const std::string& name) override;
    bool TogglePCGroup(const std::string& name) override;
    bool InsertPCRows() override;
    int GetGroupChildrenHeight(int row) override;
    int GetPCGroupRow(int row) override;
    std::string ReadSfiLine(const std::filesystem::path& path) override;
    void OpenWithPlayer(const std::string& name, const std::filesystem::path& path) override;
    bool IsFolderName(const std::string& name) override;
    void ToggleDeviceFolder(const std::string& name) override;
    bool BuildDeviceTree(int flag) override;
    std::size_t DeviceEntryCount() const override;
    int GetDeviceFolderChildrenHeight(int row) override;
    SubListCtrl& DeviceList() override;
    bool ListDragging() const override;
    void BeginRowDrag(SubListCtrl& list, const wxPoint& point) override;
    int DragSourceList() const override;
    void MoveDragImage(const wxPoint& screenPoint) override;
    void DropOnDevice(int deviceRow) override;
    void DropOnPC(int groupRow) override;
    void DropOnPCList() override;
    void DropOnDeviceList() override;
    bool DropOnPanel(const wxPoint& screenPoint) override;
    void DropShellFiles(const std::vector<std::string>& paths, int groupRow) override;
    int TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& screenPoint) override;
    bool ClearListSelection(int listKind) override;
    std::string GetRowGroupType(int row) override;
    void ShowMessage(const std::string& text) override;
    void EditPCSaveLibrary(int flag) override;
    void CreateSaveGroup(int place, int flag) override;
    void RefreshPCList() override;
    void RefreshDeviceList(bool restoreOpenFolders) override;
    void ConvertSelectedVideo(int flag) override;
    void AddPCFiles() override;

private:
    CMainDlg& m_dlg;
    int& m_activeList;
};

// The main dialog's members of the card and the PC save library.
struct DeviceMediaMembers
{
    std::unique_ptr<MainDlgMediaHost> m_host;
    std::unique_ptr<MainDlgListHost> m_listHost;
    // Made by the start-up once the texts are loaded.
    std::unique_ptr<CDeviceMedia> m_core;
    CPreviewCanvas* m_preview = nullptr;
    // 0 after a press in the PC list, 1 in the device list.
    int m_activeList = 0;
};

// A text of the table by its key's name ("PSPSaveData", or "Group/Name" for a name several groups use);
// empty for a name that is no key.
std::string TextByKeyName(const CTextTable& texts, std::string_view name);
