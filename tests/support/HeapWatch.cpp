#include "tests/support/HeapWatch.h"

#include <atomic>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace testsupport
{
namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

std::atomic<std::int64_t> s_live{0};
std::atomic<std::int64_t> s_peak{0};

void OnMalloc(const volatile void*, std::size_t size)
{
    const std::int64_t now =
        s_live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = s_peak.load();
    while (now > peak && !s_peak.compare_exchange_weak(peak, now))
    {
    }
}

// Runs before the block is released, while its size can still be asked.
void OnFree(const volatile void* p)
{
    if (p)
        s_live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

bool Start()
{
    // The hooks stay for the life of the process: the sanitizer cannot remove them.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
}

std::int64_t Restart()
{
    const std::int64_t now = s_live.load();
    s_peak.store(now);
    return now;
}

std::optional<std::int64_t> Peak()
{
    return s_peak.load();
}

#else

// One of the kB fields of /proc/self/status, in bytes.
std::optional<std::int64_t> StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1)) * 1024;
    return std::nullopt;
}

bool Start()
{
    return std::ofstream("/proc/self/clear_refs").good() && StatusBytes("VmHWM");
}

std::int64_t Restart()
{
    // "5" sets the high-water mark back to the resident set as it is now.
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusBytes("VmRSS").value_or(0);
}

std::optional<std::int64_t> Peak()
{
    return StatusBytes("VmHWM");
}

#endif

} // namespace

HeapWatch::HeapWatch() : m_available(Start())
{
    Reset();
}

void HeapWatch::Reset()
{
    if (m_available)
        m_base = Restart();
}

std::optional<std::size_t> HeapWatch::PeakGrowth() const
{
    if (!m_available)
        return std::nullopt;
    const std::optional<std::int64_t> peak = Peak();
    if (!peak)
        return std::nullopt;
    return *peak > m_base ? static_cast<std::size_t>(*peak - m_base) : 0;
}

} // namespace testsupport
