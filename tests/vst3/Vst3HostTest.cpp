#include "support/BinaryXml.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The built VST3 bundle, loaded the way a host loads it: through JUCE's VST3 hosting, in this
// process, with no display. Everything here is what a host sees of the plug-in from outside.

#ifndef FX_VST3_BUNDLE
    #error "FX_VST3_BUNDLE must hold the absolute path of the built .vst3 bundle"
#endif

namespace
{
constexpr int pluginParameterCount = 485;

// JUCE's VST3 client adds, after the plug-in's own parameters, a Bypass parameter and, because
// the plug-in takes MIDI input, one proxy parameter per MIDI channel and controller number
// (16 x 130: the 128 controllers plus aftertouch and pitch bend), through which VST3 hosts
// deliver MIDI CCs.
constexpr int midiControllerProxyCount = 16 * 130;

// ---------------------------------------------------------------------------------------------
// The host-facing parameter list. Host sessions and automation refer to parameters by their
// position, so the whole list is checked, in order, against the names the plug-in promises.

// The modulatable controls in the order of the modulation target list; their range parameters
// are named after them.
const std::vector<std::string>& modulationTargetNames()
{
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> list { "Reverb Mix", "Dry" };

        for (int layer = 1; layer <= 4; ++layer)
            list.push_back ("Level " + std::to_string (layer));
        for (int layer = 1; layer <= 4; ++layer)
            list.push_back ("Drift " + std::to_string (layer));

        for (const char* name : { "Snap", "Darken", "Stretch", "Reverb Shimmer", "Reverb Width" })
            list.push_back (name);

        for (const char* suffix : { " Rate", " Depth" })
            for (int lfo = 1; lfo <= 4; ++lfo)
                list.push_back ("LFO" + std::to_string (lfo) + suffix);
        for (int env = 1; env <= 4; ++env)
            list.push_back ("ENV" + std::to_string (env) + " Rate");
        for (int layer = 1; layer <= 4; ++layer)
            list.push_back ("Pan " + std::to_string (layer));

        for (const char* name : { "Shimmer Chorus", "Shimmer Chorus Timbre", "Shimmer Stereo", "Shimmer Out",
                                  "Tail", "Fade", "Beats", "Beats Amp", "Sparkle", "Reverb Decay",
                                  "Reverb Size", "Reverb Damping", "Reverb Pre-Delay", "Reverb Low Decay",
                                  "Reverb Low Crossover", "Delay Time", "Delay Feedback", "Delay Tone",
                                  "Delay Mix", "Aqua Depth", "Volume", "Limiter Threshold",
                                  "Limiter Ceiling", "Orbit Sens", "Orbit Delay", "Orbit Gap",
                                  "Dry Reverb Mix", "Dry Delay Mix", "Shimmer Low Cut", "Shimmer High Cut",
                                  "Shimmer Chorus Filter" })
            list.push_back (name);

        for (int lfo = 1; lfo <= 4; ++lfo)
            for (const char* suffix : { " Phase", " Skew", " Smooth", " Fade" })
                list.push_back ("LFO" + std::to_string (lfo) + suffix);

        for (const char* name : { "Input Vol Floor", "Input Vol Attack", "Input Vol Release", "Input Pitch Low",
                                  "Input Pitch High", "Input Pitch Smooth" })
            list.push_back (name);

        for (int layer = 1; layer <= 4; ++layer)
            for (const char* suffix : { " Low", " High", " Q" })
                list.push_back ("Filter " + std::to_string (layer) + suffix);

        for (const char* name : { "Shimmer Pitch", "Shimmer Voices", "Orbit Rate" })
            list.push_back (name);
        for (int lfo = 1; lfo <= 4; ++lfo)
            list.push_back ("LFO" + std::to_string (lfo) + " Division");
        for (int env = 1; env <= 4; ++env)
            list.push_back ("ENV" + std::to_string (env) + " Division");

        return list;
    }();

    return names;
}

