#include "modulation/Lfo.h"

#include "common/DspGuards.h"

#include <cmath>
#include <cstring>
#include <limits>

// The sine loop runs in SSE2 lanes, written with the GCC and Clang vector extensions.
#if defined (__SSE2__) && (defined (__GNUC__) || defined (__clang__))
 #include <emmintrin.h>
 #define VELMORA_LFO_SSE2 1
#endif

// On x86-64 it also builds an AVX copy of the sine loop, chosen at run time.
#if VELMORA_LFO_SSE2 && defined (__x86_64__)
 #define VELMORA_LFO_AVX 1
#endif

namespace
{
// Cycles per 4-beat bar of the LFO divisions "16BAR" .. "1/64". Kept as floats (4/3 etc. rounded)
// so synced rates match what stored sessions were made with.
constexpr float lfoDivisions[Lfo::numDivisions] {
    0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 4.0f / 3.0f, 3.0f, 2.0f, 8.0f / 3.0f, 6.0f, 4.0f,
    16.0f / 3.0f, 12.0f, 8.0f, 32.0f / 3.0f, 24.0f, 16.0f, 48.0f, 32.0f, 96.0f, 64.0f
};

constexpr float minimumRateHz = 0.0001f;
constexpr int maximumChaosSteps = 1000;      // bounds the Euler loop for absurd rates

using DspGuards::finiteOr;

/** std::floor, without the library call that SSE2-only code makes for it: a positive value below
    2^52 is rounded to an integer by adding and removing 2^52, then stepped down if it rounded up.
    Zero, negative, huge and non-finite values go to std::floor, which keeps the sign of a zero. */
[[nodiscard]] inline double floorOf (double x) noexcept
{
    constexpr double twoTo52 = 4503599627370496.0;
    if (x > 0.0 && x < twoTo52)
    {
        const auto nearest = (x + twoTo52) - twoTo52;
        return nearest > x ? nearest - 1.0 : nearest;
    }
    return std::floor (x);
}

/** sin (x) for x in -pi/2 .. 3 pi/2 (the sine shape's arguments): folded into -pi/2 .. pi/2 and
    summed as the odd Taylor series to x^19 in double precision (truncation below 3e-16), then
    rounded once to float. That is the correctly rounded sine but for rare near-ties, so it stays
    within one float rounding step of the library's sinf, and unlike a call it inlines into the
    shape loop. */
[[nodiscard]] inline float sineOfShapeAngle (float x) noexcept
{
    constexpr double halfPi = 1.5707963267948966;
    constexpr double pi = 3.141592653589793;
    // Both arms are computed before the choice, as the SSE2 and AVX loops below do.
    const auto unfolded = (double) x;
    const auto folded = pi - unfolded;
    const auto r = unfolded > halfPi ? folded : unfolded;
    const auto r2 = r * r;
    auto p = -1.0 / 121645100408832000.0;       // -1/19!
    p = p * r2 + 1.0 / 355687428096000.0;       //  1/17!
    p = p * r2 - 1.0 / 1307674368000.0;         // -1/15!
    p = p * r2 + 1.0 / 6227020800.0;            //  1/13!
    p = p * r2 - 1.0 / 39916800.0;              // -1/11!
    p = p * r2 + 1.0 / 362880.0;                //  1/9!
    p = p * r2 - 1.0 / 5040.0;                  // -1/7!
    p = p * r2 + 1.0 / 120.0;                   //  1/5!
    p = p * r2 - 1.0 / 6.0;                     // -1/3!
    return (float) (r + r * r2 * p);
}

// The shapes of one cycle fraction fp (0..1, skew applied), shared by shapeValueAt and the block
// renderer so that both give the same values.
[[nodiscard]] inline float sineShape (float fp) noexcept
{
    const auto angle = juce::MathConstants<float>::twoPi * fp;
    return (sineOfShapeAngle (angle - 0.5f * juce::MathConstants<float>::pi) + 1.0f) * 0.5f;
}

[[nodiscard]] inline float sawShape (float fp) noexcept
{
    const auto q = juce::MathConstants<float>::twoPi * fp / juce::MathConstants<float>::pi;
    // fmod (q, 2) is q itself below 2; fp rounded up to 1 gives exactly 2.
    return (q < 2.0f ? q : std::fmod (q, 2.0f)) * 0.5f;
}

[[nodiscard]] inline float squareShape (float fp) noexcept
{
    return juce::MathConstants<float>::twoPi * fp < juce::MathConstants<float>::pi ? 0.0f : 1.0f;
}

[[nodiscard]] inline float triangleShape (float fp) noexcept
{
    const auto pi = juce::MathConstants<float>::pi;
    const auto angle = juce::MathConstants<float>::twoPi * fp;
    return angle < pi ? angle / pi : 2.0f - angle / pi;
}

[[nodiscard]] inline float stairsShape (float fp) noexcept
{
    const auto x = fp < 0.5f ? 2.0f * fp : 2.0f - 2.0f * fp;
    return (float) juce::jmin ((int) (8.0f * x), 7) / 7.0f;
}

[[nodiscard]] inline float exponentialShape (float fp) noexcept
{
    return (std::exp (4.0f * fp) - 1.0f) / (std::exp (4.0f) - 1.0f);
}

[[nodiscard]] inline float logarithmicShape (float fp) noexcept
{
    return (1.0f - std::exp (-4.0f * fp)) / (1.0f - std::exp (-4.0f));
}

/** The skew of shapeValueAt: the first half of the shape takes the fraction s of the cycle. */
[[nodiscard]] inline double skewedFractionOf (double fraction, double s) noexcept
{
    return fraction < s ? 0.5 * fraction / s : 0.5 + 0.5 * (fraction - s) / (1.0 - s);
}

/** All positions positive and below 2^52, where floorOf needs no library call. */
[[nodiscard]] inline bool allPlain (const double* positions, int m) noexcept
{
    constexpr double twoTo52 = 4503599627370496.0;
    int j = 0;
    bool plain = true;
   #if VELMORA_LFO_SSE2
    auto inside = _mm_castsi128_pd (_mm_set1_epi32 (-1));
    for (; j + 2 <= m; j += 2)
    {
        const auto x = _mm_loadu_pd (positions + j);
        inside = _mm_and_pd (inside, _mm_and_pd (_mm_cmpgt_pd (x, _mm_setzero_pd()), _mm_cmplt_pd (x, _mm_set1_pd (twoTo52))));
    }
    plain = _mm_movemask_pd (inside) == 3;
   #endif
    for (; j < m; ++j)
        plain &= positions[j] > 0.0 && positions[j] < twoTo52;
    return plain;
}

/** Runs shapeOf (fp, cycle, skewedFraction, position) over a chunk of positions, with the
    position clean-up and skew of shapeValueAt. */
template <bool skewed, typename ShapeFunction>
void renderShapeWith (const double* positions, float* values, int m, double s, ShapeFunction&& shapeOf) noexcept
{
    constexpr double twoTo52 = 4503599627370496.0;
    if (allPlain (positions, m))
    {
        // Every position positive and below 2^52: floorOf without its branches, which lets the
        // loop vectorise.
        for (int j = 0; j < m; ++j)
        {
            const auto position = positions[j];
            const auto nearest = (position + twoTo52) - twoTo52;
            const auto below = nearest - 1.0;
            const auto cycle = nearest > position ? below : nearest;
            const auto fraction = position - cycle;
            double skewedFraction = fraction;
            if constexpr (skewed)
            {
                const auto first = 0.5 * fraction / s;
                const auto second = 0.5 + 0.5 * (fraction - s) / (1.0 - s);
                skewedFraction = fraction < s ? first : second;
            }

            values[j] = shapeOf ((float) skewedFraction, cycle, skewedFraction, position);
        }
        return;
    }

    for (int j = 0; j < m; ++j)
    {
        auto position = positions[j];
        if (! std::isfinite (position))
            position = 0.0;

        const auto cycle = floorOf (position);
        const auto fraction = position - cycle;
        double skewedFraction = fraction;
        if constexpr (skewed)
            skewedFraction = skewedFractionOf (fraction, s);

        values[j] = shapeOf ((float) skewedFraction, cycle, skewedFraction, position);
    }
}

/** The low 32 bits of an integral cycle index, taken as a mathematical modulo so that negative
    and very large indices are well defined (a plain cast of a large double is not). */
[[nodiscard]] uint32_t lowWord (double integralIndex) noexcept
{
    if (! std::isfinite (integralIndex))
        return 0;

    constexpr double wordRange = 4294967296.0;
    auto wrapped = std::fmod (integralIndex, wordRange);
    if (wrapped < 0.0)
        wrapped += wordRange;
    if (wrapped >= wordRange)  // -tiny + 2^32 rounds up to 2^32
        wrapped = 0.0;
    return (uint32_t) wrapped;
}

#if VELMORA_LFO_SSE2
// The lane types never cross a call: every function that takes or returns one is inlined.
 #if defined (__GNUC__)
  #pragma GCC diagnostic ignored "-Wpsabi"
 #endif

#define VELMORA_LFO_INLINE inline __attribute__ ((always_inline))

using D2 = double __attribute__ ((vector_size (16)));   // one SSE2 register
using D4 = double __attribute__ ((vector_size (32)));   // one AVX register
using F2 = float __attribute__ ((vector_size (8)));
using F4 = float __attribute__ ((vector_size (16)));

/** The float lanes that go with a register of doubles. */
template <typename V> struct FloatLanes;
template <> struct FloatLanes<D2> { using type = F2; };
template <> struct FloatLanes<D4> { using type = F4; };

/** sineShape after the prologue of renderShapeWith, on a register of positions: the same
    operations in the same order, lane by lane (plain multiplies and adds, no fused multiply-add),
    so the values are the same bit for bit at either width. The positions must all be positive
    and below 2^52. */
template <bool skewed, typename V>
VELMORA_LFO_INLINE typename FloatLanes<V>::type sineLanes (V position, double s) noexcept
{
    using F = typename FloatLanes<V>::type;
    constexpr double twoTo52 = 4503599627370496.0;

    const V nearest = (position + twoTo52) - twoTo52;
    const V cycle = nearest > position ? nearest - 1.0 : nearest;
    V fraction = position - cycle;
    if constexpr (skewed)
    {
        const V first = 0.5 * fraction / s;
        const V second = 0.5 + 0.5 * (fraction - s) / (1.0 - s);
        fraction = fraction < s ? first : second;
    }

    const F angle = juce::MathConstants<float>::twoPi * __builtin_convertvector (fraction, F)
                    - 0.5f * juce::MathConstants<float>::pi;
    const V unfolded = __builtin_convertvector (angle, V);
    const V r = unfolded > 1.5707963267948966 ? 3.141592653589793 - unfolded : unfolded;
    const V r2 = r * r;
    V p = V {} + -1.0 / 121645100408832000.0;
    p = p * r2 + 1.0 / 355687428096000.0;
    p = p * r2 - 1.0 / 1307674368000.0;
    p = p * r2 + 1.0 / 6227020800.0;
    p = p * r2 - 1.0 / 39916800.0;
    p = p * r2 + 1.0 / 362880.0;
    p = p * r2 - 1.0 / 5040.0;
    p = p * r2 + 1.0 / 120.0;
    p = p * r2 - 1.0 / 6.0;
    const F sine = __builtin_convertvector (r + r * r2 * p, F);
    return (sine + 1.0f) * 0.5f;
}

/** The sine shape over a chunk, a register of positions per step. The positions must all be
    positive and below 2^52. Returns how many samples it rendered (a multiple of the register's
    width; the rest is left to the caller). */
template <bool skewed, typename V>
VELMORA_LFO_INLINE int renderSineLanes (const double* positions, float* values, int m, double s) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (double));

    // Two registers per step: the polynomial is a long chain, and two of them overlap.
    int j = 0;
    for (; j + 2 * width <= m; j += 2 * width)
    {
        V first, second;
        std::memcpy (&first, positions + j, sizeof first);
        std::memcpy (&second, positions + j + width, sizeof second);
        const auto a = sineLanes<skewed> (first, s);
        const auto b = sineLanes<skewed> (second, s);
        std::memcpy (values + j, &a, sizeof a);
        std::memcpy (values + j + width, &b, sizeof b);
    }
    for (; j + width <= m; j += width)
    {
        V position;
        std::memcpy (&position, positions + j, sizeof position);
        const auto a = sineLanes<skewed> (position, s);
        std::memcpy (values + j, &a, sizeof a);
    }
    return j;
}
#endif

