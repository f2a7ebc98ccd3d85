/*
 * Renders modulation sources (LFOs, envelopes, input volume, input pitch and a macro knob) into
 * one channel each per block, then maps those channels onto registered parameter slots. Slots come
 * from addTarget, and bindParameters supplies the controls the renderers read. processBlock first
 * copies the slot settings, then renders, sanitises and depth-scales the sources, and finally
 * publishes values for scopes and displays. A control that is itself modulated uses the sources'
 * last values from the previous block, so sources can drive each other without a circular
 * dependency; LFO depth is the exception and follows the current block sample by sample. Edits
 * arrive through atomics and take effect when the next block copies them.
 */
#include "modulation/ModulationEngine.h"
#include "modulation/ModulationParameters.h"
#include "common/DspGuards.h"
#include "common/OutsideText.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maxPreparedBlock = 65536;   // longer host blocks grow the buffer when they come

// Entries of the control-slot table.
constexpr int lfoRateEntry = 0;
constexpr int lfoDepthEntry = 4;
constexpr int envRateEntry = 8;
constexpr int lfoBlockEntry = 12;         // + 5 x LFO: Phase, Skew, Smooth, Fade, Division
constexpr int envDivisionEntry = 32;
// The groups lie back to back: 12 + 5 x 4 LFOs ends at 32, 4 envelope divisions end at 36, and the
// 6 follower entries run from 36 to 41. A new per-LFO control shifts each start after
// lfoBlockEntry.
constexpr int followerEntry = 36;         // inVolFloor .. inPitchSmooth

constexpr int lfoPhaseOffset = 0, lfoSkewOffset = 1, lfoSmoothOffset = 2, lfoFadeOffset = 3, lfoDivisionOffset = 4;

// Rows of lfoParams / envParams.
enum LfoParam { lfoShape, lfoRate, lfoSync, lfoDivision, lfoDepth, lfoPhase, lfoSmooth, lfoSkew, lfoFade, lfoTrig, lfoBipolar };
// The numbers index envParams, which bindParameters fills in the order of envParamSuffixes;
// LfoParam relies on lfoParamSuffixes in the same way. Reordering one side alone makes the
// renderers read the wrong control.
enum EnvParam { envRate, envSync, envDivision, envTrig };
// Used both as an index into followerParams and as the distance from followerEntry in the slot
// table, so this order must equal that of followerParamIds.
enum FollowerParam { volFloor, volAttack, volRelease, pitchLow, pitchHigh, pitchSmooth };

// NaN fails both comparisons and comes out unchanged, so values from outside need finiteOr before
// or after this.
[[nodiscard]] inline float clamp01 (float x) noexcept
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

using DspGuards::finiteOr;

// A null pointer and a non-finite value both give the fallback, so a control without a parameter
// still reads as something usable. Relaxed order is enough because the value stands alone and
// announces no other data.
[[nodiscard]] inline float readOr (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? finiteOr (value->load (std::memory_order_relaxed), fallback) : fallback;
}

/** Nearest integer, halves to even (the default rounding mode); non-finite reads as 0. */
[[nodiscard]] inline int roundHalfToEven (float x) noexcept
{
    if (! std::isfinite (x))
        return 0;
    // The limit keeps the cast to int within range. Halves go to the even neighbour: 2.5 gives 2
    // and 3.5 gives 4.
    return (int) std::nearbyint (juce::jlimit (-1.0e6f, 1.0e6f, x));
}

// The result is used directly as an array index. A negative number becomes 0 (NONE), and one past
// the end becomes the last source rather than NONE.
[[nodiscard]] inline int clampSource (int source) noexcept
{
    return juce::jlimit (0, ModulationSource::count - 1, source);
}

[[nodiscard]] inline bool isValidKind (int kind) noexcept
{
    return kind >= 0 && kind < numRangeKinds;
}

/** An end of the range glides from its own position toward its target as v rises. */
[[nodiscard]] inline float glide (float end, float target, float v) noexcept
{
    // With end 0.2 and target 0.8, v = 0 stays at 0.2, v = 0.5 gives 0.5 and v = 1 reaches 0.8. A
    // target below the end works too and moves it down.
    return clamp01 (end + (target - end) * v);
}

[[nodiscard]] inline float oriented (float v, bool inverted) noexcept
{
    return inverted ? 1.0f - v : v;
}

// The comparison is exact, and -1 marks an unknown name. That keeps it apart from index 0, so the
// caller decides what an unknown name means.
[[nodiscard]] int sourceIndexOf (const juce::String& name) noexcept
{
    for (int k = 0; k < ModulationSource::count; ++k)
        if (name == modulationSourceNames[(size_t) k])
            return k;
    return -1;
}

// getDefaultValue is normalised to 0..1, whereas the raw parameter values are in the parameter's
// own units, so the default is converted to match.
[[nodiscard]] float plainDefaultOf (const juce::RangedAudioParameter* parameter) noexcept
{
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getDefaultValue()) : 0.0f;
}

// For an id the state does not know, the pointer is null and the default 0, so the control reads
// 0.
ModulationEngine::BoundValue bind (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return { state.getRawParameterValue (id), plainDefaultOf (state.getParameter (id)) };
}

std::unique_ptr<juce::XmlElement> writeEnvelope (const EnvelopeShape& envelope, int index)
{
    auto element = std::make_unique<juce::XmlElement> ("Envelope");
    // The index, not the position in the file, decides which envelope gets the points back in
    // readState.
    element->setAttribute ("index", index);
    for (const auto& point : envelope.copyPoints())
    {
        auto* node = element->createNewChildElement ("Node");
        // Widened to double, which the XML writes with round-trip precision: reads back exactly.
        node->setAttribute ("x", (double) point.x);
        node->setAttribute ("y", (double) point.y);
        node->setAttribute ("cx", (double) point.cx);
        node->setAttribute ("cy", (double) point.cy);
    }
    return element;
}

// Replaces the envelope's points in every case: a missing element, or one with fewer than two
// nodes, brings the default shape instead of leaving the earlier one in place.
void readEnvelope (EnvelopeShape& envelope, const juce::XmlElement* element)
{
    if (element == nullptr)
    {
        envelope.setPoints (EnvelopeShape::defaultPoints());
        return;
    }

    const auto coordinate = [] (const juce::XmlElement& node, const char* name)
    {
        // A non-finite text (or a double beyond float range) reads as 0, like a missing one.
        return fx::floatOr (fx::doubleAttribute (node, name, 0.0), 0.0f);
    };

    std::vector<EnvelopePoint> points;
    for (const auto* node : element->getChildIterator())
    {
        if (node->getTagName() != "Node")
            continue;
        points.push_back ({ coordinate (*node, "x"), coordinate (*node, "y"),
                            coordinate (*node, "cx"), coordinate (*node, "cy") });
        // Only the first points count; a huge element must not make a huge list.
        if ((int) points.size() >= EnvelopeShape::maxPoints)
            break;
    }

    envelope.setPoints (points.size() < 2 ? EnvelopeShape::defaultPoints() : std::move (points));
}
} // namespace

