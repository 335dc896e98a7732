/*
 * Offers a newer release and, on a Yes, hands the download to the updater and closes the program.
 * CheckForUpdate compares release numbers and asks; RunUpdater then creates the updater, passes it
 * the arguments, waits, releases it and calls the host's close. Everything outside goes through
 * UpdateCheckHost, whose functions must all be set, while its launcher may be null.
 */
#include "app/shell/UpdateCheck.h"

#include <limits>

#include "Patchwell/Updater.h"
#include "platform/com/Com.h"

int32_t LeadingReleaseNumber(std::string_view text)
{
    int64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            break;
        // "1092b" gives 1092. The value is at most INT32_MAX before each step, so the 64-bit
        // product cannot overflow; "2147483648" returns 2147483647 at its tenth digit.
        value = value * 10 + (c - '0');
        // The text comes from the network: a long run of digits saturates instead of wrapping.
        if (value > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

void CUpdateCheck::CheckForUpdate(const UpdateCheckHost& host, const std::string& question,
                                  const std::filesystem::path& dataFolder, const std::string& productId)
{
    const int autoUpdate = host.readAutoUpdate();
    if (m_updateAccepted || autoUpdate != 1)
        return;
    // An empty release text reads as 0 and stops here, as does 1091 itself; 1092 is the first to
    // be offered.
    if (LeadingReleaseNumber(m_newestRelease) <= OWN_RELEASE)
        return;
    if (!host.askYesNo(question))
        return;
    // Set before the hand-over, so a check made while RunUpdater waits or closes does not ask
    // again.
    m_updateAccepted = true;
    RunUpdater(host, dataFolder, productId, m_newestRelease);
}

bool CUpdateCheck::RunUpdater(const UpdateCheckHost& host, const std::filesystem::path& dataFolder,
                              const std::string& productId, const std::string& newestRelease)
{
    // A null launcher is treated like a failed creation: the error is shown, and the wait and the
    // close still follow.
    const bool created = host.launcher && host.launcher->Create();
    if (!created)
        host.showError(CREATE_FAILED, "Error");
    else
    {
        UpdaterArguments arguments;
        arguments.window = host.window();
        arguments.appPath = dataFolder.string();
        arguments.productId = productId;
        arguments.appVersion = newestRelease;
        // Without a window the updater gets no request, but it is still released after the wait.
        if (arguments.window != 0)
            host.launcher->Get(arguments);
    }
    // Time for the updater to take its copies before it is let go and this program ends.
    host.sleep(HANDOVER_WAIT);
    if (created)
        host.launcher->Release();
    host.close();
    return true;
}

namespace
{

class ClassUpdaterLauncher final : public UpdaterLauncher
{
public:
    bool Create() override
    {
        RegisterUpdaterMarshaler();
        // A success code that comes with no object also counts as failure.
        return platform::com::SUCCEEDED(platform::com::CreateInstance(CLSID_Updater, m_updater)) && m_updater;
    }
    void Get(const UpdaterArguments& a) override
    {
        int32_t retCode = 0;
        if (m_updater)
            m_updater->Get(a.window, a.appPath, a.productId, a.filename, a.appVersion, a.provider, &retCode);
    }
    void Release() override { m_updater.Reset(); }

private:
    platform::com::ComPtr<IUpdater> m_updater;
};

} // namespace

std::unique_ptr<UpdaterLauncher> MakeClassUpdaterLauncher()
{
    return std::make_unique<ClassUpdaterLauncher>();
}
