#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Programs this program starts, and the only processes it may end. Programs start directly from an
// argument vector, never through a shell, so no argument is ever parsed as a command.
namespace platform::process
{

using Pid = pid_t;

// Starts program (a path, or a bare name looked up in PATH) with these arguments after the program name,
// in workingFolder when one is given. The child gets no open files of ours beyond standard input,
// output and error, and default signal handling. Returns the process id, or -1 with the system's error
// number in *error. A channel descriptor (>= 0) is handed on as the child's descriptor 3: the one way a
// program started here shares an open file with us.
Pid Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& workingFolder = {}, int* error = nullptr, int channel = -1);
// The same with the folder open as workingFolderFd as the working folder: the child changes into that very
// folder, whatever its name leads to by then.
Pid StartInFolder(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  int workingFolderFd, int* error = nullptr, int channel = -1);

enum class WaitResult
{
    Exited,
    TimedOut,
    Unknown, // not started here, or already waited for or ended
};

// Waits up to timeout for a process started here to end; milliseconds::max() waits for ever. On Exited,
// *exitCode is its exit status, or 128 plus the signal number when a signal ended it.
WaitResult Wait(Pid pid, std::chrono::milliseconds timeout, int* exitCode = nullptr);

// Ends a process started here at once. Refused (false) for any other process.
bool End(Pid pid);

// Ends every process started here whose program's file name is name, compared ignoring ASCII case,
// and gives their number. Processes started by anything else are never touched.
size_t EndByName(std::string_view name);

} // namespace platform::process
