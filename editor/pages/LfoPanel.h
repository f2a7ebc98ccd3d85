#pragma once

#include "editor/FXKnob.h"
#include "editor/FXToggle.h"
#include "editor/pages/ModScope.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <memory>
#include <vector>

class MidiLearnMap;
class ModulationEngine;

namespace fxpanels
{
/** The panel of one LFO on the LFO page: SHAPE and TRIG, the BPM and BI switches, RATE (in Hz, or
    a tempo division while BPM is on), DEPTH, PHASE, SKEW, SMOOTH, FADE and the live scope of the
    LFO's output. Every knob takes MIDI learn; RATE and DEPTH are linked to the modulation engine
    here, the editor links the others once it has built its pages. Message thread. */
class LfoPanel : public juce::Component
{
public:
    /** The knobs in member order. */
    enum KnobIndex { rateKnob = 0, divisionKnob, depthKnob, phaseKnob, skewKnob, smoothKnob, fadeKnob, numKnobs };

    LfoPanel (juce::AudioProcessorValueTreeState& state, ModulationEngine& engine, MidiLearnMap* learnMap, int lfoIndex);
    ~LfoPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The per-tick refresh while the LFO page shows: RATE in Hz or as a division by the BPM
        switch, the lamps of RATE and DEPTH, and the scope. */
    void updateRateVisibility();

    /** The panel's seven knobs, which all take MIDI learn. */
    [[nodiscard]] std::vector<FXKnob*> getLearnableKnobs() const;

    [[nodiscard]] int getLfoIndex() const noexcept { return lfoIndex; }

    // For tests and tools.
    [[nodiscard]] FXKnob& getKnob (int index) const { return *knobs[(size_t) juce::jlimit (0, numKnobs - 1, index)]; }
    [[nodiscard]] juce::ComboBox& getShapeBox() noexcept { return shapeBox; }
    [[nodiscard]] juce::ComboBox& getTrigBox() noexcept { return trigBox; }
    [[nodiscard]] FXToggle& getBpmToggle() noexcept { return *bpmToggle; }
    [[nodiscard]] FXToggle& getBiToggle() noexcept { return *biToggle; }
    [[nodiscard]] ModScope& getScope() noexcept { return scope; }
    [[nodiscard]] juce::Rectangle<int> getHeaderArea() const noexcept { return headerArea; }

private:
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void wireKnob (FXKnob& knob, MidiLearnMap* learnMap);

    int lfoIndex;
    juce::ComboBox shapeBox, trigBox;
    std::unique_ptr<ComboAttachment> shapeAttachment, trigAttachment;
    std::unique_ptr<FXToggle> bpmToggle, biToggle;
    std::array<std::unique_ptr<FXKnob>, numKnobs> knobs;
    ModScope scope;
    juce::Rectangle<int> headerArea;
    std::atomic<float>* rawSync = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoPanel)
};
} // namespace fxpanels