//==============================================================================
const std::array<const char*, ModulationEngine::numLfoParams> ModulationEngine::lfoParamSuffixes {
    "Shape", "Rate", "Sync", "Division", "Depth", "Phase", "Smooth", "Skew", "Fade", "Trig", "Bipolar"
};

const std::array<const char*, ModulationEngine::numEnvParams> ModulationEngine::envParamSuffixes {
    "Rate", "Sync", "Division", "Trig"
};

const std::array<const char*, ModulationEngine::numFollowerParams> ModulationEngine::followerParamIds {
    "inVolFloor", "inVolAttack", "inVolRelease", "inPitchLow", "inPitchHigh", "inPitchSmooth"
};

// Maps each modulatable control of the LFOs, envelopes and followers to its parameter id.
// addTarget compares new ids with this table to learn whether a target is also a control of the
// engine.
const std::array<juce::String, ModulationEngine::numControlSlots>& ModulationEngine::controlSlotIds()
{
    // Built once, at the first call. Building it allocates strings, so the audio path works with
    // the slot numbers in controlSlots and does not come here.
    static const auto ids = []
    {
        std::array<juce::String, numControlSlots> table;
        for (int i = 0; i < 4; ++i)
        {
            const juce::String lfo = "lfo" + juce::String (i + 1);
            const juce::String env = "env" + juce::String (i + 1);
            table[(size_t) (lfoRateEntry + i)] = lfo + "Rate";
            table[(size_t) (lfoDepthEntry + i)] = lfo + "Depth";
            table[(size_t) (envRateEntry + i)] = env + "Rate";
            // For the second LFO, i = 1, the five entries start at 12 + 5 = 17 with "lfo2Phase"
            // and end at 21 with "lfo2Division".
            table[(size_t) (lfoBlockEntry + 5 * i + lfoPhaseOffset)] = lfo + "Phase";
            table[(size_t) (lfoBlockEntry + 5 * i + lfoSkewOffset)] = lfo + "Skew";
            table[(size_t) (lfoBlockEntry + 5 * i + lfoSmoothOffset)] = lfo + "Smooth";
            table[(size_t) (lfoBlockEntry + 5 * i + lfoFadeOffset)] = lfo + "Fade";
            table[(size_t) (lfoBlockEntry + 5 * i + lfoDivisionOffset)] = lfo + "Division";
            table[(size_t) (envDivisionEntry + i)] = env + "Division";
        }
        for (int f = 0; f < numFollowerParams; ++f)
            table[(size_t) (followerEntry + f)] = followerParamIds[(size_t) f];
        return table;
    }();
    return ids;
}

float ModulationEngine::BoundValue::read() const noexcept
{
    return readOr (value, defaultValue);
}

//==============================================================================
ModulationEngine::ModulationEngine()
{
    // A different seed for each LFO gives their random shapes different sequences.
    for (int i = 0; i < numLfos; ++i)
        lfos[(size_t) i].setSeed (i);

    // -1 means the control has no slot; addTarget fills in the number when a matching id is
    // registered.
    controlSlots.fill (-1);

    for (auto& value : lastValues)
        value.store (0.0f, std::memory_order_relaxed);
    for (auto& row : scopeRings)
        for (auto& entry : row)
            entry.store (0.0f, std::memory_order_relaxed);
    for (auto& position : scopePositions)
        position.store (0, std::memory_order_relaxed);
}

// Looks up the parameters by name once, so that rendering a block needs no string work. The stored
// pointers belong to the state, which must therefore outlive their use here.
void ModulationEngine::bindParameters (juce::AudioProcessorValueTreeState& state)
{
    for (int i = 0; i < numLfos; ++i)
        for (int p = 0; p < numLfoParams; ++p)
            lfoParams[(size_t) i][(size_t) p] = bind (state, lfoParamId (i, lfoParamSuffixes[(size_t) p]));

    for (int j = 0; j < numEnvelopes; ++j)
        for (int p = 0; p < numEnvParams; ++p)
            envParams[(size_t) j][(size_t) p] = bind (state, "env" + juce::String (j + 1) + envParamSuffixes[(size_t) p]);

    for (int f = 0; f < numFollowerParams; ++f)
        followerParams[(size_t) f] = bind (state, followerParamIds[(size_t) f]);

    macroParam = bind (state, "macro");
}

// Registers a parameter as a modulation target and returns its slot number, or -1 when the table
// is full or the parameter does not exist. Slots are numbered in order of registration.
// Registering an id twice takes two slots: findTarget returns the first, and the control table
// points at the latest.
int ModulationEngine::addTarget (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    if (targetCount >= maxTargets)
        return -1;

    auto* parameter = state.getParameter (id);
    auto* raw = state.getRawParameterValue (id);
    // A slot without its parameter could never be evaluated; the processor registers none.
    if (parameter == nullptr || raw == nullptr)
        return -1;

    const int slot = targetCount;
    auto& target = targets[(size_t) slot];
    target.paramId = id;
    target.parameter = parameter;
    target.rawValue = raw;
    // Points at the range inside the parameter itself, so it stays valid as long as the parameter
    // does.
    target.range = &parameter->getNormalisableRange();
    target.defaultValue = plainDefaultOf (parameter);
    // The companion parameters are optional. Where one is missing, copySlotSettings falls back to
    // 1 for the window's end, 0 for the start's glide target and 1 for the end's glide target.
    target.endRawValue = state.getRawParameterValue ("modEnd_" + id);
    target.endParameter = state.getParameter ("modEnd_" + id);
    target.rangeStartRawValue = state.getRawParameterValue ("modRangeStart_" + id);
    target.rangeEndRawValue = state.getRawParameterValue ("modRangeEnd_" + id);

    // A target that is also a control of a source, such as "lfo1Rate", is noted here. This is how
    // the renderers find the slot that modulates their own controls.
    const auto& ids = controlSlotIds();
    for (int entry = 0; entry < numControlSlots; ++entry)
        if (ids[(size_t) entry] == id)
            controlSlots[(size_t) entry] = slot;

    // The count rises only once the slot is filled, so a refused registration uses up no number.
    targetCount = slot + 1;
    return slot;
}

// A linear search with string comparisons, meant for setup and state loading; per-block code works
// with slot numbers.
int ModulationEngine::findTarget (const juce::String& id) const noexcept
{
    for (int slot = 0; slot < targetCount; ++slot)
        if (targets[(size_t) slot].paramId == id)
            return slot;
    return -1;
}

