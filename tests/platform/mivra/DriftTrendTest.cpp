#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mivra/SoundPacer.h"

// The trend of a sound's stamps, and the pacer that lays the sound by it, on made series of frames: no file
// and no decoder. A small generator composes what sound sources do to their stamps (a clock off its rate, a
// change of rate, a slow ramp or wobble of it, steps, holes, losses with and without the decoder's word,
// bursts of late or early stamps that come back, single stamps far out, jitter, rounding), and the pacer runs
// over the frames as the audio stream runs it, its conversions made up as the resampler would make them. Each
// composition is judged against the truth the generator knows.

namespace
{

using platform::mivra::DriftTrend;
using platform::mivra::SoundPacer;

constexpr double SOUND_START = 0.1; // s, where the first frame's stamp puts the sound

struct Composition
{
    std::string name;
    int sampleRate = 48000;
    int frame = 1152;    // samples
    double seconds = 60; // of sound
    // How much faster the stamps run than the samples: `rate` from the start; from `changeAt` s `later`,
    // reached at once, or where `rampTo` is past `changeAt` rising evenly until then; and a wobble of
    // `wobble` either way over `wobblePeriod` s.
    double rate = 0;
    double changeAt = 0;
    double later = 0;
    double rampTo = 0;
    double wobble = 0;
    double wobblePeriod = 60;
    // Steps of `stepMs` (the stamps that much later) over `stepFrames` frames, at `stepAt` s and, where
    // `stepEvery` is set, every `stepEvery` s after.
    double stepAt = 0;
    double stepMs = 0;
    int stepFrames = 1;
    double stepEvery = 0;
    // A stretch of `holeSeconds` with no sound at `holeAt` s, the stamps jumping with it.
    double holeAt = 0;
    double holeSeconds = 0;
    // `losses` frames lost, spread evenly from 1 s on; `flagged`: the decoder reports each.
    int losses = 0;
    bool flagged = true;
    // Every `burstEvery` s from `burstFrom` s, `burstFrames` frames' stamps `burstMs` late (early where
    // negative), then back in line.
    double burstEvery = 0;
    double burstFrom = 3;
    int burstFrames = 10;
    double burstMs = 80;
    // One frame's stamp in `outlierEvery` `outlierMs` late (early where negative).
    int outlierEvery = 0;
    double outlierMs = 0;
    double jitterMs = 0; // either way, at random
    enum class Rounding
    {
        Ticks,        // to the 90 kHz of MPEG stamps
        Milliseconds, // as Matroska keeps them
    } rounding = Rounding::Ticks;

