/*
 * Builds the plugin's window, lays it out and keeps it in step with the processor. User input goes
 * to the parameters, through attachments or setBoolParameter, or to display switches saved with
 * uiSettings. The way back is polling: timerCallback reads the processor's atomics and pushes
 * changes into the child components, while onVBlank repaints the portholes. The build steps of the
 * constructor depend on each other's results, and setCompact and selectTab both rely on
 * showSelectedPage to show the right page.
 */
#include "editor/VelmoraFXEditor.h"

#include "editor/EditorHelpTexts.h"
#include "editor/EditorLayout.h"
#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/SavedFreezeFormat.h"
#include "state/SavedFreezeInfo.h"

#include <tuple>

namespace
{
const char* const freezeIds[] { "freeze", "freeze2", "freeze3", "freeze4" };
const char* const driftIds[] { "drift", "drift2", "drift3", "drift4" };

constexpr double defaultTickSeconds = 1.0 / 30.0;
constexpr double maxTickSeconds = 0.1;
constexpr float presenceDeadBand = 0.004f;
constexpr float stepArcDeadBand = 0.004f;
constexpr float flashFallPerSecond = 5.0f;
// The least time between two porthole repaints: at 60 Hz (16.7 ms) every blank passes, at 120 Hz
// (8.3 ms) every second one.
constexpr double portholeRepaintMs = 14.0;
constexpr int sectionPaintMargin = 2;   // sections draw inside their bounds; a margin for the edges
constexpr int tooltipDelayMs = 700;
constexpr int presetNameTicks = 15, categoryTicks = 60;
// Zero-based places in the item list of orbitModeBox, where ROUND is 0; if that list is reordered,
// these must follow.
constexpr int orbitModeTrigger = 2, orbitModeOnset = 3, orbitModeNewNote = 4;
constexpr int orbitAnimationMs = 33;
constexpr float grRepaintStepDb = 0.01f;

// Layers count from 0 in the code but from 1 in these IDs: layer 0 of "pan" is "pan1". FREEZE and
// DRIFT have no digit on their first layer, which is why they use the two tables above.
juce::String layerId (const char* stem, int layer) { return stem + juce::String (layer + 1); }

void setAlphaIfChanged (juce::Component& c, float alpha)
{
    // JUCE keeps a component's alpha in 8 bits, so getAlpha may not return the exact float that
    // was set. Comparing the rounded values keeps the tick from setting the same alpha again and
    // again.
    if (juce::roundToInt (c.getAlpha() * 255.0f) != juce::roundToInt (alpha * 255.0f))
        c.setAlpha (alpha);
}

// A null pointer, which is what the parameter state returns for an unknown ID, counts as off.
bool isOn (const std::atomic<float>* raw) noexcept
{
    return raw != nullptr && raw->load (std::memory_order_relaxed) > 0.5f;
}
} // namespace

//==============================================================================
VelmoraFXEditor::VelmoraFXEditor (VelmoraFXProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner),
      tailKnob (params(), "tail", "TAIL", false),
      fadeKnob (params(), "fade", "FADE", false),
      rateKnob (params(), "orbitRate", "RATE", false),
      macroKnob (params(), "macro", "MACRO", false),
      dryKnob (params(), "dry", "VOL", false),
      dryReverbMixKnob (params(), "dryReverbMix", "REVERB MIX", false),
      dryDelayMixKnob (params(), "dryDelayMix", "DELAY MIX", false),
      beatsKnob (params(), "loopBeats", "BEATS", false),
      ampKnob (params(), "loopBeatsAmp", "AMP", false),
      sparkleKnob (params(), "loopSparkle", "SPARKLE", false),
      snapKnob (params(), "loopSnap", "SNAP", false),
      darkenKnob (params(), "loopDarken", "DARKEN", false),
      stretchKnob (params(), "loopStretch", "STRETCH", true),
      reverbToggle (params(), "reverbOn", "REVERB"),
      decayKnob (params(), "reverbDecay", "DECAY", false),
      sizeKnob (params(), "reverbSize", "SIZE", false),
      dampKnob (params(), "reverbDamping", "DAMP", false),
      preDelayKnob (params(), "reverbPreDelay", "PRE", false),
      widthKnob (params(), "reverbWidth", "WIDTH", false),
      reverbShimmerKnob (params(), "reverbShimmer", "SHIMMER", false),
      lowKnob (params(), "reverbLow", "LOW", false),
      xoverKnob (params(), "reverbLowXover", "XOVER", false),
      reverbMixKnob (params(), "space", "MIX", false),
      delayToggle (params(), "delayOn", "DELAY"),
      delayTimeKnob (params(), "delayTime", "TIME", false),
      feedbackKnob (params(), "delayFeedback", "FEEDBACK", false),
      toneKnob (params(), "delayTone", "TONE", false),
      delayMixKnob (params(), "delayMix", "MIX", false),
      aquaToggle (params(), "aquaOn", "AQUA"),
      depthKnob (params(), "aquaDepth", "DEPTH", false),
      volumeKnob (params(), "volume", "VOL", false),
      limiterToggle (params(), "limiterOn", "LIMITER"),
      thresholdKnob (params(), "limiterThreshold", "THRESHOLD", false),
      ceilingKnob (params(), "limiterCeiling", "CEILING", false),
      sensKnob (params(), "orbitSens", "SENS", false),
      orbitDelayKnob (params(), "orbitDelay", "DELAY", false),
      gapKnob (params(), "orbitGap", "GAP", false),
      shimmerKnob (params(), "reverbShimmer", "SHIMMER", false),
      pitchKnob (params(), "shimmerPitch", "PITCH", false),
      voicesKnob (params(), "shimmerVoices", "VOICES", false),
      stereoKnob (params(), "shimmerStereo", "STEREO", false),
      shimmerOutKnob (params(), "shimmerOut", "OUT", false),
      lowCutKnob (params(), "shimmerLowCut", "LOW CUT", false),
      highCutKnob (params(), "shimmerHighCut", "HIGH CUT", false),
      chorusAmountKnob (params(), "shimmerChorus", "AMOUNT", false),
      chorusTimbreKnob (params(), "shimmerTimbre", "TIMBRE", false),
      chorusFilterKnob (params(), "shimmerFilter", "FILTER", false),
      vblankAttachment (this, [this] { onVBlank(); })
{
    // The raw values are looked up once, so the tick can read them without searching by name.
    auto& state = params();
    for (int i = 0; i < numLayers; ++i)
    {
        rawMute[(size_t) i] = state.getRawParameterValue (layerId ("mute", i));
        rawSolo[(size_t) i] = state.getRawParameterValue (layerId ("solo", i));
    }
    rawOrbitPause = state.getRawParameterValue ("orbitPause");
    rawReverbOn = state.getRawParameterValue ("reverbOn");
    rawDelayOn = state.getRawParameterValue ("delayOn");

    setLookAndFeel (&lookAndFeel);
    // Loaded before the build steps, because the header and the settings page take their first
    // state from it.
    uiSettings = fx::loadUISettings();

    buildHeader();
    for (int i = 0; i < numLayers; ++i)
        buildLayer (i);

    std::array<LayerDisplayRing*, numLayers> rings {};
    for (int i = 0; i < numLayers; ++i)
        rings[(size_t) i] = fx::layerForPorthole (processor, i);
    // The callback holds the processor, not the editor, and reads one atomic; an index outside the
    // layers gives 0.
    portholeLights = fxcloud::makePortholeLights (openGLContext, rings, [&p = processor] (int layer)
    {
        return layer >= 0 && layer < numLayers ? p.getFreezeEngine().getLayer (layer).presence.load (std::memory_order_relaxed) : 0.0f;
    });
    for (auto& button : freezeButtons)
        button.setPortholeSource (portholeLights.get());

    // The context paints the editor and its children on its own thread while attached; only
    // there do the portholes get their pictures. Attaching is the spectral cloud switch's job.
    openGLContext.setRenderer (portholeLights.get());
    // JUCE wants the renderer, the version and component painting set before the context is
    // attached, which first happens in setSpectralCloud further down.
    openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
    openGLContext.setComponentPaintingEnabled (true);

    // These steps cannot be swapped freely: buildSections uses the layer knobs made above,
    // buildComponentLists reads the sections, and buildPages appends to learnableKnobs, which
    // wireLearnableKnobs assigns afresh. In the other order the pages' knobs would be lost from
    // the list.
    buildColumn();
    buildSections();
    buildComponentLists();
    wireLearnableKnobs();
    linkModulation();
    buildTabs();
    buildPages();

    // Every knob whose parameter is a modulation target gets its lamps, the pages' knobs too.
    auto& engine = processor.getModulationEngine();
    // A copy, because the three knobs added next may be modulation targets but do not belong in
    // learnableKnobs.
    auto candidates = learnableKnobs;
    for (auto* knob : { &voicesKnob, &lowCutKnob, &highCutKnob })
        candidates.push_back (knob);
    // Knobs that linkModulation has attached already have an engine and are passed over, so no
    // knob is attached or listed twice.
    for (auto* knob : candidates)
        if (knob->getModulationEngine() == nullptr && engine.findTarget (knob->getParameterID()) >= 0)
        {
            knob->attachModulation (engine, params());
            modulatableKnobs.push_back (knob);
        }

    setTooltipsEnabled (uiSettings.tips);
    // Lights the button without a notification, so onTabClicked does not run; the page itself is
    // shown by setCompact below.
    tabButtons[(size_t) currentTab()].setToggleState (true, juce::dontSendNotification);
    aquaToggle.setTooltip (helptext::aqua);

    presetPanel = std::make_unique<fxpresets::PresetPanel> (processor.getPresetManager());
    addAndMakeVisible (*presetPanel);
    // The panel has just been built, so counting starts from here; refreshPresetBar syncs it again
    // once the counter moves on.
    lastPresetChangeCount = processor.presetChangeCount.load (std::memory_order_relaxed);

    libraryButton.getProperties().set ("fxSmall", true);
    libraryButton.setTooltip (helptext::savedFreezes);
    libraryButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    libraryButton.onClick = [this] { openFreezeLibrary(); };
    addAndMakeVisible (libraryButton);
    addChildComponent (toast);

    freezePanel = std::make_unique<fxfreezes::FreezePanel> (processor);
    addChildComponent (*freezePanel);

    setResizable (false, false);

    // The loaded settings take effect through the same setters the user's switches call.
    // setCompact gives the window its size and with it the first layout, so the panels must exist
    // by now; setSpectralCloud attaches the OpenGL context if the setting is on.
    setCompact (uiSettings.compact);
    setSpectralCloud (uiSettings.spectralCloud);
    setLabelsAside (uiSettings.labelsAside);

    startTimer (timerPeriodMs);
}

