/*
 * Carries filters and pins through state changes and connections, and runs the thread that pushes
 * samples downstream. Control calls take the lock that a filter shares with its pins, and Stop
 * keeps it while SourceStream::Inactive joins the streaming thread, so code on that thread works
 * from atomics and small locks of its own. Connections change only in the Stopped state, which
 * lets the thread use its peer without locking. Samples go from FillBuffer through Deliver to the
 * input pin's Receive; a rendered end of stream reaches the graph through NotifyEvent.
 */
#include "platform/filtergraph/BaseFilter.h"

#include <utility>

namespace platform::filtergraph
{

using com::E_POINTER;
using com::S_FALSE;
using com::S_OK;

// ---- BaseFilter

BaseFilter::BaseFilter(IUnknown* outer, std::recursive_mutex& lock, const CLSID& clsid)
    : UnknownWith<IBaseFilter>(outer), m_lock(lock), m_clsid(clsid)
{
}

BaseFilter::~BaseFilter() = default;

HRESULT BaseFilter::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (iid == IBaseFilter::Iid || iid == IMediaFilter::Iid || iid == IPersist::Iid)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return Unknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT BaseFilter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT BaseFilter::Stop()
{
    std::lock_guard lock(m_lock);
    HRESULT result = S_OK;
    if (m_state != FilterState::Stopped)
    {
        // Set before the pins are told, so CheckStreaming already refuses samples with
        // VFW_E_WRONG_STATE while they shut down.
        m_state = FilterState::Stopped;
        // A failing pin does not end the loop: the others must still join their threads. The
        // caller gets the first failure.
        for (int i = 0; i < GetPinCount(); ++i)
            if (BasePin* pin = GetPin(i); pin && pin->IsConnected())
                if (const HRESULT hr = pin->Inactive(); com::FAILED(hr) && result == S_OK)
                    result = hr;
    }
    return result;
}

HRESULT BaseFilter::Pause()
{
    std::lock_guard lock(m_lock);
    // Only the step out of Stopped activates pins; pausing a running filter leaves its streaming
    // threads alive.
    if (m_state == FilterState::Stopped)
    {
        for (int i = 0; i < GetPinCount(); ++i)
            if (BasePin* pin = GetPin(i); pin && pin->IsConnected())
                if (const HRESULT hr = pin->Active(); com::FAILED(hr))
                    return hr;
    }
    m_state = FilterState::Paused;
    for (int i = 0; i < GetPinCount(); ++i)
        if (BasePin* pin = GetPin(i))
            pin->FilterStateChanged();
    return S_OK;
}

HRESULT BaseFilter::Run(ReferenceTime start)
{
    std::lock_guard lock(m_lock);
    // The qualified call bypasses an override of Pause in a derived filter.
    if (m_state == FilterState::Stopped)
        if (const HRESULT hr = BaseFilter::Pause(); com::FAILED(hr))
            return hr;
    // Stored before the state, so a thread that sees Running also finds the new start time.
    m_start = start;
    // Must precede the pins' Run: SourceStream::Run wakes a thread that tests this state and would
    // sleep again on the old value.
    m_state = FilterState::Running;
    for (int i = 0; i < GetPinCount(); ++i)
        if (BasePin* pin = GetPin(i); pin && pin->IsConnected())
            if (const HRESULT hr = pin->Run(start); com::FAILED(hr))
                return hr;
    return S_OK;
}

HRESULT BaseFilter::GetState(uint32_t, FilterState* state)
{
    if (!state)
        return E_POINTER;
    *state = m_state;
    return S_OK;
}

HRESULT BaseFilter::EnumPins(std::vector<IPin*>* pins)
{
    if (!pins)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    for (int i = 0; i < GetPinCount(); ++i)
        if (BasePin* pin = GetPin(i))
        {
            // The caller must release each pointer; the count raised is the filter's.
            pin->AddRef();
            pins->push_back(pin);
        }
    return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const char* name)
{
    // Not m_lock, because streaming threads send events while Stop holds m_lock and waits for them
    // to end.
    std::lock_guard lock(m_graphLock);
    m_sink = nullptr;
    if (graph)
    {
        // Held without a reference: the graph holds the filter, and leaves it before it goes.
        void* sink = nullptr;
        if (com::SUCCEEDED(graph->QueryInterface(IMediaEventSink::Iid, &sink)))
        {
            m_sink = static_cast<IMediaEventSink*>(sink);
            m_sink->Release();
        }
    }
    m_name = graph && name ? name : "";
    return S_OK;
}

HRESULT BaseFilter::NotifyEvent(long code, intptr_t param1, intptr_t param2)
{
    // Held through the call to the sink, so JoinFilterGraph cannot return while an event is still
    // using the old pointer.
    std::lock_guard lock(m_graphLock);
    return m_sink ? m_sink->Notify(code, param1, param2) : E_UNEXPECTED;
}

// ---- BasePin

BasePin::BasePin(BaseFilter* filter, std::recursive_mutex& lock, std::string name, PinDirection direction)
    : m_filter(filter), m_lock(lock), m_name(std::move(name)), m_direction(direction)
{
}

BasePin::~BasePin() = default;

HRESULT BasePin::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    // The pin answers IUnknown with itself, so its identity differs from its filter's although
    // they share a reference count.
    if (iid == IPin::Iid || iid == IUnknown::Iid)
        return Unknown::GetInterface(static_cast<IPin*>(this), object);
    *object = nullptr;
    return com::E_NOINTERFACE;
}

