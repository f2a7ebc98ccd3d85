/*
 * Checks a plugin's parameter layout against a table written out by hand, so that an accidental
 * change of order, ID, range, default or text fails a test. Helper functions build the expected
 * rows, and expectedParameterSet() sorts them by host index after the modulation rows have
 * borrowed the names of the rows built before them. The fixture creates the real parameters inside
 * a minimal processor, and the tests compare the two sides, then probe snapping, displayed texts
 * and text parsing. Positions in the table count from 1, while host indices count from 0.
 */
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
/** The smallest processor that can own a parameter state, so that the parameters are seen the way
    a host sees them: by host index. */
class ParameterHost final : public juce::AudioProcessor
{
public:
    ParameterHost() = default;

    // AudioProcessor leaves these methods pure virtual, so they need bodies before the class can
    // be instantiated. The tests here use only the parameters, so inert answers are enough.
    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Constructing the state registers the layout's parameters with this processor in layout
    // order. That is what gives them the host indices the tests read through getParameters(). The
    // null argument means there is no undo manager.
    juce::AudioProcessorValueTreeState state { *this, nullptr, "VelmoraFX", createParameterLayout() };
};

// Selects which JUCE parameter class the main test expects to find behind the row, and which
// further checks it makes.
enum class Kind { switchKind, choiceKind, floatKind };

// A skew of 1 leaves the range unskewed. In a row that also gives a centre it means "skew not
// stated", and then only the centre is checked.
constexpr float linear = 1.0f;
// NaN marks a missing centre because no real centre can be mistaken for it. It compares unequal
// even to itself, so it has to be tested with std::isnan and not with ==.
constexpr float noCentre = std::numeric_limits<float>::quiet_NaN();

/** One parameter as the creation table describes it. For a float either `skew` or `centre` (the
    value at half travel) is given; choices list their texts. */
struct Expected
{
    int position = 0;  // 1-based: host index + 1
    std::string id;
    std::string name;
    Kind kind = Kind::floatKind;
    // The starting values describe an unskewed range from 0 to 1. A step of 0 means the value is
    // continuous and does not snap.
    float minimum = 0.0f, maximum = 1.0f, step = 0.0f, skew = linear, centre = noCentre;
    // Held in plain units, not normalised: 0 or 1 for a switch, the index for a choice, the real
    // value for a float.
    float defaultValue = 0.0f;
    std::string defaultText;  // empty: not checked (framework on/off texts)
    // Compared for floats only; switch and choice rows leave it empty and the test does not look
    // at it.
    std::string label;
    std::vector<std::string> choices;
};

// Leaves defaultText empty, which makes the main test skip the text check for switches. The range
// fields keep their defaults because the switch branch does not compare them.
Expected makeSwitch (int position, std::string id, std::string name, bool on)
{
    Expected e;
    e.position = position;
    e.id = std::move (id);
    e.name = std::move (name);
    e.kind = Kind::switchKind;
    e.defaultValue = on ? 1.0f : 0.0f;
    return e;
}

// The defaultIndex must be a valid index into choices, since it is used to look up the expected
// default text.
Expected makeChoice (int position, std::string id, std::string name, std::vector<std::string> choices, int defaultIndex)
{
    Expected e;
    e.position = position;
    e.id = std::move (id);
    e.name = std::move (name);
    e.kind = Kind::choiceKind;
    // Choice values are indices, so four texts give a maximum of 3. The step of 1 also widens the
    // tolerance of the raw value check to about half an index, which still tells neighbouring
    // choices apart.
    e.maximum = (float) choices.size() - 1.0f;
    e.step = 1.0f;
    e.defaultValue = (float) defaultIndex;
    // This copy has to come before the list is moved from on the next line; afterwards the text
    // could no longer be read from choices.
    e.defaultText = choices[(size_t) defaultIndex];
    e.choices = std::move (choices);
    return e;
}

// Passing both a skew and a centre makes the test check both, passing one checks that one, and
// passing linear with noCentre demands a skew of exactly linear within tolerance.
Expected makeFloat (int position, std::string id, std::string name, float minimum, float maximum, float step,
                    float skew, float centre, float defaultValue, std::string defaultText, std::string label)
{
    Expected e;
    e.position = position;
    e.id = std::move (id);
    e.name = std::move (name);
    e.minimum = minimum;
    e.maximum = maximum;
    e.step = step;
    e.skew = skew;
    e.centre = centre;
    e.defaultValue = defaultValue;
    e.defaultText = std::move (defaultText);
    e.label = std::move (label);
    return e;
}

// Skew and centre state the same curve twice. The value -12 lies (-12 + 60) / 66 = 0.727 of the
// way up the range, and 0.5 to the power 1 / 2.1766 is also 0.727. Changing one number means
// recalculating the other.
Expected decibelControl (int position, std::string id, std::string name)
{
    // -60 to 6 dB, step 0.1, -12 dB at half travel (skew 2.1766).
    auto e = makeFloat (position, std::move (id), std::move (name), -60.0f, 6.0f, 0.1f, 2.1766f, -12.0f, 0.0f,
                        "0.0 dB", "dB");
    return e;
}

