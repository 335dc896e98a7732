#include "app/maindlg/MainDlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include <wx/dcclient.h>
#include <wx/icon.h>
#include <wx/settings.h>

#include "app/devicemedia/PreviewCanvas.h"
#include "app/maindlg/Rollout.h"
#include "app/shell/AppIcon.h"
#include "app/shell/CommandIds.h"
#include "app/shell/DialogUnits.h"
#include "app/shell/MainApp.h"
#include "app/shell/StoredSettings.h"
#include "app/shell/SystemVersion.h"
#include "app/ui/SkinScrollBar.h"
#include "app/ui/StatsListCtrl.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

CMainDlg* s_mainDlg = nullptr;
CMainDlg::ProcessEnder s_processEnder;
EnvironmentFn s_environment;

// The caption of the messages shown before the texts are loaded.
constexpr const char* START_CAPTION = "PSP Galdric Reelbox and Media Centre";

struct ControlTemplate
{
    int id;
    int x, y, width, height;
};

// The hover buttons in the dialog's order, in dialog units.
constexpr ControlTemplate HOVER_BUTTONS[] = {
    {IDC_ONLINE, 58, 13, 88, 16},
    {IDC_EDIT, 184, 69, 24, 21},
    {IDC_COPY_TO_DEVICE, 42, 279, 122, 21},
    {IDC_COPY_TO_PC, 232, 277, 66, 14},
    {IDC_WEB_SITE, 306, 277, 74, 18},
    {IDC_ADVANCED, 394, 24, 24, 21},
    {IDC_FILE, 396, 48, 32, 22},
    {IDC_UPLOAD, 396, 74, 32, 24},
    {IDC_BUTTON_8, 5, 4, 22, 21},
    {IDC_CREDITS, 378, 264, 30, 22},
    {IDC_HELP, 186, 101, 24, 21},
    {IDC_CLOSE, 288, 4, 50, 14},
    {IDC_MINIMIZE, 188, 128, 24, 21},
    {IDC_RIP_CD, 392, 101, 22, 22},
    {IDC_BUTTON_16, 394, 141, 22, 21},
    {IDC_BUTTON_17, 394, 166, 24, 21},
    {IDC_BUTTON_18, 396, 190, 22, 20},
};
constexpr ControlTemplate STATE_BUTTON = {IDC_BUTTON_11, 272, 246, 28, 14};
// The template's controls in its order: one given earlier lies above one given later where they overlap.
constexpr int TEMPLATE_ORDER[] = {
    IDC_ONLINE,    IDC_PC_LIST,   IDC_EDIT,      IDC_COPY_TO_DEVICE, IDC_COPY_TO_PC, IDC_DEVICE_LIST,
    IDC_WEB_SITE,  IDC_ADVANCED,  IDC_FILE,      IDC_UPLOAD,         IDC_BUTTON_8,   IDC_CREDITS,
    IDC_BUTTON_11, IDC_HELP,      IDC_CLOSE,     IDC_DETAIL_LIST,    IDC_DESC_LIST,  IDC_MINIMIZE,
    IDC_RIP_CD,    IDC_BUTTON_16, IDC_BUTTON_17, IDC_BUTTON_18};
constexpr ControlTemplate PC_LIST = {IDC_PC_LIST, 18, 46, 138, 162};
constexpr ControlTemplate DEVICE_LIST = {IDC_DEVICE_LIST, 214, 29, 156, 174};
constexpr ControlTemplate DETAIL_LIST = {IDC_DETAIL_LIST, 18, 213, 138, 50};
constexpr ControlTemplate DESC_LIST = {IDC_DESC_LIST, 210, 205, 158, 30};

