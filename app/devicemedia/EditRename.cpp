/*
 * Edits the single selected row of the PC list: a group is renamed on disk, a save container gets
 * a new name and description through m_copy, and any other file gets a new file name. EditLibrary
 * picks the case from the row's entry and the file extension. After a change the list is refreshed
 * first and DescribeRenamed then finds the row again by name, because row numbers and entry
 * pointers from before the refresh may no longer hold.
 */
#include "app/devicemedia/LibraryEdit.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/NewName.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;

// Limit applied separately to the name and the description a container receives.
constexpr size_t MAX_SAVE_TEXT = 253;

bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

// A rename that never replaces what is already there.
bool RenameNew(const std::string& from, const std::string& to)
{
    // The kernel checks and renames in one step here. Only EINVAL, its answer where the flag is
    // not supported, leads to the fallback; a taken name gives EEXIST and fails.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: the check and the rename, as close together as they can be.
    return errno == EINVAL && !Exists(to) && std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

bool CLibraryEdit::EditPCSaveLibrary(bool focusFallback)
{
    return EditLibrary(focusFallback, false);
}

bool CLibraryEdit::EditPCSaveLibraryPSP(bool focusFallback)
{
    return EditLibrary(focusFallback, true);
}

// Both public edit methods end here; earlierForm selects .qdp as container extension and leaves
// out the remembered types and the open group. False stands for a selection other than one row, a
// missing entry, the default group or an invalid name; a cancelled dialog gives true.
bool CLibraryEdit::EditLibrary(bool, bool earlierForm)
{
    // A taken group name asks again.
    for (;;)
    {
        m_media.RememberOpenPCGroups();
        const std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
        if (selected.size() != 1)
        {
            m_host.ShowMessage(Text(TextKey::SelectOneToEdit));
            return false;
        }
        const int row = selected.front();
        const PcEntry* entry = PcRowEntry(row);
        if (!entry)
            return false;
        const std::string library = Library();

        if (!entry->group)
        {
            const PcEntry* group = PcRowEntry(m_media.GetPCGroupRow(row));
            if (!group)
                return false;
            const std::string path = m_media.PCRowPath(row);
            const std::string fileName = entry->name;
            const std::string groupType =
                m_media.ReadSfiLine(library + group->name + "/" + group->name + ".sfi");
            const std::string container = earlierForm ? ".qdp" : m_media.Profile().saveExtension;
            if (MatchExtension4(path, container) || MatchExtension4(path, ".qd3"))
            {
                if (!earlierForm)
                    m_editedContainerType = groupType;
                // group points into the library's entries, so the name is copied before the
                // refresh.
                const std::string groupName = group->name;
                EditSaveName(path, m_media.Library().m_rows[static_cast<size_t>(row)].text);
                m_media.RefreshPCListKeepOpen();
                DescribeRenamed(groupName, fileName);
                return true;
            }
            return EditSaveDetails(path, fileName, groupType);
        }

        const std::string old = entry->name;
        if (!earlierForm)
        {
            m_media.AddOpenPCGroup(old);
            if (m_media.Device().m_deviceView.empty())
                m_renamedGroupType = m_media.ReadSfiLine(library + old + "/" + old + ".sfi");
        }
        if (!IsFolderPath(library, old))
            return true;
        if (m_media.IsDefaultGroup(old, false))
        {
            m_host.ProgressClose();
            return false;
        }
        const std::optional<std::string> typed = m_editHost.AskText(Text(TextKey::RenameText_Title), old);
        if (!typed || TrimBlanks(*typed).empty())
            return true;
        const CheckedName name = CheckNewGroupName(*typed, library);
        if (!name)
        {
            m_host.ShowMessage(Text(NameFaultText(name.fault)));
            return false;
        }
        // A taken name starts a new round with the selection read afresh. From the earlier form
        // that round runs in the other form, through a nested call whose result is returned.
        if (HasSubfolder(library, *name))
        {
            m_host.ShowMessage(*name + " " + Text(TextKey::PSPFolderRenameAlreadyExists));
            if (earlierForm)
                return EditLibrary(false, false);
            continue;
        }
        const bool renamed = RenameSaveGroupFiles(library + old + "/", library + *name + "/", old, *name);
        m_media.RefreshPCListKeepOpen();
        if (renamed)
            DescribeRenamed(*name, {});
        return true;
    }
}

// Renames in two steps, folder first and group file second, since the group file is looked up
// under its folder's name. From Old to New, Old/ becomes New/ and then New/Old.sfi becomes
// New/New.sfi. If the second step fails, the folder is renamed back.
bool CLibraryEdit::RenameSaveGroupFiles(const std::string& oldFolder, const std::string& newFolder,
                                        const std::string& oldName, const std::string& newName)
{
    const std::string from = platform::fs::WithoutTrailingSlash(platform::fs::MatchCase(oldFolder).string());
    const std::string to = platform::fs::WithoutTrailingSlash(newFolder);
    // The whole folder moves, so every file of the group stays in it.
    if (!RenameNew(from, to))
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder) + " " + to);
        return false;
    }
    const std::string oldSfi = platform::fs::MatchCase(to + "/" + oldName + ".sfi").string();
    const std::string newSfi = to + "/" + newName + ".sfi";
    // A group without a group file, or one whose file already has the new name, needs no second
    // step.
    if (Exists(oldSfi) && oldSfi != newSfi && std::rename(oldSfi.c_str(), newSfi.c_str()) != 0)
    {
        // The group goes back as it was.
        RenameNew(to, from);
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder) + " " + to);
        return false;
    }
    return true;
}

