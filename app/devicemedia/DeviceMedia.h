#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/devicemedia/CardLocation.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/devicemedia/MediaKinds.h"
#include "app/ui/TextTable.h"

class CWiiSaveClass;

namespace platform::settings
{
class Store;
}

namespace platform::xml
{
class Document;
}

namespace platform::fs
{
struct Entry;
}

// The edition's device profile and the data folder, as the application object and the main dialog hold
// them.
struct DeviceProfile
{
    std::filesystem::path dataFolder;            // CMainDlg::m_dataFolder
    std::string deviceRoot = "/WiiGaldric/";     // CMainApp::m_deviceRoot: follows a drive's root
    std::string deviceFolderName = "WiiGaldric"; // CMainApp::m_deviceFolderName
    std::string saveExtension = ".qdw";          // the save-container extension
};

// Total bytes when the free-space query failed.
inline constexpr std::uint64_t TOTAL_BYTES_UNKNOWN = 0xFFFFFFFFu;

// The drives, the current device and its free space.
struct DeviceDrives
{
    explicit DeviceDrives(CardLocation& currentDevice) : m_currentDevice(currentDevice) {}

    // Device folders ("<mount point>/WiiGaldric/") of the drives the last poll accepted, in drive order.
    std::vector<std::string> m_detectedDevices;
    // The current device: its device folder, or the folder of the view on its drive, with that drive;
    // empty without a device. The folder always ends in "/". Held by the main dialog, which stores it at
    // exit.
    CardLocation& m_currentDevice;
    std::uint64_t m_freeBytes = 0;
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_totalFreeBytes = 0;
    // Roots ("<mount point>/") of removable drives that may be prepared.
    std::vector<std::string> m_prepareCandidates;
    // An offer to prepare a card was made and no prepare has finished since: no further offer.
    bool m_prepareOfferOpen = false;
    // The format command or the offer shows its dialogs: the device timer leaves the device alone.
    bool m_cardDialogOpen = false;
};

struct DeviceEntry
{
    std::string name;    // the file or folder name on the card
    std::string display; // the row text: the save's title, or the name
    bool open = false;
    bool folder = false;
    bool child = false; // a file inside a folder of the media folder
};

// The device folder model: the folder of the card the device list shows.
struct DeviceFolderModel
{
    // The type text of the view (as a group file wrote it), empty at the top level.
    std::string m_deviceView;
    std::vector<DeviceEntry> m_entries;
    std::vector<ListRow> m_rows;
    std::vector<std::string> m_openDeviceFolders;
    bool m_firstNotice = false;
    int m_unknownGameCount = 0;
};

struct PcEntry
{
    std::string name;    // the group's folder name, or the item's file name
    std::string display; // the row text: the name, or a container's title
    bool open = false;
    bool group = false;
};

// The PC library model: the save library below "<data folder>/Saves/".
struct PcLibraryModel
{
    std::vector<PcEntry> m_entries;
    std::vector<ListRow> m_rows;
    std::vector<std::string> m_openPCGroups;
    std::vector<std::string> m_forgetPCGroups;
    // The default groups and their type texts, index for index.
    std::vector<std::string> m_defaultGroupNames;
    std::vector<std::string> m_defaultGroupTypes;
};

// What the last container and the last save folder of the card said about themselves.
struct SaveInfoFields
{
    std::string m_containerTitle;
    std::string m_containerName;
    std::string m_containerDescription;
    std::string m_infoTitle;
    std::string m_infoName;
    std::string m_infoDescription;
    std::string m_lastContainerError;
};

// The Wii game-id list: codes and names, index for index.
struct WiiGameList
{
    std::vector<std::string> codes;
    std::vector<std::string> names;
};

struct WiiGameListState
{
    std::filesystem::path m_wiiGameListPath;
    std::string m_lastRomUpdate;
    // Replaced as a whole under the lock, so a look-up sees the old or the new pair of lists.
    mutable std::mutex m_lock;
    std::shared_ptr<const WiiGameList> m_lists = std::make_shared<WiiGameList>();
};

