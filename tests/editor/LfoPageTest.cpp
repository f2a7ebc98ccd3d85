#include "editor/PageFixture.h"
#include "editor/FXKnob.h"
#include "editor/FXTheme.h"
#include "editor/pages/LfoPage.h"
#include "editor/pages/LfoPanel.h"
#include "modulation/ModulationParameters.h"

#include <gtest/gtest.h>
#include <thread>

// The LFO page in a real editor on a real processor: its four panels, their controls, the RATE
// swap under BPM and the scopes drawing what the modulation engine recorded.

namespace
{
using fxpanels::LfoPanel;

fxpanels::LfoPage& lfoPage (fxtest::PageFixture& t)
{
    auto* page = t.harness.find<fxpanels::LfoPage>();
    EXPECT_NE (page, nullptr);
    return *page;
}

juce::StringArray itemsOf (juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (juce::String (box.getItemId (i)) + " " + box.getItemText (i));
    return items;
}

/** How close a pixel is to a colour: the largest difference of the three channels. */
int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()));
}
} // namespace

TEST (LfoPage, FourPanelsWithEveryControlBoundAndExplained)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::lfoTab);
    auto& page = lfoPage (t);
    ASSERT_TRUE (page.isVisible());
    ASSERT_EQ (page.getBounds().getWidth(), 818);

    const auto& learnable = t.editor().getLearnableKnobs();
    for (int i = 0; i < fxpanels::LfoPage::numPanels; ++i)
    {
        SCOPED_TRACE (i);
        auto& panel = page.getPanel (i);
        EXPECT_EQ (panel.getName(), "LFO " + juce::String (i + 1));
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 116 * i, 818, 108));

        struct Row { int knob; const char* suffix; const char* caption; bool bipolar; const char* tip; };
        const Row rows[] {
            { LfoPanel::rateKnob, "Rate", "RATE", false, "RATE: the LFO's speed, 0.01-50 Hz." },
            { LfoPanel::divisionKnob, "Division", "RATE", false, "RATE: a division of the host's tempo (BPM on), from 16 bars down." },
            { LfoPanel::depthKnob, "Depth", "DEPTH", false, "DEPTH: how much of the knob's modulation window the LFO sweeps." },
            { LfoPanel::phaseKnob, "Phase", "PHASE", false, "PHASE: shifts the wave in its cycle - two LFOs at the same RATE can move against each other." },
            { LfoPanel::skewKnob, "Skew", "SKEW", true, "SKEW: leans the wave - the rise and the fall take different times (the middle = even)." },
            { LfoPanel::smoothKnob, "Smooth", "SMOOTH", false, "SMOOTH: rounds off the wave's corners and jumps (square, stairs, sample & hold)." },
            { LfoPanel::fadeKnob, "Fade", "FADE", false, "FADE: after a FREEZE press the LFO fades in over this time" },
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.suffix);
            auto& knob = panel.getKnob (row.knob);
            EXPECT_EQ (knob.getParameterID(), lfoParamId (i, row.suffix));
            EXPECT_EQ (knob.getCaption(), row.caption);
            EXPECT_EQ ((bool) knob.slider.getProperties()["bipolar"], row.bipolar);
            EXPECT_EQ (knob.slider.getTooltip(), row.tip);
            // MIDI learn and, once the editor is built, modulation on every knob.
            EXPECT_GE (knob.learnIndex, 0);
            EXPECT_NE (knob.getModulationEngine(), nullptr);
            EXPECT_NE (std::find (learnable.begin(), learnable.end(), &knob), learnable.end());
        }
        // The six visible knob cells, then the scope at the right end; RATE (division) in RATE's place.
        EXPECT_EQ (panel.getKnob (LfoPanel::rateKnob).getBounds(), juce::Rectangle<int> (188, 18, 58, 72));
        EXPECT_EQ (panel.getKnob (LfoPanel::fadeKnob).getBounds(), juce::Rectangle<int> (518, 18, 58, 72));
        EXPECT_EQ (panel.getKnob (LfoPanel::divisionKnob).getBounds(), panel.getKnob (LfoPanel::rateKnob).getBounds());
        EXPECT_TRUE (panel.getKnob (LfoPanel::rateKnob).isVisible());
        EXPECT_FALSE (panel.getKnob (LfoPanel::divisionKnob).isVisible());
        EXPECT_EQ (panel.getScope().getBounds(), juce::Rectangle<int> (584, 10, 222, 88));
        { bool self = true, children = true; panel.getScope().getInterceptsMouseClicks (self, children); EXPECT_FALSE (self || children); }

        EXPECT_EQ (itemsOf (panel.getShapeBox()),
                   juce::StringArray ({ "1 SINE", "2 SAW", "3 SQUARE", "4 TRIANGLE", "5 DRIFT", "6 CHAOS", "7 BOUNCE",
                                        "8 STAIRS", "9 EXP", "10 LOG", "11 S&H" }));
        EXPECT_EQ (itemsOf (panel.getTrigBox()), juce::StringArray ({ "1 FREE", "2 RETRIG", "3 ONE SHOT" }));
        EXPECT_EQ (panel.getShapeBox().getTooltip(),
                   "SHAPE: the LFO's wave - sine, saw, square, triangle, drift, chaos, bounce, stairs, exp, log, sample & hold.");
        EXPECT_EQ (panel.getTrigBox().getTooltip(),
                   "TRIG - FREE: runs on its own (with BPM locked to the bar while the host plays). RETRIG: every FREEZE "
                   "press restarts the cycle. ONE SHOT: one cycle per FREEZE press, then holds.");
        EXPECT_EQ (panel.getBpmToggle().getTooltip(), "BPM: the rate is a division of the host's tempo");
        EXPECT_EQ (panel.getBiToggle().getTooltip(),
                   "BI: DEPTH narrows the swing around the middle of the range instead of from its start");
        EXPECT_EQ (panel.getBpmToggle().getButtonText(), "BPM");
        EXPECT_EQ (panel.getBiToggle().getButtonText(), "BI");
    }

    // The combos and switches are bound: a choice in the box reaches the parameter.
    auto& shape = page.getPanel (2).getShapeBox();
    shape.setSelectedId (11, juce::sendNotificationSync);
    EXPECT_EQ (t.audio().get ("lfo3Shape"), 10.0f);
}

