#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/devicemedia/MediaCopyHost.h"
#include "app/devicemedia/MediaKinds.h"
#include "app/ui/TextTable.h"

// Where an item of a copy to the device goes.
enum CopyMode : unsigned
{
    COPY_INTO_FOLDER = 0,       // into the destination folder
    COPY_INTO_GROUP_FOLDER = 1, // into a subfolder named after the item's library group
};

// What one copy run gathers, and what it learns on the way.
class CFileCopyThread;

struct CopyRunState
{
    // Full paths of the items of the run, in the order they were gathered.
    std::vector<std::string> m_itemList;
    // One CopyMode per item.
    std::vector<unsigned> m_copyModes;
    // A conversion wrote into the library: the PC list is rebuilt at the end of the copy.
    bool m_libraryChanged = false;
    // Something was written onto the card in this run: the device list is rebuilt however the run ends.
    bool m_wroteToDevice = false;
    // The type text of the library group being renamed.
    std::string m_editGroupType;
    // Where the file dialog of the last add started.
    std::filesystem::path m_startFolder;
    // The card folders of this run's groups that could not be made: their files are not tried.
    std::vector<std::string> m_refusedFolders;
    // The largest file the card folder of this run takes, read once a run: the card does not change
    // during one, and the mount table is long on some machines.
    struct CardLargest
    {
        std::string folder;
        std::optional<std::uint64_t> largest;
    };
    std::optional<CardLargest> m_cardLargest;
};

// The paths of the files found in the last folder dropped from the shell, by category.
struct ShellDropState
{
    std::vector<std::string> m_droppedSaves;
    std::vector<std::string> m_droppedMusic;
    std::vector<std::string> m_droppedPhotos;
    std::vector<std::string> m_droppedVideos;
};

// The outcome of one copy poll.
struct CopyPollResult
{
    bool copied = false; // the whole file arrived and replaced the destination
    std::uint64_t length = 0;
};

// Copying both ways between the card and the save library: the copy to the device, the copy (or move) from
// the device into library groups, files added from the PC and dropped from the shell, and the save
// containers packed and restored on the way. Runs on the user-interface thread; each file is copied by a
// CFileCopyThread that the copy poll watches.
class CMediaCopy final
{
public:
    CMediaCopy(CDeviceMedia& media, DeviceMediaHost& host, MediaCopyHost& copyHost);
    CMediaCopy(const CMediaCopy&) = delete;
    CMediaCopy& operator=(const CMediaCopy&) = delete;

    // The copy to the device from button 1001 (fromDrop false: the target folder comes from the device
    // list's selection) or from a drop on the device list (fromDrop true: dropRow is the device row under
    // the cursor, -1 for none). Always true.
    bool CopyToDevice(bool fromDrop, int dropRow = -1);
    bool ListPCMediaFiles(const std::string& folder);
    bool CollectGroupFiles(const std::string& groupFolder);
    // False when the card is full (the progress window is then closed) or the path has no folder.
    bool CopyFileToDevice(const std::string& source, const std::string& destinationFolder, CopyMode copyMode);
    // The longest name of a video the copy to the device converts or copies.
    static constexpr size_t MAX_VIDEO_NAME_LENGTH = 125;
    static std::string MatchingMovieName(const std::string& name);
    static bool IsConvertibleVideo(const std::string& name);

    // The copy from the device: the selected device rows into the group of targetRow (useGivenRow) or of
    // the PC list's selection; move deletes from the card what arrived. False when the run stopped early.
    bool CopyToPC(bool useGivenRow, bool move, int targetRow);
    // Lists the names of the folder's files of the device view's kind into the item list.
    bool ListGroupFilesOfType(const std::string& folder);

    // One file with progress.
    static std::chrono::milliseconds PollPauseForSize(const std::string& path);
    bool CopyFileWithProgress(const std::string& source, const std::string& destinationFolder, bool move);
    // The status and label texts of a copy poll; empty ones show "Copying <name>".
    struct PollTexts
    {
        std::string status;
        std::string label;
    };
    CopyPollResult CopyPoll(const std::string& source, const std::string& destination,
                            const std::string& displayName, const PollTexts& texts = {});
    // The exit's stop: the copy poll's copier, when one runs, gives up and is waited for until the deadline,
    // so that its temporary is gone; the poll then ends without a message. True when none runs any more.
    bool StopCopy(std::chrono::steady_clock::time_point deadline);
    static bool IsNumberedMovieName(const std::string& name);
    static std::string NextFreeMovieName(const std::string& folder);
    // The same file: the same device and inode, or paths that differ only in ASCII case.
    static bool IsSameFile(const std::string& a, const std::string& b);

    // Adding PC files through the file dialog (command 32822, context command 32852).
    void AddPCFiles();
    // The name of the default group of a kind text; empty for any other text.
    std::string GetContentTypeLabel(const std::string& typeText) const;
    // The display word of a device kind: a lower-cased copy of `Stowbin`, `PSPPhotos` or `PSPVideos`, the
    // kind itself otherwise.
    std::string GetDeviceKindText(const std::string& kind) const;

    // Files and folders dropped from the shell onto the PC list; targetRow is the group row under the
    // pointer (-1 for none).
    void DropFiles(const std::vector<std::string>& paths, int targetRow);
    bool DropIntoGroup(const std::string& folder);
    std::string ClassifyDroppedFolder(const std::string& folder);
    std::string GetDroppedMajorityType() const;
    void CopyDroppedFiles(const std::string& groupType, const std::string& groupName);