HRESULT BasePin::Disconnect()
{
    std::lock_guard lock(m_lock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!m_connected)
        return S_FALSE;
    // Clears this end only; the peer needs its own Disconnect. BreakConnect runs first, so an
    // override can still reach the peer through m_connected.
    BreakConnect();
    m_connected.Reset();
    return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *pin = nullptr;
    if (!m_connected)
        return VFW_E_NOT_CONNECTED;
    return m_connected.CopyTo(pin);
}

HRESULT BasePin::ConnectionMediaType(MediaType* type)
{
    if (!type)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    // Disconnect leaves m_mediaType as it was, so an unconnected pin has to hand out an empty type
    // here.
    if (!m_connected)
    {
        *type = MediaType{};
        return VFW_E_NOT_CONNECTED;
    }
    *type = m_mediaType;
    return S_OK;
}

HRESULT BasePin::QueryDirection(PinDirection* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_direction;
    return S_OK;
}

HRESULT BasePin::QueryPinInfo(std::string* name, IBaseFilter** filter)
{
    if (name)
        *name = m_name;
    if (filter)
    {
        *filter = m_filter;
        m_filter->AddRef();
    }
    return S_OK;
}

HRESULT BasePin::NewSegment(ReferenceTime, ReferenceTime, double)
{
    return S_OK;
}

HRESULT BasePin::SetMediaType(const MediaType& type)
{
    m_mediaType = type;
    return S_OK;
}

// ---- BaseInputPin

BaseInputPin::BaseInputPin(BaseFilter* filter, std::recursive_mutex& lock, std::string name)
    : BasePin(filter, lock, std::move(name), PinDirection::Input)
{
}

HRESULT BaseInputPin::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (iid == IMemInputPin::Iid)
        return Unknown::GetInterface(static_cast<IMemInputPin*>(this), object);
    return BasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT BaseInputPin::Connect(IPin*, const MediaType*)
{
    // Connections start at the output pin, which calls ReceiveConnection on this one.
    return E_UNEXPECTED;
}

HRESULT BaseInputPin::ReceiveConnection(IPin* connector, const MediaType& type)
{
    if (!connector)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    PinDirection direction{};
    if (com::FAILED(connector->QueryDirection(&direction)) || direction != PinDirection::Output)
        return VFW_E_INVALIDMEDIATYPE;
    if (CheckMediaType(type) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Type and peer are in place before CompleteConnect, so an override can use both. If it fails,
    // the pin is unconnected again.
    SetMediaType(type);
    m_connected = connector;
    if (const HRESULT hr = CompleteConnect(connector); com::FAILED(hr))
    {
        BreakConnect();
        m_connected.Reset();
        return hr;
    }
    return S_OK;
}

HRESULT BaseInputPin::Disconnect()
{
    return BasePin::Disconnect();
}

HRESULT BaseInputPin::BeginFlush()
{
    m_flushing = true;
    return S_OK;
}

HRESULT BaseInputPin::EndFlush()
{
    m_flushing = false;
    return S_OK;
}

// Takes no lock, since it runs on streaming threads that Stop may be joining under m_lock. The
// S_FALSE of a flush is no failure to FAILED, so callers must compare with S_OK.
HRESULT BaseInputPin::CheckStreaming()
{
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_flushing)
        return S_FALSE;
    return S_OK;
}

