#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/filtergraph/BaseFilter.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace platform::mivra
{

// The packets read from the source, one queue per stream. A full queue holds the reader back only while
// the other stream, when it is in use, has packets waiting: a stream held back downstream never starves
// the other.
class PacketQueues final
{
public:
    PacketQueues(size_t limit, bool firstUsed, bool secondUsed)
        : m_limit(limit), m_used{firstUsed, secondUsed}
    {
    }
    ~PacketQueues();

    // False when aborted.
    bool Push(int stream, AVPacket* packet);
    // Null at the end of the stream or when aborted.
    AVPacket* Pop(int stream);
    void End();
    // The stream takes no more packets.
    void Finished(int stream);
    void Abort();
    bool Aborted() const { return m_aborted; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<AVPacket*> m_queues[2];
    const size_t m_limit;
    bool m_used[2];
    bool m_ended = false;
    std::atomic<bool> m_aborted{false};
};

class MovieSource;

// One decoded stream of the source, delivered on its own streaming thread. Decoding and conversion run
// a few samples ahead on a thread of their own, so that a picture is converted while downstream still
// encodes the one before.
class MovieStream : public filtergraph::SourceStream
{
public:
    MovieStream(MovieSource* source, std::recursive_mutex& lock, std::string name, int queue);
    ~MovieStream() override;

    // Stream time of the last sample delivered, in ms; its whole length once it has ended.
    int64_t PositionMs() const { return m_positionMs.load(); }
    bool Ended() const { return m_ended.load(); }

    com::HRESULT Inactive() override;

protected:
    com::HRESULT FillBuffer(com::ComPtr<filtergraph::IMediaSample>& sample) override;
    void OnStopStreaming() override;
    // Turns the decoded frame into a sample.
    virtual com::HRESULT Convert(AVFrame* frame, com::ComPtr<filtergraph::IMediaSample>& sample) = 0;
    // A last sample from what the conversion still holds: S_OK with one, S_FALSE once none is left.
    virtual com::HRESULT Flush(com::ComPtr<filtergraph::IMediaSample>& /*sample*/) { return com::S_FALSE; }
    // A sample due before a frame starting at `next` is taken in, one a call: one that fills the stretch
    // the source leaves out before it, or one the stream held back; null once nothing is due.
    virtual com::ComPtr<filtergraph::IMediaSample> FillGap(filtergraph::ReferenceTime /*next*/)
    {
        return nullptr;
    }
    // The decoder could not use a packet: the sound or picture it held is lost.
    virtual void Lost() {}
    // Stream time of a frame in 100 ns units, from the source's start.
    filtergraph::ReferenceTime FrameTime(AVFrame* frame);

    MovieSource* const m_source;
    const int m_queue;
    AVCodecContext* m_decoder = nullptr;
    int m_streamIndex = -1;
    std::atomic<int64_t> m_positionMs{0};

private:
    friend class MovieSource;

    struct Produced
    {
        com::HRESULT result;
        com::ComPtr<filtergraph::IMediaSample> sample;
        bool ended; // the stream's natural end, not a stop
    };

    // The next sample of the stream, as FillBuffer describes it; on the producing thread.
    com::HRESULT Produce(com::ComPtr<filtergraph::IMediaSample>& sample, bool& ended);
    void ProduceAhead();
    // Stops and joins the producing thread; before the stream is stopped for good or destroyed.
    void StopProducing();

    AVFrame* m_frame = nullptr;
    bool m_frameWaiting = false; // decoded, not yet converted: a gap before it is filled first
    bool m_draining = false;
    bool m_decoderDone = false;
    std::atomic<bool> m_ended{false};
    filtergraph::ReferenceTime m_nextTime = 0;
    std::thread m_producer;
    std::mutex m_aheadLock;
    std::condition_variable m_aheadChanged;
    std::deque<Produced> m_ahead;
    bool m_stopProducing = false;
};

// Reads a movie or sound file and offers its first video stream as RGB24 pictures and its first audio
// stream as 16-bit stereo PCM at the source's rate. A reader thread feeds the streams while the filter
// is paused or running.
class MovieSource final : public filtergraph::BaseFilter
{
public:
    MovieSource();
    ~MovieSource() override;

    // 0, or the conversion library's error code: the file cannot be opened, is no media file, or has no
    // decodable stream of a kind asked for. `needVideo`/`needAudio`: that stream must exist.
    int Open(const std::string& path, bool wantVideo, bool needVideo, bool wantAudio, bool needAudio);

    int GetPinCount() override;
    filtergraph::BasePin* GetPin(int n) override;
    com::HRESULT Pause() override;
    com::HRESULT Stop() override;

    filtergraph::SourceStream* Video();
    filtergraph::SourceStream* Audio();
    // Length of the source in ms; 0 when unknown.
    int64_t DurationMs() const;
    // Source bytes per second; 0 when unknown.
    int64_t BytesPerSecond() const;
    // How far the streams have come, in ms: the least of those not yet ended.
    int64_t PositionMs() const;
    int64_t StartTime() const { return m_startTime; }
    AVFormatContext* Format() const { return m_format; }
    PacketQueues* Queues() { return m_queues.get(); }

    // What the reader found of one stream's packets, in stream time: where the first starts, where the last
    // starts and where the last ends. Read only once the source has stopped.
    struct Extent
    {
        bool any = false;
        filtergraph::ReferenceTime start = 0;
        filtergraph::ReferenceTime lastStart = 0;
        filtergraph::ReferenceTime end = 0;
    };
    const Extent& VideoExtent() const { return m_extents[0]; }
    const Extent& AudioExtent() const { return m_extents[1]; }

private:
    // Where a stream's clock stood at its last packet, in AV_TIME_BASE units after the offset.
    struct Clock
    {
        int64_t last = INT64_MIN;
        int64_t next = INT64_MIN;
    };
    // The last forward jump closed up: a time stamp short of `line` after the offset comes from before it,
    // and `undo` gives it its time of then back.
    struct Closed
    {
        int64_t line = INT64_MIN;
        int64_t undo = 0;
    };

    // A stream's packets from before the other stream's restart of the clock.
    struct HeldBack
    {
        bool holding = false;
        int64_t offset = 0; // the offset before the restart
    };

    // Where the output starts: where the streams start, but the sound where its first frames agree that it
    // starts, so that its first stamp alone out of line moves nothing. Reads the first packets ahead.
    void FindSoundStart();
    void Read();
    // The next packet, those read ahead first; as av_read_frame.
    int NextPacket(AVPacket* packet);
    void StopReading();
    // Moves the packet's times by the offset that carries the source across restarts and far jumps of its
    // clock, and notes its stream's extent.
    void Mend(AVPacket* packet, int queue);

    std::recursive_mutex m_filterLock;
    AVFormatContext* m_format = nullptr;
    int64_t m_startTime = 0; // stream time 0, in AV_TIME_BASE units
    std::unique_ptr<MovieStream> m_video;
    std::unique_ptr<MovieStream> m_audio;
    std::unique_ptr<PacketQueues> m_queues;
    std::deque<AVPacket*> m_readAhead; // read before the reader started, not yet queued
    std::thread m_reader;
    std::atomic<bool> m_stopReading{false};
    // On the reader thread only.
    bool m_restartsClock = false;
    int64_t m_offset = 0;           // AV_TIME_BASE units
    int64_t m_furthest = INT64_MIN; // the latest packet end of any stream, after the offset
    Clock m_clocks[2];
    Closed m_closed;
    HeldBack m_heldBack[2];
    Extent m_extents[2];
};

} // namespace platform::mivra
