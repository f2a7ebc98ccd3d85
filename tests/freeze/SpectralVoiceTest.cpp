/*
 * Exercises SpectralVoice without the engine: how it sizes its transform, starts from a handover,
 * fills its ring frame by frame and shares itself with a worker. VoiceRig takes the engine's part:
 * play hands over a source and starts the voice, which already computes the first frame, and
 * renderSamples then alternates render with at most one new frame per block. A frame needs the
 * voice held through its lock word and an active bank. Some tests therefore set the lock word and
 * call renderFrame by hand, while another raises a job and runs workerPump.
 */
#include "freeze/SpectralVoice.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

juce::AudioBuffer<float> sineBuffer (int channels, int length, double rate, double hzLeft, double hzRight, float amplitude)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            b.setSample (c, k, amplitude * (float) std::sin (twoPi * (c == 0 ? hzLeft : hzRight) * k / rate));
    return b;
}

/** Amplitude of one frequency in a stretch of samples (a single-bin DFT). */
double toneAmplitude (const float* x, int length, double hz, double rate)
{
    // The scale of 2 / length returns a sine's peak amplitude. That holds for whole periods, as in
    // 24000 samples of 1 kHz at 48 kHz (500 periods); with a broken period the result is slightly
    // off and other tones leak in.
    double re = 0.0, im = 0.0;
    for (int k = 0; k < length; ++k)
    {
        re += x[k] * std::cos (twoPi * hz * k / rate);
        im += x[k] * std::sin (twoPi * hz * k / rate);
    }
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

double rms (const float* x, int length)
{
    double sum = 0.0;
    for (int k = 0; k < length; ++k)
        sum += (double) x[k] * x[k];
    return std::sqrt (sum / length);
}

/** A prepared voice with its own bank, playing a source from a handover. */
struct VoiceRig
{
    explicit VoiceRig (double rate = 48000.0, int block = 512) : sampleRate (rate), blockSize (block)
    {
        voice.prepare (rate, block, &bank);
    }

    bool play (const juce::AudioBuffer<float>& audio, double handover, uint32_t seed = 0x1234)
    {
        // The voice gets the address of the rig's own copy, so callers may pass a temporary
        // buffer. start runs only if the source was accepted.
        source.makeCopyOf (audio);
        return voice.setSource (&source, source.getNumSamples()) && voice.start (handover, seed);
    }

    /** Renders `length` samples in blocks, computing frames on this thread as the engine does
        without workers. */
    juce::AudioBuffer<float> renderSamples (int length)
    {
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        juce::AudioBuffer<float> block (2, blockSize);
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min (blockSize, length - start);
            block.clear();
            voice.render (block, n, n);
            // Rendering comes first, as start has already put one hop in the ring. One frame per
            // block keeps up because it adds a hop, 8192 samples at N = 16384, against the 512
            // consumed.
            if (voice.needsFrames (n, voice.getFftSize() / 2) && voice.tryLock())
            {
                // The frame works in the active bank, so the pointer is set while the voice is
                // held and before renderFrame.
                voice.activeBank = &bank;
                voice.renderFrame (true);
                voice.unlock();
            }
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }
        return out;
    }

    double sampleRate;
    int blockSize;
    // Declared before the voice that is given a pointer to it, so it is built earlier and
    // destroyed later.
    SpectralFftBank bank;
    SpectralVoice voice;
    juce::AudioBuffer<float> source;
};
} // namespace

