#include "platform/mivra/DriftTrend.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace platform::mivra
{

namespace
{

// A change is told from the scatter where it passes this many standard errors.
constexpr double ERRORS = 4.5;
// The median of the absolute change between neighbouring steps is this many standard deviations of normal
// scatter; the median of a few values is this much less sure than their mean (more where the scatter is
// even rather than normal, as a muxer's rounding to its packets' arrival makes it).
constexpr double BEND_DEVIATIONS = 1.65;
constexpr double MEDIAN_SPREAD = 1.25;
constexpr double EVEN_MEDIAN_SPREAD = 1.6;
// A mean of all but the farthest out is about this much less sure than the mean, of the middle half this
// much (for even scatter; less for normal).
constexpr double TRIMMED_SPREAD = 1.05;
constexpr double MIDDLE_SPREAD = 1.4;
// The median absolute deviation of normal scatter is this many times less than its standard deviation.
constexpr double MAD_DEVIATIONS = 1.4826;
constexpr size_t BENDS = 64;
constexpr size_t BENDS_LEAST = 16;
constexpr size_t NEAR_BENDS = 24;
constexpr size_t BIN_BENDS = 64;
constexpr size_t BIN_BENDS_LEAST = 32;
constexpr double BIN_NOISE_MORE = 1.5;
// A departure whose frames go on parting from the line at this rate more than the scatter allows is a
// change of rate, not a step.
constexpr double RATE_FLOOR = 0.001;
// The spans the rate is fitted over, in seconds, shortest first; a longer span is taken while its slope
// lies within AGREE of each shorter one's standard errors of it (so many comparisons are made that fewer
// would let chance cut the span short).
constexpr double WINDOWS[] = {2, 4, 8, 16, 32, 64, 120};
constexpr double AGREE = 5.5;
// A summary lies off the fit past this many of the fit's median deviations: a stretch the frames missed.
constexpr double BIN_OFF = 6;
constexpr size_t LATE_LEAST = 3;
// A summary leaves out one in this many of its frames either way.
constexpr size_t BIN_TRIM = 10;
// A step among the last SPLIT_BINS summaries shows where SPLIT_SIDE on either side of it stand SPLIT_ERRORS
// standard errors apart.
constexpr size_t SPLIT_BINS = 32;
constexpr size_t SPLIT_SIDE = 4;
constexpr double SPLIT_ERRORS = 4.5;
// A young level's waiting frames count only close after the first once it has this many of its own.
constexpr size_t YOUNG_KNOWN = 8;
// A step is told for whole frames missing where this many frames on either side show it, of at most
// KNOWN_FRAMES frames.
constexpr size_t KNOWN_LEAST = 8;
constexpr double KNOWN_FRAMES = 4;
// How finely, in parts of a frame, a step must be known to count as whole frames; after a reported loss.
constexpr double KNOWN_PARTS = 8;
constexpr double REPORTED_KNOWN = 2;

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0)
        return upper;
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

// `values` ordered so far that the `count` least come first and the `count` greatest last: enough for a
// trimmed mean, which needs no more order than that.
void PartOff(std::vector<double>& values, size_t count)
{
    if (count == 0 || 2 * count >= values.size())
        return;
    const auto low = values.begin() + static_cast<std::ptrdiff_t>(count);
    const auto high = values.end() - static_cast<std::ptrdiff_t>(count);
    std::nth_element(values.begin(), low, values.end());
    std::nth_element(low, high, values.end());
}

// The mean of the middle half of `values`.
double MiddleMean(std::vector<double> values)
{
    if (values.size() < 3)
        return Median(std::move(values));
    const size_t quarter = values.size() / 4;
    PartOff(values, quarter);
    double sum = 0;
    for (size_t i = quarter; i < values.size() - quarter; ++i)
        sum += values[i];
    return sum / static_cast<double>(values.size() - 2 * quarter);
}

// The mean of `values` but the farthest out either way, one in BIN_TRIM.
double TrimmedMean(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const size_t trimmed = values.size() / BIN_TRIM;
    PartOff(values, trimmed);
    double sum = 0;
    for (size_t i = trimmed; i < values.size() - trimmed; ++i)
        sum += values[i];
    return sum / static_cast<double>(values.size() - 2 * trimmed);
}

int Sign(double value)
{
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

// The slope of a line through points that a minority of them off it does not move: the median of the
// slopes between pairs of them.
double RobustSlope(const std::vector<double>& xs, const std::vector<double>& ys)
{
    std::vector<double> slopes;
    for (size_t i = 0; i < xs.size(); ++i)
        for (size_t j = i + 1; j < xs.size(); ++j)
            if (xs[j] - xs[i] > 1)
                slopes.push_back((ys[j] - ys[i]) / (xs[j] - xs[i]));
    return Median(std::move(slopes));
}

// Where points spread in place: the sum of their squared distances from their mean.
double Spread(const std::vector<double>& xs)
{
    double mean = 0;
    for (const double x : xs)
        mean += x / static_cast<double>(xs.size());
    double sum = 0;
    for (const double x : xs)
        sum += (x - mean) * (x - mean);
    return sum;
}

// A standard deviation from the median of absolute bends of normal scatter, made larger where it comes
// from few of them.
double FromBends(std::vector<double> bends)
{
    const double known = static_cast<double>(bends.size());
    return Median(std::move(bends)) / BEND_DEVIATIONS * (1 + 1.5 / std::sqrt(known));
}

} // namespace

DriftTrend::DriftTrend(int sampleRate)
    : m_second(sampleRate), m_calm(sampleRate * 0.002), m_grain(sampleRate * 0.0005),
      m_wait(sampleRate * 1.0), m_short(sampleRate * 0.25), m_end(sampleRate * 0.1), m_span(sampleRate * 0.5),
      m_bin(sampleRate * 0.25), m_anchorSpan(sampleRate * 3.0), m_window(sampleRate * 120.0)
{
}

void DriftTrend::Add(int64_t place, int64_t offset, bool lossBefore)
{
    m_pending.push_back(Point{static_cast<double>(place), static_cast<double>(offset) - m_known, lossBefore});
    ++m_version;
    SettleDue(false, 0);
}

void DriftTrend::Played(int64_t samples)
{
    m_takenUp += static_cast<double>(samples);
}

int64_t DriftTrend::Filled(int64_t place, int64_t samples)
{
    const double owed = Read(place).owed;
    const auto filled = static_cast<double>(samples);
    const double part = samples > 0 ? std::clamp(owed, 0.0, filled) : std::clamp(owed, filled, 0.0);
    const auto counted = static_cast<int64_t>(std::llround(part));
    m_takenUp += static_cast<double>(counted);
    return counted;
}

DriftTrend::Reading DriftTrend::Read(int64_t place)
{
    const auto x = static_cast<double>(place);
    SettleDue(true, x);
    Reading reading;
    reading.takenUp = m_takenUp;
    if (!m_begun)
        return reading;
    Freeze(x);
    reading.steady = m_rateSpan >= m_span && std::isfinite(m_rateError);
    reading.rate = m_rate;
    reading.rateError = m_rateError;
    reading.changing = m_rateSpread > ERRORS * m_rateError;
    const auto [drift, driftError] = Drift(x);
    reading.owed = drift - m_takenUp;
    reading.owedError = driftError;
    // Judging the frames up to `x` may have started a level past it: `x` is still on the one before.
    if (x < m_piece.x0 && m_lastAnchor.count > 0)
    {
        reading.level = m_lastAnchor.y + m_lastRate * (x - m_lastAnchor.x);
        reading.levelError = 0;
    }
    else
        reading.level = Value(x, true, &reading.levelError);
    while (!m_knownShifts.empty() && m_knownShifts.front().x <= x)
    {
        m_knownBase += m_knownShifts.front().samples;
        m_knownShifts.pop_front();
    }
    reading.level += m_knownBase;
    return reading;
}

void DriftTrend::SettleDue(bool force, double upTo)
{
    while (!m_pending.empty())
    {
        const double at = m_pending.front().x;
        if (force ? at > upTo : m_pending.back().x - at < m_wait)
            return;
        SettleFront();
    }
}

void DriftTrend::SettleFront()
{
    if (!m_begun)
        Begin();
    else if (m_pending.front().loss && !KnownStep(NextLoss(), true))
        NewLevel();
    Classify(Scatter());
}

// The first frames start the first level and, by their own robust slope, the rate until the summaries
// show it.
void DriftTrend::Begin()
{
    m_begun = true;
    m_piece = Piece{};
    std::vector<double> xs;
    std::vector<double> ys;
    for (size_t i = 0, end = NextLoss(); i < end; ++i)
    {
        xs.push_back(m_pending[i].x);
        ys.push_back(m_pending[i].y);
    }
    m_rate = xs.size() >= 3 ? RobustSlope(xs, ys) : 0;
    // Known no better than the line fits its frames: a step among them (a frame left out) tilts it, and then
    // the frames lie off it by far more than they scatter about each other.
    std::vector<double> residuals;
    for (size_t i = 0; i < xs.size(); ++i)
        residuals.push_back(ys[i] - m_rate * xs[i]);
    const double centre = Median(residuals);
    for (double& residual : residuals)
        residual = std::abs(residual - centre);
    const double misfit = residuals.empty() ? 0 : MAD_DEVIATIONS * Median(std::move(residuals));
    const double scatter = std::max(Scatter(), misfit);
    const double spread = Spread(xs);
    m_rateError =
        std::isfinite(scatter) && spread > 0 ? EVEN_MEDIAN_SPREAD * scatter / std::sqrt(spread) : INFINITY;
    m_rateSpan = xs.empty() ? 0 : xs.back() - xs.front();
    m_longRate = m_rate;
    m_longRateError = m_rateError;
}

// Judges the first waiting frame by how the frames after it (up to where a loss starts the next level) part
// from the line: on it, an outlier, or the start of a change that holds.
void DriftTrend::Classify(double scatter)
{
    const size_t end = NextLoss();
    const double from = m_pending.front().x;
    const double value = Value(from, true);
    std::vector<double> residuals;
    residuals.reserve(end);
    for (size_t i = 0; i < end; ++i)
        residuals.push_back(m_pending[i].y - value - m_rate * (m_pending[i].x - from));
    const double pointTolerance = m_calm + ERRORS * scatter;
    std::vector<double> first;
    for (size_t i = 0; i < end && (m_pending[i].x - from <= m_short || first.size() < 3); ++i)
        first.push_back(residuals[i]);
    double shown = Median(first);
    const auto settle = [&](bool outlier)
    {
        Take(m_pending.front(), outlier);
        m_pending.pop_front();
        ++m_version;
    };
    std::vector<double> late;
    for (size_t i = 0; i < end; ++i)
        if (m_pending[i].x - from >= m_wait / 2)
            late.push_back(residuals[i]);
    const double after = Median(late);
    const auto along = [&](size_t begin, size_t stop)
    {
        double sum = 0;
        for (size_t i = begin; i < stop; ++i)
            sum += m_pending[i].x - from;
        return stop > begin ? sum / static_cast<double>(stop - begin) : 0.0;
    };
    size_t lateFrom = 0;
    while (lateFrom < end && m_pending[lateFrom].x - from < m_wait / 2)
        ++lateFrom;
    if (std::abs(shown) <= Tolerance(first.size(), scatter, along(0, first.size())))
    {
        // A change too small for the first frames to show past their scatter still counts where all the
        // frames of the wait show it, from the first on and to the last.
        const double held = Median(std::vector<double>(residuals.begin(), residuals.begin() + end));
        const bool holds = end >= 2 * first.size() && late.size() >= LATE_LEAST &&
                           std::abs(held) > Tolerance(end, scatter, along(0, end)) &&
                           Sign(shown) == Sign(held) && Sign(after) == Sign(held) &&
                           std::abs(shown) >= std::abs(held) / 2 && std::abs(after) >= std::abs(held) / 2;
        if (!holds)
        {
            settle(std::abs(residuals[0]) > pointTolerance);
            return;
        }
        shown = held;
    }
    // At the sound's end, what all the frames left show holds, where they are a few.
    else if (end == m_pending.size() && late.size() < LATE_LEAST)
    {
        const double rest = Median(std::vector<double>(residuals.begin(), residuals.end()));
        if (m_pending.back().x - from < m_end || std::abs(rest) <= Tolerance(end, scatter, along(0, end)) ||
            Sign(rest) != Sign(shown))
        {
            settle(true);
            return;
        }
    }
    // Back on the line within the wait, or too near the next loss to tell: an outlier.
    else if (late.size() < LATE_LEAST ||
             std::abs(after) <= Tolerance(late.size(), scatter, along(lateFrom, end)) ||
             Sign(after) != Sign(shown))
    {
        settle(true);
        return;
    }
    // A change that holds: it starts with the first frame past half of it.
    const int sign = Sign(shown);
    size_t at = 0;
    while (at < end && sign * residuals[at] < std::abs(shown) / 2)
        ++at;
    // A level that has just begun at this frame parts from its own line only where its frames are a burst
    // more than they are a level: the frame is an outlier of it.
    if (at >= end || (at == 0 && m_piece.x0 == from && m_recent.empty() && m_piece.first.empty()))
    {
        settle(true);
        return;
    }
    for (size_t i = 0; i < at; ++i)
        settle(std::abs(residuals[i]) > pointTolerance);
    const std::vector<double> departed(residuals.begin() + static_cast<std::ptrdiff_t>(at), residuals.end());
    double slope = 0;
    double error = 0;
    bool continuous = false;
    if (ChangesRate(departed, end - at, scatter, slope, error, continuous))
        NewRate(slope, error, m_pending[end - at - 1].x - m_pending.front().x, continuous);
    else if (!KnownStep(end - at))
        NewLevel();
}

// Whether the first `count` waiting frames lie on the line but for whole frames missing before the first of
// them (a packet lost, or a frame left out): then the line goes on across them, the frames from there on
// taken that much earlier, so that neither the rate nor what the drift made has to start again there.
// Where the decoder `reported` a loss, whole frames are what is most likely missing, so a step known less
// finely still counts as long as it lies close to them.
bool DriftTrend::KnownStep(size_t count, bool reported)
{
    if (m_recent.size() < KNOWN_LEAST || count < KNOWN_LEAST || !std::isfinite(m_rateError))
        return false;
    const double at = m_pending.front().x;
    // A frame's length, as the frames before show it.
    std::vector<double> lengths;
    for (size_t i = 1; i < m_recent.size(); ++i)
        lengths.push_back(m_recent[i].x - m_recent[i - 1].x);
    const double frame = Median(std::move(lengths));
    // Where the frames before and after put the line at the first of them, each on the rate.
    std::vector<double> before;
    double beforeAlong = 0;
    for (const Point& point : m_recent)
    {
        before.push_back(point.y + m_rate * (at - point.x));
        beforeAlong += (at - point.x) / static_cast<double>(m_recent.size());
    }
    std::vector<double> after;
    double afterAlong = 0;
    for (size_t i = 0; i < count; ++i)
    {
        after.push_back(m_pending[i].y - m_rate * (m_pending[i].x - at));
        afterAlong += (m_pending[i].x - at) / static_cast<double>(count);
    }
    const double step = TrimmedMean(std::move(after)) - TrimmedMean(std::move(before));
    const double frames = std::round(step / frame);
    const double scatter = Scatter();
    const double error =
        TRIMMED_SPREAD * scatter *
            std::sqrt(1 / static_cast<double>(m_recent.size()) + 1 / static_cast<double>(count)) +
        m_rateError * (beforeAlong + afterAlong);
    const double known = frame / (reported ? REPORTED_KNOWN : KNOWN_PARTS);
    if (!std::isfinite(scatter) || frame <= 0 || frames < 1 || frames > KNOWN_FRAMES || error > known ||
        std::abs(step - frames * frame) > frame / 4)
        return false;
    Known(frames * frame);
    return true;
}

// `samples` of sound missing before the first waiting frame: its offset and those after it go that much
// earlier.
void DriftTrend::Known(double samples)
{
    AddKnown(m_pending.front().x, samples);
    for (Point& point : m_pending)
        point.y -= samples;
    ++m_version;
}

void DriftTrend::AddKnown(double x, double samples)
{
    auto at = m_knownShifts.end();
    while (at != m_knownShifts.begin() && std::prev(at)->x > x)
        --at;
    m_knownShifts.insert(at, KnownShift{x, samples});
    m_known += samples;
}

// Whether the first `count` waiting frames, parting from the line by `residuals`, go on parting from it at a
// rate of their own: their later frames more than their earlier ones, and at the same rate among themselves
// (so that steps close after each other are not taken for it). Then the frames' own slope and its error,
// and whether the new line meets the old close to where they part (the change of rate came without a
// step).
bool DriftTrend::ChangesRate(const std::vector<double>& residuals, size_t count, double scatter,
                             double& slope, double& error, bool& continuous) const
{
    const double startX = m_pending.front().x;
    const double spanned = m_pending[count - 1].x - startX;
    if (spanned < m_wait / 2)
        return false;
    std::vector<double> early;
    std::vector<double> later;
    double earlyMean = 0;
    double laterMean = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double along = m_pending[i].x - startX;
        if (along >= spanned / 4 && along <= spanned / 2)
        {
            early.push_back(residuals[i]);
            earlyMean += m_pending[i].x;
        }
        else if (along >= spanned * 3 / 4)
        {
            later.push_back(residuals[i]);
            laterMean += m_pending[i].x;
        }
    }
    if (early.size() < LATE_LEAST || later.size() < LATE_LEAST)
        return false;
    earlyMean /= static_cast<double>(early.size());
    laterMean /= static_cast<double>(later.size());
    const double laterShown = Median(later);
    const double bend = (laterShown - Median(early)) / (laterMean - earlyMean);
    const double bendError =
        EVEN_MEDIAN_SPREAD * scatter *
        std::sqrt(1 / static_cast<double>(early.size()) + 1 / static_cast<double>(later.size())) /
        (laterMean - earlyMean);
    if (std::abs(bend) <= ERRORS * bendError + RATE_FLOOR)
        return false;
    // The frames' own slope stands out of the rate, and is the one the change shows.
    std::vector<double> xs;
    std::vector<double> ys;
    for (size_t i = 0; i < count; ++i)
    {
        xs.push_back(m_pending[i].x);
        ys.push_back(m_pending[i].y);
    }
    slope = RobustSlope(xs, ys);
    error = EVEN_MEDIAN_SPREAD * scatter / std::sqrt(Spread(xs));
    const double rateError = std::isfinite(m_rateError) ? m_rateError : 0;
    if (std::abs(slope - m_rate) <= ERRORS * (error + rateError) + RATE_FLOOR ||
        std::abs(slope - m_rate - bend) > ERRORS * (error + bendError))
        return false;
    const double meets = laterMean - laterShown / bend;
    continuous = meets >= startX - m_wait && meets <= startX + m_short;
    return true;
}

