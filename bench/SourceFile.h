#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench
{

// A copy benchmark's source: `size` bytes (whole MiB) with a byte of its own in every page, so that no page
// is all zeroes, written and flushed once and kept while it has that size.
inline void EnsureSourceFile(const std::filesystem::path& path, std::uint64_t size)
{
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == size)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    std::vector<char> block(1 << 20);
    for (std::uint64_t written = 0; written < size; written += block.size())
    {
        for (std::size_t i = 0; i < block.size(); i += 4096)
            block[i] = static_cast<char>((written >> 12) + i);
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            std::abort();
    }
    ::fsync(fd);
    ::close(fd);
}

} // namespace bench
