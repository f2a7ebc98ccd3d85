#pragma once

#include "freeze/SpectralFftBank.h"
#include "freeze/SpectralVectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>
#include <vector>

/** What the analysis of one channel hands to the synthesis of the same frame. */
struct FrameLevels
{
    double inputEnergy = 0.0;   // sum of squares of the first analysis window as transformed
    float frameRef = 0.0f;      // the flattening's reference level
    float effectGain = 1.0f;    // level change of the spectral effects
};

/** The phase-vocoder voice that turns a captured buffer into an endless tail.

    Started at a handover position, it computes one FFT frame at a time: two windows of the source
    a quarter frame apart are analysed, the spectral peaks are re-phased so that every partial
    continues smoothly from the previous frame, and the resynthesised frame is overlap-added into
    a per-channel output ring. The read position travels slowly through the capture.

    Threads: prepare runs while no audio block and no frame worker runs; setSource, start and
    render run on the audio thread; frames are computed by whoever holds `lockWord` (a frame
    worker or the audio thread), each with its own SpectralFftBank; the setters run anywhere. */
class SpectralVoice
{
public:
    static constexpr int lockFree = 0, lockedByWorker = 1, lockedByAudio = 2;

    /** How long the audio thread waits for a voice that a frame worker holds, unless the engine
        set a deadline of its own. Well below one short block (128 samples at 48 kHz are 2.7 ms):
        a block that cannot get the voice plays what is buffered instead. */
    static constexpr double lockTimeoutMs = 1.0;

    SpectralVoice();
    ~SpectralVoice() = default;

    /** Sizes and resets the voice for a rate and the largest block; prepares the bank for the
        voice's order. Allocates; stops playback. */
    void prepare (double sampleRate, int maximumBlockSize, SpectralFftBank* bank);

    /** Attaches captured audio (not owned). False when the voice is busy. Audio thread. */
    bool setSource (const juce::AudioBuffer<float>* buffer, int length) noexcept;

    /** Starts playback at `position` with a seed (0 derives one) and computes the first frame.
        False when the voice cannot be taken before the lock deadline or cannot play its source. */
    bool start (double position, uint32_t seed) noexcept;

    /** Takes `lockWord` for the audio thread, yielding until the lock deadline (setLockDeadline)
        or, without one, for at most lockTimeoutMs. A give-up is counted in getLockTimeouts(). */
    [[nodiscard]] bool tryLock() noexcept;

    /** The same with an explicit deadline on juce::Time::getMillisecondCounterHiRes(). */
    [[nodiscard]] bool tryLockUntil (double deadlineMs) noexcept;

    /** Audio thread: the latest time at which start() and render() still wait for the voice; 0
        returns to the default of lockTimeoutMs from the moment of the wait. */
    void setLockDeadline (double deadlineMs) noexcept { lockDeadlineMs = deadlineMs; }
    void unlock() noexcept { lockWord.store (lockFree, std::memory_order_release); }

    /** Whether more frames should be computed to keep `ahead` samples beyond `requested` buffered. */
    [[nodiscard]] bool needsFrames (int requested, int64_t ahead) const noexcept;

    /** One frame under the caller's lock with the caller's bank in `activeBank`; advance is false
        only for the first frame. Returns the new frame count. */
    int64_t renderFrame (bool advance) noexcept;

    /** Audio thread: adds up to numSamples of the tail into out (first two channels) and advances
        the read position by at most maxAdvance. Rescues a ring that ran short by computing frames. */
    void render (juce::AudioBuffer<float>& out, int numSamples, int maxAdvance) noexcept;

    /** One keep-ahead step of a frame worker with its own bank; true when it computed a frame. */
    bool workerPump (SpectralFftBank* bank) noexcept;

    /** Frames the audio thread computed inside render() because the ring ran short, and waits
        for the lock word that gave up. Written by the audio thread, read anywhere. */
    [[nodiscard]] int64_t getRescueFrames() const noexcept { return rescueFrames.load (std::memory_order_relaxed); }
    [[nodiscard]] int64_t getLockTimeouts() const noexcept { return lockTimeouts.load (std::memory_order_relaxed); }

    /** SNAP's frequency mapping in bins, with the frame's `snapPeriod`. */
    [[nodiscard]] float snapToHarmonic (float freqBins, float amount) const noexcept;

    /** Copies N source samples with their level envelope flattened; returns the reference level. */
    float flattenSegment (int channel, int position, float* out, int refPos) noexcept;
    [[nodiscard]] float rmsAt (int channel, int position) const noexcept;

    // Setters: any thread, one atomic exchange each, clamped.
    void setWindowSeconds (float x) noexcept;
    void setTravel (float x) noexcept;
    void setTravelSeconds (float x) noexcept;
    void setPhaseJitter (float x) noexcept;
    void setMaxGainDb (float x) noexcept;
    void setCleanPartials() noexcept { cleanPartials.exchange (true); }
    void setSizeFactor (double x) noexcept;
    void setBeats (float x) noexcept;
    void setBeatsAmp (float x) noexcept;
    void setDarken (float x) noexcept;
    void setSparkle (float x) noexcept;
    void setSnap (float x) noexcept;
    void setStretch (float x) noexcept;
    void setGridFraction (double x) noexcept;
    int takeFadeSamples() noexcept { return fadeSamples.exchange (0); }

