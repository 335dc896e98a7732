/*
 * Checks the skinned scroll bar against a live list of 30 rows, of which ten fit the page. Attach
 * lays the bar's window over the list's right edge; from then on the tests scroll the list and
 * read the bar's layout and pixels, or send mouse events to the bar and read the list's top row.
 * Bitmaps are optional: the tests that look at pixels call LoadParts before they take a snapshot.
 * The list keeps a raw pointer to the owner that supplies the background picture, and teardown
 * clears it before the owner goes.
 */
#include "app/ui/SkinScrollBar.h"

#include <memory>

#include <gtest/gtest.h>

#include "app/ui/StatsListCtrl.h"
#include "tests/app/ui/ListTestSupport.h"
#include "tests/support/Desktop.h"

using namespace listtest;

namespace
{

constexpr int LIST_X = 30;
constexpr int LIST_Y = 10;
constexpr int LIST_WIDTH = 150;
constexpr uint32_t UP = 0xFF0000;
constexpr uint32_t DOWN = 0x0000FF;
constexpr uint32_t TRACK = 0x00FF00;
constexpr uint32_t THUMB_EDGE = 0xFFFFFF;
constexpr uint32_t THUMB = 0xFFFF00;
constexpr int THUMB_TILE = 7;

class HiddenBarList final : public CStatsListCtrl
{
public:
    bool ScrollBarStartsHidden() const override { return true; }
};

class ScrollBarTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bars", wxDefaultPosition, wxSize(400, 400));
        // The main window as the lists know it: a frame alone would stretch its only child.
        dialog = new wxWindow(frame, wxID_ANY);
        owner = std::make_unique<Owner>(dialog);
        LoadBackground(owner->background, 400, 400);
        list = new CStatsListCtrl;
        ASSERT_TRUE(list->Create(dialog, 1033, true));
        list->m_pOwner = owner.get();
        // A height of ten rows makes 30 - 10 = 20 the last possible top row. The column below
        // stops where the bar begins.
        list->SetSize(LIST_X, LIST_Y, LIST_WIDTH, 10 * list->RowHeight());
        list->InsertColumn(0, "", LIST_WIDTH - VScrollWidth());
        for (int i = 0; i < 30; ++i)
            list->InsertItem(i, "row");
        frame->Show();
        // Under a window manager the frame and its controls have their windows only once it is mapped.
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(*frame));
    }
    void TearDown() override
    {
        // Destroy may delete the frame later, at idle time, while the owner goes with the fixture,
        // so the list must let go of it first.
        list->m_pOwner = nullptr;
        frame->Destroy();
    }

    void LoadParts(bool withArrows = true)
    {
        const int w = VScrollWidth();
        CSkinScrollBar& bar = list->m_scrollBar;
        if (withArrows)
        {
            LoadSolid(*bar.GetPart(CSkinScrollBar::PART_UP), w, w, UP);
            LoadSolid(*bar.GetPart(CSkinScrollBar::PART_DOWN), w, w, DOWN);
            LoadSolid(*bar.GetPart(CSkinScrollBar::PART_TRACK), w, w, TRACK);
        }
        BmpSpec thumb;
        thumb.width = w;
        thumb.height = THUMB_TILE;
        // The first row of the tile has its own colour, which makes the start of each repetition
        // visible.
        thumb.pixel = [](int, int y) { return y == 0 ? THUMB_EDGE : THUMB; };
        const auto bytes = MakeBmp(thumb);
        ASSERT_TRUE(bar.GetPart(CSkinScrollBar::PART_THUMB)->LoadFromMemory(bytes.data(), bytes.size()));
    }

    // Gives the layout of the moment; a stored copy has an outdated thumb once the list has
    // scrolled.
    ScrollBarLayout Layout() { return list->m_scrollBar.CurrentLayout(); }

    wxFrame* frame = nullptr;
    wxWindow* dialog = nullptr;
    std::unique_ptr<Owner> owner;
    CStatsListCtrl* list = nullptr;
};

} // namespace

TEST_F(ScrollBarTest, LiesOverTheListsRightEdgeAndFollowsItsSize)
{
    CSkinScrollBar& bar = list->m_scrollBar;
    EXPECT_FALSE(bar.HasWindow());
    ASSERT_TRUE(bar.Attach(list));
    EXPECT_TRUE(bar.HasWindow());
    EXPECT_TRUE(bar.IsShown());
    const int w = VScrollWidth();
    EXPECT_EQ(bar.GetPosition(), wxPoint(LIST_WIDTH - w, 0));
    EXPECT_EQ(bar.GetSize(), wxSize(w, list->GetClientSize().GetHeight()));

    // There is no second Attach and no explicit move of the bar: the list's resize has to carry it
    // along, to x = 190 - w and a height of 80.
    list->SetSize(LIST_X, LIST_Y, LIST_WIDTH + 40, 80);
    EXPECT_EQ(bar.GetPosition(), wxPoint(LIST_WIDTH + 40 - w, 0));
    EXPECT_EQ(bar.GetSize(), wxSize(w, 80));

    // Attaching again keeps the one window.
    EXPECT_TRUE(bar.Attach(list));
    EXPECT_EQ(bar.GetSize(), wxSize(w, 80));
}

