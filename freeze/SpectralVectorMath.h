#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__) || defined (_M_X64)
 #include <immintrin.h>
#endif

/** Eight lanes of float maths for the frame code's per-peak work.

    A dense spectrum has thousands of peaks per frame, and each needs a handful of phases,
    logarithms and exponentials. Done eight peaks at a time, with every lane running the same
    branch-free polynomial, that work costs a fraction of the scalar loop it replaces. The
    functions repeat the scalar forms of SpectralVoice.cpp operation for operation, so a lane
    gives the same bits as the scalar function on the same input (the compiler may fuse a
    multiply and an add where the target has FMA, in both forms alike).

    The types are GCC/Clang vector extensions: on SSE2 a lane group is two SSE registers, with
    AVX one register. Every argument that is converted to an integer stays far below 2^31. */
// Every function here is inlined into its caller, so the lane types never cross a call whose
// ABI depends on the target's vector registers.
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace spectral
{
using F8 = float __attribute__ ((vector_size (32)));
using I8 = int32_t __attribute__ ((vector_size (32)));
using U8 = uint32_t __attribute__ ((vector_size (32)));

constexpr int lanes = 8;

#define FX_SPECTRAL_INLINE inline __attribute__ ((always_inline))

/** On x86-64 with GCC the frame functions are built twice, for the baseline and for AVX2 with
    FMA (x86-64-v3); the loader picks the one the processor runs. With AVX2 a lane group is one
    register instead of two, and the integer hashes multiply natively. */
#if defined (__GNUC__) && ! defined (__clang__) && defined (__x86_64__) && defined (__linux__) && ! defined (FX_SPECTRAL_NO_CLONES)
 #define FX_SPECTRAL_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
 #define FX_SPECTRAL_CLONES
#endif

FX_SPECTRAL_INLINE F8 splat (float x) noexcept { return F8 {} + x; }
FX_SPECTRAL_INLINE I8 splatI (int32_t x) noexcept { return I8 {} + x; }

FX_SPECTRAL_INLINE F8 load (const float* p) noexcept
{
    F8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

FX_SPECTRAL_INLINE I8 loadI (const int32_t* p) noexcept
{
    I8 v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

FX_SPECTRAL_INLINE void store (float* p, F8 v) noexcept { std::memcpy (p, &v, sizeof v); }
FX_SPECTRAL_INLINE void storeI (int32_t* p, I8 v) noexcept { std::memcpy (p, &v, sizeof v); }

/** Bit l set where lane l of a comparison mask is true. */
FX_SPECTRAL_INLINE int bitMask (I8 m) noexcept
{
   #if defined (__SSE2__) || defined (_M_X64)
    __m128 h[2];
    std::memcpy (h, &m, sizeof m);
    return _mm_movemask_ps (h[0]) | (_mm_movemask_ps (h[1]) << 4);
   #else
    int bits = 0;
    for (int l = 0; l < lanes; ++l)
        bits |= (m[l] < 0 ? 1 : 0) << l;
    return bits;
   #endif
}

/** For every 8-bit mask, the numbers of its set bits in ascending order, and how many there are:
    what turns a mask of lanes into a packed list. */
struct LaneCompressTable
{
    int8_t index[256][8];
    int8_t count[256];

    constexpr LaneCompressTable() : index {}, count {}
    {
        for (int m = 0; m < 256; ++m)
        {
            int n = 0;
            for (int l = 0; l < 8; ++l)
                if (((m >> l) & 1) != 0)
                    index[m][n++] = (int8_t) l;
            count[m] = (int8_t) n;
        }
    }
};

inline constexpr LaneCompressTable laneCompress {};

/** Lane-wise m ? a : b for a comparison mask m (all ones or all zeros per lane). */
FX_SPECTRAL_INLINE F8 select (I8 m, F8 a, F8 b) noexcept { return m ? a : b; }   // one blend where the target has it
FX_SPECTRAL_INLINE I8 selectI (I8 m, I8 a, I8 b) noexcept { return m ? a : b; }

FX_SPECTRAL_INLINE F8 abs (F8 x) noexcept { return (F8) ((I8) x & 0x7FFFFFFF); }

FX_SPECTRAL_INLINE F8 min (F8 a, F8 b) noexcept { return select (a < b, a, b); }
FX_SPECTRAL_INLINE F8 max (F8 a, F8 b) noexcept { return select (a > b, a, b); }
FX_SPECTRAL_INLINE F8 clamp (F8 x, F8 low, F8 high) noexcept { return min (max (x, low), high); }

/** The smallest of the eight lanes. */
FX_SPECTRAL_INLINE float minimum (F8 v) noexcept
{
    v = min (v, __builtin_shufflevector (v, v, 4, 5, 6, 7, 0, 1, 2, 3));
    v = min (v, __builtin_shufflevector (v, v, 2, 3, 0, 1, 6, 7, 4, 5));
    v = min (v, __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6));
    return v[0];
}

FX_SPECTRAL_INLINE I8 truncateToInt (F8 x) noexcept { return __builtin_convertvector (x, I8); }
FX_SPECTRAL_INLINE F8 toFloat (I8 x) noexcept { return __builtin_convertvector (x, F8); }

FX_SPECTRAL_INLINE F8 floor (F8 x) noexcept
{
    const F8 t = toFloat (truncateToInt (x));
    return select (t > x, t - 1.0f, t);
}

FX_SPECTRAL_INLINE F8 ceil (F8 x) noexcept
{
    const F8 t = toFloat (truncateToInt (x));
    return select (x > t, t + 1.0f, t);
}

/** Nearest integer, halves upwards (std::round for positive arguments). */
FX_SPECTRAL_INLINE F8 round (F8 x) noexcept { return floor (x + 0.5f); }

FX_SPECTRAL_INLINE F8 sqrt (F8 x) noexcept
{
   #if defined (__AVX__)
    return (F8) _mm256_sqrt_ps ((__m256) x);
   #elif defined (__SSE2__) || defined (_M_X64)
    __m128 h[2];
    std::memcpy (h, &x, sizeof x);
    h[0] = _mm_sqrt_ps (h[0]);
    h[1] = _mm_sqrt_ps (h[1]);
    F8 r;
    std::memcpy (&r, h, sizeof r);
    return r;
   #else
    for (int i = 0; i < lanes; ++i)
        x[i] = std::sqrt (x[i]);
    return x;
   #endif
}

/** cos(pi t): reduced to 0..1/2 and a Taylor series of seven terms. */
FX_SPECTRAL_INLINE F8 cosPi (F8 t) noexcept
{
    t = abs (t);
    t -= 2.0f * floor (t * 0.5f);
    t = select (t > 1.0f, 2.0f - t, t);
    const F8 sign = select (t > 0.5f, splat (-1.0f), splat (1.0f));
    t = select (t > 0.5f, 1.0f - t, t);
    const F8 z = 9.8696044f * t * t;
    const F8 c = 1.0f + z * (-0.5f + z * (1.0f / 24.0f + z * (-1.0f / 720.0f + z * (1.0f / 40320.0f
                 + z * (-1.0f / 3628800.0f + z * (1.0f / 479001600.0f))))));
    return sign * c;
}

FX_SPECTRAL_INLINE F8 sinPi (F8 t) noexcept { return cosPi (t - 0.5f); }

/** 2^x for x within -126..126 (clamped). */
FX_SPECTRAL_INLINE F8 exp2 (F8 x) noexcept
{
    x = clamp (x, splat (-126.0f), splat (126.0f));
    const F8 whole = round (x);
    const F8 f = (x - whole) * 0.69314718f;
    const F8 e = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f + f * (1.0f / 720.0f))))));
    const I8 bits = (truncateToInt (whole) + 127) << 23;
    return e * (F8) bits;
}

