/*
 * Drives a real editor and processor through a harness and checks view sizes, visibility, exact
 * bounds, knob wiring, OpenGL attachment and rendered pixels. Two stores carry state between
 * editors: the settings file holds the view options, and the processor holds the selected tab. The
 * tests share that one file in the user's home folder, so each deletes or rewrites it before
 * building its harness, which keeps them independent of run order. Tests that need a display ask
 * for one first; the others build the harness with false. The helpers in the unnamed namespace
 * find the editor, the file and the controls of a tab.
 */
#include "support/EditorHarness.h"
#include "editor/FXKnob.h"
#include "editor/UISettings.h"
#include "editor/VelmoraFXEditor.h"
#include "processor/VelmoraFXProcessor.h"

#include <gtest/gtest.h>

// The editor's views, settings file, layout and pictures, on a real processor.

namespace
{
// The cast is to a reference, so an editor of another type throws std::bad_cast and fails the test
// instead of handing back a null pointer.
VelmoraFXEditor& fxEditor (fxtest::EditorHarness& h) { return dynamic_cast<VelmoraFXEditor&> (h.editor()); }

juce::File settingsFile()
{
    // The path is built from the home directory on every platform, so the same Library folder is
    // used on Linux too.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library/Application Support/Velmora FX/UISettings.xml");
}

juce::Image snapshot (juce::Component& c, const juce::String& name)
{
    // Scale 1.0 makes one image pixel equal one unit of the component's layout, so the tests can
    // use component coordinates as pixel coordinates.
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    fxtest::saveSnapshot (image, name);
    return image;
}

// True when every component's own visible flag equals the argument. A mixed list gives false for
// both values, so "not all visible" does not mean "all hidden". An empty list gives true for both.
bool allVisible (const std::vector<juce::Component*>& components, bool visible)
{
    for (auto* c : components)
        if (c->isVisible() != visible)
            return false;
    return true;
}

// Gathers what a tab shows or hides by walking all sections and keeping those assigned to the tab.
// A section's header toggle is held apart from its controls and may be null, so it is added
// separately.
std::vector<juce::Component*> sectionControls (VelmoraFXEditor& editor, int tab)
{
    std::vector<juce::Component*> all;
    for (int i = 0; i < VelmoraFXEditor::numSections; ++i)
        if (const auto& s = editor.getSection (i); s.tab == tab)
        {
            all.insert (all.end(), s.controls.begin(), s.controls.end());
            if (s.headerToggle != nullptr)
                all.push_back ((juce::Component*) s.headerToggle);
        }
    return all;
}
} // namespace

TEST (EditorView, FirstOpenIsCompactAndWritesTheSettingsFile)
{
    FX_REQUIRE_DISPLAY();
    // Must come before the harness is built: the editor reads its settings on opening, and a file
    // left by an earlier test would replace the defaults.
    settingsFile().deleteFile();
    fxtest::EditorHarness h;   // no settings file: the defaults, with the spectral cloud on
    auto& editor = fxEditor (h);

    EXPECT_EQ (editor.getWidth(), 320);
    EXPECT_EQ (editor.getHeight(), 512);
    EXPECT_FALSE (editor.isResizable());
    ASSERT_TRUE (settingsFile().existsAsFile());
    // The size counts raw bytes: 38 for the XML declaration, 4 for the two line breaks after it,
    // 77 for the element and 2 for its final line break, 121 in all. Adding an attribute changes
    // this number as well as the text below.
    EXPECT_EQ (settingsFile().getSize(), 121);
    EXPECT_EQ (settingsFile().loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
               "<VelmoraFXUISettings compact=\"1\" tips=\"1\" spectralCloud=\"1\" labelsAside=\"0\"/>\r\n");

    // The spectral cloud attaches the OpenGL context to the editor; a context that cannot come
    // up leaves the editor working all the same.
    EXPECT_EQ (editor.getOpenGLContext().getTargetComponent(), &editor);
    fxtest::pumpMessages (200);
    editor.setSpectralCloud (false);
    // No messages are pumped between the switch and this check, so detaching has to be complete
    // when setSpectralCloud returns.
    EXPECT_EQ (editor.getOpenGLContext().getTargetComponent(), nullptr);
    editor.setSpectralCloud (true);
    fxtest::pumpMessages (100);
    // Closing with the context attached stops rendering before anything is destroyed.
}

