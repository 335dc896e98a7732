/*
 * Drives a filter graph with scripted sources and recording renderers and checks streaming, state
 * changes, connection rules, locking and lifetimes; later tests cover media samples, CreateUnknown
 * and the filter registry. In the usual flow Build creates, adds and connects the filters, the
 * test runs the graph through its control interface, waits on its event interface and then reads
 * what the pins recorded. Hold points stop a stream or pin at a chosen sample, so that orders
 * which would otherwise depend on thread timing happen the same way on each run.
 */
#include "platform/filtergraph/FilterGraph.h"

#include <cstdlib>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/filtergraph/PosPassThru.h"
#include "platform/filtergraph/Registration.h"
#include "tests/platform/filtergraph/TestFilters.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace testfilters;
namespace com = platform::com;

namespace
{

// Reference time counts units of 100 ns, so 10000 of them make a millisecond and 40 * MS is
// 400000.
constexpr ReferenceTime MS = 10000;

// The three pointers are interfaces of the same graph object and each holds a reference, so the
// graph lives until all of them are reset.
struct Graph
{
    ComPtr<IFilterGraph> graph = FilterGraph::Create();
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;

    Graph()
    {
        graph.As(control);
        graph.As(events);
    }
};

// A source with one video and one audio stream feeding a renderer with one pin for each.
class TwoStreams : public ::testing::Test
{
protected:
    // An ASSERT that fails in here leaves only Build; the calling test still goes on.
    void Build(std::vector<ScriptedSample> video, std::vector<ScriptedSample> audio)
    {
        // The raw pointer gives access to the scripted methods, while the reference from Hold
        // keeps the filter alive for as long as the test uses it.
        source = new ScriptedSource(&destroyed);
        sourceHeld = Hold(source);
        renderer = new RecordingRenderer(&destroyed);
        rendererHeld = Hold(renderer);
        videoOut = source->AddStream("Video", MakeVideoType(8, 2, 25.0), std::move(video));
        audioOut = source->AddStream("Audio", MakeAudioType(44100, 2, 16), std::move(audio));
        videoIn = renderer->AddPin("Video in", MEDIATYPE_VIDEO);
        audioIn = renderer->AddPin("Audio in", MEDIATYPE_AUDIO);
        ASSERT_EQ(g.graph->AddFilter(sourceHeld.Get(), "source"), S_OK);
        ASSERT_EQ(g.graph->AddFilter(rendererHeld.Get(), "renderer"), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(videoOut, videoIn, nullptr), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(audioOut, audioIn, nullptr), S_OK);
    }

    // Runs after a failed ASSERT too, so streaming stops before the members are destroyed. The
    // pointer is null if the test has already released the graph.
    void TearDown() override
    {
        if (g.control)
            g.control->Stop();
    }

    // Declared first and so destroyed last: filters released by the members below still add to it
    // in their destructors.
    std::atomic<int> destroyed{0};
    Graph g;
    ScriptedSource* source = nullptr;
    RecordingRenderer* renderer = nullptr;
    ComPtr<IBaseFilter> sourceHeld;
    ComPtr<IBaseFilter> rendererHeld;
    ScriptedStream* videoOut = nullptr;
    ScriptedStream* audioOut = nullptr;
    RecordingPin* videoIn = nullptr;
    RecordingPin* audioIn = nullptr;
};

// A failed or timed-out wait gives 0, which then shows up as a mismatch with the expected event
// code.
long WaitForEnd(IMediaEvent* events)
{
    long code = 0;
    return com::SUCCEEDED(events->WaitForCompletion(20000, &code)) ? code : 0;
}

} // namespace

