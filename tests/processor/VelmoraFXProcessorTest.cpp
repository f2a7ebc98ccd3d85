/*
 * Runs the complete processor without a host and checks its defaults, bus layouts, latency,
 * controller indices, audio path, meters, transport handling and program changes. Most audio tests
 * build a ProcessorHarness, bypass the effects so that the output should equal the delayed input,
 * run a buffer through in blocks and compare it with the input shifted by the latency. A change
 * made from beforeBlock lands at a known block start, which lets a test predict individual samples
 * of a ramp or crossfade. Settings go in and meter peaks or pending program numbers come out
 * through atomics on the processor.
 */
#include "support/ProcessorHarness.h"

#include "editor/VelmoraFXEditor.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
    // A disabled input set is not added at all, so the layout has no input bus instead of one with
    // zero channels.
    juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (! in.isDisabled())
            layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    // Counts only the change notices that carry the latency flag, so other notices to the host do
    // not disturb the count.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++latencyReports;
        }
        int latencyReports = 0;
    };
}

TEST (VelmoraFXProcessor, AFreshProcessorStartsWithTheSessionDefaults)
{
    VelmoraFXProcessor p;
    EXPECT_EQ (p.getName(), "Velmora FX");
    EXPECT_EQ (p.sessionMode.load(), 2);
    EXPECT_EQ (p.releaseOnStop.load(), 0);
    EXPECT_EQ (p.inputMode.load(), 0);
    EXPECT_EQ (p.presetChangeMode.load(), 1);
    EXPECT_FLOAT_EQ (p.spillSeconds.load(), 10.0f);
    EXPECT_FLOAT_EQ (p.morphSeconds.load(), 2.0f);
    EXPECT_EQ (p.selectedTab.load(), 0);
    // -1 means that no program change is waiting; a received number is 0 or more.
    EXPECT_EQ (p.pendingProgram.load(), -1);

    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Init");   // the VST3 contract wants a named program
    // Adding or removing a parameter changes this count. It is made up of the 471 parameters that
    // a preset file stores and the 14 live switches that it leaves out.
    EXPECT_EQ (p.getParameters().size(), 485);

    // Outside the VST3 wrapper (the standalone program) the tail is 20 s.
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 20.0);

    ASSERT_NE (p.getInitState(), nullptr);
    // The initial state carries neither a preset name nor a live switch such as freeze.
    EXPECT_FALSE (p.getInitState()->hasAttribute ("presetName"));
    EXPECT_EQ (p.getInitState()->getChildByAttribute ("id", "freeze"), nullptr);

    EXPECT_TRUE (p.hasEditor());
    // createEditor hands ownership to the caller. The pointer is declared after the processor, so
    // the editor is destroyed first, while the processor it refers to still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 320);
    EXPECT_EQ (editor->getHeight(), 512);
}

TEST (VelmoraFXProcessor, AcceptsMonoAndStereoWithNoMoreInputsThanOutputs)
{
    using Set = juce::AudioChannelSet;
    struct Row { Set in, out; bool accepted; const char* what; };
    const Row rows[] {
        { Set::stereo(), Set::stereo(), true, "stereo in, stereo out" },
        { Set::mono(), Set::mono(), true, "mono in, mono out" },
        { Set::mono(), Set::stereo(), true, "mono in, stereo out" },
        { Set::stereo(), Set::mono(), false, "stereo in, mono out" },
        { Set::disabled(), Set::stereo(), false, "no input bus" },
        { Set::stereo(), Set::createLCR(), false, "three outputs" },
        { Set::quadraphonic(), Set::quadraphonic(), false, "four channels" },
    };

    VelmoraFXProcessor p;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (r.in, r.out)), r.accepted);
    }
}

TEST (VelmoraFXProcessor, LatencyIsTheLimiterLookAheadAndIsReportedOnlyWhenItChanges)
{
    VelmoraFXProcessor p;
    LatencyListener listener;
    p.addListener (&listener);

    struct Row { double rate; int latency; };
    // The latency is close to 5 ms, for instance 239 samples at 48 kHz where 5 ms would be 240.
    // The rows can't be scaled from one another: 88200 gives 441, not twice the 219 of 44100. A
    // rate of 0 gives the same latency as 44100.
    const Row rows[] { { 44100.0, 219 }, { 48000.0, 239 }, { 96000.0, 479 }, { 88200.0, 441 },
                       { 8000.0, 39 }, { 192000.0, 959 }, { 0.0, 219 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.rate);
        p.prepareToPlay (r.rate, 512);
        EXPECT_EQ (p.getLatencySamples(), r.latency);
    }

    // Preparing again at the same rate tells the host nothing new.
    p.prepareToPlay (44100.0, 256);
    // The table above has already caused reports, so the checks compare against a count taken here
    // instead of against fixed numbers.
    const int reports = listener.latencyReports;
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (listener.latencyReports, reports);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (listener.latencyReports, reports + 1);
    // The listener is destroyed before the processor because it is declared later, so it is
    // detached while both are alive.
    p.removeListener (&listener);
}

