#include "freeze/SpectralFrameWorker.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <time.h>
#endif

namespace
{
/** CPU time of the calling thread in seconds, or -1 where the platform cannot tell. */
double threadCpuSeconds() noexcept
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    timespec t {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) == 0)
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
   #endif
    return -1.0;
}
} // namespace

class SpectralFrameWorker::Worker : public juce::Thread
{
public:
    Worker (SpectralFrameWorker& ownerIn, int indexIn, int fftOrder)
        : juce::Thread ("Loop frames " + juce::String (indexIn + 1)), owner (ownerIn), index (indexIn)
    {
        bank.prepare (fftOrder);
    }

    ~Worker() override { stopThread (2000); }

    void run() override
    {
        // Frames of a fading tail reach denormal levels; flushed they cost nothing.
        const juce::ScopedNoDenormals noDenormals;

        int rotation = 0;
        int idlePasses = 0;
        const auto& voices = owner.voiceList;

        while (! threadShouldExit())
        {
            const int n = (int) voices.size();
            bool worked = false, busy = false, pending = false;

            if (n > 0)
            {
                // Each worker starts its pass at a different voice, and the start moves every
                // pass, so no voice is always served first.
                rotation = (rotation + index + 1) % n;
                for (int i = 0; i < n && ! threadShouldExit(); ++i)
                {
                    auto* voice = voices[(size_t) ((rotation + i) % n)];
                    if (voice->started.load (std::memory_order_acquire))
                        busy = true;
                    if (voice->frameJob.load (std::memory_order_acquire) == 0)
                        continue;
                    busy = true;
                    if (voice->workerPump (&bank))
                    {
                        worked = true;
                        owner.framesComputed.fetch_add (1, std::memory_order_relaxed);
                    }
                    else if (voice->frameJob.load (std::memory_order_acquire) != 0)
                    {
                        pending = true;   // someone else holds the voice: its request stands
                    }
                }
            }

            cpuSeconds.store (threadCpuSeconds(), std::memory_order_relaxed);

            if (worked)
            {
                idlePasses = 0;
                continue;
            }
            if (busy)
                idlePasses = 0;

            ++idlePasses;
            if (! owner.wake.canSignal())
                owner.wake.wait (idlePasses > 100 ? 10.0 : 2.0);   // no wake-up here: poll
            else
                owner.wake.wait (pending ? retryWaitMs : sleepWaitMs);
        }

        // Stopping posts once: every worker that leaves passes a post on to the next sleeper, so
        // a stop never waits out a sleep.
        owner.wake.post();
    }

    [[nodiscard]] double getCpuSeconds() const noexcept { return cpuSeconds.load (std::memory_order_relaxed); }

private:
    SpectralFrameWorker& owner;
    const int index;
    SpectralFftBank bank;   // never shared: each thread computes with its own scratch
    std::atomic<double> cpuSeconds { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Worker)
};

//==============================================================================
SpectralFrameWorker::SpectralFrameWorker() = default;

SpectralFrameWorker::~SpectralFrameWorker()
{
    stopAll();
}

void SpectralFrameWorker::start (const std::vector<SpectralVoice*>& voices, int fftOrder, int count)
{
    stopAll();

    voiceList = voices;
    if (voiceList.empty())
        return;

    count = juce::jlimit (1, maximumWorkers, count);
    framesComputed.store (0);
    while (wake.wait (0.0))   // posts left over from the last stop
    {
    }
    stoppedWorkersCpuSeconds = 0.0;
    for (int i = 0; i < count; ++i)
    {
        auto worker = std::make_unique<Worker> (*this, i, fftOrder);
        // On Linux without real-time rights this is the default scheduler's highest level.
        worker->startThread (juce::Thread::Priority::highest);
        workers.push_back (std::move (worker));
    }

    running.store (true, std::memory_order_release);
}

void SpectralFrameWorker::stopAll()
{
    running.store (false, std::memory_order_release);

    for (auto& worker : workers)
        worker->signalThreadShouldExit();
    wake.post();   // wakes one sleeper; each worker that leaves wakes the next
    for (auto& worker : workers)
    {
        worker->stopThread (2000);
        stoppedWorkersCpuSeconds += std::max (0.0, worker->getCpuSeconds());
    }

    workers.clear();
    voiceList.clear();
}

double SpectralFrameWorker::getWorkerCpuSeconds() const
{
    if (threadCpuSeconds() < 0.0)
        return -1.0;

    double total = stoppedWorkersCpuSeconds;
    for (const auto& worker : workers)
        total += worker->getCpuSeconds();
    return total;
}
