/*
 * Carries calls on one interface between two processes. Proxy packs the arguments into a Marshal
 * and sends them with a method number through its RemoteObject; Stub unpacks them, calls the real
 * object and packs the results for the way back. The Put calls on one side must match the Get
 * calls on the other in order and type. Register ties MakeProxy and Stub to the interface's Iid.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/com/LocalServer.h"
#include "platform/com/Object.h"

// The interface of the test local server, with its proxy and stub (compiled into both sides).
class ITestRemote : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{6C1D9E27-4A8B-4F35-B0E2-93D7A15C6F48}");
    using Base = platform::com::IUnknown;

    virtual platform::com::HRESULT Join(const std::string& a, int32_t n, const std::string& b,
                                        std::string* joined) = 0;
    virtual platform::com::HRESULT ProcessId(int32_t* pid) = 0;
    // Keeps the object (and so the server) busy on a worker for `ms` after the call returns.
    virtual platform::com::HRESULT WorkFor(uint32_t ms) = 0;

protected:
    ~ITestRemote() = default;
};

inline constexpr platform::com::CLSID CLSID_TestRemote =
    platform::com::MakeGuid("{F2A64B10-8C3E-4D7A-9B51-0E6C2D8F47A3}");

namespace testremote
{

// These numbers travel between the processes, so both sides must be built with the same values.
// Counting starts at JOIN = 1, which makes WORK_FOR 3; a method inserted in the middle would shift
// the ones after it.
enum Method : uint32_t
{
    JOIN = 1,
    PROCESS_ID,
    WORK_FOR,
};

class Proxy final : public platform::com::Object<ITestRemote>
{
public:
    // MakeProxy fills this in after construction, and it has to be set before the first call, as
    // each method goes through it.
    std::shared_ptr<platform::com::RemoteObject> m_target;

    platform::com::HRESULT Join(const std::string& a, int32_t n, const std::string& b,
                                std::string* joined) override
    {
        platform::com::Marshal args;
        args.PutString(a);
        args.PutI32(n);
        args.PutString(b);
        std::string results;
        const platform::com::HRESULT hr = m_target->Call(JOIN, args, &results);
        platform::com::Unmarshal out(results);
        // A failing hr is returned as it came and the results are not read. A success whose
        // results cannot be unpacked turns into RPC_E_DISCONNECTED, so the caller does not take an
        // unset string for an answer.
        if (platform::com::SUCCEEDED(hr) && !out.GetString(*joined))
            return platform::com::RPC_E_DISCONNECTED;
        return hr;
    }
    platform::com::HRESULT ProcessId(int32_t* pid) override
    {
        std::string results;
        const platform::com::HRESULT hr = m_target->Call(PROCESS_ID, {}, &results);
        platform::com::Unmarshal out(results);
        if (platform::com::SUCCEEDED(hr) && !out.GetI32(*pid))
            return platform::com::RPC_E_DISCONNECTED;
        return hr;
    }
    platform::com::HRESULT WorkFor(uint32_t ms) override
    {
        platform::com::Marshal args;
        args.PutU32(ms);
        return m_target->Call(WORK_FOR, args, nullptr);
    }
};

inline platform::com::HRESULT MakeProxy(std::shared_ptr<platform::com::RemoteObject> target, void** object)
{
    using namespace platform::com;
    ComPtr<ITestRemote> proxy;
    const HRESULT hr = CreateObject<Proxy>(nullptr, ITestRemote::Iid, proxy.PutVoid());
    if (FAILED(hr))
        return hr;
    // The cast holds because CreateObject<Proxy> has just made this object. Detach then gives the
    // reference to the caller, so the ComPtr does not release it on return.
    static_cast<Proxy*>(proxy.Get())->m_target = std::move(target);
    *object = proxy.Detach();
    return S_OK;
}

// The object must be an ITestRemote, since the cast below does not check it. The return value is
// the called method's own result, or an error if the request could not be understood.
inline platform::com::HRESULT Stub(platform::com::IUnknown* object, uint32_t method,
                                   platform::com::Unmarshal& in, platform::com::Marshal& out)
{
    using namespace platform::com;
    auto* remote = static_cast<ITestRemote*>(object);
    switch (method)
    {
    case JOIN:
    {
        std::string a, b, joined;
        int32_t n = 0;
        // Reads in the order in which Proxy::Join wrote: a, n, b. If one is missing, the object is
        // not called at all.
        if (!in.GetString(a) || !in.GetI32(n) || !in.GetString(b))
            return E_INVALIDARG;
        const HRESULT hr = remote->Join(a, n, b, &joined);
        // Packed even when Join fails; the proxy reads it only after a success.
        out.PutString(joined);
        return hr;
    }
    case PROCESS_ID:
    {
        int32_t pid = 0;
        const HRESULT hr = remote->ProcessId(&pid);
        out.PutI32(pid);
        return hr;
    }
    case WORK_FOR:
    {
        uint32_t ms = 0;
        if (!in.GetU32(ms))
            return E_INVALIDARG;
        return remote->WorkFor(ms);
    }
    default:
        return E_NOTIMPL;
    }
}

inline void Register()
{
    platform::com::RegisterInterfaceMarshaler(ITestRemote::Iid, &MakeProxy, &Stub);
}

} // namespace testremote
