/*
 * Keeps the PC-side list of save groups, where each group is one file in the "Saves" folder and
 * each save is a record inside it. Refreshing reads the group files into flat rows, a header
 * followed by its records, and the other methods turn a row back into a file and a record number
 * by its distance below the header. Record contents are not kept: names and details are read again
 * from disk, so the rows must be refreshed after a group file changes. The expanded state lives
 * outside the group's own bytes, in an extended attribute or a hidden file beside it.
 */
#include "app/ps2/SaveGroups.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/xattr.h>

#include "GdrDbClientApp/client/ProgressSink.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/SaveImage.h"
#include "platform/fs/Files.h"
#include "platform/fs/Path.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;
using platform::text::Format;

namespace
{

// Holds a single byte, '1' for expanded or '0' for collapsed.
constexpr const char* EXPANDED_ATTRIBUTE = "user.p2m.expanded";
bool s_sidecarForTesting = false;

// A failed open is not reported here; callers test Valid() on the result.
platform::fs::UniqueFd OpenReadOnly(const fs::path& path)
{
    return platform::fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Date parts are unpadded and time parts have two digits, as in " 2004/3/9 07:05:00" after the
// label.
std::string DateText(const std::string& label, const PS2CardTime& t)
{
    return label + Format(" %d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string DateText(const std::string& label, platform::fs::TimePoint when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    return label + Format(" %d/%d/%d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                          local.tm_hour, local.tm_min, local.tm_sec);
}

// The group name: the file name without ".P2M".
std::string GroupName(const std::string& fileName)
{
    // "Ab.P2M" has 6 characters and gives "Ab"; a name of four characters or fewer is returned
    // whole, so the subtraction cannot wrap.
    return fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : fileName;
}

} // namespace

fs::path ExpandedSidecarPath(const fs::path& groupFile)
{
    // "A.P2M" gives ".A.P2M.expanded". The ending keeps these files out of the group listing,
    // which accepts names ending in ".P2M".
    return groupFile.parent_path() / ("." + groupFile.filename().string() + ".expanded");
}

void UseExpandedSidecarForTesting(bool sidecar)
{
    s_sidecarForTesting = sidecar;
}

bool IsGroupExpanded(const fs::path& groupFile)
{
    // A one-byte attribute decides at once. An empty or longer value, or an error such as an
    // unsupported file system, falls through to the hidden file.
    if (!s_sidecarForTesting)
    {
        char value = 0;
        const ssize_t n = ::getxattr(groupFile.c_str(), EXPANDED_ATTRIBUTE, &value, 1);
        if (n == 1)
            return value == '1';
        // ENODATA means attributes can be read here but this file has none, so the default applies
        // without looking at the hidden file.
        if (n < 0 && errno == ENODATA)
            return true;
    }
    const platform::fs::UniqueFd fd = OpenReadOnly(ExpandedSidecarPath(groupFile));
    // Starting from '1' makes a missing hidden file mean expanded; an empty or unreadable one is
    // set back to the same default. A byte other than '1' means collapsed.
    char value = '1';
    if (fd.Valid() && ::read(fd.Get(), &value, 1) != 1)
        value = '1';
    return value == '1';
}

bool SetGroupExpanded(const fs::path& groupFile, bool expanded)
{
    const char value = expanded ? '1' : '0';
    // Flags of 0 let the call create the attribute or replace an existing one.
    if (!s_sidecarForTesting && ::setxattr(groupFile.c_str(), EXPANDED_ATTRIBUTE, &value, 1, 0) == 0)
    {
        // With the attribute stored, an older hidden file would be a second, stale answer. Usually
        // there is none, so the error is dropped.
        std::error_code ignored;
        fs::remove(ExpandedSidecarPath(groupFile), ignored);
        return true;
    }
    std::error_code ec;
    // The attribute call also fails when the group file does not exist; this test avoids leaving a
    // hidden file for a group that is not there.
    if (!fs::exists(groupFile, ec))
        return false;
    return platform::fs::WriteFileAtomic(ExpandedSidecarPath(groupFile), std::string(1, value), ec);
}

bool AppendKeepingExpandedState(const fs::path& groupFile, std::span<CP2MFile* const> records,
                                CProgressSink* sink, std::error_code& ec)
{
    // Must be read before the append, because the rewritten file no longer carries the old
    // attribute.
    const bool expanded = IsGroupExpanded(groupFile);
    if (!AppendGroupRecords(groupFile, records, sink, ec))
        return false;
    // The rewritten file is a new one; the state goes back onto it.
    SetGroupExpanded(groupFile, expanded);
    // Success speaks for the records alone; a state that could not be stored does not turn it into
    // a failure.
    return true;
}

// The host is kept by reference and must outlive this object.
CPS2SaveGroups::CPS2SaveGroups(fs::path dataFolder, PS2GroupsHost& host)
    : m_dataFolder(std::move(dataFolder)), m_host(host)
{
}

fs::path CPS2SaveGroups::SaveFolder() const
{
    return platform::fs::MatchCase(m_dataFolder / "Saves");
}

fs::path CPS2SaveGroups::GroupFile(const std::string& group) const
{
    return platform::fs::MatchCase(SaveFolder() / (group + ".P2M"));
}

void CPS2SaveGroups::RefreshPCSaveList()
{
    // The position counters refer to rows, so they are reset together with them.
    m_rows.clear();
    m_groupPosition = -1;
    m_recordsSinceGroup = 0;
    const fs::path folder = SaveFolder();
    for (const platform::fs::Entry& e : platform::fs::ListFolder(folder, "*.P2M"))
    {
        // GroupName cuts four characters off blindly, so the ending has to be checked first.
        if (e.isFolder || !platform::text::EndsWithNoCase(e.name, ".P2M"))
            continue;
        const fs::path path = folder / e.name;
        const platform::fs::UniqueFd fd = OpenReadOnly(path);
        if (!fd.Valid() || !CP2MFile::IsValidFile(fd.Get()))
            continue;
        const bool expanded = IsGroupExpanded(path);
        // The header goes in before its records, since inserting it sets the position the records
        // are counted from.
        InsertPCSaveItem(GroupName(e.name), expanded ? 3 : 1);
        if (!expanded)
            continue;
        CP2MFile record;
        // Offset 4 skips the "P2MS" mark. The loop has no step of its own: it relies on
        // ReadAtOffset to move the offset on and to return false after the last record.
        for (uint64_t at = 4; record.ReadAtOffset(fd.Get(), at);)
            InsertPCSaveItem(record.GetName(), PCSaveRow::RECORD);
    }
}

// Group rows are placed in case-insensitive name order, while a record goes directly after the
// records already added to the latest group. A group's records must therefore be inserted before
// the next group row.
void CPS2SaveGroups::InsertPCSaveItem(const std::string& name, uint32_t kind)
{
    const bool wasEmpty = m_rows.empty();
    int position = static_cast<int>(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
    {
        const PCSaveRow& r = m_rows[i];
        // Records are no place to start a group, and the bin stays on top whatever its name sorts
        // like. With rows Recycle Bin, Alpha, a record and Gamma, a new Beta stops at Gamma and
        // gets position 3.
        if (r.indent != 0 || r.text == RECYCLE_BIN)
            continue;
        if (platform::text::CompareNoCase(r.text, name) >= 0)
        {
            position = static_cast<int>(i);
            break;
        }
    }
    PCSaveRow row;
    row.text = name;
    // The mask leaves 0 for the group kinds 1 and 3 and 0xFF00 for a record.
    row.itemData = kind & PCSaveRow::RECORD;
    if ((kind & PCSaveRow::RECORD) == 0)
    {
        if (name == RECYCLE_BIN)
        {
            // The bin has its own image, the same whether it is expanded or collapsed.
            position = 0;
            row.image = 2;
        }
        else
            row.image = static_cast<int>(kind);
        m_groupPosition = position;
        m_recordsSinceGroup = 0;
    }
    else
    {
        if (wasEmpty)
            m_groupPosition = -1;
        ++m_recordsSinceGroup;
        // Replaces the position found by name above. With the header at row 2, the third record
        // lands at 2 + 3 = 5; the clamp keeps the index valid when there is no header.
        position = std::clamp(m_groupPosition + m_recordsSinceGroup, 0, static_cast<int>(m_rows.size()));
        row.image = 0;
        row.indent = 1;
    }
    m_rows.insert(m_rows.begin() + position, std::move(row));
}

// The distance doubles as the record's number in the group file, counted from 1: row 7 under a
// header at row 4 is record 3. On failure both outputs are left untouched.
bool CPS2SaveGroups::FindGroupHeader(int row, int& groupRow, int& distance) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return false;
    for (int i = row; i >= 0; --i)
        if (m_rows[static_cast<size_t>(i)].indent == 0)
        {
            groupRow = i;
            distance = row - i;
            return true;
        }
    return false;
}

std::string CPS2SaveGroups::GetSelectedPCSaveName(int row)
{
    int groupRow = 0;
    int distance = 0;
    if (!FindGroupHeader(row, groupRow, distance) || distance == 0)
        return {};
    const platform::fs::UniqueFd fd = OpenReadOnly(GroupFile(m_rows[static_cast<size_t>(groupRow)].text));
    CP2MFile record;
    if (!fd.Valid() || !record.Read(fd.Get(), static_cast<uint32_t>(distance)))
        return {};
    const CPS2SaveImage image(record.data);
    PS2SaveImageEntry folder;
    // Entry 0 of a save image is the folder the save unpacks into.
    return image.GetImageSize() != 0 && image.GetEntry(0, folder) ? folder.Name() : std::string();
}

// Splits the text at its line breaks, then narrows each line until it measures less than the
// column width minus 8 pixels.
std::vector<std::string> CPS2SaveGroups::WrapDescription(const std::string& description)
{
    std::u16string text = platform::text::ToUtf16(description);
    // Removes the line feed of each pair, so a single carriage return is left as the break
    // searched for below.
    for (size_t at; (at = text.find(u"\r\n")) != std::u16string::npos;)
        text.erase(at + 1, 1);
    const int limit = m_host.DetailsColumnWidth() - 8;
    const auto width = [&](const std::u16string& s)
    { return m_host.MeasureDetailsText(platform::text::FromUtf16(s)); };
    std::vector<std::string> rows;
    size_t start = 0;
    // The comparison includes the end of the text, so an empty description gives one empty row and
    // a trailing break gives a last empty row.
    while (start <= text.size())
    {
        const size_t end = std::min(text.find(u'\r', start), text.size());
        std::u16string line = text.substr(start, end - start);
        for (;;)
        {
            std::u16string remainder;
            // One character always stays, so a column too narrow for any text still moves on.
            while (line.size() > 1 && width(line) >= limit)
            {
                // Characters move one at a time from the end of the line to the front of the
                // remainder, which keeps their order.
                remainder.insert(remainder.begin(), line.back());
                line.pop_back();
            }
            if (!remainder.empty())
            {
                // Prefers a break at a word: "one two thr" with remainder "ee" is cut at index 7
                // into "one two" and "three", dropping the space. A cut at 0 would leave an empty
                // row, so it is refused; without a usable space or tab the word itself is split.
                size_t cut = line.find_last_of(u' ');
                if (cut == std::u16string::npos || cut == 0)
                    cut = line.find_last_of(u'\t');
                if (cut != std::u16string::npos && cut > 0)
                {
                    remainder = line.substr(cut + 1) + remainder;
                    line.resize(cut);
                }
            }
            rows.push_back(platform::text::FromUtf16(line));
            if (remainder.empty())
                break;
            line = std::move(remainder);
        }
        start = end + 1;
    }
    return rows;
}

void CPS2SaveGroups::ShowPCSaveDetails(int row)
{
    int groupRow = 0;
    int distance = 0;
    if (!FindGroupHeader(row, groupRow, distance))
        return;
    // Cleared after the row has been resolved: an invalid row leaves the old details showing,
    // while a record that cannot be read leaves an empty list.
    m_details.clear();
    const CTextTable& texts = m_host.Texts();
    const std::string group = m_rows[static_cast<size_t>(groupRow)].text;
    const fs::path path = GroupFile(group);
    if (distance > 0)
    {
        const platform::fs::UniqueFd fd = OpenReadOnly(path);
        CP2MFile record;
        if (!fd.Valid() || !record.Read(fd.Get(), static_cast<uint32_t>(distance)))
            return;
        m_details.push_back(record.GetName());
        for (std::string& line : WrapDescription(record.GetDescription()))
            m_details.push_back(std::move(line));
        const CPS2SaveImage image(record.data);
        PS2SaveImageEntry folder;
        // A record whose image is incomplete still gets its folder, size and date rows, filled
        // from a default entry.
        if (image.GetImageSize() == 0 || !image.GetEntry(0, folder))
            folder = PS2SaveImageEntry{};
        m_details.push_back(folder.Name());
        m_details.push_back(texts[TextKey::ApplicationSize] + Format(" %d KB", image.GetImageSize() / 1024));
        m_details.push_back(DateText(texts[TextKey::Created], folder.created));
        m_details.push_back(DateText(texts[TextKey::LastModified], folder.modified));
        return;
    }
    const std::string fileName = path.filename().string();
    m_details.push_back(Format("%s (Group)", fileName.substr(0, fileName.find('.')).c_str()));
    const auto size = platform::fs::FileSize(path);
    const auto times = platform::fs::GetFileTimes(path);
    // Without both size and times the group shows its title row alone.
    if (size && times)
    {
        m_details.push_back(texts[TextKey::ApplicationSize] +
                            Format(" %d KB", static_cast<int>(*size / 1024)));
        m_details.push_back(DateText(texts[TextKey::Created], times->creation));
        m_details.push_back(DateText(texts[TextKey::LastModified], times->lastWrite));
    }
}

void CPS2SaveGroups::EnsureDefaultGroups()
{
    std::error_code ec;
    platform::fs::CreateFolders(SaveFolder(), ec);
    const auto ensure = [&](const char* group)
    {
        const fs::path path = GroupFile(group);
        // A group file that opens is left as it is; a newly created one is marked expanded.
        const platform::fs::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.Valid() && CreateEmptyGroupFile(path, ec))
            SetGroupExpanded(path, true);
    };
    ensure(RECYCLE_BIN);
    size_t groups = 0;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(SaveFolder(), "*.P2M"))
        groups += !e.isFolder && platform::text::EndsWithNoCase(e.name, ".P2M");
    // The count includes the bin ensured above, so fewer than two means there is no ordinary group
    // yet. The bin has to be ensured before counting.
    if (groups < 2)
        ensure(DEFAULT_GROUP);
}

