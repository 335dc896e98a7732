/*
 * Encodes bottom-up 24-bit pictures and 16-bit PCM with FFmpeg and muxes them into one file, using
 * opencore-amrnb for AMR-NB when FFmpeg has no encoder for it. The constructor opens everything;
 * WriteHeader must succeed before the Encode methods accept data, and Close drains the encoders
 * and writes the trailer. Pictures are fitted to fixed frame slots, while sound is resampled if
 * needed, queued and cut into encoder frames. Both paths end in WritePacket, which records write
 * failures. The public methods take m_lock, and the private helpers rely on it being held.
 */
#include "media/encoder/MivrasinkEncoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

// The FFmpeg headers declare C functions without a C++ linkage guard of their own.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <opencore-amrnb/interf_enc.h>

#include "media/encoder/CodecTable.h"

namespace
{

constexpr int FLAG_QSCALE = 0x00000002;
constexpr int FLAG_GLOBAL_HEADER = 0x00400000;
constexpr int FLAG_BITEXACT = 0x00800000;
constexpr int LAMBDA_PER_QUANTISER = 118;
// 16 * 118 = 1888: quantiser 16 in FFmpeg's lambda units. ReceivePackets divides by the same 118
// to report a quantiser.
constexpr int H264_GLOBAL_QUALITY = 16 * LAMBDA_PER_QUANTISER;
// Block size for codecs without a fixed frame size, such as PCM: 8192 bytes are 2048 stereo or
// 4096 mono samples.
constexpr int UNFRAMED_AUDIO_BYTES = 8192;
constexpr size_t AUDIO_FRAME_BUFFER_BYTES = 65536;

constexpr int AMR_FRAME_SAMPLES = 160;
// Enough for the 12.2 kbit/s mode, the largest: 244 bits take 31 bytes, plus one header byte.
constexpr int AMR_MAX_FRAME_BYTES = 32;
// Bit rates of the AMR-NB modes, MR475 to MR122.
constexpr int AMR_MODE_RATES[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};

int AmrModeFor(int64_t bitRate)
{
    // Nearest rate wins. 12 kbit/s arrives as 12288 and picks 12200, index 7. The comparison is
    // strict, so a tie keeps the lower rate: 4950 stays at 4750.
    int best = 0;
    for (int i = 1; i < static_cast<int>(std::size(AMR_MODE_RATES)); ++i)
        if (std::llabs(AMR_MODE_RATES[i] - bitRate) < std::llabs(AMR_MODE_RATES[best] - bitRate))
            best = i;
    return best;
}

// The declared format where the encoder takes it, else limited-range 4:2:0, else the encoder's first.
AVPixelFormat PickPixelFormat(const AVCodec* codec, AVPixelFormat wanted)
{
    // A null list means the encoder does not state its formats; opening it then decides.
    if (!codec->pix_fmts)
        return wanted;
    bool has420 = false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    {
        if (*p == wanted)
            return wanted;
        has420 = has420 || *p == AV_PIX_FMT_YUV420P;
    }
    return has420 ? AV_PIX_FMT_YUV420P : codec->pix_fmts[0];
}

AVSampleFormat PickSampleFormat(const AVCodec* codec)
{
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    // 16-bit formats come first because the queue holds 16-bit samples, which then need no
    // conversion. The outer loop runs over the preferences, so the order of the encoder's own list
    // does not matter.
    for (AVSampleFormat preferred : {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP,
                                     AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32})
        for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
            if (*p == preferred)
                return preferred;
    return codec->sample_fmts[0];
}

// Interleaved 16-bit samples into a frame of any of the common sample formats.
bool StoreSamples(const int16_t* in, int frames, int channels, AVFrame* frame)
{
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Planar formats have one plane for each channel; interleaved ones keep everything in
        // plane 0. Sample 3 of the second stereo channel lands at index 3 of plane 1, or at 1 + 3
        // * 2 = 7 of plane 0.
        uint8_t* plane = frame->extended_data[planar ? ch : 0];
        const int step = planar ? 1 : channels;
        const int first = planar ? 0 : ch;
        for (int i = 0; i < frames; ++i)
        {
            const int16_t s = in[i * channels + ch];
            const int at = first + i * step;
            switch (format)
            {
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                reinterpret_cast<int16_t*>(plane)[at] = s;
                break;
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P:
                // The 16-bit value fills the upper half: -32768 becomes -2147483648, which still
                // fits.
                reinterpret_cast<int32_t*>(plane)[at] = static_cast<int32_t>(s) * 65536;
                break;
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                // Scales to -1.0 up to just under 1.0; 16384 becomes 0.5.
                reinterpret_cast<float*>(plane)[at] = static_cast<float>(s) / 32768.0f;
                break;
            default:
                return false;
            }
        }
    }
    return true;
}

} // namespace

