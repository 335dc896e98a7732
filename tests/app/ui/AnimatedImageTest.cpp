/*
 * Steps CAnimatedImage by hand, without a window or timer, and checks which frame each tick shows.
 * A test makes empty frames, starts a mode with Play, then collects frame indexes with Frames and
 * reduces them with Distinct to the order of play. Timing is therefore counted in ticks and does
 * not depend on the machine's speed. The remaining tests cover stopping, growth of the frame list
 * and missing pictures.
 */
#include "app/ui/AnimatedImage.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{

// The index is read after the step, so the first entry is the frame after one tick, not the one
// shown before.
std::vector<int> Frames(CAnimatedImage& a, int ticks)
{
    std::vector<int> shown;
    for (int i = 0; i < ticks; ++i)
    {
        a.Step();
        shown.push_back(a.GetFrameIndex());
    }
    return shown;
}

// The distinct frames in the order they were shown.
std::vector<int> Distinct(const std::vector<int>& frames)
{
    // Only neighbouring repeats are merged. A frame that comes round again is listed again, which
    // makes wraps and turns visible.
    std::vector<int> out;
    for (int f : frames)
        if (out.empty() || out.back() != f)
            out.push_back(f);
    return out;
}

// Looking up the last index makes the list grow to n frames. n must be at least 1, since 0 - 1
// wraps to the largest uint32_t.
void AddEmptyFrames(CAnimatedImage& a, uint32_t n)
{
    a.GetFrame(n - 1);
}

} // namespace

TEST(AnimatedImage, LoopAdvancesAboutEverySixtySevenMillisecondsAndWraps)
{
    CAnimatedImage a;
    AddEmptyFrames(a, 10);
    a.Play(CAnimatedImage::LOOP, false); // from frame 0: ticks start at 30
    const auto frames = Frames(a, 70);
    const auto order = Distinct(frames);
    ASSERT_GE(order.size(), 12u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 12),
              (std::vector<int>{9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    // 15 frames a second on 20 ms ticks: each frame holds three or four ticks.
    int run = 1;
    // A run is judged when the next frame appears, so the last one, which the end of the list may
    // cut short, is not judged. At 0.3 frames a tick, 3.33 ticks per frame average out as runs of
    // three and four.
    for (size_t i = 1; i + 1 < frames.size(); ++i)
    {
        if (frames[i] == frames[i - 1])
            ++run;
        else
        {
            // Changes in the first ticks are passed over, because playback starts on the last
            // frame and not at a regular frame change.
            if (i > 5)
            {
                EXPECT_TRUE(run == 3 || run == 4) << "run of " << run << " at tick " << i;
            }
            run = 1;
        }
    }
}

TEST(AnimatedImage, PingPongHoldsEachEndTwiceAsLong)
{
    CAnimatedImage a;
    AddEmptyFrames(a, 10);
    a.Play(CAnimatedImage::PING_PONG, false);
    // At 0.3 positions a tick, 200 ticks cover 60 positions, three rounds of 20. Distinct merges
    // the doubled ends, so 9 and 0 appear once per turn.
    const auto frames = Frames(a, 200);
    const auto order = Distinct(frames);
    // Starting from position 9: 9 9 | 8 … 0 0 | 1 … 9 9 | 8 …
    ASSERT_GE(order.size(), 12u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 12),
              (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}));
}

TEST(AnimatedImage, OnceStartsOnTheLastFrameAndStops)
{
    CAnimatedImage a;
    AddEmptyFrames(a, 10);
    a.Play(CAnimatedImage::ONCE, false);
    // 30 ticks at 0.3 frames are 9 frames, the last of ten. The fourth step reaches 34 ticks, or
    // 10.2 frames, and that is where the mode becomes STOPPED.
    EXPECT_EQ(a.GetTicks(), 30u);
    a.Step();
    EXPECT_EQ(a.GetFrameIndex(), 9);
    EXPECT_EQ(a.GetMode(), CAnimatedImage::ONCE);
    a.Step();
    a.Step();
    EXPECT_EQ(a.GetMode(), CAnimatedImage::ONCE);
    a.Step();
    EXPECT_EQ(a.GetMode(), CAnimatedImage::STOPPED);
    EXPECT_EQ(a.GetFrameIndex(), 9);
    const uint32_t ticks = a.GetTicks();
    a.Step();
    EXPECT_EQ(a.GetTicks(), ticks); // stopped: nothing moves
}

TEST(AnimatedImage, ReverseModesContinueFromTheShownFrame)
{
    CAnimatedImage a;
    AddEmptyFrames(a, 10);
    a.Play(CAnimatedImage::LOOP, false);
    while (a.GetFrameIndex() != 6)
        a.Step();
    a.Play(CAnimatedImage::REVERSE_LOOP, false);
    // The first entry is still 6: changing direction must not jump to an end of the animation.
    auto order = Distinct(Frames(a, 12));
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{6, 5, 4}));

    while (a.GetFrameIndex() != 3)
        a.Step();
    a.Play(CAnimatedImage::REVERSE_ONCE, false);
    // From 3 down to 0 takes fewer than the 30 ticks given, so the animation has stopped by the
    // end and rests on frame 0.
    order = Distinct(Frames(a, 30));
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(a.GetMode(), CAnimatedImage::STOPPED);
    EXPECT_EQ(a.GetFrameIndex(), 0);
}

TEST(AnimatedImage, FramesGrowOnLookupAndUnknownModesReset)
{
    CAnimatedImage a;
    AddEmptyFrames(a, 2);
    // Asking for index 5 of two frames creates the ones up to it, hence six. Index 6 is then one
    // past the end and cannot be removed.
    EXPECT_NE(a.GetFrame(5), nullptr);
    EXPECT_EQ(a.GetFrameCount(), 6u);
    EXPECT_FALSE(a.RemoveFrame(6));
    EXPECT_TRUE(a.RemoveFrame(5));
    EXPECT_EQ(a.GetFrameCount(), 5u);

    a.Play(7, false);
    for (int i = 0; i < 3; ++i)
    {
        a.Step();
        EXPECT_EQ(a.GetTicks(), 0u);
    }

    // With no frames at all, playing and stepping must still work, and -1 reports that none is
    // shown.
    CAnimatedImage empty;
    empty.Play(CAnimatedImage::LOOP, false);
    empty.Step();
    EXPECT_EQ(empty.GetShownFrame(), -1);
}

TEST(AnimatedImage, MissingFrameFileStaysAsAnEmptyFrame)
{
    CAnimatedImage a;
    // True means that the frame was added, not that its picture could be read; IsLoaded tells the
    // difference.
    EXPECT_TRUE(a.AddFrameFile("/nonexistent/frame.bmp", 0));
    EXPECT_EQ(a.GetFrameCount(), 1u);
    EXPECT_FALSE(a.GetFrame(0)->IsLoaded());
}
