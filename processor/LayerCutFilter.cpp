/*
 * Applies a low cut and a high cut in place, each section being two state-variable stages in
 * series. configure sets only targets; process moves the current gain, frequency and Q towards
 * them while it filters, so settings take effect gradually. Each section's samples are split into
 * runs with constant coefficients and gain, which go to a paired stereo routine or, when one
 * channel pointer is null, to a single-channel one. Filter states live in the stages and carry
 * over between runs and blocks. The functions at the end compute the matching settled response
 * from the settings alone, without touching any filter state.
 */
#include "processor/LayerCutFilter.h"

#include "common/DspGuards.h"

#include <algorithm>
#include <complex>

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 // MSVC does not define __SSE2__, hence the extra tests on its own architecture macros. Both
 // settings of this switch run the same recurrences, so a change to the stage maths belongs in
 // processStage and processStage4 alike.
 #define FX_CUT_FILTER_SSE2 1
#else
 #define FX_CUT_FILTER_SSE2 0
#endif

namespace
{
constexpr int controlInterval = 32;               // samples between coefficient updates
constexpr float firstStageQ = 0.5411961f;         // the two pole pairs of a 4th-order Butterworth
constexpr float secondStageQ = 1.3065629f;
constexpr float edgeFadeSeconds = 0.02f;
constexpr float minimumEdgeHz = 10.0f;
constexpr float maximumEdgeFraction = 0.45f;      // of the sample rate, for the control
constexpr float maximumTuningFraction = 0.49f;    // of the sample rate, inside the stage maths

using DspGuards::finiteOr;

// One step of a trapezoidal state-variable filter. ic1 and ic2 are the integrator memories; band
// and low are solved directly from them and the input, with no delay in the loop. The high-pass
// output is what remains of the input after k times band and low are taken away.
[[nodiscard]] float processStage (LayerCutFilter::Stage& s, int channel, float x) noexcept
{
    const float t = x - s.ic2[channel];
    const float band = s.a1 * s.ic1[channel] + s.a2 * t;
    const float low = s.ic2[channel] + s.a2 * s.ic1[channel] + s.a3 * t;
    // The memories are updated only after band and low are known, because both formulas need the
    // old values.
    s.ic1[channel] = 2.0f * band - s.ic1[channel];
    s.ic2[channel] = 2.0f * low - s.ic2[channel];
    return s.mode == LayerCutFilter::lowPass ? low : x - s.k * band - low;
}

void clearStates (LayerCutFilter::Section& section) noexcept
{
    for (auto& stage : section.stages)
        for (int c = 0; c < 2; ++c)
            stage.ic1[c] = stage.ic2[c] = 0.0f;
}
} // namespace

LayerCutFilter::LayerCutFilter() noexcept
{
    for (auto& stage : lowCut.stages)
        initStage (stage, highPass);
    for (auto& stage : highCut.stages)
        initStage (stage, lowPass);
}

void LayerCutFilter::initStage (Stage& stage, int mode) noexcept
{
    stage = Stage {};
    stage.mode = mode;
}

void LayerCutFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);

    for (auto* section : { &lowCut, &highCut })
        for (auto& stage : section->stages)
        {
            stage.sampleRate = sampleRate;
            stage.mode = section == &lowCut ? highPass : lowPass;
        }

    // The coefficients also depend on the sample rate. NaN compares unequal to everything, so the
    // next updateCoefficients must recompute even if frequency and Q have not moved.
    for (auto* section : { &lowCut, &highCut })
        section->coefficientsLogFrequency = section->coefficientsQ = std::numeric_limits<float>::quiet_NaN();

    // At 48 kHz the fade takes 960 samples, so the gain step is 1/960. The smoothing below acts
    // once per 32 samples and becomes 1 - exp(-32 / 960), about 0.033.
    gainStep = (float) (1.0 / (edgeFadeSeconds * sampleRate));
    smoothing = (float) (1.0 - std::exp (-controlInterval / (edgeFadeSeconds * sampleRate)));
    reset();
}

void LayerCutFilter::reset() noexcept
{
    for (auto* section : { &lowCut, &highCut })
    {
        clearStates (*section);
        section->gainCurrent = section->gainTarget;
        section->logFrequencyCurrent = section->logFrequencyTarget;
        section->qCurrent = section->qTarget;
        // With the counter at 0, the next process call updates the coefficients before its first
        // sample.
        section->controlCounter = 0;
    }
}