#if VELMORA_LFO_AVX
/** renderSineLanes four lanes to a register. */
template <bool skewed>
__attribute__ ((target ("avx"))) int renderSineQuads (const double* positions, float* values, int m, double s) noexcept
{
    return renderSineLanes<skewed, D4> (positions, values, m, s);
}

const bool cpuHasAvx = []
{
    __builtin_cpu_init();   // this may run before the library's own start-up code
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif
} // namespace

double syncedPhase (double ppqPosition, double cyclesPerBar) noexcept
{
    if (! (cyclesPerBar > 0.0))
        return 0.0;

    const auto cycles = ppqPosition * cyclesPerBar * 0.25;
    if (! std::isfinite (cycles))
        return 0.0;

    const auto fraction = cycles - std::floor (cycles);
    // A tiny negative position gives 1 - epsilon, which can round to exactly 1.
    return fraction < 1.0 ? fraction : 0.0;
}

float lfoHash (int seed, uint32_t index) noexcept
{
    const uint32_t base = 0x27D4EB2Fu - (uint32_t) seed * 0x7A143589u;
    uint32_t h = (index * 0x9E3779B1u) ^ base;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return (float) (h >> 8) / 16777216.0f;
}

double Lfo::divisionCyclesPerBar (int division) noexcept
{
    return (double) lfoDivisions[juce::jlimit (0, numDivisions - 1, division)];
}

