#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/devicemedia/CardLocation.h"
#include "app/maindlg/CreditsDlg.h"
#include "app/maindlg/MainCommands.h"
#include "app/maindlg/MainDlgConvert.h"
#include "app/maindlg/MainDlgCopy.h"
#include "app/maindlg/MainDlgEdit.h"
#include "app/maindlg/MainDlgMedia.h"
#include "app/maindlg/MainDlgNews.h"
#include "app/maindlg/MainDlgRip.h"
#include "app/maindlg/OnlineMembers.h"
#include "app/shell/OwnerPlace.h"
#include "app/shell/ProgressDlg.h"
#include "app/shell/Prompts.h"
#include "app/shell/TrayIcon.h"
#include "app/shell/UpdateCheck.h"
#include "app/shell/WindowMouse.h"
#include "app/shell/Workers.h"
#include "app/ui/AnimatedImage.h"
#include "app/ui/Language.h"
#include "app/ui/MainSkin.h"
#include "app/ui/ReportListCtrl.h"
#include "app/ui/SkinButton.h"
#include "app/ui/ToolTips.h"

class CGroupListCtrl;
class CStatsListCtrl;
class SubListCtrl;
class wxDC;
class wxMenu;

// Control ids of the main dialog.
enum MainControl : int
{
    IDC_BUTTON_11 = 1000, // the two-state button
    IDC_COPY_TO_DEVICE = 1001,
    IDC_COPY_TO_PC = 1002,
    IDC_PC_LIST = 1003,
    IDC_DEVICE_LIST = 1004,
    IDC_WEB_SITE = 1006,
    IDC_ONLINE = 1007,
    IDC_ADVANCED = 1008,
    IDC_FILE = 1009,
    IDC_UPLOAD = 1010,
    IDC_BUTTON_8 = 1011,
    IDC_EDIT = 1012,
    IDC_CREDITS = 1013,
    IDC_HELP = 1021,
    IDC_MINIMIZE = 1022,
    IDC_CLOSE = 1031,
    IDC_DETAIL_LIST = 1032,
    IDC_DESC_LIST = 1033,
    IDC_RIP_CD = 1049,
    IDC_BUTTON_16 = 1060,
    IDC_BUTTON_17 = 1061,
    IDC_BUTTON_18 = 1062,
};

// Commands of the main dialog that arrive from menus (program numbers; see CommandIds.h).
enum MainCommand : int
{
    ID_TRAY_OPEN = 32771,
    ID_MENU_CLOSE = 32785,
    ID_MENU_MINIMIZE = 32789,
    ID_TRAY_RESTORE_TWIN = 32815,
    ID_TRAY_MINIMIZE_TWIN = 32847,
};

// Timers of the main dialog.
inline constexpr int TIMER_DEVICE_POLL = static_cast<int>(0xFACEFEED);
inline constexpr int DEVICE_POLL_MS = 2000;
// The tray icon's call-back message.
inline constexpr int WM_USER = 0x400;
// How long the exit waits in all for the copy, conversion and rip under way and the workers to stop: the
// window closes within two seconds.
inline constexpr int EXIT_WAIT_MS = 1800;

// The main window: a frameless dialog shaped and painted by the skin that hosts every feature of the main
// program. Each feature's window side is methods of this class in a file of its own in this folder, over the
// feature's core in its subsystem's folder; members are grouped by feature into the structs below. The window
// leaves only through OnExitCommand, which ends the process.
class CMainDlg final : public wxDialog, public SkinButtonHost, public SkinListOwner, public PlacedWindow
{
public:
    using ProcessEnder = std::function<void(int exitCode)>;

    CMainDlg();
    ~CMainDlg() override;

    // Creates the window and runs the initialisation; the window then lives until the process ends.
    void DoModal();
    // The window's creation: the tray icon's owner.
    bool OnCreate();
    // Stacks the template's controls as the template does: one given earlier lies above one given later,
    // for the toolkit's hit test and for wxFindWindowAtPoint alike. Runs again whenever a control is shown,
    // since the toolkit raises a control it shows.
    void StackControlsAsTemplate();
    // The start-up of the main window; it either ends the process (language file, skin) or leaves the
    // window running with its timers and tray icon.
    bool OnInitDialog();

    // The timers' work, by id.
    void OnTimer(int id);
    // Whether the 2000 ms device poll may work now: no CD rip, no conversion, no pause and no operation
    // behind a progress window.
    bool DevicePollAllowed() const;

