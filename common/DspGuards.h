#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

/** The guards every DSP class puts between itself and what a host or a corrupt session may hand
    it: a non-finite sample or setting, or a sample rate that no device runs at. Kept in one place
    so that every effect falls back to the same values. Real-time safe. */
namespace DspGuards
{
/** The rate taken when the host gives none that can be used. */
inline constexpr double fallbackSampleRate = 44100.0;

/** Above this a sample rate is a corrupt value, not a device. */
inline constexpr double highestPlausibleSampleRate = 1.0e7;

/** The tempo taken when the host gives none that can be used. */
inline constexpr double fallbackBpm = 120.0;

/** Tempos are held at or below this, which keeps synced rates and beat steps finite. */
inline constexpr double highestBpm = 10000.0;

/** The rate when it is a positive finite number, else fallbackSampleRate. */
[[nodiscard]] inline double sanitisedSampleRate (double sampleRate) noexcept
{
    return (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : fallbackSampleRate;
}

/** As above, and fallbackSampleRate too above highestSampleRate: a rate beyond it is a corrupt
    value, not a device. */
[[nodiscard]] inline double sanitisedSampleRate (double sampleRate, double highestSampleRate) noexcept
{
    return sampleRate <= highestSampleRate ? sanitisedSampleRate (sampleRate) : fallbackSampleRate;
}

/** The tempo when it is a positive finite number (held at or below highestBpm), else fallbackBpm. */
[[nodiscard]] inline double sanitisedBpm (double bpm) noexcept
{
    return (std::isfinite (bpm) && bpm > 0.0) ? std::min (bpm, highestBpm) : fallbackBpm;
}

/** Any non-finite sample (NaN, +-inf) as silence, so that one bad sample cannot ring in a
    filter or delay line for ever. Checked on the bits, so no optimisation flag can remove the
    test. */
[[nodiscard]] inline float finiteOrSilence (float sample) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &sample, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : sample;
}

/** The value when it is finite, else the fallback. */
[[nodiscard]] inline float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace DspGuards
