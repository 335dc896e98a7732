/*
 * Holds a set of filters, connects their pins, moves them together between states and queues their
 * events for the application. State changes walk the filters in an order worked out from the pin
 * connections: receivers before their feeders, or the reverse when a running graph pauses.
 * m_stateLock guards the filters and the state, m_eventLock the queue and the count of pins still
 * to finish. Filters post events from streaming threads that a state change may be joining, so
 * m_eventLock must not be held while filters are called.
 */
#include "platform/filtergraph/FilterGraph.h"

#include <algorithm>
#include <chrono>

namespace platform::filtergraph
{

using com::ComPtr;
using com::E_POINTER;
using com::S_FALSE;
using com::S_OK;

namespace
{

// The object's identity, to compare filters reached through different interfaces.
IUnknown* Identity(IUnknown* p)
{
    // The returned pointer holds no reference: use it only for comparing, while something else
    // keeps the object alive.
    ComPtr<IUnknown> unknown;
    if (!p || com::FAILED(p->QueryInterface(IUnknown::Iid, unknown.PutVoid())))
        return nullptr;
    return unknown.Get();
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter)
{
    std::vector<IPin*> raw;
    filter->EnumPins(&raw);
    std::vector<ComPtr<IPin>> pins;
    for (IPin* p : raw)
    {
        // EnumPins added a reference to each pointer; the ComPtr takes it over and releases it.
        ComPtr<IPin> pin;
        pin.Attach(p);
        pins.push_back(std::move(pin));
    }
    return pins;
}

PinDirection DirectionOf(IPin* pin)
{
    // A pin that fails to tell its direction counts as an input.
    PinDirection d = PinDirection::Input;
    pin->QueryDirection(&d);
    return d;
}

// The filters that the output pins of `filter` feed.
std::vector<IUnknown*> DownstreamOf(IBaseFilter* filter)
{
    std::vector<IUnknown*> out;
    for (const ComPtr<IPin>& pin : PinsOf(filter))
    {
        if (DirectionOf(pin.Get()) != PinDirection::Output)
            continue;
        ComPtr<IPin> connected;
        if (com::FAILED(pin->ConnectedTo(connected.Put())))
            continue;
        ComPtr<IBaseFilter> next;
        connected->QueryPinInfo(nullptr, next.Put());
        out.push_back(Identity(next.Get()));
    }
    return out;
}

} // namespace

FilterGraph::~FilterGraph()
{
    // Comes first because pins refuse Disconnect until their filter is stopped.
    Stop();
    // Connected pins hold each other's filters: break the connections so every filter can go.
    for (const ComPtr<IBaseFilter>& filter : m_filters)
    {
        DisconnectAll(filter.Get());
        filter->JoinFilterGraph(nullptr, nullptr);
    }
}

ComPtr<IFilterGraph> FilterGraph::Create()
{
    ComPtr<IFilterGraph> graph;
    com::CreateObject<FilterGraph>(nullptr, IFilterGraph::Iid, graph.PutVoid());
    return graph;
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char* name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard lock(m_stateLock);
    if (m_state != FilterState::Stopped)
        return VFW_E_NOT_STOPPED;
    m_filters.emplace_back(filter);
    return filter->JoinFilterGraph(this, name);
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter)
{
    std::lock_guard lock(m_stateLock);
    if (m_state != FilterState::Stopped)
        return VFW_E_NOT_STOPPED;
    // The caller may hold another interface of the same filter, so identities are compared. A null
    // filter matches nothing and gives E_INVALIDARG.
    IUnknown* wanted = Identity(filter);
    auto it = std::find_if(m_filters.begin(), m_filters.end(),
                           [&](const ComPtr<IBaseFilter>& f) { return Identity(f.Get()) == wanted; });
    if (it == m_filters.end())
        return com::E_INVALIDARG;
    // Keeps the filter alive after the erase, until it is disconnected and has left the graph.
    ComPtr<IBaseFilter> removed = *it;
    m_filters.erase(it);
    DisconnectAll(removed.Get());
    removed->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
}

void FilterGraph::DisconnectAll(IBaseFilter* filter)
{
    for (const ComPtr<IPin>& pin : PinsOf(filter))
    {
        ComPtr<IPin> other;
        // Each Disconnect clears one end only, so both pins are told.
        if (com::SUCCEEDED(pin->ConnectedTo(other.Put())) && other)
            other->Disconnect();
        pin->Disconnect();
    }
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const MediaType* type)
{
    if (!output || !input)
        return E_POINTER;
    std::lock_guard lock(m_stateLock);
    if (m_state != FilterState::Stopped)
        return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PinDirection::Output || DirectionOf(input) != PinDirection::Input)
        return com::E_INVALIDARG;
    return output->Connect(input, type);
}

