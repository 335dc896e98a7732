/*
 * Plays a fixed script of samples into a filter graph and records what arrives at the other end. A
 * source stream builds one media sample from each script entry when FillBuffer is called, and a
 * renderer pin notes the start time, first byte and delivering thread of each sample it accepts.
 * Either side can be held at a chosen sample index, so a test can act while streaming stands at a
 * known point and then let it go on. Tests wait on the pin's condition variable instead of
 * sleeping.
 */
#pragma once

// Filters for tests: a source whose streams deliver a script of samples, and a renderer that records
// what reaches its pins.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/filtergraph/BaseFilter.h"
#include "platform/filtergraph/MediaSample.h"

namespace testfilters
{

using namespace platform::filtergraph;
using platform::com::ComPtr;
using platform::com::HRESULT;
using platform::com::S_FALSE;
using platform::com::S_OK;

inline constexpr platform::com::CLSID CLSID_ScriptedSource =
    platform::com::MakeGuid("{961957B6-BC81-4CFF-AFE1-53D9F5E4CF0F}");
inline constexpr platform::com::CLSID CLSID_RecordingRenderer =
    platform::com::MakeGuid("{752F98C7-B196-4895-A03F-8DC5CC673F0A}");

// Waits up to a generous bound for a condition that another thread makes true.
template <class Predicate> bool WaitFor(std::mutex& lock, std::condition_variable& cv, Predicate p)
{
    // The predicate runs with the mutex held, so it may read the guarded state but must not lock
    // again. The result is its last value: false means the time ran out.
    std::unique_lock l(lock);
    return cv.wait_for(l, std::chrono::seconds(20), p);
}

struct ScriptedSample
{
    ReferenceTime start;
    ReferenceTime stop;
    std::vector<uint8_t> data;
};

class ScriptedStream final : public SourceStream, public IMediaSeeking
{
public:
    ScriptedStream(BaseFilter* filter, std::recursive_mutex& lock, std::string name, MediaType type,
                   std::vector<ScriptedSample> script, bool failAtEnd)
        : SourceStream(filter, lock, std::move(name)), m_type(std::move(type)), m_script(std::move(script)),
          m_failAtEnd(failAtEnd)
    {
    }

    // Calls through either base must reach the same identity and reference count, so these three
    // all go to SourceStream.
    HRESULT QueryInterface(const platform::com::IID& iid, void** object) override
    {
        return SourceStream::QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return SourceStream::AddRef(); }
    uint32_t Release() override { return SourceStream::Release(); }
    HRESULT NonDelegatingQueryInterface(const platform::com::IID& iid, void** object) override
    {
        // The cast picks the IMediaSeeking part of the object; the plain this pointer would give
        // the caller another base's method table.
        if (iid == IMediaSeeking::Iid)
            return Unknown::GetInterface(static_cast<IMediaSeeking*>(this), object);
        return SourceStream::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT GetMediaType(MediaType* type) override
    {
        *type = m_type;
        return S_OK;
    }

    // The stop time of the last entry, so the script has to be in time order. Entries 0-10, 10-20
    // and 20-30 give 30.
    HRESULT GetDuration(ReferenceTime* duration) override
    {
        *duration = m_script.empty() ? 0 : m_script.back().stop;
        return S_OK;
    }
    HRESULT GetCurrentPosition(ReferenceTime* position) override
    {
        *position = m_position;
        return S_OK;
    }

    // FillBuffer blocks before sample `index` until Release.
    void HoldAt(size_t index)
    {
        // The wait tests for equality with m_next, so set the hold before that sample is reached.
        // HoldAt(2) lets samples 0 and 1 through.
        std::lock_guard l(m_holdLock);
        m_holdAt = index;
    }
    void ReleaseHold()
    {
        std::lock_guard l(m_holdLock);
        m_holdAt = SIZE_MAX;
        m_holdChanged.notify_all();
    }

    // Start of the sample built last, 0 before the first. Atomic because it is written while
    // samples are built and may be read from another thread.
    std::atomic<ReferenceTime> m_position{0};

protected:
    HRESULT FillBuffer(ComPtr<IMediaSample>& sample) override
    {
        {
            std::unique_lock l(m_holdLock);
            // The stop test lets a held stream shut down. A stop then returns before m_next moves,
            // so the held entry is not used up.
            m_holdChanged.wait(l, [this] { return m_next != m_holdAt || StopRequested(); });
        }
        if (StopRequested())
            return S_FALSE;
        if (m_next >= m_script.size())
            return m_failAtEnd ? platform::com::E_FAIL : S_FALSE;
        // m_next is not set back anywhere, so streaming again after a stop goes on with the next
        // entry.
        const ScriptedSample& s = m_script[m_next++];
        sample = MediaSample::Create(static_cast<long>(s.data.size()));
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        // data() of an empty vector may be null, which memcpy does not allow even for a length of
        // 0.
        if (!s.data.empty())
            std::memcpy(p, s.data.data(), s.data.size());
        sample->SetTime(&s.start, &s.stop);
        m_position = s.start;
        return S_OK;
    }
    void OnStopStreaming() override
    {
        // Taking the lock keeps the notification from falling between the waiter's test of its
        // condition and its going to sleep.
        std::lock_guard l(m_holdLock);
        m_holdChanged.notify_all();
    }

private:
    MediaType m_type;
    std::vector<ScriptedSample> m_script;
    bool m_failAtEnd;
    size_t m_next = 0;
    std::mutex m_holdLock;
    std::condition_variable m_holdChanged;
    // SIZE_MAX stands for no hold, an index no script reaches.
    size_t m_holdAt = SIZE_MAX;
};

class ScriptedSource final : public BaseFilter
{
public:
    explicit ScriptedSource(std::atomic<int>* destroyed = nullptr)
        : BaseFilter(nullptr, m_filterLock, CLSID_ScriptedSource), m_destroyed(destroyed)
    {
    }
    ~ScriptedSource() override
    {
        // The streams go first, while the filter and the lock they refer to still exist; once the
        // counter has risen they are gone too.
        m_streams.clear();
        if (m_destroyed)
            ++*m_destroyed;
    }

