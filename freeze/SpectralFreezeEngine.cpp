/*
 * Keeps a running history of the input, copies its last seconds into a layer's voice slot when
 * that layer is frozen, and mixes the voices' output into a tail that replaces `main` while the
 * gained input goes to `dry`. Each sub-block runs in a fixed order: the input enters the history,
 * due restores and captures fill idle slots, then the layers are rendered and mixed. A layer
 * crosses from one sound to the next through its voice slots, one fading in while another fades
 * out. Frames come from the worker pool, or from the audio thread when no pool runs. The message
 * thread hands saved layers in under a small lock and copies playing ones out by watching each
 * slot's change counter. `prepare` must run before audio and while none is being processed.
 */
#include "freeze/SpectralFreezeEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
constexpr float piF = 3.14159265358979f;
constexpr float sqrt2 = 1.41421356237f;
constexpr int displayRingSize = LayerDisplayRing::size;

// Raised cosine over a position of 0..1: 0 gives 0, 0.25 gives about 0.146, 0.5 gives 0.5 and 1
// gives 1. The gains at p and 1 - p add up to 1, so two mirrored fades keep a constant sum.
[[nodiscard]] float fadeGain (float position) noexcept { return 0.5f - 0.5f * std::cos (piF * position); }

// Applied to the samples of restored records: one NaN or infinity in the source would spread over
// every bin of each frame whose window covers it.
[[nodiscard]] float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

/** The freeze engine's ramps count steps rather than seconds, so that an unknown rate still
    gives a defined (short) ramp. */
void resetRamp (juce::SmoothedValue<float>& ramp, double rate, double seconds) noexcept
{
    // The int overload of `reset` takes a step count: 0.03 s at 44100 Hz is 1323 steps. A ramp
    // under way ends at its target, so nothing glides after a prepare.
    ramp.reset ((int) std::floor (seconds * rate));
    ramp.setCurrentAndTargetValue (ramp.getTargetValue());
}
} // namespace

/** Reads a stretch of a ring buffer (or a plain buffer, with start 0) by logical index. */
struct SpectralFreezeEngine::RingView
{
    // Both channels share `capacity` and `start`. `start` must lie in 0..capacity - 1.
    const float* left;
    const float* right;
    int capacity;
    int start;

    [[nodiscard]] int index (int i) const noexcept
    {
        // One subtraction replaces a modulo, which holds as long as i does not exceed the
        // capacity. With capacity 100 and start 90, index 15 gives 105 and wraps to 5.
        const int at = start + i;
        return at >= capacity ? at - capacity : at;
    }

    [[nodiscard]] double blockEnergy (int first, int length) const noexcept
    {
        // Mean square per sample over both channels, hence the division by twice the length. The
        // length must be above 0.
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const int at = index (first + i);
            sum += (double) left[at] * left[at] + (double) right[at] * right[at];
        }
        return sum / (2.0 * length);
    }
};

//==============================================================================
SpectralFreezeEngine::SpectralFreezeEngine()
{
    // One draw per engine; the low half stays free for the counter, so ids never repeat within a
    // session and are unlikely to collide with another instance's.
    idBase = (uint64_t) juce::Random().nextInt64() & 0xFFFFFFFF00000000ull;

    // Flat list of every slot, layer by layer: with two slots per layer, layer 2's slot 1 is entry
    // 5. The workers get these addresses, so the layers must stay where they are in memory while a
    // pool runs.
    for (int i = 0; i < numLayers; ++i)
        for (int s = 0; s < slotsPerLayer; ++s)
            workerVoices[(size_t) (i * slotsPerLayer + s)] = &layers[(size_t) i].voices[s];
}

SpectralFreezeEngine::~SpectralFreezeEngine()
{
    // The workers hold raw pointers to the voices, so they are joined before any member goes,
    // whatever order the members are destroyed in.
    stopWorkers();
}

void SpectralFreezeEngine::stopWorkers() noexcept
{
    frameWorkers.stopAll();
}

void SpectralFreezeEngine::setUseWorkers (bool shouldUse) noexcept
{
    // Switching off stops the pool at once, and from then on `supplyFrames` computes on the audio
    // thread. Switching on only sets the flag; the pool starts at the next `prepare`.
    useWorkers.store (shouldUse);
    if (! shouldUse)
        stopWorkers();
}

SpectralFreezeEngine::FrameStats SpectralFreezeEngine::getFrameStats() const noexcept
{
    // The voices' and the pool's counters run on and are not cleared here; the bases noted by
    // `resetFrameStats` are subtracted to give the counts since then.
    FrameStats stats;
    for (const auto* voice : workerVoices)
    {
        stats.rescueFrames += voice->getRescueFrames();
        stats.lockTimeouts += voice->getLockTimeouts();
    }
    stats.rescueFrames -= rescueBase;
    stats.lockTimeouts -= timeoutBase;
    stats.audioThreadFrames = audioThreadFrames.load (std::memory_order_relaxed);
    stats.workerFrames = frameWorkers.getFramesComputed() - workerFrameBase;
    const int lead = minimumLead.load (std::memory_order_relaxed);
    // The largest int marks that no started voice has been rendered since the reset; it is
    // reported as -1.
    stats.minimumLeadSamples = lead == std::numeric_limits<int>::max() ? -1 : lead;
    return stats;
}

void SpectralFreezeEngine::resetFrameStats() noexcept
{
    // Notes the present totals instead of clearing counters that belong to the voices: a total of
    // 12 becomes the base, and a later 15 reads as 3.
    rescueBase = timeoutBase = 0;
    for (const auto* voice : workerVoices)
    {
        rescueBase += voice->getRescueFrames();
        timeoutBase += voice->getLockTimeouts();
    }
    workerFrameBase = frameWorkers.getFramesComputed();
    audioThreadFrames.store (0, std::memory_order_relaxed);
    minimumLead.store (std::numeric_limits<int>::max(), std::memory_order_relaxed);
}

