/*
 * Finds attacks in a stereo stream with two detectors that run side by side in one per-sample
 * loop. prepare() builds the coefficients, the FFT tables and the bin range, then clears the
 * signal state through reset(). process() feeds a peak follower and a slower envelope for the
 * level test, and a mono ring that analyseFrame() windows, transforms and compares with an earlier
 * spectrum every 256 samples. Both tests set the same flag and obey the same sample counter, so
 * they share one gap. The state carries over between blocks, so an attack may straddle a block
 * edge.
 */
#include "processor/OnsetDetector.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define FX_ONSET_SSE2 1
#else
 // Without SSE2 the scalar loops start from zero and do the whole transform and all magnitudes.
 #define FX_ONSET_SSE2 0
#endif

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float silentDb = -240.0f;
static_assert ((OnsetDetector::frameSize & (OnsetDetector::frameSize - 1)) == 0, "the ring index is masked");

/** One group of a radix-2 stage. The four halves never overlap: declared so, the loop
    vectorises. */
void butterflies (float* __restrict ra, float* __restrict ia, float* __restrict rb, float* __restrict ib,
                  const float* __restrict wrs, const float* __restrict wis, int half) noexcept
{
    for (int j = 0; j < half; ++j)
    {
        const float wr = wrs[j];
        const float wi = wis[j];
        // Complex product of b and the twiddle. It is finished before any write, and b is written
        // before a, because both results need the old values.
        const float tr = wr * rb[j] - wi * ib[j];
        const float ti = wr * ib[j] + wi * rb[j];
        rb[j] = ra[j] - tr;
        ib[j] = ia[j] - ti;
        ra[j] += tr;
        ia[j] += ti;
    }
}
}

OnsetDetector::OnsetDetector() noexcept
{
    prepare (44100.0);
}

void OnsetDetector::prepare (double newSampleRate) noexcept
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);

    // One-pole smoothing factor for a time constant in seconds. At 44100 Hz, 1 ms is 44.1 samples
    // and gives 1 - exp(-1 / 44.1), about 0.022 per sample.
    const auto coefficient = [this] (double seconds)
    { return (float) (1.0 - std::exp (-1.0 / (seconds * sampleRate))); };
    attackCoefficient = coefficient (0.001);
    releaseCoefficient = coefficient (0.04);
    slowCoefficient = coefficient (0.12);

    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / frameSize));
    for (int j = 0; j < frameSize / 2; ++j)
    {
        cosTable[(size_t) j] = (float) std::cos (twoPi * j / frameSize);
        sinTable[(size_t) j] = (float) std::sin (twoPi * j / frameSize);
    }
    // A stage of half-size h takes h twiddles from the full table at a stride of 1024 / 2h. For h
    // = 2 the stride is 256, so entries 0 and 256 go to slots 1 and 2; the last stage ends at slot
    // 1022. The negated sine makes the transform a forward one.
    for (int half = 1; half < frameSize; half *= 2)
        for (int j = 0; j < half; ++j)
        {
            const auto entry = (size_t) (j * (frameSize / (2 * half)));
            stageCos[(size_t) (half - 1 + j)] = cosTable[entry];
            stageMinusSin[(size_t) (half - 1 + j)] = -sinTable[entry];
        }
    for (int i = 0; i < frameSize; ++i)
    {
        // Reverses the ten index bits, so 1 goes to 512 and 3 to 768. The 10 and the 9 depend on
        // frameSize and must change with it.
        int reversed = 0;
        for (int b = 0; b < 10; ++b)
            reversed |= ((i >> b) & 1) << (9 - b);
        bitReversed[(size_t) i] = reversed;
    }

    // 60 Hz to 15 kHz at a bin width of rate / 1024; never an empty range at extreme rates.
    lowBin = std::max (1, (int) std::lround (61440.0 / sampleRate));
    // At 44100 Hz the range is 1 to 348. The limits 1 and 511 matter to analyseFrame(), which also
    // reads bins k - 1 and k + 1 out of 0 to 512.
    highBin = std::min (511, (int) std::lround (1.536e7 / sampleRate));
    lowBin = std::min (lowBin, 511);
    highBin = std::max (highBin, lowBin);

    reset();
}

