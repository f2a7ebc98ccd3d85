#pragma once

#include "support/VirtualDisplay.h"

#include <juce_events/juce_events.h>

// The framework's own blocking step of its message loop (the one a host's loop makes): waits in
// poll for the next message. runDispatchLoopUntil instead sleeps 1 ms between messages, whose
// thousand wake-ups a second would be counted as the editor's.
namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

/** What the benchmarks that open editor windows share. */
namespace fxbench
{
    /** Prepares the virtual display for desktop windows once; false when there is none. */
    inline bool prepareDisplay()
    {
        static const bool ready = fxtest::prepareVirtualDisplay() != nullptr;
        return ready;
    }

    /** Runs the message loop as a host does for a while; a slow timer wakes it to look at the time. */
    inline void runMessageLoopFor (int milliseconds)
    {
        struct Wake : juce::Timer { void timerCallback() override {} } wake;
        wake.startTimer (100);
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }
}
