/*
 * Builds the MP3 and JPEG samples the tests work on and runs external programs that examine them.
 * Both makers open an encoder, set up a frame to match it, push frames through one shared drain
 * loop and finish with a null frame so that delayed packets come out. The MP3 path hands its
 * packets to a muxer that writes a file, while the JPEG path joins the raw packet bytes in memory.
 * Failed FFmpeg calls become exceptions, and owning pointers release the FFmpeg objects on the way
 * out.
 */
#include "tests/media/mp3tag/MediaFixture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

extern char** environ;

namespace testsupport
{

namespace
{

void Check(int result, const char* what)
{
    // FFmpeg reports failure as a negative number; zero and positive results pass.
    if (result < 0)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

struct CodecContextDeleter
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct OutputDeleter
{
    void operator()(AVFormatContext* oc) const
    {
        // Freeing the format context does not close its I/O context, so the file is closed first.
        // pb is still null if an exception came before avio_open.
        if (oc->pb)
            avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

CodecContext OpenEncoder(AVCodecID id, const std::function<void(AVCodecContext&)>& configure)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        throw std::runtime_error("no encoder");
    CodecContext c(avcodec_alloc_context3(codec));
    // The settings must be in place before the open call, which checks them and fills in values
    // such as frame_size that callers read afterwards.
    configure(*c);
    Check(avcodec_open2(c.get(), codec, nullptr), "avcodec_open2");
    return c;
}

// Sends frame (null to flush) and hands every packet that comes out to sink.
template <typename Sink> void Encode(AVCodecContext& c, AVFrame* frame, Sink&& sink)
{
    Check(avcodec_send_frame(&c, frame), "avcodec_send_frame");
    Packet packet(av_packet_alloc());
    for (;;)
    {
        int r = avcodec_receive_packet(&c, packet.get());
        // EAGAIN means the encoder wants another frame, and EOF that a flush has finished; neither
        // is a failure.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        Check(r, "avcodec_receive_packet");
        sink(*packet);
        av_packet_unref(packet.get());
    }
}

} // namespace

void MakeMp3(const std::filesystem::path& path, const std::map<std::string, std::string>& metadata)
{
    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, "mp3", path.c_str()), "output context");
    std::unique_ptr<AVFormatContext, OutputDeleter> oc(raw);

    CodecContext c = OpenEncoder(AV_CODEC_ID_MP3,
                                 [](AVCodecContext& ctx)
                                 {
                                     ctx.sample_rate = 44100;
                                     ctx.sample_fmt = AV_SAMPLE_FMT_FLTP;
                                     ctx.bit_rate = 64000;
                                     av_channel_layout_default(&ctx.ch_layout, 1);
                                 });
    AVStream* stream = avformat_new_stream(oc.get(), nullptr);
    Check(avcodec_parameters_from_context(stream->codecpar, c.get()), "stream parameters");
    stream->time_base = AVRational{1, c->sample_rate};
    for (const auto& [key, value] : metadata)
        av_dict_set(&oc->metadata, key.c_str(), value.c_str(), 0);

    Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "id3v2_version", "3", 0);
    av_dict_set(&options, "write_id3v1", "1", 0);
    // The muxer may change the stream's time base here, so write reads it afresh for each packet.
    int header = avformat_write_header(oc.get(), &options);
    // Freed before the result is checked, because Check may throw and no owning pointer holds the
    // dictionary.
    av_dict_free(&options);
    Check(header, "avformat_write_header");

    auto write = [&](AVPacket& packet)
    {
        av_packet_rescale_ts(&packet, c->time_base, stream->time_base);
        packet.stream_index = stream->index;
        Check(av_interleaved_write_frame(oc.get(), &packet), "write frame");
    };
    Frame frame(av_frame_alloc());
    // Format, sample count and channel layout must be set before av_frame_get_buffer, which sizes
    // the buffer from them.
    frame->format = c->sample_fmt;
    frame->nb_samples = c->frame_size;
    frame->sample_rate = c->sample_rate;
    Check(av_channel_layout_copy(&frame->ch_layout, &c->ch_layout), "channel layout");
    Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    int64_t next = 0;
    // At the 1152 samples of an MPEG-1 Layer III frame, 12 frames make 13824 samples, about 0.31
    // seconds.
    for (int i = 0; i < 12; ++i)
    {
        // The encoder may still hold a reference to the buffer. This call then gives the frame a
        // new one, so data[0] has to be fetched after it.
        Check(av_frame_make_writable(frame.get()), "writable frame");
        auto* samples = reinterpret_cast<float*>(frame->data[0]);
        for (int s = 0; s < frame->nb_samples; ++s)
            samples[s] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(next + s) / 44100.0));
        // Timestamps count samples; next also carries the sine's phase from one frame into the
        // following one.
        frame->pts = next;
        next += frame->nb_samples;
        Encode(*c, frame.get(), write);
    }
    Encode(*c, nullptr, write);
    Check(av_write_trailer(oc.get()), "av_write_trailer");
}

std::string MakeJpeg(int width, int height, int luma)
{
    CodecContext c = OpenEncoder(AV_CODEC_ID_MJPEG,
                                 [&](AVCodecContext& ctx)
                                 {
                                     ctx.width = width;
                                     ctx.height = height;
                                     ctx.pix_fmt = AV_PIX_FMT_YUVJ420P;
                                     ctx.time_base = AVRational{1, 25};
                                 });
    Frame frame(av_frame_alloc());
    frame->format = c->pix_fmt;
    frame->width = width;
    frame->height = height;
    Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    // Rows are filled over their whole stride, padding included. Chroma 128 is neutral, so luma
    // alone sets the shade of grey.
    for (int plane = 0; plane < 3; ++plane)
    {
        // 4:2:0 chroma has half the rows, rounded up: heights 16 and 15 both give 8.
        int rows = plane == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < rows; ++y)
            std::fill_n(frame->data[plane] + y * frame->linesize[plane], frame->linesize[plane],
                        static_cast<uint8_t>(plane == 0 ? luma : 128));
    }
    frame->pts = 0;
    std::string bytes;
    auto keep = [&](AVPacket& packet)
    { bytes.append(reinterpret_cast<const char*>(packet.data), packet.size); };
    Encode(*c, frame.get(), keep);
    Encode(*c, nullptr, keep);
    return bytes;
}

// argv must hold at least the program name, which is looked up on PATH. Standard error stays that
// of the caller. If the program cannot be started this throws and leaves status untouched.
std::string RunProgram(const std::vector<std::string>& argv, int& status)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, or read would not see end of file after the child
    // exits.
    close(out[1]);
    if (spawned != 0)
    {
        close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    std::string output;
    char buffer[4096];
    // The output is drained before waiting; a child blocked on a full pipe would otherwise not
    // exit.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;)
    {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR)
    {
    }
    // A child ended by a signal has no exit code and yields -1.
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return output;
}

} // namespace testsupport
