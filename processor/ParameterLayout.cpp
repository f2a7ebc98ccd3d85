/*
 * Builds the plugin's parameter list from small pieces. Range and attribute builders describe how
 * a control travels and how its value becomes text and back; the make and add functions combine
 * them with an ID and a name and hand the finished parameter to the layout. Group functions add
 * one section each, and createParameterLayout calls the groups in sequence, so a parameter's host
 * position follows from call order alone. The two target tables drive the modulation runs, which
 * walk a range of indices and add parameters for each entry. Nothing here keeps state between
 * calls.
 */
#include "processor/ParameterLayout.h"

#include "modulation/ModulationParameters.h"
#include "processor/ShimmerPitchTable.h"
#include "processor/ValueTexts.h"

#include <cmath>

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this translation unit. The compiler rejects too many entries but fills
// a short list with null pointers, so recount after an edit. createParameterLayout addresses
// entries by number: 0-26 run from space to env4Rate, 27-30 are the pans, 31-34 the shimmer
// chorus, timbre, stereo and out controls, and 35-106 the rest from tail to env4Division.
const std::array<const char*, modulationTargetCount> modulationTargetIds {
    "space", "dry", "level1", "level2", "level3", "level4", "drift", "drift2", "drift3", "drift4",
    "loopSnap", "loopDarken", "loopStretch", "reverbShimmer", "reverbWidth",
    "lfo1Rate", "lfo2Rate", "lfo3Rate", "lfo4Rate", "lfo1Depth", "lfo2Depth", "lfo3Depth", "lfo4Depth",
    "env1Rate", "env2Rate", "env3Rate", "env4Rate", "pan1", "pan2", "pan3", "pan4",
    "shimmerChorus", "shimmerTimbre", "shimmerStereo", "shimmerOut",
    "tail", "fade", "loopBeats", "loopBeatsAmp", "loopSparkle",
    "reverbDecay", "reverbSize", "reverbDamping", "reverbPreDelay", "reverbLow", "reverbLowXover",
    "delayTime", "delayFeedback", "delayTone", "delayMix", "aquaDepth", "volume",
    "limiterThreshold", "limiterCeiling", "orbitSens", "orbitDelay", "orbitGap",
    "dryReverbMix", "dryDelayMix", "shimmerLowCut", "shimmerHighCut", "shimmerFilter",
    "lfo1Phase", "lfo1Skew", "lfo1Smooth", "lfo1Fade", "lfo2Phase", "lfo2Skew", "lfo2Smooth", "lfo2Fade",
    "lfo3Phase", "lfo3Skew", "lfo3Smooth", "lfo3Fade", "lfo4Phase", "lfo4Skew", "lfo4Smooth", "lfo4Fade",
    "inVolFloor", "inVolAttack", "inVolRelease", "inPitchLow", "inPitchHigh", "inPitchSmooth",
    "filtLow1", "filtHigh1", "filtQ1", "filtLow2", "filtHigh2", "filtQ2",
    "filtLow3", "filtHigh3", "filtQ3", "filtLow4", "filtHigh4", "filtQ4",
    "shimmerPitch", "shimmerVoices", "orbitRate",
    "lfo1Division", "lfo2Division", "lfo3Division", "lfo4Division",
    "env1Division", "env2Division", "env3Division", "env4Division"
};

