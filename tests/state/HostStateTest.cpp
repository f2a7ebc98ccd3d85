/*
 * Checks how the processor's settings travel through a host session, as a block of binary XML that
 * the processor writes and later reads back. A typical test saves one instance, turns the block
 * into an XML tree, changes the tree, packs it again and loads it into a fresh instance, whose
 * parameters and session fields are then compared. Further tests cover damaged input, calls from a
 * host thread, the reduced state kept for presets, and the version counter around preset changes.
 * The last test works on files below the user's home folder and has to remove what it writes
 * there, because new processor instances read their MIDI defaults from that place.
 */
#include "support/BinaryXml.h"
#include "support/ProcessorHarness.h"

#include "state/DataFolder.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    juce::MemoryBlock stateOf (VelmoraFXProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // The result is null when the block does not begin with the framework's marker or its text
    // does not parse. Tests that dereference it directly rely on the block coming straight from a
    // working processor.
    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    // Packs an edited tree with the framework's own writer, so marker, length and closing zero
    // byte fit the new text. Without this a changed tree would carry the length of the old one.
    juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    // Wraps the text exactly as given. This is the way to build blocks that an XmlElement could
    // not produce, such as a DOCTYPE, broken UTF-8 or tags that are left open.
    juce::MemoryBlock rawState (const std::string& text)
    {
        const auto bytes = fxtest::binaryXmlAround (text);
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    void load (VelmoraFXProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Reads the value in the parameter's own unit, not in the 0 to 1 range the host sees. The id
    // must exist, since an unknown one gives a null pointer that is dereferenced here.
    float value (VelmoraFXProcessor& p, const char* id)
    {
        return p.getParameterState().getRawParameterValue (id)->load();
    }

    // The host-facing setter expects 0 to 1, so the plain value is converted first. The trip
    // through that range costs a little float precision, which is why values like 123.4 are
    // compared with a tolerance later on.
    void set (VelmoraFXProcessor& p, const char* id, float plain)
    {
        auto* parameter = p.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
}

TEST (HostState, WritesTheFrameworkBinaryXmlWithSessionAttributes)
{
    VelmoraFXProcessor p;
    // The mode fields are plain integers in memory but words in the XML: input mode 3 is expected
    // as "sum", preset change 2 as "morph", session 1 as "follow" and release on stop 1 as
    // "release". Renumbering a mode or renaming a word breaks sessions that are already saved.
    p.inputMode = 3;
    p.presetChangeMode = 2;
    p.spillSeconds = 12.5f;
    p.morphSeconds = 3.0f;
    p.sessionMode = 1;
    p.releaseOnStop = 1;

    const auto block = stateOf (p);
    // Eight header bytes and the closing zero make nine, so a block must be longer than that to
    // hold text. It is an ASSERT because the next checks read at fixed offsets.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The stored length counts the text alone, without the eight header bytes and the final zero.
    // A block of 109 bytes therefore stores 100.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9u);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);   // outside SAVE FREEZE nothing follows the zero byte

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraFX");
    EXPECT_EQ (xml->getStringAttribute ("lfoDivisionTable"), "2");
    EXPECT_EQ (xml->getStringAttribute ("inputMode"), "sum");
    EXPECT_EQ (xml->getStringAttribute ("presetChange"), "morph");
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("spillSeconds"), 12.5);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("morphSeconds"), 3.0);
    EXPECT_EQ (xml->getStringAttribute ("session"), "follow");
    EXPECT_EQ (xml->getStringAttribute ("onStop"), "release");
    EXPECT_EQ (xml->getStringAttribute ("presetEdited"), "0");   // no preset loaded: nothing is edited
    int params = 0;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        params += param != nullptr ? 1 : 0;
    // Pins the number of parameters in the state. The preset test further down starts from the
    // same 485, so adding or removing a parameter means changing both.
    EXPECT_EQ (params, 485);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "freeze");
}

