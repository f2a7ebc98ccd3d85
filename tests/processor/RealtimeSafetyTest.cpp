#include "processor/VelmoraFXProcessor.h"
#include "state/FXPresetManager.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// The whole processor, driven the way a host drives it: the audio block must not touch the heap,
// whatever the block size, the parameter changes between blocks or the MIDI it receives, and it
// must never put a NaN, an infinity or a subnormal number into the host's buffer.

namespace
{
using ProcessorPtr = std::unique_ptr<juce::AudioProcessor>;

ProcessorPtr makeProcessor()
{
    return ProcessorPtr (createPluginFilter());
}

bool setChannelLayout (juce::AudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

void prepare (juce::AudioProcessor& processor, double sampleRate, int maximumBlockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    processor.prepareToPlay (sampleRate, maximumBlockSize);
}

/** The processor's parameters by ID, looked up once, outside any counted scope. */
class ParameterTable
{
public:
    explicit ParameterTable (juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                byId[withId->paramID.toStdString()] = parameter;
    }

    /** Sets a normalised value; a missing ID fails the test but lets the run go on. */
    void set (const std::string& id, float normalisedValue) const
    {
        const auto found = byId.find (id);

        if (found == byId.end())
        {
            ADD_FAILURE() << "the processor has no parameter \"" << id << "\"";
            return;
        }

        found->second->setValueNotifyingHost (normalisedValue);
    }

private:
    std::map<std::string, juce::AudioProcessorParameter*> byId;
};

struct ParameterChange
{
    const char* id;
    float normalisedValue;
};

// Switches toggled both ways, the effect and freeze paths brought in and out, continuous controls
// moved across their range, choices stepped: applied one row per block, round and round.
const ParameterChange parameterSchedule[] {
    { "reverbOn", 0.0f },  { "volume", 0.3f },        { "limiterOn", 0.0f },     { "delayOn", 1.0f },
    { "freeze", 1.0f },    { "delayTime", 0.05f },    { "aquaOn", 1.0f },        { "space", 0.9f },
    { "freeze2", 1.0f },   { "dry", 0.2f },           { "reverbOn", 1.0f },      { "limiterOn", 1.0f },
    { "volume", 1.0f },    { "tail", 0.95f },         { "freezeMode", 1.0f },    { "drift", 0.0f },
    { "level1", 0.5f },    { "pan1", 0.1f },          { "reverbDecay", 1.0f },   { "reverbSize", 0.0f },
    { "reverbShimmer", 1.0f }, { "shimmerPitch", 1.0f }, { "delayFeedback", 1.0f }, { "fade", 0.0f },
    { "freeze", 0.0f },    { "orbit", 1.0f },         { "orbitMode", 0.25f },    { "lfo1Rate", 0.9f },
    { "macro", 0.7f },     { "modEnd_space", 0.2f },  { "filtType1", 1.0f },     { "loopSparkle", 0.8f },
    { "freeze3", 1.0f },   { "loopStretch", 0.9f },   { "mute2", 1.0f },         { "solo3", 1.0f },
    { "freezeMode", 0.0f }, { "orbit", 0.0f },        { "freeze2", 0.0f },       { "aquaOn", 0.0f },
    { "volume", 0.0f },    { "delayOn", 0.0f },       { "freeze3", 0.0f },       { "volume", 0.82f },
};

void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int sample = 0; sample < buffer.getNumSamples(); ++sample)
            buffer.setSample (channel, sample, random.nextFloat() * 0.5f - 0.25f);
}

/** Empty when every sample is finite and normal (or zero); else where the first bad one is. */
std::string firstBadSample (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int sample = 0; sample < buffer.getNumSamples(); ++sample)
        {
            const float value = buffer.getSample (channel, sample);
            const int kind = std::fpclassify (value);

            if (kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL)
                return "channel " + std::to_string (channel) + " sample " + std::to_string (sample)
                       + " holds " + std::to_string (value);
        }

    return {};
}

/** Note and controller traffic for one block, at positions inside it. */
void addMidiTraffic (juce::MidiBuffer& midi, int blockIndex, int numSamples)
{
    const int last = juce::jmax (0, numSamples - 1);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1 + blockIndex % 64, (blockIndex * 37) % 128), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 64, blockIndex % 2 == 0 ? 127 : 0), last / 2);

    if (blockIndex % 3 == 0)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + blockIndex % 48, (juce::uint8) 100), last);
    else
        midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (blockIndex - 1) % 48), 0);

    if (blockIndex % 7 == 0)
        midi.addEvent (juce::MidiMessage::programChange (1 + blockIndex % 16, blockIndex % 128), last);
}
} // namespace

