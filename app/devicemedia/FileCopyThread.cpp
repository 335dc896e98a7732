/*
 * Copies one file on a thread of its own while other threads ask for progress and the result. The
 * constructor starts the thread; Run calls Copy and hands its result to Finish. Copy first lets
 * the kernel move the data and changes to reading and writing through a buffer when the kernel
 * refuses at the very start. Progress, result and error are shared under m_lock. The destination
 * is committed only after the last byte, so a copy that stops or fails earlier never reaches that
 * step.
 */
#include "app/devicemedia/FileCopyThread.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"

namespace
{

// Reads exactly `size` bytes unless the file ends or fails first; the count read.
std::size_t ReadFully(int fd, char* buffer, std::size_t size, bool& failed)
{
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

CFileCopyThread::KernelCopyStep& ThreadKernelCopy()
{
    // One step per thread, so a replacement affects only copies created on the thread that set it.
    static thread_local CFileCopyThread::KernelCopyStep s_step = CFileCopyThread::SystemKernelCopy();
    return s_step;
}

CFileCopyThread::DestinationSteps& ThreadDestinationSteps()
{
    static thread_local CFileCopyThread::DestinationSteps s_steps = CFileCopyThread::SystemDestinationSteps();
    return s_steps;
}

std::error_code ErrorOf(int error)
{
    return std::error_code(error, std::generic_category());
}

} // namespace

CFileCopyThread::DestinationSteps CFileCopyThread::SystemDestinationSteps()
{
    DestinationSteps steps;
    steps.create = [](std::optional<platform::fs::AtomicFile>& file, const std::filesystem::path& destination)
    {
        file.emplace(destination);
        return file->Error();
    };
    steps.write = [](platform::fs::AtomicFile& file, std::string_view bytes)
    { return file.Write(bytes) ? std::error_code() : file.Error(); };
    return steps;
}

// Returns the previous steps, so the caller can put them back afterwards.
CFileCopyThread::DestinationSteps CFileCopyThread::SetDestinationStepsForThread(DestinationSteps steps)
{
    return std::exchange(ThreadDestinationSteps(), std::move(steps));
}

CFileCopyThread::KernelCopyStep CFileCopyThread::SystemKernelCopy()
{
    // Null offsets make the call use and advance both descriptors' own positions, so successive
    // calls continue where the last one ended.
    return [](int sourceFd, int destinationFd, std::size_t length)
    { return ::copy_file_range(sourceFd, nullptr, destinationFd, nullptr, length, 0); };
}

CFileCopyThread::KernelCopyStep CFileCopyThread::SetKernelCopyForThread(KernelCopyStep step)
{
    return std::exchange(ThreadKernelCopy(), std::move(step));
}

// The steps are copied on the creating thread, as the new thread would see its own thread-local
// ones. The buffer size is at least 1, because a chunk of 0 would never reduce the remaining
// length.
CFileCopyThread::CFileCopyThread(std::filesystem::path source, std::filesystem::path destination,
                                 std::size_t bufferSize)
    : m_source(std::move(source)), m_destination(std::move(destination)),
      m_bufferSize(std::max<std::size_t>(bufferSize, 1)), m_kernelCopy(ThreadKernelCopy()),
      m_destinationSteps(ThreadDestinationSteps())
{
    m_thread = std::thread([this] { Run(); });
}

// Waits for the copy without stopping it; call Stop first to leave sooner.
CFileCopyThread::~CFileCopyThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

int CFileCopyThread::GetPercent() const
{
    std::lock_guard lock(m_lock);
    return m_percent;
}

bool CFileCopyThread::IsRunning() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

CFileCopyThread::Result CFileCopyThread::GetResult() const
{
    std::lock_guard lock(m_lock);
    return m_result;
}

std::error_code CFileCopyThread::GetError() const
{
    std::lock_guard lock(m_lock);
    return m_error;
}

std::uint64_t CFileCopyThread::BytesCopied() const
{
    std::lock_guard lock(m_lock);
    return m_bytesCopied;
}

std::uint64_t CFileCopyThread::Length() const
{
    std::lock_guard lock(m_lock);
    return m_length;
}

CFileCopyThread::Result CFileCopyThread::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return GetResult();
}

// Only raises the flag. Copy looks at it before each chunk and once before the commit, so the
// current chunk is finished first.
void CFileCopyThread::Stop()
{
    m_stop = true;
}