const juce::String& ModulationEngine::getTargetId (int slot) const noexcept
{
    // A static string, so that the reference returned for an invalid slot remains valid after the
    // call.
    static const juce::String none;
    return isValidSlot (slot) ? targets[(size_t) slot].paramId : none;
}

int ModulationEngine::getControlSlot (int index) const noexcept
{
    return index >= 0 && index < numControlSlots ? controlSlots[(size_t) index] : -1;
}

//==============================================================================
void ModulationEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = DspGuards::sanitisedSampleRate (newSampleRate);

    for (auto& lfo : lfos)
        lfo.prepare (sampleRate);
    for (auto& envelope : envelopes)
        envelope.prepare (sampleRate);

    inputVolume.prepare (sampleRate);
    pitchFollower.prepare (sampleRate);

    // One-pole smoothing with a time constant of 20 ms. At 48000 Hz that is 960 samples: the
    // coefficient is about 0.99896, and about 37 % of a jump remains after 960 samples.
    macroCoefficient = (float) std::exp (-1.0 / (0.02 * sampleRate));
    macroSnap = true;

    // At least one sample, so that the channel pointers are usable even when the host announces a
    // block size of 0.
    sourceBuffer.setSize (ModulationSource::count, juce::jlimit (1, maxPreparedBlock, maximumBlockSize));
    sourceBuffer.clear();
    // setSize may move the sample memory, so the cached pointers have to be taken again after it.
    cacheChannelPointers();

    // Zero means that no block has been rendered yet: isModulated then returns false and
    // currentValue reads the knob.
    lastBlockLength = 0;
    scopeCounter = 0;
    // About 400 scope points per second at any rate: 48000 Hz keeps one sample in 120, 44100 Hz
    // one in 110.
    scopeDecimation = std::max (1, (int) (sampleRate / 400.0));
}

// The pointers lead into sourceBuffer and go stale when it is resized, so each setSize needs this
// call after it. With too few channels the length becomes 0, which sourceSample answers with
// silence.
void ModulationEngine::cacheChannelPointers() noexcept
{
    bufferLength = sourceBuffer.getNumChannels() >= ModulationSource::count ? sourceBuffer.getNumSamples() : 0;
    for (int k = 0; k < ModulationSource::count; ++k)
        channels[(size_t) k] = bufferLength > 0 ? sourceBuffer.getReadPointer (k) : nullptr;
}

void ModulationEngine::resetInputFollowers() noexcept
{
    inputVolume.reset();
    pitchFollower.reset();
}

// Renders one block of all sources; the slot values of this block can be read through valueAt
// afterwards. The order of the steps matters: settings and previous source values first, because
// the renderers read both, and the published values last, because they are read from the finished
// channels.
void ModulationEngine::processBlock (const float* inputLeft, const float* inputRight, int n,
                                     bool freezePressed, const TransportState& transport) noexcept
{
    if (n <= 0)
        return;

    if (bufferLength < n)
    {
        // Only a block longer than the prepared one gets here: the one allocation of the block.
        sourceBuffer.setSize (ModulationSource::count, n, false, true, false);
        cacheChannelPointers();
    }

    // A freeze press restarts at the first sample of the block; -1 tells the renderers that there
    // is no restart.
    const int restartSample = freezePressed ? 0 : -1;
    const bool retrigger = (transport.playing && ! wasPlaying) || retriggerRequest.exchange (false);
    // Remembered so that only the change from stopped to playing counts as a start, not every
    // block that plays.
    wasPlaying = transport.playing;

    // Must come before the renderers, which look at the copied sources and ranges when a control
    // of theirs is modulated.
    const bool pitchInUse = copySlotSettings();

    // The values that drive modulated controls in this block are the sources' last samples of the
    // previous one. An LFO can thus modulate its own rate, and the result does not depend on which
    // source is rendered first. Entry 0 belongs to NONE and stays 0.
    blockSourceValues[0] = 0.0f;
    for (int k = 1; k < ModulationSource::count; ++k)
        blockSourceValues[(size_t) k] = lastValues[(size_t) k].load (std::memory_order_relaxed);

    // Channel 0 (NONE) is silence; it also stands in for a missing input channel.
    juce::FloatVectorOperations::clear (sourceBuffer.getWritePointer (ModulationSource::none), n);

    renderLfos (n, restartSample, retrigger, transport);
    renderEnvelopes (n, restartSample, retrigger, transport);
    renderFollowers (inputLeft, inputRight, n, pitchInUse);
    renderMacro (n);
    sanitiseSources (n);
    // Runs once every channel is rendered and sanitised, because a depth may follow any source,
    // including envelopes and the macro, which are rendered after the LFOs.
    applyLfoDepths (n);

    // Both this length and the last values below are set after the depth scaling, so the next
    // block's controls are driven by the same signal that the targets receive.
    lastBlockLength = n;
    for (int k = 1; k < ModulationSource::count; ++k)
        lastValues[(size_t) k].store (channels[(size_t) k][n - 1], std::memory_order_relaxed);

    updateScopes (n);
    updateLiveValues (n);
}

// Copies the settings that other threads may edit into plain fields, so that a slot keeps one set
// of sources and ends for the whole block. Returns whether a slot uses the input pitch as main or
// range source, which lets renderFollowers leave the pitch follower disabled otherwise.
bool ModulationEngine::copySlotSettings() noexcept
{
    bool pitchInUse = false;

    for (int slot = 0; slot < targetCount; ++slot)
    {
        auto& t = targets[(size_t) slot];
        t.audioSource = clampSource (t.source.load());
        t.audioInvert = t.invert.load();

        const int both = clampSource (t.rangeSources[(int) RangeKind::range].load());
        if (both != 0)
        {
            // A range source overrides single-end sources that a stored state may also carry.
            t.lowSource = t.highSource = both;
            t.lowInvert = t.highInvert = t.rangeInverts[(int) RangeKind::range].load();
        }
        else
        {
            // Without a common range source each end has its own source and inversion; 0 leaves
            // that end where its parameter puts it.
            t.lowSource = clampSource (t.rangeSources[(int) RangeKind::rangeStart].load());
            t.lowInvert = t.rangeInverts[(int) RangeKind::rangeStart].load();
            t.highSource = clampSource (t.rangeSources[(int) RangeKind::rangeEnd].load());
            t.highInvert = t.rangeInverts[(int) RangeKind::rangeEnd].load();
        }

        // The ends are refreshed only for slots with a main source; for the others currentValue
        // reads the parameter directly, so the conversions would be wasted.
        if (t.audioSource != 0)
        {
            // Non-finite stored values read as the defaults before anything clamps them (a clamp
            // lets NaN through).
            const float raw = readOr (t.rawValue, t.defaultValue);
            // The knob is in the parameter's own units and is first snapped to a legal value, then
            // normalised: on a linear range of 0 to 100, a knob at 25 gives a low end of 0.25. The
            // three other positions are used as 0..1 values directly.
            t.low = t.range != nullptr ? clamp01 (t.range->convertTo0to1 (t.range->snapToLegalValue (raw))) : clamp01 (raw);
            // Checked again after the conversion, because clamp01 would pass on a NaN that the
            // range produced.
            t.low = finiteOr (t.low, 0.0f);
            t.high = clamp01 (readOr (t.endRawValue, 1.0f));
            t.lowTarget = clamp01 (readOr (t.rangeStartRawValue, 0.0f));
            t.highTarget = clamp01 (readOr (t.rangeEndRawValue, 1.0f));
        }

        const int pitch = ModulationSource::inputPitch;
        pitchInUse = pitchInUse || t.audioSource == pitch || t.lowSource == pitch || t.highSource == pitch;
    }

    return pitchInUse;
}

