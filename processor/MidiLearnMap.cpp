#include "processor/MidiLearnMap.h"

MidiLearnMap::MidiLearnMap()
{
    for (auto& m : mappings)
        m.store (-1);
    armMasks[0].store (0);
    armMasks[1].store (0);
    parameters.reserve (maxParameters);
}

void MidiLearnMap::addParameter (juce::RangedAudioParameter* parameter, int noteCapableFlag)
{
    if (parameter == nullptr || (int) parameters.size() >= maxParameters)
        return;

    const auto index = parameters.size();
    if (noteCapableFlag == 1)
        noteCapable[index / 64] |= (uint64_t) 1 << (index % 64);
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
    return (noteCapable[index / 64] >> (index % 64)) & 1u;
}

bool MidiLearnMap::callNoteHook (int index, bool noteOn, int samplePosition)
{
    return onNote ? onNote (index, noteOn, samplePosition) : false;
}

void MidiLearnMap::handleMidiEvent (const juce::MidiMessage& message, int samplePosition) noexcept
{
    // Learning and learned dispatch arrive with the MIDI learn work; nothing is learned yet.
    juce::ignoreUnused (message, samplePosition);
}

std::unique_ptr<juce::XmlElement> MidiLearnMap::toXml() const
{
    return nullptr;
}

void MidiLearnMap::fromXml (const juce::XmlElement* element)
{
    juce::ignoreUnused (element);
}

int MidiLearnMap::getMapping (int index) const noexcept
{
    return index >= 0 && index < maxParameters ? mappings[(size_t) index].load (std::memory_order_relaxed) : -1;
}
