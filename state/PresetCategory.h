#pragma once

#include <juce_core/juce_core.h>

/** One entry of the preset manager's category list. Built from the disk on demand, never stored:
    its folder is valid only until the folders change. */
struct PresetCategory
{
    juce::String displayName;      // "User presets", "User / " + sub-folder name, or a factory folder's name
    juce::File folder;
    bool isUser = false;           // "User presets" and its sub-folders: writable
    bool isUserSubfolder = false;  // only the sub-folders of "User presets"
    juce::String kind;             // "USER" or "FACTORY"
};