TEST (EditorView, SpectralCloudAttachesTheRendererAndDetachesIt)
{
    FX_REQUIRE_DISPLAY();
    fxtest::writeUISettings (true, true, true);
    fxtest::EditorHarness h;
    auto& editor = fxEditor (h);
    // This pointer is used again after the cloud is switched off, so the object must outlive the
    // detached context and keep its frame count.
    auto* lights = editor.getPortholeLights();
    ASSERT_NE (lights, nullptr);
    EXPECT_EQ (editor.getOpenGLContext().getTargetComponent(), &editor);
    // With no freeze switch on, nothing should be sounding, which the check for an editor at rest
    // further down relies on.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (editor.getFreezeButton (i).getToggleState(), false);

    // Under Xvfb, Mesa gives a 3.2 core context. The context draws a frame when something in the
    // editor repaints: at rest nothing does, while a sounding layer's porthole is repainted on
    // the display's vertical blanks. Where no context comes up, the editor goes on without.
    for (int waited = 0; waited < 3000 && lights->getFramesRendered() < 1; waited += 50)
        fxtest::pumpMessages (50);
    if (lights->getFramesRendered() >= 1)
    {
        EXPECT_TRUE (lights->isContextLive());
        // The frames of the editor's first paints may still trickle in on a loaded machine (under
        // a sanitizer, beside other test programs): rest begins with a 300 ms stretch of at most
        // one frame, and the next stretch must be one too. An editor that kept repainting would
        // never come to rest.
        int atRest = lights->getFramesRendered();
        for (int stretch = 0; stretch < 10; ++stretch)
        {
            fxtest::pumpMessages (300);
            const int now = lights->getFramesRendered();
            const bool quiet = now <= atRest + 1;
            // Updated before the quiet check can leave the loop, so that the next stretch is
            // measured from the end of this one. If all ten stretches are busy, the loop just ends
            // and the check after it decides.
            atRest = now;
            if (quiet)
                break;
        }
        fxtest::pumpMessages (300);
        EXPECT_LE (lights->getFramesRendered(), atRest + 1);

        // Writes the third layer's presence directly, so the editor sees a sounding layer without
        // any audio being processed or a freeze button pressed.
        h.processor().getFreezeEngine().getLayer (2).presence.store (0.5f);
        // At least six new frames are needed, well beyond the single stray frame tolerated at
        // rest, so a late first paint cannot pass for continuous rendering.
        fxtest::pumpUntil ([&] { return lights->getFramesRendered() > atRest + 5; }, 5000);
        // The wait may also end by running out of time, so the count is checked again here to turn
        // a timeout into a failure.
        EXPECT_GT (lights->getFramesRendered(), atRest + 5);
    }
    else
    {
        ADD_FAILURE() << "no OpenGL context came up on this display";
    }

    editor.setSpectralCloud (false);
    EXPECT_EQ (editor.getOpenGLContext().getTargetComponent(), nullptr);
    EXPECT_FALSE (lights->isContextLive());   // detaching waited for the render thread to close
    // Taken only after the context is closed; while the render thread still ran, the count could
    // move between this read and the comparison.
    const int frames = lights->getFramesRendered();
    fxtest::pumpMessages (300);   // the layer still sounds, but nothing renders any more
    EXPECT_EQ (lights->getFramesRendered(), frames);
    // The file is read while the editor is still open: the switch itself has to save the setting,
    // not the closing of the editor.
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("spectralCloud=\"0\""));

    editor.setSpectralCloud (true);
    EXPECT_EQ (editor.getOpenGLContext().getTargetComponent(), &editor);
    fxtest::pumpMessages (200);
    h.close();   // with the context attached
}

