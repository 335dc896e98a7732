#pragma once

#include <memory>
#include <string>

#include <wx/dcmemory.h>
#include <wx/generic/dragimgg.h>
#include <wx/imaglist.h>
#include <wx/window.h>

// Commands of the main window's popup menus (program numbers).
enum MenuCommand : int
{
    ID_FILE_CREATE_FOLDER = 32821,
    ID_FILE_ADD_PC_FILE = 32822,
    ID_FILE_DELETE_PC = 32795,
    ID_FILE_DELETE_DEVICE = 32796,
    ID_FILE_REFRESH_PC = 32805,
    ID_FILE_REFRESH_DEVICE = 32806,
    ID_EDIT_PC_MEDIA = 32797,
    ID_EDIT_RSS_URL = 32817,
    ID_EDIT_RSS_REFRESH = 32840,
    ID_ADVANCED_USER_CONFIG = 32791,
    ID_ADVANCED_FORMAT = 32830,
    ID_ADVANCED_BACKUP = 32800,
    ID_ADVANCED_CONVERT_SETTINGS_ALT = 32839,
    ID_ADVANCED_CONVERT_SETTINGS = 32837,
    ID_ADVANCED_CONVERT_VIDEO = 32836,
    ID_HELP_F1 = 32828,
    ID_HELP_ONLINE = 32851,
    ID_HELP_ABOUT = 65535,
};

// The popup menus the File, Edit, Advanced and Help buttons open.
enum MainMenu : int
{
    MENU_FILE = 1,
    MENU_EDIT = 2,
    MENU_ADVANCED = 3,
    MENU_HELP = 4,
};

// The setting that holds the maker's web site address, and its value when none is stored.
inline constexpr const char* WEB_SITE_SETTING = "WebSiteAddress";
inline constexpr const char* DEFAULT_WEB_SITE = "https://galdric.invalid/";

// Only web addresses are handed to the browser: an http or https address with a host.
bool IsWebAddress(const std::string& address);

// The main window's popup menus: which one opened last (the online panel reads it) and whether one opened.
struct MainMenuState
{
    int m_openMenu = 0;
    bool m_menuClicked = false;
};

// Takes a rows' picture off the screen and ends its drag. The window it was begun on holds the pointer
// while the drag runs, unless a window that came up since took it away; the toolkit's end of the drag
// lets the pointer go only in the first case.
void EndDragImage(std::unique_ptr<wxGenericDragImage>& image, wxWindow* source);

// A drag of rows from one of the browsing lists.
struct ListDragState
{
    bool m_listDragging = false;
    // The next frameless move of the window is not started: the press belongs to the drag.
    bool m_noWindowDrag = false;
    bool m_dragFromPC = false;
    bool m_dragFromDevice = false;
    // The image of the dragged rows, owned by the main window while the drag runs, and its display.
    std::unique_ptr<wxImageList> m_dragImage;
    std::unique_ptr<wxGenericDragImage> m_shown;
    wxWindow* m_source = nullptr;
    wxPoint m_hotSpot;
    // Where the image was last moved to, on the screen.
    wxPoint m_imageAt;
};
