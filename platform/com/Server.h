#pragma once

#include <span>

#include "platform/com/ClassFactory.h"
#include "platform/com/ClassInfo.h"
#include "platform/com/ServerEntries.h"

// An in-process class server is a shared library that links `platform_com_server` (which defines the
// entry points below) and defines platform::com::ServerClasses() with a table of its classes:
//
//   class CLink5 : public platform::com::Object<ILink5, platform::com::ISupportErrorInfo>
//   {
//       ...
//       platform::com::ModuleLock m_moduleLock; // the library stays loaded while the object lives
//   };
//   const platform::com::ClassInfo s_classes[] = {
//       {CLSID_Link5, "Link5 Class", "GdrDbClientApp.Link5.1", "GdrDbClientApp.Link5",
//        platform::com::ThreadingModel::Apartment, &platform::com::CreateObject<CLink5>},
//   };
//   std::span<const platform::com::ClassInfo> platform::com::ServerClasses() { return s_classes; }
//
// `regsvr <library>` then records the classes in the user's class registry.

extern "C"
{
    __attribute__((visibility("default"))) platform::com::HRESULT
    ComServerGetClassObject(const platform::com::CLSID* clsid, const platform::com::IID* iid, void** object);
    __attribute__((visibility("default"))) platform::com::HRESULT ComServerCanUnloadNow();
    __attribute__((visibility("default"))) platform::com::HRESULT ComServerRegister();
    __attribute__((visibility("default"))) platform::com::HRESULT ComServerUnregister();
}

namespace platform::com
{

// The library's classes; defined once by each server library.
__attribute__((visibility("hidden"))) std::span<const ClassInfo> ServerClasses();

// Holds the library loaded while it lives: an object of the library keeps one as a member.
class __attribute__((visibility("hidden"))) ModuleLock final
{
public:
    ModuleLock();
    ModuleLock(const ModuleLock&);
    ~ModuleLock();
    ModuleLock& operator=(const ModuleLock&) { return *this; }
};

} // namespace platform::com
