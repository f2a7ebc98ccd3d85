/*
 * Joins a rotary slider, a caption and two optional corner lamps into one parameter control. The
 * constructor binds the slider; attachModulation creates the lamps and must run before they can
 * show anything. After that the refresh methods read the MIDI learn map and the modulation engine,
 * copy what they find into fields of the slider and repaint it only when something changed. Lamp
 * values and modulation windows are proportions of the slider's travel, from 0 to 1, not parameter
 * values.
 */
#include "editor/FXKnob.h"

#include "editor/ContextMenus.h"
#include "editor/FXTheme.h"
#include "modulation/ModulationEngine.h"
#include "processor/MidiLearnMap.h"

namespace
{
    constexpr int captionHeight = 16;
    constexpr int lampMinimum = 12;
    constexpr int lampMaximum = 18;
    constexpr float lampFraction = 0.27f;
    constexpr int lampOverhang = 2;
    // Changes smaller than these bands are not redrawn, which saves repaints while a modulator
    // runs.
    constexpr float liveValueDeadBand = 0.002f;   // of the window's width
    constexpr float rangeDeadBand = 0.0005f;

    const char* const modLampTooltip =
        "Modulation range: drag sideways to set how far the modulator moves this knob.";
    const char* const rangeLampTooltip =
        "Range modulation: drag sideways for how far the window's start may travel, up / down for its end. "
        "Double-click: no travel.";
}

FXKnob::FXKnob (juce::AudioProcessorValueTreeState& state, const juce::String& id,
                const juce::String& captionText, bool bipolar)
    : caption (captionText),
      parameterID (id)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    slider.getProperties().set ("bipolar", bipolar);
    slider.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // The slider covers the dial and takes its mouse events, so the knob listens to it to know
    // when it is hovered.
    slider.addMouseListener (this, false);
    // The caption shows the value only while the knob is engaged; otherwise a new value leaves its
    // text unchanged.
    slider.onValueChange = [this] { if (isEngaged()) repaint(); };
    addAndMakeVisible (slider);

    // An unknown parameter ID leaves the slider working but unattached.
    if (auto* parameter = state.getParameter (parameterID))
    {
        sliderAttachment = std::make_unique<SliderAttachment> (state, parameterID, slider);
        const float normalised = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
        const auto& range = parameter->getNormalisableRange();
        // The default is normalised while the slider works in parameter units: 0.25 on a linear
        // range of 0 to 200 becomes 50, then snaps to the range's step.
        slider.setDoubleClickReturnValue (true, (double) range.snapToLegalValue (range.convertFrom0to1 (normalised)));
    }
}

FXKnob::~FXKnob()
{
    // The children are destroyed after this body, so the knob stops listening while it is still
    // whole.
    slider.removeMouseListener (this);
    if (modLamp != nullptr)
        modLamp->removeMouseListener (this);
    if (rangeLamp != nullptr)
        rangeLamp->removeMouseListener (this);
}

void FXKnob::setTooltip (const juce::String& text)
{
    slider.setTooltip (text);
}

//==============================================================================
void FXKnob::mouseEnter (const juce::MouseEvent&)
{
    // Enter and exit also arrive from the slider and the lamps, through the listeners.
    hovered = true;
    repaint();
}

void FXKnob::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void FXKnob::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = juce::jmin (h, captionHeight);
    captionArea = { 0, h - c, w, c };

    // The dial is the largest square above the caption. A knob of 64 by 84 has its caption at y 68
    // and a dial of 64 at (0, 2).
    const int d = juce::jmax (0, juce::jmin (w, h - c));
    slider.setBounds ((w - d) / 2, (h - c - d) / 2, d, d);

    // Both lamps exist only after attachModulation, which calls this method again to place them. A
    // dial of 64 gives lamps of 17 pixels (0.27 * 64 = 17.3), 2 pixels beyond its upper corners.
    if (modLamp != nullptr && rangeLamp != nullptr)
    {
        const int s = juce::jlimit (lampMinimum, lampMaximum, juce::roundToInt (lampFraction * (float) d));
        const auto b = slider.getBounds();
        modLamp->setBounds (b.getX() - lampOverhang, b.getY() - lampOverhang, s, s);
        rangeLamp->setBounds (b.getRight() - s + lampOverhang, b.getY() - lampOverhang, s, s);
    }
}