// The range runs from 0 to 100 in steps of 0.1, although the default texts show whole numbers. The
// LFO depth and macro rows also carry a percent label or text but run from 0 to 1, so they cannot
// use this helper.
Expected percentControl (int position, std::string id, std::string name, float defaultValue, std::string defaultText)
{
    return makeFloat (position, std::move (id), std::move (name), 0.0f, 100.0f, 0.1f, linear, noCentre, defaultValue,
                      std::move (defaultText), "%");
}

std::string layerText (int n) { return std::to_string (n); }

// The target list, written out by hand in slot order (not taken from the code under test).
const char* const targetListText =
    "space dry level1 level2 level3 level4 drift drift2 drift3 drift4 loopSnap loopDarken loopStretch "
    "reverbShimmer reverbWidth lfo1Rate lfo2Rate lfo3Rate lfo4Rate lfo1Depth lfo2Depth lfo3Depth lfo4Depth "
    "env1Rate env2Rate env3Rate env4Rate pan1 pan2 pan3 pan4 shimmerChorus shimmerTimbre shimmerStereo "
    "shimmerOut tail fade loopBeats loopBeatsAmp loopSparkle reverbDecay reverbSize reverbDamping "
    "reverbPreDelay reverbLow reverbLowXover delayTime delayFeedback delayTone delayMix aquaDepth volume "
    "limiterThreshold limiterCeiling orbitSens orbitDelay orbitGap dryReverbMix dryDelayMix shimmerLowCut "
    "shimmerHighCut shimmerFilter lfo1Phase lfo1Skew lfo1Smooth lfo1Fade lfo2Phase lfo2Skew lfo2Smooth "
    "lfo2Fade lfo3Phase lfo3Skew lfo3Smooth lfo3Fade lfo4Phase lfo4Skew lfo4Smooth lfo4Fade inVolFloor "
    "inVolAttack inVolRelease inPitchLow inPitchHigh inPitchSmooth filtLow1 filtHigh1 filtQ1 filtLow2 "
    "filtHigh2 filtQ2 filtLow3 filtHigh3 filtQ3 filtLow4 filtHigh4 filtQ4 shimmerPitch shimmerVoices "
    "orbitRate lfo1Division lfo2Division lfo3Division lfo4Division env1Division env2Division env3Division "
    "env4Division";

std::vector<std::string> expectedTargetIds()
{
    std::vector<std::string> ids;
    // Adjacent string literals join with nothing between them, so each line of the list except the
    // last has to end in a space. Without it the last ID of one line and the first of the next
    // would become one token. The empty last argument means no quote characters.
    for (const auto& token : juce::StringArray::fromTokens (targetListText, " ", ""))
        ids.push_back (token.toStdString());
    return ids;
}