std::vector<std::string> expectedParameterNames()
{
    std::vector<std::string> names;
    const auto& targets = modulationTargetNames();
    const auto add = [&names] (std::initializer_list<const char*> list) { names.insert (names.end(), list.begin(), list.end()); };
    const auto addModEnds = [&] (int first, int last)
    {
        for (int entry = first; entry <= last; ++entry)
            names.push_back (targets[(size_t) entry] + " Mod Range");
    };
    const auto addModRanges = [&] (int first, int last)
    {
        for (int entry = first; entry <= last; ++entry)
        {
            names.push_back (targets[(size_t) entry] + " Range Start");
            names.push_back (targets[(size_t) entry] + " Range End");
        }
    };

    for (int layer = 1; layer <= 4; ++layer)
        names.push_back ("Freeze " + std::to_string (layer));
    add ({ "Freeze Mode", "Tail", "Fade", "Dry" });
    for (int layer = 1; layer <= 4; ++layer)
    {
        names.push_back ("Drift " + std::to_string (layer));
        names.push_back ("Level " + std::to_string (layer));
    }
    add ({ "Beats", "Beats Amp", "Sparkle", "Snap", "Darken", "Stretch",
           "Reverb On", "Reverb Mix", "Reverb Pre-Delay", "Reverb Decay", "Reverb Damping", "Reverb Size",
           "Reverb Width", "Reverb Shimmer", "Delay On", "Delay Time", "Delay Feedback", "Delay Tone",
           "Delay Mix", "Aqua On", "Aqua Depth", "Volume", "Limiter On" });

    for (int lfo = 1; lfo <= 4; ++lfo)
        for (const char* suffix : { " Shape", " Rate", " BPM", " Division", " Depth", " Phase", " Smooth",
                                    " Skew", " Fade", " Trig", " Bipolar" })
            names.push_back ("LFO" + std::to_string (lfo) + suffix);
    for (int env = 1; env <= 4; ++env)
        for (const char* suffix : { " Rate", " BPM", " Division", " Trig" })
            names.push_back ("ENV" + std::to_string (env) + suffix);
    add ({ "Input Vol Floor", "Input Vol Attack", "Input Vol Release", "Input Pitch Low", "Input Pitch High",
           "Input Pitch Smooth" });

    addModEnds (0, 26);
    for (int layer = 1; layer <= 4; ++layer)
        names.push_back ("Pan " + std::to_string (layer));
    addModEnds (27, 30);
    add ({ "Orbit", "Orbit Mode", "Orbit Rate", "Limiter Threshold", "Limiter Ceiling" });
    addModRanges (0, 30);
    add ({ "Orbit Sens", "Orbit Delay", "Orbit Gap" });
    for (int layer = 1; layer <= 4; ++layer)
    {
        names.push_back ("Mute " + std::to_string (layer));
        names.push_back ("Solo " + std::to_string (layer));
    }
    for (int layer = 1; layer <= 4; ++layer)
        for (const char* suffix : { " Type", " Low", " High", " Q", " In", " Out" })
            names.push_back ("Filter " + std::to_string (layer) + suffix);
    add ({ "Orbit Pause", "Dry Reverb Mix", "Dry Delay Mix", "Reverb Low Decay", "Reverb Low Crossover",
           "Shimmer Pitch", "Shimmer Voices", "Shimmer Low Cut", "Shimmer High Cut", "Shimmer Stereo",
           "Shimmer Out", "Shimmer Chorus", "Shimmer Chorus Timbre", "Shimmer Chorus Filter" });
    addModEnds (31, 34);
    addModRanges (31, 34);
    add ({ "Macro" });
    addModEnds (35, 106);
    addModRanges (35, 106);

    return names;
}

// ---------------------------------------------------------------------------------------------

/** The bundle the host loads: the built one, or the installed copy the install test names. */
juce::String bundlePath()
{
    if (const char* installed = std::getenv ("FX_VST3_BUNDLE_PATH"))
        return juce::String::fromUTF8 (installed);
    return FX_VST3_BUNDLE;
}

