#include "freeze/SpectralFrameWorker.h"
#include "freeze/SpectralFreezeEngine.h"
#include "processor/VelmoraFXProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr double workerRate = 48000.0;
constexpr int workerBlock = 512;

// A sanitizer slows every thread several times over, so how far paced workers stay ahead of the
// clock says nothing there: they are paced at real time instead of four times it, and what they
// compute is still checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool underSanitizer = true;
#else
constexpr bool underSanitizer = false;
#endif

/** Names of this process's threads that are frame workers, sorted (Linux: /proc). */
std::vector<juce::String> frameWorkerThreads()
{
    std::vector<juce::String> names;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getChildFile ("comm").loadFileAsString().trim();
        if (name.startsWith ("Loop frames"))
            names.push_back (name);
    }
    std::sort (names.begin(), names.end());
    return names;
}

/** The frame workers' names once they are all set or two seconds have passed: a new thread
    names itself when it starts running. */
std::vector<juce::String> settledFrameWorkerThreads (size_t count)
{
    auto names = frameWorkerThreads();
    for (int i = 0; i < 200 && (names.size() != count || ! std::all_of (names.begin(), names.end(), [] (const juce::String& n) { return n.length() > 12; })); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        names = frameWorkerThreads();
    }
    return names;
}

std::vector<juce::String> expectedNames (int count)
{
    std::vector<juce::String> names;
    for (int i = 1; i <= count; ++i)
        names.push_back ("Loop frames " + juce::String (i));
    return names;
}

/** Runs an engine with two layers frozen on a tone and every spectral effect on, optionally
    paced at `speed` times real time; returns the layer output. With `refreezeEvery` blocks, all
    four layers are frozen instead and each is switched off for one block and on again every
    that many blocks (each layer a block later than the one before), so slots keep ending and
    being captured into again while the workers compute their frames. */
juce::AudioBuffer<float> playEngine (SpectralFreezeEngine& engine, double seconds, double speed, int refreezeEvery = 0)
{
    juce::AudioBuffer<float> main (2, workerBlock), dry (2, workerBlock), spill (2, workerBlock);
    const int length = (int) (seconds * workerRate) / workerBlock * workerBlock;
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    auto next = std::chrono::steady_clock::now();
    const auto blockTime = std::chrono::nanoseconds ((int64_t) (1.0e9 * workerBlock / workerRate / std::max (speed, 1.0)));

    for (int start = 0; start + workerBlock <= length; start += workerBlock)
    {
        for (int k = 0; k < workerBlock; ++k)
        {
            const double t = (start + k) / workerRate;
            const auto v = (float) (0.3 * std::sin (2.0 * 3.14159265358979 * 220.0 * t) + 0.1 * std::sin (2.0 * 3.14159265358979 * 1370.0 * t));
            main.setSample (0, k, v);
            main.setSample (1, k, -v);
        }
        engine.setSpectralControls (0.6f, 1.0f, 0.5f, 0.4f, 0.3f, 0.5f);
        if (refreezeEvery > 0)
        {
            engine.setFadeSeconds (0.02f);   // each capture sounds within its few blocks
            const int blockIndex = start / workerBlock;
            for (int layer = 0; layer < SpectralFreezeEngine::numLayers; ++layer)
                engine.setFreeze (layer, start >= (int) (0.5 * workerRate) && (blockIndex + layer) % refreezeEvery != 0);
        }
        else
        {
            engine.setFreeze (0, start >= (int) (0.5 * workerRate));
            engine.setFreeze (2, start >= (int) (0.8 * workerRate));
        }
        engine.process (main, dry, spill, workerBlock);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, main, c, 0, workerBlock);
        if (speed > 0.0)
        {
            next += blockTime;
            std::this_thread::sleep_until (next);
        }
    }
    return out;
}
} // namespace