HRESULT BaseInputPin::Receive(IMediaSample* sample)
{
    if (const HRESULT hr = CheckStreaming(); hr != S_OK)
        return hr;
    return sample ? S_OK : E_POINTER;
}

// ---- RenderedInputPin

HRESULT RenderedInputPin::EndOfStream()
{
    if (const HRESULT hr = CheckStreaming(); hr != S_OK)
        return hr;
    // The mark is set before the state is read, while BaseFilter::Run stores Running before the
    // pin's Run reads the mark. However the two threads interleave, at least one sees both and
    // reports; if both do, DoCompleteHandling lets one through.
    m_atEndOfStream = true;
    if (m_filter->State() == FilterState::Running)
        DoCompleteHandling();
    return S_OK;
}

HRESULT RenderedInputPin::EndFlush()
{
    {
        std::lock_guard lock(m_endLock);
        // Cleared while m_flushing still turns EndOfStream away, so the stream after the flush can
        // report its own end.
        m_atEndOfStream = false;
        m_completeNotified = false;
    }
    return BaseInputPin::EndFlush();
}

HRESULT RenderedInputPin::Active()
{
    // Called only when the filter leaves Stopped. An end that arrives in Paused is reported by
    // Run; another Pause and Run finds m_completeNotified set and reports nothing more.
    std::lock_guard lock(m_endLock);
    m_atEndOfStream = false;
    m_completeNotified = false;
    return S_OK;
}

HRESULT RenderedInputPin::Inactive()
{
    std::lock_guard lock(m_endLock);
    m_atEndOfStream = false;
    m_completeNotified = false;
    return S_OK;
}

HRESULT RenderedInputPin::Run(ReferenceTime)
{
    if (m_atEndOfStream)
        DoCompleteHandling();
    return S_OK;
}

void RenderedInputPin::DoCompleteHandling()
{
    {
        // The lock is dropped before NotifyEvent calls out to the graph.
        std::lock_guard lock(m_endLock);
        if (m_completeNotified)
            return;
        m_completeNotified = true;
    }
    m_filter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(m_filter)));
}

// ---- SourceStream

SourceStream::SourceStream(BaseFilter* filter, std::recursive_mutex& lock, std::string name)
    : BasePin(filter, lock, std::move(name), PinDirection::Output)
{
}

SourceStream::~SourceStream()
{
    // The owner stops the filter before it destroys its pins; this only guards against a forgotten Stop.
    if (m_thread.joinable())
    {
        // Destroying a std::thread that is still joinable would call std::terminate.
        m_stop = true;
        FilterStateChanged();
        m_thread.join();
    }
}

