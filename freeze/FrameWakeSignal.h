#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <semaphore.h>
#endif

/** A counting wake-up that the audio thread can give without taking a lock: the frame workers
    sleep on it, and every frame request posts it once, so a worker wakes when there is work
    rather than polling for it. A post made while no worker waits is kept for the next wait.

    On Linux this is a POSIX semaphore, whose post is an atomic increment plus, only when a
    thread sleeps on it, one futex wake. Where no such semaphore exists, post does nothing and
    wait simply sleeps for its time-out, so the workers fall back to polling.

    Threads: post from any thread, the audio thread included; wait from the workers. */
class FrameWakeSignal
{
public:
    FrameWakeSignal();
    ~FrameWakeSignal();

    /** Wakes one waiting thread, or the next one to wait. Real-time safe. */
    void post() noexcept;

    /** Whether a post wakes a waiting thread here; without it, waits only time out. */
    [[nodiscard]] bool canSignal() const noexcept
    {
       #if JUCE_LINUX
        return valid;
       #else
        return false;
       #endif
    }

    /** Sleeps until a post arrives or `timeoutMs` passes; true when woken by a post. */
    bool wait (double timeoutMs) noexcept;

private:
   #if JUCE_LINUX
    sem_t semaphore {};
    bool valid = false;
   #endif
    juce::WaitableEvent fallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameWakeSignal)
};