// Guards the guard: a counter that misses allocations would let every real-time test pass.
TEST (AllocationCounter, CountsNewAndMallocOnItsOwnThreadOnly)
{
    juce::AudioBuffer<float> heapBlockBuffer; // JUCE's HeapBlock allocates with malloc, not new
    std::vector<float> vector;
    std::atomic<bool> otherMayAllocate { false };
    std::atomic<bool> otherHasAllocated { false };

    std::thread other ([&]
    {
        while (! otherMayAllocate.load())
            std::this_thread::yield();

        std::vector<int> unrelated (1000);
        unrelated[0] = 1;
        otherHasAllocated = true;
    });

    int64_t ownAllocations = 0;
    int64_t allocationsWhileOtherThreadAllocated = 0;
    int64_t ownFrees = 0;

    {
        fx::test::ScopedAllocationCount counter;
        vector.resize (1000);
        heapBlockBuffer.setSize (2, 4096);
        ownAllocations = counter.count();

        fx::test::ScopedAllocationCount nested;
        otherMayAllocate = true;

        while (! otherHasAllocated.load())
            std::this_thread::yield();

        allocationsWhileOtherThreadAllocated = nested.count();
        vector = std::vector<float>(); // frees the old storage
        ownFrees = counter.deallocationCount();
    }

    other.join();

    EXPECT_EQ (ownAllocations, 2);
    EXPECT_EQ (allocationsWhileOtherThreadAllocated, 0);
    EXPECT_EQ (ownFrees, 1);
}

// ---------------------------------------------------------------------------------------------

struct RealtimeCase
{
    double sampleRate;
    int channels;
};

void PrintTo (const RealtimeCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << c.channels << " channel(s)";
}

class RealtimeSafety : public ::testing::TestWithParam<RealtimeCase>
{
};

TEST_P (RealtimeSafety, ProcessBlockAllocatesNothingWithinThePreparedBlockSize)
{
    constexpr int preparedBlockSize = 512;
    const auto [sampleRate, channels] = GetParam();

    auto processor = makeProcessor();
    ASSERT_NE (processor, nullptr);
    ASSERT_TRUE (setChannelLayout (*processor, channels));
    prepare (*processor, sampleRate, preparedBlockSize);
    const ParameterTable parameters (*processor);

    juce::AudioBuffer<float> storage (channels, preparedBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::Random random (20240611);

    const int blockSizes[] { 512, 64, 1, 333, 512, 17, 256, 511, 2, 128, 512, 100, 7, 480, 3, 512 };
    constexpr int numBlocks = 600;
    int64_t totalAllocations = 0;
    int64_t totalFrees = 0;
    std::string firstOffender;
    std::string firstBadOutput;

    for (int block = 0; block < numBlocks; ++block)
    {
        const int numSamples = blockSizes[block % (int) std::size (blockSizes)];
        const auto& change = parameterSchedule[block % (int) std::size (parameterSchedule)];
        parameters.set (change.id, change.normalisedValue);

        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, numSamples);
        fillWithNoise (buffer, random);
        midi.clear();
        addMidiTraffic (midi, block, numSamples);

        int64_t allocations = 0;
        int64_t frees = 0;
        {
            fx::test::ScopedAllocationCount counter;
            processor->processBlock (buffer, midi);
            allocations = counter.count();
            frees = counter.deallocationCount();
        }

        totalAllocations += allocations;
        totalFrees += frees;

        if ((allocations != 0 || frees != 0) && firstOffender.empty())
            firstOffender = "block " + std::to_string (block) + " (" + std::to_string (numSamples)
                            + " samples, after setting " + change.id + "): "
                            + std::to_string (allocations) + " allocations, " + std::to_string (frees) + " frees";

        if (firstBadOutput.empty())
            if (const auto bad = firstBadSample (buffer); ! bad.empty())
                firstBadOutput = "block " + std::to_string (block) + ": " + bad;
    }

    processor->releaseResources();

    EXPECT_EQ (totalAllocations, 0) << firstOffender;
    EXPECT_EQ (totalFrees, 0) << firstOffender;
    EXPECT_TRUE (firstBadOutput.empty()) << firstBadOutput;
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, RealtimeSafety,
                          ::testing::Values (RealtimeCase { 48000.0, 2 }, RealtimeCase { 44100.0, 2 },
                                             RealtimeCase { 96000.0, 2 }, RealtimeCase { 48000.0, 1 }));

// ---------------------------------------------------------------------------------------------