TEST (VelmoraFXProcessor, BindingsGiveTheLearnIndicesAndSlotsOfTheLayout)
{
    VelmoraFXProcessor p;
    auto& learn = p.getMidiLearnMap();

    EXPECT_EQ (learn.size(), 126);
    // Learn indices follow the order of the bindings and run from 0 for tail to 125 for macro, and
    // -1 marks an id that can't be learned. Inserting a binding in the middle shifts every later
    // index, which these fixed numbers would reveal.
    EXPECT_EQ (learn.indexOf ("tail"), 0);
    EXPECT_EQ (learn.indexOf ("freeze"), 24);
    EXPECT_EQ (learn.indexOf ("orbit"), 58);
    EXPECT_EQ (learn.indexOf ("orbitPause"), 115);
    EXPECT_EQ (learn.indexOf ("macro"), 125);
    EXPECT_EQ (learn.indexOf ("orbitMode"), -1);
    EXPECT_EQ (learn.indexOf ("freezeMode"), -1);
    EXPECT_EQ (p.getOrbitLearnIndex(), 58);

    const int noteCapable[] { 24, 27, 30, 33, 58, 87, 88, 89, 90, 91, 92, 93, 94, 98, 99, 103, 104, 108, 109, 113, 114, 115 };
    int count = 0;
    // The loop goes two places past the last index, 125. With the total fixed at 22 and the 22
    // listed indices each true, no other index can be note-capable, including 126 and 127.
    for (int i = 0; i < 128; ++i)
        count += learn.isNoteCapable (i) ? 1 : 0;
    EXPECT_EQ (count, 22);
    for (int i : noteCapable)
        EXPECT_TRUE (learn.isNoteCapable (i)) << i;

    // A learn index and a modulation slot are separate numberings: tail is learn index 0 but slot
    // 35. -1 stands both for a control that is no modulation target and for an index past the
    // list.
    EXPECT_EQ (p.getLearnSlot (58), -1);   // orbit is no modulation target
    EXPECT_EQ (p.getLearnSlot (0), 35);    // tail is entry 35 of the target list
    EXPECT_EQ (p.getLearnSlot (125), -1);  // macro
    EXPECT_EQ (p.getLearnSlot (126), -1);
    EXPECT_EQ (p.getLearnSlot (127), -1);

    for (int i = 0; i < VelmoraFXProcessor::numModSlots; ++i)
        EXPECT_GE (p.getModSlot (i), 0) << i;
    EXPECT_EQ (p.getModSlot (22), 34);     // shimmerOut has a slot but no raw value or learn index
}

TEST (VelmoraFXProcessor, OrbitModeIndexRoundsHalvesToEvenAndClamps)
{
    VelmoraFXProcessor p;
    // Storing into the raw atomic goes around the parameter's own range, so values such as -1, 7
    // and NaN reach the rounding code. 2.5 goes down to 2 and 3.5 up to 4 because halves go to the
    // even index, and NaN becomes index 0.
    auto* mode = p.getParameterState().getRawParameterValue ("orbitMode");
    const std::pair<float, int> rows[] { { 2.4f, 2 }, { 2.5f, 2 }, { 3.5f, 4 }, { -1.0f, 0 }, { 7.0f, 4 },
                                         { std::numeric_limits<float>::quiet_NaN(), 0 } };
    for (auto [value, expected] : rows)
    {
        mode->store (value);
        EXPECT_EQ (p.orbitModeIndex(), expected) << value;
    }
}

