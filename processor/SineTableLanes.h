#pragma once

#include "processor/ShimmerPitchShifter.h"

#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #include <cstring>

/** Two neighbouring floats from any float position into the low half of a vector, the high half
    zero: one 64-bit load, through memcpy because p need not be 8-byte aligned. */
inline __m128 loadFloatPair (const float* p) noexcept
{
    double bits;
    std::memcpy (&bits, p, sizeof bits);
    return _mm_castpd_ps (_mm_set_sd (bits));
}

/** sineFromTable (table, cycles) for four lanes of cycles in [0, 1): the same operations lane by
    lane, so each lane gives the same bits as the scalar read. The shimmer's grain windows and the
    reverb's line modulation both read the table this way. */
inline __m128 sineFromTable4 (const float* table, __m128 cycles) noexcept
{
    const __m128 position = _mm_mul_ps (cycles, _mm_set1_ps ((float) sineTableSize));
    const __m128i index = _mm_cvttps_epi32 (position);
    const __m128 fraction = _mm_sub_ps (position, _mm_cvtepi32_ps (index));
    alignas (16) int at[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (at), _mm_and_si128 (index, _mm_set1_epi32 (sineTableSize - 1)));

    // Each lane's two neighbouring entries in one load (the table has one entry past the cycle),
    // gathered by value: lanes stored one by one and loaded as a vector would stall.
    const auto pair = [table] (int i) noexcept { return loadFloatPair (table + i); };
    const __m128 pairs01 = _mm_movelh_ps (pair (at[0]), pair (at[1]));
    const __m128 pairs23 = _mm_movelh_ps (pair (at[2]), pair (at[3]));
    const __m128 lower = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (2, 0, 2, 0));
    const __m128 upper = _mm_shuffle_ps (pairs01, pairs23, _MM_SHUFFLE (3, 1, 3, 1));
    return _mm_add_ps (lower, _mm_mul_ps (_mm_sub_ps (upper, lower), fraction));
}
#endif