// Rows may be appended in any order because expectedParameterSet() places them by position. The
// gaps in the numbering are filled by the modulation source and modulation range rows.
void addCoreRows (std::vector<Expected>& rows)
{
    // The first layer's ID has no number while its name does: "freeze" is shown as "Freeze 1",
    // then "freeze2" as "Freeze 2". The drift IDs follow the same pattern, but the level IDs are
    // numbered from 1.
    for (int n = 1; n <= 4; ++n)
        rows.push_back (makeSwitch (n, n == 1 ? "freeze" : "freeze" + layerText (n), "Freeze " + layerText (n), false));

    rows.push_back (makeChoice (5, "freezeMode", "Freeze Mode", { "LAYER", "REPLACE" }, 0));
    rows.push_back (decibelControl (6, "tail", "Tail"));
    rows.push_back (makeFloat (7, "fade", "Fade", 0.02f, 10.0f, 0.001f, linear, 1.0f, 1.5f, "1.50 s", "s"));
    rows.push_back (decibelControl (8, "dry", "Dry"));

    for (int n = 1; n <= 4; ++n)
    {
        // Drift and level alternate, so layer n takes two neighbouring positions: 9 and 10 for the
        // first layer, 15 and 16 for the fourth.
        rows.push_back (percentControl (9 + 2 * (n - 1), n == 1 ? "drift" : "drift" + layerText (n),
                                        "Drift " + layerText (n), 30.0f, "30 %"));
        rows.push_back (decibelControl (10 + 2 * (n - 1), "level" + layerText (n), "Level " + layerText (n)));
    }

    rows.push_back (makeFloat (17, "loopBeats", "Beats", 0.0f, 1.0f, 0.001f, linear, noCentre, 0.0f, "0.000", ""));
    rows.push_back (makeFloat (18, "loopBeatsAmp", "Beats Amp", 0.0f, 1.0f, 0.001f, linear, noCentre, 1.0f, "1.000", ""));
    rows.push_back (makeFloat (19, "loopSparkle", "Sparkle", 0.0f, 1.0f, 0.001f, linear, noCentre, 0.0f, "0.000", ""));
    rows.push_back (makeFloat (20, "loopSnap", "Snap", 0.0f, 1.0f, 0.001f, linear, noCentre, 0.0f, "0.000", ""));
    rows.push_back (makeFloat (21, "loopDarken", "Darken", 0.0f, 1.0f, 0.001f, linear, noCentre, 0.0f, "0.000", ""));
    rows.push_back (makeFloat (22, "loopStretch", "Stretch", -1.0f, 1.0f, 0.001f, linear, noCentre, 0.0f, "0.000", ""));
    rows.push_back (makeSwitch (23, "reverbOn", "Reverb On", true));
    rows.push_back (percentControl (24, "space", "Reverb Mix", 30.0f, "30 %"));
    rows.push_back (makeFloat (25, "reverbPreDelay", "Reverb Pre-Delay", 0.0f, 200.0f, 0.1f, linear, noCentre, 20.0f, "20 ms", "ms"));
    // Only the skew is stated here, so the value at half travel is not checked. The fade row does
    // the opposite and states only its centre.
    rows.push_back (makeFloat (26, "reverbDecay", "Reverb Decay", 0.2f, 20.0f, 0.01f, 0.42f, noCentre, 4.0f, "4.00 s", "s"));
    rows.push_back (percentControl (27, "reverbDamping", "Reverb Damping", 40.0f, "40 %"));
    rows.push_back (percentControl (28, "reverbSize", "Reverb Size", 50.0f, "50 %"));
    rows.push_back (percentControl (29, "reverbWidth", "Reverb Width", 100.0f, "100 %"));
    rows.push_back (percentControl (30, "reverbShimmer", "Reverb Shimmer", 35.0f, "35 %"));
    rows.push_back (makeSwitch (31, "delayOn", "Delay On", false));
    rows.push_back (makeFloat (32, "delayTime", "Delay Time", 1.0f, 2000.0f, 0.1f, 0.3f, noCentre, 350.0f, "350 ms", "ms"));
    rows.push_back (percentControl (33, "delayFeedback", "Delay Feedback", 35.0f, "35 %"));
    rows.push_back (percentControl (34, "delayTone", "Delay Tone", 65.0f, "65 %"));
    rows.push_back (percentControl (35, "delayMix", "Delay Mix", 25.0f, "25 %"));
    rows.push_back (makeSwitch (36, "aquaOn", "Aqua On", false));
    rows.push_back (percentControl (37, "aquaDepth", "Aqua Depth", 50.0f, "50 %"));
    rows.push_back (decibelControl (38, "volume", "Volume"));
    rows.push_back (makeSwitch (39, "limiterOn", "Limiter On", true));

    // These land on 133 to 136, between two runs of "modEnd_" rows: 106 to 132 before them and 137
    // to 140 after them.
    for (int n = 1; n <= 4; ++n)
        rows.push_back (makeFloat (132 + n, "pan" + layerText (n), "Pan " + layerText (n), -100.0f, 100.0f, 0.1f,
                                   linear, noCentre, 0.0f, "C", ""));

    rows.push_back (makeSwitch (141, "orbit", "Orbit", false));
    rows.push_back (makeChoice (142, "orbitMode", "Orbit Mode", { "ROUND", "ONE SHOT", "TRIGGER", "ONSET", "NEW NOTE" }, 0));
    rows.push_back (makeChoice (143, "orbitRate", "Orbit Rate", { "4BAR", "2BAR", "1BAR", "1/2D", "1/2", "1/4D", "1/4" }, 2));
    rows.push_back (makeFloat (144, "limiterThreshold", "Limiter Threshold", -24.0f, 0.0f, 0.1f, linear, noCentre, 0.0f, "0.0 dB", "dB"));
    rows.push_back (makeFloat (145, "limiterCeiling", "Limiter Ceiling", -12.0f, 0.0f, 0.1f, linear, noCentre, -0.3f, "-0.3 dB", "dB"));
    // The jump from 145 to 208 leaves 146 to 207 for the start and end rows of the first 31
    // modulation targets, two positions each.
    rows.push_back (percentControl (208, "orbitSens", "Orbit Sens", 70.0f, "70 %"));
    rows.push_back (makeFloat (209, "orbitDelay", "Orbit Delay", 0.0f, 2000.0f, 1.0f, 0.5f, noCentre, 400.0f, "400 ms", "ms"));
    rows.push_back (makeFloat (210, "orbitGap", "Orbit Gap", 50.0f, 4000.0f, 1.0f, 0.4f, noCentre, 200.0f, "200 ms", "ms"));

    for (int n = 1; n <= 4; ++n)
    {
        const auto t = layerText (n);
        // Mute and solo alternate by layer, from 211 and 212 up to 217 and 218.
        rows.push_back (makeSwitch (211 + 2 * (n - 1), "mute" + t, "Mute " + t, false));
        rows.push_back (makeSwitch (212 + 2 * (n - 1), "solo" + t, "Solo " + t, false));

        // Each layer's filter takes six consecutive positions. The first starts at 219, the fourth
        // at 219 + 18 = 237 and ends at 242, just before the orbit pause switch.
        const int p = 6 * (n - 1);
        const auto name = "Filter " + t;
        rows.push_back (makeChoice (219 + p, "filtType" + t, name + " Type", { "FULL", "LOW CUT", "HIGH CUT", "BAND" }, 1));
        // The centre is the geometric mean of the limits: the square root of 20 * 400 is 89.4427.
        // The high cut row does the same with 1000 * 20000, giving 4472.136.
        rows.push_back (makeFloat (220 + p, "filtLow" + t, name + " Low", 20.0f, 400.0f, 0.1f, linear, 89.4427f, 20.0f, "20 Hz", "Hz"));
        rows.push_back (makeFloat (221 + p, "filtHigh" + t, name + " High", 1000.0f, 20000.0f, 1.0f, linear, 4472.136f, 20000.0f, "20.0 kHz", "Hz"));
        // The default is off the 0.01 step grid, whose nearest point is 0.71. The main test
        // therefore treats the parameter's own default and the state's raw value differently.
        rows.push_back (makeFloat (222 + p, "filtQ" + t, name + " Q", 0.5f, 10.0f, 0.01f, linear, 2.0f, 0.70710677f, "0.71", ""));
        rows.push_back (makeSwitch (223 + p, "filtIn" + t, name + " In", true));
        rows.push_back (makeSwitch (224 + p, "filtOut" + t, name + " Out", false));
    }

    rows.push_back (makeSwitch (243, "orbitPause", "Orbit Pause", false));
    rows.push_back (percentControl (244, "dryReverbMix", "Dry Reverb Mix", 30.0f, "30 %"));
    rows.push_back (percentControl (245, "dryDelayMix", "Dry Delay Mix", 25.0f, "25 %"));
    rows.push_back (makeFloat (246, "reverbLow", "Reverb Low Decay", 0.1f, 2.0f, 0.01f, linear, 1.0f, 1.0f, "x1.00", "x"));
    rows.push_back (makeFloat (247, "reverbLowXover", "Reverb Low Crossover", 50.0f, 500.0f, 1.0f, linear, 158.0f, 200.0f, "200 Hz", "Hz"));
    rows.push_back (makeChoice (248, "shimmerPitch", "Shimmer Pitch", { "-12", "+7", "+12", "+19", "+24", "+12 +19", "-12 +12" }, 2));
    rows.push_back (makeChoice (249, "shimmerVoices", "Shimmer Voices", { "2", "3", "4" }, 0));
    rows.push_back (makeFloat (250, "shimmerLowCut", "Shimmer Low Cut", 50.0f, 1000.0f, 1.0f, linear, 224.0f, 200.0f, "200 Hz", "Hz"));
    rows.push_back (makeFloat (251, "shimmerHighCut", "Shimmer High Cut", 2000.0f, 12000.0f, 10.0f, linear, 4900.0f, 7000.0f, "7.00 kHz", "Hz"));
    rows.push_back (percentControl (252, "shimmerStereo", "Shimmer Stereo", 0.0f, "0 %"));
    rows.push_back (percentControl (253, "shimmerOut", "Shimmer Out", 0.0f, "0 %"));
    rows.push_back (percentControl (254, "shimmerChorus", "Shimmer Chorus", 0.0f, "0 %"));
    rows.push_back (percentControl (255, "shimmerTimbre", "Shimmer Chorus Timbre", 50.0f, "50 %"));
    rows.push_back (percentControl (256, "shimmerFilter", "Shimmer Chorus Filter", 60.0f, "60 %"));
}