void DriftTrend::Take(const Point& point, bool outlier)
{
    if (outlier)
        return;
    if (m_recent.size() >= 2)
    {
        const Point& a = m_recent[m_recent.size() - 2];
        const Point& b = m_recent.back();
        m_bends.push_back(std::abs(point.y - 2 * b.y + a.y));
        if (m_bends.size() > BENDS)
            m_bends.pop_front();
    }
    m_recent.push_back(point);
    while (m_recent.size() > 3 && point.x - m_recent.front().x > m_anchorSpan)
        m_recent.pop_front();
    ++m_version;
    if (m_piece.young)
    {
        m_piece.first.push_back(point);
        if (point.x - m_piece.first.front().x >= m_anchorSpan)
        {
            m_piece.start = AnchorOf(ValuePoints(false, false), true);
            m_piece.young = false;
            m_piece.first.clear();
            // Where a rate came on without a step, its first points stand for what it made up to them.
            if (FirstOfContinuousRate())
                m_piece.rateFrom = m_piece.start.x;
        }
    }
    const auto slot = static_cast<int64_t>(std::floor(point.x / m_bin));
    if (!m_binPoints.empty() && slot != m_binSlot)
        CloseBin();
    m_binSlot = slot;
    m_binPoints.push_back(point);
}

// The current piece ends where the next starts, `at`: what the drift made on it goes to the current rate's
// sums, as the step between its first and last points and its lengths outside them.
void DriftTrend::ClosePiece(double at)
{
    CloseBin();
    if (m_recent.empty())
        return;
    std::vector<const Point*> lastPoints;
    for (const Point& point : m_recent)
        lastPoints.push_back(&point);
    const Anchor first = m_piece.young ? AnchorOf(ValuePoints(false, false), true) : m_piece.start;
    const Anchor last = m_piece.young ? first : AnchorOf(lastPoints, true);
    // Where the rate came on without a step, its first piece's start is the drift's from where it came on.
    const bool junction = FirstOfContinuousRate();
    if (junction)
        m_junction = first.y - m_junctionFrom;
    if (m_piece.young)
        Edge(at, at - (junction ? first.x : m_piece.x0));
    else
    {
        const auto [drift, variance] = PieceDrift(at, false);
        m_frozenEdges += drift;
        m_anchorVar += variance;
    }
    m_rateFirstKnown = true;
    m_lastEnd = last.y + m_rate * (at - last.x);
    m_lastAnchor = last;
    m_lastRate = m_rate;
}

