/*
 * Finds where a media file's best video and audio streams end by reading packets rather than
 * trusting a stated duration. ReadStreamEnds opens the file, picks the streams and tries a pass
 * over the tail first. If the seek fails or a chosen stream shows no stamped packet there, it
 * reopens the file and reads it all. Both passes raise the same StreamEnds.
 */
#include "platform/mivra/StreamEnds.h"

#include <algorithm>
#include <memory>

extern "C"
{
#include <libavformat/avformat.h>
}

namespace platform::mivra
{

namespace
{

using filtergraph::ReferenceTime;

constexpr AVRational REFERENCE_TIME_BASE = {1, static_cast<int>(filtergraph::UNITS_PER_SECOND)};
// Reading starts this far before the expected end: past any interleaving of the streams.
constexpr ReferenceTime LEAD = 10 * filtergraph::UNITS_PER_SECOND;

struct CloseInput
{
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct FreePacket
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The ends of the streams' packets from the reading position on; false when a stream has none there.
bool ReadToTheEnd(AVFormatContext* format, AVPacket* packet, int video, int audio, StreamEnds& ends)
{
    // A stream the file lacks counts as seen, so its absence alone never forces the full read.
    bool videoSeen = video < 0;
    bool audioSeen = audio < 0;
    while (av_read_frame(format, packet) >= 0)
    {
        const int index = packet->stream_index;
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if ((index == video || index == audio) && stamp != AV_NOPTS_VALUE)
        {
            const AVRational timeBase = format->streams[index]->time_base;
            // In a 1/90000 time base, stamp 90000 with duration 3000 ends at 93000, which becomes
            // 10333333 units.
            const ReferenceTime end =
                av_rescale_q(stamp + std::max<int64_t>(packet->duration, 0), timeBase, REFERENCE_TIME_BASE);
            ReferenceTime& kept = index == video ? ends.video : ends.audio;
            // Packets come in decoding order, so with reordered frames the last one read need not
            // end last.
            kept = std::max(kept, end);
            (index == video ? videoSeen : audioSeen) = true;
        }
        av_packet_unref(packet);
    }
    return videoSeen && audioSeen;
}

using Input = std::unique_ptr<AVFormatContext, CloseInput>;

Input OpenInput(const std::filesystem::path& file)
{
    AVFormatContext* opened = nullptr;
    AVDictionary* options = nullptr;
    // Keeps a file that refers to others, such as a playlist, from opening them over the network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int r = avformat_open_input(&opened, file.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0)
        return nullptr;
    Input format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;
    return format;
}

} // namespace

std::optional<StreamEnds> ReadStreamEnds(const std::filesystem::path& file, ReferenceTime near)
{
    Input format = OpenInput(file);
    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!format || !packet)
        return std::nullopt;
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    StreamEnds ends;
    // From here 0 means present but without a later end found; -1 stays for an absent stream.
    if (video >= 0)
        ends.video = 0;
    if (audio >= 0)
        ends.audio = 0;
    // Only the last stretch is read where the file lets itself be entered there.
    if (near > LEAD)
    {
        // With near at 60 s the seek aims at 50 s, given in microseconds because no stream is
        // named.
        if (av_seek_frame(format.get(), -1, av_rescale_q(near - LEAD, REFERENCE_TIME_BASE, AV_TIME_BASE_Q),
                          AVSEEK_FLAG_BACKWARD) >= 0 &&
            ReadToTheEnd(format.get(), packet.get(), video, audio, ends))
            return ends;
        // A fresh context starts at the beginning again, whatever position the first pass left.
        format = OpenInput(file);
        if (!format)
            return std::nullopt;
    }
    ReadToTheEnd(format.get(), packet.get(), video, audio, ends);
    return ends;
}

} // namespace platform::mivra