VelmoraFXEditor::~VelmoraFXEditor()
{
    // A menu left open would outlive the look and feel it is drawn with.
    juce::PopupMenu::dismissAllActiveMenus();

    if (openGLContext.getTargetComponent() == this)
        openGLContext.detach();   // the render thread stops here, before any member goes
    // The buttons keep a plain pointer to portholeLights. It is cleared after the detach, when no
    // paint on the render thread can still be using it, and before the renderer is destroyed.
    for (auto& button : freezeButtons)
    {
        button.setPortholeSource (nullptr);
        button.repaint();
    }
    stopTimer();
    // Cleared after the timer has stopped, since a tick would set it again. Left alone it would
    // stay true when the editor closes on the ENV page.
    processor.getModulationEngine().keepPitchForEditor.store (false, std::memory_order_relaxed);
    // lookAndFeel is a member, and JUCE expects a component to let go of its look and feel before
    // that is destroyed.
    setLookAndFeel (nullptr);
}

juce::AudioProcessorValueTreeState& VelmoraFXEditor::params() const noexcept
{
    // Goes through the base class's reference because the knobs in the initialiser list already
    // call this; the base is complete before any member is built, whatever order the members are
    // declared in.
    return static_cast<VelmoraFXProcessor&> (juce::AudioProcessorEditor::processor).getParameterState();
}

double VelmoraFXEditor::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void VelmoraFXEditor::setClock (std::function<double()> millisecondsNow)
{
    // The buttons and the toast get the same clock, so all their timing moves together. With an
    // empty function nowMs falls back to JUCE's millisecond counter.
    clock = std::move (millisecondsNow);
    for (auto& button : freezeButtons)
        button.setClock (clock);
    orbitButton.setClock (clock);
    toast.setClock (clock);
}

int VelmoraFXEditor::currentTab() const noexcept
{
    // The value lives in the processor and outlasts the editor, so it is clamped before it is used
    // as an index.
    return juce::jlimit (0, numTabs - 1, processor.selectedTab.load (std::memory_order_relaxed));
}

//==============================================================================
// Construction steps

void VelmoraFXEditor::buildHeader()
{
    compactButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    compactButton.setTooltip (helptext::compact);
    compactButton.setToggleState (uiSettings.compact, juce::dontSendNotification);
    compactButton.onClick = [this] { setCompact (compactButton.getToggleState()); };
    addAndMakeVisible (compactButton);
}

// Builds one layer's porthole button, three knobs and two switches. Only the button becomes a
// child here; the knobs and switches are added by buildComponentLists, because they are shown on
// the MAIN tab alone.
void VelmoraFXEditor::buildLayer (int i)
{
    auto& state = params();
    auto& learnMap = processor.getMidiLearnMap();
    const int n = i + 1;

    auto& button = freezeButtons[(size_t) i];
    button.setLayer (i);
    freezeAttachments[(size_t) i] = std::make_unique<ButtonAttachment> (state, freezeIds[i], button);
    button.learnMap = &learnMap;
    button.learnIndex = learnMap.indexOf (freezeIds[i]);
    button.refreshLearnText();
    addAndMakeVisible (button);

    levelKnobs[(size_t) i] = std::make_unique<FXKnob> (state, layerId ("level", i), "LEVEL", false);
    driftKnobs[(size_t) i] = std::make_unique<FXKnob> (state, driftIds[i], "DRIFT", false);
    panKnobs[(size_t) i] = std::make_unique<FXKnob> (state, layerId ("pan", i), "PAN", true);
    levelKnobs[(size_t) i]->setTooltip (helptext::level (n));
    driftKnobs[(size_t) i]->setTooltip (helptext::drift (n));
    panKnobs[(size_t) i]->setTooltip (helptext::pan (n));

    muteSwitches[(size_t) i] = std::make_unique<ChannelSwitch> (state, layerId ("mute", i), false, i);
    soloSwitches[(size_t) i] = std::make_unique<ChannelSwitch> (state, layerId ("solo", i), true, i);
    for (auto* channelSwitch : { muteSwitches[(size_t) i].get(), soloSwitches[(size_t) i].get() })
    {
        channelSwitch->learnMap = &learnMap;
        // indexOf goes by parameter ID, so the loop has to tell the two switches apart again: for
        // i = 1 they look up "mute2" and "solo2".
        channelSwitch->learnIndex = learnMap.indexOf (channelSwitch == muteSwitches[(size_t) i].get() ? layerId ("mute", i)
                                                                                                       : layerId ("solo", i));
        channelSwitch->refreshLearnText();
    }

    button.onModifierClick = [this, i] (bool shift) { toggleLayerMuteSolo (i, shift); };
    // Layer i is bit i of the mask, so FREEZE 3 saves with mask 4. Kind 0 is a single freeze, kind
    // 1 a set.
    button.onCtrlClick = [this, i] { saveFreezes (1 << i, 0); };
    button.menuActions = [this, i] { return layerMenuActions (i); };
}