void OnsetDetector::reset() noexcept
{
    armed = true;
    // Large enough for the first onset after a reset to pass any usual gap.
    samplesSinceOnset = 1.0e12;
    peakFollower = 0.0f;
    slowEnvelope = 0.0f;
    ring.fill (0.0f);
    ringWrite = 0;
    spectrumDb.fill (silentDb);
    previousDb.fill (silentDb);
    twoBackDb.fill (silentDb);
    fluxHistory.fill (0.0f);
    fluxSum = 0.0;
    fluxIndex = 0;
    hopCounter = 0;
    lastFlux = 0.0f;
    fluxBefore = 0.0f;
    fluxThreshold = 0.0f;
    lastAboveFloor = false;
}

//==============================================================================
int OnsetDetector::process (const float* left, const float* right, int numSamples, const Settings& settings,
                            int* positions) noexcept
{
    if (left == nullptr || right == nullptr || numSamples <= 0)
        return 0;

    const float s = std::isfinite (settings.sensitivity) ? std::clamp (settings.sensitivity, 0.0f, 100.0f) : 70.0f;
    const double minimumGap = std::isfinite (settings.minimumGapSamples) ? settings.minimumGapSamples : 0.0;

    // Sensitivity shifts the thresholds in decibels. The follower must exceed the slow envelope by
    // 12 dB at 0, 5 dB at 70 and 2 dB at 100. Rearming uses half as many decibels, and this
    // hysteresis keeps ripple in one attack from firing again. At 70 the level floor is -62.5 dB
    // and the flux must exceed its average by 4.4 dB.
    const float attackRatio = std::pow (10.0f, (12.0f - 0.1f * s) / 20.0f);
    const float rearmRatio = std::pow (10.0f, (12.0f - 0.1f * s) / 40.0f);
    const float levelFloor = std::pow (10.0f, (-45.0f - 0.25f * s) / 20.0f);
    const float energyFloorDb = -55.0f - 0.25f * s;
    const float fluxOffsetDb = 10.0f - 0.08f * s;

    int found = 0;
    for (int j = 0; j < numSamples; ++j)
    {
        // A non-finite sample counts as silence rather than poisoning the followers for good.
        const float l = DspGuards::finiteOrSilence (left[j]);
        const float r = DspGuards::finiteOrSilence (right[j]);

        // The louder channel drives the level test, so a hit panned to one side counts in full;
        // the ring below takes the average of both.
        const float x = std::max (std::abs (l), std::abs (r));
        peakFollower += (x - peakFollower) * (x > peakFollower ? attackCoefficient : releaseCoefficient);
        slowEnvelope += (peakFollower - slowEnvelope) * slowCoefficient;
        // Ends the decaying tail before it shrinks into denormal numbers, which can be slow to
        // compute.
        if (slowEnvelope < 1.0e-9f)
            slowEnvelope = 0.0f;
        samplesSinceOnset += 1.0;

        bool onset = false;
        if (armed)
        {
            // An attack rejected here leaves the detector armed, so it can still fire when the gap
            // ends if the level stands out by then.
            if (peakFollower > levelFloor && peakFollower > slowEnvelope * attackRatio && samplesSinceOnset >= minimumGap)
            {
                armed = false;
                onset = true;
            }
        }
        else if (peakFollower < slowEnvelope * rearmRatio)
        {
            armed = true;
        }

        ring[(size_t) ringWrite] = 0.5f * (l + r);
        ringWrite = (ringWrite + 1) % frameSize;

        if (++hopCounter >= hopSize)
        {
            hopCounter = 0;
            bool aboveFloor = false;
            const float flux = analyseFrame (energyFloorDb, aboveFloor);

            // The previous frame's flux is a peak once this frame's is no higher: one hop late.
            if (lastFlux > fluxBefore && lastFlux >= flux && lastFlux > fluxThreshold && lastAboveFloor
                && samplesSinceOnset >= minimumGap)
                onset = true;

            // The threshold is taken before this flux enters the history and is used at the next
            // hop, when this flux is the candidate. A peak is thus measured against the 26 values
            // before it and cannot raise its own threshold.
            fluxThreshold = (float) (fluxSum / fluxHistorySize) + fluxOffsetDb;
            fluxSum += (double) flux - (double) fluxHistory[(size_t) fluxIndex];
            fluxHistory[(size_t) fluxIndex] = flux;
            fluxIndex = (fluxIndex + 1) % fluxHistorySize;
            fluxBefore = lastFlux;
            lastFlux = flux;
            lastAboveFloor = aboveFloor;
        }

        if (onset)
        {
            // A full list or a null array only stops the reporting; the gap restarts below either
            // way.
            if (found < maxOnsetsPerBlock && positions != nullptr)
                positions[found++] = j;
            samplesSinceOnset = 0.0;
        }
    }
    return found;
}

