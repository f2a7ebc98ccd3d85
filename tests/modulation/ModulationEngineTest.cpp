/*
 * Google Test cases that check how the engine stores assignments, evaluates its sources and saves
 * its state. A typical test builds its own harness, swaps the session's modulation element and
 * some parameter values in one load, renders blocks, then reads values back from the engine by
 * slot number. Order matters: the load comes before prepareToPlay where a test needs MACRO to
 * begin at its loaded knob, and live values are read only after a block has run. The first group
 * of tests covers evaluation, setters, followers and real-time behaviour; the second covers the
 * XML that is written and read. A few tests call the engine's processBlock directly to control the
 * block length or transport themselves.
 */
#include "modulation/ModulationEngine.h"
#include "processor/ParameterLayout.h"
#include "support/AllocationCounter.h"
#include "support/EnvelopePoints.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

// The modulation engine inside a real processor: assignments arrive through the host state, audio
// goes through processBlock, and the values the processor reads are checked.

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// These numbers are the engine's own source indices and convert implicitly to int in the setter
// calls. The gaps are used as bare literals further down: 3 is LFO3, 4 is LFO4 and 7 is ENV3, as
// the state tests show by pairing them with those names.
enum Source { none = 0, lfo1 = 1, lfo2 = 2, env1 = 5, env2 = 6, inputVol = 9, inputPitch = 10, macroSource = 11 };

ModulationEngine& engineOf (ProcessorHarness& h)
{
    return h.processor->getModulationEngine();
}

// An unknown id is reported with its name but does not stop the test, because EXPECT is not fatal.
// The caller then goes on with -1, which the engine's accessors treat as an invalid slot.
int slotOf (ProcessorHarness& h, const char* id)
{
    const int slot = engineOf (h).findTarget (id);
    EXPECT_GE (slot, 0) << id;
    return slot;
}

/** Loads a "Modulation" element the way a host restores a session: the processor's own state with
    its "Modulation" child replaced. Parameter values can be changed in the same pass. */
void loadThroughHostState (ProcessorHarness& h, const juce::String& modulationXml,
                           const std::map<juce::String, float>& parameterValues = {})
{
    juce::MemoryBlock data;
    h.processor->getStateInformation (data);
    auto state = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    // A failed ASSERT returns from this helper only. The calling test keeps running with the state
    // it had before, so look at the first failure reported here before any later ones.
    ASSERT_NE (state, nullptr);

    // Removed and deleted first, so that the state never holds two elements of this name. With an
    // empty modulationXml nothing replaces it, which gives the case of a session saved without any
    // modulation.
    if (auto* old = state->getChildByName ("Modulation"))
        state->removeChildElement (old, true);
    if (modulationXml.isNotEmpty())
    {
        auto modulation = juce::parseXML (modulationXml);
        ASSERT_NE (modulation, nullptr) << modulationXml;
        // The parent element takes ownership of its children, hence release(); keeping the
        // unique_ptr as owner would delete the element twice.
        state->addChildElement (modulation.release());
    }

    // Values are given in the units the state stores: plain units for a knob such as lfo1Rate, a
    // 0..1 position for the modEnd_ parameters. Parameters missing from the map keep their current
    // value, and an id in the map that matches no PARAM element is skipped without a message, so a
    // misspelt id shows up only as a wrong result later.
    for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
    {
        const auto found = parameterValues.find (param->getStringAttribute ("id"));
        if (found != parameterValues.end())
            param->setAttribute ("value", (double) found->second);
    }

    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*state, out);
    h.processor->setStateInformation (out.getData(), (int) out.getSize());
}

juce::String target (const char* param, const char* source, const juce::String& extra = {})
{
    // The extra text is pasted in as it stands, so it must be well-formed attributes such as
    // range="MACRO". Invert is fixed at 0 here; tests that need it set write their element by
    // hand.
    return "<Target param=\"" + juce::String (param) + "\" source=\"" + source + "\" invert=\"0\" " + extra + "/>";
}

juce::String modulation (const juce::String& children)
{
    return "<Modulation>" + children + "</Modulation>";
}

/** Runs whole blocks of a signal (or silence) through processBlock. */
juce::AudioBuffer<float> runBlocks (ProcessorHarness& h, int numBlocks, double hz = 0.0, float amplitude = 0.0f)
{
    const int n = numBlocks * h.blockSize;
    // A frequency of 0 asks for silence. The buffer's constructor leaves its samples
    // uninitialised, so the clear below is what makes it silent.
    auto input = hz > 0.0 ? ProcessorHarness::sine (2, n, h.sampleRate, hz, amplitude) : juce::AudioBuffer<float> (2, n);
    if (hz <= 0.0)
        input.clear();
    return h.run (input);
}

// Levels of channel 0 in consecutive windows. A remainder shorter than one window is dropped:
// 96256 samples in windows of 960 give 100 levels and leave 256 samples unused.
std::vector<float> blockRms (const juce::AudioBuffer<float>& b, int size)
{
    std::vector<float> levels;
    for (int start = 0; start + size <= b.getNumSamples(); start += size)
        levels.push_back (b.getRMSLevel (0, start, size));
    return levels;
}

// Converts through the parameter's own range, so a plain value such as -40 dB can be stored in a
// modEnd_ parameter, which holds a position. The id must exist, since the returned pointer is used
// unchecked.
float normalised (ProcessorHarness& h, const char* id, float plain)
{
    return h.processor->getParameterState().getParameter (id)->convertTo0to1 (plain);
}
} // namespace

//==============================================================================
TEST (ModulationEngine, RegistersTheProcessorTargetsAndTheSourceControls)
{
    ProcessorHarness h (rate, block);
    auto& engine = engineOf (h);

    // Slot numbers are the positions in modulationTargetIds, with no gaps. The count is asserted
    // first because the loop and the later slot numbers depend on it.
    ASSERT_EQ (engine.getTargetCount(), modulationTargetCount);
    for (int i = 0; i < modulationTargetCount; ++i)
        EXPECT_EQ (engine.findTarget (modulationTargetIds[(size_t) i]), i) << modulationTargetIds[(size_t) i];
    EXPECT_EQ (engine.findTarget ("macro"), -1);
    EXPECT_EQ (engine.findTarget ("Volume"), -1);   // exact, case-sensitive

    // Every control of the sources that is a target has its slot; they are 15..26, 62..83, 99..106.
    std::vector<int> expected;
    for (int s = 15; s <= 26; ++s) expected.push_back (s);
    for (int s = 62; s <= 83; ++s) expected.push_back (s);
    for (int s = 99; s <= 106; ++s) expected.push_back (s);
    // Control slots are collected in the order of controlSlotIds, which need not be slot order, so
    // they are sorted before the comparison. The three ranges hold 12 + 22 + 8 = 42 slots, so
    // equality also fixes how many controls there are and rules out two controls sharing a slot.
    std::vector<int> found;
    for (int e = 0; e < ModulationEngine::numControlSlots; ++e)
    {
        const int slot = engine.getControlSlot (e);
        ASSERT_GE (slot, 0) << ModulationEngine::controlSlotIds()[(size_t) e];
        EXPECT_EQ (engine.getTargetId (slot), ModulationEngine::controlSlotIds()[(size_t) e]);
        found.push_back (slot);
    }
    std::sort (found.begin(), found.end());
    EXPECT_EQ (found, expected);

    // The remaining 21 slots fill up, then registration refuses.
    for (int i = modulationTargetCount; i < ModulationEngine::maxTargets; ++i)
        EXPECT_EQ (engine.addTarget (h.processor->getParameterState(), "space"), i);
    // The same parameter may be registered repeatedly, and each call takes the next free slot.
    // Lookup by id still returns the first match, which is why "space" resolves to 0 after 21
    // further registrations.
    EXPECT_EQ (engine.addTarget (h.processor->getParameterState(), "space"), -1);
    EXPECT_EQ (engine.findTarget ("space"), 0);
    EXPECT_EQ (engine.addTarget (h.processor->getParameterState(), "noSuchParameter"), -1);
}