// Entry n is the display name for ID n of the table above, and nothing checks the pairing: two
// swapped names still compile and mislabel the modulation parameters of both targets. A renamed
// parameter needs its text changed here too; entry 0, for example, repeats the name that space is
// created with.
const std::array<const char*, modulationTargetCount> modulationTargetNames {
    "Reverb Mix", "Dry", "Level 1", "Level 2", "Level 3", "Level 4", "Drift 1", "Drift 2", "Drift 3", "Drift 4",
    "Snap", "Darken", "Stretch", "Reverb Shimmer", "Reverb Width",
    "LFO1 Rate", "LFO2 Rate", "LFO3 Rate", "LFO4 Rate", "LFO1 Depth", "LFO2 Depth", "LFO3 Depth", "LFO4 Depth",
    "ENV1 Rate", "ENV2 Rate", "ENV3 Rate", "ENV4 Rate", "Pan 1", "Pan 2", "Pan 3", "Pan 4",
    "Shimmer Chorus", "Shimmer Chorus Timbre", "Shimmer Stereo", "Shimmer Out",
    "Tail", "Fade", "Beats", "Beats Amp", "Sparkle",
    "Reverb Decay", "Reverb Size", "Reverb Damping", "Reverb Pre-Delay", "Reverb Low Decay", "Reverb Low Crossover",
    "Delay Time", "Delay Feedback", "Delay Tone", "Delay Mix", "Aqua Depth", "Volume",
    "Limiter Threshold", "Limiter Ceiling", "Orbit Sens", "Orbit Delay", "Orbit Gap",
    "Dry Reverb Mix", "Dry Delay Mix", "Shimmer Low Cut", "Shimmer High Cut", "Shimmer Chorus Filter",
    "LFO1 Phase", "LFO1 Skew", "LFO1 Smooth", "LFO1 Fade", "LFO2 Phase", "LFO2 Skew", "LFO2 Smooth", "LFO2 Fade",
    "LFO3 Phase", "LFO3 Skew", "LFO3 Smooth", "LFO3 Fade", "LFO4 Phase", "LFO4 Skew", "LFO4 Smooth", "LFO4 Fade",
    "Input Vol Floor", "Input Vol Attack", "Input Vol Release", "Input Pitch Low", "Input Pitch High", "Input Pitch Smooth",
    "Filter 1 Low", "Filter 1 High", "Filter 1 Q", "Filter 2 Low", "Filter 2 High", "Filter 2 Q",
    "Filter 3 Low", "Filter 3 High", "Filter 3 Q", "Filter 4 Low", "Filter 4 High", "Filter 4 Q",
    "Shimmer Pitch", "Shimmer Voices", "Orbit Rate",
    "LFO1 Division", "LFO2 Division", "LFO3 Division", "LFO4 Division",
    "ENV1 Division", "ENV2 Division", "ENV3 Division", "ENV4 Division"
};

//==============================================================================
juce::ParameterID parameterId (const juce::String& id)
{
    // The second field is JUCE's version hint, which its Audio Unit wrapper uses when ordering
    // parameters. Setting it in one place keeps callers from passing differing values.
    return { id, 1 };
}

// JUCE maps a value to travel as proportion to the power of skew, so solving 0.5 = p^skew gives
// log 0.5 / log p, where p is the centre's linear position. For -60, 6 and -12, p is 48 / 66 =
// 0.727 and the skew about 2.18. The centre must lie strictly between the ends: at the minimum the
// skew becomes 0, and at the maximum the divisor is log 1 = 0.
float skewForCentre (float minimum, float maximum, float centre) noexcept
{
    return std::log (0.5f) / std::log ((centre - minimum) / (maximum - minimum));
}

// With this skew the upper part of the range gets most of the travel: 0 dB, the default of the
// level controls, sits at about 81 percent.
juce::NormalisableRange<float> decibelRange()
{
    return { -60.0f, 6.0f, 0.1f, skewForCentre (-60.0f, 6.0f, -12.0f) };
}

juce::NormalisableRange<float> percentRange()
{
    return { 0.0f, 100.0f, 0.1f };
}

// Sets no parser of its own, so makeFloatParameter wraps the framework's number reading for typed
// text.
juce::AudioParameterFloatAttributes decibelAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("dB")
        .withStringFromValueFunction ([] (float v, int length) { return decibelsToText (v, length); });
}

juce::AudioParameterFloatAttributes percentAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("%")
        .withStringFromValueFunction ([] (float v, int length) { return percentToText (v, length, 0); });
}

// For plain numbers with a unit. The lambda captures unit and decimals by value because the
// parameter calls it long after this function's arguments are gone; a reference capture would
// dangle.
juce::AudioParameterFloatAttributes unitAttributes (const juce::String& unit, int decimals)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (unit)
        .withStringFromValueFunction ([unit, decimals] (float v, int length)
                                      { return valueWithUnitToText (v, length, unit, decimals); });
}

juce::AudioParameterFloatAttributes timeAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("s")
        .withStringFromValueFunction ([] (float v, int length) { return timeToText (v, length); });
}

// Formatter and parser form a pair: a change to the text panToText writes has to be matched in
// textToPan, or a value shown to the user no longer reads back. There is no label, so the text has
// to say everything itself.
juce::AudioParameterFloatAttributes panAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int length) { return panToText (v, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return textToPan (text); });
}

