#include "app/devicemedia/Folders.h"

#include <chrono>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Drives.h"
#include "platform/fs/Path.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace
{

namespace stdfs = std::filesystem;
using platform::fs::TimePoint;

TimePoint ToTimePoint(const statx_timestamp& t)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t.tv_sec) +
                                                                     std::chrono::nanoseconds(t.tv_nsec)));
}

bool StatAt(int dirFd, const char* name, int flags, struct statx& st)
{
    return statx(dirFd, name, AT_STATX_SYNC_AS_STAT | flags, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

platform::fs::FileTimes TimesOf(const struct statx& st)
{
    platform::fs::FileTimes t;
    t.lastAccess = ToTimePoint(st.stx_atime);
    t.lastWrite = ToTimePoint(st.stx_mtime);
    t.creation = (st.stx_mask & STATX_BTIME) ? ToTimePoint(st.stx_btime) : t.lastWrite;
    return t;
}

bool IsInside(const stdfs::path& path, const stdfs::path& root)
{
    if (root == root.root_path())
        return true;
    const std::string p = path.string();
    const std::string r = root.string();
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// The canonical root of the drive that holds the path as written, up to its first link; "/" when no drive
// does.
stdfs::path DriveRootOf(const stdfs::path& path)
{
    std::error_code ec;
    stdfs::path prefix;
    for (const stdfs::path& part : stdfs::absolute(path, ec).lexically_normal())
    {
        const stdfs::path next = prefix / part;
        if (part != next.root_path() && stdfs::is_symlink(next, ec))
            break;
        prefix = next;
    }
    if (auto drive = platform::fs::DriveOf(prefix))
    {
        stdfs::path root = stdfs::canonical(drive->root, ec);
        if (!ec)
            return root;
    }
    return "/";
}

std::string_view LastFour(std::string_view name)
{
    return name.size() <= 4 ? name : name.substr(name.size() - 4);
}

bool IsDirectory(const stdfs::path& path)
{
    std::error_code ec;
    return stdfs::is_directory(OnDisk(path), ec);
}

} // namespace

bool IsPlainEntryName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

std::vector<FolderEntry> ListEntries(const stdfs::path& folder, std::error_code& ec, LinkHandling links)
{
    ec.clear();
    std::vector<FolderEntry> entries;
    const stdfs::path real = stdfs::canonical(OnDisk(folder), ec);
    if (ec)
        return entries;
    const stdfs::path root = DriveRootOf(folder);
    if (!IsInside(real, root))
    {
        ec = std::make_error_code(std::errc::permission_denied);
        return entries;
    }
    platform::fs::UniqueFd dirFd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statx self
    {
    };
    if (!dirFd.Valid() || !StatAt(dirFd.Get(), "", AT_EMPTY_PATH, self))
    {
        ec = std::error_code(errno, std::generic_category());
        return entries;
    }
    DIR* dir = ::fdopendir(::dup(dirFd.Get()));
    if (!dir)
    {
        ec = std::error_code(errno, std::generic_category());
        return entries;
    }
    for (;;)
    {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d)
            break;
        const std::string name = d->d_name;
        if (!IsPlainEntryName(name))
            continue;
        struct statx st
        {
        };
        if (!StatAt(dirFd.Get(), name.c_str(), AT_SYMLINK_NOFOLLOW, st))
            continue;
        FolderEntry e;
        e.name = name;
        if (S_ISLNK(st.stx_mode))
        {
            if (links == LinkHandling::AsThemselves)
            {
                e.isLink = true;
                e.size = st.stx_size;
                e.times = TimesOf(st);
                entries.push_back(std::move(e));
                continue;
            }
            std::error_code linkEc;
            const stdfs::path target = stdfs::canonical(real / name, linkEc);
            if (linkEc || !IsInside(target, root) || !StatAt(AT_FDCWD, target.c_str(), 0, st))
                continue;
        }
        if (S_ISDIR(st.stx_mode))
        {
            if (st.stx_dev_major != self.stx_dev_major || st.stx_dev_minor != self.stx_dev_minor)
                continue;
            e.isFolder = true;
        }
        else if (S_ISREG(st.stx_mode))
        {
            e.size = st.stx_size;
        }
        else
        {
            continue;
        }
        e.times = TimesOf(st);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

bool FolderHasEntries(const stdfs::path& folder)
{
    return IsDirectory(folder);
}

bool FolderExists(const stdfs::path& folder)
{
    const stdfs::path path = OnDisk(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

bool PathExists(const stdfs::path& path)
{
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(OnDisk(path), ec));
}

bool IsFolderPath(const std::string& parent, const std::string& name)
{
    return IsDirectory(parent + name);
}

bool HasSubfolder(const std::string& folder, const std::string& name)
{
    std::error_code ec;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(OnDisk(folder), "*.*", ec))
        if (e.isFolder && platform::text::EqualsNoCase(e.name, name))
            return true;
    return false;
}

std::uint64_t GetFolderSize(const stdfs::path& folder)
{
    std::error_code ec;
    std::uint64_t total = 0;
    for (const FolderEntry& e : ListEntries(folder, ec))
        if (!e.isFolder)
            total += e.size;
    return total;
}

bool FolderHasBinFile(const stdfs::path& folder)
{
    std::error_code ec;
    for (const FolderEntry& e : ListEntries(folder, ec))
        if (!e.isFolder && platform::text::EqualsNoCase(LastFour(e.name), ".bin"))
            return true;
    return false;
}

std::string GetThumbnailPath(const std::string& path)
{
    if (path.size() < 4)
        return {};
    const stdfs::path thumbnail = OnDisk(path.substr(0, path.size() - 4) + ".THM");
    std::error_code ec;
    return stdfs::is_regular_file(thumbnail, ec) ? thumbnail.string() : std::string();
}

bool ClearReadOnly(const stdfs::path& path)
{
    const stdfs::path real = OnDisk(path);
    const std::optional<bool> readOnly = platform::fs::IsReadOnly(real);
    if (!readOnly)
        return false;
    return !*readOnly || platform::fs::SetReadOnly(real, false);
}

stdfs::path OnDisk(const stdfs::path& path)
{
    return platform::fs::MatchCase(path);
}

std::vector<std::string> FolderFiles(const std::string& folder)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (const FolderEntry& e : ListEntries(OnDisk(folder), ec))
        if (!e.isFolder)
            names.push_back(e.name);
    return names;
}
