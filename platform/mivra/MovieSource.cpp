#include "platform/mivra/MovieSource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/filtergraph/MediaSample.h"
#include "platform/mivra/Mivra.h"
#include "platform/mivra/PictureScaler.h"

namespace platform::mivra
{

using com::ComPtr;
using com::HRESULT;
using com::S_FALSE;
using com::S_OK;
using filtergraph::IMediaSample;
using filtergraph::MediaSample;
using filtergraph::MediaType;
using filtergraph::ReferenceTime;
using filtergraph::UNITS_PER_SECOND;

namespace
{

constexpr int VIDEO_QUEUE = 0;
constexpr int AUDIO_QUEUE = 1;
constexpr size_t QUEUE_LIMIT = 64;
// Damaged data: reads that fail this many times over at one place end the reading.
constexpr int STUCK_READS = 8;
// How far a stream's clock may step back, or past every stream, before it counts as a restart; AV_TIME_BASE
// units: back more than pictures reorder by, forward more than a stretch of damage or lost signal spans.
constexpr int64_t BACKWARD_JUMP = AV_TIME_BASE / 2;
constexpr int64_t FORWARD_JUMP = 10 * static_cast<int64_t>(AV_TIME_BASE);
// Where the source's clock jumps forward and stays a gap, the output holds the last picture and the sound
// goes silent, so that both keep their times. Sound runs on by its samples: whatever it misses would put
// everything after it out of step, so silence goes in once the sound laid falls this far behind its stamps,
// however many short losses that takes; and sound that runs ahead of them by more (a step, or a clock
// faster than the speed may change for) is left out. Only a difference that lasts counts: the sound
// is held back this long to show it, since muxers that stamp sound by its arrival move single stamps by
// more than the allowance; but what a packet the decoder could not use leaves is a loss, filled from half
// the allowance on as most frames after it show it. Pictures keep their times anyway; only one that would
// otherwise stand far past its length is held.
constexpr ReferenceTime SOUND_GAP = UNITS_PER_SECOND / 25;
constexpr ReferenceTime SOUND_HOLD = UNITS_PER_SECOND / 5;
// A sound clock that runs a little fast or slow is kept in step by playing the sound faster or slower, by
// at most one part in SPEED_PARTS: its samples are right, only counted against the wrong clock, and a cut
// or a silence would click. The drift is the trend of how far the stamps lie after the samples, followed
// frame by frame over seconds; a difference within SOUND_CALM is none. Once the drift has made half the
// allowance, beyond what the stamps' scatter could make, the sound is played at the clock's rate a stretch
// of SOUND_TAKE_UP at a time, and what the drift made before is taken up beside it, no faster than the
// trend is sure of it (to DRIFT_SURE of the speed). Stamps are taken to scatter by STAMP_GRAIN at least
// (some formats round them to whole milliseconds); a trend counts once it spans DRIFT_SPAN of sound and
// DRIFT_FRAMES frames, its slope and any change of it only where they pass DRIFT_ERRORS standard errors.
constexpr ReferenceTime SOUND_CALM = UNITS_PER_SECOND / 500;
constexpr ReferenceTime SOUND_TAKE_UP = UNITS_PER_SECOND;
constexpr int64_t SPEED_PARTS = 20;
constexpr ReferenceTime STAMP_GRAIN = UNITS_PER_SECOND / 2000;
constexpr ReferenceTime DRIFT_SPAN = UNITS_PER_SECOND / 2;
constexpr int DRIFT_FRAMES = 3;
constexpr double DRIFT_ERRORS = 4.5;
constexpr double DRIFT_SURE = 0.0005;
// The speed changes by SPEED_STEP at most from one stretch to the next, the stretch SOUND_STEP long where
// it does: a sudden change of a few percent would break the pitch of a steady tone.
constexpr double SPEED_STEP = 0.02;
constexpr ReferenceTime SOUND_STEP = UNITS_PER_SECOND / 10;
constexpr ReferenceTime PICTURE_GAP = UNITS_PER_SECOND / 2;
// Where the sound starts is what this many of its first frames agree on, as many as the hold sees; the
// packets read ahead to find them are at most READ_AHEAD.
constexpr size_t SOUND_START_FRAMES = 9;
constexpr size_t READ_AHEAD = 256;
// Silence goes out in pieces of at most this many seconds' worth.
constexpr int SILENCE_PIECES_PER_SECOND = 4;
// Converted samples waiting for delivery: enough to overlap conversion with what downstream does.
constexpr size_t SAMPLES_AHEAD = 2;
constexpr AVRational REFERENCE_TIME_BASE = {1, static_cast<int>(UNITS_PER_SECOND)};
// The conversion library's fast paths read and write rows in groups of up to 16 pixels.
constexpr int GROUP_PIXELS = 16;
constexpr long GROUP_SLACK = 64;

int GroupedRowBytes(int width)
{
    return (width + GROUP_PIXELS - 1) / GROUP_PIXELS * GROUP_PIXELS * 3;
}

// A decoder for the stream, or null.
AVCodecContext* OpenDecoder(const AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder)
        return nullptr;
    decoder->thread_count = 0;
    if (avcodec_parameters_to_context(decoder, stream->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0)
        avcodec_free_context(&decoder);
    return decoder;
}

std::pair<AVPixelFormat, bool> PlainFormat(AVPixelFormat format)
{
    switch (format)
    {
    case AV_PIX_FMT_YUVJ420P:
        return {AV_PIX_FMT_YUV420P, true};
    case AV_PIX_FMT_YUVJ422P:
        return {AV_PIX_FMT_YUV422P, true};
    case AV_PIX_FMT_YUVJ444P:
        return {AV_PIX_FMT_YUV444P, true};
    case AV_PIX_FMT_YUVJ440P:
        return {AV_PIX_FMT_YUV440P, true};
    case AV_PIX_FMT_YUVJ411P:
        return {AV_PIX_FMT_YUV411P, true};
    default:
        return {format, false};
    }
}

class VideoStream final : public MovieStream
{
public:
    VideoStream(MovieSource* source, std::recursive_mutex& lock, int width, int height,
                double framesPerSecond)
        : MovieStream(source, lock, "Video", VIDEO_QUEUE), m_width(width), m_height(height),
          m_frameTime(static_cast<ReferenceTime>(UNITS_PER_SECOND / framesPerSecond)),
          m_framesPerSecond(framesPerSecond)
    {
    }

