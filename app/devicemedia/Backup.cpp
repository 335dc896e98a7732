/*
 * Backs up what the card holds of the kind in view to a folder on the PC. OnBackup settles the
 * kind, the folder and the destination below it, and creates these before any file is copied.
 * Music, photos and videos then go through BackupEntries, which follows the card's list, while
 * saves go through BackupDeviceSaves, which reads the card's folder itself. Single files end in
 * BackupCopy, where the user is asked before an existing file is replaced.
 */
#include "app/devicemedia/LibraryEdit.h"

#include <chrono>
#include <system_error>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "platform/fs/Files.h"
#include "platform/shell/Shell.h"

namespace
{

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using platform::shell::KnownFolder;

// Reports failure as false and drops the reason; callers that care show a message with the
// folder's name.
bool MakeFolder(const std::string& folder)
{
    std::error_code ec;
    return platform::fs::CreateFolders(folder, ec);
}

// Cuts a dot and three letters: "clip.mp4" gives "clip". It counts characters and looks for no
// dot, so "ab.jpeg" gives "ab.", and a name shorter than four gives the empty string.
std::string WithoutLast4(const std::string& name)
{
    return name.substr(0, name.size() < 4 ? 0 : name.size() - 4);
}

} // namespace

void CLibraryEdit::OnBackup()
{
    const MediaKind kind = ViewKind();
    if (kind == MediaKind::None || kind == MediaKind::Other)
    {
        m_host.ShowMessage(Text(TextKey::PSPNoFilesToBackupSelected));
        return;
    }
    // The backup takes what the card's list holds of the kind; with nothing there it would only make an empty
    // folder, and say nothing.
    if (m_media.Device().m_entries.empty())
    {
        m_host.ShowMessage(Text(TextKey::PSPNoFilesOfKindToBackup));
        return;
    }
    stdfs::path start;
    switch (kind)
    {
    case MediaKind::Music:
        start = platform::shell::GetKnownFolder(KnownFolder::Music);
        break;
    case MediaKind::Photo:
        start = platform::shell::GetKnownFolder(KnownFolder::Pictures);
        break;
    case MediaKind::Video:
        start = platform::shell::GetKnownFolder(KnownFolder::Videos);
        break;
    case MediaKind::SaveData:
        start = platform::shell::GetKnownFolder(KnownFolder::Documents) / Text(TextKey::MyPSPSaves);
        // Made before the chooser opens, so that it has an existing folder to start in.
        if (!FolderExists(start))
            MakeFolder(start.string());
        break;
    default:
        break;
    }
    // Set to the kind's usual folder for now; the user's choice replaces it below, and a cancelled
    // chooser leaves this one.
    m_copy.m_copy.m_startFolder = start;
    const std::optional<stdfs::path> chosen =
        m_editHost.ChooseFolder(Text(TextKey::ExportSavesToPCFolder), start);
    if (!chosen)
        return;
    const std::string folder = chosen->string();
    if (folder.empty())
        return;
    m_copy.m_copy.m_startFolder = *chosen;
    // Nothing is written unless every folder of the destination can be made.
    if (!FolderExists(folder) && !MakeFolder(folder))
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder) + " " + folder);
        return;
    }
    std::string destination;
    switch (kind)
    {
    case MediaKind::Video:
        // Videos get a fixed folder path; the other kinds get one folder named by the kind's text.
        destination = folder + "/MP_ROOT/100ANV01";
        break;
    case MediaKind::Music:
    case MediaKind::Photo:
    case MediaKind::SaveData:
        destination = folder + "/" + m_media.Kinds().Text(kind);
        break;
    default:
        return;
    }
    if (!MakeFolder(destination))
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder) + " " + destination);
        return;
    }

    // Copied, so that the loop over the files does not depend on the model's list staying the same
    // while it waits and copies.
    const std::vector<DeviceEntry> entries = m_media.Device().m_entries;
    const std::string device = m_media.Drives().m_currentDevice.Folder();
    // Lives until the function returns, so it spans both the saves branch and the entries branch.
    ProgressGuard progress(m_host);
    // The backup always runs to its end: no Cancel button.
    m_host.ProgressCaption(Text(TextKey::PSPBackupFiles) + " " + m_media.Kinds().Text(kind));
    m_copyHost.ProgressAllowCancel(false, {});
    m_host.ProgressBegin(static_cast<int>(entries.size()));
    m_host.ProgressShow();
    if (kind == MediaKind::SaveData)
    {
        BackupDeviceSaves(device, destination);
        return;
    }
    BackupEntries(entries, device, destination, kind == MediaKind::Video);
}

// Relies on the order of the list: a folder's entry comes before its children, which do not name
// their folder themselves. A folder "A" followed by the child "1.jpg" copies "A/1.jpg" from the
// card to "A/1.jpg" below the destination.
void CLibraryEdit::BackupEntries(const std::vector<DeviceEntry>& entries, const std::string& device,
                                 const std::string& destination, bool video)
{
    std::string subfolder;
    for (const DeviceEntry& e : entries)
    {
        m_host.Wait(100ms);
        m_host.ProgressCaption(Text(TextKey::PSPCopyingFiles));
        m_copyHost.ProgressAllowCancel(false, {});
        m_host.ProgressBegin(100);
        if (!e.child && e.folder)
        {
            // Kept for the children that follow, until the next folder entry replaces it.
            subfolder = e.name;
            MakeFolder(destination + "/" + e.name);
        }
        else if (!e.child)
        {
            BackupFile(device + e.name, destination, e.name, video);
        }
        else if (!subfolder.empty())
        {
            // Reached once a folder has been seen; a child listed before any folder has no known
            // path and is skipped.
            BackupFile(device + subfolder + "/" + e.name, destination + "/" + subfolder, e.name, video);
        }
    }
}

void CLibraryEdit::BackupFile(const std::string& source, const std::string& targetFolder,
                              const std::string& name, bool video)
{
    BackupCopy(source, targetFolder + "/" + name);
    if (!video)
        return;
    const std::string thumbnail = GetThumbnailPath(source);
    // The thumbnail path can be the file itself, and the test keeps it from being copied twice. A
    // real one is stored beside the copy: "clip.mp4" gets "clip.thm".
    if (!thumbnail.empty() && thumbnail != platform::fs::MatchCase(source).string())
        BackupCopy(thumbnail, targetFolder + "/" + WithoutLast4(name) + ".thm");
}

void CLibraryEdit::BackupCopy(const std::string& source, const std::string& target)
{
    // A "no" skips this one file; the backup goes on with the next.
    if (PathExists(target) && !m_host.AskYesNo(target + " " + Text(TextKey::PSPFileAlreadyExists)))
        return;
    const std::string name = LastComponent(target);
    const std::string backing = Text(TextKey::PSPBackuping);
    m_copy.CopyPoll(source, target, name, {backing + " " + name, backing + name});
}

bool CLibraryEdit::BackupDeviceSaves(const std::string& deviceFolder, const std::string& destination)
{
    std::error_code ec;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(platform::fs::MatchCase(deviceFolder), ec))
    {
        // Loose files are not saves. The view is tested for each entry, so no further save is
        // copied once it shows another kind.
        if (!e.isFolder || ViewKind() != MediaKind::SaveData)
            continue;
        // The name is appended directly, so the device folder must end in a slash.
        m_copy.CreateWiiSave(deviceFolder + e.name, destination, false, true);
    }
    return true;
}
