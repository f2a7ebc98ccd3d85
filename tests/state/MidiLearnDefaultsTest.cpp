#include "processor/VelmoraFXProcessor.h"
#include "state/DataFolder.h"
#include "state/MidiLearnDefaults.h"

#include <gtest/gtest.h>

// The MIDI learn defaults file, really written and read under the test's home folder.

namespace
{
    class MidiLearnDefaultsTest : public ::testing::Test
    {
    protected:
        // Every processor the binary makes reads the file, so none may outlive its test.
        void SetUp() override { midiMapFile().deleteRecursively(); }
        void TearDown() override { midiMapFile().deleteRecursively(); }
    };

    void learn (MidiLearnMap& map, const char* id, const juce::MidiMessage& message)
    {
        map.armLearn (map.indexOf (id));
        map.handleMidiEvent (message, 0);
    }

    int mappingOf (VelmoraFXProcessor& p, const char* id)
    {
        auto& map = p.getMidiLearnMap();
        return map.getMapping (map.indexOf (id));
    }

    int mappedCount (VelmoraFXProcessor& p)
    {
        int count = 0;
        for (int i = 0; i < p.getMidiLearnMap().size(); ++i)
            count += p.getMidiLearnMap().getMapping (i) >= 0 ? 1 : 0;
        return count;
    }
}

TEST_F (MidiLearnDefaultsTest, SavedMappingsAreWhereEveryNewInstanceStarts)
{
    {
        VelmoraFXProcessor p;
        learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
        learn (p.getMidiLearnMap(), "freeze2", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        ASSERT_EQ (mappedCount (p), 2);
        EXPECT_TRUE (p.saveMidiMap());
    }

    const auto file = midiMapFile();
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MidiLearn");
    EXPECT_EQ (xml->getNumChildElements(), 2);
    EXPECT_EQ (countMidiMapEntries(), 2);

    VelmoraFXProcessor fresh;
    EXPECT_EQ (mappingOf (fresh, "tail"), 21);
    EXPECT_EQ (mappingOf (fresh, "freeze2"), MidiLearnMap::noteMappingOffset + 60);
    EXPECT_EQ (mappedCount (fresh), 2);

    // Loading the defaults replaces what the instance has learned since.
    learn (fresh.getMidiLearnMap(), "volume", juce::MidiMessage::controllerEvent (1, 7, 1));
    learn (fresh.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 22, 1));
    EXPECT_TRUE (fresh.loadMidiMap());
    EXPECT_EQ (mappingOf (fresh, "tail"), 21);
    EXPECT_LT (mappingOf (fresh, "volume"), 0);
}

TEST_F (MidiLearnDefaultsTest, SavingWithoutMappingsDeletesTheDefaults)
{
    VelmoraFXProcessor p;
    EXPECT_TRUE (p.saveMidiMap());   // nothing to delete
    EXPECT_FALSE (midiMapFile().exists());

    learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
    ASSERT_TRUE (p.saveMidiMap());
    ASSERT_TRUE (midiMapFile().existsAsFile());

    p.getMidiLearnMap().fromXml (nullptr);
    EXPECT_TRUE (p.saveMidiMap());
    EXPECT_FALSE (midiMapFile().exists());
    EXPECT_EQ (countMidiMapEntries(), 0);
    EXPECT_FALSE (p.loadMidiMap());

    VelmoraFXProcessor fresh;
    EXPECT_EQ (mappedCount (fresh), 0);
}

TEST_F (MidiLearnDefaultsTest, OnlyAMidiLearnDocumentCountsAsDefaults)
{
    struct Row
    {
        const char* name;
        const char* text;   // nullptr: a folder of that name
    };
    const Row rows[] {
        { "a folder", nullptr },
        { "another document element", "<MidiMap><CC param=\"tail\" cc=\"21\"/></MidiMap>" },
        { "no XML", "CC tail 21" },
        { "an empty file", "" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto file = midiMapFile();
        file.deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        if (r.text == nullptr)
            ASSERT_TRUE (file.createDirectory());
        else if (*r.text == 0)
            ASSERT_TRUE (file.create());
        else
            ASSERT_TRUE (file.replaceWithText (r.text));

        EXPECT_EQ (countMidiMapEntries(), 0);
        VelmoraFXProcessor p;
        EXPECT_EQ (mappedCount (p), 0);
        learn (p.getMidiLearnMap(), "volume", juce::MidiMessage::controllerEvent (1, 7, 1));
        EXPECT_FALSE (p.loadMidiMap());
        EXPECT_EQ (mappingOf (p, "volume"), 7);   // a failed load changes nothing
    }

    // A folder in the file's place is neither written over nor deleted.
    const auto file = midiMapFile();
    file.deleteRecursively();
    ASSERT_TRUE (file.createDirectory());
    ASSERT_TRUE (file.getChildFile ("keep.txt").replaceWithText ("mine"));
    VelmoraFXProcessor p;
    learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
    EXPECT_FALSE (p.saveMidiMap());
    p.getMidiLearnMap().fromXml (nullptr);
    EXPECT_TRUE (p.saveMidiMap());
    EXPECT_TRUE (file.getChildFile ("keep.txt").existsAsFile());
}

TEST_F (MidiLearnDefaultsTest, AHostStateWithoutMidiLearnClearsTheDefaultsItStartedWith)
{
    {
        VelmoraFXProcessor p;
        learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
        ASSERT_TRUE (p.saveMidiMap());
    }

    VelmoraFXProcessor source;
    ASSERT_EQ (mappingOf (source, "tail"), 21);
    auto xml = source.createStateXml();
    ASSERT_NE (xml, nullptr);
    auto* midi = xml->getChildByName ("MidiLearn");
    ASSERT_NE (midi, nullptr);
    xml->removeChildElement (midi, true);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    VelmoraFXProcessor p;
    ASSERT_EQ (mappingOf (p, "tail"), 21);
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (mappedCount (p), 0);
    EXPECT_EQ (countMidiMapEntries(), 1);   // the file itself stays
}
