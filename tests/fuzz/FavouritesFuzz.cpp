// Favourites.xml of a presets root, read as the preset manager reads it when the root changes;
// the entries it gives are then opened, since their texts become the category and file looked up.
#include "FuzzEnvironment.h"
#include "FuzzReaders.h"

#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"

#include <algorithm>

namespace
{
    /** Opening an entry loads a whole preset; a few show what the entries lead to. */
    constexpr int entriesOpened = 4;
}

bool fxfuzz::readFavourites (const uint8_t* data, size_t size)
{
    auto& processor = sharedProcessor();
    auto& manager = *processor.getPresetManager();

    // A library with one preset, "Init", in the user folder and in a factory folder, so that a
    // favourite can name one that exists. Made once: opening favourites writes nothing but
    // Favourites.xml.
    static const juce::File root = [&processor]
    {
        const auto folder = freshFolder ("favourites-root");
        const auto initPreset = processor.getInitState()->toString();
        for (const auto* category : { "User presets", "Factory" })
            folder.getChildFile (category).getChildFile ("Init.preset").replaceWithText (initPreset);
        return folder;
    }();
    writeInput (root.getChildFile ("Favourites.xml"), data, size);
    manager.setPresetsRoot (root);

    const auto favourites = manager.getFavourites();   // a copy: opening one may remove it
    for (int i = 0; i < std::min (favourites.size(), entriesOpened); ++i)
        juce::ignoreUnused (manager.openFavourite (favourites.getReference (i)));
    return ! favourites.isEmpty();
}
