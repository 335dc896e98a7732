#pragma once

#include <cstdint>

namespace platform::com
{

// A call's outcome: negative is failure, zero or positive success.
using HRESULT = int32_t;

constexpr HRESULT MakeResult(uint32_t bits)
{
    return static_cast<HRESULT>(bits);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154u);
// A ProgID that no registration names.
inline constexpr HRESULT CO_E_CLASSSTRING = MakeResult(0x800401F3u);
// A server library that cannot be loaded or lacks its entry points.
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeResult(0x800401F8u);
// A class's local server program could not be started.
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeResult(0x80080005u);
// A local server went away or answered something that is no reply.
inline constexpr HRESULT RPC_E_DISCONNECTED = MakeResult(0x80010108u);
// The class registry file cannot be written.
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeResult(0x80040007u);

constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}

constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

} // namespace platform::com
