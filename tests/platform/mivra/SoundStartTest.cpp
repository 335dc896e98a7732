#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mivra/SoundPacer.h"

namespace
{

using platform::mivra::SoundStart;

constexpr int RATE = 48000;
constexpr int FRAME = 1152;
constexpr int64_t START = RATE / 10; // where the sound truly starts, in samples
constexpr unsigned SEEDS = 40;

// The first second of a sound's frames, each given as where it lies among the samples and where its stamp,
// moved at random by up to `jitterMs` either way (the first too unless `firstInLine`), puts the sound's
// start, on a clock `rate` times the true one.
std::vector<std::pair<int64_t, int64_t>> FirstFrames(unsigned seed, double jitterMs, bool firstInLine,
                                                     double rate)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-jitterMs * RATE / 1000, jitterMs * RATE / 1000);
    std::vector<std::pair<int64_t, int64_t>> frames;
    for (int64_t place = 0; place < RATE + FRAME; place += FRAME)
    {
        const double moved = place == 0 && firstInLine ? 0 : jitter(random);
        const double stamp = START + place * rate + moved;
        frames.emplace_back(place, std::llround(stamp) - place);
    }
    return frames;
}

struct StartCase
{
    std::string name;
    double jitterMs;
    bool firstInLine;
    double rate;
    // Seeds whose start may lie further than the bound: the few where the frames' own scatter puts it there.
    std::vector<unsigned> far;
};

} // namespace

// Where a sound starts, over many seeds of uneven stamps: within 20 ms of the truth in all but a named few
// seeds, and exactly at the first frame's own start where that is in line with the others and the clock true.
TEST(SoundStart, UnevenFirstFramesStartTheSoundCloseToWhereItTrulyStarts)
{
    const std::vector<StartCase> cases = {
        {"stamps up to 30 ms uneven, the first too", 30, false, 1, {}},
        {"stamps up to 60 ms uneven, the first too", 60, false, 1, {10, 16, 22, 23}},
        {"stamps up to 60 ms uneven, the first in line", 60, true, 1, {}},
        {"stamps up to 60 ms uneven, the first in line, a clock 1 % fast", 60, true, 1.01, {}},
        {"stamps up to 60 ms uneven, the first in line, a clock 1 % slow", 60, true, 0.99, {}},
    };
    constexpr int64_t BOUND = RATE / 50; // 20 ms
    for (const StartCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned> far;
        for (unsigned seed = 1; seed <= SEEDS; ++seed)
        {
            const int64_t start =
                SoundStart(FirstFrames(seed, c.jitterMs, c.firstInLine, c.rate), RATE / 1000);
            if (std::abs(start - START) > BOUND)
                far.push_back(seed);
            if (c.firstInLine && c.rate == 1)
            {
                EXPECT_EQ(start, START) << "seed " << seed;
            }
        }
        EXPECT_EQ(far, c.far) << "seeds whose start lies more than 20 ms off";
    }
}

// Even stamps: the first frame's own start, also on a clock that drifts, and whatever the first stamp's
// rounding.
TEST(SoundStart, EvenStampsStartAtTheFirstFrame)
{
    for (const double rate : {1.0, 1.05, 0.95})
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(SoundStart(FirstFrames(1, 0, true, rate), RATE / 1000), START);
    }
}
