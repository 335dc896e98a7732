/*
 * Turns button presses and popup menu choices of the main window into calls of its handlers. A
 * menu button arrives in OnButtonOrMenu, whose handler calls ShowPopupMenu; that builds the menu,
 * waits for a choice and sends the chosen number back through SendCommand, so a menu item takes
 * the same path as a button. The built menus and the switch therefore have to agree on the command
 * numbers. Web addresses from the settings and the texts go through one check before the desktop
 * is asked to open them.
 */
#include "app/maindlg/MainCommands.h"

#include <initializer_list>
#include <utility>

#include <wx/menu.h>

#include "app/devicemedia/MediaKinds.h"
#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/MainApp.h"
#include "app/ui/SubListCtrl.h"
#include "platform/shell/Shell.h"
#include "platform/text/Text.h"

namespace
{

// Buttons whose handlers do nothing, and menu commands with empty handlers.
constexpr int EMPTY_COMMANDS[] = {IDC_BUTTON_11, IDC_BUTTON_8, IDC_BUTTON_17, IDC_BUTTON_18, 32818,
                                  32819,         32844,        32845,         32846};

// Returns a reference to the one shared function, so that the test setter can assign it and
// OpenWebAddress can read it. It is created empty on the first call.
std::function<bool(const std::string&)>& AddressOpener()
{
    static std::function<bool(const std::string&)> s_opener;
    return s_opener;
}

} // namespace