// Works in two passes: first every LFO gets its settings for the block through beginBlock, then
// all four are rendered together in chunks. The settings stay constant within the block, apart
// from a modulated depth, which applyLfoDepths handles afterwards.
void ModulationEngine::renderLfos (int n, int restartSample, bool retrigger, const TransportState& transport) noexcept
{
    const float* v = blockSourceValues.data();

    for (int i = 0; i < numLfos; ++i)
    {
        const auto& p = lfoParams[(size_t) i];
        // First of the five consecutive table entries of this LFO; the offsets below are added to
        // it.
        const int block = lfoBlockEntry + 5 * i;

        LfoBlockSettings s;
        s.shape = roundHalfToEven (p[lfoShape].read());
        s.sync = p[lfoSync].read() > 0.5f;
        s.trigMode = roundHalfToEven (p[lfoTrig].read());
        s.bipolar = p[lfoBipolar].read() > 0.5f;

        // May be -1 when the rate was not registered as a target, so hasAudioSource is asked
        // before the number is used as an index. The phase slot further down follows the same
        // pattern.
        const int rateSlot = controlSlots[(size_t) (lfoRateEntry + i)];
        s.rate = hasAudioSource (rateSlot)
                     ? controlValueFrom (rateSlot, v[targets[(size_t) rateSlot].audioSource], v)
                     : p[lfoRate].read();

        // The modulated value is already in list positions, so it is only rounded and limited to
        // 0..20.
        s.division = modulatedControlIndex (controlSlots[(size_t) (block + lfoDivisionOffset)], p[lfoDivision].read(),
                                            Lfo::numDivisions);
        // A modulated depth is applied per sample afterwards, so the LFO renders at full depth.
        s.depth = hasAudioSource (controlSlots[(size_t) (lfoDepthEntry + i)]) ? 1.0f : p[lfoDepth].read();

        const int phaseSlot = controlSlots[(size_t) (block + lfoPhaseOffset)];
        s.phase = hasAudioSource (phaseSlot)
                      ? controlValueFrom (phaseSlot, v[targets[(size_t) phaseSlot].audioSource], v)
                      : p[lfoPhase].read();

        s.smooth = modulatedControl (controlSlots[(size_t) (block + lfoSmoothOffset)], p[lfoSmooth].read());
        s.skew = modulatedControl (controlSlots[(size_t) (block + lfoSkewOffset)], p[lfoSkew].read());
        s.fade = modulatedControl (controlSlots[(size_t) (block + lfoFadeOffset)], p[lfoFade].read());

        // Has to run before the chunks below, since it sets the depth ramp and the parameters that
        // renderChunk and writeChunk use.
        lfos[(size_t) i].beginBlock (s, transport, retrigger);
    }

    // What Lfo::process does for one LFO, for all four side by side: the output smoothing of each
    // is a chain of dependent divisions, and four independent chains overlap.
    constexpr int chunk = Lfo::chunkLength;
    for (int start = 0; start < n; start += chunk)
    {
        // The last chunk may be shorter: 300 samples are rendered as 128, 128 and 44.
        const int m = std::min (chunk, n - start);
        // Fixed-size arrays on the stack, 4 x 128 floats each, so a block of any length needs no
        // allocation here.
        float gains[numLfos][chunk], previousOutputs[numLfos][chunk], values[numLfos][chunk];
        bool smoothing[numLfos];

        for (int i = 0; i < numLfos; ++i)
            smoothing[i] = lfos[(size_t) i].renderChunk (start, m, restartSample, gains[i], previousOutputs[i], values[i]);

        // renderChunk returns false for CHAOS, whose outputs are already finished. As soon as one
        // LFO does so, the others are smoothed one at a time and that one is left alone; smoothing
        // it would read values it did not deliver.
        if (smoothing[0] && smoothing[1] && smoothing[2] && smoothing[3])
        {
            smoothFourLfos (m, values, previousOutputs);
        }
        else
        {
            for (int i = 0; i < numLfos; ++i)
                if (smoothing[i])
                    Lfo::smoothChunk (lfos[(size_t) i].outputRamp, lfos[(size_t) i].output, values[i], previousOutputs[i], m);
        }

        for (int i = 0; i < numLfos; ++i)
            lfos[(size_t) i].writeChunk (sourceBuffer.getWritePointer (ModulationSource::lfo1 + i) + start, m, gains[i],
                                         previousOutputs[i]);
    }
}

// Takes the place of four calls of Lfo::smoothChunk and has to give the same results, so a change
// to the smoothing there belongs here too. The ramps and outputs are worked on as copies and
// written back at the end.
void ModulationEngine::smoothFourLfos (int m, const float (*values)[Lfo::chunkLength],
                                       float (*previousOutputs)[Lfo::chunkLength]) noexcept
{
    static_assert (numLfos == 4, "one local ramp per LFO below");

    // Lfo::smoothChunk, four at once on locals (named, so that they stay in registers).
    auto r0 = lfos[0].outputRamp, r1 = lfos[1].outputRamp, r2 = lfos[2].outputRamp, r3 = lfos[3].outputRamp;
    auto o0 = lfos[0].output, o1 = lfos[1].output, o2 = lfos[2].output, o3 = lfos[3].output;

    const auto step = [] (Lfo::OutputRamp& ramp, float& out, float value, float& previous)
    {
        // The output is stored before the ramp moves, so each written value lags by one sample.
        // With a ramp of 4 steps from 0 towards a constant 1, the stored values are 0, 0.25, 0.5,
        // 0.75 and then 1.
        previous = out;
        // A changed value restarts the ramp at full length from the current position, which costs
        // one division; an unchanged value lets the running ramp continue.
        ramp.setTargetValue (value);
        out = juce::jlimit (0.0f, 1.0f, ramp.getNextValue());
    };

    for (int j = 0; j < m; ++j)
    {
        step (r0, o0, values[0][j], previousOutputs[0][j]);
        step (r1, o1, values[1][j], previousOutputs[1][j]);
        step (r2, o2, values[2][j], previousOutputs[2][j]);
        step (r3, o3, values[3][j], previousOutputs[3][j]);
    }

    // The next chunk continues from these, whether it comes through here or through the one-by-one
    // path; without the write-back the ramps would start again from their old state at each chunk.
    lfos[0].outputRamp = r0;
    lfos[1].outputRamp = r1;
    lfos[2].outputRamp = r2;
    lfos[3].outputRamp = r3;
    lfos[0].output = o0;
    lfos[1].output = o1;
    lfos[2].output = o2;
    lfos[3].output = o3;
}

