#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs/UniqueFd.h"

// Folder listings, file attributes and times, atomic replacement, moves and the trash.
namespace platform::fs
{

using TimePoint = std::chrono::system_clock::time_point;

struct FileTimes
{
    // Birth time where the file system keeps it, else the modification time.
    TimePoint creation;
    TimePoint lastAccess;
    TimePoint lastWrite;
};

struct Entry
{
    std::string name;
    bool isFolder = false;
    std::uint64_t size = 0;
    bool readOnly = false;
    // Only in a card listing that lists links as themselves.
    bool isLink = false;
    FileTimes times;
};

// The entries of `folder` whose names match `pattern` (MatchesWildcard), in the order the file system
// lists them, "." and ".." included as it gives them. A folder that cannot be read gives no entries and
// sets `ec`.
std::vector<Entry> ListFolder(const std::filesystem::path& folder, std::string_view pattern,
                              std::error_code& ec);
std::vector<Entry> ListFolder(const std::filesystem::path& folder, std::string_view pattern = "*.*");
// How a card listing treats a symbolic link.
enum class LinkHandling
{
    // A link stands for its target while that stays on the drive of the folder; else it is left out.
    FollowInsideDrive,
    // A link is listed as a file of its own (to be removed, never followed).
    AsThemselves,
};

// The entries of a folder of a card or the save library, found ignoring case, in the order the file
// system lists them. The card is outside input, so the listing leaves out "." and "..", names holding a
// separator of either kind, entries that are neither files nor folders, folders that are another mount,
// and links as `links` says; a folder reached through a link that leads off its drive is not listed at all
// (permission_denied). Names with control characters are listed: they are files the card holds.
std::vector<Entry> ListFolder(const std::filesystem::path& folder, std::error_code& ec,
                              LinkHandling links = LinkHandling::FollowInsideDrive);
// Whether the name can stand as one entry of a folder: not empty, "." or "..", no separator of either
// kind, no control character.
bool IsPlainEntryName(std::string_view name);
// Whether `path` is `root` or lies below it (both canonical); everything lies inside "/".
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& root);
// The canonical root of the drive that holds the path as written, up to its first link; "/" when no drive
// does.
std::filesystem::path DriveRootOf(const std::filesystem::path& path);

// The same for a search text such as "E:/WiiGaldric/MUSIC\*.*": folder and pattern split at the last
// separator of either kind.
std::vector<Entry> FindFiles(std::string_view folderAndPattern);

// Opens an existing regular file for reading. A named pipe, a device or a folder is refused without waiting
// on it: the open does not block, and the type is checked on the open descriptor, so the name cannot change
// in between. The descriptor returned blocks as usual; `size`, when given, receives the file's size.
UniqueFd OpenRegularFile(const std::filesystem::path& path, std::error_code& ec,
                         std::uint64_t* size = nullptr);

std::optional<std::uint64_t> FileSize(const std::filesystem::path& path);
std::optional<FileTimes> GetFileTimes(const std::filesystem::path& path);
// Sets the times given and leaves the others; the creation time cannot be set on this platform.
bool SetFileTimes(const std::filesystem::path& path, std::optional<TimePoint> lastAccess,
                  std::optional<TimePoint> lastWrite);

// Read-only means the owner may not write.
std::optional<bool> IsReadOnly(const std::filesystem::path& path);
bool SetReadOnly(const std::filesystem::path& path, bool readOnly);

// How an atomic write sets the new file's permissions.
struct AtomicOptions
{
    // Exactly this mode (e.g. 0600 for files private to the user); otherwise a replaced file keeps its own
    // permissions and a new file gets a plain create's (0666 less the umask).
    std::optional<unsigned> mode;
    // For the folder-held form: a file that another writer put at the temporary's name is refused instead of
    // adopted, so that only the bytes written through this object can land. Commit then fails with ESTALE
    // and the target stays.
    bool refuseReplacedTemporary = false;
};

// A write of this process under way in a folder, known to RemoveStaleTemporaries for the object's lifetime.
// A writer that works by name may put a file of its own, which holds no lock, at its temporary's name, so the
// lock alone does not tell that file from one an interrupted run left. Every AtomicFile holds one for its
// temporary's name, which the sweep then leaves. A library that writes through its own copy of this layer
// (the tag library) is not seen here: its caller holds one without a name around the call, and the sweep
// leaves that folder alone. The folder is known by its device and inode; one that cannot be read marks
// nothing.
class FolderWrite final
{
public:
    explicit FolderWrite(const std::filesystem::path& folder, std::string name = {});
    explicit FolderWrite(int folderFd, std::string name = {});
    ~FolderWrite();
    FolderWrite(const FolderWrite&) = delete;
    FolderWrite& operator=(const FolderWrite&) = delete;

private:
    void Hold(int statResult, std::uint64_t device, std::uint64_t inode);

    bool m_held = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::string m_name;
};

