#pragma once

#include "freeze/LayerCapture.h"
#include "freeze/SpectralFreezeEngine.h"
#include "modulation/ModulationEngine.h"
#include "processor/FxChain.h"
#include "processor/FxSettings.h"
#include "processor/LayerSettings.h"
#include "processor/LookaheadLimiter.h"
#include "processor/MidiLearnMap.h"
#include "processor/NewNoteDetector.h"
#include "processor/OnsetDetector.h"
#include "processor/OrbitEngine.h"
#include "state/FreezeLibrary.h"
#include "common/TransportState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

class FXPresetManager;
class HostState;
struct SavedFreezeInfo;

/** The input pair that an input mode (0 stereo, 1 left, 2 right, 3 sum) makes of (left, right). */
struct InputPair
{
    float left, right;
};
[[nodiscard]] InputPair mapInputChannels (int mode, float left, float right) noexcept;

/** The effect: the object the host creates for each instance, in the VST3 plug-in and in the
    standalone program alike. It owns every engine and runs the whole signal path of a block. */
class VelmoraFXProcessor : public juce::AudioProcessor,
                           private juce::Timer
{
public:
    static constexpr int numRawValues = 93;
    static constexpr int numModSlots = 65;
    static constexpr int numLearnSlots = 128;

    VelmoraFXProcessor();
    ~VelmoraFXProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Velmora FX"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The one program is named after the sound: the preset display name ("Init" on a new instance). */
    const juce::String getProgramName (int) override { return presetDisplayName(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The ORBIT mode from `orbitMode`: rounded (halves to even), clamped to 0..4. Any thread. */
    [[nodiscard]] int orbitModeIndex() const noexcept;

    /** A choice parameter's plain (or modulated) value as the audio path turns it into an index:
        rounded, halves to even; 0 when not finite. Callers clamp it to their choices. Any thread. */
    [[nodiscard]] static int choiceIndexOf (float value) noexcept;

    /** The state XML (root "VelmoraFX" with the parameter values, MIDI learn and modulation). */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> createStateXml();
    /** The state XML of a preset: no "MidiLearn" child and none of the volatile switches. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> presetStateXml();
    /** Applies a preset or a history state inside the settings-version handshake; false, changing
        nothing, when the root is not "VelmoraFX". Message thread. */
    bool applyPresetState (const juce::XmlElement& state, bool historyStep);
    /** The current preset state becomes the reference of the edited test. */
    void markPresetClean();
    /** Whether a preset state differs from the reference (false without a preset name). */
    [[nodiscard]] bool isStateEdited (const juce::XmlElement& state);
    [[nodiscard]] bool isPresetEdited();
    [[nodiscard]] bool differsFromInit();
    /** The preset name, with "*" when edited; "Init" or "Init*" without a preset. */
    [[nodiscard]] juce::String presetDisplayName();
    /** Loads the preset of a MIDI program change that the audio block left in pendingProgram.
        Message thread; the processor's timer calls it. */
    void handlePendingProgram();
    /** Applies the MIDI learn defaults file to this instance; false without a usable file. */
    bool loadMidiMap();
    /** Makes this instance's mappings the defaults, or deletes the defaults when it has none. */
    bool saveMidiMap();

    //==============================================================================
    // Stored layers: the session captures that the host state and the saved freezes bring back.
    // Message thread (or the host's state thread); guarded by sessionLock, never the audio thread.

    /** Queues each slot's session capture, converted to the session rate, into the freeze engine
        (an empty slot clears its pending restore). Without force, a capture that its layer
        already plays is dropped first. Does nothing before the first prepareToPlay. */
    void reinstallSessionCaptures (bool force);
    /** Installs loaded layers (slots 0..3 with audio) as session captures, queued to start half a
        second later, and with clearOthers empties every other slot; then switches FREEZE on for
        the installed slots (and off for the others with clearOthers). Returns the slots installed
        (bit i = slot i): layers without audio or outside 0..3 are left out. */
    int installSavedLayers (const std::vector<SavedLayer>& layers, bool clearOthers);
    /** Copies of the layers of the slots in the mask (bit i = slot i), in slot order: a session
        capture still waiting to be installed, else a snapshot of what the layer plays. */
    [[nodiscard]] std::vector<SavedLayer> collectSavedLayers (int slotMask);
    /** Whether the slot (0..3) has a layer to save: a capture waiting to be installed or a voice. */
    [[nodiscard]] bool layerHasFreeze (int slot);
    /** layerHasFreeze without waiting: false, leaving hasFreeze alone, while another thread holds
        the session lock (a host saving its state), so a display can keep its last answer. */
    [[nodiscard]] bool tryLayerHasFreeze (int slot, bool& hasFreeze);
    /** The lock of the stored layers, for code that must show it busy. */
    [[nodiscard]] juce::CriticalSection& getSessionLock() noexcept { return sessionLock; }
    /** The lock of the preset side: the preset manager, the reference state and the parameter
        tree's replacement and preset name. Every preset operation holds it (the message thread's
        and the host state calls on any thread), so none runs into another; it is re-entrant. */
    [[nodiscard]] juce::CriticalSection& getPresetLock() const noexcept { return presetLock; }
    /** Saves the frozen layers of the slots in the mask as one new saved-freeze file (kind 0 one
        slot, 1 a set), with the preset display name and, when a preset is loaded, its category.
        info (may be null) receives the new file's header. Empty on success, else the message. */
    [[nodiscard]] juce::String saveFreezes (int slotMask, int kind, SavedFreezeInfo* info);
    /** The "Saved Freezes" folder with its header cache. Message thread. */
    [[nodiscard]] fxfreezes::FreezeLibrary& getFreezeLibrary() noexcept { return freezeLibrary; }

    [[nodiscard]] juce::AudioProcessorValueTreeState& getParameterState() noexcept { return apvts; }
    [[nodiscard]] MidiLearnMap& getMidiLearnMap() noexcept { return midiLearn; }
    [[nodiscard]] ModulationEngine& getModulationEngine() noexcept { return modulationEngine; }
    [[nodiscard]] SpectralFreezeEngine& getFreezeEngine() noexcept { return freezeEngine; }
    [[nodiscard]] FXPresetManager* getPresetManager() noexcept { return presetManager.get(); }
    /** ORBIT's display fields and trigger counter, for the editor's timer. */
    [[nodiscard]] const OrbitEngine& getOrbitEngine() const noexcept { return orbitEngine; }
    [[nodiscard]] const juce::XmlElement* getInitState() const noexcept { return initState.get(); }
    [[nodiscard]] int getModSlot (int index) const noexcept { return index >= 0 && index < numModSlots ? modSlots[index] : -1; }
    [[nodiscard]] int getLearnSlot (int index) const noexcept { return index >= 0 && index < numLearnSlots ? learnSlots[index] : -1; }
    [[nodiscard]] int getOrbitLearnIndex() const noexcept { return orbitLearnIndex; }

    //==============================================================================
    // Written by the message thread (SETTINGS page, host state) and read by the audio thread once
    // per block; relaxed atomics, so a block sees either the old or the new value of each.
    std::atomic<int> selectedTab { 0 };          // editor page 0..6; the editor's only
    std::atomic<int> sessionMode { 2 };          // 0 off, 1 follow, 2 save
    std::atomic<int> releaseOnStop { 0 };        // 1: a transport stop in FOLLOW DAW releases the freezes
    std::atomic<int> inputMode { 0 };            // 0 stereo, 1 left, 2 right, 3 sum
    std::atomic<int> presetChangeMode { 1 };     // 0 off, 1 spillover, 2 morph
    std::atomic<float> spillSeconds { 10.0f };   // 0.1..60
    std::atomic<float> morphSeconds { 2.0f };    // 0.05..30

    // Meters: raised by the audio thread, taken (exchanged with 0) by the editor's timer.
    std::atomic<float> outputPeak[2] { { 0.0f }, { 0.0f } };
    std::atomic<float> gainReductionPeak { 0.0f };
    std::atomic<float> inputPeak[2] { { 0.0f }, { 0.0f } };
    std::atomic<int> inputChannelCount { 0 };

    std::atomic<int> pendingProgram { -1 };      // MIDI program number waiting for the message thread
    std::atomic<int> presetChangeCount { 0 };    // bumped when the preset list must be redrawn
    std::atomic<int> settingsVersion { 0 };      // odd while a preset change replaces the state
    std::atomic<int> historyStepChange { 0 };    // 1 for undo, redo and A/B steps
    std::atomic<int> onsetCounter { 0 };         // onsets and new notes found; flashes the ORBIT button

private:
    friend class HostState;
    friend class FXPresetManager;
    friend class PresetState;
    friend class StoredLayers;

    //==============================================================================
    /** Polls pendingProgram, so the audio block never has to post a message. */
    void timerCallback() override;

    void bindParameters();
    void keepPlayingLayers();
    bool noteHookCall (int learnIndex, bool noteOn, int samplePosition) noexcept;
    bool controllerHookCall (int learnIndex, float value) noexcept;
    bool handleLearnedNote (int learnIndex, bool noteOn, int samplePosition) noexcept;
    bool handleLearnedController (int learnIndex, float value) noexcept;
    void applyOrbitAction (int action) noexcept;
    void updateOrbit (int numSamples, const TransportState& transport) noexcept;
    void detectTriggers (int numSamples) noexcept;
    void stageInput (const juce::AudioBuffer<float>& buffer, int numInputChannels, int numSamples) noexcept;
    void applyInputMode (int numSamples) noexcept;
    [[nodiscard]] TransportState readPlayHead() noexcept;
    void handleTransport (const TransportState& transport) noexcept;
    void resetTriggerState() noexcept;
    void releaseFreezesOnStop() noexcept;
    void handleMidi (const juce::MidiBuffer& midi) noexcept;
    [[nodiscard]] bool beginTransition() noexcept;
    void updateLayers (bool skipped, int numSamples) noexcept;
    void computeParameterStreams (int numSamples, bool skipped) noexcept;
    void activateIdleChain (const FxSettings& settings, bool rewindModulation) noexcept;
    void swapFxChains() noexcept;
    void processFxChains (int numSamples) noexcept;
    void applyVolume (int numSamples) noexcept;
    void updateMeters (int numSamples) noexcept;
    void writeOutput (juce::AudioBuffer<float>& buffer, int numOutputChannels, int numSamples) noexcept;

    [[nodiscard]] FxSettings snapshotFxSettings() const noexcept;
    [[nodiscard]] LayerSettings snapshotLayerSettings() const noexcept;
    /** The modulated value of a control at the last sample of the block, or its raw value. */
    [[nodiscard]] float modulatedValue (int modSlotIndex) const noexcept;
    [[nodiscard]] float raw (int index) const noexcept { return rawValues[(size_t) index]->load (std::memory_order_relaxed); }
    [[nodiscard]] bool isOn (int index) const noexcept { return raw (index) > 0.5f; }
    static void ensureStereoSize (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    //==============================================================================
    bool hostWasPlaying = false;
    bool layerResetRequest = false;

    /** Writes the stored-layer block and its trailer behind the host state's XML (SAVE FREEZE). */
    void appendSessionFreezes (juce::MemoryBlock& state);
    /** Replaces the session captures with the stored layers of a whole host state (none when
        data is null or carries none). */
    void readSessionFreezes (const void* data, size_t sizeInBytes);

    juce::CriticalSection sessionLock;   // guards sessionCaptures, the blob cache and the rate; never the audio thread
    // Guards presetManager's state, referenceState and replacements of the parameter tree; taken
    // before the parameter state's own lock, never while holding sessionLock, never by the audio thread.
    mutable juce::CriticalSection presetLock;
    std::array<std::unique_ptr<LayerCapture>, 4> sessionCaptures;
    struct SessionBlobCache
    {
        uint64_t cacheKeys[4] {};   // the layer ids the block was built from (0: no entry)
        juce::MemoryBlock block;    // the compressed stored-layer block last written
        bool valid = false;
    } sessionBlobCache;
    double sessionSampleRate = 0.0;      // rate of the last prepareToPlay; 0 before the first

    fxfreezes::FreezeLibrary freezeLibrary;   // message thread only
    juce::AudioProcessorValueTreeState apvts;
    MidiLearnMap midiLearn;
    ModulationEngine modulationEngine;
    int modSlots[numModSlots];
    int learnSlots[numLearnSlots];

    int activeInputMode = 0, fadingInputMode = 0, inputFadeRemaining = 0;
    int inputFadeLength = 1;
    juce::AudioBuffer<float> streamBuffer;
    std::vector<float> shimmerOutStream;
    bool shimmerOutStreamActive = false;
    bool freezeSeen[4] {};

    OrbitEngine orbitEngine;
    std::array<juce::RangedAudioParameter*, 4> freezeParams {};
    juce::RangedAudioParameter* orbitParam = nullptr;
    juce::RangedAudioParameter* orbitPauseParam = nullptr;
    bool orbitHoldActive = false;
    double orbitHoldSamples = 0.0;
    int orbitHoldAction = 4;
    int orbitLearnIndex = -1;
    OnsetDetector onsetDetector;
    NewNoteDetector newNoteDetector;

    std::unique_ptr<FXPresetManager> presetManager;
    std::unique_ptr<juce::XmlElement> referenceState;
    std::unique_ptr<juce::XmlElement> initState;

    SpectralFreezeEngine freezeEngine;
    LookaheadLimiter limiter;

    FxChain fxChains[2];
    int activeChain = 0;
    int runningTransition = 0, pendingTransition = 0;
    int seenSettingsVersion = 0;
    float chainMorphPosition = 1.0f, chainMorphStep = 0.0f, chainInputFadePosition = 1.0f, chainInputFadeStep = 0.0f;
    int spillHoldSamples = 0;
    float spillFadePosition = 0.0f, spillFadeStep = 0.0f;
    int spillSilentSamples = 0;
    juce::AudioBuffer<float> outgoingWet, dryBuffer, outgoingDry, spillBuffer;
    bool spillHasAudio = false, limiterResetRequest = false;
    double preparedRate = 44100.0;
    LayerSettings layerSettings, morphStartSettings;
    float layerMorphPosition = 1.0f;
    float layerMorphStep = 0.0f;

    juce::AudioBuffer<float> inputStaging;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> volumeRamp { 1.0f };
    std::array<std::atomic<float>*, numRawValues> rawValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraFXProcessor)
};
