#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames of the simulated adapter's Unix socket: u8 type, u32 little-endian payload length, payload.
namespace platform::usb::frames
{

// Client to simulator.
inline constexpr uint8_t BULK_OUT = 'W';     // bytes for endpoint 0x02
inline constexpr uint8_t STATUS_QUERY = 'S'; // asks for the status byte of endpoint 0x81
inline constexpr uint8_t CONTROL_OUT = 'C';  // u8 request, u16 value, u16 index
inline constexpr uint8_t PURGE = 'P';        // drop partial input and queued output
inline constexpr uint8_t RESET = 'X';        // device reset; no answer
// Simulator to client.
inline constexpr uint8_t HELLO = 'H';          // u16 vendor id, u16 product id; the first frame
inline constexpr uint8_t BULK_IN = 'I';        // bytes from endpoint 0x83, sent as the console makes them
inline constexpr uint8_t STATUS = 'T';         // u8 status byte
inline constexpr uint8_t CONTROL_RESULT = 'A'; // u8 0 accepted, else refused
inline constexpr uint8_t PURGED = 'p';         // no byte of earlier requests follows

inline constexpr size_t HEADER_SIZE = 5;
// Larger frames are refused, so a lying length cannot make the reader allocate without bound.
inline constexpr uint32_t MAX_PAYLOAD = 1u << 20;

inline std::vector<uint8_t> Make(uint8_t type, const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> f(HEADER_SIZE + length);
    f[0] = type;
    for (int i = 0; i < 4; ++i)
        f[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    for (size_t i = 0; i < length; ++i)
        f[HEADER_SIZE + i] = payload[i];
    return f;
}

inline uint32_t PayloadLength(const uint8_t* header)
{
    return uint32_t{header[1]} | uint32_t{header[2]} << 8 | uint32_t{header[3]} << 16 |
           uint32_t{header[4]} << 24;
}

} // namespace platform::usb::frames
