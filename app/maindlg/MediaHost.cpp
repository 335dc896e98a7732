/*
 * Carries requests from the card and library models and from the browsing lists to the main
 * dialog, so that neither has to know its parts. Both hosts hold a reference to the dialog and
 * keep almost no state of their own; most calls are passed straight on. The rest guard against a
 * part that does not exist yet, such as the media, the panel or the preview, and answer with an
 * empty or zero value. Edits asked for by the lists go through the dialog's RunEdit, and messages
 * raised on a worker thread are queued for the main one.
 */
#include "app/maindlg/MainDlgMedia.h"

#include <algorithm>
#include <chrono>

#include <wx/dialog.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/PreviewCanvas.h"
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/shell/MainApp.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"

// Finds a text by its bare key name or by the last part of its group and the name. A key "Ok" in
// group "Main/Buttons" answers to "Ok" and "Buttons/Ok", but not to "Main/Buttons/Ok". The first
// match in key order wins, so a bare name used in several groups gives the earliest; an unknown
// name gives an empty text.
std::string TextByKeyName(const CTextTable& texts, std::string_view name)
{
    for (size_t i = 0; i < TEXT_KEY_COUNT; ++i)
    {
        const TextKey key = static_cast<TextKey>(i);
        const TextKeyInfo& info = KeyInfo(key);
        const size_t slash = info.group.rfind('/');
        const std::string_view lastGroup =
            slash == std::string_view::npos ? info.group : info.group.substr(slash + 1);
        // The length is compared first: for "Buttons/Ok" it must be 7 + 1 + 2 = 10. Only then is
        // it certain that the index of the slash lies inside the name.
        if (name == info.name ||
            (name.size() == lastGroup.size() + 1 + info.name.size() &&
             name.substr(0, lastGroup.size()) == lastGroup && name[lastGroup.size()] == '/' &&
             name.substr(lastGroup.size() + 1) == info.name))
            return texts[key];
    }
    return {};
}

// The card and library models ask the main window.

std::shared_ptr<const CTextTable> MainDlgMediaHost::Texts() const
{
    return m_dlg.Texts();
}

void MainDlgMediaHost::ShowMessage(const std::string& text)
{
    if (wxThread::IsMain())
    {
        m_dlg.ShowInformation(text);
        return;
    }
    // A worker's message belongs to the main window.
    CMainDlg* dlg = &m_dlg;
    // The text is captured by value, because the worker goes on at once and its string may be gone
    // before the message is shown.
    m_dlg.CallAfter([dlg, text] { dlg->ShowInformation(text); });
}

bool MainDlgMediaHost::AskYesNo(const std::string& text)
{
    return m_dlg.AskYesNo(text);
}

// Cancelling and confirming without a chosen text both give nullopt, so a caller that gets a value
// has a non-empty one.
std::optional<std::string> MainDlgMediaHost::Choose(const ChooseRequest& request)
{
    CChooseDlg chooser(&m_dlg);
    chooser.m_caption = request.caption;
    chooser.m_message = request.message;
    chooser.m_okText = request.okText;
    chooser.m_cancelText = request.cancelText;
    chooser.m_choices = request.choices;
    if (m_dlg.Prompts().RunModal(chooser) != IDOK || chooser.m_chosenText.empty())
        return std::nullopt;
    return chooser.m_chosenText;
}

void MainDlgMediaHost::ProgressCaption(const std::string& text)
{
    m_dlg.Progress().SetCaption(text);
}

void MainDlgMediaHost::ProgressStatus(const std::string& text)
{
    m_dlg.Progress().SetStatusText(text);
}

void MainDlgMediaHost::ProgressLabel(const std::string& text)
{
    m_dlg.Progress().SetLabelText(text);
}

// The leading :: picks the free function; inside the class the plain name would find this method
// instead.
void MainDlgMediaHost::ProgressBegin(int total)
{
    ::ProgressBegin(&m_dlg.Progress(), total);
}

void MainDlgMediaHost::ProgressNext()
{
    ::ProgressNext(&m_dlg.Progress());
}

// Centred before it is shown, so the window does not jump. Without a window nothing happens.
void MainDlgMediaHost::ProgressShow()
{
    if (wxDialog* window = m_dlg.Progress().GetWindow())
    {
        m_dlg.Progress().Centre();
        window->Show();
    }
}

void MainDlgMediaHost::ProgressClose()
{
    m_dlg.Progress().DestroyWindow();
}

// A pause that nothing cuts short: the condition is false every time.
void MainDlgMediaHost::Wait(std::chrono::milliseconds duration)
{
    WaitUntil(duration, [] { return false; });
}

