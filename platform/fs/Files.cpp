/*
 * Lists folders, reads and sets file attributes, moves files, and replaces files through a
 * temporary that is flushed and renamed over its target. Both kinds of listing run through List; a
 * card listing keeps only entries that stay within the drive found by DriveRootOf. AtomicFile
 * makes a locked temporary in the target's folder, takes bytes through Write and touches the
 * target only in Commit, while ScratchFile keeps a locked file in the system's temporary folder
 * until it is destroyed. The sweeps for leftovers skip files whose lock is held, and the sweep of
 * temporaries also skips the names in the process-wide table of TheFolderWrites. The flush and
 * rename steps are kept per thread.
 */
#include "platform/fs/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include "platform/fs/Drives.h"
#include "platform/fs/Path.h"
#include "platform/fs/UniqueFd.h"

namespace platform::fs
{
namespace
{

namespace stdfs = std::filesystem;

// Reads errno, so it must be called straight after the failing call, before a close or unlink in
// the clean-up can overwrite the value.
std::error_code LastError()
{
    return {errno, std::generic_category()};
}

TimePoint ToTimePoint(const statx_timestamp& t)
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t.tv_sec) +
                                                                     std::chrono::nanoseconds(t.tv_nsec)));
}

timespec ToTimespec(TimePoint t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder, which
    // timespec does not allow. For -0.5 s, ns is -500,000,000, giving 0 s and -500,000,000 ns; the
    // correction makes that -1 s and 500,000,000 ns.
    if (ts.tv_nsec < 0)
    {
        ts.tv_nsec += 1'000'000'000;
        --ts.tv_sec;
    }
    return ts;
}

// Follows symbolic links; a dangling link describes itself.
bool Stat(const stdfs::path& path, struct statx& st)
{
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, mask, &st) == 0)
        return true;
    // The second try succeeds where the first failed on a link without a target; size and times
    // are then those of the link.
    return statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &st) == 0;
}

FileTimes TimesOf(const struct statx& st)
{
    FileTimes t;
    t.lastAccess = ToTimePoint(st.stx_atime);
    t.lastWrite = ToTimePoint(st.stx_mtime);
    // Not every file system records a creation time; the returned mask tells whether this one did,
    // and the last write time stands in when it did not.
    t.creation = (st.stx_mask & STATX_BTIME) ? ToTimePoint(st.stx_btime) : t.lastWrite;
    return t;
}

// One set of steps for each thread, starting as the system's own. It is returned by reference so
// that SetDurableStepsForThread can swap it without affecting writes on other threads.
DurableSteps& ThreadSteps()
{
    static thread_local DurableSteps s_steps = SystemDurableSteps();
    return s_steps;
}

// Flushes the folder itself, since a rename lasts through a power loss only once the folder's
// entry is on disk. It is best effort: a folder that cannot be opened or flushed is not reported.
void SyncFolder(const stdfs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ThreadSteps().syncFolder(fd);
        ::close(fd);
    }
}

// A bare name such as "a.txt" has an empty parent, which cannot be opened as a folder, so "." is
// returned for it.
stdfs::path FolderOf(const stdfs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : stdfs::path(".");
}

// Copies a file into place beside `to` and renames it over `to`, keeping the source's times and mode.
bool CopyIntoPlace(const stdfs::path& from, const stdfs::path& to, std::error_code& ec)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
    {
        ec = LastError();
        return false;
    }
    struct stat st
    {
    };
    ::fstat(in, &st);
    // The bytes go to a temporary, so `to` keeps its old content if reading or writing fails
    // part-way; leaving this function without Commit removes the temporary.
    AtomicFile out(to);
    char buf[65536];
    bool ok = true;
    for (;;)
    {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ec = LastError();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A failed write is remembered inside `out`, so `ok` stays true here: Commit below then
        // refuses and its error is the one reported.
        if (!out.Write(std::string_view(buf, static_cast<std::size_t>(n))))
            break;
    }
    ::close(in);
    if (!ok)
        return false;
    if (!out.Commit())
    {
        ec = out.Error();
        return false;
    }
    ::chmod(to.c_str(), st.st_mode & 07777);
    // Set after the commit, because writing the copy gave it new times of its own.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    return true;
}

} // namespace

