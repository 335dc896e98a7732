/*
 * Runs the online panel: a frameless window with a result list, a status list and four buttons,
 * plus the search, download and submission behind them. A search goes from its dialog to a worker,
 * whose reply returns through the mailbox as an event; OnSearchDone turns it into m_rows and
 * ShowRows puts these into the list. The reply stays in m_reply, because downloads and item
 * details look their rows up in it later. A non-empty m_pendingSearch marks the client as taken:
 * until it is cleared, further searches, downloads, submissions and closing the panel are refused.
 */
#include "app/maindlg/Rollout.h"

#include <algorithm>
#include <ctime>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/MediaCopy.h"
#include "app/maindlg/MainDlg.h"
#include "app/online/Download.h"
#include "app/online/OnlineConstants.h"
#include "app/online/SearchDlg.h"
#include "app/online/Submission.h"
#include "app/shell/MainApp.h"
#include "app/shell/ProgressDlg.h"
#include "app/ui/ListIcons.h"
#include "app/ui/SubListCtrl.h"
#include "platform/text/Text.h"

wxDEFINE_EVENT(EVT_SEARCH_DONE, wxThreadEvent);

namespace
{

wxBitmap Ball(const wxColour& colour, int radius)
{
    wxImage image(16, 16);
    image.InitAlpha();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // Distances from the centre are doubled to stay in whole numbers, as the centre lies
            // between pixels 7 and 8. With radius 3 the limit is 36: in row 7 (dy = -1) column 10
            // gives 5 * 5 + 1 = 26 and is inside, column 11 gives 7 * 7 + 1 = 50 and is outside,
            // so the ball is 6 pixels wide.
            const int dx = 2 * x + 1 - 16;
            const int dy = 2 * y + 1 - 16;
            const bool inside = dx * dx + dy * dy <= 4 * radius * radius;
            image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
            image.SetAlpha(x, y, inside ? 255 : 0);
        }
    return wxBitmap(image);
}

// The picture with a red stroke from its top right to its bottom left.
wxBitmap StruckThrough(const wxBitmap& picture)
{
    wxImage image = picture.ConvertToImage();
    // SetAlpha below needs an alpha channel, and InitAlpha may be called only on an image that has
    // none yet.
    if (!image.HasAlpha())
        image.InitAlpha();
    for (int i = 1; i < 15; ++i)
        for (int w = 0; w < 2; ++w)
        {
            // The stroke is two pixels wide and moves one column left per row: row 1 paints
            // columns 14 and 13, row 14 paints columns 1 and 0. Its pixels are made opaque, since
            // the picture may be transparent there.
            const int x = 15 - i - w;
            if (x < 0)
                continue;
            image.SetRGB(x, i, 0xD0, 0x20, 0x20);
            image.SetAlpha(x, i, 255);
        }
    return wxBitmap(image);
}

wxBitmap Card()
{
    wxImage image(16, 16);
    image.InitAlpha();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool card = x >= 2 && x <= 13 && y >= 1 && y <= 14;
            // An "M" in white on the card.
            const bool letter = y >= 4 && y <= 11 &&
                                (x == 4 || x == 11 || (x == 4 + (y - 4) / 2 + 1 && y <= 9) ||
                                 (x == 11 - (y - 4) / 2 - 1 && y <= 9));
            // The uprights stand in columns 4 and 11. The slanted strokes move inwards one column
            // every two rows: 5 and 10 in row 4, 6 and 9 in row 6, 7 and 8 in rows 8 and 9, where
            // they end.
            if (letter)
                image.SetRGB(x, y, 255, 255, 255);
            else
                image.SetRGB(x, y, 0x80, 0x40, 0xA0);
            image.SetAlpha(x, y, card ? 255 : 0);
        }
    return wxBitmap(image);
}

wxBitmap Balls()
{
    wxImage image(16, 16);
    image.InitAlpha();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            image.SetRGB(x, y, 0x30, 0x90, 0x40);
            image.SetAlpha(x, y, 255);
            // Each quarter of the image has one ball, centred on 4 or 11 along either axis. The
            // limit of 6 makes it 5 pixels wide with cut corners: an offset of (2, 1) gives 5 and
            // is in, (2, 2) gives 8 and is out.
            const int cx = x < 8 ? 4 : 11;
            const int cy = y < 8 ? 4 : 11;
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 6)
                image.SetRGB(x, y, 0xF0, 0x90, 0x20);
        }
    return wxBitmap(image);
}

} // namespace

