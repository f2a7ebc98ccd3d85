#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;                 // 10 ms
    constexpr int impulseAt = 0;
    constexpr int changeAt = 2 * block;        // the preset change arrives 20 ms after the impulse
    constexpr int echoAt = 4800;               // 100 ms delay time
    constexpr int total = 48000;

    /** A processor whose only effect is the dry-signal delay: one impulse gives one clean echo. */
    ProcessorHarness makeEchoingProcessor (int presetChangeMode, float spillSeconds = 10.0f, float morphSeconds = 2.0f)
    {
        ProcessorHarness h (rate, block);
        h.set ("reverbOn", 0.0f);
        h.set ("limiterOn", 0.0f);
        h.set ("delayOn", 1.0f);
        h.set ("delayTime", 100.0f);
        h.set ("delayFeedback", 0.0f);
        h.set ("dryDelayMix", 50.0f);
        h.processor->presetChangeMode = presetChangeMode;
        h.processor->spillSeconds = spillSeconds;
        h.processor->morphSeconds = morphSeconds;
        h.processor->prepareToPlay (rate, block);
        return h;
    }

    /** The same sound with the delay switched off: what the preset change moves to. */
    std::unique_ptr<juce::XmlElement> presetWithoutDelay (VelmoraFXProcessor& p)
    {
        auto preset = p.presetStateXml();
        for (auto* param : preset->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "delayOn")
                param->setAttribute ("value", 0.0);
        return preset;
    }

    juce::AudioBuffer<float> impulse()
    {
        juce::AudioBuffer<float> in (2, total);
        in.clear();
        in.setSample (0, impulseAt, 1.0f);
        in.setSample (1, impulseAt, 1.0f);
        return in;
    }

    /** Peak of the output around the echo (after the processor's latency). */
    float echoPeak (const juce::AudioBuffer<float>& out, int latency)
    {
        return out.getMagnitude (0, latency + echoAt - 64, 128);
    }

    /** Runs the impulse, applying the preset change (or not) at `changeAt`. */
    juce::AudioBuffer<float> runWithChange (ProcessorHarness& h, bool change, bool historyStep = false)
    {
        auto preset = presetWithoutDelay (*h.processor);
        h.beforeBlock = [&, change, historyStep] (int start)
        {
            if (change && start == changeAt)
                h.processor->applyPresetState (*preset, historyStep);
        };
        return h.run (impulse(), block);
    }
}

