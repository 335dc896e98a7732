#include "platform/fs/Drives.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fs/UniqueFd.h"

namespace platform::fs
{
namespace
{

namespace stdfs = std::filesystem;

std::mutex s_mutex;
std::vector<DriveRoot> s_roots;
SystemPaths s_paths;
std::uint64_t s_generation = 0; // counts the changes of the roots and paths; a cache of another one is stale
FileSizeBitsStep s_fileSizeBits;

struct Mount
{
    std::string majMin;
    stdfs::path mountPoint;
    std::string fsType;
    std::string source;
};

constexpr std::array<std::string_view, 27> PSEUDO_TYPES = {
    "proc",     "sysfs",     "cgroup",    "cgroup2",         "devtmpfs",    "devpts",     "tmpfs",
    "ramfs",    "mqueue",    "debugfs",   "tracefs",         "securityfs",  "pstore",     "bpf",
    "configfs", "fusectl",   "hugetlbfs", "autofs",          "binfmt_misc", "efivarfs",   "rpc_pipefs",
    "nsfs",     "selinuxfs", "nfsd",      "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs",
};

// FAT keeps a file's length in 32 bits.
constexpr std::array<std::string_view, 3> FAT_TYPES = {"vfat", "msdos", "fuse.fusefat"};

constexpr std::array<std::string_view, 15> NETWORK_TYPES = {
    "nfs", "nfs4",      "cifs",  "smb3",       "smbfs",          "ncpfs",     "afs",         "ceph",
    "9p",  "glusterfs", "davfs", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone",
};

template <std::size_t N> bool OneOf(const std::array<std::string_view, N>& set, std::string_view value)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

int DigitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// The mount table writes blanks, tabs, newlines and backslashes as three octal digits ("\040").
std::string UnescapeOctal(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '\\' && i + 3 < s.size())
        {
            const int a = DigitValue(s[i + 1], 8), b = DigitValue(s[i + 2], 8), c = DigitValue(s[i + 3], 8);
            if (a >= 0 && b >= 0 && c >= 0)
            {
                out += static_cast<char>((a << 6) | (b << 3) | c);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// udev writes characters unsafe in a file name as "\xHH".
std::string UnescapeHex(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x')
        {
            const int hi = DigitValue(s[i + 2], 16), lo = DigitValue(s[i + 3], 16);
            if (hi >= 0 && lo >= 0)
            {
                out += static_cast<char>((hi << 4) | lo);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<Mount> ParseMountTable(const std::string& text)
{
    std::vector<Mount> mounts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        // id parent maj:min root mount-point options [optional fields...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, majMin, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> majMin >> root >> mountPoint >> options))
            continue;
        while (fields >> field && field != "-")
        {
        }
        Mount m;
        if (field != "-" || !(fields >> m.fsType))
            continue;
        fields >> m.source;
        m.majMin = majMin;
        m.mountPoint = UnescapeOctal(mountPoint);
        m.source = UnescapeOctal(m.source);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::string ReadFirstLine(const stdfs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

struct BlockInfo
{
    std::string name; // the partition's or disk's kernel name, "sdb1"
    DriveKind kind = DriveKind::Fixed;
};

BlockInfo DescribeBlockDevice(const SystemPaths& paths, const Mount& m)
{
    BlockInfo info;
    info.name = stdfs::path(m.source).filename().string();
    if (m.majMin.rfind("0:", 0) == 0)
        return info;
    std::error_code ec;
    const stdfs::path node = stdfs::canonical(paths.sysDevBlock / m.majMin, ec);
    if (ec)
        return info;
    info.name = node.filename().string();
    const stdfs::path disk = stdfs::exists(node / "partition", ec) ? node.parent_path() : node;
    const std::string diskName = disk.filename().string();
    if (diskName.rfind("sr", 0) == 0)
        info.kind = DriveKind::CdRom;
    else if (ReadFirstLine(disk / "removable") == "1" || ReadFirstLine(disk / "device" / "type") == "SD")
        info.kind = DriveKind::Removable;
    return info;
}

std::string LabelOf(const SystemPaths& paths, const std::string& deviceName)
{
    std::error_code ec;
    for (stdfs::directory_iterator it(paths.byLabel, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code linkError;
        const stdfs::path target = stdfs::read_symlink(it->path(), linkError);
        if (!linkError && target.filename() == deviceName)
            return UnescapeHex(it->path().filename().string());
    }
    return {};
}

std::vector<Drive> MountedDrives(const SystemPaths& paths, const std::string& table)
{
    std::vector<Drive> drives;
    for (const Mount& m : ParseMountTable(table))
    {
        if (OneOf(PSEUDO_TYPES, m.fsType))
            continue;
        Drive d;
        d.root = m.mountPoint;
        if (OneOf(NETWORK_TYPES, m.fsType))
        {
            d.kind = DriveKind::Network;
        }
        else
        {
            const BlockInfo info = DescribeBlockDevice(paths, m);
            d.kind = info.kind;
            d.label = LabelOf(paths, info.name);
        }
        // A later mount on the same point hides the earlier one; the drive keeps its place in the list.
        auto same =
            std::find_if(drives.begin(), drives.end(), [&](const Drive& o) { return o.root == d.root; });
        if (same != drives.end())
            *same = std::move(d);
        else
            drives.push_back(std::move(d));
    }
    return drives;
}

// The whole file from its start; nothing when it cannot be read.
std::optional<std::string> ReadAll(int fd)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Which folder the labels are in and when an entry in it last came or went: udev replaces a volume's link
// there when its label changes.
struct FolderStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};

    bool operator==(const FolderStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }

    // A change in the same clock tick as the scan would leave the time as it is.
    bool Recent() const
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return exists && now.tv_sec - modified.tv_sec < 2;
    }
};

FolderStamp StampOf(const stdfs::path& folder)
{
    FolderStamp stamp;
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) == 0)
    {
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.modified = st.st_mtim;
    }
    return stamp;
}

bool IsKernelFile(int fd)
{
    struct statfs fs
    {
    };
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The kernel flags a mount table kept open with POLLPRI after each mount, unmount or remount.
bool KernelTableChanged(int fd)
{
    pollfd p{fd, POLLPRI, 0};
    const int n = ::poll(&p, 1, 0);
    return n < 0 || (n > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0);
}

// The last scan of the mount table. The device poll asks every 2 s and the work per mount (sysfs, the
// labels) costs most of it, so it is redone only when the table or the labels changed. A device's kind
// stays while it is mounted: a card put in again is mounted again. The kernel's table stays open (for
// its change flag); a table in a regular file is compared as text.
struct MountCache
{
    std::uint64_t generation = 0;
    bool valid = false;
    UniqueFd kernelTable;
    std::string text;
    FolderStamp labels;
    std::vector<Drive> drives;
};

std::mutex s_cacheMutex; // held through a scan
MountCache s_cache;

std::vector<Drive> CachedMountedDrives(const SystemPaths& paths, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    MountCache& c = s_cache;
    if (c.generation != generation)
    {
        c = MountCache();
        c.generation = generation;
    }
    const FolderStamp labels = StampOf(paths.byLabel);
    bool changed = !c.valid || !(labels == c.labels);
    if (c.kernelTable.Valid())
    {
        if (KernelTableChanged(c.kernelTable.Get()))
        {
            std::optional<std::string> text = ReadAll(c.kernelTable.Get());
            if (!text)
                c.kernelTable.Close(); // opened again next time
            c.text = text.value_or(std::string());
            changed = true;
        }
    }
    else
    {
        UniqueFd fd(::open(paths.mountInfo.c_str(), O_RDONLY | O_CLOEXEC));
        std::optional<std::string> text;
        if (fd.Valid())
            text = ReadAll(fd.Get());
        if (text && IsKernelFile(fd.Get()))
        {
            c.kernelTable = std::move(fd);
            changed = true;
        }
        std::string read = text.value_or(std::string());
        changed = changed || read != c.text;
        c.text = std::move(read);
    }
    if (changed)
    {
        c.drives = MountedDrives(paths, c.text);
        c.labels = labels;
        c.valid = !labels.Recent();
    }
    return c.drives;
}

stdfs::path Normalised(const stdfs::path& p)
{
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(p, ec);
    if (ec)
        abs = p;
    stdfs::path canonical = stdfs::weakly_canonical(abs, ec);
    if (ec)
        canonical = abs.lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    if (!canonical.has_filename() && canonical.has_relative_path())
        canonical = canonical.parent_path();
    return canonical;
}

// The number of components of `root` when it holds `path`, else -1.
int Holds(const stdfs::path& root, const stdfs::path& path)
{
    int count = 0;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p, ++count)
    {
        if (r->empty())
            continue;
        if (p == path.end() || *p != *r)
            return -1;
    }
    return count;
}

std::optional<Drive> Longest(const std::vector<Drive>& drives, const stdfs::path& path)
{
    const stdfs::path target = Normalised(path);
    const Drive* best = nullptr;
    int bestLength = -1;
    for (const Drive& d : drives)
    {
        const int length = Holds(Normalised(d.root), target);
        if (length > bestLength)
        {
            best = &d;
            bestLength = length;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

} // namespace

void SetDriveRoots(std::vector<DriveRoot> roots)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_roots = std::move(roots);
    ++s_generation;
}

void SetDriveRoots(const std::vector<stdfs::path>& roots)
{
    std::vector<DriveRoot> list;
    for (const auto& r : roots)
        list.push_back({r, std::nullopt});
    SetDriveRoots(std::move(list));
}

void SetSystemPaths(SystemPaths paths)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_paths = std::move(paths);
    ++s_generation;
}

std::vector<Drive> Drives()
{
    std::vector<DriveRoot> roots;
    SystemPaths paths;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        roots = s_roots;
        paths = s_paths;
        generation = s_generation;
    }
    std::vector<Drive> drives;
    if (roots.empty())
    {
        drives = CachedMountedDrives(paths, generation);
    }
    else
    {
        std::vector<Drive> mounted;
        bool mountedRead = false;
        for (const DriveRoot& r : roots)
        {
            Drive d;
            d.root = r.root;
            if (r.kind)
            {
                d.kind = *r.kind;
            }
            else
            {
                if (!mountedRead)
                {
                    mounted = CachedMountedDrives(paths, generation);
                    mountedRead = true;
                }
                if (auto holder = Longest(mounted, r.root))
                    d.kind = holder->kind;
            }
            drives.push_back(std::move(d));
        }
    }
    for (Drive& d : drives)
        d.space = GetDiskSpace(d.root);
    return drives;
}

std::optional<Drive> DriveOf(const stdfs::path& path)
{
    return Longest(Drives(), path);
}

std::optional<DiskSpace> GetDiskSpace(const stdfs::path& path)
{
    struct statvfs vfs
    {
    };
    if (::statvfs(path.c_str(), &vfs) != 0)
        return std::nullopt;
    DiskSpace s;
    s.available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    s.total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    s.free = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    return s;
}

std::optional<std::string> FileSystemTypeOf(const stdfs::path& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    stdfs::path table;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        table = s_paths.mountInfo;
    }
    UniqueFd fd(::open(table.c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<std::string> text = fd.Valid() ? ReadAll(fd.Get()) : std::nullopt;
    if (!text)
        return std::nullopt;
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::optional<std::string> type;
    // A later mount of the same device stands over the earlier ones.
    for (const Mount& m : ParseMountTable(*text))
        if (m.majMin == device)
            type = m.fsType;
    return type;
}

std::optional<std::uint64_t> LargestFileIn(const stdfs::path& folder)
{
    if (const std::optional<std::string> type = FileSystemTypeOf(folder); type && OneOf(FAT_TYPES, *type))
        return 0xFFFFFFFFull;
    // The C library answers 32 bits for every type it has no entry for (exFAT and all FUSE file systems
    // among them), so 32 alone is no limit: FAT's own was taken above.
    FileSizeBitsStep step;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        step = s_fileSizeBits;
    }
    const long bits = step ? step(folder) : ::pathconf(folder.c_str(), _PC_FILESIZEBITS);
    if (bits <= 0 || bits == 32 || bits >= 64)
        return std::nullopt;
    return (std::uint64_t{1} << bits) - 1;
}

void SetFileSizeBitsForTesting(FileSizeBitsStep step)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_fileSizeBits = std::move(step);
}

} // namespace platform::fs