// "year/month/day hour:minute:second" in local time, the last three with two digits.
std::string LocalTimeText(platform::fs::TimePoint time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return platform::text::Format("%d/%d/%d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

CMainDlg* GetMainDlg()
{
    return s_mainDlg;
}

void CMainDlg::SetProcessEnderForTesting(ProcessEnder ender)
{
    s_processEnder = std::move(ender);
}

void CMainDlg::SetEnvironmentForTesting(EnvironmentFn environment)
{
    s_environment = std::move(environment);
}

CMainDlg::CMainDlg()
{
    s_mainDlg = this;
    m_devicePollTimer.SetOwner(this, TIMER_DEVICE_POLL);
    Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { OnTimer(e.GetId()); });
    Bind(wxEVT_PAINT, &CMainDlg::OnPaint, this);
    Bind(wxEVT_CHAR_HOOK, &CMainDlg::OnCharHook, this);
    Bind(wxEVT_BUTTON, &CMainDlg::OnCommand, this);
    Bind(wxEVT_MENU, &CMainDlg::OnCommand, this);
    Bind(wxEVT_ICONIZE, &CMainDlg::OnIconize, this);
    Bind(wxEVT_UPDATE_UI, &CMainDlg::OnUpdateTrayOpen, this, WxCommandId(ID_TRAY_OPEN));
    Bind(EVT_TRAY_NOTIFY,
         [this](wxCommandEvent& e) { OnTrayNotify(e.GetInt(), static_cast<int>(e.GetExtraLong())); });
    // Every way of closing the window is the exit.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnExitCommand(); });
    // Showing the window maps its controls, which stacks them in their order of creation.
    Bind(wxEVT_SHOW,
         [this](wxShowEvent& e)
         {
             e.Skip();
             if (e.IsShown())
                 StackControlsAsTemplate();
         });
    BindWindowMouse();
}

CMainDlg::~CMainDlg()
{
    m_devicePollTimer.Stop();
    if (s_mainDlg == this)
        s_mainDlg = nullptr;
}

void CMainDlg::DoModal()
{
    wxDialog::Create(nullptr, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFRAME_SHAPED);
    SetTemplateFont(this);
    // Frameless, so the window's size is its client size. (A client size set before the window is shown
    // would also become its smallest size.)
    SetSize(DluSize(this, 438, 307));
    // The skin paints every pixel; nothing is erased first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    CreateControls();
    m_progress.SetOwner(this);
    m_wxPrompts.SetParent(this);
    // The pointer may be on the panel's Search button, whose face loops until a leave that the box's grab
    // takes: left looping, its tick would wake the program 50 times a second while the box is up.
    m_wxPrompts.SetBeforeModal(
        [this]
        {
            if (m_online.m_rollout)
                m_online.m_rollout->SearchFaceToRest();
        });
    if (!OnCreate())
        return;
    // The template is visible: a window whose start-up went on is shown, skinned or not, then placed
    // (without a window manager a place takes effect only on a shown window).
    if (OnInitDialog())
    {
        if (!IsShown())
            Show();
        PlaceBesidePanel();
    }
    StackControlsAsTemplate();
}

wxPoint CMainDlg::WindowOrigin()
{
    // Before it is realized the window has no place on the display: the one given is all there is.
    if (!GTKGetDrawingWindow())
        return GetScreenPosition();
    // Asked of the display server, not of the toolkit's notes.
    const wxPoint shown = ClientToScreen(wxPoint(0, 0));
    // A move holds until the display shows it, or until the toolkit heard of another place, where the
    // window manager put the window instead.
    if (m_moveAsked && *m_moveAsked != shown && GetScreenPosition() == *m_moveAsked)
        return *m_moveAsked;
    m_moveAsked.reset();
    return shown;
}

void CMainDlg::DoSetSize(int x, int y, int width, int height, int sizeFlags)
{
    const bool keepX = x == wxDefaultCoord && !(sizeFlags & wxSIZE_ALLOW_MINUS_ONE);
    const bool keepY = y == wxDefaultCoord && !(sizeFlags & wxSIZE_ALLOW_MINUS_ONE);
    if (keepX && keepY)
    {
        wxDialog::DoSetSize(x, y, width, height, sizeFlags);
        return;
    }
    const wxPoint from = WindowOrigin();
    const wxPoint at(keepX ? from.x : x, keepY ? from.y : y);
    // The toolkit skips a move to where it believes the window is: it is given the true place first.
    if (GetScreenPosition() == at && from != at)
        wxDialog::DoSetSize(from.x, from.y, wxDefaultCoord, wxDefaultCoord, wxSIZE_USE_EXISTING);
    // Noted first: the toolkit tells of the move at once, before the window manager has carried it out.
    m_moveAsked = at;
    wxDialog::DoSetSize(at.x, at.y, width, height, sizeFlags & ~wxSIZE_ALLOW_MINUS_ONE);
}

void CMainDlg::CreateControls()
{
    auto place = [this](wxWindow* control, const ControlTemplate& t)
    { control->SetSize(DluRect(this, t.x, t.y, t.width, t.height)); };

    size_t i = 0;
    for (const ControlTemplate& t : HOVER_BUTTONS)
    {
        auto* button = new CSkinHoverButton();
        button->Create(this, t.id, this);
        place(button, t);
        m_buttons[i++] = {t.id, button};
    }
    m_stateButton = new CSkinButton();
    m_stateButton->Create(this, STATE_BUTTON.id, this);
    place(m_stateButton, STATE_BUTTON);

    m_pcList = new CGroupListCtrl();
    m_pcList->Create(this, PC_LIST.id, true);
    place(m_pcList, PC_LIST);
    // Only the PC list takes files dropped from the desktop.
    m_pcList->AcceptShellDrops();
    m_deviceList = new SubListCtrl();
    m_deviceList->Create(this, DEVICE_LIST.id, true);
    place(m_deviceList, DEVICE_LIST);
    m_detailList = new CStatsListCtrl();
    m_detailList->Create(this, DETAIL_LIST.id, false);
    place(m_detailList, DETAIL_LIST);
    m_descList = new CStatsListCtrl();
    m_descList->Create(this, DESC_LIST.id, false);
    place(m_descList, DESC_LIST);
}

void CMainDlg::AddChild(wxWindowBase* child)
{
    wxDialog::AddChild(child);
    // Dialogs and the panel are windows of their own: they take no part in the controls' stacking.
    if (child->IsTopLevel())
        return;
    child->Bind(wxEVT_SHOW,
                [this](wxShowEvent& e)
                {
                    e.Skip();
                    if (e.IsShown())
                        StackControlsAsTemplate();
                });
}

void CMainDlg::StackControlsAsTemplate()
{
    // The toolkit puts the control raised last on top, and wxFindWindowAtPoint looks from the last child
    // back: both are done from the template's end to its start.
    wxWindowList& children = GetChildren();
    for (auto it = std::rbegin(TEMPLATE_ORDER); it != std::rend(TEMPLATE_ORDER); ++it)
    {
        wxWindow* control = nullptr;
        for (wxWindow* child : children)
            if (!child->IsTopLevel() && child->GetId() == *it)
            {
                control = child;
                break;
            }
        if (!control)
            continue;
        control->Raise();
        children.DeleteObject(control);
        children.Append(control);
    }
}

CSkinHoverButton* CMainDlg::HoverButton(int id) const
{
    for (const auto& [buttonId, button] : m_buttons)
        if (buttonId == id)
            return button;
    return nullptr;
}

bool CMainDlg::OnCreate()
{
    m_trayIcon.SetOwner(this, WM_USER);
    m_trayIcon.SetMenuTexts(
        [this](int command)
        {
            switch (command)
            {
            case ID_TRAY_RESTORE:
                return Text(TextKey::PSPTrayIconRestore);
            case ID_TRAY_MINIMIZE:
                return Text(TextKey::PSPTrayIconMinimize);
            case ID_TRAY_CLOSE:
                return Text(TextKey::PSPTrayIconClose);
            }
            return std::string();
        });
    m_trayIcon.SetShownFlag([this] { return m_windowShown; });
    // The preview canvas; the skin places it on its frame.
    m_media.m_preview = new CPreviewCanvas(this);
    return true;
}

bool CMainDlg::OnInitDialog()
{
    CMainApp& app = GetApp();
    m_nickName = app.m_nickName;
    m_skin.m_bExtendedSkin = true;
    m_bAnimateSearchButton = true;
    m_msgCaption = START_CAPTION;

    std::error_code ec;
    m_dataFolder = std::filesystem::current_path(ec);

    CLanguage::Host host;
    host.dataFolder = m_dataFolder;
    host.platform = app.m_platform;
    host.profile = app.Profile();
    host.showMessage = [this](const std::string& text, const std::string& caption, MessageIcon icon)
    { MessageBox(text, caption, icon); };
    host.msgCaption = [this] { return m_msgCaption; };
    if (s_environment)
        host.environment = s_environment;
    m_language = std::make_unique<CLanguage>(std::move(host));
    m_language->m_useGeoNation = SYSTEM_IS_WINDOWS_4;
    m_language->m_lookUpCountry = false;

    if (!ReadLangCode())
    {
        if (m_language->m_useGeoNation)
            m_language->m_lookUpCountry = true;
        // Without any language code nothing can be loaded; the window stays as it is.
        if (!GetUserLocale())
            return true;
    }
    if (!LoadLanguage())
    {
        Fail("Failed reading the Language.xml file, program terminating", m_msgCaption, MessageIcon::Error);
        return false;
    }
    SetTitle(wxString::FromUTF8(Text(TextKey::PSPApplicationName)));
    m_msgCaption = Text(TextKey::PSPApplicationNameMsgBox);

    if (!OpenSkin())
    {
        Fail(Text(TextKey::LayoutXMLFailed), m_msgCaption, MessageIcon::Information);
        return false;
    }
    m_skin.m_cxVScroll = VScrollWidth();
    if (!ApplySkin())
    {
        Fail(m_skin.m_skinPath + " " + Text(TextKey::LayoutFileNotSupported), m_msgCaption,
             MessageIcon::Information);
        return false;
    }
    StartOnline();
    ApplyRolloutSkin();
    SetIcon(LoadAppIcon(IDR_MAINFRAME));

    m_currentDevice.Set(app.GetProfileString(PROFILE_SECTION, "PSPMediaDrive"));
    StartDeviceLists();
    m_countryCode = app.GetProfileString(PROFILE_SECTION, "CountryCode");

    if (!m_skin.m_skinListColours)
    {
        for (ReportListCtrl* list :
             {static_cast<ReportListCtrl*>(m_pcList), static_cast<ReportListCtrl*>(m_deviceList),
              static_cast<ReportListCtrl*>(m_detailList), static_cast<ReportListCtrl*>(m_descList)})
            list->SetTextColor(0x515151);
    }
    FillInformationRows();
    StartNewsAreaAfterFirstPaint();

    SelectFirstDevice();
    m_devicePollTimer.Start(DEVICE_POLL_MS);
    m_windowShown = true;
    CheckForUpdate();

    m_wiiGameListPath = m_dataFolder / "WiiStowbinList.xml";
    m_defaultGroupNames = {Text(TextKey::PSPMyStowbin), Text(TextKey::PSPMyMusic), Text(TextKey::PSPMyPhotos),
                           Text(TextKey::PSPMyVideos)};
    m_deviceCategoryNames = {Text(TextKey::PSPSaveData), Text(TextKey::PSPMusic), Text(TextKey::PSPPhoto),
                             Text(TextKey::PSPVideo)};
    StartSaveLibrary();
    if (CRollout* rollout = Rollout())
        rollout->StartWiiListUpdate();

    m_busy.m_convertBusy = false;
    m_busy.m_devicePollPaused = false;
    m_busy.m_videoQuality = ReadVideoQuality(app);
    m_busy.m_secondaryQuality = 2;

    m_trayIcon.SetIconById(IDR_MAINFRAME);
    m_bToolTipsActive = false;
    m_bPanelSliding = false;
    SetButtonTips();
    return true;
}

void CMainDlg::FillInformationRows()
{
    m_detailList->DeleteAllItems();
    auto add = [this](const std::string& text)
    { m_detailList->InsertItem(m_detailList->GetItemCount(), text); };
    add(m_msgCaption);
    add(Text(TextKey::PSPBuildNo) + " " + GetApp().m_version);
    add(Text(TextKey::PSPRegion) + " " + m_countryCode);
    // The program's own file, when the data folder holds it under the executable's name.
    const std::filesystem::path program = m_dataFolder / (GetApp().m_exeName + ".exe");
    const std::optional<std::uint64_t> size = platform::fs::FileSize(program);
    const std::optional<platform::fs::FileTimes> times = platform::fs::GetFileTimes(program);
    if (size && times)
    {
        add(Text(TextKey::ApplicationSize) + " " + std::to_string(*size / 1024) + " KB");
        add(Text(TextKey::Created) + " " + LocalTimeText(times->creation));
        add(Text(TextKey::LastModified) + " " + LocalTimeText(times->lastWrite));
    }
}

bool CMainDlg::ReadLangCode()
{
    return m_language && m_language->ReadLangCode();
}

bool CMainDlg::GetUserLocale()
{
    return m_language && m_language->GetUserLocale();
}

bool CMainDlg::LoadLanguage()
{
    if (!m_language || !m_language->LoadLanguage())
        return false;
    // The application object keeps its own copies of the online panel's texts.
    CMainApp& app = GetApp();
    app.m_helpRolloutDownload = Text(TextKey::HelpRolloutDownload);
    app.m_helpRolloutClose = Text(TextKey::HelpRolloutClose);
    app.m_helpRolloutSearch = Text(TextKey::HelpRolloutSearch);
    app.m_helpRolloutCloseDownloads = Text(TextKey::HelpRolloutCloseDownloads);
    app.m_gameMediaDatabaseReady = Text(TextKey::GameMediaDatabaseReady);
    return true;
}

std::string CMainDlg::Text(TextKey key) const
{
    return m_language ? m_language->Text(key) : std::string();
}

void CMainDlg::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    m_prompts->ShowMessage(text, caption, icon);
}

