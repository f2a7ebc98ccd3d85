#include "freeze/SpectralVoice.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
constexpr float piF = 3.14159265358979f;
constexpr float twoPiF = 6.28318530717959f;
constexpr float tiny = 1.0e-9f;

[[nodiscard]] uint32_t lowbias32 (uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

[[nodiscard]] float uniform (uint32_t x) noexcept { return (float) (lowbias32 (x) & 0xFFFFFFu) * (1.0f / 16777216.0f); }
[[nodiscard]] float signedUniform (uint32_t x) noexcept { return 2.0f * uniform (x) - 1.0f; }

[[nodiscard]] float jitterValue (int bin, uint32_t frame, uint32_t hashSeed) noexcept
{
    return signedUniform (((uint32_t) bin * 0xC2B2AE3Du) ^ (frame * 0x27D4EB2Fu) ^ hashSeed ^ 0x50000000u);
}

/** A per-bin random value read at a fractional bin; the division keeps its spread the same
    between bins as on them. */
[[nodiscard]] float smoothJitter (float freqBins, uint32_t frame, uint32_t hashSeed) noexcept
{
    const float k = std::floor (freqBins);
    const float x = freqBins - k;
    const int bin = (int) k;
    const float v = (jitterValue (bin, frame, hashSeed) * (1.0f - x) + jitterValue (bin + 1, frame, hashSeed) * x)
                    / std::sqrt ((1.0f - x) * (1.0f - x) + x * x);
    return std::clamp (v, -1.0f, 1.0f);
}

[[nodiscard]] float wrapPhase (float phase) noexcept
{
    return phase - twoPiF * std::round (phase / twoPiF);
}

/** Main lobe of the square-root Hann window's transform at a distance of delta bins. */
[[nodiscard]] float kernelAt (float delta) noexcept
{
    const float d = 1.0f - 4.0f * delta * delta;
    return std::abs (d) < 0.001f ? piF / 4.0f : std::cos (piF * delta) / d;
}

[[nodiscard]] float finiteClamp (float x, float low, float high, float fallback) noexcept
{
    return std::isfinite (x) ? std::clamp (x, low, high) : fallback;
}
} // namespace

SpectralVoice::SpectralVoice() = default;

//==============================================================================
void SpectralVoice::setWindowSeconds (float x) noexcept
{
    if (! std::isfinite (x))
        x = 0.3f;
    windowSeconds.exchange (x < 0.01f ? 0.01f : std::min (x, 1.0f));
}
void SpectralVoice::setTravel (float x) noexcept { travel.exchange (finiteClamp (x, 0.0f, 1.0f, 1.0f)); }
void SpectralVoice::setTravelSeconds (float x) noexcept { travelSeconds.exchange (std::isfinite (x) ? std::max (x, 0.1f) : 30.0f); }
void SpectralVoice::setPhaseJitter (float x) noexcept { phaseJitter.exchange (finiteClamp (x, 0.0f, 1.0f, 0.08f)); }
void SpectralVoice::setMaxGainDb (float x) noexcept { maxGainDb.exchange (finiteClamp (x, 0.0f, 60.0f, 18.0f)); }
void SpectralVoice::setSizeFactor (double x) noexcept
{
    sizeFactor.exchange (std::isfinite (x) ? (float) std::clamp (x, 0.05, 32.0) : 1.0f);
}
void SpectralVoice::setBeats (float x) noexcept { beats.exchange (finiteClamp (x, 0.0f, 1.0f, 0.0f)); }
void SpectralVoice::setBeatsAmp (float x) noexcept { beatsAmp.exchange (finiteClamp (x, 0.0f, 1.0f, 1.0f)); }
void SpectralVoice::setDarken (float x) noexcept { darken.exchange (finiteClamp (x, 0.0f, 1.0f, 0.0f)); }
void SpectralVoice::setSparkle (float x) noexcept { sparkle.exchange (finiteClamp (x, 0.0f, 1.0f, 0.0f)); }
void SpectralVoice::setSnap (float x) noexcept { snap.exchange (finiteClamp (x, 0.0f, 1.0f, 0.0f)); }
void SpectralVoice::setStretch (float x) noexcept { stretch.exchange (finiteClamp (x, -1.0f, 1.0f, 0.0f)); }
void SpectralVoice::setGridFraction (double x) noexcept { gridFraction.exchange (x > 0.0 && x < 0.5 ? x : 0.0); }