void LayerCutFilter::configure (const LayerFilterSettings& s, bool enabled) noexcept
{
    const int type = std::clamp (s.type, 0, 3);
    // An edge that is not wanted only gets a gain target of 0. Its frequency and Q targets are
    // still set below, and process fades it out instead of stopping it.
    lowCut.gainTarget = (enabled && (type == 1 || type == 3)) ? 1.0f : 0.0f;
    highCut.gainTarget = (enabled && (type == 2 || type == 3)) ? 1.0f : 0.0f;

    // Uses the prepared rate: at 44.1 kHz the limit is 19845 Hz, so a high cut set to 20000 Hz
    // lands there.
    const float highestEdge = (float) (maximumEdgeFraction * sampleRate);
    // Storing the logarithm makes the glide move by ratios: halfway from 100 Hz to 10 kHz is 1
    // kHz.
    lowCut.logFrequencyTarget = std::log (std::clamp (finiteOr (s.lowCutHz, 20.0f), minimumEdgeHz, highestEdge));
    highCut.logFrequencyTarget = std::log (std::clamp (finiteOr (s.highCutHz, 20000.0f), minimumEdgeHz, highestEdge));

    const float q = std::clamp (finiteOr (s.q, butterworthQ), 0.5f, 10.0f);
    lowCut.qTarget = highCut.qTarget = q;
}

void LayerCutFilter::updateCoefficients (Section& section) noexcept
{
    section.logFrequencyCurrent += (section.logFrequencyTarget - section.logFrequencyCurrent) * smoothing;
    section.qCurrent += (section.qTarget - section.qCurrent) * smoothing;

    // The glide ends when its step becomes too small to change the float, and from then on this
    // test skips the costly part.
    if (section.logFrequencyCurrent == section.coefficientsLogFrequency && section.qCurrent == section.coefficientsQ)
        return;

    section.coefficientsLogFrequency = section.logFrequencyCurrent;
    section.coefficientsQ = section.qCurrent;

    // Staying below half the sample rate keeps the tangent away from its pole.
    const float hz = std::clamp (std::exp (section.logFrequencyCurrent), 1.0f, (float) (maximumTuningFraction * sampleRate));
    const float g = (float) std::tan (3.14159265358979323846 * hz / sampleRate);

    for (int i = 0; i < 2; ++i)
    {
        auto& stage = section.stages[i];
        // Only the second stage follows the Q control. Each stage's gain at the corner equals its
        // own Q, and 0.5412 x 1.3066 is 0.7071, so the whole section's corner gain equals the
        // control: 0.7071 gives -3 dB, 2 gives about +6 dB.
        const float stageQ = i == 0 ? firstStageQ : section.qCurrent * secondStageQ / butterworthQ;
        stage.g = g;
        stage.k = 1.0f / std::max (stageQ, 0.01f);
        stage.a1 = 1.0f / (1.0f + g * (g + stage.k));
        stage.a2 = g * stage.a1;
        stage.a3 = g * stage.a2;
    }
}

#if FX_CUT_FILTER_SSE2
namespace
{
/** processStage on four lanes at once. */
inline __m128 processStage4 (__m128 x, __m128& ic1, __m128& ic2, __m128 a1, __m128 a2, __m128 a3, __m128 k,
                             __m128 lowLanes) noexcept
{
    const __m128 two = _mm_set1_ps (2.0f);
    const __m128 t = _mm_sub_ps (x, ic2);
    const __m128 band = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, t));
    const __m128 low = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, t));
    ic1 = _mm_sub_ps (_mm_mul_ps (two, band), ic1);
    ic2 = _mm_sub_ps (_mm_mul_ps (two, low), ic2);
    const __m128 high = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (k, band)), low);
    // Picks the output per lane without a branch: low where the mask bits are set, high elsewhere.
    return _mm_or_ps (_mm_and_ps (lowLanes, low), _mm_andnot_ps (lowLanes, high));
}
} // namespace
#endif