TEST_F(TwoStreams, DeliversEachStreamOnItsOwnThreadAndCompletesWhenBothEnd)
{
    // Five video samples 40 ms apart start at 0, 40, 80, 120 and 160 ms. The different audio count
    // and spacing would reveal streams that got mixed up.
    Build(Script(5, 40 * MS), Script(8, 23 * MS));
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_COMPLETE);

    const auto video = videoIn->Samples();
    const auto audio = audioIn->Samples();
    ASSERT_EQ(video.size(), 5u);
    ASSERT_EQ(audio.size(), 8u);
    std::set<std::thread::id> videoThreads, audioThreads;
    for (size_t i = 0; i < video.size(); ++i)
    {
        EXPECT_EQ(video[i].start, static_cast<ReferenceTime>(i) * 40 * MS);
        // The first byte carries the sample's index, so a lost, repeated or swapped sample is
        // noticed.
        EXPECT_EQ(video[i].firstByte, i);
        videoThreads.insert(video[i].thread);
    }
    for (size_t i = 0; i < audio.size(); ++i)
    {
        EXPECT_EQ(audio[i].firstByte, i);
        audioThreads.insert(audio[i].thread);
    }
    // One id in the set means that a single thread delivered the whole stream. These are ASSERTs
    // because the lines below dereference begin().
    ASSERT_EQ(videoThreads.size(), 1u);
    ASSERT_EQ(audioThreads.size(), 1u);
    EXPECT_NE(*videoThreads.begin(), *audioThreads.begin());
    EXPECT_NE(*videoThreads.begin(), std::this_thread::get_id());
    EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(TwoStreams, CompletionWaitsForEveryRenderedPin)
{
    // The empty video script ends at once, while audio stops at sample 1 of 3, so exactly one
    // stream is finished when the graph is asked.
    Build(Script(0, 40 * MS), Script(3, 23 * MS));
    audioOut->HoldAt(1);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Without this wait, the E_ABORT below could merely mean that no stream had ended yet.
    ASSERT_TRUE(videoIn->WaitForEnd());
    long code = 0;
    EXPECT_EQ(g.events->WaitForCompletion(0, &code), E_ABORT) << "one stream still runs";
    audioOut->ReleaseHold();
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_COMPLETE);
    EXPECT_EQ(audioIn->Samples().size(), 3u);
}

TEST_F(TwoStreams, ASampleRefusedWhilePausedIsOfferedAgainWhenTheGraphRunsBeforeItIsLookedAt)
{
    // The audio script is empty, so completion depends on the video stream alone.
    Build(Script(20, 40 * MS), Script(0, 23 * MS));
    videoIn->m_refuseUnlessRunning = true;
    videoIn->HoldAt(5);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Pausing has to wait until the pin is holding sample 5. Once released, that sample meets a
    // paused graph and is refused.
    ASSERT_TRUE(videoIn->WaitForHeld());
    ASSERT_EQ(g.control->Pause(), S_OK);
    // The graph runs again between the pin's refusal and the stream's look at it.
    videoIn->m_beforeRefusing = [this] { g.control->Run(); };
    // The refusal now triggers the hook, and the graph is running by the time the stream sees the
    // result. A stream that then waited for a change to running would wait in vain; it has to
    // offer sample 5 again.
    videoIn->ReleaseHold();
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_COMPLETE);
    const auto video = videoIn->Samples();
    ASSERT_EQ(video.size(), 20u);
    // Indexes 0 to 19 in order show that sample 5 was neither dropped nor delivered twice.
    for (size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(video[i].firstByte, i);
}

TEST_F(TwoStreams, PauseHoldsARefusedSampleAndLosesNothing)
{
    Build(Script(20, 40 * MS), Script(0, 23 * MS));
    videoIn->m_refuseUnlessRunning = true;
    videoIn->HoldAt(5);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(videoIn->WaitForHeld());
    ASSERT_EQ(g.control->Pause(), S_OK);
    videoIn->ReleaseHold();
    // Waits for the refusal itself. Running earlier could let sample 5 through at its first offer,
    // and the holding of a refused sample would go untested.
    ASSERT_TRUE(videoIn->WaitForRefusals(1)) << "sample 5 arrives while paused";
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_COMPLETE);
    const auto video = videoIn->Samples();
    ASSERT_EQ(video.size(), 20u);
    for (size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(video[i].firstByte, i);
}

TEST_F(TwoStreams, EndOfStreamWhilePausedCompletesWhenTheGraphRuns)
{
    Build(Script(1, 40 * MS), Script(1, 23 * MS));
    // Both streams stop before their first sample, so the ends of stream reaching the pins are the
    // ones the test sends itself.
    videoOut->HoldAt(0);
    audioOut->HoldAt(0);
    ASSERT_EQ(g.control->Pause(), S_OK);
    videoIn->EndOfStream();
    audioIn->EndOfStream();
    long code = 0;
    // Both pins have had their end of stream, yet completion must not be reported while the graph
    // is paused. A timeout of 0 asks without waiting.
    EXPECT_EQ(g.events->WaitForCompletion(0, &code), E_ABORT);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_COMPLETE);
}

