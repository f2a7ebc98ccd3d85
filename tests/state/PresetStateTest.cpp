#include "support/ProcessorHarness.h"

#include "state/FXPresetManager.h"
#include "state/PresetState.h"

#include <gtest/gtest.h>
#include <cmath>

// The preset state, the edited test behind "*" and "Init*", and MIDI program changes, on real
// processors with real preset files in a presets root of the test's own.

namespace
{
    float value (VelmoraFXProcessor& p, const char* id)
    {
        return p.getParameterState().getRawParameterValue (id)->load();
    }

    void set (VelmoraFXProcessor& p, const char* id, float plain)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    juce::XmlElement* paramOf (juce::XmlElement& xml, const char* id)
    {
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child;
        return nullptr;
    }

    std::unique_ptr<juce::XmlElement> parse (const char* text)
    {
        return juce::parseXML (juce::String (text));
    }

    /** A presets root of its own with a "User presets" category and a factory category, the
        processor's manager switched to it. */
    struct PresetFolder
    {
        explicit PresetFolder (VelmoraFXProcessor& processor)
            : p (processor), manager (*processor.getPresetManager())
        {
            root.createDirectory();
            manager.setPresetsRoot (root);
        }

        ~PresetFolder() { root.deleteRecursively(); }

        /** A preset file holding the current sound with one value changed; its root's
            "presetName" attribute deliberately differs from the file name. */
        void write (const juce::String& folder, const juce::String& name, const char* id, double plain)
        {
            auto xml = p.presetStateXml();
            xml->setAttribute ("presetName", "stored as " + name);
            paramOf (*xml, id)->setAttribute ("value", plain);
            const auto file = root.getChildFile (folder).getChildFile (name + ".preset");
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (xml->writeTo (file));
        }

        VelmoraFXProcessor& p;
        FXPresetManager& manager;
        juce::File root { juce::File::createTempFile ("presets") };
    };

    void sendProgramChange (ProcessorHarness& h, int program)
    {
        h.midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        h.processor->processBlock (block, h.midi);
        h.midi.clear();
    }
}

TEST (PresetState, NumericTextAndTheTolerance)
{
    struct Row
    {
        const char* a;
        const char* b;
        bool equal;
    };
    const Row rows[] {
        { "0.1", "0.100001", true },
        { "1000", "1000.005", true },
        { "1000", "1000.02", false },
        { "1", "1.0", true },          // two spellings of one number
        { "-0", "0", true },
        { "1e3", "1000", true },
        { "0", "0.00002", false },     // absolute tolerance 1e-5 near zero
        { "hall", "Hall", false },     // letter case counts in texts
        { "nan", "nan", true },        // equal texts need no number
        { "nan", "0", false },
        { "1x", "1", false },          // "1x" is no number
        { "", "0", false },
        { "1e400", "2e400", false },   // infinities never compare as numbers
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String ("\"") + r.a + "\" vs \"" + r.b + "\"");
        juce::XmlElement a ("VelmoraFX"), b ("VelmoraFX");
        a.setAttribute ("x", r.a);
        b.setAttribute ("x", r.b);
        EXPECT_EQ (xmlStatesEqual (a, b), r.equal);
        EXPECT_EQ (xmlStatesEqual (b, a), r.equal);
    }

    for (const auto* numeric : { "0", "-1.5e-3", "+.5", "1E9" })
        EXPECT_TRUE (isNumericText (numeric)) << numeric;
    for (const auto* other : { "", ".", "-e", "1,5", " 1", "inf" })
        EXPECT_FALSE (isNumericText (other)) << other;
}

