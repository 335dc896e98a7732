#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include "app/ui/AnimatedImage.h"
#include "tests/app/ui/BmpFixture.h"

namespace
{

// Runs the event loop until the condition holds or the time is up, so that running timers tick; whether it
// held.
bool RunLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The ticks after the event loop has run for a while: a check that no tick comes.
uint32_t TicksAfter(CAnimatedImage& a, std::chrono::milliseconds wait)
{
    RunLoopUntil([] { return false; }, wait);
    return a.GetTicks();
}

// Whether the animation ticks past `ticks`, waited for with a generous deadline: a loaded machine runs the
// timer late.
bool TicksPast(CAnimatedImage& a, uint32_t ticks)
{
    return RunLoopUntil([&] { return a.GetTicks() > ticks; }, std::chrono::seconds(20));
}

} // namespace

// The tick runs only while frames move and can be seen: a stopped or hidden animation wakes nothing.
TEST(AnimatedImageWindow, TicksOnlyWhilePlayingAndShown)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "animation", wxDefaultPosition, wxSize(100, 100));
    frame->Show();
    CAnimatedImage a;
    BmpSpec s;
    s.width = 4;
    s.height = 4;
    s.pixel = [](int, int) { return 0x808080u; };
    const auto bytes = MakeBmp(s);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(a.AddFrameFromMemory(bytes.data(), bytes.size(), CAnimatedImage::NO_KEY));
    const std::chrono::milliseconds wait(200);

    a.Play(CAnimatedImage::LOOP, false);
    ASSERT_TRUE(a.Create(frame, "anim", wxID_ANY, wxPoint(0, 0), false));
    uint32_t ticks = a.GetTicks();
    EXPECT_EQ(TicksAfter(a, wait), ticks); // hidden

    a.GetWindow()->Show();
    EXPECT_TRUE(TicksPast(a, ticks)); // shown and playing
    a.GetWindow()->Hide();
    ticks = a.GetTicks();
    EXPECT_EQ(TicksAfter(a, wait), ticks);

    // Shown again it goes on; played once it stops on its last frame, and stays stopped.
    a.GetWindow()->Show();
    EXPECT_TRUE(TicksPast(a, ticks));
    a.Play(CAnimatedImage::ONCE, false);
    EXPECT_TRUE(
        RunLoopUntil([&] { return a.GetMode() == CAnimatedImage::STOPPED; }, std::chrono::seconds(20)));
    EXPECT_EQ(a.GetFrameIndex(), 2);
    ticks = a.GetTicks();
    EXPECT_EQ(TicksAfter(a, wait), ticks);

    a.Destroy();
    frame->Destroy();
}
