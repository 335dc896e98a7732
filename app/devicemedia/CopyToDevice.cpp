/*
 * Copies the selected rows of the PC library onto the card. GatherPCItems turns the rows into two
 * lists parallel by index, paths in m_itemList and modes in m_copyModes, and CopyToDevice hands
 * them one by one to CopyItemToDevice, which picks the destination and passes ordinary files to
 * CopyFileToDevice. From there a folder is created, a movie may be converted first, and
 * CopyWithThumbnail does the writing. A false from these copy steps asks for a stop, while a
 * skipped or refused item gives true. m_wroteToDevice and m_libraryChanged record on the way
 * whether the card's or the library's list has to be rebuilt.
 */
#include "app/devicemedia/MediaCopy.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/SfiFile.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

using namespace std::chrono_literals;
using platform::text::EndsWithNoCase;
namespace stdfs = std::filesystem;

} // namespace

// Gives the text ReadSfiFile finds in the group's own file, which bears the group's name: for
// group "Rock" that is Rock/Rock.sfi. On failure the user is told here and the result is empty, so
// callers show no message of their own.
std::string CMediaCopy::ReadGroupType(const std::string& groupFolder, const std::string& groupName)
{
    const stdfs::path file = platform::fs::MatchCase(stdfs::path(groupFolder) / (groupName + ".sfi"));
    // The group file is opened as one that may be written: a missing or read-only one is refused.
    const std::optional<bool> readOnly = platform::fs::IsReadOnly(file);
    std::optional<std::string> line;
    if (readOnly && !*readOnly)
        line = ReadSfiFile(file);
    if (!line)
    {
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailedRead));
        return {};
    }
    return *line;
}

// Lists the files without their group: the mode is COPY_INTO_FOLDER and the folder itself is not
// added, so no folder of that name is made on the card.
bool CMediaCopy::ListPCMediaFiles(const std::string& folder)
{
    for (const std::string& name : FolderFiles(folder))
    {
        if (EndsWithAny(name, {".qdp", ".qdw", ".mp3", ".jpg", ".png", ".tif", ".bmp", ".gif", ".m4a", ".wav",
                               ".wma", ".aac", ".tiff", ".jpeg", ".at3", ".mp4", ".vob"}))
        {
            m_copy.m_itemList.push_back(folder + "/" + name);
            // Both lists must grow together, because CopyItemToDevice reads the mode at the same
            // index as the path.
            m_copy.m_copyModes.push_back(COPY_INTO_FOLDER);
        }
    }
    return true;
}

// Adds the files of one group in the mode that puts them below a folder of the group's name. The
// group's own path must already be in the list, so that the folder is created before its files
// arrive.
bool CMediaCopy::CollectGroupFiles(const std::string& groupFolder)
{
    const std::string name = LastComponent(groupFolder);
    const bool video = m_media.Kinds().KindOf(ReadGroupType(groupFolder, name)) == MediaKind::Video;
    for (const std::string& file : FolderFiles(groupFolder))
    {
        // A video group gives everything but its side files, as CopyWithThumbnail fetches the
        // thumbnail together with the movie. Other groups give only the listed extensions.
        const bool take =
            video ? !EndsWithAny(file, {".thm", ".sfi", ".dat"})
                  : EndsWithAny(file, {".qdp", ".mp3", ".jpg", ".png",  ".tif",  ".bmp", ".gif", ".m4a",
                                       ".wav", ".wma", ".aac", ".jpeg", ".tiff", ".at3", ".mp4", ".vob",
                                       ".avi", ".mkv", ".wmv", ".mov",  ".ts",   ".qt",  ".asf", ".ogm"});
        if (take)
        {
            m_copy.m_itemList.push_back(groupFolder + "/" + file);
            m_copy.m_copyModes.push_back(COPY_INTO_GROUP_FOLDER);
        }
    }
    return true;
}

