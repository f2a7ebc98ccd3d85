#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MidiLearnMap;

/** A small square switch bound to a bool parameter: the SOLO ("S") and MUTE ("M") switches of the
    FREEZE layers and the switches of the layer filter panels. Learnable by MIDI (CC or note) from
    its right-click menu; a learned mapping shows as a yellow dot and in the tooltip. Message
    thread only. */
class ChannelSwitch : public juce::Button   // a juce::SettableTooltipClient through Button
{
public:
    /** A layer's SOLO (solo true) or MUTE switch; layer 0..3. */
    ChannelSwitch (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, bool solo, int layer);
    /** A switch with its own text, colour when on, and tooltip. */
    ChannelSwitch (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   const juce::String& caption, juce::Colour accent, const juce::String& tooltip);
    ~ChannelSwitch() override;

    /** Makes the switch learnable: the processor's learn map and this parameter's learn index.
        Call refreshLearnText afterwards. */
    void setLearnTarget (MidiLearnMap* map, int index) noexcept;

    /** Re-reads the armed state and the learned mapping from the learn map; updates the tooltip
        and repaints when either changed. Does nothing without a learn map. */
    void refreshLearnText();

    [[nodiscard]] const juce::String& getMidiText() const noexcept { return midiText; }
    [[nodiscard]] bool isLearnArmed() const noexcept { return learnArmed; }
    [[nodiscard]] juce::Colour getAccentColour() const noexcept { return accentColour; }
    [[nodiscard]] const juce::String& getBaseTooltip() const noexcept { return baseTooltip; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    // Set at construction; the panels give their own.
    juce::Colour accentColour;          // the fill when on
    juce::String baseTooltip;           // the tooltip without its MIDI part
    // Set by the owner after construction (or through setLearnTarget); null / -1 until then.
    MidiLearnMap* learnMap = nullptr;
    int learnIndex = -1;

private:
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    bool learnArmed = false;
    bool clickHandled = false;          // a right click opened the menu: no press, drag or release
    juce::String midiText;              // the learned mapping, empty when none

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelSwitch)
};