TEST (SpectralVoice, PrepareChoosesTheOrderFromTheWindowAndSizesTheRing)
{
    struct Row { double rate; int block; float window; int order, capacity; };
    // The orders match the power of two nearest to rate * window on a log scale: 8000 * 0.3 = 2400
    // gives 2048 (order 11), 11025 * 0.3 = 3307 gives 4096 (order 12). A rate of 0 gets the order
    // of the usual rates, 11 is the lowest order, and the ring holds two frames whatever the block
    // size.
    const Row rows[] {
        { 44100.0, 512, 0.3f, 14, 32768 },  { 48000.0, 512, 0.3f, 14, 32768 }, { 8000.0, 2048, 0.3f, 11, 4096 },
        { 8000.0, 1, 0.3f, 11, 4096 },      { 11025.0, 512, 0.3f, 12, 8192 },  { 22050.0, 512, 0.3f, 13, 16384 },
        { 32000.0, 512, 0.3f, 13, 16384 },  { 96000.0, 512, 0.3f, 15, 65536 }, { 0.0, 512, 0.3f, 14, 32768 },
        { 48000.0, 512, 0.001f, 11, 4096 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        SpectralFftBank bank;
        SpectralVoice voice;
        // The window has to be set before prepare, where the order is chosen.
        voice.setWindowSeconds (row.window);
        voice.prepare (row.rate, row.block, &bank);
        EXPECT_EQ (voice.getPreparedOrder(), row.order);
        EXPECT_EQ (voice.getRingCapacity(), row.capacity);
        EXPECT_EQ (bank.order, row.order);
        EXPECT_EQ (voice.getHopSize(), (1 << row.order) / 2);
    }
}

TEST (SpectralVoice, ShortSourcesLowerTheOrderAndTheShortestThatPlaysIs2560)
{
    VoiceRig rig (44100.0);
    struct Row { int length, order; bool plays; };
    // A source needs N + N / 4 samples. For N = 16384 that is 20480, so 20479 falls to order 13;
    // for 8192 it is 10240, and for 2048, the smallest, 2560. Below that the order stays at 11 but
    // the voice does not start.
    const Row rows[] { { 132300, 14, true }, { 20479, 13, true }, { 10240, 13, true }, { 10239, 12, true },
                       { 2560, 11, true }, { 2559, 11, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.length);
        const auto audio = sineBuffer (2, row.length, 44100.0, 440.0, 440.0, 0.5f);
        EXPECT_EQ (rig.play (audio, 0.0), row.plays);
        EXPECT_EQ (rig.voice.getFftOrder(), row.order);
        EXPECT_EQ (rig.voice.isStarted(), row.plays);
    }

    // Same buffer and length again: accepted even while the voice is held elsewhere.
    rig.voice.lockWord.store (SpectralVoice::lockedByWorker);
    EXPECT_TRUE (rig.voice.setSource (&rig.source, rig.source.getNumSamples()));
    juce::AudioBuffer<float> other (2, 5000);
    EXPECT_FALSE (rig.voice.setSource (&other, 5000));
    rig.voice.lockWord.store (SpectralVoice::lockFree);
}

TEST (SpectralVoice, StartClampsThePositionDerivesSeedsAndPlansTheTravel)
{
    VoiceRig rig (44100.0);
    const auto audio = sineBuffer (2, 132300, 44100.0, 440.0, 440.0, 0.5f);
    const int n = 16384;
    const int usable = 132300 - n - n / 4;

    ASSERT_TRUE (rig.play (audio, 1.0e9, 0x1234));
    EXPECT_EQ (rig.voice.getTravelStart(), (double) usable);
    rig.renderSamples (48000);
    EXPECT_EQ (rig.voice.getPosition(), (double) usable);   // a handover at the very end does not travel
    EXPECT_EQ (rig.voice.getSeed(), 0x1234u);
    EXPECT_EQ (rig.voice.getHashSeed(), 0x1234u * 0x85EBCA6Bu + 0x27D4EB2Fu);

    ASSERT_TRUE (rig.voice.start (-50.0, 0x1234));
    EXPECT_EQ (rig.voice.getTravelStart(), 0.0);
    // The travel is planned over 30 s by default. At a hop of 8192 and 44100 Hz that is 161.5
    // hops, so each moves about 692 samples through the usable 111820. The position is already one
    // step on because start computes a frame.
    EXPECT_NEAR (rig.voice.getTravelStep(), usable / (30.0 * 44100.0 / 8192.0), 1.0e-6);
    EXPECT_NEAR (rig.voice.getPosition(), rig.voice.getTravelStep(), 1.0e-9);   // one step at the start

    ASSERT_TRUE (rig.voice.start (std::nan (""), 0x1234));
    EXPECT_EQ (rig.voice.getTravelStart(), 0.0);

    VoiceRig other (44100.0);
    // A seed of 0 makes the voice choose its own, and two voices must not choose the same one.
    ASSERT_TRUE (rig.voice.start (0.0, 0));
    ASSERT_TRUE (other.play (audio, 0.0, 0));
    EXPECT_NE (rig.voice.getSeed(), 0u);
    EXPECT_NE (rig.voice.getSeed(), other.voice.getSeed());
}

TEST (SpectralVoice, SettersClampTheirControls)
{
    SpectralVoice v;
    // A grid fraction of 0.5 becomes 0 instead of being pulled to a nearest limit, whereas 0.25 is
    // kept.
    v.setGridFraction (0.5);
    EXPECT_EQ (v.gridFraction.load(), 0.0);
    v.setGridFraction (0.25);
    EXPECT_EQ (v.gridFraction.load(), 0.25);
    v.setTravelSeconds (0.0f);
    EXPECT_FLOAT_EQ (v.travelSeconds.load(), 0.1f);
    v.setSizeFactor (100.0);
    EXPECT_FLOAT_EQ (v.sizeFactor.load(), 32.0f);
    v.setWindowSeconds (0.001f);
    EXPECT_FLOAT_EQ (v.windowSeconds.load(), 0.01f);
    v.setWindowSeconds (5.0f);
    EXPECT_FLOAT_EQ (v.windowSeconds.load(), 1.0f);
    v.setStretch (-3.0f);
    EXPECT_FLOAT_EQ (v.stretch.load(), -1.0f);
    // NaN has no nearest limit, so it is replaced by 18 dB, the same lift that the test with the
    // falling tone relies on.
    v.setMaxGainDb (std::nanf (""));
    EXPECT_FLOAT_EQ (v.maxGainDb.load(), 18.0f);
    // Taking the value also sets it back to 0, so a requested fade is used once.
    v.fadeSamples.store (77);
    EXPECT_EQ (v.takeFadeSamples(), 77);
    EXPECT_EQ (v.fadeSamples.load(), 0);
}

TEST (SpectralVoice, FirstSamplesContinueTheCapturedSoundAndTheTailHoldsItsLevel)
{
    VoiceRig rig;
    const auto audio = sineBuffer (2, 144000, 48000.0, 1000.0, 1000.0, 0.5f);
    const double handover = 40000.0;
    ASSERT_TRUE (rig.play (audio, handover));

    const auto out = rig.renderSamples (48000 * 10);

    // The first half frame is the captured sound at the handover: no gap, no fade of its own.
    for (int k = 0; k < 2000; ++k)
        ASSERT_NEAR (out.getSample (0, k), audio.getSample (0, (int) handover + k), 0.02f) << k;

    // Then a steady 1 kHz tail at the captured level, channel by channel.
    for (int second = 1; second < 10; ++second)
        for (int c = 0; c < 2; ++c)
        {
            const float* x = out.getReadPointer (c, second * 48000);
            EXPECT_NEAR (rms (x, 24000), 0.5 / std::sqrt (2.0), 0.5 / std::sqrt (2.0) * 0.06) << second;
            EXPECT_NEAR (toneAmplitude (x, 24000, 1000.0, 48000.0), 0.5, 0.04) << second;
        }
}

TEST (SpectralVoice, TheFirstHalfFrameContinuesRichMaterialNotOnlyASine)
{
    // Every region of the spectrum turns with its own peak: on a chord or on noise a wrong
    // rotation of the regions shows as a level dip and an error far above the locking's own.
    struct Row
    {
        const char* name;
        std::function<float (int channel, int k)> sample;
    };
    juce::Random random (17);
    std::vector<float> noise (2 * 144000);
    for (auto& x : noise)
        x = 0.6f * random.nextFloat() - 0.3f;
    const auto partials = [] (std::initializer_list<double> hz, int channel, int k)
    {
        double v = 0.0;
        // The right channel is tuned 0.3 % higher and each partial starts at its own phase of f
        // radians, so the channels differ and the partials do not start aligned.
        for (const double f : hz)
            v += std::sin (twoPi * f * (1.0 + 0.003 * channel) * k / 48000.0 + f);
        return (float) (0.15 * v);
    };
    const Row rows[] {
        { "sine", [] (int, int k) { return 0.5f * (float) std::sin (twoPi * 1000.0 * k / 48000.0); } },
        { "chord", [&partials] (int c, int k) { return partials ({ 220.0, 277.18, 329.63, 440.0, 554.37, 659.26 }, c, k); } },
        { "harmonics", [&partials] (int c, int k) { return partials ({ 110.0, 220.0, 330.0, 440.0, 550.0, 660.0, 770.0, 880.0, 990.0, 1100.0, 1210.0, 1320.0 }, c, k); } },
        { "noise", [&noise] (int c, int k) { return noise[(size_t) (c * 144000 + k)]; } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::AudioBuffer<float> audio (2, 144000);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < audio.getNumSamples(); ++k)
                audio.setSample (c, k, row.sample (c, k));

        VoiceRig rig;
        const int handover = 50000;
        ASSERT_TRUE (rig.play (audio, handover));
        // Half a frame is one hop, 8192 samples here, the stretch that should still follow the
        // source sample by sample.
        const int half = rig.voice.getFftSize() / 2;
        const auto out = rig.renderSamples (half);

        for (int c = 0; c < 2; ++c)
        {
            // The error compares waveforms, so it catches wrong phases that the level alone would
            // hide. -15 dB is about 3 % of the energy, which a common phase offset of 0.18 rad
            // would already reach.
            double error = 0.0, captured = 0.0, played = 0.0;
            for (int k = 0; k < half; ++k)
            {
                const double x = audio.getSample (c, handover + k), y = out.getSample (c, k);
                error += (y - x) * (y - x);
                captured += x * x;
                played += y * y;
            }
            const double errorDb = 10.0 * std::log10 (error / captured);
            const double levelDb = 10.0 * std::log10 (played / captured);
            // Measured: -21 dB (the harmonic series) to -53 dB (the sine); 0.6 dB at most.
            EXPECT_LT (errorDb, -15.0) << c;
            EXPECT_NEAR (levelDb, 0.0, 1.0) << c;
        }
    }
}

TEST (SpectralVoice, StereoSourcesKeepTheirSidesAndMonoSourcesPlayOnBoth)
{
    VoiceRig stereo;
    ASSERT_TRUE (stereo.play (sineBuffer (2, 100000, 48000.0, 500.0, 2000.0, 0.5f), 1000.0));
    const auto out = stereo.renderSamples (96000);
    // The second measured holds whole periods of both 500 and 2000 Hz, so neither tone leaks into
    // the other's bin. The limit of 0.005 is 40 dB below the tone.
    const float* l = out.getReadPointer (0, 48000);
    const float* r = out.getReadPointer (1, 48000);
    EXPECT_NEAR (toneAmplitude (l, 48000, 500.0, 48000.0), 0.5, 0.05);
    EXPECT_LT (toneAmplitude (l, 48000, 2000.0, 48000.0), 0.005);
    EXPECT_NEAR (toneAmplitude (r, 48000, 2000.0, 48000.0), 0.5, 0.05);
    EXPECT_LT (toneAmplitude (r, 48000, 500.0, 48000.0), 0.005);

    VoiceRig mono;
    ASSERT_TRUE (mono.play (sineBuffer (1, 100000, 48000.0, 700.0, 700.0, 0.5f), 1000.0));
    const auto monoOut = mono.renderSamples (96000);
    for (int k = 0; k < 96000; ++k)
        ASSERT_EQ (monoOut.getSample (0, k), monoOut.getSample (1, k)) << k;
    EXPECT_GT (rms (monoOut.getReadPointer (0, 48000), 48000), 0.3);
}

TEST (SpectralVoice, PeaksFindTheirTrueFrequencyAndPhasesAdvanceByOneHop)
{
    // N = 2048 at 8 kHz; a sine at bin 100.3.
    VoiceRig rig (8000.0);
    // Without jitter the phase step from one frame to the next depends on the frequency alone.
    rig.voice.phaseJitter.store (0.0f);
    const double hz = 100.3 * 8000.0 / 2048.0;
    ASSERT_TRUE (rig.play (sineBuffer (1, 8000, 8000.0, hz, hz, 0.5f), 0.0));
    ASSERT_EQ (rig.voice.getFftSize(), 2048);

    auto& bank = rig.bank;
    const auto strongestPeak = [&bank]
    {
        int best = 0;
        // A 0 ends the peak list, so the scan stops there and entry 0 is the starting candidate.
        for (int i = 1; i < 600 && bank.peakBins[(size_t) i] != 0; ++i)
            if (bank.magnitudes[(size_t) bank.peakBins[(size_t) i]] > bank.magnitudes[(size_t) bank.peakBins[(size_t) best]])
                best = i;
        return best;
    };

    int peak = strongestPeak();
    EXPECT_EQ (bank.peakBins[(size_t) peak], 100);
    EXPECT_NEAR (bank.peakFreq[(size_t) peak], 100.3f, 0.01f);
    EXPECT_NEAR (rig.voice.getFundamental(), 100.3f, 0.01f);

    float phase = bank.peakPhase[(size_t) peak];
    for (int frame = 0; frame < 4; ++frame)
    {
        // renderFrame expects its caller to hold the voice; with no other thread around the word
        // can be set directly.
        rig.voice.lockWord.store (SpectralVoice::lockedByAudio);
        rig.voice.renderFrame (true);
        rig.voice.unlock();
        peak = strongestPeak();
        // One hop at bin 100.3 is 1024 * 100.3 / 2048 = 50.15 turns, so apart from whole turns the
        // phase moves by 0.15 turns, or 0.94 rad. std::remainder removes the whole turns, which
        // makes the two phases comparable.
        const float expected = phase + 1024.0f * 2.0f * 3.14159265f * 100.3f / 2048.0f;
        const float difference = std::remainder (bank.peakPhase[(size_t) peak] - expected, 2.0f * 3.14159265f);
        EXPECT_NEAR (difference, 0.0f, 0.02f) << frame;
        phase = bank.peakPhase[(size_t) peak];
    }
}

TEST (SpectralVoice, AQuieterSourceIsLiftedByAtMost18DecibelsAndStopsTheTravel)
{
    // A tone that falls by 24 dB over the capture; the handover is at its loud start.
    const int length = 144000;
    juce::AudioBuffer<float> audio (1, length);
    for (int k = 0; k < length; ++k)
    {
        // The level falls evenly in dB and reaches -24 dB at sample 100000. A lift of 18 dB is
        // thus used up at sample 75000, well before the last usable position, 144000 - 20480 =
        // 123520.
        const double fall = std::pow (10.0, -24.0 / 20.0 * std::min (1.0, k / 100000.0));
        audio.setSample (0, k, (float) (0.5 * fall * std::sin (twoPi * 1000.0 * k / 48000.0)));
    }

    VoiceRig rig;
    // Short enough to reach the quiet part within the 6 s rendered, and stored before play because
    // start plans the travel.
    rig.voice.travelSeconds.store (2.0f);
    ASSERT_TRUE (rig.play (audio, 0.0));
    const auto out = rig.renderSamples (48000 * 6);

    EXPECT_FALSE (rig.voice.isTravelling());
    EXPECT_LT (rig.voice.getPosition(), rig.voice.getTravelEnd());

    const double level = rms (out.getReadPointer (0, 48000 * 5), 24000);
    // At the -24 dB floor a lift of 18 dB leaves the level 6 dB under the handover's: 0.354 *
    // 0.501 = 0.177.
    const double lowest = 0.5 / std::sqrt (2.0) * std::pow (10.0, -24.0 / 20.0) * std::pow (10.0, 18.0 / 20.0);
    EXPECT_GT (level, lowest * 0.9);   // lifted by the full 18 dB where the travel stopped ...
    EXPECT_LT (level, 0.5 / std::sqrt (2.0) * 1.05);   // ... and never above the handover level
}

TEST (SpectralVoice, RenderLimitsItselfToTheRingAndDoesNothingBeforeStart)
{
    VoiceRig rig;
    juce::AudioBuffer<float> out (2, 40000);
    out.clear();
    rig.voice.render (out, 512, 512);
    EXPECT_EQ (rig.voice.getReadPos(), 0);
    EXPECT_FALSE (rig.voice.needsFrames (512, 8192));
    EXPECT_EQ (out.getMagnitude (0, 40000), 0.0f);

    ASSERT_TRUE (rig.play (sineBuffer (2, 100000, 48000.0, 300.0, 300.0, 0.5f), 0.0));
    // The request and the look-ahead together are held against what the ring has: 512 + 16384
    // exceeds the 8192 buffered, 0 + 8192 does not.
    EXPECT_TRUE (rig.voice.needsFrames (512, 16384));
    EXPECT_FALSE (rig.voice.needsFrames (0, 8192));   // one hop is buffered after the first frame

    rig.voice.render (out, 40000, 40000);
    // A ring of 32768 less one hop of 8192 gives 24576. Reading stops there, and the rest of the
    // 40000 samples stays untouched.
    const int most = rig.voice.getRingCapacity() - rig.voice.getHopSize();
    EXPECT_EQ (rig.voice.getReadPos(), most);
    EXPECT_GT (std::abs (out.getSample (0, most - 1)), 0.0f);
    EXPECT_EQ (out.getSample (0, most), 0.0f);

    // A ring too full for one more frame asks for none.
    while (rig.voice.getWritePos() - rig.voice.getReadPos() + rig.voice.getHopSize() <= rig.voice.getRingCapacity())
    {
        rig.voice.lockWord.store (SpectralVoice::lockedByAudio);
        rig.voice.renderFrame (true);
        rig.voice.unlock();
    }
    EXPECT_FALSE (rig.voice.needsFrames (1 << 20, 1 << 20));
}

TEST (SpectralVoice, TryLockWaitsForAWorkerUntilItsDeadlineAndCountsEveryGiveUp)
{
    SpectralVoice voice;
    const auto holdFor = [&voice] (int holdMs)
    {
        // The word is set before the thread starts, so the voice is surely held when the caller
        // tries. The thread refers to `voice`, and its late release would disturb the next case,
        // so each case joins it.
        voice.lockWord.store (SpectralVoice::lockedByWorker);
        return std::thread ([&voice, holdMs]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
            voice.lockWord.store (SpectralVoice::lockFree);
        });
    };

    // A worker that gives the voice back before the deadline: the wait succeeds.
    {
        auto worker = holdFor (2);
        // The deadline is an absolute time on the millisecond counter, not a duration. The wait
        // should end with the release after about 2 ms.
        EXPECT_TRUE (voice.tryLockUntil (juce::Time::getMillisecondCounterHiRes() + 5000.0));
        worker.join();
        EXPECT_EQ (voice.lockWord.load(), SpectralVoice::lockedByAudio);
        voice.unlock();
    }
    EXPECT_EQ (voice.getLockTimeouts(), 0);

    // Without a deadline of the engine's the wait ends after lockTimeoutMs, well inside a block.
    {
        auto worker = holdFor (40);
        const auto begin = std::chrono::steady_clock::now();
        // The worker holds on for 40 ms, beyond the 20 ms allowed below, so a wait that ended
        // through the release instead of the timeout would fail.
        EXPECT_FALSE (voice.tryLock());
        const double waitedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
        EXPECT_GE (waitedMs, SpectralVoice::lockTimeoutMs);
        EXPECT_LT (waitedMs, 20.0);
        worker.join();
    }
    EXPECT_EQ (voice.getLockTimeouts(), 1);

    // A deadline already passed gives one try only.
    {
        auto worker = holdFor (20);
        voice.setLockDeadline (juce::Time::getMillisecondCounterHiRes() - 1.0);
        EXPECT_FALSE (voice.tryLock());
        worker.join();
        // A deadline of 0 stands for none, so later calls wait for lockTimeoutMs again.
        voice.setLockDeadline (0.0);
    }
    EXPECT_EQ (voice.getLockTimeouts(), 2);
    EXPECT_TRUE (voice.tryLock());   // free again: taken at once
    voice.unlock();
    EXPECT_EQ (voice.getLockTimeouts(), 2);
}

