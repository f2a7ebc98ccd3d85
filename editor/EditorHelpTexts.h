/*
 * Holds the tooltip wording of the editor's controls as constants, plus small functions for texts
 * that differ only by layer number. Nothing here reads a parameter: ranges, units, mode names and
 * menu paths are typed into the sentences, so a change to a control has to be repeated here by
 * hand. Several texts describe the same control or refer to each other by label, and those have to
 * be edited together.
 */
#pragma once

#include <juce_core/juce_core.h>

/** The help texts (tooltips) of the editor's own controls and tabs. The FREEZE, ORBIT, MUTE and
    SOLO buttons and the pages carry their own. */
namespace helptext
{
// Being inline, each constant is one object shared by all the sources that include it. The texts
// keep to plain ASCII ("+-", "100 %") because juce::String expects that of a plain char pointer;
// other characters would need an explicit UTF-8 conversion.
inline const char* const compact = "COMPACT: the compact view (presets, FREEZE 1-4, ORBIT and four knobs). Off: the full view with every section and the tabs.";
// The path named here relies on the "Modulator" submenu title built in ContextMenus.cpp; renaming
// that title makes this text wrong.
inline const char* const macro = "MACRO: a modulator you turn by hand (or with a MIDI CC). Right-click any other knob > Modulator > MACRO - one move of this knob then drives all of them, each through its own range.";
// The mode names return in the RATE, SENS, DELAY and GAP texts, so a renamed mode has to be
// changed there as well.
inline const char* const orbitMode = "ORBIT mode. ROUND: FREEZE 1-4 on in turn, round and round, three layers at a time. ONE SHOT: 1, 2, 3, 4 once; ORBIT off releases them in turn. TRIGGER: the button becomes NEXT - each click is one ROUND step by hand, RATE unused. ONSET: ORBIT on listens - every strike in the input is a ROUND step. NEW NOTE: every new steady note in the input is a ROUND step (a melody builds a pad). ONSET / NEW NOTE: SENS, DELAY, GAP in the full view; RATE paces the release.";
inline const char* const freezeMode = "LAYER: the input goes on, the freeze sounds under it.  REPLACE: the freeze takes the input's place.";
// THRESHOLD and CEILING also have texts of their own, with their ranges. By this wording a
// threshold of -12 dB brings 12 dB of makeup, which is why turning it down sounds louder.
inline const char* const limiter = "LIMITER: the ceiling of the whole plugin, last in the chain. THRESHOLD: the level peaks are held down to (with as much makeup, so lower = louder, denser). CEILING: where the output peaks land. Off, it still delays by its look-ahead, so the latency stays true.";
// Describes the same knob as reverbShimmer, seen from the other tab; keep the two in agreement.
inline const char* const shimmerTab = "SHIMMER: how much of the tail goes round through PITCH - the same knob as in REVERB (MAIN).";
// The numbers are semitones, which the text leaves unsaid: +7 is a fifth, +12 an octave, +19 an
// octave and a fifth, +24 two octaves.
inline const char* const pitch = "PITCH: the interval each trip round the loop adds. -12, +7, +12 (classic), +19, +24, +12 +19 and -12 +12 (two shifters at once). Level-matched: it changes the colour, not the amount.";
inline const char* const voices = "VOICES: grains overlapping in the shifter. 2 = the classic. 3 / 4 = half the swell and dip on steady tones (frozen layers), the octave a little further from exact.";
inline const char* const stereo = "STEREO: 0 = one shimmer on the mono sum. Up = the left and right sides climb on their own, with their own grain - a wide, moving shimmer.";
inline const char* const shimmerOut = "OUT: the transposed tail straight to the output, outside the loop - heard at once, never feeding back; 100 % = as loud as the tail. Works at SHIMMER 0 too. Modulation here is per sample.";
inline const char* const lowCut = "LOW CUT: the bottom of the shimmer's band - lower lets the octave-down settings sink further.";
inline const char* const highCut = "HIGH CUT: the top of the shimmer's band, where the climb leaves the loop - higher = a longer, brighter climb.";
inline const char* const chorusAmount = "CHORUS AMOUNT: two detuned copies of the shimmer mixed in - a thicker octave. 0 = off.";
inline const char* const chorusTimbre = "CHORUS TIMBRE: how far the two copies are detuned, up to +-18 cents.";
inline const char* const chorusFilter = "CHORUS FILTER: a lowpass on the chorus copies only, dark at 0, open at 100.";
// As plain gain, -60 dB is 0.001 and +6 dB is about 2. DRY VOL, VOL and the LEVEL texts quote the
// same range.
inline const char* const tail = "TAIL: the volume of all the frozen layers together, -60 to +6 dB.";
inline const char* const fade = "FADE: how long a layer takes to fade in on FREEZE and out on its release, 0.02-10 s.";
// At the fallback of 120 BPM a quarter note lasts 0.5 s and four bars of 4/4 last 8 s.
inline const char* const rate = "RATE: the length of an ORBIT step at the host's tempo (120 BPM without one), 4 bars down to a quarter note. ONSET / NEW NOTE: the pace of the release. TRIGGER: not used.";
inline const char* const dryVol = "DRY VOL: the level of the input passing through, -60 to +6 dB. At the minimum Velmora FX is a pure freeze (on a send).";
// Pairs with reverbMix, which covers the frozen layers' share; each text points to the other, as
// dryDelayMix and delayMix do.
inline const char* const dryReverbMix = "DRY REVERB MIX: how much of the dry signal goes into the reverb (the layers have REVERB's own MIX). Dimmed while the reverb is off.";
inline const char* const dryDelayMix = "DRY DELAY MIX: how much of the dry signal goes into the delay (the layers have DELAY's own MIX). Dimmed while the delay is off.";
inline const char* const beats = "BEATS: every frozen partial gets a slightly detuned twin and pulses against it - how fast. AMP sets how deep.";
inline const char* const amp = "AMP: how deep the BEATS pulsing is. 0 = no beats at all.";
inline const char* const sparkle = "SPARKLE: every frozen partial flickers up and down in level on its own.";
inline const char* const snap = "SNAP: pulls the sound onto a harmonic series - partials close to it get stronger, the rest fade. Organ-like and pure at high settings.";
inline const char* const darken = "DARKEN: the high partials slowly die away, as in a ringing bell. Turning it back down brings the brightness back.";
inline const char* const stretch = "STRETCH: right = the partials stretched apart (bell-like), left = squeezed together (soft, strange metal).";
inline const char* const reverb = "REVERB: a shimmer reverb, last of the effects. The frozen layers (MIX) and the dry signal (DRY REVERB MIX) share it.";
inline const char* const decay = "DECAY: the reverb time, 0.2-20 s.";
inline const char* const size = "SIZE: the size of the space.";
inline const char* const damp = "DAMP: darkens the tail as it decays - the highs die sooner.";
// A factor on DECAY, not a time: with DECAY at 4 s, x0.5 lets the bass ring for 2 s.
inline const char* const low = "LOW: how long the bass rings against DECAY, x0.1 to x2.0. x1.0 = as the rest; lower tames the long sub (a contact microphone). XOVER sets where the bass starts.";
// Means something only together with LOW: at x1.0 the bass decays like the rest, wherever the
// split lies.
inline const char* const xover = "XOVER: where LOW's bass starts, 50-500 Hz. For the sub alone: about 80-120 Hz.";
inline const char* const preDelay = "PRE: pre-delay - the gap before the reverb starts, 0-200 ms.";
inline const char* const width = "WIDTH: the stereo width of the reverb.";
inline const char* const reverbShimmer = "SHIMMER: how much of the tail climbs round the loop, an octave up by default. Its interval, band and chorus: the SHIMMER tab.";
inline const char* const reverbMix = "MIX: how much reverb the frozen layers get (the dry signal has its own REVERB MIX in DRY).";
inline const char* const delay = "DELAY: echoes before the reverb, so the repeats ring in the same space.";
inline const char* const delayTime = "TIME: the time between repeats, 1 ms - 2 s. Moved while it plays, it bends the echoes' pitch, as on a tape delay.";
inline const char* const feedback = "FEEDBACK: how many repeats.";
inline const char* const tone = "TONE: the brightness of the repeats.";
inline const char* const delayMix = "MIX: the level of the frozen layers' repeats (the dry signal has its own DELAY MIX in DRY).";
inline const char* const depth = "DEPTH: how far under water - the pitch sway and the murky lowpass.";
inline const char* const volume = "VOL: the output level, -60 to +6 dB, before the limiter. The meter: left and right at the very end of the chain.";
inline const char* const threshold = "THRESHOLD: the level the peaks are held down to, -24 to 0 dB - with as much makeup, so lower = louder and denser. The meter: how much the limiter takes off.";
inline const char* const ceiling = "CEILING: the highest level the output reaches, -12 to 0 dB.";
inline const char* const sens = "SENS (ONSET): how easily a strike is heard, 0-100. The ORBIT porthole flashes on every one it hears, even with ORBIT off - set it by eye.";
// A separate constant from delayTime, since two controls are labelled DELAY or deal with delay:
// this one postpones a freeze, the other spaces the echoes.
inline const char* const orbitDelay = "DELAY (ONSET / NEW NOTE): how long after the strike or note its layer is frozen, 0-2000 ms. 400 = just after the attack.";
// As a rate, 50 ms allows up to 20 steps a second and 4000 ms one every 4 s.
inline const char* const gap = "GAP (ONSET / NEW NOTE): the shortest time between two steps, 50-4000 ms.";
inline const char* const aqua = "AQUA: under water - a wandering murky lowpass and a slow pitch sway. Off = the original sound.";
inline const char* const savedFreezes = "SAVED FREEZES: save the frozen layers, load them back, rename. Ctrl-click on a porthole saves its layer, on ORBIT all of them.";

// Prints n unchanged, so callers pass the layer number as the user sees it, from 1. For a layer
// index of 2 pass 3, which gives "LEVEL 3: the volume of FREEZE 3's layer".
inline juce::String level (int n) { return "LEVEL " + juce::String (n) + ": the volume of FREEZE " + juce::String (n) + "'s layer, -60 to +6 dB."; }
// Also numbered from 1. The closing sentence matters to the user because moving the knob during a
// freeze makes no audible difference until the next one.
inline juce::String drift (int n) { return "DRIFT " + juce::String (n) + ": where in the captured seconds the layer starts. 0 = the very last moment; higher starts earlier and the tail travels forward to the press over about 30 s. Read at FREEZE - it changes the next layer, not the one playing."; }
// Numbered from 1 like the two above; the text separates mono from stereo layers because the same
// setting treats them differently.
inline juce::String pan (int n) { return "PAN " + juce::String (n) + ": the layer's place, L100 to R100. A mono layer is panned at constant power, a stereo one is balanced (L100 keeps only its left side)."; }

/** Tab texts and tooltips, by tab index 0 MAIN .. 6 SHIMMER. */
inline const char* const tabTexts[] { "MAIN", "LFO", "ENV", "MATRIX", "SETTINGS", "FILTERS", "SHIMMER" };
// Runs parallel to tabTexts: entry i of both belongs to tab i, as index 3 is MATRIX in each. A tab
// that is added, removed or moved needs the same change in both arrays, because the compiler does
// not compare their lengths.
inline const char* const tabTips[] {
    "MAIN: the layers (LEVEL, DRIFT, PAN, M / S), DRY, SPECTRAL, ORBIT and the effects.",
    "LFO: four LFOs - right-click any knob > Modulator to let one move it.",
    "ENV: four drawn envelopes and the input followers (INPUT VOL, INPUT PITCH).",
    "MATRIX: every modulation assignment in one list - change the source, invert, remove.",
    "SETTINGS: audio input, display, preset change, MIDI Learn mappings, DAW session.",
    "FILTERS: a filter for each FREEZE layer, with its response.",
    "SHIMMER: how the reverb's shimmer climbs - interval, voices, band, chorus."
};
} // namespace helptext