CMivrasinkEncoder::CMivrasinkEncoder(std::string outputPath, const MivrasinkSettings& settings)
    : m_settings(settings), m_outputPath(std::move(outputPath))
{
    std::lock_guard lock(m_lock);
    // A failed Open leaves whatever was allocated so far in the members, and the destructor frees
    // it.
    m_opened = Open();
}

CMivrasinkEncoder::~CMivrasinkEncoder()
{
    // Only frees. Draining the encoders and writing the trailer is the work of Close, which has to
    // come first for a complete file.
    Release();
}

bool CMivrasinkEncoder::Open()
{
    if (m_settings.container.empty())
        return false;
    const AVOutputFormat* format = av_guess_format(m_settings.container.c_str(), nullptr, nullptr);
    if (!format)
        return false;
    if (avformat_alloc_output_context2(&m_output, format, nullptr, m_outputPath.c_str()) < 0 || !m_output)
        return false;
    if (!m_settings.title.empty())
        av_dict_set(&m_output->metadata, "title", m_settings.title.c_str(), 0);

    // Codec number 0 means that the stream is not wanted, which is no error. A context that cannot
    // be allocated for a wanted stream fails the whole Open.
    m_noVideo = m_settings.videoCodecId == 0;
    m_noAudio = m_settings.audioCodecId == 0;
    if (!m_noVideo && !AddVideoStream(m_settings.videoCodecId))
        return false;
    if (!m_noAudio && !AddAudioStream(m_settings.audioCodecId))
        return false;

    // An encoder that cannot open switches its path off; the file carries only the streams that work.
    m_videoOpen = !m_noVideo && OpenVideo();
    m_audioOpen = !m_noAudio && OpenAudio();
    if (m_videoOpen)
    {
        // Streams are made only after the encoder is open, because opening fills in the codec's
        // header data that the parameters carry to the muxer.
        m_videoStream = avformat_new_stream(m_output, nullptr);
        if (!m_videoStream || avcodec_parameters_from_context(m_videoStream->codecpar, m_videoCodec) < 0)
            return false;
        m_videoStream->id = 0;
        m_videoStream->time_base = m_videoCodec->time_base;
        // Set after the parameters were copied, since the copy would overwrite it.
        if (m_settings.codecTagPresent)
            m_videoStream->codecpar->codec_tag = m_videoCodecTag;
        // The 3GPP H.263 sample entry also carries the H.263+ profiles, which the muxers know no tag for.
        if (m_videoCodec->codec_id == AV_CODEC_ID_H263P &&
            avformat_query_codec(format, AV_CODEC_ID_H263P, FF_COMPLIANCE_NORMAL) != 1 &&
            avformat_query_codec(format, AV_CODEC_ID_H263, FF_COMPLIANCE_NORMAL) == 1)
            m_videoStream->codecpar->codec_id = AV_CODEC_ID_H263;
    }
    if (m_audioOpen)
    {
        m_audioStream = avformat_new_stream(m_output, nullptr);
        if (!m_audioStream || avcodec_parameters_from_context(m_audioStream->codecpar, m_audioCodec) < 0)
            return false;
        m_audioStream->id = 1;
        m_audioStream->time_base = m_audioCodec->time_base;
    }

    // Formats marked AVFMT_NOFILE do their own output and must not be given a file. The file is
    // opened after the encoders, so a configuration refused above leaves the path untouched.
    if (!(format->flags & AVFMT_NOFILE))
    {
        if (avio_open(&m_output->pb, m_outputPath.c_str(), AVIO_FLAG_WRITE) < 0)
            return false;
        m_fileOpen = true;
    }
    m_packet = av_packet_alloc();
    if (!m_packet)
        return false;
    m_frameBuffer.resize(AUDIO_FRAME_BUFFER_BYTES / sizeof(int16_t));
    return true;
}

