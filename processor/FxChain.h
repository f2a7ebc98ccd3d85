#pragma once

#include "processor/AquaEffect.h"
#include "processor/DelayEffect.h"
#include "processor/FxSettings.h"
#include "processor/ShimmerReverb.h"

#include <juce_core/juce_core.h>

/** The effects between the freeze engine and the output. It takes two stereo signals, the layer
    signal (wet) and the dry signal, and makes one stereo output: AQUA and a delay on the layer
    signal, a second delay on the dry signal, then the shimmer reverb, which sends both into one
    reverberator and sums wet, dry and reverb into the wet pair.

    The processor holds two chains: the active one gets every block's settings, the other is idle
    or, during a preset-change transition, plays out the previous sound. The operations a
    transition needs on a chain are reset() (a fresh start for the chain that takes over) and
    restart() (the same, with every modulator rewound, for the layer reset's chain swap). */
class FxChain
{
public:
    FxChain() = default;

    /** Message/host thread while no block runs; sizes every buffer, then starts from silence with
        the given settings. A rate that is not a positive finite number is taken as 44100. */
    void prepare (double newSampleRate, const FxSettings& settings);

    /** Audio thread, once per block: copies the snapshot into the effects; touches no audio
        state. Non-finite values keep each effect's previous value; the depth is clamped to 0..1. */
    void applySettings (const FxSettings& newSettings) noexcept;

    /** Audio thread: the start of a chain that takes over in a transition. AQUA is cleared with
        its fade jumped to its switch, both delays are emptied and the reverb restarts silent with
        its smoothed values at their targets. Call applySettings with the new snapshot first. */
    void reset() noexcept;

    /** Audio thread: reset(), and the AQUA sway, its random walk and the reverb's line modulation
        go back to their start, so the chain sounds as a freshly prepared one. */
    void restart() noexcept;

    /** Audio thread: empties AQUA's delay and filter (the fade and the sway run on). */
    void clearAqua() noexcept { aqua.clear(); }
    /** Audio thread: clearAqua, then AQUA's fade jumps to its switch. */
    void resetAqua() noexcept { aqua.reset(); }

    /** Audio thread, before process: a per-sample Shimmer Out stream (0..100) for the next block
        only, or nullptr. The chain does not keep it past that block. */
    void setShimmerOutStream (const float* stream) noexcept { reverb.setShimmerOutStream (stream); }

    /** Audio thread, in place, allocates nothing. On return the wet pair holds the chain's output;
        the dry pair has served as input only (a null dry pair means no dry signal). Non-finite input samples are taken as silence, so
        they cannot poison a delay, AQUA or the reverb. Does nothing before prepare. */
    void process (float* wetLeft, float* wetRight, float* dryLeft, float* dryRight, int numSamples) noexcept;

    [[nodiscard]] const FxSettings& getSettings() const noexcept { return settings; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] bool isPrepared() const noexcept { return prepared; }

    [[nodiscard]] const AquaEffect& getAqua() const noexcept { return aqua; }
    [[nodiscard]] const DelayEffect& getWetDelay() const noexcept { return wetDelay; }
    [[nodiscard]] const DelayEffect& getDryDelay() const noexcept { return dryDelay; }
    [[nodiscard]] const ShimmerReverb& getReverb() const noexcept { return reverb; }

private:
    static void applyDelaySettings (DelayEffect& delay, const FxSettings& s, float mixPercent) noexcept;

    double sampleRate = 44100.0;
    bool prepared = false;
    FxSettings settings;

    AquaEffect aqua;
    DelayEffect wetDelay, dryDelay;
    ShimmerReverb reverb;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxChain)
};