//==============================================================================
void SpectralVoice::prepare (double newSampleRate, int maximumBlockSize, SpectralFftBank* bank)
{
    sampleRate = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 44100.0;
    fftBank = bank;

    const double window = std::max (0.01, (double) windowSeconds.load());
    preparedOrder = std::clamp ((int) std::lround (std::log2 (window * sampleRate)),
                                SpectralFftBank::minimumOrder, SpectralFftBank::maximumOrder);

    if (bank != nullptr)
        bank->prepare (preparedOrder);

    const int n = 1 << preparedOrder;
    int capacity = 1;
    while (capacity < n + std::max (maximumBlockSize, 1))
        capacity <<= 1;
    ringMask = capacity - 1;

    for (int c = 0; c < 2; ++c)
    {
        outRing[c].assign ((size_t) capacity, 0.0f);
        overlapTail[c].assign ((size_t) n / 2, 0.0f);
        prevPeakBins[c].assign ((size_t) n / 4 + 1, 0);
        prevPeakPhase[c].assign ((size_t) n / 4 + 1, 0.0f);
        prevTwinPhase[c].assign ((size_t) n / 4 + 1, 0.0f);
        prevPeakCount[c] = 0;
    }

    fftOrder = preparedOrder;
    fftSize = n;
    hopSize = n / 2;
    pairOffset = n / 4;
    started.store (false, std::memory_order_release);
    frameJob.store (0);
    frameCount = 0;
    writePos.store (0);
    readPos.store (0);
    lockWord.exchange (lockFree);
}

int SpectralVoice::orderForLength (int length) const noexcept
{
    int order = preparedOrder;
    while (order > SpectralFftBank::minimumOrder && length < (1 << order) + (1 << (order - 2)))
        --order;
    return order;
}

bool SpectralVoice::setSource (const juce::AudioBuffer<float>* buffer, int length) noexcept
{
    length = std::max (1, length);

    if (buffer == source && sourceOffset == 0 && length == sourceLength)
        return true;

    int expected = lockFree;
    if (! lockWord.compare_exchange_strong (expected, lockedByAudio, std::memory_order_acquire))
        return false;

    source = buffer;
    sourceOffset = 0;
    sourceLength = length;

    fftOrder = orderForLength (length);
    fftSize = 1 << fftOrder;
    hopSize = fftSize / 2;
    pairOffset = fftSize / 4;

    unlock();
    return true;
}

bool SpectralVoice::tryLock() noexcept
{
    int expected = lockFree;
    if (lockWord.compare_exchange_strong (expected, lockedByAudio, std::memory_order_acquire))
        return true;

    const double deadline = juce::Time::getMillisecondCounterHiRes() + lockTimeoutMs;
    for (;;)
    {
        std::this_thread::yield();
        expected = lockFree;
        if (lockWord.compare_exchange_strong (expected, lockedByAudio, std::memory_order_acquire))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
    }
}

bool SpectralVoice::start (double startPosition, uint32_t newSeed) noexcept
{
    userSeed = newSeed;
    started.store (false, std::memory_order_release);

    bool result = false;
    if (tryLock())
    {
        frameJob.store (0);
        activeBank = fftBank;
        result = initFromSource (std::isfinite (startPosition) ? startPosition : 0.0);
        if (result)
        {
            const int p = (int) position;
            setupReadPositions();
            matchLevels (p);
        }
        unlock();
    }

    userSeed = 0;
    return result;
}