bool CMivrasinkEncoder::AddVideoStream(int codecId)
{
    const AVCodecID id = mivrasink::MapCodecId(codecId);
    // A context is allocated even when no encoder is found, so a missing encoder shows up in
    // OpenVideo and costs only the video.
    m_videoCodec = avcodec_alloc_context3(avcodec_find_encoder(id));
    if (!m_videoCodec)
        return false;
    AVCodecContext* c = m_videoCodec;
    c->codec_id = id;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->bit_rate = static_cast<int64_t>(m_settings.videoBitRate) * 1024;
    c->width = m_settings.videoWidth;
    c->height = m_settings.videoHeight;
    // Threads where the codec can use them (frames or slices); the others keep to one.
    c->thread_count = 0;
    const double ticks = m_settings.frameRate * 1000.0;
    // A rate that is zero, negative, not a number or too large gives 0, which OpenVideo refuses.
    const int den = ticks >= 1.0 && ticks <= INT_MAX ? static_cast<int>(ticks) : 0;
    c->time_base = AVRational{1000, den};
    // 12.5 frames per second give 1000/12500, reduced to 2/25, so one tick is one frame of 80 ms.
    if (den > 0)
        av_reduce(&c->time_base.num, &c->time_base.den, 1000, den, INT_MAX);
    // Only a wish; OpenVideo replaces it when the encoder does not take full-range 4:2:0.
    c->pix_fmt = mivrasink::MapPixelFormat(mivrasink::PIXFMT_YUVJ420P);
    m_frameDuration = den > 0 ? 1.0 / m_settings.frameRate : 0.0;
    m_nextVideoTime = 0.0;
    if (codecId == mivrasink::CODEC_H264)
    {
        // These values have to be in place before OpenVideo opens the codec. The quality flag
        // makes the encoder look at global_quality.
        c->flags |= FLAG_GLOBAL_HEADER | FLAG_BITEXACT | FLAG_QSCALE;
        c->level = 42;
        c->gop_size = 250;
        c->rc_max_rate = static_cast<int64_t>(m_settings.videoBitRate) * 1024;
        c->rc_buffer_size = m_settings.videoBitRate >= 1000 ? m_settings.videoBitRate / 8 : 128;
        c->global_quality = H264_GLOBAL_QUALITY;
        // A private option of the encoder, so it needs private data. The result is ignored, as an
        // encoder without the option simply keeps its own setting.
        if (c->priv_data)
            av_opt_set_int(c->priv_data, "coder", 1, 0);
    }
    // Such containers store the codec headers once, at file level, and the encoder must put them
    // in its extradata instead of the stream.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (m_settings.codecTagPresent)
        m_videoCodecTag = m_settings.codecTag;
    return true;
}