    HRESULT GetMediaType(MediaType* type) override
    {
        *type = filtergraph::MakeVideoType(m_width, m_height, m_framesPerSecond);
        return S_OK;
    }

protected:
    HRESULT Convert(AVFrame* frame, ComPtr<IMediaSample>& sample) override
    {
        const int rowBytes = filtergraph::Rgb24RowBytes(m_width);
        const long imageBytes = static_cast<long>(rowBytes) * m_height;
        // The slack past the picture is for readers that fetch whole groups of pixels past a row's end.
        sample = MediaSample::Create(imageBytes + GROUP_SLACK);
        if (!sample)
            return com::E_OUTOFMEMORY;
        sample->SetActualDataLength(imageBytes);
        if (!m_scaler.IsOpen() || frame->width != m_inWidth || frame->height != m_inHeight ||
            frame->format != m_inFormat)
        {
            m_inWidth = frame->width;
            m_inHeight = frame->height;
            m_inFormat = frame->format;
            // Full-range formats are read as their limited-range twins with the range given apart.
            const auto [format, fullRange] = PlainFormat(static_cast<AVPixelFormat>(frame->format));
            // Pictures keep their size here (the encoder scales them), so the fastest filter loses nothing.
            const int flags =
                frame->width == m_width && frame->height == m_height ? SWS_FAST_BILINEAR : SWS_BICUBIC;
            m_scaler.Open(frame->width, frame->height, format, m_width, m_height, AV_PIX_FMT_BGR24, flags,
                          fullRange);
        }
        if (!m_scaler.IsOpen())
            return com::E_FAIL;
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // Bottom-up rows: the picture's top row is the last of the sample.
        uint8_t* bottomUp = data + static_cast<ptrdiff_t>(rowBytes) * (m_height - 1);
        if (rowBytes >= GroupedRowBytes(m_width))
        {
            if (!m_scaler.FrameToPlane(frame, bottomUp, -rowBytes))
                return com::E_FAIL;
        }
        else
        {
            // The scaler writes whole groups of pixels, past the end of a row whose padding cannot hold
            // them, into the start of the next: such rows go through a buffer with room for the groups.
            const int stride = GroupedRowBytes(m_width);
            m_rows.resize(static_cast<size_t>(stride) * m_height + GROUP_SLACK);
            if (!m_scaler.FrameToPlane(frame, m_rows.data(), stride))
                return com::E_FAIL;
            const size_t pictureBytes = static_cast<size_t>(m_width) * 3;
            for (int y = 0; y < m_height; ++y)
                std::memcpy(bottomUp - static_cast<ptrdiff_t>(rowBytes) * y,
                            m_rows.data() + static_cast<size_t>(stride) * y, pictureBytes);
        }
        const ReferenceTime start = FrameTime(frame);
        const ReferenceTime stop = start + m_frameTime;
        sample->SetTime(&start, &stop);
        m_lastPicture = sample;
        m_lastStop = stop;
        return S_OK;
    }