// Each envelope renders the whole block straight into its own channel. Its rate and division may
// be modulated and, like the LFO settings, are then taken from the previous block's values and
// held for the block.
void ModulationEngine::renderEnvelopes (int n, int restartSample, bool retrigger, const TransportState& transport) noexcept
{
    const float* v = blockSourceValues.data();

    for (int j = 0; j < numEnvelopes; ++j)
    {
        const auto& p = envParams[(size_t) j];

        EnvelopeBlockSettings s;
        // Checked with hasAudioSource before it is used as an index, as the control may have no
        // slot.
        const int rateSlot = controlSlots[(size_t) (envRateEntry + j)];
        s.rate = hasAudioSource (rateSlot)
                     ? controlValueFrom (rateSlot, v[targets[(size_t) rateSlot].audioSource], v)
                     : p[envRate].read();
        s.sync = p[envSync].read() > 0.5f;
        s.division = modulatedControlIndex (controlSlots[(size_t) (envDivisionEntry + j)], p[envDivision].read(),
                                            EnvelopeShape::numDivisions);
        s.trigMode = roundHalfToEven (p[envTrig].read());

        envelopes[(size_t) j].process (sourceBuffer.getWritePointer (ModulationSource::env1 + j), n, s, transport,
                                       restartSample, retrigger);
    }
}

void ModulationEngine::renderFollowers (const float* left, const float* right, int n, bool pitchInUse) noexcept
{
    // A missing channel is replaced by the other one. If both are missing, channel 0 stands in,
    // which is silent only because processBlock cleared it before calling this.
    if (left == nullptr)
        left = right;
    if (left == nullptr)
        left = channels[ModulationSource::none];
    if (right == nullptr)
        right = left;

    // Reads a follower control with its modulation applied. Table entry and parameter have the
    // same number, which is why each call passes one name twice.
    const auto control = [this] (int entry, int param)
    {
        return modulatedControl (controlSlots[(size_t) (followerEntry + entry)], followerParams[(size_t) param].read());
    };

    inputVolume.process (left, right, n, control (volFloor, volFloor), control (volAttack, volAttack),
                         control (volRelease, volRelease), sourceBuffer.getWritePointer (ModulationSource::inputVolume));

    // Set before process is called below. Pitch following is on while the editor or the orbit asks
    // for it, or while a slot uses the pitch as a source.
    pitchFollower.enabled = keepPitchForEditor.load (std::memory_order_relaxed)
                            || keepPitchForOrbit.load (std::memory_order_relaxed) || pitchInUse;

    PitchFollowerSettings settings;
    settings.low = control (pitchLow, pitchLow);
    settings.high = control (pitchHigh, pitchHigh);
    settings.smooth = control (pitchSmooth, pitchSmooth);
    pitchFollower.process (left, right, n, settings, sourceBuffer.getWritePointer (ModulationSource::inputPitch));
}

void ModulationEngine::renderMacro (int n) noexcept
{
    // Read once, so the knob holds still for the block and the glide below heads for one fixed
    // target.
    const float target = clamp01 (macroParam.read());
    if (macroSnap)
    {
        // The first block after prepare starts at the knob, without a glide from 0.
        macroValue = target;
        macroSnap = false;
    }

    float* out = sourceBuffer.getWritePointer (ModulationSource::macro);
    int m = 0;
    for (; m < n; ++m)
    {
        // Each step keeps a fixed share of the remaining distance. Float rounding eventually makes
        // a step return the same value, and the loop can stop there. The sign is compared as well
        // because -0 and +0 are equal but have different bits.
        const float next = target + (macroValue - target) * macroCoefficient;
        // Once a step leaves the value where it was, every later step does the same (the knob
        // holds still within a block): the rest of the block is that value.
        if (next == macroValue && std::signbit (next) == std::signbit (macroValue))
            break;
        macroValue = next;
        out[m] = macroValue;
    }
    // Fills what the loop left over; when the loop ran to the end, this range is empty.
    std::fill (out + m, out + n, macroValue);
}

void ModulationEngine::sanitiseSources (int n) noexcept
{
    // One bad value from a source must not reach every target it drives.
    for (int k = 1; k < ModulationSource::count; ++k)
    {
        // Cleaned in place before the depths are applied and the last values stored, so that a bad
        // sample does not enter the next block's controls either. Channel 0 is skipped because
        // processBlock has just cleared it.
        float* out = sourceBuffer.getWritePointer (k);
        // x - x is 0 exactly for finite x and NaN for infinities and NaN; unlike std::isfinite,
        // the compare vectorises.
        for (int m = 0; m < n; ++m)
            out[m] = out[m] - out[m] == 0.0f ? out[m] : 0.0f;
    }
}

// Scales each LFO whose depth is modulated, sample by sample and in place; renderLfos rendered
// these at full depth. The LFOs are handled in ascending order, so a depth driven by an earlier
// LFO sees that channel already scaled, while one driven by a later LFO sees it unscaled if its
// own depth is modulated.
void ModulationEngine::applyLfoDepths (int n) noexcept
{
    for (int i = 0; i < numLfos; ++i)
    {
        const int slot = controlSlots[(size_t) (lfoDepthEntry + i)];
        if (! hasAudioSource (slot))
            continue;

        // valueAt (slot, m) for the whole block, with the slot's channels looked up once.
        const auto& t = targets[(size_t) slot];
        // Looking the channels up once keeps the index checks out of the sample loop. A null
        // pointer for an end means that it does not move.
        const float* mainValues = channels[(size_t) clampSource (t.audioSource)];
        const float* lowValues = t.lowSource != 0 ? channels[(size_t) clampSource (t.lowSource)] : nullptr;
        const float* highValues = t.highSource != 0 ? channels[(size_t) clampSource (t.highSource)] : nullptr;

        const bool bipolar = lfos[(size_t) i].bipolar;
        float* out = sourceBuffer.getWritePointer (ModulationSource::lfo1 + i);
        for (int m = 0; m < n; ++m)
        {
            // The depth is read first: a depth driven by the LFO itself sees the unscaled value.
            float lo = t.low, hi = t.high;
            if (lowValues != nullptr)
                lo = glide (lo, t.lowTarget, oriented (lowValues[m], t.lowInvert));
            if (highValues != nullptr)
                hi = glide (hi, t.highTarget, oriented (highValues[m], t.highInvert));
            const float x = oriented (mainValues[m], t.audioInvert);
            const float d = legalValue (t, clamp01 (lo + (hi - lo) * x));
            // Bipolar shrinks the swing around 0.5, unipolar shrinks it towards 0: a value of 0.9
            // at depth 0.5 becomes 0.7 or 0.45. For this, d has to be the depth in its own units,
            // hence legalValue.
            out[m] = bipolar ? (out[m] - 0.5f) * d + 0.5f : out[m] * d;
        }
    }
}