HRESULT SourceStream::Connect(IPin* receivePin, const MediaType* type)
{
    if (!receivePin)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    MediaType proposed;
    if (type)
        proposed = *type;
    else if (const HRESULT hr = GetMediaType(&proposed); com::FAILED(hr))
        return hr;
    if (CheckMediaType(proposed) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The receiver commits first, while this pin is still unconnected, so a refusal leaves nothing
    // to undo here.
    if (const HRESULT hr = receivePin->ReceiveConnection(this, proposed); com::FAILED(hr))
        return hr;
    com::ComPtr<IPin> receiver(receivePin);
    if (com::FAILED(receiver.As(m_input)))
    {
        // The receiver already holds the connection, so its end has to be undone if it has no
        // IMemInputPin.
        receivePin->Disconnect();
        return com::E_NOINTERFACE;
    }
    m_connected = receiver;
    SetMediaType(proposed);
    return S_OK;
}

HRESULT SourceStream::ReceiveConnection(IPin*, const MediaType&)
{
    return E_UNEXPECTED;
}

HRESULT SourceStream::Disconnect()
{
    std::lock_guard lock(m_lock);
    // m_lock is recursive, so the base can take it again. m_input stays when the disconnect is
    // refused, as a filter that is not stopped still delivers through it.
    const HRESULT hr = BasePin::Disconnect();
    if (hr == S_OK)
        m_input.Reset();
    return hr;
}

HRESULT SourceStream::CheckMediaType(const MediaType& type)
{
    MediaType own;
    if (com::FAILED(GetMediaType(&own)))
        return S_FALSE;
    // Only major type and subtype count; other differences are accepted.
    return own.majorType == type.majorType && own.subType == type.subType ? S_OK : S_FALSE;
}

HRESULT SourceStream::Active()
{
    // A thread whose stream has ended stays joinable until Inactive joins it.
    if (m_thread.joinable())
        return S_OK;
    // Cleared before the thread starts, or the stop left from the previous run would end Stream at
    // its first wait.
    m_stop = false;
    m_thread = std::thread([this] { Stream(); });
    return S_OK;
}

HRESULT SourceStream::Inactive()
{
    // The flag comes first, so a thread woken by either of the next two calls finds it set. The
    // join runs under the filter's lock: FillBuffer must not wait for that lock.
    m_stop = true;
    FilterStateChanged();
    OnStopStreaming();
    if (m_thread.joinable())
        m_thread.join();
    return S_OK;
}

HRESULT SourceStream::Run(ReferenceTime)
{
    FilterStateChanged();
    return S_OK;
}

void SourceStream::FilterStateChanged()
{
    // The caller has changed the state or m_stop by now. Taking the waiter's lock closes the gap
    // between its test and its sleep: it sees the new value or is already asleep when notified.
    std::lock_guard lock(m_wakeLock);
    ++m_stateChanges;
    m_wake.notify_all();
}

bool SourceStream::WaitUntilRunning()
{
    std::unique_lock lock(m_wakeLock);
    m_wake.wait(lock, [this] { return m_stop || m_filter->State() == FilterState::Running; });
    return !m_stop;
}

HRESULT SourceStream::Deliver(IMediaSample* sample)
{
    for (;;)
    {
        // Read before Receive. Say it is 2 and the sample is refused, while a pause makes it 3 and
        // a run makes it 4: the state is Running again, but 4 differs from 2, so the sample is
        // offered once more.
        const uint64_t changesBefore = m_stateChanges.load();
        const HRESULT hr = m_input->Receive(sample);
        if (hr == S_OK || m_stop)
            return hr;
        // Refused because the graph paused (also when it has already run again since): hold the sample
        // until it runs, then offer it again. A refusal while running throughout is the pin's answer.
        if (m_filter->State() == FilterState::Running && m_stateChanges.load() == changesBefore)
            return hr;
        if (!WaitUntilRunning())
            return hr;
    }
}

void SourceStream::Stream()
{
    for (;;)
    {
        if (!WaitUntilRunning())
            return;
        com::ComPtr<IMediaSample> sample;
        const HRESULT filled = FillBuffer(sample);
        // A stop leaves without EndOfStream; the breaks below, errors included, lead to it.
        if (m_stop)
            return;
        if (filled == S_FALSE)
            break;
        if (com::FAILED(filled))
        {
            m_filter->NotifyEvent(EC_ERRORABORT, filled, 0);
            break;
        }
        const HRESULT delivered = Deliver(sample.Get());
        if (m_stop)
            return;
        if (delivered != S_OK)
        {
            // The downstream pin wants no more (S_FALSE) or failed.
            if (com::FAILED(delivered))
                m_filter->NotifyEvent(EC_ERRORABORT, delivered, 0);
            break;
        }
    }
    // Disconnect cannot clear m_connected under this thread: it needs the lock that Stop holds
    // until the thread is joined, and before Stop it is refused.
    m_connected->EndOfStream();
}

} // namespace platform::filtergraph
