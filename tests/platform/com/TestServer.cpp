// A class server library for the tests: one class, ITestProbeNamed.
#include <array>

#include "platform/com/Server.h"
#include "tests/platform/com/TestProbe.h"

namespace
{

using namespace platform::com;

class CTestProbe final : public Object<ITestProbeNamed>
{
public:
    // Counts only if WatchDestruction was given a counter. The counter is not owned and must
    // outlive the object. This body runs before the members are destroyed, so the count rises
    // before m_moduleLock goes.
    ~CTestProbe() override
    {
        if (m_destroyed)
            m_destroyed->fetch_add(1);
    }

    int32_t Add(int32_t a, int32_t b) override { return a + b; }
    // A later call replaces the earlier counter, and null turns the counting off.
    void WatchDestruction(std::atomic<int>* destroyed) override { m_destroyed = destroyed; }
    const char* Name() override { return "probe from the server library"; }

private:
    ModuleLock m_moduleLock;
    std::atomic<int>* m_destroyed = nullptr;
};

const std::array<ClassInfo, 1> s_classes = {{
    {CLSID_TestProbe, "TestProbe Class", TEST_PROBE_PROGID, TEST_PROBE_VI_PROGID, ThreadingModel::Both,
     &CreateObject<CTestProbe>},
}};

} // namespace

std::span<const ClassInfo> platform::com::ServerClasses()
{
    return s_classes;
}