    // The last picture again, for the output frames up to the next one.
    ComPtr<IMediaSample> FillGap(ReferenceTime next) override
    {
        if (!m_lastPicture || next - m_lastStop <= PICTURE_GAP)
            return nullptr;
        ComPtr<IMediaSample> held = MediaSample::Create(m_lastPicture->GetSize());
        if (!held)
            return nullptr;
        uint8_t* from = nullptr;
        uint8_t* to = nullptr;
        m_lastPicture->GetPointer(&from);
        held->GetPointer(&to);
        std::memcpy(to, from, static_cast<size_t>(m_lastPicture->GetSize()));
        held->SetActualDataLength(m_lastPicture->GetActualDataLength());
        const ReferenceTime start = std::max(m_lastStop, next - m_frameTime);
        held->SetTime(&start, &next);
        m_lastStop = next;
        return held;
    }

private:
    const int m_width;
    const int m_height;
    const ReferenceTime m_frameTime;
    const double m_framesPerSecond;
    PictureScaler m_scaler;
    std::vector<uint8_t> m_rows; // pictures whose rows the sample cannot take straight from the scaler
    int m_inWidth = 0;
    int m_inHeight = 0;
    int m_inFormat = -1;
    ComPtr<IMediaSample> m_lastPicture; // read again for a held copy, never written once converted
    ReferenceTime m_lastStop = 0;
};

// Where `values` agree: the first of them where it lies within the middle half of the others, else the
// median of them all. One value out of line moves nothing, and a first in line with the others stands as it
// is.
int64_t CentralFirst(std::vector<int64_t> values)
{
    const int64_t first = values.front();
    std::vector<int64_t> others(values.begin() + 1, values.end());
    if (others.size() < 2)
        return first;
    std::sort(others.begin(), others.end());
    const size_t quarter = (others.size() - 1) / 4;
    if (first >= others[quarter] && first <= others[others.size() - 1 - quarter])
        return first;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The trend of how far a sound's stamps lie after its samples: a line through one point a frame (where the
// frame lies among the sound's samples, and how far its stamp lies after that), over every frame since the
// sound's clock last changed its rate. Its slope is the drift of that clock. A step (a loss, a jump, a
// join, at once or over a few frames) starts a level of its own on the same slope, so that it never counts
// as drift. Where most of the last frames part from the line by more than their scatter allows, they are
// set apart until they show whether they follow its slope at another level (a step) or a slope of their
// own (a new rate, from which the line starts again); until then the trend is not steady.
class DriftTrend final
{
public:
    struct Reading
    {
        bool steady = false;
        bool proven = false; // beyond the frames that started it, where they were set apart
        double slope = 0;    // how much faster the stamps run than the samples
        double slopeError = 0;
        double owed = 0; // samples the drift has made that the speed has not taken up
        double owedError = 0;
    };

    // In samples: a difference that is none, the least scatter of stamps, the least span of a trend, and
    // how long after a loss a change is the loss's.
    DriftTrend(int64_t calm, int64_t grain, int64_t span, int64_t hold)
        : m_calm(static_cast<double>(calm)), m_grain(static_cast<double>(grain)),
          m_span(static_cast<double>(span)), m_hold(static_cast<double>(hold))
    {
    }

    // The frames from the next on follow a loss: a level of their own.
    void Break() { m_broken = true; }

    // A frame at `place` (samples of the sound before it) stamped `offset` samples after it.
    void Add(int64_t place, int64_t offset)
    {
        const Point point{static_cast<double>(place), static_cast<double>(offset), m_broken};
        if (m_broken)
            m_breakAt = point.x;
        m_broken = false;
        m_last = point.x;
        if (point.level)
            m_apart.clear();
        if (!m_apart.empty())
        {
            m_apart.push_back(point);
            Settle();
            return;
        }
        Take(point);
        const Fit line = Fitted();
        const size_t level = LevelStart();
        const size_t parted = Parting(m_recent, level, line.slope, line.level, Scatter());
        if (parted == NONE)
            return;
        // A change that comes with a loss is the loss's.
        if (m_recent[parted].x - m_breakAt <= m_hold)
        {
            m_recent[parted].level = true;
            return;
        }
        m_apart.assign(m_recent.begin() + static_cast<ptrdiff_t>(parted), m_recent.end());
        m_recent.erase(m_recent.begin() + static_cast<ptrdiff_t>(parted), m_recent.end());
        m_points -= static_cast<double>(m_apart.size());
    }

    // Whether `samples` put in (taken out where negative) before frames stamped as `frames` (place and
    // offset, as Add takes them) make up for the drift: the trend is steady, drifts that way, and most of
    // the frames lie on its line.
    bool Drifted(const std::vector<std::pair<int64_t, int64_t>>& frames, int64_t samples) const
    {
        const Fit line = Fitted();
        if (!m_apart.empty() || frames.empty() || std::abs(line.slope) < RATE_FLOOR ||
            (line.slope > 0) != (samples > 0))
            return false;
        std::vector<double> parted;
        for (const auto& [place, offset] : frames)
            parted.push_back(
                std::abs(Residual(Point{static_cast<double>(place), static_cast<double>(offset), false},
                                  line.slope, line.level)));
        std::nth_element(parted.begin(), parted.begin() + static_cast<ptrdiff_t>(parted.size() / 2),
                         parted.end());
        const double tolerance =
            m_calm + DRIFT_ERRORS * 1.25 * Scatter() / std::sqrt(static_cast<double>(parted.size()));
        return parted[parted.size() / 2] <= tolerance;
    }

    // The trend for the frame at `place`, with `stretched` samples put in before it since the sound began.
    Reading Read(int64_t place, int64_t stretched) const
    {
        const Fit line = Fitted();
        Reading reading;
        reading.steady = m_apart.empty() && m_points >= DRIFT_FRAMES && m_last - m_origin >= m_span;
        reading.proven = reading.steady && m_last - m_provenFrom >= m_span;
        reading.slope = line.slope;
        reading.slopeError = line.cxx > 0 ? Scatter() / std::sqrt(line.cxx) : INFINITY;
        reading.owed = Owed(line.slope, static_cast<double>(place), static_cast<double>(stretched));
        reading.owedError = reading.slopeError * (static_cast<double>(place) - m_origin);
        return reading;
    }

private:
    static constexpr size_t NONE = SIZE_MAX;
    // Points kept apart from the sums, so that the last of them can still be set apart or start a level.
    static constexpr size_t RECENT = 128;
    static constexpr size_t SCATTER_POINTS = 128;
    static constexpr size_t SCATTER_LEAST = 16;
    // Frames set apart that follow the line's slope to within STEP_SLOPE are a step; a change of rate is told
    // from RATE_FLOOR on; frames stay apart for APART_MOST times the least span of a trend at most.
    static constexpr double STEP_SLOPE = 0.005;
    static constexpr double RATE_FLOOR = 0.001;
    static constexpr double APART_MOST = 8;

    struct Point
    {
        double x;
        double y;
        bool level; // the first of a level
    };

    // Sums of one level, kept as running means and co-moments.
    struct Sums
    {
        double n = 0;
        double mx = 0;
        double my = 0;
        double cxx = 0;
        double cxy = 0;

        void Add(double x, double y)
        {
            n += 1;
            const double dx = x - mx;
            mx += dx / n;
            my += (y - my) / n;
            cxx += dx * (x - mx);
            cxy += dx * (y - my);
        }
    };

    // The line: its slope over all levels, their spread in place, and the last level.
    struct Fit
    {
        double slope = 0;
        double cxx = 0;
        Sums level;
    };

    Fit Fitted() const
    {
        Fit fit{0, m_closedCxx, m_level};
        double cxy = m_closedCxy;
        for (const Point& point : m_recent)
        {
            if (point.level)
            {
                fit.cxx += fit.level.cxx;
                cxy += fit.level.cxy;
                fit.level = Sums{};
            }
            fit.level.Add(point.x, point.y);
        }
        fit.cxx += fit.level.cxx;
        cxy += fit.level.cxy;
        fit.slope = fit.cxx > 0 ? cxy / fit.cxx : 0;
        return fit;
    }

    void Take(const Point& point)
    {
        m_recent.push_back(point);
        m_points += 1;
        if (m_recent.size() <= RECENT)
            return;
        const Point& oldest = m_recent.front();
        if (oldest.level)
        {
            m_closedCxx += m_level.cxx;
            m_closedCxy += m_level.cxy;
            m_level = Sums{};
        }
        m_level.Add(oldest.x, oldest.y);
        m_recent.pop_front();
    }

    // Where the last level starts among the recent points.
    size_t LevelStart() const
    {
        for (size_t i = m_recent.size(); i > 0; --i)
            if (m_recent[i - 1].level)
                return i - 1;
        return 0;
    }

    static double Residual(const Point& point, double slope, const Sums& level)
    {
        return point.y - level.my - slope * (point.x - level.mx);
    }

    // Where the last of `points` from `from` on start to part from the line, most of them by more than
    // their scatter allows, over four, eight, sixteen ... of them; NONE where they do not.
    size_t Parting(const std::deque<Point>& points, size_t from, double slope, const Sums& level,
                   double scatter) const
    {
        std::vector<double> residuals;
        for (size_t count = 4; count <= points.size() - from; count *= 2)
        {
            const size_t first = points.size() - count;
            residuals.clear();
            for (size_t i = first; i < points.size(); ++i)
                residuals.push_back(Residual(points[i], slope, level));
            std::sort(residuals.begin(), residuals.end());
            const double tolerance =
                m_calm + DRIFT_ERRORS * 1.25 * scatter / std::sqrt(static_cast<double>(count));
            const double sign = residuals[count / 2 - 1] > tolerance ? 1
                                : residuals[count / 2] < -tolerance  ? -1
                                                                     : 0;
            if (sign == 0)
                continue;
            size_t at = first;
            while (sign * Residual(points[at], slope, level) <= tolerance)
                ++at;
            return at;
        }
        return NONE;
    }

    // How far stamps scatter about the line: from how the steps between neighbouring frames of one level
    // change from one to the next (which a slope, right or wrong, does not change), the median of the last
    // ones, as a standard deviation; unknown (infinite) until there are a few.
    double Scatter() const
    {
        std::vector<double> bends;
        const auto bend = [&](const std::deque<Point>& points, size_t i)
        {
            if (!points[i].level && !points[i - 1].level)
                bends.push_back(std::abs(points[i].y - 2 * points[i - 1].y + points[i - 2].y));
        };
        for (size_t i = 2; i < m_recent.size(); ++i)
            bend(m_recent, i);
        for (size_t i = 2; i < m_apart.size(); ++i)
            bend(m_apart, i);
        // Long frames give few bends: those of a few spans of a trend do.
        const double spanned = m_recent.empty() ? 0 : m_recent.back().x - m_recent.front().x;
        if (bends.size() < SCATTER_LEAST && (bends.empty() || spanned < 2 * m_span))
            return INFINITY;
        const size_t from = bends.size() > SCATTER_POINTS ? bends.size() - SCATTER_POINTS : 0;
        const auto middle = bends.begin() + static_cast<ptrdiff_t>(from + (bends.size() - from) / 2);
        std::nth_element(bends.begin() + static_cast<ptrdiff_t>(from), middle, bends.end());
        // The median of such a change is 1.65 standard deviations of normal scatter; from few of them it
        // may be less than the scatter, so it is taken larger.
        const double known = static_cast<double>(bends.size() - from);
        return std::max(*middle / 1.65 * (1 + 1.5 / std::sqrt(known)), m_grain);
    }

    // What the drift has made since the sound began, as far as the speed has not taken it up.
    double Owed(double slope, double x, double stretched) const
    {
        return slope * (x - m_origin) + m_carried - stretched;
    }

    // The frames set apart, once they show it: a level of their own on the line's slope, or a new line.
    void Settle()
    {
        Sums own;
        for (const Point& point : m_apart)
            own.Add(point.x, point.y);
        const double scatter = Scatter();
        const double slope = own.cxx > 0 ? own.cxy / own.cxx : 0;
        // A change among them: those before it were on the way.
        const size_t parted = Parting(m_apart, 0, slope, own, scatter);
        if (parted != NONE)
        {
            m_apart.erase(m_apart.begin(), m_apart.begin() + static_cast<ptrdiff_t>(parted));
            return;
        }
        if (m_apart.size() < 3)
            return;
        const Fit line = Fitted();
        const double error = DRIFT_ERRORS * scatter / std::sqrt(own.cxx);
        const double apart = std::abs(slope - line.slope);
        // Frames that stay apart without showing a rate of their own are a step.
        if (error + apart <= STEP_SLOPE || m_apart.back().x - m_apart.front().x > APART_MOST * m_span)
        {
            m_apart.front().level = true;
            for (const Point& point : m_apart)
                Take(point);
            m_apart.clear();
        }
        else if (apart > error + RATE_FLOOR)
            Restart(line);
    }

    // The frames set apart start the line again; what the drift made until they came and the speed has not
    // taken up stays owed, where the line was a drift that the speed may follow.
    void Restart(const Fit& line)
    {
        const double from = m_apart.front().x;
        const bool followed = m_points >= DRIFT_FRAMES && std::abs(line.slope) * SPEED_PARTS <= 1;
        if (followed)
            m_carried += line.slope * (from - m_origin);
        m_origin = from;
        m_provenFrom = m_apart.back().x;
        m_recent.clear();
        m_level = Sums{};
        m_closedCxx = 0;
        m_closedCxy = 0;
        m_points = 0;
        m_apart.front().level = true;
        for (const Point& point : m_apart)
            Take(point);
        m_apart.clear();
    }

    const double m_calm;
    const double m_grain;
    const double m_span;
    const double m_hold;
    std::deque<Point> m_recent; // the line's last points, not yet in the sums
    std::deque<Point> m_apart;  // frames that part from the line, until they show how
    Sums m_level;               // the last level's points before the recent ones
    double m_closedCxx = 0;     // the levels before it
    double m_closedCxy = 0;
    double m_points = 0;     // on the line
    double m_origin = 0;     // where the line starts
    double m_provenFrom = 0; // the last of the frames set apart that started it
    double m_last = 0;       // where the last frame lies
    double m_carried = 0;    // what the drift made on the lines before
    double m_breakAt = -INFINITY;
    bool m_broken = false;
};

class AudioStream final : public MovieStream
{
public:
    AudioStream(MovieSource* source, std::recursive_mutex& lock, int sampleRate)
        : MovieStream(source, lock, "Audio", AUDIO_QUEUE), m_sampleRate(sampleRate),
          m_trend(Samples(SOUND_CALM), Samples(STAMP_GRAIN), Samples(DRIFT_SPAN), Samples(SOUND_HOLD))
    {
    }
    ~AudioStream() override
    {
        swr_free(&m_resampler);
        av_channel_layout_uninit(&m_inLayout);
    }

    HRESULT GetMediaType(MediaType* type) override
    {
        *type = filtergraph::MakeAudioType(static_cast<uint32_t>(m_sampleRate), 2, 16);
        return S_OK;
    }

protected:
    // The frame is held as decoded and converted once it is due, so that a change of speed decided then
    // acts on it.
    HRESULT Convert(AVFrame* frame, ComPtr<IMediaSample>& sample) override
    {
        if (m_failure != S_OK)
            return m_failure;
        if (frame->nb_samples <= 0)
            return S_FALSE;
        const ReferenceTime stamp = FrameTime(frame);
        const bool stamped = frame->best_effort_timestamp != AV_NOPTS_VALUE;
        Frame decoded(av_frame_alloc());
        if (!decoded)
            return com::E_OUTOFMEMORY;
        av_frame_move_ref(decoded.get(), frame);
        Hold(std::move(decoded), stamp, stamped);
        sample = Release(false);
        return sample ? S_OK : m_failure != S_OK ? m_failure : S_FALSE;
    }

    // Every held frame goes out; then what the resampler still holds goes on after the last.
    HRESULT Flush(ComPtr<IMediaSample>& sample) override
    {
        sample = Release(true);
        if (sample || m_failure != S_OK)
            return sample ? S_OK : m_failure;
        const int capacity = m_resampler && !m_flushed ? swr_get_out_samples(m_resampler, 0) : 0;
        m_flushed = true;
        if (capacity <= 0)
            return S_FALSE;
        ComPtr<IMediaSample> rest = MediaSample::Create(capacity * BYTES_PER_FRAME);
        if (!rest)
            return com::E_OUTOFMEMORY;
        uint8_t* data = nullptr;
        rest->GetPointer(&data);
        const int produced = swr_convert(m_resampler, &data, capacity, nullptr, 0);
        if (produced <= 0)
            return S_FALSE;
        Finish(rest, produced, Laid());
        sample = std::move(rest);
        return S_OK;
    }

    // What is due before the frame at `next` is taken in: held sound, or the silence before it, once
    // SOUND_HOLD of sound is held after it.
    ComPtr<IMediaSample> FillGap(ReferenceTime /*next*/) override { return Release(false); }

    void Lost() override { m_lost = true; }

private:
    static constexpr int BYTES_PER_FRAME = 4; // 16-bit stereo

    struct FreeFrame
    {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    using Frame = std::unique_ptr<AVFrame, FreeFrame>;

    // A frame kept back until the frames after it show whether its stamp parts from where it is laid for
    // good; decoded until it is due, converted from then on.
    struct Held
    {
        Frame decoded;
        ComPtr<IMediaSample> sample;
        int frames;    // output samples: those it comes to at the output's rate until converted
        int64_t stamp; // in samples from the output's start
        bool stamped;
        int nominal;   // the output samples it comes to at the plain speed
        int64_t place; // the sound's samples before it, at the output's rate
        bool lossBefore;
    };

    // The compensation the resampler is still carrying out, in output samples.
    struct Stretch
    {
        int64_t delta = 0;
        int64_t distance = 0;
        // Output samples the resampler goes on for at its speed, until the next stretch takes over.
        int64_t beyond = 0;
    };

    int64_t Samples(ReferenceTime time) const { return av_rescale(time, m_sampleRate, UNITS_PER_SECOND); }

    bool SameInput(const AVFrame* frame) const
    {
        return frame->format == m_inFormat && frame->sample_rate == m_inRate &&
               av_channel_layout_compare(&frame->ch_layout, &m_inLayout) == 0;
    }

    bool OpenResampler(const AVFrame* frame)
    {
        m_inFormat = frame->format;
        m_inRate = frame->sample_rate;
        av_channel_layout_uninit(&m_inLayout);
        if (av_channel_layout_copy(&m_inLayout, &frame->ch_layout) < 0)
            return false;
        AVChannelLayout in{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            av_channel_layout_copy(&in, &frame->ch_layout) < 0)
            av_channel_layout_default(&in,
                                      frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 2);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        const int r =
            swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_S16, m_sampleRate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r < 0 || swr_init(m_resampler) < 0)
            return false;
        // A new resampler starts at the plain speed: the stretch under way goes on in it.
        if (m_stretch.distance > 0 && !Compensate(m_stretch))
            m_stretch = Stretch{};
        return true;
    }

    void Hold(Frame decoded, ReferenceTime stamp, bool stamped)
    {
        const int frames =
            decoded->sample_rate > 0
                ? static_cast<int>(av_rescale(decoded->nb_samples, m_sampleRate, decoded->sample_rate))
                : decoded->nb_samples;
        // Each frame but the sound's first (where it starts is its own) goes into the trend as it comes, so
        // that the trend sees the held frames too.
        if (m_lost)
            m_trend.Break();
        if (stamped && m_placed > 0)
            m_trend.Add(m_placed, Samples(stamp) - m_placed);
        m_held.push_back(
            Held{std::move(decoded), nullptr, frames, Samples(stamp), stamped, frames, m_placed, m_lost});
        m_heldFrames += frames;
        m_placed += frames;
        m_lost = false;
    }

    // Converts the first held frame; false when it cannot be (m_failure says why).
    bool ConvertFront()
    {
        Held& front = m_held.front();
        AVFrame* frame = front.decoded.get();
        // Joined recordings change their sound mid-stream; a resampler set up for other input would read
        // past the frame's planes. The few samples the old one still holds back are dropped.
        if (m_resampler && !SameInput(frame))
            swr_free(&m_resampler);
        if (!m_resampler && !OpenResampler(frame))
        {
            m_failure = com::E_FAIL;
            return false;
        }
        const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
        ComPtr<IMediaSample> converted = MediaSample::Create(std::max(capacity, 1) * BYTES_PER_FRAME);
        if (!converted)
        {
            m_failure = com::E_OUTOFMEMORY;
            return false;
        }
        uint8_t* data = nullptr;
        converted->GetPointer(&data);
        const int produced =
            std::max(swr_convert(m_resampler, &data, capacity,
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples),
                     0);
        Stretched(produced);
        m_stretched += produced - front.nominal;
        m_heldFrames += produced - front.frames;
        front.frames = produced;
        front.sample = std::move(converted);
        front.decoded.reset();
        return true;
    }

    // The least and the greatest of how far the held frames' stamps lie after where they are laid, in
    // samples; both 0 when none has a stamp. Before the sound has started, both are where its first frames
    // agree that it starts (the first frame's own difference where it is in line with theirs): sound that
    // starts late has its silence before it at once, shown by all its frames, while one stamp out of line,
    // the first or another, early or late, moves nothing.
    std::pair<int64_t, int64_t> Parting() const
    {
        int64_t least = INT64_MAX;
        int64_t greatest = INT64_MIN;
        std::vector<int64_t> first;
        int64_t at = m_laid;
        for (const Held& held : m_held)
        {
            if (held.stamped && !m_started)
                first.push_back(held.stamp - at);
            else if (held.stamped)
            {
                least = std::min(least, held.stamp - at);
                greatest = std::max(greatest, held.stamp - at);
            }
            at += held.frames;
        }
        if (!first.empty())
        {
            const int64_t start = CentralFirst(first);
            return {start, start};
        }
        // What a loss leaves is the loss's as soon as most frames after it show it, however uneven their
        // stamps.
        if (!m_held.empty() && m_held.front().lossBefore && least <= greatest)
            least = std::max(least, MiddleParting());
        return least <= greatest ? std::pair{least, greatest} : std::pair<int64_t, int64_t>{0, 0};
    }

    // The held frames stamped, as the trend takes them.
    std::vector<std::pair<int64_t, int64_t>> HeldPoints() const
    {
        std::vector<std::pair<int64_t, int64_t>> points;
        for (const Held& held : m_held)
            if (held.stamped)
                points.emplace_back(held.place, held.stamp - held.place);
        return points;
    }

    // How far the held frames' stamps lie after where they are laid, as most of them show it: the mean but
    // for the least and the greatest.
    int64_t MiddleParting() const
    {
        std::vector<int64_t> parted;
        int64_t at = m_laid;
        for (const Held& held : m_held)
        {
            if (held.stamped)
                parted.push_back(held.stamp - at);
            at += held.frames;
        }
        if (parted.size() < 3)
            return parted.empty() ? 0 : parted.front();
        std::sort(parted.begin(), parted.end());
        int64_t sum = 0;
        for (size_t i = 1; i + 1 < parted.size(); ++i)
            sum += parted[i];
        return sum / static_cast<int64_t>(parted.size() - 2);
    }

    // Follows the drift of the sound's clock by the trend of the frames' stamps. Once the trend is steady and
    // the drift has made half the allowance, beyond what the stamps' scatter could make, the sound is played
    // at the clock's rate a stretch at a time, and what the drift made before is taken up beside it, no
    // faster than the trend is sure of it. While the trend is not steady (a step or a change of rate is still
    // showing how it goes) the speed stays as it was. Steps, losses and a drift too fast or slow to follow
    // are left to the silence and the leaving out.
    void FollowDrift()
    {
        const Held& front = m_held.front();
        if (m_stretch.distance > 0 || !m_resampler)
            return;
        const DriftTrend::Reading trend = m_trend.Read(front.place, m_stretched);
        double speed = m_speed;
        double owed = 0;
        if (trend.steady)
        {
            // The first take-up waits until the drift has made half the allowance, known to a quarter of it.
            const auto gap = static_cast<double>(Samples(SOUND_GAP));
            if (!m_takingUp && (!trend.proven || std::abs(trend.slope) < DRIFT_ERRORS * trend.slopeError ||
                                std::abs(trend.owed) < gap / 2 || trend.owedError > gap / 4))
                return;
            const bool followed = std::abs(trend.slope) * SPEED_PARTS <= 1;
            speed = followed ? trend.slope : 0;
            owed = followed ? trend.owed : 0;
        }
        m_speed = speed;
        int64_t distance = Samples(SOUND_TAKE_UP);
        const double over = std::max(static_cast<double>(distance), trend.owedError / DRIFT_SURE);
        double played = std::clamp(speed / (1 + speed) + owed / over, -1.0 / SPEED_PARTS, 1.0 / SPEED_PARTS);
        // A change of speed goes by steps, so that it bends the sound's pitch rather than breaks it.
        if (std::abs(played - m_played) > SPEED_STEP)
        {
            played = m_played + std::copysign(SPEED_STEP, played - m_played);
            distance = Samples(SOUND_STEP);
        }
        const int64_t delta = std::llround(played * static_cast<double>(distance));
        if (delta == 0 && m_played == 0)
            return;
        m_played = delta == 0 ? 0 : played;
        // The first call sets the resampler to resampling; until then it only converts, bit for bit.
        // Until the next stretch, which comes with the frame after the one that ends this.
        if (!Compensate(Stretch{delta, distance, std::max<int64_t>(distance, front.nominal)}))
        {
            m_speed = 0;
            m_played = 0;
            return;
        }
        m_takingUp = true;
    }

    // Plays the sound at the stretch's speed: past its end too, so that no frame goes at the plain speed
    // between it and the next.
    bool Compensate(const Stretch& stretch)
    {
        const int64_t run = stretch.distance + stretch.beyond;
        const int64_t delta = av_rescale(stretch.delta, run, stretch.distance);
        if (swr_set_compensation(m_resampler, static_cast<int>(delta), static_cast<int>(run)) < 0)
            return false;
        m_stretch = stretch;
        return true;
    }

    // The stretch under way, less what `produced` output samples carried out of it.
    void Stretched(int produced)
    {
        if (m_stretch.distance <= 0)
            return;
        const int64_t used = std::min<int64_t>(produced, m_stretch.distance);
        m_stretch.delta -= av_rescale(m_stretch.delta, used, m_stretch.distance);
        m_stretch.distance -= used;
    }

    // The next sample due: silence where the sound laid falls behind its stamps for good, or the first held
    // frame, sound that runs ahead of them for good left out from its end (or the whole frame). A
    // difference counts only when every held frame shows it, so one stamp out of line moves nothing, or
    // after a loss when most do; at the end, only where SOUND_HOLD / 2 of sound from it on shows it. What
    // goes in or out for the drift counts as taken up. Held frames are due once SOUND_HOLD of sound is held
    // after them, or at the end (`all`).
    ComPtr<IMediaSample> Release(bool all)
    {
        const int64_t gap = Samples(SOUND_GAP);
        const int64_t hold = Samples(SOUND_HOLD);
        while (!m_held.empty() && (all || m_heldFrames - m_held.front().frames >= hold))
        {
            const bool judged = !all || !m_started || m_heldFrames >= hold / 2;
            const auto [least, greatest] = judged ? Parting() : std::pair<int64_t, int64_t>{0, 0};
            if (judged && m_started)
                FollowDrift();
            const bool afterLoss = m_started && m_held.front().lossBefore;
            m_filling = least > (m_filling ? 0 : afterLoss ? gap / 2 : gap);
            if (m_filling)
            {
                ComPtr<IMediaSample> silence = Silence(least);
                const int64_t laid = silence ? silence->GetActualDataLength() / BYTES_PER_FRAME : 0;
                if (m_started && !afterLoss && m_trend.Drifted(HeldPoints(), laid))
                    m_stretched += laid;
                return silence;
            }
            if (!m_held.front().sample && !ConvertFront())
                return nullptr;
            Held& front = m_held.front();
            m_leaving = m_started && -greatest > (m_leaving ? 0 : gap);
            if (m_leaving || front.frames == 0)
            {
                const int left = static_cast<int>(std::min<int64_t>(m_leaving ? -greatest : 0, front.frames));
                if (!front.lossBefore && left > 0 && m_trend.Drifted(HeldPoints(), -left))
                    m_stretched -= left;
                front.frames -= left;
                m_heldFrames -= left;
                if (front.frames == 0)
                    m_held.pop_front();
                continue;
            }
            ComPtr<IMediaSample> sample = std::move(front.sample);
            const int frames = front.frames;
            m_heldFrames -= frames;
            m_held.pop_front();
            m_started = true;
            Finish(sample, frames, Laid());
            return sample;
        }
        return nullptr;
    }

    // Silence from where the laid sound ends, `missing` samples long, in pieces.
    ComPtr<IMediaSample> Silence(int64_t missing)
    {
        const int frames =
            static_cast<int>(std::min<int64_t>(missing, m_sampleRate / SILENCE_PIECES_PER_SECOND + 1));
        ComPtr<IMediaSample> silence = MediaSample::Create(frames * BYTES_PER_FRAME);
        if (!silence)
            return nullptr;
        uint8_t* data = nullptr;
        silence->GetPointer(&data);
        std::memset(data, 0, static_cast<size_t>(frames) * BYTES_PER_FRAME);
        Finish(silence, frames, Laid());
        return silence;
    }

    HRESULT Finish(ComPtr<IMediaSample>& sample, int produced, ReferenceTime start)
    {
        sample->SetActualDataLength(produced * BYTES_PER_FRAME);
        const ReferenceTime stop =
            start + static_cast<ReferenceTime>(produced) * UNITS_PER_SECOND / m_sampleRate;
        sample->SetTime(&start, &stop);
        m_laid += produced;
        return S_OK;
    }

    // Where the sound laid so far ends, in stream time.
    ReferenceTime Laid() const { return av_rescale(m_laid, UNITS_PER_SECOND, m_sampleRate); }

    const int m_sampleRate;
    SwrContext* m_resampler = nullptr;
    // The input the resampler was set up for.
    int m_inFormat = -1;
    int m_inRate = 0;
    AVChannelLayout m_inLayout{};
    int64_t m_laid = 0; // samples laid from the output's start, silence included
    std::deque<Held> m_held;
    int64_t m_heldFrames = 0;
    bool m_started = false; // a sample of the sound itself is laid
    bool m_filling = false;
    bool m_leaving = false;
    bool m_flushed = false;
    HRESULT m_failure = S_OK; // a held frame could not be converted
    int64_t m_placed = 0;     // the sound's samples taken in, at the output's rate
    bool m_lost = false;      // the decoder could not use a packet since the last frame
    // The drift of the sound's clock.
    DriftTrend m_trend;
    int64_t m_stretched = 0; // output samples the speed has put in, less those it has taken out
    double m_speed = 0;      // of the last stretch, as the trend's slope
    double m_played = 0;     // of the last stretch, as the part of it put in or taken out
    bool m_takingUp = false; // the speed follows the drift
    Stretch m_stretch;
};

} // namespace

// ---- PacketQueues

PacketQueues::~PacketQueues()
{
    for (auto& queue : m_queues)
        for (AVPacket* p : queue)
            av_packet_free(&p);
}

bool PacketQueues::Push(int stream, AVPacket* packet)
{
    std::unique_lock lock(m_lock);
    const int other = 1 - stream;
    m_changed.wait(lock,
                   [&] {
                       return m_aborted || m_queues[stream].size() < m_limit ||
                              (m_used[other] && m_queues[other].empty());
                   });
    if (m_aborted)
        return false;
    if (!m_used[stream])
    {
        av_packet_free(&packet);
        return true;
    }
    m_queues[stream].push_back(packet);
    m_changed.notify_all();
    return true;
}

AVPacket* PacketQueues::Pop(int stream)
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_aborted || m_ended || !m_queues[stream].empty(); });
    if (m_aborted || m_queues[stream].empty())
        return nullptr;
    AVPacket* packet = m_queues[stream].front();
    m_queues[stream].pop_front();
    m_changed.notify_all();
    return packet;
}

