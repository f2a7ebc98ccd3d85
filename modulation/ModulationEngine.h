#pragma once

#include "modulation/EnvelopeShape.h"
#include "modulation/InputPitchFollower.h"
#include "modulation/InputVolumeFollower.h"
#include "modulation/Lfo.h"
#include "modulation/ModulationTarget.h"
#include "common/TransportState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** The modulation source identifiers: a source's value during a block lives in the source buffer's
    channel of the same number. */
namespace ModulationSource
{
enum : int
{
    none = 0,
    lfo1 = 1,
    env1 = 5,
    inputVolume = 9,
    inputPitch = 10,
    macro = 11
};
inline constexpr int count = 12;
} // namespace ModulationSource

/** "NONE", "LFO1" .. "LFO4", "ENV1" .. "ENV4", "INPUT VOL", "INPUT PITCH", "MACRO": the names of the
    sources in the state XML, menus and the matrix page, by identifier. */
inline constexpr std::array<const char*, ModulationSource::count> modulationSourceNames {
    "NONE", "LFO1", "LFO2", "LFO3", "LFO4", "ENV1", "ENV2", "ENV3", "ENV4", "INPUT VOL", "INPUT PITCH", "MACRO"
};

/** Renders the eleven modulation sources (four LFOs, four drawn envelopes, INPUT VOL, INPUT PITCH,
    MACRO) once per audio block into a 12-channel source buffer, and turns them, sample by sample,
    into the values of the modulated parameters through up to 128 target slots.

    Threads:
    - message thread: construction, bindParameters / addTarget, the setters and queries, the state
      XML, copyScope and the live-value reads. The setters publish every field with an atomic store;
    - audio thread: processBlock, the per-sample evaluation, applyRangeAmount. It copies the
      message-side settings at the start of each block, so an edit never lands mid-block;
    - host thread with the audio callback stopped: prepare.
    Nothing on the audio path allocates, locks or waits, except that a block longer than the
    prepared size grows the source buffer. */
class ModulationEngine
{
public:
    static constexpr int maxTargets = 128;
    static constexpr int numLfos = 4;
    static constexpr int numEnvelopes = 4;
    static constexpr int numLfoParams = 11;
    static constexpr int numEnvParams = 4;
    static constexpr int numFollowerParams = 6;
    static constexpr int numControlSlots = 42;
    static constexpr int scopeLength = 512;   // a power of two: positions are masked

    /** Row order of `lfoParams`: Shape, Rate, Sync, Division, Depth, Phase, Smooth, Skew, Fade, Trig,
        Bipolar. */
    static const std::array<const char*, numLfoParams> lfoParamSuffixes;
    /** Row order of `envParams`: Rate, Sync, Division, Trig. */
    static const std::array<const char*, numEnvParams> envParamSuffixes;
    /** inVolFloor, inVolAttack, inVolRelease, inPitchLow, inPitchHigh, inPitchSmooth. */
    static const std::array<const char*, numFollowerParams> followerParamIds;
    /** The 42 controls of the sources that are themselves targets, in `controlSlots` order. */
    static const std::array<juce::String, numControlSlots>& controlSlotIds();

    /** One parameter's raw plain value, read once per block; a non-finite value (from a broken
        stored state) reads as the parameter's default; without a parameter it reads as defaultValue. */
    struct BoundValue
    {
        std::atomic<float>* value = nullptr;
        float defaultValue = 0.0f;

        [[nodiscard]] float read() const noexcept;
    };

    ModulationEngine();
    ~ModulationEngine() = default;

    //==============================================================================
    // Registration (message thread, in the processor's constructor)

    /** Looks up the parameters of the sources' own controls and MACRO. */
    void bindParameters (juce::AudioProcessorValueTreeState& state);

    /** Registers the next slot for parameter `id` with its modEnd_, modRangeStart_ and modRangeEnd_
        parameters. Returns the slot, or -1 when 128 slots exist or the parameter does not exist. */
    int addTarget (juce::AudioProcessorValueTreeState& state, const juce::String& id);

    /** The first registered slot of that parameter ID (exact), or -1. */
    [[nodiscard]] int findTarget (const juce::String& id) const noexcept;