bool FXKnob::isUnderPointerOrDragged (const juce::Component& c)
{
    // A hidden lamp must not count, or its value could replace the caption.
    return c.isVisible() && c.isMouseOverOrDragging();
}

bool FXKnob::isEngaged() const
{
    return hovered
        || slider.isMouseButtonDown()
        || (modLamp != nullptr && isUnderPointerOrDragged (*modLamp))
        || (rangeLamp != nullptr && isUnderPointerOrDragged (*rangeLamp));
}

juce::String FXKnob::valueTextAt (double proportion)
{
    // Going through the slider applies its own skew and text format, so a lamp's proportion reads
    // in the same units as the knob.
    return slider.getTextFromValue (slider.proportionOfLengthToValue (juce::jlimit (0.0, 1.0, proportion)));
}

juce::String FXKnob::getCaptionText()
{
    // The lamps come before the slider because pointing at one also sets hovered through its
    // listener.
    if (modLamp != nullptr && isUnderPointerOrDragged (*modLamp))
        return "END " + valueTextAt (modLamp->getValue());

    if (rangeLamp != nullptr && isUnderPointerOrDragged (*rangeLamp))
    {
        int mode = rangeLamp->getDragMode();
        // With no drag under way, a single modulated end is unambiguous and its value is shown.
        // With both modulated the text stays "RANGE" until a drag picks one.
        if (mode == RangeLamp::noDrag)
        {
            if (rangeLamp->startModulated && ! rangeLamp->endModulated)
                mode = RangeLamp::dragStart;
            else if (rangeLamp->endModulated && ! rangeLamp->startModulated)
                mode = RangeLamp::dragEnd;
        }
        if (mode == RangeLamp::dragStart)
            return "S> " + valueTextAt (rangeLamp->startSlider.getValue());
        if (mode == RangeLamp::dragEnd)
            return "E> " + valueTextAt (rangeLamp->endSlider.getValue());
        return "RANGE";
    }

    return isEngaged() ? slider.getTextFromValue (slider.getValue()) : caption;
}

void FXKnob::paint (juce::Graphics& g)
{
    const bool engaged = isEngaged();
    g.setColour (engaged ? fx::theme::text : fx::theme::label);
    g.setFont (fx::uiFont (11.0f, engaged ? 1.0f : 1.1f));
    g.drawFittedText (getCaptionText(), captionArea, juce::Justification::centredTop, 1);
}

//==============================================================================
void FXKnob::refreshLearnState()
{
    if (learnMap == nullptr)
        return;

    const bool valid = learnIndex >= 0 && learnIndex < learnMap->size();
    // An index outside the map counts as not mapped and not armed, so the map is never asked about
    // it.
    const int mapping = valid ? learnMap->getMapping (learnIndex) : MidiLearnMap::noMapping;
    const bool armed = valid && learnMap->isArmed (learnIndex);
    // Values from noteMappingOffset upwards are note mappings; they become -1 because learnedCC
    // carries controller numbers.
    const int cc = mapping < MidiLearnMap::noteMappingOffset ? mapping : -1;

    if (armed != slider.learnArmed || cc != slider.learnedCC)
    {
        slider.learnArmed = armed;
        slider.learnedCC = cc;
        slider.repaint();
    }
}

