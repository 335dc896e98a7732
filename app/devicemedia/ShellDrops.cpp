/*
 * Takes files and folders dropped on the PC list into the library. DropFiles copies single files,
 * to the target group when the type fits and otherwise to the group named by the type's label, and
 * passes folders to DropIntoGroup. There ClassifyDroppedFolder sorts the paths by kind into
 * m_drops, which the majority count and CopyDroppedFiles then read, so it has to run first. Groups
 * about to receive files go on the open list before the refresh, so that they are shown open.
 */
#include "app/devicemedia/MediaCopy.h"

#include <system_error>

#include "app/devicemedia/FileCopyThread.h"
#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"

namespace
{

namespace stdfs = std::filesystem;

// Unlike platform::fs::WithoutTrailingSlash, a "\" at the end goes too: a dropped text may carry either
// separator.
std::string WithoutTrailingSeparators(std::string path)
{
    // The size test keeps a lone "/", which would otherwise become an empty path.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

} // namespace

void CMediaCopy::DropFiles(const std::vector<std::string>& paths, int targetRow)
{
    // Must come before the AddOpenPCGroup calls below, because it starts the open list over.
    m_media.RememberOpenPCGroups();
    if (targetRow < 0)
    {
        m_host.ShowMessage(Text(TextKey::PSPSelectPCFolderFirst));
        return;
    }
    // A drop on a file row counts as a drop on its group. Without a group row this is -1, for
    // which PCRowPath gives an empty path.
    const int groupRow = m_media.GetPCGroupRow(targetRow);
    const std::string targetFolder = m_media.PCRowPath(groupRow);
    if (groupRow < 0 || targetFolder.empty())
        return;
    const std::string groupName = LastComponent(targetFolder);
    const std::string targetType = m_media.ReadSfiLine(targetFolder + "/" + groupName + ".sfi");
    const bool videoGroup = m_media.Kinds().KindOf(targetType) == MediaKind::Video;

    for (const std::string& dropped : paths)
    {
        // With a separator left at the end, DropIntoGroup would find an empty name after it and
        // refuse the folder.
        const std::string path = WithoutTrailingSeparators(dropped);
        std::error_code ec;
        if (stdfs::is_directory(path, ec))
        {
            // A folder that is refused does not stop the rest of the drop.
            DropIntoGroup(path);
            continue;
        }
        const std::string kindText = m_media.Kinds().Text(GetFileCategory(path, true, videoGroup, false));
        std::string destination;
        if (m_media.Kinds().Same(kindText, targetType))
        {
            destination = targetFolder;
            m_media.AddOpenPCGroup(groupName);
        }
        else
        {
            const std::string label = GetContentTypeLabel(kindText);
            destination = LibraryFolder() + label;
            m_media.AddOpenPCGroup(label);
        }
        const std::string name = LastComponent(path);
        if (!IsAcceptedFileType(name))
        {
            m_host.ShowMessage(name + " " + Text(TextKey::FileNotSupported));
            continue;
        }
        const std::string target = destination + "/" + name;
        // A file dropped on the group it already lies in is skipped before the question about
        // overwriting, and is not copied onto itself.
        if (IsSameFile(path, target))
            continue;
        if (PathExists(target) && !m_host.AskYesNo(target + " " + Text(TextKey::PSPFileAlreadyExists)))
            continue;
        CFileCopyThread copier(path, platform::fs::MatchCase(target));
        if (copier.Wait() != CFileCopyThread::Result::Done)
            m_host.ShowMessage(Text(TextKey::PSPFailedCopyFiles) + " " + path);
    }
    m_media.RefreshPCListKeepOpen();
}

bool CMediaCopy::DropIntoGroup(const std::string& folder)
{
    const std::string majority = ClassifyDroppedFolder(folder);
    // "/music/Trip" gives the group name "Trip". A path without any separator gives an empty name
    // and is refused below.
    const size_t slash = folder.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? std::string() : folder.substr(slash + 1);
    // The folder's name becomes a group folder's name: it must stand as one name below the library.
    if (name.empty() || !platform::fs::IsPlainEntryName(name))
        return false;
    const std::string library = LibraryFolder();
    if (HasSubfolder(library, name))
    {
        // A group of the same name is reused only if it has the same type and the user agrees;
        // with another type the folder is refused and nothing is copied.
        const std::string existing = m_media.ReadSfiLine(library + name + "/" + name + ".sfi");
        if (m_media.Kinds().Same(existing, majority))
        {
            if (!m_host.AskYesNo(name + " " + Text(TextKey::PSPFileAlreadyExists)))
                return false;
        }
        else
        {
            m_host.ShowMessage(name + " " + Text(TextKey::PSPFileNotCompatible) + " " + existing);
            return false;
        }
    }
    else if (!CreateTypedGroup(name, majority))
    {
        return false;
    }
    m_media.AddOpenPCGroup(name);
    // This refresh shows the group, still without the new files, before the copying starts; the
    // one after the copying lists them.
    m_media.RefreshPCListKeepOpen();
    CopyDroppedFiles(majority, name);
    m_media.RefreshPCListKeepOpen();
    return true;
}

std::string CMediaCopy::ClassifyDroppedFolder(const std::string& folder)
{
    // Paths left from an earlier drop would be counted and copied again.
    m_drops = {};
    std::error_code ec;
    const std::vector<platform::fs::Entry> entries = platform::fs::ListFolder(folder, ec);
    if (ec)
        return {};
    for (const platform::fs::Entry& e : entries)
    {
        // Only files directly in the folder are taken. Those of no known kind are neither counted
        // nor copied.
        if (e.isFolder)
            continue;
        const std::string path = folder + "/" + e.name;
        switch (GetFileCategory(path, true, false, false))
        {
        case MediaKind::SaveData:
            m_drops.m_droppedSaves.push_back(path);
            break;
        case MediaKind::Music:
            m_drops.m_droppedMusic.push_back(path);
            break;
        case MediaKind::Photo:
            m_drops.m_droppedPhotos.push_back(path);
            break;
        case MediaKind::Video:
            m_drops.m_droppedVideos.push_back(path);
            break;
        default:
            break;
        }
    }
    // Groups are opened for all kinds found, not just the majority, because CopyDroppedFiles sends
    // the other kinds to their default folders.
    if (!m_drops.m_droppedSaves.empty())
        m_media.AddOpenPCGroup(Text(TextKey::PSPMyStowbin));
    if (!m_drops.m_droppedMusic.empty())
        m_media.AddOpenPCGroup(Text(TextKey::PSPMyMusic));
    if (!m_drops.m_droppedPhotos.empty())
        m_media.AddOpenPCGroup(Text(TextKey::PSPMyPhotos));
    if (!m_drops.m_droppedVideos.empty())
        m_media.AddOpenPCGroup(Text(TextKey::PSPMyVideos));
    return GetDroppedMajorityType();
}

std::string CMediaCopy::GetDroppedMajorityType() const
{
    const std::pair<MediaKind, size_t> counts[] = {
        {MediaKind::SaveData, m_drops.m_droppedSaves.size()},
        {MediaKind::Music, m_drops.m_droppedMusic.size()},
        {MediaKind::Photo, m_drops.m_droppedPhotos.size()},
        {MediaKind::Video, m_drops.m_droppedVideos.size()},
    };
    auto best = counts[0];
    // Only a larger count replaces the best, so a tie goes to the kind listed first: 2 saves and 2
    // songs give SaveData, and so does a folder with no known files.
    for (const auto& c : counts)
        if (c.second > best.second)
            best = c;
    return m_media.Kinds().Text(best.first);
}

void CMediaCopy::CopyDroppedFiles(const std::string& groupType, const std::string& groupName)
{
    m_host.ProgressCaption(Text(TextKey::PSPAddingFiles));
    m_host.ProgressBegin(100);
    m_host.ProgressShow();
    // These point into m_drops, which must not be reset until the copying is done.
    const std::pair<MediaKind, const std::vector<std::string>*> lists[] = {
        {MediaKind::SaveData, &m_drops.m_droppedSaves},
        {MediaKind::Music, &m_drops.m_droppedMusic},
        {MediaKind::Photo, &m_drops.m_droppedPhotos},
        {MediaKind::Video, &m_drops.m_droppedVideos},
    };
    for (const auto& [kind, paths] : lists)
    {
        // Files of the group's own type go into the new group and the others to the default group
        // of their kind. With 5 photos and 2 songs in "Trip", the photos land in "Trip" and the
        // songs in the default music folder.
        const std::string folder = m_media.Kinds().Same(m_media.Kinds().Text(kind), groupType)
                                       ? LibraryFolder() + groupName
                                       : DefaultGroupFolder(kind);
        for (const std::string& path : *paths)
        {
            const std::string text = Text(TextKey::PSPAddingFile) + " " + path;
            m_host.ProgressStatus(text);
            m_host.ProgressLabel(text);
            m_host.ProgressShow();
            m_copyHost.ProgressStep(0);
            if (!IsAcceptedFileType(path))
            {
                m_host.ShowMessage(path + " " + Text(TextKey::FileNotSupported));
                // One unsupported file is reported and left out; the others are still copied.
                continue;
            }
            CopyFileWithProgress(path, folder, false);
        }
    }
    m_host.ProgressClose();
}
