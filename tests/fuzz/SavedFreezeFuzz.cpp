// A saved-freeze FLAC file in a folder of its own: the header read, the listing of the folder as
// the saved-freeze browser lists it, and the load of its layers.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "state/FreezeLibrary.h"
#include "state/SavedFreezeFormat.h"


namespace
{
    void checkLoadedLayers (const std::vector<SavedLayer>& layers)
    {
        for (const auto& layer : layers)
        {
            fxfuzz::require (layer.slot >= 0 && layer.slot <= 3, "a loaded layer's slot is 0..3");
            fxfuzz::requirePlayableCapture (layer.capture);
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