    // The source owns the stream. The returned pointer stays good when more are added, since the
    // vector moves only the unique_ptrs.
    ScriptedStream* AddStream(std::string name, MediaType type, std::vector<ScriptedSample> script,
                              bool failAtEnd = false)
    {
        m_streams.push_back(std::make_unique<ScriptedStream>(this, m_filterLock, std::move(name),
                                                             std::move(type), std::move(script), failAtEnd));
        return m_streams.back().get();
    }

    int GetPinCount() override { return static_cast<int>(m_streams.size()); }
    BasePin* GetPin(int n) override
    {
        return n >= 0 && n < GetPinCount() ? m_streams[static_cast<size_t>(n)].get() : nullptr;
    }

private:
    std::recursive_mutex m_filterLock;
    std::vector<std::unique_ptr<ScriptedStream>> m_streams;
    std::atomic<int>* m_destroyed;
};

struct Received
{
    ReferenceTime start;
    uint8_t firstByte;
    std::thread::id thread;
};

class RecordingPin final : public RenderedInputPin
{
public:
    RecordingPin(BaseFilter* filter, std::recursive_mutex& lock, std::string name, Guid majorType)
        : RenderedInputPin(filter, lock, std::move(name)), m_majorType(majorType)
    {
    }

    HRESULT CheckMediaType(const MediaType& type) override
    {
        return type.majorType == m_majorType ? S_OK : S_FALSE;
    }

    HRESULT Receive(IMediaSample* sample) override
    {
        // Whatever the base does not answer with S_OK, S_FALSE included, goes back to the caller
        // unrecorded.
        if (const HRESULT hr = RenderedInputPin::Receive(sample); hr != S_OK)
            return hr;
        std::unique_lock l(m_recordLock);
        // The number recorded so far is the index of this sample. After HoldAt(1) the first sample
        // passes and the second finds size 1 and waits.
        if (m_samples.size() == m_holdAt)
        {
            m_heldOne = true;
            m_changed.notify_all();
        }
        // Only ReleaseHold wakes this wait. A test that stops the graph during a hold must also
        // release it, or the delivering thread stays here.
        m_holdChanged.wait(l, [this] { return m_samples.size() != m_holdAt; });
        // Tested after the hold, so a state change made while the sample was held decides whether
        // it is refused.
        if (m_refuseUnlessRunning && m_filter->State() != FilterState::Running)
        {
            ++m_refused;
            m_changed.notify_all();
            // Unlocked first so that the callback may call Samples or the waits, which take this
            // lock.
            l.unlock();
            if (m_beforeRefusing)
                std::exchange(m_beforeRefusing, nullptr)();
            return E_UNEXPECTED;
        }
        ReferenceTime start = 0;
        ReferenceTime stop = 0;
        sample->GetTime(&start, &stop);
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        m_samples.push_back(
            {start, sample->GetActualDataLength() > 0 ? p[0] : uint8_t{0}, std::this_thread::get_id()});
        m_changed.notify_all();
        return S_OK;
    }

