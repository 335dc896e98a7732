/*
 * Drives skin buttons with synthetic mouse events and checks hover state, bitmap choice,
 * animation, list drags, ticker bursts and the click command. A motion event goes into a button,
 * the button calls back into the recording Host, and the test then reads the Host's counters and
 * the button's m_hover. The buttons hold a pointer to the Host, so the fixture fills a frame with
 * them in SetUp and deletes that frame before the Host goes.
 */
#include "app/ui/SkinButton.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "tests/app/ui/BmpFixture.h"
#include "tests/support/Desktop.h"

namespace
{

void LoadSolid(CSkinBitmap& bitmap, uint32_t rgb)
{
    BmpSpec s;
    s.width = 20;
    s.height = 10;
    s.pixel = [rgb](int, int) { return rgb; };
    const auto bytes = MakeBmp(s);
    ASSERT_TRUE(bitmap.LoadFromMemory(bytes.data(), bytes.size()));
}

// A host that resets its buttons the way the main dialog does and records what the buttons asked.
class Host final : public SkinButtonHost
{
public:
    // Clears the button under the pointer too, so a button has to set its own m_hover after this
    // call to end up lit. Buttons that are already dark are not repainted.
    void ResetButtonHover() override
    {
        ++resets;
        for (CSkinButtonBase* b : buttons)
            if (b->m_hover)
            {
                b->m_hover = 0;
                b->Refresh(true);
            }
    }
    CAnimatedImage* HoverAnimation() override { return &animation; }
    std::vector<ListDrag> WatchedDrags() override
    {
        // The three callbacks have fixed roles: is the drag running, move it, end it. Ending
        // clears the flag, so the first callback answers no from then on.
        return {{[this] { return dragging; }, [this](const wxPoint&) { ++dragMoves; },
                 [this] { dragging = false; }}};
    }
    bool ToolTipsActive() const override { return toolTipsActive; }
    bool PanelSliding() const override { return sliding; }
    bool& TickerBurst() override { return burst; }
    void ResetOtherWindowHover() override { ++otherResets; }
    void DrawNewsTicker() override { ++tickerSteps; }
    void RunTickerBurst(int rounds, int) override
    {
        for (int i = 0; i < rounds; ++i)
            DrawNewsTicker();
    }

    std::vector<CSkinButtonBase*> buttons;
    CAnimatedImage animation;
    bool dragging = false;
    int dragMoves = 0;
    bool toolTipsActive = false;
    bool sliding = false;
    bool burst = false;
    int resets = 0;
    int otherResets = 0;
    int tickerSteps = 0;
};

class SkinButtonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(200, 100));
        for (int id : {1012, CSkinHoverButton::CREDITS_BUTTON})
        {
            auto* b = new CSkinHoverButton;
            b->Create(frame, id, &host);
            // The bitmaps come first because the button takes its size from m_dark, here 20 by 10
            // pixels.
            LoadSolid(b->m_dark, 0x202020);
            LoadSolid(b->m_lit, 0xF0F0F0);
            b->SetSize(b->m_dark.Width(), b->m_dark.Height());
            host.buttons.push_back(b);
        }
        host.buttons[1]->Move(40, 0);
        frame->Show();
        // Under a window manager the frame and its controls have their windows only once it is mapped.
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(*frame));
    }
    // Gone now, not at the next idle time: its buttons point at the host, which goes with the fixture.
    void TearDown() override { delete frame; }

    void MoveOver(CSkinButtonBase* b, bool leftDown = false)
    {
        wxMouseEvent move(wxEVT_MOTION);
        move.SetEventObject(b);
        move.SetPosition(wxPoint(3, 3));
        move.m_leftDown = leftDown;
        b->ProcessWindowEvent(move);
    }
    // Calls the burst step directly instead of waiting for a repaint, so the test decides how
    // often it runs.
    void Paint(CSkinButtonBase* b) { b->TickerBurst(); }

    wxFrame* frame = nullptr;
    Host host;
};

} // namespace

TEST_F(SkinButtonTest, ExactlyOneButtonOfTheOwnerIsLit)
{
    MoveOver(host.buttons[0]);
    EXPECT_EQ(host.buttons[0]->m_hover, 1);
    MoveOver(host.buttons[1]);
    EXPECT_EQ(host.buttons[0]->m_hover, 0);
    EXPECT_EQ(host.buttons[1]->m_hover, 1);
    EXPECT_EQ(&host.buttons[1]->ChosenBitmap(), &static_cast<CSkinHoverButton*>(host.buttons[1])->m_lit);
    EXPECT_EQ(&host.buttons[0]->ChosenBitmap(), &static_cast<CSkinHoverButton*>(host.buttons[0])->m_dark);
}