// View and tab return by different routes: the compact flag through the settings file, the tab
// through the processor's selectedTab, which outlives the editor.
TEST (EditorView, CompactOffGivesTheFullViewAndAReopenedEditorKeepsViewAndTab)
{
    FX_REQUIRE_DISPLAY();
    fxtest::writeUISettings (true);
    fxtest::EditorHarness h;
    auto& editor = fxEditor (h);
    auto* compact = h.find<juce::ToggleButton> ("COMPACT");
    ASSERT_NE (compact, nullptr);

    // In compact view the tab buttons are hidden along with the tab's controls, so no tab can be
    // chosen by mouse.
    for (int t = 0; t < VelmoraFXEditor::numTabs; ++t)
        EXPECT_FALSE (editor.getTabButton (t).isVisible());
    EXPECT_TRUE (allVisible (sectionControls (editor, VelmoraFXEditor::mainTab), false));

    // A real click on the toggle, so the button's wiring is tested along with the resize; the
    // return to compact further down calls setCompact directly.
    h.mouse().click (*compact);
    EXPECT_EQ (editor.getWidth(), 1160);
    EXPECT_EQ (editor.getHeight(), 512);
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("compact=\"0\""));
    EXPECT_TRUE (allVisible (sectionControls (editor, VelmoraFXEditor::mainTab), true));
    EXPECT_TRUE (allVisible (sectionControls (editor, VelmoraFXEditor::shimmerTab), false));

    h.mouse().click (editor.getTabButton (VelmoraFXEditor::shimmerTab));
    EXPECT_EQ (h.processor().selectedTab.load(), VelmoraFXEditor::shimmerTab);
    EXPECT_TRUE (allVisible (sectionControls (editor, VelmoraFXEditor::shimmerTab), true));
    EXPECT_TRUE (allVisible (sectionControls (editor, VelmoraFXEditor::mainTab), false));

    // Clicking the tab that is on keeps it on.
    h.mouse().click (editor.getTabButton (VelmoraFXEditor::shimmerTab));
    EXPECT_TRUE (editor.getTabButton (VelmoraFXEditor::shimmerTab).getToggleState());
    EXPECT_EQ (h.processor().selectedTab.load(), VelmoraFXEditor::shimmerTab);

    h.reopen();
    // The editor is fetched anew after reopening; the references and pointers into the first one
    // are not used past this point.
    auto& reopened = fxEditor (h);
    EXPECT_EQ (reopened.getWidth(), 1160);
    EXPECT_TRUE (reopened.getTabButton (VelmoraFXEditor::shimmerTab).getToggleState());
    EXPECT_FALSE (reopened.getTabButton (VelmoraFXEditor::mainTab).getToggleState());
    EXPECT_TRUE (allVisible (sectionControls (reopened, VelmoraFXEditor::shimmerTab), true));

    // Back to compact: everything of the tabs hides, the tab itself stays.
    reopened.setCompact (true);
    EXPECT_EQ (reopened.getWidth(), 320);
    EXPECT_TRUE (allVisible (sectionControls (reopened, VelmoraFXEditor::shimmerTab), false));
    EXPECT_FALSE (reopened.getTabButton (VelmoraFXEditor::shimmerTab).isVisible());
    // Going compact leaves the stored tab alone, so the full view can come back on the same tab.
    EXPECT_EQ (h.processor().selectedTab.load(), VelmoraFXEditor::shimmerTab);
}

