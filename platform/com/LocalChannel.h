#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

// The wire between a caller and a local server: frames of a 32-bit little-endian length and that many
// bytes. A call is (object id, method, arguments); object 0 is the server itself. A reply is (result,
// results). Internal to the class layer.
namespace platform::com::channel
{

inline constexpr uint32_t SERVER_OBJECT = 0;
// Methods of object 0.
inline constexpr uint32_t CREATE_INSTANCE = 1; // class id, interface id -> object id
// Method 0 of any other object releases it.
inline constexpr uint32_t RELEASE = 0;
inline constexpr uint32_t MAX_FRAME = 64u << 20;

bool SendFrame(int fd, std::string_view payload);
// Waits up to `timeout` for a whole frame; false at the end of the stream, on a failure or a frame that
// is too long.
bool ReceiveFrame(int fd, std::string& payload, std::chrono::milliseconds timeout);

// The class object through which CreateInstance starts `program` for `clsid`.
ComPtr<IClassFactory> MakeLocalClassFactory(const std::filesystem::path& program, const CLSID& clsid);

} // namespace platform::com::channel
