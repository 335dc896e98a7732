/*
 * Runs the simulator as a child process for the lifetime of one object: the constructor starts it
 * and waits for its socket file to appear, and the destructor ends it and waits for it to go.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"

namespace ps2test
{

// The ps2sim program serving a socket; it ends with the object, however the test ends.
class Simulator
{
public:
    Simulator(const std::filesystem::path& program, const std::string& socketPath,
              std::vector<std::string> options = {})
    {
        options.insert(options.begin(), socketPath);
        m_pid = platform::process::Start(program, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 10 ms for at most 20 seconds; a process that did not start skips the wait.
        while (m_pid > 0 && !std::filesystem::exists(socketPath) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Simulator()
    {
        if (m_pid > 0)
        {
            platform::process::End(m_pid);
            platform::process::Wait(m_pid, std::chrono::seconds(10));
        }
    }
    // A copy would end the same process a second time.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Started() const { return m_pid > 0; }

private:
    platform::process::Pid m_pid = 0;
};

} // namespace ps2test
