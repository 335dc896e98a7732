/*
 * Keeps a patch under a temporary name until it is complete and checked, working mostly through
 * open folder descriptors instead of paths. Open walks down from the data folder, makes what is
 * missing and creates the temporary with a second, reading descriptor; Write adds bytes and Commit
 * gives the file its name. m_names, m_folders and m_made run in step, and the cleanup relies on
 * that. An object serves one file: once Commit was tried on an open store, it neither opens nor
 * writes again.
 */
#include "Patchwell/PatchStore.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// O_NOFOLLOW looks only at the last component of a path, so the folders below the data folder are
// opened one name at a time from their parent's descriptor.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// Why a folder could not be opened: why it could not be made when it was missing, else the open's error.
std::error_code OpenFailure(int makeError)
{
    // When a folder cannot be made for lack of space, the open after it fails with ENOENT, and the
    // first error is the real cause. EEXIST only says that the name is taken, so the open's errno
    // counts; the caller must not have overwritten it yet.
    return makeError != 0 && makeError != EEXIST ? std::error_code(makeError, std::generic_category())
                                                 : LastError();
}

PatchStore::BodyWrite& ThreadBodyWrite()
{
    static thread_local PatchStore::BodyWrite s_write = PatchStore::SystemBodyWrite();
    return s_write;
}

} // namespace

PatchStore::BodyWrite PatchStore::SystemBodyWrite()
{
    return [](platform::fs::AtomicFile& temporary, const void* bytes, std::size_t count)
    {
        if (temporary.Write(bytes, count))
            return std::error_code();
        // A write refused without an error of its own still fails.
        return temporary.Error() ? temporary.Error() : std::make_error_code(std::errc::bad_file_descriptor);
    };
}

PatchStore::BodyWrite PatchStore::SetBodyWriteForThread(BodyWrite write)
{
    // Handing the returned function back in restores what was in place before.
    return std::exchange(ThreadBodyWrite(), std::move(write));
}

PatchStore::PatchStore(std::filesystem::path dataFolder, std::vector<std::string> folders, std::string name)
    : m_dataFolder(std::move(dataFolder)), m_names(std::move(folders)), m_name(std::move(name))
{
}

PatchStore::~PatchStore()
{
    // The temporary goes before the folders that hold it.
    m_temporary.reset();
    if (!m_committed)
        RemoveMadeFolders();
}

