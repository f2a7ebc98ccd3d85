#include "processor/FxChain.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// The whole chain with real signals at 48 kHz: the dry path with every effect off, which delay
// hears which signal, AQUA on the layer signal only, the reverb's tail, the resets a preset-change
// transition uses, and bad settings and samples.

namespace
{
constexpr double rate = 48000.0;

using fx::test::largestDifference;
using fx::test::rms;
using fx::test::StereoSignal;

struct ChainInput
{
    StereoSignal wet, dry;
    explicit ChainInput (int n) : wet (n), dry (n) {}
};

ChainInput noise (int n, int seed, float level = 0.25f)
{
    ChainInput in (n);
    juce::Random random (seed);
    for (auto* channel : { &in.wet.left, &in.wet.right, &in.dry.left, &in.dry.right })
        for (auto& x : *channel)
            x = level * (2.0f * random.nextFloat() - 1.0f);
    return in;
}

FxSettings allOff()
{
    FxSettings s;
    s.aquaOn = false;
    s.delayOn = false;
    s.reverbOn = false;
    return s;
}

/** Every effect on, at its most expensive: full AQUA, both delays, and the reverb with two
    shimmer ratios, four grains, the stereo path, chorus and Shimmer Out. */
FxSettings everythingOn()
{
    FxSettings s;
    s.aquaOn = true;
    s.aquaDepth = 1.0f;
    s.delayOn = true;
    s.delayTime = 420.0f;
    s.delayFeedback = 70.0f;
    s.reverbOn = true;
    s.reverbShimmer = 80.0f;
    s.shimmerPitchIndex = 5;
    s.shimmerVoiceCount = 4;
    s.shimmerStereo = 100.0f;
    s.shimmerChorus = 60.0f;
    s.shimmerOut = 50.0f;
    s.reverbLow = 0.5f;
    return s;
}

std::unique_ptr<FxChain> makeChain (const FxSettings& settings, double sampleRate = rate)
{
    auto chain = std::make_unique<FxChain>();
    chain->prepare (sampleRate, settings);
    return chain;
}

/** Runs the input through the chain in blocks; returns the chain's output (the wet pair). */
StereoSignal run (FxChain& chain, ChainInput in, int block = 512)
{
    fx::test::processWetAndDryInBlocks (chain, in.wet, in.dry, block);
    return in.wet;
}
} // namespace

TEST (FxChain, EveryEffectOffPassesWetPlusDrySampleForSample)
{
    struct Row { double rate; int block; };
    const Row rows[] { { 48000.0, 512 }, { 48000.0, 37 }, { 44100.0, 1 }, { 0.0, 256 },
                       { std::numeric_limits<double>::quiet_NaN(), 300 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << "rate " << r.rate << ", block " << r.block);
        auto chain = makeChain (allOff(), r.rate);
        EXPECT_EQ (chain->getSampleRate(), r.rate > 0.0 ? r.rate : 44100.0);

        const auto in = noise (24000, 7);
        const auto out = run (*chain, in, r.block);
        for (int j = 0; j < out.size(); ++j)
        {
            ASSERT_NEAR (out.left[(size_t) j], in.wet.left[(size_t) j] + in.dry.left[(size_t) j], 1e-6f) << j;
            ASSERT_NEAR (out.right[(size_t) j], in.wet.right[(size_t) j] + in.dry.right[(size_t) j], 1e-6f) << j;
        }
    }
}

TEST (FxChain, EachDelayHearsItsOwnSignalAtItsOwnMix)
{
    // DELAY on, 100 ms, no feedback, reverb off; an impulse into one signal at a time. The layer
    // signal's echo follows Delay Mix, the dry signal's follows Dry Delay Mix.
    struct Row { bool intoDry; float delayMix, dryDelayMix; float direct, echo; const char* why; };
    const Row rows[] { { false, 100.0f, 0.0f, 0.0f, 1.0f, "layer echo at Delay Mix 100" },
                       { false, 0.0f, 100.0f, 1.0f, 0.0f, "Dry Delay Mix does not touch the layer" },
                       { true, 0.0f, 100.0f, 0.0f, 1.0f, "dry echo at Dry Delay Mix 100" },
                       { true, 100.0f, 0.0f, 1.0f, 0.0f, "Delay Mix does not touch the dry signal" },
                       { true, 0.0f, 40.0f, 0.6f, 0.4f, "dry blend" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.why);
        auto settings = allOff();
        settings.delayOn = true;
        settings.delayTime = 100.0f;
        settings.delayFeedback = 0.0f;
        settings.delayMix = r.delayMix;
        settings.dryDelayMix = r.dryDelayMix;
        auto chain = makeChain (settings);

        ChainInput in (9600);
        auto& target = r.intoDry ? in.dry : in.wet;
        target.left[0] = target.right[0] = 1.0f;
        const auto out = run (*chain, in);
        EXPECT_NEAR (out.left[0], r.direct, 1e-6f);
        EXPECT_NEAR (out.right[4800], r.echo, 1e-6f);
        EXPECT_LT (rms (out.left, 1, 4800), 1e-7f) << "nothing between the sound and its echo";
    }
}