bool SpectralVoice::initFromSource (double startPosition) noexcept
{
    const int n = fftSize;
    if (activeBank == nullptr || fftOrder < SpectralFftBank::minimumOrder || ! activeBank->supportsOrder (fftOrder)
        || source == nullptr || source->getNumChannels() < 1 || sourceLength < n + n / 4
        || source->getNumSamples() < sourceLength)
        return false;

    position = startPosition < 0.0 ? 0.0 : std::min (startPosition, (double) (sourceLength - n - n / 4));
    gainLimited = false;

    const float gainDb = maxGainDb.load();
    maxGain = gainDb > -100.0f ? std::pow (10.0f, gainDb / 20.0f) : 0.0f;

    const int p = (int) position;
    float* scratch = activeBank->flat0.data();
    refRms[0] = flattenSegment (0, p, scratch, 0);
    prevPeakCount[0] = 0;
    refRms[1] = flattenSegment (std::min (1, sourceChannels() - 1), p, scratch, 0);
    prevPeakCount[1] = 0;

    const uint32_t derived = (startCounter + 2u) * 0x9E3779B9u;
    startCounter += 1u;
    if (userSeed != 0)
        seed = userSeed;
    else
    {
        seed = derived ^ (uint32_t) reinterpret_cast<uintptr_t> (this);
        if (seed == 0)
            seed = 0x12345678u;
    }
    hashSeed = seed * 0x85EBCA6Bu + 0x27D4EB2Fu;

    fundamental = darkenGrowth = darkenCandidate = 0.0f;
    prevStretchRatio = 1.0f;
    effectsActive = false;
    prevSnapAmount = 0.0f;

    frameCount = 0;
    gridBins = (float) (n * gridFraction.load());
    writePos.store (0, std::memory_order_release);
    readPos.store (0, std::memory_order_release);
    rampStart = 0;
    for (auto& tail : overlapTail)
        std::fill (tail.begin(), tail.end(), 0.0f);

    renderFrame (false);
    return true;
}

void SpectralVoice::setupReadPositions() noexcept
{
    travelStart = position;
    const double usable = (double) (sourceLength - fftSize / 4 - fftSize);
    travelEnd = std::min ((double) travel.load() * usable + position, usable);

    const double size = (double) sizeFactor.load();
    const double frames = (double) travelSeconds.load() * sampleRate * size / hopSize;
    travelStep = (travelEnd - travelStart) / std::max (frames, 1.0);

    travelling = true;
    jitterPerFrame = (float) (phaseJitter.load() / std::sqrt (size));
    frameSize = (float) size;
    advanceTravel();
}

void SpectralVoice::advanceTravel() noexcept
{
    if (! travelling || travelStep <= 0.0 || travelEnd <= travelStart)
        return;

    if (! gainLimited)
    {
        position += travelStep;
        if (position < travelEnd)
            return;
        position = travelEnd;
    }

    // Either the end of the travel, or the source became too quiet to be corrected: hold here.
    travelling = false;
}

void SpectralVoice::matchLevels (int p) noexcept
{
    rampSamples = fadeSamples.load();
    rampStartGain[0] = rampStartGain[1] = levelGain[0] = levelGain[1] = 1.0f;

    if (rampSamples > 0)
    {
        if (refRms[0] > tiny)
            levelGain[0] = std::clamp (rmsAt (0, p + rampSamples) / refRms[0], 0.05f, 1.5f);
        if (refRms[1] > tiny)
            levelGain[1] = std::clamp (rmsAt (std::min (1, sourceChannels() - 1), p + rampSamples) / refRms[1], 0.05f, 1.5f);
    }

    started.store (true, std::memory_order_release);
}

