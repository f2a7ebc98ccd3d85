#include "processor/ShimmerPitchTable.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

// The one shimmer pitch table against the Shimmer Pitch parameter the host and presets see.

TEST (ShimmerPitchTable, NamesAreTheShimmerPitchChoicesInOrder)
{
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::AudioParameterChoice* choice = nullptr;

    for (auto* parameter : processor->getParameters())
        if (auto* withId = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            if (withId->paramID == "shimmerPitch")
                choice = withId;

    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->choices, shimmerPitchChoiceNames());
    EXPECT_EQ (choice->getIndex(), defaultShimmerPitchIndex);
}

TEST (ShimmerPitchTable, RatiosAreTheNamedIntervals)
{
    // Each name is one or two intervals in semitones; the ratios are their equal-tempered values.
    for (const auto& entry : shimmerPitchTable)
    {
        SCOPED_TRACE (entry.name);
        const auto intervals = juce::StringArray::fromTokens (entry.name, " ", "");
        ASSERT_EQ (intervals.size(), entry.ratioB > 0.0f ? 2 : 1);
        EXPECT_NEAR (entry.ratioA, std::pow (2.0, intervals[0].getDoubleValue() / 12.0), 1e-5);

        if (entry.ratioB > 0.0f)
            EXPECT_NEAR (entry.ratioB, std::pow (2.0, intervals[1].getDoubleValue() / 12.0), 1e-5);
    }

    EXPECT_STREQ (shimmerPitchEntry (-3).name, "-12"); // out-of-range indices are clamped
    EXPECT_STREQ (shimmerPitchEntry (99).name, "-12 +12");
}
