/*
 * Switches layers on and off in turn and hands the changes out as a list of events per block.
 * setHostGrid() stores the host position and setActiveLayers() the list to walk; process() then
 * settles mode, switch edges and run state, and steps from the host grid, a free-running sample
 * phase or queued triggers. The step methods work on the frozen flags, which process() reloads
 * from its caller at each call. queueTrigger() belongs after process(), since it counts from the
 * length of the block just processed. The atomics publish the state for display.
 */
#include "processor/OrbitEngine.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>

namespace
{
// Tolerance for positions that land on a grid boundary up to rounding.
constexpr double gridEpsilon = 1.0e-6;

// Uses floor, so a negative position still gives a fraction from 0 to 1: -0.25 becomes 0.75.
[[nodiscard]] double fractionalPart (double x) noexcept { return x - std::floor (x); }
}

//==============================================================================
double OrbitEngine::stepsPerBarForRate (float rateChoice) noexcept
{
    static constexpr double table[] { 0.25, 0.5, 1.0, 4.0 / 3.0, 2.0, 8.0 / 3.0, 4.0 };
    // The choice is clamped as a float before rounding, so a huge value cannot overflow the
    // integer. 3.4 rounds to entry 3, 4/3 steps per bar; a choice that is not finite takes the
    // last entry.
    const int index = std::isfinite (rateChoice) ? std::clamp ((int) std::lround (std::clamp (rateChoice, -1.0f, 7.0f)), 0, 6) : 6;
    return table[index];
}

double OrbitEngine::freeStepSamples (double stepsPerBar, double bpm, double sampleRate) noexcept
{
    const double tempo = bpm > 0.0 && std::isfinite (bpm) ? bpm : 120.0;
    const double perBar = stepsPerBar > 1.0e-6 && std::isfinite (stepsPerBar) ? stepsPerBar : 1.0;
    const double rate = DspGuards::sanitisedSampleRate (sampleRate);
    // A bar of four beats lasts 240 / bpm seconds. At 120 bpm, 4 steps per bar and 48000 Hz a step
    // is 0.5 s, or 24000 samples.
    return 240.0 / (tempo * perBar) * rate;
}

double OrbitEngine::getPendingTrigger (int index) const noexcept
{
    return index >= 0 && index < pendingCount ? pendingTriggers[(size_t) index] : 0.0;
}

//==============================================================================
void OrbitEngine::reset() noexcept
{
    // The layer list, PAUSE and the trigger counter are left as they are. Clearing syncedBefore
    // makes the next synced setHostGrid() ask for a resync.
    runState = idle;
    orbitWasOn = false;
    step = 0;
    currentLayer = -1;
    releaseCursor = 0;
    phase = 0.0;
    refreeze.fill (false);
    mode = round;
    orbitOffRequest = false;
    pauseOffRequest = false;
    pendingCount = 0;
    blockLength = 0;
    started = false;
    syncedBefore = false;
    displayPhase.store (0.0f, std::memory_order_relaxed);
    displayRunning.store (false, std::memory_order_relaxed);
    displayReleasing.store (false, std::memory_order_relaxed);
}

void OrbitEngine::setHostGrid (bool isSynced, double stepsPerBar, double ppqPosition, double bpm, double sampleRate) noexcept
{
    synced = isSynced && bpm > 0.0 && sampleRate > 0.0
             && std::isfinite (bpm) && std::isfinite (sampleRate) && std::isfinite (ppqPosition);
    if (! synced)
        return;

    // Beats per step: 4/3 steps per bar give 3 beats, and beat position 7.5 is then grid position
    // 2.5.
    const double b = stepsPerBar > 1.0e-6 && std::isfinite (stepsPerBar) ? 4.0 / stepsPerBar : 4.0;
    // lastGridStep counts in steps, so it loses its meaning when the step length changes or after
    // a time off the grid.
    if (! syncedBefore || b != beatsPerStep)
        resync = true;
    syncedBefore = true;
    beatsPerStep = b;
    gridPosition = ppqPosition / b;
    gridStepsPerSample = bpm / (sampleRate * 60.0) / b;
}

bool OrbitEngine::queueTrigger (double delaySamples, int blockPosition) noexcept
{
    const bool eventMode = mode == onset || mode == newNote;
    if (runState != running || paused || ! eventMode || pendingCount >= maxPendingTriggers)
        return false;

    const double delay = std::isfinite (delaySamples) ? std::max (0.0, delaySamples) : 0.0;
    // Relative to the start of the next block, where process() fires it once it falls inside.
    pendingTriggers[(size_t) pendingCount++] = delay + (double) blockPosition - (double) blockLength;
    return true;
}