// What the drift made on the current piece, once it is no longer young, from where it starts to `x`, and
// its variance: as its points show it (the value near `x` less its start), and as its rate made it over
// the stretches it went at. The points tell a rate that changes slowly, the rate a step too small to be told
// from the scatter: each counts as far as the other is less sure.
std::pair<double, double> DriftTrend::PieceDrift(double x, bool waiting) const
{
    const double rateError = std::isfinite(m_rateError) ? m_rateError : 0;
    const bool junction = FirstOfContinuousRate();
    const double from = junction ? m_piece.start.x : m_piece.x0;
    const double startEdge = junction              ? 0
                             : m_piece.startFrozen ? m_piece.startEdge
                                                   : m_rate * (m_piece.start.x - m_piece.x0);
    const double shown = Value(x, waiting) - m_piece.start.y + startEdge;
    const double scatter = Scatter();
    const double valueError = std::isfinite(scatter) ? MEDIAN_SPREAD * scatter : 0;
    const double shownVar =
        (std::isfinite(scatter) ? scatter * scatter : 0) +
        valueError * valueError *
            (1 / std::max(static_cast<double>(m_recent.size()), 1.0) + 1 / m_piece.start.count);
    const double made = m_piece.rateDrift + m_rate * (x - m_piece.rateFrom);
    const double madeVar = m_piece.rateVar +
                           std::pow(m_piece.rateError + rateError * (x - m_piece.rateFrom), 2) +
                           std::pow(m_rateSpread * (x - from), 2);
    if (shownVar + madeVar <= 0)
        return {shown, 0};
    const double weight = madeVar / (shownVar + madeVar);
    return {weight * shown + (1 - weight) * made,
            weight * weight * shownVar + (1 - weight) * (1 - weight) * madeVar};
}

