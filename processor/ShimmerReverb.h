#pragma once

#include "processor/FxSettings.h"
#include "processor/ShimmerChorus.h"
#include "processor/ShimmerPitchShifter.h"

#include <array>
#include <vector>

/** The last stage of an FX chain: the layer signal (wet pair) and the dry signal (dry pair) are
    sent, at their own levels, into one reverberator, and wet-through, dry-through and reverb are
    written back into the wet pair.

    The reverberator is a pre-delay, two chains of four all-pass diffusers and an 8-line feedback
    delay network with slowly modulated lines, per-line damping, a separate decay below a
    crossover and a Hadamard feedback matrix. A tap of the network is pitch-shifted (one or two
    ratios from the shimmer pitch table), band-limited, chorused, soft-clipped and fed back into
    the diffusers, so the tail climbs pass after pass; Shimmer Out also mixes that path straight
    into the output. While input and output are silent for the hold time the network sleeps, and
    three silent blocks after it is switched off it stops altogether.

    Threads: prepare on the message/host thread while no block runs; everything else on the
    audio thread. */
class ShimmerReverb
{
public:
    /** The settings block, in control units (percentages 0..100 unless a unit is given). The
        chain copies it from its FxSettings snapshot once per block; a non-finite value is taken
        as the default below, and every value is clamped to its range when it is applied. */
    struct Settings
    {
        bool on = true;
        float mix = 30.0f;            // Reverb Mix: the layer signal's send
        float dryMix = 30.0f;         // Dry Reverb Mix: the dry signal's send
        float preDelayMs = 20.0f;
        float decaySeconds = 4.0f;
        float damping = 40.0f;
        float size = 50.0f;
        float width = 100.0f;
        float shimmer = 35.0f;
        int pitchIndex = 2;           // into shimmerPitchTable
        float chorus = 0.0f;
        float timbre = 50.0f;
        float filter = 60.0f;
        float lowFactor = 1.0f;       // decay below the crossover, as a factor of the decay
        float crossoverHz = 200.0f;
        int voiceCount = 2;           // grains per shifter, 2..4
        float lowCutHz = 200.0f;
        float highCutHz = 7000.0f;
        float stereo = 0.0f;
        float out = 0.0f;             // Shimmer Out
    };

    static constexpr int lineCount = 8;
    static constexpr int diffuserCount = 4;

    ShimmerReverb() = default;

    /** Allocates (never call it on the audio thread): sizes every buffer for the rate (at or
        below 0 taken as 44100), applies the current settings with every glide settled, and
        clears. */
    void prepare (double sampleRate);

    /** Copies a chain snapshot into the settings block; touches no audio state. */
    void applySettings (const FxSettings& fx) noexcept;
    void setSettings (const Settings& newSettings) noexcept { settings = newSettings; }
    [[nodiscard]] const Settings& getSettings() const noexcept { return settings; }

    /** A per-sample Shimmer Out stream (percent) for the next process call only; it must hold at
        least that call's sample count. nullptr (the usual case) uses the settings' value. */
    void setShimmerOutStream (const float* percentPerSample) noexcept { shimmerOutStream = percentPerSample; }

    /** Turns the settings block into targets and coefficients. Runs at the start of every
        process call; transcendental coefficients are recomputed only when their setting moved. */
    void updateParameters() noexcept;
    /** Line lengths and gains from the size factor's current value. */
    void updateLineGains() noexcept;
    /** Every glide jumps to its target. */
    void commitSettings() noexcept;
    /** Silences every buffer and filter state. */
    void clear() noexcept;
    /** The same for the second (stereo) shimmer path only. */
    void clearShimmer() noexcept;
    /** For a chain that restarts for a preset-change transition: the current settings, settled,
        on a silent network. Nothing before prepare. */
    void restart() noexcept;
    /** Puts every line's modulation back to its starting phase (a full chain restart). */
    void resetLineModulationPhases() noexcept;

    /** In place on the wet pair; the dry pair (both or neither may be nullptr) is read only.
        Non-finite input samples are taken as 0 so they can never reach the network's state. */
    void process (float* wetLeft, float* wetRight, const float* dryLeft, const float* dryRight,
                  int numSamples) noexcept;