std::vector<IBaseFilter*> FilterGraph::DownstreamFirst()
{
    std::vector<IBaseFilter*> order;
    std::vector<IUnknown*> placed;
    std::vector<IBaseFilter*> left;
    for (const ComPtr<IBaseFilter>& f : m_filters)
        left.push_back(f.Get());
    while (!left.empty())
    {
        // Takes the first filter whose receivers are all placed. With source, transform and
        // renderer added in that order, the first pass finds only the renderer ready, the next the
        // transform, the last the source.
        auto ready = std::find_if(left.begin(), left.end(),
                                  [&](IBaseFilter* f)
                                  {
                                      // A receiver that is not in m_filters is never placed, so
                                      // its feeder gets in only through the fallback below.
                                      for (IUnknown* next : DownstreamOf(f))
                                          if (std::find(placed.begin(), placed.end(), next) == placed.end() &&
                                              next != Identity(f))
                                              return false;
                                      return true;
                                  });
        // A cycle has no renderer: take the rest as they come.
        if (ready == left.end())
            ready = left.begin();
        order.push_back(*ready);
        placed.push_back(Identity(*ready));
        left.erase(ready);
    }
    return order;
}

int FilterGraph::CountRenderedPins()
{
    int count = 0;
    for (const ComPtr<IBaseFilter>& filter : m_filters)
    {
        const auto pins = PinsOf(filter.Get());
        // A filter without output pins is a renderer, and each of its connected pins counts: two
        // connected inputs and a free one add 2.
        const bool renderer =
            std::none_of(pins.begin(), pins.end(),
                         [](const ComPtr<IPin>& p) { return DirectionOf(p.Get()) == PinDirection::Output; });
        if (!renderer)
            continue;
        for (const ComPtr<IPin>& pin : pins)
        {
            ComPtr<IPin> other;
            if (com::SUCCEEDED(pin->ConnectedTo(other.Put())) && other)
                ++count;
        }
    }
    return count;
}

void FilterGraph::ResetRenderedPins()
{
    // Counted before the event lock is taken: counting takes each filter's lock, and filters send events
    // while they hold theirs.
    const int rendered = CountRenderedPins();
    std::lock_guard events(m_eventLock);
    m_renderedPinsLeft = rendered;
}

HRESULT FilterGraph::Run()
{
    std::lock_guard lock(m_stateLock);
    HRESULT result = S_OK;
    const auto order = DownstreamFirst();
    if (m_state == FilterState::Stopped)
    {
        // Counted before any filter leaves Stopped, so no completion can arrive ahead of the
        // count. Resuming from Paused keeps the count, since pins that have finished do not report
        // again.
        ResetRenderedPins();
        for (IBaseFilter* f : order)
            if (const HRESULT hr = f->Pause(); hr != S_OK && result == S_OK)
                result = hr;
    }
    // Receivers run before the filters that feed them start to push. The first result other than
    // S_OK is kept, S_FALSE included, and the walk goes on.
    for (IBaseFilter* f : order)
        if (const HRESULT hr = f->Run(0); hr != S_OK && result == S_OK)
            result = hr;
    m_state = FilterState::Running;
    return result;
}