void LayerCutFilter::filterRun (Section& section, float* left, float* right, int begin, int end, float gain) noexcept
{
    if (begin >= end)
        return;

    Stage& s0 = section.stages[0];
    Stage& s1 = section.stages[1];
    // At full gain the filtered value is returned directly, without the rounding of the blend.
    const bool full = gain >= 1.0f;
    const auto mix = [full, gain] (float x, float filtered) noexcept { return full ? filtered : x + (filtered - x) * gain; };

#if FX_CUT_FILTER_SSE2
    // The four recurrences (two stages, two channels) in one vector, the second stage one sample
    // behind the first: lanes 0 and 1 run the first stage on sample j, lanes 2 and 3 the second
    // stage on sample j - 1. The first sample's first stage and the last sample's second stage
    // run alone.
    float firstLeft = processStage (s0, 0, left[begin]);
    float firstRight = processStage (s0, 1, right[begin]);

    const auto lanes = [] (float first, float second) noexcept { return _mm_setr_ps (first, first, second, second); };
    const __m128 a1 = lanes (s0.a1, s1.a1), a2 = lanes (s0.a2, s1.a2), a3 = lanes (s0.a3, s1.a3), k = lanes (s0.k, s1.k);
    // An integer -1 has all bits set, which gives processStage4 a full mask for a low-pass lane.
    const __m128 lowLanes = _mm_castsi128_ps (_mm_setr_epi32 (s0.mode == lowPass ? -1 : 0, s0.mode == lowPass ? -1 : 0,
                                                              s1.mode == lowPass ? -1 : 0, s1.mode == lowPass ? -1 : 0));
    // Loaded after the two scalar calls above, since those have already advanced the first stage's
    // memories.
    __m128 ic1 = _mm_setr_ps (s0.ic1[0], s0.ic1[1], s1.ic1[0], s1.ic1[1]);
    __m128 ic2 = _mm_setr_ps (s0.ic2[0], s0.ic2[1], s1.ic2[0], s1.ic2[1]);
    // Lanes 2 and 3 are filler: the loop and the tail take only lanes 0 and 1 from this value.
    __m128 stageOut = _mm_setr_ps (firstLeft, firstRight, 0.0f, 0.0f);
    // Output lags input by one sample here, so the unfiltered sample is kept for the blend until
    // its filtered value arrives.
    float previousLeft = left[begin], previousRight = right[begin];

    // For a run of three samples, j = 1 finishes sample 0, j = 2 finishes sample 1, and the code
    // after the loop finishes sample 2. A run of one skips the loop and uses only the scalar head
    // and tail.
    for (int j = begin + 1; j < end; ++j)
    {
        const float xl = left[j], xr = right[j];
        // Puts the new left and right samples in lanes 0 and 1, and the first stage's previous
        // outputs in lanes 2 and 3 as input for the second stage.
        const __m128 input = _mm_movelh_ps (_mm_unpacklo_ps (_mm_set_ss (xl), _mm_set_ss (xr)), stageOut);
        stageOut = processStage4 (input, ic1, ic2, a1, a2, a3, k, lowLanes);

        alignas (16) float out[4];
        _mm_store_ps (out, stageOut);
        left[j - 1] = mix (previousLeft, out[2]);
        right[j - 1] = mix (previousRight, out[3]);
        previousLeft = xl;
        previousRight = xr;
    }

    alignas (16) float states[8];
    _mm_store_ps (states, ic1);
    _mm_store_ps (states + 4, ic2);
    // The memories must be written back before the closing processStage calls, which continue from
    // the second stage's state.
    s0.ic1[0] = states[0]; s0.ic1[1] = states[1]; s1.ic1[0] = states[2]; s1.ic1[1] = states[3];
    s0.ic2[0] = states[4]; s0.ic2[1] = states[5]; s1.ic2[0] = states[6]; s1.ic2[1] = states[7];

    alignas (16) float last[4];
    _mm_store_ps (last, stageOut);
    left[end - 1] = mix (previousLeft, processStage (s1, 0, last[0]));
    right[end - 1] = mix (previousRight, processStage (s1, 1, last[1]));
#else
    for (int j = begin; j < end; ++j)
    {
        const float xl = left[j], xr = right[j];
        left[j] = mix (xl, processStage (s1, 0, processStage (s0, 0, xl)));
        right[j] = mix (xr, processStage (s1, 1, processStage (s0, 1, xr)));
    }
#endif
}

// Advances only the given channel's memories; the other channel's stay as they were.
void LayerCutFilter::filterRunOneChannel (Section& section, int channel, float* samples, int begin, int end,
                                          float gain) noexcept
{
    for (int j = begin; j < end; ++j)
    {
        const float x = samples[j];
        const float filtered = processStage (section.stages[1], channel, processStage (section.stages[0], channel, x));
        samples[j] = gain >= 1.0f ? filtered : x + (filtered - x) * gain;
    }
}