TEST (PresetState, StatesCompareStructureExactlyAndParamsById)
{
    struct Row
    {
        const char* name;
        const char* a;
        const char* b;
        bool equal;
    };
    const Row rows[] {
        { "attribute order is free", "<S x=\"1\" y=\"2\"/>", "<S y=\"2\" x=\"1\"/>", true },
        { "a missing attribute", "<S x=\"1\" y=\"2\"/>", "<S x=\"1\"/>", false },
        { "another attribute name", "<S x=\"1\"/>", "<S z=\"1\"/>", false },
        { "tags in other letter case", "<S/>", "<s/>", false },
        { "PARAMs in another order", "<S><PARAM id=\"a\" value=\"1\"/><PARAM id=\"b\" value=\"2\"/></S>",
          "<S><PARAM id=\"b\" value=\"2\"/><PARAM id=\"a\" value=\"1.000001\"/></S>", true },
        { "a PARAM value moved to another id", "<S><PARAM id=\"a\" value=\"1\"/><PARAM id=\"b\" value=\"2\"/></S>",
          "<S><PARAM id=\"b\" value=\"1\"/><PARAM id=\"a\" value=\"2\"/></S>", false },
        { "one PARAM swapped for another", "<S><PARAM id=\"a\" value=\"1\"/></S>", "<S><PARAM id=\"c\" value=\"1\"/></S>", false },
        { "PARAMs by id around other children", "<S><PARAM id=\"a\" value=\"1\"/><M/><PARAM id=\"b\" value=\"2\"/></S>",
          "<S><M/><PARAM id=\"b\" value=\"2\"/><PARAM id=\"a\" value=\"1\"/></S>", true },
        { "other children keep their order",
          "<S><M><T param=\"space\"/><T param=\"dry\"/></M></S>", "<S><M><T param=\"dry\"/><T param=\"space\"/></M></S>", false },
        { "a child more", "<S><M/></S>", "<S><M/><M/></S>", false },
        { "equal text", "<S>abc</S>", "<S>abc</S>", true },
        { "text differs", "<S>abc</S>", "<S>abd</S>", false },
        { "text against an element", "<S>abc</S>", "<S><abc/></S>", false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto a = parse (r.a), b = parse (r.b);
        ASSERT_TRUE (a != nullptr && b != nullptr);
        EXPECT_EQ (xmlStatesEqual (*a, *b), r.equal);
        EXPECT_EQ (xmlStatesEqual (*b, *a), r.equal);
    }
}

TEST (PresetState, PresetsNeverCarryMidiLearnOrTheLiveSwitches)
{
    VelmoraFXProcessor p;
    auto& learn = p.getMidiLearnMap();
    learn.armLearn (learn.indexOf ("tail"));
    learn.handleMidiEvent (juce::MidiMessage::controllerEvent (1, 21, 64), 0);
    ASSERT_GE (learn.getMapping (learn.indexOf ("tail")), 0);

    const auto preset = p.presetStateXml();
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->getChildByName ("MidiLearn"), nullptr);
    for (const auto* id : { "freeze", "freeze2", "freeze3", "freeze4", "orbit", "mute1", "mute2", "mute3",
                            "mute4", "solo1", "solo2", "solo3", "solo4", "orbitPause" })
        EXPECT_EQ (paramOf (*preset, id), nullptr) << id;
    EXPECT_NE (paramOf (*preset, "tail"), nullptr);
    EXPECT_NE (preset->getChildByName ("Modulation"), nullptr);

    // A preset that carries them anyway changes neither the mappings nor the switches.
    auto foreign = p.presetStateXml();
    auto* midi = foreign->createNewChildElement ("MIDILEARN");
    auto* cc = midi->createNewChildElement ("CC");
    cc->setAttribute ("param", "volume");
    cc->setAttribute ("cc", 7);
    for (const auto* id : { "freeze2", "mute2" })
    {
        auto* param = foreign->createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", 1.0);
    }
    set (p, "freeze", 1.0f);
    ASSERT_TRUE (p.applyPresetState (*foreign, false));
    EXPECT_EQ (value (p, "freeze"), 1.0f);
    EXPECT_EQ (value (p, "freeze2"), 0.0f);
    EXPECT_EQ (value (p, "mute2"), 0.0f);
    EXPECT_GE (learn.getMapping (learn.indexOf ("tail")), 0);
    EXPECT_LT (learn.getMapping (learn.indexOf ("volume")), 0);
    EXPECT_EQ (paramOf (*p.presetStateXml(), "freeze"), nullptr);
}

