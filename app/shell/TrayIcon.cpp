/*
 * Keeps an icon in the notification area and turns clicks on it into commands for an owner window.
 * A right click or double click is posted to the owner as EVT_TRAY_NOTIFY; OnNotify takes the same
 * id and mouse code, builds a fresh menu, and either pops it up or sends its first command. The
 * toolkit's taskbar object is made when an icon is first set, and m_icon records whether one is
 * held. Until SetOwner has given a window and a nonzero message, clicks are dropped.
 */
#include "app/shell/TrayIcon.h"

#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/window.h>

#include "app/shell/AppIcon.h"
#include "app/shell/CommandIds.h"

wxDEFINE_EVENT(EVT_TRAY_NOTIFY, wxCommandEvent);

namespace
{

CTrayIcon::MenuShower s_menuShower;

// The program has no string resources, so no icon has a tip string.
std::string LoadStringResource(int id)
{
    return {};
}

std::string Truncated(const std::string& tip)
{
    // Counted in characters, not bytes: the cut never splits a character.
    const wxString text = wxString::FromUTF8(tip);
    return text.Left(TRAY_TIP_MAX).utf8_string();
}

} // namespace

std::unique_ptr<wxMenu> LoadTrayMenu(int menuId)
{
    if (menuId != ID_TRAY_MENU)
        return nullptr;
    // The item texts are placeholders; the icon puts the menu texts of the text table in.
    auto popup = std::make_unique<wxMenu>();
    // Restore has to stay first: OnNotify sends the first item's command on a double click.
    popup->Append(WxCommandId(ID_TRAY_RESTORE), "Lang_Restore");
    popup->Append(WxCommandId(ID_TRAY_MINIMIZE), "Lang_Minimize");
    popup->Append(WxCommandId(ID_TRAY_CLOSE), "Lang_Close");
    return popup;
}

CTrayIcon::CTrayIcon(int menuId) : m_id(menuId), m_tip(Truncated(LoadStringResource(menuId)))
{
}

CTrayIcon::~CTrayIcon()
{
    SetIconById(0);
    if (m_taskBarIcon)
    {
        m_taskBarIcon->RemoveIcon();
        m_taskBarIcon.reset();
    }
}

void CTrayIcon::SetMenuShowerForTesting(MenuShower shower)
{
    s_menuShower = std::move(shower);
}

void CTrayIcon::SetOwner(wxWindow* window, int message)
{
    m_owner = window;
    m_message = message;
}

// Made on first use, so an object that never shows an icon creates no taskbar icon. The handlers
// capture `this`, which holds because the object owns the taskbar icon and cannot be copied.
wxTaskBarIcon& CTrayIcon::TaskBar()
{
    if (!m_taskBarIcon)
    {
        m_taskBarIcon = std::make_unique<wxTaskBarIcon>();
        m_taskBarIcon->Bind(wxEVT_TASKBAR_RIGHT_UP, [this](wxTaskBarIconEvent&) { Notify(TRAY_RIGHT_UP); });
        m_taskBarIcon->Bind(wxEVT_TASKBAR_LEFT_DCLICK,
                            [this](wxTaskBarIconEvent&) { Notify(TRAY_LEFT_DOUBLE_CLICK); });
        // The menu's choice goes to the owner window as an ordinary command.
        m_taskBarIcon->Bind(wxEVT_MENU,
                            [this](wxCommandEvent& event)
                            {
                                if (m_owner)
                                {
                                    wxCommandEvent command(wxEVT_MENU, event.GetId());
                                    m_owner->GetEventHandler()->ProcessEvent(command);
                                }
                            });
    }
    return *m_taskBarIcon;
}

// m_message is only a switch here: zero mutes the notifications, and any other value posts the
// same EVT_TRAY_NOTIFY.
void CTrayIcon::Notify(int mouse)
{
    // The owner hears of it as its call-back message, when it asked for one.
    if (!m_owner || !m_message)
        return;
    wxCommandEvent event(EVT_TRAY_NOTIFY);
    event.SetInt(m_id);
    event.SetExtraLong(mouse);
    // Queued, so the owner handles it from its event loop after the taskbar handler has returned.
    wxPostEvent(m_owner->GetEventHandler(), event);
}

bool CTrayIcon::SetIconById(int id)
{
    if (id == 0)
        return SetIcon(nullptr, nullptr);
    const std::string tip = LoadStringResource(id);
    if (!tip.empty())
        m_tip = Truncated(tip);
    const wxIcon icon = LoadAppIcon(id);
    // An icon that fails to load is passed as null, which removes the one now held.
    return SetIcon(icon.IsOk() ? &icon : nullptr, nullptr);
}

bool CTrayIcon::SetIcon(const wxIcon* icon, const std::string* tip)
{
    // Removing when no icon is recorded counts as success, and a tip given with it is not stored.
    if (!icon && !m_icon.IsOk())
        return true;
    if (tip)
        m_tip = Truncated(*tip);
    bool ok;
    if (icon)
    {
        m_icon = *icon;
        ok = TaskBar().SetIcon(m_icon, wxString::FromUTF8(m_tip));
    }
    else
    {
        ok = m_taskBarIcon && m_taskBarIcon->RemoveIcon();
        m_icon = wxIcon();
    }
    // After a failed add the record is cleared too, so HasIcon does not report an icon that was
    // never put up.
    if (!ok)
        m_icon = wxIcon();
    return ok;
}

bool CTrayIcon::Remove()
{
    return m_taskBarIcon && m_taskBarIcon->RemoveIcon();
}

int CTrayIcon::OnNotify(int wParam, int lParam)
{
    if (wParam != m_id || (lParam != TRAY_RIGHT_UP && lParam != TRAY_LEFT_DOUBLE_CLICK))
        return 0;
    std::unique_ptr<wxMenu> popup = LoadTrayMenu(m_id);
    if (!popup || popup->GetMenuItemCount() == 0)
        return 0;
    if (m_texts)
    {
        for (int command : {ID_TRAY_RESTORE, ID_TRAY_MINIMIZE, ID_TRAY_CLOSE})
            if (wxMenuItem* item = popup->FindItem(WxCommandId(command)))
                item->SetItemLabel(wxString::FromUTF8(m_texts(command)));
    }
    // One of the two is greyed: Restore while the window is shown, Minimize while it is hidden.
    // Without a shown flag the window counts as hidden.
    const bool shown = m_shown && m_shown();
    popup->Enable(WxCommandId(shown ? ID_TRAY_RESTORE : ID_TRAY_MINIMIZE), false);

    if (lParam == TRAY_RIGHT_UP)
    {
        // Menus of this toolkit have no default item; the first one, Restore, is where the menu opens.
        if (m_owner)
            m_owner->Raise();
        if (s_menuShower)
            s_menuShower(*popup);
        else if (m_taskBarIcon)
            m_taskBarIcon->PopupMenu(popup.get());
    }
    else if (m_owner)
    {
        // Position 0 exists because an empty menu has already returned above.
        const int first = popup->FindItemByPosition(0)->GetId();
        wxCommandEvent command(wxEVT_MENU, first);
        m_owner->GetEventHandler()->ProcessEvent(command);
    }
    return 1;
}