void VelmoraFXEditor::buildColumn()
{
    auto& state = params();
    auto& learnMap = processor.getMidiLearnMap();

    for (auto* knob : { &tailKnob, &fadeKnob, &rateKnob, &macroKnob })
        addAndMakeVisible (*knob);
    macroKnob.setTooltip (helptext::macro);

    orbitAttachment = std::make_unique<ButtonAttachment> (state, "orbit", orbitButton);
    orbitButton.learnMap = &learnMap;
    orbitButton.learnIndex = learnMap.indexOf ("orbit");
    orbitButton.refreshLearnText();
    // Asked from the processor now, so an editor opened in TRIGGER mode reads NEXT before its
    // first tick.
    orbitButton.setNextMode (processor.orbitModeIndex() == orbitModeTrigger);
    // 15 has the bits of all four layers set.
    orbitButton.onCtrlClick = [this] { saveFreezes (15, 1); };
    orbitButton.menuActions = [this] { return orbitMenuActions(); };
    orbitButton.pauseLearnIndex = learnMap.indexOf ("orbitPause");
    // Called a second time because pauseLearnIndex is known only now; the call above returned
    // before it came to the PAUSE mapping.
    orbitButton.refreshLearnText();
    orbitButton.onPauseToggle = [this] { toggleBoolParameter ("orbitPause"); };
    orbitButton.onHoldOff = [this] { setBoolParameter ("orbit", false); };
    orbitButton.onHoldOn = [this] { setBoolParameter ("orbit", true); };
    addAndMakeVisible (orbitButton);

    orbitModeBox.setName ("ORBIT MODE");
    // Item IDs start at 1 because JUCE uses 0 for no selection. The attachment goes by the place
    // in the list, so the order must match the parameter's choices, and the items must be in place
    // before the attachment selects the current one.
    orbitModeBox.addItemList ({ "ROUND", "ONE SHOT", "TRIGGER", "ONSET", "NEW NOTE" }, 1);
    orbitModeBox.setTooltip (helptext::orbitMode);
    if (auto* parameter = state.getParameter ("orbitMode"))
        orbitModeAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, orbitModeBox, state.undoManager);
    orbitModeBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (orbitModeBox);

    freezeModeBox.setName ("MODE");
    freezeModeBox.addItemList ({ "LAYER", "REPLACE" }, 1);
    freezeModeBox.setTooltip (helptext::freezeMode);
    if (auto* parameter = state.getParameter ("freezeMode"))
        freezeModeAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, freezeModeBox, state.undoManager);
    // Unlike orbitModeBox it is not added here: it is a control of the FREEZE section and becomes
    // a child, and visible, along with that section.
    freezeModeBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void VelmoraFXEditor::buildSections()
{
    // Fills one entry of sections. The tab defaults to MAIN, so only the SHIMMER tab's sections
    // name theirs; buildComponentLists and paint go by it.
    auto set = [this] (SectionIndex index, const char* title, FXToggle* toggle, std::vector<juce::Component*> controls,
                       float weight, int tab = mainTab)
    {
        auto& s = sections[(size_t) index];
        s.title = title;
        s.headerToggle = toggle;
        s.controls = std::move (controls);
        s.weight = weight;
        s.tab = tab;
    };

    set (freezeSection, "FREEZE", nullptr, { &freezeModeBox }, 1.5f);
    set (drySection, "DRY", nullptr, { &dryKnob, &dryReverbMixKnob, &dryDelayMixKnob }, 3.0f);

    // The knobs are listed layer by layer, LEVEL, DRIFT and PAN together, to fit perGroup = 3
    // below: 12 knobs make four groups, one for each title.
    std::vector<juce::Component*> layerControls;
    for (int i = 0; i < numLayers; ++i)
        for (auto* knob : { levelKnobs[(size_t) i].get(), driftKnobs[(size_t) i].get(), panKnobs[(size_t) i].get() })
            layerControls.push_back (knob);
    set (layerSection, "", nullptr, std::move (layerControls), 8.0f);
    auto& layers = sections[(size_t) layerSection];
    layers.perGroup = 3;
    for (int n = 1; n <= numLayers; ++n)
        layers.groupTitles.push_back ("FREEZE " + juce::String (n));

    set (spectralSection, "SPECTRAL", nullptr, { &beatsKnob, &ampKnob, &sparkleKnob, &snapKnob, &darkenKnob, &stretchKnob }, 6.0f);
    set (reverbSection, "", &reverbToggle, { &decayKnob, &sizeKnob, &dampKnob, &lowKnob, &xoverKnob, &preDelayKnob,
                                             &widthKnob, &reverbShimmerKnob, &reverbMixKnob }, 9.0f);
    set (outSection, "OUT", nullptr, { &volumeKnob }, 1.6f);
    set (limiterSection, "", &limiterToggle, { &thresholdKnob, &ceilingKnob }, 2.6f);
    // The space kept free here comes back as reservedArea, where layoutPages puts the gain
    // reduction meter.
    sections[(size_t) limiterSection].reservedWidth = 46;
    limiterToggle.setTooltip (helptext::limiter);
    set (delaySection, "", &delayToggle, { &delayTimeKnob, &feedbackKnob, &toneKnob, &delayMixKnob }, 4.0f);
    set (aquaSection, "", &aquaToggle, { &depthKnob }, 1.6f);
    set (orbitSection, "ORBIT", nullptr, { &sensKnob, &orbitDelayKnob, &gapKnob }, 2.6f);

    // Depends on the order of SectionIndex: this loop takes the block from freezeSection to
    // drySection, the later one shimmerSection to climbSection. A section outside both would not
    // be painted and its controls would not be added. allSections points into sections, so the
    // entries must stay where they are.
    for (int i = freezeSection; i <= drySection; ++i)
        allSections.push_back (&sections[(size_t) i]);

    set (shimmerSection, "SHIMMER", nullptr, { &shimmerKnob, &pitchKnob, &voicesKnob, &stereoKnob, &shimmerOutKnob }, 5.0f, shimmerTab);
    set (bandSection, "BAND", nullptr, { &lowCutKnob, &highCutKnob }, 2.0f, shimmerTab);
    set (chorusSection, "CHORUS", nullptr, { &chorusAmountKnob, &chorusTimbreKnob, &chorusFilterKnob }, 3.0f, shimmerTab);
    // Has no controls of its own; it gives a frame and bounds for the climb display, which
    // layoutPages places inside it.
    set (climbSection, "CLIMB", nullptr, {}, 1.0f, shimmerTab);
    for (int i = shimmerSection; i <= climbSection; ++i)
        allSections.push_back (&sections[(size_t) i]);

    shimmerClimb = std::make_unique<fxpanels::ShimmerClimb> (params(), processor.getModulationEngine());
    shimmerComponents.push_back (shimmerClimb.get());

    const std::pair<FXKnob*, const char*> tips[] {
        { &shimmerKnob, helptext::shimmerTab }, { &pitchKnob, helptext::pitch }, { &voicesKnob, helptext::voices },
        { &stereoKnob, helptext::stereo }, { &shimmerOutKnob, helptext::shimmerOut }, { &lowCutKnob, helptext::lowCut },
        { &highCutKnob, helptext::highCut }, { &chorusAmountKnob, helptext::chorusAmount },
        { &chorusTimbreKnob, helptext::chorusTimbre }, { &chorusFilterKnob, helptext::chorusFilter },
        { &tailKnob, helptext::tail }, { &fadeKnob, helptext::fade }, { &rateKnob, helptext::rate },
        { &dryKnob, helptext::dryVol }, { &dryReverbMixKnob, helptext::dryReverbMix },
        { &dryDelayMixKnob, helptext::dryDelayMix }, { &beatsKnob, helptext::beats }, { &ampKnob, helptext::amp },
        { &sparkleKnob, helptext::sparkle }, { &snapKnob, helptext::snap }, { &darkenKnob, helptext::darken },
        { &stretchKnob, helptext::stretch }, { &decayKnob, helptext::decay }, { &sizeKnob, helptext::size },
        { &dampKnob, helptext::damp }, { &lowKnob, helptext::low }, { &xoverKnob, helptext::xover },
        { &preDelayKnob, helptext::preDelay }, { &widthKnob, helptext::width },
        { &reverbShimmerKnob, helptext::reverbShimmer }, { &reverbMixKnob, helptext::reverbMix },
        { &delayTimeKnob, helptext::delayTime }, { &feedbackKnob, helptext::feedback }, { &toneKnob, helptext::tone },
        { &delayMixKnob, helptext::delayMix }, { &depthKnob, helptext::depth }, { &volumeKnob, helptext::volume },
        { &thresholdKnob, helptext::threshold }, { &ceilingKnob, helptext::ceiling }, { &sensKnob, helptext::sens },
        { &orbitDelayKnob, helptext::orbitDelay }, { &gapKnob, helptext::gap }
    };
    for (const auto& [knob, text] : tips)
        knob->setTooltip (text);
    reverbToggle.setTooltip (helptext::reverb);
    delayToggle.setTooltip (helptext::delay);
}