//==============================================================================
void SpectralFreezeEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    // First of all, because the workers read voices and buffers that are reallocated below.
    stopWorkers();

    // A rate that is zero, negative, NaN or infinite becomes 44100, so the divisions by the rate
    // further on stay defined.
    sampleRate = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 44100.0;
    // At least 1 from here on, so the loop in `process` always advances; a value of 0 there means
    // this method has not run.
    maxSubBlock = std::max (1, maximumBlockSize);
    // Both lengths are rounded up to whole samples. For a 3 s capture at 44100 Hz the slot holds
    // 132300 samples.
    historyLength = (int) std::ceil (historySeconds * sampleRate);
    slotCapacity = (int) std::ceil (captureSeconds * sampleRate);

    for (auto& layer : layers)
    {
        for (auto& voice : layer.voices)
        {
            voice.windowSeconds.exchange (0.3f);
            voice.phaseJitter.exchange (0.08f);
            voice.maxGainDb.exchange (18.0f);
            voice.cleanPartials.exchange (true);
            voice.gridFraction.exchange (0.0);
            // Every voice is given the engine's own bank. A worker passes its private bank when it
            // pumps a voice, and `supplyFrames` sets this one again before it computes a frame
            // itself.
            voice.prepare (sampleRate, maxSubBlock, &fftBank);
            // The full capacity is allocated here, so a capture or restore on the audio thread
            // only copies samples.
            voice.captured.setSize (2, slotCapacity, false, true, false);
            voice.captured.clear();
            voice.active = voice.held = voice.fastFade = voice.releaseToSpill = false;
            voice.fadePosition = 0.0f;
            // A slot length of 0 makes `snapshotLayer` refuse the slot until a capture or restore
            // has filled it.
            voice.slotLength.store (0);
            voice.slotHandover.store (0.0);
            voice.slotSeed.store (0);
            voice.slotId.store (0);
        }

        // Step counts again: at 44100 Hz level and pan take 1323 steps, mute 882.
        layer.levelRamp.reset ((int) std::floor (0.03 * sampleRate));
        layer.panRamp.reset ((int) std::floor (0.03 * sampleRate));
        layer.muteRamp.reset ((int) std::floor (0.02 * sampleRate));
        layer.levelRamp.setCurrentAndTargetValue (layer.levelRamp.getTargetValue());
        layer.panRamp.setCurrentAndTargetValue (layer.panRamp.getTargetValue());
        layer.muteRamp.setCurrentAndTargetValue (layer.muteRamp.getTargetValue());
        // With the blends at 0, `streamBlend` returns the plain ramp value until a control stream
        // arrives.
        layer.levelBlend = layer.panBlend = 0.0f;
        layer.captureFilter.prepare (sampleRate);
        layer.playbackFilter.prepare (sampleRate);
        layer.filteredHistory.setSize (2, historyLength, false, true, false);
        layer.filteredHistory.clear();
        layer.filteredFill = 0;
    }

    dryBlend = 0.0f;
    history.setSize (2, historyLength, false, true, false);
    history.clear();
    historyWritePos = historyFill = 0;

    // The work buffers hold one sub-block, which is why `process` cuts longer blocks into pieces
    // of at most `maxSubBlock`.
    for (auto* buffer : { &renderBuffer, &wetBuffer, &layerMix, &spillMix })
    {
        buffer->setSize (2, maxSubBlock, false, true, false);
        buffer->clear();
    }
    for (auto* array : { &presenceMax, &leftGain, &rightGain, &displayMono, &muteGain })
        array->assign ((size_t) maxSubBlock, 0.0f);

    for (auto& layer : layers)
        layer.displayRing.prepare (sampleRate);

    resetRamp (tailRamp, sampleRate, 0.03);
    resetRamp (dryRamp, sampleRate, 0.03);
    resetRamp (duckRamp, sampleRate, 0.03);

    for (auto& layer : layers)
    {
        // Every layer starts switched off, so the first `setFreeze` with true counts as a change
        // and requests a capture.
        layer.freezeOn = false;
        layer.captureRequest = false;
        layer.presence.store (0.0f);
        layer.currentVoice.store (-1);

        // The message thread may be queueing a record at this moment, so the pending one is
        // dropped under the lock. Waiting for the lock is acceptable because no audio block runs
        // during prepare.
        takeHandoverLock();
        layer.pendingRestore.reset();
        layer.hasPendingRestore.store (false);
        layer.restoreDelaySamples.store (0);
        releaseHandoverLock();
    }

    resetFrameStats();
    // Starting the pool sets its frame count back to 0, so the base noted a line earlier from the
    // previous run must not be subtracted from the new count.
    workerFrameBase = 0;

    // Last, once every voice is ready: the workers may touch the voices from now on.
    if (useWorkers.load())
    {
        // A `processorCount` above 0 overrides the system's figure. Four logical processors give
        // two workers, two give one, and eight give three.
        const int cpus = processorCount > 0 ? processorCount : juce::SystemStats::getNumCpus();
        frameWorkers.start (std::vector<SpectralVoice*> (workerVoices.begin(), workerVoices.end()), fftBank.order,
                            SpectralFrameWorker::workerCountFor (cpus));
    }
}

void SpectralFreezeEngine::reset() noexcept
{
    // Only the fill counts go to 0: the old samples stay in the rings but can no longer be
    // captured, and a new capture waits until enough fresh input has arrived.
    historyFill = 0;
    for (auto& layer : layers)
    {
        layer.filteredFill = 0;
        layer.captureFilter.reset();

        // A frozen layer plays on through a reset; only layers that are switched off are cleared
        // out.
        if (layer.freezeOn)
            continue;

        layer.captureRequest = false;
        for (auto& voice : layer.voices)
            if (voice.active)
            {
                // The remaining tail fades out over 10 ms instead of the normal fade, and goes to
                // the spill output when the caller supplies one.
                voice.held = false;
                voice.fastFade = true;
                voice.releaseToSpill = true;
            }
    }
}

//==============================================================================
void SpectralFreezeEngine::setFreeze (int index, bool on) noexcept
{
    if (index < 0 || index >= numLayers)
        return;

    auto& layer = layers[(size_t) index];

    // A restore waiting for a layer that stays off is dropped once its delay has run out. The
    // hand-over lock is tried once: if the message thread holds it (it may be queueing a new
    // record right now) the decision waits for the next block rather than losing that record.
    if (! on && layer.hasPendingRestore.load (std::memory_order_acquire)
        && layer.restoreDelaySamples.load (std::memory_order_acquire) <= 0)
    {
        if (tryHandoverLock())
        {
            // Checked again under the lock: between the first look and taking the lock the message
            // thread may have queued a new record with a fresh delay, which must not be dropped.
            if (layer.hasPendingRestore.load (std::memory_order_relaxed)
                && layer.restoreDelaySamples.load (std::memory_order_relaxed) <= 0)
                layer.markRestoreApplied();
            releaseHandoverLock();
        }
    }

    // Repeating the current state does nothing, so the method can be called for every block; only
    // a change reaches the lines below.
    if (on == layer.freezeOn)
        return;

    // Either change lets both slots fade out and withdraws the current voice, so `snapshotLayer`
    // and `layerId` report nothing. Switching on also raises the capture request, which stays up
    // until a capture or restore fulfils it; switching off cancels one still waiting.
    layer.freezeOn = on;
    layer.voices[0].held = layer.voices[1].held = false;
    layer.currentVoice.store (-1, std::memory_order_release);
    layer.captureRequest = on;
}