void PanelMailbox::Close()
{
    // Post holds the same mutex, so a post under way finishes before the target is cleared, and a
    // later one finds null and returns false.
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

bool PanelMailbox::Post(int code, int source, SearchReply reply)
{
    // The lock is held until the event is queued. Were it released after the check, the panel
    // could close the mailbox and be destroyed before the event reaches it.
    std::lock_guard lock(m_mutex);
    if (!m_target)
        return false;
    auto* event = new wxThreadEvent(EVT_SEARCH_DONE);
    event->SetInt(code);
    event->SetExtraLong(source);
    event->SetPayload(std::move(reply));
    // This may be called from a worker; the event queue takes ownership of the event, which is why
    // nothing here deletes it.
    wxQueueEvent(m_target, event);
    return true;
}

void AddPanelIcons(wxImageList& images)
{
    const wxBitmap remote = MakeListIcon(ICON_SAVE);
    const wxBitmap note = MakeListIcon(ICON_MUSIC);
    const wxBitmap camera = MakeListIcon(ICON_PHOTO);
    const wxBitmap film = MakeListIcon(ICON_VIDEO);
    // An image list numbers its images in the order they are added, so a place in this array
    // becomes the icon number that a row carries. An icon put in the middle would shift the
    // numbers of all after it.
    const wxBitmap icons[PANEL_ICON_COUNT] = {
        remote,
        MakeListIcon(ICON_FOLDER_CLOSED),
        Ball(wxColour(0xF0, 0x90, 0x20), 6),
        Balls(),
        Ball(wxColour(0xD0, 0x20, 0x20), 3),
        Ball(wxColour(0xF0, 0x80, 0xB0), 3),
        Ball(wxColour(0xF0, 0xD0, 0x20), 6),
        Card(),
        MakeListIcon(ICON_SAVE),
        note,
        camera,
        StruckThrough(remote),
        StruckThrough(note),
        StruckThrough(camera),
        StruckThrough(film),
    };
    for (const wxBitmap& icon : icons)
        images.Add(icon);
}

NetListCtrl::NetListCtrl() : m_icons(16, 16, true, PANEL_ICON_COUNT)
{
    AddPanelIcons(m_icons);
}

SkinListOwner* NetListCtrl::BackgroundOwner() const
{
    return m_pOwner;
}

void NetListCtrl::OnLButtonDown(wxMouseEvent& event)
{
    // The default handling comes first, so that the selection check at the end sees the state this
    // press has led to.
    DefaultLButtonDown(event);
    if (!m_pOwner || !event.LeftIsDown())
        return;
    const int row = HitTest(event.GetPosition());
    if (row < 0)
    {
        m_pOwner->EndListDrag();
        return;
    }
    m_pOwner->OnListClick(row);
    // The search begins after row - 1, so it gives back row itself only when that row is selected;
    // for row 0 it begins at -1, before the first row. A pressed row that is not selected ends any
    // drag.
    if (GetNextItem(row - 1, SELECTED) != row)
        m_pOwner->EndListDrag();
}

void NetListCtrl::OnBeginDrag(const wxPoint& point)
{
    if (!m_pOwner)
        return;
    const int row = HitTest(point);
    if (row < 0 || GetItemData(row) == ROW_TEXT)
        return;
    // A game heading of a save search takes its saves along.
    if (GetItemData(row) == ROW_GAME && m_pOwner->m_searchMode == 1)
        for (int child = row + 1; child < GetItemCount() && GetItemData(child) == ROW_SAVE; ++child)
            SetItemState(child, SELECTED, SELECTED);
    // Set whether or not an image can be made. If CreateDragImage fails, the drag goes on without
    // a picture: MoveDragImage does nothing, and the drop in OnLButtonUp still counts.
    m_pOwner->m_dragging = true;
    m_pOwner->m_listPress = true;
    wxPoint hotSpot;
    m_pOwner->CreateDragImage(*this, &hotSpot);
}

void NetListCtrl::OnMouseMove(wxMouseEvent& event)
{
    m_lastPoint = event.GetPosition();
    if (m_pOwner && m_pOwner->m_dragging)
        m_pOwner->MoveDragImage(ClientToScreen(m_lastPoint));
    DefaultMouseMove(event);
}

void NetListCtrl::OnLButtonUp(wxMouseEvent& event)
{
    DefaultLButtonUp(event);
    if (!m_pOwner || !m_pOwner->m_dragging)
        return;
    // The drag is over before the download begins, as that may bring up messages and a progress
    // window.
    m_pOwner->EndListDrag();
    // Dropped on the main window's PC list: the rows go into the group under the pointer.
    CGroupListCtrl* pc = m_pOwner->m_mainDlg.PcList();
    const wxPoint screen = ClientToScreen(event.GetPosition());
    // A drop on the list but beside its rows passes a negative row, for which the download host
    // finds no destination folder.
    if (pc && pc->GetScreenRect().Contains(screen))
        m_pOwner->DownloadSelected(true, pc->HitTest(pc->ScreenToClient(screen)));
}

void NetListCtrl::OnListKeyDown(int key)
{
    if (key == WXK_UP || key == WXK_DOWN)
        Refresh(true);
}

CRollout::CRollout(CMainDlg& mainDlg, SignInHost& signInHost)
    : m_mainDlg(mainDlg), m_session(signInHost, GetApp())
{
}

CRollout::~CRollout()
{
    // A worker may still hold the mailbox while its search runs. Closing it makes a late reply go
    // nowhere instead of to a window that no longer exists. The pointer is null when Create did
    // not get as far as making it.
    if (m_mailbox)
        m_mailbox->Close();
    m_searchAnim.Destroy();
    m_searchButtonAnim.Destroy();
}

bool CRollout::Create(wxWindow* parent)
{
    if (!wxFrame::Create(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                         wxBORDER_NONE | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR))
        return false;
    // OnPaint draws the background itself, so the toolkit must not erase the window before it.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    const std::pair<int, int> order[] = {
        {IDC_CLOSE_DOWNLOADS, 0}, {IDC_SEARCH, 1}, {IDC_CLOSE, 2}, {IDC_DOWNLOAD, 3}};
    for (const auto& [id, i] : order)
    {
        // Created as a child of the panel, which destroys it along with itself; m_buttons holds
        // plain pointers for lookup and owns nothing.
        auto* button = new CRolloutButton();
        button->Create(this, id, this);
        m_buttons[static_cast<size_t>(i)] = {id, button};
    }
    m_resultList = new NetListCtrl();
    m_resultList->Create(this, IDC_RESULT_LIST, true);
    m_statusList = new CStatsListCtrl();
    m_statusList->Create(this, IDC_STATUS_LIST, false);
    // The one column exists from the start, so rows added before the skin sizes it keep their texts.
    m_resultList->InsertColumn(0, "", 0);
    m_statusList->InsertColumn(0, "", 0);

    Bind(wxEVT_PAINT, &CRollout::OnPaint, this);
    Bind(wxEVT_BUTTON, &CRollout::OnButton, this);
    Bind(wxEVT_CHAR_HOOK, &CRollout::OnCharHook, this);
    Bind(wxEVT_LEFT_DOWN, &CRollout::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CRollout::OnMouseMove, this);
    m_mailbox = std::make_shared<PanelMailbox>(this);
    Bind(EVT_SEARCH_DONE, [this](wxThreadEvent& e)
         { OnSearchDone(e.GetInt(), static_cast<int>(e.GetExtraLong()), e.GetPayload<SearchReply>()); });
    // Closing the panel's window is never the user's: the main window's toggle hides it.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) { e.Veto(); });
    // Comes last because it adds the first row, which needs the result list and its column.
    return OnInitDialog();
}

