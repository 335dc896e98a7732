#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "platform/filtergraph/Interfaces.h"

namespace platform::filtergraph
{

// A graph of filters. State changes go from the renderers upstream, except a Pause from running, which
// goes from the sources down so that no filter refuses a sample its upstream filter is still sending.
// The graph reports EC_COMPLETE once every connected input pin of its renderers (filters without output
// pins) has ended its stream.
class FilterGraph final : public com::Object<IFilterGraph, IMediaControl, IMediaEvent, IMediaEventSink>
{
public:
    FilterGraph() = default;
    ~FilterGraph() override;

    static com::ComPtr<IFilterGraph> Create();

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, const char* name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const MediaType* type) override;
    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(uint32_t timeoutMs, FilterState* state) override;
    // IMediaEvent
    HRESULT GetEvent(long* code, intptr_t* param1, intptr_t* param2, uint32_t timeoutMs) override;
    HRESULT WaitForCompletion(uint32_t timeoutMs, long* code) override;
    // IMediaEventSink
    HRESULT Notify(long code, intptr_t param1, intptr_t param2) override;

private:
    struct Event
    {
        long code;
        intptr_t param1;
        intptr_t param2;
    };

    // Renderers first, sources last.
    std::vector<IBaseFilter*> DownstreamFirst();
    int CountRenderedPins();
    void ResetRenderedPins();
    static void DisconnectAll(IBaseFilter* filter);

    // Lock order: the state lock, then a filter's own locks, then the event lock, which is held only
    // around the event queue and the count of rendered pins and calls nothing outside the graph.
    std::mutex m_stateLock; // state changes and membership
    FilterState m_state = FilterState::Stopped;
    std::vector<com::ComPtr<IBaseFilter>> m_filters;
    std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    std::deque<Event> m_events;
    int m_renderedPinsLeft = 0;
};

} // namespace platform::filtergraph