namespace
{

// With flags 0 a link is followed; AT_SYMLINK_NOFOLLOW describes the link, and AT_EMPTY_PATH with
// an empty name describes dirFd itself.
bool StatAt(int dirFd, const char* name, int flags, struct statx& st)
{
    return statx(dirFd, name, AT_STATX_SYNC_AS_STAT | flags, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

// What a listing keeps: every name matching a pattern, described through links (a plain listing), or
// only the plain files and folders a card may hold (a card listing).
struct ListMode
{
    // Used by a plain listing only; a card listing leaves it empty and never matches against it.
    std::string_view pattern;
    bool card = false;
    LinkHandling links = LinkHandling::FollowInsideDrive;
};

// Fills all but the name and the link mark. A folder's size is given as 0, and read-only means
// that the owner's write bit is off, as in IsReadOnly.
void Describe(Entry& e, const struct statx& st)
{
    e.isFolder = S_ISDIR(st.stx_mode);
    e.size = e.isFolder ? 0 : st.stx_size;
    e.readOnly = !(st.stx_mode & S_IWUSR);
    e.times = TimesOf(st);
}

// A card entry as it is kept, or nothing when the card listing leaves it out.
std::optional<Entry> CardEntry(const stdfs::path& real, const stdfs::path& root, const struct statx& self,
                               int dirFd, const std::string& name, LinkHandling links)
{
    // A control character is no reason to hide a file that takes room on the card: the lists show it
    // marked. A separator would make the name a path.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
    struct statx st
    {
    };
    // Looked at without following links first, so that a link is recognised as one before anything
    // behind it is considered.
    if (!StatAt(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, st))
        return std::nullopt;
    Entry e;
    e.name = name;
    if (S_ISLNK(st.stx_mode))
    {
        if (links == LinkHandling::AsThemselves)
        {
            e.isLink = true;
            Describe(e, st);
            return e;
        }
        std::error_code linkEc;
        // The target is resolved completely before the test, so a chain of links or a ".." cannot
        // lead out of the drive unnoticed. The StatAt on it then replaces the link's data in `st`,
        // and the checks below judge the target.
        const stdfs::path target = stdfs::canonical(real / name, linkEc);
        if (linkEc || !IsInside(target, root) || !StatAt(AT_FDCWD, target.c_str(), 0, st))
            return std::nullopt;
    }
    if (S_ISDIR(st.stx_mode))
    {
        // A folder on another device than the listed one is a different volume mounted there, and
        // does not belong to this card. Regular files are not compared.
        if (st.stx_dev_major != self.stx_dev_major || st.stx_dev_minor != self.stx_dev_minor)
            return std::nullopt;
    }
    else if (!S_ISREG(st.stx_mode))
    {
        // Devices, pipes and sockets are left out, so what remains is a file or a folder.
        return std::nullopt;
    }
    Describe(e, st);
    return e;
}

// Reads the folder in the order the system gives, unsorted. A failure to open returns an empty
// list with `ec` set; a plain listing that fails during reading returns the entries so far
// together with the error.
std::vector<Entry> List(const stdfs::path& folder, const ListMode& mode, std::error_code& ec)
{
    ec.clear();
    std::vector<Entry> entries;
    stdfs::path real = folder.empty() ? stdfs::path(".") : folder;
    stdfs::path root;
    if (mode.card)
    {
        real = stdfs::canonical(MatchCase(folder), ec);
        if (ec)
            return entries;
        // The root is taken from the folder as it was given, while `real` has its links resolved.
        // If /media/card is a drive and /media/card/x links to /home, the root is /media/card and
        // `real` is /home, so the listing is refused.
        root = DriveRootOf(folder);
        if (!IsInside(real, root))
        {
            ec = std::make_error_code(std::errc::permission_denied);
            return entries;
        }
    }
    UniqueFd dirFd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statx self
    {
    };
    // `self` is the opened folder's own data, whose device CardEntry compares with that of each
    // subfolder. A plain listing has no use for it and does not ask.
    if (!dirFd.Valid() || (mode.card && !StatAt(dirFd.Get(), "", AT_EMPTY_PATH, self)))
    {
        ec = LastError();
        return entries;
    }
    // closedir closes the descriptor it was given, so it gets a duplicate; dirFd stays open for
    // the StatAt calls and closes itself on return.
    DIR* dir = ::fdopendir(::dup(dirFd.Get()));
    if (!dir)
    {
        ec = LastError();
        return entries;
    }
    for (;;)
    {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it has to be cleared before each call.
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d)
        {
            // A card listing keeps what it read so far without an error.
            if (errno && !mode.card)
                ec = LastError();
            break;
        }
        const std::string name = d->d_name;
        if (mode.card)
        {
            if (std::optional<Entry> e = CardEntry(real, root, self, dirFd.Get(), name, mode.links))
                entries.push_back(std::move(*e));
            continue;
        }
        if (!MatchesWildcard(name, mode.pattern))
            continue;
        Entry e;
        e.name = name;
        struct statx st
        {
        };
        // Follows links; a dangling link describes itself.
        if (StatAt(dirFd.Get(), name.c_str(), 0, st) ||
            StatAt(dirFd.Get(), name.c_str(), AT_SYMLINK_NOFOLLOW, st))
            Describe(e, st);
        // A matching name is kept even when neither StatAt succeeded, for instance because the
        // file was just removed; its other fields then stay as Entry sets them.
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

} // namespace

std::vector<Entry> ListFolder(const stdfs::path& folder, std::string_view pattern, std::error_code& ec)
{
    return List(folder, ListMode{pattern}, ec);
}

std::vector<Entry> ListFolder(const stdfs::path& folder, std::error_code& ec, LinkHandling links)
{
    return List(folder, ListMode{{}, true, links}, ec);
}

// Stricter than the filter in CardEntry: control characters are refused here too, while a card
// listing keeps such names.
bool IsPlainEntryName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The characters are taken as unsigned so that the bytes of UTF-8 text, 0x80 and up, do not
    // turn negative and count as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

// Compares text only, so both paths should already be resolved: a ".." or a link in `path` is not
// seen here.
bool IsInside(const stdfs::path& path, const stdfs::path& root)
{
    if (root == root.root_path())
        return true;
    const std::string p = path.string();
    const std::string r = root.string();
    // The character after the root must be a slash: "/media/card2/a" begins with "/media/card",
    // but the next character is '2', so it is not inside.
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// Finds the drive by the part of the path before its first symbolic link, so that a link on one
// drive cannot make its target's drive the permitted root. For "/media/card/link/a" with "link" a
// symbolic link, the prefix stops at "/media/card". Without a drive, or when its root cannot be
// resolved, the answer is "/", which IsInside takes as holding everything.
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
    if (auto drive = DriveOf(prefix))
    {
        stdfs::path root = stdfs::canonical(drive->root, ec);
        if (!ec)
            return root;
    }
    return "/";
}

// For callers to whom a folder that cannot be read is the same as an empty one: the error is
// dropped.
std::vector<Entry> ListFolder(const stdfs::path& folder, std::string_view pattern)
{
    std::error_code ec;
    return ListFolder(folder, pattern, ec);
}

std::vector<Entry> FindFiles(std::string_view folderAndPattern)
{
    const std::string text = FromWindowsPath(folderAndPattern);
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return ListFolder(".", text);
    const std::string folder = slash == 0 ? "/" : text.substr(0, slash);
    return ListFolder(MatchCase(folder), std::string_view(text).substr(slash + 1));
}

UniqueFd OpenRegularFile(const stdfs::path& path, std::error_code& ec, std::uint64_t* size)
{
    ec.clear();
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang before its type could
    // be checked; O_NOCTTY keeps a terminal from becoming the controlling one. The type is then
    // read from the descriptor, so it belongs to the very file that was opened.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
    {
        ec = LastError();
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode))
    {
        ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                      : std::errc::invalid_argument);
        return UniqueFd();
    }
    // Non-blocking mode served only the open; the caller gets a descriptor with ordinary blocking
    // reads.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ec = LastError();
        return UniqueFd();
    }
    // Written on success only, so the caller's variable keeps its value after an error.
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// Follows links through Stat; for a dangling link the answer is the size of the link itself.
std::optional<std::uint64_t> FileSize(const stdfs::path& path)
{
    struct statx st
    {
    };
    if (!Stat(path, st))
        return std::nullopt;
    return st.stx_size;
}

std::optional<FileTimes> GetFileTimes(const stdfs::path& path)
{
    struct statx st
    {
    };
    if (!Stat(path, st))
        return std::nullopt;
    return TimesOf(st);
}

bool SetFileTimes(const stdfs::path& path, std::optional<TimePoint> lastAccess,
                  std::optional<TimePoint> lastWrite)
{
    timespec ts[2];
    // UTIME_OMIT tells the system to leave that time as it is, so one of the two can be set
    // without reading the other first.
    ts[0] = lastAccess ? ToTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
    ts[1] = lastWrite ? ToTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
    return ::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0;
}

// Judges by the owner's write bit alone, not by whether this process could write: 0444 is
// read-only and 0644 is not, whoever asks.
std::optional<bool> IsReadOnly(const stdfs::path& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return !(st.st_mode & S_IWUSR);
}

bool SetReadOnly(const stdfs::path& path, bool readOnly)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Not a symmetrical switch: setting takes write permission from everyone, clearing gives it
    // back to the owner only. A file of mode 0664 becomes 0444 and then 0644.
    const mode_t mode = readOnly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
    return ::chmod(path.c_str(), mode & 07777) == 0;
}