TEST (SpectralVoice, AWorkerPumpKeepsTheRingAheadOfTheRequestWithItsOwnBank)
{
    VoiceRig rig;
    ASSERT_TRUE (rig.play (sineBuffer (2, 100000, 48000.0, 300.0, 300.0, 0.5f), 0.0));

    SpectralFftBank workerBank;
    // The worker computes in a bank of its own, prepared for the same order as the voice's.
    workerBank.prepare (rig.bank.order);
    EXPECT_FALSE (rig.voice.workerPump (&workerBank));   // no job raised

    // The request is in place before the job is raised. The pump takes the job down itself once
    // the ring is far enough ahead.
    rig.voice.requestedSamples.store (512);
    rig.voice.frameJob.store (1);
    int frames = 0;
    while (rig.voice.workerPump (&workerBank))
        ++frames;
    EXPECT_EQ (rig.voice.frameJob.load(), 0);
    // The target is 512 + 16384 = 16896 samples. start left 8192 and one more frame makes 16384,
    // so the pump needs two to get there.
    EXPECT_GE (rig.voice.getWritePos() - rig.voice.getReadPos(), 512 + rig.voice.getFftSize());
    EXPECT_GT (frames, 0);
    EXPECT_EQ (rig.voice.lockWord.load(), SpectralVoice::lockFree);
}