TEST (ModulationEngine, SettersClampExcludeAndCountChanges)
{
    ProcessorHarness h (rate, block);
    auto& engine = engineOf (h);
    const int slot = slotOf (h, "delayMix");
    const int start = (int) RangeKind::rangeStart, end = (int) RangeKind::rangeEnd, both = (int) RangeKind::range;

    int count = engine.changeCount.load();
    // Tells whether the counter moved since the last call, and takes the new value as its
    // baseline. Each call therefore covers the setters run since the previous one, and it does not
    // say how many of them counted.
    const auto changed = [&]
    {
        const int now = engine.changeCount.load();
        const bool moved = now != count;
        count = now;
        return moved;
    };

    engine.setSource (slot, lfo2);
    engine.setInvert (slot, true);
    EXPECT_TRUE (changed());
    // Choosing no source also clears the invert flag, so a later assignment to the slot does not
    // inherit an old inversion.
    engine.setSource (slot, 0);
    EXPECT_EQ (engine.source (slot), 0);
    EXPECT_FALSE (engine.invert (slot));
    // Out-of-range sources are clamped to 0..11: 12 becomes 11, and -3 becomes 0. The clamped 0
    // behaves like a real 0, so the invert flag set in between is cleared as well.
    engine.setSource (slot, 12);
    EXPECT_EQ (engine.source (slot), 11);
    engine.setInvert (slot, true);
    engine.setSource (slot, -3);
    EXPECT_EQ (engine.source (slot), 0);
    EXPECT_FALSE (engine.invert (slot));
    EXPECT_TRUE (changed());

    engine.setRangeSource (slot, start, env1);
    engine.setRangeSource (slot, end, env2);
    engine.setRangeInvert (slot, start, true);
    EXPECT_TRUE (engine.isRangeStartModulated (slot) && engine.isRangeEndModulated (slot));
    // One source for the whole range and separate sources for its two ends exclude each other.
    // Assigning the whole range drops both end sources and their inverts; assigning one end
    // afterwards drops the whole-range source and its invert, but does not bring back the other
    // end's old source.
    engine.setRangeSource (slot, both, lfo1);
    EXPECT_EQ (engine.rangeSource (slot, both), lfo1);
    EXPECT_EQ (engine.rangeSource (slot, start), 0);
    EXPECT_EQ (engine.rangeSource (slot, end), 0);
    EXPECT_FALSE (engine.rangeInvert (slot, start));
    engine.setRangeInvert (slot, both, true);
    engine.setRangeSource (slot, start, 7);
    EXPECT_EQ (engine.rangeSource (slot, both), 0);
    EXPECT_FALSE (engine.rangeInvert (slot, both));
    EXPECT_EQ (engine.rangeSource (slot, start), 7);
    EXPECT_EQ (engine.rangeSource (slot, end), 0);
    EXPECT_TRUE (engine.isRangeStartModulated (slot));
    EXPECT_FALSE (engine.isRangeEndModulated (slot));
    EXPECT_TRUE (changed());

    // The slot has no source at this point, so toggling flips the stored flag whether or not
    // anything is assigned.
    engine.toggleInvert (slot);
    EXPECT_TRUE (engine.invert (slot));
    EXPECT_TRUE (changed());
    engine.toggleRangeInvert (slot, start);
    EXPECT_TRUE (engine.rangeInvert (slot, start));
    EXPECT_TRUE (changed());

    // Invalid slots and kinds do nothing and read neutral.
    for (int bad : { -1, engine.getTargetCount(), ModulationEngine::maxTargets })
    {
        engine.setSource (bad, lfo1);
        engine.setRangeSource (bad, both, lfo1);
        engine.toggleInvert (bad);
        EXPECT_EQ (engine.source (bad), 0);
        EXPECT_EQ (engine.liveValue (bad), -1.0f);
        EXPECT_EQ (engine.currentValue (bad), 0.0f);
        EXPECT_FALSE (engine.isModulated (bad));
        EXPECT_FALSE (engine.applyRangeAmount (bad, 1.0f));
    }
    engine.setRangeSource (slot, 3, lfo1);
    engine.setRangeSource (slot, -1, lfo1);
    EXPECT_EQ (engine.rangeSource (slot, 3), 0);
    // The baseline was last taken after the range invert toggle, so this single check covers the
    // whole loop over bad slots and both bad range kinds: none of them may count as a change.
    EXPECT_FALSE (changed());
}

