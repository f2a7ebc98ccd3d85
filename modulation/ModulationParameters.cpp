/*
 * Builds the host parameters of the modulation sources, target ranges and macro, and formats their
 * values for display. Each builder appends to the layout it is given, so the order of statements
 * and loops here is the order in which parameters are created. Ids and display names are put
 * together from a prefix, a number counted from one where there are several sources, and a suffix.
 * Choice parameters start at an index into the lists further down, so the lists and those default
 * indices have to change together.
 */
#include "modulation/ModulationParameters.h"

#include "processor/ParameterLayout.h"
#include "processor/ValueTexts.h"

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

namespace
{
// Joins a unit label to a text function. The function pointer is captured by value, so the
// attributes hold no reference to this call's arguments. The wrapper passes the length explicitly
// because default arguments are lost when a function is called through a pointer.
juce::AudioParameterFloatAttributes textAttributes (const juce::String& label,
                                                    juce::String (*toText) (float, int))
{
    return juce::AudioParameterFloatAttributes()
        .withLabel (label)
        .withStringFromValueFunction ([toText] (float v, int length) { return toText (v, length); });
}

juce::AudioParameterFloatAttributes fractionPercentAttributes() { return textAttributes ("%", fractionPercentText); }
juce::AudioParameterFloatAttributes twoDecimalsAttributes()     { return textAttributes ({}, twoDecimalsToText); }
juce::AudioParameterFloatAttributes hertzAttributes()           { return textAttributes ("Hz", hertzText); }
juce::AudioParameterFloatAttributes millisecondAttributes()     { return textAttributes ("ms", msOrSecondsText); }

// An interval of 0 means values are not snapped to steps. A skew of 1 is linear, and one below 1
// gives the low values more of the control's travel.
juce::NormalisableRange<float> continuousRange (float minimum, float maximum, float skew = 1.0f)
{
    return { minimum, maximum, 0.0f, skew };
}

juce::NormalisableRange<float> centredRange (float minimum, float maximum, float centre)
{
    // The centre only shapes the skew; the limits stay as given and the range remains stepless.
    return continuousRange (minimum, maximum, skewForCentre (minimum, maximum, centre));
}

void addLfoParameters (Layout& layout, int lfoIndex)
{
    // The trailing space separates the prefix from the control's name: index 2 gives "LFO3 Rate".
    const auto name = "LFO" + juce::String (lfoIndex + 1) + " ";
    const auto id = [lfoIndex] (const char* suffix) { return lfoParamId (lfoIndex, suffix); };

    addChoiceParameter (layout, id ("Shape"), name + "Shape", lfoShapeChoices(), 0);
    addFloatParameter (layout, id ("Rate"), name + "Rate", centredRange (0.01f, 50.0f, 2.0f), 1.0f, hertzAttributes());
    addBoolParameter (layout, id ("Sync"), name + "BPM", false);
    // Index 13 counts from zero and selects "1/8" in the LFO list.
    addChoiceParameter (layout, id ("Division"), name + "Division", lfoDivisionChoices(), 13);
    addFloatParameter (layout, id ("Depth"), name + "Depth", continuousRange (0.0f, 1.0f), 1.0f,
                       fractionPercentAttributes());
    addFloatParameter (layout, id ("Phase"), name + "Phase", continuousRange (0.0f, 1.0f), 0.0f,
                       twoDecimalsAttributes());
    addFloatParameter (layout, id ("Smooth"), name + "Smooth", continuousRange (0.0f, 1.0f), 0.1f,
                       fractionPercentAttributes());
    addFloatParameter (layout, id ("Skew"), name + "Skew", continuousRange (0.0f, 1.0f), 0.5f,
                       twoDecimalsAttributes());
    // With skew 0.4 the middle of the travel is 10 * 0.5^(1 / 0.4), about 1.77 s, so short fades
    // get finer control.
    addFloatParameter (layout, id ("Fade"), name + "Fade", continuousRange (0.0f, 10.0f, 0.4f), 0.0f,
                       textAttributes ("s", timeToText));
    addChoiceParameter (layout, id ("Trig"), name + "Trig", makeTrigModeChoices(), 0);
    addBoolParameter (layout, id ("Bipolar"), name + "Bipolar", false);
}

void addEnvelopeParameters (Layout& layout, int envelopeIndex)
{
    // Ids and names share this one-based number: index 0 gives the id "env1Rate" and the name
    // "ENV1 Rate".
    const auto number = juce::String (envelopeIndex + 1);
    const auto id = "env" + number;
    const auto name = "ENV" + number + " ";

    addFloatParameter (layout, id + "Rate", name + "Rate", centredRange (0.01f, 20.0f, 1.0f), 1.0f, hertzAttributes());
    addBoolParameter (layout, id + "Sync", name + "BPM", false);
    // Index 10 is "1/8" here, the same default division as the LFOs but at another position,
    // because this list is shorter.
    addChoiceParameter (layout, id + "Division", name + "Division", envelopeDivisionChoices(), 10);
    addChoiceParameter (layout, id + "Trig", name + "Trig", makeTrigModeChoices(), 0);
}

void addFollowerParameters (Layout& layout)
{
    const auto noteAttributes = textAttributes ({}, noteNameText);

    // The lambda fixes the unit and one decimal, fitting a four-argument function to the
    // two-argument pointer. It must stay without captures, or it no longer converts to that
    // pointer.
    addFloatParameter (layout, "inVolFloor", "Input Vol Floor", { -90.0f, -12.0f, 0.1f }, -60.0f,
                       textAttributes ("dB", [] (float v, int length) { return valueWithUnitToText (v, length, "dB", 1); }));
    addFloatParameter (layout, "inVolAttack", "Input Vol Attack", centredRange (0.1f, 500.0f, 20.0f), 10.0f,
                       millisecondAttributes());
    addFloatParameter (layout, "inVolRelease", "Input Vol Release", centredRange (5.0f, 5000.0f, 300.0f), 250.0f,
                       millisecondAttributes());
    // A step of 1 keeps both pitch limits on whole semitones. The defaults 36 and 84 read "C1" and
    // "C5".
    addFloatParameter (layout, "inPitchLow", "Input Pitch Low", { 12.0f, 108.0f, 1.0f }, 36.0f, noteAttributes);
    addFloatParameter (layout, "inPitchHigh", "Input Pitch High", { 12.0f, 108.0f, 1.0f }, 84.0f, noteAttributes);
    addFloatParameter (layout, "inPitchSmooth", "Input Pitch Smooth", centredRange (0.0f, 2000.0f, 100.0f), 50.0f,
                       millisecondAttributes());
}
} // namespace