// An edge of a closed piece, `length` long: what the drift made there goes at the rate until it is frozen.
void DriftTrend::Edge(double closed, double length)
{
    m_edges.push_back(EdgeAt{closed, length});
    m_openEdges += length;
}

// What the rate made goes at the rate of now from once it falls out of the span the rate is fitted over
// (which grows with the frames until the rate changes): so that a rate known better later counts for what it
// was fitted on, while a rate that changes slowly does not move what the drift made long ago.
void DriftTrend::Freeze(double now)
{
    // What falls out of the span the rate is fitted over goes at the rate of the longest span, which still
    // covers it; the rate of a shorter span is that of the last seconds.
    const double rate = m_longRate;
    const double rateError = std::isfinite(m_longRateError) ? m_longRateError : INFINITY;
    const double horizon = std::min(m_fittedFrom, now - m_span);
    // The rate's error is much the same over a window of its fit: there the errors add up, and stand apart
    // from those of windows before.
    const auto err = [&](double& sum, double& variance, double& blockStart, double length)
    {
        if (now - blockStart > m_window)
        {
            variance += sum * sum;
            sum = 0;
            blockStart = now;
        }
        if (std::isfinite(rateError))
            sum += rateError * std::abs(length);
    };
    while (!m_edges.empty() && m_edges.front().closed < horizon)
    {
        const double length = m_edges.front().length;
        m_frozenEdges += rate * length;
        err(m_edgeError, m_anchorVar, m_edgeBlockStart, length);
        m_openEdges -= length;
        m_edges.pop_front();
    }
    if (!m_piece.young && !m_piece.startFrozen && !FirstOfContinuousRate() && m_piece.start.x < horizon)
    {
        const double startEdge = m_piece.start.x - m_piece.x0;
        m_piece.startFrozen = true;
        m_piece.startEdge = rate * startEdge;
        err(m_edgeError, m_anchorVar, m_edgeBlockStart, startEdge);
    }
    if (horizon > m_piece.rateFrom)
    {
        const double length = horizon - m_piece.rateFrom;
        m_piece.rateDrift += rate * length;
        err(m_piece.rateError, m_piece.rateVar, m_piece.rateBlockStart, length);
        m_piece.rateFrom = horizon;
    }
}

