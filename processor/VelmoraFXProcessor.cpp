#include "processor/VelmoraFXProcessor.h"

#include "editor/VelmoraFXEditor.h"
#include "processor/ParameterLayout.h"
#include "processor/ValueTexts.h"
#include "state/DataFolder.h"
#include "state/FXPresetManager.h"
#include "state/HostState.h"

#include <cmath>
#include <limits>

namespace
{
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
        static_assert (filtQ + 3 == VelmoraFXProcessor::numModSlots - 1);
    }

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
    static_assert (std::size (learnEntries) == 126);

    constexpr float silenceDecibels = -59.95f;
    constexpr float minimumVolumeGain = 0.0001f;
    constexpr double inputFadeSeconds = 0.02;
    constexpr double volumeRampSeconds = 0.05;

    [[nodiscard]] float volumeGainFor (float decibels) noexcept
    {
        return juce::jmax (decibelsToGain (decibels), minimumVolumeGain);
    }

    [[nodiscard]] int roundHalfToEven (float value) noexcept
    {
        return (int) std::nearbyint (value);   // the default rounding mode rounds halves to even
    }

    void raisePeak (std::atomic<float>& meter, float peak) noexcept
    {
        if (peak > meter.load (std::memory_order_relaxed))
            meter.store (peak, std::memory_order_relaxed);
    }

    [[nodiscard]] float peakOf (const float* samples, int numSamples) noexcept
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        return juce::jmax (range.getEnd(), -range.getStart());
    }
}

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
      savedFreezesFolder (fx::dataFolder().getChildFile ("Saved Freezes")),
      apvts (*this, nullptr, "VelmoraFX", createParameterLayout())
{
    bindParameters();
    presetManager = std::make_unique<FXPresetManager> (apvts, *this);

    if (auto state = presetStateXml())
    {
        state->removeAttribute ("presetName");
        initState = std::move (state);
    }

    if (auto defaults = readMidiMapFile())
        midiLearn.fromXml (defaults.get());
}

VelmoraFXProcessor::~VelmoraFXProcessor()
{
    cancelPendingUpdate();
    freezeEngine.stopWorkers();
}

void VelmoraFXProcessor::bindParameters()
{
    for (int i = 0; i < numRawValues; ++i)
        rawValues[(size_t) i] = apvts.getRawParameterValue (rawValueIds[i]);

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

    const auto slotOf = [this] (const juce::String& id)
    {
        for (int s = 0; s < modulationEngine.getTargetCount(); ++s)
            if (modulationEngine.getTargetId (s) == id)
                return s;
        return -1;
    };

    for (int i = 0; i < numModSlots; ++i)
        modSlots[i] = slotOf (modSlotIds[i]);

    std::fill (std::begin (learnSlots), std::end (learnSlots), -1);
    for (const auto* id : modulationTargetIds)
    {
        const int learnIndex = midiLearn.indexOf (id);
        if (learnIndex >= 0 && learnIndex < numLearnSlots)
            learnSlots[learnIndex] = slotOf (id);
    }

    midiLearn.onController = [this] (int index, float value) { return controllerHookCall (index, value); };
}

bool VelmoraFXProcessor::noteHookCall (int learnIndex, bool noteOn, int samplePosition) noexcept
{
    // Only ORBIT's note is handled here; the ORBIT button actions arrive with ORBIT control.
    juce::ignoreUnused (learnIndex, noteOn, samplePosition);
    return false;
}

bool VelmoraFXProcessor::controllerHookCall (int learnIndex, float value) noexcept
{
    // A CC on a knob with a modulation source will set the width of its modulation range.
    juce::ignoreUnused (learnIndex, value);
    return false;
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
    return input.size() <= output.size();
}

double VelmoraFXProcessor::getTailLengthSeconds() const
{
    return wrapperType == juce::AudioProcessor::wrapperType_VST3 ? std::numeric_limits<double>::infinity() : 20.0;
}

juce::AudioProcessorEditor* VelmoraFXProcessor::createEditor()
{
    return new VelmoraFXEditor (*this);
}

int VelmoraFXProcessor::orbitModeIndex() const noexcept
{
    const float value = raw (raw::orbitMode);
    if (! std::isfinite (value))
        return 0;
    return juce::jlimit (0, 4, roundHalfToEven (juce::jlimit (-8.0f, 8.0f, value)));
}