    // What it must show, from `settle` s after the start and after each change of rate on: the rate read
    // within `rateWithin` of the true one, what is owed within `owedWithin` s and twice its own error of what
    // the drift made and the speed has not taken up, that error within `owedWithin` (medians of each 5 s,
    // since the levels it is read from scatter as their stamps do), each frame laid within `inStep` s of
    // where it belongs.
    double settle = 3;
    double stepSettle = 0; // for where the frames are laid
    double rateWithin = 0.001;
    double owedWithin = 0.005;
    double inStep = 0.045;
    int silences = 0; // at most
    int cuts = 0;     // at most
    // Seeds whose stamps do not tell the rate in time (a loss every second under scatter as wide as a
    // frame): there only the sound in step, never played the wrong way, its silences and cuts are judged.
    std::vector<unsigned> untold{};
};

// The made series: each frame as the decoder gives it, and what the generator knows of it.
struct Frame
{
    int64_t stamp;
    bool lossBefore;
    double time;     // s of the sound's own samples, lost ones included
    int64_t belongs; // samples from the output's start: where its stamp would put it but for jitter and
                     // outliers (steps, holes and losses are where the sound is)
    double rate;     // the true rate there
    double drifted;  // samples the drift has made from the start to it
};

double TrueRate(const Composition& c, double t)
{
    double rate = c.rate;
    if (c.changeAt > 0 && t >= c.changeAt)
        rate = c.rampTo > c.changeAt && t < c.rampTo
                   ? c.rate + (c.later - c.rate) * (t - c.changeAt) / (c.rampTo - c.changeAt)
                   : c.later;
    return rate + c.wobble * std::sin(2 * M_PI * t / c.wobblePeriod);
}

std::vector<Frame> Make(const Composition& c, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-c.jitterMs / 1000, c.jitterMs / 1000);
    const double rate = c.sampleRate;
    const auto total = static_cast<size_t>(c.seconds * rate / c.frame);
    std::vector<size_t> lost;
    for (int i = 0; i < c.losses; ++i)
        lost.push_back(static_cast<size_t>(rate / c.frame) + (total - static_cast<size_t>(rate / c.frame)) *
                                                                 (2 * static_cast<size_t>(i) + 1) /
                                                                 (2 * static_cast<size_t>(c.losses)));
    std::vector<Frame> frames;
    double drifted = 0;
    bool lossBefore = false;
    size_t stepFrom = SIZE_MAX;
    int steps = 0;
    size_t burstLeft = 0;
    double nextBurst = c.burstEvery > 0 ? c.burstFrom : INFINITY;
    for (size_t k = 0; k < total; ++k)
    {
        const double t = static_cast<double>(k) * c.frame / rate;
        double level = c.holeSeconds > 0 && t >= c.holeAt ? c.holeSeconds : 0;
        // Steps: each a frame after the one before.
        const double nextStep = c.stepMs != 0 ? c.stepAt + steps * c.stepEvery : INFINITY;
        if (stepFrom == SIZE_MAX && t >= nextStep && (steps == 0 || c.stepEvery > 0))
            stepFrom = k;
        if (stepFrom != SIZE_MAX && k - stepFrom + 1 >= static_cast<size_t>(c.stepFrames))
        {
            ++steps;
            stepFrom = SIZE_MAX;
        }
        double stepped = steps * c.stepMs / 1000;
        if (stepFrom != SIZE_MAX)
            stepped += c.stepMs / 1000 * static_cast<double>(k - stepFrom + 1) / c.stepFrames;
        level += stepped;
        const double truth = SOUND_START + t + drifted / rate + level;
        if (!lost.empty() && std::find(lost.begin(), lost.end(), k) != lost.end())
        {
            lossBefore = c.flagged;
            drifted += TrueRate(c, t) * c.frame;
            continue;
        }
        double out = 0;
        if (t >= nextBurst)
        {
            burstLeft = static_cast<size_t>(c.burstFrames);
            nextBurst += c.burstEvery;
        }
        if (burstLeft > 0)
        {
            out += c.burstMs / 1000;
            --burstLeft;
        }
        if (c.outlierEvery > 0 &&
            k % static_cast<size_t>(c.outlierEvery) == static_cast<size_t>(c.outlierEvery) / 2)
            out += c.outlierMs / 1000;
        double stamp = truth + out + (c.jitterMs > 0 && k > 0 ? jitter(random) : 0);
        stamp = c.rounding == Composition::Rounding::Milliseconds ? std::round(stamp * 1000) / 1000
                                                                  : std::round(stamp * 90000) / 90000;
        frames.push_back(Frame{std::llround(stamp * rate), lossBefore, t, std::llround(truth * rate),
                               TrueRate(c, t), drifted});
        lossBefore = false;
        drifted += TrueRate(c, t + 0.5 * c.frame / rate) * c.frame;
    }
    return frames;
}

// What the pacer did with a frame as it went out.
struct Laid
{
    size_t frame;
    int64_t at; // samples from the output's start
    DriftTrend::Reading reading;
    double takenUp;
    double played;
};

struct Paced
{
    std::vector<Laid> laid;
    int silences = 0;
    int cuts = 0;
    int64_t silenceSamples = 0;
};

// The resampler as the pacer's owner drives it: a stretch puts its samples in evenly over its run.
class MadeCarrier final : public SoundPacer::Carrier
{
public:
    MadeCarrier(const std::vector<Frame>& frames, int frame) : m_frames(frames), m_frame(frame) {}

