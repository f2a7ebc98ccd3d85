/*
 * Checks the conversions between parameter values and their display texts in both directions,
 * using tables of literal inputs and expected results. One group turns a float into text, with a
 * unit or a side letter where the kind of value has one. The other parses typed text back to a
 * float, and a few values go through both to show that they survive the trip. The non-finite
 * helpers come after parsing and turn NaN and infinities into values inside a range. The tests
 * keep no state between them, so they can run in any order.
 */
#include "processor/ValueTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
struct TextCase { float value; const char* text; };

// std::to_string prints six decimals, so the row for -59.95f shows up in a failure message as
// "value -59.950001".
std::string describe (float value) { return "value " + std::to_string (value); }
} // namespace

TEST (ValueTexts, DecibelsToGainIsSilentAtAndBelowTheThreshold)
{
    struct Case { float dB; float gain; float tolerance; };
    // A tolerance of 0 demands the exact result, so silence has to be a true zero and not a very
    // small gain. The rows place the threshold between -59.95 and -59.9: the first is silent, the
    // second gives 10^(-59.9 / 20) = 0.0010116. NaN counts as silence too.
    const Case cases[] {
        { -60.0f, 0.0f, 0.0f },
        { -59.95f, 0.0f, 0.0f },
        { -200.0f, 0.0f, 0.0f },
        { -std::numeric_limits<float>::infinity(), 0.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f },
        { -59.9f, 0.0010116f, 1.0e-6f },
        { 0.0f, 1.0f, 0.0f },
        { 6.0f, 1.9953f, 1.0e-4f },
        { -6.0f, 0.5012f, 1.0e-4f },
        { -20.0f, 0.1f, 1.0e-6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.dB));
        EXPECT_NEAR (decibelsToGain (c.dB), c.gain, c.tolerance);
    }
}

TEST (ValueTexts, NumberTextsFollowTheirDecimalsAndUnits)
{
    // Zero decimals does not mean rounding to a whole number: 33.3 keeps its digit, while 30 is
    // written without a decimal point.
    const TextCase percent[] { { 30.0f, "30 %" }, { 33.3f, "33.3 %" }, { 0.0f, "0 %" }, { 100.0f, "100 %" } };
    for (const auto& c : percent)
        EXPECT_EQ (percentToText (c.value, 0, 0).toStdString(), c.text) << describe (c.value);

    // The float nearest to 12.345 lies slightly above it, so two decimals round up to 12.35.
    EXPECT_EQ (percentToText (12.345f, 0, 2), "12.35 %");

    struct UnitCase { float value; const char* unit; int decimals; const char* text; };
    // With a decimal count above zero the places are fixed and padded, so 4 becomes "4.00"; with
    // zero, 1999.9 keeps the digit it has.
    const UnitCase units[] {
        { 350.0f, "ms", 0, "350 ms" }, { 20.5f, "ms", 0, "20.5 ms" }, { 1999.9f, "ms", 0, "1999.9 ms" },
        { 4.0f, "s", 2, "4.00 s" }, { -0.3f, "dB", 1, "-0.3 dB" }, { 0.0f, "dB", 1, "0.0 dB" },
    };
    for (const auto& c : units)
        EXPECT_EQ (valueWithUnitToText (c.value, 0, c.unit, c.decimals).toStdString(), c.text) << describe (c.value);

    // The text turns to "-inf" between -59.95 and -59.9, where decibelsToGain becomes 0, so the
    // display and the audible gain agree on what is silent.
    const TextCase decibels[] {
        { -60.0f, "-inf dB" }, { -59.95f, "-inf dB" }, { -59.9f, "-59.9 dB" }, { 0.0f, "0.0 dB" }, { 6.0f, "6.0 dB" },
        { -12.04f, "-12.0 dB" },
    };
    for (const auto& c : decibels)
        EXPECT_EQ (decibelsToText (c.value).toStdString(), c.text) << describe (c.value);

    const TextCase twoDecimals[] { { 0.70710677f, "0.71" }, { 10.0f, "10.00" }, { 0.5f, "0.50" } };
    for (const auto& c : twoDecimals)
        EXPECT_EQ (twoDecimalsToText (c.value).toStdString(), c.text) << describe (c.value);

    const TextCase ratios[] { { 1.0f, "x1.00" }, { 0.35f, "x0.35" }, { 2.0f, "x2.00" } };
    for (const auto& c : ratios)
        EXPECT_EQ (ratioToText (c.value).toStdString(), c.text) << describe (c.value);
}