    // The one way out: removes the tray icon, hides the windows, stops the copy, conversion and rip under way
    // (their temporaries and scratch files go with them), stores the device folder, waits for the workers,
    // shuts the services down and ends the process with exit code 0.
    void OnExitCommand();
    void OnOK() {}
    void OnCloseButton();
    void OnMinimizeButton();
    void OnTrayRestore();
    void OnTrayOpen();
    void OnTrayClose();
    int OnTrayNotify(int wParam, int lParam);
    // A command by the program's number, as a button or menu would send it.
    void SendCommand(int command);

    // The language file (forwarded to the dialog's CLanguage).
    bool ReadLangCode();
    bool GetUserLocale();
    bool LoadLanguage();
    // Where the dialogs made from now on read the locale's variables (null: the process environment).
    // Tests hand it over instead of changing the environment, which the toolkit's threads read.
    static void SetEnvironmentForTesting(EnvironmentFn environment);
    // A text of the UI text table.
    std::string Text(TextKey key) const;

    // The skin: choice and file access, and the main window's skin.
    bool OpenSkin();
    std::string SkinPathFromName(const std::string& name) const;
    std::string SkinNameFromPath(const std::string& prefix) const;
    bool SelectSkinNode(const std::string& path);
    int ReadSkinInt(const std::string& path);
    std::pair<int, int> ReadSkinPoint(const std::string& text);
    static bool IsPrintableAscii(const std::string& text);
    bool ApplySkin();

    // SkinButtonHost and SkinListOwner.
    void ResetButtonHover() override;
    CAnimatedImage* HoverAnimation() override { return &m_animation; }
    bool ToolTipsActive() const override { return m_bToolTipsActive; }
    bool PanelSliding() const override { return m_bPanelSliding; }
    void ResetOtherWindowHover() override;
    bool& TickerBurst() override { return m_bTickerBurst; }
    // The row drag of the browsing lists, then the online panel's result-row drag.
    std::vector<SkinButtonHost::ListDrag> WatchedDrags() override;
    wxWindow* BackgroundWindow() override { return this; }
    CSkinBitmap& Background() override { return m_skin.m_background; }

