#include "app/shell/Workers.h"

#include <algorithm>

WorkerSet::~WorkerSet()
{
    // Threads still running when the set goes are asked to stop and awaited.
    StopAndJoin(std::chrono::hours(24));
}

void WorkerSet::Start(std::function<void(std::stop_token)> work)
{
    auto worker = std::make_shared<Worker>();
    std::lock_guard lock(m_shared->mutex);
    // Joined threads of finished workers leave the set.
    m_workers.remove_if(
        [](const std::shared_ptr<Worker>& w)
        {
            if (!w->finished)
                return false;
            if (w->thread.joinable())
                w->thread.join();
            return true;
        });
    m_workers.push_back(worker);
    worker->thread = std::jthread(
        [shared = m_shared, worker, work = std::move(work)](std::stop_token stop)
        {
            work(stop);
            std::lock_guard done(shared->mutex);
            worker->finished = true;
            shared->changed.notify_all();
        });
}

int WorkerSet::Running() const
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(std::count_if(m_workers.begin(), m_workers.end(),
                                          [](const std::shared_ptr<Worker>& w) { return !w->finished; }));
}

bool WorkerSet::StopAndJoin(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_shared->mutex);
    for (const auto& w : m_workers)
        w->thread.request_stop();
    const bool all = m_shared->changed.wait_for(lock, bound,
                                                [this]
                                                {
                                                    return std::all_of(m_workers.begin(), m_workers.end(),
                                                                       [](const std::shared_ptr<Worker>& w)
                                                                       { return w->finished; });
                                                });
    // Which to join and which to leave is decided under the lock: a worker that finishes after the
    // decision is left, and none is read unlocked.
    std::list<std::shared_ptr<Worker>> finished, left;
    for (auto& w : m_workers)
        (w->finished ? finished : left).push_back(std::move(w));
    m_workers.clear();
    lock.unlock();
    for (const auto& w : finished)
        w->thread.join();
    // Those may not stop before the process ends; the process's end ends them.
    for (const auto& w : left)
        w->thread.detach();
    return all;
}
