/*
 * Turns incoming MIDI notes and controllers into parameter changes, and saves and restores the
 * assignments as XML. An event first tries to complete armed learns; if it completes at least one,
 * it is used up there, otherwise it is compared with the stored mappings and goes to the hook,
 * with a direct parameter change as the fallback. One integer per parameter holds a CC number or a
 * note number shifted by 128, so both kinds share one table. Parameters must be registered before
 * their IDs can be found in a loaded element.
 */
#include "processor/MidiLearnMap.h"

#include "common/OutsideText.h"

namespace
{
// Gives the bit inside a word; the caller picks the word with index / 64. Index 70 is bit 6 of
// word 1.
constexpr uint64_t bitOf (int index) noexcept { return (uint64_t) 1 << (index % 64); }

/** An attribute's number as the framework's integer reading gives it (-1 when missing, 0 for
    text without digits), held at the 64-bit limits instead of wrapping into range. */
int64_t numberOf (const juce::XmlElement& element, const char* name)
{
    // The -1 for a missing attribute fails the callers' range check, so such a child is skipped.
    return element.hasAttribute (name) ? fx::readSaturatedInteger (element.getStringAttribute (name), 0) : -1;
}
}

MidiLearnMap::MidiLearnMap()
{
    for (auto& m : mappings)
        m.store (noMapping);
    armMasks[0].store (0);
    armMasks[1].store (0);
    // Room for the full set up front, so registration never reallocates the vector.
    parameters.reserve (maxParameters);
}

void MidiLearnMap::addParameter (juce::RangedAudioParameter* parameter, int noteCapableFlag)
{
    if (parameter == nullptr || (int) parameters.size() >= maxParameters)
        return;

    // The index is taken before the push, so the flag bit and the parameter's position agree.
    const int index = (int) parameters.size();
    if (noteCapableFlag == 1)
        noteCapable[index / 64] |= bitOf (index);
    parameters.push_back (parameter);
}

int MidiLearnMap::indexOf (const juce::String& parameterId) const
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getParameterID() == parameterId)
            return (int) i;
    return -1;
}

juce::RangedAudioParameter* MidiLearnMap::getParameter (int index) const noexcept
{
    return index >= 0 && index < size() ? parameters[(size_t) index] : nullptr;
}

bool MidiLearnMap::isNoteCapable (int index) const noexcept
{
    if (index < 0 || index >= maxParameters)
        return false;
    return (noteCapable[index / 64] & bitOf (index)) != 0;
}

//==============================================================================
void MidiLearnMap::armLearn (int index) noexcept
{
    if (index < 0 || index >= size())
        return;
    // An existing mapping stays in force until an event completes the learn. Arming twice sets the
    // same bit and still counts as a change.
    armMasks[index / 64].fetch_or (bitOf (index), std::memory_order_acq_rel);
    bumpChangeCounter();
}

void MidiLearnMap::cancelLearn (int index) noexcept
{
    if (index < 0 || index >= size())
        return;
    // If the audio thread has already taken the bit, this clears nothing and the newly learned
    // mapping stands.
    armMasks[index / 64].fetch_and (~bitOf (index), std::memory_order_acq_rel);
    bumpChangeCounter();
}

void MidiLearnMap::clearMapping (int index) noexcept
{
    if (index < 0 || index >= size())
        return;
    // Leaves the arm bit alone, so a pending learn can still complete afterwards.
    mappings[(size_t) index].exchange (noMapping, std::memory_order_acq_rel);
    bumpChangeCounter();
}

bool MidiLearnMap::isArmed (int index) const noexcept
{
    if (index < 0 || index >= maxParameters)
        return false;
    return (armMasks[index / 64].load (std::memory_order_acquire) & bitOf (index)) != 0;
}

uint64_t MidiLearnMap::getArmWord (int word) const noexcept
{
    return word == 0 || word == 1 ? armMasks[word].load (std::memory_order_acquire) : 0;
}