    // Prompts go here; the program's own unless a test gives its script.
    void SetPrompts(UserPrompts* prompts) { m_prompts = prompts ? prompts : &m_wxPrompts; }
    UserPrompts& Prompts() { return *m_prompts; }
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon);

    // The card and the PC save library; the methods are defined in DeviceList.cpp, PCList.cpp and
    // MediaHost.cpp.
    CDeviceMedia& Media() { return *m_media.m_core; }
    bool HasMedia() const { return m_media.m_core != nullptr; }
    // The start-up's steps of the device and PC lists: before the information rows, before the device
    // timer starts, and after the default groups are named.
    void StartDeviceLists();
    void SelectFirstDevice();
    void StartSaveLibrary();
    // The device part of timer 0xFACEFEED; false when the timer is to do nothing further this tick.
    bool DeviceTimer();
    bool PollDeviceDrives(const std::string& rootText);
    bool GetDriveFreeSpace(const std::string& path);
    // Draws the free-space bar and text (or the vertical bar) from the free-space counts.
    void ShowFreeSpace();
    void ShowFreeSpace(wxDC& dc);
    bool CheckDeviceSpace(const std::string& path);
    void OnFormatMemoryStick();
    void FormatDevice(bool keepSaves);
    bool OfferPrepareCard();
    bool SelectCurrentDevice();
    bool PrepareDeviceNames(const std::string& devicePath);
    bool ScanDevice();
    bool BuildDeviceTree(bool restoreOpenFolders);
    bool ShowDeviceFolderForType(const std::string& groupFile);
    bool ToggleDeviceFolder(const std::string& name);
    bool RefreshDeviceList(bool restoreOpenFolders);
    bool RememberOpenDeviceFolders();
    void ShowDeviceItemDetails(int row);
    int GetDeviceGroupRow(int row);
    bool IsDeviceChildRow(int row);
    bool EnsureSaveGroups();
    bool ScanSaveLibrary(bool insertGroupRows);
    bool InsertPCRows();
    bool RefreshPCList();
    bool RefreshPCListKeepOpen();
    bool TogglePCGroup(const std::string& name);
    bool RememberOpenPCGroups();
    bool AddOpenPCGroup(const std::string& name);
    std::string ReadSfiLine(const std::string& path);
    std::string GetFirstSelectedGroupType();
    std::string GetPCRowGroupType(int row);
    int GetPCGroupRow(int row);
    bool IsSaveGroupFolder(const std::string& name);
    void ShowPCItemDetails(int row);
    // which 0: the PC list, 1: the device list; every selected row loses its selection.
    bool ClearListSelection(int which);
    void MakeListThumbnail(int row, bool fromPCList);
    bool EmptyTempImages();
    bool LoadWiiGameList();
    void ReadLastRomUpdate();
    // The lists and a detail list (control 1032 or 1033) show the models' rows anew.
    void ShowListRows(ListKind list);
    void ShowDetailRows(int control);
    CPreviewCanvas* PreviewCanvas() const { return m_media.m_preview; }

    // Copying both ways; the methods are defined in CopyCommands.cpp. The copy operations exist once the
    // card and library models do.
    CMediaCopy& MediaCopy();
    void OnCopyToStick();
    bool CopyToDevice(bool fromDrop, int dropRow = -1);
    void OnCopyToPC();
    bool CopyToPC(bool useGivenRow, bool move, int targetRow);
    void OnAddPCFile();
    void AddPCFiles();
    // PC rows dropped on a device row (-1 for none), device rows dropped on a PC group row.
    void DropPCRowsOnDevice(int deviceRow);
    void DropDeviceRowsOnPC(int groupRow);
    void DropShellFiles(const std::vector<std::string>& paths, int groupRow);
    std::string GetDeviceKindText(const std::string& kind);
    // The device list shows one of its notices instead of the card's content.
    bool DeviceListShowsNotice();

    // Editing the library and the card: delete, move inside a list, create, rename, backup; the methods
    // are defined in EditCommands.cpp. Each is refused while another operation runs.
    CLibraryEdit& LibraryEdit();
    bool EditAllowed();
    void RunEdit(const std::function<void(CLibraryEdit&)>& edit);
    void OnDeletePcFiles();
    void OnDeleteStickSaves();
    void DeleteSelectedDeviceRows();
    void OnCreateFolder();
    void OnPcMediaFiles();
    void OnBackup();
    // Rows dropped on the list they were dragged from, at the row under the pointer.
    void MoveRowsInsideList(ListKind list);
    // Video conversion and its quality setting; the methods are defined in ConvertCommands.cpp.
    // The conversion exists once the card and library models do.
    CVideoConversion& VideoConversion();
    // The conversion library the conversions use from now on (tests script one).
    void SetVideoConverterForTesting(std::unique_ptr<VideoConverter> converter);
    bool ConvertSelectedVideo(bool fromMenu);
    void OnConvertVideo();
    void OnConvertSettings();
    void OnConvertSettingsAlt();

    // The CD rip (button 1049); the methods are defined in RipCommands.cpp. The rip runs on
    // a worker, which reaches the window only through the user-interface thread.
    CCdRip& CdRip();
    // The CD and tag libraries the rips use from now on (tests script them).
    void SetRipLibrariesForTesting(std::unique_ptr<RipLibrary> library, std::unique_ptr<TagWriter> tags);
    void OnRipCdButton();
    // Playing items and album art, over the same tag library; files open with the desktop's program.
    CMediaPlayer& MediaPlayer();
    bool OpenWithPlayer(const std::string& fileName, const std::string& fullPath);
    static void SetFileOpenerForTesting(FileOpener opener);

    // Buttons and menus; the methods are defined in MainCommands.cpp.
    // A button's or menu's command by the program's number; false when it is none of theirs.
    bool OnButtonOrMenu(int command);
    void OnWebSiteButton();
    void OnFileButton();
    void OnEditButton();
    void OnAdvancedButton();
    void OnHelpButton();
    // The popup menu as it would be shown now, texts and greyed items set.
    std::unique_ptr<wxMenu> BuildPopupMenu(int menu);
    void ShowPopupMenu(int menu);
    void OnPcFilesWindow();
    void OnMemoryStick();
    void OnHelpOnline();
    bool SetButtonTips();
    // Opens a web address in the user's browser; anything but an http or https address is refused. A web
    // address no program opened is named to the user.
    bool OpenWebAddress(const std::string& address);
    // Where web addresses go; tests record them instead of starting a browser.
    static void SetAddressOpenerForTesting(std::function<bool(const std::string&)> opener);

    // Drags of list rows.
    std::unique_ptr<wxImageList> BeginListDrag(ReportListCtrl& list, wxPoint* hotSpot);
    void BeginRowDrag(SubListCtrl& list, const wxPoint& point);
    void MoveListDragImage(const wxPoint& screenPoint);
    void EndListDrag();

    // The news area: start page, feed and ticker; the methods are defined in NewsWindow.cpp.
    void StartNewsArea();
    void StartNewsAreaAfterFirstPaint();
    void StartPendingNewsArea();
    void OnNewsIdle(wxIdleEvent& event);
    void StopNewsArea();
    std::string BuildStartPageUrl(const std::string& width, const std::string& height);
    bool ShowStartPage();
    bool StartRssFeed();
    bool PollRssFeed();
    bool StopRssFeed();
    void DrawNewsTicker() override;
    void RunTickerBurst(int rounds, int pauseMs) override;
    void PaintNewsTicker(wxDC& dc);
    void DrawTickerText(wxDC& dc, const wxRect& rect);
    void OnRssUrl();
    void OnRssRefresh();
    // The database client's classes are missing: registered again, then the program ends.
    void DbClientMissing();
    // Starts the registration tool on the database client; false when it could not be started.
    bool RegisterDbClient();
    bool OnNewsTimer(int id);
    void ResumeNewsTicker();
    wxRect TickerRect() const;
    // The ticker's line laid out anew when its text or band changed; false when it has no picture.
    bool UpdateTickerStrip();
    // Where the feed object comes from; tests give their own.
    static std::function<platform::com::ComPtr<IRSS>()>& FeedFactory();
    static void SetFeedFactoryForTesting(std::function<platform::com::ComPtr<IRSS>()> factory);