void PacketQueues::End()
{
    std::lock_guard lock(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

void PacketQueues::Finished(int stream)
{
    std::lock_guard lock(m_lock);
    m_used[stream] = false;
    for (AVPacket* p : m_queues[stream])
        av_packet_free(&p);
    m_queues[stream].clear();
    m_changed.notify_all();
}

void PacketQueues::Abort()
{
    std::lock_guard lock(m_lock);
    m_aborted = true;
    m_changed.notify_all();
}

// ---- MovieStream

MovieStream::MovieStream(MovieSource* source, std::recursive_mutex& lock, std::string name, int queue)
    : SourceStream(source, lock, std::move(name)), m_source(source), m_queue(queue), m_frame(av_frame_alloc())
{
}

MovieStream::~MovieStream()
{
    av_frame_free(&m_frame);
    avcodec_free_context(&m_decoder);
}

ReferenceTime MovieStream::FrameTime(AVFrame* frame)
{
    const int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        return m_nextTime;
    const AVStream* stream = m_source->Format()->streams[m_streamIndex];
    const ReferenceTime t = av_rescale_q(ts, stream->time_base, REFERENCE_TIME_BASE) -
                            av_rescale_q(m_source->StartTime(), AV_TIME_BASE_Q, REFERENCE_TIME_BASE);
    m_nextTime = std::max<ReferenceTime>(t, 0);
    return m_nextTime;
}

HRESULT MovieStream::FillBuffer(ComPtr<IMediaSample>& sample)
{
    if (!m_producer.joinable())
    {
        {
            std::lock_guard lock(m_aheadLock);
            m_stopProducing = false;
        }
        m_producer = std::thread([this] { ProduceAhead(); });
    }
    Produced next{S_FALSE, nullptr, false};
    {
        std::unique_lock lock(m_aheadLock);
        m_aheadChanged.wait(lock, [this] { return m_stopProducing || !m_ahead.empty(); });
        if (m_ahead.empty())
            return S_FALSE;
        next = std::move(m_ahead.front());
        m_ahead.pop_front();
        m_aheadChanged.notify_all();
    }
    ReferenceTime start = 0;
    if (next.sample && next.sample->GetTime(&start, nullptr) == S_OK)
        m_positionMs = start / 10000;
    if (next.ended)
        m_ended = true;
    sample = std::move(next.sample);
    return next.result;
}

void MovieStream::ProduceAhead()
{
    for (;;)
    {
        Produced item{S_FALSE, nullptr, false};
        item.result = Produce(item.sample, item.ended);
        std::unique_lock lock(m_aheadLock);
        m_aheadChanged.wait(lock, [this] { return m_stopProducing || m_ahead.size() < SAMPLES_AHEAD; });
        if (m_stopProducing)
            return;
        const bool last = item.result != S_OK;
        m_ahead.push_back(std::move(item));
        m_aheadChanged.notify_all();
        if (last)
            return;
    }
}

void MovieStream::StopProducing()
{
    MovieStream::OnStopStreaming();
    if (m_producer.joinable())
        m_producer.join();
    std::lock_guard lock(m_aheadLock);
    m_ahead.clear();
}

HRESULT MovieStream::Inactive()
{
    const HRESULT hr = SourceStream::Inactive();
    StopProducing();
    return hr;
}

HRESULT MovieStream::Produce(ComPtr<IMediaSample>& sample, bool& ended)
{
    PacketQueues* queues = m_source->Queues();
    while (!StopRequested() && !queues->Aborted())
    {
        if (!m_decoderDone)
        {
            const int r = m_frameWaiting ? 0 : avcodec_receive_frame(m_decoder, m_frame);
            if (r == 0)
            {
                m_frameWaiting = true;
                if (ComPtr<IMediaSample> filler = FillGap(FrameTime(m_frame)))
                {
                    sample = filler;
                    return S_OK;
                }
                m_frameWaiting = false;
                const HRESULT hr = Convert(m_frame, sample);
                av_frame_unref(m_frame);
                if (hr != S_FALSE)
                    return hr;
                continue;
            }
            if (r == AVERROR_EOF)
            {
                m_decoderDone = true;
                continue;
            }
            if (r != AVERROR(EAGAIN))
                return com::E_FAIL;
            if (m_draining)
            {
                m_decoderDone = true;
                continue;
            }
            AVPacket* packet = queues->Pop(m_queue);
            if (!packet)
            {
                if (queues->Aborted())
                    break;
                avcodec_send_packet(m_decoder, nullptr);
                m_draining = true;
                continue;
            }
            // A packet the decoder cannot use is skipped, as players do; the stretch it leaves is a gap.
            if (avcodec_send_packet(m_decoder, packet) < 0)
                Lost();
            av_packet_free(&packet);
            continue;
        }
        if (const HRESULT hr = Flush(sample); hr != S_FALSE)
            return hr;
        ended = true;
        queues->Finished(m_queue);
        return S_FALSE;
    }
    return S_FALSE;
}

void MovieStream::OnStopStreaming()
{
    {
        std::lock_guard lock(m_aheadLock);
        m_stopProducing = true;
        m_aheadChanged.notify_all();
    }
    if (PacketQueues* queues = m_source->Queues())
        queues->Abort();
}

// ---- MovieSource

MovieSource::MovieSource() : BaseFilter(nullptr, m_filterLock, com::GUID_NULL)
{
}

MovieSource::~MovieSource()
{
    StopReading();
    for (AVPacket*& packet : m_readAhead)
        av_packet_free(&packet);
    // The producing threads call into the streams' conversions: they end before any stream goes.
    for (MovieStream* s : {m_video.get(), m_audio.get()})
        if (s)
            s->StopProducing();
    m_video.reset();
    m_audio.reset();
    avformat_close_input(&m_format);
}

int MovieSource::Open(const std::string& path, bool wantVideo, bool needVideo, bool wantAudio, bool needAudio)
{
    // Reading that blocks (a pipe) gives up once the filter stops.
    m_format = avformat_alloc_context();
    if (!m_format)
        return ERROR_NO_MEMORY;
    m_format->interrupt_callback.callback = [](void* self) -> int
    { return static_cast<MovieSource*>(self)->m_stopReading ? 1 : 0; };
    m_format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    // Only files: a name that looks like a network address opens nothing else.
    av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
    const int opened = avformat_open_input(&m_format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return opened == AVERROR_INVALIDDATA ? ERROR_UNKNOWN_FILE_TYPE : ERROR_CANNOT_CONNECT;
    if (avformat_find_stream_info(m_format, nullptr) < 0)
        return ERROR_UNKNOWN_FILE_TYPE;
    m_startTime = m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
    m_restartsClock = (m_format->iformat->flags & AVFMT_TS_DISCONT) != 0;

    for (unsigned i = 0; i < m_format->nb_streams; ++i)
    {
        const AVStream* stream = m_format->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        if (wantVideo && !m_video && p->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && p->width > 0 && p->height > 0)
        {
            if (AVCodecContext* decoder = OpenDecoder(stream))
            {
                const AVRational rate = av_guess_frame_rate(m_format, const_cast<AVStream*>(stream), nullptr);
                const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
                m_video = std::make_unique<VideoStream>(this, m_filterLock, p->width, p->height, fps);
                m_video->m_decoder = decoder;
                m_video->m_streamIndex = static_cast<int>(i);
            }
        }
        if (wantAudio && !m_audio && p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0)
        {
            if (AVCodecContext* decoder = OpenDecoder(stream))
            {
                m_audio = std::make_unique<AudioStream>(this, m_filterLock, p->sample_rate);
                m_audio->m_decoder = decoder;
                m_audio->m_streamIndex = static_cast<int>(i);
            }
        }
    }
    if ((needVideo && !m_video) || (needAudio && !m_audio) || (!m_video && !m_audio))
        return ERROR_UNSUPPORTED_STREAM;
    if (m_audio)
        FindSoundStart();
    m_queues = std::make_unique<PacketQueues>(QUEUE_LIMIT, m_video != nullptr, m_audio != nullptr);
    return 0;
}

int MovieSource::GetPinCount()
{
    return (m_video ? 1 : 0) + (m_audio ? 1 : 0);
}

filtergraph::BasePin* MovieSource::GetPin(int n)
{
    if (n == 0)
        return m_video ? static_cast<filtergraph::BasePin*>(m_video.get()) : m_audio.get();
    if (n == 1 && m_video)
        return m_audio.get();
    return nullptr;
}

filtergraph::SourceStream* MovieSource::Video()
{
    return m_video.get();
}

filtergraph::SourceStream* MovieSource::Audio()
{
    return m_audio.get();
}

int64_t MovieSource::DurationMs() const
{
    return m_format && m_format->duration > 0 ? m_format->duration / 1000 : 0;
}

int64_t MovieSource::BytesPerSecond() const
{
    return m_format && m_format->bit_rate > 0 ? m_format->bit_rate / 8 : 0;
}

int64_t MovieSource::PositionMs() const
{
    int64_t position = -1;
    for (const MovieStream* s : {m_video.get(), m_audio.get()})
        if (s && !s->Ended())
            position = position < 0 ? s->PositionMs() : std::min(position, s->PositionMs());
    return position < 0 ? DurationMs() : position;
}

HRESULT MovieSource::Pause()
{
    std::lock_guard lock(m_filterLock);
    if (State() == filtergraph::FilterState::Stopped && m_queues && !m_reader.joinable())
    {
        m_stopReading = false;
        m_reader = std::thread([this] { Read(); });
    }
    return BaseFilter::Pause();
}

HRESULT MovieSource::Stop()
{
    std::lock_guard lock(m_filterLock);
    if (m_queues)
        m_queues->Abort();
    const HRESULT hr = BaseFilter::Stop();
    StopReading();
    return hr;
}

void MovieSource::StopReading()
{
    m_stopReading = true;
    if (m_queues)
        m_queues->Abort();
    if (m_reader.joinable())
        m_reader.join();
}

void MovieSource::FindSoundStart()
{
    const int index = m_audio->m_streamIndex;
    const AVRational timeBase = m_format->streams[index]->time_base;
    std::vector<int64_t> starts; // where each frame puts the sound's start, in AV_TIME_BASE units
    int64_t before = 0;
    while (starts.size() < SOUND_START_FRAMES && m_readAhead.size() < READ_AHEAD)
    {
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_read_frame(m_format, packet) < 0)
        {
            av_packet_free(&packet);
            break;
        }
        m_readAhead.push_back(packet);
        if (packet->stream_index != index)
            continue;
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp == AV_NOPTS_VALUE || packet->duration <= 0)
            return;
        starts.push_back(av_rescale_q(stamp, timeBase, AV_TIME_BASE_Q) - before);
        before += av_rescale_q(packet->duration, timeBase, AV_TIME_BASE_Q);
    }
    if (starts.empty())
        return;
    int64_t start = CentralFirst(starts);
    if (start - starts.front() <= av_rescale_q(SOUND_CALM, REFERENCE_TIME_BASE, AV_TIME_BASE_Q))
        return;
    // The first stamp lies early, out of line: the output starts where the frames agree, or with another
    // stream that starts before them.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
    {
        const AVStream* stream = m_format->streams[i];
        if (static_cast<int>(i) != index && stream->start_time != AV_NOPTS_VALUE)
            start = std::min(start, av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q));
    }
    m_startTime = std::max(m_startTime, start);
}