void addModulationSourceRows (std::vector<Expected>& rows)
{
    const std::vector<std::string> shapes { "SINE", "SAW", "SQUARE", "TRIANGLE", "DRIFT", "CHAOS", "BOUNCE",
                                            "STAIRS", "EXP", "LOG", "S&H" };
    const std::vector<std::string> lfoDivisions { "16BAR", "8BAR", "4BAR", "2BAR", "1BAR", "1/2D", "1/2T",
                                                  "1/2", "1/4D", "1/4T", "1/4", "1/8D", "1/8T", "1/8",
                                                  "1/16D", "1/16T", "1/16", "1/32T", "1/32", "1/64T", "1/64" };
    // This list has no dotted lengths, so its indices do not match the LFO list. The text "1/8" is
    // index 13 there but index 10 here, and both defaults below point at it.
    const std::vector<std::string> envDivisions { "16BAR", "8BAR", "4BAR", "2BAR", "1BAR", "1/2T", "1/2",
                                                  "1/4T", "1/4", "1/8T", "1/8", "1/16T", "1/16" };
    const std::vector<std::string> trigModes { "FREE", "RETRIG", "ONE SHOT" };
    constexpr int first = 40;

    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "lfo" + layerText (n);
        const auto name = "LFO" + layerText (n) + " ";
        // Each LFO takes 11 positions, starting at 40, 51, 62 and 73, so the last one ends at 83.
        const int p = first + 11 * (n - 1);

        rows.push_back (makeChoice (p, id + "Shape", name + "Shape", shapes, 0));
        // Skew and centre are both given and have to agree: (2 - 0.01) / 49.99 = 0.0398, and ln
        // 0.5 / ln 0.0398 is about 0.215.
        rows.push_back (makeFloat (p + 1, id + "Rate", name + "Rate", 0.01f, 50.0f, 0.0f, 0.2150f, 2.0f, 1.0f, "1.00 Hz", "Hz"));
        rows.push_back (makeSwitch (p + 2, id + "Sync", name + "BPM", false));
        rows.push_back (makeChoice (p + 3, id + "Division", name + "Division", lfoDivisions, 13));
        rows.push_back (makeFloat (p + 4, id + "Depth", name + "Depth", 0.0f, 1.0f, 0.0f, linear, noCentre, 1.0f, "100 %", "%"));
        rows.push_back (makeFloat (p + 5, id + "Phase", name + "Phase", 0.0f, 1.0f, 0.0f, linear, noCentre, 0.0f, "0.00", ""));
        rows.push_back (makeFloat (p + 6, id + "Smooth", name + "Smooth", 0.0f, 1.0f, 0.0f, linear, noCentre, 0.1f, "10 %", "%"));
        rows.push_back (makeFloat (p + 7, id + "Skew", name + "Skew", 0.0f, 1.0f, 0.0f, linear, noCentre, 0.5f, "0.50", ""));
        rows.push_back (makeFloat (p + 8, id + "Fade", name + "Fade", 0.0f, 10.0f, 0.0f, 0.4f, noCentre, 0.0f, "0 ms", "s"));
        rows.push_back (makeChoice (p + 9, id + "Trig", name + "Trig", trigModes, 0));
        rows.push_back (makeSwitch (p + 10, id + "Bipolar", name + "Bipolar", false));
    }

    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "env" + layerText (n);
        const auto name = "ENV" + layerText (n) + " ";
        // The envelopes follow the four LFOs, which use 44 positions. They start at 84, 88, 92 and
        // 96, four positions each.
        const int p = first + 44 + 4 * (n - 1);

        rows.push_back (makeFloat (p, id + "Rate", name + "Rate", 0.01f, 20.0f, 0.0f, 0.2306f, 1.0f, 1.0f, "1.00 Hz", "Hz"));
        rows.push_back (makeSwitch (p + 1, id + "Sync", name + "BPM", false));
        rows.push_back (makeChoice (p + 2, id + "Division", name + "Division", envDivisions, 10));
        rows.push_back (makeChoice (p + 3, id + "Trig", name + "Trig", trigModes, 0));
    }

    // Position 100, directly after the last envelope row at 99. The six input rows end at 105, and
    // the modulation range rows begin at 106.
    const int p = first + 60;
    rows.push_back (makeFloat (p, "inVolFloor", "Input Vol Floor", -90.0f, -12.0f, 0.1f, linear, noCentre, -60.0f, "-60.0 dB", "dB"));
    rows.push_back (makeFloat (p + 1, "inVolAttack", "Input Vol Attack", 0.1f, 500.0f, 0.0f, 0.2150f, 20.0f, 10.0f, "10 ms", "ms"));
    rows.push_back (makeFloat (p + 2, "inVolRelease", "Input Vol Release", 5.0f, 5000.0f, 0.0f, 0.2450f, 300.0f, 250.0f, "250 ms", "ms"));
    rows.push_back (makeFloat (p + 3, "inPitchLow", "Input Pitch Low", 12.0f, 108.0f, 1.0f, linear, noCentre, 36.0f, "C1", ""));
    rows.push_back (makeFloat (p + 4, "inPitchHigh", "Input Pitch High", 12.0f, 108.0f, 1.0f, linear, noCentre, 84.0f, "C5", ""));
    rows.push_back (makeFloat (p + 5, "inPitchSmooth", "Input Pitch Smooth", 0.0f, 2000.0f, 0.0f, 0.2314f, 100.0f, 50.0f, "50 ms", "ms"));

    rows.push_back (makeFloat (269, "macro", "Macro", 0.0f, 1.0f, 0.0f, linear, noCentre, 0.0f, "0 %", "%"));
}

