/*
 * Pins the wording of the parameter text functions and the order of the choice lists. The first
 * test runs tables of value and expected text through each formatter, and the second checks list
 * sizes, chosen positions and the ids built for LFO parameters.
 */
#include "modulation/ModulationParameters.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct TextCase { float value; const char* text; };

// Added to a failure message so it shows which table row broke, as the loops carry no row index.
std::string describe (float value) { return "value " + std::to_string (value); }
} // namespace

TEST (ModulationParameterTexts, EachTextFunctionMatchesItsExamples)
{
    const TextCase fractions[] { { 0.5f, "50 %" }, { 0.333f, "33 %" }, { 1.0f, "100 %" }, { 0.0f, "0 %" }, { 0.1f, "10 %" } };
    for (const auto& c : fractions)
        EXPECT_EQ (fractionPercentText (c.value).toStdString(), c.text) << describe (c.value);

    // Two decimals below 10 Hz, one from 10 Hz up.
    const TextCase hertz[] { { 1.0f, "1.00 Hz" }, { 0.01f, "0.01 Hz" }, { 9.99f, "9.99 Hz" }, { 10.0f, "10.0 Hz" },
                             { 12.5f, "12.5 Hz" }, { 50.0f, "50.0 Hz" } };
    for (const auto& c : hertz)
        EXPECT_EQ (hertzText (c.value).toStdString(), c.text) << describe (c.value);

    // A whole number of milliseconds loses its decimal from 10 ms up, yet 20.5 keeps it; 1000 ms
    // switches to seconds.
    const TextCase times[] { { 5.0f, "5.0 ms" }, { 0.1f, "0.1 ms" }, { 10.0f, "10 ms" }, { 20.5f, "20.5 ms" },
                             { 250.0f, "250 ms" }, { 1000.0f, "1.00 s" }, { 1500.0f, "1.50 s" }, { 5000.0f, "5.00 s" } };
    for (const auto& c : times)
        EXPECT_EQ (msOrSecondsText (c.value).toStdString(), c.text) << describe (c.value);

    // Octaves count from -2, so 60 gives 60 / 12 - 2 = 3, hence C3. A fraction goes to the nearest
    // note (69.4 to 69, A3), and values outside 0 to 127 give an empty text.
    const TextCase notes[] { { 36.0f, "C1" }, { 60.0f, "C3" }, { 84.0f, "C5" }, { 61.0f, "C#3" }, { 12.0f, "C-1" },
                             { 108.0f, "C7" }, { 0.0f, "C-2" }, { 127.0f, "G8" }, { 69.4f, "A3" }, { -1.0f, "" },
                             { 128.0f, "" } };
    for (const auto& c : notes)
        EXPECT_EQ (noteNameText (c.value).toStdString(), c.text) << describe (c.value);

    // A host asking for a short text still gets the whole of it.
    EXPECT_EQ (msOrSecondsText (1500.0f, 2), "1.50 s");
    EXPECT_EQ (hertzText (12.5f, 1), "12.5 Hz");
}

TEST (ModulationParameterTexts, ChoiceListsKeepTheirStoredOrder)
{
    // Stored states keep division indices, so these positions must never move.
    const auto lfo = lfoDivisionChoices();
    ASSERT_EQ (lfo.size(), 21);
    EXPECT_EQ (lfo[0], "16BAR");
    EXPECT_EQ (lfo[5], "1/2D");
    EXPECT_EQ (lfo[13], "1/8");
    EXPECT_EQ (lfo[20], "1/64");

    const auto env = envelopeDivisionChoices();
    // Indices are not interchangeable between the two lists: "1/8" is 13 for the LFO but 10 here.
    ASSERT_EQ (env.size(), 13);
    EXPECT_EQ (env[5], "1/2T");
    EXPECT_EQ (env[10], "1/8");
    EXPECT_EQ (env[12], "1/16");

    // Comparing the joined text catches a moved, renamed, added or dropped entry at once.
    EXPECT_EQ (lfoShapeChoices().joinIntoString (","), "SINE,SAW,SQUARE,TRIANGLE,DRIFT,CHAOS,BOUNCE,STAIRS,EXP,LOG,S&H");
    EXPECT_EQ (makeTrigModeChoices().joinIntoString (","), "FREE,RETRIG,ONE SHOT");

    // The index counts from 0 but the id from 1.
    EXPECT_EQ (lfoParamId (0, "Rate"), "lfo1Rate");
    EXPECT_EQ (lfoParamId (3, "Bipolar"), "lfo4Bipolar");
}