TEST (EditorView, AStoredTabOutsideTheRangeIsReadClamped)
{
    fxtest::writeUISettings (false);

    // Painting reads the tab clamped too: with 9 stored, the SHIMMER frames are drawn, so the
    // CLIMB box covers the gap between the MAIN rows at y 272.
    auto brightnessInRowGap = [] (int storedTab)
    {
        fxtest::EditorHarness h (false);
        h.processor().selectedTab = storedTab;
        // The tab is stored first and the editor reopened after, so that a newly built editor
        // meets the unusual value.
        h.reopen();
        // The editor's own painting only: the pages and displays over it paint themselves.
        juce::Image image (juce::Image::ARGB, h.editor().getWidth(), h.editor().getHeight(), true);
        juce::Graphics g (image);
        // Calling paint directly leaves out the child components, which a snapshot would draw over
        // the pixel being measured.
        h.editor().paint (g);
        return image.getPixelAt (700, 272).getBrightness();
    };
    // The section box is darker than the page. The 0.01 margin keeps a rounding difference between
    // two equal colours from passing.
    EXPECT_LT (brightnessInRowGap (9), brightnessInRowGap (0) - 0.01f);

    struct Row { int stored, shown; };
    // One value below the range, one above and one inside. The upper limit is SHIMMER, although
    // the SETTINGS button stands further right, and 3 must pass through unchanged.
    for (const auto row : { Row { -3, VelmoraFXEditor::mainTab }, Row { 9, VelmoraFXEditor::shimmerTab },
                            Row { 3, VelmoraFXEditor::matrixTab } })
    {
        SCOPED_TRACE (row.stored);
        fxtest::EditorHarness h (false);
        h.processor().selectedTab = row.stored;
        h.reopen();
        auto& editor = fxEditor (h);
        EXPECT_TRUE (editor.getTabButton (row.shown).getToggleState());
        EXPECT_EQ (h.processor().selectedTab.load(), row.stored);   // not corrected until a tab is clicked
        // Compares two truth values: MAIN's controls are all visible exactly when MAIN is the tab
        // shown. For the other rows it is enough that one of them is hidden.
        EXPECT_EQ (allVisible (sectionControls (editor, VelmoraFXEditor::mainTab), true), row.shown == VelmoraFXEditor::mainTab);
    }
}

