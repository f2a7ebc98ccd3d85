#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

class VelmoraFXProcessor;
struct LayerCapture;

/** What the host stores for one instance: the state XML (parameters, preset and session
    attributes, MIDI learn, modulation) in the framework's binary XML form. */
class HostState
{
public:
    static std::unique_ptr<juce::XmlElement> createStateXml (VelmoraFXProcessor& processor);
    static std::unique_ptr<juce::XmlElement> presetStateXml (VelmoraFXProcessor& processor);
    static void write (VelmoraFXProcessor& processor, juce::MemoryBlock& destination);
    static void read (VelmoraFXProcessor& processor, const void* data, int sizeInBytes);
    static void applyPresetState (VelmoraFXProcessor& processor, const juce::XmlElement& state, bool historyStep);
    static void reinstallSessionCaptures (VelmoraFXProcessor& processor, bool force);

    /** A copy of the capture at another sample rate (linear interpolation). */
    [[nodiscard]] static std::unique_ptr<LayerCapture> resampleCapture (const LayerCapture& capture, double targetRate);

    /** Replaces every PARAM value that is no finite number with the parameter's default, so a
        corrupt state can never put NaN or infinity into a parameter. */
    static void sanitiseParameterValues (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters);

private:
    HostState() = delete;
};
