#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/generic/dragimgg.h>
#include <wx/imaglist.h>

#include "app/online/PanelModel.h"
#include "app/online/Search.h"
#include "app/online/SignIn.h"
#include "app/ui/AnimatedImage.h"
#include "app/ui/ReportListCtrl.h"
#include "app/ui/SkinBitmap.h"
#include "app/ui/SkinButton.h"
#include "app/ui/StatsListCtrl.h"

class CMainDlg;
class CNetSearchDlg;
class CRollout;

// A worker's result for the panel: the code in GetInt(), the source in GetExtraLong() (0 the search, 1 the
// start-up worker). Workers queue it; the panel handles it on the user-interface thread.
wxDECLARE_EVENT(EVT_SEARCH_DONE, wxThreadEvent);

// A search reply as the worker hands it to the panel: the document travels with the result.
struct SearchReply
{
    std::shared_ptr<platform::xml::Document> document;
    bool loaded = false;
    // From the start-up worker: a newer game-id list and its date, or the order to read the local one again.
    std::optional<std::string> wiiList;
    std::string wiiListDate;
    bool reloadWiiList = false;
    // From the start-up worker: the newest release of the program the database names; empty for none.
    std::string newestRelease;
};

// Where a worker posts its result: the panel while it exists, nothing once it is gone.
class PanelMailbox
{
public:
    explicit PanelMailbox(wxEvtHandler* target) : m_target(target) {}
    void Close();
    // Queues the result for the panel; false when the panel has gone.
    bool Post(int code, int source, SearchReply reply);

private:
    std::mutex m_mutex;
    wxEvtHandler* m_target;
};

// The fifteen row icons of the result list, in image-list order.
void AddPanelIcons(wxImageList& images);
inline constexpr int PANEL_ICON_COUNT = 15;

// The panel's result list: rows with the icons above, drawn over the panel's picture.
class NetListCtrl final : public ReportListCtrl
{
public:
    NetListCtrl();
    SkinListOwner* BackgroundOwner() const override;

    wxImageList m_icons;
    CRollout* m_pOwner = nullptr;
    wxPoint m_lastPoint;

protected:
    void OnLButtonDown(wxMouseEvent& event) override;
    void OnLButtonUp(wxMouseEvent& event) override;
    void OnMouseMove(wxMouseEvent& event) override;
    void OnListKeyDown(int key) override;
    void OnBeginDrag(const wxPoint& point) override;
};

// The online panel: a frameless top-level window beside the main window, shaped by its skin picture, with
// the result list, the status list, four skinned buttons and the search animation. It owns the client
// object of the sign-in, which lives from the sign-in that opens the panel to the sign-out that closes it.
class CRollout final : public wxFrame, public SkinButtonHost, public SkinListOwner
{
public:
    enum Control : int
    {
        IDC_DOWNLOAD = 1001,
        IDC_CLOSE = 1002,
        IDC_RESULT_LIST = 1003,
        IDC_STATUS_LIST = 1004,
        IDC_SEARCH = 1006,
        IDC_CLOSE_DOWNLOADS = 1007,
    };

    CRollout(CMainDlg& mainDlg, SignInHost& signInHost);
    ~CRollout() override;

    // Creates the hidden window and its controls, then the panel's own initialisation.
    bool Create(wxWindow* parent);
    bool OnInitDialog();

    // Sign-in and sign-out of the panel's client object.
    bool SignIn(bool interactive) { return m_session.SignIn(interactive); }
    bool SignOut() { return m_session.SignOut(); }
    COnlineSession& Session() { return m_session; }

    void AddResultRow(const std::string& text, unsigned code);
    int GetTypeIconIndex(int mediaType) const { return TypeIconIndex(mediaType, m_iconSetFlag); }

