#include "processor/ShimmerReverb.h"

#include "common/DspGuards.h"
#include "processor/ShimmerPitchTable.h"
#include "processor/SineTableLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define FX_REVERB_SSE2 1
#else
 #define FX_REVERB_SSE2 0
#endif

namespace
{
constexpr double halfPi = 1.5707963267948966;

constexpr std::array<double, ShimmerReverb::lineCount> lineMilliseconds { 24.1, 29.8, 35.3, 41.7, 47.9, 54.3, 61.1, 68.9 };
constexpr std::array<double, ShimmerReverb::diffuserCount> leftDiffuserMilliseconds { 4.77, 7.13, 10.91, 16.31 };
constexpr std::array<double, ShimmerReverb::diffuserCount> rightDiffuserMilliseconds { 5.31, 8.09, 12.13, 18.47 };

constexpr float diffuserCoefficient = 0.72f;
constexpr float hadamardScale = 0.35355339f;     // 1 / sqrt (8): the matrix itself is left unnormalised
constexpr double sendHeadroom = 1.3;             // the send at full mix, over the dry path's unit gain
constexpr double shimmerOutMaximum = 2.63;       // Shimmer Out 100 %
constexpr double shimmerLoopGain = 0.85;
constexpr double maximumPreDelaySeconds = 0.2;
constexpr double silentInputLevel = 1.0e-7;
constexpr double silentOutputLevel = 1.0e-6;
constexpr double silentSendGain = 1.0e-5;
constexpr float equalPowerHalf = 0.70710677f;    // two ratios summed at equal power
constexpr float secondVoiceDuck = 0.29289323f;   // 1 - 1/sqrt (2): the first ratio's dip while the second fades in

using DspGuards::finiteOr;
using DspGuards::finiteOrSilence;

inline double unitClamp (double x) noexcept
{
    return std::clamp (x, 0.0, 1.0);
}

/** The smallest number at or above v with its lowest bit set that has no odd divisor up to its
    square root (numbers below 9 are taken as they are): mutually prime line lengths keep the
    echoes of the network from piling up on common multiples. */
int oddPrimeAtOrAbove (int v) noexcept
{
    int candidate = v | 1;

    const auto isPrime = [] (int n)
    {
        if (n < 9)
            return true;

        for (int divisor = 3; divisor * divisor <= n; divisor += 2)
            if (n % divisor == 0)
                return false;

        return true;
    };

    while (! isPrime (candidate))
        candidate += 2;

    return candidate;
}

int powerOfTwoAtLeast (int minimum) noexcept
{
    int length = 16;

    while (length < minimum)
        length *= 2;

    return length;
}

float readDry (const float* channel, int i) noexcept
{
    return channel != nullptr ? finiteOrSilence (channel[i]) : 0.0f;
}
} // namespace

//==============================================================================
void ShimmerReverb::prepare (double newSampleRate)
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);
    chorusRampSamples = (int) std::nearbyint (0.02 * sampleRate); // halves to even

    prepareLines();
    prepareDiffusers();

    preDelayRingFrames = (int) std::ceil (maximumPreDelaySeconds * sampleRate) + 4;
    preDelayRing.assign ((size_t) preDelayRingFrames * 2, 0.0f);
    holdSamples = (int) std::lround (0.5 * sampleRate) + preDelayRingFrames;

    // Path 2 uses a longer window than path 1 so that the two sides' grain seams do not coincide.
    for (auto* path : { &path1, &path2 })
    {
        const double windowMs = path == &path1 ? 80.0 : 91.0;
        path->shifterA.prepare (sampleRate, windowMs);
        path->shifterB.prepare (sampleRate, windowMs);
        path->chorus.prepare (sampleRate);
    }

    secondVoiceStep = (float) (1.0 / std::max (0.02 * sampleRate, 1.0));
    lowCutApplied = highCutApplied = -1.0;
    pitchIndexApplied = -1;

    inputHighPassLeft.coefficient = inputHighPassRight.coefficient = onePoleCoefficient (12.0, sampleRate);

    generalCoefficient = 1.0 - std::exp (-1.0 / (0.02 * sampleRate));
    stereoCoefficient = 1.0 - std::exp (-1.0 / (0.1 * sampleRate));
    streamCoefficient = 1.0 - std::exp (-1.0 / (0.001 * sampleRate));
    sizeCoefficient = 1.0 - std::exp (-1.0 / (1.2 * sampleRate));

    dampingApplied = crossoverApplied = -1.0;
    prepared = true;

    updateParameters();
    commitSettings();
    updateLineGains();
    clear();
}

void ShimmerReverb::prepareLines()
{
    for (size_t j = 0; j < lines.size(); ++j)
    {
        auto& line = lines[j];
        const auto minimumLength = (int) std::lround (std::max (lineMilliseconds[j] * 0.001 * sampleRate, 16.0));
        const auto base = oddPrimeAtOrAbove (minimumLength);
        baseLineLengths[j] = (float) base;
        lineLengths[j] = (float) base;

        const auto jj = (double) j;
        line.initialPhase = lineStates.phase[j] = (float) (0.1173 * jj);
        lineStates.phaseIncrement[j] = (float) ((0.11 + 0.09 * jj * (1.0 + 0.13 * (double) (j % 3))) / sampleRate);

        // Room for the longest size (1.85 x) plus the modulation and the interpolator's taps.
        line.buffer.assign ((size_t) powerOfTwoAtLeast ((int) std::ceil (1.85 * base) + 24), 0.0f);
        lineStates.data[j] = line.buffer.data();
        lineStates.mask[j] = (int) line.buffer.size() - 1;
        lineStates.writePosition[j] = 0;
        lineStates.allpass[j] = 0.0f;
        lineStates.depthSamples[j] = (float) (6.25e-5 * sampleRate);
    }
}

