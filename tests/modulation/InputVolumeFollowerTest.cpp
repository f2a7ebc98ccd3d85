/*
 * Checks how a follower turns the peak of two channels into a 0 to 1 value on a decibel scale from
 * a floor up to 0 dB. Each test prepares a follower at 48 kHz, runs synthetic signals through it
 * as one block, then reads the output and the level it still holds.
 */
#include "modulation/InputVolumeFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
struct Settings
{
    float floorDb = -60.0f, attackMs = 10.0f, releaseMs = 250.0f;
};

// The output is sized from left, so right must be at least as long.
std::vector<float> follow (InputVolumeFollower& f, const std::vector<float>& left, const std::vector<float>& right,
                           Settings s = {})
{
    std::vector<float> out (left.size());
    f.process (left.data(), right.data(), (int) left.size(), s.floorDb, s.attackMs, s.releaseMs, out.data());
    return out;
}

std::vector<float> constant (int n, float value)
{
    return std::vector<float> ((size_t) n, value);
}
} // namespace

TEST (InputVolumeFollower, MapsTheFollowedPeakFromTheFloorToZeroDecibels)
{
    struct Case
    {
        const char* name;
        float left, right;
        Settings settings;
        float expected;
        float expectedDb;
    };
    // Expected is (dB - floor) / -floor, clamped to 0..1: a peak of 0.1 is -20 dB, giving 40 / 60.
    const Case cases[] = {
        { "silence", 0.0f, 0.0f, {}, 0.0f, -140.0f },
        { "-30 dB at a -60 dB floor", 0.0316228f, 0.0f, {}, 0.5f, -30.0f },
        { "the louder channel counts", 0.01f, -0.1f, {}, 40.0f / 60.0f, -20.0f },
        { "above 0 dBFS", 2.0f, 2.0f, {}, 1.0f, 6.0206f },
        { "floor -0.5 acts as -1", 0.944061f, 0.0f, { -0.5f, 10.0f, 250.0f }, 0.5f, -0.5f },
        { "non-finite controls use the defaults", 0.0316228f, 0.0f,
          { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f }, 0.5f, -30.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InputVolumeFollower f;
        f.prepare (48000.0);
        // One second is a hundred 10 ms attacks, so the last sample has settled.
        const auto out = follow (f, constant (48000, c.left), constant (48000, c.right), c.settings);
        EXPECT_NEAR (out.back(), c.expected, 1.0e-3f);
        EXPECT_NEAR (f.getLevelDb(), c.expectedDb, 0.01f);
    }
}

TEST (InputVolumeFollower, ZeroTimesActAsTenMicroseconds)
{
    InputVolumeFollower f;
    f.prepare (48000.0);
    auto x = constant (8, 0.5f);
    x.resize (16, 0.0f);
    const auto out = follow (f, x, x, { -60.0f, 0.0f, 0.0f });
    // 0.01 ms is about half a sample: within a few samples of each step the level is there.
    EXPECT_NEAR (out[3], (-6.0206f + 60.0f) / 60.0f, 0.01f);
    // Exact zero is reachable because the level only has to drop below the -60 dB floor.
    EXPECT_EQ (out[15], 0.0f);
}

TEST (InputVolumeFollower, ANonFiniteSampleDoesNotStickInTheLevel)
{
    InputVolumeFollower f;
    f.prepare (48000.0);
    auto x = constant (9600, 0.1f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[20] = -std::numeric_limits<float>::infinity();
    auto y = constant (9600, 0.0f);
    // Bad samples go into both channels, since either one can set the peak.
    y[30] = std::numeric_limits<float>::quiet_NaN();
    const auto out = follow (f, x, y);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_NEAR (f.getLevelDb(), -20.0f, 0.1f);

    f.reset();
    EXPECT_EQ (f.getLevel(), 0.0f);
}
