#pragma once

#include <juce_core/juce_core.h>

/** One favourite: a category's display name (as the category list shows it, not a folder path)
    and a preset name (the file name without its extension). */
struct FavouriteEntry
{
    juce::String category;
    juce::String preset;

    [[nodiscard]] bool operator== (const FavouriteEntry& other) const noexcept
    {
        return category == other.category && preset == other.preset;
    }
    [[nodiscard]] bool operator!= (const FavouriteEntry& other) const noexcept { return ! operator== (other); }
};