void ShimmerReverb::prepareDiffusers()
{
    const auto prepareChain = [this] (std::array<Diffuser, diffuserCount>& chain,
                                      const std::array<double, diffuserCount>& milliseconds)
    {
        for (size_t k = 0; k < chain.size(); ++k)
        {
            chain[k].length = std::max ((int) std::lround (milliseconds[k] * 0.001 * sampleRate), 1);
            chain[k].buffer.assign ((size_t) chain[k].length, 0.0f);
            chain[k].position = 0;
            chain[k].coefficient = diffuserCoefficient;
        }
    };

    prepareChain (leftDiffusers, leftDiffuserMilliseconds);
    prepareChain (rightDiffusers, rightDiffuserMilliseconds);
}

//==============================================================================
void ShimmerReverb::applySettings (const FxSettings& fx) noexcept
{
    settings.on = fx.reverbOn;
    settings.mix = fx.space;
    settings.dryMix = fx.dryReverbMix;
    settings.preDelayMs = fx.reverbPreDelay;
    settings.decaySeconds = fx.reverbDecay;
    settings.damping = fx.reverbDamping;
    settings.size = fx.reverbSize;
    settings.width = fx.reverbWidth;
    settings.shimmer = fx.reverbShimmer;
    settings.pitchIndex = fx.shimmerPitchIndex;
    settings.chorus = fx.shimmerChorus;
    settings.timbre = fx.shimmerTimbre;
    settings.filter = fx.shimmerFilter;
    settings.lowFactor = fx.reverbLow;
    settings.crossoverHz = fx.reverbLowXover;
    settings.voiceCount = fx.shimmerVoiceCount;
    settings.lowCutHz = fx.shimmerLowCut;
    settings.highCutHz = fx.shimmerHighCut;
    settings.stereo = fx.shimmerStereo;
    settings.out = fx.shimmerOut;
}

void ShimmerReverb::updateParameters() noexcept
{
    // A non-finite control (a host or a modulation gone wrong) falls back to its default, so no
    // glide, gain or buffer index downstream can ever see it.
    static constexpr Settings defaults {};
    auto& s = applied;
    s = settings;
    s.mix = finiteOr (s.mix, defaults.mix);
    s.dryMix = finiteOr (s.dryMix, defaults.dryMix);
    s.preDelayMs = finiteOr (s.preDelayMs, defaults.preDelayMs);
    s.decaySeconds = finiteOr (s.decaySeconds, defaults.decaySeconds);
    s.damping = finiteOr (s.damping, defaults.damping);
    s.size = finiteOr (s.size, defaults.size);
    s.width = finiteOr (s.width, defaults.width);
    s.shimmer = finiteOr (s.shimmer, defaults.shimmer);
    s.chorus = finiteOr (s.chorus, defaults.chorus);
    s.timbre = finiteOr (s.timbre, defaults.timbre);
    s.filter = finiteOr (s.filter, defaults.filter);
    s.lowFactor = finiteOr (s.lowFactor, defaults.lowFactor);
    s.crossoverHz = finiteOr (s.crossoverHz, defaults.crossoverHz);
    s.lowCutHz = finiteOr (s.lowCutHz, defaults.lowCutHz);
    s.highCutHz = finiteOr (s.highCutHz, defaults.highCutHz);
    s.stereo = finiteOr (s.stereo, defaults.stereo);
    s.out = finiteOr (s.out, defaults.out);

    if (s.on && ! lastSeenOn)
        silentBlockCount = 0;

    lastSeenOn = s.on;

    const double layerAngle = unitClamp (s.mix / 100.0) * halfPi;
    onLayerDryTarget = std::cos (layerAngle);
    onLayerSendTarget = sendHeadroom * std::sin (layerAngle);
    const double dryAngle = unitClamp (s.dryMix / 100.0) * halfPi;
    onDryDryTarget = std::cos (dryAngle);
    onDrySendTarget = sendHeadroom * std::sin (dryAngle);
    updateMixTargets();

    // Clamped in milliseconds first, so that the rounding below never meets a huge number.
    const double preDelaySeconds = std::clamp ((double) s.preDelayMs * 0.001, 0.0, maximumPreDelaySeconds);
    preDelayFrames = std::min ((int) std::lround (preDelaySeconds * sampleRate), preDelayRingFrames - 1);

    decaySeconds = std::max ((double) s.decaySeconds, 0.1);
    shimmerAmount = unitClamp (s.shimmer / 100.0);
    sizeFactor.target = unitClamp (s.size / 100.0) * 1.5 + 0.35;
    width.target = unitClamp (s.width / 100.0);

    updatePitch (s);

    const double lowCut = std::clamp ((double) s.lowCutHz, 50.0, 1000.0);

    if (lowCut != lowCutApplied)
    {
        lowCutApplied = lowCut;
        path1.lowCut.coefficient = path2.lowCut.coefficient = onePoleCoefficient (lowCut, sampleRate);
    }

    voiceCount = std::clamp (s.voiceCount, 2, 4);

    for (auto* shifter : { &path1.shifterA, &path1.shifterB, &path2.shifterA, &path2.shifterB })
        shifter->setVoiceCount (voiceCount);

    stereoAmount.target = unitClamp (s.stereo / 100.0);

    if (stereoAmount.target > 0.0 && ! stereoPathActive)
    {
        clearShimmer();
        stereoAmount.value = 0.0;
        stereoPathActive = true;
    }

    shimmerOutLevel.target = unitClamp (s.out / 100.0) * shimmerOutMaximum;

    // Longer decays keep the shimmer longer in the loop, so its gain falls with them.
    const auto& entry = shimmerPitchEntry (pitchIndexApplied);
    shimmerFeedbackGain.target = shimmerAmount * shimmerLoopGain * std::sqrt (4.0 / std::max (decaySeconds, 4.0))
                                 * entry.gain * shimmerVoiceGainFactor (pitchIndexApplied, voiceCount);

    updateChoruses (s);
    updateFilters (s);
}