TEST (PresetState, ApplyingTakesOnlyStatesOfThisEffectAndNoBadNumbers)
{
    VelmoraFXProcessor p;
    set (p, "space", 70.0f);
    const int version = p.settingsVersion.load();

    juce::XmlElement foreign ("SomethingElse");
    EXPECT_FALSE (p.applyPresetState (foreign, false));
    EXPECT_EQ (p.settingsVersion.load(), version);
    EXPECT_FLOAT_EQ (value (p, "space"), 70.0f);

    // Another spelling of the root is taken, and the live state keeps its own.
    auto preset = p.presetStateXml();
    preset->setTagName ("velmorafx");
    paramOf (*preset, "space")->setAttribute ("value", 20.0);
    paramOf (*preset, "volume")->setAttribute ("value", "nan");
    paramOf (*preset, "delayTime")->setAttribute ("value", "inf");
    set (p, "volume", -20.0f);
    set (p, "delayTime", 900.0f);
    ASSERT_TRUE (p.applyPresetState (*preset, false));
    EXPECT_FLOAT_EQ (value (p, "space"), 20.0f);
    EXPECT_EQ (p.getParameterState().state.getType().toString(), "VelmoraFX");
    EXPECT_EQ (p.createStateXml()->getTagName(), "VelmoraFX");
    for (const auto* id : { "volume", "delayTime" })
    {
        auto* parameter = p.getParameterState().getParameter (id);
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << id;
    }

    // The handshake: odd while changing, even after; history steps keep the free LFOs running.
    EXPECT_EQ (p.settingsVersion.load(), version + 2);
    EXPECT_EQ (p.historyStepChange.load(), 0);
    EXPECT_TRUE (p.getModulationEngine().retriggerRequest.exchange (false));
    ASSERT_TRUE (p.applyPresetState (*preset, true));
    EXPECT_EQ (p.historyStepChange.load(), 1);
    EXPECT_FALSE (p.getModulationEngine().retriggerRequest.load());
    EXPECT_EQ (p.settingsVersion.load(), version + 4);
}

TEST (PresetState, InitReadsEditedOnlyWhileTheSoundDiffers)
{
    VelmoraFXProcessor p;
    EXPECT_EQ (p.presetDisplayName(), "Init");
    EXPECT_FALSE (p.isPresetEdited());   // no preset name: never edited

    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetEdited"), "0");

    const float tail = value (p, "tail");
    set (p, "tail", tail + 10.0f);
    EXPECT_EQ (p.presetDisplayName(), "Init*");
    set (p, "tail", tail);
    EXPECT_EQ (p.presetDisplayName(), "Init");

    // Init's own values, loaded with the PARAMs in another order (as the framework sorts them
    // and migrations append), are still Init.
    auto init = std::make_unique<juce::XmlElement> (*p.getInitState());
    auto* macro = paramOf (*init, "macro");
    init->removeChildElement (macro, false);
    init->addChildElement (macro);
    auto* space = paramOf (*init, "space");
    init->removeChildElement (space, false);
    init->insertChildElement (space, 0);
    ASSERT_TRUE (p.applyPresetState (*init, false));
    EXPECT_EQ (p.presetDisplayName(), "Init");
    EXPECT_FALSE (p.differsFromInit());

    // MIDI learn and the live switches are no part of the sound.
    set (p, "mute3", 1.0f);
    set (p, "freeze", 1.0f);
    EXPECT_EQ (p.presetDisplayName(), "Init");
}

