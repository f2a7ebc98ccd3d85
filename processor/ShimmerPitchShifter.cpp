/*
 * Shifts pitch by reading a ring of past input at a few moving delays and summing the reads under
 * sine windows. ShimmerPitchShifter::prepare() sizes the ring and the tap spacing from the window;
 * each process() call then pushes a sample, sums the taps at the current phase and moves the phase
 * by the step. The block form stores every sample's phase and ring position while pushing, and
 * voicesBlock() reads them back, four at a time where SSE2 exists. The sine table and one-pole
 * coefficient helpers are defined here too.
 */
#include "processor/ShimmerPitchShifter.h"

#include "processor/SineTableLanes.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define FX_SHIFTER_SSE2 1
#else
 #define FX_SHIFTER_SSE2 0
#endif

namespace
{
constexpr double twoPi = 6.283185307179586;

// A stage coefficient for a normalised frequency, as onePoleCoefficient.
float coefficientForNormalisedFrequency (double normalised) noexcept
{
    if (! (normalised < 0.45)) // also catches NaN: no filtering rather than a poisoned state
        return 1.0f;

    // The floor keeps the coefficient above 0 for a zero or negative cutoff, so the state still
    // creeps towards its input. A normalised 0.1 gives 1 - exp (-0.628), about 0.467.
    return (float) (1.0 - std::exp (-twoPi * std::max (normalised, 1.0e-6)));
}

template <size_t N>
void setCascade (std::array<OnePole, N>& stages, double cutoffHz, double sampleRate) noexcept
{
    // N equal stages are 3 dB down together where each one alone is down by 3/N dB.
    static const double stageSpread = 1.0 / std::sqrt (std::pow (2.0, 1.0 / (double) N) - 1.0);
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // The spread is about 1.554 for two stages and 2.299 for four, so a 1000 Hz cascade of four
    // sets each stage near 2299 Hz. The 0.45 limit applies after the spread: four stages stop
    // filtering from about 0.196 of the rate.
    const auto coefficient = coefficientForNormalisedFrequency (cutoffHz * stageSpread / rate);

    for (auto& stage : stages)
        stage.coefficient = coefficient;
}

int nextPowerOfTwoAtLeast (int minimum) noexcept
{
    int length = 16;

    while (length < minimum)
        length *= 2;

    return length;
}
} // namespace

//==============================================================================
const std::array<float, sineTableSize + 1>& sineTable() noexcept
{
    static const auto table = []
    {
        std::array<float, sineTableSize + 1> values {};

        for (int i = 0; i < sineTableSize; ++i)
            values[(size_t) i] = (float) std::sin (twoPi * i / sineTableSize);

        // Copied, not computed: the sine of a rounded 2 pi is not exactly 0.
        values[sineTableSize] = values[0];
        return values;
    }();

    return table;
}

float sineFromTable (float cycles) noexcept
{
    return sineFromTable (sineTable().data(), cycles);
}

float onePoleCoefficient (double frequencyHz, double sampleRate) noexcept
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    return coefficientForNormalisedFrequency (frequencyHz / rate);
}

void cascadeCoefficients4 (std::array<OnePole, 4>& stages, double cutoffHz, double sampleRate) noexcept
{
    setCascade (stages, cutoffHz, sampleRate);
}

void cascadeCoefficients2 (std::array<OnePole, 2>& stages, double cutoffHz, double sampleRate) noexcept
{
    setCascade (stages, cutoffHz, sampleRate);
}

//==============================================================================
void CubicDelayLine::prepare (int minimumLength)
{
    buffer.assign ((size_t) nextPowerOfTwoAtLeast (minimumLength), 0.0f);
    // Works as a wrap only because the length is a power of two: with 256 samples, & 255 turns 256
    // into 0 and -1 into 255.
    mask = (int) buffer.size() - 1;
    writePosition = 0;
}

void CubicDelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePosition = 0;
}