void ModulationEngine::updateScopes (int n) noexcept
{
    // Jump straight to the samples that feed the scopes: one in every scopeDecimation, counted
    // on from the previous block.
    int lastWritten = -1;
    // scopeCounter holds the samples passed since the last stored point. With a decimation of 120,
    // a counter of 0 and 256 samples, points are taken at 119 and 239 and 16 samples are left
    // over; the next block then starts at 103, again 120 samples after the last point.
    for (int m = std::max (0, scopeDecimation - 1 - scopeCounter); m < n; m += scopeDecimation)
    {
        lastWritten = m;
        for (int k = 1; k < ModulationSource::count; ++k)
        {
            auto& position = scopePositions[(size_t) k];
            const uint64_t p = position.load (std::memory_order_relaxed);
            // The mask replaces a modulo and works only while scopeLength is a power of two.
            scopeRings[(size_t) k][(size_t) (p & (scopeLength - 1))].store (channels[(size_t) k][m], std::memory_order_relaxed);
            // The position is raised after the entry is written, with release order, so a reader
            // that acquires the new position also sees the entry. Load and store may be separate
            // because only the audio side writes it.
            position.store (p + 1, std::memory_order_release);
        }
    }

    // If no point fell into this block, its whole length is added, so blocks shorter than the
    // decimation still add up to a regular spacing.
    scopeCounter = lastWritten >= 0 ? n - 1 - lastWritten : scopeCounter + n;
}

// Publishes each slot's position and window at the last sample of the block, normalised to 0..1.
// Real positions cannot be negative, so -1 marks a slot without a main source.
void ModulationEngine::updateLiveValues (int n) noexcept
{
    const int last = n - 1;
    for (int slot = 0; slot < targetCount; ++slot)
    {
        auto& t = targets[(size_t) slot];
        if (t.audioSource == 0)
        {
            t.liveValue.store (-1.0f, std::memory_order_relaxed);
            t.liveRangeStart.store (-1.0f, std::memory_order_relaxed);
            t.liveRangeEnd.store (-1.0f, std::memory_order_relaxed);
            continue;
        }

        const float lo = t.lowSource != 0 ? glide (t.low, t.lowTarget, oriented (sourceSample (t.lowSource, last), t.lowInvert)) : t.low;
        const float hi = t.highSource != 0 ? glide (t.high, t.highTarget, oriented (sourceSample (t.highSource, last), t.highInvert)) : t.high;
        t.liveValue.store (normalisedValueAt (slot, last), std::memory_order_relaxed);
        t.liveRangeStart.store (lo, std::memory_order_relaxed);
        t.liveRangeEnd.store (hi, std::memory_order_relaxed);
    }
}

//==============================================================================
float ModulationEngine::sourceSample (int channel, int sample) const noexcept
{
    if (bufferLength <= 0)
        return 0.0f;
    return channels[(size_t) clampSource (channel)][juce::jlimit (0, bufferLength - 1, sample)];
}

// Converts a 0..1 position to the parameter's own units and snaps it there, so that a stepped
// parameter receives only its steps. Without a range the limited position itself is returned.
float ModulationEngine::legalValue (const ModulationTarget& target, float normalised) const noexcept
{
    const float x = clamp01 (normalised);
    if (target.range == nullptr)
        return x;
    return target.range->snapToLegalValue (target.range->convertFrom0to1 (x));
}

// Looks at the source copied for audio, not at the one last set, so a new assignment counts from
// the next block on.
bool ModulationEngine::isModulated (int slot) const noexcept
{
    return isValidSlot (slot) && lastBlockLength > 0 && targets[(size_t) slot].audioSource != 0;
}

// Moves through the window from low to high as the source rises from 0 to 1: with low 0.2 and high
// 0.8 a source at 0.25 gives 0.35, and inverted 0.65. The window may also run downwards when low
// is above high. Modulated ends are moved first, at the same sample.
float ModulationEngine::normalisedValueAt (int slot, int sample) const noexcept
{
    if (! isValidSlot (slot))
        return 0.0f;

    const auto& t = targets[(size_t) slot];
    float lo = t.low, hi = t.high;
    if (t.lowSource != 0)
        lo = glide (lo, t.lowTarget, oriented (sourceSample (t.lowSource, sample), t.lowInvert));
    if (t.highSource != 0)
        hi = glide (hi, t.highTarget, oriented (sourceSample (t.highSource, sample), t.highInvert));

    const float x = oriented (sourceSample (t.audioSource, sample), t.audioInvert);
    return clamp01 (lo + (hi - lo) * x);
}

float ModulationEngine::valueAt (int slot, int sample) const noexcept
{
    if (! isValidSlot (slot))
        return 0.0f;
    return legalValue (targets[(size_t) slot], normalisedValueAt (slot, sample));
}

// The value at the end of the last block for a modulated slot, otherwise the knob, both in the
// parameter's units.
float ModulationEngine::currentValue (int slot) const noexcept
{
    if (! isValidSlot (slot))
        return 0.0f;
    if (isModulated (slot))
        return valueAt (slot, lastBlockLength - 1);
    const auto& t = targets[(size_t) slot];
    return readOr (t.rawValue, t.defaultValue);
}

// Same window calculation as normalisedValueAt, but with a single source value supplied by the
// caller, for settings needed before this block's channels exist. The range sources come from the
// values array, or from sample 0 of the channels when it is null. The result is in the parameter's
// own units.
float ModulationEngine::controlValueFrom (int slot, float sourceValue, const float* values) const noexcept
{
    if (! isValidSlot (slot))
        return 0.0f;

    const auto& t = targets[(size_t) slot];
    const auto rangeValue = [&] (int source)
    {
        return values != nullptr ? values[clampSource (source)] : sourceSample (source, 0);
    };

    float lo = t.low, hi = t.high;
    if (t.lowSource != 0)
        lo = glide (lo, t.lowTarget, oriented (rangeValue (t.lowSource), t.lowInvert));
    if (t.highSource != 0)
        hi = glide (hi, t.highTarget, oriented (rangeValue (t.highSource), t.highInvert));

    const float x = oriented (finiteOr (sourceValue, 0.0f), t.audioInvert);
    return legalValue (t, lo + (hi - lo) * x);
}