void CMainDlg::Fail(const std::string& text, const std::string& caption, MessageIcon icon)
{
    MessageBox(text, caption, icon);
    m_trayIcon.Remove();
    EndProcess(0);
}

void CMainDlg::EndProcess(int exitCode)
{
    if (s_processEnder)
    {
        s_processEnder(exitCode);
        return;
    }
    // Nothing after this runs: no destructor of the dialog or the application object.
    std::fflush(nullptr);
    _exit(exitCode);
}

bool CMainDlg::DevicePollAllowed() const
{
    return !m_busy.m_ripBusy && !m_busy.m_convertBusy && !m_busy.m_devicePollPaused &&
           ProgressOperationsRunning() == 0;
}

void CMainDlg::OnTimer(int id)
{
    if (OnNewsTimer(id) || OnPanelTimer(id))
        return;
    if (id == TIMER_DEVICE_POLL)
    {
        if (!DevicePollAllowed())
            return;
        if (!DeviceTimer())
            return;
        PollRssFeed();
    }
}

std::vector<wxWindow*> CMainDlg::ListScrollBars() const
{
    std::vector<wxWindow*> bars;
    for (ReportListCtrl* list :
         {static_cast<ReportListCtrl*>(m_pcList), static_cast<ReportListCtrl*>(m_deviceList),
          static_cast<ReportListCtrl*>(m_detailList), static_cast<ReportListCtrl*>(m_descList)})
        if (list && list->m_scrollBar.HasWindow())
            bars.push_back(&list->m_scrollBar);
    return bars;
}

