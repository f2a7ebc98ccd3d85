/*
 * Runs a stereo effect with four freezable layers as a JUCE plugin. A block takes its MIDI first,
 * copies the input to a staging buffer, lets transport, orbit and modulation act, then sends the
 * audio through the freeze engine, one or two effect chains, the volume and the limiter, with the
 * wet signal staying in that staging buffer. Preset changes reach the audio block as a version
 * number, which beginTransition turns into a morph or a spill between two chains. Controls are
 * read through index tables that bindParameters fills in the constructor, so it must run before
 * they are used. State, preset and stored-layer calls are handed to helpers outside the class.
 */
#include "processor/VelmoraFXProcessor.h"

#include "editor/VelmoraFXEditor.h"
#include "processor/ParameterLayout.h"
#include "processor/ValueTexts.h"
#include "state/DataFolder.h"
#include "state/FXPresetManager.h"
#include "state/HostState.h"
#include "state/MidiLearnDefaults.h"
#include "state/PresetState.h"
#include "state/StoredLayers.h"

#include <cmath>
#include <limits>

namespace
{
    // How often the message thread looks for a program change left by the audio block.
    constexpr int programPollMilliseconds = 30;

    // The cached raw values, by index. The audio block reads these instead of looking IDs up.
    constexpr const char* rawValueIds[VelmoraFXProcessor::numRawValues] = {
        "freeze", "freeze2", "freeze3", "freeze4",
        "drift", "drift2", "drift3", "drift4",
        "level1", "level2", "level3", "level4",
        "pan1", "pan2", "pan3", "pan4",
        "mute1", "mute2", "mute3", "mute4",
        "solo1", "solo2", "solo3", "solo4",
        "filtType1", "filtType2", "filtType3", "filtType4",
        "filtLow1", "filtLow2", "filtLow3", "filtLow4",
        "filtHigh1", "filtHigh2", "filtHigh3", "filtHigh4",
        "filtQ1", "filtQ2", "filtQ3", "filtQ4",
        "filtIn1", "filtIn2", "filtIn3", "filtIn4",
        "filtOut1", "filtOut2", "filtOut3", "filtOut4",
        "freezeMode", "tail", "fade", "space", "dry", "loopBeats", "loopBeatsAmp", "loopSparkle",
        "loopSnap", "loopDarken", "loopStretch", "reverbOn", "reverbDecay", "reverbSize", "reverbDamping",
        "reverbPreDelay", "reverbWidth", "reverbShimmer", "delayOn", "delayTime", "delayFeedback",
        "delayTone", "delayMix", "aquaOn", "aquaDepth", "volume", "limiterOn", "limiterThreshold",
        "limiterCeiling", "orbit", "orbitMode", "orbitRate", "orbitSens", "orbitDelay", "orbitGap",
        "orbitPause", "dryReverbMix", "dryDelayMix", "reverbLow", "reverbLowXover", "shimmerPitch",
        "shimmerVoices", "shimmerLowCut", "shimmerHighCut", "shimmerFilter"
    };

    namespace raw
    {
        // Positions in rawValueIds, so both lists must keep the same order. A control that exists
        // once per layer has just its first position named, and the layer number is added:
        // raw::pan + 2 is 14, which is "pan3".
        enum : int
        {
            freeze = 0, drift = 4, level = 8, pan = 12, mute = 16, solo = 20, filtType = 24, filtLow = 28,
            filtHigh = 32, filtQ = 36, filtIn = 40, filtOut = 44,
            freezeMode = 48, tail, fade, space, dry, loopBeats, loopBeatsAmp, loopSparkle, loopSnap, loopDarken,
            loopStretch, reverbOn, reverbDecay, reverbSize, reverbDamping, reverbPreDelay, reverbWidth,
            reverbShimmer, delayOn, delayTime, delayFeedback, delayTone, delayMix, aquaOn, aquaDepth, volume,
            limiterOn, limiterThreshold, limiterCeiling, orbit, orbitMode, orbitRate, orbitSens, orbitDelay,
            orbitGap, orbitPause, dryReverbMix, dryDelayMix, reverbLow, reverbLowXover, shimmerPitch,
            shimmerVoices, shimmerLowCut, shimmerHighCut, shimmerFilter
        };
        // Catches an entry added to one list but not the other. Two swapped entries still pass, so
        // check the order by hand when editing.
        static_assert (shimmerFilter == VelmoraFXProcessor::numRawValues - 1);
    }

    // The controls whose modulation slot the audio block reads, by index.
    constexpr const char* modSlotIds[VelmoraFXProcessor::numModSlots] = {
        "space", "dry", "loopSnap", "loopDarken", "loopStretch", "reverbShimmer", "reverbWidth",
        "level1", "level2", "level3", "level4", "drift", "drift2", "drift3", "drift4",
        "pan1", "pan2", "pan3", "pan4", "shimmerChorus", "shimmerTimbre", "shimmerStereo", "shimmerOut",
        "tail", "fade", "loopBeats", "loopBeatsAmp", "loopSparkle", "reverbDecay", "reverbSize",
        "reverbDamping", "reverbPreDelay", "reverbLow", "reverbLowXover", "delayTime", "delayFeedback",
        "delayTone", "delayMix", "aquaDepth", "volume", "limiterThreshold", "limiterCeiling", "orbitSens",
        "orbitDelay", "orbitGap", "dryReverbMix", "dryDelayMix", "shimmerLowCut", "shimmerHighCut",
        "shimmerFilter", "shimmerPitch", "shimmerVoices", "orbitRate",
        "filtLow1", "filtLow2", "filtLow3", "filtLow4", "filtHigh1", "filtHigh2", "filtHigh3", "filtHigh4",
        "filtQ1", "filtQ2", "filtQ3", "filtQ4"
    };

    namespace mod
    {
        // Positions in modSlotIds, numbered separately from the raw ones: drift is 11 here and 4
        // there. Layer controls add the layer number, so mod::level + 3 is 10, "level4". An index
        // from one enum must not be used with the other table.
        enum : int
        {
            space = 0, dry, loopSnap, loopDarken, loopStretch, reverbShimmer, reverbWidth, level, drift = 11,
            pan = 15, shimmerChorus = 19, shimmerTimbre, shimmerStereo, shimmerOut, tail, fade, loopBeats,
            loopBeatsAmp, loopSparkle, reverbDecay, reverbSize, reverbDamping, reverbPreDelay, reverbLow,
            reverbLowXover, delayTime, delayFeedback, delayTone, delayMix, aquaDepth, volume,
            limiterThreshold, limiterCeiling, orbitSens, orbitDelay, orbitGap, dryReverbMix, dryDelayMix,
            shimmerLowCut, shimmerHighCut, shimmerFilter, shimmerPitch, shimmerVoices, orbitRate,
            filtLow = 53, filtHigh = 57, filtQ = 61
        };
        // The last group has four entries, so its end, 61 + 3 = 64, must be the last slot.
        static_assert (filtQ + 3 == VelmoraFXProcessor::numModSlots - 1);
    }

    // Pairs a parameter ID with the flag handed to midiLearn.addParameter. The flag is 1 for the
    // on/off switches in the table below and 0 for the continuous controls.
    struct LearnEntry
    {
        const char* id;
        int noteCapable;
    };

