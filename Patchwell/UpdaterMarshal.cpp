// IUpdater's proxy (in the caller) and stub (in the updater program).
#include "Patchwell/Updater.h"

#include <memory>

#include "platform/com/ComPtr.h"
#include "platform/com/LocalServer.h"
#include "platform/com/Object.h"

namespace
{

using namespace platform::com;

// The method number that the proxy sends and Stub compares, so both sides must hold the same
// value.
constexpr uint32_t METHOD_GET = 1;

class CUpdaterProxy final : public Object<IUpdater>
{
public:
    std::shared_ptr<RemoteObject> m_target;

    HRESULT Get(uint64_t window, const std::string& appPath, const std::string& productId,
                const std::string& filename, const std::string& appVersion, const std::string& provider,
                int32_t* retCode) override
    {
        // Checked before anything is sent, since the answer is written through this pointer.
        if (!retCode)
            return E_POINTER;
        Marshal args;
        args.PutU64(window);
        // The order is part of the protocol: the window first, then the five strings exactly as
        // Stub reads them.
        for (const std::string* text : {&appPath, &productId, &filename, &appVersion, &provider})
            args.PutString(*text);
        std::string results;
        const HRESULT hr = m_target->Call(METHOD_GET, args, &results);
        if (FAILED(hr))
            return hr;
        Unmarshal out(results);
        // A call that succeeded but brought back no readable int32 counts as a lost connection;
        // otherwise the call's own success code is passed on.
        return out.GetI32(*retCode) ? hr : RPC_E_DISCONNECTED;
    }
};

HRESULT MakeProxy(std::shared_ptr<RemoteObject> target, void** object)
{
    ComPtr<IUpdater> proxy;
    const HRESULT hr = CreateObject<CUpdaterProxy>(nullptr, IUpdater::Iid, proxy.PutVoid());
    if (FAILED(hr))
        return hr;
    // The cast holds because CreateObject has just made a CUpdaterProxy; the target has to be set
    // before the proxy is handed out, as Get calls through it.
    static_cast<CUpdaterProxy*>(proxy.Get())->m_target = std::move(target);
    *object = proxy.Detach();
    return S_OK;
}

HRESULT Stub(IUnknown* object, uint32_t method, Unmarshal& in, Marshal& out)
{
    if (method != METHOD_GET)
        return E_NOTIMPL;
    uint64_t window = 0;
    std::string appPath, productId, filename, appVersion, provider;
    // AtEnd makes surplus data an error too, so a caller with a longer argument list is refused
    // before Get runs.
    if (!in.GetU64(window) || !in.GetString(appPath) || !in.GetString(productId) || !in.GetString(filename) ||
        !in.GetString(appVersion) || !in.GetString(provider) || !in.AtEnd())
        return E_INVALIDARG;
    int32_t retCode = 0;
    const HRESULT hr = static_cast<IUpdater*>(object)->Get(window, appPath, productId, filename, appVersion,
                                                           provider, &retCode);
    // Written even when Get fails; the proxy reads it after a successful call.
    out.PutI32(retCode);
    return hr;
}

} // namespace

void RegisterUpdaterMarshaler()
{
    RegisterInterfaceMarshaler(IUpdater::Iid, &MakeProxy, &Stub);
}