void SpectralFreezeEngine::setSpectralControls (float beats, float beatsAmp, float sparkle, float snap,
                                                float darken, float stretch) noexcept
{
    // Limits to 0..1; a NaN or infinity takes the fallback, since `std::clamp` would let a NaN
    // through.
    const auto unit = [] (float x, float fallback) { return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : fallback; };
    beats = unit (beats, 0.0f);
    beatsAmp = unit (beatsAmp, 1.0f);
    sparkle = unit (sparkle, 0.0f);
    snap = unit (snap, 0.0f);
    darken = unit (darken, 0.0f);
    stretch = std::isfinite (stretch) ? std::clamp (stretch, -1.0f, 1.0f) : 0.0f;

    // Idle and fading slots get the values too, so a later capture starts with the current
    // settings and both sides of a crossfade follow the same controls.
    for (auto& layer : layers)
        for (auto& voice : layer.voices)
        {
            voice.beats.exchange (beats);
            voice.beatsAmp.exchange (beatsAmp);
            voice.sparkle.exchange (sparkle);
            voice.snap.exchange (snap);
            voice.darken.exchange (darken);
            voice.stretch.exchange (stretch);
        }
}

//==============================================================================
bool SpectralFreezeEngine::process (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& dry,
                                    juce::AudioBuffer<float>& spill, int numSamples) noexcept
{
    spillProduced = false;
    numSamples = std::max (0, numSamples);

    // A spill buffer with fewer than two channels or too few samples counts as not given; released
    // voices then fade out inside the normal mix.
    const bool spillGiven = spill.getNumChannels() >= 2 && spill.getNumSamples() >= numSamples;
    // Cleared as far as it reaches, even when it is too small to be used, and before the early
    // return below, so the caller never finds old samples in this range.
    for (int c = 0; c < std::min (2, spill.getNumChannels()); ++c)
        spill.clear (c, 0, std::min (numSamples, spill.getNumSamples()));

    // Before `prepare`, or with buffers that are too small, `main` and `dry` are left untouched.
    if (maxSubBlock == 0 || main.getNumChannels() < 2 || dry.getNumChannels() < 2
        || main.getNumSamples() < numSamples || dry.getNumSamples() < numSamples)
        return false;

    // In mode 1 the dry signal is turned down as far as the layers are present. The ramp makes a
    // change of mode fade instead of click.
    duckRamp.setTargetValue (freezeMode == 1 ? 1.0f : 0.0f);

    // One deadline for every wait on a voice in this block, so that all of them together stay
    // well inside the block; offline, waiting for a worker is always better than a gap.
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        // For 512 samples at 48000 Hz the block lasts 10.67 ms, so all waits together end after
        // 2.67 ms, or after `lockTimeoutMs` if that is shorter.
        const double blockMs = 1000.0 * numSamples / sampleRate;
        const double deadline = nonRealtime ? now + 2000.0
                                            : now + std::min (SpectralVoice::lockTimeoutMs, 0.25 * blockMs);
        for (auto* voice : workerVoices)
            voice->setLockDeadline (deadline);
    }

    float* mainL = main.getWritePointer (0);
    float* mainR = main.getWritePointer (1);
    float* dryL = dry.getWritePointer (0);
    float* dryR = dry.getWritePointer (1);
    float* spillL = spillGiven ? spill.getWritePointer (0) : nullptr;
    float* spillR = spillGiven ? spill.getWritePointer (1) : nullptr;

    // With a `maxSubBlock` of 512, a block of 1000 samples runs as 512 and 488. The offset is
    // passed along because the control streams are indexed from the start of the whole block.
    for (int offset = 0; offset < numSamples; offset += maxSubBlock)
    {
        const int n = std::min (maxSubBlock, numSamples - offset);
        processSubBlock (mainL + offset, mainR + offset, dryL + offset, dryR + offset,
                         spillL != nullptr ? spillL + offset : nullptr,
                         spillR != nullptr ? spillR + offset : nullptr, n, offset);
    }

    for (auto& layer : layers)
    {
        // `queueRestore` may store a new delay at any moment. A plain store could overwrite it,
        // whereas the failed exchange reloads the value and counts down from that. A delay of 700
        // with blocks of 512 goes to 188, then 0. The delay only decides when `setFreeze` may drop
        // a record; it does not hold back a layer that is on.
        int delay = layer.restoreDelaySamples.load (std::memory_order_relaxed);
        while (delay > 0 && ! layer.restoreDelaySamples.compare_exchange_weak (delay, std::max (0, delay - numSamples)))
        {
        }
    }

    return spillProduced;
}