TEST (HostState, XmlIsOneLineAfterTheDefaultDeclarationWithTheRootAttributesInOrder)
{
    VelmoraFXProcessor p;
    // Writes the name straight into the state tree instead of loading a preset. The processor then
    // has a preset name but no reference sound to compare with, which is the case the last check
    // looks at.
    p.getParameterState().state.setProperty ("presetName", "Glass Pad", nullptr);
    const auto block = stateOf (p);

    // The text begins after two four-byte fields, the marker and the length; the length is read
    // from offset 4 just below.
    const auto* text = static_cast<const char*> (block.getData()) + 8;
    const auto length = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    const auto xmlText = juce::String::fromUTF8 (text, length);
    EXPECT_TRUE (xmlText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << xmlText.substring (0, 80);
    EXPECT_TRUE (xmlText.fromFirstOccurrenceOf ("?>", false, false).trimStart().startsWith ("<VelmoraFX "));
    EXPECT_FALSE (xmlText.containsAnyOf ("\r\n"));
    EXPECT_EQ (text[length], 0);

    const auto xml = xmlOf (block);
    juce::StringArray names;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add (xml->getAttributeName (i));
    // Joining the names into one string makes a missing, an additional and a moved attribute all
    // fail the same comparison.
    EXPECT_EQ (names.joinIntoString (" "), "presetName lfoDivisionTable presetEdited presetCategory inputMode "
                                           "presetChange spillSeconds morphSeconds session onStop");
    EXPECT_EQ (xml->getStringAttribute ("spillSeconds"), "10.0");   // whole numbers keep one decimal place
    EXPECT_EQ (xml->getStringAttribute ("presetEdited"), "1");      // a named preset without a reference
}

TEST (HostState, PresetEditedFollowsTheReferenceTheStateBrings)
{
    VelmoraFXProcessor source;
    source.getParameterState().state.setProperty ("presetName", "Glass Pad", nullptr);
    auto xml = xmlOf (stateOf (source));

    struct Row { const char* edited; bool expectEditedAfterLoad; };
    // "0" declares the sound in the state to be the preset's own, so it becomes the reference and
    // the preset counts as unedited. With "1" or no attribute there is no such reference, and the
    // preset stays marked as edited.
    const Row rows[] { { "0", false }, { "1", true }, { nullptr, true } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.edited != nullptr ? r.edited : "(missing)");
        if (r.edited != nullptr)
            xml->setAttribute ("presetEdited", r.edited);
        else
            xml->removeAttribute ("presetEdited");

        VelmoraFXProcessor p;
        load (p, binaryOf (*xml));
        EXPECT_EQ (xmlOf (stateOf (p))->getStringAttribute ("presetEdited"), r.expectEditedAfterLoad ? "1" : "0");

        set (p, "delayTime", 777.0f);   // the sound changes: edited either way
        EXPECT_EQ (xmlOf (stateOf (p))->getStringAttribute ("presetEdited"), "1");
    }
}

TEST (HostState, ARootSpelledInOtherLetterCaseIsTakenAndWrittenBackAsVelmoraFX)
{
    VelmoraFXProcessor source;
    set (source, "delayTime", 222.0f);
    auto xml = xmlOf (stateOf (source));
    // The tree that arrives has a lower-case root. Since the processor replaces its own state with
    // what it loads, the checks below make sure that spelling does not survive in the live tree or
    // in the next save.
    xml->setTagName ("velmorafx");

    VelmoraFXProcessor p;
    // Taken before the load, because only the difference counts: a load that restores the category
    // raises the counter by exactly one.
    const int changes = p.presetChangeCount.load();
    load (p, binaryOf (*xml));
    EXPECT_NEAR (value (p, "delayTime"), 222.0f, 1.0e-3f);
    EXPECT_EQ (p.getParameterState().state.getType().toString(), "VelmoraFX");
    EXPECT_EQ (xmlOf (stateOf (p))->getTagName(), "VelmoraFX");
    EXPECT_EQ (p.presetChangeCount.load(), changes + 1);   // the category was restored
}