bool CMivrasinkEncoder::AddAudioStream(int codecId)
{
    const AVCodecID id = mivrasink::MapCodecId(codecId);
    // As with video, the context exists even without an encoder. OpenAudio depends on that for
    // AMR-NB, where it fills the context by hand.
    m_audioCodec = avcodec_alloc_context3(avcodec_find_encoder(id));
    if (!m_audioCodec)
        return false;
    AVCodecContext* c = m_audioCodec;
    c->codec_id = id;
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->sample_rate = m_settings.audioSampleRate;
    if (m_settings.audioChannels > 0)
        av_channel_layout_default(&c->ch_layout, m_settings.audioChannels);
    if (codecId == mivrasink::CODEC_MP3)
    {
        // 1000 here, not 1024: 128 must become 128000, which is an MP3 rate, while 131072 is not.
        c->bit_rate = static_cast<int64_t>(m_settings.audioBitRate) * 1000;
        return true;
    }
    c->flags |= FLAG_GLOBAL_HEADER | FLAG_BITEXACT;
    c->bit_rate = c->rc_max_rate = static_cast<int64_t>(m_settings.audioBitRate) * 1024;
    return true;
}

bool CMivrasinkEncoder::OpenVideo()
{
    AVCodecContext* c = m_videoCodec;
    // A zero time base must not get past this point: EncodeVideo steps by the frame duration, and
    // with a duration of 0 its loop would not end.
    if (m_settings.inputWidth <= 0 || m_settings.inputHeight <= 0 || c->time_base.den <= 0 || c->width <= 0 ||
        c->height <= 0)
        return false;
    // Frames arrive as device-independent bitmaps: bottom-up rows of blue, green, red.
    if (mivrasink::MapPixelFormat(m_settings.inputPixelFormat) != AV_PIX_FMT_RGB24)
        return false;
    const AVCodec* codec = avcodec_find_encoder(c->codec_id);
    if (!codec)
        return false;
    c->pix_fmt = PickPixelFormat(codec, c->pix_fmt);
    const bool fullRange = c->pix_fmt == AV_PIX_FMT_YUVJ420P;
    // Has to be set before the codec opens, so that the encoder can record the range in its
    // headers.
    if (fullRange)
        c->color_range = AVCOL_RANGE_JPEG;
    if (avcodec_open2(c, codec, nullptr) < 0)
        return false;
    m_picture = AllocPicture(c->pix_fmt, c->width, c->height);
    if (!m_picture)
        return false;
    m_scale =
        m_settings.inputWidth != m_settings.videoWidth || m_settings.inputHeight != m_settings.videoHeight;
    // One pass converts the pixel format and, when the sizes differ, scales.
    return m_scaler.Open(m_settings.inputWidth, m_settings.inputHeight, AV_PIX_FMT_BGR24, c->width, c->height,
                         fullRange ? AV_PIX_FMT_YUV420P : c->pix_fmt, SWS_BICUBIC, fullRange);
}