Lfo::Lfo() noexcept
{
    // The rate ramp has no length until prepared, so a change before then jumps.
    rateRamp.reset (0);
    rateRamp.setCurrentAndTargetValue (rate);
}

void Lfo::prepare (double newSampleRate) noexcept
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate, DspGuards::highestPlausibleSampleRate);

    rateRamp.reset ((int) std::floor (0.1 * sampleRate));
    rateRamp.setCurrentAndTargetValue (rate);
    lastSmooth = -1.0f;
    rateRampStarted = false;
    lastDepthValid = false;
    depthRampLength = juce::jmax (1, juce::roundToInt (0.001 * sampleRate));
}

void Lfo::updateParameters (const LfoBlockSettings& settings, const TransportState& transport) noexcept
{
    const auto newTrigMode = juce::jlimit (0, 2, settings.trigMode);
    if (newTrigMode != trigMode)
    {
        // Switching into ONE SHOT arms it: it holds at the cycle start until the next restart.
        oneShotDone = newTrigMode == oneShot;
        if (newTrigMode == oneShot)
            phase = 0.0;
        trigMode = newTrigMode;
    }

    shape = juce::jlimit (0, numShapes - 1, settings.shape);
    bipolar = settings.bipolar;
    skew = juce::jlimit (0.0f, 1.0f, finiteOr (settings.skew, 0.5f));
    fadeSeconds = juce::jmax (finiteOr (settings.fade, 0.0f), 0.0f);
    phaseOffset = juce::jlimit (0.0f, 1.0f, finiteOr (settings.phase, 0.0f));

    const auto smooth = finiteOr (settings.smooth, 0.1f);
    if (smooth != lastSmooth)
    {
        lastSmooth = smooth;
        // A new ramp length keeps the output where it is and glides on from there; snapping to
        // the raw shape here would undo the smoothing every block while SMOOTH is modulated.
        const auto current = outputRamp.getCurrentValue();
        const auto target = outputRamp.getTargetValue();
        outputRamp.reset ((int) (juce::jlimit (0.0f, 1.0f, smooth) * 546.0f + 30.0f));
        outputRamp.setCurrentAndTargetValue (current);
        outputRamp.setTargetValue (target);
    }

    sync = settings.sync;
    cyclesPerBar = divisionCyclesPerBar (settings.division);

    const auto bpm = DspGuards::sanitisedBpm (transport.bpm);
    if (sync)
    {
        rate = (float) (cyclesPerBar * bpm / 240.0);
    }
    else
    {
        const auto requested = juce::jmax (finiteOr (settings.rate, 1.0f), minimumRateHz);
        if (! rateRampStarted)
            rateRamp.setCurrentAndTargetValue (requested);
        else if (requested != rateRamp.getTargetValue())
            rateRamp.setTargetValue (requested);

        if (! rateRampStarted || ! rateRamp.isSmoothing())
            rate = rateRamp.getTargetValue();
        rateRampStarted = true;
    }

    playing = transport.playing;
    ppqPosition = std::isfinite (transport.ppqPosition) ? transport.ppqPosition : 0.0;
    beatsPerSample = bpm / 60.0 / sampleRate;
}

