// CMainDlg's update check and updater launch.
#include <functional>
#include <memory>
#include <thread>

#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"

namespace
{

// The callbacks hold the dialog by reference and the launcher is a bare pointer, so the host must
// not outlive the dialog or its launcher.
UpdateCheckHost MakeUpdateHost(CMainDlg& dlg, UpdaterLauncher* launcher)
{
    UpdateCheckHost host;
    // The setting is read when the check asks for it, not when the host is built; 0 stands in when
    // none is stored.
    host.readAutoUpdate = [] { return GetApp().GetProfileInt(PROFILE_SECTION, "AutoUpdate", 0); };
    host.askYesNo = [&dlg](const std::string& text) { return dlg.AskYesNo(text); };
    host.showError = [&dlg](const std::string& text, const std::string& caption)
    { dlg.Prompts().ShowMessage(text, caption, MessageIcon::Error); };
    host.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    host.close = [&dlg] { dlg.OnCloseButton(); };
    host.window = [&dlg] { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dlg.GetHandle())); };
    host.launcher = launcher;
    return host;
}

// One factory for the whole process, empty until a test sets it.
CMainDlg::UpdaterLauncherFactory& LauncherFactory()
{
    static CMainDlg::UpdaterLauncherFactory s_factory;
    return s_factory;
}

// Creates the launcher on first need and leaves it with the caller's pointer, so later checks
// share it. A factory set after that has no effect on a dialog that already has its launcher.
UpdaterLauncher* EnsureLauncher(std::unique_ptr<UpdaterLauncher>& launcher)
{
    if (!launcher)
        launcher = LauncherFactory() ? LauncherFactory()() : MakeClassUpdaterLauncher();
    return launcher.get();
}

} // namespace

void CMainDlg::SetUpdaterLauncherFactoryForTesting(UpdaterLauncherFactory factory)
{
    LauncherFactory() = std::move(factory);
}

void CMainDlg::CheckForUpdate()
{
    m_updateCheck.CheckForUpdate(MakeUpdateHost(*this, EnsureLauncher(m_updaterLauncher)),
                                 Text(TextKey::AutomaticUpdateRun), m_dataFolder, GetApp().m_productId);
}

// The release is stored first, because the check that follows works on the same m_updateCheck.
void CMainDlg::OnNewestReleaseKnown(const std::string& release)
{
    m_updateCheck.m_newestRelease = release;
    CheckForUpdate();
}

// Folder and release come from the caller here, where CheckForUpdate passes the dialog's own
// folder; the product id is the application's in both.
bool CMainDlg::RunUpdater(const std::filesystem::path& dataFolder, const std::string& newestRelease)
{
    return m_updateCheck.RunUpdater(MakeUpdateHost(*this, EnsureLauncher(m_updaterLauncher)), dataFolder,
                                    GetApp().m_productId, newestRelease);
}
