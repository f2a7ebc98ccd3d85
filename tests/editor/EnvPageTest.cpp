/*
 * Drives the ENV page with clicks, parameter writes and audio runs, then reads back its controls,
 * texts and rendered pixels. Each test builds a fresh fixture, so nothing it changes carries over
 * to the next. After a write to a parameter or the engine the tests usually call tick() before
 * reading, because that is when the page takes such changes in. Selecting an envelope and choosing
 * a ready curve have to show without that tick. Envelope indices count from 0, so index 2 is ENV
 * 3.
 */
#include "editor/PageFixture.h"
#include "editor/FXKnob.h"
#include "editor/FXTheme.h"
#include "editor/pages/EnvPage.h"
#include "support/EnvelopePoints.h"

#include <gtest/gtest.h>
#include <limits>

// The ENV page in a real editor on a real processor: the envelope selector and each envelope's
// controls, the ready curves, the follower meters and their texts, and the pitch follower that
// runs while the page shows.

namespace
{
using fxpanels::EnvPage;

// The base class has built the editor on the ENV tab by the time this constructor's body runs, so
// the page can be fetched there and kept for the whole test.
struct EnvFixture : fxtest::PageFixture
{
    EnvFixture() : fxtest::PageFixture (VelmoraFXEditor::envTab)
    {
        page = editor().getEnvPage();
    }

    EnvPage* page = nullptr;
};

// The largest difference in any one channel, not the sum: (10, 20, 30) against (12, 20, 25) gives
// 5. Alpha is ignored.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}
} // namespace