// Fills the item lists from the selection. False means that a row did not fit the device view and
// the user was told; since copying starts only after gathering, one unfit row keeps the whole
// selection off the card.
bool CMediaCopy::GatherPCItems()
{
    const std::vector<ListRow>& rows = m_media.Library().m_rows;
    std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
    // The items are copied in list order, whatever order the host reports the selection in.
    std::sort(selected.begin(), selected.end());
    const MediaKind view = ViewKind();
    const auto refuse = [&]
    {
        m_host.ShowMessage(Text(TextKey::PSPCannotCopyFileFolder));
        m_media.RefreshPCListKeepOpen();
        return false;
    };
    for (const int row : selected)
    {
        // A row with a negative entry has no library entry behind it and is passed over, as is an
        // index outside the list.
        if (row < 0 || row >= static_cast<int>(rows.size()) || rows[static_cast<size_t>(row)].entry < 0)
            continue;
        const ListRow& r = rows[static_cast<size_t>(row)];
        const std::string path = m_media.PCRowPath(row);
        if (path.empty())
            continue;
        // An indented row is a single item inside a group; a row without indent is the group
        // itself.
        if (r.indent != 0)
        {
            // A selected group brings its items itself.
            const int group = m_media.GetPCGroupRow(row);
            if (group >= 0 && std::find(selected.begin(), selected.end(), group) != selected.end())
                continue;
            if (GetFileCategory(path, true, view == MediaKind::Video, false) != view)
                return refuse();
            m_copy.m_itemList.push_back(path);
            m_copy.m_copyModes.push_back(COPY_INTO_FOLDER);
            continue;
        }
        const std::string name = LastComponent(path);
        const std::string type = ReadGroupType(path, name);
        const MediaKind kind = m_media.Kinds().KindOf(type);
        if (!m_media.Kinds().Same(type, m_media.Device().m_deviceView))
            return refuse();
        // Saves are listed without their group, so the group folder is not created on the card.
        if (kind == MediaKind::SaveData)
        {
            ListPCMediaFiles(path);
            continue;
        }
        if (kind == MediaKind::Video)
            m_host.ShowMessage(r.text + " " + Text(TextKey::PSPVideoFolderContentsToRoot));
        // The folder goes first, then its files. Group "Rock" with a.mp3 gives ".../Rock" and
        // ".../Rock/a.mp3"; the first creates the folder on the card, the second is copied into
        // it. In the video view EnterDeviceFolder creates nothing and the movies land directly in
        // the device folder.
        m_copy.m_itemList.push_back(path);
        m_copy.m_copyModes.push_back(COPY_INTO_FOLDER);
        CollectGroupFiles(path);
    }
    return true;
}

// Ends a run for lack of space. The device list is rebuilt only when something was written before
// the card ran full.
void CMediaCopy::StopCardFull()
{
    m_host.ShowMessage(Text(TextKey::PSPMemoryStickFull));
    m_host.ProgressClose();
    if (m_copy.m_wroteToDevice)
        m_media.RefreshDeviceList(true);
}

