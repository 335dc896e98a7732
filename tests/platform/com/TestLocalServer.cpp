// A local class server program for the tests: one class, ITestRemote. It waits for
// TEST_LOCAL_SERVER_LINGER_MS (default 5000) after its last object before it ends.
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "platform/com/Server.h"
#include "tests/platform/com/TestRemote.h"

namespace
{

using namespace platform::com;

// Answers the calls that reach this process. The object counts as alive until its last reference
// goes, and WorkFor can hold one past the client's own release.
class CTestRemote final : public Object<ITestRemote>
{
public:
    HRESULT Join(const std::string& a, int32_t n, const std::string& b, std::string* joined) override
    {
        *joined = a + std::to_string(n) + b;
        return S_OK;
    }
    HRESULT ProcessId(int32_t* pid) override
    {
        *pid = static_cast<int32_t>(getpid());
        return S_OK;
    }
    HRESULT WorkFor(uint32_t ms) override
    {
        // The lambda copies this reference, so the object outlives the caller's release until the
        // sleep ends. Capturing a bare pointer would let it be destroyed while the thread still
        // counts as its work.
        ComPtr<ITestRemote> self(this);
        std::thread([self, ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }).detach();
        return S_OK;
    }

private:
    // Spans the object's whole life, including the time when WorkFor's thread holds the last
    // reference.
    ModuleLock m_moduleLock;
};

const std::array<ClassInfo, 1> s_classes = {{
    {CLSID_TestRemote, "TestRemote Class", "GaldricTest.Remote.1", "GaldricTest.Remote", ThreadingModel::Free,
     &CreateObject<CTestRemote>},
}};

} // namespace

std::span<const ClassInfo> platform::com::ServerClasses()
{
    return s_classes;
}

int main(int argc, char** argv)
{
    testremote::Register();
    const char* linger = std::getenv("TEST_LOCAL_SERVER_LINGER_MS");
    // An unset variable gives 5000 ms and "200" gives 200 ms, while text without leading digits
    // becomes 0 through atoi.
    return ServeOrRegister(argc, argv, std::chrono::milliseconds(linger ? std::atoi(linger) : 5000));
}
