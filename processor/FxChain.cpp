#include "processor/FxChain.h"

void FxChain::prepare (double newSampleRate, const FxSettings& newSettings)
{
    applySettings (newSettings);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
}

void FxChain::process (float* wetLeft, float* wetRight, float* dryLeft, float* dryRight, int numSamples) noexcept
{
    for (int k = 0; k < numSamples; ++k)
    {
        wetLeft[k] += dryLeft[k];
        wetRight[k] += dryRight[k];
    }
}