// Runs the whole copy. The result is true on each path, also after a refusal or a full card, so it
// does not tell whether anything was copied.
bool CMediaCopy::CopyToDevice(bool fromDrop, int dropRow)
{
    m_media.RememberOpenPCGroups();
    m_media.RememberOpenDeviceFolders();
    m_copy.m_libraryChanged = false;
    m_copy.m_wroteToDevice = false;
    // State of the previous run must not leak into this one: a folder still listed as refused
    // would make CopyFileToDevice pass over that group's files without a word.
    m_copy.m_refusedFolders.clear();
    m_copy.m_cardLargest.reset();

    const std::string deviceFolder = m_media.Drives().m_currentDevice.Folder();
    m_media.GetDriveFreeSpace(deviceFolder);
    // GetDriveFreeSpace has just refreshed these figures; with an unknown card size no space check
    // could mean anything, so the run ends before gathering.
    if (m_media.Drives().m_totalBytes == TOTAL_BYTES_UNKNOWN)
    {
        m_host.ShowMessage(Text(TextKey::PSPCannotCopyFilesToStick));
        return true;
    }
    const std::string targetSubfolder = TargetDeviceSubfolder(fromDrop, dropRow);

    m_copy.m_itemList.clear();
    m_copy.m_copyModes.clear();
    if (!GatherPCItems())
        return true;
    if (m_copy.m_itemList.empty())
    {
        m_host.ShowMessage(Text(TextKey::NoFilesToCopy));
        return true;
    }

    const bool videoView = InView(MediaKind::Video);
    m_host.ProgressCaption(Text(TextKey::PSPCopyingFiles));
    m_host.ProgressBegin(100);
    m_host.ProgressShow();
    // The shift turns bytes into whole KB: 5000000 free bytes count as 4882. This early test
    // spares a run that cannot fit; the space is tested again item by item, as ItemsKb rounds down
    // and gives only a lower bound.
    if ((m_media.Drives().m_freeBytes >> 10) < ItemsKb(videoView))
    {
        StopCardFull();
        return true;
    }

    const size_t count = m_copy.m_itemList.size();
    // After a false nothing more is done here, neither closing the progress nor refreshing, so the
    // steps below must do that before they return it.
    for (size_t i = 0; i < count; ++i)
    {
        if (!CopyItemToDevice(i, i + 1 == count, deviceFolder, targetSubfolder, videoView))
            return true;
    }

    m_host.ProgressClose();
    m_media.RefreshDeviceList(true);
    // ConvertBeforeCopy sets this when it starts a conversion, which can leave a new file in the
    // library.
    if (m_copy.m_libraryChanged)
    {
        m_media.RefreshPCListKeepOpen();
        m_copy.m_libraryChanged = false;
    }
    return true;
}

// The folder of the device list the items go into: the folder row selected or dropped on, or the one
// holding the file row. Only a folder of the card counts, never a notice or a file.
std::string CMediaCopy::TargetDeviceSubfolder(bool fromDrop, int dropRow)
{
    int row = -1;
    if (fromDrop)
        row = dropRow;
    else if (const std::vector<int> selected = m_host.SelectedRows(ListKind::Device); !selected.empty())
        row = *std::min_element(selected.begin(), selected.end());
    const int folderRow = m_media.GetDeviceGroupRow(row);
    if (folderRow < 0)
        return {};
    const int entry = m_media.Device().m_rows[static_cast<size_t>(folderRow)].entry;
    if (entry >= 0 && m_media.Device().m_entries[static_cast<size_t>(entry)].folder)
        return m_media.Device().m_entries[static_cast<size_t>(entry)].name;
    // An empty name makes CopyItemToDevice use the device folder itself.
    return {};
}

// The size of the gathered files in KB; in the video view only the movies count.
std::uint64_t CMediaCopy::ItemsKb(bool videoView) const
{
    std::uint64_t sumKb = 0;
    for (const std::string& item : m_copy.m_itemList)
    {
        if (IsFolderName(item) || (videoView && !EndsWithNoCase(item, ".mp4")))
            continue;
        // A file whose size cannot be read adds nothing. Each size is rounded down by itself:
        // files of 1500 and 1000 bytes add 1 and 0.
        if (const auto size = platform::fs::FileSize(platform::fs::MatchCase(item)))
            sumKb += *size / 1024;
    }
    return sumKb;
}