// Writes a file so that readers see either the old or the new content: a temporary file of a fresh name in
// the same folder, flushed to disk, renamed over the target. On any failure the old file is left byte for
// byte and the temporary is removed. A symbolic link given as the target path stays a link: the file it
// points at is replaced (the folder-held form below replaces an entry as it stands instead).
//
// While it is written the temporary is held under an exclusive flock, released only after the rename, so
// that RemoveStaleTemporaries can tell one left by an interrupted run from one still being written.
class AtomicFile final
{
public:
    explicit AtomicFile(std::filesystem::path target, AtomicOptions options = {});
    // `name`, one plain name, inside the folder open as `folderFd` (kept open by the caller until the object
    // is spent): nothing is reached through a link, and an entry of that name, a link included, is replaced.
    AtomicFile(int folderFd, std::string name, AtomicOptions options = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Write(std::string_view bytes);
    bool Write(const void* bytes, std::size_t count);
    // The temporary file's descriptor, for callers that fill it themselves (copy_file_range, futimens); -1
    // when it could not be created. Commit still flushes, renames and closes it.
    int Descriptor() const { return m_fd; }
    // The temporary's path (relative to the folder in the folder-held form), for writers that open the file
    // by its name. Such a writer may even replace the file: Commit flushes whatever file has the name then.
    const std::filesystem::path& TemporaryPath() const { return m_temp; }
    // Flushes and renames; afterwards the object is spent. False (and `Error`) when anything failed.
    bool Commit();
    const std::error_code& Error() const { return m_error; }

private:
    void Create(const std::string& folderForNames, const std::string& name);
    bool AdoptReplacedTemporary();
    void Discard();

    int m_dirFd; // AT_FDCWD for the path form
    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    AtomicOptions m_options;
    int m_fd = -1;
    std::error_code m_error;
    std::optional<FolderWrite> m_folderWrite;
};

// The system calls by which AtomicFile::Commit makes a write durable: the temporary's flush, its rename over
// the target, then the folder's flush. Replaceable per thread, so that a test can see their order.
struct DurableSteps
{
    std::function<int(int fd)> syncFile;
    std::function<int(int fromFolderFd, const char* from, int toFolderFd, const char* to)> rename;
    std::function<int(int folderFd)> syncFolder;
};
// The system's own calls.
DurableSteps SystemDurableSteps();
// Puts `steps` in place for atomic writes on the calling thread; returns the steps that were in place.
DurableSteps SetDurableStepsForThread(DurableSteps steps);

bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes, std::error_code& ec);
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes, std::error_code& ec,
                     AtomicOptions options);

// Whether `name` is a temporary's name as AtomicFile makes them: "." + target name + "." + 12 hex digits +
// ".tmp".
bool IsAtomicTemporaryName(std::string_view name);

// Removes the temporaries that interrupted atomic writes left in a folder: regular files named as
// IsAtomicTemporaryName (or `alsoOurs`, for a caller's own earlier names) that no running write holds.
// Returns how many were removed. The temporaries of this process's writes under way stay, and a folder marked
// as a whole (FolderWrite without a name) is left alone. The folder-held form never follows a link.
std::size_t RemoveStaleTemporaries(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view)>& alsoOurs = {});
std::size_t RemoveStaleTemporaries(int folderFd, const std::function<bool(std::string_view)>& alsoOurs = {});

// A file of a fresh name of the program's own ("galdric-scratch-" and six letters or digits before the
// suffix) in the system's temporary folder, for a library that reads its input by name: made with O_EXCL, so
// never an existing file or a link, held under an exclusive flock, and removed when the object goes.
class ScratchFile final
{
public:
    // `suffix` ends the name (".wav"); the folder is TMPDIR's, or the system's.
    explicit ScratchFile(std::string_view suffix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const void* bytes, std::size_t count);
    // Closes the descriptor; false when the file could not be made or its bytes did not all reach it.
    bool Close();
    // Empty when the file could not be made.
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    // A descriptor of its own that keeps the lock once the file is closed for the library to read.
    int m_lockFd = -1;
    bool m_failed = false;
};

// Removes the scratch files that interrupted runs left in the temporary folder: regular files of
// ScratchFile's names whose lock it can take, so never one that a running ScratchFile holds. How many.
std::size_t RemoveStaleScratchFiles();

// The longest name, in bytes, of a file or folder directly inside `folder` that its file system takes; 255
// when the system does not say.
std::size_t LongestNameIn(const std::filesystem::path& folder);

// Creates the folder and every missing folder above it; true when it exists afterwards.
bool CreateFolders(const std::filesystem::path& folder, std::error_code& ec);

// Moves a file or folder; across file systems a file is copied and the source removed. With `replace`
// an existing target file is overwritten, otherwise the move fails when the target exists.
bool MovePath(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
              std::error_code& ec);

// Moves to the user's trash (freedesktop trash); `error` receives the reason on failure.
bool MoveToTrash(const std::filesystem::path& path, std::string& error);

} // namespace platform::fs