bool MidiLearnMap::callNoteHook (int index, bool noteOn, int samplePosition)
{
    // Calling an empty std::function would throw, and the noexcept handlers that come through here
    // would then terminate.
    return onNote ? onNote (index, noteOn, samplePosition) : false;
}

void MidiLearnMap::toggleParameter (juce::RangedAudioParameter& parameter) noexcept
{
    // Works on the normalised value: anything below 0.5 goes to 1, and 0.5 or more goes to 0.
    parameter.setValueNotifyingHost (parameter.getValue() < 0.5f ? 1.0f : 0.0f);
}

//==============================================================================
void MidiLearnMap::handleMidiEvent (const juce::MidiMessage& message, int samplePosition) noexcept
{
    // The channel is not looked at, so the same note or CC on any channel acts alike. Adding the
    // offset here makes note 60 the key 188, which cannot match CC 60.
    if (message.isNoteOn())   // velocity above 0; a note-on with velocity 0 is a note-off
        handleNoteOn (message.getNoteNumber() + noteMappingOffset, samplePosition);
    else if (message.isNoteOff (true))
        handleNoteOff (message.getNoteNumber() + noteMappingOffset, samplePosition);
    else if (message.isController())
        handleController (message.getControllerNumber(), message.getControllerValue(), samplePosition);
}

void MidiLearnMap::handleNoteOn (int key, int samplePosition) noexcept
{
    // Only switches learn notes: take their armed bits and leave armed knobs waiting for a CC.
    // The read-modify-write makes one event complete each armed learn exactly once, whatever
    // the editor arms or cancels meanwhile.
    uint64_t taken[2] {};
    // fetch_and returns the word as it was before clearing, so masking that with the switch bits
    // yields just the learns this note took.
    for (int w = 0; w < 2; ++w)
        taken[w] = armMasks[w].fetch_and (~noteCapable[w], std::memory_order_acq_rel) & noteCapable[w];

    const int count = size();
    if ((taken[0] | taken[1]) != 0)
    {
        // Several switches armed together all learn the same note.
        for (int i = 0; i < count; ++i)
            if ((taken[i / 64] & bitOf (i)) != 0)
                mappings[(size_t) i].exchange (key, std::memory_order_acq_rel);
        bumpChangeCounter();
        // The note that teaches a switch does not also press it.
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        if (! isNoteCapable (i) || mappings[(size_t) i].load (std::memory_order_acquire) != key)
            continue;
        // The toggle is only the fallback for a press the hook did not consume.
        if (! callNoteHook (i, true, samplePosition))
            toggleParameter (*parameters[(size_t) i]);
    }
}

void MidiLearnMap::handleNoteOff (int key, int samplePosition) noexcept
{
    const int count = size();
    // The hook's result is ignored: the fallback toggle acts on presses alone, so a release has
    // nothing to undo.
    for (int i = 0; i < count; ++i)
        if (isNoteCapable (i) && mappings[(size_t) i].load (std::memory_order_acquire) == key)
            callNoteHook (i, false, samplePosition);
}