// The detail lists below the browsing lists and the preview.
struct ItemDetailsState
{
    std::vector<std::string> m_detailRows; // the PC detail list (control 1032)
    std::vector<std::string> m_descRows;   // the device detail list (control 1033)
    std::string m_previewPhotoPath;
    std::string m_previousPreviewPath;
    bool m_previewReload = false;
    bool m_photoGroup = false;
    int m_previewCounter = 0;
    // The canvas's place without a picture: the skin's frame.
    PreviewRect m_previewBox;
    // The PC row described last since the device view lost its type; -1 for none.
    int m_describedRow = -1;
    bool m_describing = false;
};

// The card and the PC save library: finding the card, preparing and formatting it, the device folder
// model and the PC library model with their list rows, save titles, the detail lists and the preview.
// Runs on the user-interface thread, except LoadWiiGameList.
class CDeviceMedia final
{
public:
    // `currentDevice` is the card location the caller holds; without one the model holds its own.
    CDeviceMedia(DeviceMediaHost& host, DeviceProfile profile, platform::settings::Store* settings = nullptr,
                 CardLocation* currentDevice = nullptr);
    CDeviceMedia(const CDeviceMedia&) = delete;
    CDeviceMedia& operator=(const CDeviceMedia&) = delete;

    const DeviceProfile& Profile() const { return m_profile; }
    // After a language load: the type texts of the language file and the current language.
    void LoadKindTexts(const std::filesystem::path& languageFile);
    void TextsChanged();
    const CMediaKinds& Kinds() const { return m_kinds; }
    std::filesystem::path SavesFolder() const;

    // Drives and the current device.
    bool PollDeviceDrives(const std::string& rootText);
    bool IsDeviceDrive(const std::string& devicePath);
    bool GetDriveFreeSpace(const std::string& path);
    void OnFormatMemoryStick();
    void FormatDevice(bool keepSaves);
    bool DeleteDeviceFolderContents(const std::string& folder);
    bool EnsureFolder(const std::string& path);
    bool EnsureDeviceFolder(const std::string& path);
    bool FindUnpreparedCards();
    bool OfferPrepareCard();
    bool SelectCurrentDevice();
    // The device timer's work: the drive poll, the prepare offer and the choice of the current device.
    // False while the format command or the offer shows its dialogs: the timer then does nothing further.
    bool OnDeviceTimer();
    // What the free-space display shows.
    std::string FreeSpaceText() const;
    int UsedShare() const;
    bool CheckDeviceSpace(const std::string& path) const;
    // The largest file, in bytes, that the file system holding the folder takes; none when it sets no
    // limit the program knows of.
    std::optional<std::uint64_t> LargestFileOn(const std::string& folder) const;
    // Whether the path lies on the current card's drive (in its folder while the drive is not known).
    bool IsOnCard(const std::string& path) const;
    // The system's error about the path in a user's words: a card that refuses every write is said to be
    // write-protected, with the system's text after it; otherwise the system's text.
    std::string ErrorText(const std::error_code& error, const std::string& path) const;
    bool PrepareDeviceNames(const std::string& devicePath);

    // The device folder model and the device list.
    std::string MakeDeviceFolderPath(MediaKind kind, const std::string& path) const;
    bool ScanDevice();
    bool ScanDeviceMediaFolder(const std::string& folder, MediaKind kind);
    static bool FitsDeviceFolder(MediaKind kind, const std::string& name);
    bool BuildDeviceTree(bool restoreOpenFolders);
    bool ShowDeviceFolderForType(const std::string& groupFile);
    bool ToggleDeviceFolder(const std::string& name);
    bool WasDeviceFolderOpen(const std::string& name) const;
    bool RefreshDeviceList(bool restoreOpenFolders);
    bool RememberOpenDeviceFolders();
    bool WiiSaveInfo(const std::string& path, bool read);
    // Empties the device list and shows one notice row.
    void ShowDeviceNotice(TextKey notice);
    int GetDeviceGroupRow(int row) const;
    bool IsDeviceChildRow(int row) const;
    // The card path of a device row: folder, file, or file inside a folder; empty for a notice.
    std::string DeviceRowPath(int row) const;
    int GetDeviceFolderChildrenHeight(int row, int rowHeight) const;

