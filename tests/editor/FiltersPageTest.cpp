#include "editor/PageFixture.h"
#include "editor/FXTheme.h"
#include "editor/pages/FiltersPage.h"
#include "editor/pages/LayerFilterPanel.h"
#include "processor/LayerCutFilter.h"

#include <gtest/gtest.h>

// The FILTERS page in a real editor on a real processor: four layer panels, their mode buttons,
// and the response curve computed from the filter settings.

namespace
{
fxpanels::FiltersPage& filtersPage (fxtest::PageFixture& t)
{
    auto* page = t.harness.find<fxpanels::FiltersPage>();
    EXPECT_NE (page, nullptr);
    return *page;
}

/** Records what the host would hear of one parameter: each change and whether a gesture held it. */
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override { changes.push_back ({ value, inGesture }); }
    void parameterGestureChanged (int, bool starting) override { inGesture = starting; ++gestureEdges; }

    juce::AudioProcessorParameter& parameter;
    bool inGesture = false;
    int gestureEdges = 0;
    std::vector<std::pair<float, bool>> changes;
};
} // namespace

TEST (FilterResponse, ResponseFromTheSettings)
{
    struct Case { LayerFilterSettings settings; double frequency, sampleRate, expectedDb; };
    const Case cases[] {
        { { 1, 100.0f, 20000.0f, 0.70710677f }, 100.0, 48000.0, -3.01 },    // the corner of a Butterworth low cut
        { { 1, 100.0f, 20000.0f, 0.70710677f }, 50.0, 48000.0, -24.08 },    // an octave below: 24 dB / oct
        { { 1, 100.0f, 20000.0f, 0.70710677f }, 1000.0, 48000.0, 0.0 },
        { { 2, 20.0f, 2000.0f, 0.70710677f }, 2000.0, 48000.0, -3.01 },
        { { 2, 20.0f, 2000.0f, 0.70710677f }, 100.0, 48000.0, 0.0 },
        { { 3, 100.0f, 2000.0f, 0.70710677f }, 50.0, 48000.0, -24.08 },     // BAND has both edges
        { { 3, 100.0f, 2000.0f, 0.70710677f }, 2000.0, 48000.0, -3.01 },
        { { 0, 100.0f, 2000.0f, 0.70710677f }, 50.0, 48000.0, 0.0 },        // FULL does nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.settings.type) + " at " + juce::String (c.frequency));
        EXPECT_NEAR (c.settings.responseDb (c.frequency, c.sampleRate), c.expectedDb, 0.05);
    }

    // A larger Q raises a bump at the edge.
    const LayerFilterSettings resonant { 1, 100.0f, 20000.0f, 4.0f };
    EXPECT_GT (resonant.responseDb (110.0, 48000.0), 3.0);

    // A cut above 0.49 of the rate is drawn as if set there; the result stays finite.
    const LayerFilterSettings tooHigh { 2, 20.0f, 40000.0f, 0.70710677f };
    const LayerFilterSettings atLimit { 2, 20.0f, 0.49f * 48000.0f, 0.70710677f };
    for (const double f : { 1000.0, 15000.0, 23000.0 })
    {
        EXPECT_DOUBLE_EQ (tooHigh.responseDb (f, 48000.0), atLimit.responseDb (f, 48000.0));
        EXPECT_TRUE (std::isfinite (tooHigh.responseDb (f, 48000.0)));
    }

    EXPECT_EQ (fxpanels::frequencyText (20.0f), "20 Hz");
    EXPECT_EQ (fxpanels::frequencyText (999.4f), "999 Hz");
    EXPECT_EQ (fxpanels::frequencyText (1200.0f), "1.20 kHz");
    EXPECT_EQ (fxpanels::frequencyText (12000.0f), "12.0 kHz");
}

TEST (FiltersPage, FourPanelsAtTheirDefaults)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::filtersTab);
    auto& page = filtersPage (t);
    ASSERT_TRUE (page.isShowing());
    ASSERT_EQ (page.getWidth(), 818);

    for (int i = 0; i < fxpanels::FiltersPage::numPanels; ++i)
    {
        SCOPED_TRACE (i);
        auto& panel = page.getPanel (i);
        EXPECT_EQ (panel.getX(), i * 206);
        EXPECT_EQ (panel.getWidth(), 198);
        EXPECT_EQ (panel.getHeight(), page.getHeight());

        auto& response = panel.getResponse();
        EXPECT_EQ (response.getCaption(), "20 Hz  Q 0.71");
        EXPECT_TRUE (response.isActive());   // LOW, IN on
        EXPECT_EQ (panel.getHeaderColour(), fx::theme::coral);
        EXPECT_TRUE (panel.getModeButton (1).getToggleState());
        for (int m : { 0, 2, 3 })
            EXPECT_FALSE (panel.getModeButton (m).getToggleState());
        EXPECT_FLOAT_EQ (panel.getLowKnob().getAlpha(), 1.0f);
        EXPECT_NEAR (panel.getHighKnob().getAlpha(), 0.35f, 0.002f);
        EXPECT_FLOAT_EQ (panel.getQKnob().getAlpha(), 1.0f);
        EXPECT_TRUE (panel.getInSwitch().getToggleState());
        EXPECT_FALSE (panel.getOutSwitch().getToggleState());
        EXPECT_EQ (panel.getInSwitch().getAccentColour(), fx::theme::coral);

        // Every control lies inside the panel, none overlapping the curve.
        for (auto* c : panel.getChildren())
            EXPECT_TRUE (panel.getLocalBounds().contains (c->getBounds())) << c->getName();
        EXPECT_FALSE (response.getBounds().intersects (panel.getModeButton (0).getBounds()));
        EXPECT_GT (response.getHeight(), 60);
    }

    // The knobs of the four panels are learnable and linked to the modulation engine.
    const auto& learnable = t.editor().getLearnableKnobs();
    for (auto* knob : page.getPanel (2).getLearnableKnobs())
    {
        EXPECT_NE (std::find (learnable.begin(), learnable.end(), knob), learnable.end());
        EXPECT_NE (knob->getModulationEngine(), nullptr) << knob->getParameterID();
    }
    EXPECT_EQ (page.getPanel (2).getLowKnob().getParameterID(), "filtLow3");

    // The header title is drawn in coral at its marker.
    const auto image = t.snapshot (page, "filters-page");
    auto& panel = page.getPanel (0);
    const auto header = panel.getHeaderArea();
    bool coralSeen = false;
    for (int y = header.getY(); y < header.getBottom() && ! coralSeen; ++y)
        for (int x = header.getX(); x < header.getX() + 40 && ! coralSeen; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            coralSeen = std::abs (c.getRed() - 0xff) < 24 && std::abs (c.getGreen() - 0x8f) < 24 && std::abs (c.getBlue() - 0x6b) < 24;
        }
    EXPECT_TRUE (coralSeen);
}