// base, the plain knob value, is returned unchanged when nothing modulates the control.
float ModulationEngine::modulatedControl (int slot, float base) const noexcept
{
    if (! hasAudioSource (slot))
        return base;
    const float* v = blockSourceValues.data();
    return controlValueFrom (slot, v[targets[(size_t) slot].audioSource], v);
}

// The result is a valid list index for any input: rounded, then limited to 0..count - 1, and 0
// when count is not positive.
int ModulationEngine::modulatedControlIndex (int slot, float base, int count) const noexcept
{
    return juce::jlimit (0, std::max (0, count - 1), roundHalfToEven (modulatedControl (slot, base)));
}

// Lets one controller value in 0..1 move the slot's window, by writing both the knob and its
// modEnd_ parameter. Returns false without touching them when the slot has no main source or lacks
// one of the two parameters.
bool ModulationEngine::applyRangeAmount (int slot, float amount) noexcept
{
    if (! isValidSlot (slot))
        return false;

    auto& t = targets[(size_t) slot];
    if (t.source.load() == 0 || t.parameter == nullptr || t.endParameter == nullptr)
        return false;

    float a = t.parameter->getValue();
    float b = t.endParameter->getValue();

    // Nobody moved either parameter since the last controller value: continue from the exact
    // values set then, not from what the parameters rounded them to.
    if (std::abs (a - t.amountStartReadBack) < 1.0e-6f && std::abs (b - t.amountEndReadBack) < 1.0e-6f)
    {
        a = t.amountStart;
        b = t.amountEnd;
    }

    // Equal ends carry no direction, so the last known one is kept. A window closed to zero width
    // thus opens again the same way round.
    if (a != b)
        t.amountDescending = a > b;

    const float width = clamp01 (finiteOr (amount, 0.0f));
    const float sign = t.amountDescending ? -1.0f : 1.0f;
    float knob, end;

    if (isRangeStartModulated (slot) || isRangeEndModulated (slot))
    {
        // The window keeps its centre; the controller sets its width.
        const float centre = (a + b) * 0.5f;
        // The widest half that still fits within 0..1 around the centre, times the controller.
        // Centre 0.3 and amount 0.5 give 0.15, so the window runs from 0.15 to 0.45, or from 0.45
        // to 0.15 when descending.
        const float half = std::min (1.0f - centre, centre) * width * sign;
        knob = centre - half;
        end = centre + half;
    }
    else
    {
        // The window keeps its width and direction; the controller slides it along the range.
        const float w = std::abs (b - a);
        // A window of width 0.4 has 0.6 of free travel, so amount 0.5 puts its lower edge at 0.3.
        // The knob then goes to 0.3 and the end to 0.7, or the other way round when descending.
        const float position = (1.0f - w) * width;
        knob = t.amountDescending ? w + position : position;
        end = t.amountDescending ? position : w + position;
    }

    knob = clamp01 (knob);
    end = clamp01 (end);
    t.parameter->setValueNotifyingHost (knob);
    t.endParameter->setValueNotifyingHost (end);
    t.amountStart = knob;
    t.amountEnd = end;
    // Read back after setting, since the parameter may have rounded the value; the next call
    // compares against these to detect a change from elsewhere.
    t.amountStartReadBack = t.parameter->getValue();
    t.amountEndReadBack = t.endParameter->getValue();
    return true;
}

//==============================================================================
void ModulationEngine::setSource (int slot, int newSource) noexcept
{
    if (! isValidSlot (slot))
        return;

    auto& t = targets[(size_t) slot];
    const int s = clampSource (newSource);
    // Removing the source also drops its inversion, so a source chosen later starts upright.
    if (s == 0)
        t.invert.store (false);
    t.source.store (s);
    ++changeCount;
}

void ModulationEngine::setInvert (int slot, bool on) noexcept
{
    if (! isValidSlot (slot))
        return;
    targets[(size_t) slot].invert.store (on);
    ++changeCount;
}

// Keeps the common range source and the two single-end sources mutually exclusive: choosing one
// kind clears the other, including its inversion. Choosing NONE clears just the given kind and
// leaves the rest alone.
void ModulationEngine::setRangeSource (int slot, int kind, int newSource) noexcept
{
    if (! isValidSlot (slot) || ! isValidKind (kind))
        return;

    auto& t = targets[(size_t) slot];
    const int s = clampSource (newSource);
    const int both = (int) RangeKind::range;

    if (s == 0)
    {
        t.rangeInverts[kind].store (false);
    }
    else if (kind == both)
    {
        for (int single : { (int) RangeKind::rangeStart, (int) RangeKind::rangeEnd })
        {
            t.rangeSources[single].store (0);
            t.rangeInverts[single].store (false);
        }
    }
    else
    {
        t.rangeSources[both].store (0);
        t.rangeInverts[both].store (false);
    }

    t.rangeSources[kind].store (s);
    ++changeCount;
}

void ModulationEngine::setRangeInvert (int slot, int kind, bool on) noexcept
{
    if (! isValidSlot (slot) || ! isValidKind (kind))
        return;
    targets[(size_t) slot].rangeInverts[kind].store (on);
    ++changeCount;
}

void ModulationEngine::toggleInvert (int slot) noexcept
{
    if (! isValidSlot (slot))
        return;
    auto& flag = targets[(size_t) slot].invert;
    flag.exchange (! flag.load());
    ++changeCount;
}

void ModulationEngine::toggleRangeInvert (int slot, int kind) noexcept
{
    if (! isValidSlot (slot) || ! isValidKind (kind))
        return;
    auto& flag = targets[(size_t) slot].rangeInverts[kind];
    flag.exchange (! flag.load());
    ++changeCount;
}

int ModulationEngine::source (int slot) const noexcept
{
    return isValidSlot (slot) ? targets[(size_t) slot].source.load() : 0;
}

bool ModulationEngine::invert (int slot) const noexcept
{
    return isValidSlot (slot) && targets[(size_t) slot].invert.load();
}

int ModulationEngine::rangeSource (int slot, int kind) const noexcept
{
    return isValidSlot (slot) && isValidKind (kind) ? targets[(size_t) slot].rangeSources[kind].load() : 0;
}

bool ModulationEngine::rangeInvert (int slot, int kind) const noexcept
{
    return isValidSlot (slot) && isValidKind (kind) && targets[(size_t) slot].rangeInverts[kind].load();
}

// The common range source moves both ends, so it counts here as well as in isRangeEndModulated.
bool ModulationEngine::isRangeStartModulated (int slot) const noexcept
{
    return rangeSource (slot, (int) RangeKind::range) != 0 || rangeSource (slot, (int) RangeKind::rangeStart) != 0;
}

bool ModulationEngine::isRangeEndModulated (int slot) const noexcept
{
    return rangeSource (slot, (int) RangeKind::range) != 0 || rangeSource (slot, (int) RangeKind::rangeEnd) != 0;
}

