#include "platform/process/Process.h"

#include "platform/fs/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// This glibc's header lacks C linkage for its declarations.
extern "C"
{
#include <sys/pidfd.h>
}

extern char** environ;

namespace platform::process
{

namespace
{

using platform::fs::UniqueFd;

// A child we started and have not reaped yet. The pid file descriptor names that very process even if
// its number is reused later, so a signal can never reach a stranger.
struct Child
{
    ~Child()
    {
        if (pidfd >= 0)
            close(pidfd);
    }

    Pid pid = -1;
    int pidfd = -1;
    std::string name;
    bool reaped = false;
    int exitCode = 0;
};

std::mutex g_lock;
std::map<Pid, std::shared_ptr<Child>>& Children()
{
    // Never destroyed: a thread still waiting for a child when the process ends may reach it then.
    static auto* children = new std::map<Pid, std::shared_ptr<Child>>;
    return *children;
}

std::shared_ptr<Child> Find(Pid pid)
{
    std::lock_guard lock(g_lock);
    auto it = Children().find(pid);
    return it == Children().end() ? nullptr : it->second;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Waits for the child's descriptor to turn readable, which it does when the child has ended.
bool WaitForExit(const Child& child, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
    for (;;)
    {
        int waitMs = -1;
        if (!forever)
        {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        pollfd fd{child.pidfd, POLLIN, 0};
        int ready = poll(&fd, 1, waitMs);
        if (ready > 0)
            return true;
        if (ready == 0 && (waitMs == 0 || Clock::now() >= deadline))
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Collects the ended child's status once and forgets it; a later look-up of its id finds nothing.
void Reap(Child& child)
{
    std::lock_guard lock(g_lock);
    if (child.reaped)
        return;
    int status = 0;
    if (waitpid(child.pid, &status, 0) == child.pid)
        child.exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : 0;
    child.reaped = true;
    Children().erase(child.pid);
}

} // namespace

namespace
{

// The working folder of a child: by name, by an open descriptor, or ours.
struct Folder
{
    const std::filesystem::path* path = nullptr;
    int fd = -1;
};

Pid Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, Folder folder,
          int* error, int channel)
{
    auto fail = [&](int code)
    {
        if (error)
            *error = code;
        return Pid(-1);
    };
    if (program.empty())
        return fail(ENOENT);

    std::vector<std::string> argvText;
    argvText.push_back(program.string());
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Moved above 3 first, so that the copy into 3 clears close-on-exec even when channel is 3, and so that
    // the folder's descriptor is not the one the channel replaces.
    UniqueFd channelCopy(channel >= 0 ? fcntl(channel, F_DUPFD_CLOEXEC, 10) : -1);
    UniqueFd folderCopy(folder.fd >= 0 ? fcntl(folder.fd, F_DUPFD_CLOEXEC, 10) : -1);
    if ((channel >= 0 && !channelCopy.Valid()) || (folder.fd >= 0 && !folderCopy.Valid()))
        return fail(errno);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (folderCopy.Valid())
        posix_spawn_file_actions_addfchdir_np(&actions, folderCopy.Get());
    else if (folder.path && !folder.path->empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.path->c_str());
    if (channelCopy.Valid())
        posix_spawn_file_actions_adddup2(&actions, channelCopy.Get(), 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, channelCopy.Valid() ? 4 : 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto child = std::make_shared<Child>();
    child->name = program.filename().string();
    int rc;
    {
        // Under the lock, so nothing can reap or look up the id before it is registered.
        std::lock_guard lock(g_lock);
        rc = posix_spawnp(&child->pid, argvText[0].c_str(), &actions, &attributes, argv.data(), environ);
        if (rc == 0)
        {
            child->pidfd = pidfd_open(child->pid, 0);
            Children()[child->pid] = child;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return fail(rc);
    if (child->pidfd < 0)
    {
        // Without a descriptor the process could not be ended safely; do not leave it running untracked.
        int code = errno;
        kill(child->pid, SIGKILL);
        Reap(*child);
        return fail(code);
    }
    if (error)
        *error = 0;
    return child->pid;
}

} // namespace

Pid Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::filesystem::path& workingFolder, int* error, int channel)
{
    return Spawn(program, arguments, Folder{&workingFolder, -1}, error, channel);
}

Pid StartInFolder(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  int workingFolderFd, int* error, int channel)
{
    if (workingFolderFd < 0)
    {
        if (error)
            *error = EBADF;
        return -1;
    }
    return Spawn(program, arguments, Folder{nullptr, workingFolderFd}, error, channel);
}

WaitResult Wait(Pid pid, std::chrono::milliseconds timeout, int* exitCode)
{
    std::shared_ptr<Child> child = Find(pid);
    if (!child)
        return WaitResult::Unknown;
    if (!WaitForExit(*child, timeout))
        return WaitResult::TimedOut;
    Reap(*child);
    if (exitCode)
        *exitCode = child->exitCode;
    return WaitResult::Exited;
}

bool End(Pid pid)
{
    std::shared_ptr<Child> child = Find(pid);
    if (!child)
        return false;
    // ESRCH means it has ended already, which is what was asked.
    if (pidfd_send_signal(child->pidfd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
        return false;
    WaitForExit(*child, std::chrono::milliseconds::max());
    Reap(*child);
    return true;
}

size_t EndByName(std::string_view name)
{
    std::vector<Pid> matching;
    {
        std::lock_guard lock(g_lock);
        for (const auto& [pid, child] : Children())
            if (EqualsNoCase(child->name, name))
                matching.push_back(pid);
    }
    return static_cast<size_t>(std::count_if(matching.begin(), matching.end(), End));
}

} // namespace platform::process