float SpectralVoice::flattenSegment (int channel, int segmentStart, float* out, int refPos) noexcept
{
    const int n = fftSize;
    const float* x = source->getReadPointer (std::clamp (channel, 0, sourceChannels() - 1)) + sourceOffset + segmentStart;
    const int blockLength = std::max (256, n / 16);
    const int blocks = n / blockLength;
    float* rms = activeBank->blockRms.data();

    for (int k = 0; k < blocks; ++k)
    {
        double sum = 0.0;
        const float* b = x + k * blockLength;
        for (int i = 0; i < blockLength; ++i)
            sum += (double) b[i] * (double) b[i];
        rms[k] = (float) std::sqrt (sum / blockLength);
    }

    const auto envelope = [rms, blocks, blockLength] (int i) noexcept
    {
        const float t = ((float) i + 0.5f) / (float) blockLength - 0.5f;
        int k = (int) std::floor (t);
        float fraction = t - (float) k;
        if (k < 0)
        {
            k = 0;
            fraction = 0.0f;
        }
        else if (k >= blocks - 1)
        {
            k = blocks - 2;
            fraction = 1.0f;
        }
        return rms[k] + (rms[k + 1] - rms[k]) * fraction;
    };

    const float ref = envelope (std::clamp (refPos, 0, n - 1));

    for (int i = 0; i < n; ++i)
    {
        const float env = envelope (i);
        const float g = env > tiny ? std::clamp (ref / env, 0.001f, 16.0f) : 1.0f;
        out[i] = x[i] * g;
    }
    return ref;
}

float SpectralVoice::rmsAt (int channel, int at) const noexcept
{
    if (source == nullptr || sourceChannels() < 1)
        return 0.0f;

    const int blockLength = std::max (256, fftSize / 16);
    const int p = std::clamp (at, 0, std::max (0, sourceLength - blockLength));
    const int count = std::min (blockLength, sourceLength - p);
    if (count <= 0)
        return 0.0f;

    const float* x = source->getReadPointer (std::clamp (channel, 0, sourceChannels() - 1)) + sourceOffset + p;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) x[i] * (double) x[i];
    return (float) std::sqrt (sum / blockLength);
}

bool SpectralVoice::needsFrames (int requested, int64_t ahead) const noexcept
{
    if (! started.load (std::memory_order_acquire) || fftBank == nullptr || source == nullptr
        || sourceLength < fftSize + fftSize / 4)
        return false;

    const int64_t buffered = writePos.load (std::memory_order_acquire) - readPos.load (std::memory_order_acquire);
    return buffered < ahead + std::max (requested, 0) && buffered + hopSize <= (int64_t) ringMask + 1;
}

//==============================================================================
FrameLevels SpectralVoice::analyseChannel (int c) noexcept
{
    auto& bank = *activeBank;
    const int n = fftSize;
    const float* w = bank.windows[(size_t) fftOrder].data();
    const int p = (int) position;
    const float* x = source->getReadPointer (c) + sourceOffset;
    float* flat = c == 0 ? bank.flat0.data() : bank.flat1.data();

    FrameLevels levels;
    levels.frameRef = flattenSegment (c, p, flat, frameCount > 0 ? n / 2 : 0);

    // Two real windows in one complex transform: the flattened window at the read position as the
    // real part, the plain window a quarter frame later as the imaginary part.
    auto* in = bank.fftIn.data();
    const float* later = x + p + pairOffset;
    double energy = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const float re = w[j] * flat[j];
        in[j] = { re, w[j] * later[j] };
        energy += (double) re * (double) re;
    }
    levels.inputEnergy = energy;

    bank.ffts[(size_t) fftOrder]->perform (in, bank.fftOut.data(), false);

    float* a = c == 0 ? bank.spectrum0.data() : bank.spectrum1.data();
    float* b = bank.pairSpectrum.data();
    const auto* out = bank.fftOut.data();
    for (int k = 0; k <= n / 2; ++k)
    {
        const auto X = out[k];
        const auto Y = out[(n - k) & (n - 1)];
        a[2 * k] = 0.5f * (X.real() + Y.real());
        a[2 * k + 1] = 0.5f * (X.imag() - Y.imag());
        b[2 * k] = 0.5f * (X.imag() + Y.imag());
        b[2 * k + 1] = -0.5f * (X.real() - Y.real());
    }

    levels.effectGain = processSpectrum (c, a, b);
    return levels;
}

