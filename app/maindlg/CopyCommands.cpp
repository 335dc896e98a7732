/*
 * Runs the copies between the PC list and the device list. The commands check for a running copy,
 * an empty selection or a notice row, then pass the work to the copy core that MediaCopy() builds
 * on first use. The core comes back through MainDlgCopyHost for dialogs, progress and video
 * conversion, the last of which borrows the conversion core of the main dialog. A copy to the
 * device started from the menu or by a drop holds m_copyingToDevice until it ends.
 */
#include "app/maindlg/MainDlgCopy.h"

#include "app/maindlg/MainDlg.h"
#include "app/shell/MainApp.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/SubListCtrl.h"
#include "platform/text/Text.h"

namespace
{

// Holds the copy-running flag for the length of one copy to the device.
class CopyRunning final
{
public:
    // The old value is not looked at, so callers test the flag before they make this object.
    // Holders do not count: with two at once, the first to end would clear the flag for both.
    explicit CopyRunning(std::atomic<bool>& flag) : m_flag(flag) { m_flag = true; }
    ~CopyRunning() { m_flag = false; }
    // A copied object would clear the flag a second time, perhaps while a later copy holds it.
    CopyRunning(const CopyRunning&) = delete;
    CopyRunning& operator=(const CopyRunning&) = delete;

private:
    std::atomic<bool>& m_flag;
};

} // namespace

// What the copy operations ask of the main window.

void MainDlgCopyHost::ProgressStep(int n)
{
    ::ProgressStep(&m_dlg.Progress(), n);
}

void MainDlgCopyHost::ProgressAllowCancel(bool allowed, const std::string& caption)
{
    m_dlg.Progress().m_cancelAllowed = allowed ? 1 : 0;
    if (allowed)
        m_dlg.Progress().SetCancelCaption(caption);
}

// Returns the dialog's end code; the callers take IDOK as copy, IDMOVE as move and anything else
// as cancelled.
int MainDlgCopyHost::AskCopyOrMove()
{
    CRegroupDlg dialog(&m_dlg);
    dialog.m_caption = m_dlg.MessageCaption();
    dialog.m_copyText = m_dlg.Text(TextKey::PSPCopy);
    dialog.m_moveText = m_dlg.Text(TextKey::PSPMove);
    dialog.m_cancelText = m_dlg.Text(TextKey::PSPCancel);
    return m_dlg.Prompts().RunModal(dialog);
}

// A cancel gives back the current name, so the caller cannot tell it from a name left unchanged.
std::string MainDlgCopyHost::AskSaveName(const std::string& current)
{
    CTextEntryDlg dialog(&m_dlg);
    dialog.m_title = m_dlg.Text(TextKey::SetTheGameName);
    dialog.m_okText = m_dlg.Text(TextKey::ChangeRSSFeedAddress_OKCaption);
    dialog.m_cancelText = m_dlg.Text(TextKey::ChangeRSSFeedAddress_CancelCaption);
    dialog.m_text = current;
    return m_dlg.Prompts().RunModal(dialog) == IDOK ? dialog.m_text : current;
}

std::optional<std::vector<std::filesystem::path>> MainDlgCopyHost::ChooseFiles(const FileRequest& request)
{
    UserPrompts::FileRequest files;
    files.caption = request.caption;
    files.folder = request.folder;
    files.filter = request.filter;
    files.multiple = true;
    std::vector<std::filesystem::path> chosen = m_dlg.Prompts().ChooseFiles(files);
    // An empty choice becomes nullopt, so a returned list holds at least one path.
    if (chosen.empty())
        return std::nullopt;
    return chosen;
}

// Reads the flag that also blocks the convert commands, so a conversion started by a copy keeps
// those commands out.
bool MainDlgCopyHost::ConversionRunning() const
{
    return m_dlg.Busy().m_convertBusy;
}

void MainDlgCopyHost::SetConversionRunning(bool running)
{
    m_dlg.SetConvertBusy(running);
}

MediaCopyHost::Conversion MainDlgCopyHost::ConvertVideo(const std::string& source, const std::string& name)
{
    // Fetching the core also refreshes its quality from m_busy.
    CVideoConversion& conversion = m_dlg.VideoConversion();
    // The library keeps the settings of its last conversion, which may have been a CD track's MP3: the
    // card's video presets are set again first.
    conversion.ApplyPresets(m_dlg.Busy().m_videoQuality);
    // The core is reused between files, so a cancel of an earlier conversion would still be set
    // here.
    conversion.m_cancelled = false;
    const bool converted = conversion.ConvertVideo(source, name, false);
    // A failed or cancelled conversion has removed its own output already.
    return {converted, conversion.m_convertedName, false};
}

