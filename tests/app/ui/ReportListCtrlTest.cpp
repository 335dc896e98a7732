// The list behaviour every skinned list shares, seen through the detail-list class.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/settings.h>

#include "app/ui/ListIcons.h"
#include "app/ui/StatsListCtrl.h"
#include "tests/app/ui/ListTestSupport.h"
#include "tests/support/Desktop.h"

using namespace listtest;

namespace
{

// The list's place inside the dialog. The painting tests add it to the list's own coordinates to
// find the pixel of the owner's picture that must show through, so the two values differ to expose
// a swapped or forgotten offset.
constexpr int LIST_X = 10;
constexpr int LIST_Y = 20;
constexpr int LIST_WIDTH = 200;

// Replaces the two mouse hooks with recorders, so a test can check how often each was called and
// with which point. The overrides don't call the base class, so no real drag begins.
class DragWatchingList final : public CStatsListCtrl
{
public:
    std::vector<wxPoint> dragStarts;
    std::vector<wxPoint> doubleClicks;

protected:
    void OnBeginDrag(const wxPoint& point) override { dragStarts.push_back(point); }
    void OnDblClk(const wxPoint& point) override { doubleClicks.push_back(point); }
};

// Gives each test a shown list with one column and no rows, inside a dialog that has a picture as
// its background. Tests add their own rows, mostly through Fill.
class ReportListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "lists", wxDefaultPosition, wxSize(400, 300));
        // The main window as the lists know it: a frame alone would stretch its only child.
        dialog = new wxWindow(frame, wxID_ANY);
        owner = std::make_unique<Owner>(dialog);
        // The picture is as large as the frame, so every point of the list has a known colour
        // behind it.
        LoadBackground(owner->background, 400, 300);
        list = new DragWatchingList;
        // The last argument says whether the highlight stays when the list loses the focus. The
        // highlight test creates a second list with false for the opposite case.
        ASSERT_TRUE(list->Create(dialog, 1032, true));
        // The list holds a plain pointer and the fixture keeps the ownership, which is why
        // TearDown has to clear it.
        list->m_pOwner = owner.get();
        // Five whole rows and part of a sixth.
        list->SetSize(LIST_X, LIST_Y, LIST_WIDTH, 5 * list->RowHeight() + list->RowHeight() / 2);
        // The column leaves room for a vertical scroll bar, so there is a strip to the right of it
        // that belongs to no column. The hit test uses that strip.
        list->InsertColumn(0, "", LIST_WIDTH - VScrollWidth());
        frame->Show();
        // Under a window manager the frame takes its place and gets the pointer only once it is mapped.
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(*frame));
    }
    void TearDown() override
    {
        // Destroy only queues a top-level window for deletion, so the list can outlive the fixture
        // and its owner. Clearing the pointer first keeps a late paint from reaching a deleted
        // owner.
        list->m_pOwner = nullptr;
        frame->Destroy();
    }

    // Row i gets the text "row i" only if the list is empty beforehand. On a filled list the new
    // rows would go in front of the old ones, so callers that loop over cases delete all rows
    // first.
    void Fill(int rows)
    {
        for (int i = 0; i < rows; ++i)
            list->InsertItem(i, "row " + std::to_string(i));
    }

    wxFrame* frame = nullptr;
    wxWindow* dialog = nullptr;
    std::unique_ptr<Owner> owner;
    DragWatchingList* list = nullptr;
};

} // namespace