void SpectralFreezeEngine::processSubBlock (float* mainL, float* mainR, float* dryL, float* dryR,
                                            float* spillL, float* spillR, int n, int offset) noexcept
{
    // Before anything else: a capture made in this sub-block then includes its input, and the
    // history is filled before `main` is overwritten with the tail.
    pushInput (mainL, mainR, n);

    for (int i = 0; i < numLayers; ++i)
    {
        auto& layer = layers[(size_t) i];
        // If the message thread holds the lock, the restore is tried again at the next sub-block;
        // the audio thread does not wait for it.
        if (layer.hasPendingRestore.load (std::memory_order_acquire) && layer.freezeOn && tryHandoverLock())
        {
            applyPendingRestore (i);
            releaseHandoverLock();
        }

        if (layer.hasPendingRestore.load (std::memory_order_acquire))
            continue;   // the capture waits while a restore is due

        // The result can be ignored, because a failed capture leaves its request up and is tried
        // again at the next sub-block.
        if (layer.captureRequest)
            captureLayer (i);
    }

    wetBuffer.clear (0, 0, n);
    wetBuffer.clear (1, 0, n);
    std::fill (presenceMax.begin(), presenceMax.begin() + n, 0.0f);

    // Smoothing coefficient for a time constant of 1 ms: at 48000 Hz it is 1 - exp (-1/48), about
    // 0.0206. The lower limit of one sample keeps it defined at very low rates.
    onePoleCoefficient = (float) (1.0 - std::exp (-1.0 / std::max (1.0, 0.001 * sampleRate)));
    fadeStep = (float) (1.0 / std::max (1.0, (double) fadeSeconds * sampleRate));
    // Change of fade position per sample for a 10 ms fade, 1/480 at 48000 Hz. The limit keeps the
    // step at 1 or less.
    fastStep = (float) (1.0 / std::max (1.0, 0.01 * sampleRate));

    // `renderLayer` clears `spillMix` when the first released voice needs it and then sets this
    // flag, so the buffer holds valid samples only while the flag is true.
    bool spilled = false;
    for (auto& layer : layers)
        renderLayer (layer, spillL, spillR, n, offset, spilled);

    const float* wetL = wetBuffer.getReadPointer (0);
    const float* wetR = wetBuffer.getReadPointer (1);
    const float* spillMixL = spillMix.getReadPointer (0);
    const float* spillMixR = spillMix.getReadPointer (1);

    for (int k = 0; k < n; ++k)
    {
        const float tail = tailRamp.getNextValue();
        const float duck = duckRamp.getNextValue();
        // With the duck ramp at 1, a presence of 0.25 leaves three quarters of the dry level and a
        // presence of 1 leaves none.
        const float dryGain = (1.0f - duck * presenceMax[(size_t) k])
                              * streamBlend (dryRamp.getNextValue(), dryStream, offset + k, dryBlend, dryStreamTarget,
                                             dryStreamState, onePoleCoefficient, fastStep);
        // main holds the input until the tail is written over it.
        const float l = mainL[k], r = mainR[k];
        dryL[k] = dryGain * l;
        dryR[k] = dryGain * r;
        mainL[k] = tail * wetL[k];
        mainR[k] = tail * wetR[k];
        if (spilled && spillL != nullptr)
        {
            spillL[k] = tail * spillMixL[k];
            spillR[k] = tail * spillMixR[k];
        }
    }

    // One sub-block with spill is enough for the whole block to report it; the other sub-blocks
    // stay at the zeros written by `process`.
    spillProduced = spillProduced || spilled;
}

// Crosses between a ramped parameter and a per-sample control stream. `blend` is the stream's
// share, `target` its last usable value and `state` the smoothed value; the caller keeps all three
// between calls, one set per control.
float SpectralFreezeEngine::streamBlend (float rampValue, const float* stream, int index, float& blend, float& target,
                                         float& state, float onePole, float step) noexcept
{
    if (stream != nullptr)
    {
        // A stream that has just appeared starts smoothing from the ramp's present value, so
        // taking over causes no jump.
        if (blend <= 0.0f)
            state = rampValue;
        const float value = stream[index];
        // A NaN or infinity in the stream is replaced by the ramp value, because it would
        // otherwise stay in `state` for good.
        target = std::isfinite (value) ? value : rampValue;
        blend = std::min (1.0f, blend + step);
    }
    else
    {
        if (blend <= 0.0f)
            return rampValue;
        // Once the stream is gone its last target is held while its share falls to 0, so control
        // glides back to the ramp.
        blend = std::max (0.0f, blend - step);
    }

    state += (target - state) * onePole;
    // With a ramp value of 0.5, a state of 0.9 and a blend of 0.25 the result is 0.6.
    return rampValue + (state - rampValue) * blend;
}

// Works out the layer's gains per sample, renders its active voices with their fades, and adds
// them to the wet or the spill mix. Presence, display and the voices' end of life are settled on
// the way.
void SpectralFreezeEngine::renderLayer (FreezeLayer& layer, float* spillL, float* spillR, int n, int offset, bool& spilled) noexcept
{
    float* left = leftGain.data();
    float* right = rightGain.data();
    float* mute = muteGain.data();
    float* display = displayMono.data();
    float* presence = presenceMax.data();

    // Runs for silent layers too, so ramps and streams keep time and have the right values when
    // the layer sounds again.
    for (int k = 0; k < n; ++k)
    {
        mute[k] = layer.muteRamp.getNextValue();
        const float level = streamBlend (layer.levelRamp.getNextValue(), layer.levelStream, offset + k, layer.levelBlend,
                                         layer.levelStreamTarget, layer.levelStreamState, onePoleCoefficient, fastStep);
        left[k] = level * mute[k];
    }

    const bool sounding = layer.isSounding();

    for (int k = 0; k < n; ++k)
    {
        const float pan = streamBlend (layer.panRamp.getNextValue(), layer.panStream, offset + k, layer.panBlend,
                                       layer.panStreamTarget, layer.panStreamState, onePoleCoefficient, fastStep);
        // Skips the gains only after the pan ramp has advanced by its step.
        if (! sounding)
            continue;

        if (pan == 0.0f)
        {
            right[k] = left[k];
        }
        else
        {
            // Equal power, unity at the centre.
            const float theta = (std::clamp (pan, -1.0f, 1.0f) + 1.0f) * piF * 0.25f;
            // The right gain is worked out first because the next line overwrites `left[k]`, which
            // both need. At full right theta is pi/2: the right gain is 1.414 times the level and
            // the left practically 0.
            right[k] = sqrt2 * std::sin (theta) * left[k];
            left[k] = sqrt2 * std::cos (theta) * left[k];
        }
    }

    if (! sounding)
    {
        // Clears the filter's memory, so the end of this sound does not ring into the next. The
        // display ring is not written either and its count stands still.
        layer.playbackFilter.reset();
        layer.presence.store (0.0f, std::memory_order_relaxed);
        return;
    }

    std::fill (display, display + n, 0.0f);
    // Read once, so the whole sub-block takes one path. With the filter engaged the voices are
    // summed with their fades only, filtered once per layer, and given level and pan afterwards.
    const bool filtered = layer.playbackFilter.isEngaged();
    if (filtered)
    {
        layerMix.clear (0, 0, n);
        layerMix.clear (1, 0, n);
    }

    float* wetL = wetBuffer.getWritePointer (0);
    float* wetR = wetBuffer.getWritePointer (1);
    float* mixL = layerMix.getWritePointer (0);
    float* mixR = layerMix.getWritePointer (1);
    float* spillAccL = spillMix.getWritePointer (0);
    float* spillAccR = spillMix.getWritePointer (1);

    float candidate = 0.0f;
    for (auto& voice : layer.voices)
    {
        if (! voice.active)
            continue;

        renderBuffer.clear (0, 0, n);
        renderBuffer.clear (1, 0, n);
        voice.render (renderBuffer, n, n);
        if (voice.isStarted())
        {
            // Samples left in the voice's ring after this read; the smallest lead seen shows how
            // close playback came to running dry.
            const auto lead = (int) std::min<int64_t> (voice.getWritePos() - voice.getReadPos(), std::numeric_limits<int>::max());
            if (lead < minimumLead.load (std::memory_order_relaxed))
                minimumLead.store (lead, std::memory_order_relaxed);
        }
        // Follows the render, so the need for frames is judged by what this sub-block has left in
        // the ring.
        supplyFrames (voice, n);

        const float* vL = renderBuffer.getReadPointer (0);
        const float* vR = renderBuffer.getReadPointer (1);
        const float step = voice.fastFade ? fastStep : fadeStep;
        float fade = voice.fadePosition;

        // A released voice bypasses the playback filter but keeps level, pan and mute. It adds
        // nothing to presence or display, so it no longer ducks the dry signal.
        if (voice.releaseToSpill && spillL != nullptr && spillR != nullptr)
        {
            if (! spilled)
            {
                spillMix.clear (0, 0, n);
                spillMix.clear (1, 0, n);
                spilled = true;
            }
            for (int k = 0; k < n; ++k)
            {
                fade = std::max (0.0f, fade - step);
                const float g = fadeGain (fade);
                spillAccL[k] += g * left[k] * vL[k];
                spillAccR[k] += g * right[k] * vR[k];
            }
            voice.fadePosition = fade;
        }
        else
        {
            for (int k = 0; k < n; ++k)
            {
                // Only a held voice rises; one that has been let go falls from wherever it is, so
                // a fade-in cut short turns round without a jump.
                fade = voice.held ? std::min (1.0f, fade + step) : std::max (0.0f, fade - step);
                const float g = fadeGain (fade);
                if (filtered)
                {
                    mixL[k] += g * vL[k];
                    mixR[k] += g * vR[k];
                }
                else
                {
                    wetL[k] += g * left[k] * vL[k];
                    wetR[k] += g * right[k] * vR[k];
                    // The display gets the mono average with the fade but without level, pan and
                    // mute.
                    display[k] += 0.5f * g * (vL[k] + vR[k]);
                }
                // The maximum over all voices and layers, not the sum, so the value stays within
                // 0..1 during a crossfade. Mute counts as absence; level does not.
                presence[k] = std::max (presence[k], g * mute[k]);
            }
            voice.fadePosition = fade;
        }

        // A held voice never ends here, even at position 0, where every new capture begins.
        const bool ends = voice.releaseToSpill ? (fade <= 0.0f) : (! voice.held && fade <= 0.0f);
        if (ends)
        {
            // Withdraws the voice from the workers before the slot is marked idle. A worker may
            // still be finishing a frame, so `slotIsFree` also checks the lock word before the
            // slot is filled again.
            voice.started.store (false, std::memory_order_release);
            voice.frameJob.store (0, std::memory_order_release);
            voice.releaseToSpill = voice.fastFade = voice.active = false;
        }
        else if (! voice.releaseToSpill)
        {
            // Presence of the layer is the louder of its voices at the end of the sub-block,
            // leaving out voices released to the spill.
            candidate = std::max (candidate, fadeGain (fade));
        }
    }

    if (filtered)
    {
        layer.playbackFilter.process (mixL, mixR, n);
        for (int k = 0; k < n; ++k)
        {
            wetL[k] += mixL[k] * left[k];
            wetR[k] += mixR[k] * right[k];
            // Taken after the filter, so the display shows the filtered sound but still none of
            // level, pan and mute.
            display[k] = 0.5f * (mixL[k] + mixR[k]);
        }
    }

    layer.displayRing.write (display, n);
    layer.presence.store (candidate, std::memory_order_relaxed);
}