    void Held(size_t index) { m_held.push_back(index); }
    size_t Front() const { return m_held.front(); }
    void Delivered()
    {
        m_held.pop_front();
        m_cutting = false;
    }

    int Convert() override
    {
        double produced = m_frame;
        if (m_run > 0)
        {
            const double within = std::min<double>(m_frame, m_run);
            produced += m_perSample * within;
            m_run -= within;
        }
        m_carry += produced;
        const auto whole = static_cast<int>(std::floor(m_carry));
        m_carry -= whole;
        return whole;
    }
    void Cut(int samples, bool whole) override
    {
        if (samples > 0 && std::getenv("GALDRIC_TREND_TIMELINE"))
            std::printf("cut %d at %.3f s\n", samples, m_frames[m_held.front()].time);
        // Frames cut one after the other are one cut.
        if (samples > 0 && !m_cutting)
            ++m_cuts;
        m_cutting = m_cutting || samples > 0;
        if (whole)
            m_held.pop_front();
    }
    bool Compensate(const SoundPacer::Stretch& stretch) override
    {
        const double run = static_cast<double>(stretch.distance + stretch.beyond);
        m_perSample = static_cast<double>(stretch.delta) / static_cast<double>(stretch.distance);
        m_run = run;
        return true;
    }
    int Cuts() const { return m_cuts; }

private:
    const std::vector<Frame>& m_frames;
    const int m_frame;
    std::deque<size_t> m_held;
    double m_perSample = 0;
    double m_run = 0;
    double m_carry = 0;
    int m_cuts = 0;
    bool m_cutting = false;
};

Paced Pace(const Composition& c, const std::vector<Frame>& frames)
{
    SoundPacer pacer(c.sampleRate);
    MadeCarrier carrier(frames, c.frame);
    Paced run;
    bool silent = false;
    const auto drain = [&](bool all)
    {
        for (;;)
        {
            const int64_t at = pacer.Laid();
            const SoundPacer::Step step = pacer.Next(all, carrier);
            if (step.due == SoundPacer::Due::Nothing || step.due == SoundPacer::Due::Failed)
                return;
            if (step.due == SoundPacer::Due::Silence)
            {
                // The silence before the sound's first frame is where it starts.
                run.silences += silent || run.laid.empty() ? 0 : 1;
                if (std::getenv("GALDRIC_TREND_TIMELINE"))
                    std::printf("silence %lld at %.3f s\n", static_cast<long long>(step.samples),
                                frames[carrier.Front()].time);
                run.silenceSamples += step.samples;
                silent = true;
                continue;
            }
            silent = false;
            run.laid.push_back(
                Laid{carrier.Front(), at, pacer.Reading(), pacer.Reading().takenUp, pacer.Played()});
            carrier.Delivered();
        }
    };
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (frames[i].lossBefore)
            pacer.Lost();
        carrier.Held(i);
        pacer.Hold(c.frame, frames[i].stamp, true);
        drain(false);
    }
    drain(true);
    run.cuts = carrier.Cuts();
    return run;
}

// Where the true rate changes: the start, a change, the start and end of a ramp.
std::vector<double> Changes(const Composition& c)
{
    std::vector<double> changes{0};
    if (c.changeAt > 0)
        changes.push_back(c.changeAt);
    if (c.rampTo > c.changeAt)
        changes.push_back(c.rampTo);
    return changes;
}

// Whether `t` lies within `settle` s after a change of the source.
bool Settling(const Composition& c, double t, double settle)
{
    for (const double change : Changes(c))
        if (t >= change && t < change + settle)
            return true;
    return false;
}

struct Verdict
{
    int rateOff = 0;
    int rateSignOff = 0;
    int owedOff = 0;
    int outOfStep = 0;
    int wrongWay = 0;
    int takenUpWithoutDrift = 0;
    std::string firstFailures;
    double worstStep = 0;
};

