#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** One interval of the shimmer's pitch shifter, in the order of the Shimmer Pitch choices.
    An entry with a second ratio runs two shifters side by side ("+12 +19", "-12 +12"). */
struct ShimmerPitchEntry
{
    const char* name;          // the Shimmer Pitch choice text
    float ratioA;              // frequency ratio of the first shifter
    float ratioB;              // ratio of the second shifter, 0 when there is none
    float gain;                // loop gain that keeps the downward and split intervals from running away
    float threeVoiceFactor;    // loop gain factor with three grains (two grains use 1)
    float fourVoiceFactor;     // loop gain factor with four grains
};

inline constexpr int shimmerPitchCount = 7;
inline constexpr int defaultShimmerPitchIndex = 2; // "+12"

/** The single shimmer pitch table: the reverb's DSP, the Shimmer Pitch parameter's choices and the
    SHIMMER page's display all read this one, so they can never disagree. The ratios of the fifths
    (1.498307 and 2.996614) are the equal-tempered 2^(7/12) and 2^(19/12). */
inline constexpr std::array<ShimmerPitchEntry, shimmerPitchCount> shimmerPitchTable { {
    { "-12",     0.5f,      0.0f,      0.719f, 0.97f,  0.966f },
    { "+7",      1.498307f, 0.0f,      0.829f, 1.075f, 1.014f },
    { "+12",     2.0f,      0.0f,      1.0f,   0.778f, 0.831f },
    { "+19",     2.996614f, 0.0f,      1.0f,   0.972f, 0.827f },
    { "+24",     4.0f,      0.0f,      1.0f,   0.812f, 0.915f },
    { "+12 +19", 2.0f,      2.996614f, 1.0f,   0.831f, 0.857f },
    { "-12 +12", 0.5f,      2.0f,      0.196f, 0.905f, 0.972f },
} };

/** The entry for an index; an index outside 0..6 is clamped into it. */
[[nodiscard]] const ShimmerPitchEntry& shimmerPitchEntry (int index) noexcept;

/** The loop gain factor for a grain count: 1 for two voices, the table's columns for three and
    four (counts outside 2..4 are clamped). */
[[nodiscard]] float shimmerVoiceGainFactor (int index, int voiceCount) noexcept;

/** The table's names in order: the choice texts of the Shimmer Pitch parameter. Message thread. */
[[nodiscard]] juce::StringArray shimmerPitchChoiceNames();