void ShimmerReverb::updateMixTargets() noexcept
{
    wetPathDryGain.target = lastSeenOn ? onLayerDryTarget : 1.0;
    wetPathSendGain.target = lastSeenOn ? onLayerSendTarget : 0.0;
    dryPathDryGain.target = lastSeenOn ? onDryDryTarget : 1.0;
    dryPathSendGain.target = lastSeenOn ? onDrySendTarget : 0.0;
}

void ShimmerReverb::updatePitch (const Settings& s) noexcept
{
    const int index = std::clamp (s.pitchIndex, 0, shimmerPitchCount - 1);
    const double highCut = std::clamp ((double) s.highCutHz, 2000.0, 12000.0);
    const bool indexChanged = index != pitchIndexApplied;

    if (! indexChanged && highCut == highCutApplied)
        return;

    pitchIndexApplied = index;
    const auto& entry = shimmerPitchEntry (index);
    path1.shifterA.setStep (entry.ratioA - 1.0f);
    path2.shifterA.setStep (entry.ratioA - 1.0f);
    ratioB = entry.ratioB;

    if (ratioB > 0.0f)
    {
        // A second ratio that is silent starts from a clean history; one that is still fading
        // out keeps its grains and only changes its step.
        if (indexChanged && secondVoiceFade <= 0.0f)
        {
            path1.shifterB.clear();
            path2.shifterB.clear();
        }

        path1.shifterB.setStep (ratioB - 1.0f);
        path2.shifterB.setStep (ratioB - 1.0f);
        secondVoiceTarget = 1.0f;
    }
    else
    {
        secondVoiceTarget = 0.0f;
    }

    // Keeps the content below the high cut after the largest upward shift.
    const double highestRatio = std::max ({ (double) entry.ratioA, (double) ratioB, 1.0 });
    const double preCutoff = std::min (highCut / highestRatio, 0.45 * sampleRate);
    cascadeCoefficients4 (path1.preLowPass, preCutoff, sampleRate);
    cascadeCoefficients4 (path2.preLowPass, preCutoff, sampleRate);

    if (highCut != highCutApplied)
    {
        highCutApplied = highCut;
        cascadeCoefficients2 (path1.postLowPass, highCut, sampleRate);
        cascadeCoefficients2 (path2.postLowPass, highCut, sampleRate);
    }
}

void ShimmerReverb::updateChoruses (const Settings& s) noexcept
{
    for (auto* chorus : { &path1.chorus, &path2.chorus })
    {
        chorus->setRampLength (std::max (chorusRampSamples, 0));
        chorus->setMix (s.chorus);
        chorus->setDetune (s.timbre);
        chorus->setFilter (s.filter);
    }
}

void ShimmerReverb::updateFilters (const Settings& s) noexcept
{
    const double dampingAmount = unitClamp (s.damping / 100.0);

    if (dampingAmount != dampingApplied)
    {
        dampingApplied = dampingAmount;
        // From the full band at 0 down to 800 Hz at 100, evenly in octaves.
        const double cutoff = sampleRate * std::pow (800.0 / sampleRate, dampingAmount);
        dampingCoefficient = onePoleCoefficient (cutoff, sampleRate);
    }

    lowFactor = std::clamp ((double) s.lowFactor, 0.1, 2.0);
    lowBandActive = std::abs (lowFactor - 1.0) > 0.001;

    const double crossoverHz = std::clamp ((double) s.crossoverHz, 20.0, 2000.0);

    if (crossoverHz != crossoverApplied)
    {
        crossoverApplied = crossoverHz;
        crossoverCoefficient = onePoleCoefficient (crossoverHz, sampleRate);
    }
}

void ShimmerReverb::updateLineGains() noexcept
{
    const auto size = (float) sizeFactor.value;
    const double decaySamples = decaySeconds * sampleRate;

    for (size_t j = 0; j < lines.size(); ++j)
    {
        lineLengths[j] = std::max (baseLineLengths[j] * size, 4.0f);

        // -60 dB after the decay time above the crossover, after lowFactor times it below.
        const double fullBand = std::pow (10.0, -3.0 * lineLengths[j] / decaySamples);
        const double lowBand = std::pow (10.0, -3.0 * lineLengths[j] / (lowFactor * decaySamples));
        lineGains[j] = (float) fullBand * hadamardScale;
        lowGainDifferences[j] = (float) (lowBand - fullBand) * hadamardScale;
    }
}

void ShimmerReverb::commitSettings() noexcept
{
    for (auto* value : { &wetPathDryGain, &wetPathSendGain, &dryPathDryGain, &dryPathSendGain, &width,
                         &shimmerFeedbackGain, &sizeFactor, &stereoAmount, &shimmerOutLevel })
        value->settle();

    secondVoiceFade = secondVoiceTarget;
}

//==============================================================================
void ShimmerReverb::clear() noexcept
{
    for (auto& line : lines)
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);

    lineStates.writePosition.fill (0);
    lineStates.allpass.fill (0.0f);
    lineStates.damping.fill (0.0f);
    lineStates.crossover.fill (0.0f);

    std::fill (preDelayRing.begin(), preDelayRing.end(), 0.0f);
    preDelayPosition = 0;

    for (auto* chain : { &leftDiffusers, &rightDiffusers })
        for (auto& diffuser : *chain)
        {
            std::fill (diffuser.buffer.begin(), diffuser.buffer.end(), 0.0f);
            diffuser.position = 0;
        }

    inputHighPassLeft.state = inputHighPassRight.state = 0.0f;

    clearPath (path1);
    clearShimmer();
    feedbackRight = 0.0f;
    silentBlockCount = silentInputSamples = silentOutputSamples = 0;
}