private:
    NewsMembers m_news;

public:
    // The window's own mouse (the frameless move, the hover reset over the background), the credits popup
    // and the help file; defined in MainMouse.cpp.
    void BindWindowMouse();
    void OnLButtonDown(MousePoint point);
    void OnLButtonUp();
    void OnMouseMove(MousePoint point, bool leftDown);
    void OnAbout();
    // Opens "<data folder>/Help/index.html" with the user's program for it; false when there is none.
    bool OnHelpF1();
    // Where the help page goes; tests record it instead of starting a program. An opener that gives false
    // found no program for it.
    static void SetHelpOpenerForTesting(std::function<bool(const std::filesystem::path&)> opener);

private:
    FramelessMove m_frameless;
    CCreditsDlg m_credits;
    CDlgToolTip m_toolTip;

public:
    // The online panel, the user configuration and the upload button; the methods are defined in
    // OnlineCommands.cpp.
    void StartOnline();
    void ApplyRolloutSkin();
    void DropRollout();
    bool OnOnlineCommand(int command);
    void OnUserConfiguration();
    bool RunUserConfig();
    void OnNetDbButton();
    void ToggleNetDbPanel();
    void OnUploadButton();
    // The slide timers' work; false for another timer.
    bool OnPanelTimer(int id);
    // Places the panel at `offset` from the window; `show` shows it, but only beside a window on the screen.
    void PlaceRollout(std::pair<int, int> offset, bool show);
    // The panel goes with the window: off the screen while the window is, and back beside it, open, shut or
    // where its slide stands, once the window is on the screen again.
    void PanelFollowsWindow();
    void SyncPanelTimers();
    void ClosePanelNow();
    // The open panel stays on the screen's work area: the window starts where both fit, moves aside for
    // the panel where they do not, and goes back once the panel has shut.
    void PlaceBesidePanel();
    void MoveAsideForPanel();
    void MoveBackAfterPanel();
    CRollout* Rollout() const { return m_online.m_rollout; }

    // Where the window is, for every place reckoned from it (the panel, the menus, the frameless move): the
    // display's place, or the one of the last move until the window manager has carried it out. The
    // toolkit's own place of a shown top-level window can be stale from the window's start on.
    wxPoint WindowOrigin() override;

    // How the process ends; tests record the end instead.
    static void SetProcessEnderForTesting(ProcessEnder ender);

    // The skinned buttons by control id (null for another id), and the lists.
    CSkinHoverButton* HoverButton(int id) const;
    CSkinButton* StateButton() const { return m_stateButton; }
    CGroupListCtrl* PcList() const { return m_pcList; }
    SubListCtrl* DeviceList() const { return m_deviceList; }
    CStatsListCtrl* DetailList() const { return m_detailList; }
    CStatsListCtrl* DescList() const { return m_descList; }
    const wxTimer& DevicePollTimer() const { return m_devicePollTimer; }

    // Flags the long operations set; the handlers and the device poll test them.
    struct BusyFlags
    {
        std::atomic<bool> m_ripBusy{false};
        std::atomic<bool> m_convertBusy{false};
        std::atomic<bool> m_devicePollPaused{false};
        std::atomic<bool> m_copyingToDevice{false};
        int m_videoQuality = 3;
        int m_secondaryQuality = 2;
    };

    // The window's state as its parts (the hosts of the models and lists, the online panel, the credits)
    // see it. Only the window's own methods change it, except through the few operations here.
    const std::filesystem::path& DataFolder() const { return m_dataFolder; }
    const std::string& MessageCaption() const { return m_msgCaption; }
    // A message or a yes/no question under the program's caption.
    void ShowInformation(const std::string& text);
    bool AskYesNo(const std::string& text);
    // The loaded language and its text table; null before a language file is read.
    const CLanguage* Language() const { return m_language.get(); }
    std::shared_ptr<const CTextTable> Texts() const;
    const MainSkin& Skin() const { return m_skin; }
    const std::string& NickName() const { return m_nickName; }
    const std::string& CountryCode() const { return m_countryCode; }
    // The country the panel's search asks for: "UK" from now on when none is set.
    const std::string& SearchCountryCode();
    const BusyFlags& Busy() const { return m_busy; }
    // A copy converts a video first: no other conversion meanwhile.
    void SetConvertBusy(bool busy) { m_busy.m_convertBusy = busy; }
    const CardLocation& CurrentDevice() const { return m_currentDevice; }
    const OnlineMembers& Online() const { return m_online; }
    const NewsMembers& News() const { return m_news; }
    const MainMenuState& Menus() const { return m_menus; }
    const ListDragState& ListDrag() const { return m_listDrag; }
    const CTrayIcon& TrayIcon() const { return m_trayIcon; }
    const std::vector<std::string>& DefaultGroupNames() const { return m_defaultGroupNames; }
    const std::vector<std::string>& DeviceCategoryNames() const { return m_deviceCategoryNames; }
    const std::filesystem::path& WiiGameListPath() const { return m_wiiGameListPath; }
    bool WindowShown() const { return m_windowShown; }
    // On the screen: shown, and neither minimised nor in the tray. What draws straight onto the window waits
    // for this; the paint on the way back draws it.
    bool WindowOnScreen() const { return m_windowShown && IsShown() && !IsIconized(); }
    // How often the free-space bar has been drawn, by paints and by the device poll.
    int FreeSpaceDrawsForTesting() const { return m_freeSpaceDraws; }
    bool Shaped() const { return m_shaped; }
    // The one progress window of the long operations, and the workers the exit waits for.
    CCancelProgressDlg& Progress() { return m_progress; }
    WorkerSet& Workers() { return m_workers; }
    // The credits popup of Help > About.
    CCreditsDlg& Credits() { return m_credits; }

    // Tests set up a state the window would reach only through a card, a skin file or a long operation.
    MainSkin& SkinForTesting() { return m_skin; }
    CLanguage& LanguageForTesting() { return *m_language; }
    void SetNickNameForTesting(std::string nickName) { m_nickName = std::move(nickName); }
    void SetCurrentDeviceForTesting(const std::string& folder) { m_currentDevice.Set(folder); }
    void SetToolTipsActiveForTesting(bool active) { m_bToolTipsActive = active; }
    void SetRipBusyForTesting(bool busy) { m_busy.m_ripBusy = busy; }
    void SetCopyingToDeviceForTesting(bool copying) { m_busy.m_copyingToDevice = copying; }
    void PauseDevicePollForTesting(bool paused) { m_busy.m_devicePollPaused = paused; }
    void SetVideoQualityForTesting(int quality) { m_busy.m_videoQuality = quality; }
    // The ticker stands still until the next restore; a test then steps it by hand.
    void StopTickerForTesting() { m_news.m_tickerTimer.Stop(); }
    void SetUpdaterLauncherForTesting(std::unique_ptr<UpdaterLauncher> launcher);
    void SetNewestReleaseForTesting(const std::string& release);