    // The save library and the PC list.
    bool EnsureSaveGroups();
    bool ScanSaveLibrary(bool insertGroupRows);
    bool ScanSaveGroup(const std::string& folder);
    int GetGroupTypeCode(int index);
    bool InsertPCRows();
    bool RefreshPCList();
    bool RefreshPCListKeepOpen();
    void BeginPCRefresh();
    bool TogglePCGroup(const std::string& name);
    std::string FindGroupByDisplayName(const std::string& groupText, const std::string& itemText) const;
    std::string ReadSfiLine(const std::string& path);
    bool RememberOpenPCGroups();
    bool AddOpenPCGroup(const std::string& name);
    bool ReopenPCGroups();
    std::string GetFirstSelectedGroupType();
    std::string GetPCRowGroupType(int row);
    int GetPCGroupRow(int row) const;
    int GetGroupChildrenHeight(int row, int rowHeight) const;
    // The library path of a PC row: the group folder, or the item file; empty when it has none.
    std::string PCRowPath(int row) const;
    bool IsSaveGroupFolder(const std::string& name) const;
    bool IsDefaultGroup(const std::string& path, bool forDelete);
    bool GroupAccepts(const std::string& itemPath, const std::string& groupFolder);
    bool GroupAcceptsFile(const std::string& groupFile, const std::string& fileName);
    bool DeleteFolderFiles(const std::string& folder);

    // Save titles and the Wii game-id list.
    std::string ReadSaveInfoTitle(const std::string& folder);
    std::string GetSaveFolderTitle(const std::string& folder);
    std::string LookupWiiGameName(const std::string& folder);
    // The look-up with the folder's stored title already read.
    std::string LookupListedName(const std::string& folder, std::string title);
    // May run on a worker thread.
    bool LoadWiiGameList();
    // Stores a downloaded list when it is a game-id list, then loads it; a refused one leaves the file.
    // A downloaded list replaces the file only when it reads as a <games> document; `written` tells whether
    // the file was replaced (the lists are then read from it again).
    bool ReplaceWiiGameList(const std::string& bytes, bool* written = nullptr);
    void ReadLastRomUpdate();
    const std::string& LastRomUpdate() const { return m_games.m_lastRomUpdate; }
    const WiiGameListState& Games() const { return m_games; }
    bool IsKnownWiiGame(const std::string& folder);
    std::shared_ptr<const WiiGameList> GameList() const;
    // Makes the document anew and parses the text into it: true when it parsed, and for no text at all
    // (the document then stays empty).
    static bool CreateXmlDocument(platform::xml::Document& document, const std::string* text);

    // Wii save info through the console save class.
    int GetWiiSaveInfo(const std::string& container);
    int CreateWiiSaveInfo(const std::string& folder);
    // `reportMissing` false: an info file without its texts was reported already and is not again.
    bool BuildWiiSaveInfo(const std::string& folder, const std::string& infoPath, const std::string& title,
                          bool infoExists, bool reportMissing = true);

    // The detail lists and the preview.
    void ShowDeviceItemDetails(int row);
    void ShowPCItemDetails(int row);
    // Wraps a text into rows of at most `width` characters at its blanks.
    static std::vector<std::string> WrapText(const std::string& text, int width);
    // The device save's description: empty words dropped, and a line that is still empty when a word does
    // not fit stands as a row.
    static std::vector<std::string> WrapDescription(const std::string& text, int width);
    int WrapWidth(int control) const;
    void MakeListThumbnail(int row, bool fromPCList);
    bool EmptyTempImages();
    // The canvas's place for a picture of that size in the box.
    static PreviewRect FitPreview(const PreviewRect& box, ImageSize image);
    const ItemDetailsState& Details() const { return m_details; }

    // The models as callers see them (the game-id list and the details stand with their operations above);
    // they change only through the model's operations.
    const DeviceDrives& Drives() const { return m_drives; }
    const DeviceFolderModel& Device() const { return m_device; }
    const PcLibraryModel& Library() const { return m_pc; }
    const SaveInfoFields& Info() const { return m_info; }