bool CMivrasinkEncoder::OpenAudio()
{
    AVCodecContext* c = m_audioCodec;
    const int channels = m_settings.audioChannels;
    if (m_settings.inputSampleRate <= 0 || m_settings.inputChannels <= 0 || channels <= 0 ||
        c->sample_rate <= 0)
        return false;
    // An FFmpeg encoder for AMR-NB is preferred when there is one; opencore-amrnb takes only 8000
    // Hz mono.
    if (c->codec_id == AV_CODEC_ID_AMR_NB && !avcodec_find_encoder(AV_CODEC_ID_AMR_NB))
    {
        if (c->sample_rate != 8000 || channels != 1)
            return false;
        m_amr = Encoder_Interface_init(0);
        if (!m_amr)
            return false;
        m_amrMode = AmrModeFor(c->bit_rate);
        // The context is not opened on this path. It is filled in because Open copies the stream
        // parameters from it and EncodeQueued reads its frame size; 160 samples at 8000 Hz are 20
        // ms.
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->frame_size = AMR_FRAME_SAMPLES;
        c->time_base = AVRational{1, 8000};
        // The rate really used replaces the requested one, so the file states the right value.
        c->bit_rate = AMR_MODE_RATES[m_amrMode];
    }
    else
    {
        const AVCodec* codec = avcodec_find_encoder(c->codec_id);
        if (!codec)
            return false;
        c->sample_fmt = PickSampleFormat(codec);
        c->time_base = AVRational{1, c->sample_rate};
        if (avcodec_open2(c, codec, nullptr) < 0)
            return false;
        m_audioFrame = av_frame_alloc();
        if (!m_audioFrame)
            return false;
        m_audioFrame->format = c->sample_fmt;
        m_audioFrame->sample_rate = c->sample_rate;
        // Sizes the buffer for the largest block EncodeQueued hands over. Both places use the same
        // expression and must stay in step, or StoreSamples would write past the buffer.
        m_audioFrame->nb_samples = c->frame_size > 1 ? c->frame_size : UNFRAMED_AUDIO_BYTES / (2 * channels);
        if (av_channel_layout_copy(&m_audioFrame->ch_layout, &c->ch_layout) < 0 ||
            av_frame_get_buffer(m_audioFrame, 0) < 0)
            return false;
    }

    m_resample = c->sample_rate != m_settings.inputSampleRate || channels != m_settings.inputChannels;
    if (m_resample)
    {
        AVChannelLayout inLayout;
        AVChannelLayout outLayout;
        av_channel_layout_default(&inLayout, m_settings.inputChannels);
        av_channel_layout_default(&outLayout, channels);
        // 16-bit interleaved on both sides: only rate and channels change here, and StoreSamples
        // makes the encoder's sample format later.
        const int r =
            swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16, c->sample_rate, &inLayout,
                                AV_SAMPLE_FMT_S16, m_settings.inputSampleRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (r < 0 || swr_init(m_resampler) < 0)
            return false;
    }
    return true;
}

AVFrame* CMivrasinkEncoder::AllocPicture(int pixelFormat, int width, int height)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // av_frame_free also sets the pointer to null, so a failed allocation returns null.
    if (av_frame_get_buffer(frame, 0) < 0)
        av_frame_free(&frame);
    return frame;
}

bool CMivrasinkEncoder::WriteHeader()
{
    std::lock_guard lock(m_lock);
    // A second call reports success without writing again; an encoder that did not open reports
    // false, and that is not counted as a write failure.
    if (!m_opened || m_headerWritten)
        return m_headerWritten;
    if (avformat_write_header(m_output, nullptr) < 0)
    {
        // Nothing can follow a header that was not written, and the file is no output.
        m_writeFailed = true;
        return false;
    }
    m_headerWritten = true;
    return true;
}

bool CMivrasinkEncoder::EncodeVideo(const uint8_t* data, long length, int64_t timeUs)
{
    std::lock_guard lock(m_lock);
    if (!m_headerWritten || !m_videoOpen || !m_videoStream || m_noVideo)
        return false;
    // Counted before the checks, so the status includes pictures that are dropped or too short.
    m_count = ++m_videoFrameCounter;
    m_position = static_cast<int32_t>(timeUs / 1000);

    const int width = m_settings.inputWidth;
    const int height = m_settings.inputHeight;
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 638 gives 1914 bytes, rounded up
    // to 1916.
    const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) & ~int64_t{3};
    if (!data || length < rowBytes * height)
        return false;
    // A picture that falls between two output frames is dropped unconverted.
    if (m_nextVideoTime > static_cast<double>(timeUs))
        return true;
    if (!WritablePicture())
        return false;
    // The last row of the data is the top row of the picture.
    if (!m_scaler.PlaneToFrame(data + rowBytes * (height - 1), -static_cast<int>(rowBytes), m_picture))
        return false;

    // Slot times are taken from the slot number, in whole microseconds, so that no rounding error
    // builds up over a long file and drops a frame that falls exactly on its slot.
    while (m_nextVideoTime <= static_cast<double>(timeUs))
    {
        // Slot numbers serve as timestamps because the codec's time base is one frame. The encoder
        // takes its own reference and properties, so the same frame can be sent again with a new
        // number.
        m_picture->pts = m_videoSlot++;
        if (!SendVideo(m_picture))
            return false;
        m_nextVideoTime = std::round(static_cast<double>(m_videoSlot) * m_frameDuration * 1000000.0);
    }
    return true;
}