//==============================================================================
void ShimmerPitchShifter::prepare (double sampleRate, double windowMilliseconds)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // A non-finite window becomes 0 and so ends at the 64-sample minimum below.
    const auto windowMs = std::isfinite (windowMilliseconds) ? windowMilliseconds : 0.0;

    window = (float) std::max (windowMs * 0.001 * rate, 64.0);
    // At least 1, because process() divides by it.
    crossfadeLength = std::max ((int) std::lround (0.02 * rate), 1);
    crossfadeCounter = 0;
    // The longest tap reaches a little over one window back; the second window is slack for the
    // cubic's neighbours and for the block form's early pushes. 80 ms at 48000 Hz is 3840 samples,
    // so 7688 are asked for and 8192 allocated.
    line.prepare ((int) std::ceil (2.0f * window) + 8);
    // With two taps this starts the first at its window's peak and the second at a weight of 0.
    phase = 0.5f * window;
    // Clamps the step already set again, since its limit depends on the new window.
    setStep (step);
    updateTapOffsets();
}

// Must follow every change of the window. Four taps in 3840 samples sit at 0, 960, 1920 and 2880;
// each offset is below the window, so tapDelay() needs just one subtraction to wrap.
void ShimmerPitchShifter::updateTapOffsets() noexcept
{
    for (int count = 1; count <= 4; ++count)
        for (int tap = 0; tap < count; ++tap)
            tapOffsets[(size_t) count][(size_t) tap] = (float) tap * window / (float) count;
}

void ShimmerPitchShifter::clear() noexcept
{
    line.clear();
    crossfadeCounter = 0;
    phase = 0.5f * window;
}

void ShimmerPitchShifter::setStep (float newStep) noexcept
{
    const float limit = 0.5f * window;
    // The finite test comes first because std::clamp would hand a NaN through.
    step = std::isfinite (newStep) ? std::clamp (newStep, -limit, limit) : 0.0f;
}

void ShimmerPitchShifter::setVoiceCount (int newVoiceCount) noexcept
{
    const int count = std::clamp (newVoiceCount, 2, 4);

    // Without this, setting the same count again on every block would keep restarting the
    // crossfade.
    if (count == voiceCount)
        return;

    previousVoiceCount = voiceCount;
    crossfadeCounter = crossfadeLength;
    voiceCount = count;
}

float ShimmerPitchShifter::voicesAt (int count, float firstTapPhase, float newestPosition) const noexcept
{
    if (count <= 0)
        return 0.0f;

    if (count == 2)
    {
        // The two taps lie half a window apart, so their weights act as sine and cosine and their
        // squares add up to 1: at a quarter window both are 0.707. The extra 2 samples of delay
        // keep the cubic's newest neighbour from passing the last push.
        const float d0 = firstTapPhase;
        const float d1 = tapDelay (firstTapPhase, 1, 2);
        return windowAt (d0) * line.readCubicFrom (newestPosition, d0 + 2.0f)
               + windowAt (d1) * line.readCubicFrom (newestPosition, d1 + 2.0f);
    }

    // Squared windows of three or four taps, scaled so uncorrelated taps keep their summed power.
    const float gain = count == 3 ? 0.94280905f : 0.81649655f;
    float sum = 0.0f;

    for (int tap = 0; tap < count; ++tap)
    {
        float delay = firstTapPhase;

        // tapOffsets has no row above four taps; a larger count works out the same spacing by
        // division.
        if (count <= 4)
        {
            delay = tapDelay (firstTapPhase, tap, count);
        }
        else
        {
            delay += (float) tap * window / (float) count;

            if (delay >= window)
                delay -= window;
        }

        const float w = windowAt (delay);
        // Over the taps, w to the fourth sums to 9/8 for three and 3/2 for four at any phase; the
        // gains are the inverse roots, sqrt (8/9) and sqrt (2/3).
        sum += gain * w * w * line.readCubicFrom (newestPosition, delay + 2.0f);
    }

    return sum;
}

