#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/devicemedia/FileCopyThread.h"
#include "platform/fs/Files.h"

namespace devicemediatest
{

// Makes the copiers this thread makes while the object lives meet an error as a card's file system gives
// it: at the create of the temporary, at the n-th buffered write (from 1), or at the kernel copy's n-th
// piece and every one after it, for a destination of the given name (any when empty). Away from the
// kernel's step the kernel copy is refused, as between two file systems, so the buffer carries the bytes.
// The copies are made one after another, as the copy poll makes them.
class CopierFault
{
public:
    enum class Step
    {
        None,
        Create,
        BufferedWrite,
        KernelCopy,
    };

    CopierFault(Step step, int error, std::string name = {}, int nth = 1)
        : m_step(step), m_error(error), m_name(std::move(name)), m_nth(nth),
          m_oldSteps(CFileCopyThread::SetDestinationStepsForThread(Steps())),
          m_oldKernel(CFileCopyThread::SetKernelCopyForThread(KernelCopy()))
    {
    }
    ~CopierFault()
    {
        CFileCopyThread::SetDestinationStepsForThread(m_oldSteps);
        CFileCopyThread::SetKernelCopyForThread(m_oldKernel);
    }
    CopierFault(const CopierFault&) = delete;
    CopierFault& operator=(const CopierFault&) = delete;

    // The names of the destinations whose copies began, in order; read once the copies have ended.
    const std::vector<std::string>& Started() const { return m_started; }

private:
    std::error_code Error() const { return std::error_code(m_error, std::generic_category()); }

    CFileCopyThread::DestinationSteps Steps()
    {
        CFileCopyThread::DestinationSteps steps = CFileCopyThread::SystemDestinationSteps();
        steps.create = [this, system = steps.create](std::optional<platform::fs::AtomicFile>& file,
                                                     const std::filesystem::path& destination)
        {
            m_started.push_back(destination.filename().string());
            m_target = m_name.empty() || destination.filename() == m_name;
            m_writes = 0;
            m_pieces = 0;
            if (m_target && m_step == Step::Create)
                return Error();
            return system(file, destination);
        };
        steps.write = [this, system = steps.write](platform::fs::AtomicFile& file, std::string_view bytes)
        {
            if (m_target && m_step == Step::BufferedWrite && ++m_writes == m_nth)
                return Error();
            return system(file, bytes);
        };
        return steps;
    }

    CFileCopyThread::KernelCopyStep KernelCopy()
    {
        return [this, system = CFileCopyThread::SystemKernelCopy()](int from, int to,
                                                                    std::size_t length) -> ssize_t
        {
            if (m_step != Step::KernelCopy)
            {
                errno = EXDEV;
                return -1;
            }
            if (m_target && ++m_pieces >= m_nth)
            {
                errno = m_error;
                return -1;
            }
            return system(from, to, length);
        };
    }

    const Step m_step;
    const int m_error;
    const std::string m_name;
    const int m_nth;
    // The copy thread's own while a copy runs.
    std::vector<std::string> m_started;
    bool m_target = false;
    int m_writes = 0;
    int m_pieces = 0;
    CFileCopyThread::DestinationSteps m_oldSteps;
    CFileCopyThread::KernelCopyStep m_oldKernel;
};

} // namespace devicemediatest
