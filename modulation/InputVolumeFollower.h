#pragma once

#include <atomic>

#include <juce_core/juce_core.h>

/** The INPUT VOL source: a peak follower on the louder of the two input channels, mapped from a dB
    floor (0) up to 0 dB (1), linearly in dB.

    Audio thread only, except levelDb (read by the editor's meter without a lock) and prepare (host
    thread with the audio callback stopped). Nothing here allocates. */
class InputVolumeFollower
{
public:
    InputVolumeFollower() = default;

    /** Sets the rate (44100 when not a positive finite number) and starts from silence; the shown
        level keeps its value until the next block. */
    void prepare (double newSampleRate) noexcept;

    /** Starts from silence again (the session reset on a transport start). */
    void reset() noexcept { level = 0.0f; }

    /** Follows the block and writes numSamples values in 0..1 to output. floor is in dB (never
        above -1), attack and release in milliseconds (at least 0.01). A null right channel reads
        the left one; a null left channel reads as silence. */
    void process (const float* left, const float* right, int numSamples,
                  float floorDecibels, float attackMs, float releaseMs, float* output) noexcept;

    [[nodiscard]] double getSampleRate() const noexcept { return rate; }
    /** The linear peak level after the last sample. */
    [[nodiscard]] float getLevel() const noexcept { return level; }
    [[nodiscard]] float getLevelDb() const noexcept { return levelDb.load (std::memory_order_relaxed); }

    /** The level in dB at the last sample of the last block, -140 for silence. Written by the
        audio thread, read by the editor. */
    std::atomic<float> levelDb { -140.0f };

private:
    [[nodiscard]] float coefficientFor (float milliseconds, float fallbackMs) const noexcept;

    double rate = 44100.0;
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputVolumeFollower)
};
