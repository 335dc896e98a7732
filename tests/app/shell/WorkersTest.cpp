#include "app/shell/Workers.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

namespace
{

TEST(Workers, StopAndJoinAsksEveryWorkerToStop)
{
    WorkerSet workers;
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i)
        workers.Start(
            [&](std::stop_token stop)
            {
                while (!stop.stop_requested())
                    std::this_thread::yield();
                ++stopped;
            });
    EXPECT_EQ(workers.Running(), 3);
    EXPECT_TRUE(workers.StopAndJoin(std::chrono::seconds(30)));
    EXPECT_EQ(stopped, 3);
    EXPECT_EQ(workers.Running(), 0);
}

TEST(Workers, AWorkerThatDoesNotStopIsLeftAfterTheBound)
{
    WorkerSet workers;
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<bool> finished{false};
    workers.Start(
        [&](std::stop_token)
        {
            // Ignores the request until the test lets it go.
            std::lock_guard wait(gate);
            finished = true;
        });
    workers.Start([](std::stop_token) {});
    EXPECT_FALSE(workers.StopAndJoin(std::chrono::milliseconds(0)));
    EXPECT_EQ(workers.Running(), 0) << "the set no longer holds it";
    held.unlock();
    while (!finished)
        std::this_thread::yield();
}

TEST(Workers, FinishedWorkersLeaveTheSet)
{
    WorkerSet workers;
    std::atomic<int> runs{0};
    for (int i = 0; i < 5; ++i)
        workers.Start([&](std::stop_token) { ++runs; });
    EXPECT_TRUE(workers.StopAndJoin(std::chrono::seconds(30)));
    EXPECT_EQ(runs, 5);
}

} // namespace
