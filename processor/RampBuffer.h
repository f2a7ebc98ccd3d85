#pragma once

#include <algorithm>
#include <vector>

/** A moving average over the last `length` values, kept as a running sum.

    The sum is held in double precision: the limiter feeds it float gains of very different sizes
    for hours, and a float sum would drift away from the values it actually holds. */
class RampBuffer
{
public:
    RampBuffer() = default;

    /** Message thread; allocates. A length below 1 is taken as 1. */
    void prepare (int newLength)
    {
        length = std::max (1, newLength);
        values.assign ((size_t) length, 0.0f);
        position = 0;
        sum = 0.0;
    }

    /** Makes every held value x, as if x had been pushed for the whole length. */
    void fill (float x) noexcept
    {
        std::fill (values.begin(), values.end(), x);
        position = 0;
        sum = (double) length * (double) x;
    }

    /** Replaces the oldest value with x and returns the average of the window. */
    float push (float x) noexcept
    {
        auto& oldest = values[(size_t) position];
        sum += (double) x - (double) oldest;
        oldest = x;

        if (++position >= length)
            position = 0;

        return (float) (sum / (double) length);
    }

    [[nodiscard]] int getLength() const noexcept { return length; }

private:
    // Starts as a valid one-value window so that a push before prepare() stays in bounds.
    std::vector<float> values = std::vector<float> (1, 0.0f);
    double sum = 0.0;
    int length = 1;
    int position = 0;
};