void CRollout::DoSetSize(int x, int y, int width, int height, int sizeFlags)
{
    // The toolkit sends a place given while the panel is hidden at its next show only where it differs from
    // the last place it sent at a show, though the moves of the shown panel (a slide's steps) went out since;
    // and it skips a move to where it believes the panel is. The display's place is given first.
    const bool placed = (x != wxDefaultCoord && y != wxDefaultCoord) || (sizeFlags & wxSIZE_ALLOW_MINUS_ONE);
    // A coordinate of -1 means "leave as it is" unless wxSIZE_ALLOW_MINUS_ONE is given, so placed
    // stands for a real position. The correction matters just where the toolkit already believes
    // the panel is at the target and would drop the move.
    if (placed && IsShown() && GTKGetDrawingWindow() && GetPosition() == wxPoint(x, y))
    {
        // Asked of the display server; the panel has no frame, so its client area's corner is its own.
        const wxPoint shown = ClientToScreen(wxPoint(0, 0));
        // Giving the real place first makes the toolkit's belief differ from the target. If it
        // believes (100, 50) while the panel stands at (80, 50), this call records 80, and the
        // call below is then a true move to 100. The size is left alone.
        if (shown != wxPoint(x, y))
            wxFrame::DoSetSize(shown.x, shown.y, wxDefaultCoord, wxDefaultCoord, wxSIZE_USE_EXISTING);
    }
    wxFrame::DoSetSize(x, y, width, height, sizeFlags);
}

bool CRollout::OnInitDialog()
{
    m_pendingSearch.clear();
    AddResultRow(m_mainDlg.Text(TextKey::GameMediaDatabaseReady), ROW_TEXT);
    m_toolTipsActive = false;
    return true;
}

CRolloutButton* CRollout::Button(int id) const
{
    for (const auto& [buttonId, button] : m_buttons)
        if (buttonId == id)
            return button;
    return nullptr;
}

void CRollout::AddResultRow(const std::string& text, unsigned code)
{
    // Both values steer how Add turns a text and code into a label, icon and indent, so they must
    // be set before it. The new row gets the same number in m_rows and in the list, which
    // ApplyLanguage relies on.
    m_rows.m_mediaType = m_mediaType;
    m_rows.m_iconSetFlag = m_iconSetFlag;
    m_rows.Add(text, code);
    const ResultRow& row = m_rows.Rows().back();
    const int index = m_resultList->InsertItem(m_resultList->GetItemCount(), row.label);
    m_resultList->SetItemData(index, row.code);
    m_resultList->SetItemImage(index, row.icon);
    m_resultList->SetItemIndent(index, row.indent);
    m_resultList->SetItemWrapped(index, row.code == ROW_TEXT);
}

void CRollout::ShowRows()
{
    m_iconSetFlag = m_rows.m_iconSetFlag;
    // Hidden while it is refilled, so the rows do not appear one by one. The list is rebuilt
    // wholly from m_rows: a text changed in the list alone would be lost here.
    m_resultList->Hide();
    m_resultList->DeleteAllItems();
    for (const ResultRow& row : m_rows.Rows())
    {
        const int index = m_resultList->InsertItem(m_resultList->GetItemCount(), row.label);
        m_resultList->SetItemData(index, row.code);
        m_resultList->SetItemImage(index, row.icon);
        m_resultList->SetItemIndent(index, row.indent);
        // Notices and summaries show whole, over as many lines as they need.
        m_resultList->SetItemWrapped(index, row.code == ROW_TEXT);
    }
    m_resultList->Show();
    m_resultList->Refresh();
}

void CRollout::OnButton(wxCommandEvent& event)
{
    switch (event.GetId())
    {
    case IDC_DOWNLOAD:
        OnDownloadButton();
        return;
    case IDC_CLOSE:
        OnCloseButton();
        return;
    case IDC_SEARCH:
        OnSearchButton();
        return;
    case IDC_CLOSE_DOWNLOADS:
        ClosePanel();
        return;
    default:
        event.Skip();
    }
}

void CRollout::OnCharHook(wxKeyEvent& event)
{
    // Enter and Esc never close the panel.
    switch (event.GetKeyCode())
    {
    case WXK_ESCAPE:
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        return;
    default:
        event.Skip();
    }
}

void CRollout::OnDownloadButton()
{
    // An empty list has no row 0 to ask, so it hands over an empty text instead.
    const std::string first = m_resultList->GetItemCount() > 0 ? m_resultList->GetItemText(0) : std::string();
    if (DownloadButtonIgnored(m_resultList->GetSelectedCount(), first, *m_mainDlg.Texts()))
        return;
    DownloadSelected(false);
}