HRESULT FilterGraph::Pause()
{
    std::lock_guard lock(m_stateLock);
    auto order = DownstreamFirst();
    // Feeders pause first. When a paused receiver then refuses a sample, SourceStream::Deliver
    // finds its own filter paused too and holds the sample instead of taking the refusal as final.
    if (m_state == FilterState::Running)
        std::reverse(order.begin(), order.end());
    else if (m_state == FilterState::Stopped)
        ResetRenderedPins();
    HRESULT result = S_OK;
    for (IBaseFilter* f : order)
        if (const HRESULT hr = f->Pause(); hr != S_OK && result == S_OK)
            result = hr;
    m_state = FilterState::Paused;
    return result;
}

HRESULT FilterGraph::Stop()
{
    std::lock_guard lock(m_stateLock);
    HRESULT result = S_OK;
    for (IBaseFilter* f : DownstreamFirst())
        if (const HRESULT hr = f->Stop(); hr != S_OK && result == S_OK)
            result = hr;
    m_state = FilterState::Stopped;
    // Taken only after the filters have stopped: a streaming thread inside Notify needs this lock
    // to finish, and the loop above waits for that thread. With the count at 0, a later
    // EC_COMPLETE is dropped.
    std::lock_guard events(m_eventLock);
    m_renderedPinsLeft = 0;
    return result;
}

HRESULT FilterGraph::GetState(uint32_t, FilterState* state)
{
    if (!state)
        return E_POINTER;
    // Waits for a state change under way to finish, whatever timeout was given.
    std::lock_guard lock(m_stateLock);
    *state = m_state;
    return S_OK;
}

HRESULT FilterGraph::Notify(long code, intptr_t param1, intptr_t param2)
{
    std::lock_guard lock(m_eventLock);
    // With two rendered pins the first notice takes the count from 2 to 1 and is swallowed; the
    // second takes it to 0 and is queued. Other codes are queued at once.
    if (code == EC_COMPLETE)
    {
        // One notice per rendered pin; the application hears of the last.
        if (m_renderedPinsLeft == 0 || --m_renderedPinsLeft > 0)
            return S_OK;
        // The event now speaks for the whole graph, so the one filter's pointer is not passed on.
        param1 = S_OK;
        param2 = 0;
    }
    m_events.push_back({code, param1, param2});
    // GetEvent and WaitForCompletion wait here for different things; waking just one could pick a
    // waiter that has no use for this event.
    m_eventArrived.notify_all();
    return S_OK;
}

HRESULT FilterGraph::GetEvent(long* code, intptr_t* param1, intptr_t* param2, uint32_t timeoutMs)
{
    if (!code)
        return E_POINTER;
    std::unique_lock lock(m_eventLock);
    // A timeout of 0 only polls: an empty queue gives E_ABORT at once.
    if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return !m_events.empty(); }))
        return E_ABORT;
    const Event e = m_events.front();
    m_events.pop_front();
    *code = e.code;
    if (param1)
        *param1 = e.param1;
    if (param2)
        *param2 = e.param2;
    return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(uint32_t timeoutMs, long* code)
{
    if (!code)
        return E_POINTER;
    std::unique_lock lock(m_eventLock);
    const auto ending = [this]
    {
        // Finds the oldest completion or abort. Other events stay queued in their order for
        // GetEvent.
        return std::find_if(m_events.begin(), m_events.end(),
                            [](const Event& e) { return e.code == EC_COMPLETE || e.code == EC_ERRORABORT; });
    };
    if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return ending() != m_events.end(); }))
        return E_ABORT;
    // The lock has been held since the predicate succeeded, so the entry is still there.
    const auto it = ending();
    *code = it->code;
    m_events.erase(it);
    return S_OK;
}

} // namespace platform::filtergraph