// Keeps the voice's ring filled ahead of playback. With a running pool it only raises a request;
// without one it computes at most one frame per call itself.
void SpectralFreezeEngine::supplyFrames (LayerVoice& voice, int n) noexcept
{
    const int fftSize = voice.getFftSize();

    if (frameWorkers.isRunning())
    {
        // The request size is published before the job, so a worker that sees the job sees it.
        voice.requestedSamples.store (n, std::memory_order_release);
        if (voice.needsFrames (n, fftSize))
        {
            int idle = 0;
            // Only the change from 0 to 1 posts a wake-up, so a request that still stands does not
            // pile up further posts.
            if (voice.frameJob.compare_exchange_strong (idle, 1, std::memory_order_acq_rel))
                frameWorkers.requestFrames();
        }
        return;
    }

    // Without workers the margin is half a window instead of a whole one. If the lock is taken,
    // the next sub-block tries again.
    if (voice.needsFrames (n, fftSize / 2) && voice.tryLock())
    {
        const juce::ScopedNoDenormals noDenormals;
        // Set while the lock is held, because the voice may still point at another thread's bank.
        voice.activeBank = &fftBank;
        voice.renderFrame (true);
        voice.unlock();
        audioThreadFrames.fetch_add (1, std::memory_order_relaxed);
    }
}

//==============================================================================
void SpectralFreezeEngine::pushInput (const float* left, const float* right, int n) noexcept
{
    if (historyLength <= 0 || n <= 0)
        return;

    // The start is kept before `historyWritePos` moves on, so the filtered rings are written at
    // the same positions as the plain one and `captureLayer` can use one start index for either.
    const int start = historyWritePos;
    const auto copyWrapped = [this, start, n] (juce::AudioBuffer<float>& ring, const float* l, const float* r,
                                               LayerCutFilter* filter)
    {
        int done = 0;
        int at = start;
        while (done < n)
        {
            // Stops at the end of the ring: with a length of 1000 and a position of 900, 300
            // samples are written as 100 and then 200.
            const int chunk = std::min (n - done, historyLength - at);
            float* dl = ring.getWritePointer (0, at);
            float* dr = ring.getWritePointer (1, at);
            std::memcpy (dl, l + done, sizeof (float) * (size_t) chunk);
            std::memcpy (dr, r + done, sizeof (float) * (size_t) chunk);
            // Filters in place inside the ring. The pieces pass in time order, so the filter's
            // state carries over the wrap without a break.
            if (filter != nullptr)
                filter->process (dl, dr, chunk);
            done += chunk;
            at = (at + chunk) % historyLength;
        }
    };

    copyWrapped (history, left, right, nullptr);
    historyWritePos = (historyWritePos + n) % historyLength;
    historyFill = std::min (historyLength, historyFill + n);

    for (auto& layer : layers)
    {
        if (layer.captureFilter.isEngaged())
        {
            copyWrapped (layer.filteredHistory, left, right, &layer.captureFilter);
            layer.filteredFill = std::min (historyLength, layer.filteredFill + n);
        }
        else
        {
            // The filtered ring is not written while the filter is out, so its content is out of
            // date; after the filter returns, only audio gathered from then on may be captured.
            layer.filteredFill = 0;
        }
    }
}

