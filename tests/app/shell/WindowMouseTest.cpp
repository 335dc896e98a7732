#include "app/shell/WindowMouse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/CreditsModel.h"

namespace
{

TEST(FreeSpaceBar, VerticalGeometry)
{
    struct Case
    {
        int top, height, used;
        VerticalBarStrip expected;
    };
    const Case cases[] = {
        {20, 100, 50, {70, 50, 50}},   // lower half from the picture's lower half
        {20, 100, 0, {120, 0, 100}},   // only the background
        {20, 100, 100, {20, 100, 0}},  // the picture fills it from its top
        {0, 50, 33, {34, 16, 34}},     // 50 * 33 / 100 truncates to 16
        {20, 100, 150, {20, 100, 0}},  // a share above 100 never paints past the rectangle
        {20, 100, -20, {120, 0, 100}}, // nor one below 0 above it
        {20, 0, 50, {0, 0, 0}},        // an empty rectangle paints nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.height << " at " << c.used);
        const VerticalBarStrip s = VerticalBarGeometry(c.top, c.height, c.used);
        EXPECT_EQ(s.destTop, c.expected.destTop);
        EXPECT_EQ(s.height, c.expected.height);
        EXPECT_EQ(s.srcTop, c.expected.srcTop);
    }
}

TEST(HoverReset, DarkensLitButtonsInOrderAndTheExtendedThreeOnlyWithTheExtendedSkin)
{
    const std::vector<int> first = {1001, 1002, 1006, 1007, 1008, 1009, 1010,
                                    1012, 1013, 1000, 1021, 1031, 1022};
    std::vector<int> withExtended = first;
    withExtended.insert(withExtended.end(), {1049, 1061, 1060});
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended);
        std::vector<int> darkened;
        // Every button is lit, also 1011 and 1062, which are never darkened here.
        ResetHoverInOrder(
            extended, [](int) { return true; }, [&](int id) { darkened.push_back(id); });
        EXPECT_EQ(darkened, extended ? withExtended : first);
    }
    std::vector<int> darkened;
    ResetHoverInOrder(
        true, [](int id) { return id == 1011 || id == 1049; }, [&](int id) { darkened.push_back(id); });
    EXPECT_EQ(darkened, std::vector<int>{1049});
}

// Records what the frameless move asks of the window, in order.
class FakeWindow final : public WindowMouseHost
{
public:
    ScreenRect rect{100, 200, 680, 768};
    std::vector<std::string> calls;
    bool listDragging = false;
    int animationMode = 0;

    void CaptureMouse() override { calls.push_back("capture"); }
    ScreenRect WindowRect() override { return rect; }
    void MoveWindow(int x, int y) override
    {
        rect.x = x;
        rect.y = y;
        calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void ResetPanelHover() override { calls.push_back("panel hover"); }
    bool ListDragging() override { return listDragging; }
    void MoveDragImage(MousePoint s) override
    {
        calls.push_back("drag image " + std::to_string(s.x) + "," + std::to_string(s.y));
    }
    void EndListDrags() override { calls.push_back("end drags"); }
    void ResetButtonHover() override { calls.push_back("hover"); }
    int AnimationMode() override { return animationMode; }
    void PlayAnimation(int mode) override
    {
        animationMode = mode;
        calls.push_back("play " + std::to_string(mode));
    }
};

// A point of the fake window in client and in screen coordinates.
struct At
{
    MousePoint client;
    MousePoint screen;
};
At Where(const FakeWindow& w, int x, int y)
{
    return {{x, y}, {w.rect.x + x, w.rect.y + y}};
}

// A popup menu takes the presses made while it is up: a move with such a press still held moves nothing,
// and the window's next press is the user's drag.
TEST(FramelessMove, AfterAMenuTheFirstPressOfTheWindowMovesIt)
{
    FakeWindow window;
    FramelessMove move;
    bool menuClicked = true; // a menu button has opened its menu
    bool suppressed = false;

    At p = Where(window, 50, 60); // the pointer rests on the background
    move.OnMouseMove(p.client, p.screen, false, suppressed, window);
    EXPECT_EQ(move.Grab(), (MousePoint{50, 60}));
    EXPECT_EQ(move.GrabScreen(), (MousePoint{150, 260}));

    FramelessMove::OnMenuShut(suppressed);
    p = Where(window, 70, 65);
    move.OnMouseMove(p.client, p.screen, true, suppressed, window);
    EXPECT_EQ(window.rect.x, 100);
    EXPECT_EQ(window.rect.y, 200);
    // Without a move, the grab point follows the pointer.
    EXPECT_EQ(move.Grab(), (MousePoint{70, 65}));

    window.calls.clear();
    move.OnLeftDown(p.client, p.screen, menuClicked, suppressed, window);
    EXPECT_FALSE(suppressed);
    EXPECT_FALSE(menuClicked);
    EXPECT_EQ(window.calls, std::vector<std::string>{"capture"});
    window.calls.clear();
    // The window follows the pointer on the screen, also when an event still carries client coordinates
    // of the window's old place.
    move.OnMouseMove({80, 75}, {180, 275}, true, suppressed, window);
    move.OnMouseMove({80, 75}, {185, 270}, true, suppressed, window);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"panel hover", "move 110,210", "hover", "panel hover",
                                                      "move 115,205", "hover"}));
    EXPECT_EQ(move.LastOffset(), (MousePoint{5, -5}));
    EXPECT_EQ(move.Grab(), (MousePoint{70, 65}));
}