float SpectralVoice::processSpectrum (int c, float* a, const float* b) noexcept
{
    auto& bank = *activeBank;
    const int n = fftSize;
    const int half = n / 2;
    const int quarter = n / 4;
    const float hop = (float) hopSize;
    float* mag = bank.magnitudes.data();

    float largest = 0.0f;
    for (int k = 0; k <= half; ++k)
    {
        mag[k] = std::sqrt (a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1]);
        largest = std::max (largest, mag[k]);
    }

    // Peaks: local maxima above a floor relative to the loudest bin.
    const int capacity = std::min (quarter + 1, bank.peakCapacity);
    const float threshold = std::max (1.0e-4f * largest, 1.0e-9f);
    int* peaks = bank.peakBins.data();
    int peakCount = 0;
    for (int k = 1; k < half && peakCount < capacity; ++k)
        if (mag[k] > mag[k - 1] && mag[k] >= mag[k + 1] && mag[k] > threshold)
            peaks[peakCount++] = k;

    // Regions of influence end after the lowest bin between neighbouring peaks.
    int* regionEnds = bank.regionEnds.data();
    for (int i = 0; i + 1 < peakCount; ++i)
    {
        int valley = peaks[i];
        for (int k = peaks[i] + 1; k < peaks[i + 1]; ++k)
            if (mag[k] < mag[valley])
                valley = k;
        regionEnds[i] = valley + 1;
    }
    if (peakCount > 0)
        regionEnds[peakCount - 1] = half + 1;

    const int prevCount = prevPeakCount[c];
    const int* prev = prevPeakBins[c].data();
    const float* prevPhase = prevPeakPhase[c].data();
    const uint32_t frame32 = (uint32_t) frameCount;
    const float binToOmega = twoPiF / (float) n;

    int cursor = 0;
    int regionStart = 0;
    for (int i = 0; i < peakCount; ++i)
    {
        const int o = peaks[i];
        const float phaseA = std::atan2 (a[2 * o + 1], a[2 * o]);
        const float phaseB = std::atan2 (b[2 * o + 1], b[2 * o]);

        // True frequency from the phase advance between the two windows a quarter frame apart.
        const float omega0 = binToOmega * (float) o;
        float deviation = phaseB - phaseA - (float) quarter * omega0;
        deviation -= twoPiF * std::round (deviation / twoPiF);
        const float omega = deviation / (float) quarter + omega0;
        const float u = omega / binToOmega;

        // Partner in the previous frame: within 2 bins, the nearer one, the lower on a tie.
        while (cursor < prevCount && prev[cursor] < o - 2)
            ++cursor;
        int matched = -1;
        if (cursor < prevCount && std::abs (prev[cursor] - o) <= 2)
            matched = cursor;
        if (cursor + 1 < prevCount && std::abs (prev[cursor + 1] - o) <= 2)
            if (matched < 0 || std::abs (prev[cursor + 1] - o) < std::abs (prev[matched] - o))
                matched = cursor + 1;

        float phase;
        if (matched >= 0)
            phase = prevPhase[matched] + hop * omega;
        else
            phase = frameCount > 0 ? phaseA + hop * omega : phaseA;

        if (effectsActive)
            mapPeakEffects (c, i, u, matched, phase);
        else
        {
            bank.peakShift[(size_t) i] = 0.0f;
            if (frameCount == 0)
                bank.twinPhase[(size_t) i] = twoPiF * uniform (((uint32_t) (int) u + 0x40000000u) ^ hashSeed);
        }

        if (jitterPerFrame > 0.0f && frameCount > 0)
            phase += smoothJitter (u, frame32, hashSeed) * piF * jitterPerFrame;

        phase = wrapPhase (phase);
        bank.peakPhase[(size_t) i] = phase;

        // Phase locking: the whole region turns by the peak's own rotation.
        const float cosPhase = std::cos (phase), sinPhase = std::sin (phase);
        const float ca = a[2 * o] / mag[o], sa = a[2 * o + 1] / mag[o];
        const float rc = cosPhase * ca + sinPhase * sa;
        const float rs = sinPhase * ca - cosPhase * sa;
        for (int k = regionStart; k < regionEnds[i]; ++k)
        {
            const float re = a[2 * k], im = a[2 * k + 1];
            a[2 * k] = re * rc - im * rs;
            a[2 * k + 1] = re * rs + im * rc;
        }
        regionStart = regionEnds[i];

        const float delta = (float) o - u;
        const float kernel = kernelAt (delta);
        bank.peakFreq[(size_t) i] = u;
        bank.peakAmp[(size_t) i] = (std::abs (delta) <= 0.75f && std::abs (kernel) > 0.001f) ? mag[o] / kernel : 0.0f;
        bank.peakCos[(size_t) i] = cosPhase;
        bank.peakSin[(size_t) i] = sinPhase;
    }

    float effectGain = 1.0f;
    if (cleanPartials.load (std::memory_order_relaxed) && frameCount > 0 && peakCount > 0)
    {
        // Partials are resynthesised as ideal kernels; the noise between them drops by 12 dB.
        uint8_t* covered = bank.covered.data();
        std::fill (covered, covered + half + 1, (uint8_t) 0);
        for (int i = 0; i < peakCount; ++i)
        {
            if (bank.peakAmp[(size_t) i] == 0.0f)
                continue;
            const float u = bank.peakFreq[(size_t) i];
            const int low = std::max (1, (int) std::ceil (u - 3.0f));
            const int high = std::min ((int) std::floor (u + 3.0f), half - 1);
            for (int k = low; k <= high; ++k)
                covered[k] = 1;
        }
        for (int k = 1; k < half; ++k)
        {
            const float weight = covered[k] != 0 ? 0.0f : 0.25f;
            a[2 * k] *= weight;
            a[2 * k + 1] *= weight;
        }

        if (effectsActive)
            effectGain = resynthesise (a, peakCount, true);
        else
            for (int i = 0; i < peakCount; ++i)
                if (bank.peakAmp[(size_t) i] != 0.0f)
                    addPartialKernel (a, half, bank.peakFreq[(size_t) i], peaks[i], bank.peakAmp[(size_t) i],
                                      bank.peakCos[(size_t) i], bank.peakSin[(size_t) i]);
    }
    else if (effectsActive && peakCount > 0)
    {
        effectGain = resynthesise (a, peakCount, false);
    }

    if (c == 0 && frameCount == 0)
    {
        // The capture's fundamental: the strongest clean partial of the first frame.
        fundamental = 0.0f;
        float strongest = -1.0f;
        for (int i = 0; i < peakCount; ++i)
            if (bank.peakAmp[(size_t) i] != 0.0f && mag[peaks[i]] > strongest)
            {
                strongest = mag[peaks[i]];
                fundamental = bank.peakFreq[(size_t) i];
            }

        darkenCandidate = 0.0f;
        if (fundamental > 0.0f)
        {
            const float lower = std::max ((float) (40.0 * n / sampleRate), fundamental / 4.0f);
            const float floorLevel = std::pow (10.0f, -1.2f) * strongest;
            for (int i = 0; i < peakCount; ++i)
            {
                const float u = bank.peakFreq[(size_t) i];
                if (bank.peakAmp[(size_t) i] != 0.0f && mag[peaks[i]] >= floorLevel && u >= lower && u <= fundamental)
                {
                    darkenCandidate = u;
                    break;
                }
            }
        }
    }

    std::copy (peaks, peaks + peakCount, prevPeakBins[c].begin());
    std::copy (bank.peakPhase.begin(), bank.peakPhase.begin() + peakCount, prevPeakPhase[c].begin());
    if (effectsActive || frameCount == 0)
        std::copy (bank.twinPhase.begin(), bank.twinPhase.begin() + peakCount, prevTwinPhase[c].begin());
    prevPeakCount[c] = peakCount;

    return effectGain;
}

