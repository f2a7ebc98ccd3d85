#include "processor/NewNoteDetector.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The new-note detector fed with the pitch events a block's analyses produce: one per hop of 120
// samples at 48 kHz, pitch -1 where an analysis found none.

namespace
{
constexpr int hop = 120;
constexpr int blockSize = 480;   // four analyses per block
constexpr double gap = 9600.0;   // 200 ms at 48 kHz

class NoteRig
{
public:
    /** Feeds one pitch per analysis, in blocks, and returns the absolute positions of new notes. */
    std::vector<int> feed (const std::vector<float>& pitches, bool orbitOn = true)
    {
        std::vector<int> found;
        for (size_t first = 0; first < pitches.size(); first += 4)
        {
            PitchEvent events[4];
            int count = 0;
            for (size_t i = first; i < std::min (first + 4, pitches.size()); ++i)
                events[count++] = { pitches[i], (int) (i - first) * hop + hop - 1 };
            int positions[NewNoteDetector::maxEvents];
            const int n = detector.process (events, count, orbitOn, gap, blockSize, positions);
            for (int k = 0; k < n; ++k)
                found.push_back (blockStart + positions[k]);
            blockStart += blockSize;
        }
        return found;
    }

    NewNoteDetector detector;
    int blockStart = 0;
};

std::vector<float> held (float note, int analyses)
{
    return std::vector<float> ((size_t) analyses, note);
}
} // namespace

TEST (NewNoteDetector, ASteadyNoteTriggersOnceAfterFourStableAnalyses)
{
    NoteRig rig;
    const auto found = rig.feed (held (57.02f, 40));
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0], 3 * hop + hop - 1);   // the fourth analysis
    EXPECT_NEAR (rig.detector.getLastNote(), 57.02f, 1e-4f);

    // Small wobbles inside 0.35 semitone keep it one note; octave errors of the tracker too.
    NoteRig wobbly;
    std::vector<float> pitches;
    for (int i = 0; i < 60; ++i)
        pitches.push_back (60.0f + 0.2f * std::sin ((float) i) + (i % 7 == 3 ? 12.0f : 0.0f));
    EXPECT_EQ (wobbly.feed (pitches).size(), 1u);
}

TEST (NewNoteDetector, ANewPitchClassTriggersOnceTheGapHasPassed)
{
    struct Case
    {
        const char* what;
        float second;
        int analysesBetween;   // of the first note, after its trigger
        size_t expected;
    };
    const Case cases[] {
        { "same note an octave up", 69.0f, 100, 1 },
        { "a semitone away after the gap", 58.0f, 100, 2 },
        { "a semitone away inside the gap", 58.0f, 40, 1 },   // 44 analyses = 5280 samples < 9600
        { "half a semitone away", 57.5f, 100, 1 },
        { "a fifth away", 64.0f, 100, 2 },
    };
    for (const auto& c : cases)
    {
        NoteRig rig;
        auto pitches = held (57.0f, 4 + c.analysesBetween);
        const auto second = held (c.second, 30);
        pitches.insert (pitches.end(), second.begin(), second.end());
        EXPECT_EQ (rig.feed (pitches).size(), c.expected) << c.what;
    }

    // A jump of more than 0.35 semitone restarts the count: the second note needs four analyses of its own.
    NoteRig rig;
    auto pitches = held (57.0f, 104);
    const auto second = held (62.0f, 4);
    pitches.insert (pitches.end(), second.begin(), second.end());
    const auto found = rig.feed (pitches);
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[1], 26 * blockSize + 3 * hop + hop - 1);
}

TEST (NewNoteDetector, MoreThanThreeUnpitchedAnalysesStartThePitchOver)
{
    // Two stable analyses, three dropouts, two more: still one note, found at the fourth pitched one.
    NoteRig shortGap;
    const auto found = shortGap.feed ({ 50.0f, 50.0f, -1.0f, -1.0f, -1.0f, 50.0f, 50.0f, 50.0f });
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0], blockSize + 2 * hop + hop - 1);

    NoteRig longGap;
    EXPECT_TRUE (longGap.feed ({ 50.0f, 50.0f, 50.0f, -1.0f, -1.0f, -1.0f, -1.0f, 50.0f, 50.0f, 50.0f }).empty());

    NoteRig nonFinite;
    EXPECT_TRUE (nonFinite.feed ({ 50.0f, std::nanf (""), 50.0f, 50.0f, -1.0f, -1.0f, -1.0f, -1.0f, 50.0f }).empty());
}

TEST (NewNoteDetector, SwitchingOrbitOnOrLeavingTheModeForgetsTheLastNote)
{
    NoteRig rig;
    EXPECT_EQ (rig.feed (held (60.0f, 120)).size(), 1u);
    EXPECT_TRUE (rig.feed (held (60.0f, 8), false).empty());
    EXPECT_EQ (rig.feed (held (60.0f, 8), true).size(), 1u);   // ORBIT switched on: the held note counts again

    // Another mode in between starts the detection from scratch.
    rig.detector.resetOutsideNewNote (true);
    EXPECT_EQ (rig.detector.getStableCount(), 0);
    EXPECT_EQ (rig.detector.getLastNote(), -1.0f);
    const auto found = rig.feed (held (60.0f, 8), true);
    ASSERT_EQ (found.size(), 1u);
}

TEST (NewNoteDetector, BadInputIsSafeAndProcessingAllocatesNothing)
{
    NewNoteDetector detector;
    PitchEvent events[NewNoteDetector::maxEvents];
    for (int i = 0; i < NewNoteDetector::maxEvents; ++i)
        events[i] = { 40.0f + (float) (i / 8), i * 10 };
    int positions[NewNoteDetector::maxEvents];

    fx::test::ScopedAllocationCount allocations;
    const int many = detector.process (events, 1000, true, 0.0, 640, positions);
    const int none = detector.process (nullptr, 5, true, 0.0, 640, positions);
    const int nanGap = detector.process (events, NewNoteDetector::maxEvents, true, std::nan (""), -1, positions);
    const auto allocated = allocations.count();
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (many, 8);
    EXPECT_EQ (none, 0);
    EXPECT_GE (nanGap, 0);
}