void Lfo::process (float* destination, int numSamples, const LfoBlockSettings& settings,
                   const TransportState& transport, int restartSample, bool blockRetrigger) noexcept
{
    beginBlock (settings, transport, blockRetrigger);

    if (numSamples <= 0 || destination == nullptr)
        return;

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int m = juce::jmin (chunkLength, numSamples - start);
        float gains[chunkLength], previousOutputs[chunkLength], values[chunkLength];

        if (renderChunk (start, m, restartSample, gains, previousOutputs, values))
            smoothChunk (outputRamp, output, values, previousOutputs, m);

        writeChunk (destination + start, m, gains, previousOutputs);
    }
}

void Lfo::beginBlock (const LfoBlockSettings& settings, const TransportState& transport, bool blockRetrigger) noexcept
{
    updateParameters (settings, transport);

    if (blockRetrigger && trigMode == freeRunning)
    {
        phase = 0.0;
        cycleCount += 1.0;
        if (! sync)
        {
            rateRamp.setCurrentAndTargetValue (rateRamp.getTargetValue());
            rate = rateRamp.getTargetValue();
        }
    }

    blockDepth = juce::jlimit (0.0f, 1.0f, finiteOr (settings.depth, 1.0f));
    blockPreviousDepth = lastDepthValid ? lastDepth : blockDepth;
    lastDepth = blockDepth;
    lastDepthValid = true;
    blockDepthStep = (blockDepth - blockPreviousDepth) / (float) depthRampLength;
}