void SpectralVoice::addPartialKernel (float* spectrum, int halfSize, float x, int peakBin, float amp, float re, float im) noexcept
{
    const int low = std::max (1, (int) std::ceil (x - 3.0f));
    const int high = std::min ((int) std::floor (x + 3.0f), halfSize - 1);
    for (int k = low; k <= high; ++k)
    {
        // The sign alternates with the distance to the peak's own bin, even for a moved partial.
        const float sign = ((k - peakBin) & 1) != 0 ? -1.0f : 1.0f;
        const float g = kernelAt ((float) k - x) * amp * sign;
        spectrum[2 * k] += g * re;
        spectrum[2 * k + 1] += g * im;
    }
}

//==============================================================================
void SpectralVoice::setupFrameEffects() noexcept
{
    effectsActive = false;
    stretchRatio = 1.0f;
    beatsCos = 1.0f;
    beatsSin = 0.0f;
    beatsRate = 0.0f;
    darkenSlope = 0.0f;
    snapAmount = 0.0f;
    sparkleAmount = 0.0f;
    // The amounts of BEATS, SNAP, SPARKLE, STRETCH and DARKEN are computed here from the second
    // frame on once the spectral effects are in; until then they stay at these neutral values.
}

void SpectralVoice::mapPeakEffects (int, int peak, float, int, float&) noexcept
{
    activeBank->peakShift[(size_t) peak] = 0.0f;
}