std::vector<wxWindow*> CMainDlg::PanelScrollBars() const
{
    std::vector<wxWindow*> bars;
    if (CRollout* panel = m_online.m_rollout)
        for (ReportListCtrl* list : {static_cast<ReportListCtrl*>(panel->ResultList()),
                                     static_cast<ReportListCtrl*>(panel->StatusList())})
            if (list && list->m_scrollBar.HasWindow())
                bars.push_back(&list->m_scrollBar);
    return bars;
}

void CMainDlg::OnExitCommand()
{
    m_trayIcon.Remove();
    Hide();
    for (wxWindow* bar : ListScrollBars())
        bar->Hide();
    m_devicePollTimer.Stop();
    StopNewsArea();
    m_online.m_openTimer.Stop();
    m_online.m_shutTimer.Stop();
    if (m_online.m_rollout)
        m_online.m_rollout->Hide();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXIT_WAIT_MS);
    StopOperationsForExit(deadline);
    // Workers are asked to stop and given what is left of the time; what they write is replaced atomically,
    // so one that is cut off leaves the old file.
    m_workers.StopAndJoin(std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::milliseconds(0)));
    CMainApp& app = GetApp();
    app.WriteProfileString(PROFILE_SECTION, "PSPMediaDrive",
                           MediaDriveToStore(m_currentDevice.Folder(), app.m_deviceRoot));
    app.ExitInstance();
    EmptyTempImages();
    EndProcess(0);
}