bool Lfo::renderChunk (int start, int m, int restartSample, float* gains, float* previousOutputs,
                       float* values) noexcept
{
    // The chunk goes through in separate passes (gains, phase, shape, then the output smoothing
    // by the caller), so that the shape is chosen once per chunk rather than per sample and the
    // passes without a carried state are plain loops. The state walks through the same steps in
    // the same order as a sample-by-sample run; the fade and depth state never meets the phase
    // state.
    const int restart = restartSample >= start && restartSample < start + m ? restartSample - start : -1;

    renderGains (gains, m, start, restart, blockPreviousDepth, blockDepth, blockDepthStep);

    if (shape == chaos)
    {
        // The attractor carries its own state from sample to sample: no passes to split into.
        for (int j = 0; j < m; ++j)
        {
            if (j == restart)
                restartPhase();
            previousOutputs[j] = output;
            advance();
            ppqPosition += beatsPerSample;
        }
        return false;
    }

    double positions[chunkLength];
    renderPositions (positions, m, restart);
    renderShape (positions, values, m);
    return true;
}

void Lfo::smoothChunk (OutputRamp& ramp, float& output, const float* values, float* previousOutputs, int m) noexcept
{
    // The ramp's steps on locals: through the members every sample would wait for its own stores.
    auto r = ramp;
    auto out = output;
    for (int j = 0; j < m; ++j)
    {
        previousOutputs[j] = out;
        r.setTargetValue (values[j]);
        out = juce::jlimit (0.0f, 1.0f, r.getNextValue());
    }
    ramp = r;
    output = out;
}

void Lfo::writeChunk (float* destination, int m, const float* gains, const float* previousOutputs) const noexcept
{
    if (bipolar)
        for (int j = 0; j < m; ++j)
            destination[j] = (previousOutputs[j] - 0.5f) * gains[j] + 0.5f;
    else
        for (int j = 0; j < m; ++j)
            destination[j] = previousOutputs[j] * gains[j];
}

void Lfo::restartPhase() noexcept
{
    if (trigMode != freeRunning)
    {
        phase = 0.0;
        oneShotDone = false;
        cycleCount += 1.0;
    }
}

