/*
 * Reads the files of the current device folder and turns them into the rows of the device list.
 * ScanDevice fills m_entries with each folder directly followed by its files, and BuildDeviceTree
 * derives m_rows from that order, leaving out what lies in closed folders. A row keeps the index
 * of its entry, from which DeviceRowPath finds the path again, so the rows have to be rebuilt
 * whenever the entries are scanned anew. SwitchDeviceView does this for another file type, and
 * RefreshDeviceList repeats it for the present one with progress and a new reading of the free
 * space.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <chrono>
#include <system_error>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/SfiFile.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

using namespace std::chrono_literals;

bool IsMediaKind(MediaKind kind)
{
    return kind == MediaKind::Music || kind == MediaKind::Photo || kind == MediaKind::Video;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Counts the indented rows after the given one, up to the next top-level row, and allows half a
// row height for each: three children at 20 give 30. A negative row or one past the end gives 0.
int ChildrenHeight(const std::vector<ListRow>& rows, int row, int rowHeight)
{
    if (row < 0)
        return 0;
    int count = 0;
    for (size_t i = static_cast<size_t>(row) + 1; i < rows.size() && rows[i].indent != 0; ++i)
        ++count;
    return count * rowHeight / 2;
}

} // namespace

// Starts from the drive of the path, so a path anywhere on the card will do, and a change from
// VIDEO to MUSIC does not nest one in the other. The result ends in a slash, which lets callers
// append a name directly.
std::string CDeviceMedia::MakeDeviceFolderPath(MediaKind kind, const std::string& path) const
{
    const std::string drive = DriveRootText(path).value_or(path);
    switch (kind)
    {
    case MediaKind::SaveData:
        return drive + "private/Wii/title/";
    case MediaKind::Music:
    case MediaKind::Photo:
    case MediaKind::Video:
        return drive + m_profile.deviceFolderName + "/" + std::string(DeviceFolderWord(kind)) + "/";
    default:
        return drive + m_profile.deviceFolderName + "/";
    }
}

// Also moves the current device to the folder of the view. No drive, or a view without a kind,
// leaves the entries empty and still returns true; false means that the folder could not be
// listed.
bool CDeviceMedia::ScanDevice()
{
    m_device.m_unknownGameCount = 0;
    m_device.m_entries.clear();
    if (!m_drives.m_currentDevice.Drive())
        return true;
    const MediaKind kind = ViewKind();
    // A type that names no kind keeps to the device folder: no text of a group file becomes a card path.
    m_drives.m_currentDevice.Set(MakeDeviceFolderPath(kind, m_drives.m_currentDevice.Folder()));
    if (kind == MediaKind::None || kind == MediaKind::Other)
        return true;

    const std::string folder = m_drives.m_currentDevice.Folder();
    // Temporaries of copies that a killed run or a power cut interrupted go; a running copy's stay.
    platform::fs::RemoveStaleTemporaries(folder);
    std::error_code ec;
    const std::vector<platform::fs::Entry> entries = platform::fs::ListFolder(folder, ec);
    if (ec)
        return false;
    for (const platform::fs::Entry& e : entries)
    {
        if (kind == MediaKind::SaveData)
        {
            if (e.isFolder)
                m_device.m_entries.push_back(
                    {e.name, GetSaveFolderTitle(folder + e.name), false, false, false});
            continue;
        }
        if (e.isFolder)
        {
            // The folder goes in before its files, because BuildDeviceTree assigns children by
            // order. The result of the inner scan is not used: a subfolder that cannot be read
            // appears without files.
            m_device.m_entries.push_back({e.name, e.name, false, true, false});
            ScanDeviceMediaFolder(folder + e.name, kind);
            continue;
        }
        // At the top level the video view takes .mov and .avi files alone; files in subfolders are
        // judged by GetFileCategory.
        const bool fits = kind == MediaKind::Video ? FitsDeviceFolder(kind, e.name)
                                                   : GetFileCategory(e.name, false, false, false) == kind;
        if (fits)
            m_device.m_entries.push_back({e.name, e.name, false, false, false});
    }
    return true;
}

// Folders deeper down are left out, so the tree has two levels. The kind comes from ViewKind, not
// from the second parameter.
bool CDeviceMedia::ScanDeviceMediaFolder(const std::string& folder, MediaKind)
{
    const MediaKind view = ViewKind();
    const bool videoOption = view == MediaKind::Video;
    platform::fs::RemoveStaleTemporaries(folder);
    std::error_code ec;
    const std::vector<platform::fs::Entry> entries = platform::fs::ListFolder(folder, ec);
    if (ec)
        return false;
    for (const platform::fs::Entry& e : entries)
        if (!e.isFolder && GetFileCategory(e.name, false, videoOption, false) == view)
            m_device.m_entries.push_back({e.name, e.name, false, false, true});
    return true;
}

bool CDeviceMedia::FitsDeviceFolder(MediaKind kind, const std::string& name)
{
    return kind == MediaKind::Video && (MatchExtension4(name, ".mov") || MatchExtension4(name, ".avi"));
}

// Appends to m_rows, so the caller clears them first. openMarker carries the state of the last
// folder to the files after it: an open A with a.jpg and a closed B with b.jpg give the rows A,
// a.jpg and B.
bool CDeviceMedia::BuildDeviceTree(bool restoreOpenFolders)
{
    const MediaKind kind = ViewKind();
    const int category = KindImage(kind);
    bool openMarker = false;
    for (size_t i = 0; i < m_device.m_entries.size(); ++i)
    {
        DeviceEntry& e = m_device.m_entries[i];
        const int entry = static_cast<int>(i);
        if (kind == MediaKind::SaveData)
        {
            std::string text = Trimmed(e.display);
            if (text.empty())
                text = Text(TextKey::UnknownGame);
            m_device.m_rows.push_back({text, category, 0, entry});
            continue;
        }
        if (!IsMediaKind(kind))
            continue;
        if (e.folder)
        {
            // A scan enters folders as closed, so this is what carries the open ones over a
            // refresh.
            if (restoreOpenFolders && WasDeviceFolderOpen(e.display))
                e.open = true;
            openMarker = e.open;
            m_device.m_rows.push_back({e.display, e.open ? IMAGE_OPEN : IMAGE_CLOSED, 0, entry});
        }
        else if (!e.child)
        {
            m_device.m_rows.push_back({e.display, category, 0, entry});
            openMarker = false;
        }
        else if (openMarker)
        {
            m_device.m_rows.push_back({e.display, category, 1, entry});
        }
    }
    if (m_device.m_rows.empty())
        AppendDeviceNotice();
    m_host.RowsChanged(ListKind::Device);
    return true;
}

// With a device present the first notice asks for a file type and later ones say that none was
// found. Without a device the text depends on whether a card waits to be prepared. The entry index
// -1 marks a row with no file behind it.
void CDeviceMedia::AppendDeviceNotice()
{
    TextKey notice = TextKey::PSPNoMemoryStickConnected;
    if (!m_drives.m_detectedDevices.empty())
    {
        notice = m_device.m_firstNotice ? TextKey::PSPChooseAFileType : TextKey::PSPNoFileTypePresent;
        m_device.m_firstNotice = false;
    }
    else if (!m_drives.m_prepareCandidates.empty())
    {
        notice = TextKey::PSPNoMemoryStickFormatted;
    }
    m_device.m_rows.push_back({Text(notice), IMAGE_NOTICE, 0, -1});
}

void CDeviceMedia::ShowDeviceNotice(TextKey notice)
{
    m_device.m_rows.clear();
    m_device.m_rows.push_back({Text(notice), IMAGE_NOTICE, 0, -1});
    m_host.RowsChanged(ListKind::Device);
}

// An unreadable group file brings a message, and the switch still goes ahead with an empty type.
bool CDeviceMedia::ShowDeviceFolderForType(const std::string& groupFile)
{
    std::optional<std::string> type = ReadSfiFile(groupFile);
    if (!type)
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailed));
    return SwitchDeviceView(type.value_or(std::string()));
}

bool CDeviceMedia::SwitchDeviceView(const std::string& typeText)
{
    if (const auto drive = m_drives.m_currentDevice.Drive())
    {
        const MediaKind kind = m_kinds.KindOf(typeText);
        m_drives.m_currentDevice.Set(kind == MediaKind::None || kind == MediaKind::Other
                                         ? *drive
                                         : MakeDeviceFolderPath(kind, m_drives.m_currentDevice.Folder()));
    }
    // For an unchanged type the rows and open folders stay as they are and nothing is scanned.
    if (m_kinds.Same(typeText, m_device.m_deviceView))
    {
        m_device.m_deviceView = typeText;
        return true;
    }
    m_device.m_deviceView = typeText;
    m_device.m_rows.clear();
    if (!ScanDevice())
    {
        if (!m_device.m_firstNotice)
            m_device.m_rows.push_back({Text(TextKey::PSPNoFileTypePresent), IMAGE_NOTICE, 0, -1});
        m_host.RowsChanged(ListKind::Device);
        return false;
    }
    return BuildDeviceTree(false);
}

// Flips the state in the entry alone; the rows show it after the next BuildDeviceTree. The first
// folder whose name matches without regard to case is taken.
bool CDeviceMedia::ToggleDeviceFolder(const std::string& name)
{
    for (DeviceEntry& e : m_device.m_entries)
    {
        if (e.folder && platform::text::EqualsNoCase(e.name, name))
        {
            e.open = !e.open;
            return true;
        }
    }
    return false;
}

bool CDeviceMedia::WasDeviceFolderOpen(const std::string& name) const
{
    for (const std::string& open : m_device.m_openDeviceFolders)
        if (platform::text::EqualsNoCase(open, name))
            return true;
    return false;
}

// Has to run before RefreshDeviceList, which clears the rows that are read here. An open folder is
// recognised by the image of its row.
bool CDeviceMedia::RememberOpenDeviceFolders()
{
    m_device.m_openDeviceFolders.clear();
    for (const ListRow& row : m_device.m_rows)
        if (row.indent == 0 && row.image == IMAGE_OPEN)
            m_device.m_openDeviceFolders.push_back(row.text);
    return true;
}

bool CDeviceMedia::RefreshDeviceList(bool restoreOpenFolders)
{
    // The rows go before the scan, so none is left pointing at entries that are being replaced. If
    // the scan fails, the list stays empty and the free space is not read again.
    m_device.m_rows.clear();
    m_host.RowsChanged(ListKind::Device);
    ProgressGuard progress(m_host);
    const std::string text = Text(TextKey::PSPRefreshingMemoryStick);
    const auto step = [&]
    {
        m_host.ProgressStatus(text);
        m_host.ProgressLabel(text);
        m_host.ProgressShow();
        m_host.ProgressNext();
    };
    m_host.ProgressCaption(text);
    m_host.ProgressBegin(1);
    step();
    if (!ScanDevice())
    {
        m_host.Wait(500ms);
        return false;
    }
    step();
    m_host.Wait(500ms);
    BuildDeviceTree(restoreOpenFolders);
    step();
    GetDriveFreeSpace(m_drives.m_currentDevice.Folder());
    step();
    m_host.ProgressClose();
    m_host.RowsChanged(ListKind::Device);
    m_host.FreeSpaceChanged();
    return true;
}

bool CDeviceMedia::WiiSaveInfo(const std::string& path, bool read)
{
    if (read)
        GetWiiSaveInfo(path);
    else
        CreateWiiSaveInfo(path);
    return true;
}

// Walks up to the nearest row without indent, which is the row itself at the top level. A row
// outside the list gives -1.
int CDeviceMedia::GetDeviceGroupRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_device.m_rows.size()))
        return -1;
    for (int r = row; r >= 0; --r)
        if (m_device.m_rows[static_cast<size_t>(r)].indent == 0)
            return r;
    return -1;
}

bool CDeviceMedia::IsDeviceChildRow(int row) const
{
    return row >= 0 && row < static_cast<int>(m_device.m_rows.size()) &&
           m_device.m_rows[static_cast<size_t>(row)].indent != 0;
}

// An indented row needs its parent's name in between: a.jpg below Trip gives the current folder
// followed by "Trip/a.jpg". Notices and rows out of range give an empty path.
std::string CDeviceMedia::DeviceRowPath(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_device.m_rows.size()))
        return {};
    const ListRow& r = m_device.m_rows[static_cast<size_t>(row)];
    if (r.entry < 0)
        return {};
    const DeviceEntry& e = m_device.m_entries[static_cast<size_t>(r.entry)];
    if (r.indent == 0)
        return m_drives.m_currentDevice.Folder() + e.name;
    const int folderRow = GetDeviceGroupRow(row);
    if (folderRow < 0)
        return {};
    const int folderEntry = m_device.m_rows[static_cast<size_t>(folderRow)].entry;
    if (folderEntry < 0)
        return {};
    return m_drives.m_currentDevice.Folder() + m_device.m_entries[static_cast<size_t>(folderEntry)].name +
           "/" + e.name;
}

int CDeviceMedia::GetDeviceFolderChildrenHeight(int row, int rowHeight) const
{
    return ChildrenHeight(m_device.m_rows, row, rowHeight);
}

int CDeviceMedia::GetGroupChildrenHeight(int row, int rowHeight) const
{
    return ChildrenHeight(m_pc.m_rows, row, rowHeight);
}
