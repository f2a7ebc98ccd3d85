/*
 * Looks up the interval table by clamped index and picks the gain factor for a grain count, so
 * out-of-range requests still get an entry: index 9 reads the last one, entry 6.
 */
#include "processor/ShimmerPitchTable.h"

#include <algorithm>

const ShimmerPitchEntry& shimmerPitchEntry (int index) noexcept
{
    return shimmerPitchTable[(size_t) std::clamp (index, 0, shimmerPitchCount - 1)];
}

float shimmerVoiceGainFactor (int index, int voiceCount) noexcept
{
    const auto& entry = shimmerPitchEntry (index);

    switch (std::clamp (voiceCount, 2, 4))
    {
        case 3:  return entry.threeVoiceFactor;
        case 4:  return entry.fourVoiceFactor;
        default: return 1.0f;
    }
}

juce::StringArray shimmerPitchChoiceNames()
{
    juce::StringArray names;

    for (const auto& entry : shimmerPitchTable)
        names.add (entry.name);

    return names;
}
