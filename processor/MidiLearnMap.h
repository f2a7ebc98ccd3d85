#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** Which MIDI controller or note drives which learnable parameter.

    The processor registers its learnable parameters in a fixed order at construction; a
    parameter's learn index is its position in that order. The editor arms learning for a
    parameter; the audio thread stores the next CC (any armed parameter) or note (armed switches
    only) and afterwards routes learned CCs and notes to their parameters.

    Threads: the registered parameters, the note-capable set and the two hooks are written only
    during construction. Mappings, arm words and the change counter are atomics shared by the
    message thread (editor, state) and the audio thread (handleMidiEvent). The gates belong to the
    audio thread. */
class MidiLearnMap
{
public:
    static constexpr int maxParameters = 128;
    static constexpr int noMapping = -1;
    static constexpr int noteMappingOffset = 128;   // mappings 128..255 are note number + 128

    MidiLearnMap();

    /** (learn index, value 0..1) -> consumed. Installed by the processor; called on the audio thread. */
    std::function<bool (int, float)> onController;
    /** (learn index, note on, sample position) -> consumed. Installed by the processor; audio thread. */
    std::function<bool (int, bool, int)> onNote;

    /** Message thread, construction only (may allocate). Ignored for a null parameter or past 128
        registrations. noteCapable 1 marks a switch that may also be learned to a note. */
    void addParameter (juce::RangedAudioParameter* parameter, int noteCapable);
    /** The learn index of the parameter with this ID, -1 when none. */
    [[nodiscard]] int indexOf (const juce::String& parameterId) const;
    [[nodiscard]] int size() const noexcept { return (int) parameters.size(); }
    [[nodiscard]] juce::RangedAudioParameter* getParameter (int index) const noexcept;
    [[nodiscard]] bool isNoteCapable (int index) const noexcept;

    /** Message thread (editor). Invalid indices are ignored and leave the counter alone. */
    void armLearn (int index) noexcept;
    void cancelLearn (int index) noexcept;
    /** Forgets the mapping of a valid index (the learn menus' "Remove" items). */
    void clearMapping (int index) noexcept;
    [[nodiscard]] bool isArmed (int index) const noexcept;
    /** One of the two arm words (bits 0..63, 64..127), for the editor. */
    [[nodiscard]] uint64_t getArmWord (int word) const noexcept;

    /** False when no note hook is installed, else the hook's result. Audio thread. */
    bool callNoteHook (int index, bool noteOn, int samplePosition);

    /** Learns or dispatches one MIDI event of the block (note-on, note-off, controller; others are
        ignored). Audio thread: no allocation, no lock of its own; learned parameters change
        through setValueNotifyingHost. */
    void handleMidiEvent (const juce::MidiMessage& message, int samplePosition) noexcept;

    /** A new "MidiLearn" element with one "CC" or "Note" child per mapped parameter. Message thread. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> toXml() const;
    /** Replaces every mapping from the element (any tag; null clears them all) and clears the arm
        words. Unknown IDs, out-of-range numbers and notes for non-switches are skipped. */
    void fromXml (const juce::XmlElement* element);

    /** -1 none, 0..127 a CC number, 128..255 a note number + 128. */
    [[nodiscard]] int getMapping (int index) const noexcept;
    [[nodiscard]] int getChangeCount() const noexcept { return changeCounter.load (std::memory_order_relaxed); }

private:
    void handleNoteOn (int key, int samplePosition) noexcept;
    void handleNoteOff (int key, int samplePosition) noexcept;
    void handleController (int controller, int value, int samplePosition) noexcept;
    static void toggleParameter (juce::RangedAudioParameter& parameter) noexcept;
    void bumpChangeCounter() noexcept { changeCounter.fetch_add (1, std::memory_order_acq_rel); }

    std::vector<juce::RangedAudioParameter*> parameters;   // not owned; at most 128
    uint64_t noteCapable[2] { 0, 0 };
    std::array<std::atomic<int>, maxParameters> mappings;
    std::array<uint8_t, maxParameters> gates {};            // last on state (>= 64) of a switch's CC
    std::atomic<uint64_t> armMasks[2];
    std::atomic<int> changeCounter { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnMap)
};