    /** The FFT order a source of this many samples plays at: the prepared order, lowered until
        N + N/4 fits, never below 11. */
    [[nodiscard]] int orderForLength (int length) const noexcept;

    // Read access for the engine and for tests.
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] int getPreparedOrder() const noexcept { return preparedOrder; }
    [[nodiscard]] int getFftOrder() const noexcept { return fftOrder; }
    [[nodiscard]] int getFftSize() const noexcept { return fftSize; }
    [[nodiscard]] int getHopSize() const noexcept { return hopSize; }
    [[nodiscard]] int getRingCapacity() const noexcept { return ringMask + 1; }
    [[nodiscard]] int getSourceLength() const noexcept { return sourceLength; }
    [[nodiscard]] int64_t getWritePos() const noexcept { return writePos.load (std::memory_order_acquire); }
    [[nodiscard]] int64_t getReadPos() const noexcept { return readPos.load (std::memory_order_acquire); }
    [[nodiscard]] int64_t getFrameCount() const noexcept { return frameCount; }
    [[nodiscard]] double getPosition() const noexcept { return position; }
    [[nodiscard]] double getTravelStart() const noexcept { return travelStart; }
    [[nodiscard]] double getTravelEnd() const noexcept { return travelEnd; }
    [[nodiscard]] double getTravelStep() const noexcept { return travelStep; }
    [[nodiscard]] bool isTravelling() const noexcept { return travelling; }
    [[nodiscard]] uint32_t getSeed() const noexcept { return seed; }
    [[nodiscard]] uint32_t getHashSeed() const noexcept { return hashSeed; }
    [[nodiscard]] float getRefRms (int channel) const noexcept { return refRms[channel & 1]; }
    [[nodiscard]] float getFundamental() const noexcept { return fundamental; }
    [[nodiscard]] bool areEffectsActive() const noexcept { return effectsActive; }
    [[nodiscard]] float getStretchRatio() const noexcept { return stretchRatio; }
    [[nodiscard]] float getDarkenSlope() const noexcept { return darkenSlope; }
    [[nodiscard]] float getDarkenGrowth() const noexcept { return darkenGrowth; }
    [[nodiscard]] float getSnapAmount() const noexcept { return snapAmount; }
    [[nodiscard]] float getSnapPeriod() const noexcept { return snapPeriod; }
    [[nodiscard]] float getSparkleAmount() const noexcept { return sparkleAmount; }
    [[nodiscard]] float getSparkleComp (int i) const noexcept { return sparkleComp[i & 1]; }
    [[nodiscard]] float getBeatsCos() const noexcept { return beatsCos; }
    [[nodiscard]] float getBeatsSin() const noexcept { return beatsSin; }
    [[nodiscard]] float getBeatsRate() const noexcept { return beatsRate; }
    [[nodiscard]] bool isStarted() const noexcept { return started.load (std::memory_order_acquire); }

    //==============================================================================
    // Controls: written by the setters or by the engine's atomic stores from any thread, read by
    // the frame code once per frame (spectral controls) or at the next start / prepare.
    std::atomic<float> windowSeconds { 0.3f };
    std::atomic<float> travel { 1.0f };
    std::atomic<float> travelSeconds { 30.0f };
    std::atomic<float> phaseJitter { 0.08f };
    std::atomic<float> maxGainDb { 18.0f };
    std::atomic<int> fadeSamples { 0 };
    std::atomic<bool> cleanPartials { true };
    std::atomic<float> sizeFactor { 1.0f };
    std::atomic<float> beats { 0.0f };
    std::atomic<float> beatsAmp { 1.0f };
    std::atomic<float> darken { 0.0f };
    std::atomic<float> stretch { 0.0f };
    std::atomic<float> sparkle { 0.0f };
    std::atomic<float> snap { 0.0f };
    std::atomic<double> gridFraction { 0.0 };

    // Hand-over words shared with the frame workers.
    std::atomic<bool> started { false };        // set by start (release), cleared when the slot ends
    std::atomic<int> lockWord { lockFree };     // 0 free, 1 frame worker, 2 audio thread / set-up
    std::atomic<int> frameJob { 0 };            // 1: keep the ring ahead (audio thread raises, worker clears)
    std::atomic<int> requestedSamples { 0 };    // written by the audio thread before it raises frameJob

    SpectralFftBank* activeBank = nullptr;      // bank of the thread computing the current frame