bool PatchStore::Open()
{
    // A second call on an open store changes nothing and gives true. After Commit the folders are
    // still held but the temporary is gone, so the answer is false.
    if (!m_folders.empty() || m_committed)
        return IsOpen();
    if (!OpenFolders())
    {
        m_folders.clear();
        m_made.clear();
        return false;
    }
    const int release = m_folders.back().Get();
    // What an updater that was killed half-way left; a running download holds its temporary's lock.
    platform::fs::RemoveStaleTemporaries(release);
    platform::fs::AtomicOptions options;
    options.refuseReplacedTemporary = true;
    m_temporary = std::make_unique<platform::fs::AtomicFile>(release, m_name, options);
    if (m_temporary->Descriptor() >= 0)
    {
        // A reader of the very file being written, taken before any byte is and checked to be that file: what
        // the apply command reads, whatever the names lead to later.
        m_patch = platform::fs::UniqueFd(
            ::openat(release, m_temporary->TemporaryPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat written
        {
        }, read{};
        // Device and inode together identify a file, so equal pairs prove that the name still led
        // to the temporary when it was opened again.
        if (m_patch.Valid() && ::fstat(m_temporary->Descriptor(), &written) == 0 &&
            ::fstat(m_patch.Get(), &read) == 0 && written.st_dev == read.st_dev &&
            written.st_ino == read.st_ino)
            return true;
    }
    Fail(m_temporary->Error() ? m_temporary->Error() : std::error_code(ESTALE, std::generic_category()));
    m_patch = platform::fs::UniqueFd();
    m_temporary.reset();
    // Works through the descriptors in m_folders, so it must come before they are cleared. With
    // both lists empty a later Open starts afresh.
    RemoveMadeFolders();
    m_folders.clear();
    m_made.clear();
    return false;
}

bool PatchStore::OpenFolders()
{
    struct stat st
    {
    };
    int makeError = 0;
    if (::lstat(m_dataFolder.c_str(), &st) != 0 && errno == ENOENT)
    {
        std::error_code ec;
        // An error here is not looked at, since the mkdir below then fails too and gives the
        // reason. Parents made on the way are not recorded and stay.
        platform::fs::CreateFolders(m_dataFolder.parent_path(), ec);
        m_madeDataFolder = ::mkdir(m_dataFolder.c_str(), 0777) == 0;
        makeError = m_madeDataFolder ? 0 : errno;
    }
    platform::fs::UniqueFd folder(::open(m_dataFolder.c_str(), FOLDER_FLAGS));
    if (!folder.Valid())
    {
        // Taken before the cleanup, whose system calls may change errno.
        const std::error_code error = OpenFailure(makeError);
        RemoveMadeFolders();
        const bool link = ::lstat(m_dataFolder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        return Fail(error, link ? m_dataFolder : std::filesystem::path());
    }
    m_folders.push_back(std::move(folder));
    std::filesystem::path path = m_dataFolder;
    for (const std::string& name : m_names)
    {
        path /= name;
        const int parent = m_folders.back().Get();
        // Made without looking first; EEXIST is the usual case of a folder that is already there.
        const bool made = ::mkdirat(parent, name.c_str(), 0777) == 0;
        makeError = made ? 0 : errno;
        platform::fs::UniqueFd next(::openat(parent, name.c_str(), FOLDER_FLAGS));
        if (!next.Valid())
        {
            const std::error_code error = OpenFailure(makeError);
            const bool link =
                ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            // This folder is not in m_made yet, so RemoveMadeFolders would miss it.
            if (made)
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            RemoveMadeFolders();
            return Fail(error, link ? path : std::filesystem::path());
        }
        m_folders.push_back(std::move(next));
        m_made.push_back(made);
    }
    return true;
}

bool PatchStore::Fail(std::error_code error, std::filesystem::path linked)
{
    m_error = error;
    m_linkedFolder = std::move(linked);
    return false;
}

bool PatchStore::Write(const void* bytes, std::size_t count)
{
    if (!m_temporary)
        return false;
    const std::error_code error = ThreadBodyWrite()(*m_temporary, bytes, count);
    return !error || Fail(error);
}

bool PatchStore::Commit()
{
    if (!m_temporary)
        return false;
    const bool committed = m_temporary->Commit();
    if (!committed)
    {
        // The error lives in the temporary, so it is copied before the reset below.
        Fail(m_temporary->Error());
        m_patch = platform::fs::UniqueFd();
    }
    m_temporary.reset();
    m_committed = committed;
    return committed;
}

std::filesystem::path PatchStore::FinalPath() const
{
    std::filesystem::path path = m_dataFolder;
    for (const std::string& name : m_names)
        path /= name;
    return path / m_name;
}

// m_folders[i] is the parent of m_names[i]. With m_made of false, true, true, the third folder
// goes first, then the second, and the first stays.
void PatchStore::RemoveMadeFolders()
{
    // Deepest first; a folder that holds anything (an earlier patch) stays.
    for (size_t i = m_made.size(); i-- > 0;)
        if (m_made[i])
            ::unlinkat(m_folders[i].Get(), m_names[i].c_str(), AT_REMOVEDIR);
    // Cleared flags make a second call, such as the destructor's, remove nothing.
    m_made.assign(m_made.size(), false);
    if (m_madeDataFolder)
        ::rmdir(m_dataFolder.c_str());
    m_madeDataFolder = false;
}