TEST (EnvPage, LayoutAndASnapshot)
{
    FX_REQUIRE_DISPLAY();
    EnvFixture t;
    // Fatal checks first: the rest dereferences the page, and the bounds below hold for a page of
    // exactly 818 x 456.
    ASSERT_NE (t.page, nullptr);
    ASSERT_TRUE (t.page->isVisible());
    ASSERT_EQ (t.page->getWidth(), 818);
    ASSERT_EQ (t.page->getHeight(), 456);

    using R = juce::Rectangle<int>;
    auto& s = t.page->getSection (0);
    struct Row { const char* what; juce::Component* c; R bounds; };
    // RATE and RATE (division) share one rectangle, since BPM decides which of the two shows. The
    // selector buttons form a 2 x 2 grid, 88 pixels from column to column and 34 from row to row.
    const Row rows[] {
        { "ENV 1", &t.page->getEnvButton (0), { 10, 12, 82, 26 } },
        { "ENV 2", &t.page->getEnvButton (1), { 98, 12, 82, 26 } },
        { "ENV 3", &t.page->getEnvButton (2), { 10, 46, 82, 26 } },
        { "ENV 4", &t.page->getEnvButton (3), { 98, 46, 82, 26 } },
        { "RATE", s.rate.get(), { 195, 8, 58, 68 } },
        { "RATE (division)", s.division.get(), { 195, 8, 58, 68 } },
        { "BPM", s.bpm.get(), { 270, 22, 72, 24 } },
        { "TRIG", &s.trig, { 358, 22, 110, 24 } },
        { "SHAPE", &t.page->getShapeButton(), { 482, 21, 84, 26 } },
        { "editor", &t.page->getEnvelopeEditor(), { 0, 92, 818, 263 } },
        { "FLOOR", &t.page->getFollowerKnob (EnvPage::floorKnob), { 8, 387, 54, 63 } },
        { "LOW", &t.page->getFollowerKnob (EnvPage::lowKnob), { 421, 387, 54, 63 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (row.c->getBounds(), row.bounds);
    }
    // The pitch follower's block repeats the volume follower's 413 pixels further right: 176
    // becomes 589 here, and 12 becomes 425 for the markers sampled below.
    EXPECT_EQ (t.page->getVolumeMeterArea(), R (176, 397, 215, 43));
    EXPECT_EQ (t.page->getPitchMeterArea(), R (589, 397, 215, 43));

    const auto image = t.snapshot (*t.page, "env-page");
    // The header markers in the followers' colours; the empty meters' tracks.
    EXPECT_LE (colourDistance (image.getPixelAt (12, 378), fx::sourceColour (ModulationSource::inputVolume)), 2);
    EXPECT_LE (colourDistance (image.getPixelAt (425, 378), fx::sourceColour (ModulationSource::inputPitch)), 2);
}

TEST (EnvPage, TheSelectorShowsOneEnvelopesControlsAndCurve)
{
    FX_REQUIRE_DISPLAY();
    EnvFixture t;
    auto& page = *t.page;
    for (int n = 0; n < EnvPage::numEnvelopes; ++n)
    {
        SCOPED_TRACE (n);
        auto& button = page.getEnvButton (n);
        EXPECT_EQ (button.getButtonText(), "ENV " + juce::String (n + 1));
        EXPECT_EQ (button.getTooltip(), "ENV " + juce::String (n + 1) + ": show this envelope's curve, RATE, BPM and TRIG.");
        // One shared, nonzero group id makes the four buttons exclusive: switching one on switches
        // the others off.
        EXPECT_EQ (button.getRadioGroupId(), 0x454E56);
        EXPECT_EQ (button.findColour (juce::ToggleButton::tickColourId), fx::sourceColour (n + 5));
        EXPECT_EQ (button.getToggleState(), n == 0);
        auto& s = page.getSection (n);
        EXPECT_EQ (s.rate->getParameterID(), "env" + juce::String (n + 1) + "Rate");
        EXPECT_EQ (s.division->getParameterID(), "env" + juce::String (n + 1) + "Division");
        EXPECT_EQ (s.rate->slider.getTooltip(), "RATE: how fast the curve runs, 0.01-20 Hz.");
        EXPECT_EQ (s.division->slider.getTooltip(), "RATE: a division of the host's tempo (BPM on), from 16 bars to 1/16.");
        EXPECT_EQ (s.trig.getNumItems(), 3);
        EXPECT_EQ (s.trig.getItemText (2), "ONE SHOT");
    }
    EXPECT_EQ (page.getShapeButton().getTooltip(), "A ready curve for this ENV");
    EXPECT_EQ (page.getEnvelopeEditor().getTooltip(),
               "Drag a point or a round handle (bends the segment). Double-click: add / remove a point, straighten a segment. "
               "Ctrl-drag an end: both ends. With BPM the points snap to 1/16 (Alt: free).");

    // Every knob of the page takes MIDI learn and modulation once the editor is built.
    const auto& learnable = t.editor().getLearnableKnobs();
    for (auto* knob : page.getLearnableKnobs())
    {
        SCOPED_TRACE (knob->getParameterID());
        EXPECT_GE (knob->learnIndex, 0);
        EXPECT_NE (knob->getModulationEngine(), nullptr);
        EXPECT_NE (std::find (learnable.begin(), learnable.end(), knob), learnable.end());
    }
    // The loop can't notice a knob that dropped out of the page's list, so the count is pinned
    // too.
    EXPECT_EQ (page.getLearnableKnobs().size(), 14u);

    // ENV 3 with BPM on: ENV 1's controls hide, ENV 3's division knob shows, the editor edits ENV 3.
    t.set ("env3Sync", 1.0f);
    t.engine().envelopes[2].setPoints (EnvPage::readyCurve (5));
    // No tick follows, so the click itself has to bring in ENV 3's BPM state and its curve.
    t.mouse().click (page.getEnvButton (2));
    EXPECT_EQ (page.getSelectedEnvelope(), 2);
    EXPECT_FALSE (page.getEnvButton (0).getToggleState());
    auto& first = page.getSection (0);
    // The casts give the braced list one element type; the controls are of different classes and
    // deduction would fail without them.
    for (auto* c : { (juce::Component*) first.rate.get(), (juce::Component*) first.division.get(), (juce::Component*) first.bpm.get(), (juce::Component*) &first.trig })
        EXPECT_FALSE (c->isVisible());
    auto& third = page.getSection (2);
    EXPECT_FALSE (third.rate->isVisible());
    EXPECT_TRUE (third.division->isVisible());
    EXPECT_TRUE (third.bpm->isVisible() && third.trig.isVisible());
    EXPECT_EQ (page.getEnvelopeEditor().getSelectedEnvelope(), 2);
    EXPECT_EQ (page.getEnvelopeEditor().getPoints().size(), 3u);
    EXPECT_EQ (page.getEnvelopeEditor().getSnapDivisions(), 16);

    // Clicking the button that is on keeps it on.
    t.mouse().click (page.getEnvButton (2));
    EXPECT_TRUE (page.getEnvButton (2).getToggleState());
    EXPECT_EQ (page.getSelectedEnvelope(), 2);
    t.snapshot (page, "env-page-env3-bpm");
}

TEST (EnvPage, BpmSwitchesTheRateKnobsAndTheGridWithinOneTick)
{
    FX_REQUIRE_DISPLAY();
    EnvFixture t;
    auto& page = *t.page;
    auto& s = page.getSection (0);
    ASSERT_TRUE (s.rate->isVisible());

    t.mouse().click (*s.bpm);
    // The click changes the parameter; the page swaps its knobs and the editor its grid on the
    // tick.
    t.tick();
    EXPECT_TRUE (s.division->isVisible());
    EXPECT_FALSE (s.rate->isVisible());
    EXPECT_EQ (page.getEnvelopeEditor().getSnapDivisions(), 16);

    t.set ("env1Sync", 0.0f);
    t.tick();
    EXPECT_TRUE (s.rate->isVisible());
    EXPECT_EQ (page.getEnvelopeEditor().getSnapDivisions(), 0);

    // Another envelope's BPM changes nothing that shows.
    t.set ("env2Sync", 1.0f);
    t.tick();
    // ENV 1 is still the selected envelope, so ENV 2's switch must leave both its knob and the
    // grid alone.
    EXPECT_TRUE (s.rate->isVisible());
    EXPECT_EQ (page.getEnvelopeEditor().getSnapDivisions(), 0);
}

TEST (EnvPage, EachReadyCurveReplacesOnlyTheChosenEnvelope)
{
    FX_REQUIRE_DISPLAY();
    EnvFixture t;
    auto& page = *t.page;
    auto& envelopes = t.engine().envelopes;
    page.selectEnvelope (1);
    // The three bystanders get curve 9 with its five points; a curve of another size landing on
    // one of them would show in the count checked after each choice.
    for (int n : { 0, 2, 3 })
        envelopes[(size_t) n].setPoints (EnvPage::readyCurve (9));

    // What each id gives, after the shape cleaned it: point count and a telling point.
    struct Row { int id; size_t count; int point; EnvelopePoint expected; };
    // The third column is the index of the one point compared. A point is a position x, y plus a
    // handle cx, cy that bends the segment to its right. For id 3 the handle at (0.5, 0.5) lies
    // midway between (0, 0) and (1, 1), which makes a straight ramp.
    const Row rows[] {
        { 1, 3, 1, { 0.25f, 1.0f, 0.4f, 0.05f } },
        { 2, 2, 0, { 0.0f, 0.5f, 0.5f, 0.5f } },
        { 3, 2, 0, { 0.0f, 0.0f, 0.5f, 0.5f } },
        { 4, 2, 0, { 0.0f, 1.0f, 0.5f, 0.5f } },
        { 5, 3, 1, { 0.5f, 1.0f, 0.75f, 0.5f } },
        { 6, 3, 1, { 0.04f, 1.0f, 0.2f, 0.0f } },
        { 7, 3, 0, { 0.0f, 0.0f, 0.6f, 0.0f } },
        { 8, 5, 2, { 0.48f, 1.0f, 0.49f, 0.5f } },
        { 9, 5, 3, { 0.75f, 0.6f, 0.88f, 0.0f } },
        { 42, 3, 1, { 0.25f, 1.0f, 0.4f, 0.05f } },   // any other id: the default shape
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const int before = envelopes[1].getPointsVersion();
        page.onReadyCurveChosen (row.id);
        const auto points = envelopes[1].copyPoints();
        // Fatal, because row.point indexes the vector on the next lines.
        ASSERT_EQ (points.size(), row.count);
        EXPECT_NEAR (points[(size_t) row.point].x, row.expected.x, 1e-6f);
        EXPECT_NEAR (points[(size_t) row.point].y, row.expected.y, 1e-6f);
        EXPECT_NEAR (points[(size_t) row.point].cx, row.expected.cx, 1e-6f);
        EXPECT_NEAR (points[(size_t) row.point].cy, row.expected.cy, 1e-6f);
        // A choice commits once: the version rises by exactly 1.
        EXPECT_EQ (envelopes[1].getPointsVersion(), before + 1);
        EXPECT_TRUE (fxtest::samePoints (page.getEnvelopeEditor().getPoints(), points));   // shown at once
        for (int n : { 0, 2, 3 })
            EXPECT_EQ (envelopes[(size_t) n].copyPoints().size(), 5u);
    }

    // Through the SHAPE button: a menu of the nine curves, ids 1..9.
    const auto menu = EnvPage::buildShapeMenu();
    // Id and text are joined so that one comparison covers the order, the ids and the names.
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
    EXPECT_EQ (items, juce::StringArray ({ "1 SWELL / FALL", "2 FLAT", "3 RAMP UP", "4 RAMP DOWN", "5 TRIANGLE",
                                           "6 ATTACK / DECAY", "7 SLOW SWELL", "8 PULSE", "9 TWO BUMPS" }));
    t.mouse().click (page.getShapeButton());
    fxtest::pumpMessages (50);
    // The argument counts from 0: item 2 is "3 RAMP UP", as the two points ending at level 1
    // confirm. FLAT has two points as well but stays at 0.5.
    ASSERT_TRUE (t.chooseMenuItem (2));
    const auto ramp = envelopes[1].copyPoints();
    ASSERT_EQ (ramp.size(), 2u);
    EXPECT_EQ (ramp[1].y, 1.0f);
    EXPECT_TRUE (fxtest::samePoints (page.getEnvelopeEditor().getPoints(), ramp));
    EXPECT_EQ (envelopes[0].copyPoints().size(), 5u);
}

TEST (EnvPage, FollowerTextsForSilenceLevelsAndNotes)
{
    FX_REQUIRE_DISPLAY();
    EnvFixture t;
    auto& page = *t.page;
    t.runSilence (0.2);
    t.tick();
    EXPECT_EQ (page.getVolumeText(), "-inf dB");
    EXPECT_EQ (page.getPitchText(), "-");

    // The name from the rounded note, the frequency from the unrounded one.
    auto& note = t.engine().pitchFollower.displayNote;
    struct Row { float note; const char* text; };
    // 69.4 rounds to 69, A3, yet shows 440 * 2^(0.4/12) = 450 Hz; 69.6 rounds to 70, A#3, at 456
    // Hz. Octaves are numbered so that note 60 is C3 and note 0 is C-2. A negative or infinite
    // note shows a dash.
    for (const auto row : { Row { 69.4f, "A3  450 Hz" }, Row { 69.6f, "A#3  456 Hz" }, Row { 60.0f, "C3  262 Hz" },
                            Row { 0.2f, "C-2  8 Hz" }, Row { 127.0f, "G8  12544 Hz" }, Row { -1.0f, "-" },
                            Row { std::numeric_limits<float>::infinity(), "-" } })
    {
        SCOPED_TRACE (row.text);
        note.store (row.note);
        t.tick();
        EXPECT_EQ (page.getPitchText(), row.text);
    }

    struct LevelRow { float db; const char* text; };
    // -99 dB already counts as silence, while -98.94 still prints, rounded to one decimal. NaN
    // reads as silence too.
    for (const auto row : { LevelRow { -140.0f, "-inf dB" }, LevelRow { -99.0f, "-inf dB" }, LevelRow { -98.94f, "-98.9 dB" },
                            LevelRow { -6.02f, "-6.0 dB" }, LevelRow { std::nanf (""), "-inf dB" } })
    {
        SCOPED_TRACE (row.text);
        EXPECT_EQ (EnvPage::levelText (row.db), row.text);
    }

    // A real tone: the level text and the meter follow the input.
    auto tone = ProcessorHarness::sine (2, 24000, 48000.0, 440.0, 0.5f);
    t.audio().run (tone);
    t.tick();
    EXPECT_TRUE (page.getVolumeText().endsWith (" dB"));
    // An amplitude of 0.5 is 20 * log10(0.5) = -6.02 dB as a peak; an RMS reading of the same sine
    // would be about -9 dB and fail. getFloatValue() reads the leading number and ignores the
    // unit.
    EXPECT_NEAR (page.getVolumeText().getFloatValue(), -6.0f, 1.0f);
    const auto image = t.snapshot (page, "env-page-followers");
    const auto meter = page.getVolumeMeterArea();
    const float fill = t.engine().lastValue (ModulationSource::inputVolume);
    // The sampled pixel lies 3 pixels into the bar, so it tells something only if the bar reaches
    // that far: 0.1 of the 215-pixel width is already about 21.
    ASSERT_GT (fill, 0.1f);
    EXPECT_LE (colourDistance (image.getPixelAt (meter.getX() + 3, meter.getY() + 5), fx::sourceColour (ModulationSource::inputVolume)), 40);
}

TEST (EnvPage, ThePitchFollowerRunsWhileThePageShowsAndStopsWhenHidden)
{
    FX_REQUIRE_DISPLAY();
    EnvFixture t;   // nothing uses INPUT PITCH: only the page's request keeps it running
    auto& engine = t.engine();
    auto& note = engine.pitchFollower.displayNote;
    // A note below 0 means that no pitch has been found yet.
    ASSERT_LT (note.load(), 0.0f);

    // The page raises its request in the tick, so the tick has to come before the audio that
    // should be followed.
    t.tick();
    EXPECT_TRUE (engine.keepPitchForEditor.load());
    t.audio().run (ProcessorHarness::sine (2, 24000, 48000.0, 440.0, 0.5f));
    EXPECT_NEAR (note.load(), 69.0f, 0.2f);
    t.tick();
    EXPECT_EQ (t.page->getPitchText(), "A3  440 Hz");

    // Another tab: the follower stops, a new tone is not followed.
    t.editor().selectTab (VelmoraFXEditor::mainTab);
    t.tick();
    EXPECT_FALSE (engine.keepPitchForEditor.load());
    t.audio().run (ProcessorHarness::sine (2, 24000, 48000.0, 220.0, 0.5f));
    // 220 Hz would be note 57; the reading stays at 69 because the stopped follower keeps its last
    // note.
    EXPECT_NEAR (note.load(), 69.0f, 0.2f);

    t.editor().selectTab (VelmoraFXEditor::envTab);
    t.tick();
    t.audio().run (ProcessorHarness::sine (2, 24000, 48000.0, 220.0, 0.5f));
    // Back on the ENV tab the same tone is followed: an octave below 69 is 69 - 12 = 57.
    EXPECT_NEAR (note.load(), 57.0f, 0.2f);
}
