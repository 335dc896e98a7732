/*
 * Checks how the stats list passes mouse moves to its owner and on to its own default handling.
 * The fixture gives the owner two drags whose callbacks read the flags mainDragging and
 * panelDragging and write to log and at; a test sets the flags, sends a move and compares the log.
 * SetUp leaves m_pOwner unset, so a test that wants the owner involved assigns it first.
 */
#include "app/ui/StatsListCtrl.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/ui/ListTestSupport.h"
#include "tests/support/Desktop.h"

using namespace listtest;

namespace
{

class DragWatchingStatsList final : public CStatsListCtrl
{
public:
    int dragStarts = 0;

protected:
    // Takes the place of a real drag; the count shows whether a move got as far as the default
    // handling.
    void OnBeginDrag(const wxPoint&) override { ++dragStarts; }
};

class StatsListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "stats", wxDefaultPosition, wxSize(300, 200));
        // The main window as the lists know it: a frame alone would stretch its only child.
        dialog = new wxWindow(frame, wxID_ANY);
        owner = std::make_unique<Owner>(dialog);
        list = new DragWatchingStatsList;
        ASSERT_TRUE(list->Create(dialog, 1032, false));
        list->SetSize(20, 20, 200, 100);
        list->InsertColumn(0, "", 185);
        for (int i = 0; i < 3; ++i)
            list->InsertItem(i, "info");
        // The owner's drags in its order: the main window's row drag, then the panel's result drag.
        owner->drags = {
            {[this] { return mainDragging; },
             [this](const wxPoint& p) { log.push_back("main move"), at = p; },
             [this] { log.push_back("main end"), mainDragging = false; }},
            {[this] { return panelDragging; },
             [this](const wxPoint& p) { log.push_back("panel move"), at = p; },
             [this] { log.push_back("panel end"), panelDragging = false; }},
        };
        frame->Show();
        // Under a window manager the frame takes its place and gets the pointer only once it is mapped.
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(*frame));
    }
    void TearDown() override
    {
        // The frame may be deleted after the fixture's owner is gone, so the list drops its
        // pointer first.
        list->m_pOwner = nullptr;
        frame->Destroy();
    }

    void Move(wxPoint point, bool leftDown)
    {
        wxMouseEvent move = Mouse(wxEVT_MOTION, point, false, false, leftDown);
        Send(*list, move);
    }

    wxFrame* frame = nullptr;
    wxWindow* dialog = nullptr;
    std::unique_ptr<Owner> owner;
    DragWatchingStatsList* list = nullptr;
    // The owner's end callbacks clear these two flags, so a test sets them again before each move.
    bool mainDragging = false;
    bool panelDragging = false;
    std::vector<std::string> log;
    wxPoint at;
};

} // namespace

TEST_F(StatsListTest, WithoutAnOwnerMovesDoNothing)
{
    const wxPoint press = RowPoint(*list, 0);
    wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, press);
    Send(*list, down);
    // With an owner this flag would make the move below reach the log, so an empty log shows that
    // no drag was asked to move.
    mainDragging = true;
    Move(press + wxPoint(0, 40), true);
    EXPECT_EQ(list->m_lastPoint, wxPoint());
    EXPECT_EQ(owner->hoverResets, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(list->dragStarts, 0); // not even the default handling
}

TEST_F(StatsListTest, MovesClearTheOwnersButtonsAndCarryItsDragsAlong)
{
    list->m_pOwner = owner.get();
    struct Case
    {
        const char* name;
        bool mainDragging;
        bool panelDragging;
        bool leftDown;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no drag", false, false, true, {}},
        {"the main drag moves while the button is held", true, false, true, {"main move"}},
        {"the panel drag moves", false, true, true, {"panel move"}},
        {"both move, main first", true, true, true, {"main move", "panel move"}},
        {"released: the drag ends", true, false, false, {"main end"}},
        {"released: both end, main first", true, true, false, {"main end", "panel end"}},
    };
    const wxPoint point(40, 30);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        mainDragging = c.mainDragging;
        panelDragging = c.panelDragging;
        // hoverResets keeps counting across the cases, so the check is on the difference.
        const int resets = owner->hoverResets;
        Move(point, c.leftDown);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(owner->hoverResets, resets + 1);
        EXPECT_EQ(list->m_lastPoint, point);
        // at is written by the move callbacks alone. They get screen coordinates, while
        // m_lastPoint keeps the point in the list's own.
        if (c.leftDown && !c.log.empty())
        {
            EXPECT_EQ(at, list->ClientToScreen(point));
        }
    }
}

TEST_F(StatsListTest, MovesStillGetTheDefaultHandling)
{
    list->m_pOwner = owner.get();
    const wxPoint press = RowPoint(*list, 1);
    wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, press);
    Send(*list, down);
    // Thirty pixels sideways with the button held count as a drag, and the owner's share in the
    // move must not swallow it.
    Move(press + wxPoint(30, 0), true);
    EXPECT_EQ(list->dragStarts, 1);
}