bool DriftTrend::FirstOfContinuousRate() const
{
    return m_continuous && !m_rateFirstKnown;
}

// A piece of a level of its own starts at `at`, on no recent points.
void DriftTrend::StartPiece(double at)
{
    const int level = m_piece.level + 1;
    m_binLevel = ++m_levelIds;
    m_piece = Piece{};
    m_piece.level = level;
    m_piece.x0 = at;
    m_piece.rateFrom = at;
    m_piece.rateBlockStart = at;
    m_recent.clear();
    ++m_version;
}

void DriftTrend::NewLevel()
{
    const double at = m_pending.front().x;
    ClosePiece(at);
    StartPiece(at);
}

void DriftTrend::NewRate(double slope, double error, double span, bool continuous)
{
    const double at = m_pending.front().x;
    ClosePiece(at);
    // What the drift made at the rate that ends.
    m_drifted += (m_continuous ? m_junction : 0) + m_frozenEdges + m_rate * m_openEdges;
    const double rateError = std::isfinite(m_rateError) ? m_rateError : 0;
    m_driftedVar += m_anchorVar + std::pow(m_edgeError + rateError * m_openEdges, 2);
    m_edgeError = 0;
    m_edgeBlockStart = at;
    m_junctionFrom = m_lastEnd;
    m_junction = 0;
    m_anchorVar = 0;
    m_frozenEdges = 0;
    m_openEdges = 0;
    m_edges.clear();
    m_rateFirstKnown = false;
    m_continuous = continuous;
    ++m_segment;
    m_segmentStart = at;
    m_rate = slope;
    m_rateError = error;
    m_rateSpan = span;
    m_rateSpread = 0;
    m_fittedFrom = at;
    m_longRate = slope;
    m_longRateError = error;
    StartPiece(at);
}

void DriftTrend::CloseBin()
{
    if (m_binPoints.empty())
        return;
    Bin bin{0, 0, static_cast<double>(m_binPoints.size()), m_binLevel, m_segment};
    for (const Point& point : m_binPoints)
        bin.x += point.x / bin.k;
    // Its offset where it lies on average, the frames taken there on the rate: the mean of all but the
    // farthest out either way, which the frames' judgement has mostly left out already; a median would
    // throw away much of what even scatter tells.
    std::vector<double> offsets;
    for (const Point& point : m_binPoints)
        offsets.push_back(point.y + m_rate * (bin.x - point.x));
    bin.y = TrimmedMean(std::move(offsets));
    m_binPoints.clear();
    m_bins.push_back(bin);
    while (!m_bins.empty() && bin.x - m_bins.front().x > m_window + m_bin)
        m_bins.pop_front();
    UpdateRate();
}