void ShimmerReverb::clearShimmer() noexcept
{
    clearPath (path2);
}

void ShimmerReverb::clearPath (ShimmerPath& path) noexcept
{
    path.shifterA.clear();
    path.shifterB.clear();
    path.chorus.clear();
    path.lowCut.state = 0.0f;

    for (auto& stage : path.preLowPass)
        stage.state = 0.0f;

    for (auto& stage : path.postLowPass)
        stage.state = 0.0f;

    path.feedback = 0.0f;
}

void ShimmerReverb::restart() noexcept
{
    if (! prepared)
        return;

    dampingApplied = -1.0;
    updateParameters();
    commitSettings();
    updateLineGains();
    clear();
}

void ShimmerReverb::resetLineModulationPhases() noexcept
{
    for (size_t j = 0; j < lines.size(); ++j)
        lineStates.phase[j] = lines[j].initialPhase;
}

//==============================================================================
void ShimmerReverb::process (float* wetLeft, float* wetRight, const float* dryLeft, const float* dryRight,
                             int numSamples) noexcept
{
    const float* stream = shimmerOutStream;
    shimmerOutStream = nullptr;

    if (numSamples < 1 || ! prepared || wetLeft == nullptr || wetRight == nullptr)
        return;

    // The network's tail decays towards the subnormal range.
    const juce::ScopedNoDenormals noDenormals;

    // Only a complete dry pair is a dry signal.
    if (dryLeft == nullptr || dryRight == nullptr)
        dryLeft = dryRight = nullptr;

    updateParameters();

    if (isStopped())
    {
        passThrough (wetLeft, wetRight, dryLeft, dryRight, numSamples, 1.0f);
        return;
    }

    const float inputPeak = readInputPeak (wetLeft, wetRight, dryLeft, dryRight, numSamples);
    silentInputSamples = inputPeak <= silentInputLevel ? std::min (holdSamples, silentInputSamples + numSamples) : 0;

    if (isAsleep())
    {
        commitSettings();
        passThrough (wetLeft, wetRight, dryLeft, dryRight, numSamples, (float) dryPathDryGain.value);
        return;
    }

    updateLineGains();
    const float outputPeak = runNetwork (wetLeft, wetRight, dryLeft, dryRight, stream, numSamples);
    updateSilence (outputPeak, numSamples);
}

float ShimmerReverb::readInputPeak (const float* wl, const float* wr, const float* dl, const float* dr,
                                    int n) const noexcept
{
    float peak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        peak = std::max ({ peak, std::abs (finiteOrSilence (wl[i])), std::abs (finiteOrSilence (wr[i])) });

        if (dl != nullptr)
            peak = std::max ({ peak, std::abs (finiteOrSilence (dl[i])), std::abs (finiteOrSilence (dr[i])) });
    }

    return peak;
}

void ShimmerReverb::passThrough (float* wl, float* wr, const float* dl, const float* dr, int n,
                                 float dryGain) const noexcept
{
    for (int i = 0; i < n; ++i)
    {
        wl[i] = finiteOrSilence (wl[i]) + readDry (dl, i) * dryGain;
        wr[i] = finiteOrSilence (wr[i]) + readDry (dr, i) * dryGain;
    }
}

void ShimmerReverb::processPath (ShimmerPath& path, float* x, const float* fades, int n) noexcept
{
    // Over the chunk stage by stage (no stage feeds back into an earlier one); a cascade of
    // one-poles in one loop, so that each stage's recurrence overlaps the others'.
    // The states in locals (in memory, the stores to x could alias them).
    auto pre = path.preLowPass;

    for (int k = 0; k < n; ++k)
        x[k] = pre[3].lowPass (pre[2].lowPass (pre[1].lowPass (pre[0].lowPass (x[k]))));

    path.preLowPass = pre;

    float shifted[networkChunkLength], second[networkChunkLength];
    path.shifterA.process (x, shifted, n);

    // The second ratio runs only while it is on or fading (its grains are silent otherwise).
    bool secondRuns = false, secondFull = true;

    for (int k = 0; k < n; ++k)
    {
        secondRuns = secondRuns || fades[k] > 0.0f;
        secondFull = secondFull && fades[k] >= 1.0f;
    }

    if (secondFull)
    {
        path.shifterB.process (x, second, n);

        for (int k = 0; k < n; ++k)
            shifted[k] = equalPowerHalf * (shifted[k] + second[k]);
    }
    else if (secondRuns)
    {
        for (int k = 0; k < n; ++k)
        {
            const float fade = fades[k];

            if (fade >= 1.0f)
                shifted[k] = equalPowerHalf * (shifted[k] + path.shifterB.process (x[k]));
            else if (fade > 0.0f)
                shifted[k] = (1.0f - secondVoiceDuck * fade) * shifted[k] + equalPowerHalf * fade * path.shifterB.process (x[k]);
        }
    }

    auto post = path.postLowPass;
    auto lowCut = path.lowCut;

    for (int k = 0; k < n; ++k)
        shifted[k] = post[1].lowPass (post[0].lowPass (lowCut.highPass (shifted[k])));

    path.postLowPass = post;
    path.lowCut = lowCut;

    path.chorus.process (shifted, x, n);
}