class Vst3Host : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        formats = std::make_unique<juce::AudioPluginFormatManager>();
        formats->addFormat (new juce::VST3PluginFormat());

        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile (found, bundlePath());

        if (found.size() == 1)
            description = std::make_unique<juce::PluginDescription> (*found[0]);
    }

    static void TearDownTestSuite()
    {
        description.reset();
        formats.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (juce::File (bundlePath()).isDirectory()) << "no bundle at " << bundlePath();
        ASSERT_NE (description, nullptr) << "the bundle must hold exactly one plug-in class";
    }

    /** A fresh stereo instance, not yet prepared. */
    static std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = formats->createPluginInstance (*description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static void prepare (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    {
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);

        // The plug-in prepares itself inside IComponent::setActive, after the host has read the
        // latency, and announces the new latency with restartComponent, which JUCE's host serves
        // asynchronously on the message thread. A real host's message loop runs; here it must
        // be given the chance.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    /** The plug-in's own parameter of that display name; JUCE's additions come after them. */
    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        const auto& parameters = instance.getParameters();

        for (int index = 0; index < juce::jmin (pluginParameterCount, parameters.size()); ++index)
            if (parameters[index]->getName (128) == name)
                return parameters[index];

        ADD_FAILURE() << "the plug-in has no parameter \"" << name << "\"";
        return nullptr;
    }

    static void setParameter (juce::AudioPluginInstance& instance, const juce::String& name, float normalisedValue)
    {
        if (auto* parameter = findParameter (instance, name))
            parameter->setValueNotifyingHost (normalisedValue);
    }

    /** Runs a whole signal through the instance in blocks cycling through the given sizes. */
    static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                             const std::vector<int>& blockSizes)
    {
        const int channels = input.getNumChannels();
        const int maximumBlock = *std::max_element (blockSizes.begin(), blockSizes.end());
        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        juce::AudioBuffer<float> block (channels, maximumBlock);
        juce::MidiBuffer midi;

        for (int start = 0, blockIndex = 0; start < input.getNumSamples(); ++blockIndex)
        {
            const int numSamples = juce::jmin (blockSizes[(size_t) blockIndex % blockSizes.size()],
                                               input.getNumSamples() - start);
            block.setSize (channels, numSamples, false, false, true);

            for (int channel = 0; channel < channels; ++channel)
                block.copyFrom (channel, 0, input, channel, start, numSamples);

            midi.clear();
            instance.processBlock (block, midi);

            for (int channel = 0; channel < channels; ++channel)
                output.copyFrom (channel, start, block, channel, 0, numSamples);

            start += numSamples;
        }

        return output;
    }

    static inline std::unique_ptr<juce::AudioPluginFormatManager> formats;
    static inline std::unique_ptr<juce::PluginDescription> description;
};

juce::AudioBuffer<float> makeNoise (int channels, int numSamples, int seed)
{
    juce::AudioBuffer<float> noise (channels, numSamples);
    juce::Random random (seed);

    for (int channel = 0; channel < channels; ++channel)
        for (int sample = 0; sample < numSamples; ++sample)
            noise.setSample (channel, sample, random.nextFloat() - 0.5f);

    return noise;
}
} // namespace

// ---------------------------------------------------------------------------------------------

TEST_F (Vst3Host, PresentsItselfAsTheVelmoraFxEffect)
{
    EXPECT_EQ (description->name, "Velmora FX");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_TRUE (description->category.contains ("Fx")) << description->category;
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->manufacturerName, "Tarnwick");   // JUCE's host trims the vendor's blank
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
    EXPECT_EQ (juce::File (description->fileOrIdentifier), juce::File (bundlePath()));

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Velmora FX");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

// The plug-in asks for an infinite tail (frozen layers ring forever). The VST3 client turns that
// into the SDK's kInfiniteTail, and JUCE's host maps kInfiniteTail back to +infinity once the
// instance knows its sample rate; before that the host reports no tail at all.
TEST_F (Vst3Host, ReportsAnInfiniteTailOncePrepared)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    prepare (*instance, 48000.0, 512);

    const double tailSeconds = instance->getTailLengthSeconds();
    EXPECT_TRUE (std::isinf (tailSeconds) && tailSeconds > 0.0) << tailSeconds;
    instance->releaseResources();
}