// The rate from the summaries of the current rate's frames: the longest span whose slope the shorter ones
// agree with, so that a steady rate is known finely and a changing one from its last seconds.
void DriftTrend::UpdateRate()
{
    const Bin& newest = m_bins.back();
    if (newest.x - m_segmentStart < 2 * m_span)
        return;
    const double scatter = Scatter();
    if (!std::isfinite(scatter))
        return;
    // What the frames' scatter makes of the summaries, or their own where it is clearly more (the frames do
    // not scatter each on its own).
    const double white = TRIMMED_SPREAD * LineScatter();
    const double binNoise = BinNoise();
    const double noise = binNoise > BIN_NOISE_MORE * white ? binNoise : white;
    SplitBins(noise);
    std::vector<Fit> fits;
    Fit chosen;
    double chosenFrom = newest.x;
    for (const double seconds : WINDOWS)
    {
        const double from = std::max(newest.x - seconds * m_second, m_segmentStart);
        const Fit fit = FitBins(from, noise);
        if (!fit.valid)
            continue;
        bool agrees = true;
        for (const Fit& shorter : fits)
            agrees = agrees && std::abs(fit.slope - shorter.slope) <= AGREE * shorter.error;
        if (!agrees)
            break;
        fits.push_back(fit);
        chosen = fit;
        chosenFrom = from;
        if (from <= m_segmentStart)
            break;
    }
    if (!chosen.valid)
        return;
    const Fit longest = FitBins(std::max(newest.x - m_window, m_segmentStart), noise);
    m_rate = chosen.slope;
    m_rateError = chosen.error;
    m_rateSpan = newest.x - chosenFrom;
    m_fittedFrom = chosenFrom;
    m_rateSpread = longest.valid ? std::abs(chosen.slope - longest.slope) : 0;
    m_longRate = longest.valid ? longest.slope : chosen.slope;
    m_longRateError = longest.valid ? longest.error : chosen.error;
}

// A step the frames were too scattered to show at once shows in the summaries of the seconds after it: where
// the last summaries of the current level lie, flat on either side, at two levels further apart than their
// scatter allows, those after the step count as a level of their own for the rate, so that the step does not
// tilt its fit.
void DriftTrend::SplitBins(double noise)
{
    size_t count = 0;
    while (count < m_bins.size() && count < SPLIT_BINS)
    {
        const Bin& bin = m_bins[m_bins.size() - 1 - count];
        if (bin.level != m_binLevel || bin.segment != m_segment)
            break;
        ++count;
    }
    if (count < 2 * SPLIT_SIDE)
        return;
    const size_t first = m_bins.size() - count;
    const double origin = m_bins[first].x;
    // The residuals from the rate, and what each side's own line makes of them.
    struct Sums
    {
        double w = 0, x = 0, y = 0, xx = 0, xy = 0;
        void Add(double k, double at, double r)
        {
            w += k;
            x += k * at;
            y += k * r;
            xx += k * at * at;
            xy += k * at * r;
        }
        bool Flat(double noise) const
        {
            const double cxx = xx - x * x / w;
            if (cxx <= 0)
                return true;
            const double slope = (xy - x * y / w) / cxx;
            return std::abs(slope) <= ERRORS * noise / std::sqrt(cxx);
        }
    };
    std::vector<double> residuals;
    for (size_t i = first; i < m_bins.size(); ++i)
        residuals.push_back(m_bins[i].y - m_rate * (m_bins[i].x - origin));
    double bestScore = 0;
    size_t best = 0;
    for (size_t split = SPLIT_SIDE; split + SPLIT_SIDE <= count; ++split)
    {
        Sums before;
        Sums after;
        for (size_t i = 0; i < count; ++i)
            (i < split ? before : after).Add(m_bins[first + i].k, m_bins[first + i].x - origin, residuals[i]);
        const double apart = after.y / after.w - before.y / before.w;
        const double error = noise * std::sqrt(1 / before.w + 1 / after.w);
        const double score = std::abs(apart) / error;
        if (score > bestScore && std::abs(apart) > m_calm && before.Flat(noise) && after.Flat(noise))
        {
            bestScore = score;
            best = split;
        }
    }
    if (bestScore <= SPLIT_ERRORS)
        return;
    m_binLevel = ++m_levelIds;
    for (size_t i = first + best; i < m_bins.size(); ++i)
        m_bins[i].level = m_binLevel;
}

