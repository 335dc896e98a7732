/*
 * Finds the memory cards among the drives, keeps one as the current device, tracks its free space
 * and prepares or formats cards. OnDeviceTimer first polls for drives that hold a media folder,
 * then offers to prepare a removable drive that has none, then keeps the current device or takes
 * the first detected one. These steps share m_drives and need that order, since the later ones
 * read the list the first has just rebuilt. FormatDevice, reached from the offer or from the
 * user's command, empties the media folders, makes them anew and then polls and selects again
 * itself.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <chrono>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "platform/fs/Drives.h"
#include "platform/fs/Path.h"
#include "platform/text/Text.h"

namespace
{

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// The root "/" gives "/WiiGaldric/", not "//WiiGaldric/": every "/" at the root's end goes.
std::string DeviceFolderOf(const std::string& driveRoot, const std::string& deviceRoot)
{
    std::string root = driveRoot;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + deviceRoot;
}

bool IsLink(const stdfs::path& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Removes a file, or a link as itself; a read-only file is made writable first.
bool RemoveFile(const stdfs::path& path, bool isLink)
{
    // A link is left out here so that the file it points at keeps its permissions.
    if (!isLink)
        ClearReadOnly(path);
    return ::unlink(path.c_str()) == 0;
}

constexpr const char* MEDIA_WORDS[3] = {"MUSIC", "PHOTO", "VIDEO"};

} // namespace

bool CDeviceMedia::PollDeviceDrives(const std::string& rootText)
{
    m_drives.m_detectedDevices.clear();
    for (const platform::fs::Drive& drive : platform::fs::Drives())
    {
        const std::string candidate = DeviceFolderOf(drive.root.string(), rootText);
        if (IsDeviceDrive(candidate))
            m_drives.m_detectedDevices.push_back(candidate);
    }
    return true;
}

// One of the three media folders is enough to make a drive a device. The path must end in a slash,
// because the folder word is appended directly.
bool CDeviceMedia::IsDeviceDrive(const std::string& devicePath)
{
    bool found = false;
    for (const char* word : MEDIA_WORDS)
        found = FolderExists(devicePath + word) || found;
    return found;
}

// Reads the figures of the whole drive, or of the path itself when no drive is found for it. On
// failure the total becomes TOTAL_BYTES_UNKNOWN and the free figures keep their last values. The
// result is true either way, so it does not report a failure.
bool CDeviceMedia::GetDriveFreeSpace(const std::string& path)
{
    const auto root = DriveRootText(path);
    const std::string drive = root ? *root : path;
    const auto space = drive.empty() ? std::nullopt : platform::fs::GetDiskSpace(drive);
    if (space)
    {
        m_drives.m_freeBytes = space->available;
        m_drives.m_totalBytes = space->total;
        m_drives.m_totalFreeBytes = space->free;
        return true;
    }
    if (!drive.empty())
        m_host.ShowMessage(Text(TextKey::PSPMemoryStickCalculationFailed) + " " + drive);
    m_drives.m_totalBytes = TOTAL_BYTES_UNKNOWN;
    return true;
}

// The shifts round down: 1572864 free bytes give "1536 KB (1 MB)".
std::string CDeviceMedia::FreeSpaceText() const
{
    const auto kb = static_cast<unsigned long long>(m_drives.m_freeBytes >> 10);
    const auto mb = static_cast<unsigned long long>(m_drives.m_freeBytes >> 20);
    return platform::text::Format("%llu KB (%llu MB)", kb, mb);
}

// Gives the used part in percent: 1000 KB in total with 250 KB free gives 75. A total of 0, as set
// when there is no card, is replaced by TOTAL_BYTES_UNKNOWN. A total below 1 KB counts as full,
// which avoids a division by zero.
int CDeviceMedia::UsedShare() const
{
    const std::uint64_t total = m_drives.m_totalBytes == 0 ? TOTAL_BYTES_UNKNOWN : m_drives.m_totalBytes;
    const std::uint64_t totalKb = total >> 10;
    const std::uint64_t freeKb = m_drives.m_freeBytes >> 10;
    if (totalKb == 0)
        return 100;
    // The subtraction below is unsigned and would wrap if the free space exceeded the total.
    if (freeKb >= totalKb)
        return 0;
    return static_cast<int>((totalKb - freeKb) * 100 / totalKb);
}

// Compares with the free space last read, not with the drive as it is now, so GetDriveFreeSpace
// has to run for this card first. Sizes are rounded down to whole KB, and a file whose size cannot
// be read counts as 0 KB.
bool CDeviceMedia::CheckDeviceSpace(const std::string& path) const
{
    std::uint64_t neededKb = 0;
    if (IsFolderName(path))
        neededKb = GetFolderSize(path) / 1024;
    else if (const auto size = platform::fs::FileSize(platform::fs::MatchCase(path)))
        neededKb = *size / 1024;
    return (m_drives.m_freeBytes >> 10) >= neededKb;
}

std::optional<std::uint64_t> CDeviceMedia::LargestFileOn(const std::string& folder) const
{
    const stdfs::path real = platform::fs::MatchCase(folder);
    return m_largestFile ? m_largestFile(real) : platform::fs::LargestFileIn(real);
}

// A plain prefix comparison that respects case. Without a drive the current folder serves as the
// root; an empty root is refused because every path would start with it.
bool CDeviceMedia::IsOnCard(const std::string& path) const
{
    const CardLocation& card = m_drives.m_currentDevice;
    const std::string root = card.Drive() ? *card.Drive() : card.Folder();
    return !root.empty() && path.rfind(root, 0) == 0;
}

std::string CDeviceMedia::ErrorText(const std::error_code& error, const std::string& path) const
{
    if (error == std::errc::read_only_file_system && IsOnCard(path))
        return Text(TextKey::PSPCardWriteProtected) + " (" + error.message() + ")";
    return error.message();
}

// Creates the last level alone, so the parent must exist. The directory test comes first because
// create_directory returns false for a folder that is already there.
bool CDeviceMedia::EnsureFolder(const std::string& path)
{
    const stdfs::path folder = platform::fs::MatchCase(path);
    std::error_code ec;
    if (stdfs::is_directory(folder, ec))
        return true;
    return stdfs::create_directory(folder, ec) && !ec;
}

bool CDeviceMedia::EnsureDeviceFolder(const std::string& path)
{
    if (FolderHasEntries(path))
        return true;
    std::error_code ec;
    if (stdfs::create_directory(platform::fs::MatchCase(path), ec) && !ec)
        return true;
    m_host.ShowMessage(Text(TextKey::FailedToCreateFolder));
    return false;
}

bool CDeviceMedia::DeleteWithProgress(const stdfs::path& folder, const platform::fs::Entry& file)
{
    const std::string text = Text(TextKey::PSPDeleting) + " " + file.name;
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
    return RemoveFile(folder / file.name, file.isLink);
}

// Deletes the files directly in the folder, passes over subfolders and stops at the first file
// that will not go. Links are listed as themselves, so the link is removed and its target stays.
bool CDeviceMedia::DeleteFolderFiles(const std::string& folder)
{
    std::error_code ec;
    const stdfs::path real = platform::fs::MatchCase(folder);
    for (const platform::fs::Entry& e :
         platform::fs::ListFolder(real, ec, platform::fs::LinkHandling::AsThemselves))
    {
        if (e.isFolder)
            continue;
        if (!DeleteWithProgress(real, e))
            return false;
    }
    return true;
}

// Removes the files, one level of subfolders and then the folder itself, so a caller that needs
// the folder has to create it again. A folder that does not exist counts as done; false means that
// something could not be listed or removed.
bool CDeviceMedia::DeleteDeviceFolderContents(const std::string& folder)
{
    const stdfs::path real = platform::fs::MatchCase(folder);
    // A media folder that is a link is removed as a link; what it points at is not the card's.
    if (IsLink(real))
        return ::unlink(real.c_str()) == 0;
    std::error_code ec;
    if (!stdfs::exists(real, ec))
        return true;
    const std::vector<platform::fs::Entry> entries =
        platform::fs::ListFolder(real, ec, platform::fs::LinkHandling::AsThemselves);
    if (ec)
        return false;
    bool complete = true;
    for (const platform::fs::Entry& e : entries)
    {
        if (e.isFolder)
        {
            DeleteFolderFiles((real / e.name).string());
            // rmdir takes away empty folders and nothing else, so it also checks the work of
            // DeleteFolderFiles: a file or deeper folder still inside makes it fail. That ends the
            // loop, whereas a single file that resists lets the others go on.
            if (::rmdir((real / e.name).c_str()) != 0)
            {
                complete = false;
                break;
            }
            continue;
        }
        if (!DeleteWithProgress(real, e))
            complete = false;
    }
    if (::rmdir(real.c_str()) != 0)
        complete = false;
    return complete;
}

// Works on the drive of the current device and does nothing without one. A folder that cannot be
// created ends the run at once; one that cannot be emptied is noted, and the run goes on and names
// it at the end. With keepSaves set, the save folders are created if needed but not emptied.
void CDeviceMedia::FormatDevice(bool keepSaves)
{
    const auto driveRoot = m_drives.m_currentDevice.Drive();
    if (!driveRoot)
        return;
    const std::string root = DeviceFolderOf(*driveRoot, m_profile.deviceRoot);
    m_drives.m_currentDevice.Set(root);

    ProgressGuard progress(m_host);
    m_host.ProgressCaption(Text(TextKey::PSPFormattingFiles));
    m_host.ProgressBegin(1);
    const auto failed = [this] { m_host.ShowMessage(Text(TextKey::FailedToCreateFolder)); };
    if (!EnsureFolder(platform::fs::WithoutTrailingSlash(root)))
        return failed();

    std::vector<std::string> notEmptied;
    for (const char* word : MEDIA_WORDS)
    {
        const std::string folder = root + word;
        if (!DeleteDeviceFolderContents(folder))
            notEmptied.push_back(folder);
        m_host.ProgressStatus(Text(TextKey::PSPFormattingFiles));
        m_host.ProgressLabel(Text(TextKey::PSPFormattingFiles) + " " + word);
        if (std::string_view(word) != "MUSIC")
            m_host.ProgressNext();
        m_host.Wait(500ms);
        if (std::string_view(word) == "VIDEO")
            m_host.ProgressClose();
        // The folder was removed with its contents, so it is made again here. If it could not be
        // removed it still exists, EnsureFolder accepts it and the formatting continues.
        if (!EnsureFolder(folder))
            return failed();
        if (std::string_view(word) != "VIDEO")
        {
            m_host.ProgressCaption(Text(TextKey::PSPFormattingFiles));
            m_host.ProgressBegin(1);
        }
    }

    // The path is made one level at a time, parent first, because create_directory makes a single
    // level. MatchCase is applied to each finished level before the next is added.
    std::string saves = *driveRoot + "private";
    if (!EnsureDeviceFolder(saves))
        return;
    saves = platform::fs::MatchCase(saves).string() + "/wii";
    if (!EnsureDeviceFolder(saves))
        return;
    saves = platform::fs::MatchCase(saves).string() + "/title";
    if (!EnsureDeviceFolder(saves))
        return;
    if (!keepSaves)
    {
        m_host.ProgressCaption(Text(TextKey::PSPFormattingFiles));
        m_host.ProgressBegin(1);
        if (!DeleteDeviceFolderContents(saves))
            notEmptied.push_back(saves);
        m_host.ProgressStatus(Text(TextKey::PSPFormattingFiles));
        m_host.ProgressLabel(Text(TextKey::PSPFormattingFiles) + " private/wii/title");
        m_host.ProgressNext();
        m_host.Wait(500ms);
        m_host.ProgressClose();
        if (!EnsureFolder(saves))
            return failed();
    }
    m_host.ProgressClose();

    if (!notEmptied.empty())
    {
        std::string text;
        for (const std::string& folder : notEmptied)
            text += (text.empty() ? "" : "\n") + Text(TextKey::PSPFailedToDeleteFolder) + " " + folder;
        m_host.ShowMessage(text);
    }
    PollDeviceDrives(m_profile.deviceRoot);
    SelectCurrentDevice();
}

// Has to run before FormatDevice, which creates the very folder this looks for. Without that
// folder there is nothing to ask about, and the answer is false.
bool CDeviceMedia::AskKeepSaves(const std::string& driveRoot)
{
    if (!FolderExists(platform::fs::WithTrailingSlash(driveRoot) + "private/wii/title"))
        return false;
    return m_host.AskYesNo(Text(TextKey::RemoveandRestoreWiiSaveData));
}

// Asks for a removable drive and then for a confirmation before anything is deleted. Once the
// choice has been offered, the list is refreshed at the end even if the user declines.
void CDeviceMedia::OnFormatMemoryStick()
{
    FlagGuard dialogOpen(m_drives.m_cardDialogOpen);
    std::vector<std::string> drives;
    for (const platform::fs::Drive& drive : platform::fs::Drives())
        if (drive.kind == platform::fs::DriveKind::Removable)
            drives.push_back(platform::fs::WithoutTrailingSlash(drive.root.string()));
    if (drives.empty())
    {
        m_host.ShowMessage(Text(TextKey::PSPNoMemoryStickConnected));
        return;
    }
    DeviceMediaHost::ChooseRequest request;
    request.caption = Text(TextKey::PSPFormatStick_Title);
    request.message = Text(TextKey::ManualFormatCheatSavesDrives);
    request.okText = Text(TextKey::PSPFormatStick_OKCaption);
    request.cancelText = Text(TextKey::PSPFormatStick_CancelCaption);
    request.choices = drives;
    const std::optional<std::string> chosen = m_host.Choose(request);
    if (chosen && m_host.AskYesNo(Text(TextKey::PSPFormatContinue)))
    {
        m_drives.m_currentDevice.Set(*chosen);
        const bool keepSaves = AskKeepSaves(*chosen);
        // FormatDevice takes its target from the current device, so this line directs it to the
        // chosen drive.
        m_drives.m_currentDevice.Set(DeviceFolderOf(*chosen, m_profile.deviceRoot));
        FormatDevice(keepSaves);
    }
    RefreshDeviceList(false);
}

// Adds to m_prepareCandidates without emptying it, so the caller clears the list first. Drives
// that are not removable, or whose space cannot be read, are passed over.
bool CDeviceMedia::FindUnpreparedCards()
{
    for (const platform::fs::Drive& drive : platform::fs::Drives())
    {
        if (drive.kind != platform::fs::DriveKind::Removable)
            continue;
        const std::string root = platform::fs::WithTrailingSlash(drive.root.string());
        // A readable removable volume that is not a device yet.
        if (platform::fs::GetDiskSpace(root) && !IsDeviceDrive(DeviceFolderOf(root, m_profile.deviceRoot)))
            m_drives.m_prepareCandidates.push_back(root);
    }
    return !m_drives.m_prepareCandidates.empty();
}

// The candidates are renewed before the test for an open dialog, because the notice in the device
// list depends on them too. The result is true on each path and says nothing about the outcome.
bool CDeviceMedia::OfferPrepareCard()
{
    if (!m_drives.m_detectedDevices.empty())
        return true;
    m_drives.m_prepareCandidates.clear();
    if (!FindUnpreparedCards())
        return true;
    if (m_drives.m_prepareOfferOpen || m_drives.m_cardDialogOpen)
        return true;
    // A refusal at either question leaves this flag set, so later timer ticks do not ask again; it
    // is cleared after a format.
    m_drives.m_prepareOfferOpen = true;
    FlagGuard dialogOpen(m_drives.m_cardDialogOpen);

    DeviceMediaHost::ChooseRequest request;
    request.caption = Text(TextKey::PSPFormatStick_Title);
    request.message = Text(TextKey::PSPFormatStick_FormatMessage);
    request.okText = Text(TextKey::PSPFormatStick_OKCaption);
    request.cancelText = Text(TextKey::PSPFormatStick_CancelCaption);
    request.choices = m_drives.m_prepareCandidates;
    const std::optional<std::string> chosen = m_host.Choose(request);
    if (!chosen)
    {
        SelectCurrentDevice();
        return true;
    }
    if (!m_host.AskYesNo(Text(TextKey::PSPFormatAutoDetect)))
        return true;
    const bool keepSaves = AskKeepSaves(*chosen);
    const std::string root = platform::fs::WithTrailingSlash(*chosen);
    EnsureFolder(root + m_profile.deviceFolderName);
    m_drives.m_currentDevice.Set(root + m_profile.deviceFolderName + "/");
    FormatDevice(keepSaves);
    // The card was current before it was prepared, so choosing the device shows nothing new: its list and
    // free space are read here, as after the format command.
    RefreshDeviceList(false);
    m_drives.m_prepareOfferOpen = false;
    return true;
}

// Reduces a path on a card to its device root, so that a media folder and the root above it
// compare equal. A path without a drive comes back unchanged.
std::string CDeviceMedia::DeviceRootOf(const std::string& path) const
{
    const auto root = DriveRootText(path);
    return root ? DeviceFolderOf(*root, m_profile.deviceRoot) : path;
}

// Drops the current device if it is no longer detected and then takes the first detected one. With
// none detected the space figures become 0 and the list shows a notice. Each time a device has to
// be chosen anew, the view and the described row are reset as well.
bool CDeviceMedia::SelectCurrentDevice()
{
    std::string copy = m_drives.m_currentDevice.Folder();
    const MediaKind view = ViewKind();
    if (view == MediaKind::Video || view == MediaKind::SaveData)
        copy = DeviceRootOf(copy);
    if (!copy.empty())
    {
        const std::string root = DeviceRootOf(copy);
        bool detected = false;
        for (const std::string& device : m_drives.m_detectedDevices)
            detected = detected || platform::text::EqualsNoCase(device, root);
        // The drive is looked up afresh: a stored folder read before its card was mounted finds its drive
        // now rather than being dropped for another card.
        if (!detected || !m_drives.m_currentDevice.FindDriveAgain())
            m_drives.m_currentDevice.Clear();
    }
    if (m_drives.m_currentDevice.Empty())
    {
        if (!m_drives.m_detectedDevices.empty())
        {
            m_drives.m_currentDevice.Set(m_drives.m_detectedDevices.front());
            GetDriveFreeSpace(m_drives.m_currentDevice.Folder());
        }
        else
        {
            m_drives.m_freeBytes = 0;
            m_drives.m_totalBytes = 0;
        }
        m_host.FreeSpaceChanged();
        if (!m_drives.m_detectedDevices.empty())
            RefreshDeviceList(false);
        else
            ShowDeviceNotice(m_drives.m_prepareCandidates.empty() ? TextKey::PSPNoMemoryStickConnected
                                                                  : TextKey::PSPNoMemoryStickFormatted);
        m_device.m_deviceView.clear();
        m_details.m_describedRow = -1;
        return true;
    }
    // The details are shown again just when the selection has moved, and not while a description
    // is under way, so repeated timer ticks do not redo the work.
    if (m_device.m_deviceView.empty() && !m_details.m_describing)
    {
        const std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
        if (!selected.empty() && selected.front() != m_details.m_describedRow)
            ShowPCItemDetails(selected.front());
    }
    return true;
}

// With a card dialog open the tick ends before the selection, so the current device does not
// change underneath the dialog. The drives have been polled by then.
bool CDeviceMedia::OnDeviceTimer()
{
    PollDeviceDrives(m_profile.deviceRoot);
    OfferPrepareCard();
    if (m_drives.m_cardDialogOpen)
        return false;
    SelectCurrentDevice();
    return true;
}

// Runs the creating half of WiiSaveInfo for each folder among the card's saves. False means that
// the path has no drive or that the save folder could not be listed.
bool CDeviceMedia::PrepareDeviceNames(const std::string& devicePath)
{
    if (!DriveRootText(devicePath))
        return false;
    const std::string folder = MakeDeviceFolderPath(MediaKind::SaveData, devicePath);
    std::error_code ec;
    const std::vector<platform::fs::Entry> entries = platform::fs::ListFolder(folder, ec);
    if (ec)
        return false;
    for (const platform::fs::Entry& e : entries)
        if (e.isFolder)
            WiiSaveInfo(folder + e.name, false);
    return true;
}