    HRESULT EndOfStream() override
    {
        const HRESULT hr = RenderedInputPin::EndOfStream();
        std::lock_guard l(m_recordLock);
        m_ended = true;
        m_changed.notify_all();
        return hr;
    }

    void HoldAt(size_t index)
    {
        std::lock_guard l(m_recordLock);
        m_holdAt = index;
    }
    void ReleaseHold()
    {
        std::lock_guard l(m_recordLock);
        m_holdAt = SIZE_MAX;
        m_holdChanged.notify_all();
    }
    bool WaitForSamples(size_t n)
    {
        return WaitFor(m_recordLock, m_changed, [&] { return m_samples.size() >= n; });
    }
    // A sample waits at the hold.
    bool WaitForHeld()
    {
        return WaitFor(m_recordLock, m_changed, [&] { return m_heldOne; });
    }
    bool WaitForEnd()
    {
        return WaitFor(m_recordLock, m_changed, [&] { return m_ended; });
    }
    bool WaitForRefusals(int n)
    {
        return WaitFor(m_recordLock, m_changed, [&] { return m_refused >= n; });
    }
    std::vector<Received> Samples()
    {
        std::lock_guard l(m_recordLock);
        return m_samples;
    }

    bool m_refuseUnlessRunning = false;
    // Runs once on the streaming thread just before a refusal is returned.
    std::function<void()> m_beforeRefusing;

private:
    Guid m_majorType;
    std::mutex m_recordLock;
    std::condition_variable m_changed;
    std::condition_variable m_holdChanged;
    std::vector<Received> m_samples;
    size_t m_holdAt = SIZE_MAX;
    int m_refused = 0;
    bool m_ended = false;
    // Stays true after the first hold, so WaitForHeld cannot tell a second hold from the first.
    bool m_heldOne = false;
};

class RecordingRenderer final : public BaseFilter
{
public:
    explicit RecordingRenderer(std::atomic<int>* destroyed = nullptr)
        : BaseFilter(nullptr, m_filterLock, CLSID_RecordingRenderer), m_destroyed(destroyed)
    {
    }
    ~RecordingRenderer() override
    {
        m_pins.clear();
        if (m_destroyed)
            ++*m_destroyed;
    }

    RecordingPin* AddPin(std::string name, Guid majorType)
    {
        m_pins.push_back(std::make_unique<RecordingPin>(this, m_filterLock, std::move(name), majorType));
        return m_pins.back().get();
    }

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    BasePin* GetPin(int n) override
    {
        return n >= 0 && n < GetPinCount() ? m_pins[static_cast<size_t>(n)].get() : nullptr;
    }

private:
    std::recursive_mutex m_filterLock;
    std::vector<std::unique_ptr<RecordingPin>> m_pins;
    std::atomic<int>* m_destroyed;
};

// The filter's IBaseFilter, which keeps it alive.
inline ComPtr<IBaseFilter> Hold(BaseFilter* filter)
{
    ComPtr<IBaseFilter> held;
    filter->NonDelegatingQueryInterface(IBaseFilter::Iid, held.PutVoid());
    return held;
}

// Samples of `count` of `step` each from 0, the first byte of each its index.
inline std::vector<ScriptedSample> Script(int count, ReferenceTime step, long size = 16)
{
    // Script(3, 10) gives 0-10, 10-20 and 20-30, filled with bytes 0, 1 and 2. The byte wraps, so
    // sample 256 starts with 0 again.
    std::vector<ScriptedSample> script;
    for (int i = 0; i < count; ++i)
        script.push_back({i * step, (i + 1) * step,
                          std::vector<uint8_t>(static_cast<size_t>(size), static_cast<uint8_t>(i))});
    return script;
}

} // namespace testfilters
