#pragma once

#include <cstdint>

// A block of audio read from a CD: this header, then the data area of `capacity` bytes, of which
// `bytesRead` bytes from `dataOffset` are valid.
struct CDREADBUF
{
    uint32_t startFrame;
    uint32_t numFrames;
    uint32_t capacity;
    uint32_t bytesRead;
    uint32_t status;
    int32_t dataOffset;

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(CDREADBUF) == 24);
