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
#include "platform/mivra/SoundPacer.h"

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
// goes silent (SoundPacer), so that both keep their times. Pictures keep their times anyway; only one that
// would otherwise stand far past its length is held.
constexpr ReferenceTime PICTURE_GAP = UNITS_PER_SECOND / 2;
// Where the sound starts is what its first frames over the pacer's hold agree on, as the pacer judges them;
// the packets read ahead to find them are at most READ_AHEAD. A start within SOUND_CALM of the first stamp
// is that stamp.
constexpr size_t READ_AHEAD = 256;
constexpr int64_t SOUND_CALM = AV_TIME_BASE / 500;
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

class AudioStream final : public MovieStream, private SoundPacer::Carrier
{
public:
    AudioStream(MovieSource* source, std::recursive_mutex& lock, int sampleRate)
        : MovieStream(source, lock, "Audio", AUDIO_QUEUE), m_sampleRate(sampleRate), m_pacer(sampleRate)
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
        const int frames =
            decoded->sample_rate > 0
                ? static_cast<int>(av_rescale(decoded->nb_samples, m_sampleRate, decoded->sample_rate))
                : decoded->nb_samples;
        m_held.push_back(Held{std::move(decoded), nullptr});
        m_pacer.Hold(frames, Samples(stamp), stamped);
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
        m_flushedSamples += produced;
        sample = std::move(rest);
        return S_OK;
    }

    // What is due before the frame at `next` is taken in: held sound, or the silence before it, once a
    // hold of sound is held after it.
    ComPtr<IMediaSample> FillGap(ReferenceTime /*next*/) override { return Release(false); }

    void Lost() override { m_pacer.Lost(); }

private:
    static constexpr int BYTES_PER_FRAME = 4; // 16-bit stereo

    struct FreeFrame
    {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    using Frame = std::unique_ptr<AVFrame, FreeFrame>;

    // A frame the pacer holds back: decoded until it is due, converted from then on.
    struct Held
    {
        Frame decoded;
        ComPtr<IMediaSample> sample;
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
        if (m_pacer.UnderWay().distance > 0)
            Compensate(m_pacer.UnderWay());
        return true;
    }

    // Converts the first held frame at the speed under way: the output samples it came to, or -1.
    int Convert() override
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
            return -1;
        }
        const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
        ComPtr<IMediaSample> converted = MediaSample::Create(std::max(capacity, 1) * BYTES_PER_FRAME);
        if (!converted)
        {
            m_failure = com::E_OUTOFMEMORY;
            return -1;
        }
        uint8_t* data = nullptr;
        converted->GetPointer(&data);
        const int produced =
            std::max(swr_convert(m_resampler, &data, capacity,
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples),
                     0);
        front.sample = std::move(converted);
        front.decoded.reset();
        return produced;
    }

    // What is left out of a converted frame's end is left off when it goes out; a frame left out whole goes.
    void Cut(int /*samples*/, bool whole) override
    {
        if (whole)
            m_held.pop_front();
    }

    // Plays the sound at the stretch's speed: past its end too, so that no frame goes at the plain speed
    // between it and the next.
    bool Compensate(const SoundPacer::Stretch& stretch) override
    {
        const int64_t run = stretch.distance + stretch.beyond;
        const int64_t delta = av_rescale(stretch.delta, run, stretch.distance);
        // The first call sets the resampler to resampling; until then it only converts, bit for bit.
        return swr_set_compensation(m_resampler, static_cast<int>(delta), static_cast<int>(run)) >= 0;
    }

    // The next sample due, as the pacer decides it.
    ComPtr<IMediaSample> Release(bool all)
    {
        if (m_failure != S_OK)
            return nullptr;
        const ReferenceTime at = Laid();
        const SoundPacer::Step step = m_pacer.Next(all, *this);
        switch (step.due)
        {
        case SoundPacer::Due::Silence:
            return Silence(static_cast<int>(step.samples), at);
        case SoundPacer::Due::Frame:
        {
            ComPtr<IMediaSample> sample = std::move(m_held.front().sample);
            m_held.pop_front();
            Finish(sample, static_cast<int>(step.samples), at);
            return sample;
        }
        case SoundPacer::Due::Failed:
            if (m_failure == S_OK)
                m_failure = com::E_FAIL;
            return nullptr;
        case SoundPacer::Due::Nothing:
            break;
        }
        return nullptr;
    }

    // Silence `frames` long from `start`.
    ComPtr<IMediaSample> Silence(int frames, ReferenceTime start)
    {
        ComPtr<IMediaSample> silence = MediaSample::Create(frames * BYTES_PER_FRAME);
        if (!silence)
            return nullptr;
        uint8_t* data = nullptr;
        silence->GetPointer(&data);
        std::memset(data, 0, static_cast<size_t>(frames) * BYTES_PER_FRAME);
        Finish(silence, frames, start);
        return silence;
    }

    HRESULT Finish(ComPtr<IMediaSample>& sample, int produced, ReferenceTime start)
    {
        sample->SetActualDataLength(produced * BYTES_PER_FRAME);
        const ReferenceTime stop =
            start + static_cast<ReferenceTime>(produced) * UNITS_PER_SECOND / m_sampleRate;
        sample->SetTime(&start, &stop);
        return S_OK;
    }

    ReferenceTime Duration(int64_t samples) const
    {
        return av_rescale(samples, UNITS_PER_SECOND, m_sampleRate);
    }

    // Where the sound laid so far ends, in stream time.
    ReferenceTime Laid() const { return Duration(m_pacer.Laid() + m_flushedSamples); }

    const int m_sampleRate;
    SwrContext* m_resampler = nullptr;
    // The input the resampler was set up for.
    int m_inFormat = -1;
    int m_inRate = 0;
    AVChannelLayout m_inLayout{};
    std::deque<Held> m_held;
    bool m_flushed = false;
    int64_t m_flushedSamples = 0; // laid after the last held frame, from what the resampler held
    HRESULT m_failure = S_OK;     // a held frame could not be converted
    SoundPacer m_pacer;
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
    // Where each frame lies and where it puts the sound's start, in AV_TIME_BASE units.
    std::vector<std::pair<int64_t, int64_t>> starts;
    int64_t before = 0;
    int64_t firstLength = 0;
    const auto held = static_cast<int64_t>(SoundPacer::HOLD_SECONDS * AV_TIME_BASE);
    while ((starts.empty() || before - firstLength < held) && m_readAhead.size() < READ_AHEAD)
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
        starts.emplace_back(before, av_rescale_q(stamp, timeBase, AV_TIME_BASE_Q) - before);
        before += av_rescale_q(packet->duration, timeBase, AV_TIME_BASE_Q);
        firstLength = starts.size() == 1 ? before : firstLength;
    }
    if (starts.empty())
        return;
    int64_t start = SoundStart(starts, AV_TIME_BASE / 1000);
    if (start - starts.front().second <= SOUND_CALM)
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