// May be called again: the old lamps are removed and new ones built. The engine is kept by address
// and read on later refreshes, so it must outlive them. A parameter the engine does not know gives
// a negative slot, and the lamps then stay hidden.
void FXKnob::attachModulation (ModulationEngine& engine, juce::AudioProcessorValueTreeState& state)
{
    modulationEngine = &engine;
    modulationSlot = engine.findTarget (parameterID);

    // Replacing the lamps: attachments go before the sliders they hold.
    rangeEndAttachment.reset();
    rangeStartAttachment.reset();
    if (rangeLamp != nullptr)
        rangeLamp->removeMouseListener (this);
    rangeLamp.reset();
    modLampAttachment.reset();
    if (modLamp != nullptr)
        modLamp->removeMouseListener (this);
    modLamp.reset();

    modLamp = std::make_unique<ModLamp>();
    modLamp->colour = fx::theme::coral;
    modLamp->setSliderStyle (juce::Slider::RotaryHorizontalDrag);
    modLamp->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    modLamp->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    modLamp->setTooltip (modLampTooltip);
    // The lamp's callback is set after this attachment, so the initial value does not trigger a
    // refresh while the range lamp is still missing. The refresh at the end of the method picks it
    // up.
    if (state.getParameter ("modEnd_" + parameterID) != nullptr)
        modLampAttachment = std::make_unique<SliderAttachment> (state, "modEnd_" + parameterID, *modLamp);
    modLamp->setDoubleClickReturnValue (true, 1.0);
    // The lamp's value is the far end of the modulation window, so a change must reach the
    // slider's drawing as well as the caption.
    modLamp->onValueChange = [this] { refreshModulationLamps(); repaint(); };
    modLamp->addMouseListener (this, false);
    addChildComponent (*modLamp);

    rangeLamp = std::make_unique<RangeLamp>();
    rangeLamp->setTooltip (rangeLampTooltip);
    rangeLamp->updateCursor();
    if (state.getParameter ("modRangeStart_" + parameterID) != nullptr)
        rangeStartAttachment = std::make_unique<SliderAttachment> (state, "modRangeStart_" + parameterID, rangeLamp->startSlider);
    if (state.getParameter ("modRangeEnd_" + parameterID) != nullptr)
        rangeEndAttachment = std::make_unique<SliderAttachment> (state, "modRangeEnd_" + parameterID, rangeLamp->endSlider);
    rangeLamp->onChange = [this] { refreshModulationLamps(); repaint(); };
    // Travel is measured from the knob's position for the start and from the modulation lamp's
    // value for the end. Resetting to those same values therefore means no travel.
    rangeLamp->resetStart = [this] { return (float) slider.valueToProportionOfLength (slider.getValue()); };
    rangeLamp->resetEnd = [this] { return modLamp != nullptr ? (float) modLamp->getValue() : 1.0f; };
    rangeLamp->addMouseListener (this, false);
    addChildComponent (*rangeLamp);

    slider.onRightClick = [this] { showContextMenu(); };

    // The knob may already have its final size, in which case no resize would come to place the
    // new lamps.
    resized();
    refreshModulationLamps();
}

// Pulls the current state from the engine, so it has to be called repeatedly for the display to
// follow a moving modulator. Moving the main slider does not call it; the window catches up on the
// next call.
void FXKnob::refreshModulationLamps()
{
    if (modulationEngine == nullptr || modulationSlot < 0 || modLamp == nullptr || rangeLamp == nullptr)
        return;

    const auto& engine = *modulationEngine;
    const int source = engine.source (modulationSlot);   // 0 for a slot beyond the count

    modLamp->setVisible (source != 0);
    // The old colour is kept while no source is assigned, since the lamp is hidden then.
    if (source != 0)
    {
        const auto colour = fx::sourceColour (source);
        if (colour != modLamp->colour)
        {
            modLamp->colour = colour;
            modLamp->repaint();
        }
    }

    const auto position = (float) slider.valueToProportionOfLength (slider.getValue());
    const auto depth = (float) modLamp->getValue();
    // Without a source neither end counts as modulated, whatever the engine still has stored for
    // the slot.
    const bool startMod = source != 0 && engine.isRangeStartModulated (modulationSlot);
    const bool endMod = source != 0 && engine.isRangeEndModulated (modulationSlot);

    rangeLamp->setVisible (startMod || endMod);
    // The cursor depends on which ends can be dragged, so it is updated only when that set
    // changes.
    if (startMod != rangeLamp->startModulated || endMod != rangeLamp->endModulated)
    {
        rangeLamp->startModulated = startMod;
        rangeLamp->endModulated = endMod;
        rangeLamp->updateCursor();
    }

    updateModulationWindow (source, position, depth, startMod, endMod);
    updateRangeDisplay (position, depth, startMod, endMod);
}

