#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/encoder/MivrasinkEncoder.h"
#include "media/encoder/MivrasinkSettings.h"
#include "platform/com/Server.h"
#include "platform/filtergraph/BaseFilter.h"
#include "platform/filtergraph/PosPassThru.h"
#include "platform/mivra/MivraConfig.h"

class CMivrasink;

// Blocks a pin that runs too far ahead of the other: a count of at most one, and whether a pin waits.
class CPacingSemaphore final
{
public:
    void Release();
    void Wait();
    void Reset();
    bool Waiting() const { return m_waiting.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    int m_count = 0;
    std::atomic<bool> m_waiting{false};
};

class CMivrasinkFilter final : public platform::filtergraph::BaseFilter
{
public:
    CMivrasinkFilter(CMivrasink* owner, std::recursive_mutex& lock);

    int GetPinCount() override { return 2; }
    platform::filtergraph::BasePin* GetPin(int n) override;
    platform::com::HRESULT Stop() override;
    platform::com::HRESULT Pause() override;
    platform::com::HRESULT Run(platform::filtergraph::ReferenceTime start) override;

    // True only while the filter runs with an open encoder.
    std::atomic<bool> m_receiving{false};

private:
    CMivrasink* const m_owner;
};

class CMivrasinkInputPin final : public platform::filtergraph::RenderedInputPin
{
public:
    CMivrasinkInputPin(CMivrasink* owner, CMivrasinkFilter* filter, std::recursive_mutex& lock, bool isAudio,
                       const char* name);

    platform::com::HRESULT CheckMediaType(const platform::filtergraph::MediaType& type) override;
    platform::com::HRESULT Receive(platform::filtergraph::IMediaSample* sample) override;
    platform::com::HRESULT EndOfStream() override;
    platform::com::HRESULT NewSegment(platform::filtergraph::ReferenceTime start,
                                      platform::filtergraph::ReferenceTime stop, double rate) override;

    void ResetTimes() { m_lastStop = 0; }

private:
    CMivrasink* const m_owner;
    const bool m_isAudio;
    int64_t m_lastStop = 0; // ms; audio runs on from here without gaps
};

// The encoder filter's object: two input pins, "Video in" for RGB24 pictures and "Audio in" for 16-bit
// stereo PCM, whose samples an encoder writes into the configured file while the filter runs. The pins
// are paced against each other so that neither runs more than 5 s ahead.
class CMivrasink final : public platform::filtergraph::UnknownWith<platform::mivra::IMivraConfig>
{
public:
    CMivrasink(platform::com::IUnknown* outer, platform::com::HRESULT* result);
    ~CMivrasink() override;

    static platform::filtergraph::Unknown* CreateInstance(platform::com::IUnknown* outer,
                                                          platform::com::HRESULT* result);

    platform::com::HRESULT NonDelegatingQueryInterface(const platform::com::IID& iid, void** object) override;

    platform::com::HRESULT SetVideo(int kbitPerSecond, int width, int height,
                                    double framesPerSecond) override;
    platform::com::HRESULT SetAudio(int kbitPerSecond, int sampleRate, int channels) override;
    platform::com::HRESULT SetFormat(const char* containerShortName, int videoCodecId, int audioCodecId,
                                     int useTag, int tag) override;
    platform::com::HRESULT SetOutputFile(const char* path) override;
    platform::com::HRESULT SetLabel(const char* title) override;
    platform::com::HRESULT GetStatus(int* count, int* positionMs, float* lastQuality,
                                     int* inputSize) override;

private:
    friend class CMivrasinkFilter;
    friend class CMivrasinkInputPin;

    // The receive gate: closed from creation until the first Run that opens an encoder or the first Stop.
    void OpenGate();
    void WaitForGate();
    // Holds the pin back while it is more than 5 s ahead of the other one.
    void Pace(bool audio, int32_t timeMs);
    // Both pins' pacing state, cleared for a new run.
    void ResetPacing();
    void ReleaseBoth();
    void ReportWriteFailure();

    platform::com::ModuleLock m_moduleLock;
    std::unique_ptr<CMivrasinkFilter> m_filter;
    std::unique_ptr<CMivrasinkInputPin> m_videoPin;
    std::unique_ptr<CMivrasinkInputPin> m_audioPin;
    std::recursive_mutex m_filterLock;
    // Taken under the filter lock (Run), never the other way; events go to the graph under it.
    std::mutex m_receiveLock;
    std::mutex m_gateLock;
    std::condition_variable m_gateOpened;
    bool m_gateOpen = false;
    std::unique_ptr<platform::filtergraph::PosPassThru> m_position;
    std::atomic<uint32_t> m_connectedMask{0};
    std::atomic<int32_t> m_videoTime{0};
    std::atomic<int32_t> m_audioTime{0};
    std::atomic<bool> m_videoEnded{false};
    std::atomic<bool> m_audioEnded{false};
    std::atomic<bool> m_failureReported{false};
    CPacingSemaphore m_videoSemaphore;
    CPacingSemaphore m_audioSemaphore;
    std::unique_ptr<CMivrasinkEncoder> m_encoder;
    MivrasinkSettings m_settings;
    std::string m_outputPath;
};
