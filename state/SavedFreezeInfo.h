#pragma once

#include <juce_core/juce_core.h>

/** The header of one saved-freeze file: what the browser lists and the editor reports after a save. */
struct SavedFreezeInfo
{
    juce::File file;
    juce::String title;
    juce::int64 savedTime = 0;   // milliseconds since 1970
    juce::String preset, category;
    int number = 0;
    bool isSet = false;
    int layerMask = 0;           // bit n for slot n
    int layerCount = 0;
    double sampleRate = 0.0;
    double durationSeconds = 0.0;
};

namespace fxfreezes
{
/** The layer numbers 1..4 of a slot mask, separated by one blank ("1 3" for slots 0 and 2). */
[[nodiscard]] inline juce::String layerMaskText (int layerMask)
{
    juce::StringArray numbers;
    for (int slot = 0; slot < 4; ++slot)
        if (((layerMask >> slot) & 1) != 0)
            numbers.add (juce::String (slot + 1));
    return numbers.joinIntoString (" ");
}
} // namespace fxfreezes
