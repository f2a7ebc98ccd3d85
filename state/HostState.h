#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

class VelmoraFXProcessor;

/** What the host stores for one instance: the state XML (every parameter, the preset's name,
    category and edited mark, the session settings, MIDI learn and modulation) in the framework's
    binary XML form, followed in SAVE FREEZE session mode by the stored-layer block of the frozen
    layers (see StoredLayers).

    Runs on whichever thread the host saves and restores state on, normally the message thread,
    without waiting for any other thread: what it reads and changes of the preset side and of
    the parameter tree it does under the processor's preset lock, which the message thread holds
    for each preset operation. */
class HostState
{
public:
    /** The state XML without the attributes that only the host state writer adds; null when the
        parameter state has no tree. */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> createStateXml (VelmoraFXProcessor& processor);
    /** Replaces the block's content with the host state bytes. */
    static void write (VelmoraFXProcessor& processor, juce::MemoryBlock& destination);
    /** Restores everything the bytes carry and ends what must not survive a load (the session
        captures, FREEZE, ORBIT outside TRIGGER mode, PAUSE). Bad data changes no setting. */
    static void read (VelmoraFXProcessor& processor, const void* data, int sizeInBytes);

    /** Takes the session attributes off a state root into the processor's session settings;
        unknown texts fall back to stereo, spillover, off and hold, numbers are clamped. */
    static void readSessionAttributes (VelmoraFXProcessor& processor, juce::XmlElement& root);

private:
    HostState() = delete;
};