bool CMivrasinkEncoder::WritablePicture()
{
    if (av_frame_is_writable(m_picture))
        return true;
    // The encoder still holds the last picture: a new buffer, without copying what is overwritten anyway.
    AVFrame* fresh = AllocPicture(m_picture->format, m_picture->width, m_picture->height);
    if (!fresh)
        return false;
    // The old frame is given up only when the new one exists, so a failed allocation leaves
    // m_picture usable.
    av_frame_free(&m_picture);
    m_picture = fresh;
    return true;
}

bool CMivrasinkEncoder::SendVideo(AVFrame* frame)
{
    if (avcodec_send_frame(m_videoCodec, frame) < 0)
        return false;
    // Emptied after each frame, since an encoder with a full output queue refuses further input.
    return ReceivePackets(m_videoCodec, m_videoStream);
}

bool CMivrasinkEncoder::EncodeAudio(const uint8_t* data, long length)
{
    std::lock_guard lock(m_lock);
    if (!m_headerWritten || !m_audioOpen || !m_audioStream || m_noAudio)
        return false;
    const int inChannels = m_settings.inputChannels;
    // Without video, the status follows the sound: blocks are counted and their length is added to
    // the position.
    if (!m_videoStream)
    {
        ++m_count;
        const int64_t frames = std::max<long>(length, 0) / (2 * inChannels);
        m_position += static_cast<int32_t>(frames * 1000 / m_settings.inputSampleRate);
    }
    if (length <= 0 || !data)
        return false;
    ++m_audioBlockCounter;
    if (m_settings.inputBitsPerSample != 16)
        return false;

    // Whole sample frames only, so a torn block cannot shift the channels of everything after it.
    const int frames = static_cast<int>(length / (2 * inChannels));
    if (m_resample)
        QueueResampled(data, frames);
    else
        m_audioQueue.insert(m_audioQueue.end(), data, data + static_cast<size_t>(frames) * 2 * inChannels);
    return EncodeQueued(false);
}

void CMivrasinkEncoder::QueueResampled(const uint8_t* data, int frames)
{
    // An upper bound that includes samples the resampler still holds from earlier calls, so the
    // output fits.
    const int capacity = swr_get_out_samples(m_resampler, frames);
    if (capacity <= 0)
        return;
    const size_t frameBytes = static_cast<size_t>(m_settings.audioChannels) * 2;
    if (m_resampleBuffer.size() < capacity * frameBytes)
        m_resampleBuffer.resize(capacity * frameBytes);
    uint8_t* out[1] = {m_resampleBuffer.data()};
    const uint8_t* in[1] = {data};
    // Null data passes no input, which makes the resampler give out its held samples; Close uses
    // this at the end.
    const int produced = swr_convert(m_resampler, out, capacity, data ? in : nullptr, data ? frames : 0);
    if (produced > 0)
        m_audioQueue.insert(m_audioQueue.end(), m_resampleBuffer.data(),
                            m_resampleBuffer.data() + static_cast<size_t>(produced) * frameBytes);
}