//==============================================================================
void OrbitEngine::setActiveLayers (const bool activeFlags[numLayers]) noexcept
{
    bool same = true;
    for (int i = 0; i < numLayers; ++i)
        same = same && active[(size_t) i] == activeFlags[i];
    if (same)
        return;

    // order lists the active layers in ascending order without gaps. step is an index into it, so
    // it must be worked out again after a change.
    const int oldCount = count;
    count = 0;
    for (int i = 0; i < numLayers; ++i)
    {
        active[(size_t) i] = activeFlags[i];
        if (activeFlags[i])
            order[(size_t) count++] = i;
    }

    if (count == 0)
    {
        step = 0;
        return;
    }

    if (mode == oneShot)
    {
        // Goes on at the first listed layer above the one that played last. With layers 0 and 2
        // listed and 0 played last, step becomes 1, which is layer 2. If none is left, step stays
        // at count and a running walk is done.
        step = count;
        for (int p = 0; p < count; ++p)
            if (order[(size_t) p] > currentLayer)
            {
                step = p;
                break;
            }
        if (step == count && runState == running)
            runState = done;
        return;
    }

    // Continue the cycle after the layer that played last.
    int d = 0;
    // Searches upwards with wrap-around; the last offset reaches the current layer itself, so it
    // is found even when it is the only active one.
    if (currentLayer >= 0)
        for (int offset = 1; offset <= numLayers; ++offset)
        {
            const int layer = (currentLayer + offset) % numLayers;
            if (! active[(size_t) layer])
                continue;
            for (int p = 0; p < count; ++p)
                if (order[(size_t) p] == layer)
                    d = p;
            break;
        }

    // A step of at least count - 1 makes roundStep() retire a layer before adding one. If the
    // cycle had got that far, adding count keeps it there, and the remainder still picks position
    // d.
    step = (step >= oldCount - 1 && currentLayer >= 0) ? d + count : d;
}

//==============================================================================
void OrbitEngine::append (int layer, bool on) noexcept
{
    if (eventList != nullptr && eventCount < maxEventsPerBlock)
        eventList[eventCount++] = { (int32_t) layer, (uint8_t) (on ? 1 : 0) };
}

void OrbitEngine::switchOn (int layer) noexcept
{
    // A layer that is frozen already goes off now and on again next block, for a fresh capture.
    if (frozen[(size_t) layer])
    {
        append (layer, false);
        refreeze[(size_t) layer] = true;
    }
    else
    {
        append (layer, true);
    }
    // Marked even when only the off was sent: for the rest of the block the layer counts as
    // sounding, so retire() and the restart test still see it.
    frozen[(size_t) layer] = true;
    currentLayer = layer;
}

void OrbitEngine::retire (int layer) noexcept
{
    if (refreeze[(size_t) layer])
        refreeze[(size_t) layer] = false;   // switched off already; it simply does not come back
    else if (frozen[(size_t) layer])
        append (layer, false);
    frozen[(size_t) layer] = false;
}

void OrbitEngine::roundStep() noexcept
{
    const int c = count;
    if (c == 0)
        return;

    // Keeps one listed layer free. With layers 0, 1, 2, steps 0 and 1 switch on 0 and 1; step 2
    // retires 0 and switches on 2; step 3 retires 1 and takes 0 again. With a single layer j
    // equals k, and switchOn() renews it.
    const int k = order[(size_t) (step % c)];
    if (step >= c - 1)
    {
        const int j = order[(size_t) ((step + 1) % c)];
        if (j != k)
            retire (j);
    }
    switchOn (k);

    // Once the list has been filled the counter stays between c and 4c.
    if (++step >= 4 * c)
        step -= 3 * c;
}

void OrbitEngine::oneShotStep() noexcept
{
    const int c = count;
    if (c == 0)
        return;

    // Nothing is retired here, so the layers played stay on when the walk is done.
    switchOn (order[(size_t) std::min (step, c - 1)]);
    if (++step >= c)
        runState = done;
}

bool OrbitEngine::anyListedLayerFrozen() const noexcept
{
    for (int p = 0; p < count; ++p)
        if (frozen[(size_t) order[(size_t) p]])
            return true;
    return false;
}

void OrbitEngine::triggerStep() noexcept
{
    // Nothing of ours sounds any more: start the cycle again from the first layer.
    if (! anyListedLayerFrozen())
        step = 0;
    if (count == 0)
        return;
    roundStep();
}

