#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace testsupport
{

// A named pipe that nothing writes to, for readers that must refuse one rather than wait on it.
class NamedPipe final
{
public:
    explicit NamedPipe(std::filesystem::path path);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Runs `read` on a thread of its own and waits for it up to `limit`. A reader still waiting on the pipe
    // by then is let go (the pipe gets a writer that closes at once) and the answer is false, so that a
    // reader that blocks fails its test instead of hanging it.
    bool ReturnsWithin(const std::function<void()>& read,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