TEST (PresetTransition, EachModeHandlesTheOldEchoAsItShould)
{
    auto reference = makeEchoingProcessor (1);
    const float fullEcho = echoPeak (runWithChange (reference, false), reference.latency());
    ASSERT_GT (fullEcho, 0.1f);

    struct Row { int mode; bool historyStep; float morphSeconds; float expectedShare, tolerance; const char* what; };
    const Row rows[] {
        // OFF: the active chain takes the new settings at once; the delay is off before the echo.
        { 0, false, 2.0f, 0.0f, 0.02f, "off applies in place" },
        // SPILLOVER: the old chain keeps ringing at full level during its hold.
        { 1, false, 2.0f, 1.0f, 0.02f, "spillover holds the old tail" },
        // MORPH over 0.2 s: 80 ms into it the old chain still weighs 1 - raisedCosine (0.4).
        { 2, false, 0.2f, 1.0f - raisedCosine (0.4f), 0.05f, "morph crossfades" },
        // Undo, redo and A/B steps always spill over, even in MORPH mode.
        { 2, true, 0.2f, 1.0f, 0.02f, "history step in morph spills over" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto h = makeEchoingProcessor (r.mode, 10.0f, r.morphSeconds);
        const auto out = runWithChange (h, true, r.historyStep);
        EXPECT_NEAR (echoPeak (out, h.latency()) / fullEcho, r.expectedShare, r.tolerance);
        for (int k = 0; k < total; ++k)
            ASSERT_TRUE (std::isfinite (out.getSample (0, k)));
    }
}

TEST (PresetTransition, SpilloverHoldsThreeQuartersThenFades)
{
    // With 0.1 s of spillover the old chain holds for 75 ms, then fades over 25 ms: the echo,
    // 80 ms after the change, meets the fade 5 ms in.
    auto reference = makeEchoingProcessor (1, 0.1f);
    const float fullEcho = echoPeak (runWithChange (reference, false), reference.latency());
    auto h = makeEchoingProcessor (1, 0.1f);
    const auto out = runWithChange (h, true);
    EXPECT_NEAR (echoPeak (out, h.latency()) / fullEcho, 1.0f - raisedCosine (0.2f), 0.02f);
}

TEST (PresetTransition, ASecondChangeHurriesTheRunningMorphAndFollowsIt)
{
    auto reference = makeEchoingProcessor (2);
    const float fullEcho = echoPeak (runWithChange (reference, false), reference.latency());

    // A 2 s morph starts 20 ms after the impulse; a second change 30 ms later hurries it to end
    // within 150 ms, so 50 ms after that the old chain's echo has lost a third of the way.
    auto h = makeEchoingProcessor (2, 10.0f, 2.0f);
    auto preset = presetWithoutDelay (*h.processor);
    constexpr int secondChangeAt = 5 * block;
    h.beforeBlock = [&] (int start)
    {
        if (start == changeAt || start == secondChangeAt)
            h.processor->applyPresetState (*preset, false);
    };
    const auto out = h.run (impulse(), block);

    const float positionAtSecond = (float) (secondChangeAt - changeAt) / (2.0f * (float) rate);
    const float positionAtEcho = positionAtSecond + (float) (echoAt - secondChangeAt) / (0.15f * (float) rate);
    EXPECT_NEAR (echoPeak (out, h.latency()) / fullEcho, 1.0f - raisedCosine (positionAtEcho), 0.03f);

    // Once the hurried morph has ended the newest settings morph in; the sound stays finite.
    for (int k = 0; k < total; ++k)
        ASSERT_TRUE (std::isfinite (out.getSample (1, k)));
}

TEST (PresetTransition, ABlockInsideAPresetChangeAppliesNothing)
{
    auto h = makeEchoingProcessor (0);
    auto& p = *h.processor;
    h.beforeBlock = [&] (int start)
    {
        if (start == changeAt)
        {
            p.settingsVersion.fetch_add (1);                 // a preset change is being applied...
            auto* delayOn = p.getParameterState().getParameter ("delayOn");
            delayOn->setValueNotifyingHost (0.0f);
        }
        if (start == echoAt + 2 * block)
            p.settingsVersion.fetch_add (1);                 // ...and done after the echo has passed
    };
    auto reference = makeEchoingProcessor (0);
    const float fullEcho = echoPeak (runWithChange (reference, false), reference.latency());
    const auto out = h.run (impulse(), block);
    EXPECT_NEAR (echoPeak (out, h.latency()), fullEcho, 0.02f * fullEcho);
}

TEST (PresetTransition, TransportStartRestartsTheChainAndTheOldTailFadesAt20Ms)
{
    auto h = makeEchoingProcessor (1);
    FakePlayHead head;
    head.info.setBpm (120.0);
    head.info.setPpqPosition (0.0);
    head.info.setIsPlaying (false);
    h.processor->setPlayHead (&head);
    h.processor->sessionMode = 1;   // FOLLOW DAW

    h.beforeBlock = [&] (int start) { if (start == changeAt) head.info.setIsPlaying (true); };
    const auto out = h.run (impulse(), block);
    EXPECT_LT (echoPeak (out, h.latency()), 1.0e-4f);
    h.processor->setPlayHead (nullptr);
}

TEST (PresetTransition, TransitionsAllocateNothing)
{
    for (int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        auto h = makeEchoingProcessor (mode, 0.5f, 0.3f);
        h.set ("reverbOn", 1.0f);
        h.set ("aquaOn", 1.0f);
        auto preset = presetWithoutDelay (*h.processor);
        auto noise = ProcessorHarness::noise (2, block, 0.3f);
        juce::MidiBuffer midi;
        int64_t allocations = 0;

        for (int b = 0; b < 300; ++b)
        {
            if (b % 40 == 5)
                h.processor->applyPresetState (*preset, b % 80 == 5);   // message thread, not counted
            juce::AudioBuffer<float> buffer (noise);
            {
                fx::test::ScopedAllocationCount counter;
                h.processor->processBlock (buffer, midi);
                allocations += counter.count();
            }
        }
        EXPECT_EQ (allocations, 0);
    }
}
