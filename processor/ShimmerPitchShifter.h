#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <vector>

//==============================================================================
// Small DSP helpers of the shimmer path (also usable by the other effects).

inline constexpr int sineTableSize = 2048;

/** sin (2 pi i / 2048) for i = 0..2048; the last entry repeats the first so that a linear
    interpolation never reads past the end. Built once, on first use (thread-safe), shared. */
[[nodiscard]] const std::array<float, sineTableSize + 1>& sineTable() noexcept;

/** sin (2 pi cycles) for cycles in [0, 1), linearly interpolated from the table. */
[[nodiscard]] float sineFromTable (float cycles) noexcept;

/** The same interpolation from a table already fetched with sineTable().data(): per-sample
    loops use it so that they neither call out nor check the table's one-time construction. */
[[nodiscard]] inline float sineFromTable (const float* table, float cycles) noexcept
{
    const float position = cycles * (float) sineTableSize;
    const int index = (int) position;
    const float fraction = position - (float) index;
    const int wrapped = index & (sineTableSize - 1);
    return table[wrapped] + (table[wrapped + 1] - table[wrapped]) * fraction;
}

/** The coefficient c of a one-pole low-pass y += (x - y) c at a cutoff: 1 (no filtering) when
    the cutoff is at or above 0.45 of the rate. */
[[nodiscard]] float onePoleCoefficient (double frequencyHz, double sampleRate) noexcept;

/** One-pole state and coefficient: the state is the low-pass output, x - state the high-pass. */
struct OnePole
{
    float coefficient = 1.0f;
    float state = 0.0f;

    float lowPass (float x) noexcept
    {
        state += (x - state) * coefficient;
        return state;
    }

    float highPass (float x) noexcept { return x - lowPass (x); }
};

/** Sets the coefficient of N equal one-pole stages so that together they are 3 dB down at the
    cutoff (each stage sits higher, at cutoff / sqrt (2^(1/N) - 1)). States are left alone. */
void cascadeCoefficients4 (std::array<OnePole, 4>& stages, double cutoffHz, double sampleRate) noexcept;
void cascadeCoefficients2 (std::array<OnePole, 2>& stages, double cutoffHz, double sampleRate) noexcept;

//==============================================================================
/** A power-of-two ring with a Catmull-Rom read at a fractional delay. */
class CubicDelayLine
{
public:
    CubicDelayLine() = default;

    /** Allocates (never call it on the audio thread): the smallest power of two, at least 16,
        that holds minimumLength samples, zeroed. */
    void prepare (int minimumLength);
    void clear() noexcept;

    void push (float x) noexcept
    {
        writePosition = (writePosition + 1) & mask;
        buffer[(size_t) writePosition] = x;
    }

    /** The sample delaySamples behind the last one pushed, Catmull-Rom interpolated. Any finite
        delay is safe: the indices wrap with the mask. */
    [[nodiscard]] float readCubic (float delaySamples) const noexcept
    {
        return readCubicFrom ((float) writePosition, delaySamples);
    }

    /** readCubic as it was when the newest sample was at newestPosition (a block reader's view
        of an earlier push; the sample must not have been overwritten since). */
    [[nodiscard]] float readCubicFrom (float newestPosition, float delaySamples) const noexcept
    {
        const float q = newestPosition - delaySamples;
        const float flooredQ = std::floor (q);
        const int i = (int) flooredQ;
        const float mu = q - flooredQ;

        const float* data = buffer.data();
        const float y0 = data[(i - 1) & mask];
        const float y1 = data[i & mask];
        const float y2 = data[(i + 1) & mask];
        const float y3 = data[(i + 2) & mask];

        return y1 + mu * (0.5f * (y2 - y0)
                          + mu * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)
                                  + mu * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
    }

    [[nodiscard]] int getLength() const noexcept { return (int) buffer.size(); }
    [[nodiscard]] int getWritePosition() const noexcept { return writePosition; }
    [[nodiscard]] int getMask() const noexcept { return mask; }
    [[nodiscard]] const float* getData() const noexcept { return buffer.data(); }

private:
    std::vector<float> buffer = std::vector<float> (16, 0.0f);
    int mask = 15;
    int writePosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CubicDelayLine)
};

//==============================================================================
/** A rotating-tap granular pitch shifter: 2, 3 or 4 taps sweep across a window of the input
    history, each faded in and out by a sine window, and the delay of every tap falls by
    (ratio - 1) per sample, so each reads the input ratio times as fast. A change of the tap count
    crossfades the old layout into the new one over 20 ms. */
class ShimmerPitchShifter
{
public:
    ShimmerPitchShifter() noexcept { updateTapOffsets(); }

    /** Allocates (never call it on the audio thread). A rate at or below 0 is taken as 44100;
        the window never drops below 64 samples. */
    void prepare (double sampleRate, double windowMilliseconds);
    /** Silences the history and restarts the taps; no allocation. */
    void clear() noexcept;

    /** The pitch ratio minus 1 (1 is an octave up, -0.5 an octave down). A non-finite step is
        taken as 0, and the step is kept within half a window so one wrap always brings the
        phase back into it. */
    void setStep (float newStep) noexcept;
    /** 2..4 taps; a change starts the crossfade from the current layout. */
    void setVoiceCount (int newVoiceCount) noexcept;

    float process (float x) noexcept;
    /** process() for n samples (input and output may be the same array). */
    void process (const float* input, float* output, int n) noexcept;
    /** The window-weighted tap sum for a tap count (0 for a count of 0 or less). */
    [[nodiscard]] float processVoices (int count) const noexcept;

    [[nodiscard]] float getStep() const noexcept { return step; }
    [[nodiscard]] int getVoiceCount() const noexcept { return voiceCount; }
    [[nodiscard]] float getWindowSamples() const noexcept { return window; }
    [[nodiscard]] int getBufferLength() const noexcept { return line.getLength(); }
    [[nodiscard]] int getCrossfadeLength() const noexcept { return crossfadeLength; }
    [[nodiscard]] bool isCrossfading() const noexcept { return crossfadeCounter > 0; }

private:
    // Inline: both run for every tap of every sample.
    [[nodiscard]] float windowAt (float delay) const noexcept
    {
        // sin (pi d / W): the first half of the table's cycle.
        return sineFromTable (sine, 0.5f * delay / window);
    }

    [[nodiscard]] float tapDelay (float firstTapPhase, int tap, int count) const noexcept
    {
        float delay = firstTapPhase + tapOffsets[(size_t) count][(size_t) tap];

        if (delay >= window)
            delay -= window;

        return delay;
    }

    /** processVoices as it was with the first tap at firstTapPhase and the newest sample at
        newestPosition. */
    [[nodiscard]] float voicesAt (int count, float firstTapPhase, float newestPosition) const noexcept;
    /** voicesAt for n consecutive samples of a block whose pushes are all done. */
    void voicesBlock (int count, const float* phases, const float* newestPositions, float* output, int n) const noexcept;
    void updateTapOffsets() noexcept;

    static constexpr int blockChunk = 64;

    CubicDelayLine line;
    const float* sine = sineTable().data();   // the shared table, fetched once
    float window = 64.0f;   // samples
    float phase = 32.0f;    // delay of the first tap less 2, in [0, window)
    float step = 1.0f;
    int voiceCount = 2;
    int previousVoiceCount = 2;
    int crossfadeCounter = 0;
    int crossfadeLength = 960;
    // tap * window / count for counts 1..4: the spacing of the taps, a division kept out of the
    // per-sample path.
    std::array<std::array<float, 4>, 5> tapOffsets {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShimmerPitchShifter)
};