TEST (HostState, StateCallsOnAHostThreadWorkWhetherTheMessageLoopRunsOrWaits)
{
    VelmoraFXProcessor p;
    p.getParameterState().state.setProperty ("presetName", "Glass Pad", nullptr);

    // The message loop runs: the host thread's call is served by it.
    juce::MemoryBlock saved;
    std::atomic<bool> finished { false };
    std::thread host ([&] { p.getStateInformation (saved); finished = true; });
    // The loop is pumped in slices of 5 ms until the host thread reports that it is done. Joining
    // at once would block the message thread, which is the separate case tested below.
    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    host.join();
    const auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetEdited"), "1");

    // The message thread waits for the host thread: the call still returns and does its work.
    auto clean = xmlOf (saved);
    clean->setAttribute ("presetEdited", "0");
    const auto cleanBlock = binaryOf (*clean);
    const int changes = p.presetChangeCount.load();
    // The main thread goes straight into join and dispatches nothing meanwhile. A load that posted
    // work to the message thread and waited for the answer would hang here for good.
    std::thread blocked ([&] { load (p, cleanBlock); });
    blocked.join();
    EXPECT_EQ (p.presetChangeCount.load(), changes + 1);
    EXPECT_FALSE (p.isPresetEdited());   // the reference state was taken
}

TEST (HostState, MappingsAndModulationComeFromTheStateAloneAndOrbitKeepsItsLiveValue)
{
    VelmoraFXProcessor source;
    // The learn map is filled through its XML form, the same shape the state carries as a child:
    // controller 21 is assigned to "tail".
    juce::XmlElement learn ("MidiLearn");
    auto* cc = learn.createNewChildElement ("CC");
    cc->setAttribute ("param", "tail");
    cc->setAttribute ("cc", 21);
    source.getMidiLearnMap().fromXml (&learn);
    auto& sourceModulation = source.getModulationEngine();
    sourceModulation.setSource (sourceModulation.findTarget ("delayTime"), 3);
    const auto full = xmlOf (stateOf (source));

    VelmoraFXProcessor p;
    auto& modulation = p.getModulationEngine();
    const int tail = p.getMidiLearnMap().indexOf ("tail");
    const int delaySlot = modulation.findTarget ("delayTime");
    load (p, binaryOf (*full));
    EXPECT_EQ (p.getMidiLearnMap().getMapping (tail), 21);
    EXPECT_EQ (modulation.getTarget (delaySlot)->source.load(), 3);

    // Without the children the mappings and assignments are cleared; without an orbit PARAM
    // ORBIT stays as it is (TRIGGER mode keeps it on afterwards).
    juce::XmlElement bare (*full);
    // Passing true deletes the removed child as well as unlinking it. Both children must be
    // present in the saved state, otherwise the lookup gives null.
    for (const auto* tag : { "MidiLearn", "Modulation" })
        bare.removeChildElement (bare.getChildByName (tag), true);
    bare.removeChildElement (bare.getChildByAttribute ("id", "orbit"), true);
    bare.getChildByAttribute ("id", "orbitMode")->setAttribute ("value", 2.0);
    // The state being loaded has no entry for orbit, so the 1 found afterwards can only be the
    // value the instance had before the load.
    set (p, "orbit", 1.0f);
    load (p, binaryOf (bare));
    EXPECT_EQ (p.getMidiLearnMap().getMapping (tail), MidiLearnMap::noMapping);
    // Source 0 means that nothing is assigned, so the earlier 3 must not linger when the state has
    // no modulation child.
    EXPECT_EQ (modulation.getTarget (delaySlot)->source.load(), 0);
    EXPECT_EQ (value (p, "orbit"), 1.0f);
}

TEST (HostState, OldStatesAreMigratedBeforeTheyReplaceTheParameters)
{
    VelmoraFXProcessor source;
    set (source, "lfo1Division", 3.0f);
    auto xml = xmlOf (stateOf (source));
    xml->removeAttribute ("lfoDivisionTable");   // written before the longer division table

    VelmoraFXProcessor p;
    load (p, binaryOf (*xml));
    // Without the table attribute the stored index is taken to refer to the shorter, older table,
    // where 3 is the division that now sits at 5. A state that does carry the attribute must not
    // be shifted, or indices would move again on each load.
    EXPECT_EQ (value (p, "lfo1Division"), 5.0f);
}