// Copies item i of the gathered list; false when the run ends here (the card is full, or a copy failed).
bool CMediaCopy::CopyItemToDevice(size_t i, bool last, const std::string& deviceFolder,
                                  const std::string& targetSubfolder, bool videoView)
{
    const std::string item = m_copy.m_itemList[i];
    const CopyMode mode = static_cast<CopyMode>(m_copy.m_copyModes[i]);
    m_host.Wait(100ms);
    m_host.ProgressCaption(Text(TextKey::PSPCopyingFiles));
    m_host.ProgressBegin(100);
    // The card may have filled since the run began: its space is read again for every item.
    m_media.GetDriveFreeSpace(deviceFolder);

    // A save is unpacked rather than copied, and always into the device folder: the selected
    // subfolder plays no part.
    if (MatchExtension4(item, m_media.Profile().saveExtension))
    {
        if (!m_media.CheckDeviceSpace(item))
        {
            StopCardFull();
            return false;
        }
        // Set before the restore and whatever it achieves, so that a later stop rebuilds the
        // device list even after a partial restore.
        m_copy.m_wroteToDevice = true;
        RestoreWiiSaveToDevice(item, deviceFolder);
        return true;
    }
    if (targetSubfolder.empty())
    {
        if (!m_media.CheckDeviceSpace(item))
        {
            StopCardFull();
            return false;
        }
        // Without a target folder, a failure on an earlier item lets the run go on with the next
        // one. On the last item the run is closed here, because CopyToDevice does nothing more
        // after a false.
        if (!CopyFileToDevice(item, deviceFolder, mode) && last)
        {
            m_host.ProgressClose();
            if (m_copy.m_wroteToDevice)
                m_media.RefreshDeviceList(true);
            return false;
        }
        return true;
    }
    // In the video view only movies and thumbnails are measured here; the size of a converted file
    // is known only after the conversion, and ConvertBeforeCopy measures it then.
    const bool tested = !videoView || EndsWithNoCase(item, ".mp4") || EndsWithNoCase(item, ".thm");
    if (tested && !m_media.CheckDeviceSpace(item))
    {
        StopCardFull();
        return false;
    }
    // Names are appended directly, so a destination must end in a separator. Movies ignore the
    // selected subfolder.
    const std::string destination = videoView ? deviceFolder : deviceFolder + targetSubfolder + "/";
    if (CopyFileToDevice(item, destination, mode))
        return true;
    if (last)
        m_host.ProgressClose();
    if (m_copy.m_wroteToDevice)
        m_media.RefreshDeviceList(true);
    return false;
}

// Gives "song.mp4" for "song.m4a" and an empty string for any other extension. CopyFileToDevice
// uses it in the music view and changes only the name on the card, not the source.
std::string CMediaCopy::MatchingMovieName(const std::string& name)
{
    if (!MatchExtension4(name, ".m4a"))
        return {};
    return name.substr(0, name.size() - 4) + ".mp4";
}

bool CMediaCopy::IsConvertibleVideo(const std::string& name)
{
    return MatchExtension4(name, ".mov") || MatchExtension4(name, ".avi");
}

// Copies one item. True means the run may go on, not that something was written: refused, declined
// and empty files give true as well.
bool CMediaCopy::CopyFileToDevice(const std::string& sourcePath, const std::string& destinationFolder,
                                  CopyMode copyMode)
{
    std::string source = sourcePath;
    const size_t slash = source.find_last_of("/\\");
    if (slash == std::string::npos)
        return false;
    std::string name = source.substr(slash + 1);
    const MediaKind view = ViewKind();

    if (IsFolderName(name))
        return EnterDeviceFolder(name, destinationFolder);

    // Stays empty for single items and for the video view; otherwise it is the group's name, which
    // CopyWithThumbnail inserts into the destination path.
    std::string groupSubfolder;
    if (copyMode == COPY_INTO_GROUP_FOLDER && view != MediaKind::Video)
        groupSubfolder = GetParentFolderName(source);
    // The refusal of the group's folder was said once; its files could only fail one by one.
    if (!groupSubfolder.empty() &&
        std::find(m_copy.m_refusedFolders.begin(), m_copy.m_refusedFolders.end(),
                  destinationFolder + groupSubfolder) != m_copy.m_refusedFolders.end())
        return true;

    if (view == MediaKind::Video && GetFileCategory(name, false, true, false) == MediaKind::Video)
    {
        if (const std::optional<bool> done = ConvertBeforeCopy(source, name, destinationFolder, copyMode))
            return *done;
    }

    if (view == MediaKind::Music)
    {
        if (const std::string renamed = MatchingMovieName(name); !renamed.empty())
            name = renamed;
    }
    if (view == MediaKind::Video)
    {
        // A movie of zero bytes is reported and passed over. A size that cannot be read does not
        // count as zero, and the copy is attempted.
        if (const auto size = platform::fs::FileSize(platform::fs::MatchCase(source)); size && *size == 0)
        {
            m_host.ShowMessage(source + " " + Text(TextKey::PSPVideoFileEmpty));
            return true;
        }
    }
    return CopyWithThumbnail(source, name, destinationFolder, groupSubfolder);
}

