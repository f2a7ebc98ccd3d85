/*
 * Builds the filter controls of one freeze layer and keeps them in step with the processor. The
 * constructor creates the controls on parameter ids that end in the layer's number, looks up the
 * raw values and modulation slots, and ends with a forced refresh. Each later refresh reads
 * parameters and live modulated values, compares them with the copies last shown and, on a
 * difference, passes them to the mode buttons, the knobs' alpha and the response curve. A click on
 * a mode button writes the filtType parameter and then refreshes. Painting takes the header's
 * colour from the response, so its settings must be current by then.
 */
#include "editor/pages/LayerFilterPanel.h"

#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"
#include "processor/VelmoraFXProcessor.h"

namespace fxpanels
{
namespace
{
    // The index is the filter mode throughout this class: the button's place, the filtType choice
    // and the mode handed to the response curve. So 0 is FULL, 1 LOW, 2 HIGH and 3 BAND, and
    // modeTips must keep the same order.
    const char* const modeTexts[LayerFilterPanel::numModes] { "FULL", "LOW", "HIGH", "BAND" };
    const char* const modeTips[LayerFilterPanel::numModes] {
        "FULL: the whole range, the filter does nothing.",
        "LOW CUT: cuts below LOW (24 dB / oct) - the sub bass of a contact mic.",
        "HIGH CUT: cuts above HIGH (24 dB / oct).",
        "BAND: cuts below LOW and above HIGH.",
    };
    const char* const lowTip = "LOW: where the low cut starts (-3 dB), 20-400 Hz.";
    const char* const highTip = "HIGH: where the high cut starts (-3 dB), 1-20 kHz.";
    const char* const qTip = "Q: 0.71 = flat (Butterworth); higher = a resonant bump at the edge.";
    const char* const inTip = "IN: the filter on what this channel freezes - the next FREEZE takes the filtered input "
                              "(a layer already frozen keeps what it froze).";
    const char* const outTip = "OUT: the filter on what this channel's layer plays, live (also on a layer already frozen).";

    // The layer's index is added to this, which gives the buttons of each layer a group id of
    // their own.
    constexpr int modeRadioGroup = 0x46494c00;
    constexpr float dimmedAlpha = 0.35f;