TEST_F(TwoStreams, AFailingStreamAbortsTheGraph)
{
    // Built by hand and not with Build, because the stream needs the extra last argument of
    // AddStream that makes it fail after its script.
    source = new ScriptedSource;
    sourceHeld = Hold(source);
    renderer = new RecordingRenderer;
    rendererHeld = Hold(renderer);
    videoOut = source->AddStream("Video", MakeVideoType(8, 2, 25.0), Script(2, 40 * MS), true);
    videoIn = renderer->AddPin("Video in", MEDIATYPE_VIDEO);
    g.graph->AddFilter(sourceHeld.Get(), "source");
    g.graph->AddFilter(rendererHeld.Get(), "renderer");
    ASSERT_EQ(g.graph->ConnectDirect(videoOut, videoIn, nullptr), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_ERRORABORT);
}

TEST_F(TwoStreams, ConnectionRules)
{
    source = new ScriptedSource;
    sourceHeld = Hold(source);
    renderer = new RecordingRenderer;
    rendererHeld = Hold(renderer);
    videoOut = source->AddStream("Video", MakeVideoType(8, 2, 25.0), Script(1, 40 * MS));
    audioOut = source->AddStream("Audio", MakeAudioType(44100, 2, 16), Script(1, 40 * MS));
    videoIn = renderer->AddPin("Video in", MEDIATYPE_VIDEO);
    audioIn = renderer->AddPin("Audio in", MEDIATYPE_AUDIO);
    g.graph->AddFilter(sourceHeld.Get(), "source");
    g.graph->AddFilter(rendererHeld.Get(), "renderer");

    EXPECT_EQ(g.graph->ConnectDirect(audioOut, videoIn, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    // A refused connection must leave both pins free; a half-made one would upset the connection
    // of videoIn further down.
    EXPECT_FALSE(videoIn->IsConnected());
    EXPECT_FALSE(audioOut->IsConnected());
    EXPECT_EQ(g.graph->ConnectDirect(videoIn, videoOut, nullptr), com::E_INVALIDARG) << "pins reversed";
    ASSERT_EQ(g.graph->ConnectDirect(videoOut, videoIn, nullptr), S_OK);
    EXPECT_EQ(g.graph->ConnectDirect(videoOut, videoIn, nullptr), VFW_E_ALREADY_CONNECTED);
    MediaType type;
    ASSERT_EQ(videoIn->ConnectionMediaType(&type), S_OK);
    EXPECT_EQ(type.subType, MEDIASUBTYPE_RGB24);
    // An ASSERT, because the next line dereferences the format. FormatAs gives null if the format
    // block is of another kind.
    ASSERT_NE(type.FormatAs<VideoInfoHeader>(), nullptr);
    EXPECT_EQ(type.FormatAs<VideoInfoHeader>()->bitmap.width, 8);

    ASSERT_EQ(g.control->Pause(), S_OK);
    // The audio pins are still free and their types match, so the refusal can only come from the
    // graph not being stopped.
    EXPECT_EQ(g.graph->ConnectDirect(audioOut, audioIn, nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(videoIn->Disconnect(), VFW_E_NOT_STOPPED);
}

TEST_F(TwoStreams, InputPinChecksEverySample)
{
    // Empty scripts keep the streams from delivering samples of their own between the checks.
    Build(Script(0, 40 * MS), Script(0, 23 * MS));
    ComPtr<IMediaSample> sample = MediaSample::Create(4);
    // Added after Build made its connections, so this pin has no peer.
    RecordingPin* unconnected = renderer->AddPin("spare", MEDIATYPE_VIDEO);
    EXPECT_EQ(videoIn->Receive(sample.Get()), VFW_E_WRONG_STATE) << "stopped";
    // Leaves the stopped state, which would otherwise answer the following calls before the checks
    // they are aimed at.
    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(unconnected->Receive(sample.Get()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(videoIn->Receive(nullptr), com::E_POINTER);
    videoIn->BeginFlush();
    // S_FALSE counts as success for SUCCEEDED, so the exact value is compared: the sample is
    // turned away without an error.
    EXPECT_EQ(videoIn->Receive(sample.Get()), S_FALSE) << "flushing";
    videoIn->EndFlush();
    EXPECT_EQ(videoIn->Receive(sample.Get()), S_OK);
}

TEST_F(TwoStreams, ReleasingTheGraphDestroysEveryFilterOnce)
{
    Build(Script(3, 40 * MS), Script(3, 23 * MS));
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events.Get()), EC_COMPLETE);
    // Gives up the test's own references. The raw source and renderer pointers stay usable only as
    // long as the graph keeps the filters.
    sourceHeld.Reset();
    rendererHeld.Reset();
    EXPECT_EQ(destroyed, 0) << "the graph still holds them";
    // All three interfaces must go, as any one of them keeps the graph alive. TearDown copes with
    // the null control pointer.
    g.control.Reset();
    g.events.Reset();
    g.graph.Reset();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(TwoStreams, PositionPassesThroughToTheUpstreamPin)
{
    Build(Script(4, 40 * MS), Script(0, 23 * MS));
    HRESULT hr = S_OK;
    // Aggregated into the renderer as a filter's object would hold it.
    PosPassThru pass(renderer->GetOwner(), videoIn, &hr);
    ASSERT_EQ(hr, S_OK);
    ReferenceTime duration = 0;
    // Both base interfaces have a GetDuration, so the cast chooses which. Four samples of 40 ms
    // give 160 ms, which is 1600000 units here and 0.16 seconds through IMediaPosition.
    EXPECT_EQ(static_cast<IMediaSeeking&>(pass).GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 160 * MS);
    double seconds = 0;
    EXPECT_EQ(static_cast<IMediaPosition&>(pass).GetDuration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.16);

    RecordingPin* unconnected = renderer->AddPin("spare", MEDIATYPE_VIDEO);
    PosPassThru alone(renderer->GetOwner(), unconnected, &hr);
    // With no upstream pin to pass the question to, the call reports the missing connection.
    EXPECT_EQ(static_cast<IMediaSeeking&>(alone).GetDuration(&duration), VFW_E_NOT_CONNECTED);

    HRESULT noPin = S_OK;
    // A null pin is reported through the result argument, since a constructor has no return value.
    PosPassThru none(renderer->GetOwner(), nullptr, &noPin);
    EXPECT_EQ(noPin, com::E_POINTER);
}

// A renderer that, each time the graph lists its pins, has another thread send the graph an event, as a
// streaming thread may at any moment while a filter holds its own lock; it records whether each event got
// through while the graph was still listing.
class NotifyingRenderer final : public BaseFilter
{
public:
    NotifyingRenderer() : BaseFilter(nullptr, m_filterLock, CLSID_RecordingRenderer)
    {
        m_pin = std::make_unique<RecordingPin>(this, m_filterLock, "Video in", MEDIATYPE_VIDEO);
    }
    // Destroying a std::thread that is still joinable ends the program, and the threads use this
    // object, so they are joined first.
    ~NotifyingRenderer() override { JoinNotifiers(); }

    int GetPinCount() override { return 1; }
    BasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

    // Starts a thread that sends an event and waits for it before listing the pins. If the caller
    // held the graph's lock during the listing, NotifyEvent could not finish and the wait would
    // run out, which m_blocked counts.
    HRESULT EnumPins(std::vector<IPin*>* pins) override
    {
        if (m_armed)
        {
            // Shared with the thread, because after a timeout this call returns while the thread
            // may still have to set the promise.
            auto delivered = std::make_shared<std::promise<void>>();
            std::future<void> done = delivered->get_future();
            m_notifiers.emplace_back(
                [this, delivered]
                {
                    NotifyEvent(EC_USER_PROBE, 0, 0);
                    delivered->set_value();
                });
            // The limit turns what would be a deadlock into a counted failure: the listing goes
            // on, the caller can let go of its lock and the thread then finishes.
            if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
                ++m_blocked;
            ++m_listings;
        }
        return BaseFilter::EnumPins(pins);
    }

    // Clearing the list makes a second call harmless, which matters because the test calls this
    // and the destructor calls it again.
    void JoinNotifiers()
    {
        for (std::thread& t : m_notifiers)
            t.join();
        m_notifiers.clear();
    }

    static constexpr long EC_USER_PROBE = 0x8000;
    // Off at first, so listings made while the graph is being built start no threads.
    bool m_armed = false;
    int m_listings = 0;
    int m_blocked = 0;
    RecordingPin* Pin() { return m_pin.get(); }

private:
    std::recursive_mutex m_filterLock;
    std::unique_ptr<RecordingPin> m_pin;
    std::vector<std::thread> m_notifiers;
};

TEST(FilterGraphLocks, FiltersReachTheGraphWhileItCountsTheirPins)
{
    struct Case
    {
        const char* name;
        // A member pointer lets Run and Pause go through the same steps, each on a fresh graph.
        HRESULT (IMediaControl::*start)();
    };
    const Case cases[] = {{"Run from stopped", &IMediaControl::Run},
                          {"Pause from stopped", &IMediaControl::Pause}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Graph g;
        auto* source = new ScriptedSource;
        ComPtr<IBaseFilter> sourceHeld = Hold(source);
        auto* renderer = new NotifyingRenderer;
        ComPtr<IBaseFilter> rendererHeld = Hold(renderer);
        ScriptedStream* out = source->AddStream("Video", MakeVideoType(8, 2, 25.0), Script(1, 40 * MS));
        ASSERT_EQ(g.graph->AddFilter(sourceHeld.Get(), "source"), S_OK);
        ASSERT_EQ(g.graph->AddFilter(rendererHeld.Get(), "renderer"), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(out, renderer->Pin(), nullptr), S_OK);

        renderer->m_armed = true;
        EXPECT_EQ((g.control.Get()->*c.start)(), S_OK);
        renderer->m_armed = false;
        // Once joined, the threads have returned from NotifyEvent, so GetEvent below needs no
        // waiting time.
        renderer->JoinNotifiers();
        // Without at least one armed listing, a blocked count of 0 would prove nothing.
        EXPECT_GT(renderer->m_listings, 0);
        EXPECT_EQ(renderer->m_blocked, 0) << "an event waited for the graph to finish counting pins";
        long code = 0;
        intptr_t p1 = 0, p2 = 0;
        EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), S_OK);
        EXPECT_EQ(code, NotifyingRenderer::EC_USER_PROBE);
        g.control->Stop();
    }
}

TEST(MediaSample, TimesAndLength)
{
    ComPtr<IMediaSample> sample = MediaSample::Create(10);
    ReferenceTime start = 1, stop = 1;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    const ReferenceTime s = 5, e = 9;
    sample->SetTime(&s, &e);
    ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(stop, 9);
    EXPECT_EQ(sample->GetActualDataLength(), 10);
    // The sample was created with room for 10 bytes, so a length of 11 is refused while 3 is
    // accepted.
    EXPECT_EQ(sample->SetActualDataLength(11), com::E_INVALIDARG);
    EXPECT_EQ(sample->SetActualDataLength(3), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 3);
}

namespace
{

// Reports a result chosen by the test from its constructor and counts its destructions, so the
// test can see whether CreateUnknown cleans up after a failure.
class CountedObject final : public UnknownWith<IMediaSeeking>
{
public:
    CountedObject(IUnknown* outer, HRESULT* result) : UnknownWith<IMediaSeeking>(outer)
    {
        *result = s_result;
    }
    ~CountedObject() override { ++s_destroyed; }
    // Answers for IMediaSeeking itself and leaves other identifiers to the base class.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override
    {
        if (iid == IMediaSeeking::Iid)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return Unknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT GetDuration(ReferenceTime* d) override
    {
        *d = 7;
        return S_OK;
    }
    HRESULT GetCurrentPosition(ReferenceTime* p) override
    {
        *p = 0;
        return S_OK;
    }
    // Returns the object even when *result is a failure, which leaves its deletion to
    // CreateUnknown.
    static Unknown* Create(IUnknown* outer, HRESULT* result) { return new CountedObject(outer, result); }

    // Static, so the values last beyond one object; the test resets the count at its start and
    // puts s_result back after the failing case.
    static inline int s_destroyed = 0;
    static inline HRESULT s_result = S_OK;
};

} // namespace

TEST(CreateUnknown, HandsOutTheInterfaceOrCleansUp)
{
    CountedObject::s_destroyed = 0;
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ((CreateUnknown<&CountedObject::Create>(nullptr, IMediaSeeking::Iid, seeking.PutVoid())), S_OK);
    ReferenceTime d = 0;
    seeking->GetDuration(&d);
    EXPECT_EQ(d, 7);
    seeking.Reset();
    EXPECT_EQ(CountedObject::s_destroyed, 1);

    CountedObject::s_result = com::E_OUTOFMEMORY;
    // A value that is not null, to show that a failed creation clears the caller's pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ((CreateUnknown<&CountedObject::Create>(nullptr, IMediaSeeking::Iid, &object)),
              com::E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CountedObject::s_destroyed, 2) << "a failed construction deletes the half-made object";
    CountedObject::s_result = S_OK;

    ComPtr<IMediaSeeking> outer;
    ASSERT_EQ((CreateUnknown<&CountedObject::Create>(nullptr, IMediaSeeking::Iid, outer.PutVoid())), S_OK);
    // COM lets an aggregated object be created only when IUnknown is asked for, because the outer
    // object needs the inner one's own unknown. Asking for IMediaSeeking with an outer object is
    // therefore refused.
    EXPECT_EQ((CreateUnknown<&CountedObject::Create>(outer.Get(), IMediaSeeking::Iid, &object)),
              com::CLASS_E_NOAGGREGATION);
}

class FilterRegistry : public ::testing::Test
{
protected:
    // Has to be declared before m_config, whose initializer reads its path.
    testsupport::TempDir dir;

private:
    const testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", dir.Path().string()};
};

TEST_F(FilterRegistry, RegistersReplacesAndRemovesAFilter)
{
    constexpr CLSID first = com::MakeGuid("{FE7973CD-5FE6-43F8-BE42-74B3A7BAF306}");
    constexpr CLSID second = com::MakeGuid("{1DF0C226-DA15-4170-B07B-885E33F66206}");
    constexpr PinMediaType types[] = {{MEDIATYPE_VIDEO, MEDIASUBTYPE_RGB24},
                                      {MEDIATYPE_AUDIO, MEDIASUBTYPE_PCM}};
    const PinRegistration pins[] = {{"In", true, false, false, true, com::GUID_NULL, "Output", types}};
    ASSERT_EQ(RegisterFilter({first, "First", MERIT_DO_NOT_USE, pins}), S_OK);
    ASSERT_EQ(RegisterFilter({second, "Second", 0x00600000, {}}), S_OK);
    // Registers the first identifier again under a new name. The record read back must carry that
    // name, with the second filter's record untouched.
    ASSERT_EQ(RegisterFilter({first, "First again", MERIT_DO_NOT_USE, pins}), S_OK);

    const auto record = FindRegisteredFilter(first);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "First again");
    EXPECT_EQ(record->merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(record->pins.size(), 1u);
    const PinRecord& pin = record->pins[0];
    EXPECT_EQ(pin.name, "In");
    EXPECT_TRUE(pin.rendered);
    EXPECT_FALSE(pin.output);
    EXPECT_TRUE(pin.many);
    EXPECT_EQ(pin.connectsToPin, "Output");
    ASSERT_EQ(pin.types.size(), 2u);
    // The second type is looked at to show that the list keeps its order.
    EXPECT_EQ(pin.types[1].subType, MEDIASUBTYPE_PCM);

    ASSERT_EQ(UnregisterFilter(first), S_OK);
    EXPECT_FALSE(FindRegisteredFilter(first));
    ASSERT_TRUE(FindRegisteredFilter(second));
    EXPECT_EQ(FindRegisteredFilter(second)->merit, 0x00600000u);
    EXPECT_EQ(RegisterFilter({first, "Bad;name", 0, {}}), com::E_INVALIDARG);
    // The refused name must leave no record behind; the earlier one was removed above, so a hit
    // here could only come from the failed call.
    EXPECT_FALSE(FindRegisteredFilter(first));
}