TEST (SpectralFrameWorker, WorkerCountLeavesTwoProcessorsAndRunsOneToThree)
{
    struct Row { int cpus, workers; };
    for (const auto& row : { Row { 0, 1 }, Row { 1, 1 }, Row { 2, 1 }, Row { 3, 1 }, Row { 4, 2 }, Row { 5, 3 }, Row { 15, 3 }, Row { 64, 3 } })
        EXPECT_EQ (SpectralFrameWorker::workerCountFor (row.cpus), row.workers) << row.cpus;
}

TEST (SpectralFrameWorker, AStoppedPoolAndAnEmptyVoiceListRunNothing)
{
    SpectralFrameWorker pool;
    pool.stopAll();
    EXPECT_FALSE (pool.isRunning());
    pool.start ({}, 14, 3);
    EXPECT_FALSE (pool.isRunning());
    EXPECT_EQ (pool.getNumWorkers(), 0);
}

#if JUCE_LINUX
TEST (SpectralFrameWorker, PrepareStartsNamedWorkersAndReleaseResourcesLeavesNone)
{
    const auto before = frameWorkerThreads();
    ASSERT_TRUE (before.empty()) << before.front();

    struct Row { int cpus, workers; };
    for (const auto& row : { Row { 2, 1 }, Row { 4, 2 }, Row { 5, 3 },
                             Row { 0, SpectralFrameWorker::workerCountFor (juce::SystemStats::getNumCpus()) } })
    {
        SCOPED_TRACE (row.cpus);
        VelmoraFXProcessor processor;
        processor.getFreezeEngine().setProcessorCount (row.cpus);
        for (int prepare = 0; prepare < 3; ++prepare)   // repeated prepares leak no thread
        {
            processor.prepareToPlay (prepare == 1 ? 96000.0 : workerRate, workerBlock);
            EXPECT_TRUE (processor.getFreezeEngine().areWorkersRunning());
            EXPECT_EQ (settledFrameWorkerThreads ((size_t) row.workers), expectedNames (row.workers));
        }
        processor.releaseResources();
        EXPECT_FALSE (processor.getFreezeEngine().areWorkersRunning());
        // A stopped worker's thread can stay listed for a moment after it has finished.
        EXPECT_TRUE (settledFrameWorkerThreads (0).empty());

        processor.prepareToPlay (workerRate, workerBlock);
        EXPECT_EQ (settledFrameWorkerThreads ((size_t) row.workers), expectedNames (row.workers));
    }
    EXPECT_TRUE (settledFrameWorkerThreads (0).empty());   // the destructor stops them too
}
#endif

TEST (SpectralFrameWorker, PacedWorkersKeepEveryRingAheadAndTheOutputMatchesNoWorkers)
{
    SpectralFreezeEngine reference;
    reference.setUseWorkers (false);
    reference.prepare (workerRate, workerBlock);
    const auto expected = playEngine (reference, 2.0, 0.0);
    EXPECT_GT (reference.getFrameStats().audioThreadFrames, 0);
    EXPECT_GT (expected.getRMSLevel (0, (int) (1.5 * workerRate), 24000), 0.05f);

    for (const int cpus : { 3, 4, 5 })
    {
        SCOPED_TRACE (cpus);
        SpectralFreezeEngine engine;
        engine.setProcessorCount (cpus);
        engine.prepare (workerRate, workerBlock);
        ASSERT_EQ (engine.getFrameWorkers().getNumWorkers(), cpus - 2);

        const auto out = playEngine (engine, 2.0, underSanitizer ? 1.0 : 4.0);   // four times real time: still easy to keep up with
        const auto stats = engine.getFrameStats();
        EXPECT_EQ (stats.rescueFrames, 0);
        EXPECT_EQ (stats.lockTimeouts, 0);
        EXPECT_EQ (stats.audioThreadFrames, 0);
        EXPECT_GT (stats.workerFrames, 10);
        // Frames computed ahead: the ring never came near running dry (a new voice starts with
        // half a frame, and every request wakes a worker).
        if (! underSanitizer)
            EXPECT_GE (stats.minimumLeadSamples, engine.getLayer (0).voices[0].getHopSize() / 2);

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < out.getNumSamples(); ++k)
                ASSERT_EQ (out.getSample (c, k), expected.getSample (c, k)) << c << " " << k;
    }
}

