// The stored-layer block behind a host state's XML, read on its own: the compressed layers that
// SAVE FREEZE keeps in the host's project.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "state/StoredLayers.h"

#include <cmath>

namespace
{
    volatile float sampleSink = 0.0f;   // keeps the reads of every sample
}

bool fxfuzz::readStoredLayers (const uint8_t* data, size_t size)
{
    const auto captures = StoredLayers::readBlock (data, size);

    bool any = false;
    for (const auto& capture : captures)
    {
        if (capture == nullptr)
            continue;
        any = true;

        require (capture->audio.getNumChannels() == 2, "a stored layer has two channels");
        require (capture->length >= 1 && capture->length <= capture->audio.getNumSamples(),
                 "a stored layer's length lies within its buffer");
        require (capture->sampleRate >= StoredLayers::lowestRate && capture->sampleRate <= StoredLayers::highestRate,
                 "a stored layer's rate is within the readable rates");
        require (capture->handover >= 0.0 && capture->handover <= capture->length, "a stored layer's handover lies within it");
        require (capture->id != 0, "a stored layer has an identity");

        // Every sample the layer claims is read, so that a buffer shorter than its length shows.
        float sum = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const float* samples = capture->audio.getReadPointer (c);
            for (int k = 0; k < capture->length; ++k)
                sum += samples[k];
        }
        sampleSink = sum;
    }
    return any;
}
