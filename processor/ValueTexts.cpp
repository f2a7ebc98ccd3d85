/*
 * Turns parameter values into display texts and typed texts back into values. The text functions
 * ignore the length limit, and those for time and frequency choose their unit by the size of the
 * value. The parsers handle any marker letter themselves and leave the digits to leadingNumber,
 * without limiting the result to a range; guardNonFiniteParser wraps such a parser to replace
 * non-finite results. The gain and the decibel text share one threshold, so "-inf dB" appears
 * exactly where the gain is 0.
 */
#include "processor/ValueTexts.h"

#include <cmath>

namespace
{
// A number with exactly `decimals` decimals; with 0 decimals the framework's short form (up to six
// significant digits, no trailing zeros).
juce::String numberText (float value, int decimals)
{
    return juce::String ((double) value, juce::jmax (0, decimals));
}

juce::String integerText (float value)
{
    return juce::String (juce::roundToInt (value));
}
} // namespace

float decibelsToGain (float dB) noexcept
{
    // Written as "not above" so that NaN is silence too.
    if (! (dB > silenceThresholdDecibels))
        return 0.0f;

    return std::pow (10.0f, 0.05f * dB);
}

//==============================================================================
juce::String percentToText (float value, int, int decimals)
{
    return numberText (value, decimals) + " %";
}

juce::String valueWithUnitToText (float value, int, const juce::String& unit, int decimals)
{
    return numberText (value, decimals) + " " + unit;
}

juce::String decibelsToText (float value, int)
{
    // Negated as in decibelsToGain, so NaN reads "-inf dB" as well.
    if (! (value > silenceThresholdDecibels))
        return "-inf dB";

    return numberText (value, 1) + " dB";
}

juce::String timeToText (float value, int)
{
    // The branch is chosen before rounding, so 0.9996 s reads "1000 ms".
    if (value < 1.0f)
        return integerText (value * 1000.0f) + " ms";

    return numberText (value, 2) + " s";
}

juce::String panToText (float value, int)
{
    // Rounded first, so that everything from -0.5 to 0.5 shows the centre.
    const auto percent = juce::roundToInt (value);

    if (percent == 0)
        return "C";

    // The letter carries the sign: -37.4 rounds to -37 and shows "L37", which textToPan reads back
    // as -37.
    return percent < 0 ? "L" + juce::String (-percent) : "R" + juce::String (percent);
}

juce::String frequencyToText (float value, int)
{
    // Unit and decimals are chosen before rounding, so 999.6 reads "1000 Hz" and 9999 reads "10.00
    // kHz", while 10000 reads "10.0 kHz".
    if (value >= 1000.0f)
        return numberText (value / 1000.0f, value < 10000.0f ? 2 : 1) + " kHz";

    return integerText (value) + " Hz";
}

juce::String ratioToText (float value, int)
{
    return "x" + numberText (value, 2);
}

juce::String twoDecimalsToText (float value, int)
{
    return numberText (value, 2);
}

//==============================================================================
float leadingNumber (const juce::String& text)
{
    return text.getFloatValue();
}

float textToPan (const juce::String& text)
{
    const auto trimmed = text.trim().toUpperCase();

    // The letter alone decides the side and a typed sign is dropped: "L-37" and "L37" both give
    // -37.
    if (trimmed.startsWithChar ('L'))
        return -std::abs (leadingNumber (trimmed.substring (1)));

    if (trimmed.startsWithChar ('R'))
        return std::abs (leadingNumber (trimmed.substring (1)));

    return leadingNumber (trimmed);
}

float textToFrequency (const juce::String& text)
{
    const auto trimmed = text.trim().toLowerCase();
    const auto number = leadingNumber (trimmed);

    return trimmed.containsChar ('k') ? number * 1000.0f : number;
}

float textToRatio (const juce::String& text)
{
    auto trimmed = text.trim().toLowerCase();

    // A loop, so that a doubled letter does no harm: "xx1.25" still gives 1.25.
    while (trimmed.startsWithChar ('x'))
        trimmed = trimmed.substring (1);

    return leadingNumber (trimmed);
}

float replaceNonFiniteValue (float parsedValue, float minimum, float maximum, float defaultValue) noexcept
{
    if (std::isnan (parsedValue))
        return defaultValue;

    if (std::isinf (parsedValue))
        return parsedValue > 0.0f ? maximum : minimum;

    return parsedValue;
}

TextToValueFunction guardNonFiniteParser (TextToValueFunction parser,
                                          const juce::NormalisableRange<float>& range,
                                          float defaultValue)
{
    // Replaced before wrapping, because calling an empty std::function would throw.
    if (parser == nullptr)
        parser = [] (const juce::String& text) { return leadingNumber (text); };

    // The limits are copied as plain numbers, since the returned function can outlive the range it
    // was built from.
    return [parser = std::move (parser), minimum = range.start, maximum = range.end, defaultValue] (const juce::String& text)
    {
        return replaceNonFiniteValue (parser (text), minimum, maximum, defaultValue);
    };
}
