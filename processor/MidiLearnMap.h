#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** Which MIDI controller or note drives which learnable parameter. The processor registers its
    learnable parameters in a fixed order at construction; a parameter's learn index is its position
    in that order. */
class MidiLearnMap
{
public:
    static constexpr int maxParameters = 128;

    MidiLearnMap();

    /** (learn index, value 0..1) -> consumed. Installed by the processor; called on the audio thread. */
    std::function<bool (int, float)> onController;
    /** (learn index, note on, sample position) -> consumed. Installed by the processor. */
    std::function<bool (int, bool, int)> onNote;

    /** Message thread, construction only. Ignored for a null parameter or past 128 registrations. */
    void addParameter (juce::RangedAudioParameter* parameter, int noteCapable);
    [[nodiscard]] int indexOf (const juce::String& parameterId) const;
    [[nodiscard]] int size() const noexcept { return (int) parameters.size(); }
    [[nodiscard]] juce::RangedAudioParameter* getParameter (int index) const noexcept;
    [[nodiscard]] bool isNoteCapable (int index) const noexcept;

    bool callNoteHook (int index, bool noteOn, int samplePosition);

    /** Learns or dispatches one MIDI event of the block. Audio thread. */
    void handleMidiEvent (const juce::MidiMessage& message, int samplePosition) noexcept;

    [[nodiscard]] std::unique_ptr<juce::XmlElement> toXml() const;
    void fromXml (const juce::XmlElement* element);

    [[nodiscard]] int getMapping (int index) const noexcept;
    [[nodiscard]] int getChangeCount() const noexcept { return changeCounter.load (std::memory_order_relaxed); }

private:
    std::vector<juce::RangedAudioParameter*> parameters;
    uint64_t noteCapable[2] { 0, 0 };
    std::array<std::atomic<int>, maxParameters> mappings;
    std::array<uint8_t, maxParameters> gates {};
    std::atomic<uint64_t> armMasks[2];
    std::atomic<int> changeCounter { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnMap)
};