void FXKnob::updateModulationWindow (int source, float position, float depth, bool startMod, bool endMod)
{
    const auto& engine = *modulationEngine;
    const float live = engine.liveValue (modulationSlot);
    // A negative live value means there is none, so the marker rests at the knob's own position.
    const float v = live < 0.0f ? position : live;

    float low = position, high = depth;
    const float liveLow = engine.liveRangeStart (modulationSlot);
    const float liveHigh = engine.liveRangeEnd (modulationSlot);
    // Live ends are used only when both are available. An end that is not modulated still keeps
    // its set value, so modulating the start alone moves only low.
    if ((startMod || endMod) && liveLow >= 0.0f && liveHigh >= 0.0f)
    {
        low = startMod ? liveLow : position;
        high = endMod ? liveHigh : depth;
    }

    const bool active = source != 0;
    // The band is 0.2 % of the window's width: from 0.2 to 0.7 it is 0.001, so a step of 0.0008 is
    // skipped and 0.002 is drawn. The width may be negative when the depth lies below the
    // position, hence abs; the minimum keeps the band above zero.
    const float band = juce::jmax (std::abs (high - low), 0.0001f) * liveValueDeadBand;
    const bool changed = active != slider.active
                      || low != slider.windowLow
                      || high != slider.windowHigh
                      || (active && std::abs (v - slider.liveValue) > band);
    if (changed)
    {
        slider.windowLow = low;
        slider.windowHigh = high;
        slider.liveValue = v;
        slider.active = active;
        slider.repaint();
    }
}

void FXKnob::updateRangeDisplay (float position, float depth, bool startMod, bool endMod)
{
    const auto startTo = (float) rangeLamp->startSlider.getValue();
    const auto endTo = (float) rangeLamp->endSlider.getValue();
    const auto moved = [] (float a, float b) { return std::abs (a - b) > rangeDeadBand; };

    // Unlike the live value's band, this one is absolute: a position going from 0.4 to 0.4003 is
    // ignored, 0.4006 is taken. All six fields are then stored together, so they describe one
    // moment.
    if (startMod != slider.startRangeShown || endMod != slider.endRangeShown
        || moved (position, slider.startRangeFrom) || moved (startTo, slider.startRangeTo)
        || moved (depth, slider.endRangeFrom) || moved (endTo, slider.endRangeTo))
    {
        slider.startRangeShown = startMod;
        slider.endRangeShown = endMod;
        slider.startRangeFrom = position;
        slider.startRangeTo = startTo;
        slider.endRangeFrom = depth;
        slider.endRangeTo = endTo;
        slider.repaint();
    }
}

void FXKnob::showContextMenu()
{
    // The menu's callback may run after the knob has been deleted, for example when the editor
    // closes. The SafePointer turns null then and the refresh does nothing.
    juce::Component::SafePointer<FXKnob> self (this);
    auto refresh = [self]
    {
        if (self != nullptr)
        {
            self->refreshLearnState();
            self->refreshModulationLamps();
        }
    };
    fx::showKnobMenu (&slider, learnMap, learnIndex, modulationEngine, modulationSlot, std::move (refresh));
}
