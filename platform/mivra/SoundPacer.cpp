#include "platform/mivra/SoundPacer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform::mivra
{

namespace
{

// Where the source's clock jumps forward and stays a gap, the sound goes silent, so that it keeps its times.
// Sound runs on by its samples: whatever it misses would put everything after it out of step, so silence
// goes in once the sound laid falls GAP behind its stamps, however many short losses that takes; and sound
// that runs ahead of them by more (a step, or a clock faster than the speed may change for) is left out.
// Only a difference that lasts counts: the sound is held back HOLD to show it, since muxers that stamp sound
// by its arrival move single stamps, or a burst of them, by more than the allowance; but what a packet the
// decoder could not use leaves is a loss, filled from half the allowance on as most frames after it show
// it. At the end only what END_HOLD of sound shows counts.
constexpr double GAP = 0.04;
constexpr double HOLD = SoundPacer::HOLD_SECONDS;
constexpr double END_HOLD = 0.1;
// A sound clock that runs a little fast or slow is kept in step by playing the sound faster or slower, by
// at most one part in SPEED_PARTS: its samples are right, only counted against the wrong clock, and a cut
// or a silence would click. Once the drift has made half the allowance, known to a quarter of it, the sound
// is played at the clock's rate a stretch of TAKE_UP at a time, and what the drift made before is taken up
// beside it, no faster than the trend is sure of it (to SURE of the speed). A rate counts where it passes
// ERRORS standard errors.
constexpr double TAKE_UP = 1.0;
constexpr double SPEED_PARTS = 20;
constexpr double SURE = 0.0005;
constexpr double CATCH_UP = 0.002;
// A difference starts to count past this many of the level's own standard errors, where they are more than
// LEVEL_UNSURE of the allowance (before its rate is known).
constexpr double LEVEL_ERRORS = 2;
constexpr double LEVEL_UNSURE = 0.25;
// The rate played stays where the trend's lies within this many of its standard errors of it.
constexpr double RATE_HELD = 3;
constexpr double ERRORS = 4.5;
// The speed changes by SPEED_STEP at most from one stretch to the next, the stretch STEP long where it does:
// a sudden change of a few percent would break the pitch of a steady tone.
constexpr double SPEED_STEP = 0.02;
constexpr double STEP = 0.1;
// Silence goes out in pieces of at most this many seconds' worth.
constexpr int SILENCE_PIECES_PER_SECOND = 4;
// How close to the others' middle mean the first frame's start must lie to stand as it is, in spreads of
// that mean (the middle half's width over the root of its count).
constexpr double FIRST_CLOSE = 1.5;
// The slope the first frames share counts past this many of its standard errors; the median absolute
// deviation of normal scatter is SLOPE_MAD times less than its standard deviation.
constexpr double SLOPE_ERRORS = 3;
constexpr double SLOPE_MAD = 1.4826;

} // namespace

namespace
{

// Where `values` agree: the first of them where it lies within the middle half of the others and as close to
// their middle mean as that mean is sure (`grain` at the least, the stamps' rounding), else the middle mean
// of them all. Under scatter the first alone may lie most of the middle half away.
int64_t CentralFirst(std::vector<int64_t> values, int64_t grain)
{
    const int64_t first = values.front();
    std::vector<int64_t> others(values.begin() + 1, values.end());
    if (others.size() < 2)
        return first;
    const auto middleMean = [](std::vector<int64_t>& sorted, size_t quarter)
    {
        double sum = 0;
        for (size_t i = quarter; i < sorted.size() - quarter; ++i)
            sum += static_cast<double>(sorted[i]);
        return sum / static_cast<double>(sorted.size() - 2 * quarter);
    };
    std::sort(others.begin(), others.end());
    const size_t quarter = (others.size() - 1) / 4;
    const int64_t low = others[quarter];
    const int64_t high = others[others.size() - 1 - quarter];
    const double middle = middleMean(others, quarter);
    const double sure =
        std::max(static_cast<double>(grain), FIRST_CLOSE * static_cast<double>(high - low) /
                                                 std::sqrt(static_cast<double>(others.size() - 2 * quarter)));
    if (first >= low && first <= high && std::abs(static_cast<double>(first) - middle) <= sure)
        return first;
    std::sort(values.begin(), values.end());
    return std::llround(middleMean(values, (values.size() - 1) / 4));
}

// The upper of the middle two of `values` (not empty), which it reorders.
double UpperMedian(std::vector<double>& values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

int64_t SoundStart(const std::vector<std::pair<int64_t, int64_t>>& frames, int64_t grain)
{
    // The slope the frames share: the median of the slopes between pairs of them.
    std::vector<double> slopes;
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t j = i + 1; j < frames.size(); ++j)
            if (frames[j].first != frames[i].first)
                slopes.push_back(static_cast<double>(frames[j].second - frames[i].second) /
                                 static_cast<double>(frames[j].first - frames[i].first));
    double slope = slopes.empty() ? 0 : UpperMedian(slopes);
    // Taken only where it stands out of what the frames' scatter could make of none over their spread: under
    // uneven stamps one second of frames knows it too roughly, and a wrong one tilts every start.
    if (frames.size() >= 3)
    {
        std::vector<double> residuals;
        double mean = 0;
        for (const auto& [place, start] : frames)
            mean += static_cast<double>(place) / static_cast<double>(frames.size());
        double spread = 0;
        for (const auto& [place, start] : frames)
        {
            residuals.push_back(static_cast<double>(start) - slope * static_cast<double>(place));
            spread += std::pow(static_cast<double>(place) - mean, 2);
        }
        const double centre = UpperMedian(residuals);
        for (double& residual : residuals)
            residual = std::abs(residual - centre);
        const double scatter = SLOPE_MAD * UpperMedian(residuals);
        if (spread > 0 && std::abs(slope) < SLOPE_ERRORS * scatter / std::sqrt(spread))
            slope = 0;
    }
    std::vector<int64_t> starts;
    for (const auto& [place, start] : frames)
        starts.push_back(start - std::llround(slope * static_cast<double>(place - frames.front().first)));
    return CentralFirst(std::move(starts), grain);
}

SoundPacer::SoundPacer(int sampleRate)
    : m_sampleRate(sampleRate), m_gap(std::llround(sampleRate * GAP)),
      m_hold(std::llround(sampleRate * HOLD)), m_endHold(std::llround(sampleRate * END_HOLD)),
      m_trend(sampleRate)
{
}

void SoundPacer::Hold(int frames, int64_t stamp, bool stamped)
{
    // Each frame but the sound's first (where it starts is its own) goes into the trend as it comes, so
    // that the trend judges the held frames before they go out.
    m_lostUnstamped = m_lostUnstamped || m_lost;
    if (stamped && m_placed > 0)
    {
        m_trend.Add(m_placed, stamp - m_placed, m_lostUnstamped);
        m_lostUnstamped = false;
    }
    m_held.push_back(Held{frames, stamp, stamped, frames, m_placed, m_lost, false});
    m_heldFrames += frames;
    m_placed += frames;
    m_lost = false;
}

// The next step due: silence where the sound laid falls behind its stamps for good, or the first held
// frame, sound that runs ahead of them for good left out from its end (or the whole frame). Where a frame
// belongs is where the line of its level puts it, so that a stamp or a burst of them out of line for less
// than the hold moves nothing; a difference counts from the allowance on, after a loss from half of it. At
// the end, only where END_HOLD of sound from the frame on is held. What goes in or out counts as taken up
// for the part the drift made. Held frames are due once HOLD of sound is held after them, or at the end
// (`all`).
SoundPacer::Step SoundPacer::Next(bool all, Carrier& carrier)
{
    while (!m_held.empty() && (all || m_heldFrames - m_held.front().frames >= m_hold))
    {
        Held& front = m_held.front();
        const bool judged = !all || !m_started || m_heldFrames >= m_endHold;
        // How far after where the frame is laid its level puts it.
        int64_t parted = 0;
        bool onLevel = false;
        if (judged && !m_started)
            parted = StartParting();
        else if (judged)
        {
            m_reading = m_trend.Read(front.place);
            FollowDrift(carrier);
            parted = front.place + std::llround(m_reading.level) - m_laid;
            onLevel = true;
        }
        // A difference starts to count only past what the level's own uncertainty could make, while it is
        // unsure; after a loss at once.
        const bool afterLoss = m_started && front.lossBefore;
        const double unsure = onLevel && !afterLoss ? m_reading.levelError : 0;
        const auto margin = !std::isfinite(unsure) ? m_gap
                            : unsure > m_gap * LEVEL_UNSURE
                                ? static_cast<int64_t>(std::llround(LEVEL_ERRORS * unsure))
                                : 0;
        m_filling = parted > (m_filling ? 0 : (afterLoss ? m_gap / 2 : m_gap) + margin);
        if (m_filling)
        {
            const int64_t samples = std::min<int64_t>(parted, m_sampleRate / SILENCE_PIECES_PER_SECOND + 1);
            if (m_started)
                m_trend.Filled(front.place, samples);
            m_laid += samples;
            return Step{Due::Silence, samples};
        }
        if (!front.converted)
        {
            const int produced = carrier.Convert();
            if (produced < 0)
                return Step{Due::Failed, 0};
            m_converting = true;
            Stretched(produced);
            m_trend.Played(produced - front.nominal);
            m_heldFrames += produced - front.frames;
            front.frames = produced;
            front.converted = true;
        }
        // And the frame after it, as this one ends: what this one runs ahead is left out from its end.
        const int64_t after = onLevel ? front.place + front.nominal +
                                            std::llround(m_reading.level + m_reading.rate * front.nominal) -
                                            (m_laid + front.frames)
                                      : 0;
        m_leaving = m_started && -after > (m_leaving ? 0 : m_gap + margin);
        if (m_leaving || front.frames == 0)
        {
            const int left = static_cast<int>(std::min<int64_t>(m_leaving ? -after : 0, front.frames));
            if (left > 0)
                m_trend.Filled(front.place, -left);
            front.frames -= left;
            m_heldFrames -= left;
            carrier.Cut(left, front.frames == 0);
            if (front.frames == 0)
                m_held.pop_front();
            continue;
        }
        const int frames = front.frames;
        m_heldFrames -= frames;
        m_held.pop_front();
        m_started = true;
        m_laid += frames;
        return Step{Due::Frame, frames};
    }
    return Step{};
}

// Before the sound has started: how far after where it is laid its first frames agree that it starts, so
// that sound that starts late has its silence before it at once, shown by all its frames, while one stamp
// out of line, the first or another, early or late, moves nothing; 0 when none has a stamp.
int64_t SoundPacer::StartParting() const
{
    std::vector<std::pair<int64_t, int64_t>> first;
    int64_t at = m_laid;
    for (const Held& held : m_held)
    {
        if (held.stamped)
            first.emplace_back(at, held.stamp - at);
        at += held.frames;
    }
    return first.empty() ? 0 : SoundStart(first, m_sampleRate / 1000);
}

// Follows the drift of the sound's clock by its trend. Once the rate is known and the drift has made half the
// allowance, known to a quarter of it, the sound is played at the clock's rate a stretch at a time, and
// what the drift made before is taken up beside it, no faster than the trend is sure of it; never the other
// way than the drift goes, and never more than its rate and what it has made. While the rate is not known
// the speed stays as it was; with no drift there is no take-up, and a drift too fast or slow to follow is
// left to the silence and the leaving out.
void SoundPacer::FollowDrift(Carrier& carrier)
{
    const Held& front = m_held.front();
    const DriftTrend::Reading& trend = m_reading;
    if (m_stretch.distance > 0 || !m_converting)
        return;
    double speed = m_speed;
    double owed = 0;
    if (trend.steady)
    {
        const bool drifting = std::abs(trend.rate) >= ERRORS * trend.rateError;
        const auto gap = static_cast<double>(m_gap);
        if (!m_takingUp && (!drifting || std::abs(trend.owed) < std::max(gap / 2, trend.owedError)))
            return;
        const bool followed = drifting && std::abs(trend.rate) * SPEED_PARTS <= 1;
        // The rate played changes only where the trend's moves past what its error could make: what it is
        // off by meanwhile the drift makes, and the take-up follows.
        const bool settled = m_takingUp && m_speed != 0 && (m_speed > 0) == (trend.rate > 0) &&
                             std::abs(trend.rate - m_speed) <= RATE_HELD * trend.rateError;
        speed = !followed ? 0 : settled ? m_speed : trend.rate;
        owed = followed ? trend.owed : 0;
    }
    m_speed = speed;
    auto distance = static_cast<int64_t>(std::llround(m_sampleRate * TAKE_UP));
    // What the drift made is taken up no faster than the trend is sure of it; where the rate changes all the
    // time, no faster than a little more than it goes, so that the pitch follows it without a hump.
    double over = std::max(static_cast<double>(distance), trend.owedError / SURE);
    if (trend.changing)
        over = std::max(over, std::abs(owed) / std::max(std::abs(speed), CATCH_UP));
    double played = speed / (1 + speed) + owed / over;
    played = speed > 0 ? std::max(played, 0.0) : speed < 0 ? std::min(played, 0.0) : 0;
    played = std::clamp(played, -1 / SPEED_PARTS, 1 / SPEED_PARTS);
    // A change of speed goes by steps, so that it bends the sound's pitch rather than breaks it.
    if (std::abs(played - m_played) > SPEED_STEP)
    {
        played = m_played + std::copysign(SPEED_STEP, played - m_played);
        distance = static_cast<int64_t>(std::llround(m_sampleRate * STEP));
    }
    const int64_t delta = std::llround(played * static_cast<double>(distance));
    if (delta == 0 && m_played == 0)
        return;
    // Until the next stretch, which comes with the frame after the one that ends this.
    const Stretch stretch{delta, distance, std::max<int64_t>(distance, front.nominal)};
    if (!carrier.Compensate(stretch))
    {
        m_speed = 0;
        m_played = 0;
        return;
    }
    m_played = delta == 0 ? 0 : played;
    m_stretch = stretch;
    m_takingUp = true;
}

// The stretch under way, less what `produced` output samples carried out of it.
void SoundPacer::Stretched(int produced)
{
    if (m_stretch.distance <= 0)
        return;
    const int64_t used = std::min<int64_t>(produced, m_stretch.distance);
    m_stretch.delta -= std::llround(static_cast<long double>(m_stretch.delta) * used / m_stretch.distance);
    m_stretch.distance -= used;
}

} // namespace platform::mivra
