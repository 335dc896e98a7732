/*
 * Deletes the selected rows of the PC list or the device list, and holds small helpers the other
 * editing methods share, such as row lookup and message texts. Each delete method turns the
 * selection into a list of paths, asks once, lets DeleteItems work through them under a progress
 * display, and then refreshes its list. RemoveFile and RemoveFolder do the work on disk and report
 * failures to their callers, who show the messages. The paths are gathered before the first
 * deletion, since rows and entries describe the list as it was last read.
 */
#include "app/devicemedia/LibraryEdit.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/devicemedia/Folders.h"

namespace
{

namespace stdfs = std::filesystem;

bool Contains(const std::vector<int>& rows, int row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Takes a copy, so the host's list stays as it is. Duplicates go as well: {5, 2, 5} becomes {2,
// 5}, and one row cannot yield two deletions.
std::vector<int> Sorted(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The model entry a list row shows; null for a row out of range or one without an entry (a notice).
template <typename Entry>
const Entry* RowEntry(const std::vector<ListRow>& rows, const std::vector<Entry>& entries, int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return nullptr;
    const int entry = rows[static_cast<size_t>(row)].entry;
    if (entry < 0 || entry >= static_cast<int>(entries.size()))
        return nullptr;
    return &entries[static_cast<size_t>(entry)];
}

} // namespace

CLibraryEdit::CLibraryEdit(CDeviceMedia& media, CMediaCopy& copy, DeviceMediaHost& host,
                           MediaCopyHost& copyHost, LibraryEditHost& editHost)
    : m_media(media), m_copy(copy), m_host(host), m_copyHost(copyHost), m_editHost(editHost)
{
}

// An empty string when the host has no texts, so messages are then built from the remaining parts
// alone.
std::string CLibraryEdit::Text(TextKey key) const
{
    const auto texts = m_host.Texts();
    return texts ? (*texts)[key] : std::string();
}

MediaKind CLibraryEdit::ViewKind() const
{
    return m_media.Kinds().KindOf(m_media.Device().m_deviceView);
}

std::string CLibraryEdit::Library() const
{
    return m_media.SavesFolder().string() + "/";
}

const PcEntry* CLibraryEdit::PcRowEntry(int row) const
{
    return RowEntry(m_media.Library().m_rows, m_media.Library().m_entries, row);
}

const DeviceEntry* CLibraryEdit::DeviceRowEntry(int row) const
{
    return RowEntry(m_media.Device().m_rows, m_media.Device().m_entries, row);
}

void CLibraryEdit::OpenDeleteProgress(size_t count)
{
    m_host.ProgressCaption(Text(TextKey::PSPDeletingFiles));
    m_host.ProgressBegin(static_cast<int>(count));
    m_host.ProgressShow();
}

void CLibraryEdit::DeleteStep(const std::string& path)
{
    const std::string text = Text(TextKey::PSPDeleting) + " " + path;
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
}

// deleteOne decides whether the run goes on: false leaves all later items untouched and becomes
// the result, while true goes on even if that item could not be deleted.
bool CLibraryEdit::DeleteItems(const std::vector<Item>& items,
                               const std::function<bool(const Item&)>& deleteOne)
{
    ProgressGuard progress(m_host);
    OpenDeleteProgress(items.size());
    for (const Item& item : items)
        if (!deleteOne(item))
            return false;
    return true;
}

bool CLibraryEdit::RemoveFolderOrSay(const std::string& path)
{
    std::string failed;
    if (RemoveFolder(path, failed))
        return true;
    m_host.ShowMessage(Text(TextKey::PSPFailedToDeleteFolder) + " " + path);
    return false;
}

// The reason follows on a second line only when an error code is set; otherwise the message is
// just the text and the path.
void CLibraryEdit::SayNotDeleted(const std::string& path, const std::error_code& error)
{
    const std::string text = Text(TextKey::PSPFailedToDelete) + " " + path;
    m_host.ShowMessage(error ? text + "\n" + m_media.ErrorText(error, path) : text);
}

void CLibraryEdit::DeleteFileAndThumbnail(const std::string& path)
{
    std::error_code error;
    if (!RemoveFile(path, &error))
        SayNotDeleted(path, error);
    // In the video view a file's thumbnail goes with it.
    const std::string thumbnail = ViewKind() == MediaKind::Video ? GetThumbnailPath(path) : "";
    if (thumbnail.empty())
        return;
    DeleteStep(thumbnail);
    if (!RemoveFile(thumbnail, &error))
        SayNotDeleted(thumbnail, error);
}

// Deletes a regular file or a link. A missing path fails with the error of lstat, a folder with
// EISDIR and other kinds, such as a device node, with EPERM. The error is written only on failure,
// so a caller's earlier value survives a success.
bool CLibraryEdit::RemoveFile(const std::string& path, std::error_code* error)
{
    const auto fail = [error](int code)
    {
        if (error)
            *error = std::error_code(code, std::generic_category());
        return false;
    };
    const stdfs::path real = platform::fs::MatchCase(path);
    struct stat st
    {
    };
    if (::lstat(real.c_str(), &st) != 0)
        return fail(errno);
    // A link goes as the link; its target is never touched.
    if (S_ISREG(st.st_mode))
        ClearReadOnly(real);
    else if (!S_ISLNK(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EPERM);
    // When m_unlink is set it does the deletion in place of the system call, and its error value
    // is passed on in the generic category.
    if (m_unlink)
    {
        const std::error_code ec = m_unlink(real);
        return ec ? fail(ec.value()) : true;
    }
    if (::unlink(real.c_str()) != 0)
        return fail(errno);
    return true;
}

// Deletes the files directly inside and then the folder itself. Subfolders are skipped, so rmdir
// fails on a folder that has any, after its files are already gone. On failure, failed names the
// file that stopped the work, or path itself; error is filled only in the first case.
bool CLibraryEdit::RemoveFolder(const std::string& path, std::string& failed, std::error_code* error)
{
    const stdfs::path real = platform::fs::MatchCase(path);
    struct stat st
    {
    };
    if (::lstat(real.c_str(), &st) != 0)
    {
        failed = path;
        return false;
    }
    if (S_ISLNK(st.st_mode))
    {
        if (::unlink(real.c_str()) == 0)
            return true;
        failed = path;
        return false;
    }
    std::error_code ec;
    for (const platform::fs::Entry& e :
         platform::fs::ListFolder(real, ec, platform::fs::LinkHandling::AsThemselves))
    {
        if (e.isFolder)
            continue;
        if (!RemoveFile((real / e.name).string(), error))
        {
            failed = (real / e.name).string();
            return false;
        }
    }
    if (ec || ::rmdir(real.c_str()) != 0)
    {
        failed = path;
        return false;
    }
    return true;
}

// False means the run was cut short at the default group. No selection, a refusal and failed
// deletions all give true, since the failures have been shown.
bool CLibraryEdit::DeleteSelectedPCFiles()
{
    m_media.SetForgottenPCGroups({});
    m_media.RememberOpenPCGroups();
    const std::vector<int> selected = Sorted(m_host.SelectedRows(ListKind::PC));
    std::vector<Item> items;
    std::vector<std::string> forgotten;
    for (const int row : selected)
    {
        const PcEntry* entry = PcRowEntry(row);
        if (!entry)
            continue;
        if (entry->group)
        {
            forgotten.push_back(entry->name);
            items.push_back({Library() + entry->name, true});
            continue;
        }
        // The group's deletion covers its items.
        if (Contains(selected, m_media.GetPCGroupRow(row)))
            continue;
        const std::string path = m_media.PCRowPath(row);
        if (!path.empty())
            items.push_back({path, false});
    }
    m_media.SetForgottenPCGroups(std::move(forgotten));
    if (items.empty())
    {
        m_host.ShowMessage(Text(TextKey::NoFilesToDelete));
        return true;
    }
    if (!m_host.AskYesNo(Text(TextKey::PSPFileDeleteQuery)))
        return true;

    const bool finished =
        DeleteItems(items,
                    [&](const Item& item)
                    {
                        // Checked when its turn comes, so items ahead of the default group have
                        // already been handled when it ends the run.
                        if (m_media.IsDefaultGroup(item.path, true))
                            return false;
                        DeleteStep(item.path);
                        if (!item.folder)
                        {
                            DeleteFileAndThumbnail(item.path);
                            return true;
                        }
                        std::string failed;
                        std::error_code error;
                        if (RemoveFolder(item.path, failed, &error))
                            return true;
                        // The folder's own path means no single file was to blame and error is
                        // unset; any other name is a file inside, and error holds its reason.
                        if (failed == item.path)
                            m_host.ShowMessage(Text(TextKey::PSPFailedToDeleteFolder) + " " + failed);
                        else
                            SayNotDeleted(failed, error);
                        // A folder that failed does not stop the others here, unlike in the two
                        // device deletions.
                        return true;
                    });
    m_media.RefreshPCListKeepOpen();
    return finished;
}

// A folder that cannot be removed ends the run and gives false; a file that cannot be deleted is
// only reported.
bool CLibraryEdit::DeleteSelectedDeviceMedia()
{
    const std::vector<int> selected = Sorted(m_host.SelectedRows(ListKind::Device));
    std::vector<Item> items;
    for (const int row : selected)
    {
        const DeviceEntry* entry = DeviceRowEntry(row);
        if (!entry)
            continue;
        // A selected folder takes its files with it.
        if (m_media.IsDeviceChildRow(row) && Contains(selected, m_media.GetDeviceGroupRow(row)))
            continue;
        const std::string path = m_media.DeviceRowPath(row);
        if (!path.empty())
            items.push_back({path, entry->folder});
    }
    // Nothing but notices: no question.
    if (items.empty())
        return true;
    if (!m_host.AskYesNo(Text(TextKey::PSPFileDeleteQuery)))
        return true;

    const bool finished = DeleteItems(items,
                                      [&](const Item& item)
                                      {
                                          DeleteStep(item.path);
                                          if (!item.folder)
                                          {
                                              DeleteFileAndThumbnail(item.path);
                                              return true;
                                          }
                                          return RemoveFolderOrSay(item.path);
                                      });
    m_media.RefreshDeviceList(true);
    return finished;
}

// Builds each path by plain joining, so the current device folder has to end in a slash. The view
// kind is read once before the run and decides how items are deleted.
bool CLibraryEdit::DeleteSelectedDeviceSaves()
{
    const std::vector<int> selected = Sorted(m_host.SelectedRows(ListKind::Device));
    std::vector<Item> items;
    for (const int row : selected)
        if (const DeviceEntry* entry = DeviceRowEntry(row))
            items.push_back({m_media.Drives().m_currentDevice.Folder() + entry->name, entry->folder});
    if (items.empty())
        return true;
    if (!m_host.AskYesNo(Text(TextKey::PSPFileDeleteQuery)))
        return true;

    const MediaKind kind = ViewKind();
    const bool finished =
        DeleteItems(items,
                    [&](const Item& item)
                    {
                        // Saves are whole folders, and the first one that fails ends the run.
                        // Music, photos and videos are single files whose failures are only
                        // reported; in any other view nothing is deleted.
                        if (kind == MediaKind::SaveData)
                        {
                            DeleteStep(item.path);
                            return RemoveFolderOrSay(item.path);
                        }
                        if (kind == MediaKind::Music || kind == MediaKind::Photo || kind == MediaKind::Video)
                        {
                            DeleteStep(item.path);
                            std::error_code error;
                            if (!RemoveFile(item.path, &error))
                                SayNotDeleted(item.path, error);
                        }
                        return true;
                    });
    m_media.RefreshDeviceList(true);
    return finished;
}
