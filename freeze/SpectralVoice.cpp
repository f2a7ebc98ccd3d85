#include "freeze/SpectralVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define FX_FREEZE_SSE2 1
#else
 #define FX_FREEZE_SSE2 0
#endif

namespace
{
constexpr float piF = 3.14159265358979f;
constexpr float twoPiF = 6.28318530717959f;
constexpr float tiny = 1.0e-9f;

//==============================================================================
// Scalar floor and ceiling for the few places that work one peak at a time (the lane maths is in
// SpectralVectorMath.h). Without SSE4.1 the compiler turns floor and ceil into library calls.
// Arguments stay far below 2^31.

/** x > y ? whenGreater : otherwise, without a branch. On a noisy spectrum these comparisons
    go either way at random, and a mispredicted branch costs more than both candidates. */
[[nodiscard]] inline float selectGreater (float x, float y, float whenGreater, float otherwise) noexcept
{
   #if FX_FREEZE_SSE2
    const __m128 mask = _mm_cmpgt_ss (_mm_set_ss (x), _mm_set_ss (y));
    return _mm_cvtss_f32 (_mm_or_ps (_mm_and_ps (mask, _mm_set_ss (whenGreater)), _mm_andnot_ps (mask, _mm_set_ss (otherwise))));
   #else
    return x > y ? whenGreater : otherwise;
   #endif
}

[[nodiscard]] inline float floorF (float x) noexcept
{
    const float t = (float) (int) x;
    return selectGreater (t, x, t - 1.0f, t);
}

[[nodiscard]] inline float ceilF (float x) noexcept
{
    const float t = (float) (int) x;
    return selectGreater (x, t, t + 1.0f, t);
}

/** Nearest integer, halves to even (as std::nearbyint in the default rounding mode). */
[[nodiscard]] inline int roundHalfEven (float x) noexcept
{
    const float f = floorF (x);
    const float rest = x - f;
    const int i = (int) f;
    const int up = (int) (rest > 0.5f) | ((int) (rest == 0.5f) & (i & 1));
    return i + up;
}

[[nodiscard]] float finiteClamp (float x, float low, float high, float fallback) noexcept
{
    return std::isfinite (x) ? std::clamp (x, low, high) : fallback;
}

/** Sum of squares of count samples `stride` apart, in double precision. Four partial sums keep
    the additions independent (one chain of dependent double additions is four times slower).
    With stride 2 the loads take eight floats at a time and so read x[2 * count - 1], the float
    after the last sample: the buffer must have it (SpectralFftBank's fftOut does). */
[[nodiscard]] inline double sumOfSquares (const float* x, int count, int stride) noexcept
{
    using D4 = double __attribute__ ((vector_size (32)));
    using F4 = float __attribute__ ((vector_size (16)));

    // Lane l of the vector sum is partial sum l of the scalar form: the same additions in the
    // same order, four at a time.
    D4 sums {};
    int j = 0;
    if (stride == 1)
        for (; j + 3 < count; j += 4)
        {
            F4 v;
            std::memcpy (&v, x + j, sizeof v);
            const D4 d = __builtin_convertvector (v, D4);
            sums += d * d;
        }
    else if (stride == 2)
        for (; j + 3 < count; j += 4)
        {
            spectral::F8 pairs = spectral::load (x + 2 * j);
            const F4 v = __builtin_shufflevector (pairs, pairs, 0, 2, 4, 6);
            const D4 d = __builtin_convertvector (v, D4);
            sums += d * d;
        }
    double s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3];
    for (; j + 3 < count; j += 4)
    {
        const double a = x[stride * j], b = x[stride * (j + 1)], c = x[stride * (j + 2)], d = x[stride * (j + 3)];
        s0 += a * a;
        s1 += b * b;
        s2 += c * c;
        s3 += d * d;
    }
    for (; j < count; ++j)
        s0 += (double) x[stride * j] * x[stride * j];
    return (s0 + s1) + (s2 + s3);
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

    return tryLockUntil (lockDeadlineMs > 0.0 ? lockDeadlineMs : juce::Time::getMillisecondCounterHiRes() + lockTimeoutMs);
}

bool SpectralVoice::tryLockUntil (double deadlineMs) noexcept
{
    for (;;)
    {
        int expected = lockFree;
        if (lockWord.compare_exchange_strong (expected, lockedByAudio, std::memory_order_acquire))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > deadlineMs)
        {
            lockTimeouts.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        // A worker holds the voice for one frame at most; yield rather than spin so that it can
        // finish on this core if it has to.
        std::this_thread::yield();
    }
}

