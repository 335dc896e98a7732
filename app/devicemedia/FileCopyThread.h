#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <sys/types.h>

#include "platform/fs/Files.h"

// Copies one file on a worker thread of its own while the user-interface thread polls the percentage and
// the running flag. The destination is written as a temporary file in its folder and renamed over the
// destination only once the whole file is written, flushed and closed, so a failed copy leaves an existing
// destination as it was. The destructor waits for the worker.
class CFileCopyThread final
{
public:
    enum class Result
    {
        Running,
        Done,
        ReadError,   // the source could not be opened or read to its length
        CreateError, // the destination's temporary could not be created beside it
        WriteError,  // the destination could not be written, flushed or renamed
        Stopped,     // Stop was called before the copy was whole
    };

    // One piece of the kernel's copy between the two files at their positions, as copy_file_range gives
    // it: the bytes copied, 0 at the source's end, -1 with errno.
    using KernelCopyStep = std::function<ssize_t(int sourceFd, int destinationFd, std::size_t length)>;
    static KernelCopyStep SystemKernelCopy();
    // Puts `step` in place for the copiers that the calling thread makes from now on; returns the step
    // that was in place. Tests use it to change the source between pieces.
    static KernelCopyStep SetKernelCopyForThread(KernelCopyStep step);

    // The two steps by which the copier itself puts bytes into the destination: the create of the
    // temporary beside it (into `file`), and one buffer's write into that temporary. Each gives the error
    // it met, none when it succeeded.
    struct DestinationSteps
    {
        std::function<std::error_code(std::optional<platform::fs::AtomicFile>& file,
                                      const std::filesystem::path& destination)>
            create;
        std::function<std::error_code(platform::fs::AtomicFile& file, std::string_view bytes)> write;
    };
    static DestinationSteps SystemDestinationSteps();
    // Puts `steps` in place for the copiers that the calling thread makes from now on; returns the steps
    // that were in place. Tests use it to fail a create or a write as a card would.
    static DestinationSteps SetDestinationStepsForThread(DestinationSteps steps);

    // Reads and writes go through a buffer of this size; the percentage moves after each buffer.
    static constexpr std::size_t DEFAULT_BUFFER = 1 << 20;

    // Starts the worker at once; IsRunning is true from here until the worker has finished.
    CFileCopyThread(std::filesystem::path source, std::filesystem::path destination,
                    std::size_t bufferSize = DEFAULT_BUFFER);
    ~CFileCopyThread();
    CFileCopyThread(const CFileCopyThread&) = delete;
    CFileCopyThread& operator=(const CFileCopyThread&) = delete;

    int GetPercent() const;
    bool IsRunning() const;
    Result GetResult() const;
    // The system's error that ended a failed copy; none while it runs, after Done or Stopped, and for a
    // source that ended before its length.
    std::error_code GetError() const;
    std::uint64_t BytesCopied() const;
    // The source's length as it was opened; 0 until then.
    std::uint64_t Length() const;
    // Blocks until the worker has finished and gives its result.
    Result Wait();
    // Asks the worker to give up after the piece it is copying; the destination stays as it was and the
    // temporary goes. Wait then gives Stopped unless the copy had already ended.
    void Stop();

    // Percent of `length` that `copied` bytes are, truncated; 0 for an empty file.
    static int PercentOf(std::uint64_t copied, std::uint64_t length);

private:
    void Run();
    Result Copy();
    // The failure with the error it met.
    Result Fail(Result result, int error);
    Result Fail(Result result, std::error_code error);
    void Finish(Result result);

    mutable std::mutex m_lock;
    int m_percent = 0;
    bool m_running = true;
    Result m_result = Result::Running;
    std::error_code m_error;
    std::uint64_t m_length = 0;
    std::uint64_t m_bytesCopied = 0;
    const std::filesystem::path m_source;
    const std::filesystem::path m_destination;
    const std::size_t m_bufferSize;
    const KernelCopyStep m_kernelCopy;
    const DestinationSteps m_destinationSteps;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
