#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** One ORBIT switch event: a layer (0..3) whose freeze goes on (1) or off (0). */
struct OrbitEvent
{
    int32_t layer = 0;
    uint8_t on = 0;
};

/** The state machine that cycles the four FREEZE layers: step by step it freezes the next active
    layer in turn and lets the oldest one go.

    It never touches the freeze engine: each block it writes a list of OrbitEvents (at most 16),
    which the processor turns into changes of the freeze parameters. Steps come from a free-running
    clock, from the host's grid (setHostGrid), from changes of the ORBIT switch in TRIGGER mode, or
    from onsets and new notes queued with queueTrigger in the event modes.

    Threads: everything runs on the audio thread except the display fields and the trigger
    counter, which the editor's timer reads without a lock. */
class OrbitEngine
{
public:
    static constexpr int maxEventsPerBlock = 16;
    static constexpr int maxPendingTriggers = 64;
    static constexpr int numLayers = 4;

    enum Mode { round = 0, oneShot = 1, trigger = 2, onset = 3, newNote = 4 };
    enum RunState { idle = 0, running = 1, done = 2, releasing = 3 };

    OrbitEngine() noexcept = default;

    /** Runs one block. frozenFlags are the four freeze switches as the block begins; the engine
        keeps its own copy up to date as it emits events. Returns the number of events written to
        `events`, which must have room for maxEventsPerBlock. Audio thread; no allocation. */
    int process (bool orbitOn, int mode, double freeStepSamples, const uint8_t frozenFlags[numLayers],
                 int numSamples, OrbitEvent* events) noexcept;

    /** Layers that are neither muted nor soloed out. A change re-targets the cycle so it goes on
        after the layer that played last. */
    void setActiveLayers (const bool activeFlags[numLayers]) noexcept;

    /** The host grid of this block. With `isSynced` false the next block free-runs; tempo and rate
        at or below 0, or a non-finite position, also free-run. A change of step length, or the
        first synced block, derives the grid step counter again from the position. */
    void setHostGrid (bool isSynced, double stepsPerBar, double ppqPosition, double bpm, double sampleRate) noexcept;

    /** PAUSE as the orbitPause switch shows it this block. */
    void setPaused (bool shouldBePaused) noexcept { paused = shouldBePaused; }
    [[nodiscard]] bool isPaused() const noexcept { return paused; }

    /** Queues an onset or new note found at `blockPosition` of this block, due `delaySamples`
        later. Only while running in an event mode, not paused, and with fewer than 64 pending.
        Call after process() of the same block. Returns whether it was queued. */
    bool queueTrigger (double delaySamples, int blockPosition) noexcept;

    /** The trigger-state reset (transport start in FOLLOW DAW): back to idle with nothing pending.
        Active layers, PAUSE and the grid fields stay. */
    void reset() noexcept;

    /** ORBIT RATE choice (rounded, clamped to 0..6: 4BAR .. 1/4) as steps per bar. */
    [[nodiscard]] static double stepsPerBarForRate (float rateChoice) noexcept;
    /** Length of one free-running step; a tempo at or below 0 counts as 120 BPM. */
    [[nodiscard]] static double freeStepSamples (double stepsPerBar, double bpm, double sampleRate) noexcept;

    [[nodiscard]] int getRunState() const noexcept { return runState; }
    [[nodiscard]] bool isReleasing() const noexcept { return runState == releasing; }
    [[nodiscard]] int getMode() const noexcept { return mode; }
    [[nodiscard]] int getStep() const noexcept { return step; }
    [[nodiscard]] int getCurrentLayer() const noexcept { return currentLayer; }
    [[nodiscard]] int getPendingCount() const noexcept { return pendingCount; }
    [[nodiscard]] double getPendingTrigger (int index) const noexcept;
    [[nodiscard]] int getBlockLength() const noexcept { return blockLength; }

    // Requests to the processor, cleared by it when read: switch `orbit` off (leaving TRIGGER mode
    // while on), switch `orbitPause` off (any change of ORBIT, or TRIGGER mode, ends PAUSE).
    bool orbitOffRequest = false;
    bool pauseOffRequest = false;

    // Written by the audio thread, read by the editor's timer without a lock.
    std::atomic<float> displayPhase { 0.0f };        // 0..1 into the current step
    std::atomic<bool> displayRunning { false };
    std::atomic<bool> displayReleasing { false };
    std::atomic<int> triggerCounter { 0 };           // steps taken in TRIGGER mode

private:
    [[nodiscard]] bool isStepping (bool eventMode) const noexcept
    {
        return (runState == running && ! eventMode) || runState == releasing;
    }
    [[nodiscard]] bool mayStep() const noexcept { return eventCount <= maxEventsPerBlock - 2; }
    [[nodiscard]] bool anyListedLayerFrozen() const noexcept;

    void append (int layer, bool on) noexcept;
    void switchOn (int layer) noexcept;
    void retire (int layer) noexcept;
    void roundStep() noexcept;
    void oneShotStep() noexcept;
    void triggerStep() noexcept;
    void releaseNext() noexcept;
    void stepForRunState() noexcept;
    void firePendingTriggers (int numSamples) noexcept;
    void processSynced (int numSamples, bool pausedNow, bool eventMode) noexcept;
    void publishDisplay (bool eventMode, float phaseFraction) noexcept;

    bool synced = false;
    bool syncedBefore = false;
    bool resync = true;
    bool started = false;
    double gridPosition = 0.0;          // host position at the block start, in steps
    double gridStepsPerSample = 0.0;
    double beatsPerStep = 4.0;
    double gridEndPosition = 0.0;
    int64_t lastGridStep = -1;

    int runState = idle;
    bool orbitWasOn = false;
    int step = 0;
    int currentLayer = -1;
    int releaseCursor = 0;
    double phase = 0.0;                 // free-running samples since the last step
    std::array<bool, numLayers> refreeze {};
    std::array<bool, numLayers> active { true, true, true, true };
    std::array<int, numLayers> order { 0, 1, 2, 3 };
    int count = numLayers;
    int mode = round;
    bool paused = false;

    std::array<double, maxPendingTriggers> pendingTriggers {};   // offsets from the block start
    int pendingCount = 0;
    int blockLength = 0;

    // Working state of one process() call.
    std::array<bool, numLayers> frozen {};
    OrbitEvent* eventList = nullptr;
    int eventCount = 0;
};