// Needs the rows of the modulated parameters to be in namesById already, because each of the three
// names is built from the target's own name.
void addModulationRangeRows (std::vector<Expected>& rows, const std::map<std::string, std::string>& namesById)
{
    const auto ids = expectedTargetIds();

    for (int entry = 0; entry < (int) ids.size(); ++entry)
    {
        const auto& id = ids[(size_t) entry];
        // The at() call throws for an ID without a row, so a misspelt target stops the test
        // instead of producing an empty name.
        const auto& name = namesById.at (id);

        // The end rows come in four separate blocks, chosen by slot. Slot 26 gives 132, slot 27
        // (pan1) jumps to 137, slot 31 (shimmerChorus) to 257 and slot 35 (tail) to 270. The last
        // slot, 106, gives 341.
        const int endPosition = entry <= 26 ? 106 + entry
                              : entry <= 30 ? 137 + (entry - 27)
                              : entry <= 34 ? 257 + (entry - 31)
                                            : 270 + (entry - 35);
        // Start and end rows form pairs, hence the factor 2. Slot 30 gives 206 and 207, slot 31
        // gives 261 and 262, slot 35 gives 342 and 343, and slot 106 gives 484 and 485, the end of
        // the table. Moving a target to another slot therefore moves its three parameters in the
        // host order as well.
        const int rangePosition = entry <= 30 ? 146 + 2 * entry
                                : entry <= 34 ? 261 + 2 * (entry - 31)
                                              : 342 + 2 * (entry - 35);

        rows.push_back (makeFloat (endPosition, "modEnd_" + id, name + " Mod Range", 0.0f, 1.0f, 0.0f, linear, noCentre, 1.0f, "1.00", ""));
        rows.push_back (makeFloat (rangePosition, "modRangeStart_" + id, name + " Range Start", 0.0f, 1.0f, 0.0f, linear, noCentre, 0.0f, "0.00", ""));
        rows.push_back (makeFloat (rangePosition + 1, "modRangeEnd_" + id, name + " Range End", 0.0f, 1.0f, 0.0f, linear, noCentre, 1.0f, "1.00", ""));
    }
}