void Lfo::renderGains (float* gains, int m, int start, int restart, float previousDepth, float depth,
                       float depthStep) noexcept
{
    const bool depthSettled = previousDepth == depth || start >= depthRampLength;
    const bool fadeStarts = restart >= 0 && fadeSeconds > 0.0f;

    if (fadeState == 0 && depthSettled && ! fadeStarts)
    {
        const auto gain = depth * fadeGain;
        for (int j = 0; j < m; ++j)
            gains[j] = gain;
        return;
    }

    for (int j = 0; j < m; ++j)
    {
        const int i = start + j;
        if (j == restart && fadeSeconds > 0.0f)
            startFade();

        stepFade();

        const auto d = (previousDepth != depth && i < depthRampLength) ? previousDepth + (float) (i + 1) * depthStep
                                                                       : depth;
        gains[j] = d * fadeGain;
    }
}

void Lfo::renderPositions (double* positions, int m, int restart) noexcept
{
    // The state on locals while the chunk runs: stores to positions could alias the members, so
    // the compiler would otherwise write them back and read them again every sample.
    const auto offset = (double) phaseOffset;
    auto ph = phase, cycles = cycleCount, ppq = ppqPosition;
    const auto ppqStep = beatsPerSample;

    if (trigMode == freeRunning && sync && playing)
    {
        // Follows the host position sample by sample (a FREE LFO ignores restarts; a synced one
        // has no rate ramp).
        const auto perBar = cyclesPerBar;
        for (int j = 0; j < m; ++j)
        {
            const auto hostCycles = ppq * perBar * 0.25;
            if (perBar > 0.0 && std::isfinite (hostCycles))
            {
                const auto whole = floorOf (hostCycles);
                const auto fraction = hostCycles - whole;
                // A tiny negative position gives 1 - epsilon, which can round to exactly 1.
                ph = fraction < 1.0 ? fraction : 0.0;
                cycles = whole;
            }
            else
            {
                ph = 0.0;
                cycles = 0.0;
            }
            positions[j] = ph + cycles + offset;
            ppq += ppqStep;
        }
    }
    else
    {
        bool rateGliding = ! sync && rateRamp.isSmoothing();
        auto increment = (double) rate / sampleRate;
        const bool isOneShot = trigMode == oneShot;
        bool done = oneShotDone;

        for (int j = 0; j < m; ++j)
        {
            if (j == restart && trigMode != freeRunning)
            {
                ph = 0.0;
                done = false;
                cycles += 1.0;
            }

            if (! done)
            {
                const auto next = ph + increment;
                if (isOneShot && next >= 1.0)
                {
                    done = true;
                    ph = 0.999999;
                }
                else if (next > 0.0 && next < 1.0)
                {
                    // Within the cycle: floor (next) is 0, so this is the step below, without
                    // its rounding work on the sample-to-sample chain.
                    ph = next;
                    cycles += 0.0;
                }
                else
                {
                    const auto wholeCycles = floorOf (next);
                    ph = next - wholeCycles;
                    cycles += wholeCycles;
                }
            }

            positions[j] = ph + cycles + offset;

            if (rateGliding)
            {
                rate = rateRamp.getNextValue();
                increment = (double) rate / sampleRate;
                rateGliding = rateRamp.isSmoothing();
            }
            ppq += ppqStep;
        }
        oneShotDone = done;
    }

    phase = ph;
    cycleCount = cycles;
    ppqPosition = ppq;
}

void Lfo::startFade() noexcept
{
    // Dip from the current gain to 0 first, so a restart mid-fade does not click.
    if (depthRampLength > 0 && fadeGain > 0.0f)
    {
        fadeState = 1;
        fadeStep = fadeGain / (float) depthRampLength;
    }
    else
    {
        fadeState = 2;
        fadeGain = 0.0f;
    }
}

void Lfo::stepFade() noexcept
{
    if (fadeState == 1)
    {
        fadeGain -= fadeStep;
        if (fadeGain <= 0.0f)
        {
            fadeState = 2;
            fadeGain = 0.0f;
        }
    }
    else if (fadeState == 2)
    {
        const auto length = fadeSeconds > 0.0f ? sampleRate * (double) fadeSeconds
                                               : (double) juce::jmax (1, depthRampLength);
        fadeGain += (float) (1.0 / juce::jmax (length, 1.0));
        if (fadeGain >= 1.0f)
        {
            fadeGain = 1.0f;
            fadeState = 0;
        }
    }
}

