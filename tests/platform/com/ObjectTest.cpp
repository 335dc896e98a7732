/*
 * Tests the in-process object base: interface lookup, reference counting, creation and its
 * failures, aggregation, and the class factory. The probes count their own destruction in an
 * atomic the test supplies, either through WatchDestruction once an object exists or through
 * g_destroyed for objects whose creation fails or that sit inside another. A typical case creates
 * an object through CreateObject, drops references in a chosen order and compares the counter
 * after each step.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "tests/platform/com/TestProbe.h"

using namespace platform::com;

namespace
{

// Picked up by each CLocalProbe as it is constructed, so it must be set before CreateObject. Tests
// put it back to null afterwards, because it points to a local variable that later probes must not
// touch.
std::atomic<int>* g_destroyed = nullptr;

// A class with an interface chain and a second, unrelated interface.
class CLocalProbe : public Object<ITestProbeNamed, ISupportErrorInfo>
{
public:
    ~CLocalProbe() override
    {
        // Null means that nobody is watching this object.
        if (m_destroyed)
            m_destroyed->fetch_add(1);
    }
    int32_t Add(int32_t a, int32_t b) override { return a + b; }
    void WatchDestruction(std::atomic<int>* destroyed) override { m_destroyed = destroyed; }
    const char* Name() override { return "local"; }
    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override
    {
        // Only one interface gets S_OK, so a test can see both answers.
        return iid == ITestProbe::Iid ? S_OK : S_FALSE;
    }

private:
    std::atomic<int>* m_destroyed = g_destroyed;
};

// Fails its final construction with the code it is given.
HRESULT g_finalResult = S_OK;

// Inherits the counting destructor, so an object thrown away after a failed final construction is
// still counted.
class CFailingProbe final : public CLocalProbe
{
public:
    HRESULT FinalConstruct() { return g_finalResult; }
};

// The returned pointer holds the only reference. The counter is written by the destructor and must
// therefore outlive the probe.
ComPtr<ITestProbe> MakeProbe(std::atomic<int>& destroyed)
{
    ComPtr<ITestProbe> probe;
    EXPECT_EQ(CreateObject<CLocalProbe>(nullptr, ITestProbe::Iid, probe.PutVoid()), S_OK);
    if (probe)
        probe->WatchDestruction(&destroyed);
    return probe;
}

} // namespace

TEST(Object, AnswersItsInterfacesAndTheirBasesWithOneIdentity)
{
    std::atomic<int> destroyed{0};
    ComPtr<ITestProbe> probe = MakeProbe(destroyed);
    ASSERT_TRUE(probe);

    ComPtr<ITestProbeNamed> named;
    ASSERT_EQ(probe.As(named), S_OK);
    EXPECT_STREQ(named->Name(), "local");
    // The chain shares one pointer.
    EXPECT_EQ(static_cast<ITestProbe*>(named.Get()), probe.Get());

    ComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(probe.As(errorInfo), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(ITestProbe::Iid), S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(ITestProbeNamed::Iid), S_FALSE);

    // IUnknown is the same object whichever interface is asked.
    ComPtr<IUnknown> u1, u2;
    // COM identity: asking any interface of one object for IUnknown must give the same pointer,
    // which is what allows two interface pointers to be compared.
    ASSERT_EQ(probe.As(u1), S_OK);
    ASSERT_EQ(errorInfo.As(u2), S_OK);
    EXPECT_EQ(u1, u2);
}

TEST(Object, UnknownInterfaceGivesNoInterfaceAndNull)
{
    std::atomic<int> destroyed{0};
    ComPtr<ITestProbe> probe = MakeProbe(destroyed);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(probe->QueryInterface(IClassFactory::Iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // With nowhere to put the result the call must report E_POINTER, even for an interface the
    // object does have.
    EXPECT_EQ(probe->QueryInterface(ITestProbe::Iid, nullptr), E_POINTER);
    probe.Reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, LastReleaseDestroysExactlyOnce)
{
    std::atomic<int> destroyed{0};
    ComPtr<ITestProbe> probe = MakeProbe(destroyed);
    ComPtr<ITestProbe> copy = probe;
    ComPtr<ITestProbeNamed> named;
    ASSERT_EQ(probe.As(named), S_OK);
    probe.Reset();
    copy.Reset();
    // Three references were taken and two dropped; the one held through the derived interface must
    // keep the object alive.
    EXPECT_EQ(destroyed, 0);
    named.Reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, ReferencesFromManyThreadsDestroyOnce)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20000;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        std::atomic<int> destroyed{0};
        // Detach hands the single reference over without releasing it, so this function owes one
        // Release on raw.
        ITestProbe* raw = MakeProbe(destroyed).Detach();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        // Each thread owns one reference and drops it at its end, so the last to finish destroys.
        for (int t = 0; t < THREADS; ++t)
        {
            // Taken here and not inside the thread, so that each thread's reference exists before
            // the Release below can run.
            raw->AddRef();
            threads.emplace_back(
                [&]
                {
                    // The threads wait for a common start so that their counting really overlaps.
                    while (!go.load())
                        std::this_thread::yield();
                    for (int i = 0; i < ROUNDS; ++i)
                    {
                        raw->AddRef();
                        raw->Release();
                    }
                    raw->Release();
                });
        }
        // Eight references remain, one per waiting thread, so the object survives this and is
        // destroyed by one of the threads.
        raw->Release();
        go = true;
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(Object, FailedFinalConstructionDestroysTheObject)
{
    struct Case
    {
        const char* name;
        HRESULT finalResult;
    };
    const Case cases[] = {{"out of memory", E_OUTOFMEMORY}, {"failure", E_FAIL}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<int> destroyed{0};
        // A failed creation returns no pointer to call WatchDestruction on, so the counter has to
        // be in place beforehand.
        g_destroyed = &destroyed;
        g_finalResult = c.finalResult;
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CreateObject<CFailingProbe>(nullptr, ITestProbe::Iid, &out), c.finalResult);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(destroyed, 1);
        g_destroyed = nullptr;
    }
    g_finalResult = S_OK;
}

TEST(Object, CreationForAnUnansweredInterfaceDestroysTheObject)
{
    std::atomic<int> destroyed{0};
    g_destroyed = &destroyed;
    void* out = reinterpret_cast<void*>(0x1);
    // The object is built before the interface lookup fails, so it must be destroyed again without
    // the caller ever having held it.
    EXPECT_EQ(CreateObject<CLocalProbe>(nullptr, IClassFactory::Iid, &out), E_NOINTERFACE);
    g_destroyed = nullptr;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(destroyed, 1);
}

namespace
{

// A controlling object that aggregates a probe and hands out its interfaces as its own.
class COuter final : public Object<IClassFactory>
{
public:
    HRESULT FinalConstruct()
    {
        // Passing its own IUnknown makes this object the inner one's outer. The inner one must be
        // asked for IUnknown, the only interface allowed when aggregating.
        return CreateObject<CLocalProbe>(GetUnknown(), IUnknown::Iid, m_inner.PutVoid());
    }
    HRESULT CreateInstance(IUnknown*, const IID&, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(bool) override { return S_OK; }
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        // Its own interfaces come first, so IUnknown is answered here and gives the outer's
        // identity. Only E_NOINTERFACE goes on to the inner object; other errors, such as a null
        // result pointer, are returned at once.
        const HRESULT hr = Object::QueryInterface(iid, object);
        if (hr != E_NOINTERFACE)
            return hr;
        return m_inner->QueryInterface(iid, object);
    }

    ComPtr<IUnknown> m_inner;
};

} // namespace

TEST(Object, AggregatedObjectSpeaksForItsOuter)
{
    std::atomic<int> destroyed{0};
    // Counts the inner probe, not COuter, so the final count of 1 shows that the outer's end also
    // destroyed what it aggregates.
    g_destroyed = &destroyed;
    ComPtr<IClassFactory> outer;
    ASSERT_EQ(CreateObject<COuter>(nullptr, IClassFactory::Iid, outer.PutVoid()), S_OK);
    g_destroyed = nullptr;

    ComPtr<ITestProbe> probe;
    ASSERT_EQ(outer.As(probe), S_OK);
    EXPECT_EQ(probe->Add(2, 3), 5);
    // The inner object's interfaces give the outer's identity and reach the outer's interfaces.
    ComPtr<IUnknown> viaProbe, viaOuter;
    ASSERT_EQ(probe.As(viaProbe), S_OK);
    ASSERT_EQ(outer.As(viaOuter), S_OK);
    EXPECT_EQ(viaProbe, viaOuter);
    ComPtr<IClassFactory> back;
    EXPECT_EQ(probe.As(back), S_OK);
    EXPECT_EQ(back, outer);

    // References on the inner interfaces keep the whole alive.
    outer.Reset();
    viaOuter.Reset();
    viaProbe.Reset();
    back.Reset();
    EXPECT_EQ(destroyed, 0);
    // The last reference is on an inner interface, yet it must bring down the outer and the inner
    // together.
    probe.Reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(Object, AggregationAsksForIUnknownOnly)
{
    std::atomic<int> destroyed{0};
    ComPtr<ITestProbe> outer = MakeProbe(destroyed);
    void* out = reinterpret_cast<void*>(0x1);
    // The outer object is valid; the request fails because it names an interface other than
    // IUnknown.
    EXPECT_EQ(CreateObject<CLocalProbe>(outer.Get(), ITestProbe::Iid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
}

TEST(ClassFactory, CreatesThroughItsFunctionAndReportsLocks)
{
    // Static so that the lambda can reach it without a capture.
    static int s_locks = 0;
    ComPtr<IClassFactory> factory =
        ClassFactory::Make(&CreateObject<CLocalProbe>, [](bool lock) { s_locks += lock ? 1 : -1; });
    ASSERT_TRUE(factory);
    ComPtr<ITestProbeNamed> named;
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestProbeNamed::Iid, named.PutVoid()), S_OK);
    EXPECT_STREQ(named->Name(), "local");
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(s_locks, 1);
    factory->LockServer(false);
    EXPECT_EQ(s_locks, 0);
    EXPECT_EQ(factory->CreateInstance(nullptr, ITestProbe::Iid, nullptr), E_POINTER);
}
