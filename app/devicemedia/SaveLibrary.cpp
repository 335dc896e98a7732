/*
 * Builds and queries the PC list of the save library: folders below SavesFolder() become group
 * entries, and the files in them become the entries that follow. That order ties a file to its
 * group, so the walks over entries and rows depend on it. A refresh clears the rows and entries,
 * scans the disk, marks groups open again by name and then turns the entries into rows. Names are
 * used for this because entry and row numbers change with a scan. A group's type is the line in
 * the ".sfi" file named after its folder, read from disk when it is needed.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <chrono>
#include <system_error>

#include <sys/stat.h>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/SfiFile.h"
#include "app/devicemedia/WiiSaveClass.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

using namespace std::chrono_literals;
using platform::text::EqualsNoCase;
namespace stdfs = std::filesystem;

// A text no longer than n comes back whole, since size() - n would wrap round and make substr
// throw. The result points into the caller's string, which must outlive it.
std::string_view Last(std::string_view text, size_t n)
{
    return text.size() <= n ? text : text.substr(text.size() - n);
}

bool OneOf(std::string_view value, std::initializer_list<std::string_view> list)
{
    for (std::string_view v : list)
        if (EqualsNoCase(value, v))
            return true;
    return false;
}

// A group file opened for reading and writing: refused when missing, read-only or not readable.
std::optional<std::string> ReadWritableGroupFile(const stdfs::path& path)
{
    const stdfs::path real = platform::fs::MatchCase(path);
    const std::optional<bool> readOnly = platform::fs::IsReadOnly(real);
    // An empty optional means the attribute could not be read, and is refused just like a
    // read-only file.
    if (!readOnly || *readOnly)
        return std::nullopt;
    return ReadSfiFile(real);
}

// Lends the scan's save class to the container reads for as long as it lives.
class ScanSaveClass final
{
public:
    // Keeps a reference to the pointer itself, so the destructor can put back what it held before,
    // also when the scan returns early or throws.
    ScanSaveClass(CWiiSaveClass*& slot, CWiiSaveClass& saveClass) : m_slot(slot), m_before(slot)
    {
        m_slot = &saveClass;
    }
    ~ScanSaveClass() { m_slot = m_before; }
    // A copy would put the old pointer back a second time, perhaps while the first object is still
    // lending.
    ScanSaveClass(const ScanSaveClass&) = delete;
    ScanSaveClass& operator=(const ScanSaveClass&) = delete;

private:
    CWiiSaveClass*& m_slot;
    CWiiSaveClass* m_before;
};

} // namespace

// An unreadable file gives a message and an empty string, so the result alone does not tell it
// from an empty type line.
std::string CDeviceMedia::ReadSfiLine(const std::string& path)
{
    std::optional<std::string> line = ReadSfiFile(path);
    if (!line)
    {
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailedRead));
        return {};
    }
    return *line;
}

// A default group whose folder exists is skipped whole: its type file is neither checked nor
// rewritten. Failures do not change the result, which is true on every path.
bool CDeviceMedia::EnsureSaveGroups()
{
    const stdfs::path saves = platform::fs::MatchCase(SavesFolder());
    // No installer makes the library folder here: the first start does.
    std::error_code libraryEc;
    if (!stdfs::is_directory(saves, libraryEc))
        stdfs::create_directory(saves, libraryEc);
    for (size_t i = 0; i < m_pc.m_defaultGroupNames.size(); ++i)
    {
        const std::string& name = m_pc.m_defaultGroupNames[i];
        const stdfs::path folder = platform::fs::MatchCase(saves / name);
        std::error_code ec;
        if (stdfs::is_directory(folder, ec))
            continue;
        stdfs::create_directory(folder, ec);
        // Names and types are parallel lists. A name past the end of the types gets an empty type
        // line instead of a read out of range.
        const std::string type = i < m_pc.m_defaultGroupTypes.size() ? m_pc.m_defaultGroupTypes[i] : "";
        if (!WriteSfiFile(folder / (name + ".sfi"), type))
            m_host.ShowMessage(Text(TextKey::PSPSFIFileFailed));
    }
    return true;
}

// With insertGroupRows each group gets a closed row at once. Without it the rows stay empty, so
// that the caller can mark groups open first and let InsertPCRows build them all. When the library
// folder cannot be listed, both lists stay empty and the result is false.
bool CDeviceMedia::ScanSaveLibrary(bool insertGroupRows)
{
    m_pc.m_rows.clear();
    m_pc.m_entries.clear();
    // Row numbers now name other rows.
    m_details.m_describedRow = -1;
    std::error_code ec;
    const std::vector<platform::fs::Entry> groups =
        platform::fs::ListFolder(platform::fs::MatchCase(SavesFolder()), "*.*", ec);
    if (ec)
    {
        m_host.RowsChanged(ListKind::PC);
        return false;
    }
    // One save class for the whole scan; the next scan makes its own and so sees a class registered or
    // removed since.
    CWiiSaveClass saveClass;
    // Declared after saveClass and so destroyed before it: the slot never points at a save class
    // that is gone.
    const ScanSaveClass lend(m_scanSaveClass, saveClass);
    for (const platform::fs::Entry& e : groups)
    {
        if (!e.isFolder || e.name == "." || e.name == "..")
            continue;
        // Taken before the push, so it is the index the group is about to get: with 5 entries in
        // the list, the group becomes entry 5.
        const int entry = static_cast<int>(m_pc.m_entries.size());
        m_pc.m_entries.push_back({e.name, e.name, false, true});
        if (insertGroupRows)
            m_pc.m_rows.push_back({e.name, IMAGE_CLOSED, 0, entry});
        // The result is not needed: a group whose folder cannot be listed keeps its entry with no
        // files behind it, and the scan goes on.
        ScanSaveGroup((platform::fs::MatchCase(SavesFolder()) / e.name).string());
    }
    m_host.RowsChanged(ListKind::PC);
    return true;
}

// Appends its files directly behind the group entry that the caller has just pushed, so no other
// entry may be added in between. Subfolders and files with other extensions are left out.
bool CDeviceMedia::ScanSaveGroup(const std::string& folder)
{
    // Temporaries that interrupted runs left go; those of writes under way stay.
    platform::fs::RemoveStaleTemporaries(folder);
    std::error_code ec;
    const std::vector<platform::fs::Entry> files = platform::fs::ListFolder(folder, "*.*", ec);
    if (ec)
        return false;
    for (const platform::fs::Entry& e : files)
    {
        if (e.isFolder)
            continue;
        // The dot is part of the compared tail, so each length finds extensions of one size:
        // "a.jpeg" gives ".jpeg" in ext5 but "jpeg" in ext4, which is not in the list of four.
        const std::string_view ext4 = Last(e.name, 4);
        const std::string_view ext5 = Last(e.name, 5);
        const std::string_view ext3 = Last(e.name, 3);
        if (EqualsNoCase(ext4, m_profile.saveExtension))
        {
            // A container whose info cannot be read is listed under its file name.
            const bool read = ReadContainerInfo((stdfs::path(folder) / e.name).string()) > 0;
            // The title sits in a member shared by all reads, so it counts only after a successful
            // one; otherwise a title left by an earlier container could appear here.
            const std::string& title = m_info.m_containerTitle;
            m_pc.m_entries.push_back({e.name, read ? title : e.name, false, false});
            continue;
        }
        if (OneOf(ext4, {".sfi", ".thm"}))
            continue;
        if (OneOf(ext4, {".mp3", ".jpg", ".mp4", ".mpg", ".avi", ".mov", ".vip", ".png", ".tif",
                         ".bmp", ".gif", ".m4a", ".wav", ".wma", ".aac", ".at3", ".vob", ".m4v",
                         ".map", ".m2p", ".wmv", ".asf", ".ogm", ".mkv", ".qd3"}) ||
            OneOf(ext5, {".jpeg", ".mpeg", ".tiff"}) || OneOf(ext3, {".ts", ".qt"}))
            m_pc.m_entries.push_back({e.name, e.name, false, false});
    }
    return true;
}

// The index is one into the entries, not a row number. Each call reads the group's type file and
// so may show a message.
int CDeviceMedia::GetGroupTypeCode(int index)
{
    if (index < 0 || index >= static_cast<int>(m_pc.m_entries.size()))
        return IMAGE_SAVE;
    const std::string& name = m_pc.m_entries[static_cast<size_t>(index)].name;
    const MediaKind kind = m_kinds.KindOf(ReadSfiLine((SavesFolder() / name / (name + ".sfi")).string()));
    switch (kind)
    {
    case MediaKind::SaveData:
    case MediaKind::Music:
    case MediaKind::Photo:
    case MediaKind::Video:
        return KindImage(kind);
    default:
        // A type that names no kind: the first of the type codes.
        return IMAGE_SAVE;
    }
}

// Only appends, so the rows must be empty when it starts, as BeginPCRefresh leaves them. The state
// of the last group seen decides for the files after it: an open A with a1.mp3, then a closed B
// with b1.mp3, gives the rows A, a1.mp3 and B.
bool CDeviceMedia::InsertPCRows()
{
    m_details.m_describedRow = -1;
    int currentGroup = -1;
    int groupImage = -1;
    bool openMarker = false;
    for (size_t i = 0; i < m_pc.m_entries.size(); ++i)
    {
        const PcEntry& e = m_pc.m_entries[i];
        const int entry = static_cast<int>(i);
        if (e.group)
        {
            currentGroup = entry;
            // -1 means that the type has not been read yet. A group that is closed or has no file
            // to show does not get its type file read here.
            groupImage = -1;
            openMarker = e.open;
            m_pc.m_rows.push_back({e.display, e.open ? IMAGE_OPEN : IMAGE_CLOSED, 0, entry});
            continue;
        }
        if (!openMarker)
            continue;
        // The file's name decides, not its title: a title may hold a "." of its own.
        if (e.name.find('.') != std::string::npos && !IsAcceptedFileType(e.name))
            continue;
        // The group file is read once per group, so an unreadable one is reported once.
        if (groupImage < 0)
            groupImage = GetGroupTypeCode(currentGroup);
        m_pc.m_rows.push_back({e.display, groupImage, 1, entry});
    }
    m_host.RowsChanged(ListKind::PC);
    return true;
}

// The refresh's progress window and list clearing, common to both refreshes; the caller scans while the
// window is still open.
void CDeviceMedia::BeginPCRefresh()
{
    m_pc.m_rows.clear();
    m_host.RowsChanged(ListKind::PC);
    const std::string text = Text(TextKey::PSPRefreshingPCFiles);
    m_host.ProgressCaption(text);
    m_host.ProgressBegin(1);
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
    m_host.GreyListText(ListKind::PC);
    // The entries go only after the rows are cleared and the host has been told, because a row
    // holds an index into them.
    m_pc.m_entries.clear();
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
    m_host.Wait(500ms);
}

// The guard lives until the scan has returned, also when it fails. All groups come back closed,
// without file rows.
bool CDeviceMedia::RefreshPCList()
{
    ProgressGuard progress(m_host);
    BeginPCRefresh();
    return ScanSaveLibrary(true);
}

// The scan makes new entries that are all closed, ReopenPCGroups marks those on the open list, and
// InsertPCRows turns the marks into rows; no step can change places. The open list must be filled
// before the call, since the rows that RememberOpenPCGroups reads are cleared here.
bool CDeviceMedia::RefreshPCListKeepOpen()
{
    ProgressGuard progress(m_host);
    BeginPCRefresh();
    if (!ScanSaveLibrary(false))
        return false;
    ReopenPCGroups();
    return InsertPCRows();
}

// Changes only the mark on the entry. The rows stay as they are until they are built again.
bool CDeviceMedia::TogglePCGroup(const std::string& name)
{
    for (PcEntry& e : m_pc.m_entries)
    {
        if (e.group && EqualsNoCase(e.name, name))
        {
            e.open = !e.open;
            return true;
        }
    }
    return false;
}

std::string CDeviceMedia::FindGroupByDisplayName(const std::string& groupText,
                                                 const std::string& itemText) const
{
    size_t i = 0;
    while (i < m_pc.m_entries.size() &&
           !(m_pc.m_entries[i].group && EqualsNoCase(m_pc.m_entries[i].display, groupText)))
        ++i;
    // Without a matching group i already equals the size, so the step forward ends the search and
    // the result is empty.
    for (++i; i < m_pc.m_entries.size(); ++i)
        if (!m_pc.m_entries[i].group && m_pc.m_entries[i].display == itemText)
            return m_pc.m_entries[i].name;
    return {};
}

// Takes the open groups from the rows on show, so it must run before a refresh clears them. It
// starts the list over: names given to AddOpenPCGroup earlier are lost, and new ones must be added
// after this call.
bool CDeviceMedia::RememberOpenPCGroups()
{
    m_pc.m_openPCGroups.clear();
    for (const ListRow& row : m_pc.m_rows)
        if (row.indent == 0 && row.image == IMAGE_OPEN)
            m_pc.m_openPCGroups.push_back(row.text);
    return true;
}

// The group need not exist yet: the name takes effect when ReopenPCGroups next finds an entry for
// it.
bool CDeviceMedia::AddOpenPCGroup(const std::string& name)
{
    for (const std::string& open : m_pc.m_openPCGroups)
        if (EqualsNoCase(open, name))
            return true;
    m_pc.m_openPCGroups.push_back(name);
    return true;
}

bool CDeviceMedia::ReopenPCGroups()
{
    // Names to forget are taken out first, so such a group stays closed even if it was open
    // before. They count for one refresh, while the open list itself is kept.
    for (const std::string& forget : m_pc.m_forgetPCGroups)
        std::erase_if(m_pc.m_openPCGroups,
                      [&](const std::string& open) { return EqualsNoCase(open, forget); });
    for (const std::string& open : m_pc.m_openPCGroups)
        for (PcEntry& e : m_pc.m_entries)
            if (e.group && EqualsNoCase(e.name, open))
                e.open = true;
    m_pc.m_forgetPCGroups.clear();
    return true;
}

// Walks up to the nearest row at indent 0. With a group in row 0 and files in rows 1 and 2, row 2
// gives 0; a group row gives itself.
int CDeviceMedia::GetPCGroupRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_pc.m_rows.size()))
        return -1;
    for (int r = row; r >= 0; --r)
        if (m_pc.m_rows[static_cast<size_t>(r)].indent == 0)
            return r;
    return -1;
}

// Only the first selected row counts. A group row selected there gives an empty text, the same as
// no selection.
std::string CDeviceMedia::GetFirstSelectedGroupType()
{
    const std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
    if (selected.empty())
        return {};
    const int row = selected.front();
    if (row < 0 || row >= static_cast<int>(m_pc.m_rows.size()) ||
        m_pc.m_rows[static_cast<size_t>(row)].indent == 0)
        return {};
    const int group = GetPCGroupRow(row);
    if (group < 0)
        return {};
    const std::string& name = m_pc.m_rows[static_cast<size_t>(group)].text;
    return ReadSfiLine((SavesFolder() / name / (name + ".sfi")).string());
}

std::string CDeviceMedia::GetPCRowGroupType(int row)
{
    if (row < 0 || row >= static_cast<int>(m_pc.m_rows.size()) ||
        m_pc.m_rows[static_cast<size_t>(row)].indent == 0)
        return {};
    const int group = GetPCGroupRow(row);
    // A file row with no group row above it falls back to its own text as the group name.
    const std::string& name = m_pc.m_rows[static_cast<size_t>(group < 0 ? row : group)].text;
    return ReadSfiLine((SavesFolder() / name / (name + ".sfi")).string());
}

// Builds the path from the entries and not from the row texts, because a save's row may show its
// title instead of its file name. A file "a.mp3" under the group "Songs" gives "Songs/a.mp3" below
// the saves folder.
std::string CDeviceMedia::PCRowPath(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_pc.m_rows.size()))
        return {};
    const ListRow& r = m_pc.m_rows[static_cast<size_t>(row)];
    if (r.entry < 0)
        return {};
    const PcEntry& e = m_pc.m_entries[static_cast<size_t>(r.entry)];
    if (e.group)
        return (SavesFolder() / e.name).string();
    const int groupRow = GetPCGroupRow(row);
    if (groupRow < 0 || m_pc.m_rows[static_cast<size_t>(groupRow)].entry < 0)
        return {};
    const PcEntry& group =
        m_pc.m_entries[static_cast<size_t>(m_pc.m_rows[static_cast<size_t>(groupRow)].entry)];
    return (SavesFolder() / group.name / e.name).string();
}

bool CDeviceMedia::IsSaveGroupFolder(const std::string& name) const
{
    return IsFolderPath(SavesFolder().string() + "/", name);
}

// Compares only the last part of the path, ignoring case. A match also shows the refusal, so the
// caller need not; forDelete only chooses its wording.
bool CDeviceMedia::IsDefaultGroup(const std::string& path, bool forDelete)
{
    const std::string name = LastComponent(path);
    for (const std::string& group : m_pc.m_defaultGroupNames)
    {
        if (EqualsNoCase(name, group))
        {
            m_host.ShowMessage(Text(forDelete ? TextKey::CannotDeleteDefault : TextKey::CannotRenameDefault));
            return true;
        }
    }
    return false;
}

bool CDeviceMedia::GroupAccepts(const std::string& itemPath, const std::string& groupFolder)
{
    const std::string name = LastComponent(groupFolder);
    std::optional<std::string> line = ReadWritableGroupFile(stdfs::path(groupFolder) / (name + ".sfi"));
    if (!line)
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailedRead));
    // After the message, an unreadable group file is judged as an empty type text.
    // GroupAcceptsFile refuses outright in that case.
    return MatchesGroupType(m_kinds.KindOf(line.value_or(std::string())), itemPath, false);
}

bool CDeviceMedia::GroupAcceptsFile(const std::string& groupFile, const std::string& fileName)
{
    std::optional<std::string> line = ReadWritableGroupFile(groupFile);
    if (!line)
    {
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailedRead));
        return false;
    }
    return KindAcceptsFile(m_kinds.KindOf(*line), fileName);
}