void ShimmerReverb::modulateLines (int n) noexcept
{
    // Step 6's modulation for the chunk: it depends only on the phases, so it runs ahead of the
    // reads, out of the way of their filter states.
    auto& st = lineStates;
    auto& scratch = networkScratch;
    const float* sine = sineTable().data();

#if FX_REVERB_SSE2
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 minimumDelay = _mm_set1_ps (2.0f);
    const __m128 smallestFraction = _mm_set1_ps (0.1f);

    for (size_t g = 0; g < (size_t) lineCount; g += 4)
    {
        __m128 phase = _mm_load_ps (st.phase.data() + g);
        const __m128 increment = _mm_load_ps (st.phaseIncrement.data() + g);
        const __m128 length = _mm_load_ps (lineLengths.data() + g);
        const __m128 depth = _mm_load_ps (st.depthSamples.data() + g);

        for (int k = 0; k < n; ++k)
        {
            // The phase wraps by subtracting 1 exactly where it reached 1.
            phase = _mm_add_ps (phase, increment);
            phase = _mm_sub_ps (phase, _mm_and_ps (_mm_cmpge_ps (phase, one), one));

            const __m128 m = sineFromTable4 (sine, phase);

            // The delay and its all-pass coefficient; a fraction under 0.1 borrows one sample.
            const __m128 delay = _mm_max_ps (_mm_add_ps (length, _mm_mul_ps (m, depth)), minimumDelay);
            __m128i whole = _mm_cvttps_epi32 (delay);
            __m128 fraction = _mm_sub_ps (delay, _mm_cvtepi32_ps (whole));
            const __m128 borrow = _mm_cmplt_ps (fraction, smallestFraction);
            fraction = _mm_add_ps (fraction, _mm_and_ps (borrow, one));
            whole = _mm_add_epi32 (whole, _mm_castps_si128 (borrow));   // all ones is -1
            _mm_store_ps (scratch.lineEta[k] + g, _mm_div_ps (_mm_sub_ps (one, fraction), _mm_add_ps (one, fraction)));
            _mm_store_si128 (reinterpret_cast<__m128i*> (scratch.lineWhole[k] + g), whole);
        }

        _mm_store_ps (st.phase.data() + g, phase);
    }
#else
    for (size_t j = 0; j < (size_t) lineCount; ++j)
    {
        float phase = st.phase[j];

        for (int k = 0; k < n; ++k)
        {
            phase += st.phaseIncrement[j];

            if (phase >= 1.0f)
                phase -= 1.0f;

            const float m = sineFromTable (sine, phase);
            const float delay = std::max (lineLengths[j] + m * st.depthSamples[j], 2.0f);
            int whole = (int) delay;
            float fraction = delay - (float) whole;

            // Keeps the all-pass coefficient away from -1, where it would barely be stable.
            if (fraction < 0.1f)
            {
                fraction += 1.0f;
                --whole;
            }

            scratch.lineEta[k][j] = (1.0f - fraction) / (1.0f + fraction);
            scratch.lineWhole[k][j] = whole;
        }

        st.phase[j] = phase;
    }
#endif
}

void ShimmerReverb::readLines (int n) noexcept
{
    // Steps 6 to 9 for every sample of the chunk, the filter states of the lines held in
    // registers across it.
    auto& st = lineStates;
    auto& scratch = networkScratch;

    // 9. Taps from the undamped line outputs.
    const auto taps = [&scratch] (int k, const float* out) noexcept
    {
        scratch.tapY[k] = 0.5f * (out[1] + out[2] - out[5] - out[6]);
        scratch.tapZ[k] = 0.5f * (out[0] + out[3] - out[4] - out[7]);
    };

#if FX_REVERB_SSE2
    const __m128 dampingC = _mm_set1_ps (dampingCoefficient);
    const __m128 crossoverC = _mm_set1_ps (crossoverCoefficient);
    const __m128 oddNegative = _mm_castsi128_ps (_mm_setr_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
    const __m128 upperNegative = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, (int) 0x80000000, (int) 0x80000000));
    __m128 allpass[2] = { _mm_load_ps (st.allpass.data()), _mm_load_ps (st.allpass.data() + 4) };
    __m128 damping[2] = { _mm_load_ps (st.damping.data()), _mm_load_ps (st.damping.data() + 4) };
    __m128 crossover[2] = { _mm_load_ps (st.crossover.data()), _mm_load_ps (st.crossover.data() + 4) };
    const __m128 gains[2] = { _mm_load_ps (lineGains.data()), _mm_load_ps (lineGains.data() + 4) };
    const __m128 lowGains[2] = { _mm_load_ps (lowGainDifferences.data()), _mm_load_ps (lowGainDifferences.data() + 4) };

    for (int k = 0; k < n; ++k)
    {
        const float* etas = scratch.lineEta[k];
        const int* wholes = scratch.lineWhole[k];
        alignas (16) float out[lineCount];
        __m128 weighted[2];

        for (int h = 0; h < 2; ++h)
        {
            const size_t g = (size_t) (4 * h);

            // The two neighbouring samples of each line, older first, in one load unless they wrap.
            const auto pair = [&st, wholes, g, k] (int lane) noexcept
            {
                const size_t j = g + (size_t) lane;
                const int older = (st.writePosition[j] + k - wholes[j] - 1) & st.mask[j];
                const float* data = st.data[j];

                if (older < st.mask[j])
                    return loadFloatPair (data + older);

                return _mm_setr_ps (data[older], data[0], 0.0f, 0.0f);
            };
            const __m128 pairs01 = _mm_movelh_ps (pair (0), pair (1));
            const __m128 pairs23 = _mm_movelh_ps (pair (2), pair (3));
            const __m128 older = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 newer = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
            const __m128 eta = _mm_load_ps (etas + g);

            const __m128 y = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (eta, newer), older), _mm_mul_ps (eta, allpass[h]));
            allpass[h] = y;
            _mm_store_ps (out + g, y);

            // 7. Damping and the separate low band.
            damping[h] = _mm_add_ps (damping[h], _mm_mul_ps (_mm_sub_ps (y, damping[h]), dampingC));
            crossover[h] = _mm_add_ps (crossover[h], _mm_mul_ps (_mm_sub_ps (damping[h], crossover[h]), crossoverC));
            weighted[h] = _mm_mul_ps (damping[h], gains[h]);

            if (lowBandActive)
                weighted[h] = _mm_add_ps (weighted[h], _mm_mul_ps (crossover[h], lowGains[h]));
        }

        // 8. Hadamard (unnormalised; the 1/sqrt (8) is in the gains), in the scalar order: pairs,
        //    then pairs of pairs, then the halves. a - b is a + (-b) exactly.
        for (auto& w : weighted)
        {
            const __m128 pairs = _mm_add_ps (_mm_shuffle_ps (w, w, _MM_SHUFFLE (2, 2, 0, 0)),
                                             _mm_xor_ps (_mm_shuffle_ps (w, w, _MM_SHUFFLE (3, 3, 1, 1)), oddNegative));
            w = _mm_add_ps (_mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 0, 1, 0)),
                            _mm_xor_ps (_mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (3, 2, 3, 2)), upperNegative));
        }

        _mm_store_ps (scratch.feedback[k], _mm_add_ps (weighted[0], weighted[1]));
        _mm_store_ps (scratch.feedback[k] + 4, _mm_sub_ps (weighted[0], weighted[1]));
        taps (k, out);
    }

    for (int h = 0; h < 2; ++h)
    {
        _mm_store_ps (st.allpass.data() + 4 * h, allpass[h]);
        _mm_store_ps (st.damping.data() + 4 * h, damping[h]);
        _mm_store_ps (st.crossover.data() + 4 * h, crossover[h]);
    }
