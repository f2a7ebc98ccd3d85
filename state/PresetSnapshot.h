#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/** One entry of the preset history or the A/B slot: a whole preset state with what gives back its
    name, category and edited mark. */
struct PresetSnapshot
{
    juce::String stateXml;       // the preset state as XML text; empty when there was none
    juce::String category;       // the category of the loaded preset (or the selected one) at capture time
    juce::String referenceXml;   // the processor's reference state as XML text; empty when it had none
    juce::String label;          // the preset name, "*" appended when edited; empty without a preset name
    bool edited = false;
};

/** At most this many entries stay on each history stack. */
inline constexpr size_t maxHistoryEntries = 20;

/** An unedited state of a named preset: the preset file can give it back, so it goes first when
    a stack is trimmed. */
[[nodiscard]] bool isExpendableSnapshot (const PresetSnapshot& snapshot) noexcept;

/** Appends a snapshot to a history stack (newest last). A snapshot with the same state text and
    category as the newest entry is dropped. Beyond the limit the oldest expendable entry goes, or
    the oldest of all when none is expendable; the newest entry always stays. */
void pushHistory (std::vector<PresetSnapshot>& stack, PresetSnapshot snapshot);
