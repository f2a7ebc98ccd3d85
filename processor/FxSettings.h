#pragma once

/** The per-block snapshot of the AQUA, DELAY, REVERB and shimmer controls (28 fields). */
struct FxSettings
{
    bool aquaOn = false;
    float aquaDepth = 0.5f;        // 0..1
    bool delayOn = false;
    float delayTime = 350.0f;      // ms
    float delayFeedback = 35.0f;   // 0..100
    float delayTone = 65.0f;
    float delayMix = 25.0f;
    bool reverbOn = true;
    float space = 30.0f;           // "Reverb Mix", 0..100
    float reverbPreDelay = 20.0f;  // ms
    float reverbDecay = 4.0f;      // s
    float reverbDamping = 40.0f;
    float reverbSize = 50.0f;
    float reverbWidth = 100.0f;
    float reverbShimmer = 35.0f;
    float dryReverbMix = 30.0f;
    float dryDelayMix = 25.0f;
    float reverbLow = 1.0f;        // factor
    float reverbLowXover = 200.0f; // Hz
    int shimmerPitchIndex = 2;     // 0..6
    int shimmerVoiceCount = 2;     // 2..4
    float shimmerLowCut = 200.0f;  // Hz
    float shimmerHighCut = 7000.0f;// Hz
    float shimmerStereo = 0.0f;
    float shimmerOut = 0.0f;
    float shimmerChorus = 0.0f;
    float shimmerTimbre = 50.0f;
    float shimmerFilter = 60.0f;
};
