/*
 * Saves, loads and deletes stored MIDI mappings with real processors and the real file that
 * midiMapFile() names. A test teaches one processor a controller or note, saves, then builds
 * another and checks which mappings it starts with. countMidiMapEntries() looks at the file
 * without a processor, so disk and instance can be checked apart. Since processors share the one
 * path, order matters: whatever a test puts there must be in place before the processor under test
 * is constructed.
 */
#include "common/OutsideFile.h"
#include "processor/VelmoraFXProcessor.h"
#include "state/DataFolder.h"
#include "state/MidiLearnDefaults.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The MIDI learn defaults file, really written and read under the test's home folder.

namespace
{
    class MidiLearnDefaultsTest : public ::testing::Test
    {
    protected:
        // Every processor the binary makes reads the file, so none may outlive its test.
        void SetUp() override { midiMapFile().deleteRecursively(); }
        // Recursive because a test can end with a folder holding keep.txt at this path, which a
        // plain delete would leave behind.
        void TearDown() override { midiMapFile().deleteRecursively(); }
    };

    // Arming comes first: the handler gives the message's number to the parameter that is armed at
    // that moment. The id must be one the map knows, as the result of indexOf() is passed on
    // unchecked.
    void learn (MidiLearnMap& map, const char* id, const juce::MidiMessage& message)
    {
        map.armLearn (map.indexOf (id));
        map.handleMidiEvent (message, 0);
    }

    // Gives the raw number: the controller number for a CC, noteMappingOffset plus the note for a
    // note, and a negative value while nothing is mapped.
    int mappingOf (VelmoraFXProcessor& p, const char* id)
    {
        auto& map = p.getMidiLearnMap();
        return map.getMapping (map.indexOf (id));
    }

    int mappedCount (VelmoraFXProcessor& p)
    {
        int count = 0;
        // A mapping of 0 counts as mapped; only negative values mean none.
        for (int i = 0; i < p.getMidiLearnMap().size(); ++i)
            count += p.getMidiLearnMap().getMapping (i) >= 0 ? 1 : 0;
        return count;
    }
}