namespace
{

// The number of hexadecimal digits in a temporary's name; AtomicFile::Create writes them and
// IsAtomicTemporaryName looks for them, so the format there must change along with this.
constexpr std::size_t TEMP_DIGITS = 12;

// Waits for the lock: only RemoveStaleTemporaries takes it from outside, and only for a moment.
bool LockExclusive(int fd)
{
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    return rc == 0;
}

// Device and inode together identify a file whatever its name, which shows whether a name still
// leads to the file that was opened.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The writes of this process under way, by their folder's device and inode: how many mark the folder as a
// whole, and the names of the temporaries of the others.
struct FolderWrites
{
    struct Folder
    {
        int whole = 0;
        // A multiset, because the same name may be held more than once, and each FolderWrite must
        // take away only its own entry.
        std::multiset<std::string> names;
    };
    std::mutex lock;
    // Keyed by device and inode, so that a folder reached by different paths or by a descriptor is
    // one entry.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Folder> held;
};

FolderWrites& TheFolderWrites()
{
    static FolderWrites writes;
    return writes;
}

constexpr std::string_view SCRATCH_PREFIX = "galdric-scratch-";
constexpr std::size_t SCRATCH_LETTERS = 6;

// Tests only the beginning, since the suffix after the six letters is the caller's choice. The
// shortest match has 16 + 6 = 22 characters.
bool IsScratchName(std::string_view name)
{
    if (name.size() < SCRATCH_PREFIX.size() + SCRATCH_LETTERS || !name.starts_with(SCRATCH_PREFIX))
        return false;
    const std::string_view letters = name.substr(SCRATCH_PREFIX.size(), SCRATCH_LETTERS);
    return std::all_of(
        letters.begin(), letters.end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Removes the regular files of the folder that `ours` names and whose lock can be taken.
std::size_t RemoveUnheldFiles(int folderFd, const std::function<bool(std::string_view)>& ours)
{
    // A descriptor of its own: a duplicate would share, and leave at the end, the caller's read position.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!list)
    {
        if (listFd >= 0)
            ::close(listFd);
        return 0;
    }
    // The names are collected before anything is removed, so that the removals do not disturb the
    // reading of the folder.
    std::vector<std::string> candidates;
    while (const dirent* d = ::readdir(list))
        if (ours(d->d_name))
            candidates.emplace_back(d->d_name);
    ::closedir(list);

    std::size_t removed = 0;
    for (const std::string& name : candidates)
    {
        // O_NOFOLLOW keeps a link with a matching name from leading to another file, and
        // O_NONBLOCK keeps a named pipe from stalling the sweep.
        const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held
        {
        }, named{};
        // A running write holds its lock until its file has been renamed or removed.
        if (fd.Get() < 0 || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Between the open and the lock a writer may have finished and renamed its file. The lock
        // then belongs to what is now the target, while the old name is gone or leads to another
        // file, so the name is removed only if it still means the locked file.
        if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named) &&
            ::unlinkat(folderFd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace

FolderWrite::FolderWrite(const stdfs::path& folder, std::string name) : m_name(std::move(name))
{
    struct stat st
    {
    };
    const int result = ::stat(folder.c_str(), &st);
    Hold(result, st.st_dev, st.st_ino);
}

FolderWrite::FolderWrite(int folderFd, std::string name) : m_name(std::move(name))
{
    struct stat st
    {
    };
    const int result = ::fstat(folderFd, &st);
    Hold(result, st.st_dev, st.st_ino);
}

// Enters this write in the process-wide table; an empty name marks the whole folder, for which
// RemoveStaleTemporaries then removes nothing. If the folder could not be examined nothing is
// entered, and m_held stays unset so that the destructor takes nothing out.
void FolderWrite::Hold(int statResult, std::uint64_t device, std::uint64_t inode)
{
    if (statResult != 0)
        return;
    FolderWrites& writes = TheFolderWrites();
    std::lock_guard lock(writes.lock);
    FolderWrites::Folder& folder = writes.held[{device, inode}];
    if (m_name.empty())
        ++folder.whole;
    else
        folder.names.insert(m_name);
    m_held = true;
    m_device = device;
    m_inode = inode;
}

FolderWrite::~FolderWrite()
{
    if (!m_held)
        return;
    FolderWrites& writes = TheFolderWrites();
    std::lock_guard lock(writes.lock);
    const auto it = writes.held.find({m_device, m_inode});
    if (it == writes.held.end())
        return;
    if (m_name.empty())
        --it->second.whole;
    else if (const auto name = it->second.names.find(m_name); name != it->second.names.end())
        it->second.names.erase(name);
    // An entry goes with its last holder, so the table does not grow and a later folder given the
    // same inode does not start out as held.
    if (it->second.whole == 0 && it->second.names.empty())
        writes.held.erase(it);
}

AtomicFile::AtomicFile(stdfs::path target, AtomicOptions options)
    : m_dirFd(AT_FDCWD), m_target(std::move(target)), m_options(options)
{
    // Replace what a symbolic link points at, not the link; a dangling link's file is made where it points.
    std::error_code ec;
    // The limit ends a circle of links, such as a to b to a. A relative link counts from the
    // folder it lies in: "/d/link" pointing at "x/y" gives "/d/x/y".
    for (int hop = 0; hop < 40 && stdfs::is_symlink(m_target, ec); ++hop)
    {
        const stdfs::path next = stdfs::read_symlink(m_target, ec);
        if (ec)
            break;
        m_target = next.is_absolute() ? next : FolderOf(m_target) / next;
    }
    Create(FolderOf(m_target).string(), m_target.filename().string());
}

AtomicFile::AtomicFile(int folderFd, std::string name, AtomicOptions options)
    : m_dirFd(folderFd), m_target(std::move(name)), m_options(options)
{
    // The name has to be a single component within folderFd. The descriptor is borrowed: it must
    // stay open as long as this object is used, and is not closed here. Refusing negative values
    // also keeps AT_FDCWD as the sure sign of an object made from a path.
    if (m_dirFd < 0 || m_target.empty() || m_target.has_parent_path())
    {
        m_error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    Create(std::string(), m_target.string());
}

// Makes and locks the temporary in the target's own folder, because a rename replaces a file in
// one step only within a file system. An empty `folder` means that names are relative to m_dirFd.
// On failure m_error is set and m_fd stays negative, which makes Write and Commit fail.
void AtomicFile::Create(const std::string& folder, const std::string& name)
{
    static thread_local std::mt19937_64 s_random{std::random_device{}()};
    const int follow = m_dirFd == AT_FDCWD ? 0 : AT_SYMLINK_NOFOLLOW;
    // The error reported if all 100 attempts end without a file; any failure other than a taken
    // name replaces it and ends the loop.
    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt)
    {
        // A dot, 12 digits and the closing null make 14 characters; the mask below keeps 48 bits,
        // which is exactly 12 hexadecimal digits. With the leading dot, up to 200 bytes of the
        // name and ".tmp", the temporary's name has at most 1 + 200 + 13 + 4 = 218 bytes.
        char suffix[TEMP_DIGITS + 2];
        std::snprintf(suffix, sizeof suffix, ".%012llx",
                      static_cast<unsigned long long>(s_random() & 0xFFFFFFFFFFFF));
        // Cut long names so that the temporary's name stays within the file system's limit.
        const std::string tempName = "." + name.substr(0, 200) + suffix + ".tmp";
        m_temp = folder.empty() ? stdfs::path(tempName) : stdfs::path(folder) / tempName;
        const int fd =
            ::openat(m_dirFd, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno != EEXIST)
            {
                error = LastError();
                break;
            }
            continue;
        }
        // A cleaner that took the name between the create and the lock has unlinked it: take another.
        struct stat st
        {
        };
        if (!LockExclusive(fd) || ::fstat(fd, &st) != 0)
        {
            error = LastError();
            ::close(fd);
            ::unlinkat(m_dirFd, m_temp.c_str(), 0);
            break;
        }
        if (st.st_nlink == 0)
        {
            ::close(fd);
            continue;
        }
        m_fd = fd;
    }
    if (m_fd < 0)
    {
        m_error = error;
        m_temp.clear();
        return;
    }
    // A writer that works by name may replace the temporary with a file that holds no lock.
    if (folder.empty())
        m_folderWrite.emplace(m_dirFd, m_temp.string());
    else
        m_folderWrite.emplace(stdfs::path(folder), m_temp.filename().string());
    // An explicit mode wins; otherwise an existing regular target passes its mode on, since the
    // rename would replace its permissions along with its content. A new target keeps 0666 less
    // the umask.
    if (m_options.mode)
    {
        ::fchmod(m_fd, static_cast<mode_t>(*m_options.mode & 07777));
        return;
    }
    struct stat st
    {
    };
    if (::fstatat(m_dirFd, m_target.c_str(), &st, follow) == 0 && S_ISREG(st.st_mode))
        ::fchmod(m_fd, st.st_mode & 07777);
}

// Does nothing after a successful Commit, which has cleared both the temporary's name and the
// descriptor.
AtomicFile::~AtomicFile()
{
    Discard();
}

bool AtomicFile::Write(std::string_view bytes)
{
    return Write(bytes.data(), bytes.size());
}

bool AtomicFile::Write(const void* bytes, std::size_t count)
{
    // The first error stays: later writes are refused, so a file with a gap in it cannot be
    // committed.
    if (m_fd < 0 || m_error)
        return false;
    if (!WriteAll(m_fd, bytes, count))
    {
        m_error = LastError();
        return false;
    }
    return true;
}

// A writer that works by name may have put a file of its own at the temporary's name: that file, not the
// one this object made, is the content to flush and rename, with the permissions this object chose.
bool AtomicFile::AdoptReplacedTemporary()
{
    struct stat mine
    {
    }, named{};
    if (::fstat(m_fd, &mine) != 0 || ::fstatat(m_dirFd, m_temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    {
        m_error = LastError();
        return false;
    }
    // Usually nobody replaced the temporary, and the open descriptor is still the right one.
    if (SameFile(mine, named))
        return true;
    if (m_options.refuseReplacedTemporary)
    {
        m_error = std::error_code(ESTALE, std::generic_category());
        return false;
    }
    if (!S_ISREG(named.st_mode))
    {
        m_error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // Read access is enough, since only the flush and the rename remain. The new file is locked
    // before the old descriptor is closed, so m_fd holds a locked file throughout.
    const int fd = ::openat(m_dirFd, m_temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !LockExclusive(fd) || ::fchmod(fd, mine.st_mode & 07777) != 0)
    {
        m_error = LastError();
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(m_fd);
    m_fd = fd;
    return true;
}

// The order matters: content flushed, then renamed, then the folder flushed. Renaming first could
// leave the target's name on incomplete content after a power loss. Each failure before the rename
// removes the temporary and leaves the target as it was. It works once: a second call finds no
// descriptor and fails.
bool AtomicFile::Commit()
{
    if (m_fd < 0 || m_error)
    {
        if (!m_error)
            m_error = std::make_error_code(std::errc::bad_file_descriptor);
        Discard();
        return false;
    }
    if (!AdoptReplacedTemporary())
    {
        Discard();
        return false;
    }
    const DurableSteps& steps = ThreadSteps();
    if (steps.syncFile(m_fd) != 0)
    {
        m_error = LastError();
        Discard();
        return false;
    }
    // Renamed while still open and locked, so that no cleaner can take the finished temporary.
    if (steps.rename(m_dirFd, m_temp.c_str(), m_dirFd, m_target.c_str()) != 0)
    {
        m_error = LastError();
        Discard();
        return false;
    }
    // The name now belongs to the target, so it is forgotten here to keep Discard from unlinking
    // anything under it.
    m_temp.clear();
    // The content is flushed and in place: a late error of the close changes neither, and a failure
    // reported now would say the target was left as it was.
    ::close(m_fd);
    m_fd = -1;
    if (m_dirFd == AT_FDCWD)
        SyncFolder(FolderOf(m_target));
    else
        steps.syncFolder(m_dirFd);
    return true;
}

void AtomicFile::Discard()
{
    // Unlinked before the lock goes with the descriptor, so that no cleaner sees it half-way.
    if (!m_temp.empty())
    {
        ::unlinkat(m_dirFd, m_temp.c_str(), 0);
        m_temp.clear();
    }
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

// A failure at any point leaves m_path empty and m_fd unset, which Write and Close then report as
// a failure.
ScratchFile::ScratchFile(std::string_view suffix)
{
    std::error_code ec;
    const stdfs::path folder = stdfs::temp_directory_path(ec);
    if (ec)
        return;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt)
    {
        std::string pattern =
            (folder / (std::string(SCRATCH_PREFIX) + std::string(SCRATCH_LETTERS, 'X') + std::string(suffix)))
                .string();
        // Replaces the six X's within `pattern` by the letters it chose, so `pattern` is the real
        // path afterwards. It needs the suffix's length to find them.
        const int fd = mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd < 0)
            return;
        // The lock is taken on a description of its own, so that it outlasts the close for the library.
        const int lockFd = ::open(pattern.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st
        {
        };
        if (lockFd < 0 || !LockExclusive(lockFd) || ::fstat(lockFd, &st) != 0)
        {
            if (lockFd >= 0)
                ::close(lockFd);
            ::close(fd);
            ::unlink(pattern.c_str());
            return;
        }
        // A cleaner that took the name between the create and the lock has unlinked it: take another.
        if (st.st_nlink == 0)
        {
            ::close(lockFd);
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_lockFd = lockFd;
        m_path = pattern;
    }
}

ScratchFile::~ScratchFile()
{
    Close();
    // Unlinked before the lock goes, so that no cleaner sees it half-way.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

bool ScratchFile::Write(const void* bytes, std::size_t count)
{
    // One failure marks the file for good, so a caller may write many times and look only at the
    // result of Close.
    if (m_fd < 0 || !WriteAll(m_fd, bytes, count))
        m_failed = true;
    return !m_failed;
}

// Ends the writing but keeps the file and its lock, so that it can be read by path until the
// object is destroyed. Further calls give the same answer; an empty path means that the file was
// never made, which counts as failure.
bool ScratchFile::Close()
{
    if (m_fd >= 0)
    {
        if (::close(m_fd) != 0)
            m_failed = true;
        m_fd = -1;
    }
    else if (m_path.empty())
    {
        m_failed = true;
    }
    return !m_failed;
}

DurableSteps SystemDurableSteps()
{
    return {::fsync, ::renameat, ::fsync};
}

// Returns the former steps so that the caller can put them back; only writes on the calling thread
// use the new ones.
DurableSteps SetDurableStepsForThread(DurableSteps steps)
{
    return std::exchange(ThreadSteps(), std::move(steps));
}

bool WriteFileAtomic(const stdfs::path& target, std::string_view bytes, std::error_code& ec)
{
    return WriteFileAtomic(target, bytes, ec, AtomicOptions{});
}

bool WriteFileAtomic(const stdfs::path& target, std::string_view bytes, std::error_code& ec,
                     AtomicOptions options)
{
    AtomicFile file(target, options);
    if (file.Write(bytes) && file.Commit())
    {
        ec.clear();
        return true;
    }
    ec = file.Error();
    return false;
}

bool IsAtomicTemporaryName(std::string_view name)
{
    // The shortest name that passes has 1 + 1 + 1 + 12 + 4 = 19 characters, such as
    // ".a.0123456789ab.tmp". Only lower-case digits count, as Create writes them.
    constexpr std::string_view END = ".tmp";
    // "." + at least one character of the target's name + "." + digits + ".tmp"
    if (name.size() < 1 + 1 + 1 + TEMP_DIGITS + END.size() || name.front() != '.' ||
        name.substr(name.size() - END.size()) != END)
        return false;
    const std::string_view digits = name.substr(name.size() - END.size() - TEMP_DIGITS, TEMP_DIGITS);
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && name[name.size() - END.size() - TEMP_DIGITS - 1] == '.';
}

std::size_t RemoveStaleTemporaries(const stdfs::path& folder,
                                   const std::function<bool(std::string_view)>& alsoOurs)
{
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Get() < 0 ? 0 : RemoveStaleTemporaries(dir.Get(), alsoOurs);
}

// The table's lock is held while alsoOurs runs, so that function must not begin or end an
// AtomicFile or FolderWrite: it would wait for the lock its own thread holds.
std::size_t RemoveStaleTemporaries(int folderFd, const std::function<bool(std::string_view)>& alsoOurs)
{
    struct stat folder
    {
    };
    if (::fstat(folderFd, &folder) != 0)
        return 0;
    // Held through the sweep, so that no write of this process begins or ends half-way through it.
    FolderWrites& writes = TheFolderWrites();
    std::lock_guard lock(writes.lock);
    const auto held = writes.held.find({folder.st_dev, folder.st_ino});
    if (held != writes.held.end() && held->second.whole > 0)
        return 0;
    const std::multiset<std::string> running =
        held == writes.held.end() ? std::multiset<std::string>{} : held->second.names;
    return RemoveUnheldFiles(folderFd,
                             [&](std::string_view name)
                             {
                                 // Names of writes under way are skipped even when their lock
                                 // could be taken, which covers a temporary replaced by a file
                                 // without a lock. FolderWrite stores the bare file name, so it
                                 // compares directly with the folder's entries.
                                 return (IsAtomicTemporaryName(name) || (alsoOurs && alsoOurs(name))) &&
                                        !running.count(std::string(name));
                             });
}

// Has no table to consult: the lock that each ScratchFile holds until its destruction is what
// keeps a file in use from removal.
std::size_t RemoveStaleScratchFiles()
{
    std::error_code ec;
    const stdfs::path folder = stdfs::temp_directory_path(ec);
    if (ec)
        return 0;
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Get() < 0 ? 0 : RemoveUnheldFiles(dir.Get(), IsScratchName);
}

std::size_t LongestNameIn(const stdfs::path& folder)
{
    constexpr std::size_t USUAL = 255;
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on an error and when there is no fixed limit; the usual 255 bytes
    // serve for either.
    return longest > 0 ? static_cast<std::size_t>(longest) : USUAL;
}

bool CreateFolders(const stdfs::path& folder, std::error_code& ec)
{
    ec.clear();
    stdfs::create_directories(folder, ec);
    if (ec)
        return false;
    // create_directories returns false for a folder that was already there, so success is judged
    // by whether a folder now stands at the path.
    return stdfs::is_directory(folder, ec);
}

// Tries a rename first and copies only when the two paths are on different file systems, which it
// does for regular files alone; a folder or a link is then refused with cross_device_link.
bool MovePath(const stdfs::path& from, const stdfs::path& to, bool replace, std::error_code& ec)
{
    ec.clear();
    int r = replace ? ::rename(from.c_str(), to.c_str())
                    : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && !replace && errno == EINVAL)
    {
        // The file system cannot refuse to replace by itself.
        struct stat st
        {
        };
        if (::lstat(to.c_str(), &st) == 0)
        {
            ec = std::make_error_code(std::errc::file_exists);
            return false;
        }
        r = ::rename(from.c_str(), to.c_str());
    }
    if (r == 0)
        return true;
    if (errno != EXDEV)
    {
        ec = LastError();
        return false;
    }
    struct stat st
    {
    };
    // lstat does not follow links, so a link counts as a link here and its target's content is not
    // copied in its place.
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        ec = std::make_error_code(std::errc::cross_device_link);
        return false;
    }
    // CopyIntoPlace replaces whatever stands at `to`, so an existing file has to be refused before
    // it is called.
    if (!replace && ::lstat(to.c_str(), &st) == 0)
    {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    if (!CopyIntoPlace(from, to, ec))
        return false;
    // The copy is in place; a source that cannot be removed leaves both and reports the failure.
    if (::unlink(from.c_str()) != 0)
    {
        ec = LastError();
        return false;
    }
    return true;
}

// Sets `error` only on failure; the message is copied before the GError that owns it is freed.
bool MoveToTrash(const stdfs::path& path, std::string& error)
{
    GFile* file = g_file_new_for_path(path.c_str());
    GError* gerror = nullptr;
    const bool ok = g_file_trash(file, nullptr, &gerror);
    if (!ok)
    {
        error = gerror ? gerror->message : "cannot move to the trash";
        g_clear_error(&gerror);
    }
    g_object_unref(file);
    return ok;
}

} // namespace platform::fs
