/*
 * Copies or moves the selected rows of the device list into the PC library. CopyToPC finds the
 * target group and then sends each row one of three ways: a save is packed into a container, a
 * single file goes into the target group, and a folder becomes a group of its own. On a move the
 * folders are collected in movedFolders and taken off the card at the end by RemoveMovedFolders,
 * after their contents have been dealt with. ListGroupFilesOfType stands apart and lists the names
 * in a group that suit its type.
 */
#include "app/devicemedia/MediaCopy.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;
using platform::text::EndsWithNoCase;

// What changes whenever a file is written or replaced.
struct FileStamp
{
    // A file replaced by another under the same name usually shows up here, even when size and
    // times agree.
    ino_t inode = 0;
    // Both times are in nanoseconds since the epoch.
    long long modified = 0;
    long long changed = 0;
    off_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// Gives nothing when the file does not exist or cannot be queried. Seconds and nanoseconds are
// joined into one number: 2 s and 5 ns give 2000000005.
std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(platform::fs::MatchCase(path).c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, st.st_size};
}

} // namespace

// False means that nothing suitable was selected, a group could not be created or a moved folder
// could not be removed. Items copied before such a stop stay in the library.
bool CMediaCopy::CopyToPC(bool useGivenRow, bool move, int targetRow)
{
    m_media.RememberOpenPCGroups();
    m_media.RememberOpenDeviceFolders();

    const std::string groupName = TargetPCGroup(useGivenRow, targetRow);
    const std::string library = LibraryFolder();
    // An empty group name passes, because folders bring their own group; single files are turned
    // away later, one by one.
    if (!groupName.empty() && !IsFolderPath(library, groupName))
    {
        m_host.ShowMessage(Text(TextKey::PSPSelectADestinationFolder));
        return false;
    }

    // Notice rows stand for no item.
    std::vector<int> selected = m_host.SelectedRows(ListKind::Device);
    std::sort(selected.begin(), selected.end());
    std::erase_if(selected, [&](int row) { return m_media.DeviceRowPath(row).empty(); });
    if (selected.empty())
    {
        m_host.ShowMessage(Text(TextKey::NoFilesToCopy));
        return false;
    }

    m_host.ProgressCaption(Text(TextKey::PSPCopyingFiles));
    m_host.ProgressBegin(100);
    const std::string groupFolder = library + groupName;
    std::vector<std::string> movedFolders;
    bool cardChanged = false;
    for (const int row : selected)
    {
        m_host.ProgressCaption(Text(TextKey::PSPCopyingFiles));
        m_host.ProgressBegin(100);
        const std::string item = m_media.DeviceRowPath(row);
        // This test must come before the folder test: a save on the card is a folder too and would
        // otherwise become a group instead of a container.
        if (InView(MediaKind::SaveData))
        {
            // The call stands left of the "or" so that it runs for each save, also once
            // cardChanged is true.
            cardChanged = MoveWiiSaveToPC(item, groupFolder, move, movedFolders) || cardChanged;
            continue;
        }
        if (!IsFolderName(item))
        {
            if (groupName.empty())
            {
                m_host.ShowMessage(Text(TextKey::PSPSelectADestinationFolder) + " " +
                                   Text(TextKey::PSPTryAgain) + " " + item);
                continue;
            }
            CreatePSPSave(item, groupFolder, move, false);
            // The file's absence from the card is the sign that the move took place.
            cardChanged = cardChanged || (move && !PathExists(item));
            continue;
        }
        if (!FolderToGroup(item, move, movedFolders))
        {
            if (cardChanged)
                m_media.RefreshDeviceList(true);
            return false;
        }
        cardChanged = cardChanged || move;
    }
    m_host.ProgressClose();

    // The library list is rebuilt before the card's folders are removed, so it is current even
    // when a removal fails.
    m_media.RefreshPCListKeepOpen();
    if (m_copy.m_libraryChanged)
    {
        m_media.RefreshPCListKeepOpen();
        m_copy.m_libraryChanged = false;
    }
    if (!move)
        return true;
    return RemoveMovedFolders(movedFolders, cardChanged);
}

// The library group the items go into: the given row's, or the selected rows' first; empty for none.
std::string CMediaCopy::TargetPCGroup(bool useGivenRow, int targetRow)
{
    // A given row is used as it is, while a selected item row is first led back to the row of its
    // group.
    int groupRow = -1;
    if (useGivenRow)
        groupRow = targetRow;
    else if (std::vector<int> selected = m_host.SelectedRows(ListKind::PC); !selected.empty())
        groupRow = m_media.GetPCGroupRow(*std::min_element(selected.begin(), selected.end()));
    const std::vector<ListRow>& pcRows = m_media.Library().m_rows;
    if (groupRow < 0 || groupRow >= static_cast<int>(pcRows.size()))
        return {};
    const int entry = pcRows[static_cast<size_t>(groupRow)].entry;
    // A row without an entry is known only by its text.
    return entry >= 0 ? m_media.Library().m_entries[static_cast<size_t>(entry)].name
                      : pcRows[static_cast<size_t>(groupRow)].text;
}

