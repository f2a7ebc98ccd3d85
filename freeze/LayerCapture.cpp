#include "freeze/LayerCapture.h"

#include <cmath>
#include <system_error>
#include <thread>

namespace
{
    /** Rates closer than this are the same rate. */
    constexpr double sameRateTolerance = 1.0e-6;
    /** Silence after the source, so that the interpolator never reads past the samples. */
    constexpr int interpolatorTailSamples = 64;
    /** From this length on the two channels are converted at the same time. */
    constexpr int parallelChannelSamples = 1 << 15;

    [[nodiscard]] double finiteOrZero (double value) noexcept { return std::isfinite (value) ? value : 0.0; }
}

std::unique_ptr<LayerCapture> makeLayerCapture()
{
    return std::make_unique<LayerCapture>();
}

std::unique_ptr<LayerCapture> resampleCapture (const LayerCapture& capture, double targetRate)
{
    auto result = makeLayerCapture();
    result->seed = capture.seed;
    result->id = capture.id;
    result->sampleRate = targetRate;

    const int channels = capture.audio.getNumChannels();
    const int length = juce::jlimit (0, capture.audio.getNumSamples(), capture.length);
    const double sourceRate = capture.sampleRate;

    // NaN rates fail these tests and take the unchanged copy.
    const bool sameRate = ! (sourceRate > 0.0) || ! (targetRate > 0.0) || std::abs (sourceRate - targetRate) < sameRateTolerance;
    if (sameRate)
    {
        result->audio.makeCopyOf (capture.audio);
        result->length = capture.length;
        result->handover = finiteOrZero (capture.handover);
        return result;
    }

    const double ratio = sourceRate / targetRate;
    const double exactLength = std::floor ((double) length / ratio);
    const int newLength = (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max() - 1.0, exactLength);
    result->audio.setSize (2, juce::jmax (newLength, 1));
    result->audio.clear();

    if (channels < 1 || length < 1 || newLength < 1)
        return result;

    juce::AudioBuffer<float> work (2, length + interpolatorTailSamples);
    work.clear();
    const bool silent = capture.audio.hasBeenCleared();

    if (! silent)
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, capture.audio, juce::jmin (c, channels - 1, 1), 0, length);

    // The buffers are touched here only: the channel threads below work on raw pointers, since
    // every AudioBuffer write also writes the buffer's own "cleared" flag.
    const float* const inputs[2] { work.getReadPointer (0), work.getReadPointer (1) };
    float* const outputs[2] { result->audio.getWritePointer (0), result->audio.getWritePointer (1) };
    const auto convertChannel = [&] (int c)
    {
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, inputs[c], outputs[c], newLength);
    };

    // The interpolator is costly (about 0.4 ms per 1000 samples), so a long layer converts its
    // second channel on a thread of its own.
    std::thread second;
    if (newLength >= parallelChannelSamples)
    {
        try { second = std::thread (convertChannel, 1); }
        catch (const std::system_error&) {}
    }
    convertChannel (0);
    if (second.joinable())
        second.join();
    else
        convertChannel (1);

    result->length = newLength;
    result->handover = (finiteOrZero (capture.handover) + 100.0) / ratio;
    return result;
}