// Runs on until the time is up or `over` returns true, which is asked before each slice. With a
// duration of zero or less it returns without asking `over` or handling any messages.
void MainDlgMediaHost::WaitUntil(std::chrono::milliseconds duration, const std::function<bool()>& over)
{
    // The progress window stays readable and painted while the pause runs.
    const auto end = std::chrono::steady_clock::now() + duration;
    // The steady clock keeps the length of the pause right even if the system time is changed
    // meanwhile.
    for (auto now = std::chrono::steady_clock::now(); now < end && !over();
         now = std::chrono::steady_clock::now())
    {
        m_dlg.Progress().PumpMessages(0);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // Sleeps in slices of at most 10 ms so that messages and `over` get their turn: with 25 ms
        // left, about 10, 10 and 5. A rest under 1 ms is cut to 0 by the cast and raised to 1,
        // which keeps the loop from spinning.
        wxMilliSleep(
            static_cast<unsigned long>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, 10)));
    }
}

void MainDlgMediaHost::RowsChanged(ListKind list)
{
    m_dlg.ShowListRows(list);
}

void MainDlgMediaHost::DetailsChanged(int control)
{
    m_dlg.ShowDetailRows(control);
}

void MainDlgMediaHost::FreeSpaceChanged()
{
    m_dlg.ShowFreeSpace();
}

// Does nothing when the skin brings its own list colours. The casts give both branches one common
// pointer type.
void MainDlgMediaHost::GreyListText(ListKind list)
{
    if (!m_dlg.Skin().m_skinListColours)
        (list == ListKind::PC ? static_cast<ReportListCtrl*>(m_dlg.PcList())
                              : static_cast<ReportListCtrl*>(m_dlg.DeviceList()))
            ->SetTextColor(0x515151);
}

// Starts before the first row and continues from each row found, so the result is in ascending
// order, and empty when nothing is selected.
std::vector<int> MainDlgMediaHost::SelectedRows(ListKind list) const
{
    const ReportListCtrl* control = list == ListKind::PC ? static_cast<ReportListCtrl*>(m_dlg.PcList())
                                                         : static_cast<ReportListCtrl*>(m_dlg.DeviceList());
    std::vector<int> rows;
    for (int row = control->GetNextItem(-1, ReportListCtrl::SELECTED); row >= 0;
         row = control->GetNextItem(row, ReportListCtrl::SELECTED))
        rows.push_back(row);
    return rows;
}

// A list that has no columns yet answers with its whole client width. Any control other than
// IDC_DESC_LIST means the detail list.
int MainDlgMediaHost::DetailColumnWidth(int control) const
{
    const CStatsListCtrl* list = control == IDC_DESC_LIST ? m_dlg.DescList() : m_dlg.DetailList();
    return list->GetColumnCount() > 0 ? list->GetColumnWidth(0) : list->GetClientSize().GetWidth();
}

bool MainDlgMediaHost::RipRunning() const
{
    return m_dlg.Busy().m_ripBusy;
}

// Without a canvas the answer is nullopt.
std::optional<ImageSize> MainDlgMediaHost::LoadPreview(const std::filesystem::path& image)
{
    return m_dlg.PreviewCanvas() ? m_dlg.PreviewCanvas()->SetImage(image) : std::nullopt;
}

void MainDlgMediaHost::ClearPreview()
{
    if (m_dlg.PreviewCanvas())
        m_dlg.PreviewCanvas()->ClearImage();
}

void MainDlgMediaHost::PlacePreview(const PreviewRect& rect)
{
    if (CPreviewCanvas* canvas = m_dlg.PreviewCanvas())
    {
        // Negative sizes are raised to 0, because wxWidgets gives -1 a special meaning instead of
        // treating it as a size.
        canvas->SetSize(rect.x, rect.y, std::max(rect.width, 0), std::max(rect.height, 0));
        canvas->Refresh(false);
    }
}

// The browsing lists ask the main dialog.

wxWindow* MainDlgListHost::BackgroundWindow()
{
    return &m_dlg;
}

CSkinBitmap& MainDlgListHost::Background()
{
    return m_dlg.Background();
}

void MainDlgListHost::ResetButtonHover()
{
    m_dlg.ResetButtonHover();
}

CGroupListCtrl& MainDlgListHost::PcList()
{
    return *m_dlg.PcList();
}

void MainDlgListHost::SetActiveList(int listKind)
{
    m_activeList = listKind;
}

// Both the open flag and the panel object are required; DropOnPanel relies on this before it uses
// the panel.
bool MainDlgListHost::PanelOpen() const
{
    return m_dlg.Online().m_panelOpen && m_dlg.Rollout() != nullptr;
}