TEST (LfoPage, HeadersInTheSourceColoursAndASnapshot)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::lfoTab);
    auto& page = lfoPage (t);
    t.snapshot (page, "lfo-page");

    for (int i = 0; i < fxpanels::LfoPage::numPanels; ++i)
    {
        SCOPED_TRACE (i);
        auto& panel = page.getPanel (i);
        const auto image = t.snapshot (panel, "lfo-panel-" + juce::String (i + 1));
        const auto header = panel.getHeaderArea();
        EXPECT_EQ (header, juce::Rectangle<int> (8, 6, 104, 20));
        // The header's marker square, left of the title.
        EXPECT_LE (colourDistance (image.getPixelAt (header.getX() + 4, header.getCentreY()), fx::sourceColour (i + 1)), 2);
        // The title "LFO n" in the title colour: some pixels of its first letters are nearly it.
        int titlePixels = 0;
        for (int x = header.getX() + 14; x < header.getX() + 60; ++x)
            for (int y = header.getY(); y < header.getBottom(); ++y)
                titlePixels += colourDistance (image.getPixelAt (x, y), fx::theme::title) < 40 ? 1 : 0;
        EXPECT_GT (titlePixels, 20);
    }
}

TEST (LfoPage, BpmSwapsTheRateKnobsWithinOneTick)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::lfoTab);
    auto& page = lfoPage (t);

    auto shows = [&] (int lfo, bool division)
    {
        auto& panel = page.getPanel (lfo);
        return panel.getKnob (LfoPanel::divisionKnob).isVisible() == division
            && panel.getKnob (LfoPanel::rateKnob).isVisible() == ! division;
    };

    // A click on the switch.
    t.mouse().click (page.getPanel (0).getBpmToggle());
    EXPECT_EQ (t.audio().get ("lfo1Sync"), 1.0f);
    t.tick();
    EXPECT_TRUE (shows (0, true));
    EXPECT_TRUE (shows (1, false));

    // Automation from another thread: the switch itself catches up later, the knobs at the tick.
    std::thread host ([&t] { t.set ("lfo2Sync", 1.0f); });
    host.join();
    t.tick();
    EXPECT_TRUE (shows (1, true));

    t.set ("lfo1Sync", 0.0f);
    t.tick();
    EXPECT_TRUE (shows (0, false));
    EXPECT_TRUE (shows (1, true));
}