    // The MIDI-learnable parameters in registration order; a learn index is a position here.
    constexpr LearnEntry learnEntries[] = {
        { "tail", 0 }, { "fade", 0 }, { "space", 0 }, { "dry", 0 }, { "loopBeats", 0 }, { "loopBeatsAmp", 0 },
        { "loopSparkle", 0 }, { "loopSnap", 0 }, { "loopDarken", 0 }, { "loopStretch", 0 }, { "reverbDecay", 0 },
        { "reverbSize", 0 }, { "reverbDamping", 0 }, { "reverbPreDelay", 0 }, { "reverbWidth", 0 },
        { "reverbShimmer", 0 }, { "delayTime", 0 }, { "delayFeedback", 0 }, { "delayTone", 0 }, { "delayMix", 0 },
        { "aquaDepth", 0 }, { "volume", 0 },
        { "drift", 0 }, { "level1", 0 }, { "freeze", 1 }, { "drift2", 0 }, { "level2", 0 }, { "freeze2", 1 },
        { "drift3", 0 }, { "level3", 0 }, { "freeze3", 1 }, { "drift4", 0 }, { "level4", 0 }, { "freeze4", 1 },
        { "lfo1Rate", 0 }, { "lfo1Depth", 0 }, { "lfo1Division", 0 }, { "lfo2Rate", 0 }, { "lfo2Depth", 0 },
        { "lfo2Division", 0 }, { "lfo3Rate", 0 }, { "lfo3Depth", 0 }, { "lfo3Division", 0 }, { "lfo4Rate", 0 },
        { "lfo4Depth", 0 }, { "lfo4Division", 0 },
        { "env1Rate", 0 }, { "env1Division", 0 }, { "env2Rate", 0 }, { "env2Division", 0 }, { "env3Rate", 0 },
        { "env3Division", 0 }, { "env4Rate", 0 }, { "env4Division", 0 },
        { "pan1", 0 }, { "pan2", 0 }, { "pan3", 0 }, { "pan4", 0 },
        { "orbit", 1 }, { "orbitRate", 0 }, { "limiterThreshold", 0 }, { "limiterCeiling", 0 }, { "orbitSens", 0 },
        { "orbitDelay", 0 }, { "orbitGap", 0 },
        { "lfo1Phase", 0 }, { "lfo1Skew", 0 }, { "lfo1Smooth", 0 }, { "lfo1Fade", 0 },
        { "lfo2Phase", 0 }, { "lfo2Skew", 0 }, { "lfo2Smooth", 0 }, { "lfo2Fade", 0 },
        { "lfo3Phase", 0 }, { "lfo3Skew", 0 }, { "lfo3Smooth", 0 }, { "lfo3Fade", 0 },
        { "lfo4Phase", 0 }, { "lfo4Skew", 0 }, { "lfo4Smooth", 0 }, { "lfo4Fade", 0 },
        { "inVolFloor", 0 }, { "inVolAttack", 0 }, { "inVolRelease", 0 }, { "inPitchLow", 0 }, { "inPitchHigh", 0 },
        { "inPitchSmooth", 0 },
        { "mute1", 1 }, { "solo1", 1 }, { "mute2", 1 }, { "solo2", 1 }, { "mute3", 1 }, { "solo3", 1 },
        { "mute4", 1 }, { "solo4", 1 },
        { "filtLow1", 0 }, { "filtHigh1", 0 }, { "filtQ1", 0 }, { "filtIn1", 1 }, { "filtOut1", 1 },
        { "filtLow2", 0 }, { "filtHigh2", 0 }, { "filtQ2", 0 }, { "filtIn2", 1 }, { "filtOut2", 1 },
        { "filtLow3", 0 }, { "filtHigh3", 0 }, { "filtQ3", 0 }, { "filtIn3", 1 }, { "filtOut3", 1 },
        { "filtLow4", 0 }, { "filtHigh4", 0 }, { "filtQ4", 0 }, { "filtIn4", 1 }, { "filtOut4", 1 },
        { "orbitPause", 1 },
        { "dryReverbMix", 0 }, { "dryDelayMix", 0 }, { "reverbLow", 0 }, { "reverbLowXover", 0 },
        { "shimmerPitch", 0 }, { "shimmerChorus", 0 }, { "shimmerTimbre", 0 }, { "shimmerFilter", 0 },
        { "shimmerStereo", 0 },
        { "macro", 0 }
    };
    // Inserting an entry in the middle shifts the learn index of those after it. The fixed count
    // makes a change to the table a deliberate one.
    static_assert (std::size (learnEntries) == 126);

    // At or below this level applyVolume clears the audio instead of scaling it.
    constexpr float silenceDecibels = -59.95f;
    constexpr double orbitHoldSeconds = 0.5;         // a learned ORBIT note held this long acts as a hold
    // The note and hold code first picks one of these values and then passes it to
    // applyOrbitAction, so the parameters are written in one place. None is a valid choice and
    // writes nothing.
    enum OrbitAction : int { orbitActionNone = 0, orbitActionOn = 1, orbitActionToggle = 2,
                             orbitActionTogglePause = 3, orbitActionOff = 4 };

    constexpr double chainInputFadeSeconds = 0.02;   // a transition's input fade, and a hurried spill
    // About -100 dB, compared with the outgoing chain's output before its fade gain is applied.
    constexpr float spillSilenceLevel = 1.0e-5f;
    constexpr double spillSilenceSeconds = 2.5;      // a silent outgoing chain ends its spill early

    // Used for both the running and the pending transition. None must stay 0, since prepareToPlay
    // clears both with a plain 0.
    enum Transition : int { noTransition = 0, morphTransition = 1, spillTransition = 2 };

    /** A session time in seconds, within its range and safe to divide by whatever was stored. */
    [[nodiscard]] double sessionSeconds (const std::atomic<float>& seconds, float fallback, float low, float high) noexcept
    {
        // The finite test has to come first, because a clamp lets NaN through. For a morph, a
        // stored 0 becomes 0.05 s and a NaN becomes the 2 s fallback, so the result can be used as
        // a divisor.
        const float value = seconds.load (std::memory_order_relaxed);
        return std::isfinite (value) ? (double) juce::jlimit (low, high, value) : (double) fallback;
    }
    [[nodiscard]] double morphLengthSeconds (const std::atomic<float>& seconds) noexcept { return sessionSeconds (seconds, 2.0f, 0.05f, 30.0f); }
    [[nodiscard]] double spillLengthSeconds (const std::atomic<float>& seconds) noexcept { return sessionSeconds (seconds, 10.0f, 0.1f, 60.0f); }
    constexpr float minimumVolumeGain = 0.0001f;
    constexpr double inputFadeSeconds = 0.02;
    constexpr double volumeRampSeconds = 0.05;

    // Converts decibels to the volume ramp's gain with a floor of 0.0001, or -80 dB, so the ramp
    // is never aimed at zero. Real silence comes from the clear in applyVolume.
    [[nodiscard]] float volumeGainFor (float decibels) noexcept
    {
        return juce::jmax (decibelsToGain (decibels), minimumVolumeGain);
    }

    /** Rounds halves to even (the default rounding mode); a non-finite value gives 0, so no
        modulated or stored value can make the conversion to int undefined. */
    [[nodiscard]] int roundHalfToEven (float value) noexcept
    {
        if (! std::isfinite (value))
            return 0;
        // The clamp comes before the cast, since converting a float beyond the int range is
        // undefined. Halves go to the even neighbour: 1.5 and 2.5 both give 2.
        return (int) std::nearbyint (juce::jlimit (-1.0e6f, 1.0e6f, value));
    }

    // Holds the highest value until the meter is lowered elsewhere, so short peaks between two
    // readings are kept. A NaN peak fails the comparison and leaves the meter alone.
    void raisePeak (std::atomic<float>& meter, float peak) noexcept
    {
        if (peak > meter.load (std::memory_order_relaxed))
            meter.store (peak, std::memory_order_relaxed);
    }

    // Finds the largest absolute sample from a single min/max pass: samples between -0.8 and 0.5
    // give 0.8.
    [[nodiscard]] float peakOf (const float* samples, int numSamples) noexcept
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        return juce::jmax (range.getEnd(), -range.getStart());
    }
}

// Picks what the two channels carry: left on both, right on both, their average on both, or the
// pair unchanged for any other mode. The average is halved so that equal channels keep their
// level; 0.6 and 0.2 become 0.4 on each side.
InputPair mapInputChannels (int mode, float left, float right) noexcept
{
    switch (mode)
    {
        case 1:  return { left, left };
        case 2:  return { right, right };
        case 3:  { const float s = 0.5f * (left + right); return { s, s }; }
        default: return { left, right };
    }
}

//==============================================================================
VelmoraFXProcessor::VelmoraFXProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "VelmoraFX", createParameterLayout())
{
    // Comes before the MIDI map is loaded below, because this is where the learnable parameters
    // are registered with midiLearn.
    bindParameters();
    presetManager = std::make_unique<FXPresetManager> (apvts, *this);

    // Takes a snapshot of this new instance before a host can restore a state into it. The preset
    // name is dropped, so initState describes settings and not a named preset.
    if (auto state = presetStateXml())
    {
        state->removeAttribute ("presetName");
        initState = std::move (state);
    }

    MidiLearnDefaults::load (midiLearn);
    // Started last, so the first tick finds the preset manager and the initial snapshot in place.
    startTimer (programPollMilliseconds);
}

// Both stops happen before any member is destroyed. A timer tick or a worker still running after
// that would use objects that are gone.
VelmoraFXProcessor::~VelmoraFXProcessor()
{
    stopTimer();
    freezeEngine.stopWorkers();
}

// Fills the lookup tables in dependency order. Learnable parameters are registered before their
// indexes are asked for, and modulation targets are added before slotOf searches them. Moving a
// lookup ahead of its registration would store -1 and quietly disconnect that control.
void VelmoraFXProcessor::bindParameters()
{
    // APVTS returns a pointer to the atomic it keeps for each parameter, valid as long as apvts
    // lives, or null for an unknown ID. A misspelt ID in the table would therefore show up as a
    // null entry here.
    for (int i = 0; i < numRawValues; ++i)
        rawValues[(size_t) i] = apvts.getRawParameterValue (rawValueIds[i]);

    // The parameter objects are kept besides the raw values because orbit events and a transport
    // stop write the freezes, and the host has to hear of those writes.
    for (int i = 0; i < 4; ++i)
        freezeParams[(size_t) i] = apvts.getParameter (rawValueIds[raw::freeze + i]);
    orbitParam = apvts.getParameter ("orbit");
    orbitPauseParam = apvts.getParameter ("orbitPause");

    for (const auto& entry : learnEntries)
        midiLearn.addParameter (apvts.getParameter (entry.id), entry.noteCapable);

    orbitLearnIndex = midiLearn.indexOf ("orbit");
    midiLearn.onNote = [this] (int index, bool noteOn, int position) { return noteHookCall (index, noteOn, position); };

    modulationEngine.bindParameters (apvts);
    for (const auto* id : modulationTargetIds)
        modulationEngine.addTarget (apvts, id);

    // Finds a target's slot by comparing ID strings one after another. That is acceptable during
    // construction, and the results are cached so the audio block needs no string search.
    const auto slotOf = [this] (const juce::String& id)
    {
        for (int s = 0; s < modulationEngine.getTargetCount(); ++s)
            if (modulationEngine.getTargetId (s) == id)
                return s;
        // The marker for a control that is not a modulation target; readers of the cached tables
        // test for a negative slot.
        return -1;
    };

    for (int i = 0; i < numModSlots; ++i)
        modSlots[i] = slotOf (modSlotIds[i]);

    // The -1 must be in place first, because the loop below writes just the learnable parameters
    // that are also modulation targets. The others keep -1, which makes handleLearnedController
    // decline them.
    std::fill (std::begin (learnSlots), std::end (learnSlots), -1);
    for (const auto* id : modulationTargetIds)
    {
        // Translates a learn index straight to a modulation slot. The range test keeps the write
        // inside learnSlots, and handleLearnedController repeats it on reading.
        const int learnIndex = midiLearn.indexOf (id);
        if (learnIndex >= 0 && learnIndex < numLearnSlots)
            learnSlots[learnIndex] = slotOf (id);
    }

    midiLearn.onController = [this] (int index, float value) { return controllerHookCall (index, value); };
}

