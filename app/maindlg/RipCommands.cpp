/*
 * Carries a CD rip on a worker thread and its talk with the main window. The two host classes pass
 * most of their calls through m_calls.RunAndWait, so the worker stands still until the window's
 * side has answered. CMainDlg builds the rip core and the media player on first use and keeps both
 * in m_rip, next to the tag writer they share. The Rip button sets the busy mark and then starts
 * the worker.
 */
#include "app/maindlg/MainDlgRip.h"

#include <thread>

#include <wx/dialog.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"
#include "app/shell/SmallDialogs.h"
#include "app/shell/SystemVersion.h"
#include "app/shell/UiThread.h"

namespace
{

// The setting of the CDDB user address, and its value when none is stored.
constexpr const char* CDDB_USER_SETTING = "CddbUser";
constexpr const char* DEFAULT_CDDB_USER = "user@localhost";

} // namespace

// The card and library host of a worker.

void UiThreadMediaHost::ShowMessage(const std::string& text)
{
    m_calls.RunAndWait([&] { m_inner.ShowMessage(text); });
}

bool UiThreadMediaHost::AskYesNo(const std::string& text)
{
    // The lambda writes to this local by reference, which works only because RunAndWait comes back
    // after the work is done; a call that merely queued the work would write into a frame that is
    // gone. The other calls with a result follow the same pattern.
    bool answer = false;
    m_calls.RunAndWait([&] { answer = m_inner.AskYesNo(text); });
    return answer;
}

std::optional<std::string> UiThreadMediaHost::Choose(const ChooseRequest& request)
{
    std::optional<std::string> chosen;
    m_calls.RunAndWait([&] { chosen = m_inner.Choose(request); });
    return chosen;
}

void UiThreadMediaHost::ProgressCaption(const std::string& text)
{
    m_calls.RunAndWait([&] { m_inner.ProgressCaption(text); });
}

void UiThreadMediaHost::ProgressStatus(const std::string& text)
{
    m_calls.RunAndWait([&] { m_inner.ProgressStatus(text); });
}

void UiThreadMediaHost::ProgressLabel(const std::string& text)
{
    m_calls.RunAndWait([&] { m_inner.ProgressLabel(text); });
}

void UiThreadMediaHost::ProgressBegin(int total)
{
    m_calls.RunAndWait([&] { m_inner.ProgressBegin(total); });
}

void UiThreadMediaHost::ProgressNext()
{
    m_calls.RunAndWait([&] { m_inner.ProgressNext(); });
}

void UiThreadMediaHost::ProgressShow()
{
    m_calls.RunAndWait([&] { m_inner.ProgressShow(); });
}

void UiThreadMediaHost::ProgressClose()
{
    m_calls.RunAndWait([&] { m_inner.ProgressClose(); });
}

void UiThreadMediaHost::Wait(std::chrono::milliseconds duration)
{
    // A worker's pause holds only the worker.
    std::this_thread::sleep_for(duration);
}

void UiThreadMediaHost::RowsChanged(ListKind list)
{
    m_calls.RunAndWait([&] { m_inner.RowsChanged(list); });
}

void UiThreadMediaHost::DetailsChanged(int control)
{
    m_calls.RunAndWait([&] { m_inner.DetailsChanged(control); });
}

void UiThreadMediaHost::FreeSpaceChanged()
{
    m_calls.RunAndWait([&] { m_inner.FreeSpaceChanged(); });
}

void UiThreadMediaHost::GreyListText(ListKind list)
{
    m_calls.RunAndWait([&] { m_inner.GreyListText(list); });
}

std::vector<int> UiThreadMediaHost::SelectedRows(ListKind list) const
{
    std::vector<int> rows;
    m_calls.RunAndWait([&] { rows = m_inner.SelectedRows(list); });
    return rows;
}

int UiThreadMediaHost::DetailColumnWidth(int control) const
{
    int width = 0;
    m_calls.RunAndWait([&] { width = m_inner.DetailColumnWidth(control); });
    return width;
}

bool UiThreadMediaHost::RipRunning() const
{
    // Unlike the other queries, this one asks the inner host directly on the calling thread and
    // waits for nobody.
    return m_inner.RipRunning();
}

std::optional<ImageSize> UiThreadMediaHost::LoadPreview(const std::filesystem::path& image)
{
    std::optional<ImageSize> size;
    m_calls.RunAndWait([&] { size = m_inner.LoadPreview(image); });
    return size;
}

void UiThreadMediaHost::ClearPreview()
{
    m_calls.RunAndWait([&] { m_inner.ClearPreview(); });
}

void UiThreadMediaHost::PlacePreview(const PreviewRect& rect)
{
    m_calls.RunAndWait([&] { m_inner.PlacePreview(rect); });
}

// What the rip asks of the main window.

std::optional<std::string> MainDlgRipHost::AskText(const InputRequest& request)
{
    // Stays empty unless the dialog ends with OK, so the rip can tell a cancelled question from an
    // empty text that was confirmed.
    std::optional<std::string> typed;
    m_calls.RunAndWait(
        [&]
        {
            CInputDlg dialog(&m_dlg);
            dialog.m_caption = request.caption;
            dialog.m_okText = request.okText;
            dialog.m_cancelText = request.cancelText;
            if (m_dlg.Prompts().RunModal(dialog) == IDOK)
                typed = dialog.m_text;
        });
    return typed;
}

