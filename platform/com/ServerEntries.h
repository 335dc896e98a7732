#pragma once

#include "platform/com/Guid.h"
#include "platform/com/Result.h"

namespace platform::com
{

// The C entry points every in-process class server library exports (platform/com/Server.h defines them).
using GetClassObjectEntry = HRESULT (*)(const CLSID* clsid, const IID* iid, void** object);
// S_OK when no object and no lock holds the library, S_FALSE otherwise.
using CanUnloadNowEntry = HRESULT (*)();
// Writes or removes the library's classes in the per-user class registry.
using RegisterEntry = HRESULT (*)();

inline constexpr const char* GET_CLASS_OBJECT_ENTRY = "ComServerGetClassObject";
inline constexpr const char* CAN_UNLOAD_NOW_ENTRY = "ComServerCanUnloadNow";
inline constexpr const char* REGISTER_ENTRY = "ComServerRegister";
inline constexpr const char* UNREGISTER_ENTRY = "ComServerUnregister";
// A library whose registration writes more than its classes (a filter's registry entry) exports these
// too; the registration tool prefers them.
inline constexpr const char* FULL_REGISTER_ENTRY = "DllRegisterServer";
inline constexpr const char* FULL_UNREGISTER_ENTRY = "DllUnregisterServer";

} // namespace platform::com