TEST (ModulationEngine, EvaluatesTheWindowBetweenKnobAndModEnd)
{
    // MACRO starts exactly at its knob on the first block after prepare, so it is an exact source.
    struct Case
    {
        // The last two expectations are the start and end edges of the live window, not a sorted
        // pair; a descending window expects 0.6 for the low field and 0.1 for the high one.
        const char* name;
        float knob, end, macro;
        bool inverted;
        const char* range;         // range kind driven by MACRO as well, or none
        float rangeStart, rangeEnd;
        float expected, expectedLow, expectedHigh;
    };
    // The value is start + source * (end - start), with 1 - source when inverted. The second case
    // gives 0.2 + 0.75 * 0.6 = 0.65. In the last one MACRO at 0.5 first moves the start halfway
    // from the knob at 0.4 to modRangeStart at 0, giving 0.2, and the value is then 0.2 + 0.5 *
    // (0.6 - 0.2) = 0.4.
    const Case cases[] = {
        { "middle of the window", 0.2f, 0.8f, 0.5f, false, nullptr, 0.0f, 1.0f, 0.5f, 0.2f, 0.8f },
        { "inverted", 0.2f, 0.8f, 0.25f, true, nullptr, 0.0f, 1.0f, 0.65f, 0.2f, 0.8f },
        { "end below the knob sweeps down", 0.6f, 0.1f, 1.0f, false, nullptr, 0.0f, 1.0f, 0.1f, 0.6f, 0.1f },
        { "range source at 1 opens 0..1", 0.4f, 0.6f, 1.0f, false, "range", 0.0f, 1.0f, 1.0f, 0.0f, 1.0f },
        { "range start glides halfway", 0.4f, 0.6f, 0.5f, false, "rangeStart", 0.0f, 1.0f, 0.4f, 0.2f, 0.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h (rate, block);
        const juce::String extra = c.range != nullptr ? juce::String (c.range) + "=\"MACRO\"" : juce::String();
        loadThroughHostState (h, modulation ("<Target param=\"lfo1Phase\" source=\"MACRO\" invert=\""
                                             + juce::String (c.inverted ? "1" : "0") + "\" " + extra + "/>"),
                              { { "lfo1Phase", c.knob }, { "modEnd_lfo1Phase", c.end }, { "macro", c.macro },
                                { "modRangeStart_lfo1Phase", c.rangeStart }, { "modRangeEnd_lfo1Phase", c.rangeEnd } });
        auto& engine = engineOf (h);
        const int slot = slotOf (h, "lfo1Phase");
        EXPECT_FLOAT_EQ (engine.currentValue (slot), c.knob);   // before any block: the raw value

        // Prepared again after the load, so that MACRO begins at the value just loaded. Without it
        // the exact comparisons below could catch a glide from an earlier value.
        h.processor->prepareToPlay (rate, block);
        runBlocks (h, 1);

        ASSERT_TRUE (engine.isModulated (slot));
        // The same value is read in three ways: per sample within the block, as the current value
        // and as the live value. lfo1Phase suits this because its plain value equals its 0..1
        // position, so the table needs no conversion.
        EXPECT_NEAR (engine.valueAt (slot, 0), c.expected, 1.0e-6f);
        EXPECT_NEAR (engine.currentValue (slot), c.expected, 1.0e-6f);
        EXPECT_NEAR (engine.liveValue (slot), c.expected, 1.0e-6f);
        EXPECT_NEAR (engine.liveRangeStart (slot), c.expectedLow, 1.0e-6f);
        EXPECT_NEAR (engine.liveRangeEnd (slot), c.expectedHigh, 1.0e-6f);
    }
}

TEST (ModulationEngine, SteppedTargetsOnlyTakeLegalValues)
{
    // 30 blocks of 512 samples are 0.32 s, a little over two cycles of a 7 Hz LFO, so the full
    // sweep is seen. Smoothing is set to 0 so that the LFO's extremes are not rounded off.
    ProcessorHarness h (rate, block);
    loadThroughHostState (h, modulation (target ("lfo2Division", "LFO1") + target ("env3Division", "LFO1")
                                         + target ("inPitchLow", "LFO1")),
                          { { "lfo1Rate", 7.0f }, { "lfo1Smooth", 0.0f }, { "modEnd_lfo2Division", 1.0f },
                            { "lfo2Division", 0.0f }, { "env3Division", 0.0f }, { "modEnd_inPitchLow", 1.0f } });
    auto& engine = engineOf (h);
    const int slots[] = { slotOf (h, "lfo2Division"), slotOf (h, "env3Division"), slotOf (h, "inPitchLow") };
    const float maxima[] = { 20.0f, 12.0f, 108.0f };

    std::vector<float> seen[3];
    for (int b = 0; b < 30; ++b)
    {
        runBlocks (h, 1);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < block; j += 7)
            {
                // Compared with its own rounding for exact equality: a position between two
                // choices must never reach the code that reads a division or a note number.
                // inPitchLow is the one target here whose lower limit is not 0 but 12.
                const float v = engine.valueAt (slots[i], j);
                ASSERT_EQ (v, std::round (v)) << engine.getTargetId (slots[i]);
                ASSERT_GE (v, i == 2 ? 12.0f : 0.0f);
                ASSERT_LE (v, maxima[i]);
                seen[i].push_back (v);
            }
    }
    // The LFO sweeps the whole choice list.
    EXPECT_EQ (*std::max_element (seen[0].begin(), seen[0].end()), 20.0f);
    EXPECT_EQ (*std::min_element (seen[0].begin(), seen[0].end()), 0.0f);
}

TEST (ModulationEngine, AnLfoOnVolumeModulatesTheOutputLevel)
{
    const auto levels = [] (bool assigned)
    {
        ProcessorHarness h (rate, block);
        // Rendered once with and once without the assignment and otherwise the same settings, so
        // the steady run serves as the reference level for the swept one.
        h.bypassEffects();
        loadThroughHostState (h, assigned ? modulation (target ("volume", "LFO1")) : juce::String(),
                              { { "lfo1Rate", 1.0f }, { "volume", 0.0f },
                                { "modEnd_volume", normalised (h, "volume", -40.0f) } });
        h.bypassEffects();
        const auto out = runBlocks (h, 188, 1000.0, 0.5f);   // about 2 s
        // A window of 960 samples is 20 ms, exactly 20 cycles of the 1 kHz tone, so the steady
        // level shows no ripple from cutting a cycle. The five windows erased next are the first
        // 100 ms.
        auto rms = blockRms (out, 960);
        rms.erase (rms.begin(), rms.begin() + 5);   // settling of the volume ramp and the delay
        return rms;
    };

    const auto steady = levels (false);
    const auto swept = levels (true);
    const auto [steadyMin, steadyMax] = std::minmax_element (steady.begin(), steady.end());
    const auto [sweptMin, sweptMax] = std::minmax_element (swept.begin(), swept.end());

    // At 1 Hz the two seconds hold two full sweeps. The maximum gets a 10 % margin because a 20 ms
    // window averages over part of the sweep. The minimum only has to fall below 0.05 of the
    // steady level, about -26 dB, although the window's end at -40 dB would be 0.01.
    EXPECT_LT (*steadyMax / *steadyMin, 1.01f);
    EXPECT_NEAR (*sweptMax, *steadyMax, 0.1f * *steadyMax);          // LFO at 0: the knob's 0 dB
    EXPECT_LT (*sweptMin, 0.05f * *steadyMax);                         // LFO near 1: toward -40 dB
}

TEST (ModulationEngine, ModulationNeverMovesTheHostParameters)
{
    ProcessorHarness h (rate, block);
    juce::String children;
    const char* sources[] = { "LFO1", "LFO2", "LFO3", "LFO4", "ENV1", "ENV2", "ENV3", "ENV4", "INPUT VOL", "INPUT PITCH", "MACRO" };
    // Sources are dealt out in turn, with the range source three places further on, so a target
    // never has the same source for both. The 330 Hz tone rendered below gives the two input
    // followers something to follow.
    for (int i = 0; i < modulationTargetCount; ++i)
        children += target (modulationTargetIds[(size_t) i], sources[i % 11], "range=\"" + juce::String (sources[(i + 3) % 11]) + "\"");
    loadThroughHostState (h, modulation (children), { { "lfo1Rate", 9.0f }, { "lfo2Rate", 13.0f }, { "macro", 0.7f } });

    // Taken after the load, which itself changes parameters, so that only rendering lies between
    // the two readings. They are compared for exact equality, since even a tiny movement would be
    // visible to a host as automation.
    std::vector<float> before;
    for (auto* parameter : h.processor->getParameters())
        before.push_back (parameter->getValue());

    runBlocks (h, 40, 330.0, 0.3f);

    int moved = 0;
    const auto& parameters = h.processor->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getValue() != before[(size_t) i])
            ++moved;
    EXPECT_EQ (moved, 0);
    // Confirms that modulation was really active; with no assignment loaded, the count of zero
    // above would prove nothing.
    EXPECT_TRUE (engineOf (h).isModulated (slotOf (h, "volume")));
}

