/*
 * Downloads the save files behind chosen result rows into one library group folder, and holds the
 * naming and row rules this needs. Run first settles what concerns the whole batch: no conversion
 * busy, rows present, a destination folder, and a group type that matches the searched one. After
 * that each row is fetched and written by itself, so a bad row is reported or skipped and the next
 * one follows. A failed write ends the batch.
 */
#include "app/online/Download.h"

#include <system_error>

#include "app/online/Search.h"
#include "app/ui/ExprEval.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

struct TypeNames
{
    const char* canonical;
    TextKey folder;
    TextKey label;
};
// Each row ties the names of one type together, and the lookups below chain through it: "SAVEDATA"
// leads to its folder text, and that text leads to the group label.
constexpr TypeNames TYPES[] = {
    {"SAVEDATA", TextKey::PSPSaveData, TextKey::PSPMyStowbin},
    {"MUSIC", TextKey::PSPMusic, TextKey::PSPMyMusic},
    {"PHOTO", TextKey::PSPPhoto, TextKey::PSPMyPhotos},
    {"VIDEO", TextKey::PSPVideo, TextKey::PSPMyVideos},
};

} // namespace

std::string CanonicalTypeName(const std::string& text, const CTextTable& texts)
{
    for (const TypeNames& t : TYPES)
        if (platform::text::EqualsNoCase(text, t.canonical) ||
            platform::text::EqualsNoCase(text, texts[t.folder]))
            return t.canonical;
    return {};
}

std::string TypeFolderName(const std::string& canonical, const CTextTable& texts)
{
    for (const TypeNames& t : TYPES)
        if (platform::text::EqualsNoCase(canonical, t.canonical))
            return texts[t.folder];
    return {};
}

std::string GetContentTypeLabel(const std::string& folderText, const CTextTable& texts)
{
    for (const TypeNames& t : TYPES)
        if (platform::text::EqualsNoCase(folderText, texts[t.folder]))
            return texts[t.label];
    return {};
}

// The result follows the order of discovery, not of the rows. With a selected heading at 0, a
// selected child at 1 and an unselected child at 2, the heading adds 0 and 2, then the child adds
// itself, giving 0, 2, 1. The selected child is left out of the inner loop so that it is not taken
// twice.
std::vector<int> CollectDownloadRows(const std::vector<RowSelection>& rows, bool dropped)
{
    std::vector<int> out;
    const int count = static_cast<int>(rows.size());
    for (int i = 0; i < count; ++i)
    {
        if (!rows[static_cast<size_t>(i)].selected)
            continue;
        out.push_back(i);
        if (dropped || rows[static_cast<size_t>(i)].indent != 0)
            continue;
        for (int j = i + 1; j < count && rows[static_cast<size_t>(j)].indent > 0; ++j)
            if (!rows[static_cast<size_t>(j)].selected)
                out.push_back(j);
    }
    return out;
}

// A backslash is refused even where the file system would take it as an ordinary character. Bytes
// above 0x7F pass, so UTF-8 names are accepted.
bool IsPlainSaveFileName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