// Creates the card folder of a group. It gives true even when that fails; the failure is kept in
// m_refusedFolders instead, so other groups are still copied.
bool CMediaCopy::EnterDeviceFolder(const std::string& name, const std::string& destinationFolder)
{
    if (ViewKind() == MediaKind::Video)
        return true;
    const std::string target = destinationFolder + name;
    if (PathExists(target))
    {
        // The folder and what it holds stay as they are, whatever the answer.
        m_host.AskYesNo(target + " " + Text(TextKey::PSPFileAlreadyExists));
    }
    else
    {
        const stdfs::path folder = platform::fs::MatchCase(target);
        std::error_code ec;
        // A creation function, when set, stands in for the file system call; either way only the
        // error code decides about success.
        if (m_createFolder)
            ec = m_createFolder(folder);
        else
            stdfs::create_directory(folder, ec);
        if (!ec)
            m_copy.m_wroteToDevice = true;
        else
        {
            // CopyFileToDevice looks for destination plus group name, so the path must be stored
            // in just this form, without a trailing separator.
            m_copy.m_refusedFolders.push_back(target);
            m_host.ShowMessage(WithCause(
                WithCause(Text(TextKey::FailedToCreateFolder) + " " + target, FailureCause(ec, target, true)),
                Text(TextKey::PSPCardGroupNotCopied)));
        }
    }
    return true;
}

// No value means that the copy goes on, with source and name possibly changed to the converted
// file. True means the item is finished or passed over, false that the card is full.
std::optional<bool> CMediaCopy::ConvertBeforeCopy(std::string& source, std::string& name,
                                                  const std::string& destinationFolder, CopyMode copyMode)
{
    if (MatchExtension4(name, ".vip"))
    {
        m_copy.m_wroteToDevice = true;
        RestorePSPSaveToFolder(destinationFolder, source);
        // A packed file of the same name lying in the destination after the restore is removed;
        // whether that works is not checked.
        const std::string copied = destinationFolder + name;
        if (PathExists(copied))
        {
            ClearReadOnly(platform::fs::MatchCase(copied));
            std::error_code ec;
            stdfs::remove(platform::fs::MatchCase(copied), ec);
        }
        return true;
    }
    // The length counts the extension too, and a name of exactly the maximum is accepted.
    if (name.size() > MAX_VIDEO_NAME_LENGTH)
    {
        m_host.ShowMessage(name + " " + Text(TextKey::VideoConvNameTooLong));
        return true;
    }
    if (IsConvertibleVideo(name))
        return std::nullopt;
    if (!m_host.AskYesNo(name + " " + Text(TextKey::PSPConvertMovieFile)))
        return true;
    // Set before the outcome is known, since a failed conversion can leave or remove files in the
    // library as well.
    m_copy.m_libraryChanged = true;
    m_copyHost.SetConversionRunning(true);
    m_copyHost.ProgressAllowCancel(true, Text(TextKey::UserConfigurationPSP_CancelCaption));
    const MediaCopyHost::Conversion conversion = m_copyHost.ConvertVideo(source, name);
    m_copyHost.SetConversionRunning(false);
    m_copyHost.ProgressAllowCancel(false, std::string());
    m_host.ProgressNext();
    if (!conversion.converted)
    {
        m_host.ShowMessage(Text(TextKey::PSPConvertMovieFileFailed));
        // Only an output this attempt wrote is removed; one the user kept stays.
        if (conversion.wroteOutput)
        {
            const size_t dot = source.rfind('.');
            const std::string output =
                (dot == std::string::npos ? source : source.substr(0, dot)) + m_convertedExtension;
            // When the source already has the converted extension, the computed output path is the
            // source itself, and removing it would delete the user's movie.
            if (!IsSameFile(output, source))
            {
                ClearReadOnly(platform::fs::MatchCase(output));
                std::error_code ec;
                stdfs::remove(platform::fs::MatchCase(output), ec);
            }
        }
        return true;
    }
    name = conversion.convertedName;
    // The converted file lies beside the original: ".../Trip/clip.mkv" with the converted name
    // "clip.mp4" becomes ".../Trip/clip.mp4".
    source = source.substr(0, source.find_last_of("/\\") + 1) + name;
    m_media.GetDriveFreeSpace(m_media.Drives().m_currentDevice.Folder());
    if (!m_media.CheckDeviceSpace(source))
    {
        m_host.ShowMessage(Text(TextKey::PSPMemoryStickFull));
        m_host.ProgressClose();
        if (copyMode == COPY_INTO_FOLDER)
            m_media.RefreshPCListKeepOpen();
        else
            m_media.RefreshDeviceList(true);
        return false;
    }
    return std::nullopt;
}