//==============================================================================
void VelmoraFXProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int n = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const bool rateKnown = sampleRate > 0.0 && std::isfinite (sampleRate);
    const double rate = rateKnown ? sampleRate : 44100.0;

    inputStaging.setSize (2, n, false, false, true);

    inputFadeLength = rateKnown ? juce::jmax (1, (int) std::nearbyint (inputFadeSeconds * sampleRate)) : 1;
    inputFadeRemaining = 0;
    activeInputMode = fadingInputMode = inputMode.load (std::memory_order_relaxed);

    modulationEngine.prepare (rateKnown ? sampleRate : 0.0, n);
    onsetDetector.prepare (rateKnown ? sampleRate : 0.0);
    newNoteDetector.reset();

    streamBuffer.setSize (9, n, false, false, true);
    shimmerOutStream.resize ((size_t) n, 0.0f);
    shimmerOutStreamActive = false;

    freezeEngine.setDryStream (nullptr);
    for (int i = 0; i < SpectralFreezeEngine::numLayers; ++i)
    {
        freezeEngine.getLayer (i).levelStream = nullptr;
        freezeEngine.getLayer (i).panStream = nullptr;
    }

    layerMorphPosition = 1.0f;
    layerMorphStep = 0.0f;

    updateLayers (false, n);

    for (auto* scratch : { &outgoingWet, &dryBuffer, &outgoingDry, &spillBuffer })
        if (scratch->getNumChannels() != 2 || scratch->getNumSamples() != n)
            scratch->setSize (2, n, false, false, true);

    spillHasAudio = false;
    limiterResetRequest = false;
    preparedRate = rate;
    activeChain = 0;
    runningTransition = pendingTransition = 0;
    chainMorphPosition = chainInputFadePosition = 1.0f;
    seenSettingsVersion = settingsVersion.load() & ~1;

    const auto fxSettings = snapshotFxSettings();

    freezeEngine.prepare (rateKnown ? sampleRate : 0.0, n);
    layerResetRequest = false;

    sessionSampleRate = rate;
    reinstallSessionCaptures (false);

    for (auto& chain : fxChains)
        chain.prepare (rateKnown ? sampleRate : 0.0, fxSettings);

    limiter.prepare (rateKnown ? sampleRate : 0.0);
    if (getLatencySamples() != limiter.getDelayLength())
        setLatencySamples (limiter.getDelayLength());

    // Steps rather than seconds: at an unknown rate the ramp simply has none and jumps.
    volumeRamp.reset (rateKnown ? (int) std::floor (volumeRampSeconds * sampleRate) : 0);
    volumeRamp.setCurrentAndTargetValue (volumeGainFor (raw (raw::volume)));
}

void VelmoraFXProcessor::releaseResources()
{
    freezeEngine.stopWorkers();
}

//==============================================================================
void VelmoraFXProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    handleMidi (midi);

    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const int numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    ensureStereoSize (inputStaging, n);
    ensureStereoSize (dryBuffer, n);
    stageInput (buffer, numInputs, n);

    const auto transport = readPlayHead();
    handleTransport (transport);

    // ORBIT steps arrive with the ORBIT engine; its off requests are already honoured here.
    if (orbitEngine.orbitOffRequest && orbitParam != nullptr)
        orbitParam->setValueNotifyingHost (0.0f);
    if (orbitEngine.pauseOffRequest && orbitPauseParam != nullptr)
        orbitPauseParam->setValueNotifyingHost (0.0f);
    orbitEngine.orbitOffRequest = orbitEngine.pauseOffRequest = false;

    bool freezePressed = false;
    for (int i = 0; i < 4; ++i)
    {
        const bool on = isOn (raw::freeze + i);
        freezePressed = freezePressed || (on && ! freezeSeen[i]);
        freezeSeen[i] = on;
    }
    modulationEngine.keepPitchForOrbit.store (orbitModeIndex() == 4, std::memory_order_relaxed);
    modulationEngine.processBlock (inputStaging.getReadPointer (0), inputStaging.getReadPointer (1), n,
                                   freezePressed, transport);

    const bool skipped = beginTransition();
    updateLayers (skipped, n);
    computeParameterStreams (n, skipped);

    if (layerMorphPosition < 1.0f && ! skipped)
        layerMorphPosition = juce::jmin (1.0f, layerMorphPosition + (float) n * layerMorphStep);

    if (layerResetRequest)
    {
        layerResetRequest = false;
        freezeEngine.reset();
        swapFxChains();
        limiterResetRequest = true;
    }

    ensureStereoSize (spillBuffer, n);
    spillHasAudio = freezeEngine.process (inputStaging, dryBuffer, spillBuffer, n);

    if (limiterResetRequest && runningTransition == 0)
    {
        limiter.reset();
        limiterResetRequest = false;
    }

    processFxChains (n);
    applyVolume (n);
    limiter.process (inputStaging, n);
    updateMeters (n);
    writeOutput (buffer, numOutputs, n);
}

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

    bool programChanged = false;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isProgramChange())
        {
            pendingProgram.store (message.getProgramChangeNumber());
            programChanged = true;
        }
    }
    if (programChanged)
        triggerAsyncUpdate();
}