TEST_F (MidiLearnDefaultsTest, SavedMappingsAreWhereEveryNewInstanceStarts)
{
    {
        // This processor ends with the inner scope, so the checks below depend on the disk and not
        // on a live instance.
        VelmoraFXProcessor p;
        learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
        learn (p.getMidiLearnMap(), "freeze2", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        ASSERT_EQ (mappedCount (p), 2);
        EXPECT_TRUE (p.saveMidiMap());
    }

    const auto file = midiMapFile();
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    // Compared as raw text, because parsing would hide the declaration and its CRLF line end.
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
    // The load has to do two things: put tail back from 22 to the saved 21, and clear volume,
    // which the file does not mention.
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

    // Passing nullptr empties the map, so the next save has nothing to store and removes the file
    // written above.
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
        std::string text;   // "<folder>", "<fifo>" and "<zero>": entries of that kind in its place
    };
    // Holds an entry that would map tail to 21 if the entity in one of the rows were expanded.
    const auto secret = midiMapFile().getSiblingFile ("secret.xml");
    std::string deep = "<MidiLearn>";
    // The tags are opened and never closed, so a recursive parser would go 20000 levels down
    // before it could find the document incomplete.
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    // Several rows carry a valid entry for tail inside an unacceptable document, so a count of 1
    // would show that the document was accepted. In the last row 0xE0 opens a three-byte UTF-8
    // sequence, but only one more byte comes before the quote.
    const Row rows[] {
        { "a folder", "<folder>" },
        { "a FIFO, which would block the reader for good", "<fifo>" },
        { "a link to an endless device", "<zero>" },
        { "another document element", "<MidiMap><CC param=\"tail\" cc=\"21\"/></MidiMap>" },
        { "no XML", "CC tail 21" },
        { "an empty file", "" },
        { "an external DTD", "<!DOCTYPE MidiLearn SYSTEM \"/dev/zero\"><MidiLearn><CC param=\"tail\" cc=\"21\"/></MidiLearn>" },
        { "an entity read from another file", "<!DOCTYPE MidiLearn [<!ENTITY e SYSTEM \"" + secret.getFullPathName().toStdString()
                                              + "\">]><MidiLearn>&e;</MidiLearn>" },
        { "twenty thousand levels", deep },
        { "not UTF-8", "<MidiLearn><CC param=\"tail\" cc=\"21\" x=\"\xe0\x80\"/></MidiLearn>" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto file = midiMapFile();
        // The previous row may have left a folder, a FIFO or a link here, and this row's entry
        // needs a free path.
        file.deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (secret.replaceWithText ("<CC param=\"tail\" cc=\"21\"/>"));
        if (r.text == "<folder>")
            ASSERT_TRUE (file.createDirectory());
        else if (r.text == "<fifo>")
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        else if (r.text == "<zero>")
            ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
        else
            ASSERT_TRUE (file.replaceWithData (r.text.data(), r.text.size()) || r.text.empty());
        // replaceWithData() with zero bytes deletes the file instead of writing it, so the empty
        // row has to create its file explicitly.
        if (r.text.empty())
            ASSERT_TRUE (file.create());

        EXPECT_EQ (countMidiMapEntries(), 0);
        VelmoraFXProcessor p;
        EXPECT_EQ (mappedCount (p), 0);
        learn (p.getMidiLearnMap(), "volume", juce::MidiMessage::controllerEvent (1, 7, 1));
        EXPECT_FALSE (p.loadMidiMap());
        EXPECT_EQ (mappingOf (p, "volume"), 7);   // a failed load changes nothing
    }

    // Numbers that do not fit are skipped, never wrapped into range.
    const auto file0 = midiMapFile();
    // 18446744073709551623 is 2^64 + 7 and would become controller 7 if it wrapped; -2147483648 is
    // the lowest 32-bit int. Only fade with 5 remains.
    file0.deleteRecursively();
    ASSERT_TRUE (file0.replaceWithText ("<MidiLearn><CC param=\"tail\" cc=\"-2147483648\"/>"
                                        "<CC param=\"volume\" cc=\"18446744073709551623\"/><CC param=\"fade\" cc=\"5\"/></MidiLearn>"));
    {
        VelmoraFXProcessor p;
        EXPECT_EQ (mappedCount (p), 1);
        EXPECT_EQ (mappingOf (p, "fade"), 5);
    }

    // A FIFO in the file's place is neither written over, deleted nor opened.
    file0.deleteRecursively();
    ASSERT_EQ (::mkfifo (file0.getFullPathName().toRawUTF8(), 0600), 0);
    {
        VelmoraFXProcessor p;
        learn (p.getMidiLearnMap(), "tail", juce::MidiMessage::controllerEvent (1, 21, 64));
        EXPECT_FALSE (p.saveMidiMap());
        p.getMidiLearnMap().fromXml (nullptr);
        // An empty map has nothing to store, so this save succeeds although the FIFO stays; the
        // save above had a mapping to write and had to fail.
        EXPECT_TRUE (p.saveMidiMap());
        EXPECT_EQ (fx::entryKindOf (file0), fx::EntryKind::other);
    }

    // A folder in the file's place is neither written over nor deleted.
    const auto file = midiMapFile();
    file.deleteRecursively();
    ASSERT_TRUE (file.createDirectory());
    // Makes the folder non-empty with content that a recursive delete would take along, so its
    // survival shows that the folder was left alone.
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
    // The instance must hold the default before the state arrives, or the count of 0 afterwards
    // would prove nothing.
    ASSERT_EQ (mappingOf (p, "tail"), 21);
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (mappedCount (p), 0);
    EXPECT_EQ (countMidiMapEntries(), 1);   // the file itself stays
}