int MovieSource::NextPacket(AVPacket* packet)
{
    if (m_readAhead.empty())
        return av_read_frame(m_format, packet);
    av_packet_move_ref(packet, m_readAhead.front());
    av_packet_free(&m_readAhead.front());
    m_readAhead.pop_front();
    return 0;
}

void MovieSource::Read()
{
    AVPacket* packet = av_packet_alloc();
    int64_t failedAt = -1;
    int failures = 0;
    while (packet && !m_stopReading)
    {
        const int r = NextPacket(packet);
        if (r == AVERROR_EOF)
            break;
        if (r == AVERROR_INVALIDDATA || r == AVERROR(EAGAIN))
        {
            // Damaged data: the demuxer skips it and reads on, as players do, while it gets anywhere.
            const int64_t at = m_format->pb ? avio_tell(m_format->pb) : -1;
            if (m_format->pb && avio_feof(m_format->pb))
                break;
            failures = at == failedAt ? failures + 1 : 0;
            failedAt = at;
            if (failures >= STUCK_READS)
                break;
            continue;
        }
        if (r < 0)
        {
            // The source could not be read to its end: no conversion.
            NotifyEvent(filtergraph::EC_ERRORABORT, com::E_FAIL, 0);
            break;
        }
        failedAt = -1;
        int queue = -1;
        if (m_video && packet->stream_index == m_video->m_streamIndex)
            queue = VIDEO_QUEUE;
        else if (m_audio && packet->stream_index == m_audio->m_streamIndex)
            queue = AUDIO_QUEUE;
        if (queue < 0)
        {
            av_packet_unref(packet);
            continue;
        }
        Mend(packet, queue);
        AVPacket* queued = av_packet_alloc();
        if (!queued)
            break;
        av_packet_move_ref(queued, packet);
        if (!m_queues->Push(queue, queued))
        {
            av_packet_free(&queued);
            break;
        }
    }
    av_packet_free(&packet);
    m_queues->End();
}