Verdict Judge(const Composition& c, const std::vector<Frame>& frames, const Paced& run)
{
    Verdict v;
    const double rate = c.sampleRate;
    const bool drifts = c.rate != 0 || c.later != 0 || c.wobble != 0;
    std::ostringstream notes;
    int noted = 0;
    std::vector<double> owedBlock;
    std::vector<double> errorBlock;
    double blockEnd = 0;
    const auto note = [&](const std::string& what, const Frame& f, const Laid& l)
    {
        if (noted++ < 8)
            notes << "\n  " << what << " at " << f.time << " s: rate " << l.reading.rate << " (true "
                  << f.rate << " +- " << l.reading.rateError << "), owed " << l.reading.owed / rate
                  << " s (true " << (f.drifted - l.takenUp) / rate << "), laid "
                  << static_cast<double>(l.at - f.belongs) / rate << " s off, played " << l.played;
    };
    for (const Laid& l : run.laid)
    {
        const Frame& f = frames[l.frame];
        if (!drifts && l.played != 0)
        {
            ++v.takenUpWithoutDrift;
            note("taken up without a drift", f, l);
        }
        const double off = static_cast<double>(l.at - f.belongs) / rate;
        if (!Settling(c, f.time, c.stepSettle))
        {
            v.worstStep = std::max(v.worstStep, std::abs(off));
            if (std::abs(off) > c.inStep)
            {
                ++v.outOfStep;
                note("out of step", f, l);
            }
        }
        if (Settling(c, f.time, c.settle) || !l.reading.steady)
            continue;
        if (std::abs(l.reading.rate - f.rate) > c.rateWithin)
        {
            ++v.rateOff;
            note("rate off", f, l);
        }
        if (std::abs(f.rate) > 2 * c.rateWithin && l.reading.rate * f.rate < 0)
            ++v.rateSignOff;
        owedBlock.push_back((l.reading.owed - (f.drifted - l.takenUp)) / rate);
        errorBlock.push_back(l.reading.owedError / rate);
        if (f.time >= blockEnd)
        {
            const auto middle = [](std::vector<double>& values)
            {
                std::nth_element(values.begin(),
                                 values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                                 values.end());
                return values[values.size() / 2];
            };
            const double off = middle(owedBlock);
            const double sure = middle(errorBlock);
            // Off by more than the trend says it may be, or saying it may be off by more than the row allows.
            if (std::abs(off) > c.owedWithin + 2 * sure || sure > c.owedWithin)
            {
                ++v.owedOff;
                note("owed off by " + std::to_string(off) + " s (+- " + std::to_string(sure) + ") over 5 s",
                     f, l);
            }
            owedBlock.clear();
            errorBlock.clear();
            blockEnd = f.time + 5;
        }
        if (std::abs(f.rate) > 2 * c.rateWithin && l.played * f.rate < 0)
        {
            ++v.wrongWay;
            note("the wrong way", f, l);
        }
    }
    v.firstFailures = notes.str();
    return v;
}

void PrintTo(const Composition& c, std::ostream* out)
{
    *out << c.name;
}

// With GALDRIC_TREND_TIMELINE set, a line a second of what the pacer did, to see why a composition fails.
void PrintTimeline(const Composition& c, const std::vector<Frame>& frames, const Paced& run)
{
    if (!std::getenv("GALDRIC_TREND_TIMELINE"))
        return;
    double next = 0;
    const double rate = c.sampleRate;
    for (const Laid& l : run.laid)
    {
        const Frame& f = frames[l.frame];
        if (f.time < next)
            continue;
        next = std::floor(f.time) + 1;
        std::printf(
            "%7.2f s  rate %+.5f (true %+.5f, +-%.5f%s)  owed %+7.1f ms (true %+7.1f +-%.1f)  off %+6.1f ms  "
            "played %+.4f\n",
            f.time, l.reading.rate, f.rate, l.reading.rateError, l.reading.steady ? "" : ", unsteady",
            l.reading.owed / rate * 1000, (f.drifted - l.takenUp) / rate * 1000,
            l.reading.owedError / rate * 1000, static_cast<double>(l.at - f.belongs) / rate * 1000, l.played);
    }
    std::printf("silences %d, cuts %d\n", run.silences, run.cuts);
}