float SpectralVoice::resynthesise (float*, int, bool) noexcept
{
    return 1.0f;
}

void SpectralVoice::updateDarkenGrowth() noexcept {}

//==============================================================================
int64_t SpectralVoice::renderFrame (bool advance) noexcept
{
    auto& bank = *activeBank;
    const int n = fftSize;
    const int half = n / 2;

    setupFrameEffects();

    const bool stereo = sourceChannels() >= 2;
    const FrameLevels levels0 = analyseChannel (0);
    const FrameLevels levels1 = stereo ? analyseChannel (1) : FrameLevels {};

    // Both channels in one inverse transform: channel 0 as the real part, channel 1 as the
    // imaginary part. No DC, no Nyquist.
    auto* in = bank.fftIn.data();
    const float* a0 = bank.spectrum0.data();
    const float* a1 = bank.spectrum1.data();
    in[0] = {};
    in[half] = {};
    for (int k = 1; k < half; ++k)
    {
        const float re0 = a0[2 * k], im0 = a0[2 * k + 1];
        if (stereo)
        {
            const float re1 = a1[2 * k], im1 = a1[2 * k + 1];
            in[k] = { re0 - im1, im0 + re1 };
            in[n - k] = { re0 + im1, re1 - im0 };
        }
        else
        {
            in[k] = { re0, im0 };
            in[n - k] = { re0, -im0 };
        }
    }

    bank.ffts[(size_t) fftOrder]->perform (in, bank.fftOut.data(), true);

    const float* frame = reinterpret_cast<const float*> (bank.fftOut.data());
    overlapAdd (0, frame, 2, levels0, bank.flat0.data());
    if (stereo)
    {
        overlapAdd (1, frame + 1, 2, levels1, bank.flat1.data());
    }
    else
    {
        const int64_t start = writePos.load (std::memory_order_relaxed);
        for (int j = 0; j < half; ++j)
        {
            const auto i = (size_t) ((start + j) & ringMask);
            outRing[1][i] = outRing[0][i];
        }
        std::copy (overlapTail[0].begin(), overlapTail[0].begin() + half, overlapTail[1].begin());
    }

    // Publish the frame only once its samples are in the ring.
    writePos.store (writePos.load (std::memory_order_relaxed) + half, std::memory_order_release);

    prevStretchRatio = stretchRatio;
    prevSnapAmount = snapAmount;
    if (frameCount > 0)
        updateDarkenGrowth();
    ++frameCount;
    if (advance)
        advanceTravel();
    return frameCount;
}