// Brings its own parser, which must go on accepting whatever frequencyToText writes. The filter
// edges, the reverb crossover and the shimmer cuts share it.
juce::AudioParameterFloatAttributes frequencyAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("Hz")
        .withStringFromValueFunction ([] (float v, int length) { return frequencyToText (v, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return textToFrequency (text); });
}

// Used by the low decay control, whose value is a factor: 1.0 is the neutral ratio in the middle
// of its travel.
juce::AudioParameterFloatAttributes ratioAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("x")
        .withStringFromValueFunction ([] (float v, int length) { return ratioToText (v, length); })
        .withValueFromStringFunction ([] (const juce::String& text) { return textToRatio (text); });
}

juce::AudioParameterFloatAttributes qAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int length) { return twoDecimalsToText (v, length); });
}

//==============================================================================
std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const juce::String& id, const juce::String& name,
                                                             bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (parameterId (id), name, defaultValue);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue,
                                                               const juce::AudioParameterFloatAttributes& attributes)
{
    // The with-function returns a changed copy, so the caller's attributes stay as they were. The
    // guard is given the same range and default as the parameter itself, since these decide what a
    // non-finite entry turns into.
    const auto guarded = attributes.withValueFromStringFunction (
        guardNonFiniteParser (attributes.getValueFromStringFunction(), range, defaultValue));

    return std::make_unique<juce::AudioParameterFloat> (parameterId (id), name, range, defaultValue, guarded);
}

// The layout takes ownership of the new parameter and appends it, so the moment of this call fixes
// its host position. The same holds for the choice and float versions.
void addBoolParameter (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (makeBoolParameter (id, name, defaultValue));
}

// The parameter's value is the index into choices, and hosts see it scaled to 0..1. Reordering or
// inserting choices therefore changes what saved values mean: index 2 of seven is 2 / 6 = 0.333,
// but with an eighth choice it would be 2 / 7 = 0.286.
void addChoiceParameter (Layout& layout, const juce::String& id, const juce::String& name,
                         const juce::StringArray& choices, int defaultIndex)
{
    layout.add (makeChoiceParameter (id, name, choices, defaultIndex));
}

void addFloatParameter (Layout& layout, const juce::String& id, const juce::String& name,
                        juce::NormalisableRange<float> range, float defaultValue,
                        const juce::AudioParameterFloatAttributes& attributes)
{
    // The range arrived by value, so it can be moved on without touching the caller's copy. This
    // matters where one range object serves several parameters, as in the filter loop.
    layout.add (makeFloatParameter (id, name, std::move (range), defaultValue, attributes));
}