    void OnDownloadButton();
    // The chosen rows into the save library: from the download button, or dropped on the PC list's row
    // dropRow (-1 for none).
    void DownloadSelected(bool dropped, int dropRow = -1);
    void OnCloseButton();
    void OnSearchButton();
    // The selected saves of the PC list to the online database, with the summary rows.
    bool SubmitSelectedSaves();
    void ClosePanel();
    void OnListClick(int row);
    // Shows the image of the rows a drag carries; hotSpot gets where the pointer grips it.
    bool CreateDragImage(ReportListCtrl& list, wxPoint* hotSpot);
    void MoveDragImage(const wxPoint& screen);
    void EndListDrag();
    // The result-row drag as the skinned buttons and lists follow it.
    SkinButtonHost::ListDrag ResultRowDrag();
    void OnSearchDone(int code, int source, const SearchReply& reply = {});
    // The start-up worker: signs in with a client object of its own and refreshes the game-id list when
    // the server's is newer; it ends by itself and reports to OnSearchDone with source 1.
    void StartWiiListUpdate();
    // Whether the main window's start runs it; window tests that are not about it leave it out.
    static void SetStartupUpdateForTesting(bool run);
    // What the start-up worker found, on the window's thread.
    void InstallWiiList(const SearchReply& reply);
    // The search: the dialog, the document and the worker that sends it.
    void RunSearch();
    // The tray's Close: an open search dialog ends as its Cancel would end it; nothing when none is open.
    void CancelSearchDialog();
    bool SearchDialogOpen() const { return m_openSearchDlg != nullptr; }
    void ShowItemDetails(int row);
    // The result list shows the rows of the model anew.
    void ShowRows();
    void InitToolTips();
    // After a language reload: the tooltips and the notice rows in the language now loaded; `before` is
    // the table the rows were written from.
    void ApplyLanguage(const CTextTable& before);

    // The Search button's face, set looping by the pointer on it, plays its way back to rest, and its tick
    // stops.
    void SearchFaceToRest();

    // SkinButtonHost and SkinListOwner.
    void ResetButtonHover() override;
    CAnimatedImage* HoverAnimation() override { return &m_searchButtonAnim; }
    bool& TickerBurst() override;
    bool ToolTipsActive() const override { return m_toolTipsActive; }
    bool PanelSliding() const override;
    void ResetOtherWindowHover() override;
    void RunTickerBurst(int rounds, int pauseMs) override;
    // Only while the result list holds nothing the user may be working in: no rows, or the one notice row
    // of a fresh panel or of an empty search.
    bool BurstTakesFocus() const override;
    std::vector<SkinButtonHost::ListDrag> WatchedDrags() override { return {ResultRowDrag()}; }
    wxWindow* BackgroundWindow() override { return this; }
    CSkinBitmap& Background() override { return m_background; }

    CRolloutButton* Button(int id) const;
    NetListCtrl* ResultList() const { return m_resultList; }
    CStatsListCtrl* StatusList() const { return m_statusList; }

    CMainDlg& m_mainDlg;
    CSkinBitmap m_background;
    CAnimatedImage m_searchAnim;
    CAnimatedImage m_searchButtonAnim;
    std::pair<int, int> m_closedOffset{0, 0};
    std::pair<int, int> m_openOffset{0, 0};
    COLORREF m_list3TextColour = 0;
    COLORREF m_list6TextColour = 0;
    PanelSlide m_slide;

    bool m_dragging = false;
    // The drag image of a row drag in progress, on the screen.
    std::unique_ptr<wxGenericDragImage> m_dragShown;
    // Where the image was last moved to, on the screen.
    wxPoint m_dragAt;
    bool m_listPress = false;
    bool m_pcListPress = false;
    bool m_deviceListPress = false;
    int m_searchMode = 0;
    int m_mediaType = 0;
    bool m_iconSetFlag = false;
    bool m_toolTipsActive = false;
    bool m_startupBusy = false;
    // The search request being processed; empty when no search runs.
    std::string m_pendingSearch;
    ResultRows m_rows;
    SearchChoices m_searchChoices;
    std::string m_mediaTypeName;
    // The reply of the last search; the rows map to it by position.
    SearchReply m_reply;
    std::shared_ptr<PanelMailbox> m_mailbox;

protected:
    // A move of the shown panel reaches the display even where the toolkit wrongly believes the panel is
    // there already.
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

private:
    std::optional<std::vector<std::string>> SelectedSubmissionPaths(const CTextTable& t);
    void SubmitPcSaves(const CTextTable& t, const std::vector<std::string>& paths, bool& failed,
                       int& submitted);
    void ShowSubmissionSummary(const CTextTable& t, bool anyPaths, bool failed, int submitted);
    void OnPaint(wxPaintEvent& event);
    void OnButton(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMouseMove(wxMouseEvent& event);

    COnlineSession m_session;
    std::unique_ptr<wxImageList> m_dragImage;
    // Close downloads, search, close, download: the template's order.
    std::array<std::pair<int, CRolloutButton*>, 4> m_buttons{};
    NetListCtrl* m_resultList = nullptr;
    CStatsListCtrl* m_statusList = nullptr;
    // The search dialog while RunSearch runs it.
    CNetSearchDlg* m_openSearchDlg = nullptr;
};
