#include "app/shell/Workers.h"

#include <atomic>
#include <chrono>
#include <memory>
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
    // Held by the left-over worker too: it still unlocks the gate after the test has returned.
    struct Gate
    {
        std::mutex mutex;
        std::atomic<bool> finished{false};
    };
    const auto gate = std::make_shared<Gate>();
    std::unique_lock held(gate->mutex);
    WorkerSet workers;
    workers.Start(
        [gate](std::stop_token)
        {
            // Ignores the request until the test lets it go.
            std::lock_guard wait(gate->mutex);
            gate->finished = true;
        });
    workers.Start([](std::stop_token) {});
    EXPECT_FALSE(workers.StopAndJoin(std::chrono::milliseconds(0)));
    EXPECT_EQ(workers.Running(), 0) << "the set no longer holds it";
    held.unlock();
    while (!gate->finished)
        std::this_thread::yield();
}

// Workers that finish just as the bound runs out: whether each is joined or left is decided under the
// set's lock (a thread sanitizer build reports the unlocked read otherwise).
TEST(Workers, WorkersFinishingAtTheBoundAreEitherJoinedOrLeft)
{
    for (int round = 0; round < 50; ++round)
    {
        WorkerSet workers;
        for (int i = 0; i < 4; ++i)
            workers.Start(
                [](std::stop_token stop)
                {
                    while (!stop.stop_requested())
                        std::this_thread::yield();
                });
        workers.StopAndJoin(std::chrono::milliseconds(0));
        EXPECT_EQ(workers.Running(), 0);
    }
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
