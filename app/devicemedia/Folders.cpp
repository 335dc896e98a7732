/*
 * Answers questions about files and folders on disk and clears the read-only mark. Most functions
 * first turn the path into its on-disk spelling with MatchCase, then ask the file system or walk a
 * listing. Errors land in a local error_code that is not passed on, so callers see only false,
 * zero or an empty result.
 */
#include "app/devicemedia/Folders.h"

#include <dirent.h>

#include "platform/fs/Path.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;

std::string_view LastFour(std::string_view name)
{
    return name.size() <= 4 ? name : name.substr(name.size() - 4);
}

bool IsDirectory(const stdfs::path& path)
{
    std::error_code ec;
    return stdfs::is_directory(platform::fs::MatchCase(path), ec);
}

} // namespace

bool FolderHasEntries(const stdfs::path& folder)
{
    // An empty folder counts too, since only its being a folder is tested.
    return IsDirectory(folder);
}

bool FolderExists(const stdfs::path& folder)
{
    const stdfs::path path = platform::fs::MatchCase(folder);
    // Opening the folder asks more than IsDirectory does: one without read permission gives false
    // here.
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

bool PathExists(const stdfs::path& path)
{
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(platform::fs::MatchCase(path), ec));
}

bool IsFolderPath(const std::string& parent, const std::string& name)
{
    // The parent must bring its separator: "/card" and "MUSIC" would test "/cardMUSIC".
    return IsDirectory(parent + name);
}

bool HasSubfolder(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(platform::fs::MatchCase(folder), "*.*", ec))
        if (e.isFolder && platform::text::EqualsNoCase(e.name, name))
            return true;
    return false;
}

std::uint64_t GetFolderSize(const stdfs::path& folder)
{
    std::error_code ec;
    std::uint64_t total = 0;
    // Subfolders add nothing: files of 1000 and 500 bytes beside a full subfolder give 1500.
    for (const platform::fs::Entry& e : platform::fs::ListFolder(folder, ec))
        if (!e.isFolder)
            total += e.size;
    return total;
}

bool FolderHasBinFile(const stdfs::path& folder)
{
    std::error_code ec;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(folder, ec))
        if (!e.isFolder && platform::text::EqualsNoCase(LastFour(e.name), ".bin"))
            return true;
    return false;
}

std::string GetThumbnailPath(const std::string& path)
{
    // The cut assumes a "." and three letters: "CLIP.MP4" becomes "CLIP.THM". A shorter path
    // leaves here, before size - 4 could wrap.
    if (path.size() < 4)
        return {};
    const stdfs::path thumbnail = platform::fs::MatchCase(path.substr(0, path.size() - 4) + ".THM");
    std::error_code ec;
    return stdfs::is_regular_file(thumbnail, ec) ? thumbnail.string() : std::string();
}

bool ClearReadOnly(const stdfs::path& path)
{
    const stdfs::path real = platform::fs::MatchCase(path);
    const std::optional<bool> readOnly = platform::fs::IsReadOnly(real);
    if (!readOnly)
        return false;
    // A file that is already writable gives true without its attributes being touched.
    return !*readOnly || platform::fs::SetReadOnly(real, false);
}

std::vector<std::string> FolderFiles(const std::string& folder)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(platform::fs::MatchCase(folder), ec))
        if (!e.isFolder)
            names.push_back(e.name);
    return names;
}