void Lfo::advancePhase() noexcept
{
    if (trigMode == freeRunning && sync && playing)
    {
        // Follows the host position sample by sample.
        phase = syncedPhase (ppqPosition, cyclesPerBar);
        const auto cycles = cyclesPerBar * ppqPosition * 0.25;
        cycleCount = (cyclesPerBar > 0.0 && std::isfinite (cycles)) ? std::floor (cycles) : 0.0;
        return;
    }

    if (oneShotDone)
        return;

    const auto next = phase + (double) rate / sampleRate;
    if (trigMode == oneShot && next >= 1.0)
    {
        oneShotDone = true;
        phase = 0.999999;
        return;
    }

    const auto wholeCycles = std::floor (next);
    phase = next - wholeCycles;
    cycleCount += wholeCycles;
}

void Lfo::advance() noexcept
{
    advancePhase();

    const auto position = phase + cycleCount + (double) phaseOffset;
    const auto value = shape == chaos ? chaosValue (oneShotDone ? 0 : 1) : shapeValueAt (position);

    outputRamp.setTargetValue (value);
    output = juce::jlimit (0.0f, 1.0f, outputRamp.getNextValue());

    if (! sync && rateRamp.isSmoothing())
        rate = rateRamp.getNextValue();
}

float Lfo::shapeValueAt (double position) const noexcept
{
    if (! std::isfinite (position))
        position = 0.0;

    const auto cycle = floorOf (position);
    const auto fraction = position - cycle;

    const bool skewed = skew != 0.5f && shape != chaos && shape != sampleAndHold;
    const auto skewedFraction = skewed ? skewedFractionOf (fraction, (double) juce::jlimit (0.02f, 0.98f, skew)) : fraction;
    const auto fp = (float) skewedFraction;

    switch (shape)
    {
        case sine:        return sineShape (fp);
        case saw:         return sawShape (fp);
        case square:      return squareShape (fp);
        case triangle:    return triangleShape (fp);
        case drift:       return smoothRandom (skewed ? cycle + skewedFraction : position);
        case bounce:      return bounceValue (fp);
        case stairs:      return stairsShape (fp);
        case exponential: return exponentialShape (fp);
        case logarithmic: return logarithmicShape (fp);
        case sampleAndHold: return lfoHash (seed, lowWord (cycle));
        case chaos:
        default:          return 0.5f;
    }
}

template <bool skewed>
void Lfo::renderShapeSkewed (const double* positions, float* values, int m, double s) const noexcept
{
    const auto with = [&] (auto&& shapeOf) { renderShapeWith<skewed> (positions, values, m, s, shapeOf); };

    switch (shape)
    {
        case sine:
        {
            int done = 0;
           #if VELMORA_LFO_SSE2
            if (allPlain (positions, m))
            {
               #if VELMORA_LFO_AVX
                if (cpuHasAvx)
                    done = renderSineQuads<skewed> (positions, values, m, s);
               #endif
                done += renderSineLanes<skewed, D2> (positions + done, values + done, m - done, s);
            }
           #endif
            renderShapeWith<skewed> (positions + done, values + done, m - done, s,
                                     [] (float fp, double, double, double) { return sineShape (fp); });
            break;
        }
        case saw:         with ([] (float fp, double, double, double) { return sawShape (fp); }); break;
        case square:      with ([] (float fp, double, double, double) { return squareShape (fp); }); break;
        case triangle:    with ([] (float fp, double, double, double) { return triangleShape (fp); }); break;
        case bounce:      with ([this] (float fp, double, double, double) { return bounceValue (fp); }); break;
        case stairs:      with ([] (float fp, double, double, double) { return stairsShape (fp); }); break;
        case exponential: with ([] (float fp, double, double, double) { return exponentialShape (fp); }); break;
        case logarithmic: with ([] (float fp, double, double, double) { return logarithmicShape (fp); }); break;
        case drift:
        {
            // The two random values change only with the cycle: hashed once per cycle.
            double cachedCycle = std::numeric_limits<double>::quiet_NaN();
            float a = 0.0f, b = 0.0f;
            with ([&] (float, double cycle, double skewedFraction, double position)
            {
                auto p = skewed ? cycle + skewedFraction : position;
                if (! std::isfinite (p))
                    p = 0.0;
                const auto c = floorOf (p);
                const auto t = p - c;
                if (! (c == cachedCycle))
                {
                    cachedCycle = c;
                    a = lfoHash (seed, lowWord (c));
                    b = lfoHash (seed, lowWord (c + 1.0));
                }
                const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t));
                return a + (b - a) * w;
            });
            break;
        }
        case sampleAndHold:
        {
            double cachedCycle = std::numeric_limits<double>::quiet_NaN();
            float held = 0.0f;
            with ([&] (float, double cycle, double, double)
            {
                if (! (cycle == cachedCycle))
                {
                    cachedCycle = cycle;
                    held = lfoHash (seed, lowWord (cycle));
                }
                return held;
            });
            break;
        }
        case chaos:
        default:
            for (int j = 0; j < m; ++j)
                values[j] = 0.5f;
            break;
    }
}

