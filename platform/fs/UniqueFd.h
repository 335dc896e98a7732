#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::fs
{

// Owns a file descriptor and closes it when it goes out of scope.
class UniqueFd final
{
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.Release();
        }
        return *this;
    }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded (it can report a late write error).
    bool Close()
    {
        const int fd = Release();
        return fd >= 0 && ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Writes every byte, resuming after partial writes and signals; false on an error or a write that makes no
// progress.
inline bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        // Kept well under SSIZE_MAX, where a larger count is left to the system to define.
        const ssize_t n = ::write(fd, bytes, std::min<std::size_t>(size, std::size_t{1} << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, std::string_view bytes)
{
    return WriteAll(fd, bytes.data(), bytes.size());
}

// An exclusive advisory lock on "<file>.lock", held for the object's life, so that writers in other objects
// and processes change the file one at a time.
class WriterLock final
{
public:
    explicit WriterLock(const std::filesystem::path& file)
        : m_fd(::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (!m_fd.Valid())
            return;
        int rc;
        while ((rc = ::flock(m_fd.Get(), LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        if (rc != 0)
            m_fd.Close();
    }

    bool Held() const { return m_fd.Valid(); }

private:
    UniqueFd m_fd;
};

} // namespace platform::fs