private:
    // The application data folder: the current directory at start-up.
    std::filesystem::path m_dataFolder;
    std::string m_msgCaption;
    std::string m_nickName;
    std::string m_countryCode;
    MainSkin m_skin;
    std::unique_ptr<CLanguage> m_language;
    CTrayIcon m_trayIcon{ID_TRAY_MENU};
    CCancelProgressDlg m_progress;
    CAnimatedImage m_animation;
    WorkerSet m_workers;
    DeviceMediaMembers m_media;
    CopyMembers m_copy;
    EditMembers m_edit;
    MainMenuState m_menus;
    ListDragState m_listDrag;
    // The video conversion.
    ConvertMembers m_convert;
    // The CD rip.
    RipMembers m_rip;
    // The online panel.
    OnlineMembers m_online;

    BusyFlags m_busy;

    // The current device: its device folder, or the folder of the view on its drive, with that drive;
    // empty when none.
    CardLocation m_currentDevice;

    // The library's default group names and the device's category names.
    std::vector<std::string> m_defaultGroupNames;
    std::vector<std::string> m_deviceCategoryNames;
    // The Wii game-id list file.
    std::filesystem::path m_wiiGameListPath;

    // The window is shown (cleared when minimised or sent to the tray, set when restored).
    bool m_windowShown = false;
    // Held while the window is minimised: a tooltip up when it left, such as the minimise button's, would
    // stay on the screen.
    std::optional<CToolTipsHidden> m_tipsWhileMinimised;
    int m_freeSpaceDraws = 0;
    bool m_bToolTipsActive = false;
    bool m_bPanelSliding = false;
    bool m_bTickerBurst = false;
    bool m_bAnimateSearchButton = true;
    // The window carries the background's colour-key region as its shape.
    bool m_shaped = false;