// The host-facing sweep: every rate with every block size, noise in, effects and freezes engaged,
// then the two blocks a host may send against its own announcement: a longer one and an empty one.
TEST (RealtimeSafetySweep, OutputStaysFiniteAndNormalAtEveryRateAndBlockSize)
{
    const double sampleRates[] { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] { 1, 32, 64, 512, 1024 };
    constexpr double secondsPerCase = 0.25;

    for (const double sampleRate : sampleRates)
    {
        auto processor = makeProcessor();
        ASSERT_NE (processor, nullptr);
        ASSERT_TRUE (setChannelLayout (*processor, 2));
        const ParameterTable parameters (*processor);
        parameters.set ("delayOn", 1.0f);
        parameters.set ("aquaOn", 1.0f);
        parameters.set ("reverbShimmer", 1.0f);

        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (std::to_string ((int) sampleRate) + " Hz, block " + std::to_string (blockSize));
            prepare (*processor, sampleRate, blockSize);

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (blockSize * 7919 + (int) sampleRate);
            const int numBlocks = juce::jmax (4, (int) (secondsPerCase * sampleRate) / blockSize);
            std::string firstBad;

            for (int block = 0; block < numBlocks && firstBad.empty(); ++block)
            {
                // Freeze a layer a third of the way in and let it go at two thirds.
                if (block == numBlocks / 3)
                    parameters.set ("freeze", 1.0f);
                if (block == 2 * numBlocks / 3)
                    parameters.set ("freeze", 0.0f);

                fillWithNoise (buffer, random);
                processor->processBlock (buffer, midi);

                if (const auto bad = firstBadSample (buffer); ! bad.empty())
                    firstBad = "block " + std::to_string (block) + ": " + bad;
            }

            EXPECT_TRUE (firstBad.empty()) << firstBad;

            // Longer than prepared: the processor may grow its buffers here, but must cope.
            juce::AudioBuffer<float> longBlock (2, 2 * blockSize + 7);
            fillWithNoise (longBlock, random);
            processor->processBlock (longBlock, midi);
            EXPECT_EQ (firstBadSample (longBlock), "") << "after a block longer than prepared";

            juce::AudioBuffer<float> emptyBlock (2, 0);
            processor->processBlock (emptyBlock, midi);

            fillWithNoise (buffer, random);
            processor->processBlock (buffer, midi);
            EXPECT_EQ (firstBadSample (buffer), "") << "after an empty block";
        }

        processor->releaseResources();
    }
}

// ---------------------------------------------------------------------------------------------

// Program changes that really load presets: the audio block only leaves the number, the message
// thread loads the preset between blocks, and the blocks that follow play the preset change
// (spillover, then morph) without touching the heap.
TEST (RealtimeSafetyPrograms, ProgramChangesLoadPresetsWithoutAllocatingOnTheAudioThread)
{
    constexpr int blockSize = 256;
    auto owned = makeProcessor();
    auto* processor = dynamic_cast<VelmoraFXProcessor*> (owned.get());
    ASSERT_NE (processor, nullptr);
    ASSERT_TRUE (setChannelLayout (*processor, 2));

    // Three presets of their own root, each a different sound.
    const auto root = juce::File::createTempFile ("realtime-presets");
    auto& manager = *processor->getPresetManager();
    manager.setPresetsRoot (root);
    const std::pair<const char*, double> changes[] { { "delayOn", 1.0 }, { "reverbOn", 0.0 }, { "space", 90.0 } };
    for (int i = 0; i < 3; ++i)
    {
        auto xml = processor->presetStateXml();
        ASSERT_NE (xml, nullptr);
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == changes[i].first)
                param->setAttribute ("value", changes[i].second);
        ASSERT_TRUE (xml->writeTo (root.getChildFile ("User presets").getChildFile ("P" + juce::String (i) + ".preset")));
    }
    ASSERT_EQ (manager.listPresets().size(), 3);
    prepare (*processor, 48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    juce::Random random (77);
    int64_t allocations = 0, frees = 0;
    std::string firstOffender, firstBad;
    const int changeCount = processor->presetChangeCount.load();

    for (int block = 0; block < 400; ++block)
    {
        if (block == 200)
            processor->presetChangeMode = 2;   // morph for the second half

        fillWithNoise (buffer, random);
        midi.clear();
        addMidiTraffic (midi, block, blockSize);
        if (block % 25 == 0)
            midi.addEvent (juce::MidiMessage::programChange (1, (block / 25) % 4), blockSize / 2);   // 3: past the list

        {
            fx::test::ScopedAllocationCount counter;
            processor->processBlock (buffer, midi);
            allocations += counter.count();
            frees += counter.deallocationCount();
        }
        if ((allocations != 0 || frees != 0) && firstOffender.empty())
            firstOffender = "block " + std::to_string (block);
        if (firstBad.empty())
            if (const auto bad = firstBadSample (buffer); ! bad.empty())
                firstBad = "block " + std::to_string (block) + ": " + bad;

        processor->handlePendingProgram();   // what the message thread's timer does between blocks
    }

    EXPECT_EQ (allocations, 0) << firstOffender;
    EXPECT_EQ (frees, 0) << firstOffender;
    EXPECT_TRUE (firstBad.empty()) << firstBad;
    EXPECT_GT (processor->presetChangeCount.load(), changeCount + 4);

    processor->releaseResources();
    owned.reset();
    root.deleteRecursively();
}