// Sets both flags on every call, so a press in one list clears the other's, and a value that is
// neither list clears both.
void MainDlgListHost::SetPanelPressed(int listKind)
{
    // The panel's result list learns where a drop comes from.
    if (CRollout* panel = m_dlg.Rollout())
    {
        panel->m_pcListPress = listKind == SubListCtrl::PC_LIST;
        panel->m_deviceListPress = listKind == SubListCtrl::DEVICE_LIST;
    }
}

// True means the panel has taken the drop, false that the point is not over its result list or the
// panel is not open.
bool MainDlgListHost::DropOnPanel(const wxPoint& screenPoint)
{
    CRollout* panel = m_dlg.Rollout();
    // PanelOpen comes first: it rules out a null panel before the result list is asked for.
    if (!PanelOpen() || !panel->ResultList()->GetScreenRect().Contains(screenPoint))
        return false;
    // Saves are shared under the nickname: without one the user is asked for it first.
    if (m_dlg.NickName().empty())
    {
        m_dlg.ShowInformation(m_dlg.Text(TextKey::EnterNickName));
        m_dlg.RunUserConfig();
        // The drop counts as taken though nothing was shared; after entering a nickname the user
        // has to drag again.
        return true;
    }
    panel->SubmitSelectedSaves();
    return true;
}

// Ripping and converting both count here, whereas the media host's RipRunning looks at the rip
// alone.
bool MainDlgListHost::Busy() const
{
    return m_dlg.Busy().m_ripBusy || m_dlg.Busy().m_convertBusy;
}

std::string MainDlgListHost::DeviceView() const
{
    return m_dlg.HasMedia() ? m_dlg.Media().Device().m_deviceView : std::string();
}

// The local shared pointer keeps the text table alive while the key is looked up in it.
std::string MainDlgListHost::UiText(std::string_view key) const
{
    const auto texts = m_dlg.Texts();
    return texts ? TextByKeyName(*texts, key) : std::string();
}

std::filesystem::path MainDlgListHost::DataFolder() const
{
    return m_dlg.DataFolder();
}

void MainDlgListHost::ShowPCItemDetails(int row)
{
    m_dlg.ShowPCItemDetails(row);
}

void MainDlgListHost::ShowDeviceItemDetails(int row)
{
    m_dlg.ShowDeviceItemDetails(row);
}

void MainDlgListHost::EndListDrag()
{
    m_dlg.EndListDrag();
}

void MainDlgListHost::DeleteSelectedPCFiles()
{
    m_dlg.RunEdit([](CLibraryEdit& e) { e.DeleteSelectedPCFiles(); });
}

void MainDlgListHost::RememberOpenDeviceFolders()
{
    m_dlg.RememberOpenDeviceFolders();
}

void MainDlgListHost::DeleteSelectedDeviceSaves()
{
    m_dlg.RunEdit([](CLibraryEdit& e) { e.DeleteSelectedDeviceSaves(); });
}

void MainDlgListHost::DeleteSelectedDeviceMedia()
{
    m_dlg.RunEdit([](CLibraryEdit& e) { e.DeleteSelectedDeviceMedia(); });
}

bool MainDlgListHost::IsSaveGroupFolder(const std::string& name)
{
    return m_dlg.IsSaveGroupFolder(name);
}

bool MainDlgListHost::TogglePCGroup(const std::string& name)
{
    return m_dlg.TogglePCGroup(name);
}

bool MainDlgListHost::InsertPCRows()
{
    return m_dlg.InsertPCRows();
}

// The height of row 0 serves as the height of one row. An empty list gives 0, and so does a dialog
// without media.
int MainDlgListHost::GetGroupChildrenHeight(int row)
{
    wxRect rect;
    const int height = m_dlg.PcList()->GetItemRect(0, rect, ReportListCtrl::LABEL) ? rect.GetHeight() : 0;
    return m_dlg.HasMedia() ? m_dlg.Media().GetGroupChildrenHeight(row, height) : 0;
}

int MainDlgListHost::GetPCGroupRow(int row)
{
    return m_dlg.GetPCGroupRow(row);
}

std::string MainDlgListHost::ReadSfiLine(const std::filesystem::path& path)
{
    return m_dlg.ReadSfiLine(path.string());
}

void MainDlgListHost::OpenWithPlayer(const std::string& name, const std::filesystem::path& path)
{
    m_dlg.OpenWithPlayer(name, path.string());
}

// The :: calls the free function; without it this method would call itself without end.
bool MainDlgListHost::IsFolderName(const std::string& name)
{
    return ::IsFolderName(name);
}