// Sorts the controls by tab, so showSelectedPage can show or hide a tab's parts with one loop over
// a list. A header toggle belongs to its section's tab like any other control. The climb display
// is in the shimmer list already, put there by buildSections.
void VelmoraFXEditor::buildComponentLists()
{
    for (auto* section : allSections)
    {
        auto& list = section->tab == shimmerTab ? shimmerComponents : mainComponents;
        if (section->headerToggle != nullptr)
            list.push_back (section->headerToggle);
        list.insert (list.end(), section->controls.begin(), section->controls.end());
    }

    mainComponents.push_back (&vuMeter);
    mainComponents.push_back (&grMeter);
    for (int i = 0; i < numLayers; ++i)
    {
        mainComponents.push_back (muteSwitches[(size_t) i].get());
        mainComponents.push_back (soloSwitches[(size_t) i].get());
    }

    // addChildComponent leaves the visible flag alone, so nothing shows until showSelectedPage
    // decides.
    for (auto* list : { &mainComponents, &shimmerComponents })
        for (auto* c : *list)
            addChildComponent (c);
}

void VelmoraFXEditor::wireLearnableKnobs()
{
    // reverbShimmerKnob and shimmerKnob edit the same parameter on two tabs. Both are listed, so
    // both get the same learn index and show the same mapping.
    learnableKnobs = { &tailKnob, &fadeKnob, &dryKnob, &beatsKnob, &ampKnob, &sparkleKnob, &snapKnob, &darkenKnob,
                       &stretchKnob, &decayKnob, &sizeKnob, &dampKnob, &preDelayKnob, &widthKnob, &reverbShimmerKnob,
                       &delayTimeKnob, &feedbackKnob, &toneKnob, &delayMixKnob, &depthKnob, &volumeKnob,
                       &reverbMixKnob, &rateKnob, &macroKnob, &sensKnob, &orbitDelayKnob, &gapKnob, &thresholdKnob,
                       &ceilingKnob, &dryReverbMixKnob, &dryDelayMixKnob, &lowKnob, &xoverKnob, &shimmerKnob,
                       &pitchKnob, &chorusAmountKnob, &chorusTimbreKnob, &chorusFilterKnob, &stereoKnob };
    for (int i = 0; i < numLayers; ++i)
        for (auto* knob : { levelKnobs[(size_t) i].get(), driftKnobs[(size_t) i].get(), panKnobs[(size_t) i].get() })
            learnableKnobs.push_back (knob);

    auto& learnMap = processor.getMidiLearnMap();
    for (auto* knob : learnableKnobs)
    {
        knob->learnMap = &learnMap;
        knob->learnIndex = learnMap.indexOf (knob->getParameterID());
        // The slider is a member of the knob it calls, so the plain pointer stays valid as long as
        // the callback exists.
        knob->slider.onRightClick = [knob] { knob->showContextMenu(); };
        knob->refreshLearnState();
    }
}

// Attaches a fixed list of knobs without asking the engine whether they are targets; the
// constructor later adds others that the engine does know. timerCallback goes through the same
// list to refresh the lamps, so a knob missing from it would show stale ones.
void VelmoraFXEditor::linkModulation()
{
    modulatableKnobs = { &dryKnob, &snapKnob, &darkenKnob, &stretchKnob, &reverbShimmerKnob, &widthKnob, &reverbMixKnob,
                         &shimmerKnob, &chorusAmountKnob, &chorusTimbreKnob, &stereoKnob, &shimmerOutKnob };
    for (int i = 0; i < numLayers; ++i)
        for (auto* knob : { levelKnobs[(size_t) i].get(), driftKnobs[(size_t) i].get(), panKnobs[(size_t) i].get() })
            modulatableKnobs.push_back (knob);

    for (auto* knob : modulatableKnobs)
        knob->attachModulation (processor.getModulationEngine(), params());
}

void VelmoraFXEditor::buildTabs()
{
    for (int t = 0; t < numTabs; ++t)
    {
        auto& tab = tabButtons[(size_t) t];
        tab.setButtonText (helptext::tabTexts[t]);
        tab.setName (helptext::tabTexts[t]);
        tab.setTooltip (helptext::tabTips[t]);
        // Toggling together with a shared radio group makes a click light this tab and put out the
        // one lit before.
        tab.setClickingTogglesState (true);
        tab.setRadioGroupId (tabRadioGroup);
        tab.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        tab.onClick = [this, t] { onTabClicked (t); };
        addChildComponent (tab);
    }
}

