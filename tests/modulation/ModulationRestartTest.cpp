#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

// The LFO restarts that the audio block drives: a FREEZE press restarts the LFOs set to RETRIG or
// ONE SHOT, a preset load (not an undo, redo or A/B step) restarts the free-running ones.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr float lfoHz = 3.0f;
    constexpr double phasePerBlock = lfoHz * block / rate;

    double lfo1PhaseAfter (ProcessorHarness& h, int blocks)
    {
        juce::AudioBuffer<float> silence (2, blocks * block);
        silence.clear();
        h.run (silence);
        return h.processor->getModulationEngine().lfos[0].phase;
    }
}

TEST (ModulationRestart, RestartsFollowTheTrigModeAndTheKindOfChange)
{
    struct Row { int trigMode; const char* event; bool restarts; };
    const Row rows[] {
        { 0, "freeze", false }, { 1, "freeze", true }, { 2, "freeze", true },
        { 0, "preset", true }, { 0, "history step", false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.event) + ", trig mode " + juce::String (r.trigMode));
        ProcessorHarness h (rate, block);
        h.set ("lfo1Rate", lfoHz);
        h.set ("lfo1Trig", (float) r.trigMode);
        const double before = lfo1PhaseAfter (h, 7);
        if (r.trigMode != 2)
            ASSERT_GT (before, 2.0 * phasePerBlock);   // running (a ONE SHOT waits for its trigger)

        const juce::String event (r.event);
        if (event == "freeze")
            h.set ("freeze", 1.0f);
        else
            h.processor->applyPresetState (*h.processor->presetStateXml(), event == "history step");

        const double after = lfo1PhaseAfter (h, 1);
        if (r.restarts)
            EXPECT_NEAR (after, phasePerBlock, 1.0e-3);                // one block from the start
        else
            EXPECT_NEAR (after, before + phasePerBlock, 1.0e-3);       // ran on
    }
}