// Cancelling counts as true; otherwise the result is that of UpdateWiiSaveInfo.
bool CLibraryEdit::EditSaveName(const std::string& container, const std::string& rowText)
{
    // The dialog shows this container's own name and description, not those last read for another one.
    m_media.ForgetContainerTexts();
    m_media.GetWiiSaveInfo(container);
    const std::optional<LibraryEditHost::SaveName> answer =
        m_editHost.AskSaveName({m_media.Info().m_containerName, m_media.Info().m_containerDescription});
    if (!answer)
        return true;
    return m_copy.UpdateWiiSaveInfo(container, rowText, FirstCharacters(answer->name, MAX_SAVE_TEXT),
                                    FirstCharacters(answer->description, MAX_SAVE_TEXT));
}

// Returns true on every path, so true means the request was dealt with, not that the file was
// renamed. The type check comes before the name check, and both see the trimmed name.
bool CLibraryEdit::EditSaveDetails(const std::string& path, const std::string& fileName,
                                   const std::string& groupType)
{
    const std::optional<std::string> typed = m_editHost.AskFileName(Text(TextKey::TitleFile), fileName);
    if (!typed)
        return true;
    if (typed->empty())
    {
        m_host.ShowMessage(Text(TextKey::PSPRenameFileWasEmpty));
        return true;
    }
    const std::string trimmed = TrimBlanks(*typed);
    if (!MatchesGroupType(m_media.Kinds().KindOf(groupType), trimmed, true))
    {
        m_host.ShowMessage(trimmed + " " + Text(TextKey::PSPRenameFileIncompatible));
        return true;
    }
    const CheckedName name = CheckNewName(trimmed);
    if (!name)
    {
        m_host.ShowMessage(Text(NameFaultText(name.fault)));
        return true;
    }
    const std::string source = platform::fs::MatchCase(path).string();
    const std::string folder = source.substr(0, source.find_last_of('/') + 1);
    const std::string target = folder + *name;
    if (target == source)
        return true;
    // Where the file system ignores case, changing a.mp4 to A.mp4 finds the target already there
    // as the source itself; that needs no question.
    if (Exists(target) && !CMediaCopy::IsSameFile(source, target) &&
        !m_host.AskYesNo(*name + " " + Text(TextKey::PSPFileAlreadyExists)))
        return true;
    // Taken before the rename, while the video still has its old name.
    const std::string thumbnail = MatchExtension4(source, ".mp4") ? GetThumbnailPath(source) : std::string();
    if (std::rename(source.c_str(), target.c_str()) != 0)
    {
        m_host.ShowMessage(Text(TextKey::PSPFailedCopyFiles) + " " + path);
        m_media.RefreshPCListKeepOpen();
        return true;
    }
    if (!thumbnail.empty() && thumbnail != source)
    {
        const std::string newThumbnail =
            folder + name.name.substr(0, name.name.size() < 4 ? 0 : name.name.size() - 4) + ".THM";
        // The video is already renamed here, so declining or a failure leaves the thumbnail under
        // its old name and the video under its new one.
        if (newThumbnail != thumbnail &&
            (!Exists(newThumbnail) ||
             m_host.AskYesNo(newThumbnail + " " + Text(TextKey::PSPFileAlreadyExists))) &&
            std::rename(thumbnail.c_str(), newThumbnail.c_str()) != 0)
            m_host.ShowMessage(Text(TextKey::PSPFailedCopyFiles) + " " + thumbnail);
    }
    m_media.RefreshPCListKeepOpen();
    // The path ends in a slash, so parent_path only drops that slash and filename then gives the
    // group: /lib/Trip/ gives Trip.
    DescribeRenamed(stdfs::path(folder).parent_path().filename().string(), *name);
    return true;
}

// Goes through the rows in order and remembers at each top-level row whether it is the wanted
// group, so an equal file name in another group is not matched. An empty file means the group's
// own row. Without a match nothing is shown.
void CLibraryEdit::DescribeRenamed(const std::string& group, const std::string& file)
{
    const PcLibraryModel& library = m_media.Library();
    bool inGroup = false;
    for (size_t r = 0; r < library.m_rows.size(); ++r)
    {
        const ListRow& row = library.m_rows[r];
        if (row.entry < 0)
            continue;
        const PcEntry& entry = library.m_entries[static_cast<size_t>(row.entry)];
        if (row.indent == 0)
            inGroup = entry.group && entry.name == group;
        if (inGroup && (row.indent == 0 ? file.empty() : entry.name == file))
        {
            m_media.ShowPCItemDetails(static_cast<int>(r));
            return;
        }
    }
}