bool VelmoraFXProcessor::noteHookCall (int learnIndex, bool noteOn, int samplePosition) noexcept
{
    return handleLearnedNote (learnIndex, noteOn, samplePosition);
}

bool VelmoraFXProcessor::controllerHookCall (int learnIndex, float value) noexcept
{
    return handleLearnedController (learnIndex, value);
}

// Gives ORBIT's note its press and hold behaviour and returns true when the note was dealt with
// here. In mode 2 a press toggles orbit. In other modes a press while orbit is off starts it at
// once, and a press while it is on or still releasing waits: a release within half a second
// toggles pause, a longer hold runs the stored hold action. The release after an immediate action
// does nothing.
bool VelmoraFXProcessor::handleLearnedNote (int learnIndex, bool noteOn, int samplePosition) noexcept
{
    // Only ORBIT's note behaves like its button; every other learned switch simply toggles.
    if (learnIndex != orbitLearnIndex || orbitLearnIndex < 0)
        return false;

    int action = orbitActionNone;
    if (noteOn)
    {
        const bool orbitOn = isOn (raw::orbit);
        // A new press drops any hold still waiting, so a second press without a release between
        // them starts afresh.
        orbitHoldActive = false;

        if (orbitModeIndex() == 2)
            action = orbitActionToggle;
        else if (orbitOn || orbitEngine.isReleasing())
        {
            orbitHoldActive = true;
            // Chosen at the press, not at the end of the hold. An orbit that is on will be
            // switched off; one that is merely releasing will be switched on again.
            orbitHoldAction = orbitOn ? orbitActionOff : orbitActionOn;
            // Starts negative so that adding the block length in updateOrbit leaves the time since
            // the press. A press at sample 100 of a 512-sample block starts at -100 and stands at
            // 412 at the block's end.
            orbitHoldSamples = -(double) samplePosition;
        }
        else
            action = orbitActionOn;
    }
    else if (orbitHoldActive)
    {
        orbitHoldActive = false;
        // The count covers up to the start of this block and the position adds the rest: 412 plus
        // a release at sample 50 makes 462 samples. At 48 kHz the limit is 24000, so that is a
        // short press and toggles pause.
        action = (double) samplePosition + orbitHoldSamples < orbitHoldSeconds * preparedRate ? orbitActionTogglePause
                                                                                             : orbitHoldAction;
    }

    applyOrbitAction (action);
    // Also true for a release that changed nothing, so ORBIT's note does not get the ordinary
    // switch handling as well.
    return true;
}

// Passes a learned controller to the modulation engine when its parameter has a slot there. False
// means the value was not taken over here.
bool VelmoraFXProcessor::handleLearnedController (int learnIndex, float value) noexcept
{
    if (learnIndex < 0 || learnIndex >= numLearnSlots)
        return false;
    const int slot = learnSlots[learnIndex];
    if (slot < 0)
        return false;
    return modulationEngine.applyRangeAmount (slot, value);
}

// Writes an orbit action through the host-notifying parameters, so the host and the editor see the
// change. If either parameter is missing, nothing is written for any action.
void VelmoraFXProcessor::applyOrbitAction (int action) noexcept
{
    if (orbitParam == nullptr || orbitPauseParam == nullptr)
        return;

    const auto toggle = [] (juce::RangedAudioParameter& parameter)
    {
        // getValue is normalised to 0 to 1, so 0.5 separates off from on.
        parameter.setValueNotifyingHost (parameter.getValue() < 0.5f ? 1.0f : 0.0f);
    };

    switch (action)
    {
        case orbitActionOn:          orbitParam->setValueNotifyingHost (1.0f); break;
        case orbitActionToggle:      toggle (*orbitParam); break;
        case orbitActionTogglePause: toggle (*orbitPauseParam); break;
        case orbitActionOff:         orbitParam->setValueNotifyingHost (0.0f); break;
        default: break;
    }
}

// Finishes a waiting note hold, runs the orbit engine for this block and writes its results to the
// freeze switches. It runs after handleMidi, which may have just started a hold, and before
// processBlock looks for new freeze presses, so those made by orbit count in the same block.
void VelmoraFXProcessor::updateOrbit (int n, const TransportState& transport) noexcept
{
    int action = orbitActionNone;
    if (orbitHoldActive)
    {
        orbitHoldSamples += n;
        if (orbitHoldSamples >= orbitHoldSeconds * preparedRate)
        {
            // Cleared as soon as the hold fires, so the later release finds no hold and cannot
            // trigger a second action.
            orbitHoldActive = false;
            action = orbitHoldAction;
        }
    }
    applyOrbitAction (action);

    uint8_t frozen[4] {};
    bool active[4] {};
    bool anySolo = false;
    for (int i = 0; i < 4; ++i)
        anySolo = anySolo || isOn (raw::solo + i);
    for (int i = 0; i < 4; ++i)
    {
        frozen[i] = isOn (raw::freeze + i) ? 1 : 0;
        // A muted layer is inactive even when soloed, and once any layer is soloed the others drop
        // out. updateLayers uses the same rule for the mute ramps, so change both together.
        active[i] = ! isOn (raw::mute + i) && (! anySolo || isOn (raw::solo + i));
    }
    orbitEngine.setActiveLayers (active);
    orbitEngine.setPaused (isOn (raw::orbitPause));

    const double stepsPerBar = OrbitEngine::stepsPerBarForRate (modulatedValue (mod::orbitRate));
    // The host's beat position is used as a grid only in session mode 1 while the transport plays.
    // Otherwise the free step length passed below applies.
    const bool synced = sessionMode.load (std::memory_order_relaxed) == 1 && transport.playing;
    orbitEngine.setHostGrid (synced, stepsPerBar, transport.ppqPosition, transport.bpm, preparedRate);

    // Sized to the engine's own limit per block, because process receives a bare pointer and no
    // capacity.
    std::array<OrbitEvent, OrbitEngine::maxEventsPerBlock> events;
    const int count = orbitEngine.process (isOn (raw::orbit), orbitModeIndex(),
                                           OrbitEngine::freeStepSamples (stepsPerBar, transport.bpm, preparedRate),
                                           frozen, n, events.data());

    // Events are applied in order, so if a layer gets an on and an off in one block, the last of
    // them is what updateLayers reads.
    for (int e = 0; e < count; ++e)
    {
        const auto& event = events[(size_t) e];
        if (event.layer >= 0 && event.layer < 4 && freezeParams[(size_t) event.layer] != nullptr)
            freezeParams[(size_t) event.layer]->setValueNotifyingHost (event.on ? 1.0f : 0.0f);
    }

    // The engine asks for a switch-off through a flag, since the parameter belongs to the
    // processor. The flag is cleared before the write so that one request gives one change.
    if (orbitEngine.orbitOffRequest)
    {
        orbitEngine.orbitOffRequest = false;
        if (orbitParam != nullptr)
            orbitParam->setValueNotifyingHost (0.0f);
    }
    if (orbitEngine.pauseOffRequest)
    {
        orbitEngine.pauseOffRequest = false;
        if (orbitPauseParam != nullptr)
            orbitPauseParam->setValueNotifyingHost (0.0f);
    }
}