TEST (HostState, RoundTripRestoresParametersAndSessionSettings)
{
    VelmoraFXProcessor source;
    set (source, "volume", -7.5f);
    set (source, "delayTime", 123.4f);
    set (source, "reverbOn", 0.0f);
    set (source, "filtType3", 2.0f);
    set (source, "pan2", -40.0f);
    set (source, "orbitMode", 2.0f);
    // Freeze is on when the state is saved, but the session mode set below is 0, so no frozen
    // layer goes into the block.
    set (source, "freeze", 1.0f);
    source.inputMode = 1;
    source.presetChangeMode = 0;
    source.spillSeconds = 33.0f;
    source.sessionMode = 0;
    source.releaseOnStop = 1;
    const auto block = stateOf (source);

    VelmoraFXProcessor target;
    set (target, "orbit", 1.0f);   // ORBIT keeps its live value, and TRIGGER mode does not switch it off
    load (target, block);

    EXPECT_NEAR (value (target, "volume"), -7.5f, 1.0e-4f);
    EXPECT_NEAR (value (target, "delayTime"), 123.4f, 1.0e-3f);
    EXPECT_EQ (value (target, "reverbOn"), 0.0f);
    EXPECT_EQ (value (target, "filtType3"), 2.0f);
    EXPECT_NEAR (value (target, "pan2"), -40.0f, 1.0e-4f);
    EXPECT_EQ (value (target, "orbit"), 1.0f);
    EXPECT_EQ (value (target, "freeze"), 0.0f);   // no stored layer: FREEZE comes back off
    EXPECT_EQ (target.inputMode.load(), 1);
    EXPECT_EQ (target.presetChangeMode.load(), 0);
    EXPECT_FLOAT_EQ (target.spillSeconds.load(), 33.0f);
    EXPECT_EQ (target.sessionMode.load(), 0);
    EXPECT_EQ (target.releaseOnStop.load(), 1);

    // Written again, every value but the moment's switches is the same.
    const auto first = xmlOf (block);
    const auto second = xmlOf (stateOf (target));
    // The counts are asserted first because the loop uses one index for both trees and
    // dereferences the children without a null check.
    ASSERT_EQ (first->getNumChildElements(), second->getNumChildElements());
    for (int i = 0; i < first->getNumChildElements(); ++i)
    {
        const auto* a = first->getChildElement (i);
        const auto* b = second->getChildElement (i);
        ASSERT_EQ (a->getStringAttribute ("id"), b->getStringAttribute ("id"));
        // These two differ by design. Freeze is saved as on and comes back off, while orbit is
        // saved as off and stays on in the target, where it was switched on before the load.
        if (a->getStringAttribute ("id") != "freeze" && a->getStringAttribute ("id") != "orbit")
            EXPECT_EQ (a->getStringAttribute ("value"), b->getStringAttribute ("value")) << a->getStringAttribute ("id");
    }
    EXPECT_EQ (second->getStringAttribute ("inputMode"), "left");
    EXPECT_EQ (second->getStringAttribute ("onStop"), "release");
}

