#pragma once

#include "processor/RampBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <vector>

/** The output limiter: drives the signal by the inverse of the threshold and holds its peaks under
    the ceiling, looking 2L - 1 samples ahead (L = 2.5 ms).

    Per sample, the gain that would put the sample exactly under the ceiling goes into a sliding
    minimum over 2L samples; two moving averages of L samples each smooth that minimum, so the gain
    has fully fallen within 2L - 2 samples, one sample before the peak leaves the delay line. The
    gain recovers through a 40 ms and a 400 ms release, blended towards the slow one the deeper the
    reduction. The delay line is the processor's latency whether the limiter is on or off, so
    switching it never moves the audio in time. */
class LookaheadLimiter
{
public:
    LookaheadLimiter() = default;

    /** Message/host thread while no block runs; allocates. A rate that is not a positive finite
        number is taken as 44100; rates above maxSampleRate are taken as maxSampleRate. Resets to
        the current settings (call setSettings first). */
    void prepare (double newSampleRate);

    /** Audio thread. Restarts the gain at the resting level with no reduction, keeping the delay
        line; when on, what is already in the line is clamped so that it still leaves under the
        ceiling at the restarted gain. */
    void reset() noexcept;

    /** Audio thread; in place on the first min(2, buffer channels) channels, sample by sample, so
        any block length works (0 does nothing). Non-finite input samples are taken as silence,
        so they can neither poison the gain nor come out of the delay line. Allocates nothing. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Audio thread, once per block. Non-finite levels fall back to 0 dB threshold and -0.3 dB
        ceiling; finite ones are limited to +-maxLevelDb so every gain stays a finite positive float. */
    void setSettings (bool shouldBeOn, float thresholdDb, float ceilingDb) noexcept;

    /** The look-ahead, 2L - 1 samples: the latency the processor reports. */
    [[nodiscard]] int getDelayLength() const noexcept { return delayLength; }
    /** The largest reduction below the drive during the last block, in dB (0 or positive). */
    [[nodiscard]] float getGainReductionDb() const noexcept { return gainReductionDb; }
    [[nodiscard]] bool isOn() const noexcept { return on; }
    [[nodiscard]] float getDrive() const noexcept { return drive; }
    [[nodiscard]] float getCeilingGain() const noexcept { return ceilingGain; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }

    static constexpr double defaultSampleRate = 44100.0;
    static constexpr double maxSampleRate = 1536000.0;
    static constexpr float maxLevelDb = 200.0f;

private:
    /** The gain the envelopes rest at with nothing to limit: the drive when on, unity when off. */
    [[nodiscard]] float restingGain() const noexcept { return on ? drive : 1.0f; }
    void restartGain() noexcept;
    [[nodiscard]] float targetGainFor (float peak) const noexcept;
    [[nodiscard]] float slidingMinimum (float target) noexcept;
    [[nodiscard]] float releasedGain (float smoothed) noexcept;

    // Sliding-minimum queue: a ring of window + 1 cells, values rising from oldest to newest.
    std::vector<float> minValues;
    std::vector<int64_t> minTimes;
    int window = 220;
    int head = 0, count = 0;
    int64_t sampleCounter = 0;

    RampBuffer averageA, averageB;

    std::vector<float> delayLine;   // channels x delayLength, channel c's line at c * delayLength
    int delayPosition = 0;

    double sampleRate = defaultSampleRate;
    int channels = 2;
    int averageLength = 110;
    int delayLength = 219;

    bool on = true;
    float ceilingGain = 1.0f, thresholdGain = 1.0f, drive = 1.0f;

    float fastGain = 1.0f, slowGain = 1.0f;
    float fastCoefficient = 0.0f, slowCoefficient = 0.0f;

    float gainReductionDb = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookaheadLimiter)
};
