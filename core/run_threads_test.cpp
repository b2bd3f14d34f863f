/*
 * Runs real threads in a RunThreadGroup to check how a run ends: the stop request reaches every
 * thread, waiting is bounded, and the group closes to new threads only after a wait has found them
 * all ended.
 */
#include "core/run_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(RunThreadGroup, ThreadsStartedByThreadsEndWithTheRun)
{
    core::RunThreadGroup run;
    std::atomic<int> ended{0};
    ASSERT_TRUE(run.spawn("outer", core::ThreadPriority::Normal, [&](std::stop_token stop) {
        // The inner thread is counted before spawn() returns, while the outer one is still
        // counted, so the active count cannot touch 0 between them.
        run.spawn("inner", core::ThreadPriority::Lowest, [&](std::stop_token s) {
            while (!s.stop_requested())
                std::this_thread::sleep_for(1ms);
            ++ended;
        });
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        ++ended;
    }));
    EXPECT_FALSE(run.waitFinished(30ms)) << "nothing has asked the threads to stop";
    run.requestStop();
    EXPECT_TRUE(run.waitFinished(2s));
    EXPECT_EQ(ended.load(), 2);
    EXPECT_FALSE(run.spawn("late", core::ThreadPriority::Normal, [](std::stop_token) {}))
        << "a run that is over starts nothing";
}

TEST(RunThreadGroup, WaitIsBoundedWhenAThreadIgnoresTheStop)
{
    core::RunThreadGroup run;
    std::atomic<bool> release{false};
    run.spawn("stubborn", core::ThreadPriority::Highest, [&](std::stop_token) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    run.requestStop();
    EXPECT_FALSE(run.waitFinished(50ms));
    // A wait that timed out does not seal the group, so spawn() still works even after the stop
    // request.
    EXPECT_TRUE(run.spawn("still open", core::ThreadPriority::Normal, [](std::stop_token) {}));
    release = true;
    EXPECT_TRUE(run.waitFinished(2s));
}

} // namespace