void MovieSource::Mend(AVPacket* packet, int queue)
{
    const AVRational timeBase = m_format->streams[packet->stream_index]->time_base;
    Clock& clock = m_clocks[queue];
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (stamp == AV_NOPTS_VALUE)
        return;
    const int64_t shownStamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // A packet that carries on its stream's clock from before the last restart was held back by the demuxer
    // and keeps the offset of then; the stream's first packet that steps back follows the restart made.
    HeldBack& held = m_heldBack[queue];
    held.holding = held.holding &&
                   av_rescale_q(stamp, timeBase, AV_TIME_BASE_Q) + held.offset >= clock.last - BACKWARD_JUMP;
    const bool heldBack = held.holding;
    const auto offset = [&] { return heldBack ? held.offset : m_offset; };
    // A time of the source after the offset, in AV_TIME_BASE units, where it belongs: one short of the last
    // jump closed up comes from before it and keeps the time it had then.
    const auto place = [this](int64_t at) { return at < m_closed.line ? at + m_closed.undo : at; };
    const auto moved = [&](int64_t ts)
    { return place(av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) + offset()); };
    // Joined recordings start their clock again where one part meets the next: a jump far past every
    // stream, in any format, and in formats that allow restarts a jump back in a stream, moves everything
    // from there on, all streams alike, to follow on from the part before. A shorter jump forward is a gap.
    const int64_t at = moved(stamp);
    const int64_t shownAt = moved(shownStamp);
    const int64_t lead = std::max(at, shownAt);
    if (heldBack)
    {
        // Neither a gap nor a second restart.
    }
    else if (m_restartsClock && clock.last != INT64_MIN && at < clock.last - BACKWARD_JUMP)
    {
        const int other = 1 - queue;
        m_heldBack[other] = HeldBack{m_clocks[other].last != INT64_MIN, m_offset};
        m_offset += clock.next - at;
        m_closed = Closed{};
    }
    else if (m_furthest != INT64_MIN && lead > m_furthest + FORWARD_JUMP)
    {
        // A picture shown after the jump may be decoded before it: then only its showing time has jumped.
        const int64_t shift = at > m_furthest + FORWARD_JUMP
                                  ? (clock.next != INT64_MIN ? clock.next : m_furthest) - at
                                  : m_furthest - shownAt;
        // Packets from before the jump that interleaving or reordering still holds back lie short of the
        // middle of the stretch closed up.
        m_closed = Closed{m_furthest + (lead - m_furthest) / 2 + shift, -shift};
        m_offset += shift;
    }
    // A packet from before a jump closed up whose length spans it (formats without gaps give the gap to the
    // packet before it) ends where the stretch was closed.
    const int64_t start = av_rescale_q(stamp, timeBase, AV_TIME_BASE_Q) + offset();
    const int64_t length =
        packet->duration > 0 ? av_rescale_q(packet->duration, timeBase, AV_TIME_BASE_Q) : 0;
    const int64_t duration = std::max<int64_t>(place(start + length) - place(start), 0);
    for (int64_t* ts : {&packet->pts, &packet->dts})
        if (*ts != AV_NOPTS_VALUE)
            *ts += av_rescale_q(moved(*ts) - av_rescale_q(*ts, timeBase, AV_TIME_BASE_Q), AV_TIME_BASE_Q,
                                timeBase);
    clock.last =
        av_rescale_q(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, timeBase, AV_TIME_BASE_Q);
    clock.next = clock.last + duration;

    const int64_t shown =
        av_rescale_q(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, timeBase, AV_TIME_BASE_Q);
    m_furthest = std::max(m_furthest, std::max(shown, clock.last) + duration);
    Extent& extent = m_extents[queue];
    const ReferenceTime from = av_rescale_q(shown - m_startTime, AV_TIME_BASE_Q, REFERENCE_TIME_BASE);
    const ReferenceTime to = from + av_rescale_q(duration, AV_TIME_BASE_Q, REFERENCE_TIME_BASE);
    extent.start = extent.any ? std::min(extent.start, from) : from;
    extent.lastStart = extent.any ? std::max(extent.lastStart, from) : from;
    extent.end = extent.any ? std::max(extent.end, to) : to;
    extent.any = true;
}

} // namespace platform::mivra