    /** Takes up to `size` pixels off the bottom of an area, as much as is left. */
    juce::Rectangle<int> takeBottom (juce::Rectangle<int>& area, int size)
    {
        return area.removeFromBottom (juce::jlimit (0, area.getHeight(), size));
    }
}

LayerFilterPanel::LayerFilterPanel (VelmoraFXProcessor& p, int layerIndex)
    : processor (p), layer (juce::jlimit (0, 3, layerIndex))
{
    setName ("FILTER " + juce::String (layer + 1));
    auto& state = processor.getParameterState();
    auto& learnMap = processor.getMidiLearnMap();
    auto& engine = processor.getModulationEngine();

    for (int i = 0; i < numModes; ++i)
    {
        auto& button = modeButtons[(size_t) i];
        button.setButtonText (modeTexts[i]);
        button.setName (modeTexts[i]);
        button.setRadioGroupId (modeRadioGroup + layer);
        button.setClickingTogglesState (true);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.setTooltip (modeTips[i]);
        button.onClick = [this, i] { onModeButton (i); };
        addAndMakeVisible (button);
    }

    lowKnob = std::make_unique<FXKnob> (state, id ("filtLow"), "LOW", false);
    highKnob = std::make_unique<FXKnob> (state, id ("filtHigh"), "HIGH", false);
    qKnob = std::make_unique<FXKnob> (state, id ("filtQ"), "Q", false);
    lowKnob->setTooltip (lowTip);
    highKnob->setTooltip (highTip);
    qKnob->setTooltip (qTip);
    for (auto* knob : getLearnableKnobs())
    {
        // The map and the index come before refreshLearnState, so that it finds them set. The
        // lambda may hold a bare pointer because it is stored in the knob's own slider and goes
        // when the knob goes.
        knob->learnMap = &learnMap;
        knob->learnIndex = learnMap.indexOf (knob->getParameterID());
        knob->slider.onRightClick = [knob] { knob->showContextMenu(); };
        knob->refreshLearnState();
        addAndMakeVisible (*knob);
    }

    inSwitch = std::make_unique<ChannelSwitch> (state, id ("filtIn"), "IN", fx::theme::coral, inTip);
    outSwitch = std::make_unique<ChannelSwitch> (state, id ("filtOut"), "OUT", fx::theme::coral, outTip);
    muteSwitch = std::make_unique<ChannelSwitch> (state, id ("mute"), false, layer);
    soloSwitch = std::make_unique<ChannelSwitch> (state, id ("solo"), true, layer);
    for (auto* s : { inSwitch.get(), outSwitch.get(), muteSwitch.get(), soloSwitch.get() })
        addAndMakeVisible (*s);
    inSwitch->setLearnTarget (&learnMap, learnMap.indexOf (id ("filtIn")));
    outSwitch->setLearnTarget (&learnMap, learnMap.indexOf (id ("filtOut")));
    muteSwitch->setLearnTarget (&learnMap, learnMap.indexOf (id ("mute")));
    soloSwitch->setLearnTarget (&learnMap, learnMap.indexOf (id ("solo")));
    refreshLearnTexts();

    addAndMakeVisible (response);

    // Looked up once here, so that a refresh needs no search by name. An unknown id gives a null
    // pointer, which refresh reads as 0.
    rawType = state.getRawParameterValue (id ("filtType"));
    rawIn = state.getRawParameterValue (id ("filtIn"));
    rawOut = state.getRawParameterValue (id ("filtOut"));
    rawLow = state.getRawParameterValue (id ("filtLow"));
    rawHigh = state.getRawParameterValue (id ("filtHigh"));
    rawQ = state.getRawParameterValue (id ("filtQ"));
    lowSlot = engine.findTarget (id ("filtLow"));
    highSlot = engine.findTarget (id ("filtHigh"));
    qSlot = engine.findTarget (id ("filtQ"));

    // Forced, because the real values could equal the members' initial ones, and the controls
    // would then stay as constructed until something changed.
    refresh (true);
}

LayerFilterPanel::~LayerFilterPanel() = default;

juce::String LayerFilterPanel::id (const char* prefix) const
{
    // The layer counts from 0 and the ids from 1: filtLow on layer 0 becomes filtLow1.
    return prefix + juce::String (layer + 1);
}

float LayerFilterPanel::shownValue (int slot, std::atomic<float>* rawValue) const noexcept
{
    // The result is in the parameter's own units. With a source assigned, the live value is a
    // normalised one that has to be converted; a negative live value falls back to the knob's own
    // setting. Without a target the rawValue argument decides, or 0 if that is null too.
    const auto* target = processor.getModulationEngine().getTarget (slot);
    if (target == nullptr)
        return rawValue != nullptr ? rawValue->load (std::memory_order_relaxed) : 0.0f;
    const float live = target->liveValue.load (std::memory_order_relaxed);
    if (target->source.load (std::memory_order_relaxed) != 0 && live >= 0.0f && target->parameter != nullptr)
        return target->parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, live));
    return target->rawValue != nullptr ? target->rawValue->load (std::memory_order_relaxed) : 0.0f;
}

void LayerFilterPanel::refresh (bool force)
{
    const auto load = [] (std::atomic<float>* v) { return v != nullptr ? v->load (std::memory_order_relaxed) : 0.0f; };
    const int mode = juce::jlimit (0, 3, VelmoraFXProcessor::choiceIndexOf (load (rawType)));
    const bool in = load (rawIn) > 0.5f;
    const bool out = load (rawOut) > 0.5f;
    const float low = shownValue (lowSlot, rawLow);
    const float high = shownValue (highSlot, rawHigh);
    const float q = shownValue (qSlot, rawQ);
    const double rate = processor.getSampleRate();

    // Exact float comparison is enough, since an untouched control yields the same value on each
    // call. The sample rate is part of the test because the curve is drawn with it.
    if (! force && mode == shownMode && in == shownIn && out == shownOut && low == shownLow && high == shownHigh
        && q == shownQ && rate == shownRate)
        return;

    shownMode = mode;
    shownIn = in;
    shownOut = out;
    shownLow = low;
    shownHigh = high;
    shownQ = q;
    shownRate = rate;

    // No notification, so onModeButton does not run and a mode set by the host is not written back
    // as an edit. Turning this button on makes JUCE turn off the others in its radio group.
    if (! modeButtons[(size_t) mode].getToggleState())
        modeButtons[(size_t) mode].setToggleState (true, juce::dontSendNotification);

    // LOW counts in modes 1 and 3, HIGH in 2 and 3, and Q in all but FULL. The other knobs are
    // only dimmed, not disabled, so they can be set ahead of a mode change.
    lowKnob->setAlpha (mode == 1 || mode == 3 ? 1.0f : dimmedAlpha);
    highKnob->setAlpha (mode == 2 || mode == 3 ? 1.0f : dimmedAlpha);
    qKnob->setAlpha (mode != 0 ? 1.0f : dimmedAlpha);

    response.settings = { mode, low, high, q };
    response.in = in;
    response.out = out;
    // The rate is 0 until the host has set one, and the curve uses 48000 meanwhile. shownRate
    // keeps the 0, so the first real rate counts as a change.
    response.sampleRate = rate > 0.0 ? rate : 48000.0;
    response.repaint();
    repaint (headerArea);
}