// Tells whether the card can hold a file of this size, however much space is free. An unknown
// limit or size lets the file pass, and a size equal to the limit still fits. On a refusal the
// user is told here and the callers only pass over the file.
bool CMediaCopy::FitsCardFileSystem(const std::string& file, const std::string& cardFolder)
{
    const std::optional<std::uint64_t> largest = CardLargestFile(cardFolder);
    const std::optional<std::uint64_t> size = platform::fs::FileSize(platform::fs::MatchCase(file));
    if (!largest || !size || *size <= *largest)
        return true;
    m_host.ShowMessage(
        WithCause(Text(TextKey::PSPFailedCopyFiles) + " " + file, LargestFileText(*largest, *size)));
    return false;
}

bool CMediaCopy::CopyWithThumbnail(const std::string& source, const std::string& name,
                                   const std::string& destinationFolder, const std::string& groupSubfolder)
{
    const std::string destination =
        groupSubfolder.empty() ? destinationFolder + name : destinationFolder + groupSubfolder + "/" + name;
    if (!FitsCardFileSystem(source, destinationFolder))
        return true;
    bool copied = false;
    // A file is never copied onto itself, and the overwrite question comes only when the
    // destination exists. A refusal leaves copied false, which also holds back the thumbnail.
    if (!IsSameFile(source, destination) &&
        (!PathExists(destination) ||
         m_host.AskYesNo(destination + " " + Text(TextKey::PSPFileAlreadyExists))))
    {
        copied = CopyPoll(source, destination, name).copied;
        m_copy.m_wroteToDevice = m_copy.m_wroteToDevice || copied;
    }

    // A thumbnail travels only with its video.
    if (ViewKind() != MediaKind::Video || !copied)
        return true;
    const std::string thumbnail = GetThumbnailPath(source);
    if (thumbnail.empty() || IsSameFile(thumbnail, source))
        return true;
    // The movie has just taken space, so the earlier figures no longer hold.
    m_media.GetDriveFreeSpace(m_media.Drives().m_currentDevice.Folder());
    if (!m_media.CheckDeviceSpace(thumbnail))
    {
        m_host.ShowMessage(Text(TextKey::PSPMemoryStickFull));
        m_host.ProgressClose();
        return false;
    }
    if (!FitsCardFileSystem(thumbnail, destinationFolder))
        return true;
    // The last four characters give way to the new ending: "clip.mp4" becomes "clip.THM". The
    // length test keeps the subtraction from wrapping around on a shorter name.
    const std::string thumbnailName = name.substr(0, name.size() < 4 ? 0 : name.size() - 4) + ".THM";
    const std::string thumbnailDestination = destinationFolder + thumbnailName;
    // CopyPoll must stay left of the "or": m_wroteToDevice is already true after the movie, and
    // with the operands swapped the thumbnail would not be copied at all.
    if (!IsSameFile(thumbnail, thumbnailDestination) &&
        (!PathExists(thumbnailDestination) ||
         m_host.AskYesNo(thumbnailDestination + " " + Text(TextKey::PSPFileAlreadyExists))))
        m_copy.m_wroteToDevice =
            CopyPoll(thumbnail, thumbnailDestination, thumbnailName).copied || m_copy.m_wroteToDevice;
    return true;
}