TEST (PresetState, ALoadedPresetReadsEditedBeyondTheTolerance)
{
    VelmoraFXProcessor p;
    PresetFolder presets (p);
    presets.write ("User presets", "Warm", "macro", 0.42);
    ASSERT_TRUE (presets.manager.loadPreset ("Warm"));
    EXPECT_EQ (presets.manager.presetName(), "Warm");   // the file name, not the stored attribute
    EXPECT_EQ (p.presetDisplayName(), "Warm");

    struct Row
    {
        const char* id;
        float plain;
        bool edited;
    };
    const Row rows[] {
        { "macro", 0.42f, false },
        { "macro", 0.42f + 0.42f * 2.0e-6f, false },  // within the tolerance
        { "macro", 0.43f, true },
        { "macro", 0.42f, false },                     // back: the plain name again
        { "shimmerPitch", 3.0f, true },                // one step of a choice
        { "shimmerPitch", 2.0f, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.id) + " = " + juce::String (r.plain, 6));
        set (p, r.id, r.plain);
        EXPECT_EQ (p.isPresetEdited(), r.edited);
        EXPECT_EQ (p.presetDisplayName(), r.edited ? "Warm*" : "Warm");
    }

    // The host state says what the name shows: within the tolerance is unedited.
    set (p, "macro", 0.42f + 0.42f * 2.0e-6f);
    juce::MemoryBlock within;
    p.getStateInformation (within);
    const auto withinXml = juce::AudioProcessor::getXmlFromBinary (within.getData(), (int) within.getSize());
    ASSERT_NE (withinXml, nullptr);
    EXPECT_EQ (withinXml->getStringAttribute ("presetEdited"), "0");

    // A state saved edited comes back edited; one marked clean comes back clean.
    set (p, "macro", 0.5f);
    juce::MemoryBlock edited;
    p.getStateInformation (edited);
    p.markPresetClean();
    EXPECT_EQ (p.presetDisplayName(), "Warm");
    juce::MemoryBlock clean;
    p.getStateInformation (clean);

    VelmoraFXProcessor other;
    PresetFolder otherPresets (other);
    other.setStateInformation (edited.getData(), (int) edited.getSize());
    EXPECT_EQ (other.presetDisplayName(), "Warm*");
    other.setStateInformation (clean.getData(), (int) clean.getSize());
    EXPECT_EQ (other.presetDisplayName(), "Warm");
}

TEST (PresetState, ProgramChangesLoadTheNthPresetOfTheSelectedCategory)
{
    ProcessorHarness h (48000.0, 64);
    auto& p = *h.processor;
    PresetFolder presets (p);
    const char* names[] { "alpha", "Bravo", "charlie", "Delta", "echo" };
    for (int i = 0; i < 5; ++i)
        presets.write ("User presets", names[i], "space", 10.0 * (i + 1));
    presets.write ("Factory", "alpha", "space", 77.0);
    presets.manager.setPresetsRoot (presets.root);   // lists the factory folder too
    ASSERT_EQ (presets.manager.listPresets().size(), 5);

    struct Row
    {
        int program;
        const char* loaded;   // the preset name afterwards
        float space;
        bool counted;         // presetChangeCount moved
    };
    const Row rows[] {
        { 3, "Delta", 40.0f, true },    // counts from 0
        { 7, "Delta", 40.0f, false },   // past the list: nothing
        { 0, "alpha", 10.0f, true },
        { 0, "alpha", 10.0f, false },   // already loaded from this category
        { 4, "echo", 50.0f, true },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE ("program " + juce::String (r.program));
        const int count = p.presetChangeCount.load();
        sendProgramChange (h, r.program);
        EXPECT_EQ (p.pendingProgram.load(), r.program);   // the audio block only stores it
        p.handlePendingProgram();
        EXPECT_EQ (p.pendingProgram.load(), -1);
        EXPECT_EQ (presets.manager.presetName(), r.loaded);
        EXPECT_FLOAT_EQ (value (p, "space"), r.space);
        EXPECT_EQ (p.presetChangeCount.load(), count + (r.counted ? 1 : 0));
    }

    // The same name loaded from another category is loaded again from the selected one.
    presets.manager.selectCategory ("Factory");
    ASSERT_TRUE (presets.manager.loadPreset ("alpha"));
    EXPECT_FLOAT_EQ (value (p, "space"), 77.0f);
    presets.manager.selectCategory ("User presets");
    sendProgramChange (h, 0);
    p.handlePendingProgram();
    EXPECT_FLOAT_EQ (value (p, "space"), 10.0f);

    // The processor's own timer picks a waiting number up on the message thread.
    sendProgramChange (h, 2);
    for (int tries = 0; tries < 200 && p.pendingProgram.load() >= 0; ++tries)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (presets.manager.presetName(), "charlie");
}