namespace
{

// The transfer progress of the panel's downloads and submissions on a progress window.
class CDlgProgressSink final : public CProgressSink
{
public:
    explicit CDlgProgressSink(CProgressDlg& dlg) : m_dlg(dlg) {}
    void Begin(uint32_t total) override { CProgressDlg::OnTransferStart(&m_dlg, static_cast<int>(total)); }
    // The amount is not used; pumping messages lets the progress window repaint while a transfer
    // keeps this thread busy.
    void Step(uint32_t) override { m_dlg.PumpMessages(0); }
    void End() override {}

private:
    CProgressDlg& m_dlg;
};

// Answers what CSaveDownload asks during one run. Messages, questions and list changes go to the
// main dialog, while the progress window is the host's own and lives as long as the run. The
// destination comes from the drop or from the selection of the PC list.
class PanelDownloadHost final : public DownloadHost
{
public:
    PanelDownloadHost(CMainDlg& dlg, bool dropped, int dropRow, int rows)
        : m_dlg(dlg), m_dropped(dropped), m_dropRow(dropRow), m_sink(m_progress)
    {
        m_progress.SetOwner(&dlg);
        m_progress.SetTotalText(dlg.Text(TextKey::TotalText));
        // Two steps are counted for each row, so three rows give an overall count of 6.
        m_progress.SetOverallCount(2 * rows);
    }
    void ShowMessage(const std::string& text) override { m_dlg.ShowInformation(text); }
    bool AskYesNo(const std::string& text) override { return m_dlg.AskYesNo(text); }
    bool RipBusy() const override { return m_dlg.Busy().m_ripBusy; }
    bool ConvertBusy() const override { return m_dlg.Busy().m_convertBusy; }
    void RememberOpenPCGroups() override { m_dlg.RememberOpenPCGroups(); }
    std::optional<std::filesystem::path> DestinationGroupFolder() override
    {
        // A drop brings its own row; a press of the button takes the first selected row of the PC
        // list. Either may be a save inside a group, and GetPCGroupRow leads from it to the
        // group's row.
        int row = m_dropRow;
        if (!m_dropped)
            row = m_dlg.PcList()->GetNextItem(-1, ReportListCtrl::SELECTED);
        if (row < 0)
            return std::nullopt;
        const int group = m_dlg.GetPCGroupRow(row);
        const std::string folder = group >= 0 ? m_dlg.Media().PCRowPath(group) : std::string();
        if (folder.empty())
            return std::nullopt;
        std::filesystem::path path(folder);
        // A path that ends in a separator has an empty file name. Taking the parent turns
        // "library/Group/" into "library/Group", so the last part names the group.
        if (!path.has_filename())
            path = path.parent_path();
        return path;
    }
    std::filesystem::path SavesFolder() const override { return m_dlg.Media().SavesFolder(); }
    std::string ReadSfiLine(const std::filesystem::path& sfi) override
    {
        return m_dlg.ReadSfiLine(sfi.string());
    }
    void AddOpenPCGroup(const std::string& label) override { m_dlg.AddOpenPCGroup(label); }
    void RefreshPCListKeepOpen() override { m_dlg.RefreshPCListKeepOpen(); }
    void RestoreVideoContainer(const std::filesystem::path& container,
                               const std::filesystem::path& folder) override
    {
        // The arguments change places here: this method takes the container first, the restore
        // call takes the folder first. Both are plain strings by then, so a mix-up would still
        // compile.
        m_dlg.MediaCopy().RestorePSPSaveToFolder(folder.string(), container.string());
    }
    CProgressSink* ProgressFor(const std::string& caption, const std::string& status) override
    {
        m_progress.SetText(caption);
        m_progress.SetLabelText(status);
        // The same sink serves each file of the run. It belongs to this host, and the caller must
        // not keep the pointer longer than the host lives.
        return &m_sink;
    }

private:
    CMainDlg& m_dlg;
    bool m_dropped;
    int m_dropRow;
    CProgressDlg m_progress;
    CDlgProgressSink m_sink;
};

} // namespace

namespace
{

class PanelSubmitHost final : public SubmitHost
{
public:
    explicit PanelSubmitHost(CMainDlg& dlg) : m_dlg(dlg), m_sink(m_progress) { m_progress.SetOwner(&dlg); }
    void ShowMessage(const std::string& text) override { m_dlg.ShowInformation(text); }
    Info ReadInfo(const std::string& path) override
    {
        // The call leaves its result in Media().Info(), so the fields must be read right after it,
        // before another save's details replace them.
        m_dlg.Media().WiiSaveInfo(path, true);
        const SaveInfoFields& f = m_dlg.Media().Info();
        return {f.m_containerTitle, f.m_containerName, f.m_containerDescription};
    }
    std::optional<std::string> AskDescription(const std::string& saveName) override
    {
        CSubmitDescriptionDlg dlg(&m_dlg);
        dlg.m_caption = saveName;
        dlg.m_label = m_dlg.Text(TextKey::SaveEntryLabel);
        dlg.m_submitText = m_dlg.Text(TextKey::SaveDescriptionDialog_OKCaption);
        dlg.m_cancelText = m_dlg.Text(TextKey::SaveDescriptionDialog_CancelCaption);
        // An empty optional means that the user backed out; a confirmed but empty description is
        // still returned as a text.
        if (m_dlg.Prompts().RunModal(dlg) != IDOK)
            return std::nullopt;
        return dlg.m_description;
    }
    CProgressSink* ProgressFor(const std::string& caption, const std::string& status) override
    {
        m_progress.SetLabelText("");
        // Set anew at each call, whereas the download host sets its overall count once for all
        // rows.
        m_progress.SetOverallCount(2);
        m_progress.SetText(caption);
        m_progress.SetTotalText(status);
        return &m_sink;
    }
    void HoldProgress() override
    {
        // Keeps the window up for 4 times 500 ms, two seconds in all. Messages are handled just
        // before each pause, so the window repaints but answers with up to half a second's delay.
        for (int i = 0; i < 4; ++i)
        {
            m_progress.PumpMessages(0);
            wxMilliSleep(500);
        }
    }

private:
    CMainDlg& m_dlg;
    CProgressDlg m_progress;
    CDlgProgressSink m_sink;
};

} // namespace

namespace
{

// The library group folder that a row of the PC list stands in; empty for none.
std::filesystem::path GroupFolderOfRow(CMainDlg& d, int row)
{
    const int group = d.GetPCGroupRow(row);
    std::filesystem::path folder(group >= 0 ? d.Media().PCRowPath(group) : std::string());
    // The separator at the end is cut off because SelectedSubmissionPaths builds a file name from
    // the last part: "library/Saves/" has to lead to "library/Saves/Saves.sfi".
    if (!folder.empty() && !folder.has_filename())
        folder = folder.parent_path();
    return folder;
}

} // namespace

// Returns true on every path, even when nothing was sent; the outcome shows in the messages and in
// the result list.
bool CRollout::SubmitSelectedSaves()
{
    // One request at a time: a pending search has the client.
    if (!m_pendingSearch.empty() || !m_mainDlg.HasMedia())
        return true;
    CMainDlg& d = m_mainDlg;
    // Keeps the table alive for as long as t refers to it, even if the main dialog takes another
    // one while a dialog is up below.
    const std::shared_ptr<const CTextTable> texts = d.Texts();
    const CTextTable& t = *texts;
    const std::optional<std::vector<std::string>> paths = SelectedSubmissionPaths(t);
    if (!paths)
        return true;

    // The upload may come with the panel shut: it then signs in for the submission alone.
    const bool signedInBefore = m_session.SignedIn();
    if (!signedInBefore && !m_session.SignIn(true))
    {
        // A user who cancelled the configuration knows why there is no connection, so only other
        // failures are reported.
        if (!d.Online().m_configCancelled)
            d.ShowInformation(t[TextKey::FailedToEstablishConnection]);
        return true;
    }
    bool failed = false;
    int submitted = 0;
    SubmitPcSaves(t, *paths, failed, submitted);
    // Undoes just the sign-in made above. If the panel has been opened in the meantime, the
    // session stays, as an open panel needs it for its searches.
    if (!signedInBefore && !d.Online().m_panelOpen)
        m_session.SignOut();
    ShowSubmissionSummary(t, !paths->empty(), failed, submitted);
    return true;
}