void OrbitEngine::releaseNext() noexcept
{
    // Releases one layer per step, searching with wrap-around from the one after the last played.
    for (int i = 0; i < numLayers; ++i)
    {
        const int layer = (releaseCursor + i) % numLayers;
        if (frozen[(size_t) layer] && active[(size_t) layer])
        {
            append (layer, false);
            frozen[(size_t) layer] = false;
            releaseCursor = (layer + 1) % numLayers;
            break;
        }
    }

    // The run goes idle in the same step as the last release, not one step later.
    for (int layer = 0; layer < numLayers; ++layer)
        if (frozen[(size_t) layer] && active[(size_t) layer])
            return;
    runState = idle;
}

void OrbitEngine::stepForRunState() noexcept
{
    if (runState == running)
    {
        if (mode == oneShot)
            oneShotStep();
        else
            roundStep();
    }
    else if (runState == releasing)
    {
        releaseNext();
    }
}

//==============================================================================
int OrbitEngine::process (bool orbitOn, int newMode, double freeStepLength, const uint8_t frozenFlags[numLayers],
                          int numSamples, OrbitEvent* events) noexcept
{
    eventList = events;
    eventCount = 0;
    for (int i = 0; i < numLayers; ++i)
        frozen[(size_t) i] = frozenFlags != nullptr && frozenFlags[i] != 0;

    const int n = std::max (0, numSamples);
    // A step lasts at least one sample, so the free-running loop below uses up the block and ends.
    const double x = std::isfinite (freeStepLength) ? std::max (1.0, freeStepLength) : 1.0;
    const int m = std::clamp (newMode, (int) round, (int) newNote);

    // 1. Mode.
    const bool eventMode = m == onset || m == newNote;
    const int previousMode = mode;
    mode = m;

    bool on = orbitOn;
    bool wasOn = orbitWasOn;

    // 2. Any change of the switch, or TRIGGER mode, ends PAUSE.
    if (paused && (on != wasOn || mode == trigger))
    {
        paused = false;
        pauseOffRequest = true;
    }

    // 3. TRIGGER steps on changes of the switch; leaving it while on switches ORBIT off quietly.
    bool triggerNow = false;
    if (mode == trigger)
    {
        // Entering TRIGGER is not a step, even if the switch moves in the same block.
        triggerNow = previousMode == trigger && on != wasOn;
        runState = idle;
    }
    else if (previousMode == trigger && on && wasOn)
    {
        // With both local values off there is no edge, so no release starts. orbitWasOn is stored
        // as off too, so a switch that still reads on in the next block counts as a new start.
        orbitOffRequest = true;
        on = false;
        wasOn = false;
    }

    // 4. A finished ONE SHOT walk restarts when the mode moves to ROUND or an event mode.
    if (runState == done)
    {
        if (eventMode)
            runState = running;
        else if (mode == round)
        {
            // When free-running, the restarted cycle waits a whole step length before its first
            // step.
            phase = 0.0;
            runState = running;
        }
    }

    // 5, 6. Switch edges.
    started = false;
    if (mode != trigger)
    {
        if (on && ! wasOn)
        {
            started = ! eventMode;
            runState = running;
            step = 0;
            phase = eventMode ? 0.0 : x;   // the first step falls at the start of this block
            pendingCount = 0;
        }
        else if (! on && wasOn && runState != idle)
        {
            runState = releasing;
            started = true;
            releaseCursor = currentLayer >= 0 ? (currentLayer + 1) % numLayers : 0;
            phase = x;
            // Layers waiting for a fresh capture are off already; without this, stage 8 would
            // switch them on during the release.
            refreeze.fill (false);
            pendingCount = 0;
        }
    }

    // 7.
    blockLength = n;
    // Stores the local value, not the argument, because leaving TRIGGER may have forced it off.
    orbitWasOn = on;

    // 8. Layers switched off last block for a fresh capture come back on.
    for (int layer = 0; layer < numLayers; ++layer)
        if (refreeze[(size_t) layer])
        {
            refreeze[(size_t) layer] = false;
            append (layer, true);
            frozen[(size_t) layer] = true;
        }

    // 9. TRIGGER.
    if (mode == trigger)
    {
        if (triggerNow)
        {
            triggerStep();
            triggerCounter.fetch_add (1, std::memory_order_relaxed);
        }
        pendingCount = 0;
        displayRunning.store (false, std::memory_order_relaxed);
        displayReleasing.store (false, std::memory_order_relaxed);
        displayPhase.store (0.0f, std::memory_order_relaxed);
        eventList = nullptr;
        return eventCount;
    }

    // 10, 11.
    const bool pausedNow = paused && (runState == running || runState == releasing);
    // PAUSE leaves the queue alone: the offsets do not count down, so triggers keep their
    // remaining delay.
    if (eventMode && runState == running)
    {
        if (! pausedNow)
            firePendingTriggers (n);
    }
    else if (! pausedNow)
    {
        pendingCount = 0;
    }

    // 12. Host grid.
    if (synced)
    {
        processSynced (n, pausedNow, eventMode);
        publishDisplay (eventMode, (float) fractionalPart (gridEndPosition));
        eventList = nullptr;
        return eventCount;
    }

    // 13. Free-running; the step phase carries over from the grid when the host stops.
    if (syncedBefore)
    {
        syncedBefore = false;
        // A grid position of 12.25 puts the phase at a quarter of the free step. A first step that
        // is due now keeps its phase of x.
        if (! started)
            phase = fractionalPart (gridEndPosition) * x;
    }

    double remaining = (double) n;
    // With n = 512, x = 200 and phase 150, steps fall after 50, 250 and 450 samples and phase ends
    // at 62. The condition is read again each time because a step can end the run. While mayStep()
    // refuses, phase grows past x, and later a single step follows at once instead of a backlog.
    while (isStepping (eventMode) && ! pausedNow)
    {
        if (x - phase >= remaining || ! mayStep())
        {
            phase += remaining;
            break;
        }
        remaining -= std::max (0.0, x - phase);
        phase = 0.0;
        stepForRunState();
    }

    publishDisplay (eventMode, (float) (phase / x));
    eventList = nullptr;
    return eventCount;
}

