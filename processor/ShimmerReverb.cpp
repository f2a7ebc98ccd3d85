#include "processor/ShimmerReverb.h"

#include "processor/DspGuards.h"
#include "processor/ShimmerPitchTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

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
        line.initialPhase = line.phase = (float) (0.1173 * jj);
        line.phaseIncrement = (float) ((0.11 + 0.09 * jj * (1.0 + 0.13 * (double) (j % 3))) / sampleRate);

        // Room for the longest size (1.85 x) plus the modulation and the interpolator's taps.
        line.buffer.assign ((size_t) powerOfTwoAtLeast ((int) std::ceil (1.85 * base) + 24), 0.0f);
        line.mask = (int) line.buffer.size() - 1;
        line.writePosition = 0;
        line.allpassState = 0.0f;
        line.depthSamples = (float) (6.25e-5 * sampleRate);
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
        const float coefficient = onePoleCoefficient (cutoff, sampleRate);

        for (auto& filter : damping)
            filter.coefficient = coefficient;
    }

    lowFactor = std::clamp ((double) s.lowFactor, 0.1, 2.0);
    lowBandActive = std::abs (lowFactor - 1.0) > 0.001;

    const double crossoverHz = std::clamp ((double) s.crossoverHz, 20.0, 2000.0);

    if (crossoverHz != crossoverApplied)
    {
        crossoverApplied = crossoverHz;
        const float coefficient = onePoleCoefficient (crossoverHz, sampleRate);

        for (auto& filter : crossover)
            filter.coefficient = coefficient;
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
    {
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePosition = 0;
        line.allpassState = 0.0f;
    }

    std::fill (preDelayRing.begin(), preDelayRing.end(), 0.0f);
    preDelayPosition = 0;

    for (auto* chain : { &leftDiffusers, &rightDiffusers })
        for (auto& diffuser : *chain)
        {
            std::fill (diffuser.buffer.begin(), diffuser.buffer.end(), 0.0f);
            diffuser.position = 0;
        }

    for (auto& filter : damping)
        filter.state = 0.0f;

    for (auto& filter : crossover)
        filter.state = 0.0f;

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
    for (auto& line : lines)
        line.phase = line.initialPhase;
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

float ShimmerReverb::processPath (ShimmerPath& path, float input) noexcept
{
    float x = input;

    for (auto& stage : path.preLowPass)
        x = stage.lowPass (x);

    float a = path.shifterA.process (x);

    if (secondVoiceFade >= 1.0f)
        a = equalPowerHalf * (a + path.shifterB.process (x));
    else if (secondVoiceFade > 0.0f)
        a = (1.0f - secondVoiceDuck * secondVoiceFade) * a + equalPowerHalf * secondVoiceFade * path.shifterB.process (x);

    a = path.lowCut.highPass (a);

    for (auto& stage : path.postLowPass)
        a = stage.lowPass (a);

    return path.chorus.process (a);
}

float ShimmerReverb::runNetwork (float* wl, float* wr, const float* dl, const float* dr, const float* stream,
                                 int n) noexcept
{
    const bool hasDry = dl != nullptr;
    const float* sine = sineTable().data();
    float outputPeak = 0.0f;

    for (int i = 0; i < n; ++i)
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

        // 2. Sends: both signals share one reverberator, normalised to the larger send, which
        //    then sets the reverb's level.
        const float inL = finiteOrSilence (wl[i]);
        const float inR = finiteOrSilence (wr[i]);
        float dryContributionL = 0.0f, dryContributionR = 0.0f;
        float reverbLevel = (float) wetPathSendGain.value;
        float sendL = inL, sendR = inR;

        if (hasDry)
        {
            const float dL = finiteOrSilence (dl[i]);
            const float dR = finiteOrSilence (dr[i]);
            dryContributionL = (float) dryPathDryGain.value * dL;
            dryContributionR = (float) dryPathDryGain.value * dR;
            const double larger = std::max (wetPathSendGain.value, dryPathSendGain.value);
            reverbLevel = (float) larger;

            if (larger > 1.0e-9)
            {
                const auto dryShare = (float) (dryPathSendGain.value / larger);
                const auto wetShare = (float) (wetPathSendGain.value / larger);
                sendL = dryShare * dL + wetShare * inL;
                sendR = dryShare * dR + wetShare * inR;
            }
            else
            {
                sendL = dL + inL;
                sendR = dR + inR;
            }
        }

        // 3. Pre-delay.
        float* frame = preDelayRing.data() + 2 * preDelayPosition;
        frame[0] = sendL;
        frame[1] = sendR;
        int readFrame = preDelayPosition - preDelayFrames;

        if (readFrame < 0)
            readFrame += preDelayRingFrames;

        const float delayedL = preDelayRing[(size_t) (2 * readFrame)];
        const float delayedR = preDelayRing[(size_t) (2 * readFrame + 1)];

        if (++preDelayPosition >= preDelayRingFrames)
            preDelayPosition = 0;

        // 4. Input, with last sample's shimmer; the right side receives it inverted.
        float xL = inputHighPassLeft.highPass (0.5f * delayedL) + path1.feedback;
        float xR = inputHighPassRight.highPass (0.5f * delayedR) - feedbackRight;

        // 5. Diffusion.
        const auto diffuse = [] (std::array<Diffuser, diffuserCount>& chain, float x) noexcept
        {
            for (auto& diffuser : chain)
            {
                float& slot = diffuser.buffer[(size_t) diffuser.position];
                const float delayed = slot;
                const float v = x - diffuser.coefficient * delayed;
                slot = v;

                if (++diffuser.position >= diffuser.length)
                    diffuser.position = 0;

                x = diffuser.coefficient * v + delayed;
            }

            return x;
        };

        const float iL = diffuse (leftDiffusers, xL);
        const float iR = diffuse (rightDiffusers, xR);

        // 6. Modulated line reads with first-order all-pass interpolation.
        std::array<float, lineCount> out {}, f {};

        for (size_t j = 0; j < lines.size(); ++j)
        {
            auto& line = lines[j];
            line.phase += line.phaseIncrement;

            if (line.phase >= 1.0f)
                line.phase -= 1.0f;

            const float m = sineFromTable (sine, line.phase);
            const float delay = std::max (lineLengths[j] + m * line.depthSamples, 2.0f);
            int whole = (int) delay;
            float fraction = delay - (float) whole;

            // Keeps the all-pass coefficient away from -1, where it would barely be stable.
            if (fraction < 0.1f)
            {
                fraction += 1.0f;
                --whole;
            }

            const float eta = (1.0f - fraction) / (1.0f + fraction);
            const int p = line.writePosition;
            const float y = eta * line.buffer[(size_t) ((p - whole) & line.mask)]
                            + line.buffer[(size_t) ((p - whole - 1) & line.mask)] - eta * line.allpassState;
            line.allpassState = y;
            out[j] = y;

            // 7. Damping and the separate low band.
            const float damped = damping[j].lowPass (y);
            const float low = crossover[j].lowPass (damped);
            f[j] = damped * lineGains[j];

            if (lowBandActive)
                f[j] += low * lowGainDifferences[j];
        }

        // 8. Hadamard (unnormalised; the 1/sqrt (8) is in the gains).
        for (size_t h = 1; h < lineCount; h *= 2)
            for (size_t start = 0; start < lineCount; start += 2 * h)
                for (size_t k = start; k < start + h; ++k)
                {
                    const float a = f[k], b = f[k + h];
                    f[k] = a + b;
                    f[k + h] = a - b;
                }

        // 9. Taps from the undamped line outputs.
        const float tapY = 0.5f * (out[1] + out[2] - out[5] - out[6]);
        const float tapZ = 0.5f * (out[0] + out[3] - out[4] - out[7]);
        const float mono = 0.5f * (tapY + tapZ);

        // 10. Shimmer inputs.
        float p1 = mono, p2 = mono;
        auto stereo = 0.0f;

        if (stereoPathActive)
        {
            stereoAmount.glide (stereoCoefficient);
            stereo = (float) stereoAmount.value;
            const float side = 0.5f * (tapZ - tapY) * stereo;
            const float normalise = 1.0f / std::sqrt (1.0f + stereo * stereo);
            p1 = (mono + side) * normalise;
            p2 = (mono - side) * normalise;
        }
        else
        {
            stereoAmount.value = 0.0;
        }

        // 11. Path 1; the second ratio's fade moves once per sample for both paths.
        if (secondVoiceFade < secondVoiceTarget)
            secondVoiceFade = std::min (secondVoiceFade + secondVoiceStep, secondVoiceTarget);
        else if (secondVoiceFade > secondVoiceTarget)
            secondVoiceFade = std::max (secondVoiceFade - secondVoiceStep, secondVoiceTarget);

        const auto feedbackGain = (float) shimmerFeedbackGain.value;
        const float c1 = processPath (path1, p1);
        const float g1 = c1 * feedbackGain;
        path1.feedback = g1 / std::sqrt (1.0f + g1 * g1);
        feedbackRight = path1.feedback;
        float shimmerY = c1;

        // 12. Path 2.
        if (stereoPathActive)
        {
            const float c2 = processPath (path2, p2);
            const float g2 = c2 * feedbackGain;
            path2.feedback = g2 / std::sqrt (1.0f + g2 * g2);
            feedbackRight = path1.feedback + (path2.feedback - path1.feedback) * stereo;
            shimmerY = c1 + (c2 - c1) * stereo;
        }

        // 13. Shimmer Out.
        if (stream != nullptr)
        {
            const double streamTarget = unitClamp (finiteOrSilence (stream[i]) * 0.01) * shimmerOutMaximum;
            shimmerOutLevel.value += (streamTarget - shimmerOutLevel.value) * streamCoefficient;
        }
        else
        {
            shimmerOutLevel.glide (generalCoefficient);

            if (shimmerOutLevel.target == 0.0 && shimmerOutLevel.value < 1.0e-7)
                shimmerOutLevel.value = 0.0;
        }

        float outY = tapY, outZ = tapZ;

        if (shimmerOutLevel.value != 0.0)
        {
            const auto level = (float) shimmerOutLevel.value;
            outY += level * shimmerY;
            outZ += level * c1;
        }

        // 14. Line writes.
        for (size_t j = 0; j < lines.size(); ++j)
        {
            auto& line = lines[j];
            line.writePosition = (line.writePosition + 1) & line.mask;
            line.buffer[(size_t) line.writePosition] = ((j & 1) == 0 ? iL : iR) + f[j];
        }

        // 15. Output.
        const float mid = 0.5f * (outY + outZ);
        const float side = 0.5f * (outZ - outY) * (float) width.value;
        wl[i] = inL * (float) wetPathDryGain.value + dryContributionL + (mid + side) * reverbLevel;
        wr[i] = inR * (float) wetPathDryGain.value + dryContributionR + (mid - side) * reverbLevel;

        // 16.
        outputPeak = std::max (outputPeak, std::abs (tapY) + std::abs (tapZ));
    }

    return outputPeak;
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