/** log2 x for x > 0 (normal numbers; 0 and below give -126). */
FX_SPECTRAL_INLINE F8 log2 (F8 x) noexcept
{
    const I8 valid = x > 1.1754944e-38f;
    const I8 bits = (I8) x;
    I8 exponent = ((bits >> 23) & 0xFF) - 127;
    F8 m = (F8) ((bits & 0x7FFFFF) | 0x3F800000);
    const I8 high = m > 1.41421356f;
    exponent -= high;   // a true lane is -1
    m = select (high, m * 0.5f, m);
    const F8 r = (m - 1.0f) / (m + 1.0f);
    const F8 r2 = r * r;
    const F8 ln = 2.0f * r * (1.0f + r2 * (1.0f / 3.0f + r2 * (1.0f / 5.0f + r2 * (1.0f / 7.0f + r2 * (1.0f / 9.0f)))));
    return select (valid, toFloat (exponent) + ln * 1.44269504f, splat (-126.0f));
}

FX_SPECTRAL_INLINE F8 pow (F8 base, F8 exponent) noexcept { return exp2 (exponent * log2 (base)); }
FX_SPECTRAL_INLINE F8 decibelsToGain (F8 dB) noexcept { return exp2 (dB * 0.16609640f); }   // 10^(dB/20)

/** atan2 to within about 2e-7 rad: the ratio is reduced to 0..tan(pi/8) by
    atan(t) = pi/4 + atan((t - 1)/(t + 1)), where seven terms of the series suffice. */
FX_SPECTRAL_INLINE F8 atan2 (F8 y, F8 x) noexcept
{
    const F8 ax = abs (x), ay = abs (y);
    const F8 big = max (ax, ay), small = min (ax, ay);
    const I8 zero = big == 0.0f;
    const F8 ratio = small / select (zero, splat (1.0f), big);
    const I8 reduce = ratio > 0.41421356f;
    const F8 t = select (reduce, (ratio - 1.0f) / (ratio + 1.0f), ratio);
    const F8 offset = select (reduce, splat (0.78539816f), F8 {});
    const F8 t2 = t * t;
    F8 r = ((((((1.0f / 13.0f) * t2 - 1.0f / 11.0f) * t2 + 1.0f / 9.0f) * t2 - 1.0f / 7.0f) * t2 + 1.0f / 5.0f) * t2
            - 1.0f / 3.0f) * t2 * t + t + offset;
    r = select (ay > ax, 1.57079632679f - r, r);
    r = select (x < 0.0f, 3.14159265359f - r, r);
    r = select (y < 0.0f, -r, r);
    return select (zero, F8 {}, r);
}

/** The lowbias32 integer hash. */
FX_SPECTRAL_INLINE U8 hash (U8 x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

/** The hash as a uniform value in 0..1 (24 bits). */
FX_SPECTRAL_INLINE F8 uniform (U8 x) noexcept
{
    return toFloat ((I8) (hash (x) & 0xFFFFFFu)) * (1.0f / 16777216.0f);
}

FX_SPECTRAL_INLINE F8 signedUniform (U8 x) noexcept { return 2.0f * uniform (x) - 1.0f; }

FX_SPECTRAL_INLINE F8 wrapPhase (F8 phase) noexcept
{
    return phase - 6.28318530717959f * round (phase * (1.0f / 6.28318530717959f));
}
} // namespace spectral