// Finds the notes or onsets that advance orbit. Mode 3 listens for audio onsets, mode 4 for new
// notes from the pitch follower. updateOrbit has already run in this block, so the engine's
// process call sees these triggers from the next block on.
void VelmoraFXProcessor::detectTriggers (int n) noexcept
{
    const int mode = orbitModeIndex();
    const double rate = preparedRate;
    // Milliseconds to samples: 20 ms at 48 kHz is 20 * 0.001 * 48000 = 960.
    const double delay = modulatedValue (mod::orbitDelay) * 0.001 * rate;
    const double gap = modulatedValue (mod::orbitGap) * 0.001 * rate;

    OnsetDetector::Settings settings;
    settings.sensitivity = modulatedValue (mod::orbitSens);
    settings.minimumGapSamples = gap;

    std::array<int, 64> positions {};
    // Runs in every mode, although only mode 3 uses the count, so the detector has followed the
    // signal when the user changes to that mode.
    const int onsets = onsetDetector.process (inputStaging.getReadPointer (0), inputStaging.getReadPointer (1),
                                              n, settings, positions.data());
    const bool orbitOn = isOn (raw::orbit);

    // Reads the positions array that the detectors share, so it must be called before another
    // detector overwrites it. It counts each queued trigger in onsetCounter as well.
    const auto queueAll = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            onsetCounter.fetch_add (1, std::memory_order_relaxed);
            orbitEngine.queueTrigger (delay, positions[(size_t) i]);
        }
    };

    if (mode == 3 && onsets > 0)
    {
        queueAll (onsets);
        newNoteDetector.resetOutsideNewNote (orbitOn);
    }
    else if (mode == 4)
    {
        // These events come from modulationEngine.processBlock, which must have run for this block
        // already; processBlock asks it to keep the pitch running in this mode.
        const auto& follower = modulationEngine.pitchFollower;
        queueAll (newNoteDetector.process (follower.getEvents(), follower.getEventCount(), orbitOn, gap, n, positions.data()));
    }
    else
    {
        // Also reached in mode 3 when the block had no onset, so both paths of that mode leave the
        // new-note detector in the same state.
        newNoteDetector.resetOutsideNewNote (orbitOn);
    }
}

//==============================================================================
bool VelmoraFXProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    if (! isMonoOrStereo (output) || ! isMonoOrStereo (input))
        return false;
    // Allows mono to mono, mono to stereo and stereo to stereo. Stereo into mono is refused
    // because 2 is greater than 1.
    return input.size() <= output.size();
}

// A frozen layer can sound without end, and JUCE's VST3 wrapper reports infinity as an infinite
// tail. The other formats get a finite 20 seconds.
double VelmoraFXProcessor::getTailLengthSeconds() const
{
    return wrapperType == juce::AudioProcessor::wrapperType_VST3 ? std::numeric_limits<double>::infinity() : 20.0;
}

juce::AudioProcessorEditor* VelmoraFXProcessor::createEditor()
{
    return new VelmoraFXEditor (*this);
}

int VelmoraFXProcessor::choiceIndexOf (float value) noexcept
{
    return roundHalfToEven (value);
}

// The orbit mode as an index from 0 to 4, clamped so that a stray value cannot select an unknown
// mode. The values with their own handling here are 2, where a learned note toggles orbit, 3 for
// onsets and 4 for new notes.
int VelmoraFXProcessor::orbitModeIndex() const noexcept
{
    return juce::jlimit (0, 4, roundHalfToEven (raw (raw::orbitMode)));
}

//==============================================================================
void VelmoraFXProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int n = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const bool rateKnown = sampleRate > 0.0 && std::isfinite (sampleRate);
    // The processor's own arithmetic uses 44100 when the host gives no usable rate, which keeps
    // its divisions finite. The engines are passed 0 in that case, so they can tell that the rate
    // is unknown.
    const double rate = rateKnown ? sampleRate : 44100.0;

    inputStaging.setSize (2, n, false, false, true);

    // At least 1 because applyInputMode divides by it. At 48 kHz the fade is 0.02 * 48000 = 960
    // samples.
    inputFadeLength = rateKnown ? juce::jmax (1, (int) std::nearbyint (inputFadeSeconds * sampleRate)) : 1;
    inputFadeRemaining = 0;
    // Setting both modes alike means playback begins in the chosen mode without a fade from an
    // older one.
    activeInputMode = fadingInputMode = inputMode.load (std::memory_order_relaxed);

    // Prepared before the first updateLayers and FX snapshot below, since both read modulated
    // values from it.
    modulationEngine.prepare (rateKnown ? sampleRate : 0.0, n);
    onsetDetector.prepare (rateKnown ? sampleRate : 0.0);
    newNoteDetector.reset();

    // Nine channels: dry in 0, the four levels in 1 to 4 and the four pans in 5 to 8.
    streamBuffer.setSize (9, n, false, false, true);
    shimmerOutStream.resize ((size_t) n, 0.0f);
    shimmerOutStreamActive = false;

    // The resize above may have moved the stream memory, so pointers left from the last run are
    // dropped before anything can read through them.
    freezeEngine.setDryStream (nullptr);
    for (int i = 0; i < SpectralFreezeEngine::numLayers; ++i)
    {
        freezeEngine.getLayer (i).levelStream = nullptr;
        freezeEngine.getLayer (i).panStream = nullptr;
    }

    // Position 1 means that no morph is running, so the updateLayers call below takes the current
    // settings as they are.
    layerMorphPosition = 1.0f;
    layerMorphStep = 0.0f;

    updateLayers (false, n);

    // Allocated here so that a block within the promised length finds its scratch space ready.
    for (auto* scratch : { &outgoingWet, &dryBuffer, &outgoingDry, &spillBuffer })
        if (scratch->getNumChannels() != 2 || scratch->getNumSamples() != n)
            scratch->setSize (2, n, false, false, true);

    spillHasAudio = false;
    limiterResetRequest = false;
    preparedRate = rate;
    activeChain = 0;
    runningTransition = pendingTransition = 0;
    chainMorphPosition = chainInputFadePosition = 1.0f;
    // An odd version means that settings are being written. Clearing the low bit makes such a
    // change still count as new once it is finished: at 7 this stores 6, and a later 8 differs. A
    // finished 8 stays 8, so starting playback causes no transition.
    seenSettingsVersion = settingsVersion.load() & ~1;

    const auto fxSettings = snapshotFxSettings();

    // Called while the freeze engine still has its state from before; the line after it prepares
    // the engine anew. reinstallSessionCaptures has to wait until the engine is prepared and
    // sessionSampleRate holds the new rate.
    keepPlayingLayers();
    freezeEngine.prepare (rateKnown ? sampleRate : 0.0, n);
    layerResetRequest = false;

    {
        const juce::ScopedLock lock (sessionLock);   // a host may restore state on another thread
        sessionSampleRate = rate;
    }
    reinstallSessionCaptures (false);

    // Both chains are prepared with the same settings, because either can become the active one at
    // the next transition.
    for (auto& chain : fxChains)
        chain.prepare (rateKnown ? sampleRate : 0.0, fxSettings);

    limiter.prepare (rateKnown ? sampleRate : 0.0);
    // The limiter's delay is the latency reported to the host, so it can be read only after the
    // limiter is prepared.
    if (getLatencySamples() != limiter.getDelayLength())
        setLatencySamples (limiter.getDelayLength());

    // Steps rather than seconds: at an unknown rate the ramp simply has none and jumps.
    volumeRamp.reset (rateKnown ? (int) std::floor (volumeRampSeconds * sampleRate) : 0);
    // Current value and target are set together, so playback starts at the chosen volume instead
    // of sliding up to it.
    volumeRamp.setCurrentAndTargetValue (volumeGainFor (raw (raw::volume)));
}

void VelmoraFXProcessor::keepPlayingLayers()
{
    StoredLayers::keepPlayingLayers (*this);
}

// Ends the worker threads and keeps the buffers. The destructor calls stopWorkers too, so it has
// to accept being called twice.
void VelmoraFXProcessor::releaseResources()
{
    freezeEngine.stopWorkers();
}

//==============================================================================
void VelmoraFXProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Flushes denormal floats to zero until the block ends. Decaying tails would otherwise reach
    // values that are very slow to compute.
    juce::ScopedNoDenormals noDenormals;
    // Offline (a host's bounce) the block may wait for a worker's frame instead of skipping it.
    freezeEngine.setNonRealtime (isNonRealtime());

    // Comes before the empty-block return, so notes and program changes sent with a block of no
    // samples are still handled.
    handleMidi (midi);

    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    // The smaller of the bus and buffer counts, so a host that passes fewer channels than agreed
    // is not read or written past its end.
    const int numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    ensureStereoSize (inputStaging, n);
    ensureStereoSize (dryBuffer, n);
    stageInput (buffer, numInputs, n);

    const auto transport = readPlayHead();
    // May reset the orbit engine or release the freezes, so it comes before updateOrbit acts on
    // them.
    handleTransport (transport);

    updateOrbit (n, transport);

    bool freezePressed = false;
    for (int i = 0; i < 4; ++i)
    {
        const bool on = isOn (raw::freeze + i);
        // Reports only the change from off to on. A freeze that stays held counts once, in the
        // block where it first appears.
        freezePressed = freezePressed || (on && ! freezeSeen[i]);
        freezeSeen[i] = on;
    }
    // Set before the modulation engine runs, so that in mode 4 this very block already yields
    // pitch events for detectTriggers.
    modulationEngine.keepPitchForOrbit.store (orbitModeIndex() == 4, std::memory_order_relaxed);
    modulationEngine.processBlock (inputStaging.getReadPointer (0), inputStaging.getReadPointer (1), n,
                                   freezePressed, transport);

    detectTriggers (n);

    // Must precede updateLayers: a new morph copies the old layerSettings as its starting point,
    // and updateLayers then overwrites them. True means the settings are in the middle of a
    // change, so this block holds the previous ones.
    const bool skipped = beginTransition();
    updateLayers (skipped, n);
    computeParameterStreams (n, skipped);

    // Moved on last, because updateLayers and computeParameterStreams both count from the position
    // at the start of the block.
    if (layerMorphPosition < 1.0f && ! skipped)
        layerMorphPosition = juce::jmin (1.0f, layerMorphPosition + (float) n * layerMorphStep);

    // Set by resetTriggerState when the transport starts. The freeze engine is reset and a fresh
    // effect chain takes over, while the old chain plays out its tail.
    if (layerResetRequest)
    {
        layerResetRequest = false;
        freezeEngine.reset();
        swapFxChains();
        limiterResetRequest = true;
    }

    ensureStereoSize (spillBuffer, n);
    // Takes the staged input and leaves the wet signal in its place, the dry signal in dryBuffer
    // and the sound of released layers in spillBuffer. The result says whether the spill holds
    // audio.
    spillHasAudio = freezeEngine.process (inputStaging, dryBuffer, spillBuffer, n);

    // The limiter is shared by the outgoing and the new chain, so its reset waits until no
    // transition runs. processFxChains ends a transition further down, so the reset comes in the
    // next block at the earliest.
    if (limiterResetRequest && runningTransition == noTransition)
    {
        limiter.reset();
        limiterResetRequest = false;
    }

    processFxChains (n);
    // Volume goes ahead of the limiter, so a boost is still limited. The meters read the result
    // after both.
    applyVolume (n);
    limiter.process (inputStaging, n);
    updateMeters (n);
    writeOutput (buffer, numOutputs, n);
}