    //==============================================================================
    [[nodiscard]] bool isPrepared() const noexcept { return prepared; }
    /** Off and silent for three blocks: the chain passes wet + dry and the network is not run. */
    [[nodiscard]] bool isStopped() const noexcept { return ! lastSeenOn && silentBlockCount >= stoppedAfterBlocks; }
    /** Input and output silent for the hold time: the network is not run until new input. */
    [[nodiscard]] bool isAsleep() const noexcept { return silentInputSamples >= holdSamples && silentOutputSamples >= holdSamples; }
    [[nodiscard]] int getHoldSamples() const noexcept { return holdSamples; }
    [[nodiscard]] int getBaseLineLength (int line) const noexcept { return (int) baseLineLengths[(size_t) line]; }
    [[nodiscard]] int getLineBufferLength (int line) const noexcept { return (int) lines[(size_t) line].buffer.size(); }
    [[nodiscard]] float getLineModulationDepth() const noexcept { return lineStates.depthSamples[0]; }
    [[nodiscard]] int getPreDelayFrames() const noexcept { return preDelayFrames; }
    [[nodiscard]] int getPreDelayRingFrames() const noexcept { return preDelayRingFrames; }
    [[nodiscard]] double getSizeFactor() const noexcept { return sizeFactor.value; }
    [[nodiscard]] double getShimmerFeedbackGainTarget() const noexcept { return shimmerFeedbackGain.target; }
    [[nodiscard]] double getLayerDryGain() const noexcept { return wetPathDryGain.value; }
    [[nodiscard]] double getLayerSendGain() const noexcept { return wetPathSendGain.value; }
    [[nodiscard]] const ShimmerPitchShifter& getFirstShifter() const noexcept { return path1.shifterA; }

private:
    /** A line's storage. Its per-sample state lives in LineStates, one array per quantity, so
        that the line loop runs four lines per instruction. */
    struct Line
    {
        std::vector<float> buffer;
        float initialPhase = 0.0f;    // modulation, cycles
    };

    struct LineStates
    {
        alignas (16) std::array<float, lineCount> phase {};           // modulation, cycles
        alignas (16) std::array<float, lineCount> phaseIncrement {};  // cycles per sample
        alignas (16) std::array<float, lineCount> depthSamples {};
        alignas (16) std::array<float, lineCount> allpass {};         // first-order all-pass interpolation
        alignas (16) std::array<float, lineCount> damping {};         // one-pole low-pass states
        alignas (16) std::array<float, lineCount> crossover {};
        alignas (16) std::array<int, lineCount> mask {};
        alignas (16) std::array<int, lineCount> writePosition {};
        std::array<float*, lineCount> data {};                        // each line's buffer
    };

    struct Diffuser
    {
        std::vector<float> buffer = std::vector<float> (1, 0.0f);
        int length = 1;
        int position = 0;
        float coefficient = 0.7f;
    };

    struct ShimmerPath
    {
        ShimmerPitchShifter shifterA, shifterB;
        ShimmerChorus chorus;
        OnePole lowCut;
        std::array<OnePole, 4> preLowPass;
        std::array<OnePole, 2> postLowPass;
        float feedback = 0.0f;        // the clipped sample fed back into the diffusers
    };

    struct Smoothed
    {
        double value = 0.0;
        double target = 0.0;

        void glide (double coefficient) noexcept { value += (target - value) * coefficient; }
        void settle() noexcept { value = target; }
    };

    static constexpr int stoppedAfterBlocks = 3;
    static constexpr int networkChunkLength = 64;

    /** One chunk of the network's per-sample values, between its passes. */
    struct NetworkScratch
    {
        float layerDryGain[networkChunkLength], dryDryGain[networkChunkLength], reverbLevel[networkChunkLength],
            dryShare[networkChunkLength], wetShare[networkChunkLength], width[networkChunkLength],
            feedbackGain[networkChunkLength], stereo[networkChunkLength], secondVoiceFade[networkChunkLength],
            outLevel[networkChunkLength], tapY[networkChunkLength], tapZ[networkChunkLength], path1[networkChunkLength],
            path2[networkChunkLength], feedbackLeft[networkChunkLength], feedbackRight[networkChunkLength],
            feedback2[networkChunkLength], shimmerY[networkChunkLength], diffusedLeft[networkChunkLength],
            diffusedRight[networkChunkLength];
        bool sharedSend[networkChunkLength], outAudible[networkChunkLength];
        alignas (16) float feedback[networkChunkLength][lineCount];   // the Hadamard's output per sample
        alignas (16) float lineEta[networkChunkLength][lineCount];    // all-pass coefficient per sample and line
        alignas (16) int lineWhole[networkChunkLength][lineCount];    // whole samples of delay
    };

