#include "GdrDbClientApp/containers/FileOps.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Files.h"
#include "platform/fs/Path.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"

namespace containers::files
{

namespace
{

std::string RandomSuffix()
{
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    uint64_t r = gen();
    for (int i = 0; i < 10; ++i, r /= 36)
        s += DIGITS[r % 36];
    return s;
}

// A new file of a fresh name in the folder, made with the mode a plain create gives.
int CreateTemp(int dirFd, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        name = ".qdp-" + RandomSuffix() + ".tmp";
        const int fd =
            ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

std::optional<std::string> FindNameNoCase(const std::filesystem::path& folder, std::string_view name)
{
    const auto found = platform::fs::FindNoCase(folder, std::filesystem::path(std::string(name)));
    if (!found)
        return std::nullopt;
    return found->filename().string();
}

std::filesystem::path ResolveNoCase(const std::filesystem::path& folder, std::string_view name)
{
    const std::optional<std::string> found = FindNameNoCase(folder, name);
    return folder / (found ? *found : std::string(name));
}

bool ReplaceFile(const std::filesystem::path& path, std::span<const std::span<const uint8_t>> pieces)
{
    platform::fs::AtomicFile file(path);
    for (const auto& piece : pieces)
        if (!file.Write(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size())))
            return false;
    return file.Commit();
}

bool IsPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos)
        return false;
    const bool drivePrefix = name.size() >= 2 && name[1] == ':' &&
                             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return !drivePrefix;
}

RestoreFolder::~RestoreFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RestoreFolder::Open(const std::filesystem::path& folder, bool followLink)
{
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (m_fd < 0)
        return false;
    const int listFd = ::dup(m_fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir)
    {
        if (listFd >= 0)
            ::close(listFd);
        return true; // nothing known to match; names are then taken as given
    }
    while (const dirent* d = ::readdir(dir))
        m_namesByFolded.emplace(platform::text::ToLowerAscii(d->d_name), d->d_name);
    ::closedir(dir);
    return true;
}

std::string RestoreFolder::TargetName(std::string_view name)
{
    const std::string folded = platform::text::ToLowerAscii(name);
    const auto it = m_namesByFolded.find(folded);
    if (it != m_namesByFolded.end())
        return it->second;
    m_namesByFolded.emplace(folded, std::string(name));
    return std::string(name);
}

RestoreFolder::Writer RestoreFolder::Create(std::string_view name)
{
    if (m_fd < 0 || !IsPlainName(name))
        return Writer(*this, std::string());
    return Writer(*this, TargetName(name));
}

RestoreFolder::Writer::Writer(RestoreFolder& folder, std::string target)
    : m_folder(&folder), m_target(std::move(target))
{
    if (!m_target.empty())
        m_fd = CreateTemp(folder.m_fd, m_temp);
}

RestoreFolder::Writer::Writer(Writer&& other) noexcept
    : m_folder(other.m_folder), m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)),
      m_fd(std::exchange(other.m_fd, -1)), m_failed(other.m_failed)
{
}

RestoreFolder::Writer::~Writer()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        ::unlinkat(m_folder->m_fd, m_temp.c_str(), 0);
    }
}

bool RestoreFolder::Writer::Write(const uint8_t* bytes, size_t count)
{
    if (m_fd < 0 || m_failed)
        return false;
    m_failed = !platform::fs::WriteAll(m_fd, bytes, count);
    return !m_failed;
}

bool RestoreFolder::Writer::Commit(std::optional<FileTime> time)
{
    if (m_fd < 0 || m_failed)
        return false;
    bool ok = true;
    if (time)
    {
        const auto since = time->time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(seconds.count());
        times[0].tv_nsec =
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        times[1] = times[0];
        ok = ::futimens(m_fd, times) == 0;
    }
    ok = ::close(m_fd) == 0 && ok;
    m_fd = -1;
    // The rename replaces whatever entry has the name, a link included, and never follows it.
    ok = ok && ::renameat(m_folder->m_fd, m_temp.c_str(), m_folder->m_fd, m_target.c_str()) == 0;
    if (!ok)
        ::unlinkat(m_folder->m_fd, m_temp.c_str(), 0);
    return ok;
}

} // namespace containers::files
