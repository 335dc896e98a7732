/*
 * Starts the device side of the main dialog and shows what its media core finds.
 * StartDeviceLists() builds the hosts and then the core, which holds the rows, the details and the
 * free-space figures. ShowListRows() and ShowDetailRows() copy the core's rows into the controls,
 * ShowFreeSpace() paints the memory bar from its used share, and many other methods pass a call
 * straight on. Those without a HasMedia() test need StartDeviceLists() to have run.
 */
#include <algorithm>

#include <wx/dcclient.h>

#include "app/devicemedia/PreviewCanvas.h"
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/MainDlgMedia.h"
#include "app/shell/MainApp.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"

namespace
{

// A COLORREF keeps red in its lowest byte: 0x102030 gives red 48, green 32 and blue 16.
wxColour ColourOf(COLORREF c)
{
    return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

// The order matters: hosts, core, texts and list owners come first, then the preview place, and
// last the scan and the tree, which work through all of them.
void CMainDlg::StartDeviceLists()
{
    CMainApp& app = GetApp();
    DeviceProfile profile;
    profile.dataFolder = m_dataFolder;
    profile.deviceRoot = app.m_deviceRoot;
    profile.deviceFolderName = app.m_deviceFolderName;
    profile.saveExtension = app.m_saveExtension;
    m_media.m_host = std::make_unique<MainDlgMediaHost>(*this);
    m_media.m_listHost = std::make_unique<MainDlgListHost>(*this, m_media.m_activeList);
    // The core gets the address of m_currentDevice, so dialog and core work on the same selected
    // device.
    m_media.m_core =
        std::make_unique<CDeviceMedia>(*m_media.m_host, profile, app.Profile(), &m_currentDevice);
    CDeviceMedia& media = Media();
    media.LoadKindTexts(m_dataFolder / "Language.xml");
    m_pcList->m_owner = m_media.m_listHost.get();
    m_deviceList->m_owner = m_media.m_listHost.get();

    // The preview canvas on the skin's frame.
    const MainSkin::Frame& frame = m_skin.m_imageFrame;
    media.SetPreviewBox({frame.x, frame.y, frame.width, frame.height});
    // The box is read back from the core rather than taken from the skin frame, so the canvas
    // stands where the core says.
    m_media.m_host->PlacePreview(media.Details().m_previewBox);

    // Must follow the making of the core: without media this returns at once and removes nothing.
    EmptyTempImages();
    media.StartDeviceList();
    // StartDeviceList() fills rows in the core; this brings them into the control.
    ShowListRows(ListKind::Device);
    if (!m_currentDevice.Empty())
        PrepareDeviceNames(m_currentDevice.Folder());
    PollDeviceDrives(app.m_deviceRoot);
    ScanDevice();
    BuildDeviceTree(false);
    m_deviceList->Refresh();
}

void CMainDlg::SelectFirstDevice()
{
    if (!HasMedia())
        return;
    // A device already chosen is kept; otherwise the first detected one is taken. The free space
    // is asked for in both cases.
    if (m_currentDevice.Empty() && !Media().Drives().m_detectedDevices.empty())
        m_currentDevice.Set(Media().Drives().m_detectedDevices.front());
    GetDriveFreeSpace(m_currentDevice.Folder());
}

bool CMainDlg::DeviceTimer()
{
    // Without media the timer's answer is true and the core is not called.
    return !HasMedia() || Media().OnDeviceTimer();
}

bool CMainDlg::PollDeviceDrives(const std::string& rootText)
{
    return Media().PollDeviceDrives(rootText);
}

bool CMainDlg::GetDriveFreeSpace(const std::string& path)
{
    return Media().GetDriveFreeSpace(path);
}

void CMainDlg::ShowFreeSpace()
{
    // The device poll asks every 2 s, in the tray too.
    if (!WindowOnScreen())
        return;
    wxClientDC dc(this);
    ShowFreeSpace(dc);
}

void CMainDlg::ShowFreeSpace(wxDC& dc)
{
    // An empty rectangle means there is no bar to draw.
    const wxRect rect = m_skin.m_memoryBarRect;
    if (!HasMedia() || rect.IsEmpty())
        return;
    // Counts the draws that get past the checks, not the calls.
    ++m_freeSpaceDraws;
    // The background under the bar first: it takes the old bar away.
    m_skin.m_background.Draw(&dc, rect.x, rect.y, rect.width, rect.height, rect.x, rect.y);
    // The share is a percentage, held in range so that the widths below cannot turn negative.
    const int used = ClampUsedShare(Media().UsedShare());
    // With a width of 200 and 30 percent used, usedWidth is 60. The remaining 140 pixels are drawn
    // at the left edge, taken from column 60 of the bar picture onward. The division rounds down.
    if (m_skin.m_bMemoryBarHorizontal)
    {
        // The bar shows the free share, from its left edge.
        const int usedWidth = rect.width * used / 100;
        if (rect.width - usedWidth > 0 && m_skin.m_memoryBar.IsLoaded())
            m_skin.m_memoryBar.Draw(&dc, rect.x, rect.y, rect.width - usedWidth, rect.height, usedWidth, 0);
        const wxString text = wxString::FromUTF8(Media().FreeSpaceText());
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.SetTextForeground(ColourOf(m_skin.m_memoryTextColour));
        const wxSize extent = dc.GetTextExtent(text);
        // Text wider than the bar gets a negative offset and sticks out equally on both sides.
        dc.DrawText(text, rect.x + (rect.width - extent.GetWidth()) / 2, rect.y);
        return;
    }
    // The vertical bar fills from the bottom by the used share.
    const VerticalBarStrip strip = VerticalBarGeometry(rect.y, rect.height, used);
    // With nothing used the strip has no height, and the background drawn above is all that shows.
    if (strip.height > 0 && m_skin.m_memoryBar.IsLoaded())
        m_skin.m_memoryBar.Draw(&dc, rect.x, strip.destTop, rect.width, strip.height, 0, strip.srcTop);
}

bool CMainDlg::CheckDeviceSpace(const std::string& path)
{
    return Media().CheckDeviceSpace(path);
}

void CMainDlg::OnFormatMemoryStick()
{
    // Formatting is refused without a message while a rip or a conversion runs.
    if (m_busy.m_ripBusy || m_busy.m_convertBusy)
        return;
    Media().OnFormatMemoryStick();
}

void CMainDlg::FormatDevice(bool keepSaves)
{
    Media().FormatDevice(keepSaves);
}

bool CMainDlg::OfferPrepareCard()
{
    return Media().OfferPrepareCard();
}

bool CMainDlg::SelectCurrentDevice()
{
    return Media().SelectCurrentDevice();
}

bool CMainDlg::PrepareDeviceNames(const std::string& devicePath)
{
    return Media().PrepareDeviceNames(devicePath);
}

bool CMainDlg::ScanDevice()
{
    return Media().ScanDevice();
}

bool CMainDlg::BuildDeviceTree(bool restoreOpenFolders)
{
    // Every caller has emptied the list first.
    Media().ClearRows(ListKind::Device);
    return Media().BuildDeviceTree(restoreOpenFolders);
}

bool CMainDlg::ShowDeviceFolderForType(const std::string& groupFile)
{
    return Media().ShowDeviceFolderForType(groupFile);
}

bool CMainDlg::ToggleDeviceFolder(const std::string& name)
{
    return Media().ToggleDeviceFolder(name);
}

bool CMainDlg::RefreshDeviceList(bool restoreOpenFolders)
{
    return Media().RefreshDeviceList(restoreOpenFolders);
}

bool CMainDlg::RememberOpenDeviceFolders()
{
    return Media().RememberOpenDeviceFolders();
}

void CMainDlg::ShowDeviceItemDetails(int row)
{
    Media().ShowDeviceItemDetails(row);
}

int CMainDlg::GetDeviceGroupRow(int row)
{
    return Media().GetDeviceGroupRow(row);
}

bool CMainDlg::IsDeviceChildRow(int row)
{
    return Media().IsDeviceChildRow(row);
}

// 0 means the PC list and 1 the device list. Other numbers touch neither, yet the result is still
// true.
bool CMainDlg::ClearListSelection(int which)
{
    ReportListCtrl* list = which == 0   ? static_cast<ReportListCtrl*>(m_pcList)
                           : which == 1 ? static_cast<ReportListCtrl*>(m_deviceList)
                                        : nullptr;
    if (list)
        list->SetItemState(-1, 0, ReportListCtrl::SELECTED);
    return true;
}

void CMainDlg::ShowListRows(ListKind list)
{
    if (!HasMedia())
        return;
    // The cast gives both branches one type, which the conditional needs.
    SubListCtrl* control = list == ListKind::PC ? static_cast<SubListCtrl*>(m_pcList) : m_deviceList;
    const std::vector<ListRow>& rows =
        list == ListKind::PC ? Media().Library().m_rows : Media().Device().m_rows;
    // The control is rebuilt whole and in the core's order, so a row number in the control is also
    // the index in m_rows. Sorting or skipping rows here would break that match.
    control->DeleteAllItems();
    for (const ListRow& row : rows)
    {
        const int index = control->InsertItem(control->GetItemCount(), row.text, row.image);
        // The indent sets child rows apart from their group. The wrapping below applies to device
        // rows with a negative entry, which stand for notices and not for files.
        control->SetItemIndent(index, row.indent);
        // A notice shows whole, over as many lines as it needs.
        control->SetItemWrapped(index, list == ListKind::Device && row.entry < 0);
    }
    control->Refresh();
}

void CMainDlg::ShowDetailRows(int control)
{
    if (!HasMedia())
        return;
    // An id other than IDC_DESC_LIST means the detail list; the rows below are chosen by the same
    // test, so control and data stay paired.
    CStatsListCtrl* list = control == IDC_DESC_LIST ? m_descList : m_detailList;
    const std::vector<std::string>& rows =
        control == IDC_DESC_LIST ? Media().Details().m_descRows : Media().Details().m_detailRows;
    list->DeleteAllItems();
    for (const std::string& row : rows)
        list->InsertItem(list->GetItemCount(), row);
    list->Refresh();
}

void CMainDlg::MakeListThumbnail(int row, bool fromPCList)
{
    Media().MakeListThumbnail(row, fromPCList);
}

bool CMainDlg::EmptyTempImages()
{
    // With no media there is nothing to empty, which counts as success.
    return !HasMedia() || Media().EmptyTempImages();
}
