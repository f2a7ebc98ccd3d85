/*
 * Sets shimmer parameters in a real editor, ticks the page and compares the climb display's
 * partials, pass count and caption with worked-out ladders. Partial 0 is the source note, and each
 * later pass is the one before it shifted by the chosen interval and weakened by the shimmer
 * amount and filters. Nothing changes on the display until the tick, so each block follows the
 * same order of set, tick and check. The second test writes live values into the engine's targets,
 * past the knobs, to see which value the display follows.
 */
#include "editor/PageFixture.h"
#include "editor/pages/ShimmerClimb.h"
#include "processor/VelmoraFXProcessor.h"

#include <gtest/gtest.h>

// The SHIMMER tab's climb display in a real editor: the ladder it simulates from the shimmer's
// settings, its caption, and the live values it follows.

namespace
{
// The reference points into the editor owned by the fixture, so it must not outlive that fixture.
fxpanels::ShimmerClimb& climbOf (fxtest::PageFixture& t)
{
    auto* climb = t.harness.find<fxpanels::ShimmerClimb>();
    EXPECT_NE (climb, nullptr);
    return *climb;
}

struct Expected { float frequency, levelDb; int pass; };

// The size is asserted before any indexing, and a mismatch leaves only this helper. The level
// tolerance of 0.05 dB fits expected values that are rounded to one decimal.
void expectLadder (const fxpanels::ShimmerClimb& climb, std::initializer_list<Expected> expected)
{
    const auto& partials = climb.getPartials();
    ASSERT_EQ (partials.size(), expected.size());
    size_t i = 0;
    for (const auto& e : expected)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (partials[i].frequency, e.frequency, 0.01f);
        EXPECT_NEAR (partials[i].levelDb, e.levelDb, 0.05f);
        EXPECT_EQ (partials[i].pass, e.pass);
        ++i;
    }
}
} // namespace

TEST (ShimmerClimb, DefaultLadderAndTheAmountsThatChangeIt)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::shimmerTab);
    auto& climb = climbOf (t);
    ASSERT_TRUE (climb.isShowing());
    // Both start as true, so the check passes only if the display really reports false for itself
    // and its children. Clicks then go through to whatever lies beneath.
    bool self = true, children = true;
    climb.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    // +12 semitones double the frequency at each pass. The passes at -10.9 and -21.9 dB lie within
    // 30 dB and the one at -34.1 doesn't, hence the caption's 2.
    expectLadder (climb, { { 440.0f, 0.0f, 0 }, { 880.0f, -10.9f, 1 }, { 1760.0f, -21.9f, 2 }, { 3520.0f, -34.1f, 3 } });
    EXPECT_EQ (climb.getPartials()[3].parent, 2);
    EXPECT_EQ (climb.getCaption(), "PITCH +12   200 Hz - 7.00 kHz   2 PASSES WITHIN 30 dB");
    t.snapshot (climb, "shimmer-climb-default");
    t.snapshot (t.editor(), "shimmer-page");

    t.set ("reverbShimmer", 100.0f);
    t.tick();
    const auto& partials = climb.getPartials();
    // The source and five passes: 440 * 2^5 = 14080 Hz. The fifth is at -34.1 dB, so only four
    // count as within 30 dB.
    ASSERT_EQ (partials.size(), 6u);
    EXPECT_NEAR (partials.back().frequency, 14080.0f, 0.01f);
    EXPECT_EQ (partials.back().pass, 5);
    EXPECT_NEAR (partials.back().levelDb, -34.1f, 0.05f);
    EXPECT_EQ (climb.getPassesWithin30(), 4);

    // Two ratios split the gain and branch; partials of one pass within 1/240 octave merge.
    t.set ("reverbShimmer", 35.0f);
    t.set ("shimmerPitch", 6.0f);   // "-12 +12"
    t.tick();
    // Pass 1 gives 220 and 880 Hz, and both lead back to 440 Hz in pass 2, one up and one down.
    // Without merging there would be two partials here instead of one.
    int at440InPass2 = 0;
    for (const auto& p : climb.getPartials())
        if (p.pass == 2 && std::abs (p.frequency - 440.0f) < 1.0f)
        {
            ++at440InPass2;
            EXPECT_NEAR (p.levelDb, -26.4f, 0.1f);
        }
    EXPECT_EQ (at440InPass2, 1);

    t.set ("shimmerPitch", 4.0f);   // "+24"
    t.set ("shimmerHighCut", 2000.0f);
    t.tick();
    // This interval starts from 220 Hz instead of 440 and multiplies by four each time. Only the
    // pass at -12.0 dB is within 30 dB, so the caption has the singular PASS.
    expectLadder (climb, { { 220.0f, 0.0f, 0 }, { 880.0f, -12.0f, 1 }, { 3520.0f, -37.8f, 2 } });
    EXPECT_EQ (climb.getCaption(), "PITCH +24   200 Hz - 2.00 kHz   1 PASS WITHIN 30 dB");

    t.set ("shimmerPitch", 0.0f);   // "-12" climbs down from 440 Hz
    t.set ("shimmerHighCut", 7000.0f);
    t.tick();
    ASSERT_GE (climb.getPartials().size(), 2u);
    EXPECT_NEAR (climb.getPartials()[1].frequency, 220.0f, 0.01f);

    t.set ("reverbShimmer", 0.0f);
    t.tick();
    // Only the source note is left when nothing is fed back.
    EXPECT_EQ (climb.getPartials().size(), 1u);
    EXPECT_TRUE (climb.getCaption().endsWith ("   SHIMMER 0 - NO CLIMB"));

    // The amount is restored first, so the single partial below can only come from the reverb
    // being off.
    t.set ("reverbShimmer", 35.0f);
    t.set ("reverbOn", 0.0f);
    t.tick();
    EXPECT_EQ (climb.getPartials().size(), 1u);
    EXPECT_EQ (climb.getCaption(), "PITCH -12   200 Hz - 7.00 kHz   REVERB OFF");
    t.snapshot (climb, "shimmer-climb-reverb-off");
}