TEST (FiltersPage, ModeButtonsSetTheTypeInsideAGestureAndTheCurveFollows)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::filtersTab);
    auto& panel = filtersPage (t).getPanel (1);
    auto& response = panel.getResponse();
    auto* type = t.processor().getParameterState().getParameter ("filtType2");
    GestureRecorder recorder (*type);

    t.mouse().click (panel.getModeButton (0));
    ASSERT_FALSE (recorder.changes.empty());
    EXPECT_FLOAT_EQ (type->convertFrom0to1 (recorder.changes.back().first), 0.0f);
    EXPECT_TRUE (recorder.changes.back().second);
    EXPECT_EQ (recorder.gestureEdges, 2);
    EXPECT_FALSE (recorder.inGesture);
    EXPECT_EQ (t.audio().get ("filtType1"), 1.0f);   // only this layer's

    // FULL: flat, grey, all three knobs dimmed.
    EXPECT_EQ (response.getCaption(), "FULL RANGE");
    EXPECT_FALSE (response.isActive());
    EXPECT_EQ (panel.getHeaderColour(), fx::theme::outline);
    for (const double f : { 20.0, 25.0, 1000.0, 20000.0 })
        EXPECT_EQ (response.levelAt (f), 0.0);
    for (auto* knob : panel.getLearnableKnobs())
        EXPECT_NEAR (knob->getAlpha(), 0.35f, 0.002f);
    t.snapshot (panel, "filters-panel-full");

    // BAND through its button: both frequencies in the caption, LOW and HIGH lit.
    t.set ("filtLow2", 120.0f);
    t.set ("filtHigh2", 12000.0f);
    t.mouse().click (panel.getModeButton (3));
    EXPECT_EQ (t.audio().get ("filtType2"), 3.0f);
    EXPECT_EQ (response.getCaption(), "120 Hz - 12.0 kHz  Q 0.71");
    EXPECT_FLOAT_EQ (panel.getHighKnob().getAlpha(), 1.0f);
    EXPECT_NEAR (response.levelAt (60.0), -24.1, 0.1);

    // LOW at 100 Hz with IN and OUT off: a flat grey line reading OFF, the header in the outline colour.
    t.set ("filtType2", 1.0f);
    t.set ("filtLow2", 100.0f);
    t.set ("filtIn2", 0.0f);
    t.tick();
    EXPECT_TRUE (panel.getModeButton (1).getToggleState());
    EXPECT_EQ (response.getCaption(), "OFF");
    EXPECT_EQ (response.levelAt (50.0), 0.0);
    EXPECT_EQ (panel.getHeaderColour(), fx::theme::outline);

    // OUT on: the curve of the processor's rate.
    t.set ("filtOut2", 1.0f);
    t.tick();
    EXPECT_EQ (response.getCaption(), "100 Hz  Q 0.71");
    EXPECT_EQ (response.sampleRate, t.processor().getSampleRate() > 0.0 ? t.processor().getSampleRate() : 48000.0);
    EXPECT_NEAR (response.levelAt (100.0), -3.0, 0.05);
    t.snapshot (panel, "filters-panel-low-100");
}

TEST (FiltersPage, TheCurveFollowsAModulatedHighCut)
{
    FX_REQUIRE_DISPLAY();
    fxtest::PageFixture t (VelmoraFXEditor::filtersTab);
    auto& panel = filtersPage (t).getPanel (3);
    t.set ("filtType4", 2.0f);
    t.tick();
    EXPECT_FLOAT_EQ (panel.getResponse().settings.highCutHz, 20000.0f);

    auto& engine = t.engine();
    auto* target = engine.getTarget (engine.findTarget ("filtHigh4"));
    ASSERT_NE (target, nullptr);
    target->source.store (1);
    target->liveValue.store (0.5f);
    t.tick();
    EXPECT_FLOAT_EQ (panel.getResponse().settings.highCutHz, target->parameter->convertFrom0to1 (0.5f));
    EXPECT_LT (panel.getResponse().settings.highCutHz, 19000.0f);

    // Without a published live value the knob's own value shows again.
    target->liveValue.store (-1.0f);
    t.tick();
    EXPECT_FLOAT_EQ (panel.getResponse().settings.highCutHz, 20000.0f);
    target->source.store (0);
}