// The save files of the selected PC rows: a group row brings its files, a save row itself unless its group
// is selected too. Nothing when no row is selected or the rows are not a save data group's (the user told
// either way).
std::optional<std::vector<std::string>> CRollout::SelectedSubmissionPaths(const CTextTable& t)
{
    CMainDlg& d = m_mainDlg;
    CGroupListCtrl& pc = *d.PcList();
    const int first = pc.GetNextItem(-1, ReportListCtrl::SELECTED);
    if (first < 0)
    {
        d.ShowInformation(t[TextKey::NoSavesSelected]);
        return std::nullopt;
    }
    // The group of the first selected row decides for the whole selection. Its type is read from
    // the .sfi file that lies in the group's folder and bears the folder's name; a row without a
    // group gives an empty type.
    const std::filesystem::path firstGroup = GroupFolderOfRow(d, first);
    const std::string groupType =
        firstGroup.empty() ? std::string()
                           : d.ReadSfiLine((firstGroup / (firstGroup.filename().string() + ".sfi")).string());
    if (!platform::text::EqualsNoCase(groupType, t[TextKey::PSPSaveData]))
    {
        d.ShowInformation(t[TextKey::PSPGameSaveDataOnly]);
        return std::nullopt;
    }

    std::vector<std::string> paths;
    for (int row = first; row >= 0; row = pc.GetNextItem(row, ReportListCtrl::SELECTED))
    {
        // Group rows have indent 0, the rows inside them more. A save whose group is selected too
        // is left to the group's turn, or its file would be sent twice.
        if (pc.GetItemIndent(row) > 0)
        {
            const int group = d.GetPCGroupRow(row);
            if (group >= 0 && pc.GetItemState(group, ReportListCtrl::SELECTED) == 0)
                paths.push_back(d.Media().PCRowPath(row));
            continue;
        }
        std::error_code ec;
        std::vector<std::string> files;
        // With the error code, a folder that cannot be opened gives an empty listing instead of an
        // exception, and the group then adds nothing.
        for (const auto& entry : std::filesystem::directory_iterator(GroupFolderOfRow(d, row), ec))
            if (entry.is_regular_file(ec))
                files.push_back(entry.path().string());
        // A directory listing has no fixed order; sorting makes the files of a group go out in the
        // same order each time. The groups themselves keep the order of the list.
        std::sort(files.begin(), files.end());
        paths.insert(paths.end(), files.begin(), files.end());
    }
    return paths;
}

void CRollout::SubmitPcSaves(const CTextTable& t, const std::vector<std::string>& paths, bool& failed,
                             int& submitted)
{
    CMainDlg& d = m_mainDlg;
    CMainApp& app = GetApp();
    platform::com::ComPtr<ILink5> link(m_session.Link());
    PanelSubmitHost host(d);
    CSaveSubmission submission(host, t);
    submission.m_nick = d.NickName();
    submission.m_countryCode = app.GetProfileString(PROFILE_SECTION, "CountryCode");
    submission.m_platform = app.m_platform;
    submission.m_lang = d.Language()->m_languageVersion;
    submission.m_extension = app.m_saveExtension;
    for (const std::string& path : paths)
    {
        // A file without the save extension is passed over and does not count as failed; a group
        // row brings in all regular files of its folder. Without a link each path is passed over
        // the same way, leaving failed and submitted as they were.
        if (!platform::text::EndsWithNoCase(path, app.m_saveExtension) || !link)
            continue;
        // A failure does not stop the loop, so both results can be set: of three saves with one
        // refused, submitted grows by 2 and failed is true.
        if (submission.SubmitPcSave(*link, path))
            ++submitted;
        else
            failed = true;
    }
}

// The result list tells what the submission did, below or instead of what it showed.
void CRollout::ShowSubmissionSummary(const CTextTable& t, bool anyPaths, bool failed, int submitted)
{
    m_mediaType = 0;
    // The summary is chosen by the texts that stand in the list now, so they are collected before
    // any row is added or cleared.
    std::vector<std::string> rowTexts;
    for (const ResultRow& row : m_rows.Rows())
        rowTexts.push_back(row.label);
    switch (SubmissionSummary(rowTexts, m_mainDlg.Text(TextKey::GameMediaDatabaseReady),
                              t[TextKey::PSPSearchReturnedNone], anyPaths, failed, submitted))
    {
    case SummaryRows::ReplaceWithBoth:
        // Empties the row store alone; the list on the screen follows in ShowRows, after both new
        // rows have been added.
        m_rows.Clear();
        [[fallthrough]];
    case SummaryRows::AppendBoth:
        m_rows.m_mediaType = m_mediaType;
        m_rows.Add(t[TextKey::PSPSubmittedSaves], ROW_GAME);
        m_rows.Add(t[TextKey::PSPUserSubmittedSaves], ROW_SAVE);
        ShowRows();
        break;
    case SummaryRows::AppendChild:
        m_rows.m_mediaType = m_mediaType;
        m_rows.Add(t[TextKey::PSPUserSubmittedSaves], ROW_SAVE);
        ShowRows();
        break;
    case SummaryRows::None:
        break;
    }
}