// The latency is the limiter's look-ahead, 2 x max(1, round(2.5 ms)) - 1 samples, and follows
// every new preparation of the same instance, also back to an earlier rate.
TEST_F (Vst3Host, ReportsTheLookAheadLatencyForEachPreparedRate)
{
    struct Row { double sampleRate; int latencySamples; };
    const Row rows[] { { 44100.0, 219 }, { 48000.0, 239 }, { 88200.0, 441 }, { 96000.0, 479 }, { 44100.0, 219 } };

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.sampleRate);
        prepare (*instance, row.sampleRate, 512);
        EXPECT_EQ (instance->getLatencySamples(), row.latencySamples);
        instance->releaseResources();
    }
}

TEST_F (Vst3Host, ListsThePluginParametersInTheirFixedOrderThenBypassAndMidiControllers)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), pluginParameterCount + 1 + midiControllerProxyCount);

    const auto expected = expectedParameterNames();
    ASSERT_EQ ((int) expected.size(), pluginParameterCount);

    int mismatches = 0;

    for (int index = 0; index < pluginParameterCount; ++index)
    {
        const auto name = parameters[index]->getName (128).toStdString();

        if (name != expected[(size_t) index] && ++mismatches <= 10)
            ADD_FAILURE() << "host index " << index << ": \"" << name << "\", expected \"" << expected[(size_t) index] << "\"";

        EXPECT_TRUE (parameters[index]->isAutomatable()) << name;
    }

    EXPECT_EQ (mismatches, 0);

    // Spot checks by position, so that a failure above is easy to place.
    EXPECT_EQ (parameters[0]->getName (128), "Freeze 1");
    EXPECT_EQ (parameters[38]->getName (128), "Limiter On");
    EXPECT_EQ (parameters[39]->getName (128), "LFO1 Shape");
    EXPECT_EQ (parameters[105]->getName (128), "Reverb Mix Mod Range");
    EXPECT_EQ (parameters[132]->getName (128), "Pan 1");
    EXPECT_EQ (parameters[140]->getName (128), "Orbit");
    EXPECT_EQ (parameters[207]->getName (128), "Orbit Sens");
    EXPECT_EQ (parameters[218]->getName (128), "Filter 1 Type");
    EXPECT_EQ (parameters[242]->getName (128), "Orbit Pause");
    EXPECT_EQ (parameters[268]->getName (128), "Macro");
    EXPECT_EQ (parameters[484]->getName (128), "ENV4 Division Range End");

    EXPECT_EQ (instance->getBypassParameter(), parameters[pluginParameterCount]);
    EXPECT_TRUE (parameters[pluginParameterCount + 1]->getName (128).startsWith ("MIDI CC"));
    EXPECT_TRUE (parameters.getLast()->getName (128).startsWith ("MIDI CC"));
}

TEST_F (Vst3Host, StateRestoresEveryChangedParameterInAFreshInstance)
{
    // Values that lie exactly on each parameter's own grid, all away from the defaults.
    struct Change { const char* name; float normalisedValue; };
    const Change changes[] {
        { "Reverb On", 0.0f },       { "Delay On", 1.0f },           { "Freeze Mode", 1.0f },
        { "Orbit Rate", 4.0f / 6.0f }, { "Shimmer Pitch", 5.0f / 6.0f }, { "Macro", 0.625f },
        { "LFO1 Depth", 0.25f },     { "Reverb Mix", 0.5f },         { "Drift 1", 0.75f },
        { "Limiter Threshold", 0.25f }, { "Reverb Mix Mod Range", 0.375f },
    };

    auto original = createInstance();
    ASSERT_NE (original, nullptr);
    prepare (*original, 48000.0, 512);

    for (const auto& change : changes)
        setParameter (*original, change.name, change.normalisedValue);

    process (*original, makeNoise (2, 512, 5), { 512 }); // as a host would, between edits and saving

    juce::MemoryBlock state;
    original->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& change : changes)
    {
        auto* parameter = findParameter (*restored, change.name);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->getValue(), change.normalisedValue, 1.0e-5f) << change.name;
    }

    // An untouched parameter keeps its default.
    auto* untouched = findParameter (*restored, "Volume");
    ASSERT_NE (untouched, nullptr);
    EXPECT_NEAR (untouched->getValue(), untouched->getDefaultValue(), 1.0e-5f);
    original->releaseResources();
}

