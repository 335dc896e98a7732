// The `Updater` class of the updater program.
#include <new>
#include <thread>

#include "Patchwell/MessageBoxes.h"
#include "Patchwell/PatchDownload.h"
#include "Patchwell/Updater.h"
#include "Patchwell/UpdaterObject.h"
#include "platform/com/Runtime.h"
#include "platform/com/Server.h"

namespace
{

using namespace platform::com;

class CUpdater final : public Object<IUpdater>
{
public:
    HRESULT Get(uint64_t window, const std::string& appPath, const std::string& productId,
                const std::string& filename, const std::string& appVersion, const std::string& provider,
                int32_t* retCode) override
    {
        if (!retCode)
            return E_POINTER;
        UpdateRequest request;
        try
        {
            request = {static_cast<uint32_t>(window), appPath, productId, filename, appVersion, provider};
            m_last = request;
        }
        catch (const std::bad_alloc&)
        {
            *retCode = 1;
            return S_OK;
        }
        // The worker holds the object, and so the program, until it is done; it runs on its own copy, so a
        // later Get cannot change what it downloads.
        try
        {
            ComPtr<IUpdater> self(this);
            std::thread([self, request = std::move(request)]() mutable
                        { WorkerThreadProc(std::move(request)); })
                .detach();
        }
        catch (...)
        {
        }
        *retCode = 0;
        return S_OK;
    }

private:
    static int32_t WorkerThreadProc(UpdateRequest request)
    {
        InitScope com;
        const UpdaterHost host{&QueueMessageBox, &StartProgram};
        return DownloadAndInstall(request, ReadUpdaterSettings(), host);
    }

    UpdateRequest m_last; // the arguments of the last Get
    ModuleLock m_moduleLock;
};

} // namespace

HRESULT CreateUpdater(IUnknown* outer, const IID& iid, void** object)
{
    return CreateObject<CUpdater>(outer, iid, object);
}