#else
    for (int k = 0; k < n; ++k)
    {
        const float* etas = scratch.lineEta[k];
        const int* wholes = scratch.lineWhole[k];
        float* f = scratch.feedback[k];
        float out[lineCount];

        for (size_t j = 0; j < (size_t) lineCount; ++j)
        {
            const float eta = etas[j];
            const int p = st.writePosition[j] + k;
            const float* data = st.data[j];
            const float y = eta * data[(p - wholes[j]) & st.mask[j]] + data[(p - wholes[j] - 1) & st.mask[j]] - eta * st.allpass[j];
            st.allpass[j] = y;
            out[j] = y;

            // 7. Damping and the separate low band.
            st.damping[j] += (y - st.damping[j]) * dampingCoefficient;
            const float damped = st.damping[j];
            st.crossover[j] += (damped - st.crossover[j]) * crossoverCoefficient;
            f[j] = damped * lineGains[j];

            if (lowBandActive)
                f[j] += st.crossover[j] * lowGainDifferences[j];
        }

        // 8. Hadamard (unnormalised; the 1/sqrt (8) is in the gains).
        for (size_t h = 1; h < lineCount; h *= 2)
            for (size_t start = 0; start < lineCount; start += 2 * h)
                for (size_t q = start; q < start + h; ++q)
                {
                    const float a = f[q], b = f[q + h];
                    f[q] = a + b;
                    f[q + h] = a - b;
                }

        taps (k, out);
    }
#endif
}

