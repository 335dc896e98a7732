/*
 * Gives tests scratch space on disk: a uniquely named folder deleted with its object, a check for
 * a writable second file system, and whole-file reads and writes. Failures to create, write or
 * read throw, while clean-up in the destructor reports nothing.
 */
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so the template must be a writable string,
    // which then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "galdric-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads keep file system errors from throwing out of the destructor.
    std::error_code ec;
    // Tests may leave read-only files behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::optional<std::filesystem::path> OtherFileSystemFolder(const std::filesystem::path& folder,
                                                           std::string& why)
{
    const std::filesystem::path other = "/dev/shm";
    struct stat here
    {
    }, there{};
    if (::stat(other.c_str(), &there) != 0 || !S_ISDIR(there.st_mode))
    {
        why = other.string() + " is not a folder here";
        return std::nullopt;
    }
    // `st_dev` identifies the file system a path is on, so equal values mean a move between the
    // two folders would not cross file systems.
    if (::stat(folder.c_str(), &here) != 0 || here.st_dev == there.st_dev)
    {
        why = other.string() + " is on the same file system as " + folder.string();
        return std::nullopt;
    }
    // Permissions alone do not tell: the file system may be mounted read-only.
    std::string probe = (other / "galdric-probe-XXXXXX").string();
    // Creating a real file proves that writing works; it is closed and unlinked at once, leaving
    // only the answer.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
    {
        why = other.string() + " cannot be written here: " + std::strerror(errno);
        return std::nullopt;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return other;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    // Missing parent folders are made first, so a test can write a nested path directly; an
    // existing file is replaced.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // An empty file inserts no characters and sets failbit on `s`, but `str()` still returns an
    // empty string.
    s << in.rdbuf();
    return s.str();
}

} // namespace testsupport
