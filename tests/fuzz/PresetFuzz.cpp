// A .preset file in the user's presets, loaded through the preset manager as the preset bar
// loads it, then heard for one block.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"

bool fxfuzz::readPreset (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    auto& manager = *processor.getPresetManager();

    const auto root = freshFolder ("preset-root");
    writeInput (root.getChildFile ("User presets").getChildFile ("Fuzzed.preset"), data, size);
    manager.setPresetsRoot (root);

    const bool loaded = manager.loadPreset ("Fuzzed");
    // The edited test compares the loaded state with the one the file gave.
    juce::ignoreUnused (processor.presetDisplayName());
    processOneBlock (processor);
    return loaded;
}
