#pragma once

#include "freeze/LayerCapture.h"
#include "state/SavedFreezeFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <functional>
#include <memory>

/** Saved-freeze files written for real under the test run's temporary home folder, and the
    means to take them apart and to forge variants of them. */
namespace savedfreezefixture
{
    /** A new empty folder path under the home folder (not created). */
    inline juce::File freshFolder (const juce::String& name)
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile (name, {}, false);
    }

    /** A layer holding a tone; the right channel is the left one scaled by rightScale (1: identical). */
    inline SavedLayer toneLayer (int slot, double rate = 48000.0, int length = 4800, double hz = 440.0,
                                 float amplitude = 0.5f, float rightScale = -0.5f)
    {
        SavedLayer layer;
        layer.slot = slot;
        auto& c = layer.capture;
        c.audio.setSize (2, length);
        for (int k = 0; k < length; ++k)
        {
            const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * k / rate);
            c.audio.setSample (0, k, v);
            c.audio.setSample (1, k, rightScale == 1.0f ? v : v * rightScale);
        }
        c.length = length;
        c.handover = 1234.56789;
        c.seed = 3000000000u + (uint32_t) slot;
        c.id = 0xfedcba9876543210ULL + (uint64_t) slot;
        c.sampleRate = rate;
        return layer;
    }

    inline juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    inline juce::StringPairArray commentsOf (const juce::File& file)
    {
        juce::StringPairArray pairs;
        fxfreezes::readVorbisCommentFromMemory (bytesOf (file), pairs);
        return pairs;
    }

    inline std::unique_ptr<juce::XmlElement> descriptionOf (const juce::File& file)
    {
        return juce::parseXML (commentsOf (file).getValue (fxfreezes::freezeCommentKey, {}));
    }

    /** Writes a copy of a saved freeze whose comments (and description XML) the edit changes. */
    inline void forge (const juce::File& source, const juce::File& target,
                       const std::function<void (juce::XmlElement&)>& editDescription,
                       const std::function<void (juce::StringPairArray&)>& editComments = {})
    {
        const auto data = bytesOf (source);
        juce::StringPairArray pairs;
        fxfreezes::readVorbisCommentFromMemory (data, pairs);
        if (auto xml = juce::parseXML (pairs.getValue (fxfreezes::freezeCommentKey, {})))
        {
            editDescription (*xml);
            pairs.set (fxfreezes::freezeCommentKey, xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        }
        if (editComments)
            editComments (pairs);
        juce::MemoryBlock out;
        fxfreezes::replaceVorbisComment (data, pairs, out);
        target.replaceWithData (out.getData(), out.getSize());
    }

    /** The file's audio as JUCE's FLAC reader decodes it; channels and rate through the pointers. */
    inline juce::AudioBuffer<float> decode (const juce::File& file, double* rate = nullptr)
    {
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        if (rate != nullptr)
            *rate = reader->sampleRate;
        return audio;
    }
}
