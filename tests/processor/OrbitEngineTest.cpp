#include "processor/OrbitEngine.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The ORBIT state machine driven block by block as the processor drives it: the events switch the
// rig's freeze flags, which come back as the next block's frozen flags.

namespace
{
struct Step
{
    int block;
    std::string events;   // "+0 -1": layer 0 on, layer 1 off, in event order
};

class OrbitRig
{
public:
    explicit OrbitRig (double rate = 48000.0, int block = 512) : sampleRate (rate), blockSize (block) {}

    /** One block; returns the block's events as text and logs non-empty ones. */
    std::string run (bool orbitOn, int mode, double stepSamples)
    {
        OrbitEvent events[OrbitEngine::maxEventsPerBlock];
        const int count = engine.process (orbitOn, mode, stepSamples, frozen, blockSize, events);
        lastCount = count;
        std::string text;
        for (int i = 0; i < count; ++i)
        {
            text += (text.empty() ? "" : " ") + std::string (events[i].on ? "+" : "-") + std::to_string (events[i].layer);
            frozen[events[i].layer] = events[i].on;
        }
        if (! text.empty())
            log.push_back ({ blockIndex, text });
        ++blockIndex;
        return text;
    }

    void runBlocks (int blocks, bool orbitOn, int mode, double stepSamples)
    {
        for (int b = 0; b < blocks; ++b)
            run (orbitOn, mode, stepSamples);
    }

    void setActive (bool a0, bool a1, bool a2, bool a3)
    {
        const bool flags[4] { a0, a1, a2, a3 };
        engine.setActiveLayers (flags);
    }

    [[nodiscard]] int frozenCount() const
    {
        int n = 0;
        for (auto f : frozen)
            n += f ? 1 : 0;
        return n;
    }

    double sampleRate;
    int blockSize;
    OrbitEngine engine;
    uint8_t frozen[4] {};
    std::vector<Step> log;
    int blockIndex = 0;
    int lastCount = 0;
};

constexpr int roundMode = OrbitEngine::round;
constexpr int oneShotMode = OrbitEngine::oneShot;
constexpr int triggerMode = OrbitEngine::trigger;
constexpr int onsetMode = OrbitEngine::onset;

std::string eventsOf (const std::vector<Step>& log)
{
    std::string all;
    for (const auto& s : log)
        all += (all.empty() ? "" : " | ") + s.events;
    return all;
}
} // namespace

