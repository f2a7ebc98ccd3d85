/*
 * Checks a counting wake-up between threads: posts add up, each successful wait uses one, and a
 * wait that finds none runs out its time-out. One test stays on a single thread, the other blocks
 * a second thread and times its wake-up; both skip where canSignal() is false.
 */
#include "freeze/FrameWakeSignal.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

TEST (FrameWakeSignal, PostsAreCountedAndKeptForTheNextWait)
{
    FrameWakeSignal signal;
    if (! signal.canSignal())
        GTEST_SKIP() << "no wake-up on this platform: the workers poll";

    signal.post();
    signal.post();
    EXPECT_TRUE (signal.wait (0.0));
    EXPECT_TRUE (signal.wait (0.0));
    EXPECT_FALSE (signal.wait (0.0));

    // A wait with nothing posted sleeps for its time-out, however odd the time-out.
    const double start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (signal.wait (30.0));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 25.0);
    EXPECT_FALSE (signal.wait (-5.0));
    EXPECT_FALSE (signal.wait (std::nan ("")));
}

TEST (FrameWakeSignal, APostFromAnotherThreadWakesAWaiterLongBeforeItsTimeOut)
{
    FrameWakeSignal signal;
    if (! signal.canSignal())
        GTEST_SKIP() << "no wake-up on this platform: the workers poll";

    std::atomic<bool> woken { false };
    std::atomic<double> wokenAfterMs { -1.0 };
    const double start = juce::Time::getMillisecondCounterHiRes();
    std::thread waiter ([&]
    {
        woken = signal.wait (10000.0);
        wokenAfterMs = juce::Time::getMillisecondCounterHiRes() - start;
    });

    // The pause gives the waiter time to block first. If it starts late, the kept post still wakes
    // it, so the result does not hang on the race.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    signal.post();
    waiter.join();

    EXPECT_TRUE (woken.load());
    EXPECT_LT (wokenAfterMs.load(), 2000.0);
}