protected:
    /** One channel's analysis and phase locking into the active bank's half spectrum. */
    FrameLevels analyseChannel (int channel) noexcept;
    float processSpectrum (int channel, float* a, const float* b) noexcept;

    /** Adds one ideal partial (the window's main lobe) to an interleaved half spectrum, which
        needs room for eight bins from the partial's lowest. The frame itself adds its partials
        eight at a time (addCleanPartials, addPeakKernels) with the same weights. */
    static void addPartialKernel (float* spectrum, int halfSize, float freq, int peakBin, float amp, float re, float im) noexcept;

    void overlapAdd (int channel, const float* frame, int stride, const FrameLevels& levels, const float* flat) noexcept;

    bool initFromSource (double position) noexcept;
    void setupReadPositions() noexcept;
    void matchLevels (int position) noexcept;
    void advanceTravel() noexcept;

    /** Adds every clean peak (`peakAmp` not 0) as an ideal partial at its own frequency. */
    void addCleanPartials (float* spectrum, int peakCount) noexcept;

    // The spectral effects (BEATS, SNAP, SPARKLE, STRETCH, DARKEN). The per-peak steps work on
    // eight peaks at a time, from peak `first`.
    void setupFrameEffects() noexcept;
    void mapPeakEffects (int first, spectral::F8& phase) noexcept;
    float resynthesise (float* a, int peakCount, bool clean) noexcept;
    void updateDarkenGrowth() noexcept;
    [[nodiscard]] spectral::F8 snapToHarmonic (spectral::F8 freqBins, float amount) const noexcept;

    /** Each clean peak's amplitude with SPARKLE (`partialAmp`) and also the SNAP cut (`cutAmp`). */
    void preparePeakAmps (int peakCount) noexcept;

    /** Adds every clean peak as a moved partial (and its BEATS twin) with the amplitudes of
        `amps`; a second spectrum, when given, receives the same partials with `amps2`. */
    void addPeakKernels (float* x, const float* amps, float* x2, const float* amps2, int peakCount) noexcept;
    [[nodiscard]] spectral::F8 twinkle (spectral::I8 bin) const noexcept;
    [[nodiscard]] spectral::F8 binRandomSign (spectral::I8 bin) const noexcept;
    [[nodiscard]] double spectrumEnergy (const float* x) const noexcept;

    [[nodiscard]] int sourceChannels() const noexcept { return source != nullptr ? source->getNumChannels() : 0; }

    //==============================================================================
    // Set-up (prepare and setSource; read by the frame code).
    double sampleRate = 44100.0;
    SpectralFftBank* fftBank = nullptr;   // the engine's bank, not owned
    int preparedOrder = 0;
    int fftOrder = 0;
    int fftSize = 0, hopSize = 0, pairOffset = 0;
    const juce::AudioBuffer<float>* source = nullptr;   // not owned
    int sourceOffset = 0;
    int sourceLength = 1;

    // Playback state, written only by the holder of lockWord (readPos: only the audio thread).
    int rampStart = 0;
    std::vector<float> outRing[2];
    int ringMask = 0;
    std::atomic<int64_t> writePos { 0 };   // published after the ring samples of a frame (release)
    std::atomic<int64_t> readPos { 0 };
    std::vector<float> overlapTail[2];
    int64_t frameCount = 0;
    std::vector<int> prevPeakBins[2];
    std::vector<float> prevPeakPhase[2];
    int prevPeakCount[2] {};
    double position = 0.0, travelStart = 0.0, travelEnd = 0.0, travelStep = 0.0;
    bool travelling = true;
    bool gainLimited = false;
    float refRms[2] {};
    float maxGain = 8.0f;
    float jitterPerFrame = 0.0f;
    int rampSamples = 0;
    float levelGain[2] { 1.0f, 1.0f };
    float rampStartGain[2] { 1.0f, 1.0f };
    uint32_t seed = 0x12345678u;
    uint32_t startCounter = 0;
    uint32_t userSeed = 0;
    std::vector<float> prevTwinPhase[2];
    uint32_t hashSeed = 0;
    float frameSize = 1.0f;

    // Effect state of the frame.
    float fundamental = 0.0f, darkenGrowth = 0.0f;
    bool effectsActive = false;
    float stretchRatio = 1.0f, prevStretchRatio = 1.0f;
    float beatsRate = 0.0f, beatsCos = 1.0f, beatsSin = 0.0f;
    float darkenSlope = 0.0f, darkenRef = 0.0f, darkenCandidate = 0.0f;
    float gridBins = 0.0f, snapPeriod = 0.0f, snapAmount = 0.0f, prevSnapAmount = 0.0f;
    float sparkleAmount = 0.0f, sparkleTime = 0.0f;
    float sparkleComp[2] {};
    float snapFundamental = 0.0f, prevSnapFundamental = 0.0f;   // the fundamental as SNAP maps it

    // Audio thread's waits and what they cost.
    double lockDeadlineMs = 0.0;
    std::atomic<int64_t> rescueFrames { 0 };
    std::atomic<int64_t> lockTimeouts { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralVoice)
};
