#pragma once

#include <cstdint>
#include <memory>
#include <new>

// Owned bytes with a capacity and a length in use; the blocks of a container move in these records.
struct CByteBuffer
{
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    uint32_t length = 0;

    bool Empty() const { return capacity == 0 && !data; }

    // Only an empty record allocates; false when it is in use, the size does not fit the 32-bit
    // fields, or memory cannot be had.
    bool Allocate(uint64_t bytes)
    {
        if (!Empty() || bytes > UINT32_MAX)
            return false;
        data.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
        if (!data)
            return false;
        capacity = static_cast<uint32_t>(bytes);
        length = 0;
        return true;
    }

    void Free()
    {
        data.reset();
        capacity = 0;
        length = 0;
    }
};
