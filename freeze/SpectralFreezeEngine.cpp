#include "freeze/SpectralFreezeEngine.h"

void SpectralFreezeEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    juce::ignoreUnused (maximumBlockSize);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    for (auto& layer : layers)
    {
        layer.levelRamp.reset (sampleRate, 0.03);
        layer.panRamp.reset (sampleRate, 0.03);
        layer.muteRamp.reset (sampleRate, 0.02);
        layer.levelRamp.setCurrentAndTargetValue (layer.levelRamp.getTargetValue());
        layer.panRamp.setCurrentAndTargetValue (layer.panRamp.getTargetValue());
        layer.muteRamp.setCurrentAndTargetValue (layer.muteRamp.getTargetValue());
        layer.hasPendingRestore = false;
        layer.currentVoice = -1;
    }

    tailRamp.reset (sampleRate, 0.03);
    dryRamp.reset (sampleRate, 0.03);
    tailRamp.setCurrentAndTargetValue (tailRamp.getTargetValue());
    dryRamp.setCurrentAndTargetValue (dryRamp.getTargetValue());
    dryStream = nullptr;
}

void SpectralFreezeEngine::reset() noexcept {}

bool SpectralFreezeEngine::process (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& dry,
                                    juce::AudioBuffer<float>&, int numSamples) noexcept
{
    const float* inL = main.getReadPointer (0);
    const float* inR = main.getReadPointer (1);
    float* dryL = dry.getWritePointer (0);
    float* dryR = dry.getWritePointer (1);

    for (int k = 0; k < numSamples; ++k)
    {
        const float rampGain = dryRamp.getNextValue();
        const float gain = dryStream != nullptr ? dryStream[k] : rampGain;
        dryL[k] = gain * inL[k];
        dryR[k] = gain * inR[k];
    }

    // No layer sounds yet: the layer bus is silent at any TAIL.
    tailRamp.skip (numSamples);
    main.clear (0, numSamples);
    return false;
}

void SpectralFreezeEngine::setSpectralControls (float, float, float, float, float, float) noexcept {}

uint64_t SpectralFreezeEngine::layerId (int) const noexcept { return 0; }

void SpectralFreezeEngine::queueRestore (int slot, std::unique_ptr<LayerCapture>, int)
{
    if (slot >= 0 && slot < numLayers)
        layers[(size_t) slot].hasPendingRestore = false;
}