TEST (ModulationEngine, MacroStartsAtItsKnobThenGlidesWithA20MsTimeConstant)
{
    ProcessorHarness h (rate, 480);
    loadThroughHostState (h, modulation (target ("delayMix", "MACRO")), { { "macro", 0.3f } });
    h.processor->prepareToPlay (rate, 480);
    auto& engine = engineOf (h);

    runBlocks (h, 1);
    EXPECT_EQ (engine.lastValue (macroSource), 0.3f);   // no glide up from 0

    // One time constant leaves 1/e of the 0.5 step: 0.8 - 0.5 * 0.368 = 0.616. The 20 further
    // blocks add 200 ms, so after eleven time constants less than 0.00001 of the step remains,
    // well inside the last tolerance.
    h.set ("macro", 0.8f);
    runBlocks (h, 2);   // 960 samples = 20 ms
    EXPECT_NEAR (engine.lastValue (macroSource), 0.8f - 0.5f * std::exp (-1.0f), 2.0e-3f);
    runBlocks (h, 20);
    EXPECT_NEAR (engine.lastValue (macroSource), 0.8f, 1.0e-4f);
}

TEST (ModulationEngine, ASourceModulatesAnotherSourcesControlOneBlockLate)
{
    ProcessorHarness h (rate, block);
    loadThroughHostState (h, modulation (target ("lfo2Rate", "MACRO") + target ("lfo1Depth", "MACRO")),
                          { { "macro", 1.0f }, { "lfo2Rate", 1.0f }, { "modEnd_lfo2Rate", 1.0f },
                            { "lfo1Bipolar", 1.0f }, { "lfo1Depth", 1.0f }, { "modEnd_lfo1Depth", 0.0f },
                            { "lfo1Rate", 5.0f } });
    // The lfos array counts from 0 while source numbers count from 1, so lfos[1] is LFO2.
    auto& engine = engineOf (h);

    runBlocks (h, 1);
    // MACRO's previous value was 0: LFO2 still runs at its knob's rate.
    EXPECT_NEAR (engine.lfos[1].rateRamp.getTargetValue(), 1.0f, 1.0e-4f);
    // The second block sees MACRO at 1 from the first. The window of lfo2Rate runs from the knob
    // at 1 Hz to the top of its range, hence 50. The one-block delay lets sources modulate each
    // other without depending on the order in which they are computed.
    runBlocks (h, 1);
    EXPECT_NEAR (engine.lfos[1].rateRamp.getTargetValue(), 50.0f, 1.0e-3f);

    // LFO1's depth, modulated to 0 per sample, leaves a bipolar LFO at its centre.
    runBlocks (h, 2);
    std::array<float, ModulationEngine::scopeLength> scope {};
    engine.copyScope (lfo1, scope.data());
    // The newest values sit at the end of the scope. Eight values at one per 120 samples cover 960
    // samples, which lies within the last two blocks, so nothing from the first block, when the
    // depth was still at its knob, is compared.
    for (int i = ModulationEngine::scopeLength - 8; i < ModulationEngine::scopeLength; ++i)
        EXPECT_FLOAT_EQ (scope[(size_t) i], 0.5f);
    EXPECT_FLOAT_EQ (engine.lastValue (lfo1), 0.5f);
}

TEST (ModulationEngine, ScopesFillFromTheEndAndIgnoreOtherSources)
{
    ProcessorHarness h (rate, block);
    loadThroughHostState (h, {}, { { "macro", 0.25f } });
    h.processor->prepareToPlay (rate, block);
    auto& engine = engineOf (h);

    std::array<float, ModulationEngine::scopeLength> scope;
    for (int source : { 0, 12, -1 })
    {
        // Filled with ones beforehand, so the zeros found afterwards must have been written by
        // copyScope. An invalid source clears the whole buffer and does not leave it untouched.
        scope.fill (1.0f);
        engine.copyScope (source, scope.data());
        EXPECT_TRUE (std::all_of (scope.begin(), scope.end(), [] (float v) { return v == 0.0f; })) << source;
    }

    const uint64_t before = engine.scopePosition (macroSource);
    runBlocks (h, 1);   // 512 samples at one value per 120 samples: 4 values
    EXPECT_EQ (engine.scopePosition (macroSource) - before, 4u);

    // The exact picture is known only if nothing had been written before this block. Then the four
    // new values fill places 508 to 511 of the 512, and what lies before them is still zero. They
    // equal 0.25 exactly because MACRO starts at its knob after the prepare.
    if (before == 0)
    {
        engine.copyScope (macroSource, scope.data());
        for (int i = 0; i < 508; ++i)
            ASSERT_EQ (scope[(size_t) i], 0.0f) << i;
        for (int i = 508; i < 512; ++i)
            EXPECT_EQ (scope[(size_t) i], 0.25f);
    }

    // Zero-length blocks change nothing.
    const float last = engine.lastValue (macroSource);
    // Null channel pointers are allowed here because the length is 0. The previous block's length
    // must survive too, since the per-sample values still describe that block.
    engine.processBlock (nullptr, nullptr, 0, true, {});
    EXPECT_EQ (engine.scopePosition (macroSource) - before, 4u);
    EXPECT_EQ (engine.lastValue (macroSource), last);
    EXPECT_EQ (engine.getLastBlockLength(), block);
}

TEST (ModulationEngine, RetriggerRequestAndTransportStartAreTakenOnce)
{
    ProcessorHarness h (rate, block);
    auto& engine = engineOf (h);
    h.set ("lfo1Rate", 3.0f);
    runBlocks (h, 4);
    const double phaseBefore = engine.lfos[0].phase;
    // Four blocks at 3 Hz bring the phase to about 0.128. It has to be clearly away from 0,
    // otherwise a restart could not be told from normal running.
    ASSERT_GT (phaseBefore, 0.01);

    engine.retriggerRequest.store (true);
    runBlocks (h, 1);
    EXPECT_FALSE (engine.retriggerRequest.load());
    // Restarted at the block start: one block of 3 Hz from phase 0.
    EXPECT_NEAR (engine.lfos[0].phase, 3.0 * block / rate, 1.0e-3);

    // A restart comes from the change from stopped to playing, not from the playing flag itself.
    // The first block therefore ends at 3 * 512 / 48000 = 0.032, and the second, with the same
    // flag, runs on to 0.064.
    TransportState playing;
    playing.playing = true;
    std::vector<float> l (block, 0.0f);
    engine.processBlock (l.data(), l.data(), block, false, playing);
    EXPECT_NEAR (engine.lfos[0].phase, 3.0 * block / rate, 1.0e-3);
    engine.processBlock (l.data(), l.data(), block, false, playing);
    EXPECT_NEAR (engine.lfos[0].phase, 2.0 * 3.0 * block / rate, 1.0e-3);   // still playing: no restart
}