    [[nodiscard]] int getTargetCount() const noexcept { return targetCount; }
    [[nodiscard]] const juce::String& getTargetId (int slot) const noexcept;
    /** The slot, or null for an invalid one. The editor flips inverts through it (then bumps
        changeCount). */
    [[nodiscard]] ModulationTarget* getTarget (int slot) noexcept { return isValidSlot (slot) ? &targets[(size_t) slot] : nullptr; }
    [[nodiscard]] const ModulationTarget* getTarget (int slot) const noexcept { return isValidSlot (slot) ? &targets[(size_t) slot] : nullptr; }
    /** The target slot that modulates control `index` of controlSlotIds(), or -1. */
    [[nodiscard]] int getControlSlot (int index) const noexcept;

    //==============================================================================
    // Audio

    /** Host thread with the audio callback stopped. Allocates. Keeps the assignments, the
        envelopes' points, the last values and the scopes. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Audio thread, once per block before any per-sample evaluation. inputLeft / inputRight are
        the block's staged input (a null right channel reads the left one); freezePressed is true
        when a FREEZE switch went on in this block (restarts RETRIG / ONE SHOT sources and every
        LFO's fade-in at the block's first sample). */
    void processBlock (const float* inputLeft, const float* inputRight, int numSamples,
                       bool freezePressed, const TransportState& transport) noexcept;

    /** Audio thread: the followers start from silence (the session reset on a transport start). */
    void resetInputFollowers() noexcept;

    [[nodiscard]] int getLastBlockLength() const noexcept { return lastBlockLength; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }

    /** Registered, a block has run and the slot's audio-side source is set. */
    [[nodiscard]] bool isModulated (int slot) const noexcept;
    /** The modulated normalised value 0..1 at a sample of this block. */
    [[nodiscard]] float normalisedValueAt (int slot, int sample) const noexcept;
    /** The modulated plain value (snapped to a legal value) at a sample of this block. */
    [[nodiscard]] float valueAt (int slot, int sample) const noexcept;
    /** The value at the last sample of the last block when modulated, else the raw value. */
    [[nodiscard]] float currentValue (int slot) const noexcept;

    /** Legal plain value of a slot with the main source at sourceValue and the range sources read
        from values (null: the first sample of their channels). */
    [[nodiscard]] float controlValueFrom (int slot, float sourceValue, const float* values) const noexcept;
    /** base unless the slot is registered and has a source; then its plain value from the
        previous block's last source values. */
    [[nodiscard]] float modulatedControl (int slot, float base) const noexcept;
    /** modulatedControl rounded (halves to even) and clamped to 0..count-1. */
    [[nodiscard]] int modulatedControlIndex (int slot, float base, int count) const noexcept;

    /** Audio thread, from the MIDI learn controller hook: a CC (amount = value / 127) on a knob
        with a modulation source moves its modulation window instead of the knob. False, changing
        nothing, when the slot is invalid or has no source. */
    bool applyRangeAmount (int slot, float amount) noexcept;

    //==============================================================================
    // Setters and queries (message thread). An invalid slot or kind does nothing / reads neutral.

    void setSource (int slot, int source) noexcept;
    void setInvert (int slot, bool on) noexcept;
    void setRangeSource (int slot, int kind, int source) noexcept;
    void setRangeInvert (int slot, int kind, bool on) noexcept;
    /** Flip an invert with an atomic exchange (the knob menu and the matrix rows). */
    void toggleInvert (int slot) noexcept;
    void toggleRangeInvert (int slot, int kind) noexcept;

    [[nodiscard]] int source (int slot) const noexcept;
    [[nodiscard]] bool invert (int slot) const noexcept;
    [[nodiscard]] int rangeSource (int slot, int kind) const noexcept;
    [[nodiscard]] bool rangeInvert (int slot, int kind) const noexcept;
    [[nodiscard]] bool isRangeStartModulated (int slot) const noexcept;
    [[nodiscard]] bool isRangeEndModulated (int slot) const noexcept;

    [[nodiscard]] float liveValue (int slot) const noexcept;
    [[nodiscard]] float liveRangeStart (int slot) const noexcept;
    [[nodiscard]] float liveRangeEnd (int slot) const noexcept;