bool SpectralFreezeEngine::slotIsFree (SpectralVoice& voice) const noexcept
{
    // A slot that has just ended may still be held by a worker finishing its last frame. In real
    // time the capture tries again at the next sub-block; offline it waits for that one frame,
    // so that the capture lands on the same sample however the workers were scheduled.
    if (nonRealtime)
    {
        // A bound of 2 s on the offline wait, so a worker that never lets go cannot hang the
        // render; the capture is then refused for now.
        const double deadline = juce::Time::getMillisecondCounterHiRes() + 2000.0;
        while (voice.lockWord.load (std::memory_order_acquire) == SpectralVoice::lockedByWorker
               && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::yield();
    }
    return voice.lockWord.load (std::memory_order_acquire) == SpectralVoice::lockFree;
}

// Must be called between `beginChange` and `endChange`. After true the caller still has to end the
// change; after false it is already ended and the caller just returns.
bool SpectralFreezeEngine::installCapturedSource (LayerVoice& voice, int length) noexcept
{
    // Inside the voice's change: on failure the change ends and the slot stays as it was.
    if (! voice.setSource (&voice.captured, length))
    {
        voice.endChange();
        return false;
    }

    // The same playing values as the `LayerVoice` constructor sets, so nothing from the slot's
    // previous sound carries over.
    voice.sizeFactor.exchange (1.0f);
    voice.fadeSamples.exchange (0);
    voice.travel.exchange (1.0f);
    voice.travelSeconds.exchange (30.0f);
    return true;
}

LayerVoice* SpectralFreezeEngine::claimIdleSlot (FreezeLayer& layer) noexcept
{
    // Only the first inactive slot is considered. If a worker still holds it the result is null
    // and the caller tries again at a later sub-block.
    for (auto& candidate : layer.voices)
        if (! candidate.active)
            return slotIsFree (candidate) ? &candidate : nullptr;

    // Both slots still sound: hurry the older one out; the capture or restore tries again once
    // it has ended.
    releaseOlderSlot (layer);
    return nullptr;
}

void SpectralFreezeEngine::releaseOlderSlot (FreezeLayer& layer) noexcept
{
    // Picks the slot with the lower fade position, slot 0 on a tie. It takes the least time to
    // clear: from position 0.5 the fast fade needs about 5 ms.
    auto& older = layer.voices[1].fadePosition < layer.voices[0].fadePosition ? layer.voices[1] : layer.voices[0];
    older.held = false;
    older.fastFade = true;
}

// Copies the newest stretch of history into an idle slot and starts it. Every failure returns
// false with the capture request still up, so the attempt is repeated until it succeeds or the
// layer is switched off.
bool SpectralFreezeEngine::captureLayer (int index) noexcept
{
    auto& layer = layers[(size_t) index];

    // An engaged capture filter has its own ring, so the layer is taken from sound that was
    // already filtered as it came in.
    const bool filteredSource = layer.captureFilter.isEngaged();
    const auto& source = filteredSource ? layer.filteredHistory : history;
    const int fill = filteredSource ? layer.filteredFill : historyFill;
    if (fill < minimumCaptureSamples)
        return false;

    auto* free = claimIdleSlot (layer);
    if (free == nullptr)
        return false;
    auto& voice = *free;
    const int slot = (int) (free - layer.voices);

    const int length = std::min (slotCapacity, fill);
    const int fftSize = 1 << voice.orderForLength (length);
    // The latest start that still leaves one and a quarter windows of audio after it. With 132300
    // samples and a window of 16384 that is 111820.
    const int usable = std::max (0, length - fftSize / 4 - fftSize);
    // Drift 0 starts at the newest usable point and drift 1 at the oldest sample; with 111820
    // usable samples, a drift of 0.25 starts at 83865.
    const double startPosition = (1.0 - (double) std::clamp (layer.drift, 0.0f, 1.0f)) * usable;
    // Ring index of the oldest captured sample. The added length keeps the remainder positive:
    // write position 100, length 300 and ring length 1000 give -200, then 800.
    const int ringStart = ((historyWritePos - length) % historyLength + historyLength) % historyLength;

    // Look for the onset on the history itself, so a capture that must wait for one does not
    // copy three seconds of audio on every sub-block it waits.
    const RingView ring { source.getReadPointer (0), source.getReadPointer (1), historyLength, ringStart };
    const int onset = findOnsetInRing (ring, length, (int) startPosition, std::max (256, fftSize / 16));
    // Sound that begins this late cannot fill a window yet, so the capture waits for more input.
    // Silence does not wait, because the search then returns the start itself, which is never
    // above `usable`.
    if (onset > usable)
        return false;

    // The counter is odd from here until `endChange`, which tells `snapshotLayer` that audio and
    // fields do not belong together yet.
    voice.beginChange();
    for (int c = 0; c < 2; ++c)
    {
        const float* from = source.getReadPointer (c);
        float* to = voice.captured.getWritePointer (c);
        // The stretch may run past the end of the ring; the rest is then taken from the ring's
        // beginning. Without a wrap the second copy has length 0.
        const int firstChunk = std::min (length, historyLength - ringStart);
        std::memcpy (to, from + ringStart, sizeof (float) * (size_t) firstChunk);
        std::memcpy (to + firstChunk, from, sizeof (float) * (size_t) (length - firstChunk));
    }

    if (! installCapturedSource (voice, length))
        return false;

    // The search worked on the truncated start, so its answer can be a fraction of a sample too
    // early: a start of 83865.5 with an onset of 83865 stays at 83865.5.
    const double handover = std::max ((double) onset, startPosition);
    const uint32_t seed = layerSeed (index, voice.captured, length, (int) handover);
    if (! voice.start (handover, seed))
    {
        voice.endChange();
        return false;
    }

    voice.active = voice.held = true;
    voice.fastFade = voice.releaseToSpill = false;
    voice.fadePosition = 0.0f;
    voice.slotLength.store (length, std::memory_order_relaxed);
    voice.slotHandover.store (handover, std::memory_order_relaxed);
    voice.slotSeed.store (seed, std::memory_order_relaxed);
    voice.slotId.store (nextLayerId(), std::memory_order_relaxed);
    layer.captureRequest = false;
    // Published while the counter is still odd: a reader that already sees the new slot retries
    // until the change has ended.
    layer.currentVoice.store (slot, std::memory_order_release);
    voice.endChange();
    return true;
}

//==============================================================================
int SpectralFreezeEngine::findOnsetAfter (const juce::AudioBuffer<float>& audio, int length, int start, int blockHint) noexcept
{
    if (audio.getNumChannels() < 1)
        return start;
    length = std::min (length, audio.getNumSamples());
    // A plain buffer is read as a ring that starts at 0. A mono buffer serves as both left and
    // right, which leaves the mean energy unchanged.
    const RingView view { audio.getReadPointer (0), audio.getReadPointer (std::min (1, audio.getNumChannels() - 1)),
                          std::max (1, audio.getNumSamples()), 0 };
    return findOnsetInRing (view, length, start, blockHint);
}

// Returns the first position from which the sound stays above a threshold for eight blocks,
// measured against the loudest stretch that follows the start. Returns `start` when the stretch is
// too short, silent or has no such run.
int SpectralFreezeEngine::findOnsetInRing (const RingView& ring, int length, int start, int blockHint) noexcept
{
    // A hint of 1024 gives blocks of 128 samples, so eight of them span the hint. Hints below 16
    // give single-sample blocks.
    const int b = blockHint / 8 >= 2 ? blockHint / 8 : 1;
    if (start < 0 || length < start + 8 * b)
        return start;

    const int blocks = (length - start) / b;

    // Reference: the loudest stretch of 8 consecutive blocks from the start on.
    double window[8] {};
    double windowSum = 0.0, reference = 0.0;
    for (int j = 0; j < blocks; ++j)
    {
        const double e = ring.blockEnergy (start + j * b, b);
        // A running sum over the last eight blocks: the new energy goes in and the one it replaces
        // in the circular array comes out. It is compared only once eight blocks have been seen.
        windowSum += e - window[j & 7];
        window[j & 7] = e;
        if (j >= 7)
            reference = std::max (reference, windowSum / 8.0);
    }

    // A mean square of 1e-8 is -80 dB; below that the whole stretch counts as silent.
    if (reference < 1.0e-8)
        return start;
    // 40 dB below the loudest stretch, but not under -80 dB. A reference of 0.01 gives 1e-6; a
    // reference of 1e-6 would give 1e-10 and is raised to 1e-8.
    const double threshold = std::max (1.0e-4 * reference, 1.0e-8);

    int run = 0, runStart = 0;
    for (int j = 0; j < blocks; ++j)
    {
        if (ring.blockEnergy (start + j * b, b) >= threshold)
        {
            if (run == 0)
                runStart = j;
            // A click shorter than eight blocks does not count, because the first quiet block sets
            // the run back to 0.
            if (++run == 8)
                return start + runStart * b;
        }
        else
        {
            run = 0;
        }
    }
    // A run cut off by the end of the audio still counts: sound that has only just begun is
    // reported at its beginning, and the capture can decide to wait.
    return run > 0 ? start + runStart * b : start;
}

// FNV-1a hash of the layer number and the bits of up to 64 samples per channel from the given
// position. The same audio in the same layer gives the same seed, while equal audio in two layers
// is hashed with different layer numbers.
uint32_t SpectralFreezeEngine::layerSeed (int layer, const juce::AudioBuffer<float>& audio, int length, int position) noexcept
{
    uint32_t hash = 0x811c9dc5u;
    const auto addBytes = [&hash] (uint32_t word)
    {
        // Low byte first by shifting, so the result does not depend on the machine's byte order.
        for (int i = 0; i < 4; ++i)
        {
            hash ^= (word >> (8 * i)) & 0xFFu;
            hash *= 16777619u;
        }
    };

    addBytes ((uint32_t) (layer + 1));

    length = std::min (length, audio.getNumSamples());
    // Keeps the start on an existing sample, so at least one sample per channel enters the hash
    // unless the audio is empty.
    const int start = (length < 2 || position < 0) ? 0 : std::min (position, length - 1);
    const int end = std::min (start + 64, length);

    for (int c = 0; c < std::min (2, audio.getNumChannels()); ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = start; i < end; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            addBytes (bits);
        }
    }
    // 0 is never returned, because a seed of 0 in a record means that none was stored.
    return hash != 0 ? hash : 0x12345678u;
}