void CRollout::DownloadSelected(bool dropped, int dropRow)
{
    // One request at a time: a pending search has the client.
    if (!m_pendingSearch.empty() || !m_session.Link() || !m_mainDlg.HasMedia())
        return;
    // Before any search no row stands for a save: a press is told to choose saves, as after a search that
    // found none; a drop of the rows a submission left does nothing.
    if (!m_reply.document && dropped)
        return;
    std::vector<int> rows;
    if (m_reply.document)
    {
        std::vector<RowSelection> selection;
        // Takes in each row from 0 on, selected or not, so that a position in the selection is
        // also the row's number in the list.
        for (int row = 0; row < m_resultList->GetItemCount(); ++row)
            selection.push_back({m_resultList->GetItemIndent(row),
                                 m_resultList->GetItemState(row, ReportListCtrl::SELECTED) != 0});
        rows = CollectDownloadRows(selection, dropped);
    }
    PanelDownloadHost host(m_mainDlg, dropped, dropRow, static_cast<int>(rows.size()));
    const std::shared_ptr<const CTextTable> texts = m_mainDlg.Texts();
    CSaveDownload download(host, *texts);
    // The reply stays as it is while its rows are fetched.
    const SearchReply reply = m_reply;
    // Stands in when no search has replied yet; rows is empty then, and the run has nothing to
    // look up in it.
    const platform::xml::Document noReply;
    // A reference of its own keeps the client alive for the whole run, even if the session lets go
    // of it while messages are handled.
    platform::com::ComPtr<ILink5> link(m_session.Link());
    download.Run(*link, reply.document ? *reply.document : noReply, rows, m_mediaTypeName);
}

void CRollout::OnCloseButton()
{
    ClosePanel();
}

void CRollout::OnSearchButton()
{
    RunSearch();
}

void CRollout::RunSearch()
{
    // A panel that is open is signed in; without a sign-in there is nothing to search with.
    if (!m_session.SignedIn() || !m_session.Link())
        return;
    if (!m_pendingSearch.empty())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // The date is set anew each time; the other choices are still those of the last dialog, kept
    // in m_searchChoices.
    SetSearchDate(m_searchChoices, today);
    const CMainApp& app = GetApp();
    const std::shared_ptr<const CTextTable> texts = m_mainDlg.Texts();
    const CTextTable& t = *texts;

    // Over the main window: the panel lies behind it, and a dialog of the panel's would open behind it too.
    CNetSearchDlg dlg(&m_mainDlg);
    dlg.m_choices = m_searchChoices;
    dlg.SetPlatform(app.m_platform);
    dlg.m_searchTypes = {t[TextKey::Stowbin]};
    // On this platform the added entry takes place 1 and moves music from place 1 to place 2, so a
    // place in the list does not mean the same type on each platform.
    if (app.m_platform == "Playstation2")
        dlg.m_searchTypes.push_back("Cheats");
    for (TextKey key : {TextKey::PSPMusic, TextKey::PSPPhotos, TextKey::PSPVideos})
        dlg.m_searchTypes.push_back(t[key]);
    dlg.m_matchModes = {t[TextKey::SearchTypeExact], t[TextKey::SearchTypeFuzzy],
                        t[TextKey::SearchTypeContains]};
    dlg.m_dateModes = {t[TextKey::SearchDateBefore], t[TextKey::SearchDateAfter], t[TextKey::SearchDateOn]};
    dlg.m_caption = t[TextKey::NetSearchText_Title];
    dlg.m_typeLabel = t[TextKey::SearchType];
    dlg.m_gameLabel = t[TextKey::GameName];
    dlg.m_termLabel = t[TextKey::SearchTerm];
    dlg.m_dateLabel = t[TextKey::Date];
    dlg.m_advancedText = t[TextKey::AdvancedCheck];
    dlg.m_okText = t[TextKey::NetSearchText_OKCaption];
    dlg.m_cancelText = t[TextKey::NetSearchText_CancelCaption];
    // The width covers the main window and the panel beside it: 700 and 300 pixels give 1000.
    dlg.m_placementWidth = m_mainDlg.GetClientSize().x + GetSize().x;
    dlg.m_placementHeight = m_mainDlg.GetClientSize().y;
    dlg.m_msgCaption = m_mainDlg.MessageCaption();
    dlg.m_wrongDate = t[TextKey::WrongInputDate];
    dlg.m_showMessage = [this](const std::string& text, const std::string& caption)
    { m_mainDlg.MessageBox(text, caption, MessageIcon::Information); };
    // The click came from the Search button, whose hover set its face looping, and the dialog's grab takes
    // the pointer without a leave: the face comes to rest now, or its tick would wake the program 50 times a
    // second while the dialog is up.
    SearchFaceToRest();
    // Lets CancelSearchDialog reach the dialog while it is up. The dialog is a local of this
    // method, so the pointer must be cleared as soon as RunModal returns.
    m_openSearchDlg = &dlg;
    const int code = m_mainDlg.Prompts().RunModal(dlg);
    m_openSearchDlg = nullptr;
    // Taken over before the result is looked at, so what was typed is there again next time even
    // after a cancel.
    m_searchChoices = dlg.m_choices;
    if (code != IDOK)
        return;

    m_rows.Clear();
    m_resultList->DeleteAllItems();
    m_statusList->DeleteAllItems();
    if (wxWindow* anim = m_searchAnim.GetWindow())
        anim->Show();
    m_searchMode = 1;
    m_mediaType = m_searchChoices.searchType;
    m_mediaTypeName = m_searchChoices.typeName;
    // The request text doubles as the busy mark. OnSearchDone clears it, so each path through the
    // worker has to end in a Post; a path without one would leave the panel refusing further
    // requests and its own closing.
    m_pendingSearch =
        BuildSearchXml(m_searchChoices, m_mainDlg.SearchCountryCode(), m_mainDlg.Language()->m_langCode);

    // The worker keeps the client and the mailbox alive; the client serves one request at a time, and the
    // panel refuses its other requests until the result has come.
    platform::com::ComPtr<ILink5> link(m_session.Link());
    // The worker captures copies and not the panel itself, which may be destroyed while the
    // request is still running.
    std::shared_ptr<PanelMailbox> mailbox = m_mailbox;
    m_mainDlg.Workers().Start(
        [link, mailbox, request = m_pendingSearch](std::stop_token)
        {
            link->SetTimeouts(SIGN_IN_TIMEOUT_SECONDS, SIGN_IN_TIMEOUT_SECONDS, SIGN_IN_TIMEOUT_SECONDS);
            int32_t result = 0;
            std::string comment;
            std::string content;
            const platform::com::HRESULT hr =
                link->SynchronizeDbContent(&request, &result, &comment, &content);
            SearchReply reply;
            reply.document = std::make_shared<platform::xml::Document>();
            if (result != 0)
            {
                // OnSearchDone takes only codes below 0 as a failure. A negative hr is passed on
                // as it is; if the call went through but result is, say, 5, the code becomes -1.
                mailbox->Post(hr < 0 ? static_cast<int>(hr) : -1, 0, reply);
                return;
            }
            // Parsed on the worker, so the window's thread gets a finished document. A text that
            // does not parse still goes out with code 0; the loaded flag tells the fill functions.
            reply.loaded = reply.document->LoadXml(content);
            mailbox->Post(0, 0, reply);
        });
}