bool CMivrasinkEncoder::EncodeQueued(bool final)
{
    const int channels = m_settings.audioChannels;
    const int frameSamples =
        m_audioCodec->frame_size > 1 ? m_audioCodec->frame_size : UNFRAMED_AUDIO_BYTES / (2 * channels);
    // Bytes in one encoder frame: 1024 stereo samples take 4096. A queue of 10000 bytes then gives
    // two frames and keeps 1808 for the next call.
    const size_t n = static_cast<size_t>(frameSamples) * channels * 2;
    if (m_frameBuffer.size() * sizeof(int16_t) < n)
        m_frameBuffer.resize((n + AUDIO_FRAME_BUFFER_BYTES) / sizeof(int16_t));

    bool ok = true;
    while (ok && m_audioQueue.size() - m_audioQueueHead >= n)
    {
        std::memcpy(m_frameBuffer.data(), m_audioQueue.data() + m_audioQueueHead, n);
        // Moves an index instead of erasing at each frame; the used bytes are removed once, after
        // the loop.
        m_audioQueueHead += n;
        ok = EncodeAudioFrame(m_frameBuffer.data(), frameSamples);
    }
    const size_t rest = m_audioQueue.size() - m_audioQueueHead;
    // Only at the end may a short frame go out: a rest of 1808 stereo bytes is sent as 452
    // samples. In mid-stream the rest waits for more data.
    if (ok && final && rest >= static_cast<size_t>(channels) * 2)
    {
        std::memcpy(m_frameBuffer.data(), m_audioQueue.data() + m_audioQueueHead, rest);
        m_audioQueueHead = m_audioQueue.size();
        ok = EncodeAudioFrame(m_frameBuffer.data(), static_cast<int>(rest / (channels * 2)));
    }
    m_audioQueue.erase(m_audioQueue.begin(), m_audioQueue.begin() + static_cast<ptrdiff_t>(m_audioQueueHead));
    m_audioQueueHead = 0;
    return ok;
}

bool CMivrasinkEncoder::EncodeAudioFrame(const int16_t* samples, int frames)
{
    if (m_amr)
        return EncodeAmrFrame(samples, frames);
    // The encoder may still hold the buffer of the last frame; writing into it would change sound
    // not yet encoded.
    if (av_frame_make_writable(m_audioFrame) < 0)
        return false;
    m_audioFrame->nb_samples = frames;
    if (!StoreSamples(samples, frames, m_settings.audioChannels, m_audioFrame))
        return false;
    // Counted in samples, which matches the time base of 1/sample_rate set in OpenAudio.
    m_audioFrame->pts = m_audioSamplesSent;
    m_audioSamplesSent += frames;
    if (avcodec_send_frame(m_audioCodec, m_audioFrame) < 0)
        return false;
    return ReceivePackets(m_audioCodec, m_audioStream);
}

bool CMivrasinkEncoder::EncodeAmrFrame(const int16_t* samples, int frames)
{
    // Zeroed first, so a short last frame is filled up with silence to the 160 samples the encoder
    // reads.
    int16_t speech[AMR_FRAME_SAMPLES] = {};
    std::memcpy(speech, samples, sizeof(int16_t) * std::min(frames, AMR_FRAME_SAMPLES));
    uint8_t coded[AMR_MAX_FRAME_BYTES];
    const int bytes = Encoder_Interface_Encode(m_amr, static_cast<Mode>(m_amrMode), speech, coded, 0);
    if (bytes <= 0 || av_new_packet(m_packet, bytes) < 0)
        return false;
    std::memcpy(m_packet->data, coded, static_cast<size_t>(bytes));
    m_packet->pts = m_packet->dts = m_audioSamplesSent;
    m_packet->duration = AMR_FRAME_SAMPLES;
    m_packet->flags |= AV_PKT_FLAG_KEY;
    // The full 160 even for a padded frame, because the coded frame always lasts 20 ms.
    m_audioSamplesSent += AMR_FRAME_SAMPLES;
    return WritePacket(m_packet, m_audioStream, 1, 8000);
}