void VelmoraFXEditor::buildPages()
{
    auto& state = params();
    auto& engine = processor.getModulationEngine();
    auto* learnMap = &processor.getMidiLearnMap();

    lfoPage = std::make_unique<fxpanels::LfoPage> (state, engine, learnMap);
    addChildComponent (*lfoPage);
    envPage = std::make_unique<fxpanels::EnvPage> (state, engine, learnMap);
    addChildComponent (*envPage);

    // Being in learnableKnobs gives these knobs the learn refresh of the tick and makes them
    // candidates for modulation lamps in the constructor. They are not wired by
    // wireLearnableKnobs, which has run by now; the page got the learn map itself.
    for (int i = 0; i < fxpanels::LfoPage::numPanels; ++i)
        for (auto* knob : lfoPage->getPanel (i).getLearnableKnobs())
            learnableKnobs.push_back (knob);
    for (auto* knob : envPage->getLearnableKnobs())
        learnableKnobs.push_back (knob);

    matrixPage = std::make_unique<fxpanels::MatrixPage> (engine);
    addChildComponent (*matrixPage);

    settingsPage = std::make_unique<fxpanels::SettingsPage> (processor);
    // The switches are set before the callbacks below are assigned, so giving the page its first
    // state cannot call back into the editor.
    settingsPage->setDisplaySwitches (uiSettings.spectralCloud, uiSettings.labelsAside, uiSettings.tips);
    settingsPage->onSpectralCloudChanged = [this] (bool on) { setSpectralCloud (on); };
    settingsPage->onLabelsAsideChanged = [this] (bool on) { setLabelsAside (on); };
    settingsPage->onTipsChanged = [this] (bool on) { setTooltipsEnabled (on); };
    addChildComponent (*settingsPage);

    filtersPage = std::make_unique<fxpanels::FiltersPage> (processor);
    addChildComponent (*filtersPage);
    for (int i = 0; i < fxpanels::FiltersPage::numPanels; ++i)
        for (auto* knob : filtersPage->getPanel (i).getLearnableKnobs())
            learnableKnobs.push_back (knob);
}

//==============================================================================
// Callbacks

void VelmoraFXEditor::toggleBoolParameter (const juce::String& parameterID)
{
    // getValue is normalised to 0..1, so a value up to 0.5 counts as off and is switched on. An
    // unknown ID changes nothing.
    if (auto* parameter = params().getParameter (parameterID))
        setBoolParameter (parameterID, parameter->getValue() <= 0.5f);
}