void CRollout::ClosePanel()
{
    if (!m_pendingSearch.empty())
        return;
    ResetButtonHover();
    // The tips are taken off before the panel goes, and the flag keeps ApplyLanguage from putting
    // them back until InitToolTips has run again.
    if (m_toolTipsActive)
    {
        m_toolTipsActive = false;
        for (const auto& [id, button] : m_buttons)
            button->UnsetToolTip();
    }
    m_mainDlg.ToggleNetDbPanel();
}

void CRollout::OnListClick(int row)
{
    ShowItemDetails(row);
}

void CRollout::ShowItemDetails(int row)
{
    CStatsListCtrl* info = m_mainDlg.DetailList();
    if (!info)
        return;
    // Emptied before the check for a reply, so that without one the details of an earlier item do
    // not stay on show.
    info->DeleteAllItems();
    if (!m_reply.document)
        return;
    const std::string rowText =
        row >= 0 && row < m_resultList->GetItemCount() ? m_resultList->GetItemText(row) : "";
    // Widths are measured with the device list's font where that list exists, otherwise with the
    // detail list's own. They go to ItemDetailLines together with the width of the column the
    // lines must fit.
    wxWindow* measureList = m_mainDlg.DeviceList() ? static_cast<wxWindow*>(m_mainDlg.DeviceList()) : info;
    const auto measure = [measureList](const std::string& text)
    { return measureList->GetTextExtent(wxString::FromUTF8(text)).x; };
    for (const std::string& line : ItemDetailLines(*m_reply.document, row, rowText, m_mediaType,
                                                   *m_mainDlg.Texts(), info->GetColumnWidth(0), measure))
        info->InsertItem(info->GetItemCount(), line);
}

bool CRollout::CreateDragImage(ReportListCtrl& list, wxPoint* hotSpot)
{
    // The main window draws drag images of rows: at most 128 pixels high, squeezed when taller.
    m_dragImage = m_mainDlg.BeginListDrag(list, hotSpot);
    if (!m_dragImage)
        return false;
    m_dragShown = std::make_unique<wxGenericDragImage>(m_dragImage->GetBitmap(0));
    // The grip is kept from going negative: a hot spot of (-5, 12) gives the grip (0, 12). Move
    // and m_dragAt below take the hot spot as it came.
    const wxPoint grip(std::max(hotSpot->x, 0), std::max(hotSpot->y, 0));
    if (!m_dragShown->BeginDrag(grip, &list, true))
    {
        // Only the shown image is dropped; m_dragImage stays until EndListDrag resets it.
        m_dragShown.reset();
        return false;
    }
    m_dragShown->Move(*hotSpot);
    m_dragAt = list.ClientToScreen(*hotSpot);
    m_dragShown->Show();
    return true;
}

void CRollout::MoveDragImage(const wxPoint& screen)
{
    // The image was begun on the result list, whose coordinates it takes.
    if (!m_dragShown)
        return;
    m_dragShown->Move(m_resultList->ScreenToClient(screen));
    m_dragAt = screen;
}

// Bundles three hooks through which a button can follow a drag of result rows: whether one is on,
// where it moves and that it ends. They hold a plain pointer to the panel and must not be called
// after it is gone.
SkinButtonHost::ListDrag CRollout::ResultRowDrag()
{
    return {[this] { return m_dragging; }, [this](const wxPoint& screen) { MoveDragImage(screen); },
            [this] { EndListDrag(); }};
}

void CRollout::EndListDrag()
{
    EndDragImage(m_dragShown, m_resultList);
    m_dragImage.reset();
    m_dragging = false;
    m_listPress = false;
}

void CRollout::OnSearchDone(int code, int source, const SearchReply& reply)
{
    // The list fetched at start-up comes through the same mailbox, marked as source 1. It has to
    // return before m_pendingSearch is cleared below, or it would free the client while a search
    // is still running.
    if (source == 1)
    {
        InstallWiiList(reply);
        m_startupBusy = false;
        if (!reply.newestRelease.empty())
            m_mainDlg.OnNewestReleaseKnown(reply.newestRelease);
        return;
    }
    if (wxWindow* anim = m_searchAnim.GetWindow())
        anim->Hide();
    // Cleared before the result is judged, so that a failed search unlocks the panel too.
    m_pendingSearch.clear();
    if (code < 0)
    {
        m_mainDlg.ShowInformation(m_mainDlg.Text(TextKey::InternetSearchFailed));
        return;
    }
    const std::string& platformName = GetApp().m_platform;
    auto fits = [&](const char* name) { return platform::text::EqualsNoCase(platformName, name); };
    // Kept even if the fill below fails. A download copies it, and that copy shares the document,
    // so a later reply does not take it away.
    m_reply = reply;
    const platform::xml::Document empty;
    const platform::xml::Document& document = reply.document ? *reply.document : empty;
    bool filled = true;
    m_rows.m_mediaType = m_mediaType;
    m_rows.m_iconSetFlag = m_iconSetFlag;
    // Platform names are compared without regard to case. In mode 1 "ps3" reaches FillSaveResults;
    // in a mode other than 1 and 2 only "PSP" does, and on other platforms the method returns with
    // the list untouched.
    if (m_searchMode == 2)
        filled = FillCheatResults(document, reply.loaded, m_rows);
    else if (m_searchMode == 1 && fits("Playstation2"))
        filled = FillPs2SaveResults(document, reply.loaded, m_rows);
    else if ((m_searchMode == 1 && (fits("PSP") || fits("PS3") || fits("Wii"))) ||
             (m_searchMode != 1 && fits("PSP")))
    {
        // The fixed colour applies only where the skin brings no list colours of its own.
        if (!m_mainDlg.Skin().m_skinListColours)
            m_resultList->SetTextColor(0x05151515);
        filled = FillSaveResults(document, reply.loaded, m_rows, *m_mainDlg.Texts());
    }
    else
        return;
    if (!filled)
    {
        m_resultList->DeleteAllItems();
        m_mainDlg.ShowInformation(m_mainDlg.Text(TextKey::BadDataReturned));
        return;
    }
    ShowRows();
}