TEST (HostState, SessionAttributesFallBackOnUnknownOrMissingText)
{
    struct Row
    {
        const char* attribute;
        const char* text;   // nullptr: attribute missing
        std::function<void (VelmoraFXProcessor&)> check;
    };
    // Words are matched by exact case: "right" gives 2, but "Left" falls back to 0 and "MORPH" to
    // 1. Seconds that are missing or not finite take the default, 10 for spill and 2 for morph.
    // Finite ones are clamped, so 500 becomes 60 and 0.001 becomes 0.05. Text without a number,
    // such as "abc", ends at the lower limit 0.1 and not at the default.
    const Row rows[] {
        { "inputMode", "Left", [] (auto& p) { EXPECT_EQ (p.inputMode.load(), 0); } },
        { "inputMode", "right", [] (auto& p) { EXPECT_EQ (p.inputMode.load(), 2); } },
        { "presetChange", nullptr, [] (auto& p) { EXPECT_EQ (p.presetChangeMode.load(), 1); } },
        { "presetChange", "MORPH", [] (auto& p) { EXPECT_EQ (p.presetChangeMode.load(), 1); } },
        { "spillSeconds", nullptr, [] (auto& p) { EXPECT_FLOAT_EQ (p.spillSeconds.load(), 10.0f); } },
        { "spillSeconds", "500", [] (auto& p) { EXPECT_FLOAT_EQ (p.spillSeconds.load(), 60.0f); } },
        { "spillSeconds", "abc", [] (auto& p) { EXPECT_FLOAT_EQ (p.spillSeconds.load(), 0.1f); } },
        { "spillSeconds", "nan", [] (auto& p) { EXPECT_FLOAT_EQ (p.spillSeconds.load(), 10.0f); } },
        { "morphSeconds", "inf", [] (auto& p) { EXPECT_FLOAT_EQ (p.morphSeconds.load(), 2.0f); } },
        { "morphSeconds", "0.001", [] (auto& p) { EXPECT_FLOAT_EQ (p.morphSeconds.load(), 0.05f); } },
        { "session", nullptr, [] (auto& p) { EXPECT_EQ (p.sessionMode.load(), 0); } },
        { "session", "save", [] (auto& p) { EXPECT_EQ (p.sessionMode.load(), 2); } },
        { "onStop", "Release", [] (auto& p) { EXPECT_EQ (p.releaseOnStop.load(), 0); } },
    };

    VelmoraFXProcessor source;
    const auto base = xmlOf (stateOf (source));

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.attribute) + " = " + (r.text != nullptr ? r.text : "(missing)"));
        // Each row works on its own copy, so exactly one attribute differs from a regular state
        // and a failure points at that attribute.
        juce::XmlElement xml (*base);
        if (r.text == nullptr)
            xml.removeAttribute (r.attribute);
        else
            xml.setAttribute (r.attribute, r.text);

        VelmoraFXProcessor p;
        // Starts from the value that is not the fallback. In the "Release" row the 0 then shows
        // that the load reset the field, and did not merely leave it alone.
        p.releaseOnStop = 1;
        load (p, binaryOf (xml));
        r.check (p);
    }
}

TEST (HostState, NonFiniteParameterValuesBecomeDefaults)
{
    VelmoraFXProcessor source;
    auto xml = xmlOf (stateOf (source));
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        if (id == "volume") param->setAttribute ("value", "nan");
        if (id == "delayTime") param->setAttribute ("value", "inf");
        if (id == "pan1") param->setAttribute ("value", "-inf");
        if (id == "fade") param->setAttribute ("value", "99999");   // out of range: clamped
        // The framework's own number reader overflows an int on such exponents.
        if (id == "tail") param->setAttribute ("value", "1e99999999999999999999");
        if (id == "drift") param->setAttribute ("value", "1e300");    // beyond float
    }

    VelmoraFXProcessor p;
    // Volume is moved off its default of 0 first. The later 0 thus proves that "nan" leads to the
    // default and not to the previous value.
    set (p, "volume", -20.0f);
    load (p, binaryOf (*xml));
    // A single value that is not finite would spread through the audio, so the whole parameter
    // list is checked and not just the ids changed above.
    for (auto* parameter : p.getParameters())
        ASSERT_TRUE (std::isfinite (parameter->getValue()));
    EXPECT_EQ (value (p, "volume"), 0.0f);
    EXPECT_EQ (value (p, "delayTime"), 350.0f);
    EXPECT_EQ (value (p, "pan1"), 0.0f);
    // A finite value out of range is handled differently from "nan" or "inf": 99999 is pulled to
    // the top of the range, 10, and does not fall back to the default.
    EXPECT_FLOAT_EQ (value (p, "fade"), 10.0f);
    const auto& parameters = p.getParameterState();
    // The default is held in the 0 to 1 range and has to be converted before it can be compared
    // with a plain value.
    EXPECT_EQ (value (p, "tail"), parameters.getParameter ("tail")->convertFrom0to1 (parameters.getParameter ("tail")->getDefaultValue()));
    EXPECT_EQ (value (p, "drift"), parameters.getParameter ("drift")->convertFrom0to1 (parameters.getParameter ("drift")->getDefaultValue()));
}

