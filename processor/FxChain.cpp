#include "processor/FxChain.h"

#include "common/DspGuards.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace
{
/** What the chain relies on from every in-place stereo effect it owns: prepare takes the rate and
    may allocate; clearing and processing are real-time safe. */
template <typename Fx>
struct FxSlotContract
{
    static_assert (std::is_void_v<decltype (std::declval<Fx&>().prepare (0.0))>);
    static_assert (noexcept (std::declval<Fx&>().clear()));
    static_assert (noexcept (std::declval<Fx&>().process (std::declval<float*>(), std::declval<float*>(), 0)));
    static_assert (! std::is_copy_constructible_v<Fx>, "effects own buffers and are held by value");
};
template struct FxSlotContract<AquaEffect>;
template struct FxSlotContract<DelayEffect>;

/** The reverb is the chain's send stage: two pairs in, the sum out, plus the restart a transition uses. */
template <typename Fx>
struct SendSlotContract
{
    static_assert (std::is_void_v<decltype (std::declval<Fx&>().prepare (0.0))>);
    static_assert (noexcept (std::declval<Fx&>().clear()));
    static_assert (noexcept (std::declval<Fx&>().restart()));
    static_assert (noexcept (std::declval<Fx&>().applySettings (std::declval<const FxSettings&>())));
    static_assert (noexcept (std::declval<Fx&>().process (std::declval<float*>(), std::declval<float*>(),
                                                          std::declval<const float*>(), std::declval<const float*>(), 0)));
    static_assert (! std::is_copy_constructible_v<Fx>, "effects own buffers and are held by value");
};
template struct SendSlotContract<ShimmerReverb>;

/** Replaces every non-finite sample by silence: one bad host or engine sample must not ring in
    the delays and the reverb for ever. */
void scrubNonFinite (float* samples, int numSamples) noexcept
{
    for (int j = 0; j < numSamples; ++j)
        samples[j] = DspGuards::finiteOrSilence (samples[j]);
}
} // namespace

void FxChain::prepare (double newSampleRate, const FxSettings& newSettings)
{
    applySettings (newSettings);
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);
    aqua.prepare (sampleRate);
    reverb.prepare (sampleRate);
    wetDelay.prepare (sampleRate);
    dryDelay.prepare (sampleRate);
    prepared = true;
}

void FxChain::applyDelaySettings (DelayEffect& delay, const FxSettings& s, float mixPercent) noexcept
{
    delay.setOn (s.delayOn);
    delay.setTimeMs (s.delayTime);
    delay.setFeedbackPercent (s.delayFeedback);
    delay.setTonePercent (s.delayTone);
    delay.setMixPercent (mixPercent);
}

void FxChain::applySettings (const FxSettings& newSettings) noexcept
{
    settings = newSettings;
    aqua.setOn (newSettings.aquaOn);
    aqua.setDepth (newSettings.aquaDepth);
    applyDelaySettings (wetDelay, newSettings, newSettings.delayMix);
    applyDelaySettings (dryDelay, newSettings, newSettings.dryDelayMix);
    reverb.applySettings (newSettings);
}

void FxChain::reset() noexcept
{
    aqua.reset();
    wetDelay.clear();
    dryDelay.clear();
    reverb.restart();
}

void FxChain::restart() noexcept
{
    reset();
    aqua.rewindModulation();
    reverb.resetLineModulationPhases();
}

void FxChain::process (float* wetLeft, float* wetRight, float* dryLeft, float* dryRight, int numSamples) noexcept
{
    if (! prepared || numSamples <= 0 || wetLeft == nullptr || wetRight == nullptr)
    {
        reverb.setShimmerOutStream (nullptr);   // a stream is good for one block only
        return;
    }
    const bool hasDry = dryLeft != nullptr && dryRight != nullptr;

    scrubNonFinite (wetLeft, numSamples);
    scrubNonFinite (wetRight, numSamples);
    if (hasDry)
    {
        scrubNonFinite (dryLeft, numSamples);
        scrubNonFinite (dryRight, numSamples);
    }

    aqua.process (wetLeft, wetRight, numSamples);
    wetDelay.process (wetLeft, wetRight, numSamples);
    if (hasDry)
        dryDelay.process (dryLeft, dryRight, numSamples);
    reverb.process (wetLeft, wetRight, hasDry ? dryLeft : nullptr, hasDry ? dryRight : nullptr, numSamples);
}
