// The entry points of an in-process class server; compiled into each server library.
#include "platform/com/Server.h"

#include <atomic>
#include <filesystem>
#include <new>

#include <dlfcn.h>

#include "platform/com/ClassRegistry.h"

namespace platform::com
{

namespace
{

// Shared by ModuleLock objects and the factories, which receive LockModule as a callback.
std::atomic<long> s_moduleLocks{0};

void LockModule(bool lock)
{
    // Taking a lock needs no ordering. Giving one up does: paired with the acquire load in
    // ComServerCanUnloadNow, it lets a caller that sees zero also see the work done before the
    // last unlock.
    if (lock)
        s_moduleLocks.fetch_add(1, std::memory_order_relaxed);
    else
        s_moduleLocks.fetch_sub(1, std::memory_order_acq_rel);
}

// This library's own absolute path.
std::filesystem::path ModulePath()
{
    Dl_info info{};
    // dladdr maps an address inside this library to the file it was loaded from.
    if (!dladdr(reinterpret_cast<void*>(&ComServerRegister), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::filesystem::path() : path;
}

} // namespace

ModuleLock::ModuleLock()
{
    LockModule(true);
}

// A copy is one more holder and counts up too; assignment leaves the count alone, as both sides
// are already counted.
ModuleLock::ModuleLock(const ModuleLock&)
{
    LockModule(true);
}

ModuleLock::~ModuleLock()
{
    LockModule(false);
}

} // namespace platform::com

using namespace platform::com;

HRESULT ComServerGetClassObject(const CLSID* clsid, const IID* iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!clsid || !iid)
        return E_INVALIDARG;
    try
    {
        for (const ClassInfo& info : ServerClasses())
        {
            if (info.clsid != *clsid)
                continue;
            // Each request makes a new factory. QueryInterface adds the caller's reference before
            // the local one goes at return.
            ComPtr<IClassFactory> factory = ClassFactory::Make(info.create, &LockModule);
            if (!factory)
                return E_OUTOFMEMORY;
            return factory->QueryInterface(*iid, object);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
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

HRESULT ComServerCanUnloadNow()
{
    return s_moduleLocks.load(std::memory_order_acquire) == 0 ? S_OK : S_FALSE;
}

HRESULT ComServerRegister()
{
    try
    {
        // The path goes into the registration, so without one nothing is written.
        const std::filesystem::path path = ModulePath();
        if (path.empty())
            return E_FAIL;
        return RegisterServerClasses(path, ServerClasses());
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

// Needs no path, as the class table alone tells what to remove.
HRESULT ComServerUnregister()
{
    try
    {
        return UnregisterServerClasses(ServerClasses());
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