bool CMivrasinkEncoder::ReceivePackets(AVCodecContext* codec, AVStream* stream)
{
    for (;;)
    {
        const int r = avcodec_receive_packet(codec, m_packet);
        // Both are normal ends: the encoder wants more input, or it is empty after the drain in
        // Close.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        if (codec == m_videoCodec)
        {
            size_t size = 0;
            if (const uint8_t* stats = av_packet_get_side_data(m_packet, AV_PKT_DATA_QUALITY_STATS, &size);
                stats && size >= 4)
            {
                // The first four bytes hold the quality in lambda units, lowest byte first: 0x60
                // 0x07 0 0 is 1888, and 1888 / 118 reports 16.
                const uint32_t quality = stats[0] | stats[1] << 8 | stats[2] << 16 | uint32_t{stats[3]} << 24;
                m_lastQuality = static_cast<float>(quality) / LAMBDA_PER_QUANTISER;
            }
        }
        else
            m_packet->flags |= AV_PKT_FLAG_KEY;
        if (!WritePacket(m_packet, stream, codec->time_base.num, codec->time_base.den))
            return false;
    }
}

bool CMivrasinkEncoder::WritePacket(AVPacket* packet, AVStream* stream, int64_t codecTbNum,
                                    int64_t codecTbDen)
{
    packet->stream_index = stream->index;
    // The muxer may have changed the stream's time base while writing the header, so it is read
    // here for each packet. A pts of 3 at 1/25 becomes 120 in a stream that counts milliseconds.
    av_packet_rescale_ts(packet, AVRational{static_cast<int>(codecTbNum), static_cast<int>(codecTbDen)},
                         stream->time_base);
    // The muxer takes over the packet's data and leaves the packet blank, so m_packet can be used
    // again for the next one.
    if (av_interleaved_write_frame(m_output, packet) < 0)
    {
        av_packet_unref(packet);
        m_writeFailed = true;
        return false;
    }
    return true;
}

bool CMivrasinkEncoder::Close()
{
    std::lock_guard lock(m_lock);
    // Without a header there is nothing to finish, so a second call does nothing.
    if (m_headerWritten)
    {
        // Encoders hold frames back (look-ahead, priming): drain them, or the end of every file is lost.
        if (m_videoStream && avcodec_send_frame(m_videoCodec, nullptr) >= 0)
            ReceivePackets(m_videoCodec, m_videoStream);
        if (m_audioStream)
        {
            // The order follows the data: the resampler's rest goes into the queue, the queue into
            // the encoder, and only then is the encoder drained. A null frame ends its input, so
            // nothing could be sent after it.
            if (m_resample)
                QueueResampled(nullptr, 0);
            EncodeQueued(true);
            // The AMR path has no open FFmpeg codec to drain.
            if (!m_amr && avcodec_send_frame(m_audioCodec, nullptr) >= 0)
                ReceivePackets(m_audioCodec, m_audioStream);
        }
        if (av_write_trailer(m_output) < 0)
            m_writeFailed = true;
        if (m_fileOpen && m_output->pb)
        {
            // Written data may still sit in the I/O buffer; an error such as a full disk shows in
            // pb->error only after the flush.
            avio_flush(m_output->pb);
            if (m_output->pb->error < 0)
                m_writeFailed = true;
        }
    }
    // From here the Encode methods refuse data. The file and the codecs stay allocated until
    // Release.
    m_headerWritten = false;
    return true;
}

void CMivrasinkEncoder::Release()
{
    // FFmpeg's free functions accept null pointers, so this also works after an Open that stopped
    // halfway.
    avcodec_free_context(&m_videoCodec);
    avcodec_free_context(&m_audioCodec);
    if (m_amr)
        Encoder_Interface_exit(m_amr);
    m_amr = nullptr;
    av_frame_free(&m_picture);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    m_scaler.Close();
    swr_free(&m_resampler);
    if (m_output)
    {
        // Closed before the context is freed, as the context holds the only pointer to the file.
        if (m_fileOpen)
            avio_closep(&m_output->pb);
        avformat_free_context(m_output);
        m_output = nullptr;
    }
}
