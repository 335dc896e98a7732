/*
 * Builds the text rows that describe the item chosen in the device list or the PC list, and wraps
 * long texts to a column's width in characters. Both Show methods clear and refill the same
 * m_detailRows, then tell the host that the details changed, so the rows must be complete by that
 * call. Thumbnails come afterwards. Choosing a PC row also switches the device view to the type
 * read from the group's .sfi file.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <ctime>
#include <system_error>

#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;

// Characters of a UTF-8 text.
int CharCount(std::string_view text)
{
    int count = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // counts as one.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string SizeText(const std::string& label, std::uint64_t bytes)
{
    // The division truncates: 1023 bytes show as 0 KB and 2047 as 1 KB.
    return label + platform::text::Format(" %llu KB", static_cast<unsigned long long>(bytes / 1024));
}

std::string DateText(const std::string& label, platform::fs::TimePoint time)
{
    // The time is shown in the local zone, day first. tm_mon counts from 0 and tm_year from 1900,
    // hence the additions.
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return label + platform::text::Format(" %d/%d/%d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                                          local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string_view Last4(std::string_view text)
{
    return text.size() <= 4 ? text : text.substr(text.size() - 4);
}

} // namespace

std::vector<std::string> CDeviceMedia::WrapText(const std::string& text, int width)
{
    if (CharCount(text) <= width)
        return {text};
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t blank = text.find(' '); blank != std::string::npos; blank = text.find(' ', start))
    {
        // Two blanks in a row give an empty word here, which puts the second blank back when the
        // words are joined within a row.
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    // A text that ends in a blank has no last word to add.
    if (start < text.size())
        words.push_back(text.substr(start));
    std::vector<std::string> rows;
    std::string line;
    for (const std::string& word : words)
    {
        // The extra 1 is the joining blank. With width 10, "Hello big world" first takes "Hello"
        // (6), then "big" (5 + 3 + 1 = 9); "world" would need 15 and starts a new row. A word
        // longer than the width is not cut and gets a row of its own.
        if (CharCount(line) + CharCount(word) + 1 <= width)
        {
            if (!line.empty())
                line += ' ';
            line += word;
        }
        else
        {
            if (!line.empty())
                rows.push_back(line);
            line = word;
        }
    }
    if (!line.empty())
        rows.push_back(line);
    return rows;
}

std::vector<std::string> CDeviceMedia::WrapDescription(const std::string& text, int width)
{
    if (CharCount(text) <= width)
        return {text};
    std::vector<std::string> rows;
    std::string line;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t blank = text.find(' ', start);
        // The last word ends at the text's end, which sets start to size + 1 and so ends the loop.
        if (blank == std::string::npos)
            blank = text.size();
        const std::string word = text.substr(start, blank - start);
        start = blank + 1;
        // Unlike WrapText, this drops empty words, so a run of blanks becomes one. A text that
        // fits was returned above with its blanks unchanged.
        if (word.empty())
            continue;
        if (CharCount(line) + 1 + CharCount(word) <= width)
        {
            line += (line.empty() ? "" : " ") + word;
        }
        else
        {
            rows.push_back(line);
            line = word;
        }
    }
    if (!line.empty())
        rows.push_back(line);
    return rows;
}

int CDeviceMedia::WrapWidth(int control) const
{
    // A column width of 200 gives 33 - 2 = 31 characters. Below 18 the result is 0 or less, and
    // WrapText then puts each word on its own row.
    return m_host.DetailColumnWidth(control) / 6 - 2;
}

void CDeviceMedia::AddWrapped(std::vector<std::string>& rows, const std::string& text, int control)
{
    // The new rows go after those already there, so the order of the calls is the order on screen.
    // WrapText's result is a temporary, so its strings can be moved.
    for (std::string& row : WrapText(text, WrapWidth(control)))
        rows.push_back(std::move(row));
}

void CDeviceMedia::ShowDeviceItemDetails(int row)
{
    const std::vector<ListRow>& rows = m_device.m_rows;
    // A lone row with one of these two texts is a hint and not an item; the details shown so far
    // stay.
    if (rows.size() == 1 && (rows.front().text == Text(TextKey::PSPChooseAFileType) ||
                             rows.front().text == Text(TextKey::PSPNoFileTypePresent)))
        return;
    const MediaKind view = ViewKind();
    const std::string path = DeviceRowPath(row);
    // Comes before the rows are built, because the save's title, name and description are taken
    // from m_info below.
    if (view == MediaKind::SaveData && !path.empty())
        WiiSaveInfo(path, false);
    if (view == MediaKind::Photo)
        m_details.m_previewPhotoPath = path;

    std::vector<std::string>& detail = m_details.m_detailRows;
    detail.clear();
    const stdfs::path real = platform::fs::MatchCase(path);
    // Without a path or readable times no rows are added, but the host is still told, so the
    // previous item's details go away.
    const auto times = path.empty() ? std::nullopt : platform::fs::GetFileTimes(real);
    if (times)
    {
        if (view == MediaKind::SaveData)
        {
            detail.push_back(Text(TextKey::PSPGameName) + " " + m_info.m_infoTitle);
            detail.push_back(Text(TextKey::PSPSaveName) + " " + m_info.m_infoName);
            if (!m_info.m_infoDescription.empty())
                AddWrapped(detail, m_info.m_infoDescription, 1032);
            detail.push_back(SizeText(Text(TextKey::ApplicationSize), GetFolderSize(real)));
        }
        else
        {
            detail.push_back(Text(TextKey::PSPFileName) + " " + rows[static_cast<size_t>(row)].text);
            detail.push_back(Text(TextKey::PSPFileType) + " " + m_device.m_deviceView);
            // The name's ending decides between folder and file here, not the disk. A file size
            // that cannot be read shows as 0 KB.
            const std::uint64_t size =
                IsFolderName(path) ? GetFolderSize(real) : platform::fs::FileSize(real).value_or(0);
            detail.push_back(SizeText(Text(TextKey::ApplicationSize), size));
        }
        detail.push_back(DateText(Text(TextKey::Created), times->creation));
        detail.push_back(DateText(Text(TextKey::LastModified), times->lastWrite));
    }
    m_host.DetailsChanged(1032);
    MakeListThumbnail(row, false);
}

void CDeviceMedia::ShowPCItemDetails(int row)
{
    if (m_host.RipRunning())
        return;
    if (row < 0 || row >= static_cast<int>(m_pc.m_rows.size()))
        return;
    // The guard lives until the method returns, so it spans the early return below as well as the
    // view switch and the thumbnail at the end.
    FlagGuard describing(m_details.m_describing);
    m_details.m_describedRow = row;
    // This is a reference into the list, so the rows must not be rebuilt before its last use
    // below.
    const ListRow& listRow = m_pc.m_rows[static_cast<size_t>(row)];
    std::vector<std::string>& detail = m_details.m_detailRows;
    detail.clear();
    m_details.m_descRows.clear();
    m_details.m_previewPhotoPath.clear();

    std::string type;
    std::string statusPath;
    // Indent 0 marks a group's own row; other rows are files under a group.
    bool groupRow = listRow.indent == 0;
    if (!groupRow)
    {
        const int group = GetPCGroupRow(row);
        // Without a group entry there is no folder name to read the type from. The cleared details
        // are announced and the device view stays as it is.
        if (group < 0 || m_pc.m_rows[static_cast<size_t>(group)].entry < 0)
        {
            m_host.DetailsChanged(1032);
            m_host.DetailsChanged(1033);
            return;
        }
        const std::string& groupName =
            m_pc.m_entries[static_cast<size_t>(m_pc.m_rows[static_cast<size_t>(group)].entry)].name;
        // The type file carries its folder's name: group "Rock" is read from Rock/Rock.sfi in the
        // saves folder.
        type = ReadSfiLine((SavesFolder() / groupName / (groupName + ".sfi")).string());
        statusPath = PCRowPath(row);
        if (platform::text::EqualsNoCase(Last4(statusPath), m_profile.saveExtension))
        {
            WiiSaveInfo(statusPath, true);
            detail.push_back(Text(TextKey::PSPGameName) + " " + m_info.m_containerTitle);
            detail.push_back(Text(TextKey::PSPSaveName) + " " + m_info.m_containerName);
            if (!m_info.m_containerDescription.empty())
                AddWrapped(detail, Text(TextKey::Description) + " " + m_info.m_containerDescription, 1032);
        }
        else
        {
            if (m_kinds.KindOf(type) == MediaKind::Photo)
            {
                m_details.m_previewPhotoPath = statusPath;
                // The first click on a photo asks for a reload, and a second click on the same one
                // does not. If a photo group's row was clicked in between, m_photoGroup is set and
                // asks for one more reload, then is cleared.
                if (m_details.m_previewPhotoPath == m_details.m_previousPreviewPath)
                {
                    m_details.m_previewReload = m_details.m_photoGroup;
                    m_details.m_photoGroup = false;
                }
                else
                {
                    m_details.m_previousPreviewPath = m_details.m_previewPhotoPath;
                    m_details.m_previewReload = true;
                }
            }
            AddWrapped(detail, Text(TextKey::PSPFileName) + " " + listRow.text, 1032);
            detail.push_back(Text(TextKey::PSPFileType) + " " + type);
        }
    }
    else
    {
        statusPath = PCRowPath(row);
        // The folder goes by the entry's name when there is an entry, while the detail row below
        // shows the list's text.
        const std::string name =
            listRow.entry < 0 ? listRow.text : m_pc.m_entries[static_cast<size_t>(listRow.entry)].name;
        AddWrapped(detail, Text(TextKey::PSPFolderName) + " " + listRow.text, 1032);
        type = ReadSfiLine((SavesFolder() / name / (name + ".sfi")).string());
        if (m_kinds.KindOf(type) == MediaKind::Photo)
            m_details.m_photoGroup = true;
        detail.push_back(Text(TextKey::PSPFolderType) + " " + type);
    }

    const stdfs::path real = platform::fs::MatchCase(statusPath);
    // When the times cannot be read, the name and type rows stay and only size and dates are left
    // out.
    if (const auto times = statusPath.empty() ? std::nullopt : platform::fs::GetFileTimes(real))
    {
        const std::uint64_t size = groupRow ? GetFolderSize(real) : platform::fs::FileSize(real).value_or(0);
        detail.push_back(SizeText(Text(TextKey::ApplicationSize), size));
        detail.push_back(DateText(Text(TextKey::Created), times->creation));
        detail.push_back(DateText(Text(TextKey::LastModified), times->lastWrite));
    }
    m_host.DetailsChanged(1032);
    m_host.DetailsChanged(1033);

    // The type was read above; a group file that cannot be read is reported once per click.
    SwitchDeviceView(type);
    SelectCurrentDevice();
    // Runs last, once the preview path and the reload flag are set. The second argument is true
    // for the PC list and false in ShowDeviceItemDetails.
    if (m_details.m_previewReload)
        MakeListThumbnail(row, true);
}