//==============================================================================
namespace
{
// Layers count from 1 in IDs and names, while OrbitEngine numbers them 0..3.
juce::String layerNumber (int layer)
{
    return juce::String (layer);
}

// Layer 1's freeze and drift IDs carry no number; every other per-layer ID does.
juce::String unnumberedFirstLayerId (const juce::String& prefix, int layer)
{
    // For drift this gives drift, drift2, drift3, drift4, the spelling the target table uses.
    return layer == 1 ? prefix : prefix + layerNumber (layer);
}

// Both ends are included, so 0 to 26 adds 27 parameters, one per entry. The indices must stay
// within 0..106, because operator[] on the arrays does no bounds check.
void addModEndRun (Layout& layout, int firstEntry, int lastEntry)
{
    for (int entry = firstEntry; entry <= lastEntry; ++entry)
        addModEndParameter (layout, modulationTargetIds[(size_t) entry], modulationTargetNames[(size_t) entry]);
}

// Works like addModEndRun, but each entry takes two host positions: 0 to 30 covers 31 entries and
// fills 62 places, 146-207.
void addModRangeRun (Layout& layout, int firstEntry, int lastEntry)
{
    for (int entry = firstEntry; entry <= lastEntry; ++entry)
        addModRangeParameters (layout, modulationTargetIds[(size_t) entry], modulationTargetNames[(size_t) entry]);
}

void addLayerAndSpectralParameters (Layout& layout)
{
    for (int layer = 1; layer <= 4; ++layer)
        addBoolParameter (layout, unnumberedFirstLayerId ("freeze", layer), "Freeze " + layerNumber (layer), false);

    // The stored value is the index: 0 for LAYER, 1 for REPLACE.
    addChoiceParameter (layout, "freezeMode", "Freeze Mode", { "LAYER", "REPLACE" }, 0);
    addFloatParameter (layout, "tail", "Tail", decibelRange(), 0.0f, decibelAttributes());
    // With 1 second at half travel the skew is about 0.3, which gives the short fades far more of
    // the control than a linear range would.
    addFloatParameter (layout, "fade", "Fade", { 0.02f, 10.0f, 0.001f, skewForCentre (0.02f, 10.0f, 1.0f) }, 1.5f,
                       timeAttributes());
    addFloatParameter (layout, "dry", "Dry", decibelRange(), 0.0f, decibelAttributes());

    // Drift and level alternate, layer by layer: positions 9 and 10 belong to layer 1, 11 and 12
    // to layer 2. Splitting this into two loops would reorder them.
    for (int layer = 1; layer <= 4; ++layer)
    {
        addFloatParameter (layout, unnumberedFirstLayerId ("drift", layer), "Drift " + layerNumber (layer),
                           percentRange(), 30.0f, percentAttributes());
        addFloatParameter (layout, "level" + layerNumber (layer), "Level " + layerNumber (layer),
                           decibelRange(), 0.0f, decibelAttributes());
    }

    const juce::NormalisableRange<float> unitRange { 0.0f, 1.0f, 0.001f };
    addFloatParameter (layout, "loopBeats", "Beats", unitRange, 0.0f);
    addFloatParameter (layout, "loopBeatsAmp", "Beats Amp", unitRange, 1.0f);
    addFloatParameter (layout, "loopSparkle", "Sparkle", unitRange, 0.0f);
    addFloatParameter (layout, "loopSnap", "Snap", unitRange, 0.0f);
    addFloatParameter (layout, "loopDarken", "Darken", unitRange, 0.0f);
    // The one control of this group that runs both ways, with its neutral-looking zero at mid
    // travel.
    addFloatParameter (layout, "loopStretch", "Stretch", { -1.0f, 1.0f, 0.001f }, 0.0f);
}

void addEffectParameters (Layout& layout)
{
    addBoolParameter (layout, "reverbOn", "Reverb On", true);
    addFloatParameter (layout, "space", "Reverb Mix", percentRange(), 30.0f, percentAttributes());
    addFloatParameter (layout, "reverbPreDelay", "Reverb Pre-Delay", { 0.0f, 200.0f, 0.1f }, 20.0f,
                       unitAttributes ("ms", 0));
    // Skew 0.42 puts about 4 s, the default, at half travel: 0.5^(1 / 0.42) = 0.192, and 0.2 +
    // 0.192 * 19.8 = 4.0.
    addFloatParameter (layout, "reverbDecay", "Reverb Decay", { 0.2f, 20.0f, 0.01f, 0.42f }, 4.0f,
                       unitAttributes ("s", 2));
    addFloatParameter (layout, "reverbDamping", "Reverb Damping", percentRange(), 40.0f, percentAttributes());
    addFloatParameter (layout, "reverbSize", "Reverb Size", percentRange(), 50.0f, percentAttributes());
    addFloatParameter (layout, "reverbWidth", "Reverb Width", percentRange(), 100.0f, percentAttributes());
    addFloatParameter (layout, "reverbShimmer", "Reverb Shimmer", percentRange(), 35.0f, percentAttributes());

    addBoolParameter (layout, "delayOn", "Delay On", false);
    // Skew 0.3 puts about 199 ms at half travel.
    addFloatParameter (layout, "delayTime", "Delay Time", { 1.0f, 2000.0f, 0.1f, 0.3f }, 350.0f,
                       unitAttributes ("ms", 0));
    addFloatParameter (layout, "delayFeedback", "Delay Feedback", percentRange(), 35.0f, percentAttributes());
    addFloatParameter (layout, "delayTone", "Delay Tone", percentRange(), 65.0f, percentAttributes());
    addFloatParameter (layout, "delayMix", "Delay Mix", percentRange(), 25.0f, percentAttributes());

    addBoolParameter (layout, "aquaOn", "Aqua On", false);
    addFloatParameter (layout, "aquaDepth", "Aqua Depth", percentRange(), 50.0f, percentAttributes());
    addFloatParameter (layout, "volume", "Volume", decibelRange(), 0.0f, decibelAttributes());
    // The limiter's switch is parameter 39, while its threshold and ceiling are 144 and 145.
    // Bringing them together would shift all positions in between.
    addBoolParameter (layout, "limiterOn", "Limiter On", true);
}

void addPanParameters (Layout& layout)
{
    for (int layer = 1; layer <= 4; ++layer)
        addFloatParameter (layout, "pan" + layerNumber (layer), "Pan " + layerNumber (layer),
                           { -100.0f, 100.0f, 0.1f }, 0.0f, panAttributes());
}

void addOrbitAndLimiterParameters (Layout& layout)
{
    addBoolParameter (layout, "orbit", "Orbit", false);
    // The order must match OrbitEngine::Mode, where round is 0 and newNote is 4.
    addChoiceParameter (layout, "orbitMode", "Orbit Mode", { "ROUND", "ONE SHOT", "TRIGGER", "ONSET", "NEW NOTE" }, 0);
    // The order must match the 0..6 choice that OrbitEngine::stepsPerBarForRate takes; the default
    // 2 is 1BAR.
    addChoiceParameter (layout, "orbitRate", "Orbit Rate", { "4BAR", "2BAR", "1BAR", "1/2D", "1/2", "1/4D", "1/4" }, 2);
    addFloatParameter (layout, "limiterThreshold", "Limiter Threshold", { -24.0f, 0.0f, 0.1f }, 0.0f,
                       unitAttributes ("dB", 1));
    addFloatParameter (layout, "limiterCeiling", "Limiter Ceiling", { -12.0f, 0.0f, 0.1f }, -0.3f,
                       unitAttributes ("dB", 1));
}

void addOrbitTriggerParameters (Layout& layout)
{
    addFloatParameter (layout, "orbitSens", "Orbit Sens", percentRange(), 70.0f, percentAttributes());
    // Skew 0.5 places a quarter of the range, 500 ms, at half travel.
    addFloatParameter (layout, "orbitDelay", "Orbit Delay", { 0.0f, 2000.0f, 1.0f, 0.5f }, 400.0f,
                       unitAttributes ("ms", 0));
    // Never below 50 ms; skew 0.4 puts about 748 ms at half travel.
    addFloatParameter (layout, "orbitGap", "Orbit Gap", { 50.0f, 4000.0f, 1.0f, 0.4f }, 200.0f,
                       unitAttributes ("ms", 0));
}

void addLayerSwitchAndFilterParameters (Layout& layout)
{
    // Mute and solo alternate per layer (211-218), and the second loop then adds six filter
    // parameters per layer, so layer 1 has 219-224 and layer 4 has 237-242.
    for (int layer = 1; layer <= 4; ++layer)
    {
        addBoolParameter (layout, "mute" + layerNumber (layer), "Mute " + layerNumber (layer), false);
        addBoolParameter (layout, "solo" + layerNumber (layer), "Solo " + layerNumber (layer), false);
    }

    // The edge ranges put the geometric mean of their ends at half travel.
    const juce::NormalisableRange<float> lowRange { 20.0f, 400.0f, 0.1f,
                                                    skewForCentre (20.0f, 400.0f, std::sqrt (20.0f * 400.0f)) };
    // Half travel is about 4.47 kHz here and about 89 Hz for the low edge.
    const juce::NormalisableRange<float> highRange { 1000.0f, 20000.0f, 1.0f,
                                                     skewForCentre (1000.0f, 20000.0f, std::sqrt (1000.0f * 20000.0f)) };
    const juce::NormalisableRange<float> qRange { 0.5f, 10.0f, 0.01f, skewForCentre (0.5f, 10.0f, 2.0f) };
    // About 0.7071, which lies between the range's 0.01 steps; snapping it to the range gives
    // 0.71.
    const auto butterworthQ = 1.0f / std::sqrt (2.0f);

    for (int layer = 1; layer <= 4; ++layer)
    {
        const auto n = layerNumber (layer);
        const auto name = "Filter " + n;

        addChoiceParameter (layout, "filtType" + n, name + " Type", { "FULL", "LOW CUT", "HIGH CUT", "BAND" }, 1);
        // Both edges start at the outer end of their range, 20 Hz and 20 kHz.
        addFloatParameter (layout, "filtLow" + n, name + " Low", lowRange, 20.0f, frequencyAttributes());
        addFloatParameter (layout, "filtHigh" + n, name + " High", highRange, 20000.0f, frequencyAttributes());
        addFloatParameter (layout, "filtQ" + n, name + " Q", qRange, butterworthQ, qAttributes());
        addBoolParameter (layout, "filtIn" + n, name + " In", true);
        addBoolParameter (layout, "filtOut" + n, name + " Out", false);
    }
}

void addDryMixAndShimmerParameters (Layout& layout)
{
    // OrbitEngine asks for this switch to be turned off through pauseOffRequest.
    addBoolParameter (layout, "orbitPause", "Orbit Pause", false);
    addFloatParameter (layout, "dryReverbMix", "Dry Reverb Mix", percentRange(), 30.0f, percentAttributes());
    addFloatParameter (layout, "dryDelayMix", "Dry Delay Mix", percentRange(), 25.0f, percentAttributes());
    addFloatParameter (layout, "reverbLow", "Reverb Low Decay", { 0.1f, 2.0f, 0.01f, skewForCentre (0.1f, 2.0f, 1.0f) },
                       1.0f, ratioAttributes());
    // The centre 158 is the rounded geometric mean of 50 and 500. The shimmer cuts below follow
    // the same pattern with 224 and 4900.
    addFloatParameter (layout, "reverbLowXover", "Reverb Low Crossover",
                       { 50.0f, 500.0f, 1.0f, skewForCentre (50.0f, 500.0f, 158.0f) }, 200.0f, frequencyAttributes());

    // The choices are the shimmer reverb's own pitch table, so the two can never disagree.
    addChoiceParameter (layout, "shimmerPitch", "Shimmer Pitch", shimmerPitchChoiceNames(), defaultShimmerPitchIndex);
    // The value is an index, not a voice count: 0 stands for 2 voices and 2 for 4.
    addChoiceParameter (layout, "shimmerVoices", "Shimmer Voices", { "2", "3", "4" }, 0);
    addFloatParameter (layout, "shimmerLowCut", "Shimmer Low Cut",
                       { 50.0f, 1000.0f, 1.0f, skewForCentre (50.0f, 1000.0f, 224.0f) }, 200.0f, frequencyAttributes());
    addFloatParameter (layout, "shimmerHighCut", "Shimmer High Cut",
                       { 2000.0f, 12000.0f, 10.0f, skewForCentre (2000.0f, 12000.0f, 4900.0f) }, 7000.0f,
                       frequencyAttributes());
    addFloatParameter (layout, "shimmerStereo", "Shimmer Stereo", percentRange(), 0.0f, percentAttributes());
    addFloatParameter (layout, "shimmerOut", "Shimmer Out", percentRange(), 0.0f, percentAttributes());
    addFloatParameter (layout, "shimmerChorus", "Shimmer Chorus", percentRange(), 0.0f, percentAttributes());
    addFloatParameter (layout, "shimmerTimbre", "Shimmer Chorus Timbre", percentRange(), 50.0f, percentAttributes());
    addFloatParameter (layout, "shimmerFilter", "Shimmer Chorus Filter", percentRange(), 60.0f, percentAttributes());
}
} // namespace