void CSaveDownload::Run(ILink5& link, const platform::xml::Document& reply, const std::vector<int>& rows,
                        const std::string& typeName)
{
    const CTextTable& t = m_texts;
    if (m_host.RipBusy())
    {
        m_host.ShowMessage(t[TextKey::NoSaveDownloadWhileConvertingCD]);
        return;
    }
    if (m_host.ConvertBusy())
    {
        m_host.ShowMessage(t[TextKey::NoSaveDownloadWhileConvertingMovie]);
        return;
    }
    m_host.RememberOpenPCGroups();
    if (rows.empty())
    {
        m_host.ShowMessage(t[TextKey::PSPSelectFilesFromServer]);
        return;
    }
    if (rows.size() > DOWNLOAD_ROWS_WITHOUT_QUESTION && !m_host.AskYesNo(t[TextKey::TooManyItemsSelected]))
        return;

    std::filesystem::path folder;
    std::string name;
    if (std::optional<std::filesystem::path> group = m_host.DestinationGroupFolder())
    {
        folder = *group;
        name = folder.filename().string();
    }
    else
    {
        std::string folderText = TypeFolderName(typeName, t);
        if (folderText.empty())
            folderText = typeName;
        name = GetContentTypeLabel(folderText, t);
        folder = m_host.SavesFolder() / name;
        m_host.AddOpenPCGroup(name);
    }
    // The group's .sfi file carries the group's own name and gives its type. Comparing canonical
    // names lets "SAVEDATA" and the matching folder text count as the same type; unknown text
    // becomes empty and matches none of the known types.
    const std::string groupType = m_host.ReadSfiLine(folder / (name + ".sfi"));
    if (!platform::text::EqualsNoCase(CanonicalTypeName(groupType, t), typeName))
    {
        m_host.ShowMessage(TypeFolderName(typeName, t) + " " + t[TextKey::PSPFileNotCompatible] + " " +
                           groupType);
        return;
    }

    for (int row : rows)
    {
        std::string description;
        const platform::xml::Node save = FindSaveNodeForRow(reply, row, nullptr, &description);
        if (!save)
            continue;
        const platform::xml::Node file = save.SelectSingleNode("file/mdname");
        const std::string fileName = file ? file.Text() : std::string();
        int id = 0;
        try
        {
            CExprEval eval;
            eval.m_text = save.GetAttribute("id").value_or("");
            id = eval.Evaluate();
        }
        catch (...)
        {
            // An id the server wrote wrongly: this row cannot be asked for.
            m_host.ShowMessage(t[TextKey::FailedToCreateSaveFile] + " " + fileName);
            continue;
        }
        if (!IsPlainSaveFileName(fileName))
        {
            m_host.ShowMessage(t[TextKey::FailedToCreateSaveFile] + " " + fileName);
            continue;
        }
        CProgressSink* sink =
            m_host.ProgressFor(t[TextKey::DownloadingSaves], t[TextKey::DownloadingText] + description);
        int32_t code = 0;
        std::string comment;
        std::vector<uint8_t> data;
        link.GetSave(sink, id, &code, &comment, &data);
        // Missing data is tested before the code: an empty answer shows the server's comment
        // whatever the code says, while data that comes with a nonzero code is dropped without a
        // message.
        if (data.empty())
        {
            m_host.ShowMessage(platform::text::Format("Error: %s", comment.c_str()));
            continue;
        }
        if (code != 0)
            continue;
        if (!WriteSave(folder, fileName, data))
            return;
    }
    m_host.RefreshPCListKeepOpen();
}

// The result tells Run whether to go on: a refused name or a declined overwrite costs just this
// file and gives true, a failed write gives false.
bool CSaveDownload::WriteSave(const std::filesystem::path& folder, const std::string& name,
                              const std::vector<uint8_t>& data)
{
    // Joining with a rooted name would discard folder, which the parent comparison catches. folder
    // must come without a trailing separator, or the comparison fails for a good name as well.
    const std::filesystem::path target = folder / name;
    // The name is plain, so the file lies in the group's folder itself.
    if (target.parent_path() != folder)
    {
        m_host.ShowMessage(m_texts[TextKey::FailedToCreateSaveFile] + " " + name);
        return true;
    }
    std::error_code ec;
    if (std::filesystem::exists(target, ec) &&
        !m_host.AskYesNo(name + " " + m_texts[TextKey::PSPFileAlreadyExists]))
        return true;
    // Written beside the target and renamed only when whole: a failed write leaves what was there.
    if (!platform::fs::WriteFileAtomic(
            target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), ec))
    {
        m_host.ShowMessage(m_texts[TextKey::FailedToCreateSaveFile] + " " + name);
        return false;
    }
    // The container is restored after it has been written whole; m_written lists the container
    // itself and keeps growing over successive runs.
    m_written.push_back(target);
    if (platform::text::EndsWithNoCase(name, ".vip"))
        m_host.RestoreVideoContainer(target, folder);
    return true;
}
