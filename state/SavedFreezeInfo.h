#pragma once

#include <juce_core/juce_core.h>

/** One saved-freeze file's header, as the library lists it: read from the file's QVXFreeze
    description and its stream header, without decoding the audio. */
struct SavedFreezeInfo
{
    juce::File file;
    juce::String title;            // the TITLE comment, else the file name without extension
    juce::int64 savedTime = 0;     // milliseconds since 1970 (the file's creation time when not recorded)
    juce::String preset, category;
    int number = 0;                // 0 when missing or out of range
    bool isSet = false;            // saved as a set of layers rather than one slot
    int layerMask = 0;             // bit n for slot n
    int layerCount = 0;
    double sampleRate = 0.0;       // from the stream header; 0 when none was read
    double durationSeconds = 0.0;  // of the longest layer

    /** The numbers 1..4 of the saved slots, ascending, separated by blanks. */
    [[nodiscard]] juce::String layerText() const;
};
