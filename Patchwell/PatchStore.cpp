#include "Patchwell/PatchStore.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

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
    if (!m_folders.empty() || m_committed)
        return IsOpen();
    struct stat st
    {
    };
    if (::lstat(m_dataFolder.c_str(), &st) != 0 && errno == ENOENT)
    {
        std::error_code ec;
        platform::fs::CreateFolders(m_dataFolder.parent_path(), ec);
        m_madeDataFolder = ::mkdir(m_dataFolder.c_str(), 0777) == 0;
    }
    platform::fs::UniqueFd folder(::open(m_dataFolder.c_str(), FOLDER_FLAGS));
    if (!folder.Valid())
    {
        RemoveMadeFolders();
        return false;
    }
    m_folders.push_back(std::move(folder));
    for (const std::string& name : m_names)
    {
        const int parent = m_folders.back().Get();
        const bool made = ::mkdirat(parent, name.c_str(), 0777) == 0;
        platform::fs::UniqueFd next(::openat(parent, name.c_str(), FOLDER_FLAGS));
        if (!next.Valid())
        {
            if (made)
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            m_temporary.reset();
            RemoveMadeFolders();
            m_folders.clear();
            m_made.clear();
            return false;
        }
        m_folders.push_back(std::move(next));
        m_made.push_back(made);
    }
    const int release = m_folders.back().Get();
    // What an updater that was killed half-way left; a running download holds its temporary's lock.
    platform::fs::RemoveStaleTemporaries(release);
    m_temporary = std::make_unique<platform::fs::AtomicFile>(release, m_name);
    if (m_temporary->Descriptor() < 0)
    {
        m_temporary.reset();
        RemoveMadeFolders();
        m_folders.clear();
        m_made.clear();
        return false;
    }
    return true;
}

bool PatchStore::Write(const void* bytes, std::size_t count)
{
    return m_temporary && m_temporary->Write(bytes, count);
}

bool PatchStore::Commit()
{
    if (!m_temporary)
        return false;
    const bool committed = m_temporary->Commit();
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

void PatchStore::RemoveMadeFolders()
{
    // Deepest first; a folder that holds anything (an earlier patch) stays.
    for (size_t i = m_made.size(); i-- > 0;)
        if (m_made[i])
            ::unlinkat(m_folders[i].Get(), m_names[i].c_str(), AT_REMOVEDIR);
    m_made.assign(m_made.size(), false);
    if (m_madeDataFolder)
        ::rmdir(m_dataFolder.c_str());
    m_madeDataFolder = false;
}