/** The whole creation table, indexed by host index. */
std::vector<Expected> expectedParameterSet()
{
    std::vector<Expected> rows;
    addCoreRows (rows);
    addModulationSourceRows (rows);

    std::map<std::string, std::string> namesById;
    // The names are copied, so the map stays valid while the next call appends to rows and may
    // reallocate it.
    for (const auto& row : rows)
        namesById[row.id] = row.name;

    addModulationRangeRows (rows, namesById);

    // Slots start with an empty ID, which serves as the "not filled" mark both for the duplicate
    // check below and for the gap check in the main test.
    std::vector<Expected> byIndex (485);
    for (auto& row : rows)
    {
        const auto index = (size_t) (row.position - 1);
        // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. After a clash the later row replaces the earlier one and the
        // work goes on.
        EXPECT_TRUE (byIndex[index].id.empty()) << "table places two parameters at position " << row.position;
        byIndex[index] = std::move (row);
    }

    return byIndex;
}

// GoogleTest builds a new fixture for each test, so values set in one test do not reach another.
class ParameterSet : public ::testing::Test
{
protected:
    // Throws on an unknown ID because a function returning a reference has no null to give back.
    // GoogleTest reports the exception as a failure of the running test.
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = host.state.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + id.toStdString());
        return *p;
    }

    // Sets the parameter as a host would and returns the value it holds.
    float setTo (juce::RangedAudioParameter& p, float value)
    {
        // The conversions of RangedAudioParameter snap to the step and limit to the range, so the
        // value returned can differ from the one passed in.
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        return p.convertFrom0to1 (p.getValue());
    }

    // Only parses; the parameter keeps its value. The parser returns a normalised number, which is
    // turned back into plain units for comparison with the rows.
    float valueForText (const juce::String& id, const juce::String& text)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValueForText (text));
    }

    ParameterHost host;
};
} // namespace

TEST_F (ParameterSet, EveryParameterMatchesTheCreationTable)
{
    const auto expected = expectedParameterSet();
    const auto& parameters = host.getParameters();

    // These two stop the test on a mismatch, because the loop indexes the expected table by host
    // index. The literal is repeated so that changing the constant alone cannot make the test
    // pass.
    ASSERT_EQ (parameters.size(), 485);
    ASSERT_EQ (parameterCount, 485);

    std::set<juce::String> seenIds;

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& row = expected[(size_t) index];
        SCOPED_TRACE ("host index " + std::to_string (index) + " expected " + row.id);
        // An empty ID means that no helper filled this position, so there is nothing to compare
        // and the test ends here.
        ASSERT_FALSE (row.id.empty()) << "the table leaves this position empty";

        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterIndex(), index);
        EXPECT_EQ (p->paramID.toStdString(), row.id);
        EXPECT_TRUE (seenIds.insert (p->paramID).second) << "duplicate ID";
        EXPECT_EQ (p->getName (100).toStdString(), row.name);
        // JUCE uses the version hint when it orders Audio Unit parameters, so a differing hint
        // could change the order seen by such hosts even if the host indices here still matched.
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        switch (row.kind)
        {
            case Kind::switchKind:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                break;
            case Kind::choiceKind:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (choice, nullptr);
                // The sizes have to match before the loop below, which indexes the expected list
                // by the parameter's own count.
                ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
                for (int i = 0; i < choice->choices.size(); ++i)
                    EXPECT_EQ (choice->choices[i].toStdString(), row.choices[(size_t) i]);
                break;
            }
            case Kind::floatKind:
            {
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                const auto& range = p->getNormalisableRange();
                EXPECT_FLOAT_EQ (range.start, row.minimum);
                EXPECT_FLOAT_EQ (range.end, row.maximum);
                EXPECT_FLOAT_EQ (range.interval, row.step);
                EXPECT_FALSE (range.symmetricSkew);
                EXPECT_EQ (p->getLabel().toStdString(), row.label);

                if (! std::isnan (row.centre))
                {
                    // The tolerance scales with the range: 0.0066 dB for a decibel control, 1.9 Hz
                    // for the filter high cut. The NormalisableRange conversion does not snap, so
                    // the step plays no part.
                    EXPECT_NEAR (range.convertFrom0to1 (0.5f), row.centre, 1.0e-4f * (row.maximum - row.minimum))
                        << "value at half travel";
                }
                // Skips the skew only when a centre is given and the skew is left at linear, as
                // for the filter Q, whose real skew is not 1. A pan row has neither, so its skew
                // must be 1.
                if (row.skew != linear || std::isnan (row.centre))
                {
                    EXPECT_NEAR (range.skew, row.skew, 1.0e-4f);
                }
                break;
            }
        }

        // A float keeps its default exactly, even off its step grid (Q 1/sqrt 2); the state's raw
        // value, which the audio thread reads, starts at the nearest step.
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (p))
            EXPECT_EQ (floatParameter->get(), row.defaultValue);
        else
            EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);

        // Allows half a step plus a small rounding margin. The filter Q starts at 0.71 against a
        // default of 0.7071, a difference of 0.0029 within the allowed 0.005. For a continuous
        // parameter only the rounding margin remains.
        EXPECT_NEAR (host.state.getRawParameterValue (p->paramID)->load(), row.defaultValue,
                     0.5f * row.step + 1.0e-5f * (1.0f + std::abs (row.defaultValue)));

        if (! row.defaultText.empty())
        {
            EXPECT_EQ (p->getText (p->getDefaultValue(), 0).toStdString(), row.defaultText);
        }
    }
}

