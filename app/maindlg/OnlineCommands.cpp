// The user configuration, the online panel's toggle and slide, and the upload button: methods of the main
// dialog.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <unistd.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/evtloop.h>

#include "app/devicemedia/DeviceMedia.h"
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/online/OnlineConstants.h"
#include "app/online/OnlineRules.h"
#include "app/online/PanelModel.h"
#include "app/online/UserConfigDlg.h"
#include "app/shell/MainApp.h"
#include "app/shell/ProgressDlg.h"
#include "app/shell/SmallDialogs.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"

namespace
{

// The folder of the running program, where the client library and the registration tool lie.
std::filesystem::path ProgramFolder()
{
    // The error_code overload reports failure without throwing, so an unreadable link yields an
    // empty path.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

// The sign-in's view of the main window.
class MainDlgSignInHost final : public SignInHost
{
public:
    // The host holds plain references, so the dialog and its online members must outlive it.
    // StartOnline keeps the host inside those same members.
    MainDlgSignInHost(CMainDlg& dlg, OnlineMembers& online) : m_dlg(dlg), m_online(online) {}

    // The host takes a share of the dialog's table before handing out a reference. The reference
    // therefore stays valid if the dialog loads another language meanwhile, but only until the
    // next call here, which may let the old table go.
    const CTextTable& Texts() override
    {
        m_texts = m_dlg.Texts();
        return *m_texts;
    }
    void ShowMessage(const std::string& text) override { m_dlg.ShowInformation(text); }
    // Opening again replaces any progress window still held. The same step count goes to the
    // overall bar and to the transfer start.
    void ProgressOpen(const std::string& caption, const std::string& total, int steps) override
    {
        m_progress = std::make_unique<CProgressDlg>();
        m_progress->SetOwner(&m_dlg);
        m_progress->SetText(caption);
        m_progress->SetLabelText(caption);
        m_progress->SetTotalText(total);
        m_progress->SetOverallCount(steps);
        CProgressDlg::OnTransferStart(m_progress.get(), steps);
    }
    void ProgressCaption(const std::string& caption, const std::string& total) override
    {
        // A caption or step that arrives with no progress window open is ignored, so callers need
        // not track whether one is up.
        if (!m_progress)
            return;
        m_progress->SetText(caption);
        m_progress->SetLabelText(caption);
        m_progress->SetTotalText(total);
        m_progress->PumpMessages(0);
    }
    void ProgressStep() override
    {
        if (m_progress)
            CProgressDlg::OnTransferStep(m_progress.get());
    }
    void ProgressClose() override { m_progress.reset(); }
    // Returns true when the user cancelled, not when the dialog succeeded. The sign-in flag is up
    // only while the dialog runs, since RunUserConfig copies it into the model. After a rejected
    // account the entry demand stays at 1 until MarkSignedIn or OnUserConfiguration clears it.
    bool RunUserConfigFromSignIn(bool rejected) override
    {
        m_online.m_fromSignIn = true;
        if (rejected)
            m_online.m_accountEntryRequired = 1;
        m_dlg.RunUserConfig();
        m_online.m_fromSignIn = false;
        return m_online.m_configCancelled;
    }
    // Runs a second toggle from within the sign-in of a first. The running flag has to drop, or
    // ToggleNetDbPanel would return at once. It goes up again afterwards because the outer toggle
    // is still inside its sign-in and clears the flag itself when that returns.
    void ToggleNetDbPanelAgain() override
    {
        m_online.m_tickerCatchUpDone = false;
        m_online.m_tickerCatchUpRequested = true;
        m_online.m_toggleRunning = false;
        m_dlg.ToggleNetDbPanel();
        m_online.m_toggleRunning = true;
    }
    bool RegisterDbClient() override { return m_dlg.RegisterDbClient(); }
    void ExitProgram() override { m_dlg.OnExitCommand(); }
    void RunNetwork(const std::function<void()>& call) override
    {
        // The call runs on a thread of its own; the window keeps repainting meanwhile, but takes no input.
        std::atomic<bool> done{false};
        // The lambda captures the call and the done flag by reference. That holds because this
        // method does not return before the join.
        std::thread worker(
            [&]
            {
                call();
                done = true;
            });
        while (!done)
        {
            // Only events of the UI category are dispatched; others wait in the queue. Without an
            // active loop there is nothing to yield to, and the wait is just the sleep.
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
                loop->YieldFor(wxEVT_CATEGORY_UI);
            // The pause keeps the wait from spinning, at the cost of noticing the end of the call
            // up to about 10 ms late.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        worker.join();
    }
    // Resets what an earlier refusal or cancel left behind. The signed-in mark makes later runs of
    // RunUserConfig treat the account as verified, even when the profile has no confirmation
    // stored.
    void MarkSignedIn() override
    {
        m_online.m_configCancelled = false;
        m_online.m_signedInMark = true;
        m_online.m_accountEntryRequired = 0;
    }

private:
    CMainDlg& m_dlg;
    OnlineMembers& m_online;
    std::shared_ptr<const CTextTable> m_texts;
    std::unique_ptr<CProgressDlg> m_progress;
};

} // namespace

// Tells the user first, then starts the registration tool on the client library beside the
// program. True means only that a process was started; it says nothing about how the registration
// ended.
bool CMainDlg::RegisterDbClient()
{
    MessageBox(m_msgCaption + " " + Text(TextKey::AppComponentMustReRegister), m_msgCaption,
               MessageIcon::Information);
    const std::filesystem::path folder = ProgramFolder();
    const platform::process::Pid pid =
        platform::process::Start(folder / "regsvr", {"-s", (folder / "libGdrDbClientApp.so").string()});
    return pid > 0;
}

void CMainDlg::StartOnline()
{
    // The timers report to this dialog under two different ids, by which OnPanelTimer tells them
    // apart. They are only given their owner here; SyncPanelTimers starts them.
    m_online.m_signInHost = std::make_unique<MainDlgSignInHost>(*this, m_online);
    m_online.m_openTimer.SetOwner(this, TIMER_PANEL_OPEN);
    m_online.m_shutTimer.SetOwner(this, TIMER_PANEL_SHUT);
    // The panel follows the window wherever it goes.
    Bind(wxEVT_MOVE,
         [this](wxMoveEvent& event)
         {
             // Skipping the event lets other handlers of the move see it as well.
             event.Skip();
             // A running slide places the panel from the window at its next step.
             CRollout* panel = m_online.m_rollout;
             if (panel && panel->m_slide.Running() == PanelSlide::Timer::None)
                 PanelFollowsWindow();
         });
}

// The result tells the caller whether the command belonged to the online part; false leaves it for
// others to handle.
bool CMainDlg::OnOnlineCommand(int command)
{
    switch (command)
    {
    case ID_ADVANCED_USER_CONFIG:
        OnUserConfiguration();
        return true;
    case IDC_ONLINE:
        OnNetDbButton();
        return true;
    case IDC_UPLOAD:
        OnUploadButton();
        return true;
    default:
        return false;
    }
}

void CMainDlg::OnUserConfiguration()
{
    if (m_busy.m_ripBusy || m_busy.m_convertBusy)
        return;
    if (HasMedia())
        RememberOpenDeviceFolders();
    // An entry demand left over from a rejected sign-in must not carry over into a dialog the user
    // opened himself.
    m_online.m_accountEntryRequired = 0;
    // Compared with the device folder path from before the dialog, so that the same drive chosen again
    // does not refresh the list.
    const std::string before = m_currentDevice.Folder();
    RunUserConfig();
    // The comparison ignores case, so a folder that differs only in case counts as the same drive.
    // RunUserConfig has already refreshed the list for a changed folder, but without preparing the
    // device names, so the list is refreshed again after that.
    if (HasMedia() && !platform::text::EqualsNoCase(m_currentDevice.Folder(), before))
    {
        PrepareDeviceNames(m_currentDevice.Folder());
        RefreshDeviceList(false);
    }
}

// Fills the dialog's model from the language, the profile and the online state, runs it until it
// is applied or cancelled, then takes the results over into the dialog and the application. Every
// path returns true; a caller that needs to know about a cancel must read m_configCancelled.
bool CMainDlg::RunUserConfig()
{
    if (HasMedia())
        RememberOpenDeviceFolders();
    m_online.m_configCancelled = false;
    CMainApp& app = GetApp();
    // This share keeps the old table alive past LoadLanguage below, both for the reference t and
    // for the panel, which is handed the old texts at the end.
    const std::shared_ptr<const CTextTable> before = m_language->Texts();
    const CTextTable& t = *before;

    CUserConfigDlg dlg(this, app,
                       [this](const std::string& text)
                       { MessageBox(text, m_msgCaption, MessageIcon::Information); });
    // The captions are assigned by position, so their order must match that of the dialog's texts.
    dlg.m_texts = {t[TextKey::UserConfigurationPSP_Title],
                   t[TextKey::LanguageLabel],
                   t[TextKey::SkinsLabel],
                   t[TextKey::PSPDrivesLabel],
                   t[TextKey::NickNameLabel],
                   t[TextKey::EmailLabel],
                   t[TextKey::PasswordLabel],
                   t[TextKey::UserSettings],
                   t[TextKey::UploadUserSettings],
                   t[TextKey::LoginSettings],
                   t[TextKey::ChangeAccount],
                   t[TextKey::UpdatePatch],
                   t[TextKey::UserConfigurationPSP_OKCaption],
                   t[TextKey::UserConfigurationPSP_CancelCaption]};
    UserConfigModel& model = dlg.m_model;
    model.m_invalidPasswordLen = t[TextKey::InvalidPasswordLen];
    model.m_invalidEmail = t[TextKey::InvalidEmail];
    model.m_inputEmail = t[TextKey::InputEmail];
    model.m_failedToVerifyPassword = t[TextKey::FailedToVerifyPasword];
    model.m_languageNames = m_language->m_countryNames;
    model.m_languageCodes = m_language->m_countryLangCodes;
    model.m_countryCodes = m_language->m_countryCodes;
    model.m_langCode = m_language->m_langCode;
    model.m_skinNames = m_language->m_skinNames;
    model.m_skinName = app.GetProfileString(PROFILE_SECTION, "SkinName");
    // With no skin stored in the profile, the name is derived from the path in the language table.
    if (model.m_skinName.empty())
        model.m_skinName = SkinNameFromPath(t[TextKey::SkinNameLocator]);
    model.m_nickName = app.GetProfileString(PROFILE_SECTION, "NickName");
    if (HasMedia())
        model.m_drives = Media().Drives().m_detectedDevices;
    model.m_currentDrive = m_currentDevice.Folder();
    // Either proof is enough: a sign-in marked during this run, or a non-zero confirmation in the
    // profile.
    model.m_accountVerified =
        m_online.m_signedInMark || app.GetProfileInt(PROFILE_SECTION, ACCOUNT_CONFIRMED_SETTING, 0) != 0;
    model.m_accountEntryRequired = m_online.m_accountEntryRequired;
    model.m_fromSignIn = m_online.m_fromSignIn;
    model.m_emailToSave = app.m_email;
    model.m_passwordToSave = app.m_password;
    const std::string deviceBefore = m_currentDevice.Folder();

    // A cancel leaves before any of the settings below are taken over. The same holds for a cancel
    // in the loop that follows.
    if (Prompts().RunModal(dlg) != IDOK)
    {
        m_online.m_configCancelled = true;
        return true;
    }
    // The same dialog and model again, so that it shows what the user chose, for the account to be confirmed.
    while (!model.m_applied)
    {
        // Closing with OK is not enough to leave the loop: the model must also report itself
        // applied. Until then the dialog comes back with a change forced.
        model.m_forceChange = true;
        if (Prompts().RunModal(dlg) != IDOK)
        {
            m_online.m_configCancelled = true;
            return true;
        }
    }

    // The nickname, like the skin name below, is read back from the profile and not from the
    // model.
    m_nickName = app.GetProfileString(PROFILE_SECTION, "NickName");
    app.m_nickName = m_nickName;
    // A different skin only brings up a message; the loaded skin data stays as it is.
    if (app.GetProfileString(PROFILE_SECTION, "SkinName") != m_skin.m_skinName)
        MessageBox(Text(TextKey::SkinsMessage), m_msgCaption, MessageIcon::Information);
    ReadLangCode();
    // The language must be loaded before the title and message caption are set, or they would be
    // taken from the old table.
    LoadLanguage();
    SetTitle(wxString::FromUTF8(Text(TextKey::PSPApplicationName)));
    m_msgCaption = Text(TextKey::PSPApplicationNameMsgBox);
    // With a product id set, the skin's own title and name override the two language texts just
    // assigned.
    if (!app.m_productId.empty())
    {
        SetTitle(wxString::FromUTF8(m_skin.m_appTitle));
        m_msgCaption = m_skin.m_appName;
    }
    m_currentDevice.Set(model.m_currentDrive);
    app.WriteProfileString(PROFILE_SECTION, "PSPMediaDrive", m_currentDevice.Folder());
    if (HasMedia() && !platform::text::EqualsNoCase(m_currentDevice.Folder(), deviceBefore))
        RefreshDeviceList(false);
    app.m_email = model.m_emailToSave;
    app.m_password = model.m_passwordToSave;

    // The new language reaches what is on show: the tooltips and the notice rows.
    SetButtonTips();
    if (m_online.m_rollout)
        m_online.m_rollout->ApplyLanguage(*before);
    if (HasMedia() && DeviceListShowsNotice())
        RefreshDeviceList(false);
    return true;
}

void CMainDlg::OnNetDbButton()
{
    // The flag goes up before the toggle so that it also covers the sign-in, which runs before any
    // opening slide starts.
    m_bPanelSliding = true;
    ToggleNetDbPanel();
    // Only the end of a slide clears the flag, so a toggle that started none (a failed sign-in, say)
    // clears it here; otherwise no button would run its ticker burst until some later slide ended.
    CRollout* panel = m_online.m_rollout;
    m_bPanelSliding = panel && panel->m_slide.Running() != PanelSlide::Timer::None;
}

// Brings both timers in line with the slide's state, so that at most one runs. It is to be called
// after the slide starts or stops, or after a timer was halted by hand. A timer already running is
// left alone, because starting it again would put off its next tick.
void CMainDlg::SyncPanelTimers()
{
    CRollout* panel = m_online.m_rollout;
    const PanelSlide::Timer running = panel ? panel->m_slide.Running() : PanelSlide::Timer::None;
    if (running == PanelSlide::Timer::Opening)
    {
        m_online.m_shutTimer.Stop();
        if (!m_online.m_openTimer.IsRunning())
            m_online.m_openTimer.Start(PANEL_SLIDE_MS);
    }
    else if (running == PanelSlide::Timer::Shutting)
    {
        m_online.m_openTimer.Stop();
        if (!m_online.m_shutTimer.IsRunning())
            m_online.m_shutTimer.Start(PANEL_SLIDE_MS);
    }
    else
    {
        m_online.m_openTimer.Stop();
        m_online.m_shutTimer.Stop();
    }
}

// Signs out, empties the panel and marks it closed at once, without waiting for a slide. During a
// normal close the panel is thus already marked closed while it still slides shut. The caller must
// have checked that the panel exists.
void CMainDlg::ClosePanelNow()
{
    CRollout* panel = m_online.m_rollout;
    panel->SignOut();
    panel->m_rows.Clear();
    panel->ResultList()->DeleteAllItems();
    panel->StatusList()->DeleteAllItems();
    m_online.m_panelOpen = false;
    if (CSkinHoverButton* online = HoverButton(IDC_ONLINE))
        online->Show();
}

void CMainDlg::ToggleNetDbPanel()
{
    CRollout* panel = m_online.m_rollout;
    // The sign-in can run dialogs and dispatch events, so a second toggle could arrive in the
    // middle of the first; the flag turns it away.
    if (!panel || m_online.m_toggleRunning)
        return;
    CMainApp& app = GetApp();
    CSkinHoverButton* online = HoverButton(IDC_ONLINE);
    if (m_online.m_panelOpen)
    {
        panel->m_slide.StartShutting();
        SyncPanelTimers();
        ClosePanelNow();
    }
    else
    {
        // For these products the button stays hidden while the panel is open; ClosePanelNow brings
        // it back.
        if (IsHideListProductId(app.m_productId) && online)
            online->Hide();
        m_countryCode = "UK";
        app.WriteProfileString(PROFILE_SECTION, "CountryCode", m_countryCode);
        // A shutting slide holds where it stands during the sign-in; the opening starts from there.
        m_online.m_shutTimer.Stop();

        m_online.m_toggleRunning = true;
        const bool signedIn = panel->SignIn(true);
        m_online.m_toggleRunning = false;
        // A retry has already run a whole toggle of its own through ToggleNetDbPanelAgain. Going
        // on here would act a second time on the outcome it has settled.
        if (panel->Session().RetryTookOver())
            return;
        if (!signedIn)
        {
            // A user who cancelled the configuration knows why there is no connection, so only
            // other failures are reported.
            if (!m_online.m_configCancelled)
                MessageBox(Text(TextKey::FailedToEstablishConnection), m_msgCaption,
                           MessageIcon::Information);
            // A panel that never opened starts no slide; one that was shutting goes on shutting.
            SyncPanelTimers();
            ClosePanelNow();
            return;
        }
        if (IsPanelListProductId(app.m_productId))
        {
            // The window moves before the slide starts, so the first step is already placed from
            // the window's new position.
            MoveAsideForPanel();
            panel->m_slide.StartOpening();
            SyncPanelTimers();
            m_online.m_panelOpen = true;
        }
        else
        {
            // Products without the panel list sign in but open nothing, and m_panelOpen stays
            // false. The sync restarts the timer of a shutting slide that was held for the
            // sign-in.
            SyncPanelTimers();
            if (online)
                online->Show();
        }
    }
    if (CSkinHoverButton* copy = HoverButton(IDC_COPY_TO_DEVICE))
        copy->Refresh(true);
}

// Places the panel at an offset from the window's origin and shows or hides it. A request to show
// counts as a request to hide while the main window is not on screen. Without a background picture
// the size passed is zero.
void CMainDlg::PlaceRollout(std::pair<int, int> offset, bool show)
{
    CRollout* panel = m_online.m_rollout;
    if (!panel)
        return;
    const wxPoint origin = WindowOrigin();
    const CSkinBitmap& bg = panel->m_background;
    show = show && WindowOnScreen();
    if (show && !panel->IsShown())
        panel->ShowWithoutActivating();
    // Without a window manager a place takes effect only once the window is shown.
    panel->SetSize(origin.x + offset.first, origin.y + offset.second, bg.IsLoaded() ? bg.Width() : 0,
                   bg.IsLoaded() ? bg.Height() : 0);
    if (!show && panel->IsShown())
    {
        // The face's window is still shown inside the hidden panel, and its tick would run on.
        panel->SearchFaceToRest();
        panel->Hide();
    }
    // Just behind the main window.
    panel->Lower();
}

// While a slide runs, its current place between the two offsets counts. At rest, an open panel is
// shown at the open offset, and a closed one is put at the closed offset and hidden.
void CMainDlg::PanelFollowsWindow()
{
    CRollout* panel = m_online.m_rollout;
    if (!panel)
        return;
    if (panel->m_slide.Running() != PanelSlide::Timer::None)
        PlaceRollout(panel->m_slide.Place(panel->m_closedOffset, panel->m_openOffset), true);
    else
        PlaceRollout(m_online.m_panelOpen ? panel->m_openOffset : panel->m_closedOffset,
                     m_online.m_panelOpen);
}

// Returns true for both panel timer ids, even when the tick is dropped, and false for other
// timers. Each step moves the slide on and places the panel; the last one stops the timers and
// settles the panel open or hidden.
bool CMainDlg::OnPanelTimer(int id)
{
    if (id != TIMER_PANEL_OPEN && id != TIMER_PANEL_SHUT)
        return false;
    CRollout* panel = m_online.m_rollout;
    if (!panel)
        return true;
    PanelSlide& slide = panel->m_slide;
    const bool opening = slide.Running() == PanelSlide::Timer::Opening;
    if ((id == TIMER_PANEL_OPEN) != opening)
        return true; // a tick of a timer that has just been stopped
    // False means that the slide has not reached its end, so the panel is placed at the new step
    // and the timer keeps running.
    if (!slide.Tick())
    {
        PlaceRollout(slide.Place(panel->m_closedOffset, panel->m_openOffset), true);
        if (opening)
            Refresh();
        return true;
    }
    // The slide must stop before the sync, which halts both timers only when it finds no slide
    // running.
    slide.Stop();
    SyncPanelTimers();
    m_bPanelSliding = false;
    if (opening)
    {
        // Tooltips and scroll bars are set up at the end of the first opening; the checks keep
        // later openings from doing it again.
        if (!panel->m_toolTipsActive)
            panel->InitToolTips();
        PlaceRollout(panel->m_openOffset, true);
        for (ReportListCtrl* list : {static_cast<ReportListCtrl*>(panel->ResultList()),
                                     static_cast<ReportListCtrl*>(panel->StatusList())})
            if (!list->m_scrollBar.HasWindow())
                list->m_scrollBar.Attach(list);
    }
    else
    {
        // The panel is hidden before the window moves back, so it does not travel along in view.
        PlaceRollout(panel->m_closedOffset, false);
        MoveBackAfterPanel();
    }
    return true;
}

namespace
{

// The work area of the display that shows the window.
ScreenRect WorkAreaOf(const wxWindow& window)
{
    // A window that lies on no display yields wxNOT_FOUND; display 0 is used then.
    const int index = wxDisplay::GetFromWindow(&window);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    return {area.x, area.y, area.width, area.height};
}

// The window and its panel as the skin draws them; none without a panel picture.
std::optional<PanelBeside> PanelGeometry(const CMainDlg& dlg)
{
    const CRollout* panel = dlg.Rollout();
    if (!panel || !panel->m_background.IsLoaded())
        return std::nullopt;
    const wxSize size = dlg.GetSize();
    return PanelBeside{size.x, size.y, panel->m_openOffset, panel->m_background.Width(),
                       panel->m_background.Height()};
}

} // namespace

// Moves the window to a start place worked out for window and panel together. Without a panel
// picture it stays where it is.
void CMainDlg::PlaceBesidePanel()
{
    if (const std::optional<PanelBeside> geometry = PanelGeometry(*this))
    {
        const auto [x, y] = StartPlaceBesidePanel(WorkAreaOf(*this), *geometry);
        Move(x, y);
    }
}

// Shifts the window so that the panel fits on the display, and records the shift for
// MoveBackAfterPanel. From (900, 100) with a shift of (-200, 0), the window goes to (700, 100),
// and both the shift and that place are kept.
void CMainDlg::MoveAsideForPanel()
{
    const std::optional<PanelBeside> geometry = PanelGeometry(*this);
    if (!geometry)
        return;
    const wxPoint at = WindowOrigin();
    const auto [dx, dy] = ShiftToShowPanel(WorkAreaOf(*this), {at.x, at.y}, *geometry);
    // No shift is needed, and an earlier record is left untouched. A panel reopened while shutting
    // thus still lets the window return to its first place.
    if (dx == 0 && dy == 0)
        return;
    // A window the user moved since it last went aside starts a new count.
    if (std::make_pair(at.x, at.y) != m_online.m_shiftedTo)
        m_online.m_windowShift = {0, 0};
    // Shifts add up as long as the window stands where the last one put it. After -200, a further
    // -50 makes -250, so a single move back undoes both.
    m_online.m_windowShift.first += dx;
    m_online.m_windowShift.second += dy;
    m_online.m_shiftedTo = {at.x + dx, at.y + dy};
    Move(at.x + dx, at.y + dy);
}

// Undoes the recorded shift: with (-200, 0) kept and the window still at (700, 100), it returns to
// 700 + 200 = 900. The record is cleared first, so it is used up even when the window stays.
void CMainDlg::MoveBackAfterPanel()
{
    const auto [dx, dy] = m_online.m_windowShift;
    m_online.m_windowShift = {0, 0};
    const wxPoint at = WindowOrigin();
    // Where the user has put the window since, it stays.
    if ((dx == 0 && dy == 0) || std::make_pair(at.x, at.y) != m_online.m_shiftedTo)
        return;
    Move(at.x - dx, at.y - dy);
}

void CMainDlg::OnUploadButton()
{
    // The start page was shown at start (the flag stays set unless showing it failed).
    if (!m_news.m_startPageRead)
    {
        MessageBox(Text(TextKey::FailedInternetConnection), m_msgCaption, MessageIcon::Information);
        return;
    }
    // An upload needs a nickname. Without one the configuration opens and this press ends there,
    // even if a name was entered; the user presses the button again to upload.
    if (m_nickName.empty())
    {
        MessageBox(Text(TextKey::EnterNickName), m_msgCaption, MessageIcon::Information);
        RunUserConfig();
        return;
    }
    if (m_online.m_rollout)
        m_online.m_rollout->SubmitSelectedSaves();
}