//==============================================================================
void addModulationSourceParameters (Layout& layout)
{
    // All eleven controls of one LFO are added before those of the next, and the envelopes and
    // followers come after the last LFO.
    for (int lfo = 0; lfo < 4; ++lfo)
        addLfoParameters (layout, lfo);

    for (int envelope = 0; envelope < 4; ++envelope)
        addEnvelopeParameters (layout, envelope);

    addFollowerParameters (layout);
}

void addModEndParameter (Layout& layout, const juce::String& id, const juce::String& name)
{
    addFloatParameter (layout, "modEnd_" + id, name + " Mod Range", continuousRange (0.0f, 1.0f), 1.0f,
                       twoDecimalsAttributes());
}

void addModRangeParameters (Layout& layout, const juce::String& id, const juce::String& name)
{
    // The defaults 0 and 1 together span the target's whole normalised scale.
    addFloatParameter (layout, "modRangeStart_" + id, name + " Range Start", continuousRange (0.0f, 1.0f), 0.0f,
                       twoDecimalsAttributes());
    addFloatParameter (layout, "modRangeEnd_" + id, name + " Range End", continuousRange (0.0f, 1.0f), 1.0f,
                       twoDecimalsAttributes());
}

void addMacroParameter (Layout& layout)
{
    addFloatParameter (layout, "macro", "Macro", continuousRange (0.0f, 1.0f), 0.0f, fractionPercentAttributes());
}

juce::String lfoParamId (int lfoIndex, const juce::String& suffix)
{
    return "lfo" + juce::String (lfoIndex + 1) + suffix;
}

// Builds a choice parameter without adding it to a layout; the caller owns the result. The default
// index counts from zero into the given choices.
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter (const juce::String& id, const juce::String& name,
                                                                 const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (parameterId (id), name, choices, defaultIndex);
}

// LFOs and envelopes share this list, and both default to index 0, "FREE", so a change to it
// affects both.
juce::StringArray makeTrigModeChoices()
{
    return { "FREE", "RETRIG", "ONE SHOT" };
}

// The entries are not sorted by length: "1/2T" stands before "1/2" although a triplet is shorter.
// An index therefore can't be compared as if it were a duration.
juce::StringArray lfoDivisionChoices()
{
    return { "16BAR", "8BAR", "4BAR", "2BAR", "1BAR", "1/2D", "1/2T", "1/2", "1/4D", "1/4T", "1/4",
             "1/8D", "1/8T", "1/8", "1/16D", "1/16T", "1/16", "1/32T", "1/32", "1/64T", "1/64" };
}

// Indices are not interchangeable with the LFO list: "1/4" is 8 here and 10 there. The two agree
// only up to "1BAR", index 4.
juce::StringArray envelopeDivisionChoices()
{
    return { "16BAR", "8BAR", "4BAR", "2BAR", "1BAR", "1/2T", "1/2", "1/4T", "1/4", "1/8T", "1/8", "1/16T", "1/16" };
}

juce::StringArray lfoShapeChoices()
{
    return { "SINE", "SAW", "SQUARE", "TRIANGLE", "DRIFT", "CHAOS", "BOUNCE", "STAIRS", "EXP", "LOG", "S&H" };
}

//==============================================================================
juce::String fractionPercentText (float value, int)
{
    // Rounding affects the text alone: a value of 0.126 shows as "13 %" while the parameter keeps
    // its exact value.
    return juce::String (juce::roundToInt (value * 100.0f)) + " %";
}

juce::String hertzText (float value, int)
{
    // The unrounded value picks the number of decimals, so 9.996 still gets two and reads "10.00
    // Hz".
    return juce::String ((double) value, value < 10.0f ? 2 : 1) + " Hz";
}

juce::String msOrSecondsText (float value, int)
{
    if (value < 1000.0f)
        return juce::String ((double) value, value < 10.0f ? 1 : 0) + " ms";

    // Values from 1000 ms up are scaled to seconds here: 5000 gives "5.00 s".
    return juce::String ((double) (value * 0.001f), 2) + " s";
}

juce::String noteNameText (float value, int)
{
    static const char* const noteNames[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Rounding comes before the range check, so 127.4 counts as note 127 and still gets a name.
    const auto note = juce::roundToInt (value);

    // The check also protects the array lookup, since a negative note would give a negative
    // remainder. Within range, 61 gives remainder 1 and 61 / 12 - 2 = 3, so "C#3"; note 0 gives
    // "C-2".
    if (note < 0 || note > 127)
        return {};

    // Middle C (60) is in octave 3.
    return juce::String (noteNames[note % 12]) + juce::String (note / 12 - 2);
}