TEST (VelmoraFXProcessor, DryPathIsTheInputDelayedByTheLatency)
{
    // The block sizes are the prepared maximum, a smaller one and a single sample, since the delay
    // must not depend on how the host cuts the stream.
    for (int hostBlock : { 512, 100, 1 })
    {
        SCOPED_TRACE (hostBlock);
        ProcessorHarness h (48000.0, 512);
        h.bypassEffects();
        const auto input = ProcessorHarness::noise (2, 4000, 0.5f);
        const auto output = h.run (input, hostBlock);
        const int latency = h.latency();
        ASSERT_EQ (latency, 239);

        for (int c = 0; c < 2; ++c)
        {
            // Until the delay has filled, the output must be exact zeros; after that, sample k
            // holds input sample k - 239.
            for (int k = 0; k < latency; ++k)
                ASSERT_EQ (output.getSample (c, k), 0.0f);
            for (int k = latency; k < input.getNumSamples(); ++k)
                ASSERT_NEAR (output.getSample (c, k), input.getSample (c, k - latency), 1.0e-6f) << c << " " << k;
        }
    }
}

TEST (VelmoraFXProcessor, MonoInputFillsBothChannelsAndSkipsTheInputMode)
{
    ProcessorHarness h (48000.0, 512, 1, 2);
    h.bypassEffects();
    h.processor->inputMode = 2;   // RIGHT: not applied to a mono input
    const auto input = ProcessorHarness::sine (1, 2048, 48000.0, 440.0, 0.25f);
    const auto output = h.run (input);

    EXPECT_EQ (h.processor->inputChannelCount.load(), 1);
    // One input sample feeds both channels, so the two meters have to agree although the host
    // supplies only one channel.
    EXPECT_FLOAT_EQ (h.processor->inputPeak[0].load(), h.processor->inputPeak[1].load());
    for (int k = h.latency(); k < 2048; ++k)
    {
        // The channels are compared exactly because they carry the same signal; only the
        // comparison with the input allows for rounding.
        ASSERT_EQ (output.getSample (0, k), output.getSample (1, k));
        ASSERT_NEAR (output.getSample (0, k), input.getSample (0, k - h.latency()), 1.0e-6f);
    }
}

TEST (VelmoraFXProcessor, InputModesMapTheChannelsAndCrossfadeOnAChange)
{
    // Left carries +0.5, right -0.25 (DC), so each mapping shows as a pair of levels.
    const float l = 0.5f, r = -0.25f;
    struct Row { int mode; float a, b; };
    // With these levels the mono mix is 0.5 x (0.5 - 0.25) = 0.125, which differs from both
    // inputs, so no two valid modes look alike. Mode 9 is expected to behave as mode 3.
    const Row rows[] { { 0, l, r }, { 1, l, l }, { 2, r, r }, { 3, 0.5f * (l + r), 0.5f * (l + r) }, { 9, 0.5f * (l + r), 0.5f * (l + r) } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.mode);
        ProcessorHarness h (48000.0, 512);
        h.bypassEffects();
        h.processor->inputMode = row.mode;   // out-of-range modes act as the nearest valid one
        h.processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> in (2, 2048);
        for (int k = 0; k < 2048; ++k) { in.setSample (0, k, l); in.setSample (1, k, r); }
        const auto out = h.run (in);
        // Sample 2000 lies beyond the 239 samples of latency and a 960-sample crossfade, so it
        // shows the settled mapping.
        EXPECT_NEAR (out.getSample (0, 2000), row.a, 1.0e-6f);
        EXPECT_NEAR (out.getSample (1, 2000), row.b, 1.0e-6f);
    }

    // LEFT to RIGHT crossfades from (L, L) to (R, R) over round (0.02 x rate) = 960 samples.
    ProcessorHarness h (48000.0, 512);
    h.bypassEffects();
    h.processor->inputMode = 1;
    h.processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> in (2, 6000);
    for (int k = 0; k < 6000; ++k) { in.setSample (0, k, l); in.setSample (1, k, r); }
    // The callback gets the position of the block about to run. With blocks of 512 the starts are
    // 0, 512, 1024 and so on, so the position compared here has to be a multiple of the block size
    // or the change would not happen.
    h.beforeBlock = [&] (int start) { if (start == 1024) h.processor->inputMode = 2; };
    const auto out = h.run (in, 512);
    // A change made at input sample n shows at output sample n + d.
    const int d = h.latency();
    EXPECT_NEAR (out.getSample (0, d + 1023), l, 1.0e-6f);
    EXPECT_NEAR (out.getSample (0, d + 1024), l, 1.0e-6f);   // the first sample after a change is the old mapping
    // Halfway through the fade, 480 of 960 samples, both mappings weigh the same: (0.5 - 0.25) / 2
    // = 0.125.
    EXPECT_NEAR (out.getSample (0, d + 1024 + 480), 0.5f * (l + r), 1.0e-3f);
    // One step before the end, 1/960 of the old mapping is left: -0.25 + 0.75 / 960 = -0.2492.
    EXPECT_NEAR (out.getSample (1, d + 1024 + 959), r + (l - r) / 960.0f, 1.0e-5f);
    EXPECT_NEAR (out.getSample (0, d + 1024 + 960), r, 1.0e-6f);
}