// The old contents are not kept when a buffer grows, so callers size it before they fill it.
void VelmoraFXProcessor::ensureStereoSize (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Only a host block longer than the prepared one grows a buffer (and so allocates).
    if (buffer.getNumChannels() < 2 || buffer.getNumSamples() < numSamples)
        buffer.setSize (2, numSamples, false, false, true);
}

void VelmoraFXProcessor::handleMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
        midiLearn.handleMidiEvent (metadata.getMessage(), metadata.samplePosition);

    // Only the number is kept; the message thread's timer loads the preset. Posting a message
    // from here would take the message queue's lock and may allocate.
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        // A later program change in the same block replaces an earlier one. Numbers start at 0, so
        // a negative value stands for nothing pending.
        if (message.isProgramChange())
            pendingProgram.store (message.getProgramChangeNumber());
    }
}

void VelmoraFXProcessor::timerCallback()
{
    // A cheap look on each tick; the real work is done only when a number is waiting.
    if (pendingProgram.load (std::memory_order_relaxed) >= 0)
        handlePendingProgram();
}

void VelmoraFXProcessor::handlePendingProgram()
{
    PresetState::handlePendingProgram (*this);
}

//==============================================================================
void VelmoraFXProcessor::stageInput (const juce::AudioBuffer<float>& buffer, int numInputs, int n) noexcept
{
    float* left = inputStaging.getWritePointer (0);
    float* right = inputStaging.getWritePointer (1);

    if (numInputs >= 2)
    {
        juce::FloatVectorOperations::copy (left, buffer.getReadPointer (0), n);
        juce::FloatVectorOperations::copy (right, buffer.getReadPointer (1), n);
    }
    else if (numInputs == 1)
    {
        juce::FloatVectorOperations::copy (left, buffer.getReadPointer (0), n);
        // The same signal on both sides makes the rest of the path stereo throughout.
        juce::FloatVectorOperations::copy (right, left, n);
    }
    else
    {
        inputStaging.clear (0, n);
    }

    // A host that hands us NaN or infinity must not poison the filters, tails and meters.
    for (auto* channel : { left, right })
        for (int k = 0; k < n; ++k)
            if (! std::isfinite (channel[k]))
                channel[k] = 0.0f;

    inputChannelCount.store (numInputs, std::memory_order_relaxed);
    // Measured before the input mode is applied, so the meters show what arrived on each channel,
    // after bad samples were zeroed.
    raisePeak (inputPeak[0], peakOf (left, n));
    raisePeak (inputPeak[1], peakOf (right, n));

    // With one input both sides are equal and every mode gives the same result, and with none they
    // are silent, so the mapping is needed only for a real stereo input.
    if (numInputs >= 2)
        applyInputMode (n);
}

// Applies the channel mapping in place and crossfades over inputFadeLength samples when the mode
// changes, since an instant switch could click. The fade counter lives in the object, so a fade
// can run across several blocks.
void VelmoraFXProcessor::applyInputMode (int n) noexcept
{
    const int mode = juce::jlimit (0, 3, inputMode.load (std::memory_order_relaxed));
    if (mode != activeInputMode)
    {
        fadingInputMode = activeInputMode;
        activeInputMode = mode;
        inputFadeRemaining = inputFadeLength;
    }

    // Mode 0 changes nothing, so the loop can be skipped, but not while a fade from another mode
    // is still running.
    if (activeInputMode == 0 && inputFadeRemaining == 0)
        return;

    float* left = inputStaging.getWritePointer (0);
    float* right = inputStaging.getWritePointer (1);
    for (int k = 0; k < n; ++k)
    {
        // Both results are computed from the untouched pair before either channel is written;
        // writing left first would feed the new value into the right.
        auto [a, b] = mapInputChannels (activeInputMode, left[k], right[k]);
        if (inputFadeRemaining > 0)
        {
            const auto [c, d] = mapInputChannels (fadingInputMode, left[k], right[k]);
            // Share of the old mapping, falling from 1. With a length of 960 and 480 samples left
            // it is 0.5, an even mix of both modes.
            const float w = (float) inputFadeRemaining / (float) inputFadeLength;
            a += (c - a) * w;
            b += (d - b) * w;
            --inputFadeRemaining;
        }
        left[k] = a;
        right[k] = b;
    }
}

// Collects tempo, beat position and play state, leaving the defaults of TransportState wherever
// the host gives nothing usable. A tempo that is zero, negative or not finite is ignored.
TransportState VelmoraFXProcessor::readPlayHead() noexcept
{
    TransportState transport;
    auto* head = getPlayHead();
    if (head == nullptr)
        return transport;

    const auto position = head->getPosition();
    if (! position.hasValue())
        return transport;

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
        transport.bpm = *bpm;
    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        transport.ppqPosition = *ppq;
        // Set only together with a beat position, so a host that reports playing without one is
        // treated as stopped. Recording counts as playing.
        transport.playing = position->getIsPlaying() || position->getIsRecording();
    }
    return transport;
}

// Compares the play state with the last block's and reacts to starts and stops in session mode 1.
void VelmoraFXProcessor::handleTransport (const TransportState& transport) noexcept
{
    const bool started = transport.playing && ! hostWasPlaying;
    const bool stopped = ! transport.playing && hostWasPlaying;
    // Updated in every session mode. If it came after the return below, changing to mode 1 during
    // playback would look like a new start.
    hostWasPlaying = transport.playing;

    if (sessionMode.load (std::memory_order_relaxed) != 1)
        return;

    if (started)
        resetTriggerState();
    else if (stopped && releaseOnStop.load (std::memory_order_relaxed) == 1)
        releaseFreezesOnStop();
}

// Puts orbit, both detectors and the input followers back to their starting state. The layers are
// only flagged here; processBlock resets them later, after the settings for the block are in
// place.
void VelmoraFXProcessor::resetTriggerState() noexcept
{
    orbitEngine.reset();
    onsetDetector.reset();
    newNoteDetector.reset();
    modulationEngine.resetInputFollowers();
    layerResetRequest = true;
}

// Switches off what is on through the parameters, so the host sees the release. Switches already
// off are skipped and cause no needless notification.
void VelmoraFXProcessor::releaseFreezesOnStop() noexcept
{
    for (int i = 0; i < 4; ++i)
        if (freezeParams[(size_t) i] != nullptr && isOn (raw::freeze + i))
            freezeParams[(size_t) i]->setValueNotifyingHost (0.0f);

    // In mode 2 orbit stays on when the transport stops.
    if (orbitParam != nullptr && isOn (raw::orbit) && orbitModeIndex() != 2)
        orbitParam->setValueNotifyingHost (0.0f);

    if (orbitPauseParam != nullptr && isOn (raw::orbitPause))
        orbitPauseParam->setValueNotifyingHost (0.0f);
}

//==============================================================================
float VelmoraFXProcessor::modulatedValue (int modSlotIndex) const noexcept
{
    const int slot = getModSlot (modSlotIndex);
    // A control without a modulation slot reads as 0, not as its raw value, so an ID in modSlotIds
    // has to be a modulation target as well.
    if (slot < 0)
        return 0.0f;
    return modulationEngine.currentValue (slot);
}

// Gathers the settings of an effect chain for this block. The reads are separate, so
// beginTransition checks the settings version before and after to discard a mixture of old and new
// values.
FxSettings VelmoraFXProcessor::snapshotFxSettings() const noexcept
{
    FxSettings s;
    s.aquaOn = isOn (raw::aquaOn);
    s.aquaDepth = modulatedValue (mod::aquaDepth) * 0.01f;
    s.delayOn = isOn (raw::delayOn);
    s.delayTime = modulatedValue (mod::delayTime);
    s.delayFeedback = modulatedValue (mod::delayFeedback);
    s.delayTone = modulatedValue (mod::delayTone);
    s.delayMix = modulatedValue (mod::delayMix);
    s.reverbOn = isOn (raw::reverbOn);
    s.space = modulatedValue (mod::space);
    s.reverbPreDelay = modulatedValue (mod::reverbPreDelay);
    s.reverbDecay = modulatedValue (mod::reverbDecay);
    s.reverbDamping = modulatedValue (mod::reverbDamping);
    s.reverbSize = modulatedValue (mod::reverbSize);
    s.reverbWidth = modulatedValue (mod::reverbWidth);
    s.reverbShimmer = modulatedValue (mod::reverbShimmer);
    s.dryReverbMix = modulatedValue (mod::dryReverbMix);
    s.dryDelayMix = modulatedValue (mod::dryDelayMix);
    s.reverbLow = modulatedValue (mod::reverbLow);
    s.reverbLowXover = modulatedValue (mod::reverbLowXover);
    s.shimmerPitchIndex = juce::jlimit (0, 6, roundHalfToEven (modulatedValue (mod::shimmerPitch)));
    const int voices = roundHalfToEven (modulatedValue (mod::shimmerVoices));
    // The choice counts from 0 while the result counts voices: 0 gives 2, 1 gives 3, and 2 or more
    // gives 4. A negative value falls back to 2.
    s.shimmerVoiceCount = voices < 0 ? 2 : juce::jmin (voices, 2) + 2;
    s.shimmerLowCut = std::round (modulatedValue (mod::shimmerLowCut));
    // Rounded to steps of 10, so 8234 becomes 823 and then 8230. Modulation that stays within a
    // step leaves the setting unchanged.
    s.shimmerHighCut = std::round (modulatedValue (mod::shimmerHighCut) * 0.1f) * 10.0f;
    s.shimmerStereo = modulatedValue (mod::shimmerStereo);
    s.shimmerOut = modulatedValue (mod::shimmerOut);
    s.shimmerChorus = modulatedValue (mod::shimmerChorus);
    s.shimmerTimbre = modulatedValue (mod::shimmerTimbre);
    // Rounded to tenths: 0.47 becomes 5 and then 0.5.
    s.shimmerFilter = std::round (modulatedValue (mod::shimmerFilter) * 10.0f) * 0.1f;
    return s;
}

LayerSettings VelmoraFXProcessor::snapshotLayerSettings() const noexcept
{
    LayerSettings s;
    for (int i = 0; i < 4; ++i)
    {
        // Level, pan and dry are taken without modulation, because computeParameterStreams
        // supplies theirs sample by sample and writes the last value back. The remaining fields
        // take one modulated value for the block.
        s.level[i] = raw (raw::level + i);
        s.pan[i] = raw (raw::pan + i);
        s.drift[i] = modulatedValue (mod::drift + i);
        s.filterLow[i] = modulatedValue (mod::filtLow + i);
        s.filterHigh[i] = modulatedValue (mod::filtHigh + i);
        s.filterQ[i] = modulatedValue (mod::filtQ + i);
    }
    s.tail = modulatedValue (mod::tail);
    s.dry = raw (raw::dry);
    s.beats = modulatedValue (mod::loopBeats);
    s.beatsAmp = modulatedValue (mod::loopBeatsAmp);
    s.sparkle = modulatedValue (mod::loopSparkle);
    s.snap = modulatedValue (mod::loopSnap);
    s.darken = modulatedValue (mod::loopDarken);
    s.stretch = modulatedValue (mod::loopStretch);
    s.volume = modulatedValue (mod::volume);
    s.limiterThreshold = modulatedValue (mod::limiterThreshold);
    s.limiterCeiling = modulatedValue (mod::limiterCeiling);
    return s;
}

// Reads the settings under a version counter and manages the change between effect chains. It
// returns true when a writer is busy or finished during the read; the caller then keeps the old
// layer settings and no chain is changed. A new version first becomes a pending transition, which
// starts once no other is running.
bool VelmoraFXProcessor::beginTransition() noexcept
{
    const int version = settingsVersion.load (std::memory_order_acquire);
    if ((version & 1) != 0)
        return true;

    const auto settings = snapshotFxSettings();
    // If the version moved during the snapshot, it may mix two presets. It is thrown away and the
    // next block tries again.
    if (settingsVersion.load (std::memory_order_acquire) != version)
        return true;

    const double rate = preparedRate;
    if (version != seenSettingsVersion)
    {
        seenSettingsVersion = version;
        const int mode = presetChangeMode.load (std::memory_order_relaxed);
        const bool historyStep = historyStepChange.load (std::memory_order_relaxed) == 1;

        // Mode 2 morphs, except for a history step, which spills instead. Mode 0 changes at once
        // and any other mode spills.
        if (mode == 2 && ! historyStep)
        {
            pendingTransition = morphTransition;
            // Starts from the settings in use now. If an earlier morph is only half done, the new
            // one continues from that point instead of jumping.
            morphStartSettings = layerSettings;
            layerMorphPosition = 0.0f;
            // Progress per sample: 2 s at 48 kHz gives 1 / 96000.
            layerMorphStep = (float) (1.0 / (morphLengthSeconds (morphSeconds) * rate));
        }
        else
        {
            pendingTransition = mode == 0 ? noTransition : spillTransition;
            layerMorphPosition = 1.0f;
        }
    }

    if (pendingTransition == noTransition)
    {
        // The normal path in blocks without a change waiting. During a running transition it
        // updates the active chain alone, so the outgoing one keeps the settings it was left with.
        fxChains[activeChain].applySettings (settings);
        return false;
    }

    if (runningTransition == morphTransition)
    {
        // A newer change waits; the running crossfade hurries to end within 150 ms.
        chainMorphStep = juce::jmax (chainMorphStep, (float) (1.0 / (0.15 * rate)));
        return false;
    }
    if (runningTransition == spillTransition)
    {
        // A newer change waits for this spill too. The hold is dropped and the fade shortened to
        // 20 ms, or 960 samples at 48 kHz; taking the larger step never slows a fade that is
        // already faster.
        spillHoldSamples = 0;
        spillFadeStep = juce::jmax (spillFadeStep, (float) (1.0 / (0.02 * rate)));
        return false;
    }

    // No transition is running here, so the idle chain has finished sounding and can be cleared
    // and reused.
    activateIdleChain (settings, false);
    runningTransition = pendingTransition;
    pendingTransition = noTransition;
    chainInputFadePosition = 0.0f;
    chainInputFadeStep = (float) (1.0 / (chainInputFadeSeconds * rate));

    if (runningTransition == morphTransition)
    {
        chainMorphPosition = 0.0f;
        chainMorphStep = (float) (1.0 / (morphLengthSeconds (morphSeconds) * rate));
    }
    else
    {
        const double spill = spillLengthSeconds (spillSeconds);
        // The last quarter of the spill, at most 1 s, is the fade. A spill of 10 s holds for 9 s
        // and fades for 1 s; one of 2 s holds for 1.5 s and fades for 0.5 s.
        const double fade = juce::jmin (0.25 * spill, 1.0);
        spillFadePosition = 0.0f;
        spillSilentSamples = 0;
        spillFadeStep = (float) (1.0 / (fade * rate));
        spillHoldSamples = (int) ((spill - fade) * rate);
    }
    return false;
}

// Sends the settings to the freeze layers, their filters and the limiter. A skipped block keeps
// the last layerSettings, while switches such as freeze, mute and solo are still read live.
// prepareToPlay calls it too, to set the targets before the engine is prepared.
void VelmoraFXProcessor::updateLayers (bool skipped, int n) noexcept
{
    if (! skipped)
    {
        const auto snapshot = snapshotLayerSettings();
        if (layerMorphPosition < 1.0f)
        {
            // The weight belongs to the end of this block, the same point that the last sample of
            // a modulated stream reaches.
            const float w = raisedCosine (layerMorphPosition + (float) n * layerMorphStep);
            layerSettings = LayerSettings::morph (morphStartSettings, snapshot, w);
        }
        else
        {
            layerSettings = snapshot;
        }
    }
    const auto& ls = layerSettings;

    bool anySolo = false;
    for (int i = 0; i < 4; ++i)
        anySolo = anySolo || isOn (raw::solo + i);

    for (int i = 0; i < 4; ++i)
    {
        auto& layer = freezeEngine.getLayer (i);
        freezeEngine.setFreeze (i, isOn (raw::freeze + i));

        layer.drift = juce::jlimit (0.0f, 1.0f, 0.01f * ls.drift[i]);
        layer.levelRamp.setTargetValue (decibelsToGain (ls.level[i]));
        layer.panRamp.setTargetValue (juce::jlimit (-1.0f, 1.0f, 0.01f * ls.pan[i]));

        // Mute wins over solo, and solo silences the layers that are not soloed. The ramp avoids a
        // click when the target changes.
        float muteTarget = 1.0f;
        if (isOn (raw::mute + i))
            muteTarget = 0.0f;
        else if (anySolo)
            muteTarget = isOn (raw::solo + i) ? 1.0f : 0.0f;
        layer.muteRamp.setTargetValue (muteTarget);

        // One set of filter values serves both the capture and the playback filter; each has its
        // own on/off switch.
        const LayerFilterSettings filter { juce::jlimit (0, 3, roundHalfToEven (raw (raw::filtType + i))),
                                           ls.filterLow[i], ls.filterHigh[i], ls.filterQ[i] };
        freezeEngine.getCaptureFilter (i).configure (filter, isOn (raw::filtIn + i));
        freezeEngine.getPlaybackFilter (i).configure (filter, isOn (raw::filtOut + i));
    }

    freezeEngine.setFreezeMode (isOn (raw::freezeMode) ? 1 : 0);
    freezeEngine.setTailTarget (decibelsToGain (ls.tail));
    freezeEngine.setDryTarget (decibelsToGain (ls.dry));
    // Kept above zero with a floor of 1 ms. The fade time is not part of LayerSettings, so a morph
    // does not glide it.
    freezeEngine.setFadeSeconds (juce::jmax (modulatedValue (mod::fade), 0.001f));
    freezeEngine.setSpectralControls (ls.beats, ls.beatsAmp, ls.sparkle, ls.snap, ls.darken, ls.stretch);

    limiter.setSettings (isOn (raw::limiterOn), ls.limiterThreshold, ls.limiterCeiling);
}

