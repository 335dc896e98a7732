/*
 * Runs one worker thread that repeats its body on request and is ended by a flag and an event,
 * both guarded by m_lock. Start creates the worker or marks a running one for another round, Stop
 * signals and may join it, and ThreadProc decides under the same lock whether to end.
 */
#include "GdrDbClientApp/client/FeedThread.h"

#include <system_error>

namespace
{

class SteadyClock final : public CThread::Clock
{
public:
    std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

CThread::CThread() : m_clock(std::make_shared<SteadyClock>())
{
}

CThread::~CThread()
{
    Shutdown();
}

void CThread::Shutdown()
{
    Stop(true);
    // Collects a worker whose body had already ended, which Stop does not join. Joining under the
    // lock is possible because such a worker no longer takes it.
    std::lock_guard lock(m_lock);
    if (m_thread.joinable())
        m_thread.join();
}

bool CThread::Start()
{
    std::unique_lock lock(m_lock);
    m_stopRequest = false;
    if (m_running)
    {
        m_again = true;
        return true;
    }
    // The previous worker has ended its body; collect it before a new one starts.
    if (m_thread.joinable())
        m_thread.join();
    // A signal left from an earlier Stop would end the new worker's first wait at once.
    m_stopEvent = false;
    try
    {
        m_running = true;
        m_thread = std::thread(&CThread::ThreadProc, this);
    }
    catch (const std::system_error&)
    {
        m_running = false;
        return false;
    }
    return true;
}

void CThread::Stop(bool wait)
{
    std::unique_lock lock(m_lock);
    m_stopRequest = true;
    m_again = false;
    m_stopEvent = true;
    m_changed.notify_all();
    if (wait && m_running && m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
    {
        // Moved out under the lock, so no second caller joins the same thread. The lock is then
        // released, since the worker needs it to see the stop and to finish.
        std::thread worker = std::move(m_thread);
        lock.unlock();
        worker.join();
    }
}

bool CThread::IsRunning() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

bool CThread::StopRequested() const
{
    std::lock_guard lock(m_lock);
    return m_stopRequest;
}

void CThread::RequestStop()
{
    std::lock_guard lock(m_lock);
    m_stopRequest = true;
    m_again = false; // only a Start after this one runs the body again
}

void CThread::Wake()
{
    std::lock_guard lock(m_lock);
    m_changed.notify_all();
}

void CThread::SetClock(std::shared_ptr<const Clock> clock)
{
    std::lock_guard lock(m_lock);
    m_clock = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

std::uint64_t CThread::Idles() const
{
    std::lock_guard lock(m_lock);
    return m_idles;
}

bool CThread::WaitForStopEvent(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    const auto deadline = m_clock->Now() + timeout;
    // Repeated because a condition variable can wake without a signal, and Wake means only that
    // the clock should be read again.
    while (!m_stopEvent)
    {
        const auto now = m_clock->Now();
        if (now >= deadline)
            return false;
        // The real wait lasts what is left by the clock; a stepped clock wakes it through Wake.
        ++m_idles;
        m_changed.wait_until(lock, std::chrono::steady_clock::now() + (deadline - now));
    }
    m_stopEvent = false;
    return true;
}

void CThread::ThreadProc()
{
    for (;;)
    {
        Run();
        // Testing m_again and clearing m_running form one step under the lock: a Start either
        // comes in time for another round or finds no worker and creates one.
        std::lock_guard lock(m_lock);
        if (!m_again)
        {
            m_running = false;
            return;
        }
        m_again = false;
    }
}