TEST (VelmoraFXProcessor, StereoModeWithoutACrossfadeLeavesSamplesBitIdentical)
{
    ProcessorHarness h (44100.0, 256);
    h.bypassEffects();
    const auto input = ProcessorHarness::noise (2, 3000, 0.9f, 77);
    const auto out = h.run (input);
    // Equality without a tolerance means the path may not scale or mix the samples in a way that
    // rounds.
    for (int c = 0; c < 2; ++c)
        for (int k = h.latency(); k < 3000; ++k)
            ASSERT_EQ (out.getSample (c, k), input.getSample (c, k - h.latency()));
}

TEST (VelmoraFXProcessor, NonFiniteInputSamplesAreStagedAsSilence)
{
    ProcessorHarness h (48000.0, 512);
    auto input = ProcessorHarness::noise (2, 2048, 0.5f);
    input.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 700, std::numeric_limits<float>::infinity());
    input.setSample (0, 1500, -std::numeric_limits<float>::infinity());
    const auto out = h.run (input);
    // All samples are checked, not just those near the bad ones, because a NaN that enters a
    // filter or feedback path can stay there.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2048; ++k)
            ASSERT_TRUE (std::isfinite (out.getSample (c, k)));
    EXPECT_TRUE (std::isfinite (h.processor->inputPeak[0].load()));
    // The noise peaks at 0.5 at most, so a larger value would mean that the infinity at sample 700
    // had reached the meter.
    EXPECT_LE (h.processor->inputPeak[1].load(), 0.5f);
}

TEST (VelmoraFXProcessor, OutputCopyMixesMonoAndClearsExtraChannels)
{
    {
        // A mono output takes (L + R) / 2 of the stereo working signal.
        ProcessorHarness h (48000.0, 512, 1, 1);
        h.bypassEffects();
        const auto input = ProcessorHarness::sine (1, 2048, 48000.0, 300.0, 0.4f);
        const auto out = h.run (input);
        for (int k = h.latency(); k < 2048; ++k)
            ASSERT_NEAR (out.getSample (0, k), input.getSample (0, k - h.latency()), 1.0e-6f);
    }
    {
        // Mono in, stereo out, in a host buffer with a third channel beyond the buses.
        ProcessorHarness h (48000.0, 512, 1, 2);
        h.bypassEffects();
        juce::AudioBuffer<float> block (3, 512);
        // processBlock overwrites the buffer in place, so the input is written again before each
        // pass. After four passes the 239 samples of latency are long over, and the checks below
        // read the output of the last pass.
        for (int i = 0; i < 4; ++i)
        {
            for (int k = 0; k < 512; ++k)
            {
                block.setSample (0, k, 0.3f);
                block.setSample (1, k, 0.0f);
                block.setSample (2, k, 0.7f);
            }
            h.processor->processBlock (block, h.midi);
        }
        for (int k = 0; k < 512; ++k)
        {
            ASSERT_NEAR (block.getSample (0, k), 0.3f, 1.0e-6f);
            // Channel 1 went in as zeros, so 0.3 here can only have come from the mono input in
            // channel 0.
            ASSERT_NEAR (block.getSample (1, k), 0.3f, 1.0e-6f);
            ASSERT_EQ (block.getSample (2, k), 0.0f);
        }
    }
}