TEST (EditorView, LayoutOfTheColumnTabsAndSections)
{
    fxtest::writeUISettings (false);
    fxtest::EditorHarness h (false);
    auto& editor = fxEditor (h);
    ASSERT_EQ (editor.getWidth(), 1160);

    // Finds the first knob with this parameter, or null. The caption is only needed to tell apart
    // knobs that share a parameter; left empty, it matches any.
    auto knob = [&] (const juce::String& id, const juce::String& caption = {}) -> juce::Component*
    {
        for (auto* k : h.findAll<FXKnob>())
            if (k->getParameterID() == id && (caption.isEmpty() || k->getCaption() == caption))
                return k;
        return nullptr;
    };
    using R = juce::Rectangle<int>;
    struct Row { const char* what; juce::Component* component; R expected; };
    // Bounds are relative to the parent, which for these components gives editor coordinates. The
    // table mixes controls of several tabs, so hidden ones must be laid out too. The numbers hang
    // together: the freeze buttons are 139 wide from x 21 and end at 299, leaving 21 on both sides
    // of the 320 column, and the ORBIT button is centred on (160, 245), where the four meet.
    const Row rows[] {
        { "COMPACT", h.find ("COMPACT"), { 286, 12, 20, 20 } },
        { "SAVED FREEZES", h.find ("SAVED FREEZES"), { 238, 12, 20, 20 } },
        { "preset bar", h.find ("PRESETS"), { 10, 44, 300, 57 } },
        { "TAIL", knob ("tail"), { 14, 414, 64, 84 } },
        { "FADE", knob ("fade"), { 90, 414, 64, 84 } },
        { "RATE", knob ("orbitRate"), { 166, 414, 64, 84 } },
        { "MACRO", knob ("macro"), { 242, 414, 64, 84 } },
        { "ORBIT mode", h.find<juce::ComboBox> ("ORBIT MODE"), { 104, 386, 112, 22 } },
        { "toast", &editor.getToast(), { 20, 385, 280, 24 } },
        { "FREEZE 1", &editor.getFreezeButton (0), { 21, 106, 139, 139 } },
        { "FREEZE 2", &editor.getFreezeButton (1), { 160, 106, 139, 139 } },
        { "FREEZE 3", &editor.getFreezeButton (2), { 21, 245, 139, 139 } },
        { "FREEZE 4", &editor.getFreezeButton (3), { 160, 245, 139, 139 } },
        { "ORBIT", &editor.getOrbitButton(), { 119, 204, 82, 82 } },
        { "MAIN tab", &editor.getTabButton (VelmoraFXEditor::mainTab), { 330, 12, 84, 24 } },
        { "FILTERS tab", &editor.getTabButton (VelmoraFXEditor::filtersTab), { 666, 12, 84, 24 } },
        { "SHIMMER tab", &editor.getTabButton (VelmoraFXEditor::shimmerTab), { 750, 12, 84, 24 } },
        { "SETTINGS tab", &editor.getTabButton (VelmoraFXEditor::settingsTab), { 834, 12, 84, 24 } },
        { "LFO page", h.find ("LFO page"), { 330, 44, 818, 456 } },
        { "LEVEL 1", knob ("level1"), { 340, 72, 58, 72 } },
        { "PAN 1", knob ("pan1"), { 466, 72, 58, 72 } },
        { "LEVEL 2", knob ("level2"), { 544, 72, 58, 72 } },
        { "DRIFT 4", knob ("drift4"), { 1016, 72, 58, 72 } },
        { "PAN 4", knob ("pan4"), { 1079, 72, 58, 72 } },
        { "SOLO 1", h.find ("S"), { 508, 51, 20, 16 } },
        { "MUTE 1", h.find ("M"), { 485, 51, 20, 16 } },
        { "TONE", knob ("delayTone"), { 454, 420, 58, 72 } },
        { "OUT VOL (moved left)", knob ("volume"), { 621, 304, 58, 72 } },
        { "VU meter", &editor.getVuMeter(), { 682, 308, 12, 48 } },
        { "THRESHOLD", knob ("limiterThreshold"), { 768, 304, 58, 72 } },
        { "CEILING", knob ("limiterCeiling"), { 860, 304, 58, 72 } },
        { "GR meter", &editor.getGainReductionMeter(), { 935, 304, 46, 72 } },
        { "freeze mode box", h.find<juce::ComboBox> ("MODE"), { 344, 206, 86, 24 } },
        { "climb display", h.find ("CLIMB"), { 338, 188, 802, 306 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // The lookups ran while the table was built, so a missing component shows up here as null
        // and has to stop the test before it is dereferenced.
        ASSERT_NE (row.component, nullptr);
        EXPECT_EQ (row.component->getBounds(), row.expected);
    }

    struct SectionRow { int index; R bounds; };
    // Sections are 108 high with gaps of 8, so rows start at y 44, 160, 276 and 392. Across a row
    // the widths and gaps fill x 330 to 1148: 330 + 115 + 8 = 453, 453 + 229 + 8 = 690, 690 + 458
    // = 1148. Changing one width moves its neighbours.
    const SectionRow sectionRows[] {
        { VelmoraFXEditor::layerSection, { 330, 44, 818, 108 } },
        { VelmoraFXEditor::freezeSection, { 330, 160, 115, 108 } },
        { VelmoraFXEditor::drySection, { 453, 160, 229, 108 } },
        { VelmoraFXEditor::spectralSection, { 690, 160, 458, 108 } },
        { VelmoraFXEditor::orbitSection, { 330, 276, 246, 108 } },
        { VelmoraFXEditor::outSection, { 584, 276, 151, 108 } },
        { VelmoraFXEditor::limiterSection, { 743, 276, 246, 108 } },
        { VelmoraFXEditor::aquaSection, { 997, 276, 151, 108 } },
        { VelmoraFXEditor::delaySection, { 330, 392, 249, 108 } },
        { VelmoraFXEditor::reverbSection, { 587, 392, 561, 108 } },
        { VelmoraFXEditor::shimmerSection, { 330, 44, 401, 108 } },
        { VelmoraFXEditor::bandSection, { 739, 44, 160, 108 } },
        { VelmoraFXEditor::chorusSection, { 907, 44, 241, 108 } },
        { VelmoraFXEditor::climbSection, { 330, 160, 818, 340 } },
    };
    for (const auto& row : sectionRows)
    {
        SCOPED_TRACE (row.index);
        EXPECT_EQ (editor.getSection (row.index).bounds, row.bounds);
    }

    const auto& layers = editor.getSection (VelmoraFXEditor::layerSection);
    // Stops the test on a wrong count, since the loop below indexes four boxes.
    ASSERT_EQ (layers.groupBoxes.size(), 4u);
    // The boxes are inset 4 from the section's edges, at 334 and 1144. Their starts are 204, 205
    // and 205 apart, because the width does not divide evenly.
    const R boxes[] { { 334, 68, 196, 80 }, { 538, 68, 196, 80 }, { 743, 68, 196, 80 }, { 948, 68, 196, 80 } };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (layers.groupBoxes[i], boxes[i]) << "group " << i;
    // The gain reduction meter fills this area's width and sits 2 inside it at top and bottom: y
    // 304 to 376 within 302 to 378.
    EXPECT_EQ (editor.getSection (VelmoraFXEditor::limiterSection).reservedArea, R (935, 302, 46, 76));
    EXPECT_EQ (editor.getTitleArea(), R (14, 10, 224, 24));
}

TEST (EditorView, TheFiftyFiveKnobsOfTheEditor)
{
    fxtest::writeUISettings (false);
    fxtest::EditorHarness h (false);
    auto& editor = fxEditor (h);

    struct Knob { const char* id; const char* caption; };
    // The first layer's drift parameter is plain "drift", without a number. "reverbShimmer" is
    // listed twice with the same caption because two separate knobs control it.
    const Knob expected[] {
        { "tail", "TAIL" }, { "fade", "FADE" }, { "orbitRate", "RATE" }, { "macro", "MACRO" },
        { "level1", "LEVEL" }, { "drift", "DRIFT" }, { "pan1", "PAN" }, { "level2", "LEVEL" }, { "drift2", "DRIFT" },
        { "pan2", "PAN" }, { "level3", "LEVEL" }, { "drift3", "DRIFT" }, { "pan3", "PAN" }, { "level4", "LEVEL" },
        { "drift4", "DRIFT" }, { "pan4", "PAN" }, { "dry", "VOL" }, { "dryReverbMix", "REVERB MIX" },
        { "dryDelayMix", "DELAY MIX" }, { "loopBeats", "BEATS" }, { "loopBeatsAmp", "AMP" }, { "loopSparkle", "SPARKLE" },
        { "loopSnap", "SNAP" }, { "loopDarken", "DARKEN" }, { "loopStretch", "STRETCH" }, { "reverbDecay", "DECAY" },
        { "reverbSize", "SIZE" }, { "reverbDamping", "DAMP" }, { "reverbPreDelay", "PRE" }, { "reverbWidth", "WIDTH" },
        { "reverbShimmer", "SHIMMER" }, { "reverbLow", "LOW" }, { "reverbLowXover", "XOVER" }, { "space", "MIX" },
        { "delayTime", "TIME" }, { "delayFeedback", "FEEDBACK" }, { "delayTone", "TONE" }, { "delayMix", "MIX" },
        { "aquaDepth", "DEPTH" }, { "volume", "VOL" }, { "limiterThreshold", "THRESHOLD" },
        { "limiterCeiling", "CEILING" }, { "orbitSens", "SENS" }, { "orbitDelay", "DELAY" }, { "orbitGap", "GAP" },
        { "reverbShimmer", "SHIMMER" }, { "shimmerPitch", "PITCH" }, { "shimmerVoices", "VOICES" },
        { "shimmerStereo", "STEREO" }, { "shimmerOut", "OUT" }, { "shimmerLowCut", "LOW CUT" },
        { "shimmerHighCut", "HIGH CUT" }, { "shimmerChorus", "AMOUNT" }, { "shimmerTimbre", "TIMBRE" },
        { "shimmerFilter", "FILTER" },
    };
    // The editor's own knobs are its direct children; the pages hold their own.
    std::vector<FXKnob*> knobs;
    for (auto* k : h.findAll<FXKnob>())
        if (k->getParentComponent() == &editor)
            knobs.push_back (k);
    // Equal counts, together with the removal of each matched knob below, make the comparison one
    // to one: no knob may be missing, extra or counted twice.
    ASSERT_EQ (knobs.size(), std::size (expected));

    const juce::StringArray notLearnable { "shimmerVoices", "shimmerOut", "shimmerLowCut", "shimmerHighCut" };
    const juce::StringArray bipolar { "loopStretch", "pan1", "pan2", "pan3", "pan4" };
    const auto& learnable = editor.getLearnableKnobs();
    const auto& modulatable = editor.getModulatableKnobs();
    auto contains = [] (const std::vector<FXKnob*>& list, FXKnob* k) { return std::find (list.begin(), list.end(), k) != list.end(); };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        const auto match = std::find_if (knobs.begin(), knobs.end(), [&] (FXKnob* k)
                                         { return k->getParameterID() == e.id && k->getCaption() == e.caption; });
        ASSERT_NE (match, knobs.end());
        auto* k = *match;
        // The pointer is copied out first, since erasing invalidates the iterator. Removing the
        // knob also forces the second "reverbShimmer" row to find the other knob.
        knobs.erase (match);

        EXPECT_NE (h.processor().getParameterState().getParameter (e.id), nullptr);
        // A slider without the property reads as false, so knobs that are not bipolar need not set
        // it.
        EXPECT_EQ ((bool) k->slider.getProperties()["bipolar"], bipolar.contains (e.id));
        const auto rotary = k->slider.getRotaryParameters();
        // Angles run clockwise from the top, so 1.2 pi to 2.8 pi is a sweep of 288 degrees centred
        // on 2 pi, with the middle of the range pointing straight up.
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi * 1.2f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, juce::MathConstants<float>::pi * 2.8f);
        EXPECT_TRUE (rotary.stopAtEnd);
        EXPECT_EQ (contains (learnable, k), ! notLearnable.contains (e.id));
        // Wrapped in a juce::String because comparing the plain char pointer with a literal would
        // compare addresses. MACRO alone is left out of modulation, both in the list and by having
        // no engine.
        EXPECT_EQ (contains (modulatable, k), juce::String (e.id) != "macro");
        EXPECT_EQ (k->getModulationEngine() != nullptr, juce::String (e.id) != "macro");
        // The index is only compared for learnable knobs; it has to agree with the processor's
        // map, which is looked up by parameter id.
        if (contains (learnable, k))
            EXPECT_EQ (k->learnIndex, h.processor().getMidiLearnMap().indexOf (e.id));
        EXPECT_TRUE (k->slider.getTooltip().isNotEmpty());
    }
    // Beyond its own 51, the list holds the knobs of the pages that take MIDI learn.
    EXPECT_GE (learnable.size(), 51u);

    // The two SHIMMER knobs share one parameter and move together.
    h.audioHarness().set ("reverbShimmer", 80.0f);
    // Gives the parameter change time to reach the sliders through the message loop before they
    // are read.
    fxtest::pumpMessages (50);
    for (auto* k : h.findAll<FXKnob>())
        if (k->getParameterID() == "reverbShimmer")
            EXPECT_NEAR (k->slider.getValue(), 80.0, 1e-3);
}

