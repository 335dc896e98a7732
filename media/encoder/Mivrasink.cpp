/*
 * Takes pictures on one pin and sound on the other and hands them to an encoder that writes a
 * file. The setters store the configuration, CheckMediaType adds the input shape, and Run builds a
 * new encoder from both and writes the header. A sample passes the gate, the receive lock and the
 * pacing before it is encoded; Stop frees waiting pins and closes the file. The filter lock covers
 * configuration and state changes, the receive lock keeps samples out while Run replaces the
 * encoder, and the pacing wait happens with the receive lock free so that the other pin can move.
 */
#include "media/encoder/Mivrasink.h"

#include <cstdlib>
#include <new>

using namespace platform::filtergraph;
using platform::com::E_OUTOFMEMORY;
using platform::com::E_POINTER;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::IUnknown;
using platform::com::S_FALSE;
using platform::com::S_OK;
using platform::mivra::CLSID_Mivrasink;
using platform::mivra::IMivraConfig;

namespace
{

constexpr uint32_t VIDEO_CONNECTED = 1;
constexpr uint32_t AUDIO_CONNECTED = 2;
constexpr int32_t AHEAD_LIMIT_MS = 5000;
constexpr int32_t CAUGHT_UP_MS = -499;

// The first `count` characters of UTF-8 text.
std::string FirstCharacters(const char* text, size_t count)
{
    // Counts lead bytes and copies continuation bytes (10xxxxxx) along with them, so a character
    // is not split. With count 2, "aéb" gives "aé": three bytes, since the loop stops at the lead
    // byte that would start a third character. Null text gives an empty string.
    std::string out;
    if (!text)
        return out;
    size_t characters = 0;
    for (const char* p = text; *p; ++p)
    {
        const bool continuation = (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
        if (!continuation && characters++ == count)
            break;
        out += *p;
    }
    return out;
}

} // namespace

// ---- CPacingSemaphore

void CPacingSemaphore::Release()
{
    std::lock_guard lock(m_lock);
    // Set, not incremented: several releases before a wait let only one wait through.
    m_count = 1;
    m_released.notify_all();
}

void CPacingSemaphore::Wait()
{
    std::unique_lock lock(m_lock);
    m_waiting = true;
    // A release made just before this call is still in the count, so the wait ends at once instead
    // of missing it.
    m_released.wait(lock, [this] { return m_count > 0; });
    m_count = 0;
    m_waiting = false;
}

void CPacingSemaphore::Reset()
{
    std::lock_guard lock(m_lock);
    // Pause and Stop release both semaphores whether or not a pin waits. A count left over from
    // that would let the first wait of the next run pass unpaced.
    m_count = 0;
}

// ---- CMivrasink

CMivrasink::CMivrasink(IUnknown* outer, HRESULT* result) : UnknownWith<IMivraConfig>(outer)
{
    *result = S_OK;
    m_filter.reset(new (std::nothrow) CMivrasinkFilter(this, m_filterLock));
    if (m_filter)
    {
        m_videoPin.reset(new (std::nothrow)
                             CMivrasinkInputPin(this, m_filter.get(), m_filterLock, false, "Video in"));
        m_audioPin.reset(new (std::nothrow)
                             CMivrasinkInputPin(this, m_filter.get(), m_filterLock, true, "Audio in"));
    }
    if (!m_filter || !m_videoPin || !m_audioPin)
        *result = E_OUTOFMEMORY;
}

CMivrasink::~CMivrasink()
{
    // Explicit order: the pass-through was built on the video pin, and the pins on the filter, so
    // each goes before what it was given. The pins and the filter were also given m_filterLock,
    // which is declared after them and would otherwise be destroyed first.
    m_encoder.reset();
    m_position.reset();
    m_audioPin.reset();
    m_videoPin.reset();
    m_filter.reset();
}

Unknown* CMivrasink::CreateInstance(IUnknown* outer, HRESULT* result)
{
    auto* created = new (std::nothrow) CMivrasink(outer, result);
    if (!created)
        *result = E_OUTOFMEMORY;
    return created;
}

HRESULT CMivrasink::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    std::lock_guard lock(m_filterLock);
    if (iid == IMivraConfig::Iid)
        return GetInterface(static_cast<IMivraConfig*>(this), object);
    if (iid == IBaseFilter::Iid || iid == IMediaFilter::Iid || iid == IPersist::Iid)
        return m_filter->NonDelegatingQueryInterface(iid, object);
    if (iid == IMediaPosition::Iid || iid == IMediaSeeking::Iid)
    {
        if (!m_position)
        {
            HRESULT hr = S_OK;
            // Built on the first request and then kept. A failed construction is dropped again, so
            // a later request starts afresh.
            m_position.reset(new (std::nothrow) PosPassThru(GetOwner(), m_videoPin.get(), &hr));
            if (!m_position)
            {
                *object = nullptr;
                return E_OUTOFMEMORY;
            }
            if (platform::com::FAILED(hr))
            {
                m_position.reset();
                *object = nullptr;
                return hr;
            }
        }
        return m_position->NonDelegatingQueryInterface(iid, object);
    }
    return Unknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMivrasink::SetVideo(int kbitPerSecond, int width, int height, double framesPerSecond)
{
    std::lock_guard lock(m_filterLock);
    m_settings.videoBitRate = kbitPerSecond;
    m_settings.videoWidth = width;
    m_settings.videoHeight = height;
    m_settings.frameRate = framesPerSecond;
    return S_OK;
}

HRESULT CMivrasink::SetAudio(int kbitPerSecond, int sampleRate, int channels)
{
    std::lock_guard lock(m_filterLock);
    m_settings.audioBitRate = kbitPerSecond;
    m_settings.audioSampleRate = sampleRate;
    m_settings.audioChannels = channels;
    return S_OK;
}

HRESULT CMivrasink::SetFormat(const char* containerShortName, int videoCodecId, int audioCodecId, int useTag,
                              int tag)
{
    std::lock_guard lock(m_filterLock);
    m_settings.container = FirstCharacters(containerShortName, 7);
    m_settings.videoCodecId = videoCodecId;
    m_settings.audioCodecId = audioCodecId;
    if (useTag)
    {
        m_settings.codecTagPresent = true;
        m_settings.codecTag = static_cast<uint32_t>(tag);
    }
    return S_OK;
}

HRESULT CMivrasink::SetOutputFile(const char* path)
{
    // Kept whole: a path cut short would name some other file.
    std::lock_guard lock(m_filterLock);
    m_outputPath = path ? path : "";
    return S_OK;
}

HRESULT CMivrasink::SetLabel(const char* title)
{
    std::lock_guard lock(m_filterLock);
    m_settings.title = FirstCharacters(title, 255);
    return S_OK;
}

HRESULT CMivrasink::GetStatus(int* count, int* positionMs, float* lastQuality, int* inputSize)
{
    std::lock_guard lock(m_filterLock);
    if (count)
        *count = m_encoder ? m_encoder->GetCount() : 0;
    if (positionMs)
        *positionMs = m_encoder ? m_encoder->GetPosition() : 0;
    if (lastQuality)
        *lastQuality = m_encoder ? m_encoder->GetLastQuality() : 0.0f;
    // Height in the upper 16 bits, width in the lower: 640 x 480 gives 480 * 65536 + 640 =
    // 31457920. It comes from the accepted video type, so it is available before an encoder
    // exists.
    if (inputSize)
        *inputSize = m_settings.inputHeight * 65536 + m_settings.inputWidth;
    return S_OK;
}

void CMivrasink::OpenGate()
{
    std::lock_guard lock(m_gateLock);
    m_gateOpen = true;
    m_gateOpened.notify_all();
}

void CMivrasink::WaitForGate()
{
    std::unique_lock lock(m_gateLock);
    m_gateOpened.wait(lock, [this] { return m_gateOpen; });
}

void CMivrasink::Pace(bool audio, int32_t timeMs)
{
    // With a single stream there is nothing to wait for, and a wait would have no pin to end it.
    if (m_connectedMask != (VIDEO_CONNECTED | AUDIO_CONNECTED))
        return;
    std::atomic<int32_t>& ownTime = audio ? m_audioTime : m_videoTime;
    const std::atomic<int32_t>& otherTime = audio ? m_videoTime : m_audioTime;
    CPacingSemaphore& own = audio ? m_audioSemaphore : m_videoSemaphore;
    CPacingSemaphore& other = audio ? m_videoSemaphore : m_audioSemaphore;
    const std::atomic<bool>& otherEnded = audio ? m_videoEnded : m_audioEnded;
    // Stored before any wait, so that the other pin measures its distance from the sample held
    // here.
    ownTime = timeMs;
    const int64_t d = static_cast<int64_t>(timeMs) - otherTime.load();
    // Released once this pin is no longer far behind, even when one long sample jumps past the other.
    if (d >= CAUGHT_UP_MS && other.Waiting())
        other.Release();
    // Example: audio at 6000 ms with video at 900 ms is 5100 ms ahead and waits. Video at 5500 ms
    // is still 500 ms behind and leaves it waiting; at 5501 ms d is -499 and the audio pin is
    // released. The gap between the two limits keeps the pins from handing over on every sample.
    if (d > AHEAD_LIMIT_MS && !otherEnded && m_filter->m_receiving)
        own.Wait();
}

void CMivrasink::ResetPacing()
{
    m_videoTime = 0;
    m_audioTime = 0;
    m_videoEnded = false;
    m_audioEnded = false;
    // Cleared for each run, so that a failure is reported again even when the previous run had
    // one.
    m_failureReported = false;
    m_videoSemaphore.Reset();
    m_audioSemaphore.Reset();
    m_videoPin->ResetTimes();
    m_audioPin->ResetTimes();
}

void CMivrasink::ReleaseBoth()
{
    m_audioSemaphore.Release();
    m_videoSemaphore.Release();
}

void CMivrasink::ReportWriteFailure()
{
    // A file that could not be written is no conversion: the graph hears of it once.
    if (m_encoder && m_encoder->WriteFailed() && !m_failureReported.exchange(true))
        m_filter->NotifyEvent(EC_ERRORABORT, platform::com::E_FAIL, 0);
}

// ---- CMivrasinkFilter

CMivrasinkFilter::CMivrasinkFilter(CMivrasink* owner, std::recursive_mutex& lock)
    : BaseFilter(owner->GetOwner(), lock, CLSID_Mivrasink), m_owner(owner)
{
}

BasePin* CMivrasinkFilter::GetPin(int n)
{
    if (n == 0)
        return m_owner->m_videoPin.get();
    if (n == 1)
        return m_owner->m_audioPin.get();
    return nullptr;
}

HRESULT CMivrasinkFilter::Run(ReferenceTime start)
{
    std::lock_guard lock(m_lock);
    CMivrasink& o = *m_owner;
    {
        // Replaced under the receive lock, so that no sample is inside the old encoder.
        std::lock_guard receive(o.m_receiveLock);
        // Destroyed before the new one is built, because its destructor closes the output file and
        // the new encoder may open the same path.
        o.m_encoder.reset();
        o.m_encoder = std::make_unique<CMivrasinkEncoder>(o.m_outputPath, o.m_settings);
        // The base class is not told to run, and neither the gate nor m_receiving is touched.
        if (!o.m_encoder->IsOpened())
            return S_FALSE;
        o.ResetPacing();
        o.m_encoder->WriteHeader();
    }
    o.ReportWriteFailure();
    // Set after the header is written and before the gate opens, so a pin let through the gate
    // finds a receiving filter.
    m_receiving = true;
    o.OpenGate();
    return BaseFilter::Run(start);
}

HRESULT CMivrasinkFilter::Pause()
{
    std::lock_guard lock(m_lock);
    // Cleared before the release: a pin that wakes must see false and give up its sample. In the
    // other order it could use up the release, go on receiving and wait again.
    m_receiving = false;
    // A pin held in pacing would otherwise wait for a stream that no longer moves.
    m_owner->ReleaseBoth();
    return BaseFilter::Pause();
}

HRESULT CMivrasinkFilter::Stop()
{
    std::lock_guard lock(m_lock);
    CMivrasink& o = *m_owner;
    m_receiving = false;
    // EndOfStream waits at the gate without looking at m_receiving, so a stop before the first run
    // has to open it.
    o.OpenGate();
    o.ReleaseBoth();
    if (o.m_encoder)
    {
        // Close waits on the encoder's own lock for a sample still being encoded; samples that
        // come later find the header flag cleared and are refused. The encoder object stays, so
        // GetStatus can still report its last values.
        o.m_encoder->Close();
        o.ReportWriteFailure();
    }
    return BaseFilter::Stop();
}

// ---- CMivrasinkInputPin

CMivrasinkInputPin::CMivrasinkInputPin(CMivrasink* owner, CMivrasinkFilter* filter,
                                       std::recursive_mutex& lock, bool isAudio, const char* name)
    : RenderedInputPin(filter, lock, name), m_owner(owner), m_isAudio(isAudio)
{
}

HRESULT CMivrasinkInputPin::CheckMediaType(const MediaType& type)
{
    const bool major = type.majorType == (m_isAudio ? MEDIATYPE_AUDIO : MEDIATYPE_VIDEO);
    const bool sub = type.subType == (m_isAudio ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_RGB24);
    if (!major || !type.fixedSizeSamples || !sub)
        return platform::com::E_INVALIDARG;
    MivrasinkSettings& s = m_owner->m_settings;
    if (m_isAudio)
    {
        const WaveFormat* wave = type.FormatAs<WaveFormat>();
        if (!wave)
            return platform::com::E_INVALIDARG;
        // A refused format stores nothing, so the settings keep the shape accepted last.
        if (wave->bitsPerSample != 16 || wave->channels != 2)
            return S_FALSE;
        s.inputSampleRate = static_cast<int32_t>(wave->samplesPerSecond);
        s.inputChannels = 2;
        s.inputBitsPerSample = 16;
        // Pace holds pins back only when the bits of both pins are set.
        m_owner->m_connectedMask |= AUDIO_CONNECTED;
        return S_OK;
    }
    const VideoInfoHeader* video = type.FormatAs<VideoInfoHeader>();
    if (!video)
        return platform::com::E_INVALIDARG;
    // Top-down pictures (negative height) are taken as bottom-up.
    s.inputWidth = video->bitmap.width;
    s.inputHeight = std::abs(video->bitmap.height);
    // PIXFMT_RGB24 in CodecTable.h; OpenVideo refuses any format that does not map to RGB24.
    s.inputPixelFormat = 2;
    m_owner->m_connectedMask |= VIDEO_CONNECTED;
    return S_OK;
}

HRESULT CMivrasinkInputPin::Receive(IMediaSample* sample)
{
    CMivrasink& o = *m_owner;
    const auto& receiving = o.m_filter->m_receiving;
    if (!receiving)
        return E_UNEXPECTED;
    o.WaitForGate();
    std::unique_lock lock(o.m_receiveLock);
    // Checked again after each step that may block or call out, because Pause or Stop can clear it
    // meanwhile.
    if (!receiving)
        return E_UNEXPECTED;
    if (const HRESULT hr = RenderedInputPin::Receive(sample); hr != S_OK)
        return hr;
    if (!receiving)
        return E_UNEXPECTED;

    uint8_t* data = nullptr;
    if (const HRESULT hr = sample->GetPointer(&data); platform::com::FAILED(hr))
        return hr;
    const long length = sample->GetActualDataLength();
    ReferenceTime start = 0;
    ReferenceTime stop = 0;
    sample->GetTime(&start, &stop);
    // Sample times count 100 ns units: 400000 is 40 ms here and 40000 microseconds for
    // EncodeVideo.
    int32_t startMs = static_cast<int32_t>(start / 10000);
    int32_t stopMs = static_cast<int32_t>(stop / 10000);
    if (m_isAudio && startMs != m_lastStop)
    {
        // Audio runs on without gaps from 0.
        stopMs += static_cast<int32_t>(m_lastStop - startMs);
        startMs = static_cast<int32_t>(m_lastStop);
    }
    // Holding the lock through the wait would shut out the other pin, whose progress is what ends
    // the wait.
    lock.unlock();

    o.Pace(m_isAudio, startMs);

    lock.lock();
    if (!receiving)
        return E_UNEXPECTED;
    // Video carries its own start time. Audio carries none, since the encoder stamps it by
    // counting samples.
    if (m_isAudio)
        o.m_encoder->EncodeAudio(data, length);
    else
        o.m_encoder->EncodeVideo(data, length, start / 10);
    o.ReportWriteFailure();
    m_lastStop = stopMs;
    return S_OK;
}

HRESULT CMivrasinkInputPin::EndOfStream()
{
    CMivrasink& o = *m_owner;
    o.WaitForGate();
    // The ended flag is set before the release, so a pin woken here does not wait again for a
    // stream that has finished.
    std::lock_guard lock(o.m_receiveLock);
    // The other pin no longer waits for this stream.
    (m_isAudio ? o.m_audioEnded : o.m_videoEnded) = true;
    (m_isAudio ? o.m_videoSemaphore : o.m_audioSemaphore).Release();
    return RenderedInputPin::EndOfStream();
}

HRESULT CMivrasinkInputPin::NewSegment(ReferenceTime, ReferenceTime, double)
{
    return S_OK;
}
