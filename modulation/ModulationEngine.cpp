#include "modulation/ModulationEngine.h"

void ModulationEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    juce::ignoreUnused (maximumBlockSize);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    lastBlockLength = 0;
}

void ModulationEngine::processBlock (const float* inputLeft, const float* inputRight, int numSamples,
                                     bool freezePressed, const TransportState& transport) noexcept
{
    juce::ignoreUnused (inputLeft, inputRight, freezePressed, transport);
    retriggerRequest.exchange (false);
    lastBlockLength = juce::jmax (0, numSamples);
}

void ModulationEngine::bindParameters (juce::AudioProcessorValueTreeState& state)
{
    juce::ignoreUnused (state);
}

int ModulationEngine::addTarget (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    if (targetCount >= maxTargets)
        return -1;

    auto& target = targets[(size_t) targetCount];
    target.parameterId = id;
    target.parameter = state.getParameter (id);
    target.rawValue = state.getRawParameterValue (id);
    return targetCount++;
}

bool ModulationEngine::isModulated (int slot) const noexcept
{
    juce::ignoreUnused (slot);
    return false;
}

float ModulationEngine::normalisedValueAt (int slot, int) const noexcept
{
    if (! isValidSlot (slot) || targets[(size_t) slot].parameter == nullptr)
        return 0.0f;
    return targets[(size_t) slot].parameter->getValue();
}

float ModulationEngine::valueAt (int slot, int sample) const noexcept
{
    if (! isValidSlot (slot) || targets[(size_t) slot].parameter == nullptr)
        return 0.0f;
    const auto& range = targets[(size_t) slot].parameter->getNormalisableRange();
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedValueAt (slot, sample))));
}

float ModulationEngine::currentValue (int slot) const noexcept
{
    if (! isValidSlot (slot))
        return 0.0f;
    if (isModulated (slot))
        return valueAt (slot, lastBlockLength - 1);
    const auto* raw = targets[(size_t) slot].rawValue;
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : 0.0f;
}
