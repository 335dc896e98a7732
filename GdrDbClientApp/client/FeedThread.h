#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The worker-thread base of the feed poller: one worker at a time, ended by a stop request and joined,
// never killed. The stop event is auto-reset: a wait that sees it consumes it.
class CThread
{
public:
    // What the waits between cycles measure time by; tests step one by hand and Wake the thread.
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual std::chrono::steady_clock::time_point Now() const = 0;
    };

    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Clears the stop request; starts a worker unless one runs (which then goes on). False when no
    // thread can be made.
    virtual bool Start();
    // Sets the stop request and signals the stop event; with wait, returns once the worker has ended.
    virtual void Stop(bool wait);

    bool IsRunning() const;
    bool StopRequested() const;
    // Wakes a wait so it reads the clock again.
    void Wake();
    void SetClock(std::shared_ptr<const Clock> clock);
    // How many times a wait has read the clock and gone back to sleep. One that steps the clock waits for
    // this to grow to know the worker has seen the step and acted on it.
    std::uint64_t Idles() const;

protected:
    // The worker's body.
    virtual int Run() { return 0; }
    // Waits on the stop event for timeout by the clock: true when it was signalled (and is consumed),
    // false when the time passed.
    bool WaitForStopEvent(std::chrono::milliseconds timeout);
    void RequestStop();
    // Ends the worker; the derived class calls it first in its destructor, while its Run can still run.
    void Shutdown();

private:
    void ThreadProc();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_again = false; // a Start came while the worker was ending: it runs its body once more
    bool m_stopEvent = false;
    bool m_stopRequest = false;
    std::uint64_t m_idles = 0;
    std::shared_ptr<const Clock> m_clock;
    std::thread m_thread;
};