// A least-squares line through the current rate's summaries from `from` on, one level of its own for each
// level, each summary weighed by its frames; summaries far off it left out and it fitted again. `noise`:
// the scatter of a summary of one frame.
DriftTrend::Fit DriftTrend::FitBins(double from, double noise) const
{
    struct Sums
    {
        double w = 0;
        double x = 0;
        double y = 0;
        double xx = 0;
        double xy = 0;
    };
    std::vector<const Bin*> bins;
    for (const Bin& bin : m_bins)
        if (bin.segment == m_segment && bin.x >= from)
            bins.push_back(&bin);
    Fit fit;
    if (bins.size() < 3 || bins.back()->x - bins.front()->x < m_span)
        return fit;
    const double origin = bins.front()->x;
    std::vector<bool> used(bins.size(), true);
    double slope = 0;
    double spread = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<std::pair<int, Sums>> levels;
        for (size_t i = 0; i < bins.size(); ++i)
        {
            if (!used[i])
                continue;
            const Bin& bin = *bins[i];
            if (levels.empty() || levels.back().first != bin.level)
                levels.emplace_back(bin.level, Sums{});
            Sums& s = levels.back().second;
            const double x = bin.x - origin;
            s.w += bin.k;
            s.x += bin.k * x;
            s.y += bin.k * bin.y;
            s.xx += bin.k * x * x;
            s.xy += bin.k * x * bin.y;
        }
        double cxx = 0;
        double cxy = 0;
        for (const auto& [level, s] : levels)
        {
            cxx += s.xx - s.x * s.x / s.w;
            cxy += s.xy - s.x * s.y / s.w;
        }
        if (cxx <= 0)
            return fit;
        slope = cxy / cxx;
        spread = cxx;
        if (pass == 1)
            break;
        // How far each summary lies off its level's line, for its frames.
        std::vector<double> offs(bins.size(), 0);
        std::vector<double> deviations;
        size_t l = 0;
        for (size_t i = 0; i < bins.size(); ++i)
        {
            while (levels[l].first != bins[i]->level)
                ++l;
            const Sums& s = levels[l].second;
            offs[i] =
                (bins[i]->y - s.y / s.w - slope * (bins[i]->x - origin - s.x / s.w)) * std::sqrt(bins[i]->k);
            deviations.push_back(std::abs(offs[i]));
        }
        const double deviation = std::max(Median(deviations), m_grain);
        bool any = false;
        for (size_t i = 0; i < bins.size(); ++i)
            if (std::abs(offs[i]) > BIN_OFF * deviation)
            {
                used[i] = false;
                any = true;
            }
        if (!any)
            break;
    }
    fit.valid = true;
    fit.slope = slope;
    fit.error = noise / std::sqrt(spread);
    return fit;
}

// The scatter of a summary of one frame, from how neighbouring summaries of one level bend (which a slope,
// right or wrong, does not change), each by its frames; unknown (0) until there are a few.
double DriftTrend::BinNoise() const
{
    std::vector<double> bends;
    for (size_t i = m_bins.size(); i >= 3 && bends.size() < BIN_BENDS; --i)
    {
        const Bin& a = m_bins[i - 3];
        const Bin& b = m_bins[i - 2];
        const Bin& c = m_bins[i - 1];
        if (a.segment != c.segment || a.level != c.level || b.level != c.level)
            continue;
        bends.push_back(std::abs(c.y - 2 * b.y + a.y) / std::sqrt(1 / a.k + 4 / b.k + 1 / c.k));
    }
    if (bends.size() < BIN_BENDS_LEAST)
        return 0;
    // The median of an absolute normal deviation is 0.6745 of the deviation.
    const double known = static_cast<double>(bends.size());
    return Median(std::move(bends)) / 0.6745 * (1 + 0.5 / std::sqrt(known));
}

std::vector<const DriftTrend::Point*> DriftTrend::ValuePoints(bool waiting, bool near) const
{
    std::vector<const Point*> points;
    if (!m_piece.young)
    {
        for (const Point& point : m_recent)
            points.push_back(&point);
    }
    else
    {
        for (const Point& point : m_piece.first)
            points.push_back(&point);
        // A level just begun is read from all its waiting frames, so that a burst at its start moves nothing;
        // once it has frames of its own, from those close after the first, so that a change still to be
        // judged moves nothing.
        const size_t end = waiting ? NextLoss() : 0;
        const double front = m_pending.empty() ? 0 : m_pending.front().x;
        for (size_t i = 0;
             i < end && (m_piece.first.size() < YOUNG_KNOWN || m_pending[i].x - front <= m_short); ++i)
            points.push_back(&m_pending[i]);
    }
    if (!near || points.size() <= YOUNG_KNOWN)
        return points;
    // A value read far from where the points lie goes by the rate: the more the rate may be off, the
    // closer the points it is read from, down to where their scatter would count for more.
    const double scatter = Scatter();
    const double spread = (points.back()->x - points.front()->x) / static_cast<double>(points.size());
    double span = 2 * m_span;
    if (std::isfinite(scatter) && std::isfinite(m_rateError) && m_rateError > 0 && spread > 0)
        span =
            std::cbrt(2 * std::pow(EVEN_MEDIAN_SPREAD * scatter, 2) * spread / (m_rateError * m_rateError));
    span = std::clamp(span, m_span, m_anchorSpan);
    size_t from = 0;
    while (points.size() - from > YOUNG_KNOWN && points.back()->x - points[from]->x > span)
        ++from;
    points.erase(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(from));
    return points;
}

DriftTrend::Anchor DriftTrend::AnchorOf(const std::vector<const Point*>& points, bool judged) const
{
    Anchor anchor;
    if (points.empty())
        return anchor;
    for (const Point* point : points)
        anchor.x += point->x / static_cast<double>(points.size());
    // Of frames judged, the mean of the middle half: even scatter counts for nearly as much as in a plain
    // mean, and what is left of a burst moves nothing. Of frames waiting to be judged, their median, which a
    // burst of up to half of them does not move.
    std::vector<double> values;
    for (const Point* point : points)
        values.push_back(point->y + m_rate * (anchor.x - point->x));
    anchor.y = judged ? MiddleMean(std::move(values)) : Median(std::move(values));
    anchor.count = static_cast<double>(points.size());
    return anchor;
}

