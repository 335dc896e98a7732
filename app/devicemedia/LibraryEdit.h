#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/devicemedia/MediaCopy.h"
#include "app/devicemedia/MediaCopyHost.h"
#include "app/ui/TextTable.h"

// The dialogs the library and card edits need of the main window; tests answer them from a script.
class LibraryEditHost
{
public:
    virtual ~LibraryEditHost() = default;

    struct NewFolder
    {
        std::string name;
        std::string typeText;
        int place = 0; // 0 the save library, 1 the card
    };
    // The new-folder dialog with the type texts and the place to select first (-1 for none); nothing on
    // Cancel.
    virtual std::optional<NewFolder> AskNewFolder(const std::vector<std::string>& types,
                                                  int initialPlace) = 0;
    // The one-line entry with that caption, preset with `text`; nothing on Cancel.
    virtual std::optional<std::string> AskText(const std::string& caption, const std::string& text) = 0;
    // The same entry preset with a file's name, of which only the part before the extension is selected, so
    // that a name typed at once keeps the extension; nothing on Cancel.
    virtual std::optional<std::string> AskFileName(const std::string& caption, const std::string& name) = 0;
    struct SaveName
    {
        std::string name;
        std::string description;
    };
    // The modal save-name dialog, preset; nothing on Cancel.
    virtual std::optional<SaveName> AskSaveName(const SaveName& current) = 0;
    // The folder chooser; nothing on Cancel.
    virtual std::optional<std::filesystem::path> ChooseFolder(const std::string& caption,
                                                              const std::filesystem::path& start) = 0;
};

// Tidying the save library and the card: deleting rows, moving rows inside one list, new groups and card
// folders, renaming groups and files, a container's save name, and the backup of the card's shown folder.
// Every row is resolved through the models' row-to-entry tables. Runs on the user-interface thread.
class CLibraryEdit final
{
public:
    CLibraryEdit(CDeviceMedia& media, CMediaCopy& copy, DeviceMediaHost& host, MediaCopyHost& copyHost,
                 LibraryEditHost& editHost);
    CLibraryEdit(const CLibraryEdit&) = delete;
    CLibraryEdit& operator=(const CLibraryEdit&) = delete;

    // Deleting the selected rows; false when the run stopped early.
    bool DeleteSelectedPCFiles();
    bool DeleteSelectedDeviceMedia();
    bool DeleteSelectedDeviceSaves();

    // New library groups and card folders; place -1 none chosen, 0 the library, 1 the card.
    void CreateSaveGroup(int initialPlace);
    bool CreateDeviceFolder(const std::string& name, const std::string& typeText);

    // Rows dragged onto targetRow (-1 for none) of the list they came from.
    bool DropOnPCList(int targetRow);
    bool DropOnDeviceList(int targetRow);

    // Editing the library from its selected row.
    bool EditPCSaveLibrary(bool focusFallback);
    // The earlier form of the same edit, which knows containers by ".qdp" and ".qd3".
    bool EditPCSaveLibraryPSP(bool focusFallback);
    bool EditSaveName(const std::string& container, const std::string& rowText);
    bool EditSaveDetails(const std::string& path, const std::string& fileName, const std::string& groupType);
    // Renames the group folder and then its group file inside; false (and the group as it was) on failure.
    bool RenameSaveGroupFiles(const std::string& oldFolder, const std::string& newFolder,
                              const std::string& oldName, const std::string& newName);

    // The backup of the card's shown folder into a PC folder the user picks.
    void OnBackup();
    bool BackupDeviceSaves(const std::string& deviceFolder, const std::string& destination);

    // The type texts of the groups last edited through a container row and last renamed.
    std::string m_editedContainerType;
    std::string m_renamedGroupType;

    // The removal of one file (or link), in place of the system's; gives the error it met.
    using UnlinkStep = std::function<std::error_code(const std::filesystem::path& file)>;
    void SetUnlinkForTesting(UnlinkStep unlink) { m_unlink = std::move(unlink); }

private:
    struct Item
    {
        std::string path;
        bool folder = false;
    };
    std::string Text(TextKey key) const;
    MediaKind ViewKind() const;
    std::string Library() const;
    // The entry a row shows; null for a notice or a row out of range.
    const PcEntry* PcRowEntry(int row) const;
    const DeviceEntry* DeviceRowEntry(int row) const;
    void DeleteStep(const std::string& path);
    void OpenDeleteProgress(size_t count);
    // Deletes item by item behind the progress window, which closes however the run ends; false when one
    // item stopped the run.
    bool DeleteItems(const std::vector<Item>& items, const std::function<bool(const Item&)>& deleteOne);
    // Removes a folder, or says it could not; false then.
    bool RemoveFolderOrSay(const std::string& path);
    // Deletes a file and, in the video view, its thumbnail; failures are reported with the path.
    void DeleteFileAndThumbnail(const std::string& path);
    // Removes a file, or a link as a link; read-only is cleared first. A failure's error goes to `error`
    // when the system gave one.
    bool RemoveFile(const std::string& path, std::error_code* error = nullptr);
    // Removes a folder's files and then the folder (a link to a folder is removed as the link); `error`
    // receives the system's error when a file inside could not go.
    bool RemoveFolder(const std::string& path, std::string& failed, std::error_code* error = nullptr);
    // The box for a file that could not be deleted: the key's text and the path, then the cause (a
    // write-protected card said as such).
    void SayNotDeleted(const std::string& path, const std::error_code& error);
    // Moves by rename within one volume; asks before replacing. False when the rename failed.
    enum class MoveOutcome
    {
        Moved,
        Kept,
        Failed,
    };
    MoveOutcome MoveFile(const std::string& source, const std::string& destination);
    void MoveWithThumbnail(const std::string& source, const std::string& destinationFolder, bool video,
                           const char* thumbnailExtension, std::vector<std::string>& failed);
    void ShowFailedMoves(const std::vector<std::string>& failed);
    bool EditLibrary(bool focusFallback, bool earlierForm);
    // After a rename the refreshed list's row of the item (a group, or a file of the group) is described
    // again, so the details name what is on disk now.
    void DescribeRenamed(const std::string& group, const std::string& file);
    // The copy step of the backup: asks before replacing, then copies through the copy poll.
    void BackupCopy(const std::string& source, const std::string& target);
    void BackupFile(const std::string& source, const std::string& targetFolder, const std::string& name,
                    bool video);
    // The backup's entry loop: each file of the card's folder list, in list order, into the destination.
    void BackupEntries(const std::vector<DeviceEntry>& entries, const std::string& device,
                       const std::string& destination, bool video);

    CDeviceMedia& m_media;
    CMediaCopy& m_copy;
    DeviceMediaHost& m_host;
    MediaCopyHost& m_copyHost;
    LibraryEditHost& m_editHost;
    UnlinkStep m_unlink;
};