TEST (ValueTexts, TimeAndFrequencyChooseTheirUnitBeforeRounding)
{
    // The unit is picked from the unrounded value: 0.9996 s is below one second, so it is shown as
    // 999.6 ms rounded to "1000 ms" and not as "1.00 s". The float nearest to 1.505 lies just
    // below it, which is why it rounds down to 1.50.
    const TextCase times[] {
        { 0.02f, "20 ms" }, { 0.5f, "500 ms" }, { 0.999f, "999 ms" }, { 0.9996f, "1000 ms" },
        { 1.0f, "1.00 s" }, { 10.0f, "10.00 s" }, { 1.505f, "1.50 s" },
    };
    for (const auto& c : times)
        EXPECT_EQ (timeToText (c.value).toStdString(), c.text) << describe (c.value);

    // Both the unit and the number of decimals depend on the unrounded frequency. 9999 Hz is still
    // under 10 kHz, so it gets two decimals and reads "10.00 kHz", while 10000 Hz gets one and
    // reads "10.0 kHz".
    const TextCase frequencies[] {
        { 20.0f, "20 Hz" }, { 200.0f, "200 Hz" }, { 999.6f, "1000 Hz" }, { 1000.0f, "1.00 kHz" },
        { 4472.0f, "4.47 kHz" }, { 9999.0f, "10.00 kHz" }, { 10000.0f, "10.0 kHz" }, { 20000.0f, "20.0 kHz" },
    };
    for (const auto& c : frequencies)
        EXPECT_EQ (frequencyToText (c.value).toStdString(), c.text) << describe (c.value);
}

TEST (ValueTexts, PanRoundsToWholePercentBeforeChoosingTheSide)
{
    // Halves go to the even number: 0.5 and -0.5 become 0 and read as centre, and 2.5 becomes R2.
    // Rounding first avoids a text such as "L0" for -0.5.
    const TextCase pans[] {
        { 0.0f, "C" }, { 0.4f, "C" }, { -0.5f, "C" }, { 0.5f, "C" }, { 0.6f, "R1" }, { 2.5f, "R2" },
        { -37.4f, "L37" }, { 100.0f, "R100" }, { -100.0f, "L100" },
    };
    for (const auto& c : pans)
        EXPECT_EQ (panToText (c.value).toStdString(), c.text) << describe (c.value);
}

