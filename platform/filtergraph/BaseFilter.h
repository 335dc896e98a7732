#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/ComPtr.h"
#include "platform/filtergraph/Interfaces.h"
#include "platform/filtergraph/Unknown.h"

namespace platform::filtergraph
{

class BasePin;

// A filter: its state, its pins and the graph it belongs to. State changes take the filter's lock, which
// the owner shares with its pins. Entering Paused from Stopped activates the connected pins, Run passes
// the start time to them, Stop deactivates them.
class BaseFilter : public UnknownWith<IBaseFilter>
{
public:
    BaseFilter(IUnknown* outer, std::recursive_mutex& lock, const CLSID& clsid);
    ~BaseFilter() override;

    // IBaseFilter, IMediaFilter and IPersist.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(ReferenceTime start) override;
    HRESULT GetState(uint32_t timeoutMs, FilterState* state) override;
    HRESULT EnumPins(std::vector<IPin*>* pins) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) override;

    virtual int GetPinCount() = 0;
    // Null for a number out of range.
    virtual BasePin* GetPin(int n) = 0;

    FilterState State() const { return m_state.load(); }
    ReferenceTime StartTime() const { return m_start.load(); }
    // Sends an event to the graph; nothing happens outside a graph.
    HRESULT NotifyEvent(long code, intptr_t param1, intptr_t param2);

protected:
    std::recursive_mutex& m_lock;

private:
    const CLSID m_clsid;
    std::atomic<FilterState> m_state{FilterState::Stopped};
    std::atomic<ReferenceTime> m_start{0};
    std::mutex m_graphLock;
    IMediaEventSink* m_sink = nullptr; // the graph's; the graph outlives its membership
    std::string m_name;
};

// What input and output pins share: the connection, its media type and the filter's lock. A pin's
// reference count is its filter's.
class BasePin : public IPin
{
public:
    BasePin(BaseFilter* filter, std::recursive_mutex& lock, std::string name, PinDirection direction);
    virtual ~BasePin();
    BasePin(const BasePin&) = delete;
    BasePin& operator=(const BasePin&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        return NonDelegatingQueryInterface(iid, object);
    }
    uint32_t AddRef() override { return m_filter->AddRef(); }
    uint32_t Release() override { return m_filter->Release(); }
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** object);

    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(MediaType* type) override;
    HRESULT QueryDirection(PinDirection* direction) override;
    HRESULT QueryPinInfo(std::string* name, IBaseFilter** filter) override;
    HRESULT NewSegment(ReferenceTime start, ReferenceTime stop, double rate) override;

    // S_OK accepts the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const MediaType& type) = 0;
    virtual HRESULT SetMediaType(const MediaType& type);
    virtual HRESULT CompleteConnect(IPin* receivePin) { return com::S_OK; }
    virtual HRESULT BreakConnect() { return com::S_OK; }
    // State changes of the filter, under its lock.
    virtual HRESULT Active() { return com::S_OK; }
    virtual HRESULT Inactive() { return com::S_OK; }
    virtual HRESULT Run(ReferenceTime start) { return com::S_OK; }
    // After every Pause, connected or not.
    virtual void FilterStateChanged() {}

    bool IsConnected() const { return static_cast<bool>(m_connected); }
    IPin* GetConnected() const { return m_connected.Get(); }
    const std::string& Name() const { return m_name; }
    BaseFilter* Filter() const { return m_filter; }
    bool IsStopped() const { return m_filter->State() == FilterState::Stopped; }

protected:
    BaseFilter* const m_filter;
    std::recursive_mutex& m_lock;
    const std::string m_name;
    const PinDirection m_direction;
    com::ComPtr<IPin> m_connected;
    MediaType m_mediaType;
};

// An input pin that takes samples through IMemInputPin.
class BaseInputPin : public BasePin, public IMemInputPin
{
public:
    BaseInputPin(BaseFilter* filter, std::recursive_mutex& lock, std::string name);

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        return BasePin::QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return BasePin::AddRef(); }
    uint32_t Release() override { return BasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    HRESULT Connect(IPin* receivePin, const MediaType* type) override;
    HRESULT ReceiveConnection(IPin* connector, const MediaType& type) override;
    HRESULT Disconnect() override;
    HRESULT EndOfStream() override { return com::S_OK; }
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // The checks every sample passes: connected, not stopped (VFW_E_WRONG_STATE), not flushing (S_FALSE),
    // and a sample at all (E_POINTER).
    HRESULT Receive(IMediaSample* sample) override;

protected:
    HRESULT CheckStreaming();

    std::atomic<bool> m_flushing{false};
};

// An input pin that renders its stream: its end of stream tells the graph that the stream is complete,
// at once when running, else as soon as the filter runs.
class RenderedInputPin : public BaseInputPin
{
public:
    using BaseInputPin::BaseInputPin;

    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(ReferenceTime start) override;

    bool AtEndOfStream() const { return m_atEndOfStream.load(); }

private:
    void DoCompleteHandling();

    std::mutex m_endLock; // not the filter's: end of stream arrives on streaming threads
    std::atomic<bool> m_atEndOfStream{false};
    bool m_completeNotified = false;
};

// An output pin with a streaming thread of its own: while the filter runs, the thread takes samples from
// FillBuffer and delivers them to the connected input pin, then ends the stream. A refused sample while
// the filter is not running is held and delivered again when it runs.
class SourceStream : public BasePin
{
public:
    SourceStream(BaseFilter* filter, std::recursive_mutex& lock, std::string name);
    ~SourceStream() override;

    HRESULT Connect(IPin* receivePin, const MediaType* type) override;
    HRESULT ReceiveConnection(IPin* connector, const MediaType& type) override;
    HRESULT Disconnect() override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    // The type this pin proposes.
    virtual HRESULT GetMediaType(MediaType* type) = 0;
    HRESULT CheckMediaType(const MediaType& type) override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(ReferenceTime start) override;

    void FilterStateChanged() override;

protected:
    // Called on the streaming thread: S_OK with a sample, S_FALSE at the end of the stream, a failure
    // to abort it. Must return soon once StopRequested().
    virtual HRESULT FillBuffer(com::ComPtr<IMediaSample>& sample) = 0;
    // Called on the control thread before the streaming thread is joined, to wake a blocked FillBuffer.
    virtual void OnStopStreaming() {}
    bool StopRequested() const { return m_stop.load(); }

private:
    void Stream();
    bool WaitUntilRunning();
    HRESULT Deliver(IMediaSample* sample);

    com::ComPtr<IMemInputPin> m_input;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    // Counts the filter's state changes, so a refusal that a pause caused is told from a real one even when
    // the graph runs again before the refusal is looked at.
    std::atomic<uint64_t> m_stateChanges{0};
};

} // namespace platform::filtergraph
