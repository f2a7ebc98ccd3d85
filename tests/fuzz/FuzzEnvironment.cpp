/*
 * Holds what the fuzz readers share in one process: a throwaway home folder, a running JUCE, one
 * processor and one audio block for replay. setUpProcess has to come first, because freshFolder
 * builds on the home it makes and the processor needs the runtime; the processor and the block are
 * made on first use and kept between inputs. The state sits in plain variables without locks, so
 * the calls belong on one thread. A broken promise or a failed write ends in abort, so that it
 * can't pass for a rejected input.
 */
#include "FuzzEnvironment.h"

#include "freeze/LayerCapture.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/StoredLayers.h"
#include "support/ProcessorHarness.h"

#include <juce_events/juce_events.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // Built in setUpProcess or on first use, deleted in tearDownProcess, in reverse order. The
    // framework's runtime is a plain pointer: no static destructor may shut it down at exit.
    juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
    std::unique_ptr<ProcessorHarness> harness;
    std::unique_ptr<juce::AudioBuffer<float>> audioBlock, workBlock;
    std::unique_ptr<juce::MidiBuffer> midi;
    std::string home;
    volatile float sampleSink = 0.0f;   // keeps the reads of every sample

    /** Three partials of a chord with noise at -40 dB: enough to freeze and to drive the
        followers, the same on every call. */
    juce::AudioBuffer<float> makeAudioBlock()
    {
        // The fixed seed makes the noise repeatable, so a failing input meets the same audio when
        // replayed.
        juce::AudioBuffer<float> block (2, blockSize);
        juce::Random random (7);
        const double twoPi = juce::MathConstants<double>::twoPi;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < blockSize; ++k)
            {
                double v = 0.0;
                // The right channel is detuned by 0.2 %, 220 Hz becoming 220.44 Hz, so the two
                // channels differ. Three partials of 0.15 and noise of 0.01 peak at 0.46 at most,
                // well below full scale.
                for (const double hz : { 220.0, 277.18, 329.63 })
                    v += 0.15 * std::sin (twoPi * hz * (c == 0 ? 1.0 : 1.002) * k / sampleRate);
                block.setSample (c, k, (float) v + 0.01f * (2.0f * random.nextFloat() - 1.0f));
            }
        return block;
    }
}

namespace fxfuzz
{
    void setUpProcess()
    {
        if (juceRuntime != nullptr)
            return;

        const char* tmp = std::getenv ("TMPDIR");
        // mkdtemp replaces the six X in place, so the pattern must be a writable string;
        // afterwards it holds the real folder name.
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/velmora-fuzz-home-XXXXXX";
        if (::mkdtemp (pattern.data()) == nullptr)
        {
            std::fprintf (stderr, "cannot make a temporary home folder from %s\n", pattern.c_str());
            std::abort();
        }
        home = pattern;
        ::setenv ("HOME", home.c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);   // the desktop's trash

        // Started after the environment is changed, so that a lookup of HOME during initialisation
        // already finds the new folder.
        juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    }

    void tearDownProcess (bool shutDownJuce)
    {
        // The processor goes before the runtime it depends on.
        harness.reset();
        midi.reset();
        workBlock.reset();
        audioBlock.reset();
        if (shutDownJuce)
        {
            delete juceRuntime;
            juceRuntime = nullptr;
        }
        // An empty home means no set-up or an earlier teardown; the test keeps a second call from
        // deleting anything.
        if (! home.empty())
            juce::File (home).deleteRecursively();
        home.clear();
    }

    VelmoraFXProcessor& sharedProcessor()
    {
        if (harness == nullptr)
            harness = std::make_unique<ProcessorHarness> (sampleRate, blockSize);
        return *harness->processor;
    }

    void processOneBlock (VelmoraFXProcessor& p)
    {
        // The three buffers are made together, so testing one is enough.
        if (audioBlock == nullptr)
        {
            audioBlock = std::make_unique<juce::AudioBuffer<float>> (makeAudioBlock());
            workBlock = std::make_unique<juce::AudioBuffer<float>> (2, blockSize);
            midi = std::make_unique<juce::MidiBuffer>();
        }
        // processBlock writes its output over its input, so it gets a copy; otherwise each input
        // would be heard through the previous one's output. The flag lets the copy reuse the
        // memory already allocated.
        workBlock->makeCopyOf (*audioBlock, true);
        midi->clear();
        p.processBlock (*workBlock, *midi);
    }

    juce::File freshFolder (const juce::String& name)
    {
        const auto folder = juce::File (juce::String (home)).getChildFile (name);
        folder.deleteRecursively();
        folder.createDirectory();
        return folder;
    }

    void require (bool condition, const char* promise)
    {
        if (condition)
            return;
        std::fprintf (stderr, "==fx-fuzz== a reader broke its promise: %s\n", promise);
        std::abort();
    }

    void requirePlayableCapture (const LayerCapture& capture)
    {
        require (capture.audio.getNumChannels() == 2, "a layer has two channels");
        // The reads below depend on this check and the one before it: require doesn't return on
        // failure, so both channels exist when they are reached.
        require (capture.length >= 1 && capture.length <= capture.audio.getNumSamples(), "a layer's length lies within its buffer");
        require (capture.sampleRate >= StoredLayers::lowestRate && capture.sampleRate <= StoredLayers::highestRate, "a layer's rate is within the readable rates");
        // A handover equal to the length is allowed; a NaN would fail, as it compares false with
        // both bounds.
        require (capture.handover >= 0.0 && capture.handover <= capture.length, "a layer's handover lies within it");
        require (capture.id != 0, "a layer has an identity");

        // Every sample the layer claims is read, so that a buffer shorter than its length shows.
        float sum = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const float* samples = capture.audio.getReadPointer (c);
            for (int k = 0; k < capture.length; ++k)
                sum += samples[k];
        }
        // A volatile write can't be optimised away, and the sum needs every read. Its value is not
        // checked, so NaN samples pass.
        sampleSink = sum;
    }

    void writeInput (const juce::File& file, const uint8_t* data, size_t size)
    {
        // Not File::replaceWithData: it deletes the file for an empty input, and an empty file
        // is an input of its own.
        file.getParentDirectory().createDirectory();
        std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
        // With size 0 the data pointer may be null, so fwrite is skipped. Buffered bytes may fail
        // only at fclose, so its result counts too, and it stands first in the condition below so
        // that the file is closed even after a short write.
        bool written = out != nullptr && (size == 0 || std::fwrite (data, 1, size, out) == size);
        if (out != nullptr)
            written = std::fclose (out) == 0 && written;
        if (! written)
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            std::abort();
        }
    }
}