class DriftTrendTest : public ::testing::TestWithParam<Composition>
{
};

} // namespace

// After a settling time, and after each change of rate, the rate read stays within a tolerance of the true
// one across every step, hole, loss and burst, and never takes the other sign; what is owed is what the
// drift made and the speed has not taken up, never what a level or an outlier explains; the speed never
// goes the other way than the drift, and with no drift there is none; each frame goes out within the
// allowance of where it belongs; silences and cuts only where sound is missing or runs ahead.
TEST_P(DriftTrendTest, FollowsTheTruthOfMadeSeries)
{
    const Composition& c = GetParam();
    const bool random = c.jitterMs > 0;
    for (unsigned seed = 1; seed <= (random ? 8u : 1u); ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Frame> frames = Make(c, seed);
        const Paced run = Pace(c, frames);
        PrintTimeline(c, frames, run);
        const Verdict v = Judge(c, frames, run);
        if (std::getenv("GALDRIC_TREND_SUMMARY"))
            std::printf("%s seed %u: rate %d sign %d owed %d step %d (worst %.1f ms) wrong %d idle %d "
                        "silences %d cuts %d\n",
                        c.name.c_str(), seed, v.rateOff, v.rateSignOff, v.owedOff, v.outOfStep,
                        v.worstStep * 1000, v.wrongWay, v.takenUpWithoutDrift, run.silences, run.cuts);
        if (std::find(c.untold.begin(), c.untold.end(), seed) == c.untold.end())
        {
            EXPECT_EQ(v.rateOff, 0) << "frames whose rate reads off the true one" << v.firstFailures;
            EXPECT_EQ(v.rateSignOff, 0) << "frames whose rate reads the other sign";
            EXPECT_EQ(v.owedOff, 0) << "stretches whose owed drift is off what the drift made"
                                    << v.firstFailures;
        }
        EXPECT_EQ(v.outOfStep, 0) << "frames out of step; the worst " << v.worstStep << " s"
                                  << v.firstFailures;
        EXPECT_EQ(v.wrongWay, 0) << "frames played against the drift" << v.firstFailures;
        EXPECT_EQ(v.takenUpWithoutDrift, 0)
            << "frames played faster or slower with no drift" << v.firstFailures;
        EXPECT_LE(run.silences, c.silences) << "silences";
        EXPECT_LE(run.cuts, c.cuts) << "cuts";
    }
}