void MainDlgRipHost::ProgressStep(int n)
{
    ::ProgressStep(&m_dlg.Progress(), n);
}

void MainDlgRipHost::ProgressAllowCancel(bool allowed, const std::string& caption,
                                         const std::string& cancelling)
{
    m_dlg.Progress().m_cancelAllowed = allowed ? 1 : 0;
    // With false only the flag changes; the captions of the last allowed phase stay in place.
    if (allowed)
    {
        m_dlg.Progress().SetCancelCaption(caption);
        m_dlg.Progress().SetCancellingText(cancelling);
    }
}

bool MainDlgRipHost::CancelRequested() const
{
    // Reading does not reset the flag. Until ClearCancel puts it back to 0, each further query
    // reports the same request again.
    return m_dlg.Progress().m_cancelRequested != 0;
}

void MainDlgRipHost::ClearCancel()
{
    m_dlg.Progress().m_cancelRequested = 0;
}

void MainDlgRipHost::Repaint()
{
    m_calls.RunAndWait(
        [&]
        {
            if (wxDialog* window = m_dlg.Progress().GetWindow())
                window->Refresh();
        });
}

void MainDlgRipHost::Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void MainDlgRipHost::OnModels(const std::function<void()>& work)
{
    m_calls.RunAndWait(work);
}

std::string MainDlgRipHost::CddbUser() const
{
    return GetApp().GetProfileString(PROFILE_SECTION, CDDB_USER_SETTING, DEFAULT_CDDB_USER);
}

// The main dialog's CD rip.

CCdRip& CMainDlg::CdRip()
{
    // Built once, and in this order: the core's constructor takes the hosts, the library and the
    // tag writer by reference, so they must exist before it. A library or tag writer that is
    // already set is kept, which is how the ones given for testing get in.
    if (!m_rip.m_core)
    {
        if (!m_rip.m_library)
            m_rip.m_library = MakeRipwellLibrary(GetApp().m_cdImages);
        if (!m_rip.m_tags)
            m_rip.m_tags = MakeTelvTagWriter();
        m_rip.m_mediaHost = std::make_unique<UiThreadMediaHost>(*m_media.m_host, m_rip.m_uiCalls);
        m_rip.m_host = std::make_unique<MainDlgRipHost>(*this, m_rip.m_uiCalls);
        m_rip.m_core = std::make_unique<CCdRip>(Media(), *m_rip.m_mediaHost, *m_rip.m_host, *m_rip.m_library,
                                                *m_rip.m_tags, m_busy.m_ripBusy);
        m_rip.m_core->m_isWindows6 = SYSTEM_IS_WINDOWS_6;
    }
    return *m_rip.m_core;
}

void CMainDlg::SetRipLibrariesForTesting(std::unique_ptr<RipLibrary> library, std::unique_ptr<TagWriter> tags)
{
    // The core and the player go first, because they were built on the library and tag writer
    // replaced below. The next CdRip() or MediaPlayer() builds them anew; a null argument brings
    // the default back, since both fill an empty pointer.
    m_rip.m_core.reset();
    m_rip.m_player.reset();
    m_rip.m_library = std::move(library);
    m_rip.m_tags = std::move(tags);
}

void CMainDlg::OnRipCdButton()
{
    if (m_busy.m_ripBusy || m_busy.m_convertBusy || !HasMedia())
        return;
    if (!Prompts().AskYesNo(Text(TextKey::PSPCDMP3ConvTakesTime), m_msgCaption))
        return;
    // Fetched here, so that the core is built before the worker starts. The worker holds a bare
    // reference, so m_rip.m_core must not be reset while it runs.
    CCdRip& rip = CdRip();
    // Set before the worker runs, so that a second press cannot start another.
    m_busy.m_ripBusy = true;
    m_workers.Start([&rip](std::stop_token) { rip.Run(); });
}

// Playing items.

namespace
{

FileOpener& TestFileOpener()
{
    // An empty opener means that none was set; MediaPlayer() then opens files with the system's
    // default program.
    static FileOpener s_opener;
    return s_opener;
}

} // namespace

void CMainDlg::SetFileOpenerForTesting(FileOpener opener)
{
    TestFileOpener() = std::move(opener);
    // A player that exists already was built with the earlier opener, so it is dropped and the
    // next use builds one with the new opener.
    if (HasApp() && GetApp().m_mainWnd)
        GetApp().m_mainWnd->m_rip.m_player.reset();
}

CMediaPlayer& CMainDlg::MediaPlayer()
{
    if (!m_rip.m_player)
    {
        if (!m_rip.m_tags)
            m_rip.m_tags = MakeTelvTagWriter();
        FileOpener opener =
            TestFileOpener() ? TestFileOpener() : FileOpener(platform::shell::OpenWithDefaultProgram);
        // The player gets the dialog's own media host, not the UiThreadMediaHost wrapper that the
        // rip's worker uses.
        m_rip.m_player = std::make_unique<CMediaPlayer>(*m_media.m_host, *m_rip.m_tags, std::move(opener));
    }
    return *m_rip.m_player;
}

bool CMainDlg::OpenWithPlayer(const std::string& fileName, const std::string& fullPath)
{
    if (!HasMedia())
        return false;
    return MediaPlayer().OpenWithPlayer(fileName, fullPath);
}