// Writes one value per sample for dry, level and pan where they are modulated, so that fast
// modulation is not reduced to one step per block. The engine keeps pointers into streamBuffer
// until it has processed the block, so the buffer must not be resized after they are handed out.
void VelmoraFXProcessor::computeParameterStreams (int n, bool skipped) noexcept
{
    if (streamBuffer.getNumChannels() < 9 || streamBuffer.getNumSamples() < n)
        streamBuffer.setSize (9, n, false, false, true);

    const bool morphing = ! skipped && layerMorphPosition < 1.0f;

    const auto fillModulatedStream = [&] (int slot, float* output, float start, float& lastValue)
    {
        // Without modulation to follow, no stream is written and the caller sets a null pointer;
        // the ramp targets from updateLayers then stand.
        if (skipped || slot < 0 || slot >= modulationEngine.getTargetCount()
            || modulationEngine.getLastBlockLength() == 0 || ! modulationEngine.isModulated (slot))
            return false;

        for (int j = 0; j < n; ++j)
        {
            float x = modulationEngine.valueAt (slot, j);
            // The weight is counted per sample. For the last one, j + 1 equals n, which matches
            // the block-end weight in updateLayers.
            if (morphing)
                x = start + (x - start) * raisedCosine ((float) (j + 1) * layerMorphStep + layerMorphPosition);
            output[j] = x;
        }
        // Stored before the conversion to gain, so layerSettings stays in the parameter's own unit
        // and a morph that begins next starts from the value last heard.
        lastValue = output[n - 1];
        return true;
    };

    const auto toGains = [n] (float* values)
    {
        for (int j = 0; j < n; ++j)
            values[j] = decibelsToGain (values[j]);
    };

    float* dryStream = streamBuffer.getWritePointer (0);
    if (fillModulatedStream (getModSlot (mod::dry), dryStream, morphStartSettings.dry, layerSettings.dry))
    {
        toGains (dryStream);
        freezeEngine.setDryStream (dryStream);
    }
    else
    {
        freezeEngine.setDryStream (nullptr);
    }

    for (int i = 0; i < 4; ++i)
    {
        auto& layer = freezeEngine.getLayer (i);

        float* level = streamBuffer.getWritePointer (1 + i);
        if (fillModulatedStream (getModSlot (mod::level + i), level, morphStartSettings.level[i], layerSettings.level[i]))
        {
            toGains (level);
            layer.levelStream = level;
        }
        else
        {
            layer.levelStream = nullptr;
        }

        float* pan = streamBuffer.getWritePointer (5 + i);
        if (fillModulatedStream (getModSlot (mod::pan + i), pan, morphStartSettings.pan[i], layerSettings.pan[i]))
        {
            // Pan runs in percent, so -50 becomes -0.5.
            juce::FloatVectorOperations::multiply (pan, 0.01f, n);
            layer.panStream = pan;
        }
        else
        {
            layer.panStream = nullptr;
        }
    }

    const int shimmerOutSlot = getModSlot (mod::shimmerOut);
    // This value goes to the effect chains and not to the freeze engine. It is not morphed here,
    // since the two chains are crossfaded as a whole.
    shimmerOutStreamActive = ! skipped && shimmerOutSlot >= 0 && modulationEngine.getLastBlockLength() > 0
                             && modulationEngine.isModulated (shimmerOutSlot);
    if (shimmerOutStreamActive)
    {
        if ((int) shimmerOutStream.size() < n)
            shimmerOutStream.resize ((size_t) n);
        for (int j = 0; j < n; ++j)
            shimmerOutStream[(size_t) j] = modulationEngine.valueAt (shimmerOutSlot, j);
    }
}

// Loads the idle chain with the new settings, clears it and makes it the active one. From then on,
// index 1 - activeChain is the outgoing chain. The flag chooses restart, used after a transport
// start, over reset, used for a settings change.
void VelmoraFXProcessor::activateIdleChain (const FxSettings& settings, bool rewindModulation) noexcept
{
    // The settings go in first, so the restart starts AQUA's fade and the reverb from them.
    auto& idle = fxChains[1 - activeChain];
    idle.applySettings (settings);
    if (rewindModulation)
        idle.restart();
    else
        idle.reset();
    activeChain = 1 - activeChain;
}

// Starts a clean chain when the layers are reset and lets the previous one ring out briefly. A
// pending change can be dropped, because the new chain already receives the current settings.
void VelmoraFXProcessor::swapFxChains() noexcept
{
    activateIdleChain (snapshotFxSettings(), true);

    // The new chain takes the full input at once; the old one only plays out its tails and the
    // released layers' spill, fading over 20 ms.
    runningTransition = spillTransition;
    pendingTransition = noTransition;
    chainInputFadePosition = 1.0f;
    chainInputFadeStep = 0.0f;
    spillHoldSamples = 0;
    spillFadePosition = 0.0f;
    spillSilentSamples = 0;
    spillFadeStep = (float) (1.0 / (chainInputFadeSeconds * preparedRate));
}

