#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <juce_core/juce_core.h>

/** One pitch analysis of a block: the MIDI note it found (-1 when it found none) and the index in
    the block of the input sample at which it ran. The new-note detector reads these. */
struct PitchEvent
{
    float pitch = -1.0f;
    int sampleIndex = 0;
};

/** The INPUT PITCH controls for one block (possibly modulated): the notes mapped to 0 and 1 and the
    output smoothing time. */
struct PitchFollowerSettings
{
    float low = 36.0f;      // MIDI note
    float high = 84.0f;     // MIDI note
    float smooth = 50.0f;   // milliseconds
};

/** The INPUT PITCH source: a monophonic pitch tracker on the effect's own input.

    The input is low-passed, decimated to about 11 kHz and kept in a ring; about 100 times a second
    (only while enabled) the newest frame goes through a cumulative-mean-normalised difference
    search between 40 Hz and 2 kHz. The last note found is held and mapped between a low and a high
    note into 0..1 with a one-pole smoother.

    Audio thread only, except displayNote (read by the editor) and prepare (host thread with the
    audio callback stopped; it allocates). process() and reset() never allocate. */
class InputPitchFollower
{
public:
    static constexpr int ringSize = 2048;   // a power of two: indices wrap with a mask
    static constexpr int maxEvents = 64;

    InputPitchFollower();

    /** Sizes the search for the rate (44100 when not a positive finite number) and clears
        everything. Allocates. */
    void prepare (double newSampleRate);

    /** Back to the state prepare() leaves (empty ring, filters at rest, no note), without
        allocating: the session reset on a transport start. */
    void reset() noexcept;

    /** Filters and stores the block's input, analyses it while `enabled` and writes numSamples
        values in 0..1 to output. A null right channel reads the left one; a null left channel reads
        as silence. */
    void process (const float* left, const float* right, int numSamples,
                  const PitchFollowerSettings& settings, float* output) noexcept;

    /** One analysis of the newest frame; on success heldPitch and displayNote take the note. */
    void analyse() noexcept;

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] double getDecimatedRate() const noexcept { return decimatedRate; }
    [[nodiscard]] int getDecimation() const noexcept { return decimation; }
    [[nodiscard]] int getMinLag() const noexcept { return minLag; }
    [[nodiscard]] int getMaxLag() const noexcept { return maxLag; }
    [[nodiscard]] int getWindow() const noexcept { return window; }
    [[nodiscard]] int getHop() const noexcept { return hop; }
    [[nodiscard]] float getHeldPitch() const noexcept { return heldPitch; }
    [[nodiscard]] int getAnalysisCount() const noexcept { return analysisCount; }

    /** This block's analyses; valid after process() until the next block. */
    [[nodiscard]] const PitchEvent* getEvents() const noexcept { return events.data(); }
    [[nodiscard]] int getEventCount() const noexcept { return eventCount; }

    /** Analyse in this block; set by the engine every block. */
    bool enabled = true;

    /** The last note found (fractional MIDI note), -1 after preparation. Written by the audio
        thread, read by the editor's meter. */
    std::atomic<float> displayNote { -1.0f };

private:
    /** A low-pass biquad in transposed direct form II. */
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        float process (float x) noexcept
        {
            const float y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    void pushFiltered (float y, int sampleIndex) noexcept;
    [[nodiscard]] float mappedValue (const PitchFollowerSettings& settings) const noexcept;
    /** differences[lag] for lags 1..maxLag of the frame whose newest `window` samples start at
        current (as doubles, with maxLag older samples before them). */
    void computeDifferences (const double* current) noexcept;

    double sampleRate = 44100.0;
    double decimatedRate = 11025.0;
    int decimation = 4;
    int decimationCounter = 0;
    Biquad lowpass1, lowpass2;
    std::array<float, ringSize> ring {};
    int ringWrite = 0;
    int ringFill = 0;
    int hopCounter = 0;
    int hop = 110;
    int window = 552;
    int minLag = 5;
    int maxLag = 276;
    std::vector<float> frame, cmndf, diff;
    std::vector<double> frameWide, differences;   // the frame as doubles; the difference sums
    float heldPitch = -1.0f;
    float smoothed = 0.0f;
    std::array<PitchEvent, maxEvents> events {};
    int eventCount = 0;
    int analysisCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputPitchFollower)
};