TEST (LfoPage, ScopesDrawWhatTheEngineRecordedAndRepaintOnlyWhenItMoves)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::lfoTab);
    auto& page = lfoPage (t);
    auto& scope = page.getPanel (0).getScope();
    auto& recorder = fxtest::RepaintRecorder::attachTo (scope);
    t.set ("lfo1Rate", 3.0f);
    const auto red = fx::sourceColour (1);

    const float w = (float) scope.getWidth(), h = (float) scope.getHeight();
    const float iw = w - 8.0f, ih = h - 10.0f;
    auto pointOf = [&] (int i, float v) { return juce::Point<float> (4.0f + (float) i * iw / 511.0f, 5.0f + ih - ih * juce::jlimit (0.0f, 1.0f, v)); };
    auto traceAt = [&] (const juce::Image& image, juce::Point<float> p)
    {
        // The 1.5 px line passes through the pixel or one next to it.
        int best = 255;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                best = juce::jmin (best, colourDistance (image.getPixelAt (juce::roundToInt (p.x) + dx, juce::roundToInt (p.y) + dy), red));
        return best;
    };

    // Shortly after the start the ring holds fewer than 512 values: the older part of the trace
    // lies on the bottom edge.
    t.runSilence (0.1);
    std::array<float, ModulationEngine::scopeLength> early {};
    t.engine().copyScope (1, early.data());
    t.tick();
    ASSERT_FALSE (recorder.areas.empty());
    auto image = t.snapshot (scope, "lfo-scope-start");
    EXPECT_LE (traceAt (image, pointOf (50, 0.0f)), 90);
    EXPECT_EQ (early[50], 0.0f);

    // A full ring: the trace goes through the recorded values and the dot sits on the newest.
    t.runSilence (2.0);
    recorder.areas.clear();
    t.tick();
    ASSERT_EQ (recorder.areas.size(), 1u);
    EXPECT_TRUE (scope.getLocalBounds().contains (recorder.areas[0]));
    image = t.snapshot (scope, "lfo-scope-running");
    std::array<float, ModulationEngine::scopeLength> recorded {};
    t.engine().copyScope (1, recorded.data());
    float lowest = 1.0f, highest = 0.0f;
    for (int i = 20; i < 512; i += 41)
    {
        SCOPED_TRACE (i);
        const auto p = pointOf (i, recorded[(size_t) i]);
        EXPECT_LE (traceAt (image, p), 90);
        // Far above or below the trace the scope's background shows.
        const int away = p.y > h / 2.0f ? juce::roundToInt (p.y) - 20 : juce::roundToInt (p.y) + 20;
        EXPECT_GT (colourDistance (image.getPixelAt (juce::roundToInt (p.x), away), red), 120);
        lowest = juce::jmin (lowest, recorded[(size_t) i]);
        highest = juce::jmax (highest, recorded[(size_t) i]);
    }
    EXPECT_GT (highest - lowest, 0.5f);   // the wave really moved across the scope
    const auto last = pointOf (511, recorded[511]);
    EXPECT_LE (colourDistance (image.getPixelAt (juce::roundToInt (last.x), juce::roundToInt (last.y)), red), 40);

    // Nothing new recorded: a tick repaints nothing of the scope.
    recorder.areas.clear();
    t.tick();
    t.tick();
    EXPECT_TRUE (recorder.areas.empty());
}

TEST (LfoPanel, NarrowPanelsStillLayOutAndAPanelAloneLinksRateAndDepth)
{
    ProcessorHarness audio;
    auto& processor = *audio.processor;
    LfoPanel panel (processor.getParameterState(), processor.getModulationEngine(), &processor.getMidiLearnMap(), 3);
    EXPECT_EQ (panel.getScope().sourceId, 4);

    // The scope keeps 80 px while it can and takes everything left when less remains.
    struct Row { int width, scopeX, scopeWidth, knobWidth; };
    for (const auto row : { Row { 818, 584, 222, 58 }, Row { 300, 216, 72, 4 }, Row { 150, 146, 0, 0 }, Row { 10, 12, 0, 0 } })
    {
        SCOPED_TRACE (row.width);
        panel.setSize (row.width, 108);
        EXPECT_EQ (panel.getScope().getX(), row.scopeX);
        EXPECT_EQ (panel.getScope().getWidth(), row.scopeWidth);
        EXPECT_EQ (panel.getKnob (LfoPanel::depthKnob).getWidth(), row.knobWidth);
    }

    for (int k = 0; k < LfoPanel::numKnobs; ++k)
    {
        SCOPED_TRACE (k);
        const bool linked = k == LfoPanel::rateKnob || k == LfoPanel::depthKnob;
        EXPECT_EQ (panel.getKnob (k).getModulationEngine() != nullptr, linked);
        EXPECT_GE (panel.getKnob (k).learnIndex, 0);
    }
}