void CMainDlg::StopOperationsForExit(std::chrono::steady_clock::time_point deadline)
{
    // The exit runs inside the copy's or the conversion's own pauses, or beside the rip's worker: each is
    // told to give up and waited for, since the process's end would leave their unfinished files behind. The
    // rip's worker no longer waits for this thread.
    m_rip.m_uiCalls.Close();
    if (m_copy.m_core)
        m_copy.m_core->StopCopy(deadline);
    if (m_convert.m_core)
        m_convert.m_core->StopForExit(deadline);
    if (m_rip.m_core)
        m_rip.m_core->StopForExit(deadline);
}

void CMainDlg::OnCloseButton()
{
    m_bToolTipsActive = false;
    OnExitCommand();
}

void CMainDlg::OnMinimizeButton()
{
    Iconize(true);
    m_windowShown = false;
}

void CMainDlg::OnTrayRestore()
{
    Show();
    Iconize(false);
    Raise();
    m_windowShown = true;
    ResumeNewsTicker();
}

void CMainDlg::OnTrayOpen()
{
    for (wxWindow* bar : ListScrollBars())
        bar->Show();
    Show();
    // A minimised window stays minimised, and its panel off the screen with it.
    if (m_online.m_panelOpen && m_online.m_rollout && WindowOnScreen())
    {
        m_online.m_rollout->ShowWithoutActivating();
        for (wxWindow* bar : PanelScrollBars())
            bar->Show();
    }
}