// Changes neither the line nor the phase, so process() can call it for two layouts on the same
// sample.
float ShimmerPitchShifter::processVoices (int count) const noexcept
{
    return voicesAt (count, phase, (float) line.getWritePosition());
}

#if FX_SHIFTER_SSE2
namespace
{
/** CubicDelayLine::readCubicFrom for four lanes. The floor is the truncation moved down where it
    went up, exact for every index a line can hold. */
inline __m128 readCubic4 (const float* data, int mask, __m128 newest, __m128 delay) noexcept
{
    const __m128 q = _mm_sub_ps (newest, delay);
    __m128i i = _mm_cvttps_epi32 (q);
    __m128 floored = _mm_cvtepi32_ps (i);
    // For q = -1.5 the truncation gives -1, which is above q, so 1 comes off: floor -2, mu 0.5.
    // Negative q occurs when a delay reaches back past ring position 0.
    const __m128 above = _mm_cmpgt_ps (floored, q);
    floored = _mm_sub_ps (floored, _mm_and_ps (above, _mm_set1_ps (1.0f)));
    i = _mm_add_epi32 (i, _mm_castps_si128 (above));   // all ones is -1
    const __m128 mu = _mm_sub_ps (q, floored);

    alignas (16) int at[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (at), _mm_and_si128 (_mm_sub_epi32 (i, _mm_set1_epi32 (1)), _mm_set1_epi32 (mask)));
    __m128 y0, y1, y2, y3;

    // A load covers at[lane] to at[lane] + 3 and must end inside the buffer: with a mask of 255,
    // 252 is the last start that fits.
    if (std::max ({ at[0], at[1], at[2], at[3] }) <= mask - 3)
    {
        // No lane's four samples wrap: one load per lane, turned into one vector per sample.
        y0 = _mm_loadu_ps (data + at[0]);
        y1 = _mm_loadu_ps (data + at[1]);
        y2 = _mm_loadu_ps (data + at[2]);
        y3 = _mm_loadu_ps (data + at[3]);
        _MM_TRANSPOSE4_PS (y0, y1, y2, y3);
    }
    else
    {
        const auto sample = [data, mask, &at] (int lane, int offset) noexcept { return data[(at[lane] + offset) & mask]; };
        y0 = _mm_setr_ps (sample (0, 0), sample (1, 0), sample (2, 0), sample (3, 0));
        y1 = _mm_setr_ps (sample (0, 1), sample (1, 1), sample (2, 1), sample (3, 1));
        y2 = _mm_setr_ps (sample (0, 2), sample (1, 2), sample (2, 2), sample (3, 2));
        y3 = _mm_setr_ps (sample (0, 3), sample (1, 3), sample (2, 3), sample (3, 3));
    }

    const __m128 half = _mm_set1_ps (0.5f);
    // The same polynomial as CubicDelayLine::readCubicFrom; change both together, or a block's
    // vector samples and its scalar tail will differ.
    const __m128 c1 = _mm_mul_ps (half, _mm_sub_ps (y2, y0));
    const __m128 c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (y0, _mm_mul_ps (_mm_set1_ps (2.5f), y1)),
                                              _mm_mul_ps (_mm_set1_ps (2.0f), y2)),
                                  _mm_mul_ps (half, y3));
    const __m128 c3 = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y1, y2)), _mm_mul_ps (half, _mm_sub_ps (y3, y0)));
    return _mm_add_ps (y1, _mm_mul_ps (mu, _mm_add_ps (c1, _mm_mul_ps (mu, _mm_add_ps (c2, _mm_mul_ps (mu, c3))))));
}
} // namespace
#endif