// The numbers beside the calls are 1-based host positions, and the last must equal parameterCount.
// Adding a control inside a group function counts as an insertion, because it moves every later
// group.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // This is the host order, which sessions, automation and stored states rely on: a new
    // parameter may only ever be appended.
    Layout layout;

    addLayerAndSpectralParameters (layout);      // 1-22
    addEffectParameters (layout);                // 23-39
    addModulationSourceParameters (layout);      // 40-105
    // Stops before the pans, entries 27-30, whose own parameters come next and whose end
    // parameters follow those.
    addModEndRun (layout, 0, 26);         // 106-132
    addPanParameters (layout);                   // 133-136
    addModEndRun (layout, 27, 30);        // 137-140
    addOrbitAndLimiterParameters (layout);       // 141-145
    // Covers entries 0-30 in one run, as the end parameters of both earlier runs are already in
    // place.
    addModRangeRun (layout, 0, 30);       // 146-207
    addOrbitTriggerParameters (layout);          // 208-210
    addLayerSwitchAndFilterParameters (layout);  // 211-242
    addDryMixAndShimmerParameters (layout);      // 243-256
    addModEndRun (layout, 31, 34);        // 257-260
    addModRangeRun (layout, 31, 34);      // 261-268
    addMacroParameter (layout);                  // 269
    // A new target needs its own runs after the last line. Raising 106 to 107 here would push the
    // range block from 342 to 343 and break stored positions.
    addModEndRun (layout, 35, 106);       // 270-341
    addModRangeRun (layout, 35, 106);     // 342-485

    return layout;
}
