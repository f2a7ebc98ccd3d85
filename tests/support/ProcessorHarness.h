#pragma once

#include "processor/VelmoraFXProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <functional>
#include <memory>

/** A real processor, prepared for a rate and block size, with helpers to set parameters by their
    plain values and to push audio through processBlock in host-sized blocks. */
struct ProcessorHarness
{
    explicit ProcessorHarness (double rate = 48000.0, int block = 512, int inputs = 2, int outputs = 2)
        : sampleRate (rate), blockSize (block)
    {
        processor = std::make_unique<VelmoraFXProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (outputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        processor->setBusesLayout (layout);
        // Tests render faster than real time, as a host's offline bounce does.
        processor->setNonRealtime (true);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    /** Sets a parameter by its plain value, as the host or a control would. */
    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor->getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    [[nodiscard]] float get (const juce::String& id)
    {
        return processor->getParameterState().getRawParameterValue (id)->load();
    }

    /** The dry path alone: no reverb and no limiter, so the output is the staged input, delayed.
        Prepared again so that no effect is still gliding out when the first block arrives. */
    void bypassEffects()
    {
        set ("reverbOn", 0.0f);
        set ("limiterOn", 0.0f);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    [[nodiscard]] int latency() const { return processor->getLatencySamples(); }

    /** Runs the whole input through processBlock in blocks of `hostBlock` samples. The buffer
        passed in holds max(inputs, outputs) channels, as a host's would. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int hostBlock = -1)
    {
        if (hostBlock <= 0)
            hostBlock = blockSize;

        const int channels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        output.clear();
        juce::AudioBuffer<float> block (channels, hostBlock);

        for (int start = 0; start < input.getNumSamples(); start += hostBlock)
        {
            const int n = juce::jmin (hostBlock, input.getNumSamples() - start);
            block.setSize (channels, n, false, false, true);
            block.clear();
            for (int c = 0; c < juce::jmin (processor->getTotalNumInputChannels(), input.getNumChannels()); ++c)
                block.copyFrom (c, 0, input, c, start, n);
            if (beforeBlock)
                beforeBlock (start);
            processor->processBlock (block, midi);
            midi.clear();
            for (int c = 0; c < channels; ++c)
                output.copyFrom (c, start, block, c, 0, n);
        }
        return output;
    }

    static juce::AudioBuffer<float> sine (int channels, int numSamples, double rate, double hz, float amplitude)
    {
        juce::AudioBuffer<float> b (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < numSamples; ++k)
                b.setSample (c, k, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * k / rate));
        return b;
    }

    static juce::AudioBuffer<float> noise (int channels, int numSamples, float amplitude, int seed = 1234)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> b (channels, numSamples);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < numSamples; ++k)
                b.setSample (c, k, amplitude * (2.0f * random.nextFloat() - 1.0f));
        return b;
    }

    double sampleRate;
    int blockSize;
    std::unique_ptr<VelmoraFXProcessor> processor;
    juce::MidiBuffer midi;
    std::function<void (int)> beforeBlock;
};

/** A play head that reports whatever the test sets. */
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        return info;
    }

    bool hasPosition = true;
    PositionInfo info;
};