namespace
{
/** Reaches the partial kernels, which the frame uses internally. */
struct KernelProbe : SpectralVoice
{
    using SpectralVoice::addCleanPartials;
    using SpectralVoice::addPartialKernel;
};

/** The ideal partial as the formula has it: cos(pi d) / (1 - 4 d^2), pi/4 at the pole, the sign
    alternating with the distance to the peak's own bin. */
std::vector<double> expectedKernel (int half, double x, int peakBin, double amp, double re, double im)
{
    std::vector<double> spectrum ((size_t) (2 * (half + 1)), 0.0);
    // Bins within 3 of the true frequency count, clipped to 1 .. half - 1 so that the first and
    // last bin stay empty: x = 100.3 gives 98 to 103, x = 0.7 gives 1 to 3.
    for (int k = std::max (1, (int) std::ceil (x - 3.0)); k <= std::min ((int) std::floor (x + 3.0), half - 1); ++k)
    {
        const double d = k - x, denominator = 1.0 - 4.0 * d * d;
        // Half a bin away the cosine and the denominator both vanish, and pi/4 is the limit of
        // their quotient. x = 100.5 meets this at bins 100 and 101.
        const double weight = (std::abs (denominator) < 0.001 ? 3.14159265358979 / 4.0 : std::cos (3.14159265358979 * d) / denominator)
                              * (((k - peakBin) & 1) != 0 ? -1.0 : 1.0);
        spectrum[(size_t) (2 * k)] += weight * amp * re;
        spectrum[(size_t) (2 * k + 1)] += weight * amp * im;
    }
    return spectrum;
}
} // namespace