TEST_F(ScrollBarTest, StartsHiddenForAListThatAsksAndReportsWindowsThatAreNoLists)
{
    auto* hidden = new HiddenBarList;
    ASSERT_TRUE(hidden->Create(dialog, 1003, true));
    hidden->SetSize(200, 200, 100, 100);
    EXPECT_TRUE(hidden->m_scrollBar.Attach(hidden));
    EXPECT_FALSE(hidden->m_scrollBar.IsShown());

    // Any other window gets a bar too, which shows nothing of a list.
    auto* panel = new wxWindow(dialog, wxID_ANY, wxPoint(0, 300), wxSize(100, 50));
    CSkinScrollBar bar;
    // The result tells whether the window is a list, not whether the bar got its window, which
    // exists either way.
    EXPECT_FALSE(bar.Attach(panel));
    EXPECT_TRUE(bar.HasWindow());
    EXPECT_FALSE(bar.CurrentLayout().valid);
}

TEST_F(ScrollBarTest, DrawsArrowsTrackAndATiledThumb)
{
    LoadParts();
    CSkinScrollBar& bar = list->m_scrollBar;
    ASSERT_TRUE(bar.Attach(list));
    // Row 5 of 20 keeps the thumb off both ends, so track shows above and below it.
    list->ScrollToRow(5);
    const ScrollBarLayout layout = Layout();
    ASSERT_TRUE(layout.valid);
    ASSERT_GT(layout.thumb.GetHeight(), THUMB_TILE);
    const wxImage shot = Snapshot(bar);
    const int x = VScrollWidth() / 2;

    EXPECT_EQ(Rgb(shot, x, 0), UP);
    EXPECT_EQ(Rgb(shot, x, layout.upArrow.GetBottom()), UP);
    EXPECT_EQ(Rgb(shot, x, layout.downArrow.GetTop()), DOWN);
    EXPECT_EQ(Rgb(shot, x, shot.GetHeight() - 1), DOWN);
    EXPECT_EQ(Rgb(shot, x, layout.track.GetTop()), TRACK); // above the thumb
    EXPECT_EQ(Rgb(shot, x, layout.thumb.GetTop() - 1), TRACK);
    EXPECT_EQ(Rgb(shot, x, layout.thumb.GetBottom() + 1), TRACK);
    // The thumb bitmap repeats from the thumb's top, the last tile cut off at its bottom.
    for (int y = layout.thumb.GetTop(); y <= layout.thumb.GetBottom(); ++y)
    {
        // Offsets 0, 7 and 14 from the thumb's top start a tile and show the edge colour; offset 8
        // leaves 8 % 7 = 1 and shows the body.
        const uint32_t expected = (y - layout.thumb.GetTop()) % THUMB_TILE == 0 ? THUMB_EDGE : THUMB;
        EXPECT_EQ(Rgb(shot, x, y), expected) << "y " << y;
    }
}

TEST_F(ScrollBarTest, MissingPartsAndNoScrollingShowTheOwnersPicture)
{
    LoadParts(false);
    CSkinScrollBar& bar = list->m_scrollBar;
    ASSERT_TRUE(bar.Attach(list));
    // The bar's place in the dialog is the list's position plus the bar's position inside the
    // list, and the picture is looked up in those coordinates.
    const wxPoint at(LIST_X + bar.GetPosition().x, LIST_Y);
    const ScrollBarLayout layout = Layout();
    ASSERT_TRUE(layout.valid);
    wxImage shot = Snapshot(bar);
    // The samples hit both arrows and the track below the thumb, none of which has a bitmap here.
    for (int y : {0, layout.upArrow.GetBottom(), layout.thumb.GetBottom() + 2, shot.GetHeight() - 1})
        EXPECT_EQ(Rgb(shot, 1, y), BackgroundRgb(at.x + 1, at.y + y)) << "y " << y;
    EXPECT_EQ(Rgb(shot, 1, layout.thumb.GetTop()), THUMB_EDGE);

    // Rows that fit the page need no bar: only the picture shows.
    LoadParts();
    // Five rows are fewer than the ten that fit. Row 0 can be deleted repeatedly because the rest
    // move up.
    while (list->GetItemCount() > 5)
        list->DeleteItem(0);
    EXPECT_FALSE(Layout().valid);
    shot = Snapshot(bar);
    for (int y : {0, 40, shot.GetHeight() - 1})
        EXPECT_EQ(Rgb(shot, 2, y), BackgroundRgb(at.x + 2, at.y + y)) << "y " << y;
}

