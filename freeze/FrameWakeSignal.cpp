#include "freeze/FrameWakeSignal.h"

#include <cerrno>
#include <cmath>
#include <ctime>

FrameWakeSignal::FrameWakeSignal()
{
   #if JUCE_LINUX
    valid = sem_init (&semaphore, 0, 0) == 0;
   #endif
}

FrameWakeSignal::~FrameWakeSignal()
{
   #if JUCE_LINUX
    if (valid)
        sem_destroy (&semaphore);
   #endif
}

void FrameWakeSignal::post() noexcept
{
   #if JUCE_LINUX
    if (valid)
        sem_post (&semaphore);   // fails only past SEM_VALUE_MAX pending posts: nothing to lose
   #endif
}

bool FrameWakeSignal::wait (double timeoutMs) noexcept
{
    timeoutMs = std::isfinite (timeoutMs) ? juce::jlimit (0.0, 60000.0, timeoutMs) : 0.0;

   #if JUCE_LINUX
    if (valid)
    {
        // An absolute deadline on the monotonic clock, so a change of the wall clock cannot
        // stretch the sleep.
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        const auto nanoseconds = (long long) deadline.tv_nsec + (long long) (timeoutMs * 1.0e6);
        deadline.tv_sec += (time_t) (nanoseconds / 1000000000LL);
        deadline.tv_nsec = (long) (nanoseconds % 1000000000LL);

        for (;;)
        {
            if (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) == 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }
   #endif

    fallback.wait (timeoutMs);
    return false;
}