    // Save containers through the console save classes.
    bool CreatePSPSave(const std::string& item, const std::string& groupFolder, bool move,
                       bool skipGroupCheck);
    // True when the save's container was written into the group by this call.
    bool CreateWiiSave(const std::string& saveFolder, const std::string& groupFolder, bool move,
                       bool skipGroupCheck);
    // True when the save's container was written into the group by this call.
    bool CopyWiiSaveToPC(const std::string& saveFolder, const std::string& groupFolder, bool move);
    bool RestoreWiiSaveToDevice(const std::string& container, const std::string& cardFolder);
    bool RestoreWiiSave(const std::string& container, const std::string& destinationFolder);
    bool RestorePSPSaveToFolder(const std::string& folder, const std::string& container);
    // Packs a video file into a video container beside it; false when the path names no folder or the
    // class cannot be made.
    bool CreatePSPVideo(const std::string& videoFile);
    bool UpdateWiiSaveInfo(const std::string& container, const std::string& title, const std::string& name,
                           const std::string& description);
    bool UpdateWiiSaveInfoCall(const std::string& container, const std::string& title,
                               const std::string& name, const std::string& description);
    // The info element UpdateSaveInfo takes, each value written with XML character references.
    static std::string BuildUpdateInfoText(const std::string& title, const std::string& name,
                                           const std::string& description);
    bool WriteSfiFile(const std::string& folder, const std::string& groupName, const std::string& typeText);
    // A new library group with its group file; used by the shell drops.
    bool CreateTypedGroup(const std::string& name, const std::string& typeText);

    // The create of a group's folder on the card, in place of the system's; gives the error it met.
    using FolderCreateStep = std::function<std::error_code(const std::filesystem::path& folder)>;
    void SetFolderCreateForTesting(FolderCreateStep create) { m_createFolder = std::move(create); }

    CopyRunState m_copy;
    ShellDropState m_drops;
    // The device profile's extension of converted video.
    std::string m_convertedExtension = ".avi";

private:
    std::string Text(TextKey key) const;
    // Why a copy to `path`, or the create of `path` (atCreate), failed with `error`, in plain words: the
    // refused-name text when a create failed and the name holds a character a card cannot take (the card's
    // own text on the card), the largest file the file system takes against the file's `size` for a file
    // too large, a write-protected card as such, else the system's own text; empty without an error.
    std::string FailureCause(const std::error_code& error, const std::string& path, bool atCreate,
                             std::optional<std::uint64_t> size = std::nullopt) const;
    // "The card takes no file larger than 4.0 GB (4294967295 bytes); this file is 4.1 GB."
    std::string LargestFileText(std::uint64_t largest, std::optional<std::uint64_t> size) const;
    // The largest file the card folder takes, asked of the system once a run.
    std::optional<std::uint64_t> CardLargestFile(const std::string& cardFolder);
    // The box's text: the first line, then the cause on a line of its own when there is one.
    static std::string WithCause(const std::string& text, const std::string& cause);
    // False, after its message, when the file is larger than the file system of the card folder takes.
    bool FitsCardFileSystem(const std::string& file, const std::string& cardFolder);
    MediaKind ViewKind() const;
    bool InView(MediaKind kind) const { return ViewKind() == kind; }
    std::string LibraryFolder() const;
    std::string DefaultGroupFolder(MediaKind kind) const;
    // The group file's type text, read as a group that may be written to; empty (after a message) when
    // it cannot be.
    std::string ReadGroupType(const std::string& groupFolder, const std::string& groupName);
    // The steps of one file to the device: a library folder made on the card; a video the card cannot
    // play restored or converted first (nothing when the copy goes on, else CopyFileToDevice's result);
    // the copy itself with a video's thumbnail.
    bool EnterDeviceFolder(const std::string& name, const std::string& destinationFolder);
    std::optional<bool> ConvertBeforeCopy(std::string& source, std::string& name,
                                          const std::string& destinationFolder, CopyMode copyMode);
    bool CopyWithThumbnail(const std::string& source, const std::string& name,
                           const std::string& destinationFolder, const std::string& groupSubfolder);
    // The copy of the thumbnail that goes with a copied video.
    void CopyThumbnail(const std::string& source, const std::string& destinationFolder,
                       const std::string& name, bool move);
    // The selected PC rows gathered into the item list; false (after the message) when one does not fit.
    bool GatherPCItems();
    // Stops a run whose card filled up: the message, the progress window closed, the device list rebuilt
    // when the run wrote something.
    void StopCardFull();
    std::string TargetDeviceSubfolder(bool fromDrop, int dropRow);
    std::string TargetPCGroup(bool useGivenRow, int targetRow);
    bool MoveWiiSaveToPC(const std::string& item, const std::string& groupFolder, bool move,
                         std::vector<std::string>& movedFolders);
    bool RemoveMovedFolders(const std::vector<std::string>& movedFolders, bool cardChanged);
    std::uint64_t ItemsKb(bool videoView) const;
    bool CopyItemToDevice(size_t i, bool last, const std::string& deviceFolder,
                          const std::string& targetSubfolder, bool videoView);
    bool FolderToGroup(const std::string& folder, bool move, std::vector<std::string>& movedFolders);
    // Whether the container in the group lists every file of the save folder.
    bool ContainerHoldsFolder(const std::string& container, const std::string& saveFolder);
    void ShowContainerError(int32_t error, TextKey prefix, bool withPrefix);

    CDeviceMedia& m_media;
    DeviceMediaHost& m_host;
    MediaCopyHost& m_copyHost;
    // The copy poll's copier while it runs.
    CFileCopyThread* m_runningCopier = nullptr;
    FolderCreateStep m_createFolder;
};
