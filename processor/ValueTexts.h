#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

/** Value texts and parsers of the float parameters, and the decibel convention that goes with them.

    Every value-to-text function takes the value in the parameter's own unit and the longest text
    the caller would like; none of them shortens its text, because a cut-off unit or sign reads as a
    different value. Every parser returns a value in the parameter's unit and may return a
    non-finite number for texts such as "nan" or "inf"; `guardNonFiniteParser` turns any parser
    into one that never does. All functions are pure and may be called from any thread. */

using ValueToTextFunction = std::function<juce::String (float value, int maximumStringLength)>;
using TextToValueFunction = std::function<float (const juce::String& text)>;

/** Levels at or below this are silence, both in the texts ("-inf dB") and in the gain. With the
    0.1 dB step of the decibel range, -60 dB is the only step value on the silent side. */
inline constexpr float silenceThresholdDecibels = -59.95f;

/** 10^(0.05 dB) in single precision; exactly 0 at -59.95 dB and below and for a value that is
    not a number. Allocates nothing: safe on the audio thread. */
[[nodiscard]] float decibelsToGain (float dB) noexcept;

//==============================================================================
// Value to text.

/** The value with the given decimals (as few as needed, up to six significant digits, when
    decimals is 0), then " %". */
[[nodiscard]] juce::String percentToText (float value, int maximumStringLength, int decimals);

/** The value with the given decimals (as few as needed when decimals is 0), a blank and the unit. */
[[nodiscard]] juce::String valueWithUnitToText (float value, int maximumStringLength,
                                                const juce::String& unit, int decimals);

/** "-inf dB" at -59.95 dB and below, otherwise one decimal and " dB". */
[[nodiscard]] juce::String decibelsToText (float value, int maximumStringLength = 0);

/** Whole milliseconds below 1 s ("20 ms"), otherwise seconds with two decimals ("1.50 s"). */
[[nodiscard]] juce::String timeToText (float value, int maximumStringLength = 0);

/** "C" for the centre, "L37" or "R12" for whole percent to one side. */
[[nodiscard]] juce::String panToText (float value, int maximumStringLength = 0);

/** Whole hertz below 1 kHz ("440 Hz"), kilohertz with two decimals below 10 kHz ("4.47 kHz") and
    with one from there on ("20.0 kHz"). */
[[nodiscard]] juce::String frequencyToText (float value, int maximumStringLength = 0);

/** "x" and the factor with two decimals ("x1.00"). */
[[nodiscard]] juce::String ratioToText (float value, int maximumStringLength = 0);

/** The value with two decimals and no unit ("0.71"). */
[[nodiscard]] juce::String twoDecimalsToText (float value, int maximumStringLength = 0);

//==============================================================================
// Text to value.

/** The leading number of the text, as the framework's own parser reads it: white space, sign,
    digits, decimal point and exponent, or the words inf and nan; 0 without a leading number. */
[[nodiscard]] float leadingNumber (const juce::String& text);

/** Reads "L37" as -37, "R12" as 12, "C" and other texts by their leading number. */
[[nodiscard]] float textToPan (const juce::String& text);

/** Reads "1.5 kHz", "2k" (kilohertz wherever a "k" appears) and "440 Hz". */
[[nodiscard]] float textToFrequency (const juce::String& text);

/** Reads "x1.25", "X1.25" and "1.25". */
[[nodiscard]] float textToRatio (const juce::String& text);

/** A parsed value that is not finite becomes a safe value of the parameter: not-a-number its
    default, +infinity its maximum, -infinity its minimum. Finite values pass unchanged (the
    parameter limits them to its range itself). */
[[nodiscard]] float replaceNonFiniteValue (float parsedValue, float minimum, float maximum,
                                           float defaultValue) noexcept;

/** Wraps a parser (the framework's leading-number reading when `parser` is empty) so that a typed
    text never yields a non-finite parameter value; see `replaceNonFiniteValue`. */
[[nodiscard]] TextToValueFunction guardNonFiniteParser (TextToValueFunction parser,
                                                        const juce::NormalisableRange<float>& range,
                                                        float defaultValue);
