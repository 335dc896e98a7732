/*
 * Finds names whatever their letter case and writes files through a temporary that takes the
 * target's place at commit. A RestoreFolder must be opened first; it then keeps a directory
 * descriptor and a map from folded names to the entries' real names. Create checks the name,
 * resolves it through that map and returns a Writer whose atomic file is made relative to the
 * descriptor. The caller writes the pieces in order and ends with Commit.
 */
#include "GdrDbClientApp/containers/FileOps.h"

#include <algorithm>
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

// Restores before the one atomic file named their temporaries ".qdp-" + ten letters or digits + ".tmp".
bool IsEarlierRestoreTemporary(std::string_view name)
{
    constexpr std::string_view START = ".qdp-", END = ".tmp";
    // The length is fixed at 5 + 10 + 4 = 19: ".qdp-abc123defg.tmp" matches, and an upper-case
    // letter in the middle does not.
    if (name.size() != START.size() + 10 + END.size() || !name.starts_with(START) || !name.ends_with(END))
        return false;
    const std::string_view middle = name.substr(START.size(), 10);
    return std::all_of(middle.begin(), middle.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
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
    // A bare file name has no parent path, so the current folder is cleaned instead.
    platform::fs::RemoveStaleTemporaries(path.has_parent_path() ? path.parent_path() : ".",
                                         IsEarlierRestoreTemporary);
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
    // The length 3 is given because the literal holds a NUL, which would otherwise end the view
    // after the two separators.
    if (name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos)
        return false;
    // Only a letter before the colon counts as a drive: "c:x" is refused, "1:x" is accepted.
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
    // Done before the listing, so that names removed here do not enter the map.
    platform::fs::RemoveStaleTemporaries(m_fd, IsEarlierRestoreTemporary);
    // closedir also closes the descriptor given to fdopendir, so the listing runs on a duplicate
    // and m_fd stays open for Create.
    const int listFd = ::dup(m_fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir)
    {
        if (listFd >= 0)
            ::close(listFd);
        return true; // nothing known to match; names are then taken as given
    }
    // emplace keeps the first of two names that fold alike, so the one readdir returns first
    // becomes the target.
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
    // Remembers the new name, so a later one that differs only in case goes to the same file:
    // after "A.DAT", "a.dat" also gives "A.DAT".
    m_namesByFolded.emplace(folded, std::string(name));
    return std::string(name);
}

RestoreFolder::Writer RestoreFolder::Create(std::string_view name)
{
    // An empty target makes a Writer without a file, whose IsOpen, Write and Commit return false.
    if (m_fd < 0 || !IsPlainName(name))
        return Writer(*this, std::string());
    return Writer(*this, TargetName(name));
}

RestoreFolder::Writer::Writer(RestoreFolder& folder, const std::string& target)
{
    if (!target.empty())
        m_file = std::make_unique<platform::fs::AtomicFile>(folder.m_fd, target);
}

RestoreFolder::Writer::Writer(Writer&& other) noexcept = default;
RestoreFolder::Writer::~Writer() = default;

bool RestoreFolder::Writer::IsOpen() const
{
    return m_file && m_file->Descriptor() >= 0;
}

bool RestoreFolder::Writer::Write(const uint8_t* bytes, size_t count)
{
    return m_file && m_file->Write(bytes, count);
}

bool RestoreFolder::Writer::Commit(std::optional<FileTime> time)
{
    if (!IsOpen() || m_file->Error())
        return false;
    // The times are set while the file still has its temporary name, so a failure here leaves the
    // target unreplaced.
    if (time)
    {
        const auto since = time->time_since_epoch();
        // floor goes to the earlier second, which keeps tv_nsec from being negative before 1970:
        // -0.25 s becomes second -1 plus 750,000,000 ns.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(seconds.count());
        times[0].tv_nsec =
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        times[1] = times[0];
        if (::futimens(m_file->Descriptor(), times) != 0)
            return false; // the temporary goes with the writer
    }
    return m_file->Commit();
}

} // namespace containers::files
