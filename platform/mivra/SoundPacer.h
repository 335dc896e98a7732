#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/mivra/DriftTrend.h"

namespace platform::mivra
{

// Where a sound's first frames agree that it starts: each frame given as where it lies among the sound's
// samples and where its stamp puts the sound's start; in the same units, `grain` the stamps' rounding. The
// first frame's own start where it lies within the middle half of the others' and about as close to their
// middle mean as that mean is sure, else the middle mean of them all, each taken on the slope they share
// where it stands out of their scatter, so that one stamp out of line moves nothing, a first in line with the
// others stands as it is, and a clock that drifts over the frames judged is not taken for a start of its own.
int64_t SoundStart(const std::vector<std::pair<int64_t, int64_t>>& frames, int64_t grain);

// How a decoded sound is laid down on the output's clock: its frames are held back a second, so that what
// lasts is told from what does not, and then go out at their stamps. Where the sound laid falls behind its
// stamps for good, silence goes in; where it runs ahead, its end is left out; a clock that runs a little
// fast or slow is played that much faster or slower, by the trend of its stamps. Counts in samples at the
// output's rate; what it decides, its owner carries out through a Carrier.
class SoundPacer final
{
public:
    // A compensation for the resampler: `delta` output samples put in (taken out where negative) over
    // `distance`, and the same speed for `beyond` more, until the next stretch takes over.
    struct Stretch
    {
        int64_t delta = 0;
        int64_t distance = 0;
        int64_t beyond = 0;
    };

    // What the owner does with the first held frame on the pacer's word.
    class Carrier
    {
    public:
        virtual ~Carrier() = default;
        // Converts it at the stretch under way: the output samples it came to, or -1 where it cannot be.
        virtual int Convert() = 0;
        // Leaves `samples` out from its end; `whole`: all of it, so it is gone.
        virtual void Cut(int samples, bool whole) = 0;
        // The resampler plays `stretch` from now on; false where it cannot.
        virtual bool Compensate(const Stretch& stretch) = 0;
    };

    enum class Due
    {
        Nothing, // until more is held, or at the end
        Silence, // `samples` of it
        Frame,   // the first held frame goes out, `samples` long
        Failed,  // the frame could not be converted
    };
    struct Step
    {
        Due due = Due::Nothing;
        int64_t samples = 0;
    };

    // How long the frames after one are held to judge it, in seconds.
    static constexpr double HOLD_SECONDS = 1.0;

    explicit SoundPacer(int sampleRate);

    // A decoded frame, `frames` samples at the output's rate, stamped `stamp` samples after the output's
    // start, or not stamped.
    void Hold(int frames, int64_t stamp, bool stamped);
    // The decoder could not use a packet since the last frame.
    void Lost() { m_lost = true; }
    // What is due before the next frame is held; `all` at the end, where every held frame goes out.
    Step Next(bool all, Carrier& carrier);
    // The stretch the resampler carries out, for one set up anew.
    const Stretch& UnderWay() const { return m_stretch; }
    // Samples laid from the output's start, silence included.
    int64_t Laid() const { return m_laid; }
    // The part of the speed put in or taken out, for the next stretch.
    double Played() const { return m_played; }
    const DriftTrend& Trend() const { return m_trend; }
    // The trend as the last frame due read it.
    const DriftTrend::Reading& Reading() const { return m_reading; }

private:
    // A frame kept back until the frames after it show whether its stamp parts from where it is laid for
    // good.
    struct Held
    {
        int frames;    // output samples: those it comes to at the output's rate until converted
        int64_t stamp; // in samples from the output's start
        bool stamped;
        int nominal;   // the output samples it comes to at the plain speed
        int64_t place; // the sound's samples before it, at the output's rate
        bool lossBefore;
        bool converted;
    };

    int64_t StartParting() const;
    void FollowDrift(Carrier& carrier);
    void Stretched(int produced);

    const int m_sampleRate;
    const int64_t m_gap;
    const int64_t m_hold;
    const int64_t m_endHold;
    std::deque<Held> m_held;
    int64_t m_heldFrames = 0;
    int64_t m_laid = 0;     // samples laid from the output's start, silence included
    bool m_started = false; // a sample of the sound itself is laid
    bool m_filling = false;
    bool m_leaving = false;
    bool m_converting = false;    // the resampler is set up
    int64_t m_placed = 0;         // the sound's samples taken in, at the output's rate
    bool m_lost = false;          // the decoder could not use a packet since the last frame
    bool m_lostUnstamped = false; // and the frames since have no stamp for the trend
    DriftTrend m_trend;
    DriftTrend::Reading m_reading;
    double m_speed = 0;      // of the last stretch, as the trend's rate
    double m_played = 0;     // of the last stretch, as the part of it put in or taken out
    bool m_takingUp = false; // the speed follows the drift
    Stretch m_stretch;
};

} // namespace platform::mivra