// The current piece's value at `x`, as its points show it on the rate.
double DriftTrend::Value(double x, bool waiting, double* error) const
{
    const Anchor anchor = AnchorOf(ValuePoints(waiting, true), !waiting || !m_piece.young);
    const double rateError = std::isfinite(m_rateError) ? m_rateError : 0;
    if (anchor.count == 0)
    {
        if (error)
            *error = INFINITY;
        return m_lastEnd + m_rate * (x - m_piece.x0);
    }
    if (error)
    {
        const double scatter = Scatter();
        *error =
            std::sqrt((std::isfinite(scatter) ? std::pow(MIDDLE_SPREAD * scatter, 2) / anchor.count : 0) +
                      std::pow(rateError * (x - anchor.x), 2));
    }
    return anchor.y + m_rate * (x - anchor.x);
}

// The current piece's value where it starts.
double DriftTrend::PieceStart(bool waiting) const
{
    const Anchor anchor =
        m_piece.young ? AnchorOf(ValuePoints(waiting, false), !waiting || !m_piece.young) : m_piece.start;
    if (anchor.count == 0)
        return m_lastEnd;
    return anchor.y + m_rate * (m_piece.x0 - anchor.x);
}

// What the drift has made from the sound's start to `x`, and its standard error: on each piece from where
// it starts, the steps between levels left out, and where a rate came on without a step, the difference
// there.
std::pair<double, double> DriftTrend::Drift(double x) const
{
    const bool young = m_piece.young || m_recent.empty();
    const std::pair<double, double> piece = young ? std::pair<double, double>{0, 0} : PieceDrift(x, false);
    double inPiece = 0;
    double junction = m_continuous ? m_junction : 0;
    if (young)
    {
        Anchor anchor = AnchorOf(ValuePoints(true, false), !m_piece.young);
        if (anchor.count == 0)
            anchor = Anchor{m_piece.x0, m_lastEnd, 0};
        inPiece = m_rate * (x - m_piece.x0);
        if (FirstOfContinuousRate())
        {
            junction = anchor.y - m_junctionFrom;
            inPiece = m_rate * (x - anchor.x);
        }
    }
    else
    {
        if (FirstOfContinuousRate())
            junction = m_piece.start.y - m_junctionFrom;
        inPiece = piece.first;
    }
    const double rateError = std::isfinite(m_rateError) ? m_rateError : 0;
    // What goes at the current rate, all off by its error: the open edges, and a young piece's own.
    const double along = m_openEdges + (young ? x - m_piece.x0 : 0);
    const double variance = m_driftedVar + m_anchorVar + piece.second;
    return {m_drifted + junction + m_frozenEdges + m_rate * m_openEdges + inPiece,
            std::sqrt(variance + std::pow(m_edgeError + rateError * std::abs(along), 2))};
}

// Where the next level starts among the waiting frames: at the next loss.
size_t DriftTrend::NextLoss() const
{
    for (size_t i = 1; i < m_pending.size(); ++i)
        if (m_pending[i].loss)
            return i;
    return m_pending.size();
}

// How far stamps scatter about the line: from how the steps between neighbouring frames of one level
// change from one to the next (which a slope, right or wrong, does not change), the median of the last
// ones judged and those waiting, or of those waiting alone where they scatter more, as a standard
// deviation; unknown (infinite) until there are a few.
double DriftTrend::Scatter() const
{
    // Asked for many times a frame: kept until the frames it comes from change.
    if (m_scatterVersion == m_version)
        return m_scatterKept;
    std::vector<double> near;
    const size_t end = NextLoss();
    for (size_t i = 2; i < end; ++i)
        near.push_back(std::abs(m_pending[i].y - 2 * m_pending[i - 1].y + m_pending[i - 2].y));
    std::vector<double> all(m_bends.begin(), m_bends.end());
    all.insert(all.end(), near.begin(), near.end());
    // The frames about the one judged: a scatter that sets in shows there first.
    near.insert(near.end(), m_bends.end() - static_cast<std::ptrdiff_t>(std::min(m_bends.size(), NEAR_BENDS)),
                m_bends.end());
    double spanned = m_recent.empty() ? 0 : m_recent.back().x - m_recent.front().x;
    if (end > 0)
        spanned = std::max(spanned, m_pending[end - 1].x - m_pending.front().x);
    // Long frames give few bends: those of a few spans of a line do.
    double scatter = INFINITY;
    if (all.size() >= BENDS_LEAST || (!all.empty() && spanned >= 2 * m_span))
        scatter = FromBends(std::move(all));
    if (near.size() >= BENDS_LEAST)
        scatter = std::isfinite(scatter) ? std::max(scatter, FromBends(std::move(near))) : FromBends(near);
    m_scatterKept = std::isfinite(scatter) ? std::max(scatter, m_grain) : scatter;
    m_scatterVersion = m_version;
    return m_scatterKept;
}

// The frames' scatter over the last of them judged, as it is: the scatter their judgement takes is made
// larger where it is little known or sets in.
double DriftTrend::LineScatter() const
{
    if (m_bends.size() < BENDS_LEAST)
        return Scatter();
    std::vector<double> bends(m_bends.begin(), m_bends.end());
    const double known = static_cast<double>(bends.size());
    return std::max(Median(std::move(bends)) / BEND_DEVIATIONS * (1 + 0.5 / std::sqrt(known)), m_grain);
}

// What a median of `count` residuals may show without a change: their scatter, and the rate's own error over
// `along`, how far they lie on average from where the line was read.
double DriftTrend::Tolerance(size_t count, double scatter, double along) const
{
    const double rateError = std::isfinite(m_rateError) ? m_rateError : 0;
    return m_calm +
           ERRORS * (MEDIAN_SPREAD * scatter / std::sqrt(static_cast<double>(std::max<size_t>(count, 1))) +
                     rateError * along);
}

} // namespace platform::mivra
