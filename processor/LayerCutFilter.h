#pragma once

#include <cmath>
#include <limits>

/** What one layer's FILTERS panel asks of both of its cut filters. The FILTERS page builds the
    same struct from the parameters for its response curve, so the two must stay in step. */
struct LayerFilterSettings
{
    int type = 1;                     // 0 FULL, 1 LOW CUT, 2 HIGH CUT, 3 BAND
    float lowCutHz = 20.0f;           // corner of the high-pass edge
    float highCutHz = 20000.0f;       // corner of the low-pass edge
    float q = 0.70710677f;            // 0.7071 gives the Butterworth shape

    /** The level in dB at a frequency of the response these settings describe, as the FILTERS
        page draws it: a 4th-order high-pass at lowCutHz (types 1, 3) and a 4th-order low-pass
        at highCutHz (types 2, 3), each two bilinear second-order sections; 0 dB for FULL. */
    [[nodiscard]] double responseDb (double frequency, double sampleRate) const noexcept;

    /** The magnitude of one bilinear second-order section (type 0 low-pass, 1 band-pass,
        2 high-pass, else all-pass) at a frequency; the cutoff is clamped to 1 .. 0.49 x rate. */
    [[nodiscard]] static double biquadMagnitude (int type, float cutoff, float q, double frequency, double sampleRate) noexcept;
};

/** A stereo cut filter of two edge sections (a high-pass at the low edge, a low-pass at the high
    edge), each a 4th-order Butterworth-shaped pair of state-variable stages. Sections fade in and
    out over 20 ms and glide their frequency and Q in the log domain, so switching and modulating
    the controls never clicks. Everything but prepare runs on the audio thread. */
class LayerCutFilter
{
public:
    static constexpr float butterworthQ = 0.70710677f;

    struct Stage
    {
        double sampleRate = 44100.0;
        int mode = lowPass;
        float g = 0.1f, k = 2.0f, a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
        float ic1[2] {}, ic2[2] {};   // per channel: left, right
    };

    struct Section
    {
        Stage stages[2];
        float gainCurrent = 0.0f, gainTarget = 0.0f;             // 0 off .. 1 fully on
        float logFrequencyCurrent = 0.0f, logFrequencyTarget = 0.0f;   // ln (Hz)
        float qCurrent = butterworthQ, qTarget = butterworthQ;
        int controlCounter = 0;
        // The frequency and Q the stage coefficients were last computed for (NaN: none yet): a
        // settled glide needs no new exp and tan.
        float coefficientsLogFrequency = std::numeric_limits<float>::quiet_NaN();
        float coefficientsQ = std::numeric_limits<float>::quiet_NaN();

        /** On, fading in or fading out: the section must run. */
        [[nodiscard]] bool isEngaged() const noexcept { return gainCurrent > 0.0f || gainTarget > 0.0f; }
    };

    enum StageMode { lowPass = 0, highPass = 1 };

    LayerCutFilter() noexcept;

    /** Message or host thread; a rate at or below 0 is taken as 44100. Ends with reset(). */
    void prepare (double sampleRate) noexcept;

    /** Clears the stage states and lets every glide and fade jump to its target. */
    void reset() noexcept;

    /** Sets the targets from the layer's settings; enabled is the layer's IN or OUT switch. */
    void configure (const LayerFilterSettings& settings, bool enabled) noexcept;

    /** Filters n stereo samples in place with one section. */
    void process (Section& section, float* left, float* right, int numSamples) noexcept;

    /** Both sections in turn (low cut, then high cut), skipping those that are not engaged. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Either section on or fading: callers skip the filter entirely otherwise. */
    [[nodiscard]] bool isEngaged() const noexcept { return lowCut.isEngaged() || highCut.isEngaged(); }

    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }

    Section lowCut, highCut;

private:
    static void initStage (Stage& stage, int mode) noexcept;
    static void filterRun (Section& section, float* left, float* right, int begin, int end, float gain) noexcept;
    static void filterRunOneChannel (Section& section, int channel, float* samples, int begin, int end, float gain) noexcept;
    void updateCoefficients (Section& section) noexcept;

    double sampleRate = 44100.0;
    float gainStep = 0.001f;          // per sample: a 20 ms fade
    float smoothing = 0.1f;           // per 32-sample control update: a 20 ms time constant

    // No leak detector: the filter is held by value inside layers that are themselves checked.
};
