#include "app/shell/TrayIcon.h"

#include <vector>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/taskbar.h>

#include <gtest/gtest.h>

#include "app/shell/AppIcon.h"
#include "app/shell/CommandIds.h"
#include "tests/app/shell/WxTestHelpers.h"

namespace
{

// A window that owns the icon and records what reaches it.
class Owner
{
public:
    Owner() : m_frame(new wxFrame(nullptr, wxID_ANY, "owner"))
    {
        // Commands travel under toolkit ids, so they are turned back into the program's own ids
        // before being recorded.
        m_frame->Bind(wxEVT_MENU,
                      [this](wxCommandEvent& e) { commands.push_back(CommandFromWxId(e.GetId())); });
        m_frame->Bind(EVT_TRAY_NOTIFY,
                      [this](wxCommandEvent& e) {
                          // A notification carries the id of the tray icon in its int and the
                          // mouse event in its extra long.
                          notifications.push_back({e.GetInt(), int(e.GetExtraLong())});
                      });
    }
    // A top-level window is ended with Destroy and not with delete, which lets the toolkit finish
    // with its pending events first.
    ~Owner() { m_frame->Destroy(); }
    wxFrame* Window() const { return m_frame; }

    std::vector<int> commands;
    std::vector<std::pair<int, int>> notifications;

private:
    wxFrame* m_frame;
};

struct MenuSeen
{
    std::string label;
    bool enabled;
};

class TrayIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shower is set on the class and not on one icon, and it captures this fixture.
        // TearDown has to clear it, or it would point at a fixture that is gone. It also keeps a
        // real popup from waiting for a user.
        CTrayIcon::SetMenuShowerForTesting(
            [this](wxMenu& menu)
            {
                ++m_shown;
                m_seen.clear();
                for (wxMenuItem* item : menu.GetMenuItems())
                    m_seen.push_back({item->GetItemLabelText().utf8_string(), item->IsEnabled()});
                m_ids.clear();
                for (wxMenuItem* item : menu.GetMenuItems())
                    m_ids.push_back(CommandFromWxId(item->GetId()));
            });
        m_tray.SetOwner(m_owner.Window(), 0x400);
        m_tray.SetMenuTexts(
            [](int id)
            {
                switch (id)
                {
                case ID_TRAY_RESTORE:
                    return std::string("Restore window");
                case ID_TRAY_MINIMIZE:
                    return std::string("Minimise window");
                case ID_TRAY_CLOSE:
                    return std::string("Close program");
                }
                // An id outside the three known ones shows up as "?" and fails the comparison of
                // the labels.
                return std::string("?");
            });
        m_tray.SetShownFlag([this] { return m_windowShown; });
    }
    void TearDown() override { CTrayIcon::SetMenuShowerForTesting(nullptr); }

    // Declared before m_tray and so destroyed after it: the icon does not outlive the window it
    // was given as its owner.
    Owner m_owner;
    CTrayIcon m_tray{ID_TRAY_MENU};
    bool m_windowShown = true;
    int m_shown = 0;
    std::vector<MenuSeen> m_seen;
    std::vector<int> m_ids;
};

TEST_F(TrayIconTest, AddChangeAndRemoveTheIcon)
{
    EXPECT_EQ(m_tray.Id(), 220);
    EXPECT_EQ(m_tray.Tip(), "") << "there is no tip string for the tray menu";
    EXPECT_FALSE(m_tray.HasIcon());
    EXPECT_TRUE(m_tray.SetIconById(0)) << "nothing to remove";

    EXPECT_TRUE(m_tray.SetIconById(IDR_MAINFRAME));
    EXPECT_TRUE(m_tray.HasIcon());
    EXPECT_TRUE(m_tray.TaskBarIcon()->IsIconInstalled());
    EXPECT_TRUE(m_tray.SetIconById(IDR_MAINFRAME)) << "a change of the shown icon";

    // Remove takes the icon off the tray but keeps it recorded, whereas id 0 further down clears
    // the record as well. HasIcon alone therefore does not tell whether an icon is on display.
    EXPECT_TRUE(m_tray.Remove());
    EXPECT_FALSE(m_tray.TaskBarIcon()->IsIconInstalled());
    EXPECT_TRUE(m_tray.HasIcon()) << "Remove keeps the icon recorded";

    EXPECT_TRUE(m_tray.SetIconById(IDR_MAINFRAME));
    EXPECT_TRUE(m_tray.TaskBarIcon()->IsIconInstalled());
    EXPECT_TRUE(m_tray.SetIconById(0));
    EXPECT_FALSE(m_tray.HasIcon());
    EXPECT_FALSE(m_tray.TaskBarIcon()->IsIconInstalled());
}