public:
    // Update check and updater launch (MainDlgUpdate.cpp). Tests may set the launcher first.
    void CheckForUpdate();
    bool RunUpdater(const std::filesystem::path& dataFolder, const std::string& newestRelease);

    // The newest release, once the start-up worker has read it from the database: the check runs again.
    void OnNewestReleaseKnown(const std::string& release);
    // Where the dialog's updater comes from when none was set (tests give theirs before the window starts);
    // an empty function restores the class layer's.
    using UpdaterLauncherFactory = std::function<std::unique_ptr<UpdaterLauncher>()>;
    static void SetUpdaterLauncherFactoryForTesting(UpdaterLauncherFactory factory);

private:
    CUpdateCheck m_updateCheck;
    std::unique_ptr<UpdaterLauncher> m_updaterLauncher;

    void TestStartPage(bool first);
    void OnStartPageTested(bool first, bool reachable);
    // True stops the navigation.
    bool OnNewsNavigating(const std::string& url, bool mainFrame);
    void CreateControls();
    // Every control of the window restacks the template's controls when it is shown.
    void AddChild(wxWindowBase* child) override;
    // Every move of the window is noted for WindowOrigin, and goes through even where the toolkit wrongly
    // believes the window is there already.
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;
    void OnPaint(wxPaintEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCommand(wxCommandEvent& event);
    // Every way of minimising and restoring the window ends here, as the window manager reports it.
    void OnIconize(wxIconizeEvent& event);
    void OnUpdateTrayOpen(wxUpdateUIEvent& event);
    // Shows the message and ends the process: the start-up cannot go on.
    void Fail(const std::string& text, const std::string& caption, MessageIcon icon);
    void EndProcess(int exitCode);
    void FillInformationRows();
    std::vector<wxWindow*> ListScrollBars() const;
    // The exit's stop of the long operations, each given until the deadline.
    void StopOperationsForExit(std::chrono::steady_clock::time_point deadline);
    // The skinned scroll bars of the online panel's two lists, where they exist.
    std::vector<wxWindow*> PanelScrollBars() const;

    WxUserPrompts m_wxPrompts;
    UserPrompts* m_prompts = &m_wxPrompts;
    wxTimer m_devicePollTimer;

    // The 17 hover buttons in template order, and the two-state button.
    std::array<std::pair<int, CSkinHoverButton*>, 17> m_buttons{};
    CSkinButton* m_stateButton = nullptr;
    CGroupListCtrl* m_pcList = nullptr;
    SubListCtrl* m_deviceList = nullptr;
    CStatsListCtrl* m_detailList = nullptr;
    CStatsListCtrl* m_descList = nullptr;
    // The place of the window's last move while the display may not show it yet.
    std::optional<wxPoint> m_moveAsked;
};

// The main dialog of the running program; null before it is made.
CMainDlg* GetMainDlg();