float ModulationEngine::liveValue (int slot) const noexcept
{
    // An invalid slot gives -1, the same answer as a slot without modulation; the two range
    // readers below do likewise.
    return isValidSlot (slot) ? targets[(size_t) slot].liveValue.load (std::memory_order_relaxed) : -1.0f;
}

float ModulationEngine::liveRangeStart (int slot) const noexcept
{
    return isValidSlot (slot) ? targets[(size_t) slot].liveRangeStart.load (std::memory_order_relaxed) : -1.0f;
}

float ModulationEngine::liveRangeEnd (int slot) const noexcept
{
    return isValidSlot (slot) ? targets[(size_t) slot].liveRangeEnd.load (std::memory_order_relaxed) : -1.0f;
}

float ModulationEngine::lastValue (int sourceId) const noexcept
{
    if (sourceId < 1 || sourceId >= ModulationSource::count)
        return 0.0f;
    return lastValues[(size_t) sourceId].load (std::memory_order_relaxed);
}

// A running total of the points written, not a place in the ring, so a display can compare two
// readings to learn how many points are new.
uint64_t ModulationEngine::scopePosition (int sourceId) const noexcept
{
    if (sourceId < 1 || sourceId >= ModulationSource::count)
        return 0;
    return scopePositions[(size_t) sourceId].load (std::memory_order_acquire);
}

// Copies the ring oldest point first; out must have room for scopeLength floats. The audio side
// may add points during the copy, in which case the oldest places can already show newer values.
void ModulationEngine::copyScope (int sourceId, float* out) const noexcept
{
    if (out == nullptr)
        return;

    if (sourceId < 1 || sourceId >= ModulationSource::count)
    {
        std::fill (out, out + scopeLength, 0.0f);
        return;
    }

    const uint64_t p = scopePositions[(size_t) sourceId].load (std::memory_order_acquire);
    const auto& row = scopeRings[(size_t) sourceId];
    for (int i = 0; i < scopeLength; ++i)
    {
        // Running p to p + scopeLength - 1 puts the newest point last. After only 3 points, all
        // but the final three indices are still below scopeLength and give zeros, and the final
        // three map to ring entries 0, 1 and 2.
        const uint64_t index = p + (uint64_t) i;
        // Entries the ring has not received yet read as leading zeros.
        out[i] = index >= (uint64_t) scopeLength ? row[(size_t) (index & (scopeLength - 1))].load (std::memory_order_relaxed)
                                                 : 0.0f;
    }
}

//==============================================================================
std::unique_ptr<juce::XmlElement> ModulationEngine::writeState() const
{
    auto xml = std::make_unique<juce::XmlElement> ("Modulation");

    for (int slot = 0; slot < targetCount; ++slot)
    {
        const auto& t = targets[(size_t) slot];
        const int main = clampSource (t.source.load());
        int kinds[numRangeKinds];
        bool any = main != 0;
        for (int k = 0; k < numRangeKinds; ++k)
        {
            kinds[k] = clampSource (t.rangeSources[k].load());
            any = any || kinds[k] != 0;
        }
        if (! any)
            continue;

        auto* target = xml->createNewChildElement ("Target");
        target->setAttribute ("param", t.paramId);
        target->setAttribute ("source", modulationSourceNames[(size_t) main]);
        // Without a main source nothing is inverted: a reader ignores the flag then.
        target->setAttribute ("invert", main != 0 && t.invert.load() ? "1" : "0");
        for (int k = 0; k < numRangeKinds; ++k)
        {
            if (kinds[k] == 0)
                continue;
            // The kind's name serves as the attribute for its source and, with "Invert" added, for
            // its flag; readState builds the same two names.
            const juce::String kindName (rangeKindNames[(size_t) k]);
            target->setAttribute (kindName, modulationSourceNames[(size_t) kinds[k]]);
            target->setAttribute (kindName + "Invert", t.rangeInverts[k].load() ? "1" : "0");
        }
    }

    for (int i = 0; i < numEnvelopes; ++i)
        xml->addChildElement (writeEnvelope (envelopes[(size_t) i], i).release());

    return xml;
}

// Replaces the whole modulation state: every slot is cleared first, so targets the element does
// not mention end up without modulation. A null element therefore resets all assignments and all
// envelopes.
void ModulationEngine::readState (const juce::XmlElement* element)
{
    for (int slot = 0; slot < targetCount; ++slot)
    {
        auto& t = targets[(size_t) slot];
        t.source.store (0);
        t.invert.store (false);
        for (int k = 0; k < numRangeKinds; ++k)
        {
            t.rangeSources[k].store (0);
            t.rangeInverts[k].store (false);
        }
    }

    std::array<const juce::XmlElement*, numEnvelopes> envelopeElements {};

    if (element != nullptr)
    {
        for (const auto* child : element->getChildIterator())
        {
            // Tags compare exactly (the framework's hasTagName ignores letter case).
            if (child->getTagName() == "Target")
            {
                // Entries for parameters that are not registered are skipped, and the rest still
                // load.
                const int slot = findTarget (child->getStringAttribute ("param"));
                if (slot < 0)
                    continue;

                auto& t = targets[(size_t) slot];
                // A missing or unknown source name gives -1, which becomes NONE here. The range
                // sources below are still read in that case.
                const int main = std::max (0, sourceIndexOf (child->getStringAttribute ("source")));
                if (main != 0)
                {
                    t.source.store (main);
                    t.invert.store (child->getBoolAttribute ("invert", false));
                }

                for (int k = 0; k < numRangeKinds; ++k)
                {
                    const juce::String kindName (rangeKindNames[(size_t) k]);
                    const int s = sourceIndexOf (child->getStringAttribute (kindName));
                    if (s <= 0)
                        continue;
                    // Written directly, without the exclusion that setRangeSource applies, so a
                    // state with both range and single-end sources keeps them; copySlotSettings
                    // then gives the common one precedence.
                    t.rangeSources[k].store (s);
                    t.rangeInverts[k].store (child->getBoolAttribute (kindName + "Invert", false));
                }
            }
            else if (child->getTagName() == "Envelope" && child->hasAttribute ("index"))
            {
                // Text without digits reads 0, as the framework's integer reading has it.
                const auto index = fx::integerAttribute (*child, "index", 0);
                // The range check protects the array. If two elements carry the same index, the
                // later one is used.
                if (index >= 0 && index < numEnvelopes)
                    envelopeElements[(size_t) index] = child;
            }
        }
    }

    // Runs for each envelope, found or not, so those without an element return to the default
    // shape.
    for (int i = 0; i < numEnvelopes; ++i)
        readEnvelope (envelopes[(size_t) i], envelopeElements[(size_t) i]);

    // One step for the whole load, after everything is in place.
    ++changeCount;
}