TEST_F(TrayIconTest, TipIsCutToSixtyThreeCharacters)
{
    const wxIcon icon = LoadAppIcon(IDR_MAINFRAME);
    const std::string tip(100, 'x');
    EXPECT_TRUE(m_tray.SetIcon(&icon, &tip));
    EXPECT_EQ(m_tray.Tip(), std::string(63, 'x'));
    // Characters, not bytes.
    std::string accented;
    // The accented letter takes two bytes, so 70 of them are 140 bytes and the 63 kept are 126. A
    // cut at 63 bytes would leave 31 letters and half of another.
    for (int i = 0; i < 70; ++i)
        accented += "\xC3\xA9";
    EXPECT_TRUE(m_tray.SetIcon(&icon, &accented));
    EXPECT_EQ(wxString::FromUTF8(m_tray.Tip()).length(), 63u);
}

TEST_F(TrayIconTest, RightClickShowsTheMenuWithItsTextsAndStates)
{
    struct Case
    {
        const char* name;
        bool shown;
        bool restoreEnabled;
        bool minimiseEnabled;
    };
    for (const Case& c :
         {Case{"window shown", true, false, true}, Case{"window in the tray", false, true, false}})
    {
        SCOPED_TRACE(c.name);
        m_windowShown = c.shown;
        // The count runs on through both cases, so each compares with its own start. The ids and
        // labels are cleared at every menu and describe the latest one.
        const int before = m_shown;
        EXPECT_EQ(m_tray.OnNotify(ID_TRAY_MENU, TRAY_RIGHT_UP), 1);
        EXPECT_EQ(m_shown, before + 1);
        EXPECT_EQ(m_ids, (std::vector<int>{ID_TRAY_RESTORE, ID_TRAY_MINIMIZE, ID_TRAY_CLOSE}));
        ASSERT_EQ(m_seen.size(), 3u);
        EXPECT_EQ(m_seen[0].label, "Restore window");
        EXPECT_EQ(m_seen[1].label, "Minimise window");
        EXPECT_EQ(m_seen[2].label, "Close program");
        EXPECT_EQ(m_seen[0].enabled, c.restoreEnabled);
        EXPECT_EQ(m_seen[1].enabled, c.minimiseEnabled);
        EXPECT_TRUE(m_seen[2].enabled);
        EXPECT_TRUE(m_owner.commands.empty());
    }
}

TEST_F(TrayIconTest, DoubleClickSendsRestoreEvenWhileTheWindowIsShown)
{
    m_windowShown = true;
    EXPECT_EQ(m_tray.OnNotify(ID_TRAY_MENU, TRAY_LEFT_DOUBLE_CLICK), 1);
    // Checked without handling events in between, so the command has to reach the owner during the
    // call to OnNotify.
    EXPECT_EQ(m_owner.commands, std::vector<int>{ID_TRAY_RESTORE});
    EXPECT_EQ(m_shown, 0);
}

TEST_F(TrayIconTest, OtherIconsAndOtherMouseEventsAreIgnored)
{
    struct Case
    {
        const char* name;
        int id;
        int mouse;
    };
    // Each case differs in one thing from the right click that opens the menu: the first has
    // another icon's id, the others another mouse event. A result of 0 means not handled.
    const Case cases[] = {
        {"another icon", 221, TRAY_RIGHT_UP},
        {"left button up", ID_TRAY_MENU, TRAY_LEFT_UP},
        {"right button down", ID_TRAY_MENU, TRAY_RIGHT_DOWN},
        {"mouse move", ID_TRAY_MENU, TRAY_MOUSE_MOVE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_tray.OnNotify(c.id, c.mouse), 0);
    }
    EXPECT_EQ(m_shown, 0);
    EXPECT_TRUE(m_owner.commands.empty());
}

TEST_F(TrayIconTest, TrayEventsReachTheOwnerAsItsNotification)
{
    ASSERT_TRUE(m_tray.SetIconById(IDR_MAINFRAME));
    wxTaskBarIcon* icon = m_tray.TaskBarIcon();
    wxTaskBarIconEvent rightUp(wxEVT_TASKBAR_RIGHT_UP, icon);
    icon->ProcessEvent(rightUp);
    wxTaskBarIconEvent doubleClick(wxEVT_TASKBAR_LEFT_DCLICK, icon);
    icon->ProcessEvent(doubleClick);
    // Notifications are waited for, as they may be queued, while the menu choice below must arrive
    // before ProcessEvent returns.
    ASSERT_TRUE(PumpUntil([&] { return m_owner.notifications.size() == 2; }));
    EXPECT_EQ(m_owner.notifications[0], std::make_pair(220, int(TRAY_RIGHT_UP)));
    EXPECT_EQ(m_owner.notifications[1], std::make_pair(220, int(TRAY_LEFT_DOUBLE_CLICK)));

    // The menu's choice reaches the owner as a command.
    wxCommandEvent choice(wxEVT_MENU, WxCommandId(ID_TRAY_CLOSE));
    icon->ProcessEvent(choice);
    EXPECT_EQ(m_owner.commands, std::vector<int>{ID_TRAY_CLOSE});
}

TEST_F(TrayIconTest, NoMenuForAnotherResource)
{
    EXPECT_EQ(LoadTrayMenu(221), nullptr);
    // The id and the right click match this icon, so the 0 comes from there being no menu for
    // resource 221.
    CTrayIcon other(221);
    EXPECT_EQ(other.OnNotify(221, TRAY_RIGHT_UP), 0);
}

} // namespace
