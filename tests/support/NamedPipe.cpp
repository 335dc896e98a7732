/*
 * Creates a FIFO that lives as long as its object and runs a reader against it on a second thread.
 * If the reader outlasts the limit, repeated brief opens of the pipe end its wait, so the thread
 * can be joined.
 */
#include "tests/support/NamedPipe.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

NamedPipe::NamedPipe(std::filesystem::path path) : m_path(std::move(path))
{
    if (::mkfifo(m_path.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo " + m_path.string());
}

NamedPipe::~NamedPipe()
{
    ::unlink(m_path.c_str());
}

bool NamedPipe::ReturnsWithin(const std::function<void()>& read, std::chrono::milliseconds limit) const
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread reader(
        [&]
        {
            read();
            std::lock_guard guard(lock);
            done = true;
            changed.notify_all();
        });
    std::unique_lock guard(lock);
    // The answer is settled here, so a reader that returns only after being let go still counts as
    // late.
    const bool inTime = changed.wait_for(guard, limit, [&] { return done; });
    // An open for reading and writing never waits; its close leaves a waiting reader at the end of the pipe.
    while (!done)
    {
        guard.unlock();
        const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        guard.lock();
        // Tries again every 50 ms, as the reader may open the pipe only after this round's close.
        changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return done; });
    }
    guard.unlock();
    // The reader uses this function's locals by reference, so it must end before they do.
    reader.join();
    return inTime;
}

} // namespace testsupport
