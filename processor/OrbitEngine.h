#pragma once

#include <atomic>

/** One ORBIT switch event: a layer (0..3) going on or off. */
struct OrbitEvent
{
    int layer = 0;
    bool on = false;
};

/** Switches the four layers on and off in turn. */
class OrbitEngine
{
public:
    static constexpr int maxEventsPerBlock = 16;

    /** Back to idle: no step running, no pending triggers or requests. */
    void reset() noexcept
    {
        pendingTriggers = 0;
        orbitOffRequest = false;
        pauseOffRequest = false;
    }

    /** Counter of handled triggers, polled by the editor. */
    std::atomic<int> triggerCounter { 0 };

    int pendingTriggers = 0;
    bool orbitOffRequest = false;
    bool pauseOffRequest = false;
};