    void prepareLines();
    void prepareDiffusers();
    void updateMixTargets() noexcept;
    void updatePitch (const Settings& s) noexcept;
    void updateFilters (const Settings& s) noexcept;
    void updateChoruses (const Settings& s) noexcept;
    void clearPath (ShimmerPath& path) noexcept;
    /** Filters, shifts and choruses n samples in place; fades holds the second ratio's fade of each. */
    void processPath (ShimmerPath& path, float* x, const float* fades, int n) noexcept;
    [[nodiscard]] int lineChunkLength() const noexcept;
    /** The feedback's soft clip g / sqrt (1 + g^2) of g = shimmer * gain, for n samples. */
    static void softClip (const float* shimmer, const float* gains, float* clipped, int n) noexcept;
    /** n samples in place through a chain of all-pass diffusers. */
    static void diffuse (std::array<Diffuser, diffuserCount>& chain, float* x, int n) noexcept;
    [[nodiscard]] float readInputPeak (const float* wl, const float* wr, const float* dl, const float* dr, int n) const noexcept;
    void passThrough (float* wl, float* wr, const float* dl, const float* dr, int n, float dryGain) const noexcept;
    [[nodiscard]] float runNetwork (float* wl, float* wr, const float* dl, const float* dr, const float* stream,
                                    int n) noexcept;
    /** The modulated delay of every line for the next n samples, as the whole samples and the
        all-pass coefficients readLines uses. */
    void modulateLines (int n) noexcept;
    /** Steps 6 to 9 for the next n samples, all eight lines at once: the all-pass reads, the
        damping, the mixed feedback and the two taps, into the network scratch. */
    void readLines (int n) noexcept;
    void updateSilence (float outputPeak, int n) noexcept;

    double sampleRate = 44100.0;
    bool prepared = false;
    Settings settings;
    Settings applied;                 // the settings block with non-finite values replaced

    std::array<Line, lineCount> lines;
    LineStates lineStates;
    std::array<Diffuser, diffuserCount> leftDiffusers, rightDiffusers;
    float dampingCoefficient = 1.0f, crossoverCoefficient = 1.0f;   // shared by the eight lines
    OnePole inputHighPassLeft, inputHighPassRight;
    std::array<float, lineCount> baseLineLengths {};
    alignas (16) std::array<float, lineCount> lineLengths {};
    alignas (16) std::array<float, lineCount> lineGains {};
    alignas (16) std::array<float, lineCount> lowGainDifferences {};

    std::vector<float> preDelayRing = std::vector<float> (2, 0.0f); // interleaved stereo frames
    int preDelayRingFrames = 1;
    int preDelayPosition = 0;
    int preDelayFrames = 0;

    ShimmerPath path1, path2;
    NetworkScratch networkScratch {};
    float feedbackRight = 0.0f;
    int chorusRampSamples = 0;

    const float* shimmerOutStream = nullptr; // this block only

    bool lastSeenOn = true;
    int silentBlockCount = 0;
    int holdSamples = 0;
    int silentInputSamples = 0;
    int silentOutputSamples = 0;

    // Derived values; -1 for "as last applied" forces the next update.
    double decaySeconds = 4.0;
    double dampingApplied = -1.0;
    double shimmerAmount = 0.35;
    int pitchIndexApplied = -1;
    float ratioB = 0.0f;
    double lowFactor = 1.0;
    double crossoverApplied = -1.0;
    bool lowBandActive = false;
    int voiceCount = 2;
    double lowCutApplied = -1.0;
    double highCutApplied = -1.0;
    bool stereoPathActive = false;
    float secondVoiceFade = 0.0f, secondVoiceTarget = 0.0f, secondVoiceStep = 1.0f;

    // Mix gains as they would be while on; the block uses 1, 0, 1, 0 while off.
    double onLayerDryTarget = 1.0, onLayerSendTarget = 0.0, onDryDryTarget = 1.0, onDrySendTarget = 0.0;
    Smoothed wetPathDryGain { 1.0, 1.0 }, wetPathSendGain, dryPathDryGain { 1.0, 1.0 }, dryPathSendGain;
    Smoothed width { 1.0, 1.0 }, shimmerFeedbackGain, sizeFactor { 1.1, 1.1 }, stereoAmount, shimmerOutLevel;

    double generalCoefficient = 1.0, stereoCoefficient = 1.0, streamCoefficient = 1.0, sizeCoefficient = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShimmerReverb)
};
