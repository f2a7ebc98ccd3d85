#pragma once

#include "freeze/LayerCapture.h"
#include "state/SavedFreezeFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/** Saved-freeze files written for real under the test run's temporary home folder, and the
    means to take them apart and to forge variants of them. */
namespace savedfreezefixture
{
    /** Runs a program with an argument list (no shell); its exit code and everything it printed. */
    inline int runProgram (const juce::StringArray& arguments, juce::String& output)
    {
        juce::ChildProcess process;
        if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (30000);
        return (int) process.getExitCode();
    }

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

    /** A VORBIS_COMMENT body of entries taken byte for byte, as a tagger that writes Latin-1 (or
        anything else) leaves them; no juce::String ever holds them. */
    inline juce::MemoryBlock rawCommentBody (const std::vector<std::string>& entries, const std::string& vendor = "tagger")
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) vendor.size());
        out.write (vendor.data(), vendor.size());
        out.writeInt ((int) entries.size());
        for (const auto& entry : entries)
        {
            out.writeInt ((int) entry.size());
            out.write (entry.data(), entry.size());
        }
        return out.getMemoryBlock();
    }

    /** The comments of a file this program wrote, as raw "KEY=value" entries in their order. */
    inline std::vector<std::string> rawEntriesOf (const juce::File& file)
    {
        std::vector<std::string> entries;
        const auto pairs = commentsOf (file);
        for (int i = 0; i < pairs.size(); ++i)
            entries.push_back ((pairs.getAllKeys()[i] + "=" + pairs.getAllValues()[i]).toStdString());
        return entries;
    }

    /** Writes source's FLAC stream to target with its comment blocks replaced by one block of
        these raw entries, the last metadata block, as a tagger rewrites a file. */
    inline void writeWithRawComments (const juce::File& source, const juce::File& target, const std::vector<std::string>& entries)
    {
        const auto data = bytesOf (source);
        std::vector<fxfreezes::FlacBlock> blocks;
        size_t audioStart = 0;
        ASSERT_TRUE (fxfreezes::listFlacBlocks (data, blocks, audioStart)) << source.getFullPathName();
        const auto* bytes = static_cast<const uint8_t*> (data.getData());
        const auto body = rawCommentBody (entries);

        juce::MemoryOutputStream out;
        out.write ("fLaC", 4);
        for (const auto& block : blocks)
            if (block.type != fxfreezes::paddingBlock && block.type != fxfreezes::vorbisCommentBlock)
            {
                out.writeByte ((char) block.type);
                out.write (bytes + block.offset + 1, 3 + (size_t) block.length);
            }
        const auto n = (uint32_t) body.getSize();
        for (const auto b : { (uint8_t) 0x84, (uint8_t) (n >> 16), (uint8_t) (n >> 8), (uint8_t) n })
            out.writeByte ((char) b);
        out << body;
        out.write (bytes + audioStart, data.getSize() - audioStart);
        ASSERT_TRUE (target.replaceWithData (out.getData(), out.getDataSize()));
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