TEST (VelmoraFXProcessor, VolumeRampsGeometricallyAndSilencesAtTheBottom)
{
    ProcessorHarness h (44100.0, 512);
    h.bypassEffects();
    juce::AudioBuffer<float> dc (2, 44100);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.5f, dc.getNumSamples());

    // 4096 is the start of the ninth block of 512, so the volume change takes effect exactly on a
    // block boundary.
    h.beforeBlock = [&] (int start) { if (start == 4096) h.set ("volume", -12.0f); };
    const auto out = h.run (dc, 512);
    const int d = h.latency();
    const int rampStart = 4096 + d;
    // -12 dB is a gain of 10^(-12 / 20) = 10^-0.6 = 0.251, which takes the level from 0.5 to about
    // 0.126.
    const float end = 0.5f * std::pow (10.0f, -0.6f);

    EXPECT_NEAR (out.getSample (0, rampStart - 1), 0.5f, 1.0e-6f);
    // Halfway through the 2205-step ramp the gain is the geometric mean, -6 dB.
    EXPECT_NEAR (out.getSample (0, rampStart + 1102), 0.5f * std::pow (10.0f, -0.3f), 2.0e-3f);
    EXPECT_NEAR (out.getSample (0, rampStart + 2204), end, 1.0e-5f);
    EXPECT_NEAR (out.getSample (1, rampStart + 6000), end, 1.0e-6f);

    // -60 dB is exact silence; coming back ramps from the gain the ramp had reached.
    ProcessorHarness s (44100.0, 512);
    s.bypassEffects();
    s.set ("volume", -60.0f);
    // Preparing again makes silence the starting gain. Without it the volume would ramp down over
    // 2205 samples, and the check for exact zeros from the first sample would fail.
    s.processor->prepareToPlay (44100.0, 512);
    const auto silent = s.run (ProcessorHarness::noise (2, 8192, 0.8f));
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 8192; ++k)
            ASSERT_EQ (silent.getSample (c, k), 0.0f);
}

TEST (VelmoraFXProcessor, LimiterHoldsTheCeilingAndThresholdGivesMakeUpGain)
{
    {
        ProcessorHarness h (48000.0, 512);
        // Only the reverb is switched off, since bypassEffects would leave no limiter to measure.
        h.set ("reverbOn", 0.0f);
        h.set ("limiterOn", 1.0f);
        h.set ("limiterThreshold", 0.0f);
        h.set ("limiterCeiling", -0.3f);
        const auto out = h.run (ProcessorHarness::noise (2, 48000, 1.0f));
        // -0.3 dB is a gain of 0.966, below the noise peak of up to 1. The check has no tolerance,
        // so a single sample above the ceiling fails the test.
        const float ceiling = std::pow (10.0f, -0.015f);
        for (int c = 0; c < 2; ++c)
            EXPECT_LE (out.getMagnitude (c, 0, out.getNumSamples()), ceiling);
        // Shows that the limiter really worked, so the ceiling was not met merely because the
        // input was quiet.
        EXPECT_GT (h.processor->gainReductionPeak.load(), 0.0f);
    }
    {
        ProcessorHarness h (48000.0, 512);
        h.set ("reverbOn", 0.0f);
        h.set ("limiterThreshold", -6.0f);
        h.processor->prepareToPlay (48000.0, 512);
        const auto input = ProcessorHarness::sine (2, 24000, 48000.0, 200.0, 0.1f);
        const auto out = h.run (input);
        // A threshold of -6 dB raises the signal by 6 dB, a factor of 1 / 0.501 = 1.995. The
        // sine's peak of 0.1 therefore becomes about 0.2, low enough that no gain reduction is
        // expected.
        const float makeUp = 1.0f / std::pow (10.0f, -0.3f);
        // The first quarter second is skipped so that any settling is over. The sine has a period
        // of 240 samples, which shares no factor with the step of 97, so the samples tested fall
        // on many different phases.
        for (int k = 12000; k < 24000; k += 97)
            ASSERT_NEAR (out.getSample (0, k), input.getSample (0, k - h.latency()) * makeUp, 1.0e-4f);
        EXPECT_EQ (h.processor->gainReductionPeak.load(), 0.0f);
    }
}

TEST (VelmoraFXProcessor, MetersHoldTheirPeakUntilTaken)
{
    ProcessorHarness h (48000.0, 512);
    h.bypassEffects();
    h.run (ProcessorHarness::sine (2, 2048, 48000.0, 500.0, 0.5f));
    // exchange reads the peak and resets it in one atomic step, so a peak stored by the audio
    // thread in between can't be lost.
    EXPECT_NEAR (h.processor->inputPeak[0].exchange (0.0f), 0.5f, 1.0e-3f);
    h.run (ProcessorHarness::sine (2, 2048, 48000.0, 500.0, 0.1f));
    EXPECT_NEAR (h.processor->inputPeak[0].load(), 0.1f, 1.0e-3f);
    EXPECT_NEAR (h.processor->outputPeak[1].load(), 0.5f, 1.0e-3f);   // not taken yet: the larger peak stays
}