TEST (ModulationEngine, ControllerSetsTheWidthOrPositionOfAModulatedKnobsWindow)
{
    // Through the function the MIDI learn controller hook calls with value / 127.
    struct Case
    {
        const char* name;
        bool rangeSource;
        float knob, end, amount;
        float expectedKnob, expectedEnd;
    };
    // Without a range source the amount slides a window of fixed width: a width of 0.3 leaves 0.7
    // of travel, so amount 1 gives 0.7..1.0. With a range source it sets the width around a fixed
    // centre, up to the nearest limit: 0.2..0.6 is centred on 0.4, so the widest window is
    // 0.0..0.8, and a quarter of that width, 0.2, gives 0.3..0.5.
    const Case cases[] = {
        { "slides to the top", false, 0.2f, 0.5f, 1.0f, 0.7f, 1.0f },
        { "slides to the bottom", false, 0.2f, 0.5f, 0.0f, 0.0f, 0.3f },
        { "descending keeps its direction", false, 0.5f, 0.2f, 1.0f, 1.0f, 0.7f },
        { "CC 64 of a window", false, 0.2f, 0.5f, 64.0f / 127.0f, 0.7f * 64.0f / 127.0f, 0.3f + 0.7f * 64.0f / 127.0f },
        { "range-modulated width a quarter", true, 0.2f, 0.6f, 0.25f, 0.3f, 0.5f },
        { "range-modulated full width", true, 0.2f, 0.6f, 1.0f, 0.0f, 0.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h (rate, block);
        loadThroughHostState (h, modulation (target ("lfo3Phase", "LFO1", c.rangeSource ? "range=\"ENV1\"" : "")),
                              { { "lfo3Phase", c.knob }, { "modEnd_lfo3Phase", c.end } });
        auto& engine = engineOf (h);
        const int slot = slotOf (h, "lfo3Phase");

        EXPECT_TRUE (engine.applyRangeAmount (slot, c.amount));
        EXPECT_NEAR (h.get ("lfo3Phase"), c.expectedKnob, 1.0e-6f);
        EXPECT_NEAR (h.get ("modEnd_lfo3Phase"), c.expectedEnd, 1.0e-6f);
    }

    // Repeated CCs keep the exact window; a knob without a source is left to the map.
    ProcessorHarness h (rate, block);
    loadThroughHostState (h, modulation (target ("lfo3Phase", "LFO1")), { { "lfo3Phase", 0.2f }, { "modEnd_lfo3Phase", 0.5f } });
    auto& engine = engineOf (h);
    const int slot = slotOf (h, "lfo3Phase");
    // Each call reads the knob and end back from the parameters and writes them again, so rounding
    // errors could add up over a sweep. After 15 steps and a return to 0 the width must still be
    // 0.3.
    for (int cc = 0; cc <= 127; cc += 9)
        engine.applyRangeAmount (slot, (float) cc / 127.0f);
    engine.applyRangeAmount (slot, 0.0f);
    EXPECT_NEAR (h.get ("modEnd_lfo3Phase") - h.get ("lfo3Phase"), 0.3f, 1.0e-5f);
    // A NaN amount is still reported as handled because the knob has a source, but it must not be
    // stored in either parameter.
    EXPECT_TRUE (engine.applyRangeAmount (slot, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE (std::isfinite (h.get ("lfo3Phase")) && std::isfinite (h.get ("modEnd_lfo3Phase")));

    const float delay = h.get ("delayMix");
    // False means the engine did not take the controller value. The parameter must then be
    // untouched, so that the caller can apply its normal mapping from the starting value.
    EXPECT_FALSE (engine.applyRangeAmount (slotOf (h, "delayMix"), 1.0f));
    EXPECT_EQ (h.get ("delayMix"), delay);
}

TEST (ModulationEngine, NonFiniteStoredValuesNeverReachTheSourcesOrTheAudio)
{
    ProcessorHarness h (rate, block);
    h.bypassEffects();
    loadThroughHostState (h, modulation (target ("volume", "LFO1", "range=\"MACRO\"") + target ("lfo1Rate", "ENV1")
                                         + target ("delayMix", "INPUT VOL")));

    // As a broken preset or an older host could leave them in the parameter state.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto& state = h.processor->getParameterState();
    // Stored straight into the atomics behind the parameters, which passes by the range conversion
    // of the normal setters. The list reaches LFO, envelope, macro and follower settings as well
    // as the window edges of a modulated target.
    for (const char* id : { "lfo1Rate", "modEnd_lfo1Rate", "lfo1Phase", "lfo1Smooth", "env1Rate", "macro",
                            "modEnd_volume", "modRangeStart_volume", "modRangeEnd_volume", "inVolAttack",
                            "inVolFloor", "inPitchSmooth", "delayMix" })
        state.getRawParameterValue (id)->store (nan);
    state.getRawParameterValue ("lfo2Rate")->store (std::numeric_limits<float>::infinity());

    const auto out = runBlocks (h, 20, 440.0, 0.5f);
    auto& engine = engineOf (h);
    for (int k = 1; k < 12; ++k)
        EXPECT_TRUE (std::isfinite (engine.lastValue (k))) << k;
    // The phase is carried from block to block, so a single non-finite rate would stay in it for
    // good. That is why phase and rate are checked as well as the sources' outputs.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (std::isfinite (engine.lfos[(size_t) i].phase) && std::isfinite (engine.lfos[(size_t) i].rate)) << i;
    for (const char* id : { "volume", "lfo1Rate", "delayMix" })
    {
        const int slot = slotOf (h, id);
        EXPECT_TRUE (std::isfinite (engine.currentValue (slot))) << id;
        EXPECT_TRUE (std::isfinite (engine.liveValue (slot))) << id;
    }
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int k = 0; k < out.getNumSamples(); ++k)
            ASSERT_TRUE (std::isfinite (out.getSample (c, k))) << k;
    // Silence is finite too. The second half of the output must still carry a signal, so replacing
    // everything with zeros would not pass.
    EXPECT_GT (out.getMagnitude (0, out.getNumSamples() / 2, out.getNumSamples() / 2), 0.01f);
}

TEST (ModulationEngine, BlockWithEveryTargetAssignedAllocatesNothing)
{
    ProcessorHarness h (rate, block);
    juce::String children;
    const char* sources[] = { "LFO1", "LFO2", "LFO3", "LFO4", "ENV1", "ENV2", "ENV3", "ENV4", "INPUT VOL", "INPUT PITCH", "MACRO" };
    for (int i = 0; i < modulationTargetCount; ++i)
    {
        // A third of the targets get one source for the whole range, a third get separate sources
        // for its ends and the rest get none, so each way of evaluating a window runs inside the
        // counted blocks.
        const juce::String extra = i % 3 == 0 ? "range=\"LFO2\" rangeInvert=\"1\""
                                 : i % 3 == 1 ? "rangeStart=\"INPUT PITCH\" rangeEnd=\"ENV3\"" : "";
        children += "<Target param=\"" + juce::String (modulationTargetIds[(size_t) i]) + "\" source=\""
                    + sources[i % 11] + "\" invert=\"" + juce::String (i % 2) + "\" " + extra + "/>";
    }
    loadThroughHostState (h, modulation (children), { { "lfo1Shape", 5.0f }, { "lfo2Shape", 10.0f }, { "lfo3Rate", 40.0f } });
    engineOf (h).keepPitchForEditor.store (true);

    // Input, work buffer and MIDI buffer are set up before counting starts. The processor renders
    // in place, so the input is copied back before each block.
    auto input = ProcessorHarness::sine (2, block, rate, 440.0, 0.4f);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    // Four blocks run uncounted first, so that one-time work at the start of rendering does not
    // appear as an allocation. The test is about the steady state.
    for (int warm = 0; warm < 4; ++warm)
    {
        buffer.makeCopyOf (input, true);
        h.processor->processBlock (buffer, midi);
    }

    int64_t allocations = 0, frees = 0;
    for (int b = 0; b < 50; ++b)
    {
        buffer.makeCopyOf (input, true);
        // Created after the copy and read before the end of the loop body, so only processBlock
        // lies inside the counted stretch. Frees are counted as well, because releasing memory can
        // take a lock just as allocating can.
        fx::test::ScopedAllocationCount counter;
        h.processor->processBlock (buffer, midi);
        allocations += counter.count();
        frees += counter.deallocationCount();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    for (int i = 0; i < modulationTargetCount; ++i)
        EXPECT_TRUE (engineOf (h).isModulated (i)) << i;
}

TEST (ModulationEngine, BlockLongerThanPreparedStillRenders)
{
    ProcessorHarness h (rate, 64);
    loadThroughHostState (h, modulation (target ("delayMix", "MACRO")), { { "macro", 0.6f } });
    auto& engine = engineOf (h);
    std::vector<float> l (4096, 0.0f);
    // Prepared for 64 samples but handed 4096 in one call. It goes straight to the engine, so
    // nothing in the processor can split the block first.
    engine.processBlock (l.data(), l.data(), 4096, false, {});
    EXPECT_EQ (engine.getLastBlockLength(), 4096);
    // Checked at the last sample of the long block. With the knob at its default of 25 and
    // position p, and the window ending at 1, MACRO at 0.6 gives p + (1 - p) * 0.6.
    EXPECT_NEAR (engine.normalisedValueAt (slotOf (h, "delayMix"), 4095),
                 normalised (h, "delayMix", 25.0f) + (1.0f - normalised (h, "delayMix", 25.0f)) * 0.6f, 1.0e-5f);
}

TEST (ModulationEngine, FollowersTrackARealInputThroughTheProcessor)
{
    struct Case
    {
        double hz;
        float amplitude;
        float expectedNote;      // -1: below the level gate, nothing found
        float expectedVolume;    // INPUT VOL position between -60 dB and 0 dB
    };
    // Expected notes are MIDI numbers, 69 for 440 Hz and 12 fewer for each octave down. An
    // amplitude of 0.5 is -6.02 dB, which lies at 53.98 / 60 = 0.90 of the way from -60 dB to 0
    // dB; 0.001 is exactly -60 dB and so lands on 0.
    const Case cases[] = {
        { 440.0, 0.5f, 69.0f, (-6.0206f + 60.0f) / 60.0f },
        { 220.0, 0.25f, 57.0f, (-12.0412f + 60.0f) / 60.0f },
        { 110.0, 0.5f, 45.0f, (-6.0206f + 60.0f) / 60.0f },
        { 440.0, 0.001f, -1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        SCOPED_TRACE (c.amplitude);
        ProcessorHarness h (rate, block);
        loadThroughHostState (h, modulation (target ("delayMix", "INPUT VOL") + target ("space", "INPUT PITCH")));
        auto& engine = engineOf (h);

        runBlocks (h, 94, c.hz, c.amplitude);   // 1 s

        // The pitch position runs from note 36 at 0 to note 84 at 1, so note 69 gives 33 / 48 =
        // 0.6875. With no note found the position is 0.
        const float pitchPosition = c.expectedNote < 0.0f ? 0.0f : (c.expectedNote - 36.0f) / (84.0f - 36.0f);
        EXPECT_NEAR (engine.lastValue (inputPitch), pitchPosition, 0.005f);
        EXPECT_NEAR (engine.pitchFollower.displayNote.load(), c.expectedNote, 0.15f);
        // A 10 ms attack against a 250 ms release settles about 0.7 dB under a sine's peak.
        EXPECT_NEAR (engine.lastValue (inputVol), c.expectedVolume, 0.02f);
        // Unlike the position, the level in dB is not cut off at -60: the quietest case is
        // expected at about -60.67.
        EXPECT_NEAR (engine.inputVolumeDb(), 20.0f * std::log10 (c.amplitude) - 0.67f, 0.2f);

        // The processor reads the followed positions as the targets' values.
        const int spaceSlot = slotOf (h, "space");
        // The knob of "space" rests at its default of 30 and its window ends at 100, so note 69
        // gives 30 + 70 * 0.6875 = 78.1.
        EXPECT_NEAR (engine.currentValue (spaceSlot), 30.0f + 70.0f * pitchPosition, 0.5f);
    }
}

TEST (ModulationEngine, PitchAnalysisRunsOnlyWhileSomethingNeedsIt)
{
    // Plays a clear 440 Hz tone for about a second and returns the note shown. A result of -1
    // therefore means that the analysis did not run, not that there was nothing to find.
    const auto noteAfterASecond = [] (const juce::String& assignments, bool editorAsks)
    {
        ProcessorHarness h (rate, block);
        loadThroughHostState (h, assignments);
        engineOf (h).keepPitchForEditor.store (editorAsks);
        runBlocks (h, 94, 440.0, 0.5f);
        return engineOf (h).pitchFollower.displayNote.load();
    };

    EXPECT_EQ (noteAfterASecond ({}, false), -1.0f);
    EXPECT_EQ (noteAfterASecond (modulation (target ("space", "INPUT VOL")), false), -1.0f);
    EXPECT_NEAR (noteAfterASecond ({}, true), 69.0f, 0.15f);
    // A range source alone is a use too.
    EXPECT_NEAR (noteAfterASecond (modulation (target ("space", "NONE", "rangeEnd=\"INPUT PITCH\"")), false), 69.0f, 0.15f);
}

TEST (ModulationEngine, TransportResetForgetsTheFollowers)
{
    ProcessorHarness h (rate, block);
    loadThroughHostState (h, modulation (target ("space", "INPUT PITCH")));
    auto& engine = engineOf (h);
    runBlocks (h, 40, 440.0, 0.5f);
    // Makes sure that a note had been found, so the -1 after the reset is a real change and not
    // the starting value.
    ASSERT_GT (engine.pitchFollower.displayNote.load(), 60.0f);

    engine.resetInputFollowers();
    EXPECT_EQ (engine.pitchFollower.displayNote.load(), -1.0f);
    EXPECT_EQ (engine.inputVolume.getLevel(), 0.0f);
    // The reset clears the followers at once, but the source values are computed per block, so one
    // silent block has to run before they can be read. A level of 0 is reported as -140 dB, not as
    // minus infinity.
    runBlocks (h, 1);
    EXPECT_EQ (engine.lastValue (inputPitch), 0.0f);
    EXPECT_EQ (engine.inputVolumeDb(), -140.0f);
}

//==============================================================================
namespace
{
std::vector<std::pair<juce::String, juce::String>> attributesOf (const juce::XmlElement& e)
{
    // Keeps the attributes in the order in which they were written, so comparing two lists checks
    // names, text and order together.
    std::vector<std::pair<juce::String, juce::String>> list;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        list.emplace_back (e.getAttributeName (i), e.getAttributeValue (i));
    return list;
}

std::vector<EnvelopePoint> pointsOf (const EnvelopeShape& envelope)
{
    return envelope.copyPoints();
}

/** The "Modulation" element of the processor's host state, as text. */
juce::String modulationOfHostState (ProcessorHarness& h)
{
    juce::MemoryBlock data;
    h.processor->getStateInformation (data);
    auto state = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    auto* element = state != nullptr ? state->getChildByName ("Modulation") : nullptr;
    // Written on one line without a header, so that two states can be compared as plain strings
    // and the result can be passed back to loadThroughHostState. A missing element gives an empty
    // string.
    return element != nullptr ? element->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()) : juce::String();
}
} // namespace

TEST (ModulationState, WritesTargetsInSlotOrderWithTheirAttributesThenTheEnvelopes)
{
    ProcessorHarness h (rate, block);
    auto& engine = engineOf (h);
    const int start = (int) RangeKind::rangeStart, end = (int) RangeKind::rangeEnd, both = (int) RangeKind::range;

    // The assignments below are made in the order delayTime, dry, space, while the expected XML
    // lists them the other way round, by slot. This shows that the writer goes through the table
    // and does not follow the order of the edits.
    const int delayTime = slotOf (h, "delayTime"), dry = slotOf (h, "dry"), space = slotOf (h, "space");
    engine.setSource (delayTime, lfo2);
    engine.setRangeSource (delayTime, both, macroSource);
    engine.setRangeInvert (delayTime, both, true);
    engine.setRangeSource (dry, end, 7);
    engine.setRangeInvert (dry, end, true);
    engine.setSource (space, inputVol);
    engine.setInvert (space, true);
    engine.setRangeSource (space, start, env1);
    engine.setRangeSource (space, end, 4);
    engine.setRangeInvert (space, end, true);
    engine.toggleInvert (slotOf (h, "tail"));   // an invert without a source is not written

    const auto xml = engine.writeState();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Modulation");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // Three targets and four envelopes. "tail" is absent because an invert flag alone does not
    // count as an assignment, while "dry" is written although its main source is NONE, because one
    // end of its range has a source.
    ASSERT_EQ (xml->getNumChildElements(), 7);

    using Attributes = std::vector<std::pair<juce::String, juce::String>>;
    EXPECT_EQ (attributesOf (*xml->getChildElement (0)),
               (Attributes { { "param", "space" }, { "source", "INPUT VOL" }, { "invert", "1" },
                             { "rangeStart", "ENV1" }, { "rangeStartInvert", "0" },
                             { "rangeEnd", "LFO4" }, { "rangeEndInvert", "1" } }));
    EXPECT_EQ (attributesOf (*xml->getChildElement (1)),
               (Attributes { { "param", "dry" }, { "source", "NONE" }, { "invert", "0" },
                             { "rangeEnd", "ENV3" }, { "rangeEndInvert", "1" } }));
    EXPECT_EQ (attributesOf (*xml->getChildElement (2)),
               (Attributes { { "param", "delayTime" }, { "source", "LFO2" }, { "invert", "0" },
                             { "range", "MACRO" }, { "rangeInvert", "1" } }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (xml->getChildElement (i)->getTagName(), "Target");

    // The envelopes were not edited here, so each must be written with the default points. They
    // are written even when unchanged, which is why a state without assignments still has four
    // children.
    const auto defaults = EnvelopeShape::defaultPoints();
    for (int i = 0; i < 4; ++i)
    {
        const auto* envelope = xml->getChildElement (3 + i);
        EXPECT_EQ (envelope->getTagName(), "Envelope");
        EXPECT_EQ (attributesOf (*envelope), (Attributes { { "index", juce::String (i) } }));
        ASSERT_EQ (envelope->getNumChildElements(), (int) defaults.size());
        for (int k = 0; k < (int) defaults.size(); ++k)
        {
            const auto* node = envelope->getChildElement (k);
            EXPECT_EQ (node->getTagName(), "Node");
            ASSERT_EQ (node->getNumAttributes(), 4);
            EXPECT_EQ (node->getAttributeName (0), "x");
            EXPECT_EQ (node->getAttributeName (1), "y");
            EXPECT_EQ (node->getAttributeName (2), "cx");
            EXPECT_EQ (node->getAttributeName (3), "cy");
            // Read back as double and narrowed to float, the text must give the very same float,
            // so the writer has to print enough digits.
            EXPECT_EQ ((float) node->getDoubleAttribute ("cy"), defaults[(size_t) k].cy);
        }
    }

    // The host state carries the element after "MidiLearn".
    juce::MemoryBlock data;
    h.processor->getStateInformation (data);
    auto state = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    ASSERT_NE (state, nullptr);
    const int count = state->getNumChildElements();
    EXPECT_EQ (state->getChildElement (count - 1)->getTagName(), "Modulation");
    EXPECT_EQ (state->getChildElement (count - 2)->getTagName(), "MidiLearn");
}

TEST (ModulationState, ReadsBadAndForeignContentByItsRules)
{
    ProcessorHarness h (rate, block);
    auto& engine = engineOf (h);
    const int start = (int) RangeKind::rangeStart, end = (int) RangeKind::rangeEnd, both = (int) RangeKind::range;
    // Both settings differ from what a fresh engine holds, so the checks below show that the load
    // resets what the state does not mention and does not merge with what was there.
    engine.setSource (slotOf (h, "tail"), lfo1);   // not in the state: cleared by the load
    engine.envelopes[3].setPoints (EnvelopeShape::pointsWithMidHandles ({ { 0.0f, 1.0f }, { 1.0f, 0.0f } }));

    juce::String seventy;
    // The x values run evenly from 0 to 1 over 70 nodes, more than an envelope keeps; 64 are left
    // after reading.
    for (int k = 0; k < 70; ++k)
        seventy += "<Node x=\"" + juce::String (k / 69.0) + "\" y=\"0.5\" cx=\"0\" cy=\"0\"/>";

    const int countBefore = engine.changeCount.load();
    // Names are matched exactly: the lower-case source "lfo1" reads as no source, a lower-case
    // target tag is skipped, and a Target nested in a foreign element is not found. A bad source
    // spoils only its own assignment, so delayMix keeps its rangeEnd. Unknown attributes are
    // ignored, and where an envelope index appears twice the later element wins.
    loadThroughHostState (h, modulation (
        "<Target param=\"delayTime\" source=\"NONE\" invert=\"1\"/>"
        "<Target param=\"notATarget\" source=\"LFO1\"/>"
        "<Target source=\"LFO1\"/>"
        "<Target param=\"delayMix\" source=\"lfo1\" invert=\"1\" rangeEnd=\"ENV2\" rangeEndInvert=\"1\"/>"
        "<Target param=\"volume\" source=\"MACRO\" invert=\"yes\" range=\"LFO1\" rangeStart=\"LFO2\" rangeStartInvert=\"true\" colour=\"red\"/>"
        "<Target param=\"space\" source=\"LFO3\" rangeStart=\"NONE\" rangeStartInvert=\"1\" range=\"bogus\"/>"
        "<target param=\"dry\" source=\"LFO1\"/>"
        "<Foreign><Target param=\"level1\" source=\"LFO1\"/></Foreign>"
        "<Envelope index=\"0\"><Node x=\"0\" y=\"0.3\" cx=\"0.5\" cy=\"0.3\"/></Envelope>"
        "<Envelope index=\"1\">" + seventy + "</Envelope>"
        "<Envelope index=\"2\"><Node x=\"0\" y=\"1\" cx=\"0\" cy=\"1\"/><Node x=\"1\" y=\"1\" cx=\"1\" cy=\"1\"/></Envelope>"
        "<Envelope index=\"2\"><Node x=\"0\" y=\"1e999\" cx=\"nan\" cy=\"0.25\"/><Node x=\"inf\" y=\"0.75\" cx=\"1\" cy=\"0.75\"/></Envelope>"
        "<Envelope index=\"7\"><Node x=\"0\" y=\"1\"/><Node x=\"1\" y=\"1\"/></Envelope>"
        "<Envelope><Node x=\"0\" y=\"1\"/><Node x=\"1\" y=\"1\"/></Envelope>"
        "<Envelope index=\"x\"><Node x=\"0\" y=\"0.5\" cx=\"0\" cy=\"0.5\"/><Node x=\"1\" y=\"0.5\" cx=\"1\" cy=\"0.5\"/></Envelope>"));
    EXPECT_GT (engine.changeCount.load(), countBefore);

    const int delayTime = slotOf (h, "delayTime"), delayMix = slotOf (h, "delayMix"), volume = slotOf (h, "volume"),
              space = slotOf (h, "space");
    EXPECT_EQ (engine.source (delayTime), 0);
    EXPECT_FALSE (engine.invert (delayTime));

    // The invert flag is dropped together with the unreadable source, the same rule the setters
    // follow when a source becomes 0.
    EXPECT_EQ (engine.source (delayMix), 0);
    EXPECT_FALSE (engine.invert (delayMix));
    EXPECT_EQ (engine.rangeSource (delayMix, end), env2);
    EXPECT_TRUE (engine.rangeInvert (delayMix, end));

    // Both "yes" and "true" count as set for the invert flags, not just the "1" that the writer
    // produces.
    EXPECT_EQ (engine.source (volume), macroSource);
    EXPECT_TRUE (engine.invert (volume));
    EXPECT_EQ (engine.rangeSource (volume, both), lfo1);
    EXPECT_EQ (engine.rangeSource (volume, start), lfo2);   // no exclusion when reading
    EXPECT_TRUE (engine.rangeInvert (volume, start));

    EXPECT_EQ (engine.source (space), 3);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (engine.rangeSource (space, k), 0);
        EXPECT_FALSE (engine.rangeInvert (space, k));
    }

    for (const char* untouched : { "tail", "dry", "level1" })
        EXPECT_EQ (engine.source (slotOf (h, untouched)), 0) << untouched;

    // ENV1: the later "x" element (index 0) replaced the one-node element: a flat 0.5.
    const auto env1Points = pointsOf (engine.envelopes[0]);
    ASSERT_EQ (env1Points.size(), 2u);
    EXPECT_EQ (env1Points[0].y, 0.5f);
    EXPECT_EQ (pointsOf (engine.envelopes[1]).size(), 64u);
    // ENV3: the later element, its non-finite numbers read as 0.
    const auto env3Points = pointsOf (engine.envelopes[2]);
    ASSERT_EQ (env3Points.size(), 2u);
    EXPECT_EQ (env3Points[0].y, 0.0f);
    EXPECT_EQ (env3Points[0].cy, 0.25f);
    EXPECT_EQ (env3Points[1].y, 0.75f);
    for (const auto& p : env3Points)
        EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.cx));
    // ENV4 had no element: back to the default shape.
    EXPECT_TRUE (fxtest::samePoints (pointsOf (engine.envelopes[3]), EnvelopeShape::defaultPoints()));

    // An envelope element with a single node gives the default shape.
    loadThroughHostState (h, modulation ("<Envelope index=\"1\"><Node x=\"0\" y=\"0.3\"/></Envelope>"));
    EXPECT_TRUE (fxtest::samePoints (pointsOf (engine.envelopes[1]), EnvelopeShape::defaultPoints()));

    // No element at all: nothing assigned, every envelope at its default.
    engine.setSource (volume, lfo1);
    engine.envelopes[2].setPoints (EnvelopeShape::pointsWithMidHandles ({ { 0.0f, 1.0f }, { 1.0f, 0.0f } }));
    // Called directly with null, the form a missing element takes. It must clear assignments and
    // envelopes just as a load does, so both are given non-default contents first.
    engine.readState (nullptr);
    EXPECT_EQ (engine.source (volume), 0);
    EXPECT_EQ (engine.rangeSource (volume, both), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (fxtest::samePoints (pointsOf (engine.envelopes[(size_t) i]), EnvelopeShape::defaultPoints())) << i;
    EXPECT_EQ (engine.writeState()->getNumChildElements(), 4);
}

TEST (ModulationState, WriteReadWriteThroughTheHostStateIsIdentical)
{
    ProcessorHarness a (rate, block);
    auto& engine = engineOf (a);
    // A fixed seed gives the same assignments and points on every run, so a failure can be
    // repeated.
    juce::Random random (97531);
    for (int slot = 0; slot < engine.getTargetCount(); slot += 1 + random.nextInt (3))
    {
        engine.setSource (slot, random.nextInt (12));
        // Inverts are set only where there is a source. An invert without one is not written, so
        // it would be lost on the way and the slot-by-slot comparison at the end would fail.
        engine.setInvert (slot, engine.source (slot) != 0 && random.nextBool());
        // Kinds 0 to 2 are the three range kinds and 3 leaves the range unassigned. For kind 0,
        // kind 1 gets a source as well, so some slots have two range calls behind them.
        const int kind = random.nextInt (4);
        if (kind < 3)
        {
            engine.setRangeSource (slot, kind, 1 + random.nextInt (11));
            engine.setRangeInvert (slot, kind, random.nextBool());
        }
        if (kind == 0)
            engine.setRangeSource (slot, 1, 1 + random.nextInt (11));
    }
    for (int i = 0; i < 4; ++i)
    {
        std::vector<EnvelopePoint> points;
        const int count = 2 + random.nextInt (30);
        // The points are random and not sorted by x. The final comparison therefore uses what the
        // engine holds after setPoints, not the points generated here.
        for (int k = 0; k < count; ++k)
            points.push_back ({ random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextFloat() / 3.0f });
        engine.envelopes[(size_t) i].setPoints (points);
    }

    const auto first = modulationOfHostState (a);
    // Two states without any target would also be equal, so this makes sure there is something to
    // compare.
    ASSERT_TRUE (first.contains ("<Target"));

    ProcessorHarness b (rate, block);
    loadThroughHostState (b, first);
    EXPECT_EQ (modulationOfHostState (b), first);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (fxtest::samePoints (pointsOf (engineOf (b).envelopes[(size_t) i]), pointsOf (engine.envelopes[(size_t) i]))) << i;
    // Equal text cannot reveal an assignment that both writes leave out. Comparing the two engines
    // slot by slot closes that gap.
    for (int slot = 0; slot < engine.getTargetCount(); ++slot)
    {
        ASSERT_EQ (engineOf (b).source (slot), engine.source (slot)) << slot;
        ASSERT_EQ (engineOf (b).invert (slot), engine.invert (slot)) << slot;
        for (int k = 0; k < 3; ++k)
        {
            ASSERT_EQ (engineOf (b).rangeSource (slot, k), engine.rangeSource (slot, k)) << slot;
            ASSERT_EQ (engineOf (b).rangeInvert (slot, k), engine.rangeInvert (slot, k)) << slot;
        }
    }
}