void MainDlgListHost::ToggleDeviceFolder(const std::string& name)
{
    m_dlg.ToggleDeviceFolder(name);
}

bool MainDlgListHost::BuildDeviceTree(int flag)
{
    return m_dlg.BuildDeviceTree(flag != 0);
}

std::size_t MainDlgListHost::DeviceEntryCount() const
{
    return m_dlg.HasMedia() ? m_dlg.Media().Device().m_entries.size() : 0;
}

// Measures as GetGroupChildrenHeight does, but with the first row of the device list.
int MainDlgListHost::GetDeviceFolderChildrenHeight(int row)
{
    wxRect rect;
    const int height = m_dlg.DeviceList()->GetItemRect(0, rect, ReportListCtrl::LABEL) ? rect.GetHeight() : 0;
    return m_dlg.HasMedia() ? m_dlg.Media().GetDeviceFolderChildrenHeight(row, height) : 0;
}

SubListCtrl& MainDlgListHost::DeviceList()
{
    return *m_dlg.DeviceList();
}

bool MainDlgListHost::ListDragging() const
{
    return m_dlg.ListDrag().m_listDragging;
}

void MainDlgListHost::BeginRowDrag(SubListCtrl& list, const wxPoint& point)
{
    m_dlg.BeginRowDrag(list, point);
}

// Gives the list the drag began in, as the same constants that SetPanelPressed compares with, or
// -1 when neither flag is set. The PC flag is tested first.
int MainDlgListHost::DragSourceList() const
{
    if (m_dlg.ListDrag().m_dragFromPC)
        return SubListCtrl::PC_LIST;
    if (m_dlg.ListDrag().m_dragFromDevice)
        return SubListCtrl::DEVICE_LIST;
    return -1;
}

void MainDlgListHost::MoveDragImage(const wxPoint& screenPoint)
{
    m_dlg.MoveListDragImage(screenPoint);
}

// Takes rows dragged from the PC list; a move within the device list goes through
// DropOnDeviceList.
void MainDlgListHost::DropOnDevice(int deviceRow)
{
    m_dlg.DropPCRowsOnDevice(deviceRow);
}

// The reverse of DropOnDevice: the rows come from the device list, while DropOnPCList moves rows
// within the PC list.
void MainDlgListHost::DropOnPC(int groupRow)
{
    m_dlg.DropDeviceRowsOnPC(groupRow);
}

void MainDlgListHost::DropOnPCList()
{
    m_dlg.MoveRowsInsideList(ListKind::PC);
}

void MainDlgListHost::DropOnDeviceList()
{
    m_dlg.MoveRowsInsideList(ListKind::Device);
}

void MainDlgListHost::DropShellFiles(const std::vector<std::string>& paths, int groupRow)
{
    m_dlg.DropShellFiles(paths, groupRow);
}

int MainDlgListHost::TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& screenPoint)
{
    return m_dlg.Prompts().TrackPopupMenu(owner, menu, screenPoint);
}

bool MainDlgListHost::ClearListSelection(int listKind)
{
    return m_dlg.ClearListSelection(listKind);
}

// The row is looked up only when the media exist; before that each row has an empty type.
std::string MainDlgListHost::GetRowGroupType(int row)
{
    return m_dlg.HasMedia() ? m_dlg.GetPCRowGroupType(row) : std::string();
}

void MainDlgListHost::ShowMessage(const std::string& text)
{
    m_dlg.ShowInformation(text);
}

void MainDlgListHost::EditPCSaveLibrary(int flag)
{
    m_dlg.RunEdit([flag](CLibraryEdit& e) { e.EditPCSaveLibrary(flag != 0); });
}

// The second argument is not used; only the place reaches the edit.
void MainDlgListHost::CreateSaveGroup(int place, int)
{
    m_dlg.RunEdit([place](CLibraryEdit& e) { e.CreateSaveGroup(place); });
}

// Does nothing until the media exist, as RefreshDeviceList below.
void MainDlgListHost::RefreshPCList()
{
    if (m_dlg.HasMedia())
        m_dlg.RefreshPCList();
}

void MainDlgListHost::RefreshDeviceList(bool restoreOpenFolders)
{
    if (m_dlg.HasMedia())
        m_dlg.RefreshDeviceList(restoreOpenFolders);
}

// The argument is ignored, and the dialog is passed false in every case.
void MainDlgListHost::ConvertSelectedVideo(int)
{
    m_dlg.ConvertSelectedVideo(false);
}

void MainDlgListHost::AddPCFiles()
{
    m_dlg.AddPCFiles();
}
