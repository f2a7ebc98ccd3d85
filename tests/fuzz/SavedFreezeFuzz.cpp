// A saved-freeze FLAC file in a folder of its own: the header read, the listing of the folder as
// the saved-freeze browser lists it, and the load of its layers.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "state/FreezeLibrary.h"
#include "state/SavedFreezeFormat.h"

#include <cmath>

namespace
{
    void checkLoadedLayers (const std::vector<SavedLayer>& layers)
    {
        using fxfuzz::require;
        for (const auto& layer : layers)
        {
            const auto& capture = layer.capture;
            require (layer.slot >= 0 && layer.slot <= 3, "a loaded layer's slot is 0..3");
            require (capture.audio.getNumChannels() == 2, "a loaded layer has two channels");
            require (capture.length >= 1 && capture.length <= capture.audio.getNumSamples(),
                     "a loaded layer's length lies within its buffer");
            require (capture.sampleRate >= 8000.0 && capture.sampleRate <= 768000.0, "a loaded layer's rate is readable");
            require (capture.handover >= 0.0 && capture.handover <= capture.length, "a loaded layer's handover lies within it");
            require (capture.id != 0, "a loaded layer has an identity");
        }
    }
}

bool fxfuzz::readSavedFreeze (const uint8_t* data, size_t size)
{
    const auto folder = freshFolder ("saved-freezes");
    const auto file = folder.getChildFile ("x.flac");
    writeInput (file, data, size);

    SavedFreezeInfo info;
    std::unique_ptr<juce::XmlElement> description;
    juce::ignoreUnused (fxfreezes::readFreezeHeader (file, info, &description));

    fxfreezes::FreezeLibrary library (folder);
    require (fxfreezes::listSavedFreezes (library).size() <= 1, "a folder of one file lists at most one saved freeze");

    std::vector<SavedLayer> layers;
    const auto message = fxfreezes::loadSavedFreeze (file, layers);
    require (message.isEmpty() != layers.empty(), "a load gives layers or a message");
    checkLoadedLayers (layers);
    return message.isEmpty();
}