TEST_F (ParameterSet, ModulationTargetListNamesTheParametersInSlotOrder)
{
    const auto ids = expectedTargetIds();
    // The loop indexes the tables under test by the length of the expected list, so a different
    // count has to stop the test first.
    ASSERT_EQ ((int) ids.size(), modulationTargetCount);

    for (size_t slot = 0; slot < ids.size(); ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        EXPECT_EQ (std::string (modulationTargetIds[slot]), ids[slot]);
        // The name table is separate from the names held by the parameters, and this keeps the two
        // equal. The lookup also proves that the target ID belongs to an existing parameter.
        EXPECT_EQ (parameter (modulationTargetIds[slot]).getName (100), juce::String (modulationTargetNames[slot]));
    }

    // Literal spot checks that do not depend on the parameters. They include slots whose name
    // cannot be guessed from the ID: "space" is shown as "Reverb Mix" and "drift" as "Drift 1".
    EXPECT_STREQ (modulationTargetNames[0], "Reverb Mix");
    EXPECT_STREQ (modulationTargetNames[6], "Drift 1");
    EXPECT_STREQ (modulationTargetNames[15], "LFO1 Rate");
    EXPECT_STREQ (modulationTargetNames[78], "Input Vol Floor");
    EXPECT_STREQ (modulationTargetNames[84], "Filter 1 Low");
}

TEST_F (ParameterSet, ValuesSnapToTheirStepAndShowTheirTexts)
{
    // The field value is what the host sends, held is what remains after snapping, and text is
    // what is shown for the held value.
    struct Row { const char* id; float value; float held; const char* text; };
    const Row rows[] {
        { "tail", -60.0f, -60.0f, "-inf dB" },
        { "dry", -60.0f, -60.0f, "-inf dB" },
        { "level1", -60.0f, -60.0f, "-inf dB" },
        { "level4", -60.0f, -60.0f, "-inf dB" },
        { "volume", -60.0f, -60.0f, "-inf dB" },
        { "volume", -59.9f, -59.9f, "-59.9 dB" },
        { "filtHigh1", 4472.4f, 4472.0f, "4.47 kHz" },
        { "shimmerHighCut", 4903.0f, 4900.0f, "4.90 kHz" },
        { "shimmerHighCut", 4906.0f, 4910.0f, "4.91 kHz" },
        { "fade", 0.5f, 0.5f, "500 ms" },
        { "pan2", -37.4f, -37.4f, "L37" },
        { "lfo1Rate", 0.01f, 0.01f, "0.01 Hz" },
        { "lfo1Rate", 12.5f, 12.5f, "12.5 Hz" },
        { "lfo1Fade", 0.25f, 0.25f, "250 ms" },
        { "lfo1Fade", 2.0f, 2.0f, "2.00 s" },
        { "inVolAttack", 5.0f, 5.0f, "5.0 ms" },
        { "inPitchSmooth", 1500.0f, 1500.0f, "1.50 s" },
        { "inPitchLow", 60.0f, 60.0f, "C3" },
        { "macro", 0.333f, 0.333f, "33 %" },
        { "lfo1Depth", 1.0f, 1.0f, "100 %" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.id) + " at " + std::to_string (row.value));
        auto& p = parameter (row.id);
        // Steps count from the bottom of the range. For shimmerHighCut, 4903 is 290.3 steps of 10
        // above 2000 and falls to 4900, while 4906 is 290.6 steps and rises to 4910.
        EXPECT_NEAR (setTo (p, row.value), row.held, 1.0e-3f);
        EXPECT_EQ (p.getCurrentValueAsText().toStdString(), row.text);
    }

    // A host asking for a short text still gets the whole of it.
    auto& volume = parameter ("volume");
    // Asks for the text of the default, because the rows above have left this parameter at -59.9
    // dB. The second argument is the maximum length, which the six-character result exceeds on
    // purpose.
    EXPECT_EQ (volume.getText (volume.getDefaultValue(), 2), "0.0 dB");
}

