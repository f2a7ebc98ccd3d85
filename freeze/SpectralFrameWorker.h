#pragma once

#include "freeze/FrameWakeSignal.h"
#include "freeze/SpectralFftBank.h"
#include "freeze/SpectralVoice.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>
#include <vector>

/** One to three background threads ("Loop frames 1" to "Loop frames 3") that keep every playing
    voice's output ring ahead of playback, so that the audio thread normally only reads rings.

    The audio thread asks for frames by raising a voice's `frameJob` and posting the pool's wake
    signal (requestFrames); a worker takes the voice's `lockWord` from 0 to 1 with one
    compare-and-swap (never waiting), computes one frame with its own SpectralFftBank and gives
    the word back. Between passes a worker sleeps until the next request; it looks again after
    2 ms when a request stood on a voice that someone else held (no new post would come for
    it), and after 250 ms at the latest. Waking only on requests matters: a timed sleep costs a
    thread tens of microseconds of CPU on some machines (virtual ones above all), and three
    workers polling every 2 ms would spend several per cent of a core doing nothing. Where the
    platform has no wake-up the workers poll, every 2 ms, or every 10 ms after about a fifth of
    a second with nothing playing.

    Threads: start and stopAll on the message or host thread while no audio block runs; isRunning
    anywhere. The voice and worker lists change only while no worker runs. */
class SpectralFrameWorker
{
public:
    static constexpr int maximumWorkers = 3;

    SpectralFrameWorker();
    ~SpectralFrameWorker();

    /** The number of workers for a machine with this many logical processors: two are left to
        the host and its audio thread, and at least one and at most three run. */
    [[nodiscard]] static int workerCountFor (int logicalProcessors) noexcept
    {
        return juce::jlimit (1, maximumWorkers, logicalProcessors - 2);
    }

    /** Stops any running workers, then starts `count` (1..3) workers serving `voices`, each with
        a bank prepared to `fftOrder`. An empty voice list leaves the pool stopped. Allocates. */
    void start (const std::vector<SpectralVoice*>& voices, int fftOrder, int count);

    /** Tells every worker to exit, wakes it, joins it (2 s at most) and deletes it. Nothing
        happens on a stopped pool. */
    void stopAll();

    /** Audio thread, after raising a voice's `frameJob`: wakes a worker. Real-time safe. */
    void requestFrames() noexcept { wake.post(); }

    /** The longest sleep between passes, and the sleep after a pass that left a request
        standing on a voice someone else held. */
    static constexpr double sleepWaitMs = 250.0, retryWaitMs = 2.0;

    /** Workers exist and serve requests; the audio thread reads it to decide who computes. */
    [[nodiscard]] bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }

    [[nodiscard]] int getNumWorkers() const noexcept { return (int) workers.size(); }

    /** Frames the workers have computed since the pool started. */
    [[nodiscard]] int64_t getFramesComputed() const noexcept { return framesComputed.load (std::memory_order_relaxed); }

    /** CPU time the worker threads have used so far, in seconds, where the platform can tell
        (Linux, macOS); -1 elsewhere. For measurements, not for the audio thread. */
    [[nodiscard]] double getWorkerCpuSeconds() const;

private:
    class Worker;

    std::vector<SpectralVoice*> voiceList;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<bool> running { false };
    std::atomic<int64_t> framesComputed { 0 };
    FrameWakeSignal wake;
    double stoppedWorkersCpuSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectralFrameWorker)
};