void CMainDlg::OnTrayClose()
{
    // The search dialog's modal run is let go before the program ends.
    if (CRollout* rollout = Rollout())
        rollout->CancelSearchDialog();
    OnCloseButton();
}

int CMainDlg::OnTrayNotify(int wParam, int lParam)
{
    return m_trayIcon.OnNotify(wParam, lParam);
}

void CMainDlg::SendCommand(int command)
{
    wxCommandEvent event(command >= 0x8000 ? wxEVT_MENU : wxEVT_BUTTON, WxCommandId(command));
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

void CMainDlg::OnCommand(wxCommandEvent& event)
{
    switch (CommandFromWxId(event.GetId()))
    {
    case 1: // Enter
        OnOK();
        return;
    case 2: // Esc
        OnExitCommand();
        return;
    case IDC_CLOSE:
    case ID_MENU_CLOSE:
        OnCloseButton();
        return;
    case IDC_MINIMIZE:
    case ID_MENU_MINIMIZE:
    case ID_TRAY_MINIMIZE:
    case ID_TRAY_MINIMIZE_TWIN:
        OnMinimizeButton();
        return;
    case ID_TRAY_RESTORE:
    case ID_TRAY_RESTORE_TWIN:
        OnTrayRestore();
        return;
    case ID_TRAY_OPEN:
        OnTrayOpen();
        return;
    case ID_TRAY_CLOSE:
        OnTrayClose();
        return;
    default:
        if (!OnButtonOrMenu(CommandFromWxId(event.GetId())))
            event.Skip();
    }
}

void CMainDlg::OnUpdateTrayOpen(wxUpdateUIEvent& event)
{
    event.Enable(!IsShown());
}

void CMainDlg::OnIconize(wxIconizeEvent& event)
{
    m_windowShown = !event.IsIconized();
    if (!event.IsIconized())
        m_tipsWhileMinimised.reset();
    else if (!m_tipsWhileMinimised)
        m_tipsWhileMinimised.emplace();
    // The panel goes off the screen with the window: a Search face left looping would tick on there.
    if (event.IsIconized() && m_online.m_rollout)
        m_online.m_rollout->SearchFaceToRest();
    // The panel is a window of its own, which the window manager leaves where it is.
    PanelFollowsWindow();
    event.Skip();
}

void CMainDlg::OnCharHook(wxKeyEvent& event)
{
    switch (event.GetKeyCode())
    {
    case WXK_ESCAPE:
        SendCommand(2);
        return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        SendCommand(1);
        return;
    case WXK_F1:
        // The help, unless a modifier is held.
        if (event.GetModifiers() == wxMOD_NONE)
        {
            OnHelpF1();
            return;
        }
        event.Skip();
        return;
    default:
        event.Skip();
    }
}

void CMainDlg::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // Only what needs painting: the ticker invalidates its band 66 times a second.
    const wxRect box = GetUpdateRegion().GetBox();
    m_skin.m_background.Draw(&dc, box.x, box.y, box.width, box.height, box.x, box.y);
    ShowFreeSpace(dc);
    PaintNewsTicker(dc);
    // The web engine's start-up would hold back the first picture of the window.
    if (m_news.m_startPending)
        CallAfter([this] { StartPendingNewsArea(); });
}

void CMainDlg::ResetButtonHover()
{
    auto button = [this](int id)
    { return id == IDC_BUTTON_11 ? static_cast<CSkinButtonBase*>(m_stateButton) : HoverButton(id); };
    ResetHoverInOrder(
        m_skin.m_bExtendedSkin,
        [&](int id)
        {
            CSkinButtonBase* b = button(id);
            return b && b->m_hover;
        },
        [&](int id)
        {
            CSkinButtonBase* b = button(id);
            b->m_hover = 0;
            b->Refresh(true);
        });
}