float OnsetDetector::analyseFrame (float energyFloorDb, bool& aboveFloor) noexcept
{
    double energy = 0.0;
    for (int i = 0; i < frameSize; ++i)
    {
        // ringWrite has already moved past the newest sample to the oldest, so i runs through the
        // frame in time order. Each sample lands in its bit-reversed slot, as transform() needs
        // it.
        const float sample = ring[(size_t) ((ringWrite + i) & (frameSize - 1))];
        energy += (double) sample * sample;
        real[(size_t) bitReversed[(size_t) i]] = sample * window[(size_t) i];
        imag[(size_t) bitReversed[(size_t) i]] = 0.0f;
    }
    // Mean square of the unwindowed frame in decibels; the tiny addend turns digital silence into
    // -300 dB instead of the logarithm of zero.
    aboveFloor = 10.0 * std::log10 (energy / frameSize + 1.0e-30) > (double) energyFloorDb;

    transform();

    std::array<float, numBins> magnitudes;
    int k = 0;
#if FX_ONSET_SSE2
    for (; k + 4 <= numBins; k += 4)
    {
        const __m128 re = _mm_loadu_ps (real.data() + k), im = _mm_loadu_ps (imag.data() + k);
        _mm_storeu_ps (magnitudes.data() + k, _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im))));
    }
#endif
    // After the vector loop only bin 512 is left, as 513 is not a multiple of four.
    for (; k < numBins; ++k)
        magnitudes[(size_t) k] = std::sqrt (real[(size_t) k] * real[(size_t) k] + imag[(size_t) k] * imag[(size_t) k]);

    // Only the bins the flux compares (with their neighbours) need their level; the others only
    // count towards the peak, and as the level rises with the magnitude, their loudest one alone
    // gives their share of it.
    const int firstUsed = std::max (0, lowBin - 1);
    const int lastUsed = std::min (numBins - 1, highBin + 1);
    // A full-scale sine centred on a bin has magnitude 512 times the window's mean of 0.5, which
    // is 256, so it reads 0 dB. The addend limits silence to -240 dB, the value of silentDb.
    const auto levelDb = [] (float magnitude) noexcept { return 20.0f * std::log10 (magnitude / 256.0f + 1.0e-12f); };

    float peak = silentDb;
    // Stays negative when the used range covers all bins, and the test below then skips it.
    float loudestUnused = -1.0f;

    for (k = 0; k < numBins; ++k)
    {
        if (k >= firstUsed && k <= lastUsed)
        {
            const float db = levelDb (magnitudes[(size_t) k]);
            spectrumDb[(size_t) k] = db;
            peak = std::max (peak, db);
        }
        else
        {
            loudestUnused = std::max (loudestUnused, magnitudes[(size_t) k]);
        }
    }

    if (loudestUnused >= 0.0f)
        peak = std::max (peak, levelDb (loudestUnused));

    // Bins far below the frame's peak are noise; flooring them keeps noise out of the flux.
    const float floorDb = std::max (-110.0f, peak - 60.0f);
    for (k = firstUsed; k <= lastUsed; ++k)
        spectrumDb[(size_t) k] = std::max (spectrumDb[(size_t) k], floorDb);

    // Compare across 512 samples, against the largest neighbouring bin, so vibrato and slow
    // glides do not count as new energy.
    double flux = 0.0;
    for (k = lowBin; k <= highBin; ++k)
    {
        const float reference = std::max ({ floorDb, twoBackDb[(size_t) k - 1], twoBackDb[(size_t) k], twoBackDb[(size_t) k + 1] });
        flux += std::max (0.0f, spectrumDb[(size_t) k] - reference);
    }
    // Mean rise in decibels per bin, so the threshold does not depend on how many bins the sample
    // rate leaves in range.
    flux /= (double) (highBin - lowBin + 1);

    // The older copy comes first, or both would hold this frame.
    twoBackDb = previousDb;
    previousDb = spectrumDb;
    return (float) flux;
}

