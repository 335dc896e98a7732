/*
 * Creates a group folder in the PC library, or a folder on the device, from the name and type a
 * dialog returns. A PC group is a folder plus a group file of the same name holding the type, so
 * both have to exist before the group counts as created. Problems are shown to the user here, and
 * the lists are refreshed afterwards so that they show what is on disk.
 */
#include "app/devicemedia/LibraryEdit.h"

#include <system_error>

#include <sys/stat.h>

#include "app/devicemedia/Folders.h"
#include "app/devicemedia/NewName.h"
#include "app/devicemedia/SfiFile.h"

void CLibraryEdit::CreateSaveGroup(int initialPlace)
{
    m_media.RememberOpenPCGroups();
    const std::vector<std::string> types = {Text(TextKey::PSPSaveData), Text(TextKey::PSPMusic),
                                            Text(TextKey::PSPPhoto), Text(TextKey::PSPVideo)};
    // A taken name asks again; the list is rebuilt once at the end.
    bool askedAgain = false;
    for (;;)
    {
        // Left empty by a cancelled dialog, which ends the inner loop too; a name of blanks only
        // asks again without a message.
        std::optional<LibraryEditHost::NewFolder> answer;
        do
            answer = m_editHost.AskNewFolder(types, initialPlace);
        while (answer && TrimBlanks(answer->name).empty());
        if (!answer)
            break;
        const std::string library = Library();
        // Place 1 means a device folder; every other place makes a PC group, whose name is checked
        // together with the library path.
        const CheckedName name =
            answer->place == 1 ? CheckNewName(answer->name) : CheckNewGroupName(answer->name, library);
        if (!name)
        {
            m_host.ShowMessage(Text(NameFaultText(name.fault)));
            break;
        }
        if (answer->place == 1)
        {
            CreateDeviceFolder(*name, answer->typeText);
            break;
        }
        if (HasSubfolder(library, *name))
        {
            m_host.ShowMessage("\"" + *name + "\" " + Text(TextKey::FolderAlreadyExists));
            askedAgain = true;
            continue;
        }
        const std::string folder = library + *name;
        std::error_code ec;
        // create_directory returns false without an error when the directory is already there, so
        // both the result and the code are tested.
        if (!std::filesystem::create_directory(platform::fs::MatchCase(folder), ec) || ec)
        {
            m_host.ShowMessage(Text(TextKey::FailedToCreateFolder));
            break;
        }
        // A group without its group file could not be read: the folder goes again.
        if (!WriteSfiFile(platform::fs::MatchCase(folder) / (*name + ".sfi"), answer->typeText))
        {
            std::filesystem::remove(platform::fs::MatchCase(folder), ec);
            m_host.ShowMessage(Text(TextKey::PSPSFIFileFailed));
        }
        askedAgain = true;
        break;
    }
    if (askedAgain)
        m_media.RefreshPCListKeepOpen();
}

// Returns false when no device is present, the type is None or Other, or a file operation fails.
// Declining to replace an existing folder counts as true, though nothing is created.
bool CLibraryEdit::CreateDeviceFolder(const std::string& name, const std::string& typeText)
{
    const std::string& device = m_media.Drives().m_currentDevice.Folder();
    if (device.empty() || !PathExists(device))
    {
        m_host.ShowMessage(Text(TextKey::PSPNoMemoryStickConnected));
        return false;
    }
    m_media.RememberOpenDeviceFolders();
    const MediaKind kind = m_media.Kinds().KindOf(typeText);
    if (kind == MediaKind::None || kind == MediaKind::Other)
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder));
        return false;
    }
    const std::string target = m_media.MakeDeviceFolderPath(kind, device);
    if (HasSubfolder(target, name))
    {
        if (!m_host.AskYesNo(name + " " + Text(TextKey::PSPFolderAlreadyExists)))
            return true;
        const std::string existing = platform::fs::MatchCase(target + name).string();
        // Only a folder without subfolders can be replaced; nothing is deleted otherwise.
        std::error_code ec;
        // lstat looks at the entry itself: a link is removable as it is, while a real folder is
        // first searched for subfolders. RemoveFolder deletes files before it tries the folder, so
        // this check has to come first.
        struct stat st
        {
        };
        bool removable = ::lstat(existing.c_str(), &st) == 0;
        if (removable && !S_ISLNK(st.st_mode))
            for (const platform::fs::Entry& e :
                 platform::fs::ListFolder(existing, ec, platform::fs::LinkHandling::AsThemselves))
                removable = removable && !e.isFolder;
        std::string failed;
        if (!removable || ec || !RemoveFolder(existing, failed))
        {
            m_host.ShowMessage(Text(TextKey::PSPFailedToDeleteFolder) + " " + existing);
            m_media.RefreshDeviceList(true);
            return false;
        }
    }
    std::error_code ec;
    if (!std::filesystem::create_directory(platform::fs::MatchCase(target) / name, ec) || ec)
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder));
        return false;
    }
    m_media.RefreshDeviceList(true);
    return true;
}
