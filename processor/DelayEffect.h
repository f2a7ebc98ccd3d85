#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/** A stereo feedback delay of up to two seconds.

    The first echo is a clean copy of the input; every later repetition has gone round the
    feedback path once more, which low-passes it with the tone filter and high-passes it at 90 Hz,
    so long feedback tails darken and never build up rumble. A change of delay time glides with a
    60 ms one-pole, so the echoes bend in pitch instead of clicking. Switching the delay off cuts
    its echoes at once; switching it on again starts from empty buffers.

    The settings are plain values set once per block by the owning chain and read at the start of
    each process call. A setter given a non-finite value keeps the previous one, so a broken
    modulation value can never reach the buffer indexing. */
class DelayEffect
{
public:
    DelayEffect() = default;

    /** Message/host thread while no block runs; allocates and clears. A rate that is not a
        positive finite number is taken as 44100. */
    void prepare (double newSampleRate);

    /** Audio thread: silences the buffers and filters; the next block starts at its target time. */
    void clear() noexcept;

    /** Audio thread, in place on the first two non-null channel pointers; allocates nothing. Does
        nothing before prepare. A non-finite input sample still comes out (mixed by the dry share)
        but is never written into the feedback buffer. */
    void process (float* left, float* right, int numSamples) noexcept;

    void setOn (bool shouldBeOn) noexcept                 { on = shouldBeOn; }
    void setTimeMs (float ms) noexcept                    { keepIfFinite (timeMs, ms); }
    void setFeedbackPercent (float percent) noexcept      { keepIfFinite (feedbackPercent, percent); }
    void setTonePercent (float percent) noexcept          { keepIfFinite (tonePercent, percent); }
    void setMixPercent (float percent) noexcept           { keepIfFinite (mixPercent, percent); }

    [[nodiscard]] bool isOn() const noexcept              { return on; }
    [[nodiscard]] bool isPrepared() const noexcept        { return ! channels[0].buffer.empty(); }
    /** The ring length L: two seconds plus 4 samples; the longest delay is L - 2 samples. */
    [[nodiscard]] int getBufferLength() const noexcept    { return bufferLength; }
    /** The delay the tap read at the last sample, in samples (smoothed). */
    [[nodiscard]] float getCurrentDelaySamples() const noexcept { return smoothedDelay; }

    /** Tone filter coefficient of a one-pole low-pass at cutoffHz, limited to 0.45 x rate. */
    [[nodiscard]] static float toneCoefficient (double cutoffHz, double rate) noexcept;

    static constexpr float maxDelayMs = 2000.0f;
    static constexpr float minDelayMs = 1.0f;
    /** Feedback 100 % is this loop gain before the filters, so the echoes always die away. */
    static constexpr float maxFeedbackGain = 0.95f;
    static constexpr float feedbackHighPassHz = 90.0f;
    static constexpr float timeSmoothingSeconds = 0.06f;
    static constexpr float toneLowestHz = 300.0f;
    /** Tone 100 % is toneLowestHz x this ratio: 18 kHz. */
    static constexpr float toneRangeRatio = 60.0f;

private:
    struct Channel
    {
        std::vector<float> buffer;
        float toneState = 0.0f, toneCoeff = 1.0f;
        float highPassState = 0.0f, highPassCoeff = 1.0f;
    };

    static void keepIfFinite (float& destination, float value) noexcept
    {
        if (std::isfinite (value))
            destination = value;
    }

    void setBlockTone() noexcept;
    [[nodiscard]] float targetDelaySamples() const noexcept;
    [[nodiscard]] float limitDelay (float samples) const noexcept;
    void processChannel (Channel& channel, float* samples, int position, float delay, float feedbackGain,
                         float mix) const noexcept;

    Channel channels[2];
    double sampleRate = 44100.0;
    int bufferLength = 8;
    int writePosition = 0;

    float smoothedDelay = 0.0f;
    bool delayInitialised = false;
    float smoothingCoeff = 1.0f;

    bool on = true, wasOn = true;

    // Written by the owning chain once per block, read at the start of process (same thread).
    float timeMs = 350.0f;
    float feedbackPercent = 35.0f;
    float tonePercent = 65.0f;
    float mixPercent = 25.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayEffect)
};