// Runs the active chain alone, or both chains while a transition lasts, and leaves the combined
// wet signal in inputStaging. The transition's positions are kept in the object, so a fade
// continues smoothly from block to block.
void VelmoraFXProcessor::processFxChains (int n) noexcept
{
    auto& active = fxChains[activeChain];
    auto& outgoing = fxChains[1 - activeChain];
    active.setShimmerOutStream (shimmerOutStreamActive ? shimmerOutStream.data() : nullptr);
    // Modulation follows the active chain only. Clearing the pointer keeps the outgoing chain from
    // reading a stream set while it was active.
    outgoing.setShimmerOutStream (nullptr);

    float* wetL = inputStaging.getWritePointer (0);
    float* wetR = inputStaging.getWritePointer (1);
    float* dryL = dryBuffer.getWritePointer (0);
    float* dryR = dryBuffer.getWritePointer (1);

    if (runningTransition == noTransition)
    {
        active.process (wetL, wetR, dryL, dryR, n);
        return;
    }

    ensureStereoSize (outgoingWet, n);
    ensureStereoSize (outgoingDry, n);
    float* oldWetL = outgoingWet.getWritePointer (0);
    float* oldWetR = outgoingWet.getWritePointer (1);
    float* oldDryL = outgoingDry.getWritePointer (0);
    float* oldDryR = outgoingDry.getWritePointer (1);

    if (runningTransition == morphTransition)
    {
        // Both chains need the same input and process it in place, so the copy has to be made
        // before the new chain's input is faded and overwritten.
        outgoingWet.copyFrom (0, 0, inputStaging, 0, 0, n);
        outgoingWet.copyFrom (1, 0, inputStaging, 1, 0, n);
        outgoingDry.copyFrom (0, 0, dryBuffer, 0, 0, n);
        outgoingDry.copyFrom (1, 0, dryBuffer, 1, 0, n);

        // The new chain has just been cleared, so its input rises over 20 ms instead of starting
        // abruptly. The old chain still gets the full signal.
        for (int i = 0; i < n && chainInputFadePosition < 1.0f; ++i)
        {
            chainInputFadePosition = juce::jmin (chainInputFadePosition + chainInputFadeStep, 1.0f);
            const float g = raisedCosine (chainInputFadePosition);
            wetL[i] *= g;
            wetR[i] *= g;
            dryL[i] *= g;
            dryR[i] *= g;
        }

        active.process (wetL, wetR, dryL, dryR, n);
        outgoing.process (oldWetL, oldWetR, oldDryL, oldDryR, n);

        for (int i = 0; i < n; ++i)
        {
            chainMorphPosition = juce::jmin (chainMorphPosition + chainMorphStep, 1.0f);
            const float g = raisedCosine (chainMorphPosition);
            // Crossfades the two wet outputs: old 0.4 and new 0.8 at a weight of 0.5 give 0.6.
            wetL[i] = oldWetL[i] + (wetL[i] - oldWetL[i]) * g;
            wetR[i] = oldWetR[i] + (wetR[i] - oldWetR[i]) * g;
        }

        if (chainMorphPosition >= 1.0f)
            runningTransition = noTransition;
        return;
    }

    // SPILLOVER: the outgoing chain rings out while the new one takes the input.
    if (chainInputFadePosition < 1.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            chainInputFadePosition = juce::jmin (chainInputFadePosition + chainInputFadeStep, 1.0f);
            const float u = raisedCosine (chainInputFadePosition);
            // The two gains add up to 1, so the input moves from the old chain to the new one
            // without being lost or doubled.
            oldWetL[i] = (1.0f - u) * wetL[i];
            oldWetR[i] = (1.0f - u) * wetR[i];
            oldDryL[i] = (1.0f - u) * dryL[i];
            oldDryR[i] = (1.0f - u) * dryR[i];
            wetL[i] *= u;
            wetR[i] *= u;
            dryL[i] *= u;
            dryR[i] *= u;
        }
    }
    else
    {
        // Once the handover is done, the old chain gets silence and just plays its tails. After a
        // layer reset the sound of the released layers is fed in here, so it ends through the
        // effects it was heard with.
        outgoingWet.clear (0, n);
        outgoingDry.clear (0, n);
        if (spillHasAudio)
        {
            outgoingWet.addFrom (0, 0, spillBuffer, 0, 0, n);
            outgoingWet.addFrom (1, 0, spillBuffer, 1, 0, n);
        }
    }

    active.process (wetL, wetR, dryL, dryR, n);
    outgoing.process (oldWetL, oldWetR, oldDryL, oldDryR, n);

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // Taken before the fade gain, so it tells whether the chain itself has gone quiet and not
        // whether the fade has made it so.
        peak = juce::jmax (peak, std::abs (oldWetL[i]), std::abs (oldWetR[i]));

        float g = 1.0f;
        if (spillHoldSamples > 0)
            --spillHoldSamples;
        else
        {
            spillFadePosition = juce::jmin (spillFadePosition + spillFadeStep, 1.0f);
            g = 1.0f - raisedCosine (spillFadePosition);
        }
        // The old output is added rather than crossfaded, since the new chain already plays at
        // full level.
        wetL[i] += g * oldWetL[i];
        wetR[i] += g * oldWetR[i];
    }

    // Not counted while the old chain still receives input. One louder block starts the count
    // again, so a pause between echoes shorter than 2.5 s, or 120000 samples at 48 kHz, does not
    // cut the tail.
    if (chainInputFadePosition >= 1.0f && peak < spillSilenceLevel)
        spillSilentSamples += n;
    else
        spillSilentSamples = 0;

    if (spillFadePosition >= 1.0f || spillSilentSamples >= (int) (spillSilenceSeconds * preparedRate))
        runningTransition = noTransition;
}

// Applies the volume with a ramp against clicks. It uses layerSettings, so a preset morph glides
// the volume as well. The target is set even when the output is cleared, so the ramp already aims
// at the current setting.
void VelmoraFXProcessor::applyVolume (int n) noexcept
{
    const float decibels = layerSettings.volume;
    volumeRamp.setTargetValue (volumeGainFor (decibels));

    // Written as a negated comparison so that NaN also ends in silence.
    if (! (decibels > silenceDecibels))
    {
        inputStaging.clear (0, n);
        return;
    }

    float* left = inputStaging.getWritePointer (0);
    float* right = inputStaging.getWritePointer (1);
    // With the ramp at rest a single gain fits the whole block, and the fast vector multiply can
    // be used.
    if (! volumeRamp.isSmoothing())
    {
        const float gain = volumeRamp.getTargetValue();
        juce::FloatVectorOperations::multiply (left, gain, n);
        juce::FloatVectorOperations::multiply (right, gain, n);
        return;
    }

    for (int k = 0; k < n; ++k)
    {
        const float gain = volumeRamp.getNextValue();
        left[k] *= gain;
        right[k] *= gain;
    }
}

// Reads the staging buffer after the limiter, so the output meters show what writeOutput is about
// to send. The gain reduction is held at its highest value in the same way as the peaks.
void VelmoraFXProcessor::updateMeters (int n) noexcept
{
    raisePeak (outputPeak[0], peakOf (inputStaging.getReadPointer (0), n));
    raisePeak (outputPeak[1], peakOf (inputStaging.getReadPointer (1), n));
    raisePeak (gainReductionPeak, limiter.getGainReductionDb());
}

// Copies the result to the host's buffer. Extra channels are cleared, because a JUCE buffer may
// still hold input or old data there.
void VelmoraFXProcessor::writeOutput (juce::AudioBuffer<float>& buffer, int numOutputs, int n) noexcept
{
    if (numOutputs >= 2)
    {
        buffer.copyFrom (0, 0, inputStaging, 0, 0, n);
        buffer.copyFrom (1, 0, inputStaging, 1, 0, n);
        for (int c = 2; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, n);
    }
    else if (numOutputs == 1)
    {
        float* out = buffer.getWritePointer (0);
        const float* left = inputStaging.getReadPointer (0);
        const float* right = inputStaging.getReadPointer (1);
        // A mono output gets the average of both sides, so equal channels keep their level.
        for (int k = 0; k < n; ++k)
            out[k] = 0.5f * left[k] + 0.5f * right[k];
        for (int c = 1; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, n);
    }
}

//==============================================================================
void VelmoraFXProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    HostState::write (*this, destData);
}

void VelmoraFXProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    HostState::read (*this, data, sizeInBytes);
}

std::unique_ptr<juce::XmlElement> VelmoraFXProcessor::createStateXml()
{
    return HostState::createStateXml (*this);
}

std::unique_ptr<juce::XmlElement> VelmoraFXProcessor::presetStateXml()
{
    return PresetState::presetStateXml (*this);
}

bool VelmoraFXProcessor::applyPresetState (const juce::XmlElement& state, bool historyStep)
{
    return PresetState::applyPresetState (*this, state, historyStep);
}

void VelmoraFXProcessor::markPresetClean()
{
    PresetState::markPresetClean (*this);
}

bool VelmoraFXProcessor::isStateEdited (const juce::XmlElement& state)
{
    return PresetState::isStateEdited (*this, state);
}

bool VelmoraFXProcessor::isPresetEdited()
{
    return PresetState::isPresetEdited (*this);
}

bool VelmoraFXProcessor::differsFromInit()
{
    return PresetState::differsFromInit (*this);
}

juce::String VelmoraFXProcessor::presetDisplayName()
{
    return PresetState::presetDisplayName (*this);
}

bool VelmoraFXProcessor::loadMidiMap()
{
    return MidiLearnDefaults::load (midiLearn);
}

bool VelmoraFXProcessor::saveMidiMap()
{
    return MidiLearnDefaults::save (midiLearn);
}

void VelmoraFXProcessor::reinstallSessionCaptures (bool force)
{
    StoredLayers::reinstallSessionCaptures (*this, force);
}

int VelmoraFXProcessor::installSavedLayers (const std::vector<SavedLayer>& layers, bool clearOthers)
{
    return StoredLayers::installSavedLayers (*this, layers, clearOthers);
}

std::vector<SavedLayer> VelmoraFXProcessor::collectSavedLayers (int slotMask)
{
    return StoredLayers::collectSavedLayers (*this, slotMask);
}

bool VelmoraFXProcessor::layerHasFreeze (int slot)
{
    return StoredLayers::layerHasFreeze (*this, slot);
}

bool VelmoraFXProcessor::tryLayerHasFreeze (int slot, bool& hasFreeze)
{
    return StoredLayers::tryLayerHasFreeze (*this, slot, hasFreeze);
}

// Saves the chosen frozen layers to the library and returns a text: its own message when nothing
// is frozen, otherwise whatever saveFreeze answers. The layers are collected first, so an empty
// choice ends before a lock is taken.
juce::String VelmoraFXProcessor::saveFreezes (int slotMask, int kind, SavedFreezeInfo* info)
{
    const auto layers = collectSavedLayers (slotMask);
    if (layers.empty())
        return "Nothing is frozen";

    // The name and the category are read together: a host may restore a state meanwhile.
    juce::String preset, category;
    {
        const juce::ScopedLock lock (presetLock);
        preset = presetDisplayName();
        // The category is read only for a preset that has a name; otherwise it stays empty.
        if (presetManager != nullptr && presetManager->presetName().isNotEmpty())
            category = presetManager->currentCategory();
    }
    // Called after the lock is released, so saving does not hold up other users of presetLock.
    return fxfreezes::saveFreeze (freezeLibrary, layers, kind, preset, category, info);
}

void VelmoraFXProcessor::appendSessionFreezes (juce::MemoryBlock& state)
{
    StoredLayers::appendSessionFreezes (*this, state);
}

void VelmoraFXProcessor::readSessionFreezes (const void* data, size_t sizeInBytes)
{
    StoredLayers::readSessionFreezes (*this, data, sizeInBytes);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin wrappers call this factory for each new instance and take ownership of the
    // result.
    return new VelmoraFXProcessor();
}