TEST (ValueTexts, ParsersReadTheirOwnTextsAndPlainNumbers)
{
    struct ParseCase { float (*parse) (const juce::String&); const char* text; float value; };
    // For pan the letter decides the sign and the number gives only the size, so "R-5" is 5 and
    // "L-5" is -5; without a letter the number keeps its own sign. A text with no digits gives 0,
    // even when a "k" is there to multiply by.
    const ParseCase cases[] {
        { textToPan, "L37", -37.0f }, { textToPan, " r 12.5 ", 12.5f }, { textToPan, "R-5", 5.0f },
        { textToPan, "L-5", -5.0f }, { textToPan, "-20", -20.0f }, { textToPan, "C", 0.0f },
        { textToPan, "R12", 12.0f },
        { textToFrequency, "2k", 2000.0f }, { textToFrequency, "1.5 kHz", 1500.0f }, { textToFrequency, "1.5K", 1500.0f },
        { textToFrequency, "440 Hz", 440.0f }, { textToFrequency, "k", 0.0f }, { textToFrequency, "1.50 kHz", 1500.0f },
        { textToRatio, "x1.25", 1.25f }, { textToRatio, "X1.25", 1.25f }, { textToRatio, "0.5", 0.5f },
        { textToRatio, "xx2", 2.0f }, { textToRatio, " x0.35 ", 0.35f },
        { leadingNumber, "30 %", 30.0f }, { leadingNumber, "  -12.5dB", -12.5f }, { leadingNumber, "dB", 0.0f },
        { leadingNumber, "2e2", 200.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("\"") + c.text + "\"");
        EXPECT_FLOAT_EQ (c.parse (c.text), c.value);
    }

    // Each text-making function's own output reads back to the value.
    EXPECT_FLOAT_EQ (textToPan (panToText (-37.0f)), -37.0f);
    // The value has to fit in the digits shown: 4470 prints as "4.47 kHz" and comes back whole,
    // whereas 4472 prints the same text and would return as 4470.
    EXPECT_FLOAT_EQ (textToFrequency (frequencyToText (4470.0f)), 4470.0f);
    EXPECT_FLOAT_EQ (textToRatio (ratioToText (1.25f)), 1.25f);
    // "-inf dB" parses to a real infinity and not to -60, which is why parsed values need the
    // replacement tested next.
    EXPECT_EQ (leadingNumber (decibelsToText (-60.0f)), -std::numeric_limits<float>::infinity());
}

TEST (ValueTexts, NonFiniteParsedValuesAreReplaced)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // The arguments after the value are the range's start, its end and the default: NaN becomes
    // the default, and each infinity becomes the end on its own side.
    EXPECT_EQ (replaceNonFiniteValue (nan, -60.0f, 6.0f, 0.0f), 0.0f);
    EXPECT_EQ (replaceNonFiniteValue (inf, -60.0f, 6.0f, 0.0f), 6.0f);
    EXPECT_EQ (replaceNonFiniteValue (-inf, -60.0f, 6.0f, 0.0f), -60.0f);
    EXPECT_EQ (replaceNonFiniteValue (123.0f, -60.0f, 6.0f, 0.0f), 123.0f) << "finite values are the range's job";

    const juce::NormalisableRange<float> range { 20.0f, 400.0f, 0.1f };

    // The framework's reading when no parser is given...
    const auto guardedDefault = guardNonFiniteParser ({}, range, 30.0f);
    EXPECT_EQ (guardedDefault ("nan"), 30.0f);
    // 1e999 is too large for a double, so it is read as infinity and lands on the upper end of the
    // range.
    EXPECT_EQ (guardedDefault ("1e999"), 400.0f);
    EXPECT_EQ (guardedDefault ("-INF"), 20.0f);
    EXPECT_EQ (guardedDefault ("55.5 Hz"), 55.5f);

    // ...and any other parser.
    const auto guardedPan = guardNonFiniteParser (textToPan, range, 30.0f);
    // The side letter is applied before the guard, so "Linf" is minus infinity and gives the start
    // of the range, 20.
    EXPECT_EQ (guardedPan ("Linf"), 20.0f);
    EXPECT_EQ (guardedPan ("Rnan"), 30.0f);
    EXPECT_EQ (guardedPan ("R50"), 50.0f);
}

TEST (ValueTexts, TextsIgnoreTheMaximumLength)
{
    // Each limit is shorter than the text it is passed with, for example 2 against the seven
    // characters of "-inf dB", so any truncation would show.
    EXPECT_EQ (decibelsToText (-60.0f, 2), "-inf dB");
    EXPECT_EQ (timeToText (0.25f, 1), "250 ms");
    EXPECT_EQ (frequencyToText (4472.0f, 3), "4.47 kHz");
    EXPECT_EQ (panToText (-37.0f, 1), "L37");
    EXPECT_EQ (ratioToText (1.0f, 1), "x1.00");
    EXPECT_EQ (twoDecimalsToText (0.5f, 1), "0.50");
    EXPECT_EQ (percentToText (100.0f, 2, 0), "100 %");
    EXPECT_EQ (valueWithUnitToText (350.0f, 2, "ms", 0), "350 ms");
}