float ShimmerReverb::runNetwork (float* wl, float* wr, const float* dl, const float* dr, const float* stream,
                                 int n) noexcept
{
    const bool hasDry = dl != nullptr;
    float outputPeak = 0.0f;

    // The network runs in chunks no longer than its shortest line can be, in three passes: the
    // line reads of the whole chunk (they only see what earlier chunks wrote), the shimmer paths,
    // then the input, diffusion and line writes. Every value takes the same operations in the
    // same order as one sample at a time would; the passes only keep the long chain of one sample
    // (line read, shimmer, diffusers) from stalling the next one.
    const int chunkLength = lineChunkLength();

    // Both send gains settle, so their ratio is usually the one of the sample before.
    double lastWetSend = -1.0, lastDrySend = -1.0;
    float dryShare = 0.0f, wetShare = 0.0f;

    auto& scratch = networkScratch;
    auto& st = lineStates;

    for (int chunkStart = 0; chunkStart < n; chunkStart += chunkLength)
    {
        const int chunk = std::min (chunkLength, n - chunkStart);

        // The glides, the stereo amount, the second ratio's fade and the Shimmer Out level depend
        // on nothing the audio does.
        for (int k = 0; k < chunk; ++k)
        {
            // 1. Glides.
            wetPathDryGain.glide (generalCoefficient);
            wetPathSendGain.glide (generalCoefficient);

            if (hasDry)
            {
                dryPathDryGain.glide (generalCoefficient);
                dryPathSendGain.glide (generalCoefficient);
            }

            width.glide (generalCoefficient);
            shimmerFeedbackGain.glide (generalCoefficient);
            sizeFactor.glide (sizeCoefficient);

            scratch.layerDryGain[k] = (float) wetPathDryGain.value;
            scratch.dryDryGain[k] = (float) dryPathDryGain.value;
            scratch.width[k] = (float) width.value;
            scratch.feedbackGain[k] = (float) shimmerFeedbackGain.value;
            scratch.reverbLevel[k] = (float) wetPathSendGain.value;
            scratch.sharedSend[k] = false;

            // 2. Sends: both signals share one reverberator, normalised to the larger send, which
            //    then sets the reverb's level.
            if (hasDry)
            {
                const double larger = std::max (wetPathSendGain.value, dryPathSendGain.value);
                scratch.reverbLevel[k] = (float) larger;

                if (larger > 1.0e-9)
                {
                    if (wetPathSendGain.value != lastWetSend || dryPathSendGain.value != lastDrySend)
                    {
                        lastWetSend = wetPathSendGain.value;
                        lastDrySend = dryPathSendGain.value;
                        dryShare = (float) (dryPathSendGain.value / larger);
                        wetShare = (float) (wetPathSendGain.value / larger);
                    }

                    scratch.sharedSend[k] = true;
                    scratch.dryShare[k] = dryShare;
                    scratch.wetShare[k] = wetShare;
                }
            }

            // 10. The stereo amount.
            if (stereoPathActive)
            {
                stereoAmount.glide (stereoCoefficient);
                scratch.stereo[k] = (float) stereoAmount.value;
            }
            else
            {
                stereoAmount.value = 0.0;
                scratch.stereo[k] = 0.0f;
            }

            // 11. The second ratio's fade moves once per sample for both paths.
            if (secondVoiceFade < secondVoiceTarget)
                secondVoiceFade = std::min (secondVoiceFade + secondVoiceStep, secondVoiceTarget);
            else if (secondVoiceFade > secondVoiceTarget)
                secondVoiceFade = std::max (secondVoiceFade - secondVoiceStep, secondVoiceTarget);

            scratch.secondVoiceFade[k] = secondVoiceFade;

            // 13. The Shimmer Out level.
            if (stream != nullptr)
            {
                const double streamTarget = unitClamp (finiteOrSilence (stream[chunkStart + k]) * 0.01) * shimmerOutMaximum;
                shimmerOutLevel.value += (streamTarget - shimmerOutLevel.value) * streamCoefficient;
            }
            else
            {
                shimmerOutLevel.glide (generalCoefficient);

                if (shimmerOutLevel.target == 0.0 && shimmerOutLevel.value < 1.0e-7)
                    shimmerOutLevel.value = 0.0;
            }

            scratch.outAudible[k] = shimmerOutLevel.value != 0.0;
            scratch.outLevel[k] = (float) shimmerOutLevel.value;
        }

        // 6. to 9. Line reads, damping, Hadamard and taps.
        modulateLines (chunk);

        readLines (chunk);

        for (int k = 0; k < chunk; ++k)
        {
            const float tapY = scratch.tapY[k];
            const float tapZ = scratch.tapZ[k];
            const float mono = 0.5f * (tapY + tapZ);
            scratch.path1[k] = mono;
            scratch.path2[k] = mono;

            // 10. Shimmer inputs.
            if (stereoPathActive)
            {
                const float stereo = scratch.stereo[k];
                const float side = 0.5f * (tapZ - tapY) * stereo;
                const float normalise = 1.0f / std::sqrt (1.0f + stereo * stereo);
                scratch.path1[k] = (mono + side) * normalise;
                scratch.path2[k] = (mono - side) * normalise;
            }
        }

        // 11. and 12. The shimmer paths, in place; the clipped feedback of each sample.
        processPath (path1, scratch.path1, scratch.secondVoiceFade, chunk);

        if (stereoPathActive)
            processPath (path2, scratch.path2, scratch.secondVoiceFade, chunk);

        softClip (scratch.path1, scratch.feedbackGain, scratch.feedbackLeft, chunk);

        if (stereoPathActive)
        {
            softClip (scratch.path2, scratch.feedbackGain, scratch.feedback2, chunk);

            for (int k = 0; k < chunk; ++k)
            {
                const float stereo = scratch.stereo[k];
                const float feedback1 = scratch.feedbackLeft[k];
                const float c1 = scratch.path1[k];
                scratch.feedbackRight[k] = feedback1 + (scratch.feedback2[k] - feedback1) * stereo;
                scratch.shimmerY[k] = c1 + (scratch.path2[k] - c1) * stereo;
            }
        }
        else
        {
            std::copy_n (scratch.feedbackLeft, chunk, scratch.feedbackRight);
            std::copy_n (scratch.path1, chunk, scratch.shimmerY);
        }

        // 2. to 5., 14. to 16.: sends, pre-delay, input, diffusion, line writes and output. The
        // filter states and the feedback in locals: the stores to the buffers could alias them.
        OnePole highPassLeft = inputHighPassLeft, highPassRight = inputHighPassRight;
        float lastFeedbackLeft = path1.feedback, lastFeedbackRight = feedbackRight;

        for (int k = 0; k < chunk; ++k)
        {
            const int i = chunkStart + k;
            const float inL = finiteOrSilence (wl[i]);
            const float inR = finiteOrSilence (wr[i]);
            float sendL = inL, sendR = inR;

            if (hasDry)
            {
                const float dL = finiteOrSilence (dl[i]);
                const float dR = finiteOrSilence (dr[i]);

                if (scratch.sharedSend[k])
                {
                    sendL = scratch.dryShare[k] * dL + scratch.wetShare[k] * inL;
                    sendR = scratch.dryShare[k] * dR + scratch.wetShare[k] * inR;
                }
                else
                {
                    sendL = dL + inL;
                    sendR = dR + inR;
                }
            }

            // 3. Pre-delay.
            float* ring = preDelayRing.data();
            float* frame = ring + 2 * preDelayPosition;
            frame[0] = sendL;
            frame[1] = sendR;
            int readFrame = preDelayPosition - preDelayFrames;

            if (readFrame < 0)
                readFrame += preDelayRingFrames;

            const float delayedL = ring[2 * readFrame];
            const float delayedR = ring[2 * readFrame + 1];

            if (++preDelayPosition >= preDelayRingFrames)
                preDelayPosition = 0;

            // 4. Input, with last sample's shimmer; the right side receives it inverted.
            scratch.diffusedLeft[k] = highPassLeft.highPass (0.5f * delayedL) + lastFeedbackLeft;
            scratch.diffusedRight[k] = highPassRight.highPass (0.5f * delayedR) - lastFeedbackRight;
            lastFeedbackLeft = scratch.feedbackLeft[k];
            lastFeedbackRight = scratch.feedbackRight[k];
        }

        // 5. Diffusion, in place, one diffuser at a time over the chunk (none feeds back).
        diffuse (leftDiffusers, scratch.diffusedLeft, chunk);
        diffuse (rightDiffusers, scratch.diffusedRight, chunk);

        for (int k = 0; k < chunk; ++k)
        {
            const int i = chunkStart + k;
            const float inL = finiteOrSilence (wl[i]);
            const float inR = finiteOrSilence (wr[i]);
            float dryContributionL = 0.0f, dryContributionR = 0.0f;

            if (hasDry)
            {
                dryContributionL = scratch.dryDryGain[k] * finiteOrSilence (dl[i]);
                dryContributionR = scratch.dryDryGain[k] * finiteOrSilence (dr[i]);
            }

            const float iL = scratch.diffusedLeft[k];
            const float iR = scratch.diffusedRight[k];

            // 13. Shimmer Out.
            const float tapY = scratch.tapY[k], tapZ = scratch.tapZ[k];
            float outY = tapY, outZ = tapZ;

            if (scratch.outAudible[k])
            {
                const float level = scratch.outLevel[k];
                outY += level * scratch.shimmerY[k];
                outZ += level * scratch.path1[k];
            }

            // 14. Line writes.
            const float* f = scratch.feedback[k];

            for (size_t j = 0; j < (size_t) lineCount; ++j)
            {
                st.writePosition[j] = (st.writePosition[j] + 1) & st.mask[j];
                st.data[j][st.writePosition[j]] = ((j & 1) == 0 ? iL : iR) + f[j];
            }

            // 15. Output.
            const float reverbLevel = scratch.reverbLevel[k];
            const float mid = 0.5f * (outY + outZ);
            const float side = 0.5f * (outZ - outY) * scratch.width[k];
            wl[i] = inL * scratch.layerDryGain[k] + dryContributionL + (mid + side) * reverbLevel;
            wr[i] = inR * scratch.layerDryGain[k] + dryContributionR + (mid - side) * reverbLevel;

            // 16.
            outputPeak = std::max (outputPeak, std::abs (tapY) + std::abs (tapZ));
        }

        inputHighPassLeft = highPassLeft;
        inputHighPassRight = highPassRight;
        path1.feedback = lastFeedbackLeft;
        feedbackRight = lastFeedbackRight;

        if (stereoPathActive)
            path2.feedback = scratch.feedback2[chunk - 1];
    }

    return outputPeak;
}