void VelmoraFXEditor::setBoolParameter (const juce::String& parameterID, bool on)
{
    if (auto* parameter = params().getParameter (parameterID))
    {
        // The gesture calls enclose the change so that a host can record it as one user edit. The
        // buttons are not touched here; they follow through their parameter attachments.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }
}

void VelmoraFXEditor::toggleLayerMuteSolo (int layer, bool solo)
{
    // solo carries the shift flag of onModifierClick: for layer 2 it toggles "solo3" with Shift
    // and "mute3" without.
    toggleBoolParameter (layerId (solo ? "solo" : "mute", layer));
}

void VelmoraFXEditor::onTabClicked (int t)
{
    // The radio group also calls the button being switched off; only the one turned on counts.
    if (tabButtons[(size_t) juce::jlimit (0, numTabs - 1, t)].getToggleState())
        selectTab (t);
}

std::vector<fx::MenuAction> VelmoraFXEditor::layerMenuActions (int layer)
{
    return { { "Save freeze " + juce::String (layer + 1), processor.layerHasFreeze (layer), [this, layer] { saveFreezes (1 << layer, 0); } },
             { "Saved freezes...", true, [this] { openFreezeLibrary(); } } };
}

// The button asks for these entries at each right press, so anyFrozen describes that moment. One
// frozen layer is enough, and the search stops there.
std::vector<fx::MenuAction> VelmoraFXEditor::orbitMenuActions()
{
    bool anyFrozen = false;
    for (int slot = 0; slot < numLayers && ! anyFrozen; ++slot)
        anyFrozen = processor.layerHasFreeze (slot);
    return { { "Save all freezes (set)", anyFrozen, [this] { saveFreezes (15, 1); } },
             { "Saved freezes...", true, [this] { openFreezeLibrary(); } } };
}

float VelmoraFXEditor::portholeLevel (int layer) const noexcept
{
    if (layer < 0 || layer >= numLayers)
        return 0.0f;
    return processor.getFreezeEngine().getLayer (layer).presence.load (std::memory_order_relaxed);
}

//==============================================================================
// Views, tabs and layout

void VelmoraFXEditor::setCompact (bool on)
{
    // The new view is stored first because showSelectedPage and paint read it. Visibility comes
    // next, then setBounds leads to resized when the size changes, which lays out the pages only
    // at full width. On the way to the compact view the pages are merely hidden and keep their old
    // bounds.
    uiSettings.compact = on;
    fx::saveUISettings (uiSettings);
    showSelectedPage();
    setBounds (getX(), getY(), on ? compactWidth : fullWidth, editorHeight);
    repaint();
}

void VelmoraFXEditor::selectTab (int t)
{
    // Kept in the processor, so an editor opened later starts on the same tab.
    processor.selectedTab.store (juce::jlimit (0, numTabs - 1, t), std::memory_order_relaxed);
    // A tab chosen in code lights its button too; the radio group turns the old one off.
    tabButtons[(size_t) currentTab()].setToggleState (true, juce::dontSendNotification);
    showSelectedPage();
}

void VelmoraFXEditor::showSelectedPage()
{
    // In the compact view full is false, which hides the tab strip and every page whatever tab is
    // selected; the selection itself is kept for the return to the full view.
    const bool full = ! uiSettings.compact;
    const int t = currentTab();

    for (auto& tab : tabButtons)
        tab.setVisible (full);
    for (auto* c : mainComponents)
        c->setVisible (full && t == mainTab);

    const std::pair<juce::Component*, int> pages[] { { lfoPage.get(), lfoTab }, { envPage.get(), envTab },
                                                     { matrixPage.get(), matrixTab }, { settingsPage.get(), settingsTab },
                                                     { filtersPage.get(), filtersTab } };
    for (const auto& [page, tab] : pages)
        if (page != nullptr)
            page->setVisible (full && t == tab);

    for (auto* c : shimmerComponents)
        c->setVisible (full && t == shimmerTab);
    repaint();
}

void VelmoraFXEditor::resized()
{
    backdrop.layout (getWidth(), getHeight());
    layoutColumn();
    // Only the column exists at compact width, so a page layout would have no room to work with.
    if (getWidth() > compactWidth)
        layoutPages();
}

void VelmoraFXEditor::layoutColumn()
{
    const auto column = EditorLayout::column (getHeight(), presetPanel != nullptr);
    compactButton.setBounds (column.compactButton);
    libraryButton.setBounds (column.libraryButton);
    titleArea = column.titleArea;
    // The library covers the whole editor in either view, not just the column.
    if (freezePanel != nullptr)
        freezePanel->setBounds (getLocalBounds());
    if (presetPanel != nullptr)
        presetPanel->setBounds (column.presetBar);

    // Matched to column.knobs by index, so the order here must be that of the layout.
    FXKnob* knobs[] { &tailKnob, &fadeKnob, &rateKnob, &macroKnob };
    for (size_t k = 0; k < column.knobs.size(); ++k)
        knobs[k]->setBounds (column.knobs[k]);
    orbitModeBox.setBounds (column.orbitModeBox);
    toast.setBounds (column.toast);
    for (size_t j = 0; j < freezeButtons.size(); ++j)
        freezeButtons[j].setBounds (column.portholes[j]);
    orbitButton.setBounds (column.orbitButton);
}

void VelmoraFXEditor::layoutPages()
{
    const auto layout = EditorLayout::pages (getWidth(), getHeight());
    // Place k on the strip belongs to tab tabOrder[k], so the order on screen is independent of
    // the tab numbers used everywhere else.
    for (int k = 0; k < numTabs; ++k)
        tabButtons[(size_t) tabOrder[k]].setBounds (layout.tabs[(size_t) k]);

    const auto page = layout.pageArea;
    if (lfoPage != nullptr && envPage != nullptr)
    {
        lfoPage->setBounds (page);
        envPage->setBounds (page);
    }
    for (auto* p : { (juce::Component*) matrixPage.get(), (juce::Component*) settingsPage.get(), (juce::Component*) filtersPage.get() })
        if (p != nullptr)
            p->setBounds (page);

    auto section = [this] (SectionIndex i) { return &sections[(size_t) i]; };
    const int k = layout.rowHeight;

    // SHIMMER tab: one row of knob sections, the climb display below it.
    {
        // Each removeFromTop cuts a strip off area, so once the knob row and an 8 px gap are gone,
        // the rest belongs to CLIMB.
        auto area = page;
        EditorLayout::layoutSectionRow (area.removeFromTop (juce::jmin (area.getHeight(), k)),
                                        { section (shimmerSection), section (bandSection), section (chorusSection) });
        area.removeFromTop (juce::jmin (area.getHeight(), 8));
        EditorLayout::layoutSectionRow (area, { section (climbSection) });
        if (shimmerClimb != nullptr)
        {
            // Keeps 8 px free at each side, 28 px at the top and 6 px at the bottom of the
            // section: 300 x 134 px leaves 284 x 100. It reads the bounds the row layout has just
            // set, so it must come after it.
            const auto b = sections[(size_t) climbSection].bounds;
            shimmerClimb->setBounds (b.getX() + 8, b.getY() + 28, juce::jmax (b.getWidth() - 16, 0), juce::jmax (b.getHeight() - 34, 0));
        }
    }

    // MAIN tab: four rows.
    {
        const std::vector<EditorSection*> rows[] {
            { section (layerSection) },
            { section (freezeSection), section (drySection), section (spectralSection) },
            { section (orbitSection), section (outSection), section (limiterSection), section (aquaSection) },
            { section (delaySection), section (reverbSection) }
        };
        auto area = page;
        for (size_t r = 0; r < std::size (rows); ++r)
        {
            if (r > 0)
                area.removeFromTop (juce::jmin (area.getHeight(), 8));
            // With a row height of 100 the rows start at 0, 108, 216 and 324 px. On a page too
            // short for them the last rows get what is left, down to nothing.
            EditorLayout::layoutSectionRow (area.removeFromTop (juce::jmin (area.getHeight(), k)), rows[r]);
        }
    }

    // The VU meter stands right of the OUT knob, which moves left to make room.
    const auto knob = volumeKnob.getBounds();
    // The shift starts from the bounds the rows above have just set, so it does not add up over
    // several resizes. A knob at x = 100, 60 px wide, moves to 91..151 and the meter takes
    // 154..166.
    volumeKnob.setBounds (knob.translated (-9, 0));
    vuMeter.setBounds (knob.getX() + knob.getWidth() - 6, knob.getY() + 4, 12,
                       juce::jmax (juce::jmin (knob.getHeight() - 16, knob.getWidth()) - 8, 0));

    const auto& layers = sections[(size_t) layerSection];
    // groupBoxes can hold fewer entries than there are layers, so the shorter one ends the loop.
    // For a box whose right edge is 200, mute spans 155..175 and solo 178..198, both on the title
    // line.
    for (size_t i = 0; i < (size_t) numLayers && i < layers.groupBoxes.size(); ++i)
    {
        const auto& g = layers.groupBoxes[i];
        const int y = layers.bounds.getY() + 7;
        soloSwitches[i]->setBounds (g.getRight() - 22, y, 20, 16);
        muteSwitches[i]->setBounds (g.getRight() - 45, y, 20, 16);
    }

    // The x range comes from the space reserved in the LIMITER section and the y range from the
    // CEILING knob, so both must be laid out first.
    const auto reserved = sections[(size_t) limiterSection].reservedArea;
    grMeter.setBounds (reserved.getX(), ceilingKnob.getY(), reserved.getWidth(), ceilingKnob.getHeight());
}

void VelmoraFXEditor::paint (juce::Graphics& g)
{
    backdrop.paint (g);

    g.setFont (fx::uiFont (17.0f, 1.25f));
    g.setColour (fx::theme::title.brighter (0.3f));
    g.drawText ("VELMORA", titleArea, juce::Justification::centredLeft, false);
    // The width is measured so the second word starts 6 px after the first whatever the font
    // yields; it is drawn apart because it has its own colour.
    const int titleWidth = (int) std::ceil (g.getCurrentFont().getStringWidthFloat ("VELMORA"));
    g.setColour (fx::theme::coral);
    g.drawText ("FX", juce::Rectangle<int> (titleArea.getX() + titleWidth + 6, titleArea.getY(),
                                            juce::jmax (titleArea.getWidth() - titleWidth - 6, 0), titleArea.getHeight()),
                juce::Justification::centredLeft, false);

    // The divider and the sections belong to the pages. Without this return the compact view would
    // still paint section frames, since the selected tab is kept.
    if (uiSettings.compact)
        return;

    const int h = backdrop.bounds.getHeight();
    g.setColour (fx::theme::outline.withAlpha ((juce::uint8) 0x40));
    g.drawVerticalLine (compactWidth, 14.0f, (float) (h - 14));

    // A small repaint (a meter, a porthole's glass) draws only the sections it touches.
    const int t = currentTab();
    for (const auto* section : allSections)
        if (section->tab == t && g.clipRegionIntersects (section->bounds.expanded (sectionPaintMargin)))
            section->paint (g);
}

//==============================================================================
// Display switches and actions

void VelmoraFXEditor::setTooltipsEnabled (bool on)
{
    // Writes the file only on a change. The constructor passes the value it has just loaded, which
    // still has to take effect below but needs no saving; setSpectralCloud and setLabelsAside
    // follow the same pattern.
    if (on != uiSettings.tips)
    {
        uiSettings.tips = on;
        fx::saveUISettings (uiSettings);
    }
    if (on)
    {
        if (tooltipWindow == nullptr)
            tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
    }
    else
    {
        // JUCE shows tooltips through this window, so removing it switches them off while each
        // component keeps its text.
        tooltipWindow.reset();
    }
}

void VelmoraFXEditor::setSpectralCloud (bool on)
{
    if (on != uiSettings.spectralCloud)
    {
        uiSettings.spectralCloud = on;
        fx::saveUISettings (uiSettings);
    }
    // The context's own target tells whether it is attached, so a repeated call neither attaches
    // nor detaches twice.
    const bool attached = openGLContext.getTargetComponent() == this;
    if (on && ! attached)
        openGLContext.attachTo (*this);
    else if (! on && attached)
        openGLContext.detach();
    // The portholes get their pictures only while the context is attached, so the buttons must be
    // drawn again after the switch.
    for (auto& button : freezeButtons)
        button.repaint();
}

void VelmoraFXEditor::setLabelsAside (bool on)
{
    if (on != uiSettings.labelsAside)
    {
        uiSettings.labelsAside = on;
        fx::saveUISettings (uiSettings);
    }
    // The renderer is told on every call, including the first one with the loaded value; a button
    // is repainted only if its own flag differs.
    if (portholeLights != nullptr)
        portholeLights->setLabelsAside (on);
    for (auto& button : freezeButtons)
        if (button.labelsAside != on)
        {
            button.labelsAside = on;
            button.repaint();
        }
}

// Asks the processor for the save and reports the outcome in the toast. The processor returns an
// error text, empty on success, and fills info for the success message.
void VelmoraFXEditor::saveFreezes (int slotMask, int kind)
{
    SavedFreezeInfo info;
    const auto error = processor.saveFreezes (slotMask, kind, &info);
    if (error.isNotEmpty())
    {
        auto message = error;
        // A single freeze names its layer in the error: mask 4 with kind 0 matches n = 3 and gives
        // "FREEZE 3: " and the text. For a set the error stands alone.
        for (int n = 1; n <= numLayers; ++n)
            if (kind == 0 && slotMask == 1 << (n - 1))
                message = "FREEZE " + juce::String (n) + ": " + error;
        toast.show (message, true);
        return;
    }

    // The layers listed for a set come from info.layerMask, since slotMask is 15 for every set
    // whichever layers are frozen.
    auto text = "SAVED  " + info.title;
    if (kind == 1)
        text << "  (" << fxfreezes::layerMaskText (info.layerMask) << ")";
    toast.show (text, false);

    // An open library would go on showing its old list, so it is refreshed here with the new file;
    // a hidden one is refreshed when openFreezeLibrary shows it.
    if (freezePanel != nullptr && freezePanel->isVisible())
    {
        freezePanel->setStatus ("Saved " + info.title, false);
        freezePanel->refreshList (info.file);
        freezePanel->repaint();
    }
}

void VelmoraFXEditor::openFreezeLibrary()
{
    if (freezePanel == nullptr)
        return;
    // Mode and status are reset while the panel is still hidden, so nothing from its last use
    // flashes up.
    freezePanel->setMode (0);
    freezePanel->setStatus ({}, false);
    freezePanel->setVisible (true);
    freezePanel->toFront (true);
    freezePanel->refreshList ({});
    freezePanel->updateButtons();
    freezePanel->startRefreshTimer();
    // JUCE lets only a showing component take the keyboard focus. The panel has just been made
    // visible, but the editor itself may not be on screen.
    if (freezePanel->isShowing())
        freezePanel->grabKeyboardFocus();
}

void VelmoraFXEditor::onVBlank()
{
    // The render thread creates the raw context; the renderer's own flag says when it is up.
    if (portholeLights == nullptr || ! portholeLights->isContextLive())
        return;
    const double now = nowMs();
    if (now - lastPortholeRepaintMs < portholeRepaintMs)
        return;
    // Noted only when a repaint is due; if skipped blanks moved it too, a fast display would never
    // reach the 14 ms.
    lastPortholeRepaintMs = now;
    // A layer at presence 0 needs no steady repaint; the step down to 0 itself is drawn by
    // pushLayerStates.
    for (int i = 0; i < numLayers; ++i)
        if (portholeLevel (i) > 0.0f)
            freezeButtons[(size_t) i].repaintPorthole();
}

//==============================================================================
// The 33 ms tick

bool VelmoraFXEditor::isShowingWithinEditor (const juce::Component* c) const
{
    // A knob's own flag stays true while the page around it is hidden, so every parent up to the
    // editor is asked. The walk ends at the editor and therefore says nothing about the window
    // being on screen; a null component gives true.
    for (; c != nullptr && c != this; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void VelmoraFXEditor::timerCallback()
{
    const double now = nowMs();
    // The time since the last tick drives the animations, so they keep their speed when ticks come
    // late: a 40 ms gap gives 0.04. The first tick has no predecessor and takes 1/30 s, and a
    // stall of 2 s counts as 0.1, which avoids a jump.
    const double dt = lastTickMs > 0.0 ? juce::jlimit (0.0, maxTickSeconds, (now - lastTickMs) * 0.001) : defaultTickSeconds;
    lastTickMs = now;

    // Read once, so the pushes below agree on the mode even if the parameter changes during the
    // tick.
    const int orbitMode = processor.orbitModeIndex();
    pushLayerStates();
    pushOrbitState (orbitMode, dt);
    pushDimming (orbitMode);
    pushOrbitTitle (orbitMode);
    refreshLearnDisplays();

    for (auto* knob : modulatableKnobs)
        if (isShowingWithinEditor (knob))
            knob->refreshModulationLamps();

    refreshVisiblePages();
    pushMeters();

    // Set from the page's visibility on every tick, so it follows tab and view changes without
    // either of them having to touch it.
    processor.getModulationEngine().keepPitchForEditor.store (envPage != nullptr && envPage->isVisible(), std::memory_order_relaxed);
    if (settingsPage != nullptr)
        settingsPage->tick (dt);
    refreshPresetBar();
}

void VelmoraFXEditor::pushLayerStates()
{
    bool anySolo = false;
    // A solo on any layer affects all the others, so the four are read before the first button is
    // updated.
    for (auto* raw : rawSolo)
        anySolo = anySolo || isOn (raw);

    for (int i = 0; i < numLayers; ++i)
    {
        auto& button = freezeButtons[(size_t) i];
        const float d = portholeLevel (i);
        const float e = button.level;
        // Moves inside the dead band are not drawn, but arriving at exactly 0 or 1 counts however
        // small the step: from 0.003 to 0 a repaint is still needed, or a faint remainder would
        // stay on the glass.
        if (std::abs (d - e) > presenceDeadBand || (d == 0.0f && e != 0.0f) || (d == 1.0f && e != 1.0f))
        {
            button.level = d;
            button.repaint();
        }

        const bool muted = muteSwitches[(size_t) i]->getToggleState();
        const bool soloed = soloSwitches[(size_t) i]->getToggleState();
        // With only layer 1 soloed, layers 2 to 4 are silent without being muted; a layer that is
        // both soloed and muted is silent too. That is why silent is pushed separately from the
        // two switch states.
        const bool silent = isOn (rawMute[(size_t) i]) || (anySolo && ! isOn (rawSolo[(size_t) i]));
        if (silent != button.silent || muted != button.muted || soloed != button.soloed)
        {
            button.silent = silent;
            button.muted = muted;
            button.soloed = soloed;
            button.repaint();
        }
    }
}

void VelmoraFXEditor::pushOrbitState (int orbitMode, double dt)
{
    const auto& orbit = processor.getOrbitEngine();

    const float d = orbit.displayRunning.load (std::memory_order_relaxed)
                        ? juce::jlimit (0.0f, 1.0f, orbit.displayPhase.load (std::memory_order_relaxed))
                        : -1.0f;
    // The arc is redrawn once it has moved by more than 0.004 of a turn, about 1.4 degrees, or
    // when the step clock starts or stops.
    if (std::abs (d - orbitButton.stepProgress) > stepArcDeadBand || ((d < 0.0f) != (orbitButton.stepProgress < 0.0f)))
    {
        orbitButton.stepProgress = d;
        orbitButton.repaint();
    }

    orbitButton.setNextMode (orbitMode == orbitModeTrigger);

    // Comparing a running sum with the last tick's catches an event wherever it fell between two
    // ticks; several in one gap make a single flash. On the first tick the copy is still -1, so
    // the sum is taken over without a flash for what happened before the editor opened.
    const int count = processor.onsetCounter.load (std::memory_order_relaxed) + orbit.triggerCounter.load (std::memory_order_relaxed);
    if (count != orbitButton.lastTriggerCount)
    {
        const bool firstTick = orbitButton.lastTriggerCount < 0;
        orbitButton.lastTriggerCount = count;
        if (! firstTick)
        {
            orbitButton.pulse = 1.0f;
            orbitButton.repaint();
        }
    }
    else if (orbitButton.pulse > 0.0f)
    {
        // At 33 ms a tick takes off 0.165, so a full flash is gone after seven ticks, about 0.2 s.
        orbitButton.pulse = juce::jmax (orbitButton.pulse - flashFallPerSecond * (float) dt, 0.0f);
        orbitButton.repaint();
    }

    // A running timer is left alone, because startTimer would replace the 16 ms polling of a hold
    // in progress with the slower animation rate.
    auto startAnimationIfNeeded = [this]
    {
        if (orbitButton.needsAnimation() && ! orbitButton.isTimerRunning())
            orbitButton.startTimer (orbitAnimationMs);
    };

    const bool paused = isOn (rawOrbitPause);
    if (paused != orbitButton.paused)
    {
        orbitButton.paused = paused;
        orbitButton.repaint();
    }
    startAnimationIfNeeded();

    const bool releasing = orbit.displayReleasing.load (std::memory_order_relaxed);
    if (releasing != orbitButton.releasing)
    {
        orbitButton.releasing = releasing;
        orbitButton.repaint();
    }
    // Asked again because a pause also shows while ORBIT releases, which the first call could not
    // know from the old flag.
    startAnimationIfNeeded();
}

void VelmoraFXEditor::pushDimming (int orbitMode)
{
    // SENS, DELAY and GAP are shown in full only in the ONSET and NEW NOTE modes. The three are
    // set together, so the alpha of sensKnob stands for all of them.
    const float eventAlpha = orbitMode == orbitModeOnset || orbitMode == orbitModeNewNote ? 1.0f : dimmedAlpha;
    if (juce::roundToInt (sensKnob.getAlpha() * 255.0f) != juce::roundToInt (eventAlpha * 255.0f))
        for (auto* knob : { &sensKnob, &orbitDelayKnob, &gapKnob })
            knob->setAlpha (eventAlpha);

    // The dry signal's two mix knobs follow the switches of the reverb and the delay, and are
    // dimmed while theirs is off.
    setAlphaIfChanged (dryReverbMixKnob, isOn (rawReverbOn) ? 1.0f : dimmedAlpha);
    setAlphaIfChanged (dryDelayMixKnob, isOn (rawDelayOn) ? 1.0f : dimmedAlpha);
}

void VelmoraFXEditor::pushOrbitTitle (int orbitMode)
{
    const juce::String title = orbitMode == orbitModeOnset ? "ORBIT / ONSET" : orbitMode == orbitModeNewNote ? "ORBIT / NEW NOTE" : "ORBIT";
    auto& section = sections[(size_t) orbitSection];
    if (title != section.title)
    {
        section.title = title;
        // The title is drawn by the editor's own paint, not by a child, so the editor repaints
        // just that section's area.
        repaint (section.bounds);
    }
}

void VelmoraFXEditor::refreshLearnDisplays()
{
    // One counter for the whole map spares reading every mapping on every tick. It does not tell
    // which mapping changed, so once it moves all the displays are read again.
    const int count = processor.getMidiLearnMap().getChangeCount();
    if (count == lastLearnChangeCount)
        return;
    lastLearnChangeCount = count;

    for (auto* knob : learnableKnobs)
        knob->refreshLearnState();
    for (auto& button : freezeButtons)
        button.refreshLearnText();
    orbitButton.refreshLearnText();
    for (int i = 0; i < numLayers; ++i)
    {
        muteSwitches[(size_t) i]->refreshLearnText();
        soloSwitches[(size_t) i]->refreshLearnText();
    }
    if (filtersPage != nullptr)
        for (int i = 0; i < fxpanels::FiltersPage::numPanels; ++i)
            filtersPage->getPanel (i).refreshLearnTexts();
}

// Hidden pages are passed over and catch up on the first tick after they are opened, so a page's
// display can be about 33 ms old when it appears.
void VelmoraFXEditor::refreshVisiblePages()
{
    if (lfoPage != nullptr && lfoPage->isVisible())
        for (int i = 0; i < fxpanels::LfoPage::numPanels; ++i)
            lfoPage->getPanel (i).updateRateVisibility();
    if (envPage != nullptr && envPage->isVisible())
        envPage->refresh();
    if (matrixPage != nullptr && matrixPage->isVisible())
        matrixPage->refresh();
    if (filtersPage != nullptr && filtersPage->isVisible())
        for (int i = 0; i < fxpanels::FiltersPage::numPanels; ++i)
            filtersPage->getPanel (i).refresh (false);
    if (shimmerClimb != nullptr && shimmerClimb->isVisible())
        shimmerClimb->refresh();
}

void VelmoraFXEditor::pushMeters()
{
    // Taken every tick, shown or not, so each peak between two ticks is shown exactly once.
    const float left = processor.outputPeak[0].exchange (0.0f, std::memory_order_relaxed);
    // exchange reads and clears in one step; with a separate load and store, a peak written
    // between the two would be lost.
    const float right = processor.outputPeak[1].exchange (0.0f, std::memory_order_relaxed);
    const float reduction = processor.gainReductionPeak.exchange (0.0f, std::memory_order_relaxed);

    // The meters are repainted when what they draw moved; at rest they stay still.
    if (vuMeter.isVisible())
    {
        // Taken before and after applyPeaks and compared. clipTicks goes in as above zero or not,
        // so a mere change of its number causes no repaint.
        auto drawn = [this]
        {
            return std::make_tuple (vuMeter.channels[0].level, vuMeter.channels[0].peak, vuMeter.channels[1].level,
                                    vuMeter.channels[1].peak, vuMeter.clipTicks > 0);
        };
        const auto before = drawn();
        vuMeter.applyPeaks (left, right, nowMs() * 0.001);
        if (drawn() != before)
            vuMeter.repaint();
    }
    if (grMeter.isVisible())
    {
        // Its release only nears 0 dB, so it counts as moved once it drifted a hundredth of a dB
        // from what was last drawn, or its text changed.
        grMeter.applyReduction (reduction);
        // Small steps add up against the drawn value: at 0.004 dB a tick the third one repaints.
        // Measured from tick to tick, such a slow release would never be drawn.
        if (std::abs (grMeter.value - grDrawnValue) >= grRepaintStepDb || std::abs (grMeter.hold - grDrawnHold) >= grRepaintStepDb
            || fxmeters::GainReductionMeter::holdText (grMeter.hold) != fxmeters::GainReductionMeter::holdText (grDrawnHold))
        {
            grDrawnValue = grMeter.value;
            grDrawnHold = grMeter.hold;
            grMeter.repaint();
        }
    }
}

void VelmoraFXEditor::refreshPresetBar()
{
    if (presetPanel == nullptr)
        return;
    const int count = processor.presetChangeCount.load (std::memory_order_relaxed);
    // The counter catches preset changes made outside the panel; the panel is synced once for any
    // number of them since the last tick.
    if (count != lastPresetChangeCount)
    {
        lastPresetChangeCount = count;
        presetPanel->syncFromManager();
    }
    // The name and the categories are polled more slowly than the counter above: at 33 ms a tick,
    // 15 ticks are about half a second and 60 about two seconds.
    ++tickCount;
    if (tickCount % presetNameTicks == 0)
        presetPanel->refreshName();
    if (tickCount % categoryTicks == 0)
        presetPanel->refreshCategoriesIfChanged();
}