bool IsWebAddress(const std::string& address)
{
    size_t host = 0;
    if (platform::text::StartsWithNoCase(address, "http://"))
        host = 7;
    else if (platform::text::StartsWithNoCase(address, "https://"))
        host = 8;
    else
        return false;
    if (host >= address.size() || address[host] == '/' || address[host] == '?' || address[host] == '#')
        return false;
    // The bytes are read as unsigned: where char is signed, the bytes of UTF-8 letters would be
    // negative and fall under the 0x20 limit. Blanks, control characters and DEL refuse the whole
    // address.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

void CMainDlg::SetAddressOpenerForTesting(std::function<bool(const std::string&)> opener)
{
    // An empty function brings the platform's own opener back, since OpenWebAddress tests for one
    // before each use.
    AddressOpener() = std::move(opener);
}

bool CMainDlg::OpenWebAddress(const std::string& address)
{
    // A refused address returns false without a message; only an address that passed the check and
    // could not be opened is shown to the user.
    if (!IsWebAddress(address))
        return false;
    const bool opened = AddressOpener() ? AddressOpener()(address) : platform::shell::OpenAddress(address);
    // As for the help page: the address lets the user open it by hand.
    if (!opened)
        MessageBox(Text(TextKey::PSPFileNoAssociation) + " " + address, m_msgCaption,
                   MessageIcon::Information);
    return opened;
}

// The result tells OnCommand whether the command was taken; on false it skips the event, so that
// other handlers may see it.
bool CMainDlg::OnButtonOrMenu(int command)
{
    // These count as handled, so they never reach OnOnlineCommand at the end of the switch.
    for (int empty : EMPTY_COMMANDS)
        if (command == empty)
            return true;
    switch (command)
    {
    case IDC_COPY_TO_DEVICE:
        OnCopyToStick();
        return true;
    case IDC_COPY_TO_PC:
        OnCopyToPC();
        return true;
    case IDC_WEB_SITE:
        OnWebSiteButton();
        return true;
    case IDC_ADVANCED:
        OnAdvancedButton();
        return true;
    case IDC_FILE:
        OnFileButton();
        return true;
    case IDC_EDIT:
        OnEditButton();
        return true;
    case IDC_HELP:
        OnHelpButton();
        return true;
    case ID_FILE_ADD_PC_FILE:
        OnAddPCFile();
        return true;
    case ID_FILE_REFRESH_PC:
        OnPcFilesWindow();
        return true;
    case ID_FILE_REFRESH_DEVICE:
        OnMemoryStick();
        return true;
    case ID_ADVANCED_FORMAT:
        // Without media the command does nothing, yet it is still reported as handled.
        if (HasMedia())
            OnFormatMemoryStick();
        return true;
    case ID_HELP_ONLINE:
        OnHelpOnline();
        return true;
    // Editing the library and the card.
    case ID_FILE_DELETE_PC:
        OnDeletePcFiles();
        return true;
    case ID_FILE_DELETE_DEVICE:
        OnDeleteStickSaves();
        return true;
    case ID_FILE_CREATE_FOLDER:
        OnCreateFolder();
        return true;
    case ID_EDIT_PC_MEDIA:
        OnPcMediaFiles();
        return true;
    case ID_ADVANCED_BACKUP:
        OnBackup();
        return true;
    // The news area.
    case ID_EDIT_RSS_URL:
        OnRssUrl();
        return true;
    case ID_EDIT_RSS_REFRESH:
        OnRssRefresh();
        return true;
    // The CD rip, video conversion and its settings.
    case IDC_RIP_CD:
        OnRipCdButton();
        return true;
    case ID_ADVANCED_CONVERT_VIDEO:
        OnConvertVideo();
        return true;
    case ID_ADVANCED_CONVERT_SETTINGS:
        OnConvertSettings();
        return true;
    case ID_ADVANCED_CONVERT_SETTINGS_ALT:
        OnConvertSettingsAlt();
        return true;
    // The credits popup and the help file.
    case IDC_CREDITS:
    case ID_HELP_ABOUT:
        OnAbout();
        return true;
    case ID_HELP_F1:
        OnHelpF1();
        return true;
    default:
        return OnOnlineCommand(command);
    }
}

void CMainDlg::OnWebSiteButton()
{
    // The stored value can be any text, so it passes the same address check as the built-in
    // default.
    OpenWebAddress(GetApp().GetProfileString(PROFILE_SECTION, WEB_SITE_SETTING, DEFAULT_WEB_SITE));
}

void CMainDlg::OnHelpOnline()
{
    OpenWebAddress(Text(TextKey::LiteHelpPageURL));
}

void CMainDlg::OnPcFilesWindow()
{
    // During a rip or a conversion the refresh is dropped, not put off: the user has to ask again
    // afterwards.
    if (m_busy.m_ripBusy || m_busy.m_convertBusy || !HasMedia())
        return;
    RefreshPCList();
}

void CMainDlg::OnMemoryStick()
{
    if (m_busy.m_ripBusy || m_busy.m_convertBusy || !HasMedia())
        return;
    RefreshDeviceList(false);
}

// The menu is built anew for each opening, so its texts and its enabled items follow the current
// language and selection. An unknown number gives an empty menu.
std::unique_ptr<wxMenu> CMainDlg::BuildPopupMenu(int which)
{
    auto menu = std::make_unique<wxMenu>();
    // Items carry the toolkit's form of the command number; ShowPopupMenu turns the choice back
    // with CommandFromWxId.
    const auto add = [&](int command, TextKey text)
    { menu->Append(WxCommandId(command), wxString::FromUTF8(Text(text))); };
    switch (which)
    {
    case MENU_FILE:
        add(ID_FILE_CREATE_FOLDER, TextKey::PSPFileCreateFolder);
        menu->AppendSeparator();
        add(ID_FILE_ADD_PC_FILE, TextKey::PSPFileAddPCFile);
        menu->AppendSeparator();
        add(ID_FILE_DELETE_PC, TextKey::PSPFileDeletePC);
        add(ID_FILE_DELETE_DEVICE, TextKey::PSPFileDeleteMU);
        menu->AppendSeparator();
        add(ID_FILE_REFRESH_PC, TextKey::PSPFileRefreshPC);
        add(ID_FILE_REFRESH_DEVICE, TextKey::PSPFileRefreshMU);
        menu->AppendSeparator();
        add(ID_MENU_MINIMIZE, TextKey::PSPFileMinimise);
        add(ID_MENU_CLOSE, TextKey::PSPFileClose);
        break;
    case MENU_EDIT:
    {
        // HasMedia comes first because Media is only asked when there is some. The result changes
        // the item's label, not its command.
        const bool saves =
            HasMedia() && Media().Kinds().KindOf(GetFirstSelectedGroupType()) == MediaKind::SaveData;
        add(ID_EDIT_PC_MEDIA, saves ? TextKey::PSPEditCheatSaveData : TextKey::PSPEditPCMedia);
        menu->AppendSeparator();
        add(ID_EDIT_RSS_URL, TextKey::PSPEditRSSURL);
        add(ID_EDIT_RSS_REFRESH, TextKey::PSPRefreshRSSURL);
        break;
    }
    case MENU_ADVANCED:
    {
        add(ID_ADVANCED_USER_CONFIG, TextKey::PSPAdvancedUserConfig);
        menu->AppendSeparator();
        add(ID_ADVANCED_FORMAT, TextKey::PSPAdvancedFormat);
        menu->AppendSeparator();
        add(ID_ADVANCED_BACKUP, TextKey::PSPAdvancedBackup);
        menu->AppendSeparator();
        add(ID_ADVANCED_CONVERT_SETTINGS_ALT, TextKey::PSPConvertMovieSettings);
        menu->AppendSeparator();
        add(ID_ADVANCED_CONVERT_VIDEO, TextKey::PSPPopUpConvertMovie);
        // Converting needs a row of a video group: the first selected one, else the focused one.
        int row = m_pcList->GetNextItem(-1, ReportListCtrl::SELECTED);
        if (row < 0)
            row = m_pcList->GetNextItem(-1, ReportListCtrl::FOCUSED);
        // With neither a selected nor a focused row, row stays negative; the first test then keeps
        // GetPCRowGroupType from being called with it.
        const bool video =
            row >= 0 && HasMedia() && Media().Kinds().KindOf(GetPCRowGroupType(row)) == MediaKind::Video;
        // The item has to be in the menu already, as it is looked up by its number.
        menu->Enable(WxCommandId(ID_ADVANCED_CONVERT_VIDEO), video);
        break;
    }
    case MENU_HELP:
        add(ID_HELP_F1, TextKey::PSPF1Help);
        add(ID_HELP_ONLINE, TextKey::HelpOnline);
        menu->AppendSeparator();
        add(ID_HELP_ABOUT, TextKey::PSPHelpAbout);
        break;
    default:
        break;
    }
    return menu;
}

void CMainDlg::ShowPopupMenu(int which)
{
    m_menus.m_openMenu = which;
    std::unique_ptr<wxMenu> menu = BuildPopupMenu(which);
    m_menus.m_menuClicked = true;
    int x = 0;
    switch (which)
    {
    case MENU_FILE:
        x = m_skin.m_fileButtonX;
        break;
    case MENU_EDIT:
        x = m_skin.m_editButtonX;
        break;
    case MENU_ADVANCED:
        x = m_skin.m_advancedButtonX;
        break;
    case MENU_HELP:
        x = m_skin.m_helpButtonX;
        break;
    default:
        break;
    }
    const wxPoint origin = WindowOrigin();
    // The menu opens under its button, 23 pixels below the window's top. With the origin at 100,
    // 50 and a button x of 30, it comes up at 130, 73. The call returns once the menu is shut.
    const int chosen = Prompts().TrackPopupMenu(*this, *menu, wxPoint(origin.x + x, origin.y + 23));
    FramelessMove::OnMenuShut(m_listDrag.m_noWindowDrag);
    // The menu is freed before the command runs, because a command may not return: ID_MENU_CLOSE
    // leads to the exit, which ends the process.
    menu.reset();
    // Zero means the menu was shut without a choice.
    if (chosen != 0)
        SendCommand(CommandFromWxId(chosen));
}

void CMainDlg::OnFileButton()
{
    ShowPopupMenu(MENU_FILE);
}

void CMainDlg::OnEditButton()
{
    ShowPopupMenu(MENU_EDIT);
}

void CMainDlg::OnAdvancedButton()
{
    ShowPopupMenu(MENU_ADVANCED);
}

void CMainDlg::OnHelpButton()
{
    ShowPopupMenu(MENU_HELP);
}

// Needs the buttons created and the language loaded, since the texts are fetched here once;
// OnInitDialog calls it as its last step, after clearing the active flag that is set again below.
bool CMainDlg::SetButtonTips()
{
    const std::pair<int, TextKey> tips[] = {
        {IDC_COPY_TO_DEVICE, TextKey::HelpCopyToMU},
        {IDC_COPY_TO_PC, TextKey::HelpCopyMUToPC},
        {IDC_WEB_SITE, TextKey::HelpWebURL},
        {IDC_ONLINE, TextKey::HelpWebDownloads},
        {IDC_RIP_CD, TextKey::HelpImportCD},
        {IDC_FILE, TextKey::HelpFile},
        {IDC_EDIT, TextKey::HelpEdit},
        {IDC_ADVANCED, TextKey::HelpAdvanced},
        {IDC_HELP, TextKey::HelpHelp},
        {IDC_CLOSE, TextKey::HelpClose},
        {IDC_MINIMIZE, TextKey::HelpMinimize},
        {IDC_UPLOAD, TextKey::HelpUploadSaves},
    };
    m_toolTip.Create(this);
    for (const auto& [id, text] : tips)
        m_toolTip.AddItemTool(id, Text(text));
    m_bToolTipsActive = true;
    return true;
}
