/*
 * Moves files when rows are dropped within the PC list or within the device list. Both drop
 * methods reduce the selection to rows that really change place, turn them into paths before
 * anything moves, and pass each file to MoveWithThumbnail, which takes a video's thumbnail along.
 * Paths that could not be moved collect in one list and are shown together at the end, followed by
 * a refresh. Both return true in every case.
 */
#include "app/devicemedia/LibraryEdit.h"

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"

namespace
{

bool Contains(const std::vector<int>& rows, int row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

// Cuts a dot and a three-letter extension: clip.mp4 gives clip. Names of four characters or fewer
// give an empty string.
std::string WithoutLast4(const std::string& name)
{
    return name.substr(0, name.size() < 4 ? 0 : name.size() - 4);
}

} // namespace

// Asks before replacing an existing destination, because rename would overwrite it silently. A
// destination on another volume makes rename fail, which is reported as Failed.
CLibraryEdit::MoveOutcome CLibraryEdit::MoveFile(const std::string& source, const std::string& destination)
{
    if (Exists(destination) && !m_host.AskYesNo(destination + " " + Text(TextKey::PSPFileAlreadyExists)))
        return MoveOutcome::Kept;
    // A rename on the same volume: the file is never copied.
    return std::rename(source.c_str(), destination.c_str()) == 0 ? MoveOutcome::Moved : MoveOutcome::Failed;
}

void CLibraryEdit::MoveWithThumbnail(const std::string& source, const std::string& destinationFolder,
                                     bool video, const char* thumbnailExtension,
                                     std::vector<std::string>& failed)
{
    const std::string real = platform::fs::MatchCase(source).string();
    const std::string name = LastComponent(real);
    // A path without a file name, or one that is gone, is no file to move.
    if (name.empty() || !Exists(real))
        return;
    // Looked up from the old path, before the file leaves it. When the lookup returns the file
    // itself, it is cleared, or the second rename would look for a file that has already moved.
    std::string thumbnail = video ? GetThumbnailPath(real) : std::string();
    if (thumbnail == real)
        thumbnail.clear();
    const std::string folder = platform::fs::MatchCase(destinationFolder).string() + "/";
    switch (MoveFile(real, folder + name))
    {
    case MoveOutcome::Failed:
        failed.push_back(source);
        return;
    case MoveOutcome::Kept:
        // The thumbnail stays with the video it belongs to.
        return;
    case MoveOutcome::Moved:
        break;
    }
    if (thumbnail.empty())
        return;
    // The thumbnail takes the file's name without its extension: clip.mp4 with .THM gives clip.THM
    // in the new folder.
    const std::string target = folder + WithoutLast4(name) + thumbnailExtension;
    if (std::rename(thumbnail.c_str(), target.c_str()) != 0)
        failed.push_back(thumbnail);
}

void CLibraryEdit::ShowFailedMoves(const std::vector<std::string>& failed)
{
    if (failed.empty())
        return;
    std::string text;
    for (const std::string& path : failed)
        text += (text.empty() ? "" : "\n") + Text(TextKey::PSPFailedCopyFiles) + " " + path;
    m_host.ShowMessage(text);
}

bool CLibraryEdit::DropOnPCList(int targetRow)
{
    m_media.RememberOpenPCGroups();
    std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
    std::sort(selected.begin(), selected.end());
    const int targetGroup = m_media.GetPCGroupRow(targetRow);
    std::vector<int> moving;
    for (const int row : selected)
        if (row != targetRow && m_media.GetPCGroupRow(row) != targetGroup)
            moving.push_back(row);
    if (moving.empty())
        return true;

    // ViewKind decides below whether thumbnails move too. With no device view chosen, the view is
    // taken from the group file of the first moving row.
    if (m_media.Device().m_deviceView.empty())
    {
        const PcEntry* group = PcRowEntry(m_media.GetPCGroupRow(moving.front()));
        if (!group)
            return true;
        m_media.SetDeviceView(m_media.ReadSfiLine(Library() + group->name + "/" + group->name + ".sfi"));
    }
    std::vector<std::string> paths;
    for (const int row : moving)
    {
        const PcEntry* entry = PcRowEntry(row);
        // Group rows are never moved, and neither are items whose own group is selected with them.
        if (!entry || entry->group || Contains(selected, m_media.GetPCGroupRow(row)))
            continue;
        const std::string path = m_media.PCRowPath(row);
        if (!path.empty())
            paths.push_back(path);
    }
    const PcEntry* target = PcRowEntry(targetGroup);
    if (targetRow < 0 || !target)
    {
        m_host.ShowMessage(Text(TextKey::PSPSelectPCFolderFirst));
        return true;
    }
    const std::string folder = Library() + target->name;
    const std::string groupFile = folder + "/" + target->name + ".sfi";
    const std::string type = m_media.ReadSfiLine(groupFile);
    const bool video = ViewKind() == MediaKind::Video;
    std::vector<std::string> failed;
    for (const std::string& path : paths)
    {
        // A file of the wrong type is reported and skipped; the rest still move.
        if (!m_media.GroupAcceptsFile(groupFile, path))
        {
            m_host.ShowMessage(path + " " + Text(TextKey::PSPFileNotCompatibleType) + " " + type);
            continue;
        }
        MoveWithThumbnail(path, folder, video, ".THM", failed);
    }
    ShowFailedMoves(failed);
    m_media.RefreshPCListKeepOpen();
    return true;
}

// A file goes to the target's folder or, when the target's top row is a file, to the device folder
// itself. A dropped folder gives up its files and is then removed by rmdir, which leaves it in
// place if anything remains inside.
bool CLibraryEdit::DropOnDeviceList(int targetRow)
{
    std::vector<int> selected = m_host.SelectedRows(ListKind::Device);
    std::sort(selected.begin(), selected.end());
    const int targetTop = m_media.GetDeviceGroupRow(targetRow);
    std::vector<Item> items;
    for (const int row : selected)
    {
        const DeviceEntry* entry = DeviceRowEntry(row);
        if (!entry || row == targetRow || m_media.GetDeviceGroupRow(row) == targetTop)
            continue;
        // A top-level row dropped on another top-level row is not moved.
        const bool indented = m_media.IsDeviceChildRow(row);
        if (!indented && !m_media.IsDeviceChildRow(targetRow))
            continue;
        // The selected folder brings its files along, so listing them here would move them twice.
        if (indented && Contains(selected, m_media.GetDeviceGroupRow(row)))
            continue;
        const std::string path = m_media.DeviceRowPath(row);
        if (!path.empty())
            items.push_back({path, entry->folder});
    }
    const DeviceEntry* target = DeviceRowEntry(targetTop);
    if (!target)
        return true;
    // MoveWithThumbnail adds its own slash, so the one that ends the device folder is taken off
    // when no name follows.
    std::string destination = m_media.Drives().m_currentDevice.Folder();
    if (target->folder)
        destination += target->name;
    else if (!destination.empty())
        destination.pop_back();

    const bool video = ViewKind() == MediaKind::Video;
    std::vector<std::string> failed;
    for (const Item& item : items)
    {
        if (!item.folder)
        {
            MoveWithThumbnail(item.path, destination, video, ".thm", failed);
            continue;
        }
        // A folder gives its files; its subfolders stay where they are.
        for (const std::string& name : FolderFiles(item.path))
            MoveWithThumbnail(item.path + "/" + name, destination, video, ".thm", failed);
        ::rmdir(platform::fs::MatchCase(item.path).c_str());
    }
    ShowFailedMoves(failed);
    m_media.RefreshDeviceList(true);
    return true;
}
