/*
 * Binds a toggle button to a boolean parameter through a JUCE attachment, so clicks and host
 * automation drive the same state. A right click goes to the learn menu instead of the button as
 * soon as a learn map is set. The learn state is copied from the map only in refreshLearnText, and
 * painting uses those copies. After setLearnTarget, or a change in the map, refreshLearnText
 * therefore has to run before the dot, brackets and tooltip follow.
 */
#include "editor/ChannelSwitch.h"

#include "editor/ContextMenus.h"
#include "editor/FXTheme.h"
#include "processor/MidiLearnMap.h"

namespace
{
    const juce::String learnHint { " Right-click: MIDI Learn (CC or note)." };
    constexpr int bracketMargin = 5;   // the learn brackets reach up to 4.5 px outside the switch

    [[nodiscard]] juce::String layerTooltip (bool solo, int layer)
    {
        // Layers count from 0 in code and from 1 in the text: layer 0 reads "SOLO 1".
        const juce::String number (layer + 1);
        return solo ? "SOLO " + number + ": only the soloed layers are heard (MUTE still wins). ORBIT skips the channels this silences."
                    : "MUTE " + number + ": the layer stays frozen but is not heard - un-mute brings the same sound back. ORBIT skips a muted channel.";
    }
}

ChannelSwitch::ChannelSwitch (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, bool solo, int layer)
    : ChannelSwitch (state, parameterId, solo ? "S" : "M", solo ? fx::theme::paleMint : fx::theme::coral,
                     layerTooltip (solo, layer))
{
}

ChannelSwitch::ChannelSwitch (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                              const juce::String& caption, juce::Colour accent, const juce::String& tooltip)
    : juce::Button (caption), accentColour (accent), baseTooltip (tooltip)
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip (baseTooltip + learnHint);
    // The learn brackets are drawn a few pixels beyond the switch on every side.
    setPaintingIsUnclipped (true);
    // Attaching comes last because the attachment pushes the parameter's current value into the
    // button straight away.
    attach (state, parameterId);
}

ChannelSwitch::~ChannelSwitch()
{
    // The attachment refers to this button as a listener, so it is detached before the other
    // members go.
    attachment.reset();
}

void ChannelSwitch::attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterId, *this);
}

void ChannelSwitch::setLearnTarget (MidiLearnMap* map, int index) noexcept
{
    // The map is borrowed, not owned, and has to outlive its use here.
    learnMap = map;
    learnIndex = index;
}

void ChannelSwitch::refreshLearnText()
{
    if (learnMap == nullptr)
        return;

    const bool valid = learnIndex >= 0 && learnIndex < learnMap->size();
    const bool armed = valid && learnMap->isArmed (learnIndex);
    // An index outside the map reads as -1, which gives an empty text, so the dot disappears.
    const auto mappingText = fx::learnMappingText (valid ? learnMap->getMapping (learnIndex) : -1);
    if (armed == learnArmed && mappingText == midiText)
        return;

    // Has to be worked out before learnArmed is overwritten below.
    const bool bracketsChanged = armed != learnArmed;
    learnArmed = armed;
    midiText = mappingText;
    setTooltip (baseTooltip + (midiText.isNotEmpty() ? " MIDI: " + midiText + "." : juce::String()) + learnHint);
    repaint();
    // The brackets lie outside the switch's own bounds, which repaint() does not cover, so the
    // parent redraws that margin when they appear or vanish.
    if (bracketsChanged)
        if (auto* parent = getParentComponent())
            parent->repaint (getBoundsInParent().expanded (bracketMargin));
}

void ChannelSwitch::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && learnMap != nullptr)
    {
        clickHandled = true;
        // The menu closes later, when the switch may already be deleted; the weak pointer turns
        // the refresh into a no-op then.
        juce::Component::SafePointer<ChannelSwitch> self (this);
        fx::showButtonLearnMenu (this, learnMap, learnIndex,
                                 [self]
                                 {
                                     if (self != nullptr)
                                         self->refreshLearnText();
                                 },
                                 -1, {}, {});
        return;
    }
    clickHandled = false;
    juce::Button::mouseDown (e);
}

void ChannelSwitch::mouseDrag (const juce::MouseEvent& e)
{
    // The base class never saw the press of a menu click, so it must not see the drag or release
    // either, or the parameter could toggle.
    if (! clickHandled)
        juce::Button::mouseDrag (e);
}

void ChannelSwitch::mouseUp (const juce::MouseEvent& e)
{
    if (clickHandled)
    {
        clickHandled = false;
        return;
    }
    juce::Button::mouseUp (e);
}

void ChannelSwitch::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // One pixel less than the size, with a half-pixel origin, puts the 1 px outline on pixel
    // centres; jmax keeps a zero-sized switch from going negative.
    const float w = (float) juce::jmax (getWidth() - 1, 0);
    const float h = (float) juce::jmax (getHeight() - 1, 0);
    const juce::Rectangle<float> body (0.5f, 0.5f, w, h);

    juce::Colour textColour;
    if (getToggleState())
    {
        const auto fill = down ? accentColour.withBrightness (juce::jmin (accentColour.getBrightness() * 0.85f, 1.0f))
                               : accentColour;
        g.setColour (fill);
        g.fillRoundedRectangle (body, 3.5f);
        textColour = fx::theme::background;
    }
    else
    {
        g.setColour (fx::theme::black.withAlpha ((juce::uint8) juce::roundToInt ((down ? 0.35f : 0.22f) * 255.0f)));
        g.fillRoundedRectangle (body, 3.5f);
        g.setColour (fx::theme::outline.withMultipliedAlpha (highlighted ? 1.6f : 1.0f));
        g.drawRoundedRectangle (body, 3.5f, 1.0f);
        textColour = highlighted ? fx::theme::glow.brighter (0.2f) : fx::theme::glow;
    }

    g.setColour (textColour);
    g.setFont (fx::uiFont (10.5f, 1.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);

    if (midiText.isNotEmpty())
    {
        g.setColour (fx::theme::learn);
        // For a width of 20, w is 19 and the dot spans 15 to 20, flush with the right edge.
        g.fillEllipse (w - 4.0f, 0.0f, 5.0f, 5.0f);
    }

    if (learnArmed)
        fx::drawLearnBrackets (g, { -2.5f, -2.5f, w + 6.0f, h + 6.0f });
}