TEST (SpectralVoice, IdealPartialsAddTheWindowsMainLobeAloneAndEightAtATime)
{
    constexpr int half = 1024;
    struct Row { double x; int peakBin; };
    // The rows cover the pole, both clipped ends, a frequency exactly on its bin, and one 2.9 bins
    // from its peak bin, where the sign must follow the peak bin and not the nearest one.
    const Row rows[] { { 100.3, 100 }, { 100.5, 100 }, { 99.5, 100 }, { 2.2, 2 }, { 0.7, 1 }, { half - 1.6, half - 2 },
                       { 203.9, 201 }, { 512.0, 512 } };

    // One partial at a time: the weights, the clipping at both ends, and nothing outside the
    // partial's bins, the room past the spectrum's end included.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.x);
        std::vector<float> spectrum ((size_t) (2 * (half + 1) + 16), 0.0f);
        KernelProbe::addPartialKernel (spectrum.data(), half, (float) row.x, row.peakBin, 2.0f, 0.6f, -0.8f);
        // x is narrowed to float just as the kernel receives it, so rounding cannot make the two
        // pick different bins.
        const auto expected = expectedKernel (half, (float) row.x, row.peakBin, 2.0, 0.6f, -0.8f);
        for (size_t i = 0; i < spectrum.size(); ++i)
            ASSERT_NEAR (spectrum[i], i < expected.size() ? expected[i] : 0.0, 2.0e-6) << i;
    }

    // Eight at a time, as the frame adds them: the same as one after another, peaks without an
    // amplitude left out, a last group of fewer than eight.
    KernelProbe probe;
    SpectralFftBank bank;
    probe.setWindowSeconds (2048.0f / 48000.0f);
    probe.prepare (48000.0, 512, &bank);
    ASSERT_EQ (probe.getFftSize() / 2, half);
    // addCleanPartials takes its peaks from the active bank, which has to be set by hand because
    // no frame is computed here.
    probe.activeBank = &bank;

    // Eight rows and three more make 11 peaks: one full group and three left over. The extra ones
    // repeat the first rows 37 bins higher, so 100.3 becomes 137.3.
    const int count = (int) std::size (rows) + 3;
    std::vector<double> expected ((size_t) (2 * (half + 1)), 0.0);
    for (int i = 0; i < count; ++i)
    {
        const auto& row = rows[(size_t) i % std::size (rows)];
        const double x = row.x + (i >= (int) std::size (rows) ? 37.0 : 0.0);
        const int peakBin = row.peakBin + (i >= (int) std::size (rows) ? 37 : 0);
        // Peak 3 is silent in the middle of the full group, so leaving it out must not disturb its
        // neighbours.
        const float amp = i == 3 ? 0.0f : 0.5f + 0.1f * (float) i;
        bank.peakFreq[(size_t) i] = (float) x;
        bank.peakBins[(size_t) i] = peakBin;
        bank.peakAmp[(size_t) i] = amp;
        bank.peakCos[(size_t) i] = std::cos (0.3f * (float) i);
        bank.peakSin[(size_t) i] = std::sin (0.3f * (float) i);
        if (amp != 0.0f && x < half - 1)
        {
            const auto one = expectedKernel (half, (float) x, peakBin, amp, bank.peakCos[(size_t) i], bank.peakSin[(size_t) i]);
            // The first three rows share bins around 100, so their contributions have to add up
            // rather than replace one another.
            for (size_t k = 0; k < expected.size(); ++k)
                expected[k] += one[k];
        }
    }

    std::vector<float> spectrum ((size_t) (2 * (half + 1) + 16), 0.0f);
    probe.addCleanPartials (spectrum.data(), count);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (spectrum[i], expected[i], 1.0e-5) << i;
}
