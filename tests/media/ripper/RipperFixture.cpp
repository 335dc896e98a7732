/*
 * Gives ripper tests their CD images as drives, plus helpers for polling, running a program and
 * directing look-ups. A global test environment creates the shared state and names the cue files
 * before the first test, and deletes the state after the last, so the accessors may be called only
 * in between. Image writes a disc's files under the state's lock when a test first asks, while
 * Index only does arithmetic on the drive count taken at set-up.
 */
#include "tests/media/ripper/RipperFixture.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/ripper/CDDBAccess.h"
#include "media/ripper/RipDevice.h"
#include "tests/platform/cdrom/FakeCddb.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace rippertest
{

namespace
{

struct Discs
{
    testsupport::TempDir dir;
    int32_t machine = 0;
    std::mutex lock;
    std::map<Disc, testsupport::DiscImage> written;
};

Discs* s_discs = nullptr;

const char* Name(Disc disc)
{
    switch (disc)
    {
    case Disc::Mixed:
        return "mixed";
    case Disc::Audio:
        return "audio";
    case Disc::Long:
        return "long";
    case Disc::Data:
        return "data";
    case Disc::Missing:
        return "missing";
    }
    return "";
}

std::vector<testsupport::TrackSpec> Tracks(Disc disc)
{
    switch (disc)
    {
    case Disc::Mixed:
        return {{true, 4000}, {true, 337}, {false, 300}};
    case Disc::Audio:
        return {{true, 150}, {true, 225}};
    case Disc::Long:
        return {{true, 12000, true}, {false, 100}, {true, 11250, true}, {false, 100}};
    case Disc::Data:
        return {{false, 300}};
    case Disc::Missing:
        break;
    }
    return {};
}

class DiscEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        s_discs = new Discs;
        std::vector<std::filesystem::path> cues;
        // The order must match the enum, because Index adds the enum value to the position of the
        // first image. With two machine drives, Disc::Audio (value 1) is drive 3.
        for (Disc d : {Disc::Mixed, Disc::Audio, Disc::Long, Disc::Data, Disc::Missing})
            cues.push_back(s_discs->dir / (std::string(Name(d)) + ".cue"));
        CRipDevice::SetCdImages(cues);
        // The images come after the machine's drives, in the list of at most eight.
        s_discs->machine = CRipDevice::NumRipDevices() - static_cast<int32_t>(cues.size());
        if (s_discs->machine < 0)
            ADD_FAILURE() << "the machine's CD drives leave no room for the test images";
    }
    void TearDown() override
    {
        delete s_discs;
        s_discs = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new DiscEnvironment);

} // namespace

const testsupport::DiscImage& Image(Disc disc)
{
    // Held while the files are written, so two threads asking for the same disc write it once.
    std::lock_guard lock(s_discs->lock);
    auto it = s_discs->written.find(disc);
    if (it == s_discs->written.end())
        it = s_discs->written
                 .emplace(disc, testsupport::WriteDiscImage(s_discs->dir.Path(), Name(disc), Tracks(disc)))
                 .first;
    // Inserting into a std::map does not move its elements, so the reference stays good until
    // TearDown.
    return it->second;
}

int32_t Index(Disc disc)
{
    return s_discs->machine + static_cast<int32_t>(disc);
}

int32_t MachineDrives()
{
    return s_discs->machine;
}

void PointAt(CCDDBAccess& cddb, const testsupport::FakeCddb& fake)
{
    const auto o = fake.Options();
    cddb.Url(o.host);
    cddb.Port(o.port);
    cddb.CGI(o.path);
    cddb.User(o.user);
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// once more after the sleep that crosses the deadline.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string RunProgram(const std::vector<std::string>& argv, int& status)
{
    // Stays -1 when the pipe or the spawn fails, or when a signal ends the program.
    status = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, the read loop would never see end of file.
    close(fds[1]);
    std::string out;
    if (spawned == 0)
    {
        char buffer[4096];
        ssize_t n;
        // Output is drained before waiting, since a child blocked on a full pipe would never exit.
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw))
            status = WEXITSTATUS(raw);
    }
    close(fds[0]);
    return out;
}

} // namespace rippertest