namespace
{

std::vector<Composition> Compositions()
{
    using Rounding = Composition::Rounding;
    // How much faster the stamps run than the samples where the sound's clock runs `percent` fast (slow where
    // negative).
    const auto fast = [](double percent) { return 1 / (1 + percent / 100) - 1; };
    return {
        // Clocks that keep one rate.
        {.name = "even stamps, no drift"},
        {.name = "a clock 0.2 % fast", .rate = fast(0.2)},
        {.name = "a clock 0.2 % slow", .rate = fast(-0.2)},
        {.name = "a clock 1 % fast", .rate = fast(1)},
        {.name = "a clock 1 % slow", .rate = fast(-1)},
        {.name = "a clock 4 % fast", .rate = fast(4)},
        {.name = "a clock 4 % slow", .rate = fast(-4)},
        {.name = "a clock 4.9 % fast", .rate = fast(4.9)},
        {.name = "a clock 6 % slow, past what the speed follows",
         .rate = fast(-6),
         .owedWithin = 10,
         .silences = 100},
        {.name = "a clock 0.1 % fast, stamps to the millisecond",
         .rate = fast(0.1),
         .rounding = Rounding::Milliseconds},
        // Jitter.
        {.name = "stamps 30 ms uneven, no drift",
         .jitterMs = 30,
         .settle = 10,
         .rateWithin = 0.002,
         .owedWithin = 0.012},
        {.name = "stamps 60 ms uneven, no drift",
         .jitterMs = 60,
         .settle = 15,
         .rateWithin = 0.003,
         .owedWithin = 0.02},
        {.name = "a clock 0.1 % fast, stamps 30 ms uneven, ten minutes",
         .seconds = 600,
         .rate = fast(0.1),
         .jitterMs = 30,
         .settle = 30,
         .rateWithin = 0.0005,
         .owedWithin = 0.012},
        {.name = "a clock 1 % fast, stamps 60 ms uneven",
         .seconds = 90,
         .rate = fast(1),
         .jitterMs = 60,
         .settle = 15,
         .rateWithin = 0.003,
         .owedWithin = 0.02,
         .inStep = 0.06,
         .silences = 1,
         .cuts = 2},
        {.name = "a clock 4 % fast, stamps 60 ms uneven",
         .rate = fast(4),
         .jitterMs = 60,
         .settle = 15,
         .rateWithin = 0.003,
         .owedWithin = 0.02,
         .inStep = 0.06,
         .silences = 1,
         .cuts = 3},
        // Changes of rate.
        {.name = "a clock 1 % fast, then 1 % slow from 20 s",
         .rate = fast(1),
         .changeAt = 20,
         .later = fast(-1),
         .settle = 2},
        {.name = "a clock right, then 0.5 % fast from 600 s",
         .seconds = 660,
         .changeAt = 600,
         .later = fast(0.5),
         .settle = 5},
        {.name = "a clock right, ramping to 1 % fast over 2 minutes",
         .seconds = 150,
         .changeAt = 10,
         .later = fast(1),
         .rampTo = 130,
         .settle = 10,
         .rateWithin = 0.0015},
        {.name = "a clock right, ramping to 1 % fast over 10 minutes",
         .seconds = 660,
         .changeAt = 1,
         .later = fast(1),
         .rampTo = 600,
         .settle = 20,
         .rateWithin = 0.001},
        {.name = "a clock that wobbles 0.5 % either way over a minute",
         .seconds = 180,
         .wobble = 0.005,
         .settle = 10,
         .rateWithin = 0.002},
        // Steps.
        {.name = "a step of 24 ms", .stepAt = 20.5, .stepMs = 24},
        {.name = "a step of 36 ms over ten frames", .stepAt = 20.5, .stepMs = -36, .stepFrames = 10},
        {.name = "steps of 12 ms every 3 s", .stepAt = 2.5, .stepMs = 12, .stepEvery = 3, .silences = 20},
        {.name = "steps of 30 ms over five frames every 5 s, a clock 1 % slow",
         .rate = fast(-1),
         .stepAt = 4,
         .stepMs = -30,
         .stepFrames = 5,
         .stepEvery = 5,
         .cuts = 12},
        {.name = "a step of 36 ms, a clock 1 % fast, stamps 60 ms uneven",
         .rate = fast(1),
         .stepAt = 30.5,
         .stepMs = 36,
         .jitterMs = 60,
         .settle = 15,
         .rateWithin = 0.003,
         .owedWithin = 0.02,
         .inStep = 0.06,
         .silences = 1,
         .cuts = 2},
        // Holes, the stamps jumping with the sound.
        {.name = "a hole of 5 s", .seconds = 120, .holeAt = 40, .holeSeconds = 5, .silences = 1},
        {.name = "a hole of 5 s, a clock 2 % slow",
         .seconds = 180,
         .rate = fast(-2),
         .holeAt = 60,
         .holeSeconds = 5,
         .silences = 1},
        {.name = "a hole of 5 s, a clock 2 % fast",
         .seconds = 120,
         .rate = fast(2),
         .holeAt = 40,
         .holeSeconds = 5,
         .silences = 1},
        {.name = "a hole of 2 s, a clock 2 % slow",
         .seconds = 120,
         .rate = fast(-2),
         .holeAt = 40,
         .holeSeconds = 2,
         .silences = 1},
        {.name = "a hole of 1 s, a clock 1 % fast",
         .seconds = 120,
         .rate = fast(1),
         .holeAt = 60,
         .holeSeconds = 1,
         .silences = 1},
        // Losses.
        {.name = "100 losses in 40 s", .sampleRate = 44100, .seconds = 40, .losses = 100, .silences = 100},
        {.name = "one frame in 40 left out, no loss reported",
         .sampleRate = 44100,
         .seconds = 40,
         .losses = 38,
         .flagged = false,
         .rounding = Rounding::Milliseconds,
         .silences = 38},
        {.name = "one frame in 30 left out, no loss reported",
         .sampleRate = 44100,
         .seconds = 40,
         .losses = 51,
         .flagged = false,
         .rounding = Rounding::Milliseconds,
         .silences = 51},
        {.name = "a clock 1 % fast, stamps 30 ms uneven, 50 losses",
         .rate = fast(1),
         .losses = 50,
         .jitterMs = 30,
         .settle = 15,
         .rateWithin = 0.002,
         .owedWithin = 0.015,
         .silences = 50,
         .cuts = 2,
         .untold = {3}},
        {.name = "a clock 1 % slow, stamps 60 ms uneven, 50 losses",
         .rate = fast(-1),
         .losses = 50,
         .jitterMs = 60,
         .settle = 15,
         .rateWithin = 0.003,
         .owedWithin = 0.025,
         .inStep = 0.06,
         .silences = 50,
         .untold = {1, 2, 3, 4, 5, 6, 7, 8}},
        // Bursts and outliers.
        {.name = "bursts of ten frames 80 ms late every 20 s", .seconds = 180, .burstEvery = 20},
        {.name = "bursts of ten frames 80 ms early every 20 s, a clock 1 % fast",
         .seconds = 180,
         .rate = fast(1),
         .burstEvery = 20,
         .burstMs = -80},
        {.name = "bursts of ten frames 80 ms late every 20 s, a clock 1 % fast",
         .seconds = 180,
         .rate = fast(1),
         .burstEvery = 20},
        {.name = "bursts of ten frames 80 ms late every 3 s, 20 losses",
         .losses = 20,
         .burstEvery = 3,
         .silences = 20},
        {.name = "bursts of 20 frames 200 ms early every 7 s, 20 losses",
         .losses = 20,
         .burstEvery = 7,
         .burstFrames = 20,
         .burstMs = -200,
         .silences = 20},
        {.name = "one stamp in ten 200 ms late, 20 losses",
         .losses = 20,
         .outlierEvery = 10,
         .outlierMs = 200,
         .silences = 20},
        {.name = "one stamp in ten 500 ms early, stamps 10 ms uneven, 20 losses",
         .losses = 20,
         .outlierEvery = 10,
         .outlierMs = -500,
         .jitterMs = 10,
         .rateWithin = 0.002,
         .owedWithin = 0.01,
         .silences = 20},
        // Frame lengths of other formats.
        {.name = "frames of 1024 samples, a clock 1 % slow, stamps 30 ms uneven",
         .sampleRate = 44100,
         .frame = 1024,
         .rate = fast(-1),
         .jitterMs = 30,
         .settle = 10,
         .rateWithin = 0.002,
         .owedWithin = 0.015},
        {.name = "frames of 24000 samples, a clock 1 % slow", .frame = 24000, .rate = fast(-1), .settle = 8},
        {.name = "frames of 24000 samples, a clock 6 % fast",
         .frame = 24000,
         .seconds = 30,
         .rate = fast(6),
         .settle = 8,
         .rateWithin = 0.01,
         .owedWithin = 10,
         .inStep = 0.55,
         .cuts = 80},
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Made, DriftTrendTest, ::testing::ValuesIn(Compositions()),
                         [](const ::testing::TestParamInfo<Composition>& info)
                         {
                             std::string name;
                             for (const char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });
