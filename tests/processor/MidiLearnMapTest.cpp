/*
 * Registers 70 real JUCE parameters with a MidiLearnMap, feeds it single MIDI messages and checks
 * the mappings, parameter values, hook calls and change count that result. A parameter is armed,
 * the next fitting message becomes its mapping and clears the arm, and later messages with that
 * number act on it: through a hook first, and by the map itself if the hook returns false. A
 * mapping is one integer: -1 for none, 0 to 127 for a CC, 128 plus the number for a note. The last
 * tests send the messages through the processor's own blocks instead.
 */
#include "processor/MidiLearnMap.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The learn map with real parameters and real MIDI messages: learning, dispatch, the switch gates
// and the "MidiLearn" XML.

namespace
{
/** 70 registered parameters, so both arm words are used: knobs everywhere, switches at 1, 2 and 66. */
class LearnRig
{
public:
    // Arm bits are kept in 64-bit words, so indices 66 and 69 fall in the second word (bits 2 and
    // 5) and the others in the first. Code that handled only word 0 would fail on them.
    static constexpr int knob = 0, switchA = 1, switchB = 2, otherKnob = 3, highSwitch = 66, highKnob = 69;

    LearnRig()
    {
        for (int i = 0; i < 70; ++i)
        {
            const bool isSwitch = i == switchA || i == switchB || i == highSwitch;
            const juce::String id = "p" + juce::String (i);
            if (isSwitch)
                owned.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, id, false));
            else
                owned.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id,
                                                                              juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
            // The second argument is what lets a parameter learn notes: 1 for the switches, 0 for
            // the knobs, as isNoteCapable() later confirms.
            map.addParameter (owned.back().get(), isSwitch ? 1 : 0);
        }
    }

    void send (const juce::MidiMessage& message, int position = 0) { map.handleMidiEvent (message, position); }
    void cc (int number, int value) { send (juce::MidiMessage::controllerEvent (1, number, value)); }
    void noteOn (int note, int position = 0) { send (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), position); }
    void noteOff (int note, int position = 0) { send (juce::MidiMessage::noteOff (1, note), position); }
    [[nodiscard]] float value (int index) const { return owned[(size_t) index]->getValue(); }

    // Declared before the map and so destroyed after it: the map is given raw pointers to these
    // parameters.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> owned;
    MidiLearnMap map;
};
} // namespace

TEST (MidiLearnMap, RegistrationIgnoresNullAndMoreThan128)
{
    LearnRig rig;
    rig.map.addParameter (nullptr, 1);
    EXPECT_EQ (rig.map.size(), 70);
    EXPECT_EQ (rig.map.indexOf ("p66"), 66);
    EXPECT_EQ (rig.map.indexOf ("nope"), -1);
    EXPECT_TRUE (rig.map.isNoteCapable (LearnRig::highSwitch));
    EXPECT_FALSE (rig.map.isNoteCapable (LearnRig::highKnob));

    std::vector<std::unique_ptr<juce::AudioParameterBool>> extra;
    for (int i = 0; i < 60; ++i)
    {
        extra.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "x" + juce::String (i), 1 }, "x", false));
        rig.map.addParameter (extra.back().get(), 1);
    }
    // 70 + 60 = 130 is two over the limit of 128: x57 takes the last index, 127, and x58 and x59
    // are turned away.
    EXPECT_EQ (rig.map.size(), MidiLearnMap::maxParameters);
    EXPECT_EQ (rig.map.indexOf ("x58"), -1);
    EXPECT_FALSE (rig.map.isNoteCapable (128));
}

TEST (MidiLearnMap, ArmingAndCancellingCountChangesForValidIndicesOnly)
{
    LearnRig rig;
    const int start = rig.map.getChangeCount();
    rig.map.armLearn (LearnRig::highKnob);
    EXPECT_TRUE (rig.map.isArmed (LearnRig::highKnob));
    EXPECT_EQ (rig.map.getArmWord (1), uint64_t { 1 } << (LearnRig::highKnob - 64));
    EXPECT_EQ (rig.map.getChangeCount(), start + 1);

    // Indices below 0, equal to the size and beyond the capacity are ignored without touching the
    // count. 70 lies under 128, so the check has to go by the number registered, not by the
    // capacity.
    rig.map.armLearn (-1);
    rig.map.armLearn (70);   // not registered
    rig.map.cancelLearn (200);
    EXPECT_EQ (rig.map.getChangeCount(), start + 1);
    EXPECT_FALSE (rig.map.isArmed (70));

    rig.map.cancelLearn (LearnRig::highKnob);
    EXPECT_FALSE (rig.map.isArmed (LearnRig::highKnob));
    EXPECT_EQ (rig.map.getChangeCount(), start + 2);
}

TEST (MidiLearnMap, ANoteLearnsOnlyArmedSwitchesAndACcLearnsEverythingArmed)
{
    LearnRig rig;
    rig.map.armLearn (LearnRig::knob);
    rig.map.armLearn (LearnRig::highSwitch);
    const int count = rig.map.getChangeCount();

    // The note completes the switch (on any channel) and leaves the knob armed.
    rig.send (juce::MidiMessage::noteOn (9, 60, (juce::uint8) 1));
    EXPECT_EQ (rig.map.getMapping (LearnRig::highSwitch), 128 + 60);
    EXPECT_TRUE (rig.map.isArmed (LearnRig::knob));
    EXPECT_FALSE (rig.map.isArmed (LearnRig::highSwitch));
    EXPECT_EQ (rig.map.getMapping (LearnRig::knob), -1);
    EXPECT_EQ (rig.map.getChangeCount(), count + 1);
    EXPECT_EQ (rig.value (LearnRig::highSwitch), 0.0f);   // learning does not toggle

    // The next CC learns the knob; a second arm of both learns the CC for both.
    rig.cc (21, 5);
    EXPECT_EQ (rig.map.getMapping (LearnRig::knob), 21);
    EXPECT_EQ (rig.value (LearnRig::knob), 0.0f);         // learning does not set the value
    rig.map.armLearn (LearnRig::switchA);
    rig.map.armLearn (LearnRig::otherKnob);
    rig.cc (22, 0);
    EXPECT_EQ (rig.map.getMapping (LearnRig::switchA), 22);
    EXPECT_EQ (rig.map.getMapping (LearnRig::otherKnob), 22);
    EXPECT_EQ (rig.map.getArmWord (0) | rig.map.getArmWord (1), 0u);

    // A note-on of velocity 0 is a note-off and learns nothing.
    rig.map.armLearn (LearnRig::switchB);
    rig.send (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 0));
    EXPECT_TRUE (rig.map.isArmed (LearnRig::switchB));
}

TEST (MidiLearnMap, LearnedCcsSetKnobsUnlessTheControllerHookTakesThem)
{
    LearnRig rig;
    // Both learn the same CC one after the other; in the second pass the first knob is already
    // mapped and gets the value 0, which leaves it where it was.
    for (int index : { LearnRig::knob, LearnRig::highKnob })
    {
        rig.map.armLearn (index);
        rig.cc (7, 0);
    }

    rig.cc (7, 127);   // both parameters learned to CC 7 react
    EXPECT_FLOAT_EQ (rig.value (LearnRig::knob), 1.0f);
    EXPECT_FLOAT_EQ (rig.value (LearnRig::highKnob), 1.0f);
    rig.cc (7, 64);
    EXPECT_NEAR (rig.value (LearnRig::knob), 64.0f / 127.0f, 1e-6f);
    rig.cc (8, 0);     // another CC changes nothing
    EXPECT_NEAR (rig.value (LearnRig::knob), 64.0f / 127.0f, 1e-6f);

    std::vector<std::pair<int, float>> hookCalls;
    rig.map.onController = [&] (int index, float v)
    {
        hookCalls.emplace_back (index, v);
        // Returning true claims the value for the hook, so the map leaves that parameter alone:
        // the high knob stays at 64 / 127 = 0.504 while the other goes to 0. The hook is asked
        // about each mapped parameter separately, in index order.
        return index == LearnRig::highKnob;   // takes only the high knob
    };
    rig.cc (7, 0);
    ASSERT_EQ (hookCalls.size(), 2u);
    EXPECT_EQ (hookCalls[0].first, LearnRig::knob);
    EXPECT_FLOAT_EQ (hookCalls[1].second, 0.0f);
    EXPECT_FLOAT_EQ (rig.value (LearnRig::knob), 0.0f);
    EXPECT_NEAR (rig.value (LearnRig::highKnob), 64.0f / 127.0f, 1e-6f);
}

TEST (MidiLearnMap, ACcOnASwitchTogglesAtItsRiseAbove63)
{
    LearnRig rig;
    rig.map.armLearn (LearnRig::switchA);
    rig.cc (30, 0);

    std::vector<std::pair<bool, int>> hookCalls;
    rig.map.onNote = [&] (int index, bool on, int position)
    {
        EXPECT_EQ (index, LearnRig::switchA);
        hookCalls.emplace_back (on, position);
        return false;   // let the map toggle
    };

    // Step by step: 0 keeps the gate low, 100 raises it and toggles on, 120 is still high, 10
    // drops it without a toggle, 63 is still low and 64 raises it again, toggling off. Three
    // changes of the gate make three hook calls: press, release, press.
    const struct { int value; float expected; } sequence[] { { 0, 0.0f }, { 100, 1.0f }, { 120, 1.0f }, { 10, 1.0f }, { 63, 1.0f }, { 64, 0.0f } };
    for (const auto& s : sequence)
    {
        // The controller value doubles as the event position, so a recorded hook call tells which
        // message set it off. Channel 3 differs from the channel the CC was learned on.
        rig.send (juce::MidiMessage::controllerEvent (3, 30, s.value), s.value);
        EXPECT_EQ (rig.value (LearnRig::switchA), s.expected) << s.value;
    }
    ASSERT_EQ (hookCalls.size(), 3u);
    EXPECT_EQ (hookCalls[0], std::make_pair (true, 100));
    EXPECT_EQ (hookCalls[1], std::make_pair (false, 10));
    EXPECT_EQ (hookCalls[2], std::make_pair (true, 64));

    // Learning with a high value sets the gate: holding the controller there is no press.
    rig.map.armLearn (LearnRig::switchB);
    // The first 127 learns, the second finds the gate already high. The hook is still installed
    // and expects switchA, so even a call for switchB would fail the test.
    rig.cc (31, 127);
    rig.cc (31, 127);
    EXPECT_EQ (rig.value (LearnRig::switchB), 0.0f);
}

TEST (MidiLearnMap, ALearnedNoteTogglesItsSwitchOnNoteOnOnly)
{
    LearnRig rig;
    rig.map.armLearn (LearnRig::switchB);
    rig.noteOn (48);

    rig.noteOn (48);
    EXPECT_EQ (rig.value (LearnRig::switchB), 1.0f);
    rig.noteOff (48);
    EXPECT_EQ (rig.value (LearnRig::switchB), 1.0f);
    rig.noteOn (48);
    EXPECT_EQ (rig.value (LearnRig::switchB), 0.0f);
    rig.noteOn (49);
    rig.cc (48, 127);   // CC 48 is not note 48
    EXPECT_EQ (rig.value (LearnRig::switchB), 0.0f);

    // A note hook that consumes the event keeps the map from toggling; it sees the position.
    std::vector<std::pair<bool, int>> calls;
    rig.map.onNote = [&] (int, bool on, int position) { calls.emplace_back (on, position); return true; };
    rig.noteOn (48, 17);
    rig.noteOff (48, 300);
    rig.send (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 0), 400);   // velocity 0 is a note-off
    EXPECT_EQ (rig.value (LearnRig::switchB), 0.0f);
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0], std::make_pair (true, 17));
    EXPECT_EQ (calls[1], std::make_pair (false, 300));
    EXPECT_EQ (calls[2], std::make_pair (false, 400));
    // Calling the hook directly returns its answer, and false when none is set, the same result as
    // a hook that leaves the event to the map. This call adds a fourth entry to calls, so the size
    // is checked before it.
    EXPECT_TRUE (rig.map.callNoteHook (LearnRig::switchB, true, 0));
    rig.map.onNote = nullptr;
    EXPECT_FALSE (rig.map.callNoteHook (LearnRig::switchB, true, 0));
}

TEST (MidiLearnMap, XmlRoundTripRestoresEveryMappingAndClearsArming)
{
    LearnRig rig;
    rig.map.armLearn (LearnRig::knob);
    rig.cc (21, 0);
    rig.map.armLearn (LearnRig::highSwitch);
    rig.noteOn (60);
    rig.map.armLearn (LearnRig::switchA);
    // CC 0 is a valid mapping and must survive the round trip as 0, distinct from the -1 for none.
    rig.cc (0, 0);

    const auto xml = rig.map.toXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MidiLearn");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // Children follow the parameter index, not the order of learning: p66 was learned second but
    // is written last. The param attribute comes before the number.
    ASSERT_EQ (xml->getNumChildElements(), 3);
    const auto* first = xml->getChildElement (0);
    EXPECT_EQ (first->getTagName(), "CC");
    EXPECT_EQ (first->getAttributeName (0), "param");
    EXPECT_EQ (first->getStringAttribute ("param"), "p0");
    EXPECT_EQ (first->getStringAttribute ("cc"), "21");
    const auto* last = xml->getChildElement (2);
    EXPECT_EQ (last->getTagName(), "Note");
    EXPECT_EQ (last->getStringAttribute ("param"), "p66");
    EXPECT_EQ (last->getStringAttribute ("note"), "60");
    EXPECT_EQ (last->getAttributeName (1), "note");

    LearnRig other;
    other.map.armLearn (LearnRig::otherKnob);
    const int count = other.map.getChangeCount();
    other.map.fromXml (xml.get());
    // Loading replaces the whole map: unmapped indices must come out as -1, the pending arm is
    // dropped, and the load counts as one change, however many mappings it brings.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ (other.map.getMapping (i), rig.map.getMapping (i)) << i;
    EXPECT_FALSE (other.map.isArmed (LearnRig::otherKnob));
    EXPECT_EQ (other.map.getChangeCount(), count + 1);

    // An empty map writes an empty element; null clears every mapping and still counts a change.
    EXPECT_EQ (LearnRig().map.toXml()->getNumChildElements(), 0);
    other.map.fromXml (nullptr);
    EXPECT_EQ (other.map.getMapping (LearnRig::knob), -1);
    EXPECT_EQ (other.map.getChangeCount(), count + 2);
}

TEST (MidiLearnMap, FromXmlSkipsForeignAndOutOfRangeContent)
{
    // The root's name and attributes are not checked, and only its direct children are read.
    // Entries are looked up by parameter ID, so p70, one past the last, is as unknown as a made-up
    // name.
    const auto xml = juce::parseXML (R"(<Anything version="3">
        <CC param="p0" cc="21"/>
        <CC param="p3" cc="128"/>
        <CC param="p69" cc="-1"/>
        <CC param="p70" cc="5"/>
        <CC param="unknown" cc="6"/>
        <CC cc="7"/>
        <CC param="p1"/>
        <cc param="p2" cc="9"/>
        <Note param="p3" note="40"/>
        <Note param="p66" note="127"/>
        <Note param="p2" note="128"/>
        <CC param="p66" cc="11"/>
        <CC param="p0" cc="22"/>
        <Note param="p1" note="0"/>
        <CC param="p1" cc="12"/>
        <Other param="p69" cc="1"/>
        <CC param="p69"><CC param="p3" cc="4"/></CC>
      </Anything>)");
    ASSERT_NE (xml, nullptr);

    LearnRig rig;
    rig.map.fromXml (xml.get());
    EXPECT_EQ (rig.map.getMapping (0), 22);          // later children overwrite earlier ones
    EXPECT_EQ (rig.map.getMapping (3), -1);          // CC 128 out of range; a note for a knob is skipped
    EXPECT_EQ (rig.map.getMapping (69), -1);         // negative CC, missing cc, nested child
    EXPECT_EQ (rig.map.getMapping (2), -1);          // lower-case "cc" is not ours; note 128 out of range
    EXPECT_EQ (rig.map.getMapping (66), 128 + 127);  // the note wins over the CC, whatever the order
    // The CC without a number is skipped, note 0 gives 128 + 0, and the later CC 12 does not
    // replace the note.
    EXPECT_EQ (rig.map.getMapping (1), 128);
    for (int i = 4; i < 66; ++i)
        EXPECT_EQ (rig.map.getMapping (i), -1) << i;
    EXPECT_EQ (rig.map.getMapping (70), -1);
}

TEST (MidiLearnMap, HandlingMidiAllocatesNothing)
{
    LearnRig rig;
    int hookCalls = 0;
    // Hooks and messages are set up before the counter starts, as building them may allocate.
    rig.map.onNote = [&hookCalls] (int, bool, int) { ++hookCalls; return false; };
    rig.map.onController = [] (int index, float) { return index == LearnRig::highKnob; };
    const std::vector<juce::MidiMessage> messages {
        juce::MidiMessage::controllerEvent (1, 21, 10), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90),
        juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::controllerEvent (2, 30, 100),
        juce::MidiMessage::controllerEvent (2, 30, 0), juce::MidiMessage::programChange (1, 3),
        juce::MidiMessage::pitchWheel (1, 100) };

    fx::test::ScopedAllocationCount allocations;
    // Learning happens inside the counted stretch: the knob takes CC 21, the high switch note 60,
    // and switchA and the high knob share CC 30, which exercises both hooks.
    rig.map.armLearn (LearnRig::knob);
    rig.map.handleMidiEvent (messages[0], 0);
    rig.map.armLearn (LearnRig::highSwitch);
    rig.map.handleMidiEvent (messages[1], 1);
    rig.map.armLearn (LearnRig::switchA);
    rig.map.armLearn (LearnRig::highKnob);
    rig.map.handleMidiEvent (messages[3], 2);
    for (int round = 0; round < 100; ++round)
        for (size_t i = 0; i < messages.size(); ++i)
            rig.map.handleMidiEvent (messages[i], (int) i);
    // Both counts are read before the first EXPECT, so memory used by the test framework cannot
    // slip in.
    const auto allocated = allocations.count();
    const auto freed = allocations.deallocationCount();
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
    // A round makes about four note hook calls, note on and off plus the rise and fall of CC 30,
    // so about 400 in total; the check proves that the loop reached the hooks rather than passing
    // with nothing to do.
    EXPECT_GT (hookCalls, 100);
}

//==============================================================================
// Through processBlock: the processor's MIDI pass learns and dispatches with its own parameters.
namespace
{
// Events sit one sample apart, so their order in the list is their order in time.
juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;
    for (const auto& m : messages)
        buffer.addEvent (m, position++);
    return buffer;
}
} // namespace

TEST (MidiLearnProcessBlock, LearnsACcAndANoteAndActsOnThem)
{
    ProcessorHarness h (48000.0, 256);
    auto& map = h.processor->getMidiLearnMap();
    juce::AudioBuffer<float> silence (2, 256);

    map.armLearn (map.indexOf ("freeze2"));
    map.armLearn (map.indexOf ("delayMix"));
    h.midi = midiOf ({ juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) });
    h.run (silence);
    EXPECT_EQ (map.getMapping (map.indexOf ("freeze2")), 128 + 62);
    EXPECT_TRUE (map.isArmed (map.indexOf ("delayMix")));

    h.midi = midiOf ({ juce::MidiMessage::controllerEvent (1, 20, 0) });
    h.run (silence);
    EXPECT_EQ (map.getMapping (map.indexOf ("delayMix")), 20);

    h.midi = midiOf ({ juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), juce::MidiMessage::controllerEvent (1, 20, 127) });
    h.run (silence);
    EXPECT_GT (h.get ("freeze2"), 0.5f);
    auto* mix = h.processor->getParameterState().getParameter ("delayMix");
    EXPECT_FLOAT_EQ (mix->getValue(), 1.0f);
}

// These need the processor's learned-ORBIT note hook and the range-width controller hook; they
// are enabled once those are wired.
TEST (MidiLearnProcessBlock, ALearnedOrbitNoteTapsAndHolds)
{
    ProcessorHarness h (48000.0, 480);
    auto& map = h.processor->getMidiLearnMap();
    juce::AudioBuffer<float> block (2, 480);
    map.armLearn (map.indexOf ("orbit"));
    h.midi = midiOf ({ juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100) });
    h.run (block);

    // The note-off comes one 480-sample block plus the given time after the note-on: press (0.2)
    // holds for 480 + 9600 samples, 0.21 s, and press (0.7) for 0.71 s. The line between a tap and
    // a hold lies somewhere between the two.
    const auto press = [&] (double seconds)
    {
        h.midi = midiOf ({ juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100) });
        h.run (block);
        h.run (juce::AudioBuffer<float> (2, (int) (seconds * 48000.0)));
        h.midi = midiOf ({ juce::MidiMessage::noteOff (1, 70) });
        h.run (block);
    };

    press (0.2);   // off: on at the press
    EXPECT_GT (h.get ("orbit"), 0.5f);
    press (0.2);   // on: a tap toggles PAUSE
    EXPECT_GT (h.get ("orbitPause"), 0.5f);
    EXPECT_GT (h.get ("orbit"), 0.5f);
    press (0.7);   // on: a hold switches ORBIT off
    EXPECT_LT (h.get ("orbit"), 0.5f);

    // ORBIT is off again here. In this mode a second short press switches it off, where the mode
    // before would have toggled PAUSE.
    h.set ("orbitMode", 2.0f);   // TRIGGER: every press toggles orbit
    press (0.1);
    EXPECT_GT (h.get ("orbit"), 0.5f);
    press (0.1);
    EXPECT_LT (h.get ("orbit"), 0.5f);
}

TEST (MidiLearnProcessBlock, ACcOnAModulatedKnobSetsTheRangeWidth)
{
    ProcessorHarness h (48000.0, 256);
    auto& map = h.processor->getMidiLearnMap();
    const int learnIndex = map.indexOf ("delayMix");
    const int slot = h.processor->getLearnSlot (learnIndex);
    ASSERT_GE (slot, 0);
    auto* knob = h.processor->getParameterState().getParameter ("delayMix");
    auto* end = h.processor->getParameterState().getParameter ("modEnd_delayMix");
    ASSERT_NE (end, nullptr);
    const auto cc = [&] (int value)
    {
        h.midi = midiOf ({ juce::MidiMessage::controllerEvent (1, 40, value) });
        h.run (juce::AudioBuffer<float> (2, 256));
    };

    map.armLearn (learnIndex);
    cc (0);
    cc (127);   // no source: the knob itself follows the controller
    EXPECT_FLOAT_EQ (knob->getValue(), 1.0f);

    // A starting point away from 1, so the last check can tell whether the controller still drove
    // the knob itself.
    knob->setValueNotifyingHost (0.25f);
    h.processor->getModulationEngine().setSource (slot, 1);   // LFO1
    cc (0);
    // The first CC with a source active puts the range at its setting for 0; the end taken here is
    // then compared with the one for 127.
    const float endBefore = end->getValue();
    cc (127);   // with a source the controller moves the modulation range, not the knob to 1
    EXPECT_NE (end->getValue(), endBefore);
    EXPECT_NE (knob->getValue(), 1.0f);
}