TEST_F(ReportListTest, RowsKeepTextsDataImagesIndentsAndStates)
{
    list->InsertColumn(1, "size", 40);
    EXPECT_EQ(list->InsertItem(0, "b", 5), 0);
    // Inserting at 0 again pushes "b" down to row 1, together with its image 5. The checks below
    // rely on the order a, b, c.
    EXPECT_EQ(list->InsertItem(0, "a", 1), 0);
    EXPECT_EQ(list->InsertItem(99, "c"), 2); // past the end: appended
    // A negative index is refused with -1, unlike one past the end, and the count of 3 below shows
    // that nothing was added.
    EXPECT_EQ(list->InsertItem(-1, "x"), -1);
    ASSERT_EQ(list->GetItemCount(), 3);

    EXPECT_TRUE(list->SetItemText(1, 1, "12 KB"));
    EXPECT_FALSE(list->SetItemText(1, 2, "no such column"));
    EXPECT_TRUE(list->SetItemData(2, 0xBEEF));
    EXPECT_TRUE(list->SetItemIndent(1, 1));
    EXPECT_TRUE(list->SetItemState(2, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED));

    EXPECT_EQ(list->GetItemText(0), "a");
    EXPECT_EQ(list->GetItemText(1), "b");
    EXPECT_EQ(list->GetItemText(1, 1), "12 KB");
    EXPECT_EQ(list->GetItemText(0, 1), "");
    EXPECT_EQ(list->GetItemImage(0), 1);
    EXPECT_EQ(list->GetItemImage(1), 5);
    EXPECT_EQ(list->GetItemImage(2), -1);
    EXPECT_EQ(list->GetItemIndent(1), 1);
    EXPECT_EQ(list->GetItemData(2), 0xBEEFu);
    // The search starts after the given row, so -1 includes row 0 and passing the last hit
    // continues from it. With flags of 0 any row matches, which makes row 1 the answer after row
    // 0.
    EXPECT_EQ(list->GetNextItem(-1, ReportListCtrl::SELECTED), 2);
    EXPECT_EQ(list->GetNextItem(2, ReportListCtrl::SELECTED), -1);
    EXPECT_EQ(list->GetNextItem(0, 0), 1);

    // Rows out of range read as empty and refuse changes.
    EXPECT_EQ(list->GetItemText(3), "");
    EXPECT_EQ(list->GetItemText(-1), "");
    EXPECT_FALSE(list->SetItemImage(3, 1));
    EXPECT_FALSE(list->SetItemState(-2, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED));
    EXPECT_FALSE(list->DeleteItem(3));

    EXPECT_TRUE(list->DeleteItem(0));
    EXPECT_EQ(list->GetItemText(0), "b");
    // The selection belongs to the row and not to its index: "c" was selected as row 2 and is
    // found as row 1 once row 0 is gone.
    EXPECT_EQ(list->GetNextItem(-1, ReportListCtrl::SELECTED), 1);

    // Row -1 changes every row; the focus stays with one row.
    list->SetItemState(-1, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    EXPECT_EQ(list->GetSelectedCount(), 2);
    list->SetItemState(0, ReportListCtrl::FOCUSED, ReportListCtrl::FOCUSED);
    list->SetItemState(1, ReportListCtrl::FOCUSED, ReportListCtrl::FOCUSED);
    EXPECT_EQ(list->GetItemState(0, ReportListCtrl::FOCUSED), 0u);
    EXPECT_EQ(list->GetItemState(1, ReportListCtrl::FOCUSED), ReportListCtrl::FOCUSED);
    // The second argument holds the new bits and the third the mask of bits to change, so 0 under
    // the SELECTED mask deselects every row.
    list->SetItemState(-1, 0, ReportListCtrl::SELECTED);
    EXPECT_EQ(list->GetSelectedCount(), 0);

    EXPECT_TRUE(list->DeleteAllItems());
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(ReportListTest, HitTestNamesThePartOfTheRowUnderAPoint)
{
    // The image list lives on this test's stack while the list is destroyed later, in TearDown.
    // That is why the test ends by handing the list a nullptr.
    wxImageList images(16, 16, true, 4);
    AddListIcons(images);
    list->SetImageList(&images);
    Fill(3);
    list->SetItemImage(1, ICON_MUSIC);
    list->SetItemIndent(1, 1);
    const int h = list->RowHeight();
    wxRect icon;
    // The icon's place is asked for rather than computed, since the indent of row 1 moves it to
    // the right.
    list->GetItemRect(1, icon, ReportListCtrl::ICON);
    const int columnsEnd = list->GetColumnWidth(0);
    const wxSize size = list->GetClientSize();

    struct Case
    {
        const char* name;
        wxPoint point;
        int row;
        unsigned flags;
    };
    // Points are in client coordinates with row 0 at the top, so row 1 starts at h. The list is
    // five and a half rows high, hence 3 * h + 2 lies below the three rows but still inside the
    // list. Beside the column the row is still reported, although the flag is HT_NOWHERE.
    const Case cases[] = {
        {"on the icon", wxPoint(icon.GetX() + 3, h + 3), 1, ReportListCtrl::HT_ONITEMICON},
        {"on the label", wxPoint(icon.GetRight() + 20, h + 3), 1, ReportListCtrl::HT_ONITEMLABEL},
        {"in the indent", wxPoint(1, h + 3), 1, ReportListCtrl::HT_ONITEMLABEL},
        {"beside the column", wxPoint(columnsEnd + 2, 2 * h + 2), 2, ReportListCtrl::HT_NOWHERE},
        {"below the last row", wxPoint(20, 3 * h + 2), -1, ReportListCtrl::HT_NOWHERE},
        {"above the list", wxPoint(20, -4), -1, ReportListCtrl::HT_ABOVE},
        {"below the list", wxPoint(20, size.GetHeight() + 1), -1, ReportListCtrl::HT_BELOW},
        {"left of the list", wxPoint(-3, 5), -1, ReportListCtrl::HT_TOLEFT},
        {"right of the list", wxPoint(size.GetWidth() + 3, 5), -1, ReportListCtrl::HT_TORIGHT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned flags = 0;
        EXPECT_EQ(list->HitTest(c.point, &flags), c.row);
        // Compared for equality and not by mask, so a stray second bit fails the case too.
        EXPECT_EQ(flags, c.flags);
    }
    list->SetImageList(nullptr);
}

TEST_F(ReportListTest, ClicksSelectWithControlAndShift)
{
    struct Step
    {
        int row; // -1: below the rows
        bool ctrl;
        bool shift;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> clicks;
        std::vector<int> selected;
    };
    // A plain or control click sets the anchor and a shift click leaves it. After clicks on 3,
    // shift 5 and shift 1, the range is therefore 1 to 3 and not 1 to 5. Control with shift keeps
    // what was selected: 0 stays, the control click moves the anchor to 3, and 3 to 5 are added.
    const Case cases[] = {
        {"a click selects one row", {{2, false, false}}, {2}},
        {"another click moves the selection", {{2, false, false}, {4, false, false}}, {4}},
        {"control adds rows", {{1, false, false}, {3, true, false}, {5, true, false}}, {1, 3, 5}},
        {"control takes a row away", {{1, false, false}, {3, true, false}, {1, true, false}}, {3}},
        {"shift selects from the anchor", {{2, false, false}, {5, false, true}}, {2, 3, 4, 5}},
        {"shift upwards", {{4, false, false}, {1, false, true}}, {1, 2, 3, 4}},
        {"shift replaces the last range", {{3, false, false}, {5, false, true}, {1, false, true}}, {1, 2, 3}},
        {"control and shift add a range",
         {{0, false, false}, {3, true, false}, {5, true, true}},
         {0, 3, 4, 5}},
        {"a click below the rows clears", {{1, false, false}, {3, true, false}, {-1, false, false}}, {}},
        {"control below the rows keeps", {{1, false, false}, {-1, true, false}}, {1}},
        {"a click in a selection selects that row",
         {{1, false, false}, {3, false, true}, {2, false, false}},
         {2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list->DeleteAllItems();
        Fill(6);
        // Seven lines for six rows leave an empty strip at the bottom, which the clicks with row
        // -1 need. The height set by SetUp would show only five whole rows.
        list->SetSize(LIST_X, LIST_Y, LIST_WIDTH, 7 * list->RowHeight());
        for (const Step& s : c.clicks)
        {
            const wxPoint p = s.row >= 0 ? RowPoint(*list, s.row) : wxPoint(20, 6 * list->RowHeight() + 3);
            Click(*list, p, s.ctrl, s.shift);
        }
        EXPECT_EQ(Selected(*list), c.selected);
    }
}

TEST_F(ReportListTest, PressInASelectionKeepsItForADragAndStartsTheDragOnce)
{
    Fill(5);
    Click(*list, RowPoint(*list, 1));
    Click(*list, RowPoint(*list, 3), false, true);
    ASSERT_EQ(Selected(*list), (std::vector<int>{1, 2, 3}));

    const wxPoint press = RowPoint(*list, 2);
    wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, press);
    // A press on a selected row must not reduce the selection yet, because it may begin a drag of
    // all three rows. The click test shows the other outcome, where press and release without
    // movement leave just that row selected.
    Send(*list, down);
    EXPECT_EQ(Selected(*list), (std::vector<int>{1, 2, 3}));
    // One pixel each way is too little to count as a drag, so a slightly shaky click stays a
    // click.
    wxMouseEvent small = Mouse(wxEVT_MOTION, press + wxPoint(1, 1), false, false, true);
    Send(*list, small);
    EXPECT_TRUE(list->dragStarts.empty());
    // The moves end 10, 20 and 30 pixels from the press. The drag has to start once over these
    // three, and the later moves must not start it again.
    for (int step = 1; step <= 3; ++step)
    {
        wxMouseEvent move = Mouse(wxEVT_MOTION, press + wxPoint(0, 10 * step), false, false, true);
        Send(*list, move);
    }
    ASSERT_EQ(list->dragStarts.size(), 1u);
    // The hook gets the point of the press and not the point where the movement became a drag, so
    // the handler can tell which row was grabbed.
    EXPECT_EQ(list->dragStarts[0], press);
    wxMouseEvent up = Mouse(wxEVT_LEFT_UP, press + wxPoint(0, 30));
    Send(*list, up);
    EXPECT_EQ(Selected(*list), (std::vector<int>{1, 2, 3})); // dragged: the selection stays

    // A press below the rows never starts a drag.
    wxMouseEvent empty = Mouse(wxEVT_LEFT_DOWN, wxPoint(20, 5 * list->RowHeight() + 2));
    Send(*list, empty);
    // The pointer travels about five rows, far more than a drag needs, so only the place of the
    // press can be what prevents it.
    wxMouseEvent away = Mouse(wxEVT_MOTION, wxPoint(20, 2), false, false, true);
    Send(*list, away);
    EXPECT_EQ(list->dragStarts.size(), 1u);

    wxMouseEvent dclick = Mouse(wxEVT_LEFT_DCLICK, press);
    Send(*list, dclick);
    ASSERT_EQ(list->doubleClicks.size(), 1u);
    EXPECT_EQ(list->doubleClicks[0], press);
}

TEST_F(ReportListTest, KeysMoveTheFocusAndTheSelection)
{
    struct KeyPress
    {
        int key;
        bool shift = false;
        bool ctrl = false;
    };
    struct Case
    {
        const char* name;
        int clicked; // row clicked first, -1 for none
        std::vector<KeyPress> keys;
        std::vector<int> selected;
        int focus;
        int top;
    };
    // Five whole rows fit, so with 12 rows the highest top is 12 - 5 = 7, as after End. Page down
    // from row 0 first goes to row 4, the last whole row shown, and then to 8, which puts the top
    // at 8 - 4 = 4. With shift the range runs from the anchor to the focus: from 2, down and twice
    // up ends on 1 and selects 1 and 2.
    const Case cases[] = {
        {"down from nothing takes the first row", -1, {{WXK_DOWN}}, {0}, 0, 0},
        {"down", 2, {{WXK_DOWN}, {WXK_DOWN}}, {4}, 4, 0},
        {"up stops at the top", 1, {{WXK_UP}, {WXK_UP}, {WXK_UP}}, {0}, 0, 0},
        {"end scrolls the last row in", 0, {{WXK_END}}, {11}, 11, 7},
        {"home after end", 0, {{WXK_END}, {WXK_HOME}}, {0}, 0, 0},
        {"down past the page scrolls one row", 4, {{WXK_DOWN}}, {5}, 5, 1},
        {"shift extends from the anchor", 2, {{WXK_DOWN, true}, {WXK_DOWN, true}}, {2, 3, 4}, 4, 0},
        {"shift back over the anchor", 2, {{WXK_DOWN, true}, {WXK_UP, true}, {WXK_UP, true}}, {1, 2}, 1, 0},
        {"control moves only the focus", 1, {{WXK_DOWN, false, true}, {WXK_DOWN, false, true}}, {1}, 3, 0},
        {"control and space add the focused row",
         1,
         {{WXK_DOWN, false, true}, {WXK_DOWN, false, true}, {WXK_SPACE, false, true}},
         {1, 3},
         3,
         0},
        {"page down goes to the page's last row, then a page on",
         0,
         {{WXK_PAGEDOWN}, {WXK_PAGEDOWN}},
         {8},
         8,
         4},
        {"page up goes to the page's top row", 8, {{WXK_PAGEUP}}, {4}, 4, 4},
        {"keypad keys work as the main ones", 0, {{WXK_NUMPAD_DOWN}, {WXK_NUMPAD_END}}, {11}, 11, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list->DeleteAllItems();
        Fill(12);
        if (c.clicked >= 0)
        {
            // The click needs a point inside the shown part of the list, so the row is scrolled in
            // first. For row 8 this also sets the top to 4, which the page up case expects to
            // find.
            list->EnsureVisible(c.clicked, false);
            Click(*list, RowPoint(*list, c.clicked));
        }
        for (const KeyPress& k : c.keys)
            Press(*list, k.key, k.shift, k.ctrl);
        EXPECT_EQ(Selected(*list), c.selected);
        // The focused row is looked up by its state bit. Under control it moves away from the
        // selection, so the two are checked separately.
        EXPECT_EQ(list->GetNextItem(-1, ReportListCtrl::FOCUSED), c.focus);
        EXPECT_EQ(list->GetTopIndex(), c.top);
    }
}

TEST_F(ReportListTest, ScrollingStaysWithinTheRows)
{
    Fill(12);
    const int h = list->RowHeight();
    // The half row at the bottom does not count as part of the page. The expected tops below are
    // worked out from this 5.
    ASSERT_EQ(list->GetCountPerPage(), 5);

    ListScrollInfo info;
    ASSERT_TRUE(list->GetScrollInfo(info));
    EXPECT_EQ(info.nMin, 0);
    // The range is given in rows and includes its end, so 12 rows run from 0 to 11.
    EXPECT_EQ(info.nMax, 11);
    EXPECT_EQ(info.nPage, 5u);
    EXPECT_EQ(info.nPos, 0);

    struct Case
    {
        const char* name;
        std::function<void()> act;
        int top;
    };
    // A row coming in at the bottom sets the top to row - 5 + 1, so row 8 gives 4. Row 5 is the
    // half-shown one: it stays put if a part is enough and moves the top to 1 if not. Pixel
    // distances round to whole rows, so one and a half rows plus a pixel become 2. Each half notch
    // is worth 1.5 rows, and two must give 3, which rounding each event by itself would miss.
    const Case cases[] = {
        {"a row below the page comes in at the bottom", [&] { list->EnsureVisible(8, false); }, 4},
        {"a row above the page comes in at the top",
         [&] { list->ScrollToRow(4), list->EnsureVisible(1, false); }, 1},
        {"a partly shown row is enough when allowed", [&] { list->EnsureVisible(5, true); }, 0},
        {"a partly shown row scrolls when it is not", [&] { list->EnsureVisible(5, false); }, 1},
        {"pixels round to the nearest row", [&] { list->Scroll(h + h / 2 + 1); }, 2},
        {"less than half a row stays", [&] { list->Scroll(h / 2 - 1); }, 0},
        {"up by pixels", [&] { list->ScrollToRow(6), list->Scroll(-2 * h); }, 4},
        {"not past the last page", [&] { list->ScrollToRow(50); }, 7},
        {"not above the first row", [&] { list->Scroll(-1000); }, 0},
        {"the wheel turns three rows a notch",
         [&]
         {
             wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
             wheel.m_wheelRotation = -120;
             wheel.m_wheelDelta = 120;
             wheel.m_linesPerAction = 3;
             Send(*list, wheel);
         },
         3},
        {"half notches add up",
         [&]
         {
             for (int i = 0; i < 2; ++i)
             {
                 wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
                 wheel.m_wheelRotation = -60;
                 wheel.m_wheelDelta = 120;
                 wheel.m_linesPerAction = 3;
                 Send(*list, wheel);
             }
         },
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case starts from the first row, since the scroll position would otherwise carry
        // over from the case before.
        list->ScrollToRow(0);
        c.act();
        EXPECT_EQ(list->GetTopIndex(), c.top);
    }

    // Deleting rows pulls the top back so that the page stays full.
    list->ScrollToRow(7);
    for (int i = 0; i < 4; ++i)
        list->DeleteItem(0);
    // Eight rows are left, so the highest top is 8 - 5 = 3. Staying at 7 would show a single row
    // with empty space below it.
    EXPECT_EQ(list->GetTopIndex(), 3);
    // Row 8 no longer exists, as the remaining rows are 0 to 7, and the call reports that instead
    // of scrolling to the nearest one.
    EXPECT_FALSE(list->EnsureVisible(8, false));
}

TEST_F(ReportListTest, PaintsTheOwnersPictureUnderTheRows)
{
    list->SetTextBkColor(CLR_NONE);
    const wxImage empty = Snapshot(*list);
    // The picture is laid out in the dialog's coordinates, so the list's pixel (0, 0) must show
    // the picture's pixel (10, 20). The last point lies to the right of the column, where the
    // picture has to continue.
    for (const wxPoint& p : {wxPoint(0, 0), wxPoint(50, 30), wxPoint(LIST_WIDTH - 1, 40)})
        EXPECT_EQ(Rgb(empty, p.x, p.y), BackgroundRgb(LIST_X + p.x, LIST_Y + p.y)) << p.x << "," << p.y;

    // Without an owner the list shows its background colour.
    list->m_pOwner = nullptr;
    list->SetBkColor(0x00336699);
    // Colours are set as 0x00BBGGRR but Rgb returns 0xRRGGBB, so 0x336699 reads back as 0x996633.
    EXPECT_EQ(Rgb(Snapshot(*list), 5, 5), 0x996633u);
}

TEST_F(ReportListTest, PaintsIconsAtTheirIndentAndTextOverTheSkin)
{
    wxImageList images(16, 16, true, 4);
    AddListIcons(images);
    list->SetImageList(&images);
    list->SetTextColor(0x000000FF); // red
    list->SetTextBkColor(CLR_NONE);
    list->InsertItem(0, "MMMM", ICON_FOLDER_OPEN);
    list->InsertItem(1, "MMMM", ICON_MUSIC);
    list->SetItemIndent(1, 2);
    const wxImage shot = Snapshot(*list);

    wxRect icon0, icon1;
    list->GetItemRect(0, icon0, ReportListCtrl::ICON);
    list->GetItemRect(1, icon1, ReportListCtrl::ICON);
    // One step of indent is as wide as a small icon, so two steps move the icon by two widths.
    EXPECT_EQ(icon1.GetX() - icon0.GetX(), 2 * ReportListCtrl::SMALL_ICON);
    const int h = list->RowHeight();
    for (int row : {0, 1})
    {
        SCOPED_TRACE(row);
        const wxRect& rect = row == 0 ? icon0 : icon1;
        const wxImage art = MakeListIcon(row == 0 ? ICON_FOLDER_OPEN : ICON_MUSIC).ConvertToImage();
        // The 16-pixel icon is centred in the row's height, with any odd pixel left over below it.
        const int top = rect.GetY() + (h - 16) / 2;
        int checked = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const int lx = rect.GetX() + x, ly = top + y;
                // Opaque pixels must match the icon exactly and all others must be the untouched
                // picture, so a box filled behind the icon would fail here.
                if (art.GetAlpha(x, y) == 255)
                    EXPECT_EQ(Rgb(shot, lx, ly), Rgb(art, x, y)) << x << "," << y;
                else
                    EXPECT_EQ(Rgb(shot, lx, ly), BackgroundRgb(LIST_X + lx, LIST_Y + ly)) << x << "," << y;
                ++checked;
            }
        // Shows that the loops really compared all 16 * 16 pixels.
        EXPECT_EQ(checked, 256);
    }

    // The text is drawn in the text colour on the picture, with nothing behind it.
    wxRect label;
    list->GetItemRect(0, label, ReportListCtrl::LABEL);
    int red = 0, picture = 0;
    for (int y = label.GetTop(); y <= label.GetBottom(); ++y)
        for (int x = label.GetLeft(); x < label.GetLeft() + 40; ++x)
        {
            const uint32_t rgb = Rgb(shot, x, y);
            // Counts pure red and pure picture pixels only. Smoothed glyph edges are a mixture and
            // fall into neither count, and fonts differ between machines, so the checks use low
            // limits instead of exact numbers.
            red += rgb == 0xFF0000;
            picture += rgb == BackgroundRgb(LIST_X + x, LIST_Y + y);
        }
    EXPECT_GT(red, 10);
    EXPECT_GT(picture, 100);

    // A text background colour fills behind the text instead.
    list->SetTextBkColor(0x0000FF00);
    EXPECT_EQ(Rgb(Snapshot(*list), label.GetLeft() + 1, label.GetTop() + 1), 0x00FF00u);
    list->SetImageList(nullptr);
}

TEST_F(ReportListTest, SelectedRowsAreHighlightedBehindTheirLabel)
{
    list->SetTextBkColor(CLR_NONE);
    Fill(2);
    list->SetItemState(1, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    wxRect label;
    list->GetItemRect(1, label, ReportListCtrl::LABEL);
    const wxPoint inside(label.GetLeft() + 1, label.GetTop() + 1);
    // Whether the list really has the focus depends on the desktop the test runs on, so the
    // expected colour follows the actual state.
    const wxColour expected = list->HasFocus() ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)
                                               : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    EXPECT_EQ(Rgb(Snapshot(*list), inside.x, inside.y), Rgb(expected));

    // A list that hides its selection without the focus shows the picture there.
    auto* plain = new CStatsListCtrl;
    ASSERT_TRUE(plain->Create(dialog, 1033, false));
    plain->m_pOwner = owner.get();
    // The second list sits at y = 150, below the first one, which is why 150 and not LIST_Y is
    // added when its background is looked up.
    plain->SetSize(LIST_X, 150, LIST_WIDTH, 60);
    plain->InsertColumn(0, "", LIST_WIDTH - VScrollWidth());
    plain->SetTextBkColor(CLR_NONE);
    plain->InsertItem(0, "row");
    plain->SetItemState(0, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
    list->SetFocus();
    // The check only makes sense once the focus is elsewhere, and a desktop may refuse to move it,
    // so it is skipped in that case.
    if (!plain->HasFocus())
    {
        plain->GetItemRect(0, label, ReportListCtrl::LABEL);
        EXPECT_EQ(Rgb(Snapshot(*plain), label.GetLeft() + 1, label.GetTop() + 1),
                  BackgroundRgb(LIST_X + label.GetLeft() + 1, 150 + label.GetTop() + 1));
    }
    // The dialog destroys this list along with its other children, possibly after the owner has
    // gone, so the pointer is cleared here as TearDown does for the first list.
    plain->m_pOwner = nullptr;
}

TEST(VisibleText, ControlCharactersAndBytesThatAreNoTextShowAsTheReplacementMark)
{
    // U+FFFD, the Unicode replacement character, written as its three UTF-8 bytes.
    const std::string mark = "\xEF\xBF\xBD";
    struct Case
    {
        const char* name;
        std::string text;
        std::string shown;
    };
    // A valid control character gives one mark however many bytes it takes, so C2 85 becomes one.
    // Bytes that form no valid character give one mark each: the cut-off E2 82 gives two and the
    // surrogate ED A0 80 three.
    const Case cases[] = {
        {"plain", "song.mp3", "song.mp3"},
        {"empty", "", ""},
        {"a line break", "two\nlines.mp3", "two" + mark + "lines.mp3"},
        {"a carriage return and a tab", "a\r\tb", "a" + mark + mark + "b"},
        {"DEL", "a\x7F", "a" + mark},
        {"a control of the upper range", "a\xC2\x85z", "a" + mark + "z"},
        {"accents and signs of four bytes stay", "caf\xC3\xA9 \xF0\x9F\x8E\xAE",
         "caf\xC3\xA9 \xF0\x9F\x8E\xAE"},
        {"a byte that starts nothing", "a\xFFz", "a" + mark + "z"},
        {"a sign cut short", "a\xE2\x82", "a" + mark + mark},
        {"an overlong form", "\xC0\xAF", mark + mark},
        {"a surrogate", "\xED\xA0\x80", mark + mark + mark},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VisibleText(c.text).utf8_string(), c.shown);
    }
}

TEST_F(ReportListTest, AWrappedRowShowsItsWholeTextOnTheLinesItNeeds)
{
    const int h = list->RowHeight();
    struct Case
    {
        const char* name;
        std::string text;
        // Whether the text is one word, cut between characters.
        bool oneWord;
        bool withScrollBar;
    };
    const Case cases[] = {
        {"words", "Select a group in the PC list to see the card's files of its type, one row each.", false,
         false},
        {"words beside the scroll bar",
         "No card found. Please insert the console's SD card and wait a moment.", false, true},
        {"one long word", std::string(80, 'w'), true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list->DeleteAllItems();
        // Attached only if the list has no bar yet. The bar narrows the room for text, so the
        // lines have to break earlier to stay readable beside it.
        if (c.withScrollBar && !list->m_scrollBar.HasWindow())
            list->m_scrollBar.Attach(list);
        list->InsertItem(0, c.text);
        list->SetItemWrapped(0, true);
        list->InsertItem(1, "after");
        const std::vector<std::string> lines = list->ShownLines(0);
        // Text that fitted on one line would make the checks below pass without testing any
        // wrapping.
        ASSERT_GT(lines.size(), 1u);

        // Every line fits what the list shows of its width; together they are the whole text.
        listtest::ExpectShownWhole(*list, 0, c.text, c.oneWord ? "" : " ");

        // The row is as high as its lines; the next row follows it and a press on its last line is on it.
        wxRect label, bounds, next;
        ASSERT_TRUE(list->GetItemRect(0, label, ReportListCtrl::LABEL));
        ASSERT_TRUE(list->GetItemRect(0, bounds, ReportListCtrl::BOUNDS));
        ASSERT_TRUE(list->GetItemRect(1, next, ReportListCtrl::BOUNDS));
        EXPECT_EQ(bounds.height, static_cast<int>(lines.size()) * h);
        // GetBottom is the last pixel inside a wxRect, so the next row starts one below it,
        // without gap or overlap.
        EXPECT_EQ(next.y, bounds.GetBottom() + 1);
        // This point is several line heights down, and dividing y by the row height would name a
        // later row. The hit test has to add up the real heights.
        EXPECT_EQ(list->HitTest(wxPoint(label.x + 2, bounds.GetBottom() - 1)), 0);
        EXPECT_EQ(list->HitTest(wxPoint(label.x + 2, next.y + 1)), 1);
    }
}

TEST_F(ReportListTest, ScrollingCountsTheLinesOfAWrappedRow)
{
    // Five lines fit the page. A first row of three lines, then twelve rows of one.
    list->InsertItem(0, "notice");
    list->SetItemWrapped(0, true);
    std::string text = "notice";
    // How many words make three lines depends on the font, so words are added until the wrapping
    // gets there.
    while (list->ShownLines(0).size() < 3)
    {
        text += " word";
        list->SetItemText(0, 0, text);
    }
    ASSERT_EQ(list->ShownLines(0).size(), 3u);
    for (int i = 1; i <= 12; ++i)
        list->InsertItem(i, "row " + std::to_string(i));
    // The first row takes three of the five lines, leaving two for single rows, so three rows fit.
    EXPECT_EQ(list->GetCountPerPage(), 3);
    list->EnsureVisible(4, false);
    // Rows 0 to 4 need 3 + 4 = 7 lines. Scrolling row 0 away leaves four lines, which fit, so the
    // top moves by a single row.
    EXPECT_EQ(list->GetTopIndex(), 1);
    list->ScrollToRow(50);
    // There are 13 rows and the last five take one line each, so the highest top is 13 - 5 = 8.
    // With the wrapped row out of view, the page holds five rows again.
    EXPECT_EQ(list->GetTopIndex(), 8);
    EXPECT_EQ(list->GetCountPerPage(), 5);
    list->EnsureVisible(0, false);
    EXPECT_EQ(list->GetTopIndex(), 0);
}
