// CMainDlg's update check and updater launch.
#include <thread>

#include "app/shell/MainApp.h"
#include "app/shell/MainDlg.h"

namespace
{

// Ties the update check to this dialog through callbacks. They hold `dlg` by reference and the
// launcher as a bare pointer, so the host must not outlive either.
UpdateCheckHost MakeUpdateHost(CMainDlg& dlg, UpdaterLauncher* launcher)
{
    UpdateCheckHost host;
    host.readAutoUpdate = [] { return GetApp().GetProfileInt(PROFILE_SECTION, "AutoUpdate", 0); };
    host.askYesNo = [&dlg](const std::string& text) { return dlg.AskYesNo(text); };
    host.showError = [&dlg](const std::string& text, const std::string& caption)
    { dlg.Prompts().ShowMessage(text, caption, MessageIcon::Error); };
    // Blocks the thread that runs the check for the whole wait.
    host.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    host.close = [&dlg] { dlg.OnCloseButton(); };
    host.window = [&dlg] { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dlg.GetHandle())); };
    host.launcher = launcher;
    return host;
}

} // namespace

void CMainDlg::CheckForUpdate()
{
    // Made on first use and kept in the member, so CheckForUpdate and RunUpdater share one
    // launcher and the host's bare pointer still points to a live object after this call.
    if (!m_updaterLauncher)
        m_updaterLauncher = MakeClassUpdaterLauncher();
    m_updateCheck.CheckForUpdate(MakeUpdateHost(*this, m_updaterLauncher.get()),
                                 Text(TextKey::AutomaticUpdateRun), m_dataFolder, GetApp().m_productId);
}

bool CMainDlg::RunUpdater(const std::filesystem::path& dataFolder, const std::string& newestRelease)
{
    if (!m_updaterLauncher)
        m_updaterLauncher = MakeClassUpdaterLauncher();
    return m_updateCheck.RunUpdater(MakeUpdateHost(*this, m_updaterLauncher.get()), dataFolder,
                                    GetApp().m_productId, newestRelease);
}