TEST_F (ParameterSet, TypedTextIsReadInTheParameterUnit)
{
    // The field value is the expected result in plain units after limiting to the range. So "2k"
    // for filtLow1 is read as 2000 and comes out as 400, the top of that range.
    struct Row { const char* id; const char* text; float value; };
    const Row rows[] {
        { "drift", "30 %", 30.0f },
        { "fade", "250 ms", 10.0f },   // read as seconds, then limited to the range
        { "fade", "0.5", 0.5f },
        { "tail", "-inf dB", -60.0f },
        { "tail", "-12.5 dB", -12.5f },
        { "delayTime", "350 ms", 350.0f },
        { "pan1", "L37", -37.0f },
        { "pan1", " r 12.5 ", 12.5f },
        { "pan1", "C", 0.0f },
        { "pan1", "L-5", -5.0f },
        { "filtHigh1", "1.50 kHz", 1500.0f },
        { "filtLow1", "2k", 400.0f },
        { "shimmerLowCut", "440 Hz", 440.0f },
        { "reverbLow", "x1.25", 1.25f },
        { "reverbLow", "X0.5", 0.5f },
        { "lfo1Rate", "12.5 Hz", 12.5f },
        { "inVolFloor", "-70.0 dB", -70.0f },
        { "modEnd_space", "0.25", 0.25f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.id) + " <- \"" + row.text + "\"");
        EXPECT_NEAR (valueForText (row.id, row.text), row.value, 1.0e-3f);
    }

    // Every silent level text reads back as the bottom of the range.
    auto& tail = parameter ("tail");
    // Both calls work on normalised values: 0 is -60 dB, which is shown as "-inf dB", and reading
    // that text has to lead back to 0.
    EXPECT_FLOAT_EQ (tail.getValueForText (tail.getText (0.0f, 0)), 0.0f);
}

TEST_F (ParameterSet, NonFiniteTypedTextNeverBecomesAValue)
{
    // Not-a-number falls back to the default, an infinity (also one that a too-large exponent
    // makes) to the range end on its side; for the framework's own parser as for the special ones.
    const char* const notANumber[] { "nan", "NaN", "-nan", " nan dB" };
    // The two exponents overflow at different places: 1e999 is too large even for a double, while
    // 1e39 fits a double and becomes infinite only as a float.
    const char* const plusInfinity[] { "inf", "+INF", "1e999", "1e39" };
    const char* const minusInfinity[] { "-inf", "-1e999", "-1e39" };

    // Counted so that the test cannot pass by skipping parameters; the total is compared after the
    // loop.
    int floatsChecked = 0;

    for (auto* base : host.getParameters())
    {
        auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (base);
        if (floatParameter == nullptr)
            continue;

        // AudioParameterFloat overrides the text and default methods as private, so they are
        // called through the base class.
        juce::RangedAudioParameter* p = floatParameter;  // the host's view of it

        ++floatsChecked;
        SCOPED_TRACE (p->paramID.toStdString());

        // Results here are normalised, so the expected values are the normalised default, 1 for
        // the top and 0 for the bottom, whatever the parameter's real range.
        for (auto* text : notANumber)
            EXPECT_EQ (p->getValueForText (text), p->getDefaultValue()) << text;
        for (auto* text : plusInfinity)
            EXPECT_EQ (p->getValueForText (text), 1.0f) << text;
        for (auto* text : minusInfinity)
            EXPECT_EQ (p->getValueForText (text), 0.0f) << text;

        // Repeats the path of a host that stores what it parsed. NaN would pass through ordinary
        // range comparisons unnoticed, so the stored value is checked as well as the parser's
        // result.
        p->setValueNotifyingHost (p->getValueForText ("nan"));
        EXPECT_TRUE (std::isfinite (floatParameter->get()));
    }

    // That makes 418 floats, of which 321 are the three range parameters of the 107 modulation
    // targets. A new parameter changes this sum as well as the table.
    EXPECT_EQ (floatsChecked, 485 - 38 - 29);  // all but the 38 switches and 29 choices

    struct Row { const char* id; const char* text; float value; };
    // These texts put the non-finite number behind a prefix or before a unit. After "L" the sign
    // of the number no longer matters, so both "Linf" and "L-inf" end at -100, while "xnan"
    // returns to the default of 1.
    const Row specialParsers[] {
        { "pan1", "Lnan", 0.0f }, { "pan1", "Linf", -100.0f }, { "pan1", "R inf", 100.0f }, { "pan1", "L-inf", -100.0f },
        { "filtHigh1", "nan kHz", 20000.0f }, { "filtHigh1", "inf k", 20000.0f }, { "filtHigh1", "-inf k", 1000.0f },
        { "reverbLow", "xnan", 1.0f }, { "reverbLow", "x-inf", 0.1f }, { "reverbLow", "xinf", 2.0f },
    };

    for (const auto& row : specialParsers)
    {
        SCOPED_TRACE (std::string (row.id) + " <- \"" + row.text + "\"");
        EXPECT_NEAR (valueForText (row.id, row.text), row.value, 1.0e-4f);
    }
}
