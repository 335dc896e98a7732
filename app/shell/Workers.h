#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// The main program's worker threads. A worker is asked to stop through its stop token and never killed;
// the program's exit asks every running worker to stop and waits for them, up to a bound.
class WorkerSet
{
public:
    WorkerSet() = default;
    ~WorkerSet();
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Starts `work` on a thread of its own.
    void Start(std::function<void(std::stop_token)> work);
    // Workers started and not yet finished.
    int Running() const;
    // Asks every worker to stop and joins those that finish within `bound`; the others are left to the
    // end of the process. True when all finished.
    bool StopAndJoin(std::chrono::milliseconds bound);

private:
    struct Worker
    {
        std::jthread thread;
        bool finished = false;
    };

    // Shared with the threads, so that one left running at the end still has them.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::list<std::shared_ptr<Worker>> m_workers;
};