TEST (VelmoraFXProcessor, TransportStopReleasesFreezesOnlyInFollowWithRelease)
{
    struct Row { int session; int release; int orbitMode; bool freezeAfter; bool orbitAfter; const char* what; };
    // With orbitMode 2 the ORBIT switch survives the stop while its PAUSE is still released, so
    // the two are expected separately. The last two rows show that release on stop has no effect
    // outside session mode 1.
    const Row rows[] {
        { 1, 1, 0, false, false, "follow + release" },
        { 1, 1, 2, false, true, "follow + release keeps ORBIT in TRIGGER" },
        { 1, 0, 0, true, true, "follow + hold" },
        { 0, 1, 0, true, true, "off" },
        { 2, 1, 0, true, true, "save" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        ProcessorHarness h (48000.0, 512);
        FakePlayHead head;
        head.info.setBpm (100.0);
        head.info.setPpqPosition (0.0);
        head.info.setIsPlaying (true);
        // The processor keeps only a pointer to the play head, and head is destroyed before h, so
        // the pointer is cleared at the end of each row.
        h.processor->setPlayHead (&head);
        h.processor->sessionMode = r.session;
        h.processor->releaseOnStop = r.release;
        h.set ("orbitMode", (float) r.orbitMode);

        const auto input = ProcessorHarness::noise (2, 2048, 0.1f);
        // The processor has to see the transport running before it can notice a stop, so one run
        // comes before the switches go on and the stop comes last.
        h.run (input);
        h.set ("freeze2", 1.0f);
        h.set ("orbit", 1.0f);
        h.run (input);
        h.set ("orbitPause", 1.0f);   // after ORBIT went on: a change of the ORBIT switch ends PAUSE
        h.run (input);
        head.info.setIsPlaying (false);
        h.run (input);

        EXPECT_EQ (h.get ("freeze2") > 0.5f, r.freezeAfter);
        EXPECT_EQ (h.get ("orbit") > 0.5f, r.orbitAfter);
        EXPECT_EQ (h.get ("orbitPause") > 0.5f, r.freezeAfter);
        h.processor->setPlayHead (nullptr);
    }
}

TEST (VelmoraFXProcessor, ATempoWithoutAPositionNeverStartsOrStops)
{
    ProcessorHarness h (48000.0, 512);
    FakePlayHead head;
    head.info.setBpm (90.0);
    head.info.setIsPlaying (true);   // ignored without a quarter-note position
    h.processor->setPlayHead (&head);
    h.processor->sessionMode = 1;
    h.processor->releaseOnStop = 1;
    // Session mode and release are set so that a detected stop would clear this switch; its
    // staying on shows that no stop was detected.
    h.set ("freeze", 1.0f);
    h.run (ProcessorHarness::noise (2, 1024, 0.1f));
    head.info.setIsPlaying (false);
    h.run (ProcessorHarness::noise (2, 1024, 0.1f));
    EXPECT_GT (h.get ("freeze"), 0.5f);
    h.processor->setPlayHead (nullptr);
}

TEST (VelmoraFXProcessor, ZeroLengthAndOversizedBlocksAreSafe)
{
    ProcessorHarness h (48000.0, 64);
    juce::AudioBuffer<float> empty (2, 0);
    h.processor->processBlock (empty, h.midi);

    auto big = ProcessorHarness::noise (2, 4096, 0.5f);
    // The block is 64 times the prepared length and is processed in place, so the loop below
    // checks the output.
    h.processor->processBlock (big, h.midi);   // longer than prepared: buffers grow
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4096; ++k)
            ASSERT_TRUE (std::isfinite (big.getSample (c, k)));

    // A block size of 0 at prepare is taken as 1.
    h.processor->prepareToPlay (48000.0, 0);
    auto one = ProcessorHarness::noise (2, 1, 0.5f);
    h.processor->processBlock (one, h.midi);
    EXPECT_TRUE (std::isfinite (one.getSample (0, 0)));
}

TEST (VelmoraFXProcessor, ProgramChangesLeaveTheLastNumberPending)
{
    ProcessorHarness h (48000.0, 512);
    // The two messages come on different channels, so the channel does not matter and the later
    // position, sample 100, wins with number 7.
    h.midi.addEvent (juce::MidiMessage::programChange (1, 3), 0);
    h.midi.addEvent (juce::MidiMessage::programChange (2, 7), 100);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    h.processor->processBlock (block, h.midi);
    // The number is taken up by a timer on the message thread. No message loop runs in this test,
    // so it is still there to be read.
    EXPECT_EQ (h.processor->pendingProgram.load(), 7);

    // A zero-length block still hands program changes on.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 9), 0);
    juce::AudioBuffer<float> empty (2, 0);
    h.processor->processBlock (empty, midi);
    EXPECT_EQ (h.processor->pendingProgram.load(), 9);
}