// Packs a card save into the group; on a move the save leaves the card only once its new container holds
// every one of its files. True when the save was taken off the card.
bool CMediaCopy::MoveWiiSaveToPC(const std::string& item, const std::string& groupFolder, bool move,
                                 std::vector<std::string>& movedFolders)
{
    // The container is named after the save's folder: "SAVE1" gives "SAVE1.qdw" in the group.
    const std::string container = groupFolder + "/" + LastComponent(item) + ".qdw";
    const std::optional<FileStamp> before = StampOf(container);
    const bool written = CopyWiiSaveToPC(item, groupFolder, move);
    // A container left from an earlier pack does not count: this call must have written it.
    const std::optional<FileStamp> after = StampOf(container);
    // Equal stamps mean the container was not written by this call. With no container before, the
    // old stamp is empty and differs from any new one.
    if (!move || !written || !after || after == before || !ContainerHoldsFolder(container, item))
        return false;
    // This deletes the only other copy, so it must stay behind the checks above. The emptied
    // folder is left to RemoveMovedFolders.
    m_media.DeleteFolderFiles(item);
    movedFolders.push_back(item);
    return true;
}

// Removes the emptied folders of a move from the card; false when one cannot be removed.
bool CMediaCopy::RemoveMovedFolders(const std::vector<std::string>& movedFolders, bool cardChanged)
{
    for (const std::string& folder : movedFolders)
    {
        // rmdir takes only an empty folder, so a file that was not moved stays on the card and
        // ends the removal here.
        if (::rmdir(platform::fs::MatchCase(folder).c_str()) != 0)
        {
            // What was moved is gone from the card: the list shows the card as it is now.
            if (cardChanged)
                m_media.RefreshDeviceList(true);
            return false;
        }
    }
    m_media.RefreshDeviceList(true);
    return true;
}

bool CMediaCopy::FolderToGroup(const std::string& folder, bool move, std::vector<std::string>& movedFolders)
{
    if (move)
        movedFolders.push_back(folder);
    std::vector<std::string> files;
    for (const std::string& name : FolderFiles(folder))
        if (EndsWithAny(name, {".qdp", ".mp3", ".jpg", ".mp4", ".png", ".tif", ".bmp", ".gif", ".m4a", ".wav",
                               ".wma", ".aac", ".tiff", ".at3", ".mpg", ".mpeg"}))
            files.push_back(folder + "/" + name);

    const std::string name = LastComponent(folder);
    const std::string library = LibraryFolder();
    // A group of the same name is replaced, not merged: after a yes its files are deleted and the
    // folder is made anew.
    if (HasSubfolder(library, name))
    {
        if (!m_host.AskYesNo(name + " " + Text(TextKey::PSPFileAlreadyExists)))
            return true;
        m_media.DeleteFolderFiles(library + name);
        ::rmdir(platform::fs::MatchCase(library + name).c_str());
    }
    std::error_code ec;
    // For a folder that already exists create_directory returns false without an error, so both
    // results are tested. That catches an old group folder that could not be removed.
    if (!stdfs::create_directory(platform::fs::MatchCase(library + name), ec) || ec)
    {
        m_host.ShowMessage(name + " " + Text(TextKey::PSPFailedToCreateFolder));
        m_host.ProgressClose();
        return false;
    }
    const std::string groupFolder = library + name;
    // The new group takes the current device view as its type.
    WriteSfiFile(groupFolder, name, m_media.Device().m_deviceView);
    for (const std::string& file : files)
        CreatePSPSave(file, groupFolder, move, false);
    return true;
}

// Appends bare names, not paths, and adds no copy modes, so the result does not suit
// CopyItemToDevice. The list is not cleared first; that is up to the caller.
bool CMediaCopy::ListGroupFilesOfType(const std::string& folder)
{
    // Without a device view the type of the group being renamed decides.
    const std::string& typeText =
        m_media.Device().m_deviceView.empty() ? m_copy.m_editGroupType : m_media.Device().m_deviceView;
    const MediaKind kind = m_media.Kinds().KindOf(typeText);
    for (const std::string& name : FolderFiles(folder))
    {
        bool keep = false;
        switch (kind)
        {
        case MediaKind::SaveData:
            keep = EndsWithAny(name, {".qdp", ".qdw"});
            break;
        case MediaKind::Music:
            keep = EndsWithAny(name, {".mp3", ".m4a", ".wav", ".wma", ".aac", ".at3", ".mp4"});
            break;
        case MediaKind::Photo:
            keep = EndsWithAny(name, {".jpg", ".png", ".tif", ".bmp", ".gif", ".tiff"});
            break;
        case MediaKind::Video:
            keep = EndsWithAny(name, {".mp4", ".thm", ".m4v"});
            break;
        // A type of any other kind lists nothing.
        default:
            break;
        }
        if (keep)
            m_copy.m_itemList.push_back(name);
    }
    return true;
}