TEST (EditorView, SnapshotsOfBothViews)
{
    FX_REQUIRE_DISPLAY();
    // The spectral cloud is off here, so the pictures come from ordinary painting and do not
    // depend on an OpenGL context.
    fxtest::writeUISettings (true, true, false);
    fxtest::EditorHarness h;
    auto& editor = fxEditor (h);

    const auto compact = snapshot (editor, "editor-compact");
    ASSERT_EQ (compact.getWidth(), 320);
    // The background at the bottom of the column is the theme's dark teal under the haze.
    const auto corner = compact.getPixelAt (2, 508);
    EXPECT_LT (corner.getBrightness(), 0.12f);
    EXPECT_GT (corner.getGreen(), corner.getRed());

    // The coral "FX" right of "VELMORA" in the title area.
    int coralPixels = 0;
    const auto title = editor.getTitleArea();
    for (int y = title.getY(); y < title.getBottom(); ++y)
        for (int x = title.getX() + 90; x < title.getX() + 140; ++x)
            if (const auto c = compact.getPixelAt (x, y); c.getRed() > 200 && c.getGreen() > 110 && c.getGreen() < 170 && c.getBlue() < 140)
                ++coralPixels;
    EXPECT_GT (coralPixels, 20);

    // FREEZE 1's ring turns coral when the layer's switch is on.
    auto ringPixel = [&] (const juce::Image& image)
    {
        auto& button = editor.getFreezeButton (0);
        const auto glass = button.getGlassBounds (false) + button.getPosition().toFloat();
        int best = 0;
        juce::Colour ring;
        for (int dy = -2; dy <= 2; ++dy)
            if (const auto c = image.getPixelAt ((int) glass.getCentreX(), (int) glass.getY() + dy); c.getRed() >= best)
            {
                best = c.getRed();
                ring = c;
            }
        return ring;
    };
    EXPECT_LT (ringPixel (compact).getRed(), 150);
    // The first layer's switch has no number in its parameter id. Setting the parameter rather
    // than clicking also checks that the button follows it.
    h.audioHarness().set ("freeze", 1.0f);
    fxtest::pumpMessages (50);
    ASSERT_TRUE (editor.getFreezeButton (0).getToggleState());
    const auto frozen = snapshot (editor, "editor-compact-freeze1-on");
    const auto ring = ringPixel (frozen);
    EXPECT_GT (ring.getRed(), 200);
    // A bright white or grey ring would pass the red check alone; the lead of red over blue
    // requires a warm colour.
    EXPECT_GT (ring.getRed(), ring.getBlue() + 60);

    editor.setCompact (false);
    // Called directly so that the picture does not depend on when the timer next fires.
    editor.timerCallback();   // the dimming of the controls that do nothing now
    const auto full = snapshot (editor, "editor-full-main");
    ASSERT_EQ (full.getWidth(), 1160);
    // The section frames stand on the page: inside the FREEZE section is darker than the gap
    // between two rows; the divider at x 320 is lighter than the column beside it.
    EXPECT_LT (full.getPixelAt (340, 255).getBrightness(), full.getPixelAt (340, 156).getBrightness());
    // The column covers x 0 to 319, so 317 is still inside it and 320 is the first pixel beyond.
    // In the check above, y 255 lies inside the FREEZE section (160 to 268) and y 156 in the gap
    // between 152 and 160.
    EXPECT_GT (full.getPixelAt (320, 250).getBrightness(), full.getPixelAt (317, 250).getBrightness());

    editor.selectTab (VelmoraFXEditor::shimmerTab);
    // This picture is only saved for viewing; no pixel of it is checked.
    snapshot (editor, "editor-full-shimmer");
}