/** What JUCE's VST3 host stores for an instance, around the bytes it hands the plug-in's
    component: so a test can give the plug-in any state bytes through the host. */
juce::MemoryBlock hostStateAround (const std::string& componentBytes)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")
         ->addTextElement (juce::MemoryBlock (componentBytes.data(), componentBytes.size()).toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

TEST_F (Vst3Host, HostileStatesChangeNothingAndReturnAtOnce)
{
    // States a host may hand back from a damaged or doctored project: the plug-in must neither
    // follow the DTD (this one never ends), nor make text of bytes that are not UTF-8, nor
    // recurse once per level of the nesting.
    std::string deep = "<VelmoraFX>";
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    const std::pair<const char*, std::string> rows[] {
        { "external DTD", fxtest::binaryXmlAround ("<!DOCTYPE VelmoraFX SYSTEM \"/dev/zero\"><VelmoraFX><PARAM id=\"volume\" value=\"-30\"/></VelmoraFX>") },
        { "not UTF-8", fxtest::binaryXmlAround ("<VelmoraFX presetName=\"\xe0\x80\xc0\x80\"><PARAM id=\"volume\" value=\"-30\"/></VelmoraFX>") },
        { "fifty thousand levels", fxtest::binaryXmlAround (deep) },
    };

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    prepare (*instance, 48000.0, 512);
    setParameter (*instance, "Macro", 0.625f);
    auto* volume = findParameter (*instance, "Volume");
    ASSERT_NE (volume, nullptr);
    const float volumeBefore = volume->getValue();

    for (const auto& [what, bytes] : rows)
    {
        SCOPED_TRACE (what);
        const auto state = hostStateAround (bytes);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        instance->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
        EXPECT_NEAR (volume->getValue(), volumeBefore, 1.0e-6f);
        EXPECT_NEAR (findParameter (*instance, "Macro")->getValue(), 0.625f, 1.0e-5f);
        process (*instance, makeNoise (2, 512, 9), { 512 });
    }

    // The same way in, a sound state does reach the plug-in.
    const auto sound = hostStateAround (fxtest::binaryXmlAround ("<VelmoraFX><PARAM id=\"volume\" value=\"-30\"/></VelmoraFX>"));
    instance->setStateInformation (sound.getData(), (int) sound.getSize());
    EXPECT_NEAR (volume->getValue(), volume->getValueForText ("-30"), 1.0e-3f);
    instance->releaseResources();
}

TEST_F (Vst3Host, AFrozenLayerSoundsAgainInAFreshInstanceAtTheSameAndAtAnotherRate)
{
    constexpr double recordedRate = 48000.0;
    constexpr double toneHz = 900.0;
    const auto silence = [] (double seconds, double rate)
    {
        juce::AudioBuffer<float> b (2, (int) (seconds * rate));
        b.clear();
        return b;
    };
    const auto amplitudeAt = [] (const juce::AudioBuffer<float>& b, int start, int length, double hz, double rate)
    {
        double re = 0.0, im = 0.0;
        for (int k = 0; k < length; ++k)
        {
            const double phase = juce::MathConstants<double>::twoPi * hz * k / rate;
            re += b.getSample (0, start + k) * std::cos (phase);
            im += b.getSample (0, start + k) * std::sin (phase);
        }
        return 2.0 * std::sqrt (re * re + im * im) / length;
    };

    auto original = createInstance (recordedRate);
    ASSERT_NE (original, nullptr);
    prepare (*original, recordedRate, 512);
    for (const char* name : { "Reverb On", "Limiter On", "Delay On", "Aqua On" })
        setParameter (*original, name, 0.0f);

    juce::AudioBuffer<float> tone (2, (int) (2.0 * recordedRate));
    for (int k = 0; k < tone.getNumSamples(); ++k)
        for (int channel = 0; channel < 2; ++channel)
            tone.setSample (channel, k, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * k / recordedRate));
    process (*original, tone, { 512 });
    setParameter (*original, "Freeze 1", 1.0f);
    process (*original, silence (0.5, recordedRate), { 512 });

    juce::MemoryBlock state;
    original->getStateInformation (state);
    original->releaseResources();
    original.reset();

    for (const double rate : { recordedRate, 44100.0 })
    {
        SCOPED_TRACE (rate);
        auto restored = createInstance (rate);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        prepare (*restored, rate, 512);

        auto* freeze = findParameter (*restored, "Freeze 1");
        ASSERT_NE (freeze, nullptr);
        EXPECT_EQ (freeze->getValue(), 1.0f);

        const auto output = process (*restored, silence (3.0, rate), { 512 });
        const int from = (int) (2.0 * rate), length = (int) (0.5 * rate);
        EXPECT_GT (amplitudeAt (output, from, length, toneHz, rate), 0.2);
        // Unconverted, the layer would sound lower by the ratio of the rates.
        if (rate != recordedRate)
            EXPECT_LT (amplitudeAt (output, from, length, toneHz * rate / recordedRate, rate), 0.05);
        restored->releaseResources();
    }
}