//==============================================================================
void SpectralFreezeEngine::takeHandoverLock() noexcept
{
    // Tries at once, then a few more times, then yields between tries. This form may wait, so
    // `process` and `setFreeze` use `tryHandoverLock` instead.
    if (tryHandoverLock())
        return;
    for (int i = 0; i < 20; ++i)
        if (tryHandoverLock())
            return;
    while (! tryHandoverLock())
        std::this_thread::yield();
}

bool SpectralFreezeEngine::tryHandoverLock() noexcept
{
    int expected = 0;
    return handoverLock.compare_exchange_strong (expected, 1, std::memory_order_acquire);
}

void SpectralFreezeEngine::queueRestore (int index, std::unique_ptr<LayerCapture>&& record, int delaySamples)
{
    // The named parameter is an lvalue here, so this picks the other overload and does not call
    // itself.
    queueRestore (index, record, delaySamples);
}

void SpectralFreezeEngine::queueRestore (int index, std::unique_ptr<LayerCapture>& record, int delaySamples)
{
    // Takes ownership first: the caller's pointer is empty afterwards in every case, and a record
    // for an index out of range is freed on return.
    std::unique_ptr<LayerCapture> incoming (std::move (record));
    if (index < 0 || index >= numLayers)
        return;

    auto& layer = layers[(size_t) index];
    // Declared outside the locked stretch, so the replaced record is deleted after the lock is
    // released and the audio thread is not kept out during a deallocation.
    std::unique_ptr<LayerCapture> previous;

    takeHandoverLock();
    layer.hasPendingRestore.store (false, std::memory_order_relaxed);
    previous = std::move (layer.pendingRestore);
    layer.restoreDelaySamples.store (0, std::memory_order_relaxed);
    // A null or empty record is not announced, so queueing one simply cancels a restore that was
    // still waiting.
    const bool playable = incoming != nullptr && incoming->length > 0;
    const uint64_t id = playable ? incoming->id : 0;
    layer.pendingRestore = std::move (incoming);
    if (playable)
    {
        layer.appliedRestoreId.store (0, std::memory_order_relaxed);
        layer.pendingRestoreId.store (id, std::memory_order_relaxed);
        layer.restoreDelaySamples.store (std::max (0, delaySamples), std::memory_order_relaxed);
        // Raised last and with release order: `setFreeze` reads the flag first, so once it sees
        // the flag it also sees the delay that goes with this record.
        layer.hasPendingRestore.store (true, std::memory_order_release);
    }
    releaseHandoverLock();
    // `previous` (and an unplayable record) are freed here, outside the lock.
}