void OrbitEngine::firePendingTriggers (int n) noexcept
{
    int kept = 0;
    // Compacts the queue in place: kept never passes i, so no unread entry is overwritten. A due
    // trigger that may not step yet gets a negative offset and is tried again next block.
    for (int i = 0; i < pendingCount; ++i)
    {
        const double offset = pendingTriggers[(size_t) i];
        if (offset < (double) n && mayStep())
        {
            if (! anyListedLayerFrozen())
                step = 0;
            roundStep();
            phase = 0.0;
        }
        else
        {
            pendingTriggers[(size_t) kept++] = offset - (double) n;
        }
    }
    pendingCount = kept;
}

void OrbitEngine::processSynced (int n, bool pausedNow, bool eventMode) noexcept
{
    const double p = gridPosition;
    gridEndPosition = p + (double) n * gridStepsPerSample;
    // The last whole step strictly before the block's end: 8.2 gives 8, but 8.0 gives 7, as
    // boundary 8 belongs to the next block.
    const auto lastBoundary = (int64_t) std::ceil (gridEndPosition - gridEpsilon) - 1;
    const bool stepping = isStepping (eventMode);

    // The host jumped, or stepping has just begun on the grid: derive the counter from the position
    // instead of catching up on every boundary in between.
    if (resync || (double) (lastGridStep - 1) > p + gridEpsilon || p > (double) lastGridStep + 2.0)
    {
        resync = false;
        // The same formula at the start: p = 8.0 gives 7, so boundary 8 is still taken in this
        // block.
        lastGridStep = (int64_t) std::ceil (p - gridEpsilon) - 1;
    }

    if (! stepping || pausedNow)
    {
        started = false;
        // The counter keeps up with the position, so boundaries passed meanwhile are not played
        // when stepping resumes.
        lastGridStep = std::max (lastGridStep, lastBoundary);
        return;
    }

    if (started)
    {
        stepForRunState();
        started = false;
        // A boundary less than a quarter step away counts as taken by this first step.
        const double f = std::floor (p + gridEpsilon);
        // Started at 7.8, boundary 8 is marked as taken and the second step falls at 9; started at
        // 7.3, it falls at 8.
        lastGridStep = (int64_t) f + (p - f > 0.75 ? 1 : 0);
    }

    while (lastGridStep < lastBoundary)
    {
        // Boundaries that may not step are skipped, not saved up.
        if (! mayStep() || ! (runState == running || runState == releasing))
        {
            lastGridStep = lastBoundary;
            break;
        }
        ++lastGridStep;
        stepForRunState();
    }
}

void OrbitEngine::publishDisplay (bool eventMode, float phaseFraction) noexcept
{
    const bool showRunning = isStepping (eventMode);
    displayRunning.store (showRunning, std::memory_order_relaxed);
    displayReleasing.store (runState == releasing, std::memory_order_relaxed);
    // The free-running fraction can exceed 1 while a step is held back, hence the clamp.
    displayPhase.store (showRunning ? std::clamp (phaseFraction, 0.0f, 1.0f) : 0.0f, std::memory_order_relaxed);
}