// ---------------------------------------------------------------------------------------------

// With the reverb and the limiter off, nothing frozen and every level at 0 dB, the effect is a
// pure delay by exactly the latency it reports, whatever the host's block sizes.
class Vst3HostPassThrough : public Vst3Host, public ::testing::WithParamInterface<std::vector<int>>
{
};

TEST_P (Vst3HostPassThrough, OutputIsTheInputDelayedByTheReportedLatency)
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;
    const auto& blockSizes = GetParam();

    auto instance = createInstance (sampleRate, 512);
    ASSERT_NE (instance, nullptr);
    prepare (*instance, sampleRate, 512);
    setParameter (*instance, "Reverb On", 0.0f);
    setParameter (*instance, "Limiter On", 0.0f);

    const int latency = instance->getLatencySamples();
    ASSERT_GT (latency, 0);

    // Two seconds of silence first, so the reverb's tail and gain glides have fully settled.
    const int settleSamples = (int) (2.0 * sampleRate);
    const int testSamples = (int) (1.0 * sampleRate);
    auto input = makeNoise (channels, settleSamples + testSamples, 1234);
    for (int channel = 0; channel < channels; ++channel)
        input.clear (channel, 0, settleSamples);

    const auto output = process (*instance, input, blockSizes);
    instance->releaseResources();

    int mismatches = 0;
    float largestError = 0.0f;
    std::string firstMismatch;

    for (int channel = 0; channel < channels; ++channel)
        for (int sample = settleSamples; sample < input.getNumSamples(); ++sample)
        {
            const float expected = input.getSample (channel, sample - latency);
            const float error = std::abs (output.getSample (channel, sample) - expected);
            largestError = std::max (largestError, error);

            if (error > 1.0e-6f && mismatches++ == 0)
                firstMismatch = "channel " + std::to_string (channel) + ", sample " + std::to_string (sample - settleSamples)
                                + " after the silence: " + std::to_string (output.getSample (channel, sample))
                                + " instead of " + std::to_string (expected);
        }

    EXPECT_EQ (mismatches, 0) << firstMismatch << "; largest error " << largestError;
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, Vst3HostPassThrough,
                          ::testing::Values (std::vector<int> { 512 },
                                             std::vector<int> { 1, 7, 333, 511, 64, 13, 512, 250, 3 }));