void ShimmerReverb::softClip (const float* shimmer, const float* gains, float* clipped, int n) noexcept
{
    int k = 0;

#if FX_REVERB_SSE2
    // sqrtps and divps round exactly as their scalar forms do.
    const __m128 one = _mm_set1_ps (1.0f);

    for (; k + 4 <= n; k += 4)
    {
        const __m128 g = _mm_mul_ps (_mm_loadu_ps (shimmer + k), _mm_loadu_ps (gains + k));
        _mm_storeu_ps (clipped + k, _mm_div_ps (g, _mm_sqrt_ps (_mm_add_ps (one, _mm_mul_ps (g, g)))));
    }
#endif

    for (; k < n; ++k)
    {
        const float g = shimmer[k] * gains[k];
        clipped[k] = g / std::sqrt (1.0f + g * g);
    }
}

int ShimmerReverb::lineChunkLength() const noexcept
{
    // A chunk may not be longer than the shortest delay a line can read at (then no read of the
    // chunk can see one of its writes), and no delay may come near a line's buffer length (then
    // no read can see a write that wrapped round).
    int length = networkChunkLength;

    for (size_t j = 0; j < (size_t) lineCount; ++j)
    {
        const float depth = std::abs (lineStates.depthSamples[j]);
        const double shortest = std::floor ((double) lineLengths[j] - (double) depth) - 2.0;
        const double longest = std::ceil ((double) lineLengths[j] + (double) depth) + 2.0;

        if (! (longest + networkChunkLength < (double) lineStates.mask[j]))
            return 1;

        length = (int) std::clamp (shortest, 1.0, (double) length);
    }

    return length;
}

void ShimmerReverb::diffuse (std::array<Diffuser, diffuserCount>& chain, float* x, int n) noexcept
{
    for (auto& diffuser : chain)
    {
        // In locals: the buffer stores could otherwise alias them.
        float* buffer = diffuser.buffer.data();
        const float coefficient = diffuser.coefficient;
        const int length = diffuser.length;
        int position = diffuser.position;

        for (int k = 0; k < n; ++k)
        {
            const float delayed = buffer[position];
            const float v = x[k] - coefficient * delayed;
            buffer[position] = v;

            if (++position >= length)
                position = 0;

            x[k] = coefficient * v + delayed;
        }

        diffuser.position = position;
    }
}

void ShimmerReverb::updateSilence (float outputPeak, int n) noexcept
{
    if (lastSeenOn)
        silentBlockCount = 0;
    else if (wetPathSendGain.value < silentSendGain && dryPathSendGain.value < silentSendGain
             && outputPeak < silentOutputLevel)
        silentBlockCount = std::min (silentBlockCount + 1, stoppedAfterBlocks);
    else
        silentBlockCount = 0; // the three silent blocks must follow each other

    if (stereoPathActive && stereoAmount.target <= 0.0 && stereoAmount.value < 1.0e-4)
    {
        stereoPathActive = false;
        stereoAmount.value = 0.0;
    }

    silentOutputSamples = outputPeak <= silentOutputLevel ? std::min (holdSamples, silentOutputSamples + n) : 0;
}