// Rounds down: 3 of 8 gives 300 / 8 = 37, and 100 appears only once everything is copied. The
// wider type keeps copied * 100 from overflowing.
int CFileCopyThread::PercentOf(std::uint64_t copied, std::uint64_t length)
{
    if (length == 0)
        return 0;
    return static_cast<int>(static_cast<unsigned __int128>(copied) * 100 / length);
}

CFileCopyThread::Result CFileCopyThread::Fail(Result result, std::error_code error)
{
    std::lock_guard lock(m_lock);
    m_error = error;
    return result;
}

CFileCopyThread::Result CFileCopyThread::Fail(Result result, int error)
{
    return Fail(result, ErrorOf(error));
}

void CFileCopyThread::Finish(Result result)
{
    // Both change under one lock, so whoever sees the thread as no longer running also gets the
    // final result.
    std::lock_guard lock(m_lock);
    m_result = result;
    m_running = false;
}

void CFileCopyThread::Run()
{
    // Both files are closed and a failed copy's temporary is gone before the running flag drops.
    Finish(Copy());
}

CFileCopyThread::Result CFileCopyThread::Copy()
{
    platform::fs::UniqueFd source(::open(m_source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st
    {
    };
    if (!source.Valid() || ::fstat(source.Get(), &st) != 0)
        return Fail(Result::ReadError, errno);
    ::posix_fadvise(source.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Fixed at the start: bytes added to the source later are not copied.
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    {
        std::lock_guard lock(m_lock);
        m_length = length;
    }

    std::optional<platform::fs::AtomicFile> file;
    // A create step that reports no error but leaves no file counts as EIO.
    if (const std::error_code error = m_destinationSteps.create(file, m_destination); error || !file)
        return Fail(Result::CreateError, error ? error : ErrorOf(EIO));
    platform::fs::AtomicFile& destination = *file;

    // The kernel copies between the two files in large pieces where it can; other file systems go
    // through a buffer of ours.
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    std::uint64_t remaining = length;
    std::uint64_t copied = 0;
    while (remaining != 0)
    {
        if (m_stop)
            return Result::Stopped;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, m_bufferSize));
        if (kernelCopy)
        {
            const ssize_t n = m_kernelCopy(source.Get(), destination.Descriptor(), chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // Some file systems and special files refuse the kernel copy, or give nothing from it.
            if (copied == 0 && (n == 0 || (n < 0 && (errno == EXDEV || errno == EINVAL ||
                                                     errno == EOPNOTSUPP || errno == ENOSYS))))
            {
                // Nothing has been copied yet, so both files are still at their start and the
                // buffer can take over from there; the same chunk is tried again.
                kernelCopy = false;
                continue;
            }
            if (n < 0)
            {
                // Tell a failing read from a failing write by reading the same place ourselves.
                const int copyError = errno;
                char probe;
                if (::pread(source.Get(), &probe, 1, static_cast<off_t>(copied)) < 0)
                    return Fail(Result::ReadError, errno);
                return Fail(Result::WriteError, copyError);
            }
            // A source that ends before its length has shrunk under us: the copy would be incomplete.
            if (n == 0)
                return Result::ReadError;
            remaining -= static_cast<std::uint64_t>(n);
            copied += static_cast<std::uint64_t>(n);
        }
        else
        {
            // Allocated only once the kernel copy is given up, and no larger than the file.
            if (!buffer)
                buffer = std::make_unique_for_overwrite<char[]>(
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_bufferSize, length)));
            bool failed = false;
            // A short read without an error means the source ended early: ReadError with no error
            // code.
            if (ReadFully(source.Get(), buffer.get(), chunk, failed) != chunk || failed)
                return failed ? Fail(Result::ReadError, errno) : Result::ReadError;
            if (const std::error_code error =
                    m_destinationSteps.write(destination, std::string_view(buffer.get(), chunk)))
                return Fail(Result::WriteError, error);
            remaining -= chunk;
            copied += chunk;
        }
        std::lock_guard lock(m_lock);
        m_bytesCopied = copied;
        m_percent = PercentOf(copied, length);
    }
    source.Close();
    // Catches a stop raised during the last chunk, and is the only check an empty file gets, since
    // it skips the loop.
    if (m_stop)
        return Result::Stopped;
    if (!destination.Commit())
        return Fail(Result::WriteError, destination.Error());
    return Result::Done;
}