void VelmoraFXProcessor::handleAsyncUpdate()
{
    const int program = pendingProgram.exchange (-1);
    if (program < 0 || presetManager == nullptr)
        return;

    if (program < presetManager->listPresets().size())
        presetManager->loadPreset (program);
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
    raisePeak (inputPeak[0], peakOf (left, n));
    raisePeak (inputPeak[1], peakOf (right, n));

    if (numInputs >= 2)
        applyInputMode (n);
}

void VelmoraFXProcessor::applyInputMode (int n) noexcept
{
    const int mode = juce::jlimit (0, 3, inputMode.load (std::memory_order_relaxed));
    if (mode != activeInputMode)
    {
        fadingInputMode = activeInputMode;
        activeInputMode = mode;
        inputFadeRemaining = inputFadeLength;
    }

    if (activeInputMode == 0 && inputFadeRemaining == 0)
        return;

    float* left = inputStaging.getWritePointer (0);
    float* right = inputStaging.getWritePointer (1);
    for (int k = 0; k < n; ++k)
    {
        auto [a, b] = mapInputChannels (activeInputMode, left[k], right[k]);
        if (inputFadeRemaining > 0)
        {
            const auto [c, d] = mapInputChannels (fadingInputMode, left[k], right[k]);
            const float w = (float) inputFadeRemaining / (float) inputFadeLength;
            a += (c - a) * w;
            b += (d - b) * w;
            --inputFadeRemaining;
        }
        left[k] = a;
        right[k] = b;
    }
}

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
        transport.playing = position->getIsPlaying() || position->getIsRecording();
    }
    return transport;
}

void VelmoraFXProcessor::handleTransport (const TransportState& transport) noexcept
{
    const bool started = transport.playing && ! hostWasPlaying;
    const bool stopped = ! transport.playing && hostWasPlaying;
    hostWasPlaying = transport.playing;

    if (sessionMode.load (std::memory_order_relaxed) != 1)
        return;

    if (started)
        resetTriggerState();
    else if (stopped && releaseOnStop.load (std::memory_order_relaxed) == 1)
        releaseFreezesOnStop();
}

void VelmoraFXProcessor::resetTriggerState() noexcept
{
    orbitEngine.reset();
    onsetDetector.reset();
    newNoteDetector.reset();
    modulationEngine.resetInputFollowers();
    layerResetRequest = true;
}

void VelmoraFXProcessor::releaseFreezesOnStop() noexcept
{
    for (int i = 0; i < 4; ++i)
        if (freezeParams[(size_t) i] != nullptr && isOn (raw::freeze + i))
            freezeParams[(size_t) i]->setValueNotifyingHost (0.0f);

    if (orbitParam != nullptr && isOn (raw::orbit) && orbitModeIndex() != 2)
        orbitParam->setValueNotifyingHost (0.0f);

    if (orbitPauseParam != nullptr && isOn (raw::orbitPause))
        orbitPauseParam->setValueNotifyingHost (0.0f);
}

//==============================================================================
float VelmoraFXProcessor::modulatedValue (int modSlotIndex) const noexcept
{
    const int slot = getModSlot (modSlotIndex);
    if (slot < 0)
        return 0.0f;
    return modulationEngine.currentValue (slot);
}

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
    s.shimmerVoiceCount = voices < 0 ? 2 : juce::jmin (voices, 2) + 2;
    s.shimmerLowCut = std::round (modulatedValue (mod::shimmerLowCut));
    s.shimmerHighCut = std::round (modulatedValue (mod::shimmerHighCut) * 0.1f) * 10.0f;
    s.shimmerStereo = modulatedValue (mod::shimmerStereo);
    s.shimmerOut = modulatedValue (mod::shimmerOut);
    s.shimmerChorus = modulatedValue (mod::shimmerChorus);
    s.shimmerTimbre = modulatedValue (mod::shimmerTimbre);
    s.shimmerFilter = std::round (modulatedValue (mod::shimmerFilter) * 10.0f) * 0.1f;
    return s;
}