TEST (FxChain, AquaSwaysTheLayerSignalOnly)
{
    auto settings = allOff();
    settings.aquaOn = true;
    settings.aquaDepth = 0.0f;
    auto chain = makeChain (settings);

    ChainInput in (4800);
    in.wet.left[0] = in.wet.right[0] = 1.0f;
    in.dry.left[100] = in.dry.right[100] = 1.0f;
    const auto out = run (*chain, in);

    EXPECT_NEAR (out.left[100], 1.0f, 1e-6f) << "the dry impulse passes at once";
    const auto peak = std::max_element (out.left.begin() + 200, out.left.end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_NEAR ((int) (peak - out.left.begin()), 288, 1) << "the layer impulse comes 6 ms later";
    EXPECT_LT (rms (out.left, 0, 100), 1e-7f);
}

TEST (FxChain, ReverbLeavesADecayingTailOfBothSignals)
{
    struct Row { bool intoDry; bool reverbOn; const char* why; };
    const Row rows[] { { false, true, "layer signal into the reverb" }, { true, true, "dry signal into the reverb" },
                       { false, false, "no tail with the reverb off" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.why);
        auto settings = FxSettings {};   // defaults: reverb on, Reverb Mix 30, Dry Reverb Mix 30, 4 s
        settings.reverbOn = r.reverbOn;
        auto chain = makeChain (settings);

        // A 10 ms noise burst.
        ChainInput in ((int) rate * 3);
        const auto burst = noise (480, 3, 0.5f);
        auto& target = r.intoDry ? in.dry : in.wet;
        std::copy (burst.wet.left.begin(), burst.wet.left.end(), target.left.begin());
        std::copy (burst.wet.right.begin(), burst.wet.right.end(), target.right.begin());
        const auto out = run (*chain, in);

        const float early = rms (out.left, 4800, 14400);      // 0.1 .. 0.3 s
        const float late = rms (out.left, 96000, 105600);     // 2.0 .. 2.2 s
        if (r.reverbOn)
        {
            EXPECT_GT (early, 1e-3f);
            // A 4 s decay loses 60 dB in 4 s: about 27 dB between the two windows; the shimmer
            // feedback holds some of it up, so ask for at least 10 dB.
            EXPECT_LT (late, early * 0.3f);
            EXPECT_GT (late, 0.0f) << "still ringing at 2 s";
        }
        else
        {
            EXPECT_EQ (early, 0.0f);
            EXPECT_EQ (late, 0.0f);
        }
        for (float x : out.left)
            ASSERT_TRUE (std::isfinite (x));
    }
}

TEST (FxChain, ResetSilencesEveryTail)
{
    auto chain = makeChain (everythingOn());
    run (*chain, noise (48000, 11));

    chain->reset();
    const auto out = run (*chain, ChainInput (48000));
    EXPECT_LT (rms (out.left, 0, out.size()), 1e-9f);
    EXPECT_LT (rms (out.right, 0, out.size()), 1e-9f);
}

TEST (FxChain, RestartSoundsLikeAFreshlyPreparedChain)
{
    // The layer reset's chain swap: after restart a used chain must play exactly what a new one
    // plays, sway, random walk and reverb modulation included.
    auto used = makeChain (everythingOn());
    run (*used, noise (96000, 5));
    used->restart();

    auto fresh = makeChain (everythingOn());
    const auto in = noise (48000, 9);
    const auto a = run (*used, in);
    const auto b = run (*fresh, in);
    EXPECT_LT (largestDifference (a, b), 1e-6f);
}

TEST (FxChain, NonFiniteSamplesActAsSilence)
{
    // The same input twice, once with NaN and infinities where the other has zeros, through every
    // effect: the outputs agree, so no state anywhere in the chain was touched by them.
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    auto clean = noise (48000, 21);
    auto dirty = clean;
    for (int i = 0; i < 30; ++i)
    {
        const auto at = (size_t) (997 * i + 13);
        for (auto* in : { &clean, &dirty })
        {
            const bool isDirty = in == &dirty;
            auto& channel = (i % 4 == 0) ? in->wet.left : (i % 4 == 1) ? in->wet.right
                          : (i % 4 == 2) ? in->dry.left : in->dry.right;
            channel[at] = isDirty ? bad[i % 3] : 0.0f;
        }
    }

    auto a = makeChain (everythingOn());
    auto b = makeChain (everythingOn());
    const auto outClean = run (*a, clean);
    const auto outDirty = run (*b, dirty);
    EXPECT_EQ (outDirty.left, outClean.left);
    EXPECT_EQ (outDirty.right, outClean.right);
}

TEST (FxChain, NonFiniteSettingsKeepTheChainPlaying)
{
    // A snapshot whose every number is broken: the delays and AQUA keep their previous values and
    // the reverb falls back to its defaults, so a chain given the defaults first sounds the same.
    auto good = FxSettings {};
    good.aquaOn = true;
    good.delayOn = true;
    auto broken = good;
    for (float* field : { &broken.aquaDepth, &broken.delayTime, &broken.delayFeedback, &broken.delayTone,
                          &broken.delayMix, &broken.space, &broken.reverbPreDelay, &broken.reverbDecay,
                          &broken.reverbDamping, &broken.reverbSize, &broken.reverbWidth, &broken.reverbShimmer,
                          &broken.dryReverbMix, &broken.dryDelayMix, &broken.reverbLow, &broken.reverbLowXover,
                          &broken.shimmerLowCut, &broken.shimmerHighCut, &broken.shimmerStereo, &broken.shimmerOut,
                          &broken.shimmerChorus, &broken.shimmerTimbre, &broken.shimmerFilter })
        *field = std::numeric_limits<float>::quiet_NaN();
    broken.delayTime = std::numeric_limits<float>::infinity();

    auto reference = makeChain (good);
    auto chain = makeChain (good);
    chain->applySettings (broken);
    const auto in = noise (48000, 4);
    const auto expected = run (*reference, in);
    const auto out = run (*chain, in);
    for (float x : out.left)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_LT (largestDifference (out, expected), 1e-6f);
}

TEST (FxChain, AquaDepthIsClampedWhenApplied)
{
    auto over = everythingOn();
    over.aquaDepth = 1.7f;
    auto chainOver = makeChain (over);
    auto chainFull = makeChain (everythingOn());
    EXPECT_EQ (chainOver->getAqua().getDepth(), 1.0f);

    const auto in = noise (24000, 8);
    EXPECT_EQ (largestDifference (run (*chainOver, in), run (*chainFull, in)), 0.0f);
}

TEST (FxChain, NothingAllocatesOnTheAudioThread)
{
    auto chain = makeChain (everythingOn());
    auto in = noise (8192, 2);
    std::vector<float> shimmerOut (512, 75.0f);
    const auto settings = everythingOn();
    auto quieter = settings;
    quieter.reverbSize = 90.0f;
    quieter.shimmerVoiceCount = 3;
    quieter.shimmerPitchIndex = 6;
    quieter.aquaOn = false;

    fx::test::ScopedAllocationCount heap;
    for (int start = 0; start + 512 <= in.wet.size(); start += 512)
    {
        chain->applySettings ((start / 512) % 2 == 0 ? settings : quieter);
        chain->setShimmerOutStream (shimmerOut.data());
        chain->process (in.wet.left.data() + start, in.wet.right.data() + start, in.dry.left.data() + start,
                        in.dry.right.data() + start, 512);
    }
    chain->reset();
    chain->restart();
    chain->clearAqua();
    chain->resetAqua();
    chain->process (in.wet.left.data(), in.wet.right.data(), nullptr, nullptr, 512);
    chain->process (in.wet.left.data(), in.wet.right.data(), in.dry.left.data(), in.dry.right.data(), 0);
    const auto allocations = heap.count() + heap.deallocationCount();
    EXPECT_EQ (allocations, 0);
}