TEST_F(SkinButtonTest, CreditsButtonRestartsTheAnimationUnlessItAlreadyLoops)
{
    host.animation.GetFrame(9);
    host.animation.Play(CAnimatedImage::ONCE, false);
    MoveOver(host.buttons[1]);
    EXPECT_EQ(host.animation.GetMode(), CAnimatedImage::LOOP);

    // Steps away from the start, so that a restart by the next move could show in the tick count.
    for (int i = 0; i < 5; ++i)
        host.animation.Step();
    const uint32_t ticks = host.animation.GetTicks();
    MoveOver(host.buttons[1]);
    EXPECT_EQ(host.animation.GetTicks(), ticks); // already looping: not restarted

    host.animation.Play(CAnimatedImage::STOPPED, false);
    MoveOver(host.buttons[0]); // not the credits button
    EXPECT_EQ(host.animation.GetMode(), CAnimatedImage::STOPPED);
}

TEST_F(SkinButtonTest, ListDragMovesWhileHeldAndEndsWhenReleased)
{
    host.dragging = true;
    MoveOver(host.buttons[0], true);
    EXPECT_EQ(host.dragMoves, 1);
    EXPECT_TRUE(host.dragging);
    // The button is up in this move, so it ends the drag and must not count as a further move.
    MoveOver(host.buttons[0], false);
    EXPECT_FALSE(host.dragging);
    EXPECT_EQ(host.dragMoves, 1);
}

TEST_F(SkinButtonTest, TickerBurstRunsOncePerLitPaintPair)
{
    host.toolTipsActive = true;
    MoveOver(host.buttons[0]);
    // Starts from a cleared flag whatever the move did; then the first call runs the burst and
    // sets the flag, and the second just clears it.
    host.burst = false;
    Paint(host.buttons[0]);
    EXPECT_EQ(host.tickerSteps, 33);
    EXPECT_TRUE(host.burst);
    EXPECT_EQ(host.otherResets, 1);
    Paint(host.buttons[0]);
    EXPECT_EQ(host.tickerSteps, 33); // the paint after a burst is a plain one
    EXPECT_FALSE(host.burst);

    host.sliding = true;
    // The flag is clear again here, so the sliding panel alone holds back the burst.
    Paint(host.buttons[0]);
    EXPECT_EQ(host.tickerSteps, 33);

    host.sliding = false;
    host.toolTipsActive = false;
    Paint(host.buttons[0]);
    EXPECT_EQ(host.tickerSteps, 33);
}

TEST_F(SkinButtonTest, FourBitmapButtonChoosesItsPairByState)
{
    // A child window on the stack: its destructor takes it out of the frame's children at the end
    // of the test, before TearDown deletes the frame.
    CSkinButton b;
    ASSERT_TRUE(b.Create(frame, 1000, &host));
    struct Case
    {
        int state;
        int hover;
        CSkinBitmap* expected;
    };
    // State 1 picks the second pair, while state 2 falls back to the first.
    const Case cases[] = {
        {0, 0, &b.m_dark}, {0, 1, &b.m_lit}, {1, 0, &b.m_dark2}, {1, 1, &b.m_lit2}, {2, 1, &b.m_lit},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " hover " << c.hover);
        b.m_state = c.state;
        b.m_hover = c.hover;
        EXPECT_EQ(&b.ChosenBitmap(), c.expected);
    }
}

TEST_F(SkinButtonTest, ClickSendsTheButtonCommand)
{
    int clicked = 0;
    // wxEVT_BUTTON is a command event and climbs to the parent, so the frame can catch what its
    // button sends.
    frame->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) { clicked = e.GetId(); });
    wxMouseEvent down(wxEVT_LEFT_DOWN), up(wxEVT_LEFT_UP);
    down.SetPosition(wxPoint(2, 2));
    up.SetPosition(wxPoint(2, 2));
    host.buttons[0]->ProcessWindowEvent(down);
    host.buttons[0]->ProcessWindowEvent(up);
    EXPECT_EQ(clicked, 1012);
}