TEST (ShimmerClimb, FollowsLiveValuesAndRoundsTheIntervalAsTheAudioDoes)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::shimmerTab);
    auto& climb = climbOf (t);
    auto& engine = t.engine();

    auto* amount = engine.getTarget (engine.findTarget ("reverbShimmer"));
    ASSERT_NE (amount, nullptr);
    // A source other than 0 makes the display look at the live value, which runs from 0 to 1; 1.0
    // gives the same four passes as the knob at 100 in the test above.
    amount->source.store (1);
    amount->liveValue.store (1.0f);
    t.tick();
    EXPECT_EQ (climb.getPassesWithin30(), 4);   // the modulated 100 %, not the knob's 35
    amount->liveValue.store (-1.0f);            // no value published: the knob's own
    t.tick();
    EXPECT_EQ (climb.getPassesWithin30(), 2);
    // The source is cleared so that the amount is back on its knob while the interval is tested.
    amount->source.store (0);

    // Live values between two intervals, halves included: the display shows the interval the
    // reverb plays, the engine's legal value rounded by the processor's choice rounding.
    auto* pitch = engine.getTarget (engine.findTarget ("shimmerPitch"));
    ASSERT_NE (pitch, nullptr);
    pitch->source.store (1);
    // Dividing by 6 turns a choice index of 0 to 6 into the 0 to 1 range. The halves are included
    // because rounding rules differ there: 2.5 can become 2 or 3.
    for (const float plain : { 0.4f, 1.5f, 2.5f, 3.5f, 5.49f, 5.5f, 6.0f })
    {
        SCOPED_TRACE (plain);
        pitch->liveValue.store (plain / 6.0f);
        t.tick();
        // The expected index comes from the processor's own rounding instead of fixed numbers, so
        // display and audio can't drift apart unnoticed.
        const int heard = juce::jlimit (0, 6, VelmoraFXProcessor::choiceIndexOf (pitch->parameter->convertFrom0to1 (plain / 6.0f)));
        EXPECT_EQ (climb.getPitchIndex(), heard);
    }
    pitch->source.store (0);
}