LayerSettings VelmoraFXProcessor::snapshotLayerSettings() const noexcept
{
    LayerSettings s;
    for (int i = 0; i < 4; ++i)
    {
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

bool VelmoraFXProcessor::beginTransition() noexcept
{
    const int version = settingsVersion.load (std::memory_order_acquire);
    if ((version & 1) != 0)
        return true;

    const auto settings = snapshotFxSettings();
    if (settingsVersion.load (std::memory_order_acquire) != version)
        return true;

    // Preset-change transitions (SPILLOVER, MORPH) arrive with the FX chain; until then a new
    // version applies in place, as in mode OFF.
    seenSettingsVersion = version;
    fxChains[activeChain].applySettings (settings);
    return false;
}

void VelmoraFXProcessor::updateLayers (bool skipped, int n) noexcept
{
    if (! skipped)
    {
        const auto snapshot = snapshotLayerSettings();
        if (layerMorphPosition < 1.0f)
        {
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
        const bool on = isOn (raw::freeze + i);

        if (! on && layer.hasPendingRestore && layer.restoreDelaySamples <= 0)
            layer.markRestoreApplied();

        if (on != layer.freezeOn)
        {
            layer.freezeOn = on;
            layer.slotHeld[0] = layer.slotHeld[1] = false;
            layer.currentVoice = -1;
            layer.captureRequest = on;
        }

        layer.drift = juce::jlimit (0.0f, 1.0f, 0.01f * ls.drift[i]);
        layer.levelRamp.setTargetValue (decibelsToGain (ls.level[i]));
        layer.panRamp.setTargetValue (juce::jlimit (-1.0f, 1.0f, 0.01f * ls.pan[i]));

        float muteTarget = 1.0f;
        if (isOn (raw::mute + i))
            muteTarget = 0.0f;
        else if (anySolo)
            muteTarget = isOn (raw::solo + i) ? 1.0f : 0.0f;
        layer.muteRamp.setTargetValue (muteTarget);
    }

    freezeEngine.setFreezeMode (isOn (raw::freezeMode) ? 1 : 0);
    freezeEngine.setTailTarget (decibelsToGain (ls.tail));
    freezeEngine.setDryTarget (decibelsToGain (ls.dry));
    freezeEngine.setFadeSeconds (juce::jmax (modulatedValue (mod::fade), 0.001f));
    freezeEngine.setSpectralControls (ls.beats, ls.beatsAmp, ls.sparkle, ls.snap, ls.darken, ls.stretch);

    limiter.setSettings (isOn (raw::limiterOn), ls.limiterThreshold, ls.limiterCeiling);
}

void VelmoraFXProcessor::computeParameterStreams (int n, bool skipped) noexcept
{
    if (streamBuffer.getNumChannels() < 9 || streamBuffer.getNumSamples() < n)
        streamBuffer.setSize (9, n, false, false, true);

    const bool morphing = ! skipped && layerMorphPosition < 1.0f;

    const auto fillModulatedStream = [&] (int slot, float* output, float start, float& lastValue)
    {
        if (skipped || slot < 0 || slot >= modulationEngine.getTargetCount()
            || modulationEngine.getLastBlockLength() == 0 || ! modulationEngine.isModulated (slot))
            return false;

        for (int j = 0; j < n; ++j)
        {
            float x = modulationEngine.valueAt (slot, j);
            if (morphing)
                x = start + (x - start) * raisedCosine ((float) (j + 1) * layerMorphStep + layerMorphPosition);
            output[j] = x;
        }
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
            juce::FloatVectorOperations::multiply (pan, 0.01f, n);
            layer.panStream = pan;
        }
        else
        {
            layer.panStream = nullptr;
        }
    }

    const int shimmerOutSlot = getModSlot (mod::shimmerOut);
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

void VelmoraFXProcessor::swapFxChains() noexcept
{
    // The chain restart with a spill of the old chain's tails arrives with the transitions; until
    // then the active chain restarts in place with a fresh snapshot.
    auto& chain = fxChains[activeChain];
    chain.reset();
    chain.applySettings (snapshotFxSettings());
    pendingTransition = 0;
}

void VelmoraFXProcessor::processFxChains (int n) noexcept
{
    fxChains[activeChain].process (inputStaging.getWritePointer (0), inputStaging.getWritePointer (1),
                                   dryBuffer.getWritePointer (0), dryBuffer.getWritePointer (1), n);
}

void VelmoraFXProcessor::applyVolume (int n) noexcept
{
    const float decibels = layerSettings.volume;
    volumeRamp.setTargetValue (volumeGainFor (decibels));

    if (! (decibels > silenceDecibels))
    {
        inputStaging.clear (0, n);
        return;
    }

    float* left = inputStaging.getWritePointer (0);
    float* right = inputStaging.getWritePointer (1);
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

void VelmoraFXProcessor::updateMeters (int n) noexcept
{
    raisePeak (outputPeak[0], peakOf (inputStaging.getReadPointer (0), n));
    raisePeak (outputPeak[1], peakOf (inputStaging.getReadPointer (1), n));
    raisePeak (gainReductionPeak, limiter.getGainReductionDb());
}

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
    return HostState::presetStateXml (*this);
}

void VelmoraFXProcessor::applyPresetState (const juce::XmlElement& state, bool historyStep)
{
    HostState::applyPresetState (*this, state, historyStep);
}

void VelmoraFXProcessor::reinstallSessionCaptures (bool force)
{
    HostState::reinstallSessionCaptures (*this, force);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraFXProcessor();
}
