#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "app/shell/Prompts.h"
#include "tests/app/shell/ScriptedPrompts.h"
#include "tests/support/Desktop.h"

// Prompts that show the main window's popup menus for real, the rest from the script. Once the display
// shows a menu, `whileShown` sends the user's events to it; the menu's own run handles them (a test's
// pumping does nothing inside that run).
class RealMenuPrompts final : public ForwardingPrompts
{
public:
    explicit RealMenuPrompts(ScriptedPrompts& script) : ForwardingPrompts(script), m_script(script) {}
    std::function<void(wxMenu&)> whileShown;
    // The item each menu gave, 0 for none.
    std::vector<int> chosen;

    int TrackPopupMenu(wxWindow& owner, wxMenu& menu, const wxPoint& at) override
    {
        m_script.TrackPopupMenu(owner, menu, at); // only noted: the menu itself is shown below
        // The toolkit takes a release of the button within half a second of the menu's opening for the end
        // of the click that opened it, and keeps the menu: a user looks at it first.
        const unsigned long opened = testsupport::ServerTime();
        wxMenuItem* first = menu.FindItemByPosition(0);
        using Clock = std::chrono::steady_clock;
        bool acted = false;
        Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
        testsupport::Poller act(
            [&]
            {
                const bool shown = !testsupport::MenuItemOnDisplay(*first).IsEmpty();
                if (shown && !acted && testsupport::ServerTime() - opened > 600)
                {
                    acted = true;
                    limit = Clock::now() + std::chrono::seconds(10);
                    whileShown(menu);
                }
                else if (Clock::now() > limit)
                {
                    // A menu that does not show, or stays, must not hold the test.
                    ADD_FAILURE() << (acted ? "the menu stayed" : "the menu was not shown");
                    limit = Clock::now() + std::chrono::seconds(10);
                    wxUIActionSimulator().Char(WXK_ESCAPE);
                }
                return false;
            });
        chosen.push_back(WxUserPrompts().TrackPopupMenu(owner, menu, at));
        return chosen.back();
    }

private:
    ScriptedPrompts& m_script;
};

// A real click on the menu's item where the display shows it; for `RealMenuPrompts::whileShown`.
inline void ClickMenuItemOnDisplay(wxMenu& menu, int itemId)
{
    wxMenuItem* item = menu.FindItem(itemId);
    ASSERT_NE(item, nullptr) << "no item " << itemId;
    const wxRect place = testsupport::MenuItemOnDisplay(*item);
    ASSERT_FALSE(place.IsEmpty()) << "the item is not on the display";
    wxUIActionSimulator sim;
    sim.MouseMove(place.GetPosition() + wxPoint(place.width / 2, place.height / 2));
    sim.MouseDown();
    sim.MouseUp();
}
