#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace testsupport
{

// How far the process's heap grows above where it stood at Reset, at its highest: live bytes counted on
// every allocation and release under AddressSanitizer or ThreadSanitizer (the one's quarantine keeps freed
// memory resident, the other's shadow memory grows the resident set with every page touched), the resident
// set's high-water mark otherwise. Counts every thread.
class HeapWatch final
{
public:
    HeapWatch();

    // Starts counting from the heap as it is now.
    void Reset();
    // Empty when this system offers no way to measure.
    std::optional<std::size_t> PeakGrowth() const;

private:
    std::int64_t m_base = 0;
    bool m_available = false;
};

} // namespace testsupport