TEST (OrbitEngine, RateTableAndFreeStepLength)
{
    EXPECT_DOUBLE_EQ (OrbitEngine::stepsPerBarForRate (0.0f), 0.25);
    EXPECT_DOUBLE_EQ (OrbitEngine::stepsPerBarForRate (2.0f), 1.0);
    EXPECT_DOUBLE_EQ (OrbitEngine::stepsPerBarForRate (3.0f), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ (OrbitEngine::stepsPerBarForRate (6.0f), 4.0);
    EXPECT_DOUBLE_EQ (OrbitEngine::stepsPerBarForRate (42.0f), 4.0);
    EXPECT_DOUBLE_EQ (OrbitEngine::stepsPerBarForRate (-3.0f), 0.25);

    // 1/4 at 120 BPM and 48 kHz: a quarter note is 24000 samples; no tempo means 120 BPM.
    EXPECT_DOUBLE_EQ (OrbitEngine::freeStepSamples (4.0, 120.0, 48000.0), 24000.0);
    EXPECT_DOUBLE_EQ (OrbitEngine::freeStepSamples (4.0, 0.0, 48000.0), 24000.0);
    EXPECT_DOUBLE_EQ (OrbitEngine::freeStepSamples (1.0, 90.0, 44100.0), 240.0 / 90.0 * 44100.0);
}

TEST (OrbitEngine, RoundAtAQuarterStepsEveryQuarterInTheCycleOrder)
{
    OrbitRig rig;
    const double x = OrbitEngine::freeStepSamples (OrbitEngine::stepsPerBarForRate (6.0f), 120.0, rig.sampleRate);
    rig.runBlocks (48000 * 4 / 512 + 1, true, roundMode, x);

    // A step at the start of the first block, then one in the block holding each multiple of 24000.
    ASSERT_GE (rig.log.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (rig.log[i].block, (int) (i * 24000 / 512)) << i;

    EXPECT_EQ (rig.log[0].events, "+0");
    EXPECT_EQ (rig.log[1].events, "+1");
    EXPECT_EQ (rig.log[2].events, "+2");
    EXPECT_EQ (rig.log[3].events, "-0 +3");   // the list is full: retire the one after, freeze the next
    EXPECT_EQ (rig.log[4].events, "-1 +0");
    EXPECT_EQ (rig.log[5].events, "-2 +1");
    EXPECT_EQ (rig.log[6].events, "-3 +2");
    EXPECT_EQ (rig.log[7].events, "-0 +3");
    EXPECT_EQ (rig.frozenCount(), 3);
    EXPECT_TRUE (rig.engine.displayRunning.load());
}

TEST (OrbitEngine, RoundRefreezesALayerFrozenByHandForAFreshCapture)
{
    OrbitRig rig;
    rig.frozen[0] = 1;   // the user froze layer 1 before ORBIT came round
    EXPECT_EQ (rig.run (true, roundMode, 24000.0), "-0");
    EXPECT_EQ (rig.run (true, roundMode, 24000.0), "+0");

    // With one active layer the same layer is re-frozen at every step and never retired.
    OrbitRig single;
    single.setActive (false, false, true, false);
    single.runBlocks (100, true, roundMode, 24000.0);
    EXPECT_EQ (eventsOf (single.log), "+2 | -2 | +2 | -2 | +2");
}

TEST (OrbitEngine, OneShotFreezesEachActiveLayerOnceThenIsDone)
{
    OrbitRig rig;
    rig.setActive (false, true, false, true);
    rig.runBlocks (200, true, oneShotMode, 24000.0);
    EXPECT_EQ (eventsOf (rig.log), "+1 | +3");
    EXPECT_EQ (rig.engine.getRunState(), OrbitEngine::done);
    EXPECT_FALSE (rig.engine.displayRunning.load());

    // Muting layer 3 before the second step ends the walk at once.
    OrbitRig muted;
    muted.setActive (false, true, false, true);
    muted.runBlocks (10, true, oneShotMode, 24000.0);
    muted.setActive (false, true, false, false);
    EXPECT_EQ (muted.engine.getRunState(), OrbitEngine::done);
    muted.runBlocks (200, true, oneShotMode, 24000.0);
    EXPECT_EQ (eventsOf (muted.log), "+1");

    // Changing to ROUND restarts a finished walk.
    muted.run (true, roundMode, 24000.0);
    EXPECT_EQ (muted.engine.getRunState(), OrbitEngine::running);
}

TEST (OrbitEngine, MuteAndSoloMakeOrbitSkipLayers)
{
    // Layer 2 muted: the cycle runs over 0, 1, 3 with two layers sounding at a time.
    OrbitRig muted;
    muted.setActive (true, true, false, true);
    muted.runBlocks (48000 * 3 / 512, true, roundMode, 24000.0);
    EXPECT_EQ (eventsOf (muted.log), "+0 | +1 | -0 +3 | -1 +0 | -3 +1 | -0 +3");

    // Two soloed layers: ORBIT alternates between them, one at a time.
    OrbitRig soloed;
    soloed.setActive (false, true, false, true);
    soloed.runBlocks (48000 * 2 / 512, true, roundMode, 24000.0);
    EXPECT_EQ (eventsOf (soloed.log), "+1 | -1 +3 | -3 +1 | -1 +3");

    // Muting the layer due next mid-cycle continues after the layer that played last.
    OrbitRig changing;
    changing.runBlocks (48000 / 512 + 1, true, roundMode, 24000.0);    // froze 0, 1, 2
    EXPECT_EQ (changing.engine.getCurrentLayer(), 2);
    changing.setActive (true, true, true, false);                   // 3 would have been next
    changing.log.clear();
    changing.runBlocks (48000 / 512 + 1, true, roundMode, 24000.0);
    // Layer 1 comes next, skipping the muted 4; it was still frozen, so it is captured afresh.
    EXPECT_EQ (eventsOf (changing.log), "-1 -0 | +0 | -2 +1");
}

TEST (OrbitEngine, SwitchingOffReleasesTheFrozenLayersOnePerStep)
{
    OrbitRig rig;
    rig.runBlocks (48000 / 512 + 1, true, roundMode, 24000.0);   // 0, 1, 2 frozen, current layer 2
    ASSERT_EQ (rig.frozenCount(), 3);
    rig.log.clear();

    rig.runBlocks (48000 * 3 / 512, false, roundMode, 24000.0);
    ASSERT_EQ (rig.log.size(), 3u);
    EXPECT_EQ (rig.log[0].events, "-0");   // at once, starting after the current layer
    EXPECT_EQ (rig.log[1].events, "-1");
    EXPECT_EQ (rig.log[2].events, "-2");
    EXPECT_EQ (rig.log[1].block - rig.log[0].block, 24000 / 512);
    EXPECT_EQ (rig.engine.getRunState(), OrbitEngine::idle);
    EXPECT_FALSE (rig.engine.displayReleasing.load());

    // Switching on again while releasing starts a new cycle.
    OrbitRig again;
    again.runBlocks (48000 / 512 + 1, true, roundMode, 24000.0);
    again.run (false, roundMode, 24000.0);
    EXPECT_TRUE (again.engine.isReleasing());
    EXPECT_TRUE (again.engine.displayReleasing.load());
    again.run (true, roundMode, 24000.0);
    EXPECT_EQ (again.engine.getRunState(), OrbitEngine::running);
}

TEST (OrbitEngine, FollowsTheHostBarLinesAndAJumpGivesNoBurst)
{
    OrbitRig rig (48000.0, 480);
    const double bpm = 120.0;
    const double stepsPerBar = OrbitEngine::stepsPerBarForRate (2.0f);   // 1BAR
    const double quartersPerBlock = 480.0 * bpm / (60.0 * 48000.0);      // 0.02
    double ppq = 1.0;   // a quarter into the first bar

    const auto block = [&] (bool on)
    {
        rig.engine.setHostGrid (true, stepsPerBar, ppq, bpm, 48000.0);
        const auto events = rig.run (on, roundMode, OrbitEngine::freeStepSamples (stepsPerBar, bpm, 48000.0));
        ppq += quartersPerBlock;
        return events;
    };

    EXPECT_EQ (block (true), "+0");   // the first step falls at once
    std::vector<double> stepPositions;
    for (int b = 0; b < 1200; ++b)    // 24 quarter notes
    {
        const double start = ppq;
        if (! block (true).empty())
            stepPositions.push_back (start);
    }
    // Bar lines at 4, 8, ..., 24: each step's block contains one.
    ASSERT_EQ (stepPositions.size(), 6u);
    for (size_t i = 0; i < stepPositions.size(); ++i)
    {
        const double bar = 4.0 * (double) (i + 1);
        EXPECT_LE (stepPositions[i], bar + 1e-9);
        EXPECT_GT (stepPositions[i] + quartersPerBlock, bar);
    }

    // The host jumps 40 bars ahead, then back: at most one step each time, never a burst.
    for (double target : { 185.0, 33.0 })
    {
        ppq = target;
        for (int b = 0; b < 5; ++b)
        {
            block (true);
            EXPECT_LE (rig.lastCount, 2) << target;
        }
    }

    // A change of rate on the grid re-derives the counter instead of catching up.
    rig.engine.setHostGrid (true, 4.0, ppq, bpm, 48000.0);
    rig.run (true, roundMode, 24000.0);
    EXPECT_LE (rig.lastCount, 2);
}

TEST (OrbitEngine, FreeRunningCarriesThePhaseOverFromTheGrid)
{
    OrbitRig rig (48000.0, 480);
    double ppq = 0.0;
    rig.engine.setHostGrid (true, 1.0, ppq, 120.0, 48000.0);
    rig.run (true, roundMode, 96000.0);
    for (int b = 0; b < 100; ++b)   // half a bar
    {
        ppq += 0.02;
        rig.engine.setHostGrid (true, 1.0, ppq, 120.0, 48000.0);
        rig.run (true, roundMode, 96000.0);
    }
    rig.log.clear();

    // The host stops half-way into the bar: the next free step falls half a bar later, not a whole one.
    rig.engine.setHostGrid (false, 1.0, ppq, 120.0, 48000.0);
    const int firstFreeBlock = rig.blockIndex;
    rig.runBlocks (200, true, roundMode, 96000.0);
    ASSERT_FALSE (rig.log.empty());
    EXPECT_NEAR ((rig.log[0].block - firstFreeBlock) * 480.0, 48000.0, 960.0);
}

TEST (OrbitEngine, MoreStepsThanTheEventLimitAreDropped)
{
    OrbitRig rig;
    for (int b = 0; b < 4; ++b)
    {
        rig.run (true, roundMode, 1.0);   // a step every sample
        EXPECT_LE (rig.lastCount, OrbitEngine::maxEventsPerBlock);
        EXPECT_GE (rig.lastCount, 14);
    }
    EXPECT_EQ (rig.frozenCount(), 3);
}

TEST (OrbitEngine, TriggerModeStepsOncePerChangeOfTheSwitch)
{
    OrbitRig rig;
    EXPECT_EQ (rig.run (false, triggerMode, 24000.0), "");   // entering TRIGGER does not step
    EXPECT_EQ (rig.run (true, triggerMode, 24000.0), "+0");
    EXPECT_EQ (rig.run (true, triggerMode, 24000.0), "");
    EXPECT_EQ (rig.run (false, triggerMode, 24000.0), "+1");
    EXPECT_EQ (rig.run (true, triggerMode, 24000.0), "+2");
    EXPECT_EQ (rig.run (false, triggerMode, 24000.0), "-0 +3");
    EXPECT_EQ (rig.engine.triggerCounter.load(), 4);
    EXPECT_EQ (rig.engine.getRunState(), OrbitEngine::idle);

    // Leaving TRIGGER while ORBIT is on asks for ORBIT off, with no release.
    rig.run (true, triggerMode, 24000.0);
    rig.log.clear();
    rig.run (true, roundMode, 24000.0);
    EXPECT_TRUE (rig.engine.orbitOffRequest);
    rig.engine.orbitOffRequest = false;
    rig.runBlocks (100, false, roundMode, 24000.0);
    EXPECT_TRUE (rig.log.empty());

    // With nothing of ORBIT's frozen any more, the next press starts from the first layer.
    OrbitRig restart;
    restart.run (false, triggerMode, 24000.0);
    restart.run (true, triggerMode, 24000.0);
    restart.frozen[0] = 0;   // the user let it go
    EXPECT_EQ (restart.run (false, triggerMode, 24000.0), "+0");
}

TEST (OrbitEngine, PauseHoldsThePhaseAndAnySwitchChangeEndsIt)
{
    OrbitRig rig;
    rig.run (true, roundMode, 24000.0);
    rig.engine.setPaused (true);
    rig.runBlocks (200, true, roundMode, 24000.0);
    EXPECT_EQ (eventsOf (rig.log), "+0");
    EXPECT_FALSE (rig.engine.pauseOffRequest);

    rig.engine.setPaused (false);
    rig.runBlocks (24000 / 512 + 1, true, roundMode, 24000.0);
    EXPECT_EQ (eventsOf (rig.log), "+0 | +1");

    rig.engine.setPaused (true);
    rig.run (false, roundMode, 24000.0);   // switching off ends PAUSE and starts the release
    EXPECT_TRUE (rig.engine.pauseOffRequest);
    EXPECT_FALSE (rig.engine.isPaused());
    EXPECT_TRUE (rig.engine.isReleasing());
}

TEST (OrbitEngine, QueuedTriggersFireInTheBlockTheyFallInto)
{
    OrbitRig rig (48000.0, 512);
    EXPECT_EQ (rig.run (true, onsetMode, 24000.0), "");   // ONSET waits for its first trigger

    // An onset at sample 100 with no delay fires at the start of the next block.
    ASSERT_TRUE (rig.engine.queueTrigger (0.0, 100));
    EXPECT_DOUBLE_EQ (rig.engine.getPendingTrigger (0), -412.0);
    EXPECT_EQ (rig.run (true, onsetMode, 24000.0), "+0");

    // With 400 ms at 48 kHz it fires in the block that holds the sample 19200 after the onset.
    ASSERT_TRUE (rig.engine.queueTrigger (19200.0, 100));
    const int due = (rig.blockIndex - 1) * 512 + 100 + 19200;
    rig.log.clear();
    rig.runBlocks (60, true, onsetMode, 24000.0);
    ASSERT_EQ (rig.log.size(), 1u);
    EXPECT_EQ (rig.log[0].block, due / 512);
    EXPECT_EQ (rig.log[0].events, "+1");

    // Nothing is queued while paused, when ORBIT is off, outside the event modes, or past 64.
    rig.engine.setPaused (true);
    EXPECT_FALSE (rig.engine.queueTrigger (0.0, 0));
    rig.engine.setPaused (false);
    for (int i = 0; i < 70; ++i)
        rig.engine.queueTrigger (100000.0, 0);
    EXPECT_EQ (rig.engine.getPendingCount(), OrbitEngine::maxPendingTriggers);
    rig.run (false, onsetMode, 24000.0);
    EXPECT_EQ (rig.engine.getPendingCount(), 0);
    EXPECT_FALSE (rig.engine.queueTrigger (0.0, 0));

    OrbitRig round;
    round.run (true, roundMode, 24000.0);
    EXPECT_FALSE (round.engine.queueTrigger (0.0, 0));
}

TEST (OrbitEngine, ResetReturnsToIdleButKeepsTheActiveLayers)
{
    OrbitRig rig;
    rig.setActive (false, true, true, true);
    rig.runBlocks (100, true, roundMode, 24000.0);
    rig.engine.orbitOffRequest = true;
    rig.engine.reset();
    EXPECT_EQ (rig.engine.getRunState(), OrbitEngine::idle);
    EXPECT_EQ (rig.engine.getCurrentLayer(), -1);
    EXPECT_FALSE (rig.engine.orbitOffRequest);

    // ORBIT still on after the reset counts as a new switch-on, on the remaining active layers.
    std::fill (std::begin (rig.frozen), std::end (rig.frozen), 0);
    EXPECT_EQ (rig.run (true, roundMode, 24000.0), "+1");
}

TEST (OrbitEngine, BadTimingValuesGetSafeDefaults)
{
    OrbitRig rig;
    rig.run (true, roundMode, std::numeric_limits<double>::quiet_NaN());
    EXPECT_LE (rig.lastCount, OrbitEngine::maxEventsPerBlock);
    rig.engine.setHostGrid (true, 4.0, std::numeric_limits<double>::infinity(), 120.0, 48000.0);
    rig.run (true, roundMode, 24000.0);
    rig.engine.setHostGrid (true, 4.0, 0.0, 120.0, 0.0);
    rig.run (true, 99, 24000.0);
    EXPECT_LE (rig.lastCount, OrbitEngine::maxEventsPerBlock);
}

TEST (OrbitEngine, ProcessingAllocatesNothing)
{
    OrbitEngine engine;
    OrbitEvent events[OrbitEngine::maxEventsPerBlock];
    uint8_t frozen[4] {};
    const bool some[4] { true, false, true, true };
    const bool all[4] { true, true, true, true };

    fx::test::ScopedAllocationCount allocations;
    double ppq = 0.0;
    for (int b = 0; b < 400; ++b)
    {
        engine.setActiveLayers (b % 50 < 25 ? some : all);
        engine.setHostGrid (b > 200, 4.0, ppq, 120.0, 48000.0);
        const int mode = (b / 100) % 4 == 3 ? onsetMode : roundMode;
        const int count = engine.process (b % 150 < 140, mode, 2000.0, frozen, 512, events);
        for (int i = 0; i < count; ++i)
            frozen[events[i].layer] = events[i].on;
        engine.queueTrigger (300.0, 17);
        ppq += 0.02;
    }
    const auto allocated = allocations.count();
    const auto freed = allocations.deallocationCount();
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
}

//==============================================================================
// Through processBlock. These need the ORBIT control of the processor (updateOrbit, the trigger
// detection and the learned ORBIT note) and are enabled once it is wired to this engine.
namespace
{
int frozenLayers (ProcessorHarness& h)
{
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= (h.get (i == 0 ? "freeze" : "freeze" + juce::String (i + 1)) > 0.5f ? 1 : 0) << i;
    return mask;
}
} // namespace

TEST (OrbitProcessBlock, RoundAtAQuarterWithoutTransportStepsEveryQuarter)
{
    ProcessorHarness h (48000.0, 512);
    h.set ("orbitRate", 6.0f);
    h.set ("orbitMode", 0.0f);
    h.set ("orbit", 1.0f);

    std::vector<std::pair<int, int>> changes;   // (block, frozen mask)
    int last = 0;
    h.beforeBlock = [&] (int start)
    {
        const int now = frozenLayers (h);
        if (now != last)
            changes.emplace_back (start / 512, now);
        last = now;
    };
    h.run (juce::AudioBuffer<float> (2, 48000 * 2 + 1024));

    ASSERT_GE (changes.size(), 5u);
    EXPECT_EQ (changes[0].second, 0b0001);
    EXPECT_EQ (changes[1].second, 0b0011);
    EXPECT_EQ (changes[2].second, 0b0111);
    EXPECT_EQ (changes[3].second, 0b1110);
    EXPECT_EQ (changes[4].second, 0b1101);
    EXPECT_EQ (changes[1].first - changes[0].first, 24000 / 512);
}

TEST (OrbitProcessBlock, MuteMakesOrbitSkipAndOffReleasesOnePerStep)
{
    ProcessorHarness h (48000.0, 512);
    h.set ("orbitRate", 6.0f);
    h.set ("mute2", 1.0f);
    h.set ("orbit", 1.0f);
    h.run (juce::AudioBuffer<float> (2, 24000 * 2 + 1024));
    EXPECT_EQ (frozenLayers (h), 0b1100);   // layer 2 skipped: 1, 3, then 4 with 1 retired

    h.set ("orbit", 0.0f);
    h.run (juce::AudioBuffer<float> (2, 1024));
    EXPECT_EQ (__builtin_popcount ((unsigned) frozenLayers (h)), 1);
    h.run (juce::AudioBuffer<float> (2, 24000));
    EXPECT_EQ (frozenLayers (h), 0);
}

TEST (OrbitProcessBlock, FollowDawStepsOnBarLinesAndStopReleases)
{
    ProcessorHarness h (48000.0, 480);
    FakePlayHead head;
    head.info.setBpm (120.0);
    head.info.setIsPlaying (true);
    head.info.setPpqPosition (0.0);
    h.processor->setPlayHead (&head);
    h.processor->sessionMode.store (1);
    h.processor->releaseOnStop.store (1);
    h.set ("orbitRate", 2.0f);
    h.set ("orbit", 1.0f);

    int steps = 0, last = 0;
    double ppq = 0.0;
    h.beforeBlock = [&] (int)
    {
        head.info.setPpqPosition (ppq);
        ppq += 0.02;
        const int now = frozenLayers (h);
        steps += now != last ? 1 : 0;
        last = now;
    };
    h.run (juce::AudioBuffer<float> (2, 480 * 1000));   // 20 quarters: bar lines at 0, 4, ..., 16
    EXPECT_EQ (steps, 5);

    head.info.setIsPlaying (false);
    h.beforeBlock = nullptr;
    h.run (juce::AudioBuffer<float> (2, 960));
    EXPECT_EQ (frozenLayers (h), 0);
    EXPECT_LT (h.get ("orbit"), 0.5f);
    h.processor->setPlayHead (nullptr);
}

TEST (OrbitProcessBlock, OnsetModeStepsOnAClickAfterTheDelay)
{
    ProcessorHarness h (48000.0, 512);
    h.set ("orbitMode", 3.0f);
    h.set ("orbitDelay", 0.0f);
    h.set ("orbit", 1.0f);
    juce::AudioBuffer<float> input (2, 48000);
    input.clear();
    for (int k = 0; k < 240; ++k)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, 24000 + k, 0.3f * std::exp (-k / 60.0f) * (k % 2 == 0 ? 1.0f : -1.0f));
    h.run (input);
    EXPECT_EQ (frozenLayers (h), 0b0001);
}

// Runs now and keeps guarding once the ORBIT control is wired: ORBIT stepping every few blocks,
// learned notes and CCs arriving, no editor open.
TEST (OrbitProcessBlock, OrbitRunningWithLearnedMidiAllocatesNothing)
{
    ProcessorHarness h (48000.0, 512);
    auto& map = h.processor->getMidiLearnMap();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    const auto learn = [&] (const char* id, const juce::MidiMessage& message)
    {
        map.armLearn (map.indexOf (id));
        midi.clear();
        midi.addEvent (message, 0);
        h.processor->processBlock (block, midi);
    };
    learn ("freeze3", juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    learn ("mute2", juce::MidiMessage::controllerEvent (1, 50, 0));
    learn ("delayMix", juce::MidiMessage::controllerEvent (1, 51, 0));
    learn ("orbit", juce::MidiMessage::noteOn (1, 65, (juce::uint8) 100));
    h.set ("orbitRate", 6.0f);
    h.set ("orbit", 1.0f);
    const auto noise = ProcessorHarness::noise (2, 512, 0.2f);
    for (int b = 0; b < 20; ++b)   // let the engines settle (first captures, worker start)
    {
        block.makeCopyOf (noise, true);
        midi.clear();
        h.processor->processBlock (block, midi);
    }

    int64_t allocated = 0, freed = 0;
    for (int b = 0; b < 300; ++b)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise, c, 0, 512);
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 51, b % 128), 10);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 50, (b % 40) < 20 ? 0 : 127), 20);
        if (b % 50 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 30);
        if (b % 70 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 65, (juce::uint8) 90), 40);
        if (b % 70 == 5)
            midi.addEvent (juce::MidiMessage::noteOff (1, 65), 40);

        fx::test::ScopedAllocationCount allocations;
        h.processor->processBlock (block, midi);
        allocated += allocations.count();
        freed += allocations.deallocationCount();
    }
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
}
