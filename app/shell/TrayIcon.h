#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/icon.h>

class wxMenu;
class wxTaskBarIcon;
class wxWindow;

// The notification the tray icon sends its owner: the icon's id as the event's int, the mouse event
// (TRAY_RIGHT_UP, TRAY_LEFT_DOUBLE_CLICK, ...) as its extra long.
wxDECLARE_EVENT(EVT_TRAY_NOTIFY, wxCommandEvent);

enum TrayMouse : int
{
    TRAY_MOUSE_MOVE = 0x200,
    TRAY_LEFT_DOWN = 0x201,
    TRAY_LEFT_UP = 0x202,
    TRAY_LEFT_DOUBLE_CLICK = 0x203,
    TRAY_RIGHT_DOWN = 0x204,
    TRAY_RIGHT_UP = 0x205,
};

// Commands of the tray menu. Its items, and the commands the owner receives, carry them as WxCommandId.
enum TrayCommand : int
{
    ID_TRAY_MENU = 220,
    ID_TRAY_RESTORE = 32816,
    ID_TRAY_MINIMIZE = 32841,
    ID_TRAY_CLOSE = 32772,
};

// The longest tip the icon shows.
inline constexpr size_t TRAY_TIP_MAX = 63;

// The popup of the menu a resource id names: the tray menu 220 (Restore, Minimise, Close); null for any
// other id.
std::unique_ptr<wxMenu> LoadTrayMenu(int menuId);

// The program's icon in the notification area, with its right-click menu and its double click.
class CTrayIcon
{
public:
    using MenuShower = std::function<void(wxMenu& menu)>;

    // Takes the menu's resource id as the icon's id; there is no tip string for it.
    explicit CTrayIcon(int menuId);
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // The window that receives the notifications (as `message`) and the menu's commands.
    void SetOwner(wxWindow* window, int message);
    // The menu texts by command id, and the owner's window-shown flag.
    void SetMenuTexts(std::function<std::string(int commandId)> texts) { m_texts = std::move(texts); }
    void SetShownFlag(std::function<bool()> shown) { m_shown = std::move(shown); }

    // Shows the application icon of that id (with its tip string, of which there is none); 0 removes the
    // icon.
    bool SetIconById(int id);
    // Adds the icon, changes it, or (without an icon) removes it; a tip replaces the stored one.
    bool SetIcon(const wxIcon* icon, const std::string* tip);
    // Removes the icon from the tray; the icon stays recorded.
    bool Remove();
    // A notification from the tray: the right-click menu or the double click's Restore. 1 when handled.
    int OnNotify(int wParam, int lParam);

    int Id() const { return m_id; }
    const std::string& Tip() const { return m_tip; }
    bool HasIcon() const { return m_icon.IsOk(); }
    wxTaskBarIcon* TaskBarIcon() const { return m_taskBarIcon.get(); }

    // Tests show the menu through this instead of the blocking popup.
    static void SetMenuShowerForTesting(MenuShower shower);

private:
    void Notify(int mouse);
    wxTaskBarIcon& TaskBar();

    int m_id;
    wxWindow* m_owner = nullptr;
    int m_message = 0;
    wxIcon m_icon;
    std::string m_tip;
    std::function<std::string(int)> m_texts;
    std::function<bool()> m_shown;
    std::unique_ptr<wxTaskBarIcon> m_taskBarIcon;
};