    // The start-up's settings of the models: the device list starts empty and its first empty list asks
    // for a type; the preview's box, the game-id list file and the library's default groups with their
    // type texts; the preview forgets what it showed last.
    void StartDeviceList();
    void SetPreviewBox(const PreviewRect& box) { m_details.m_previewBox = box; }
    void SetWiiGameListPath(const std::filesystem::path& path) { m_games.m_wiiGameListPath = path; }
    void SetDefaultGroups(std::vector<std::string> names, std::vector<std::string> types);
    void ForgetPreview();
    // A list's rows are emptied before they are made anew.
    void ClearRows(ListKind list);
    // The type text of the device view, set without switching the view (a move inside the PC list takes
    // its group's type).
    void SetDeviceView(const std::string& typeText) { m_device.m_deviceView = typeText; }
    // The groups the next look at the open groups leaves out: the ones about to be deleted.
    void SetForgottenPCGroups(std::vector<std::string> groups) { m_pc.m_forgetPCGroups = std::move(groups); }
    // The container error shown last, and the container's texts forgotten before another one is read.
    void SetLastContainerError(std::string text) { m_info.m_lastContainerError = std::move(text); }
    void ForgetContainerTexts();

    // Tests set up what a card, a poll or a dialog would leave behind.
    void SetFreeSpaceForTesting(std::uint64_t freeBytes, std::uint64_t totalBytes);
    void SetDetectedDevicesForTesting(std::vector<std::string> devices);
    void SetPrepareCandidatesForTesting(std::vector<std::string> roots);
    void SetPrepareOfferOpenForTesting(bool open) { m_drives.m_prepareOfferOpen = open; }
    void SetCardDialogOpenForTesting(bool open) { m_drives.m_cardDialogOpen = open; }
    void SetCurrentDeviceForTesting(const std::string& folder) { m_drives.m_currentDevice.Set(folder); }
    void SetDeviceEntriesForTesting(std::vector<DeviceEntry> entries);
    void SetOpenDeviceFoldersForTesting(std::vector<std::string> folders);
    void SetLibraryEntriesForTesting(std::vector<PcEntry> entries);
    void SetLibraryRowsForTesting(std::vector<ListRow> rows);
    void SetDetailRowsForTesting(std::vector<std::string> rows);
    // The largest file of every folder's file system, in place of what the system says.
    using LargestFileStep = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;
    void SetLargestFileForTesting(LargestFileStep largest) { m_largestFile = std::move(largest); }

private:
    CardLocation m_ownCurrentDevice;
    DeviceDrives m_drives;
    DeviceFolderModel m_device;
    PcLibraryModel m_pc;
    SaveInfoFields m_info;
    WiiGameListState m_games;
    ItemDetailsState m_details;

    std::string Text(TextKey key) const;
    std::optional<std::string> DriveRootText(const std::string& path) const;
    std::string DeviceRootOf(const std::string& path) const;
    MediaKind ViewKind() const { return m_kinds.KindOf(m_device.m_deviceView); }
    bool SwitchDeviceView(const std::string& typeText);
    void AppendDeviceNotice();
    bool AskKeepSaves(const std::string& driveRoot);
    // One file of a folder being emptied: named in the progress window, then removed (a link as a link).
    bool DeleteWithProgress(const std::filesystem::path& folder, const platform::fs::Entry& file);
    // 1 read, 0 not read, -1 the console save class is missing.
    int ReadContainerInfo(const std::string& container);
    std::optional<std::string> ReadInfoTitle(const std::string& folder);
    void AddWrapped(std::vector<std::string>& rows, const std::string& text, int control);

    DeviceMediaHost& m_host;
    DeviceProfile m_profile;
    platform::settings::Store* m_settings;
    CMediaKinds m_kinds;
    // The save class of the library scan that runs, which every container of the scan is read with.
    CWiiSaveClass* m_scanSaveClass = nullptr;
    LargestFileStep m_largestFile;
};