void Lfo::renderShape (const double* positions, float* values, int m) const noexcept
{
    // As shapeValueAt: S&H ignores the skew.
    if (skew != 0.5f && shape != sampleAndHold)
        renderShapeSkewed<true> (positions, values, m, (double) juce::jlimit (0.02f, 0.98f, skew));
    else
        renderShapeSkewed<false> (positions, values, m, 0.5);
}

float Lfo::bounceValue (float fraction) const noexcept
{
    // A ball dropped from height 1 with restitution 0.7: the fall takes 3/17 of the cycle and
    // the bounces, each 0.7 times the length of the one before, fill the remaining 14/17.
    constexpr float fallLength = 3.0f / 17.0f;
    constexpr float restitution = 0.7f;
    constexpr float bounceScale = 4.2f / 17.0f;

    if (fraction < fallLength)
    {
        const auto t = fraction / fallLength;
        return 1.0f - t * t;
    }

    const auto r = fraction - fallLength;
    const auto u = 1.0f - r * 0.3f / bounceScale;
    if (u <= 0.000001f)
        return 0.0f;

    const auto bounceIndex = juce::jmin ((int) std::floor (std::log (u) / std::log (restitution)), 40);
    const auto c = std::pow (restitution, (float) bounceIndex);
    const auto d = restitution * c;
    const auto e = juce::jlimit (0.0f, 1.0f, (r - (1.0f - c) * bounceScale / 0.3f) / (d * 6.0f / 17.0f));
    return 4.0f * d * d * e * (1.0f - e);
}

float Lfo::smoothRandom (double position) const noexcept
{
    if (! std::isfinite (position))
        position = 0.0;

    const auto cycle = floorOf (position);
    const auto t = position - cycle;
    const auto a = lfoHash (seed, lowWord (cycle));
    const auto b = lfoHash (seed, lowWord (cycle + 1.0));
    const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t));
    return a + (b - a) * w;
}

float Lfo::chaosValue (int run) noexcept
{
    // 0.75 time units of the Lorenz system per LFO cycle.
    const auto timeUnits = (double) rate * (double) run / sampleRate * 0.75;

    if (timeUnits > 0.0)
    {
        const auto steps = (int) juce::jlimit (1.0, (double) maximumChaosSteps, std::ceil (timeUnits / 0.005));
        const auto dt = timeUnits / steps;

        for (int step = 0; step < steps; ++step)
        {
            const auto x = chaosX, y = chaosY, z = chaosZ;
            chaosX = x + 10.0 * (y - x) * dt;
            chaosY = y + (x * (28.0 - z) - y) * dt;
            chaosZ = z + (x * y - (8.0 / 3.0) * z) * dt;
        }
    }

    if (! std::isfinite (chaosX) || ! std::isfinite (chaosY) || ! std::isfinite (chaosZ))
    {
        chaosX = -8.0;
        chaosY = 8.0;
        chaosZ = 27.0;
    }

    return (float) (chaosX / 40.0 + 0.5);
}