bool SpectralVoice::start (double startPosition, uint32_t newSeed) noexcept
{
    userSeed = newSeed;
    started.store (false, std::memory_order_release);

    bool result = false;
    if (tryLock())
    {
        const juce::ScopedNoDenormals noDenormals;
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

FX_SPECTRAL_CLONES float SpectralVoice::flattenSegment (int channel, int segmentStart, float* out, int refPos) noexcept
{
    const int n = fftSize;
    const float* x = source->getReadPointer (std::clamp (channel, 0, sourceChannels() - 1)) + sourceOffset + segmentStart;
    const int blockLength = std::max (256, n / 16);
    const int blocks = n / blockLength;
    float* rms = activeBank->blockRms.data();

    for (int k = 0; k < blocks; ++k)
        rms[k] = (float) std::sqrt (sumOfSquares (x + k * blockLength, blockLength, 1) / blockLength);

    // The level envelope runs linearly between the block centres and holds the first and last
    // block's level beyond them.
    const float length = (float) blockLength;
    const auto envelope = [rms, blocks, length] (int i) noexcept
    {
        const float t = ((float) i + 0.5f) / length - 0.5f;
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
    const auto flatten = [x, out, ref] (int from, int to, float r0, float r1, float k, float len) noexcept
    {
        int i = from;
        for (; i + spectral::lanes <= to; i += spectral::lanes)
        {
            using namespace spectral;
            const F8 fraction = (toFloat (I8 { 0, 1, 2, 3, 4, 5, 6, 7 } + i) + 0.5f) / len - 0.5f - k;
            const F8 env = r0 + (r1 - r0) * fraction;
            const F8 g = select (env > tiny, clamp (ref / env, splat (0.001f), splat (16.0f)), splat (1.0f));
            store (out + i, load (x + i) * g);
        }
        for (; i < to; ++i)
        {
            const float fraction = ((float) i + 0.5f) / len - 0.5f - k;
            const float env = r0 + (r1 - r0) * fraction;
            const float g = env > tiny ? std::clamp (ref / env, 0.001f, 16.0f) : 1.0f;
            out[i] = x[i] * g;
        }
    };

    // Segment k covers the samples whose envelope position lies in k..k+1: from k L + L/2 on.
    const int halfBlock = blockLength / 2;
    flatten (0, halfBlock, rms[0], rms[0], 0.0f, length);
    for (int k = 0; k < blocks - 1; ++k)
        flatten (k * blockLength + halfBlock, (k + 1) * blockLength + halfBlock, rms[k], rms[k + 1], (float) k, length);
    const float last = rms[blocks - 1];
    flatten ((blocks - 1) * blockLength + halfBlock, n, last, last, 0.0f, length);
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
    return (float) std::sqrt (sumOfSquares (x, count, 1) / blockLength);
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
FX_SPECTRAL_CLONES FrameLevels SpectralVoice::analyseChannel (int c) noexcept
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
    for (int j = 0; j < n; ++j)
        in[j] = { w[j] * flat[j], w[j] * later[j] };
    levels.inputEnergy = sumOfSquares (reinterpret_cast<const float*> (in), n, 2);

    bank.ffts[(size_t) fftOrder]->perform (in, bank.fftOut.data(), false);

    float* a = c == 0 ? bank.spectrum0.data() : bank.spectrum1.data();
    float* b = bank.pairSpectrum.data();
    const auto* out = bank.fftOut.data();
    const float* outFloats = reinterpret_cast<const float*> (out);
    int k = 0;
    {
        // Bins k..k+3 against their mirrors n-k-3..n-k, read as one block and reversed.
        using namespace spectral;
        const F8 conjugate { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
        const F8 halves { 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f };
        a[0] = 0.5f * (out[0].real() + out[0].real());
        a[1] = 0.5f * (out[0].imag() - out[0].imag());
        b[0] = 0.5f * (out[0].imag() + out[0].imag());
        b[1] = -0.5f * (out[0].real() - out[0].real());
        for (k = 1; k + 3 <= n / 2; k += 4)
        {
            const F8 X = load (outFloats + 2 * k);
            const F8 mirror = load (outFloats + 2 * (n - k - 3));
            const F8 Y = __builtin_shufflevector (mirror, mirror, 6, 7, 4, 5, 2, 3, 0, 1);
            store (a + 2 * k, 0.5f * (X + Y * conjugate));
            const F8 Xs = __builtin_shufflevector (X, X, 1, 0, 3, 2, 5, 4, 7, 6);
            const F8 Ys = __builtin_shufflevector (Y, Y, 1, 0, 3, 2, 5, 4, 7, 6);
            store (b + 2 * k, halves * (Xs + Ys * conjugate));
        }
    }
    for (; k <= n / 2; ++k)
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

namespace
{
using spectral::F8;
using spectral::I8;
using spectral::U8;

/** Eight lanes of a per-peak int array, read as bin indices. */
FX_SPECTRAL_INLINE I8 loadBins (const int* p) noexcept { return spectral::loadI (reinterpret_cast<const int32_t*> (p)); }

/** Gathers the complex bins `bins` of an interleaved half spectrum. */
FX_SPECTRAL_INLINE void gatherComplex (const float* spectrum, I8 bins, F8& re, F8& im) noexcept
{
    for (int l = 0; l < spectral::lanes; ++l)
    {
        re[l] = spectrum[2 * bins[l]];
        im[l] = spectrum[2 * bins[l] + 1];
    }
}

FX_SPECTRAL_INLINE F8 gather (const float* x, I8 index) noexcept
{
    F8 v;
    for (int l = 0; l < spectral::lanes; ++l)
        v[l] = x[index[l]];
    return v;
}

/** Main lobe of the square-root Hann window's transform at a distance of delta bins. */
FX_SPECTRAL_INLINE F8 kernelAt (F8 delta) noexcept
{
    const F8 d = 1.0f - 4.0f * delta * delta;
    return spectral::select (spectral::abs (d) < 0.001f, spectral::splat (piF / 4.0f), spectral::cosPi (delta) / d);
}

/** The smooth value at fractional bins of the per-bin phase-jitter stream, clamped to -1..1. */
FX_SPECTRAL_INLINE F8 smoothJitter (F8 freqBins, uint32_t frame, uint32_t hashSeed) noexcept
{
    const F8 k = spectral::floor (freqBins);
    const F8 x = freqBins - k;
    const U8 bin = (U8) spectral::truncateToInt (k);
    const uint32_t salt = (frame * 0x27D4EB2Fu) ^ hashSeed ^ 0x50000000u;
    const F8 v0 = spectral::signedUniform ((bin * 0xC2B2AE3Du) ^ salt);
    const F8 v1 = spectral::signedUniform (((bin + 1u) * 0xC2B2AE3Du) ^ salt);
    const F8 v = (v0 * (1.0f - x) + v1 * x) / spectral::sqrt ((1.0f - x) * (1.0f - x) + x * x);
    return spectral::clamp (v, spectral::splat (-1.0f), spectral::splat (1.0f));
}

/** The weights of eight ideal partials at frequencies x (bins) with unit amplitude: each covers
    bins low..low + count - 1 (at most seven, none when no bin lies inside 1..halfSize - 1), and
    weights[8 lane + j] is the weight of bin low + j (0 from j = count on).

    The sign alternates with the distance to the peak's own bin, even for a moved partial.
    cos(pi (k - x)) alternates from bin to bin as well, so their product is the same for every
    bin of the kernel: one cosine per partial instead of one per bin. */
struct KernelBatch
{
    I8 low, count;
    float weights[8 * spectral::lanes];

    FX_SPECTRAL_INLINE void compute (F8 x, I8 peakBin, int halfSize) noexcept
    {
        using namespace spectral;
        low = truncateToInt (ceil (x - 3.0f));
        low = selectI (low < 1, splatI (1), low);
        I8 high = truncateToInt (floor (x + 3.0f));
        high = selectI (high > halfSize - 1, splatI (halfSize - 1), high);
        count = high - low + 1;
        count = selectI (count < 0, I8 {}, selectI (count > 7, splatI (7), count));

        const F8 lowSign = toFloat (1 - 2 * ((low - peakBin) & 1));
        const F8 first = toFloat (low) - x;
        const F8 numerator = lowSign * spectral::cosPi (first);
        const F8 centre = lowSign * (piF / 4.0f);
        F8 row[8];
        for (int j = 0; j < 7; ++j)
        {
            const F8 delta = first + (float) j;
            const F8 d = 1.0f - 4.0f * delta * delta;
            // At the pole the quotient is replaced below; dividing by the tiny (or zero) d
            // first does no harm.
            const I8 nearPole = spectral::abs (d) < 0.001f;
            const F8 q = numerator / d;
            row[j] = select (toIntLanes (j) < count, select (nearPole, (j & 1) != 0 ? -centre : centre, q), F8 {});
        }
        row[7] = F8 {};
        transposeInto (row, weights);
    }

    /** Adds lane l's partial, scaled by amp and turned to (re, im), into an interleaved spectrum
        that has room for eight bins from the partial's lowest. */
    FX_SPECTRAL_INLINE void add (float* spectrum, int l, float amp, float re, float im) const noexcept
    {
        using namespace spectral;
        if (count[l] == 0)
            return;
        const float ar = amp * re, ai = amp * im;
        const F8 factors { ar, ai, ar, ai, ar, ai, ar, ai };
        const F8 w = load (weights + 8 * l);
        float* at = spectrum + 2 * low[l];
        store (at, load (at) + __builtin_shufflevector (w, w, 0, 0, 1, 1, 2, 2, 3, 3) * factors);
        store (at + 8, load (at + 8) + __builtin_shufflevector (w, w, 4, 4, 5, 5, 6, 6, 7, 7) * factors);
    }

    /** Drops the lanes whose mask is false. */
    FX_SPECTRAL_INLINE void keepOnly (I8 mask) noexcept { count &= mask; }

private:
    static FX_SPECTRAL_INLINE I8 toIntLanes (int j) noexcept { return spectral::splatI (j); }

    /** Rows of bins (one lane per partial) to eight weights per partial. */
    static FX_SPECTRAL_INLINE void transposeInto (const F8* r, float* out) noexcept
    {
        const F8 t0 = __builtin_shufflevector (r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t1 = __builtin_shufflevector (r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 t2 = __builtin_shufflevector (r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t3 = __builtin_shufflevector (r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 t4 = __builtin_shufflevector (r[4], r[5], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t5 = __builtin_shufflevector (r[4], r[5], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 t6 = __builtin_shufflevector (r[6], r[7], 0, 8, 1, 9, 4, 12, 5, 13);
        const F8 t7 = __builtin_shufflevector (r[6], r[7], 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 s0 = __builtin_shufflevector (t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 s1 = __builtin_shufflevector (t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 s2 = __builtin_shufflevector (t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 s3 = __builtin_shufflevector (t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 s4 = __builtin_shufflevector (t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 s5 = __builtin_shufflevector (t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 s6 = __builtin_shufflevector (t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 s7 = __builtin_shufflevector (t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
        spectral::store (out + 0, __builtin_shufflevector (s0, s4, 0, 1, 2, 3, 8, 9, 10, 11));
        spectral::store (out + 8, __builtin_shufflevector (s1, s5, 0, 1, 2, 3, 8, 9, 10, 11));
        spectral::store (out + 16, __builtin_shufflevector (s2, s6, 0, 1, 2, 3, 8, 9, 10, 11));
        spectral::store (out + 24, __builtin_shufflevector (s3, s7, 0, 1, 2, 3, 8, 9, 10, 11));
        spectral::store (out + 32, __builtin_shufflevector (s0, s4, 4, 5, 6, 7, 12, 13, 14, 15));
        spectral::store (out + 40, __builtin_shufflevector (s1, s5, 4, 5, 6, 7, 12, 13, 14, 15));
        spectral::store (out + 48, __builtin_shufflevector (s2, s6, 4, 5, 6, 7, 12, 13, 14, 15));
        spectral::store (out + 56, __builtin_shufflevector (s3, s7, 4, 5, 6, 7, 12, 13, 14, 15));
    }
};

/** The valid lanes of a batch that starts at peak `first` of `count`. */
FX_SPECTRAL_INLINE I8 lanesBelow (int first, int count) noexcept
{
    const I8 index = I8 { 0, 1, 2, 3, 4, 5, 6, 7 } + first;
    return index < count;
}
} // namespace

FX_SPECTRAL_CLONES float SpectralVoice::processSpectrum (int c, float* a, const float* b) noexcept
{
    using namespace spectral;
    auto& bank = *activeBank;
    const int n = fftSize;
    const int half = n / 2;
    const int quarter = n / 4;
    float* mag = bank.magnitudes.data();

    float largest = 0.0f;
    int bin = 0;
   #if FX_FREEZE_SSE2
    // Four bins at a time; std::sqrt stays a scalar call (errno), _mm_sqrt_ps rounds the same.
    {
        __m128 largest4 = _mm_setzero_ps();
        for (; bin + 3 <= half; bin += 4)
        {
            const __m128 v0 = _mm_loadu_ps (a + 2 * bin), v1 = _mm_loadu_ps (a + 2 * bin + 4);
            const __m128 re = _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (3, 1, 3, 1));
            const __m128 m = _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im)));
            _mm_storeu_ps (mag + bin, m);
            largest4 = _mm_max_ps (m, largest4);
        }
        float lanes4[4];
        _mm_storeu_ps (lanes4, largest4);
        for (const float lane : lanes4)
            largest = std::max (largest, lane);
    }
   #endif
    for (; bin <= half; ++bin)
    {
        mag[bin] = std::sqrt (a[2 * bin] * a[2 * bin] + a[2 * bin + 1] * a[2 * bin + 1]);
        largest = std::max (largest, mag[bin]);
    }

    // Peaks: local maxima above a floor relative to the loudest bin, in ascending order, found
    // eight bins at a time and packed into the list through a table of masks.
    const int capacity = std::min (quarter + 1, bank.peakCapacity);
    const float threshold = std::max (1.0e-4f * largest, 1.0e-9f);
    int* peaks = bank.peakBins.data();
    int* regionEnds = bank.regionEnds.data();
    int peakCount = 0;
    const I8 laneNumbers { 0, 1, 2, 3, 4, 5, 6, 7 };
    for (int k = 1; k < half && peakCount < capacity; k += lanes)
    {
        const F8 m = load (mag + k);
        const I8 isPeak = (m > load (mag + k - 1)) & (m >= load (mag + k + 1)) & (m > threshold) & (laneNumbers + k < half);
        const int bits = bitMask (isPeak);
        using Index8 = int8_t __attribute__ ((vector_size (8)));
        Index8 packed;
        std::memcpy (&packed, laneCompress.index[bits], sizeof packed);
        storeI (reinterpret_cast<int32_t*> (peaks + peakCount), __builtin_convertvector (packed, I8) + k);
        peakCount += laneCompress.count[bits];
    }
    peakCount = std::min (peakCount, capacity);   // the rest of the spectrum is not searched

    // Regions: a region ends after the lowest bin between its peak and the next one (the first
    // on ties), looked for eight bins at a time.
    for (int i = 0; i + 1 < peakCount; ++i)
    {
        const int from = peaks[i], to = peaks[i + 1];
        float lowest = std::numeric_limits<float>::infinity();
        int valley = from;
        for (int k = from; k < to; k += lanes)
        {
            const F8 v = select (laneNumbers + k < to, load (mag + k), splat (std::numeric_limits<float>::infinity()));
            const float least = minimum (v);
            if (least < lowest)
            {
                lowest = least;
                valley = k + __builtin_ctz ((unsigned) bitMask (v == least));
            }
        }
        regionEnds[i] = valley + 1;
    }
    if (peakCount > 0)
        regionEnds[peakCount - 1] = half + 1;
    // Lanes past the last peak read bin 0, and a list ends at its first 0 for whoever reads it.
    std::fill (peaks + peakCount, peaks + peakCount + lanes, 0);

    float* freq = bank.peakFreq.data();
    float* amp = bank.peakAmp.data();
    float* phase = bank.peakPhase.data();
    float* advance = bank.peakAdvance.data();
    float* analysisPhase = bank.peakAnalysisPhase.data();

    // True frequency from the phase advance between the two windows a quarter frame apart: the
    // angle of B conj(A), less what the bin's own frequency advances over N/4 samples (o x pi/2,
    // taken modulo 2 pi exactly). One hop of N/2 samples then advances the phase by pi u: pi o
    // (modulo 2 pi) plus twice the deviation, free of the rounding that pi u would carry.
    for (int i = 0; i < peakCount; i += lanes)
    {
        const I8 o = loadBins (peaks + i);
        F8 ar, ai, br, bi;
        gatherComplex (a, o, ar, ai);
        gatherComplex (b, o, br, bi);

        F8 deviation = spectral::atan2 (bi * ar - br * ai, br * ar + bi * ai) - (0.5f * piF) * toFloat (o & 3);
        deviation -= twoPiF * spectral::round (deviation * (1.0f / twoPiF));
        const F8 u = toFloat (o) + deviation * (2.0f / piF);
        store (freq + i, u);
        store (advance + i, select ((o & 1) != 0, splat (piF), F8 {}) + 2.0f * deviation);
        store (analysisPhase + i, spectral::atan2 (ai, ar));

        // The ideal partial's amplitude; a peak too far from its bin is treated as noise.
        const F8 delta = toFloat (o) - u;
        const F8 kernel = kernelAt (delta);
        const I8 clean = (spectral::abs (delta) <= 0.75f) & (spectral::abs (kernel) > 0.001f);
        store (amp + i, select (clean, gather (mag, o) / kernel, F8 {}));
    }

    // Partner in the previous frame: within 2 bins, the nearer one, the lower on a tie. The
    // matched peak continues its partner's phase; a new one starts from its own.
    const int prevCount = prevPeakCount[c];
    const int* prev = prevPeakBins[c].data();
    const float* prevPhase = prevPeakPhase[c].data();
    const float* prevTwin = prevTwinPhase[c].data();
    int* match = bank.peakMatch.data();
    float* twin = bank.twinPhase.data();
    {
        // Previous peaks are never adjacent, so of those within 2 bins the cursor rule (the
        // first two at or above o - 2, the nearer, the lower on a tie) takes the nearest, the
        // lower on a tie: looked up by bin, in the order 0, -1, +1, -2, +2.
        int* peakAt = bank.prevPeakAt.data() + 2;   // -1 where the previous frame had no peak
        for (int t = 0; t < prevCount; ++t)
            peakAt[prev[t]] = t;

        const bool continued = frameCount > 0;
        for (int i = 0; i < peakCount; i += lanes)
        {
            const I8 o = loadBins (peaks + i);
            I8 t {};
            for (const int offset : { 0, -1, 1, -2, 2 })
            {
                I8 found;
                for (int l = 0; l < lanes; ++l)
                    found[l] = peakAt[o[l] + offset];
                t = offset == 0 ? found : selectI (t < 0, found, t);
            }
            storeI (reinterpret_cast<int32_t*> (match + i), t);

            const I8 matched = t >= 0;
            const I8 partner = selectI (matched, t, I8 {});
            const F8 adv = load (advance + i);
            const F8 own = continued ? load (analysisPhase + i) + adv : load (analysisPhase + i);
            store (phase + i, select (matched, gather (prevPhase, partner) + adv, own));
            store (twin + i, select (matched, gather (prevTwin, partner), load (twin + i)));
        }

        for (int t = 0; t < prevCount; ++t)
            peakAt[prev[t]] = -1;
    }

    // Effects, jitter and the synthesis phase, eight peaks at a time; then every region turns by
    // its peak's own rotation (phase locking).
    const uint32_t frame32 = (uint32_t) frameCount;
    const bool jitter = jitterPerFrame > 0.0f && frameCount > 0;
    float* cosines = bank.peakCos.data();
    float* sines = bank.peakSin.data();
    float* rotationCos = bank.rotationCos.data();
    float* rotationSin = bank.rotationSin.data();
    int regionStart = 0;
    for (int i = 0; i < peakCount; i += lanes)
    {
        const F8 u = load (freq + i);
        F8 phi = load (phase + i);

        if (effectsActive)
            mapPeakEffects (i, phi);
        else
        {
            store (bank.peakShift.data() + i, F8 {});
            if (frameCount == 0)
                store (twin + i, twoPiF * spectral::uniform (((U8) truncateToInt (u) + 0x40000000u) ^ hashSeed));
        }

        if (jitter)
            phi += smoothJitter (u, frame32, hashSeed) * piF * jitterPerFrame;

        phi = spectral::wrapPhase (phi);
        store (phase + i, phi);

        const I8 o = loadBins (peaks + i);
        F8 ar, ai;
        gatherComplex (a, o, ar, ai);
        const F8 m = gather (mag, o);
        const F8 cosPhase = spectral::cosPi (phi * (1.0f / piF)), sinPhase = spectral::sinPi (phi * (1.0f / piF));
        store (cosines + i, cosPhase);
        store (sines + i, sinPhase);
        const F8 ca = ar / m, sa = ai / m;
        const F8 rc = cosPhase * ca + sinPhase * sa;
        const F8 rs = sinPhase * ca - cosPhase * sa;

        // Every bin of a region gets its peak's rotation: filled four bins at a time, a later
        // region overwriting what an earlier one wrote past its end.
        const int last = std::min (lanes, peakCount - i);
        for (int l = 0; l < last; ++l)
        {
            const int end = regionEnds[i + l];
            const F8 c8 = splat (rc[l]), s8 = splat (rs[l]);
            for (int k = regionStart; k < end; k += 4)
            {
                store (rotationCos + 2 * k, c8);
                store (rotationSin + 2 * k, s8);
            }
            regionStart = end;
        }
    }

    // Phase locking: (re, im) x (c, s) for every bin, as re c - im s and re s + im c.
    if (peakCount > 0)
    {
        const F8 sign { -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f };
        int k = 0;
        for (; k + 3 <= half; k += 4)
        {
            const F8 x = load (a + 2 * k);
            const F8 swapped = __builtin_shufflevector (x, x, 1, 0, 3, 2, 5, 4, 7, 6);
            store (a + 2 * k, x * load (rotationCos + 2 * k) + sign * (swapped * load (rotationSin + 2 * k)));
        }
        for (; k <= half; ++k)
        {
            const float re = a[2 * k], im = a[2 * k + 1], c0 = rotationCos[2 * k], s0 = rotationSin[2 * k];
            a[2 * k] = re * c0 - im * s0;
            a[2 * k + 1] = re * s0 + im * c0;
        }
    }

    float effectGain = 1.0f;
    if (cleanPartials.load (std::memory_order_relaxed) && frameCount > 0 && peakCount > 0)
    {
        // Partials are resynthesised as ideal kernels; the noise between them drops by 12 dB.
        uint8_t* covered = bank.covered.data();
        std::fill (covered, covered + half + 1, (uint8_t) 0);
        for (int i = 0; i < peakCount; ++i)
        {
            if (amp[i] == 0.0f)
                continue;
            const float u = freq[i];
            const int low = std::max (1, (int) ceilF (u - 3.0f));
            const int high = std::min ((int) floorF (u + 3.0f), half - 1);
            if (high < low)
                continue;
            // At most seven bins: one eight-byte OR (the array has room past its end).
            const uint64_t ones = 0x0101010101010101ull >> (8 * (8 - std::min (high - low + 1, 8)));
            uint64_t word;
            std::memcpy (&word, covered + low, sizeof word);
            word |= ones;
            std::memcpy (covered + low, &word, sizeof word);
        }
        int k = 1;
        for (; k + 8 <= half; k += 8)
        {
            // Eight bins, each mark twice (re, im).
            using Bytes = uint8_t __attribute__ ((vector_size (8)));
            Bytes marks;
            std::memcpy (&marks, covered + k, sizeof marks);
            const I8 low = __builtin_convertvector (__builtin_shufflevector (marks, marks, 0, 0, 1, 1, 2, 2, 3, 3), I8);
            const I8 high = __builtin_convertvector (__builtin_shufflevector (marks, marks, 4, 4, 5, 5, 6, 6, 7, 7), I8);
            store (a + 2 * k, load (a + 2 * k) * select (low != 0, F8 {}, splat (0.25f)));
            store (a + 2 * k + 8, load (a + 2 * k + 8) * select (high != 0, F8 {}, splat (0.25f)));
        }
        for (; k < half; ++k)
        {
            const float weight = covered[k] != 0 ? 0.0f : 0.25f;
            a[2 * k] *= weight;
            a[2 * k + 1] *= weight;
        }

        if (effectsActive)
            effectGain = resynthesise (a, peakCount, true);
        else
            addCleanPartials (a, peakCount);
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
            if (amp[i] != 0.0f && mag[peaks[i]] > strongest)
            {
                strongest = mag[peaks[i]];
                fundamental = freq[i];
            }

        darkenCandidate = 0.0f;
        if (fundamental > 0.0f)
        {
            const float lower = std::max ((float) (40.0 * n / sampleRate), fundamental / 4.0f);
            const float floorLevel = std::pow (10.0f, -1.2f) * strongest;
            for (int i = 0; i < peakCount; ++i)
            {
                const float u = freq[i];
                if (amp[i] != 0.0f && mag[peaks[i]] >= floorLevel && u >= lower && u <= fundamental)
                {
                    darkenCandidate = u;
                    break;
                }
            }
        }
    }

    std::copy (peaks, peaks + peakCount, prevPeakBins[c].begin());
    std::copy (phase, phase + peakCount, prevPeakPhase[c].begin());
    if (effectsActive || frameCount == 0)
        std::copy (twin, twin + peakCount, prevTwinPhase[c].begin());
    prevPeakCount[c] = peakCount;

    return effectGain;
}

void SpectralVoice::addPartialKernel (float* spectrum, int halfSize, float x, int peakBin, float amp, float re, float im) noexcept
{
    KernelBatch kernels;
    kernels.compute (spectral::splat (x), spectral::splatI (peakBin), halfSize);
    kernels.add (spectrum, 0, amp, re, im);
}

FX_SPECTRAL_CLONES void SpectralVoice::addCleanPartials (float* x, int peakCount) noexcept
{
    auto& bank = *activeBank;
    const int half = fftSize / 2;
    const float* amp = bank.peakAmp.data();

    for (int i = 0; i < peakCount; i += spectral::lanes)
    {
        KernelBatch kernels;
        kernels.compute (spectral::load (bank.peakFreq.data() + i), loadBins (bank.peakBins.data() + i), half);
        const int last = std::min (spectral::lanes, peakCount - i);
        for (int l = 0; l < last; ++l)
            if (amp[i + l] != 0.0f)
                kernels.add (x, l, amp[i + l], bank.peakCos[(size_t) (i + l)], bank.peakSin[(size_t) (i + l)]);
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

    // The first frame is the plain captured sound; it also finds the fundamental the effects use.
    if (frameCount == 0)
        return;

    const int n = fftSize;
    const double framesPerSecond = std::max (1.0, sampleRate * (double) frameSize / (double) hopSize);
    const float e = (float) std::min (1.0, (double) frameCount / framesPerSecond);

    const float stretchControl = stretch.load (std::memory_order_relaxed);
    if (stretchControl != 0.0f && fundamental > 0.0f)
        stretchRatio = (std::exp2 (stretchControl / 4.0f) - 1.0f) * e + 1.0f;

    const float beatsControl = beats.load (std::memory_order_relaxed);
    const float beatsAmpControl = beatsAmp.load (std::memory_order_relaxed);
    if (beatsAmpControl > 0.0f && beatsControl > 0.0f)
    {
        beatsRate = (float) (beatsControl * 6.0 / ((sampleRate / n) * (double) frameSize));
        const float theta = e * piF * 0.25f * beatsAmpControl;
        beatsCos = std::cos (theta);
        beatsSin = std::sin (theta);
    }

    darkenSlope = darken.load (std::memory_order_relaxed) * 1.73f * e + darkenGrowth;
    darkenRef = darkenCandidate > 1.0f ? darkenCandidate
                                       : (fundamental > 1.0f ? fundamental : (float) (100.0 * n / sampleRate));

    if (fundamental > 0.0f && gridBins > 0.0f)
        snapPeriod = fundamental / std::max (1.0f, std::round (fundamental / gridBins));
    else if (fundamental > 0.0f)
        snapPeriod = fundamental;
    else
        snapPeriod = gridBins;
    const float snapControl = snap.load (std::memory_order_relaxed);
    if (snapPeriod > 0.0f && snapControl > 0.0f)
        snapAmount = snapControl * e;

    sparkleAmount = sparkle.load (std::memory_order_relaxed) * e;
    sparkleComp[0] = sparkleComp[1] = 0.0f;
    if (sparkleAmount > 0.0f)
    {
        // The mean power in dB of the SPARKLE gain, so that a sparkling tail keeps its level.
        for (int i = 0; i < 2; ++i)
        {
            const double v = sparkleAmount * (i == 0 ? 1.0 : 0.3);
            double sum = 0.0;
            for (int j = 0; j < 32; ++j)
            {
                const double cj = (j + 0.5) / 32.0;
                sum += (std::pow (10.0, 8.0 * v * cj / 10.0) + std::pow (10.0, -24.0 * v * cj / 10.0)) * cj;
            }
            sparkleComp[i] = (float) (10.0 * std::log10 (sum / 32.0));
        }
    }

    sparkleTime = (float) ((double) frameCount * hopSize / ((double) frameSize * sampleRate));

    effectsActive = stretchRatio != 1.0f || prevStretchRatio != 1.0f || beatsSin > 0.0f || beatsRate > 0.0f
                    || darkenSlope > 0.0f || snapAmount > 0.0f || prevSnapAmount > 0.0f || sparkleAmount > 0.0f;

    // The fundamental as SNAP maps it, now and on the previous frame: the centre of STRETCH
    // while both are on. Constant for the frame.
    snapFundamental = snapToHarmonic (fundamental, snapAmount);
    prevSnapFundamental = snapToHarmonic (fundamental, prevSnapAmount);
}

float SpectralVoice::snapToHarmonic (float f, float amount) const noexcept
{
    return snapToHarmonic (spectral::splat (f), amount)[0];
}

FX_SPECTRAL_INLINE spectral::F8 SpectralVoice::snapToHarmonic (spectral::F8 f, float amount) const noexcept
{
    using namespace spectral;
    if (amount <= 0.0f || snapPeriod <= 0.0f)
        return f;

    // Partials below half the period, and those 100 cents or more from the nearest harmonic,
    // are not moved.
    const F8 x = f / snapPeriod;
    const F8 k = max (round (x), splat (1.0f));
    const F8 target = k * snapPeriod;
    const F8 cents = abs (1200.0f * spectral::log2 (f / target));
    const I8 moved = (f > 0.0f) & (x > 0.5f) & (cents < 100.0f);

    F8 pull = select (cents <= 50.0f, splat (1.0f), 0.5f + 0.5f * spectral::cosPi ((cents - 50.0f) / 50.0f));
    const F8 off = abs (x - k);
    pull = select (off > 0.4f, pull * (0.5f + 0.5f * spectral::cosPi ((off - 0.4f) / 0.1f)), pull);
    pull = select (x < 0.75f, pull * ((x - 0.5f) * 4.0f), pull);

    return select (moved, f + amount * 0.5f * pull * (target - f), f);
}

FX_SPECTRAL_INLINE spectral::F8 SpectralVoice::binRandomSign (spectral::I8 bin) const noexcept
{
    using namespace spectral;
    const U8 k = (U8) bin;
    const F8 size = 0.4f + 0.6f * spectral::uniform ((2u * k + 1u) ^ hashSeed);
    return select (spectral::uniform ((2u * k) ^ hashSeed) < 0.5f, -size, size);
}

FX_SPECTRAL_INLINE spectral::F8 SpectralVoice::twinkle (spectral::I8 bin) const noexcept
{
    using namespace spectral;
    const U8 k = (U8) bin;
    const F8 d = spectral::uniform ((k + 0x20000000u) ^ hashSeed) + sparkleTime / 0.2f;
    const F8 m = floor (d);
    const U8 step = (U8) truncateToInt (m);
    const U8 salt = (k * 0x9E3779B1u) ^ hashSeed ^ 0x10000000u;
    const F8 r0 = spectral::signedUniform (salt ^ (step * 0x85EBCA77u));
    const F8 r1 = spectral::signedUniform (salt ^ ((step + 1u) * 0x85EBCA77u));
    return r0 + (r1 - r0) * (d - m);
}

FX_SPECTRAL_CLONES double SpectralVoice::spectrumEnergy (const float* x) const noexcept
{
    const int half = fftSize / 2;
    // Four partial sums: the same value to well within float precision, and four times faster
    // than one dependent chain of double additions.
    using D4 = double __attribute__ ((vector_size (32)));
    using F4 = float __attribute__ ((vector_size (16)));
    D4 sums {};
    int k = 1;
    for (; k + 3 < half; k += 4)
    {
        // Lane l is partial sum l below: bins k + l, re squared plus im squared, then added.
        const spectral::F8 v = spectral::load (x + 2 * k);
        const D4 re = __builtin_convertvector ((F4) __builtin_shufflevector (v, v, 0, 2, 4, 6), D4);
        const D4 im = __builtin_convertvector ((F4) __builtin_shufflevector (v, v, 1, 3, 5, 7), D4);
        sums += re * re + im * im;
    }
    double s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3];
    for (; k + 3 < half; k += 4)
    {
        s0 += (double) x[2 * k] * x[2 * k] + (double) x[2 * k + 1] * x[2 * k + 1];
        s1 += (double) x[2 * k + 2] * x[2 * k + 2] + (double) x[2 * k + 3] * x[2 * k + 3];
        s2 += (double) x[2 * k + 4] * x[2 * k + 4] + (double) x[2 * k + 5] * x[2 * k + 5];
        s3 += (double) x[2 * k + 6] * x[2 * k + 6] + (double) x[2 * k + 7] * x[2 * k + 7];
    }
    for (; k < half; ++k)
        s0 += (double) x[2 * k] * x[2 * k] + (double) x[2 * k + 1] * x[2 * k + 1];
    return (s0 + s1) + (s2 + s3);
}

FX_SPECTRAL_INLINE void SpectralVoice::mapPeakEffects (int first, spectral::F8& phase) noexcept
{
    using namespace spectral;
    auto& bank = *activeBank;
    const F8 u = load (bank.peakFreq.data() + first);
    F8 shift {}, prevShift {};
    I8 moved {};

    if (snapAmount > 0.0f || prevSnapAmount > 0.0f)
    {
        F8 now = snapToHarmonic (u, snapAmount);
        if (stretchRatio != 1.0f && fundamental > 0.0f && snapFundamental > 0.0f)
            now = snapFundamental * spectral::pow (now / snapFundamental, splat (stretchRatio));
        // Once the effects have faded in, the previous frame's mapping is the same function of
        // u as this frame's: reuse it instead of computing it twice.
        F8 before = now;
        if (prevSnapAmount != snapAmount || prevStretchRatio != stretchRatio || prevSnapFundamental != snapFundamental)
        {
            before = snapToHarmonic (u, prevSnapAmount);
            if (prevStretchRatio != 1.0f && fundamental > 0.0f && prevSnapFundamental > 0.0f)
                before = prevSnapFundamental * spectral::pow (before / prevSnapFundamental, splat (prevStretchRatio));
        }
        shift = now - u;
        prevShift = before - u;
        moved = u > 0.5f;
    }
    else if ((stretchRatio != 1.0f || prevStretchRatio != 1.0f) && fundamental > 0.0f)
    {
        const F8 g = spectral::log2 (u / fundamental);
        shift = fundamental * spectral::exp2 (stretchRatio * g) - u;
        prevShift = prevStretchRatio == stretchRatio ? shift : fundamental * spectral::exp2 (prevStretchRatio * g) - u;
        moved = u > 0.5f;
    }
    shift = select (moved, shift, F8 {});
    prevShift = select (moved, prevShift, F8 {});

    // The phase the partial gains over one hop while its offset moves from the previous frame's
    // to this frame's (a shift of one bin adds pi over a hop of N/2).
    phase = select (moved, phase + ((1.5f * prevShift - 0.5f * shift) * piF + (shift - prevShift) * piF), phase);
    store (bank.peakShift.data() + first, shift);

    // BEATS: a twin detuned by up to 6 Hz x BEATS, up or down at random per bin.
    F8 detune {};
    if (beatsRate > 0.0f)
    {
        const F8 k = floor (u);
        const F8 x = u - k;
        const I8 bin = truncateToInt (k);
        detune = beatsRate * (binRandomSign (bin) * (1.0f - x) + binRandomSign (bin + 1) * x);
    }
    store (bank.twinDetune.data() + first, detune);

    // A matched peak's twin continues from its partner's; a new twin starts at a random phase.
    const I8 matched = loadI (reinterpret_cast<const int32_t*> (bank.peakMatch.data() + first)) >= 0;
    const F8 newTwin = twoPiF * spectral::uniform (((U8) truncateToInt (u) + 0x40000000u) ^ hashSeed);
    const F8 startPhase = select (matched, load (bank.twinPhase.data() + first), newTwin);
    store (bank.twinPhase.data() + first, spectral::wrapPhase (startPhase + detune * piF));
}

FX_SPECTRAL_CLONES void SpectralVoice::preparePeakAmps (int peakCount) noexcept
{
    using namespace spectral;
    auto& bank = *activeBank;
    const bool cut = snapAmount > 0.0f && snapPeriod > 0.0f;
    const float cutDb = -30.0f * snapAmount;

    for (int i = 0; i < peakCount; i += lanes)
    {
        F8 amp = load (bank.peakAmp.data() + i);
        const F8 u = load (bank.peakFreq.data() + i);
        const I8 present = amp != 0.0f;

        if (sparkleAmount > 0.0f)
        {
            // Partials within a semitone of the fundamental sparkle at 0.3 of the amount.
            F8 a = splat (sparkleAmount), comp = splat (sparkleComp[0]);
            if (fundamental > 1.0f)
            {
                const I8 nearFundamental = abs (spectral::log2 (u / fundamental)) < 1.0f / 12.0f;
                a = select (nearFundamental, splat (0.3f * sparkleAmount), a);
                comp = select (nearFundamental, splat (sparkleComp[1]), comp);
            }
            const F8 k = floor (u);
            const F8 x = u - k;
            const I8 bin = truncateToInt (k);
            F8 v = (twinkle (bin) * (1.0f - x) + twinkle (bin + 1) * x) / spectral::sqrt ((1.0f - x) * (1.0f - x) + x * x);
            v = clamp (v, splat (-1.0f), splat (1.0f));
            const F8 o = (F8) ((I8) spectral::sqrt (abs (v)) | ((I8) v & (int32_t) 0x80000000));
            const F8 gain = decibelsToGain (o * select (o > 0.0f, splat (8.0f), splat (24.0f)) * a - comp);
            amp = select (present & (a > 0.0f), amp * gain, amp);
        }
        store (bank.partialAmp.data() + i, amp);

        F8 cutAmp = amp;
        if (cut)
        {
            // The distance in cents of the unmapped frequency to the nearer harmonic.
            const F8 x = u / snapPeriod;
            const F8 k = max (floor (x), splat (1.0f));
            const F8 cents = select (x > 0.5f,
                                     min (abs (1200.0f * spectral::log2 ((k + 1.0f) / x)), abs (1200.0f * spectral::log2 (x / k))),
                                     splat (10000.0f));
            const F8 t = clamp ((cents - 15.0f) / 35.0f, F8 {}, splat (1.0f));
            const F8 smooth = t * t * (3.0f - 2.0f * t);
            cutAmp = select (present & (u > 0.0f) & (smooth > 0.0f), cutAmp * decibelsToGain (cutDb * smooth), cutAmp);
        }
        store (bank.cutAmp.data() + i, cutAmp);
    }
}

FX_SPECTRAL_CLONES void SpectralVoice::addPeakKernels (float* x, const float* amps, float* x2, const float* amps2, int peakCount) noexcept
{
    using namespace spectral;
    auto& bank = *activeBank;
    const int half = fftSize / 2;
    const float top = (float) (half - 1);

    for (int i = 0; i < peakCount; i += lanes)
    {
        const F8 d = load (bank.peakFreq.data() + i) + load (bank.peakShift.data() + i);
        const I8 bins = loadBins (bank.peakBins.data() + i);
        const I8 valid = lanesBelow (i, peakCount) & (load (bank.peakAmp.data() + i) != 0.0f) & (d >= 1.0f) & (d <= top);
        const F8 pc = load (bank.peakCos.data() + i), ps = load (bank.peakSin.data() + i);
        const F8 amp = load (amps + i);
        const F8 partialAmp = amp * beatsCos;
        const F8 partialAmp2 = x2 != nullptr ? load (amps2 + i) * beatsCos : F8 {};

        KernelBatch partials;
        partials.compute (d, bins, half);
        partials.keepOnly (valid);

        // The twin at the partial's phase plus psi, detuned by m bins.
        KernelBatch twins;
        F8 twinRe {}, twinIm {}, twinAmp {}, twinAmp2 {};
        const bool withTwins = beatsSin > 0.0f;
        if (withTwins)
        {
            const F8 m = load (bank.twinDetune.data() + i);
            const F8 psi = m * piF + load (bank.twinPhase.data() + i);
            const F8 d2 = d + m;
            const F8 cp = spectral::cosPi (psi * (1.0f / piF)), sp = spectral::sinPi (psi * (1.0f / piF));
            twinRe = cp * pc - sp * ps;
            twinIm = cp * ps + sp * pc;
            twinAmp = beatsSin * amp;
            if (x2 != nullptr)
                twinAmp2 = beatsSin * load (amps2 + i);
            twins.compute (d2, bins, half);
            twins.keepOnly (valid & (d2 >= 1.0f) & (d2 <= top));
        }

        const int last = std::min (lanes, peakCount - i);
        for (int l = 0; l < last; ++l)
        {
            partials.add (x, l, partialAmp[l], pc[l], ps[l]);
            if (x2 != nullptr)
                partials.add (x2, l, partialAmp2[l], pc[l], ps[l]);
            if (withTwins)
            {
                twins.add (x, l, twinAmp[l], twinRe[l], twinIm[l]);
                if (x2 != nullptr)
                    twins.add (x2, l, twinAmp2[l], twinRe[l], twinIm[l]);
            }
        }
    }
}

FX_SPECTRAL_CLONES float SpectralVoice::resynthesise (float* a, int peakCount, bool clean) noexcept
{
    auto& bank = *activeBank;
    const int half = fftSize / 2;
    float* kernelSum = bank.kernelSum.data();
    float* shifted = bank.shifted.data();
    const int* regionEnds = bank.regionEnds.data();

    // The frame's energy as it would sound without the effects.
    std::fill (kernelSum, kernelSum + 2 * (half + 1), 0.0f);
    if (clean)
        addCleanPartials (kernelSum, peakCount);
    double eRef = 0.0;
    {
        // Two partial sums, bins k and k + 1: in the vector loop lane 0 carries the first and
        // lane 1 the second, in the same order of additions.
        using D2 = double __attribute__ ((vector_size (16)));
        using F2 = float __attribute__ ((vector_size (8)));
        D2 sums {};
        int k = 1;
        for (; k + 3 < half; k += 4)
        {
            const spectral::F8 x = spectral::load (a + 2 * k) + spectral::load (kernelSum + 2 * k);
            const D2 r01 = __builtin_convertvector ((F2) __builtin_shufflevector (x, x, 0, 2), D2);
            const D2 i01 = __builtin_convertvector ((F2) __builtin_shufflevector (x, x, 1, 3), D2);
            const D2 r23 = __builtin_convertvector ((F2) __builtin_shufflevector (x, x, 4, 6), D2);
            const D2 i23 = __builtin_convertvector ((F2) __builtin_shufflevector (x, x, 5, 7), D2);
            sums += r01 * r01 + i01 * i01;
            sums += r23 * r23 + i23 * i23;
        }
        double s0 = sums[0], s1 = sums[1];
        for (; k + 1 < half; k += 2)
        {
            const float r0 = a[2 * k] + kernelSum[2 * k], i0 = a[2 * k + 1] + kernelSum[2 * k + 1];
            const float r1 = a[2 * k + 2] + kernelSum[2 * k + 2], i1 = a[2 * k + 3] + kernelSum[2 * k + 3];
            s0 += (double) r0 * r0 + (double) i0 * i0;
            s1 += (double) r1 * r1 + (double) i1 * i1;
        }
        for (; k < half; ++k)
        {
            const float r0 = a[2 * k] + kernelSum[2 * k], i0 = a[2 * k + 1] + kernelSum[2 * k + 1];
            s0 += (double) r0 * r0 + (double) i0 * i0;
        }
        eRef = s0 + s1;
    }

    // Every peak's region moves by its shift in whole bins; an odd move flips the sign, as the
    // window's transform alternates from bin to bin.
    std::fill (shifted, shifted + 2 * (half + 1), 0.0f);
    int regionStart = 0;
    for (int i = 0; i < peakCount; ++i)
    {
        const int m = roundHalfEven (bank.peakShift[(size_t) i]);
        const float sign = (m & 1) != 0 ? -1.0f : 1.0f;
        const int first = std::max (regionStart, 1 - m);
        const int last = std::min (regionEnds[i] - 1, half - 1 - m);
        // Four bins at a time; the bins past the last add nothing (the arrays have room for them).
        for (int k = first; k <= last; k += 4)
        {
            const spectral::I8 inside = spectral::I8 { 0, 0, 1, 1, 2, 2, 3, 3 } + k <= last;
            const spectral::F8 moved = spectral::select (inside, sign * spectral::load (a + 2 * k), spectral::F8 {});
            spectral::store (shifted + 2 * (k + m), spectral::load (shifted + 2 * (k + m)) + moved);
        }
        regionStart = regionEnds[i];
    }

    // The energy of `shifted` as it stands, where a step below has measured it already.
    double shiftedEnergy = -1.0;

    float snapCompensation = 1.0f;
    if (clean)
    {
        preparePeakAmps (peakCount);
        if (snapAmount > 0.0f && snapPeriod > 0.0f)
        {
            // The cut's loss, measured against the same partials uncut, is made up by at most 9 dB.
            std::copy (shifted, shifted + 2 * (half + 1), kernelSum);
            addPeakKernels (kernelSum, bank.partialAmp.data(), shifted, bank.cutAmp.data(), peakCount);
            const double e1 = spectrumEnergy (kernelSum);
            const double e2 = spectrumEnergy (shifted);
            shiftedEnergy = e2;
            if (e2 > 1.0e-30 && e1 > e2)
                snapCompensation = (float) std::min (std::pow (10.0, 0.9), e1 / e2);
        }
        else
        {
            addPeakKernels (shifted, bank.partialAmp.data(), nullptr, nullptr, peakCount);
        }
    }

    float darkCompensation = 1.0f;
    if (darkenSlope > 0.0f)
    {
        const double before = shiftedEnergy >= 0.0 ? shiftedEnergy : spectrumEnergy (shifted);
        const float exponent = -darkenSlope / 0.69314718f;
        const float inverseRef = 1.0f / darkenRef;
        const auto gain = [exponent, inverseRef] (int bin) noexcept
        { return spectral::pow (spectral::splat ((float) bin * inverseRef), spectral::splat (exponent))[0]; };

        int b = std::max (1, (int) std::ceil (darkenRef));
        float g0 = gain (b);
        while (b <= half)
        {
            const int e = std::min (half + 1, b + 16);
            const float g1 = gain (e);
            const float step = (g1 - g0) / 16.0f;
            for (int k = b; k < e; ++k)
            {
                const float g = g0 + step * (float) (k - b);
                shifted[2 * k] *= g;
                shifted[2 * k + 1] *= g;
            }
            if (g1 < 1.0e-7f)
            {
                std::fill (shifted + 2 * e, shifted + 2 * (half + 1), 0.0f);
                break;
            }
            b = e;
            g0 = g1;
        }

        const double after = spectrumEnergy (shifted);
        shiftedEnergy = after;
        if (after > 1.0e-30 && before > after)
            darkCompensation = (float) std::min (std::pow (10.0, 0.9), before / after);
    }

    // The result becomes the channel's spectrum by trading buffers, not by a copy: every buffer
    // of the three has the room each role needs.
    const double finalEnergy = eRef <= 1.0e-30 ? 0.0 : (shiftedEnergy >= 0.0 ? shiftedEnergy : spectrumEnergy (shifted));
    if (a == bank.spectrum0.data())
        std::swap (bank.spectrum0, bank.shifted);
    else if (a == bank.spectrum1.data())
        std::swap (bank.spectrum1, bank.shifted);
    else
        std::copy (shifted, shifted + 2 * (half + 1), a);

    if (eRef <= 1.0e-30)
        return 1.0f;
    return (float) std::sqrt (finalEnergy * darkCompensation * snapCompensation / eRef);
}

void SpectralVoice::updateDarkenGrowth() noexcept
{
    const float amount = darken.load (std::memory_order_relaxed);
    const float cap = 3.45f * amount;
    const float perFrame = (float) hopSize / (float) (sampleRate * frameSize);

    if (amount > 0.0f && cap > darkenGrowth)
        darkenGrowth = std::min (darkenGrowth + perFrame * 1.15f * amount, cap);
    else if (darkenGrowth > cap)
        darkenGrowth = std::max (darkenGrowth - perFrame * 3.45f, cap);
}

//==============================================================================
FX_SPECTRAL_CLONES int64_t SpectralVoice::renderFrame (bool advance) noexcept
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
    int k = 1;
    if (stereo)
    {
        // Four bins at a time; the mirrored bins n-k-3..n-k are written as one reversed block.
        using namespace spectral;
        auto* inFloats = reinterpret_cast<float*> (in);
        const F8 minusPlus { -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f };
        const F8 plusMinus { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };
        for (; k + 3 < half; k += 4)
        {
            const F8 c0 = load (a0 + 2 * k), c1 = load (a1 + 2 * k);
            const F8 c1Swapped = __builtin_shufflevector (c1, c1, 1, 0, 3, 2, 5, 4, 7, 6);
            store (inFloats + 2 * k, c0 + c1Swapped * minusPlus);
            const F8 mirrored = c0 * plusMinus + c1Swapped;
            store (inFloats + 2 * (n - k - 3), __builtin_shufflevector (mirrored, mirrored, 6, 7, 4, 5, 2, 3, 0, 1));
        }
    }
    for (; k < half; ++k)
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

    // Channel 1's eight-float loads end one float past the frame, inside fftOut's spare value.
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

FX_SPECTRAL_CLONES void SpectralVoice::overlapAdd (int c, const float* y, int stride, const FrameLevels& levels, const float* flat) noexcept
{
    const int n = fftSize;
    const int half = n / 2;
    const float* w = activeBank->windows[(size_t) fftOrder].data();

    const double outEnergy = sumOfSquares (y, n, stride);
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
        // The ring in at most two contiguous runs; the channel's samples are every stride-th.
        const int first = (int) (start & ringMask);
        const int run = std::min (half, ringMask + 1 - first);
        int j = 0;
        if (stride == 2)
        {
            using namespace spectral;
            for (int end = run; j < half; end = half)
            {
                const int runStart = j;
                float* to = ring + ((start + runStart) & ringMask);
                for (; j + lanes <= end; j += lanes)
                {
                    const F8 v0 = load (y + 2 * j), v1 = load (y + 2 * j + lanes);
                    const F8 samples = __builtin_shufflevector (v0, v1, 0, 2, 4, 6, 8, 10, 12, 14);
                    store (to + (j - runStart), g * samples * load (w + j) + load (tail + j));
                }
                for (; j < end; ++j)
                    to[j - runStart] = g * y[stride * j] * w[j] + tail[j];
            }
        }
        for (; j < half; ++j)
            ring[(start + j) & ringMask] = g * y[stride * j] * w[j] + tail[j];
    }
    else
    {
        // No previous half frame: the captured sound itself fades out under the squared window
        // while the first synthesised frame rises.
        for (int j = 0; j < half; ++j)
            ring[(start + j) & ringMask] = g * y[stride * j] * w[j] + g * flat[j] * w[half + j] * w[half + j];
    }

    int j = 0;
    if (stride == 2)
        for (; j + spectral::lanes <= half; j += spectral::lanes)
        {
            const spectral::F8 v0 = spectral::load (y + 2 * (half + j)), v1 = spectral::load (y + 2 * (half + j) + spectral::lanes);
            const spectral::F8 samples = __builtin_shufflevector (v0, v1, 0, 2, 4, 6, 8, 10, 12, 14);
            spectral::store (tail + j, g * samples * spectral::load (w + half + j));
        }
    for (; j < half; ++j)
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
            const juce::ScopedNoDenormals noDenormals;
            activeBank = fftBank;
            while (writePos.load (std::memory_order_relaxed) - read < n)
            {
                renderFrame (true);
                rescueFrames.fetch_add (1, std::memory_order_relaxed);
            }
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