// Returns false after a failure has been shown to the user. Declining to replace an existing group
// is not a failure and returns true.
bool CPS2SaveGroups::ImportSaveFile(const fs::path& path)
{
    const CTextTable& texts = m_host.Texts();
    const std::string fileName = path.filename().string();
    const size_t dot = fileName.rfind('.');
    // The cut is at the last dot, so "a.b.md" becomes group "a.b".
    const std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const bool saveImage =
        dot != std::string::npos && platform::text::EqualsNoCase(fileName.substr(dot), ".md");
    std::error_code ec;
    platform::fs::CreateFolders(SaveFolder(), ec);
    const fs::path groupFile = GroupFile(base);
    if (fs::exists(groupFile, ec))
    {
        const std::string question =
            Format("\"%s\" ", groupFile.filename().string().c_str()) + texts[TextKey::CannotRename];
        if (!m_host.AskYesNo(question))
        {
            RefreshPCSaveList();
            return true;
        }
    }

    // The source is read whole before the group file is touched, so a source that cannot be read changes
    // nothing.
    std::vector<uint8_t> bytes;
    {
        const platform::fs::UniqueFd source = OpenReadOnly(path);
        if (!source.Valid())
        {
            m_host.ShowInfo(texts[TextKey::FileOpenFailed] + path.string());
            return false;
        }
        uint8_t piece[65536];
        for (ssize_t n; (n = ::read(source.Get(), piece, sizeof(piece))) != 0;)
        {
            // An interrupted read is repeated; a result of 0 is the end of the file.
            if (n < 0 && errno == EINTR)
                continue;
            // A record's data size is a 32-bit field, so larger sources are refused. The negative
            // case is tested first because the cast would turn it into a huge number.
            if (n < 0 || bytes.size() + static_cast<size_t>(n) > UINT32_MAX)
            {
                m_host.ShowInfo(texts[TextKey::FileOpenFailed] + path.string());
                return false;
            }
            bytes.insert(bytes.end(), piece, piece + n);
        }
    }

    platform::fs::AtomicFile out(groupFile);
    bool ok = out.Descriptor() >= 0 && out.Write("P2MS");
    // An empty source still makes a valid group, just without a record.
    if (ok && !bytes.empty())
    {
        CP2MFile record;
        record.SetDescription(base);
        // The file name and full length are the fallback for sources that are not a complete save
        // image.
        record.SetName(fileName);
        record.SetDataSize(static_cast<uint32_t>(bytes.size()));
        if (saveImage)
        {
            const CPS2SaveImage image(bytes);
            if (image.GetImageSize() != 0)
            {
                record.SetName(image.GetTitle());
                // Can be smaller than the byte count read, as a file may have bytes after the
                // image.
                record.SetDataSize(image.GetImageSize());
            }
        }
        record.data = std::move(bytes);
        ok = record.WriteWithProgress(out, m_host.RecordProgress("Save File"));
    }
    // Four zero bytes close the record list. The explicit length is needed because a plain literal
    // would end at its first zero. Commit is reached when the writes before it have succeeded.
    ok = ok && out.Write(std::string_view("\0\0\0\0", 4)) && out.Commit();
    if (!ok)
    {
        m_host.ShowInfo(texts[TextKey::FileOpenFailed] + groupFile.string());
        return false;
    }
    // Done after the commit, so that the state goes onto the new file.
    SetGroupExpanded(groupFile, true);
    RefreshPCSaveList();
    return true;
}
