#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <memory>

/** The last 32768 samples of one layer's sound (mono, before level, pan and mute), for the
    editor's porthole. Written by the audio thread, read by the renderer without a lock: the
    samples are relaxed atomics, so a reader may see a mix of old and new samples but never a
    torn float, and `written` is published after the samples it counts. */
class LayerDisplayRing
{
public:
    static constexpr int size = 32768;
    static constexpr int mask = size - 1;

    LayerDisplayRing() : samples (new std::atomic<float>[size]) { clear(); }

    /** Zeroes the ring, sets written to 0 and notes the rate. Not while the audio thread runs. */
    void prepare (double rate) noexcept
    {
        clear();
        sampleRate.store (rate, std::memory_order_relaxed);
    }

    /** Audio thread: appends n samples. */
    void write (const float* mono, int n) noexcept
    {
        const uint64_t start = written.load (std::memory_order_relaxed);
        for (int k = 0; k < n; ++k)
            samples[(size_t) ((start + (uint64_t) k) & mask)].store (mono[k], std::memory_order_relaxed);
        written.store (start + (uint64_t) n, std::memory_order_release);
    }

    /** Any thread: copies the newest n samples (n at most size) oldest first and returns the
        written count they end at. Samples overwritten during the copy are simply newer ones. */
    uint64_t copyLatest (float* dest, int n) const noexcept
    {
        n = juce::jlimit (0, size, n);
        const uint64_t end = written.load (std::memory_order_acquire);
        for (int k = 0; k < n; ++k)
            dest[k] = samples[(size_t) ((end - (uint64_t) (n - k)) & mask)].load (std::memory_order_relaxed);
        return end;
    }

    [[nodiscard]] float sampleAt (uint64_t index) const noexcept { return samples[(size_t) (index & mask)].load (std::memory_order_relaxed); }
    [[nodiscard]] uint64_t getWritten() const noexcept { return written.load (std::memory_order_acquire); }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

private:
    void clear() noexcept
    {
        for (int k = 0; k < size; ++k)
            samples[(size_t) k].store (0.0f, std::memory_order_relaxed);
        written.store (0, std::memory_order_release);
    }

    std::unique_ptr<std::atomic<float>[]> samples;
    std::atomic<uint64_t> written { 0 };
    std::atomic<double> sampleRate { 44100.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayerDisplayRing)
};