void LayerFilterPanel::onModeButton (int index)
{
    // JUCE also runs onClick for the radio button that a click turns off. Without the toggle test
    // that button would write its old index as well.
    if (index < 0 || index >= numModes || ! modeButtons[(size_t) index].getToggleState())
        return;
    if (auto* parameter = processor.getParameterState().getParameter (id ("filtType")))
    {
        // The gesture brackets the change for the host's automation. The host takes a normalised
        // value: with four evenly spaced choices, index 2 becomes 2/3.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
        parameter->endChangeGesture();
    }
    refresh (false);
}

void LayerFilterPanel::refreshLearnTexts()
{
    for (auto* s : { inSwitch.get(), outSwitch.get(), muteSwitch.get(), soloSwitch.get() })
        s->refreshLearnText();
}

juce::Colour LayerFilterPanel::getHeaderColour() const noexcept
{
    return response.isActive() ? fx::theme::coral : fx::theme::outline;
}

void LayerFilterPanel::paint (juce::Graphics& g)
{
    fx::drawPanel (g, getLocalBounds().toFloat());
    fx::drawSectionHeader (g, headerArea, "FREEZE " + juce::String (layer + 1), getHeaderColour());
}

void LayerFilterPanel::resized()
{
    const int iw = juce::jmax (getWidth() - 20, 0);
    auto area = juce::Rectangle<int> (10, 8, iw, juce::jmax (getHeight() - 16, 0));

    headerArea = area.removeFromTop (juce::jmin (20, area.getHeight()));
    const int switchY = 8 + (headerArea.getHeight() - 16) / 2;
    soloSwitch->setBounds (headerArea.getRight() - 20, switchY, 20, 16);
    muteSwitch->setBounds (soloSwitch->getX() - 3 - 20, switchY, 20, 16);

    area.removeFromTop (juce::jmin (6, area.getHeight()));

    // Fixed rows are taken from the bottom up and the curve gets the rest. At a height of 300 the
    // area starts with 284 pixels, the header and its gap take 26, the rows and gaps below take
    // 134, and the curve keeps 124.
    const auto ioRow = takeBottom (area, 22);
    // At a width of 200, iw is 180, s stops at 64 and pairX is 10 + (180 - 136) / 2 = 32. With an
    // iw of 100 the switches shrink to 46 each.
    const int s = juce::jmax (juce::jmin ((iw - 8) / 2, 64), 0);
    const int pairX = 10 + (iw - (2 * s + 8)) / 2;
    inSwitch->setBounds (pairX, ioRow.getY(), s, ioRow.getHeight());
    outSwitch->setBounds (pairX + s + 8, ioRow.getY(), s, ioRow.getHeight());
    takeBottom (area, 10);

    const auto knobRow = takeBottom (area, 62);
    const int third = iw / 3;
    FXKnob* knobs[] { lowKnob.get(), highKnob.get(), qKnob.get() };
    for (int k = 0; k < 3; ++k)
        knobs[k]->setBounds (10 + k * third, knobRow.getY(), third, knobRow.getHeight());
    takeBottom (area, 8);

    const auto modeRow = takeBottom (area, 22);
    const int quarter = iw / 4;
    for (int i = 0; i < numModes; ++i)
        modeButtons[(size_t) i].setBounds (10 + i * quarter + 1, modeRow.getY(), juce::jmax (quarter - 2, 0), modeRow.getHeight());

    takeBottom (area, 10);
    response.setBounds (area);
}
} // namespace fxpanels