void SpectralVoice::overlapAdd (int c, const float* y, int stride, const FrameLevels& levels, const float* flat) noexcept
{
    const int n = fftSize;
    const int half = n / 2;
    const float* w = activeBank->windows[(size_t) fftOrder].data();

    double outEnergy = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double v = y[stride * j];
        outEnergy += v * v;
    }
    const double outRms = std::sqrt (outEnergy / n);
    const double inRms = std::sqrt (levels.inputEnergy / n);

    // Hold the level the channel had at the handover, lifting a quieter frame by at most maxGain.
    const float want = refRms[c] / std::max (tiny, levels.frameRef);
    const float correction = std::min (want, maxGain);
    if (c == 0)
        gainLimited = want > maxGain;

    const float g = (float) (inRms / std::max (1.0e-9, outRms)) * correction * levels.effectGain;

    float* ring = outRing[c].data();
    float* tail = overlapTail[c].data();
    const int64_t start = writePos.load (std::memory_order_relaxed);

    if (frameCount > 0)
    {
        for (int j = 0; j < half; ++j)
            ring[(start + j) & ringMask] = g * y[stride * j] * w[j] + tail[j];
    }
    else
    {
        // No previous half frame: the captured sound itself fades out under the squared window
        // while the first synthesised frame rises.
        for (int j = 0; j < half; ++j)
            ring[(start + j) & ringMask] = g * y[stride * j] * w[j] + g * flat[j] * w[half + j] * w[half + j];
    }

    for (int j = 0; j < half; ++j)
        tail[j] = g * y[stride * (half + j)] * w[half + j];
}

void SpectralVoice::render (juce::AudioBuffer<float>& out, int numSamples, int maxAdvance) noexcept
{
    if (! started.load (std::memory_order_acquire) || fftBank == nullptr || source == nullptr
        || sourceLength < fftSize + fftSize / 4)
        return;

    int n = std::min (numSamples, ringMask + 1 - hopSize);
    if (n < 1)
        return;
    maxAdvance = std::min (maxAdvance, n);

    int64_t read = readPos.load (std::memory_order_relaxed);
    if (writePos.load (std::memory_order_acquire) - read < n)
    {
        // The ring ran short: compute the missing frames here rather than play a gap.
        if (tryLock())
        {
            activeBank = fftBank;
            while (writePos.load (std::memory_order_relaxed) - read < n)
                renderFrame (true);
            unlock();
        }
    }

    n = (int) std::min<int64_t> (n, writePos.load (std::memory_order_acquire) - read);
    const int advance = std::min (std::max (n, 0), maxAdvance);

    const int channels = std::min (2, out.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        float* dest = out.getWritePointer (c);
        const float* ring = outRing[c].data();
        for (int j = 0; j < n; ++j)
        {
            const int64_t at = read + j;
            const float x = ring[at & ringMask];
            if (at < (int64_t) rampStart + rampSamples)
            {
                const float shape = 0.5f - 0.5f * std::cos (piF * (float) (at - rampStart) / (float) std::max (1, rampSamples));
                dest[j] += (shape * (levelGain[c] - rampStartGain[c]) + rampStartGain[c]) * x;
            }
            else
            {
                dest[j] += levelGain[c] * x;
            }
        }
    }

    readPos.store (read + advance, std::memory_order_release);
}

bool SpectralVoice::workerPump (SpectralFftBank* bank) noexcept
{
    if (frameJob.load (std::memory_order_acquire) == 0)
        return false;

    int expected = lockFree;
    if (! lockWord.compare_exchange_strong (expected, lockedByWorker, std::memory_order_acquire))
        return false;

    bool computed = false;
    if (frameJob.load (std::memory_order_acquire) == 1)
    {
        const int requested = requestedSamples.load (std::memory_order_acquire);
        if (needsFrames (requested, fftSize))
        {
            activeBank = bank;
            renderFrame (true);
            computed = true;
        }
        if (! needsFrames (requested, fftSize))
        {
            int job = 1;
            frameJob.compare_exchange_strong (job, 0);
        }
    }

    unlock();
    return computed;
}