    /** Source 1..11's value at the last sample of the last block; 0 otherwise. */
    [[nodiscard]] float lastValue (int source) const noexcept;
    /** The INPUT VOL level in dB at the last sample of the last block (-140 for silence). */
    [[nodiscard]] float inputVolumeDb() const noexcept { return inputVolume.getLevelDb(); }
    /** 512 values of a source's scope, oldest first; a ring not yet full reads as leading zeros,
        and a source outside 1..11 as all zeros. */
    void copyScope (int source, float* out) const noexcept;
    /** How many values the scope of source 1..11 has received. */
    [[nodiscard]] uint64_t scopePosition (int source) const noexcept;

    //==============================================================================
    // State (message thread)

    /** The "Modulation" element: a "Target" per slot with any source, then ENV1..ENV4. */
    [[nodiscard]] std::unique_ptr<juce::XmlElement> writeState() const;
    /** Replaces every assignment and envelope shape from a "Modulation" element (null: none). */
    void readState (const juce::XmlElement* element);

    //==============================================================================
    // The sources. Audio thread, except the envelopes' point editing (their own locking).
    std::array<Lfo, numLfos> lfos;
    std::array<EnvelopeShape, numEnvelopes> envelopes;
    InputVolumeFollower inputVolume;
    InputPitchFollower pitchFollower;

    /** +1 after every assignment change from the message thread (setters, readState, invert
        flips); the editor refreshes its menus and matrix rows when it changes. */
    std::atomic<int> changeCount { 0 };

    std::atomic<bool> keepPitchForEditor { false };  // editor: its ENV page shows the pitch
    std::atomic<bool> keepPitchForOrbit { false };   // audio block: ORBIT is in NEW NOTE mode
    std::atomic<bool> retriggerRequest { false };    // preset loads; taken by the next block

private:
    [[nodiscard]] bool isValidSlot (int slot) const noexcept { return slot >= 0 && slot < targetCount; }
    [[nodiscard]] bool hasAudioSource (int slot) const noexcept { return isValidSlot (slot) && targets[(size_t) slot].audioSource != 0; }
    [[nodiscard]] float sourceSample (int channel, int sample) const noexcept;
    [[nodiscard]] float legalValue (const ModulationTarget& target, float normalised) const noexcept;

    bool copySlotSettings() noexcept;
    void renderLfos (int n, int restartSample, bool retrigger, const TransportState& transport) noexcept;
    void smoothFourLfos (int m, const float (*values)[Lfo::chunkLength], float (*previousOutputs)[Lfo::chunkLength]) noexcept;
    void renderEnvelopes (int n, int restartSample, bool retrigger, const TransportState& transport) noexcept;
    void renderFollowers (const float* left, const float* right, int n, bool pitchInUse) noexcept;
    void renderMacro (int n) noexcept;
    void applyLfoDepths (int n) noexcept;
    void sanitiseSources (int n) noexcept;
    void updateScopes (int n) noexcept;
    void updateLiveValues (int n) noexcept;
    void cacheChannelPointers() noexcept;

    std::array<std::array<BoundValue, numLfoParams>, numLfos> lfoParams {};
    std::array<std::array<BoundValue, numEnvParams>, numEnvelopes> envParams {};
    std::array<BoundValue, numFollowerParams> followerParams {};
    BoundValue macroParam;

    float macroValue = 0.0f;
    float macroCoefficient = 0.0f;
    bool macroSnap = true;

    std::array<ModulationTarget, maxTargets> targets;
    int targetCount = 0;
    std::array<int, numControlSlots> controlSlots;

    bool wasPlaying = false;
    double sampleRate = 44100.0;

    juce::AudioBuffer<float> sourceBuffer;
    std::array<const float*, ModulationSource::count> channels {};
    int bufferLength = 0;
    int lastBlockLength = 0;
    std::array<float, ModulationSource::count> blockSourceValues {};   // last block's last values

    std::array<std::atomic<float>, ModulationSource::count> lastValues;
    std::array<std::array<std::atomic<float>, scopeLength>, ModulationSource::count> scopeRings;
    std::array<std::atomic<uint64_t>, ModulationSource::count> scopePositions;
    int scopeDecimation = 110;
    int scopeCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationEngine)
};