// The caller must hold the hand-over lock, and the layer must be on. A restore that finds no free
// slot stays queued for the next sub-block.
void SpectralFreezeEngine::applyPendingRestore (int index) noexcept
{
    auto& layer = layers[(size_t) index];
    const LayerCapture* record = layer.pendingRestore.get();
    if (record == nullptr)
        return;

    // No open request means the layer has already been served, so its present sound must give way
    // first. Raising the request makes later attempts skip this part. When the layer has only just
    // been switched on, the request is already up and the restore takes the place of the capture.
    if (! layer.captureRequest)
    {
        // Only a real identity can already be playing; an unnamed record (id 0) never matches.
        if (record->id != 0 && record->id == layerId (index))
        {
            layer.markRestoreApplied();
            return;
        }
        layer.voices[0].held = layer.voices[1].held = false;
        layer.currentVoice.store (-1, std::memory_order_release);
        layer.captureRequest = true;
    }

    if (restoreLayer (index, *record))
        layer.markRestoreApplied();
}

// Returns true when the record is used up, even if it was too short to play, and false when it
// should be tried again. The record's sample rate is not looked at, so audio taken at another rate
// has to pass through `resampleCapture` beforehand.
bool SpectralFreezeEngine::restoreLayer (int index, const LayerCapture& record) noexcept
{
    auto& layer = layers[(size_t) index];

    auto* free = claimIdleSlot (layer);
    if (free == nullptr)
        return false;
    auto& voice = *free;
    const int slot = (int) (free - layer.voices);

    const int channels = record.audio.getNumChannels();
    // The smallest of the slot's room, the samples present and the length stated, so a record
    // whose length is wrong cannot lead to reading or writing out of bounds.
    const int length = std::min ({ slotCapacity, record.audio.getNumSamples(), record.length });
    if (channels < 1 || length < minimumCaptureSamples)
    {
        layer.captureRequest = false;   // consumed without sound
        return true;
    }

    voice.beginChange();
    const bool silent = record.audio.hasBeenCleared();
    for (int c = 0; c < 2; ++c)
    {
        float* to = voice.captured.getWritePointer (c);
        if (silent)
        {
            std::fill (to, to + length, 0.0f);
            continue;
        }
        // A mono record fills both channels from its only one.
        const float* from = record.audio.getReadPointer (std::min (c, channels - 1));
        for (int k = 0; k < length; ++k)
            to[k] = finiteOrZero (from[k]);
    }

    if (! installCapturedSource (voice, length))
        return false;

    const int fftSize = voice.getFftSize();
    const double stored = std::isfinite (record.handover) ? record.handover : 0.0;
    // The same limit as in `captureLayer`: one and a quarter windows must remain after the start.
    // The window belongs to the slot just filled, so a stored position that no longer fits is
    // pulled back.
    const double handover = stored < 0.0 ? 0.0 : std::min (stored, (double) std::max (0, length - fftSize - fftSize / 4));
    const uint32_t seed = record.seed != 0 ? record.seed : layerSeed (index, voice.captured, length, (int) handover);

    if (! voice.start (handover, seed))
    {
        voice.endChange();
        return false;
    }

    voice.slotLength.store (length, std::memory_order_relaxed);
    voice.slotHandover.store (handover, std::memory_order_relaxed);
    voice.slotSeed.store (seed, std::memory_order_relaxed);
    // A stored identity is kept, so queueing the same record again finds it playing and does not
    // restart it.
    voice.slotId.store (record.id != 0 ? record.id : nextLayerId(), std::memory_order_relaxed);
    voice.endChange();

    voice.active = voice.held = true;
    voice.fastFade = voice.releaseToSpill = false;
    voice.fadePosition = 0.0f;
    layer.captureRequest = false;
    // Published last, so a reader that finds this slot also finds its audio and fields complete.
    layer.currentVoice.store (slot, std::memory_order_release);
    return true;
}

//==============================================================================
bool SpectralFreezeEngine::snapshotLayer (int index, LayerCapture& out) const
{
    if (index < 0 || index >= numLayers)
        return false;

    const auto& layer = layers[(size_t) index];
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int current = layer.currentVoice.load (std::memory_order_acquire);
        if (current < 0 || current >= slotsPerLayer)
            return false;

        const auto& voice = layer.voices[current];
        const int before = voice.changeCounter.load (std::memory_order_acquire);
        // An odd count means the slot is being rewritten; this uses up one of the three attempts.
        if ((before & 1) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        const int length = voice.slotLength.load (std::memory_order_relaxed);
        if (length < 1 || length > voice.captured.getNumSamples() || voice.captured.getNumChannels() < 2)
            return false;

        out.length = length;
        out.handover = voice.slotHandover.load (std::memory_order_relaxed);
        out.seed = voice.slotSeed.load (std::memory_order_relaxed);
        out.id = voice.slotId.load (std::memory_order_relaxed);
        out.sampleRate = sampleRate;
        // Allocates only when the shape differs, so a repeated attempt or a reused capture of the
        // same length costs just the copy.
        if (out.audio.getNumChannels() != 2 || out.audio.getNumSamples() != length)
            out.audio.setSize (2, length);
        for (int c = 0; c < 2; ++c)
            out.audio.copyFrom (c, 0, voice.captured.getReadPointer (c), length);

        // Keeps the copy above from being ordered after the second look at the counter, which
        // would make the comparison worthless. If the counter read 4 before and 6 now, a rewrite
        // took place and the copy is repeated.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (voice.changeCounter.load (std::memory_order_relaxed) == before
            && layer.currentVoice.load (std::memory_order_relaxed) == current)
            return true;
    }
    return false;
}

// Identity of the sound now held in the layer, or 0 when the index is out of range or no voice is
// current. `applyPendingRestore` uses it to recognise a record that is already playing.
uint64_t SpectralFreezeEngine::layerId (int index) const noexcept
{
    if (index < 0 || index >= numLayers)
        return 0;
    const auto& layer = layers[(size_t) index];
    const int current = layer.currentVoice.load (std::memory_order_acquire);
    if (current < 0 || current >= slotsPerLayer)
        return 0;
    return layer.voices[current].slotId.load (std::memory_order_relaxed);
}

uint64_t SpectralFreezeEngine::appliedRestoreId (int index) const noexcept
{
    if (index < 0 || index >= numLayers)
        return 0;
    // `queueRestore` sets this to 0 when it takes a playable record, so the id of an earlier
    // restore is not mistaken for the new one.
    return layers[(size_t) index].appliedRestoreId.load (std::memory_order_acquire);
}