void LayerCutFilter::process (Section& section, float* left, float* right, int numSamples) noexcept
{
    if (section.gainCurrent <= 0.0f)
    {
        if (section.gainTarget <= 0.0f)
            return;

        // Starting: begin at the final frequency rather than gliding in from a stale one.
        section.logFrequencyCurrent = section.logFrequencyTarget;
        section.qCurrent = section.qTarget;
        // Forces a coefficient update on the first sample, so the fade-in does not run on
        // coefficients from an earlier setting.
        section.controlCounter = 0;
    }

    // A run is a stretch of samples with one set of coefficients and one gain: the coefficients
    // change every controlInterval samples, the gain while it fades.
    const auto filterSamples = [&] (int begin, int end, float gain) noexcept
    {
        if (left != nullptr && right != nullptr)
            filterRun (section, left, right, begin, end, gain);
        else
            for (int c = 0; c < 2; ++c)
                if (float* samples = c == 0 ? left : right)
                    filterRunOneChannel (section, c, samples, begin, end, gain);
    };

    for (int j = 0; j < numSamples;)
    {
        if (--section.controlCounter <= 0)
        {
            section.controlCounter = controlInterval;
            updateCoefficients (section);
        }

        // The samples up to the next coefficient update.
        const int runEnd = std::min (numSamples, j + section.controlCounter);
        // The decrement at the top of the loop already counted one sample, so only the rest of the
        // run is taken off. A 20-sample block leaves 32 - 19 = 13; the next block decrements to 12
        // and runs 12 samples, making 32 in total. The update spacing therefore does not depend on
        // block size.
        section.controlCounter -= runEnd - j - 1;

        if (section.gainCurrent == section.gainTarget)
        {
            filterSamples (j, runEnd, section.gainCurrent);
            j = runEnd;
            continue;
        }

        // While fading, each sample is its own run because the gain changes every time. min and
        // max land exactly on the target, which lets the equality test above return to whole runs.
        for (; j < runEnd; ++j)
        {
            if (section.gainCurrent < section.gainTarget)
                section.gainCurrent = std::min (section.gainTarget, section.gainCurrent + gainStep);
            else if (section.gainCurrent > section.gainTarget)
                section.gainCurrent = std::max (section.gainTarget, section.gainCurrent - gainStep);

            filterSamples (j, j + 1, section.gainCurrent);
        }
    }

    // Once the fade-out is complete the memories are emptied, so a later fade-in does not start
    // with remains of old audio.
    if (section.gainCurrent <= 0.0f && section.gainTarget <= 0.0f)
        clearStates (section);
}

void LayerCutFilter::process (float* left, float* right, int numSamples) noexcept
{
    process (lowCut, left, right, numSamples);
    process (highCut, left, right, numSamples);
}

//==============================================================================
double LayerFilterSettings::biquadMagnitude (int type, float cutoff, float q, double frequency, double sampleRate) noexcept
{
    const auto fs = (float) sampleRate;
    // The inner max keeps the upper bound from falling below 1, as std::clamp requires ordered
    // bounds.
    const float fc = std::clamp (cutoff, 1.0f, std::max (1.0f, 0.49f * fs));
    const float k = std::tan (3.14159265f * fc / fs);
    const float a = k / std::max (q, 0.01f);
    // Scales the coefficients so that the leading denominator term is 1, which is why it appears
    // as a constant below.
    const float n = 1.0f / (1.0f + a + k * k);
    const float a1 = (2.0f * k * k - 2.0f) * n;
    const float a2 = (1.0f - a + k * k) * n;

    float b0, b1, b2;
    switch (type)
    {
        case 0:  b0 = k * k * n; b1 = 2.0f * k * k * n; b2 = k * k * n; break;
        case 1:  b0 = k * n; b1 = 0.0f; b2 = -k * n; break;
        case 2:  b0 = n; b1 = -2.0f * n; b2 = n; break;
        // The all-pass numerator is the denominator with its coefficients reversed, so the
        // magnitude is 1 at every frequency.
        default: b0 = a2; b1 = a1; b2 = 1.0f; break;
    }

    // The angle is negative because z1 and z2 stand for delays of one and two samples. At half the
    // sample rate z1 is -1.
    const double w = -2.0 * 3.141592653589793 * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, w), z2 = std::polar (1.0, 2.0 * w);
    const auto numerator = (double) b0 + (double) b1 * z1 + (double) b2 * z2;
    const auto denominator = 1.0 + (double) a1 * z1 + (double) a2 * z2;
    return std::abs (numerator / denominator);
}

double LayerFilterSettings::responseDb (double frequency, double sampleRate) const noexcept
{
    double m = 1.0;
    // The same Q split as in updateCoefficients; changing one without the other would make the
    // drawn curve differ from the sound.
    const float sectionQ[2] { firstStageQ, q / LayerCutFilter::butterworthQ * secondStageQ };
    for (const float qs : sectionQ)
    {
        if (type == 1 || type == 3)
            m *= biquadMagnitude (2, lowCutHz, qs, frequency, sampleRate);
        if (type == 2 || type == 3)
            m *= biquadMagnitude (0, highCutHz, qs, frequency, sampleRate);
    }
    // A high-pass has zero magnitude at 0 Hz, so the floor keeps the logarithm finite and limits
    // the result to -240 dB.
    return 20.0 * std::log10 (std::max (m, 1.0e-12));
}