// The main dialog's copy commands.

CMediaCopy& CMainDlg::MediaCopy()
{
    // Needs the media core, so callers test HasMedia() first. The host is made before the core
    // because the core is built on it.
    if (!m_copy.m_core)
    {
        m_copy.m_host = std::make_unique<MainDlgCopyHost>(*this);
        m_copy.m_core = std::make_unique<CMediaCopy>(Media(), *m_media.m_host, *m_copy.m_host);
        if (!GetApp().m_videoExtension.empty())
            m_copy.m_core->m_convertedExtension = GetApp().m_videoExtension;
    }
    return *m_copy.m_core;
}

// Without media the answer is true, while CopyToPC() answers false.
bool CMainDlg::CopyToDevice(bool fromDrop, int dropRow)
{
    if (!HasMedia())
        return true;
    return MediaCopy().CopyToDevice(fromDrop, dropRow);
}

void CMainDlg::OnCopyToStick()
{
    if (m_busy.m_copyingToDevice)
    {
        MessageBox(Text(TextKey::PSPCopyingAlready), m_msgCaption, MessageIcon::Information);
        return;
    }
    // The guard needs a name: an unnamed one would end with this statement and clear the flag
    // before the copy starts.
    CopyRunning running(m_busy.m_copyingToDevice);
    CopyToDevice(false);
}

void CMainDlg::DropPCRowsOnDevice(int deviceRow)
{
    if (m_busy.m_copyingToDevice)
    {
        MessageBox(Text(TextKey::PSPCopyingAlready), m_msgCaption, MessageIcon::Information);
        return;
    }
    CopyRunning running(m_busy.m_copyingToDevice);
    CopyToDevice(true, deviceRow);
}

// Looks at the first row alone and compares it, ignoring case, with the four notices in the
// current language. Callers use it to keep a notice from being copied like a file.
bool CMainDlg::DeviceListShowsNotice()
{
    if (m_deviceList->GetItemCount() == 0)
        return false;
    const std::string first = m_deviceList->GetItemText(0, 0);
    for (TextKey notice : {TextKey::PSPChooseAFileType, TextKey::PSPNoFileTypePresent,
                           TextKey::PSPNoMemoryStickConnected, TextKey::PSPNoMemoryStickFormatted})
        if (platform::text::EqualsNoCase(first, Text(notice)))
            return true;
    return false;
}

bool CMainDlg::CopyToPC(bool useGivenRow, bool move, int targetRow)
{
    if (!HasMedia())
        return false;
    return MediaCopy().CopyToPC(useGivenRow, move, targetRow);
}

void CMainDlg::OnCopyToPC()
{
    const int selected = m_deviceList->GetSelectedCount();
    if (selected == 0)
    {
        MessageBox(Text(TextKey::NoFilesToCopy), m_msgCaption, MessageIcon::Information);
        return;
    }
    // With one row selected in a list that shows a notice, the selection is the notice itself, so
    // the command ends without a message.
    if (selected == 1 && DeviceListShowsNotice())
        return;
    if (!HasMedia())
        return;
    // Called for its side effect: it creates m_copy.m_host, which the next line uses directly.
    MediaCopy();
    switch (m_copy.m_host->AskCopyOrMove())
    {
    case IDOK:
        // No row is given, so the target is -1 and the first argument tells the core not to use
        // it; a drop passes true and its group row instead.
        CopyToPC(false, false, -1);
        break;
    case IDMOVE:
        CopyToPC(false, true, -1);
        break;
    default:
        break;
    }
}

void CMainDlg::DropDeviceRowsOnPC(int groupRow)
{
    if (DeviceListShowsNotice() || !HasMedia())
        return;
    // The host must exist before it is asked, as in OnCopyToPC().
    MediaCopy();
    switch (m_copy.m_host->AskCopyOrMove())
    {
    case IDOK:
        CopyToPC(true, false, groupRow);
        break;
    case IDMOVE:
        CopyToPC(true, true, groupRow);
        break;
    default:
        break;
    }
}

void CMainDlg::OnAddPCFile()
{
    AddPCFiles();
}

void CMainDlg::AddPCFiles()
{
    if (HasMedia())
        MediaCopy().AddPCFiles();
}

void CMainDlg::DropShellFiles(const std::vector<std::string>& paths, int groupRow)
{
    if (HasMedia())
        MediaCopy().DropFiles(paths, groupRow);
}

std::string CMainDlg::GetDeviceKindText(const std::string& kind)
{
    // Without media the kind itself serves as its text.
    return HasMedia() ? MediaCopy().GetDeviceKindText(kind) : kind;
}
