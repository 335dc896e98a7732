#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/ClassInfo.h"
#include "platform/com/ComPtr.h"

namespace platform::com
{

// Counts initialisations of the class layer on the calling thread: S_OK for the first, S_FALSE for
// every further one. Each successful call is balanced by one Uninitialize.
HRESULT Initialize();
void Uninitialize();

// Initialises on construction and balances it on every way out of the scope.
class InitScope final
{
public:
    InitScope() : m_result(Initialize()) {}
    ~InitScope()
    {
        if (SUCCEEDED(m_result))
            Uninitialize();
    }
    InitScope(const InitScope&) = delete;
    InitScope& operator=(const InitScope&) = delete;

    HRESULT Result() const { return m_result; }

private:
    HRESULT m_result;
};

// Makes an object of a class and hands out its interface `iid`. Classes registered in this process come
// first, then the per-user class registry, whose in-process server library is loaded on first use and kept
// loaded. REGDB_E_CLASSNOTREG when no registration names the class (or the ProgID), CO_E_DLLNOTFOUND when
// its library cannot be loaded; *object is null on every failure.
HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** object);
HRESULT CreateInstance(std::string_view progId, const IID& iid, void** object);

template <class T> HRESULT CreateInstance(const CLSID& clsid, ComPtr<T>& out)
{
    return CreateInstance(clsid, IidOf<T>(), out.PutVoid());
}

template <class T> HRESULT CreateInstance(std::string_view progId, ComPtr<T>& out)
{
    return CreateInstance(progId, IidOf<T>(), out.PutVoid());
}

// The class object (usually its IClassFactory) of a class, found as CreateInstance finds it.
HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);

// The class id a ProgID names, in this process or in the registry; CO_E_CLASSSTRING when none does.
HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid);

// Makes a class of this process creatable by its class id and ProgIDs until revoked; a later registration
// of the same class id wins. `cookie` receives the handle for RevokeClassObject.
HRESULT RegisterClassObject(const ClassInfo& info, IClassFactory* factory, uint32_t* cookie);
// E_INVALIDARG for a cookie that is not (or no longer) registered.
HRESULT RevokeClassObject(uint32_t cookie);

} // namespace platform::com
