/*
 * Turns a class id or ProgID into a class object or a new instance. A ProgID is first resolved to
 * a class id. That id is looked up among the factories of this process, then in the class
 * registry, which leads to a factory over a local server program or to the entry point of a loaded
 * server library. The two process-wide tables each have their own mutex, while the initialisation
 * count belongs to the thread. GetClassObject and ClsidFromProgId turn exceptions from the lookup
 * into result codes.
 */
#include "platform/com/Runtime.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>

#include "platform/com/ClassRegistry.h"
#include "platform/com/LocalChannel.h"
#include "platform/com/ServerEntries.h"
#include "platform/text/Text.h"

namespace platform::com
{

namespace
{

// The lookups below do not consult this count, so a thread that never called Initialize is not
// turned away here.
thread_local unsigned s_initCount = 0;

// Owns copies of both ProgIDs, so the text behind the caller's ClassInfo may go away after
// registration.
struct LocalClass
{
    uint32_t cookie;
    CLSID clsid;
    std::string progId;
    std::string versionIndependentProgId;
    ComPtr<IClassFactory> factory;
};

// Classes registered by this process, newest last.
class LocalClasses final
{
public:
    uint32_t Add(const ClassInfo& info, IClassFactory* factory)
    {
        std::lock_guard lock(m_mutex);
        // The first cookie is 1, which keeps it apart from the 0 that RegisterClassObject stores
        // before it has one.
        const uint32_t cookie = ++m_lastCookie;
        m_classes.push_back({cookie, info.clsid, std::string(info.progId),
                             std::string(info.versionIndependentProgId), ComPtr<IClassFactory>(factory)});
        return cookie;
    }
    bool Remove(uint32_t cookie)
    {
        ComPtr<IClassFactory> released; // released outside the lock
        std::lock_guard lock(m_mutex);
        for (auto it = m_classes.begin(); it != m_classes.end(); ++it)
        {
            if (it->cookie == cookie)
            {
                // Moved out before the erase, so that dropping the entry does not run the
                // factory's Release under the mutex.
                released = std::move(it->factory);
                m_classes.erase(it);
                return true;
            }
        }
        return false;
    }
    // The reference is copied under the lock, so the factory stays alive for the caller even if it
    // is revoked right afterwards.
    ComPtr<IClassFactory> Find(const CLSID& clsid)
    {
        std::lock_guard lock(m_mutex);
        // Newest first: with cookies 1 and 2 on one class id, 2 is found until it is revoked, then
        // 1 again.
        for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
            if (it->clsid == clsid)
                return it->factory;
        return nullptr;
    }
    std::optional<CLSID> FindProgId(std::string_view progId)
    {
        std::lock_guard lock(m_mutex);
        // Empty stored names are skipped, or they would match an empty argument.
        for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
            if ((!it->progId.empty() && platform::text::EqualsNoCase(it->progId, progId)) ||
                (!it->versionIndependentProgId.empty() &&
                 platform::text::EqualsNoCase(it->versionIndependentProgId, progId)))
                return it->clsid;
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    uint32_t m_lastCookie = 0;
    std::vector<LocalClass> m_classes;
};

LocalClasses& Locals()
{
    static LocalClasses* s_locals = new LocalClasses(); // outlives objects released at exit
    return *s_locals;
}

// Server libraries stay loaded once loaded: their objects may be anywhere in the process.
class LoadedServers final
{
public:
    // The lock covers the loading too, so two threads asking for one library do not both open it.
    // Failures are not remembered, and a later call tries again.
    GetClassObjectEntry Load(const std::filesystem::path& library)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(library.native());
        if (it != m_entries.end())
            return it->second;
        // RTLD_NOW makes unresolved functions fail here instead of at a later call. RTLD_LOCAL
        // keeps the entry names, which are the same in every server, from mixing between
        // libraries.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        auto entry = reinterpret_cast<GetClassObjectEntry>(dlsym(handle, GET_CLASS_OBJECT_ENTRY));
        if (!entry)
        {
            // No entry was handed out, so the handle can be given back. On success it is dropped
            // without dlclose, which keeps the library loaded.
            dlclose(handle);
            return nullptr;
        }
        m_entries.emplace(library.native(), entry);
        return entry;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, GetClassObjectEntry> m_entries;
};

LoadedServers& Servers()
{
    static LoadedServers* s_servers = new LoadedServers();
    return *s_servers;
}

HRESULT GetClassObjectUnchecked(const CLSID& clsid, const IID& iid, void** object)
{
    // Find has let go of its mutex by now, so the factory's code may itself register or revoke
    // classes.
    if (ComPtr<IClassFactory> local = Locals().Find(clsid))
        return local->QueryInterface(iid, object);

    std::optional<ClassRecord> record = FindRegisteredClass(clsid);
    // A record with both a library and a program goes on to the library below.
    if (record && record->inprocServer.empty() && !record->localServer.empty())
    {
        ComPtr<IClassFactory> factory = channel::MakeLocalClassFactory(record->localServer, clsid);
        if (!factory)
            return E_OUTOFMEMORY;
        return factory->QueryInterface(iid, object);
    }
    if (!record || record->inprocServer.empty())
        return REGDB_E_CLASSNOTREG;
    GetClassObjectEntry entry = Servers().Load(record->inprocServer);
    if (!entry)
        return CO_E_DLLNOTFOUND;
    const HRESULT hr = entry(&clsid, &iid, object);
    // The entry is the server library's code, so the null on failure is enforced here.
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

} // namespace

HRESULT Initialize()
{
    return s_initCount++ == 0 ? S_OK : S_FALSE;
}

void Uninitialize()
{
    // A call at zero is ignored; the unsigned count would wrap, and the next Initialize would
    // answer S_FALSE instead of S_OK.
    if (s_initCount > 0)
        --s_initCount;
}

HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    try
    {
        return GetClassObjectUnchecked(clsid, iid, object);
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObject(clsid, IClassFactory::Iid, factory.PutVoid());
    if (FAILED(hr))
        return hr;
    // The null outer asks for an object that is not aggregated.
    hr = factory->CreateInstance(nullptr, iid, object);
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

HRESULT ClsidFromProgId(std::string_view progId, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    try
    {
        // A class of this process wins over a registry entry with the same ProgID.
        std::optional<CLSID> found = Locals().FindProgId(progId);
        if (!found)
            found = FindRegisteredProgId(progId);
        if (!found)
            return CO_E_CLASSSTRING;
        *clsid = *found;
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

HRESULT CreateInstance(std::string_view progId, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    CLSID clsid;
    const HRESULT hr = ClsidFromProgId(progId, &clsid);
    // Translated so that both overloads report an unknown class with the same code.
    if (hr == CO_E_CLASSSTRING)
        return REGDB_E_CLASSNOTREG;
    if (FAILED(hr))
        return hr;
    return CreateInstance(clsid, iid, object);
}

HRESULT RegisterClassObject(const ClassInfo& info, IClassFactory* factory, uint32_t* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!factory)
        return E_INVALIDARG;
    try
    {
        *cookie = Locals().Add(info, factory);
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

// Callers that already hold the factory keep it; only later lookups miss it.
HRESULT RevokeClassObject(uint32_t cookie)
{
    return Locals().Remove(cookie) ? S_OK : E_INVALIDARG;
}

} // namespace platform::com