TEST_F(ScrollBarTest, ThumbFollowsTheList)
{
    CSkinScrollBar& bar = list->m_scrollBar;
    ASSERT_TRUE(bar.Attach(list));
    int lastTop = -1;
    for (int top : {0, 3, 11, 20})
    {
        SCOPED_TRACE(top);
        list->ScrollToRow(top);
        ListScrollInfo info;
        ASSERT_TRUE(list->GetScrollInfo(info));
        EXPECT_EQ(info.nPos, top);
        const ScrollBarLayout layout = Layout();
        EXPECT_EQ(layout.thumb, CSkinScrollBar::ComputeLayout(info, bar.GetClientSize()).thumb);
        EXPECT_GT(layout.thumb.GetTop(), lastTop);
        lastTop = layout.thumb.GetTop();
        if (top == 20) // the last page
        {
            EXPECT_EQ(layout.thumb.GetBottom(), layout.track.GetBottom());
        }
    }
}

TEST_F(ScrollBarTest, ClicksAndDragsScrollTheList)
{
    CSkinScrollBar& bar = list->m_scrollBar;
    ASSERT_TRUE(bar.Attach(list));
    const int x = VScrollWidth() / 2;
    const int page = list->GetCountPerPage();
    auto click = [&](int y)
    {
        Click(bar, wxPoint(x, y));
        return list->GetTopIndex();
    };

    ScrollBarLayout layout = Layout();
    EXPECT_EQ(click(layout.downArrow.GetTop() + 2), 1);
    EXPECT_EQ(click(layout.downArrow.GetTop() + 2), 2);
    EXPECT_EQ(click(layout.upArrow.GetTop() + 2), 1);
    // The thumb has moved, so the track positions are read afresh; the arrows stay put, which is
    // why the older layout served for them.
    layout = Layout();
    EXPECT_EQ(click(layout.track.GetBottom() - 1), 1 + page); // the track below the thumb pages down
    layout = Layout();
    EXPECT_EQ(click(layout.track.GetTop() + 1), 1); // above it pages up
    EXPECT_EQ(click(layout.upArrow.GetTop() + 2), 0);
    EXPECT_EQ(click(layout.upArrow.GetTop() + 2), 0);

    // Dragging the thumb moves the list in proportion.
    layout = Layout();
    ListScrollInfo info;
    list->GetScrollInfo(info);
    // nMax is the last row's index, hence the + 1: 30 rows less a page of 10 leave 20 rows to
    // travel.
    const int span = info.nMax - info.nMin + 1 - static_cast<int>(info.nPage);
    const wxPoint grab(x, layout.thumb.GetTop() + 2);
    wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, grab);
    Send(bar, down);
    struct Case
    {
        int dy;
        int top;
    };
    // Each dy counts from the grab point, not from the previous move. Half of the travel gives (20
    // + 1) / 2 = 10, and distances beyond the track's ends stop at 20 and 0.
    const Case moves[] = {
        {layout.freeTravel / 2, (span + 1) / 2},
        {layout.freeTravel, span},
        {layout.freeTravel + 50, span}, // held past the end
        {-30, 0},
    };
    for (const Case& m : moves)
    {
        SCOPED_TRACE(m.dy);
        wxMouseEvent move = Mouse(wxEVT_MOTION, grab + wxPoint(0, m.dy), false, false, true);
        Send(bar, move);
        EXPECT_EQ(list->GetTopIndex(), m.top);
    }
    wxMouseEvent up = Mouse(wxEVT_LEFT_UP, grab);
    Send(bar, up);
    // Were the drag still on, this move would take the list to row 20.
    wxMouseEvent after = Mouse(wxEVT_MOTION, grab + wxPoint(0, layout.freeTravel));
    Send(bar, after);
    EXPECT_EQ(list->GetTopIndex(), 0); // released: moves no longer scroll
}

TEST_F(ScrollBarTest, HeldArrowKeepsScrolling)
{
    CSkinScrollBar& bar = list->m_scrollBar;
    ASSERT_TRUE(bar.Attach(list));
    const ScrollBarLayout layout = Layout();
    const wxPoint arrow(VScrollWidth() / 2, layout.downArrow.GetTop() + 2);
    wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, arrow);
    Send(bar, down);
    EXPECT_EQ(list->GetTopIndex(), 1);
    // No further events are sent, so the repeat has to come from the bar while the press lasts.
    // The test accepts 4 or more because several steps may pass between two checks.
    EXPECT_TRUE(WaitFor([&] { return list->GetTopIndex() >= 4; }));
    wxMouseEvent up = Mouse(wxEVT_LEFT_UP, arrow);
    Send(bar, up);
}

TEST_F(ScrollBarTest, WheelOverTheBarTurnsTheList)
{
    CSkinScrollBar& bar = list->m_scrollBar;
    ASSERT_TRUE(bar.Attach(list));
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    // One notch towards the user: -120 / 120 = -1, times 3 lines gives three rows down.
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    Send(bar, wheel);
    EXPECT_EQ(list->GetTopIndex(), 3);
}