void CRollout::CancelSearchDialog()
{
    if (!m_openSearchDlg)
        return;
    // The dialog's own Cancel handler ends it, as the button would.
    wxCommandEvent cancel(wxEVT_BUTTON, IDCANCEL);
    cancel.SetEventObject(m_openSearchDlg);
    // The handler runs within this call. It makes RunModal in RunSearch return, and that method
    // then clears the pointer and goes on as after a cancel.
    m_openSearchDlg->GetEventHandler()->ProcessEvent(cancel);
}

void CRollout::InitToolTips()
{
    const CMainApp& app = GetApp();
    const std::pair<int, const std::string*> tips[] = {
        {IDC_DOWNLOAD, &app.m_helpRolloutDownload},
        {IDC_CLOSE, &app.m_helpRolloutClose},
        {IDC_SEARCH, &app.m_helpRolloutSearch},
        {IDC_CLOSE_DOWNLOADS, &app.m_helpRolloutCloseDownloads}};
    for (const auto& [id, text] : tips)
        if (CRolloutButton* button = Button(id))
            button->SetToolTip(wxString::FromUTF8(*text));
    // Tells ApplyLanguage to set the tips again with the new texts, and ClosePanel that there are
    // tips to take off.
    m_toolTipsActive = true;
}

void CRollout::ApplyLanguage(const CTextTable& before)
{
    if (m_toolTipsActive)
        InitToolTips();
    const std::shared_ptr<const CTextTable> now = m_mainDlg.Texts();
    for (int row = 0; row < m_resultList->GetItemCount(); ++row)
    {
        if (m_resultList->GetItemData(row) != ROW_TEXT)
            continue;
        // A notice is known only by its text, so the label is built from the old language just as
        // it was when the row was added, and then compared. A text row that matches none of these
        // keys keeps its wording.
        for (TextKey key :
             {TextKey::GameMediaDatabaseReady, TextKey::PSPSubmittedSaves, TextKey::PSPUserSubmittedSaves})
            if (m_resultList->GetItemText(row) == MakeResultRow(before[key], ROW_TEXT, 0, false).label)
            {
                m_resultList->SetItemText(row, 0, MakeResultRow((*now)[key], ROW_TEXT, 0, false).label);
                // The row store has to follow, or the next ShowRows would bring the old language
                // back.
                m_rows.SetLabel(static_cast<size_t>(row), m_resultList->GetItemText(row));
                break;
            }
    }
    m_resultList->Refresh();
}

void CRollout::ResetButtonHover()
{
    // Only lit buttons are repainted, as this runs on each pointer move over the background.
    for (const auto& [id, button] : m_buttons)
        if (button && button->m_hover)
        {
            button->m_hover = 0;
            button->Refresh(true);
        }
}

// The pointer on the panel's background: no button of the panel stays lit, and the Search button's face
// comes to rest.
void CRollout::OnMouseMove(wxMouseEvent& event)
{
    ResetButtonHover();
    SearchFaceToRest();
    event.Skip();
}

void CRollout::SearchFaceToRest()
{
    const int mode = m_searchButtonAnim.GetMode();
    // An animation that already stands still or runs back is left alone. Starting it anew on each
    // pointer move would keep sending it back to its beginning, so it would not come to rest while
    // the pointer moves.
    if (mode != CAnimatedImage::STOPPED && mode != CAnimatedImage::REVERSE_ONCE)
        m_searchButtonAnim.Play(CAnimatedImage::REVERSE_ONCE, false);
}

// Gives out the main dialog's own flag by reference, so a change made through it counts there as
// well.
bool& CRollout::TickerBurst()
{
    return m_mainDlg.TickerBurst();
}

bool CRollout::PanelSliding() const
{
    return m_mainDlg.PanelSliding();
}

void CRollout::ResetOtherWindowHover()
{
    m_mainDlg.ResetButtonHover();
}

void CRollout::RunTickerBurst(int rounds, int pauseMs)
{
    m_mainDlg.RunTickerBurst(rounds, pauseMs);
}

// True for an empty list, or for one whose single row is the ready notice or the one for a search
// without results. The row is compared with a label built by MakeResultRow, since the label shown
// may differ from the bare text.
bool CRollout::BurstTakesFocus() const
{
    const int rows = m_resultList->GetItemCount();
    if (rows == 0)
        return true;
    if (rows != 1)
        return false;
    const std::string first = m_resultList->GetItemText(0);
    const std::shared_ptr<const CTextTable> texts = m_mainDlg.Texts();
    for (TextKey key : {TextKey::GameMediaDatabaseReady, TextKey::PSPSearchReturnedNone})
        if (first == MakeResultRow((*texts)[key], ROW_TEXT, 0, false).label)
            return true;
    return false;
}

void CRollout::OnPaint(wxPaintEvent&)
{
    // A paint handler must create this object even if it draws nothing; otherwise the area stays
    // marked for painting and the event keeps coming.
    wxPaintDC dc(this);
    m_background.Draw(&dc, 0, 0);
}

void CRollout::OnLeftDown(wxMouseEvent& event)
{
    // A lit menu button of the main window opens its menu again.
    if (m_mainDlg.Menus().m_openMenu != 0 && m_mainDlg.Menus().m_menuClicked)
    {
        const int menu = m_mainDlg.Menus().m_openMenu;
        CSkinHoverButton* lit = nullptr;
        const int ids[] = {0, IDC_FILE, IDC_EDIT, IDC_ADVANCED, IDC_HELP};
        // Menus count from 1, so slot 0 of ids is a filler and menu 2 picks IDC_EDIT. The range
        // check keeps other numbers from reading past the array.
        if (menu >= 1 && menu <= 4)
            lit = m_mainDlg.HoverButton(ids[menu]);
        if (lit && lit->m_hover)
        {
            // The press is used up by the menu: it is not passed on, and m_listPress keeps its
            // value.
            m_mainDlg.ShowPopupMenu(menu);
            return;
        }
    }
    m_listPress = false;
    event.Skip();
}