void OnsetDetector::transform() noexcept
{
    // In-place radix-2 decimation in time; the input was written in bit-reversed order.
    int half = 1;

#if FX_ONSET_SSE2
    // The two smallest stages hold groups of two and four values: four and two groups per
    // vector, the same butterfly arithmetic, without a call per tiny group.
    const auto butterfly = [] (__m128& ra, __m128& ia, __m128& rb, __m128& ib, __m128 wr, __m128 wi) noexcept
    {
        const __m128 tr = _mm_sub_ps (_mm_mul_ps (wr, rb), _mm_mul_ps (wi, ib));
        const __m128 ti = _mm_add_ps (_mm_mul_ps (wr, ib), _mm_mul_ps (wi, rb));
        rb = _mm_sub_ps (ra, tr);
        ib = _mm_sub_ps (ia, ti);
        ra = _mm_add_ps (ra, tr);
        ia = _mm_add_ps (ia, ti);
    };

    {
        const __m128 wr = _mm_set1_ps (stageCos[0]), wi = _mm_set1_ps (stageMinusSin[0]);

        for (int start = 0; start < frameSize; start += 8)
        {
            float* re = real.data() + start;
            float* im = imag.data() + start;
            const __m128 r0 = _mm_loadu_ps (re), r1 = _mm_loadu_ps (re + 4);
            const __m128 i0 = _mm_loadu_ps (im), i1 = _mm_loadu_ps (im + 4);
            // Partners are neighbours in this stage: values 0, 2, 4, 6 go to a and 1, 3, 5, 7 to
            // b. The unpacks below restore the order.
            __m128 ra = _mm_shuffle_ps (r0, r1, _MM_SHUFFLE (2, 0, 2, 0)), rb = _mm_shuffle_ps (r0, r1, _MM_SHUFFLE (3, 1, 3, 1));
            __m128 ia = _mm_shuffle_ps (i0, i1, _MM_SHUFFLE (2, 0, 2, 0)), ib = _mm_shuffle_ps (i0, i1, _MM_SHUFFLE (3, 1, 3, 1));
            butterfly (ra, ia, rb, ib, wr, wi);
            _mm_storeu_ps (re, _mm_unpacklo_ps (ra, rb));
            _mm_storeu_ps (re + 4, _mm_unpackhi_ps (ra, rb));
            _mm_storeu_ps (im, _mm_unpacklo_ps (ia, ib));
            _mm_storeu_ps (im + 4, _mm_unpackhi_ps (ia, ib));
        }
    }

    {
        // Two groups of four share the vectors, so the two twiddles of this stage appear twice.
        // Values 0, 1, 4, 5 form a and 2, 3, 6, 7 form b.
        const __m128 wr = _mm_setr_ps (stageCos[1], stageCos[2], stageCos[1], stageCos[2]);
        const __m128 wi = _mm_setr_ps (stageMinusSin[1], stageMinusSin[2], stageMinusSin[1], stageMinusSin[2]);

        for (int start = 0; start < frameSize; start += 8)
        {
            float* re = real.data() + start;
            float* im = imag.data() + start;
            const __m128 r0 = _mm_loadu_ps (re), r1 = _mm_loadu_ps (re + 4);
            const __m128 i0 = _mm_loadu_ps (im), i1 = _mm_loadu_ps (im + 4);
            __m128 ra = _mm_movelh_ps (r0, r1), rb = _mm_movehl_ps (r1, r0);
            __m128 ia = _mm_movelh_ps (i0, i1), ib = _mm_movehl_ps (i1, i0);
            butterfly (ra, ia, rb, ib, wr, wi);
            _mm_storeu_ps (re, _mm_movelh_ps (ra, rb));
            _mm_storeu_ps (re + 4, _mm_movehl_ps (rb, ra));
            _mm_storeu_ps (im, _mm_movelh_ps (ia, ib));
            _mm_storeu_ps (im + 4, _mm_movehl_ps (ib, ia));
        }
    }

    half = 4;
#endif

    // Half-sizes 4 to 512 remain after the vector part, or all ten stages without it. The groups
    // of a stage read the same twiddles, from slot half - 1.
    for (; half < frameSize; half *= 2)
        for (int start = 0; start < frameSize; start += 2 * half)
            butterflies (real.data() + start, imag.data() + start, real.data() + start + half, imag.data() + start + half,
                         stageCos.data() + (half - 1), stageMinusSin.data() + (half - 1), half);
}