TEST(FramelessMove, APressOnTheBackgroundTakesTheMouse)
{
    FakeWindow window;
    FramelessMove move;
    bool menuClicked = false;
    bool suppressed = true; // left from a list drag
    move.OnLeftDown({5, 5}, {105, 205}, menuClicked, suppressed, window);
    EXPECT_FALSE(suppressed);
    EXPECT_EQ(window.calls, std::vector<std::string>{"capture"});
    EXPECT_EQ(move.GrabScreen(), (MousePoint{105, 205}));
}

TEST(FramelessMove, EveryMoveCarriesListDragsAndSetsTheAnimationToPlayOnce)
{
    struct Case
    {
        int modeBefore;
        bool leftDown;
        bool listDragging;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, false, false, {"panel hover", "end drags", "hover", "play 2"}},
        {2, false, false, {"panel hover", "end drags", "hover"}},
        {0, false, false, {"panel hover", "end drags", "hover"}},
        {4, true, true, {"panel hover", "drag image 110,210", "hover", "play 2"}},
        {0, false, true, {"panel hover", "drag image 110,210", "end drags", "hover"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.modeBefore << " " << c.leftDown << " " << c.listDragging);
        FakeWindow window;
        window.animationMode = c.modeBefore;
        window.listDragging = c.listDragging;
        FramelessMove move;
        // A list drag holds the window still.
        move.OnMouseMove({10, 10}, {110, 210}, c.leftDown, true, window);
        EXPECT_EQ(window.calls, c.calls);
    }
}

TEST(Credits, SecondLineRule)
{
    const std::string app = "Wii Galdric Media Centre";
    struct Case
    {
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {"Version 1.0.9.1", app + " 1.0.9.1"},
        {"v1.0a", app + " v1.0a"},
        {"", app + " "},
        // Characters, not bytes: seven of them, whatever their length in UTF-8.
        {"Versión 1.0 – ß€", app + " .0 – ß€"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const std::vector<std::string> lines = {"first", c.line, "third"};
        const std::vector<std::string> shown = CreditLinesToShow(lines, app);
        EXPECT_EQ(shown, (std::vector<std::string>{"first", c.shown, "third"}));
        // The language's lines stay, so the next showing shows the same, also for a short line.
        EXPECT_EQ(lines[1], c.line);
        EXPECT_EQ(CreditLinesToShow(lines, app), shown);
    }
    EXPECT_EQ(CreditLinesToShow({"only"}, app), std::vector<std::string>{"only"});
    EXPECT_TRUE(CreditLinesToShow({}, app).empty());
}

TEST(Credits, ListRectangleIsClampedForSmallPictures)
{
    struct Case
    {
        int width, height;
        CreditsRect expected;
    };
    const Case cases[] = {
        {440, 520, {40, 260, 360, 160}}, {81, 361, {40, 260, 1, 1}},
        {80, 520, {40, 260, 0, 0}},  // no width left
        {440, 360, {40, 260, 0, 0}}, // no height left
        {10, 10, {40, 260, 0, 0}},       {0, 0, {40, 260, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(CreditsListRect(c.width, c.height), c.expected);
    }
}

} // namespace