void ShimmerPitchShifter::voicesBlock (int count, const float* phases, const float* newestPositions, float* output,
                                       int n) const noexcept
{
    int k = 0;

#if FX_SHIFTER_SSE2
    if (count >= 2 && count <= 4)
    {
        const float* data = line.getData();
        const int mask = line.getMask();
        const __m128 windowLength = _mm_set1_ps (window);
        const __m128 half = _mm_set1_ps (0.5f);
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 gain = _mm_set1_ps (count == 3 ? 0.94280905f : 0.81649655f);

        for (; k + 4 <= n; k += 4)
        {
            const __m128 first = _mm_loadu_ps (phases + k);
            const __m128 newest = _mm_loadu_ps (newestPositions + k);
            __m128 sum = _mm_setzero_ps();

            for (int tap = 0; tap < count; ++tap)
            {
                __m128 delay = first;

                if (count != 2 || tap > 0)   // the first of two taps is the phase itself, unwrapped
                {
                    delay = _mm_add_ps (first, _mm_set1_ps (tapOffsets[(size_t) count][(size_t) tap]));
                    // The comparison mask keeps either the whole window or 0, which is
                    // tapDelay()'s wrap without a branch.
                    delay = _mm_sub_ps (delay, _mm_and_ps (_mm_cmpge_ps (delay, windowLength), windowLength));
                }

                const __m128 w = sineFromTable4 (sine, _mm_div_ps (_mm_mul_ps (half, delay), windowLength));
                const __m128 y = readCubic4 (data, mask, newest, _mm_add_ps (delay, two));

                if (count == 2)
                    sum = tap == 0 ? _mm_mul_ps (w, y) : _mm_add_ps (sum, _mm_mul_ps (w, y));
                else
                    sum = _mm_add_ps (sum, _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (gain, w), w), y));
            }

            _mm_storeu_ps (output + k, sum);
        }
    }
#endif

    // Takes the last n % 4 samples, or all of them when the vector path does not apply.
    for (; k < n; ++k)
        output[k] = voicesAt (count, phases[k], newestPositions[k]);
}

float ShimmerPitchShifter::process (float x) noexcept
{
    line.push (x);

    float y = processVoices (voiceCount);

    if (crossfadeCounter > 0)
    {
        // The old layout's weight falls from 1 on the first sample to 1 / crossfadeLength on the
        // last.
        y += (processVoices (previousVoiceCount) - y) * (float) crossfadeCounter / (float) crossfadeLength;
        --crossfadeCounter;
    }

    phase -= step;

    // A wrap moves the tap by a whole window, but for small steps its sine weight is near 0 on
    // both sides of the jump.
    if (phase < 0.0f)
        phase += window;
    else if (phase >= window)
        phase -= window;

    return y;
}

void ShimmerPitchShifter::process (const float* input, float* output, int n) noexcept
{
    float phases[blockChunk], newest[blockChunk];

    for (int done = 0; done < n;)
    {
        // A crossfade runs sample by sample; it lasts 20 ms.
        if (crossfadeCounter > 0)
        {
            output[done] = process (input[done]);
            ++done;
            continue;
        }

        // All of the chunk's pushes first: a chunk is far shorter than the history beyond the
        // longest tap, so no push overwrites a sample one of the chunk's reads needs.
        const int chunk = std::min (blockChunk, n - done);
        // In locals: the stores below could otherwise alias them, and the phase's recurrence
        // would go through memory.
        float p = phase;
        const float w = window, s = step;

        for (int k = 0; k < chunk; ++k)
        {
            line.push (input[done + k]);
            newest[k] = (float) line.getWritePosition();
            // Stored before the step is taken, as the single-sample process() also reads first and
            // moves the phase afterwards.
            phases[k] = p;
            p -= s;

            if (p < 0.0f)
                p += w;
            else if (p >= w)
                p -= w;
        }

        phase = p;

        // Output is written only after the chunk's input is all in the ring, which is what lets
        // both arrays be the same.
        voicesBlock (voiceCount, phases, newest, output + done, chunk);
        done += chunk;
    }
}