void MidiLearnMap::handleController (int controller, int value, int samplePosition) noexcept
{
    const bool on = value >= 64;
    const int count = size();

    // A CC completes every armed learn, switches and knobs alike.
    const uint64_t taken[2] { armMasks[0].exchange (0, std::memory_order_acq_rel),
                              armMasks[1].exchange (0, std::memory_order_acq_rel) };
    if ((taken[0] | taken[1]) != 0)
    {
        for (int i = 0; i < count; ++i)
        {
            if ((taken[i / 64] & bitOf (i)) == 0)
                continue;
            // Replaces a learned note as well, since a parameter has a single slot.
            mappings[(size_t) i].store (controller, std::memory_order_release);
            // The learning value itself sets the gate, so it does not count as a press later.
            gates[(size_t) i] = on ? 1 : 0;
        }
        bumpChangeCounter();
        return;
    }

    // The full CC range maps to 0..1: 0 gives 0, 64 about 0.504 and 127 exactly 1.
    const float normalised = (float) value / 127.0f;
    for (int i = 0; i < count; ++i)
    {
        if (mappings[(size_t) i].load (std::memory_order_acquire) != controller)
            continue;

        auto& parameter = *parameters[(size_t) i];
        if (isNoteCapable (i))
        {
            // A switch reads its CC like a note: the rise to 64 or more is the press, the fall
            // below 64 the release.
            const bool wasOn = gates[(size_t) i] != 0;
            // For the values 10, 70, 100, 20, the press comes at 70 and the release at 20; 100
            // changes nothing because the gate is already set.
            if (on && ! wasOn)
            {
                if (! callNoteHook (i, true, samplePosition))
                    toggleParameter (parameter);
            }
            else if (! on && wasOn)
            {
                callNoteHook (i, false, samplePosition);
            }
            gates[(size_t) i] = on ? 1 : 0;
        }
        else if (! (onController && onController (i, normalised)))
        {
            // Reached for non-switches when no controller hook is installed or it declined the
            // value.
            parameter.setValueNotifyingHost (normalised);
        }
    }
}

//==============================================================================
std::unique_ptr<juce::XmlElement> MidiLearnMap::toXml() const
{
    auto element = std::make_unique<juce::XmlElement> ("MidiLearn");
    for (int i = 0; i < size(); ++i)
    {
        // Read once, so the test and the number written agree even if the audio thread learns a
        // new mapping meanwhile.
        const int m = getMapping (i);
        if (m == noMapping)
            continue;

        const auto id = parameters[(size_t) i]->getParameterID();
        // Splits the shared number range again: 188 is saved as note 60, 7 as CC 7.
        if (m >= noteMappingOffset)
        {
            auto* child = element->createNewChildElement ("Note");
            child->setAttribute ("param", id);
            child->setAttribute ("note", m - noteMappingOffset);
        }
        else
        {
            auto* child = element->createNewChildElement ("CC");
            child->setAttribute ("param", id);
            child->setAttribute ("cc", m);
        }
    }
    return element;
}

void MidiLearnMap::fromXml (const juce::XmlElement* element)
{
    for (auto& m : mappings)
        m.exchange (noMapping, std::memory_order_acq_rel);
    // Pending learns are dropped too, so the next event cannot overwrite a restored mapping
    // through an old arm.
    armMasks[0].exchange (0, std::memory_order_acq_rel);
    armMasks[1].exchange (0, std::memory_order_acq_rel);

    if (element != nullptr)
    {
        // Exact tag comparison: the file is ours, and a foreign "cc" or "note" child is skipped.
        // CCs first, notes second, so a parameter given both ends with its note.
        for (const auto* child : element->getChildIterator())
        {
            if (child->getTagName() != "CC")
                continue;
            const int index = indexOf (child->getStringAttribute ("param"));
            const auto cc = numberOf (*child, "cc");
            // The range is checked in 64 bits before narrowing; 4294967303 cast to int first would
            // typically pass as CC 7. With duplicate entries for a parameter, the last valid one
            // wins.
            if (index >= 0 && cc >= 0 && cc <= 127)
                mappings[(size_t) index].store ((int) cc, std::memory_order_release);
        }

        for (const auto* child : element->getChildIterator())
        {
            if (child->getTagName() != "Note")
                continue;
            const int index = indexOf (child->getStringAttribute ("param"));
            const auto note = numberOf (*child, "note");
            // A rejected note leaves in place the CC the first pass may have stored.
            if (index >= 0 && isNoteCapable (index) && note >= 0 && note <= 127)
                mappings[(size_t) index].store ((int) note + noteMappingOffset, std::memory_order_release);
        }
    }

    bumpChangeCounter();
}

int MidiLearnMap::getMapping (int index) const noexcept
{
    // Slots beyond the registered parameters hold noMapping from construction on, because every
    // writer checks the index against the registered count.
    return index >= 0 && index < maxParameters ? mappings[(size_t) index].load (std::memory_order_acquire) : noMapping;
}