TEST (HostState, BadDataKeepsTheSoundButEndsTheMoment)
{
    VelmoraFXProcessor source;
    const auto good = stateOf (source);

    // Keeps the 8 header bytes and the first 32 bytes of text. The marker is right, but the XML
    // breaks off in the middle.
    juce::MemoryBlock truncated (good.getData(), 40);
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock garbage (1000);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random (5).fillBitsRandomly (garbage.getData(), garbage.getSize());
    juce::XmlElement foreign ("SomethingElse");
    // This attribute would turn the input mode to 3 if the root name were ignored. The row expects
    // the mode to stay at 2.
    foreign.setAttribute ("inputMode", "sum");
    const auto foreignBlock = binaryOf (foreign);

    // Text from a host is outside input like any file: no DOCTYPE is followed (this one would
    // never end), bytes that are not UTF-8 never become text, and nesting is capped.
    const auto goodText = xmlOf (good)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    // The tags are never closed, so the text is malformed as well as deep. A reader that recurses
    // without a cap would use up stack with each of the 50000 levels before noticing the missing
    // ends.
    std::string deep = "<VelmoraFX>";
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    juce::MemoryBlock hugeLength (rawState (goodText));
    // Element 1 of the 32-bit view is the length field at byte 4. The block itself keeps its real
    // size, so the header now claims far more text than there is. It stays out of the table below
    // because it is expected to load.
    static_cast<uint32_t*> (hugeLength.getData())[1] = 0x7fffffff;

    const std::pair<const char*, juce::MemoryBlock> rows[] {
        { "empty", juce::MemoryBlock() }, { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", truncated }, { "wrong magic", wrongMagic }, { "garbage", garbage }, { "foreign root", foreignBlock },
        { "external DTD", rawState ("<!DOCTYPE VelmoraFX SYSTEM \"/dev/zero\">" + goodText) },
        { "not UTF-8", rawState ("<VelmoraFX presetName=\"\xe0\x80\xc0\x80\" inputMode=\"sum\"/>") },
        { "fifty thousand levels", rawState (deep) },
        { "an unknown entity", rawState ("<VelmoraFX inputMode=\"&sum;\"/>") },
    };

    // Each row must be refused as a whole. Sound and session settings stay as they were, while the
    // momentary switches are turned off even though nothing could be read.
    for (const auto& [what, block] : rows)
    {
        SCOPED_TRACE (what);
        VelmoraFXProcessor p;
        set (p, "volume", -9.0f);
        set (p, "freeze3", 1.0f);
        set (p, "orbit", 1.0f);
        set (p, "orbitPause", 1.0f);
        // A value that differs from the fallback 0 and from the "sum" in some of the rows, so
        // either a reset or a partly applied state would show.
        p.inputMode = 2;
        p.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_NEAR (value (p, "volume"), -9.0f, 1.0e-4f);   // the sound stays
        EXPECT_EQ (p.inputMode.load(), 2);
        EXPECT_EQ (value (p, "freeze3"), 0.0f);              // the moment ends
        EXPECT_EQ (value (p, "orbit"), 0.0f);
        EXPECT_EQ (value (p, "orbitPause"), 0.0f);
    }

    // A length past the data reads the bytes there are, as the framework's reader does.
    VelmoraFXProcessor p;
    set (p, "volume", -9.0f);
    p.setStateInformation (hugeLength.getData(), (int) hugeLength.getSize());
    // The saved source had volume at its default 0, so the change from -9 to 0 shows that the
    // state was really taken.
    EXPECT_EQ (value (p, "volume"), 0.0f);
    // A null pointer with size zero has to return normally. There is nothing to compare
    // afterwards; the test passes by getting through the call.
    p.setStateInformation (nullptr, 0);
}

TEST (HostState, PresetStateLeavesOutTheVolatileSwitchesAndMidiLearn)
{
    VelmoraFXProcessor p;
    const auto preset = p.presetStateXml();
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->getChildByName ("MidiLearn"), nullptr);
    // Four freeze, four mute and four solo switches plus orbit and its pause make the 14 that are
    // subtracted from the total below. A new momentary switch has to be added to this list and to
    // that count.
    for (const auto* id : { "freeze", "freeze2", "freeze3", "freeze4", "orbit", "mute1", "mute2", "mute3",
                            "mute4", "solo1", "solo2", "solo3", "solo4", "orbitPause" })
        EXPECT_EQ (preset->getChildByAttribute ("id", id), nullptr) << id;
    int params = 0;
    for (auto* param : preset->getChildWithTagNameIterator ("PARAM"))
        params += param != nullptr ? 1 : 0;
    EXPECT_EQ (params, 485 - 14);
}

