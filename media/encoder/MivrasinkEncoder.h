#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/encoder/MivrasinkSettings.h"
#include "platform/mivra/PictureScaler.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

// Turns the filter's RGB24 frames and 16-bit PCM blocks into one output file. One object serves one Run
// of the filter. Video is paced to the constant frame rate of the settings; audio is queued and encoded
// in whole codec frames.
class CMivrasinkEncoder final
{
public:
    CMivrasinkEncoder(std::string outputPath, const MivrasinkSettings& settings);
    ~CMivrasinkEncoder();
    CMivrasinkEncoder(const CMivrasinkEncoder&) = delete;
    CMivrasinkEncoder& operator=(const CMivrasinkEncoder&) = delete;

    // True when construction completed: the container, its streams and the output file exist.
    bool IsOpened() const { return m_opened; }
    bool WriteHeader();
    // Bottom-up rows of blue, green, red pixels, each row padded to 4 bytes; time in microseconds.
    bool EncodeVideo(const uint8_t* data, long length, int64_t timeUs);
    // Interleaved 16-bit samples at the input rate and channel count.
    bool EncodeAudio(const uint8_t* data, long length);
    // Drains every open encoder, then writes the trailer.
    bool Close();

    // Read without the lock by status queries.
    int32_t GetCount() const { return m_count.load(std::memory_order_relaxed); }
    int32_t GetPosition() const { return m_position.load(std::memory_order_relaxed); }
    float GetLastQuality() const { return m_lastQuality.load(std::memory_order_relaxed); }
    // A header, packet or trailer could not be written: the output is not a complete file.
    bool WriteFailed() const { return m_writeFailed.load(); }
    bool IsVideoOpen() const { return m_videoOpen; }
    bool IsAudioOpen() const { return m_audioOpen; }

private:
    bool Open();
    bool AddVideoStream(int codecId);
    bool AddAudioStream(int codecId);
    bool OpenVideo();
    bool OpenAudio();
    static AVFrame* AllocPicture(int pixelFormat, int width, int height);
    bool WritablePicture();
    bool SendVideo(AVFrame* frame);
    bool EncodeAudioFrame(const int16_t* samples, int frames);
    bool EncodeAmrFrame(const int16_t* samples, int frames);
    bool ReceivePackets(AVCodecContext* codec, AVStream* stream);
    bool WritePacket(AVPacket* packet, AVStream* stream, int64_t codecTbNum, int64_t codecTbDen);
    void QueueResampled(const uint8_t* data, int frames);
    bool EncodeQueued(bool final);
    void Release();

    std::atomic<int32_t> m_count{0};
    std::atomic<int32_t> m_position{0};
    std::atomic<float> m_lastQuality{0.0f};
    bool m_opened = false;
    MivrasinkSettings m_settings;
    std::string m_outputPath;

    AVFormatContext* m_output = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVCodecContext* m_videoCodec = nullptr;
    AVCodecContext* m_audioCodec = nullptr;
    void* m_amr = nullptr; // AMR-NB goes through its own library: FFmpeg here has no encoder for it
    int m_amrMode = 0;
    AVFrame* m_picture = nullptr;    // what the video encoder takes, at the output size
    AVFrame* m_audioFrame = nullptr; // one codec frame in the encoder's sample format
    AVPacket* m_packet = nullptr;
    platform::mivra::PictureScaler m_scaler;
    SwrContext* m_resampler = nullptr;
    bool m_scale = false;
    bool m_resample = false;
    int32_t m_videoFrameCounter = 0;
    int32_t m_audioBlockCounter = 0;
    int64_t m_videoSlot = 0;        // time stamp of the next output frame, in frames
    int64_t m_audioSamplesSent = 0; // time stamp of the next audio frame, in samples
    bool m_headerWritten = false;
    bool m_videoOpen = false;
    bool m_audioOpen = false;
    bool m_noAudio = false;
    bool m_noVideo = false;
    bool m_fileOpen = false;
    std::atomic<bool> m_writeFailed{false};
    std::mutex m_lock;
    std::vector<uint8_t> m_audioQueue; // interleaved 16-bit at the output rate and channel count
    size_t m_audioQueueHead = 0;
    std::vector<uint8_t> m_resampleBuffer;
    std::vector<int16_t> m_frameBuffer;
    double m_nextVideoTime = 0.0; // microseconds
    double m_frameDuration = 0.0; // seconds
    uint32_t m_videoCodecTag = 0;
};