TEST (SpectralFrameWorker, OfflineRenderingWaitsForTheWorkersAndStaysBitIdentical)
{
    SpectralFreezeEngine reference;
    reference.setUseWorkers (false);
    reference.prepare (workerRate, workerBlock);
    const auto expected = playEngine (reference, 3.0, 0.0);

    for (const int cpus : { 3, 4, 5 })
    {
        SCOPED_TRACE (cpus);
        SpectralFreezeEngine engine;
        engine.setProcessorCount (cpus);
        engine.setNonRealtime (true);
        engine.prepare (workerRate, workerBlock);
        const auto out = playEngine (engine, 3.0, 0.0);   // as fast as the thread can go
        EXPECT_EQ (engine.getFrameStats().lockTimeouts, 0);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < out.getNumSamples(); ++k)
                ASSERT_EQ (out.getSample (c, k), expected.getSample (c, k)) << c << " " << k;
    }
}

TEST (SpectralFrameWorker, RapidReFreezesOfflineStayBitIdenticalToNoWorkers)
{
    // A slot that ends may still be held by a worker finishing its last frame; offline the next
    // capture into it waits for that frame, so it lands on the same sample as without workers.
    for (const int every : { 3, 8 })
    {
        SpectralFreezeEngine reference;
        reference.setUseWorkers (false);
        reference.prepare (workerRate, workerBlock);
        const auto expected = playEngine (reference, 3.0, 0.0, every);
        ASSERT_GT (expected.getRMSLevel (0, (int) (2.0 * workerRate), 48000), 0.01f);

        for (const int cpus : { 3, 5 })
        {
            SCOPED_TRACE ("re-frozen every " + juce::String (every) + " blocks, " + juce::String (cpus) + " processors");
            SpectralFreezeEngine engine;
            engine.setProcessorCount (cpus);
            engine.setNonRealtime (true);
            engine.prepare (workerRate, workerBlock);
            const auto out = playEngine (engine, 3.0, 0.0, every);
            EXPECT_GT (engine.getFrameStats().workerFrames, 0);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < out.getNumSamples(); ++k)
                    ASSERT_EQ (out.getSample (c, k), expected.getSample (c, k)) << c << " " << k;
        }
    }
}

TEST (SpectralFrameWorker, TheAudioThreadAllocatesNothingWhileWorkersServeAndItRescues)
{
    SpectralFreezeEngine engine;
    engine.setProcessorCount (3);
    engine.prepare (workerRate, workerBlock);
    juce::AudioBuffer<float> main (2, workerBlock), dry (2, workerBlock), spill (2, workerBlock);

    int64_t allocations = 0, frees = 0;
    for (int block = 0; block < 400; ++block)
    {
        for (int k = 0; k < workerBlock; ++k)
        {
            const auto v = (float) (0.3 * std::sin (0.05 * (block * workerBlock + k)));
            main.setSample (0, k, v);
            main.setSample (1, k, v);
        }
        const bool on = block >= 20;
        fx::test::ScopedAllocationCount counter;
        engine.setSpectralControls (1.0f, 1.0f, 1.0f, 1.0f, 1.0f, block >= 200 ? -1.0f : 1.0f);
        for (int layer = 0; layer < 4; ++layer)
            engine.setFreeze (layer, on && (block < 300 || layer != 1));
        engine.process (main, dry, spill, workerBlock);
        allocations += counter.count();
        frees += counter.deallocationCount();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    // Fed far faster than real time, the audio thread had to rescue frames: that path is covered.
    EXPECT_GT (engine.getFrameStats().rescueFrames + engine.getFrameStats().lockTimeouts, 0);
}