TEST (HostState, PresetChangesRunInsideTheSettingsVersionHandshake)
{
    ProcessorHarness h (48000.0, 512);
    auto& p = *h.processor;
    auto preset = p.presetStateXml();
    for (auto* param : preset->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "volume")
            param->setAttribute ("value", -3.0);

    const int before = p.settingsVersion.load();
    p.applyPresetState (*preset, false);
    // The counter goes up once before the settings change and once after. An odd number therefore
    // means a change is under way, and an even one that the settings belong together.
    EXPECT_EQ (p.settingsVersion.load(), before + 2);
    EXPECT_EQ (p.historyStepChange.load(), 0);
    EXPECT_TRUE (p.getModulationEngine().retriggerRequest.load());
    EXPECT_NEAR (value (p, "volume"), -3.0f, 1.0e-4f);

    p.applyPresetState (*preset, true);
    // The second argument decides whether the change is flagged as a step through the history:
    // false left the flag at 0 above, true sets it to 1.
    EXPECT_EQ (p.historyStepChange.load(), 1);
    EXPECT_EQ (p.settingsVersion.load() % 2, 0);

    // A block that finds the version odd still runs and stays finite.
    p.settingsVersion.fetch_add (1);
    const auto out = h.run (ProcessorHarness::noise (2, 1024, 0.3f));
    // Makes the counter even again. The addition before the run imitated a change that was still
    // in progress.
    p.settingsVersion.fetch_add (1);
    for (int k = 0; k < 1024; ++k)
        ASSERT_TRUE (std::isfinite (out.getSample (0, k)));
}

TEST (DataFolder, FoldersLieUnderTheUsersHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (uiSettingsFile(), home.getChildFile ("Library/Application Support/Velmora FX/UISettings.xml"));
    EXPECT_EQ (midiMapFile(), home.getChildFile ("Library/Application Support/Velmora FX/MidiMap.xml"));
    EXPECT_TRUE (fx::dataFolder().getFullPathName().endsWith ("Tarnwick/Velmora FX"));
    // Existence is recorded first, so the check holds whether or not the folder is already there
    // on the machine running the test.
    const bool existed = fx::dataFolder().exists();
    EXPECT_EQ (fx::dataFolder().exists(), existed);   // nothing is created by asking

    // The MIDI learn defaults are read only from a real "MidiLearn" document.
    EXPECT_EQ (readMidiMapFile(), nullptr);
    // The file can only be written once its folder exists. The null result just above also needs a
    // home folder without a MIDI map, so a file left behind would fail the next run.
    ASSERT_TRUE (midiMapFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (midiMapFile().replaceWithText ("<Other/>"));
    EXPECT_EQ (readMidiMapFile(), nullptr);
    // The root name is accepted in any letter case here, unlike the words for the session
    // settings. "Other" above was well-formed too, but was turned down for its name.
    ASSERT_TRUE (midiMapFile().replaceWithText ("<midilearn><CC param=\"tail\" cc=\"7\"/></midilearn>"));
    EXPECT_NE (readMidiMapFile(), nullptr);
    {
        // A new instance starts with the defaults; the host state's own "MidiLearn" replaces them.
        VelmoraFXProcessor p;
        const int tail = p.getMidiLearnMap().indexOf ("tail");
        // The instance was built while the file was in place and no state has been loaded, so
        // controller 7 can only come from the defaults.
        EXPECT_EQ (p.getMidiLearnMap().getMapping (tail), 7);
    }
    ASSERT_TRUE (midiMapFile().replaceWithText ("not xml <"));
    EXPECT_EQ (readMidiMapFile(), nullptr);
    ASSERT_TRUE (midiMapFile().deleteFile());
    // A folder now takes the place of the file, which is why the file had to be deleted first.
    // Reading it must give null, just as for a missing or malformed file.
    ASSERT_TRUE (midiMapFile().createDirectory());
    EXPECT_EQ (readMidiMapFile(), nullptr);
    midiMapFile().deleteRecursively();
}
