/*
 * Joins the video converter to the main window. VideoConversion() builds the conversion core on
 * first use and hands it a host, which turns the core's questions about output name, progress and
 * cancelling into calls on the dialog's prompts and progress window. The menu commands test the
 * shared busy flags in m_busy before they reach the core, and a quality picked in the settings
 * dialog reaches it with the next VideoConversion() call.
 */
#include "app/maindlg/MainDlgConvert.h"

#include <wx/dialog.h>
#include <wx/utils.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/DialogUnits.h"
#include "app/shell/MainApp.h"
#include "app/shell/StoredSettings.h"
#include "app/shell/VideoSettingsDlg.h"

namespace
{

// The program's filter texts put a blank before each pattern; the toolkit matches patterns as written.
std::string PlainFilter(std::string filter)
{
    // The search resumes at the same bar, so two blanks after one bar both go: "MP4|  *.mp4"
    // becomes "MP4|*.mp4" in two rounds.
    for (size_t at = filter.find("| "); at != std::string::npos; at = filter.find("| ", at))
        filter.erase(at + 1, 1);
    return filter;
}

} // namespace

// What the video conversion asks of the main window.

std::optional<std::string> MainDlgConvertHost::ChooseOutput(const SaveRequest& request)
{
    UserPrompts::FileRequest files;
    files.caption = request.title;
    const std::filesystem::path initial(request.initialPath);
    // parent_path drops the last part, so "/video/a.mp4" opens in "/video"; a bare folder needs a
    // closing separator to be kept whole.
    files.folder = initial.parent_path();
    files.fileName = request.fileName;
    files.filter = PlainFilter(request.filter);
    files.save = true;
    const std::vector<std::filesystem::path> chosen = m_dlg.Prompts().ChooseFiles(files);
    if (chosen.empty())
        return std::nullopt;
    // The default extension must bring its own dot: "clip" with ".mp4" gives "clip.mp4", while
    // "clip.v2" already counts as having an extension and stays.
    std::string path = chosen.front().string();
    // The dialog adds the default extension to a name typed without one.
    if (chosen.front().extension().empty() && !request.defaultExtension.empty())
        path += request.defaultExtension;
    return path;
}

void MainDlgConvertHost::ProgressSetPos(int position, int range)
{
    ::ProgressSetPos(&m_dlg.Progress(), position, range);
}

void MainDlgConvertHost::ProgressSmooth(bool on)
{
    if (on)
        SetProgressSmooth(&m_dlg.Progress());
    else
        ClearProgressSmooth(&m_dlg.Progress());
}

void MainDlgConvertHost::ProgressTitle(const std::string& title)
{
    CCancelProgressDlg* progress = &m_dlg.Progress();
    // The title is captured by value, so the task does not depend on the caller's string; while
    // there is no progress window the title is dropped.
    RunOnUiThread(
        [progress, title]
        {
            if (wxDialog* window = progress->GetWindow())
                window->SetTitle(wxString::FromUTF8(title));
        });
}

void MainDlgConvertHost::ProgressAllowCancel(bool allowed, const std::string& caption)
{
    m_dlg.Progress().m_cancelAllowed = allowed ? 1 : 0;
    // Forbidding the cancel leaves the old caption in place.
    if (allowed)
        m_dlg.Progress().SetCancelCaption(caption);
}

bool MainDlgConvertHost::CancelRequested() const
{
    return m_dlg.Progress().m_cancelRequested != 0;
}

void MainDlgConvertHost::ClearCancel()
{
    // A request stays set until it is cleared here, so a stale one would also stop the next run.
    m_dlg.Progress().m_cancelRequested = 0;
}

void MainDlgConvertHost::Pause(std::chrono::milliseconds duration)
{
    // The time is tested last, so even a zero pause handles waiting messages once; the short sleep
    // keeps the loop from spinning.
    const auto end = std::chrono::steady_clock::now() + duration;
    do
    {
        m_dlg.Progress().PumpMessages(0);
        wxMilliSleep(5);
    } while (std::chrono::steady_clock::now() < end);
}

// The main dialog's conversion commands.

CVideoConversion& CMainDlg::VideoConversion()
{
    if (!m_convert.m_core)
    {
        // A converter set beforehand is kept. Host and converter must exist before the core, which
        // is built on both.
        if (!m_convert.m_converter)
            m_convert.m_converter = MakeMivraConverter();
        m_convert.m_host = std::make_unique<MainDlgConvertHost>(*this);
        m_convert.m_core = std::make_unique<CVideoConversion>(
            Media(), *m_media.m_host, *m_convert.m_host, *m_convert.m_converter,
            ConversionFlags{m_busy.m_convertBusy, m_busy.m_devicePollPaused});
        // Extension and frame rate are read when the core is made, the quality below at each call.
        if (!GetApp().m_videoExtension.empty())
            m_convert.m_core->m_convertedExtension = GetApp().m_videoExtension;
        if (GetApp().m_frameRate > 0.0)
            m_convert.m_core->m_frameRate = GetApp().m_frameRate;
    }
    m_convert.m_core->m_videoQuality = m_busy.m_videoQuality;
    return *m_convert.m_core;
}

void CMainDlg::SetVideoConverterForTesting(std::unique_ptr<VideoConverter> converter)
{
    // The core goes first because it was built on the old converter; the next VideoConversion()
    // call makes a new one.
    m_convert.m_core.reset();
    m_convert.m_converter = std::move(converter);
}

bool CMainDlg::ConvertSelectedVideo(bool fromMenu)
{
    if (!HasMedia())
        return false;
    return VideoConversion().ConvertSelectedVideo(fromMenu);
}

void CMainDlg::OnConvertVideo()
{
    if (m_busy.m_ripBusy || m_busy.m_convertBusy)
        return;
    ConvertSelectedVideo(true);
}

void CMainDlg::OnConvertSettings()
{
    if (m_busy.m_ripBusy || m_busy.m_convertBusy)
        return;
    CVideoSettingsDlg dialog(this);
    dialog.m_caption = Text(TextKey::ConversionQuality_Title);
    dialog.m_okText = Text(TextKey::ConversionQuality_OK);
    dialog.m_cancelText = Text(TextKey::ConversionQuality_Cancel);
    dialog.m_groupTitle = Text(TextKey::Group);
    dialog.m_highText = Text(TextKey::HighQuality);
    dialog.m_mediumText = Text(TextKey::MediumQuality);
    dialog.m_lowText = Text(TextKey::LowQuality);
    m_busy.m_videoQuality = GetApp().GetProfileInt(PROFILE_SECTION, "VideoQuality", m_busy.m_videoQuality);
    dialog.m_quality = m_busy.m_videoQuality;
    dialog.m_secondQuality = m_busy.m_secondaryQuality;
    if (Prompts().RunModal(dialog) == IDOK)
    {
        m_busy.m_videoQuality = dialog.m_quality;
        m_busy.m_secondaryQuality = dialog.m_secondQuality;
    }
    // Written after a cancel too, which stores the value read above again.
    GetApp().WriteProfileInt(PROFILE_SECTION, "VideoQuality", m_busy.m_videoQuality);
}

void CMainDlg::OnConvertSettingsAlt()
{
    if (m_busy.m_ripBusy || m_busy.m_convertBusy)
        return;
    OnConvertSettings();
}
