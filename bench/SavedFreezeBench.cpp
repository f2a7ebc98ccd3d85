/*
 * Measures saving, loading and listing freeze files through a FreezeLibrary bound to a scratch
 * folder. Layers are synthesised from fixed seeds, so each run handles the same audio. The save
 * and load benchmarks make and remove their own folders, while the two listing benchmarks share
 * one large folder that is built on first use and lives until the program ends. Cold and warm
 * listing differ in the library's lifetime: a new one for each pass, or one that has already
 * listed the folder.
 */
#include "state/FreezeLibrary.h"
#include "state/SavedFreezeFormat.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <cmath>

// Saved freezes: writing four stereo layers of three seconds at 48 kHz as one eight-channel file
// and reading them back, and listing a folder of 500 saved freezes with the header cache empty
// (cold) and filled (warm). Files go to a scratch folder in the temporary directory.
namespace
{

    /** A layer of a tone with a little noise, different on its two channels. */
    SavedLayer benchLayer (int slot, double seconds, bool stereo = true)
    {
        constexpr double rate = 48000.0;
        SavedLayer layer;
        layer.slot = slot;
        auto& c = layer.capture;
        // Three seconds give 144000 samples per channel, one second 48000.
        const int n = (int) (seconds * rate);
        c.audio.setSize (2, n);
        juce::Random random (slot + 1);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = c.audio.getWritePointer (ch);
            // In stereo the right channel is 1 Hz above the left and draws its own noise, so the
            // two never carry the same signal. Slot 0 has 220 and 221 Hz, slot 3 has 880 and 881
            // Hz.
            for (int k = 0; k < n; ++k)
                x[k] = 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * (220.0 * (slot + 1) + (stereo ? ch : 0)) * k / rate)
                     + 0.05f * (stereo || ch == 0 ? random.nextFloat() - 0.5f : 0.0f);
            // A mono layer still has two channels. Copying the left one, noise included, over the
            // right makes them identical sample for sample.
            if (! stereo && ch == 1)
                c.audio.copyFrom (1, 0, c.audio, 0, 0, n);
        }
        c.length = n;
        c.handover = 0.5 * n;
        c.seed = 1234u + (uint32_t) slot;
        // Ids differ between slots, 0x1000 to 0x1003 for four layers, so no two layers of one save
        // share an identity.
        c.id = 0x1000u + (uint64_t) slot;
        c.sampleRate = rate;
        return layer;
    }

    std::vector<SavedLayer> fourStereoLayers()
    {
        std::vector<SavedLayer> layers;
        for (int slot = 0; slot < 4; ++slot)
            layers.push_back (benchLayer (slot, 3.0));
        return layers;
    }
}

static void SaveFourStereoLayers (benchmark::State& state)
{
    const auto folder = fxtest::makeTemporaryFolder ("velmora-bench-save");
    fxfreezes::FreezeLibrary library (folder);
    const auto layers = fourStereoLayers();
    juce::int64 bytes = 0;

    for (auto _ : state)
    {
        SavedFreezeInfo info;
        const auto error = fxfreezes::saveFreeze (library, layers, 1, "Init", {}, &info);
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());

        // Reading the size and deleting the file stay out of the measured time. The deletion also
        // means that each pass saves into a folder without earlier freezes.
        state.PauseTiming();
        bytes = info.file.getSize();
        info.file.deleteFile();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = (double) bytes / 1.0e6;
    folder.deleteRecursively();
}
BENCHMARK (SaveFourStereoLayers)->Unit (benchmark::kMillisecond);

static void LoadFourStereoLayers (benchmark::State& state)
{
    const auto folder = fxtest::makeTemporaryFolder ("velmora-bench-load");
    fxfreezes::FreezeLibrary library (folder);
    SavedFreezeInfo info;
    // One file is written before the loop and read again on every pass, so the measured time holds
    // no encoding.
    const auto saved = fxfreezes::saveFreeze (library, fourStereoLayers(), 1, "Init", {}, &info);
    if (saved.isNotEmpty())
        state.SkipWithError (saved.toRawUTF8());

    for (auto _ : state)
    {
        // The vector is made inside the loop, so every pass loads into an empty one and pays for
        // its allocations.
        std::vector<SavedLayer> layers;
        const auto error = fxfreezes::loadSavedFreeze (info.file, layers);
        if (error.isNotEmpty() || layers.size() != 4)
            state.SkipWithError ("load failed");
        benchmark::DoNotOptimize (layers.data());
    }
    folder.deleteRecursively();
}
BENCHMARK (LoadFourStereoLayers)->Unit (benchmark::kMillisecond);

/** A folder of 500 saved freezes (one second of a mono layer each), made once and removed when
    the program ends. */
struct FiveHundredFreezes
{
    FiveHundredFreezes() : folder (fxtest::makeTemporaryFolder ("velmora-bench-list"))
    {
        fxfreezes::FreezeLibrary library (folder);
        const std::vector<SavedLayer> layers { benchLayer (0, 1.0, false) };
        (void) fxfreezes::saveFreeze (library, layers, 0, "Init", {}, nullptr);

        // Copies with their own numbers, titles and times, so listing sorts real headers.
        juce::MemoryBlock data;
        // The copies are made from the file of the one real save, which has to be found under this
        // name. Rewriting only its comment block avoids encoding the audio 499 more times.
        folder.getChildFile ("FREEZE 001.flac").loadFileAsData (data);
        juce::StringPairArray pairs;
        fxfreezes::readVorbisCommentFromMemory (data, pairs);
        const auto xml = juce::parseXML (pairs["QVX_FREEZE"]);
        // The first freeze's time is the base for the others: copy n is stamped saved + n, so all
        // 500 times differ and rise with the number.
        const auto saved = xml->getStringAttribute ("saved").getLargeIntValue();
        for (int n = 2; n <= 500; ++n)
        {
            xml->setAttribute ("number", n);
            xml->setAttribute ("saved", juce::String (saved + n));
            pairs.set ("TITLE", fxfreezes::defaultFreezeTitle (n));
            // The XML goes back as a single line without a declaration, as the value of one
            // comment field.
            pairs.set ("QVX_FREEZE", xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
            juce::MemoryBlock out;
            fxfreezes::replaceVorbisComment (data, pairs, out);
            folder.getChildFile (fxfreezes::defaultFreezeTitle (n) + ".flac").replaceWithData (out.getData(), out.getSize());
        }
    }

    ~FiveHundredFreezes() { folder.deleteRecursively(); }

    juce::File folder;
};

static const juce::File& fiveHundredFreezes()
{
    // Built on the first call and shared from then on. Both listing benchmarks call this ahead of
    // their loops, so the building is not timed, and repeated runs of a benchmark reuse the
    // folder.
    static const FiveHundredFreezes freezes;
    return freezes.folder;
}

static void ListFiveHundredCold (benchmark::State& state)
{
    const auto& folder = fiveHundredFreezes();
    juce::int64 reads = 0, listed = 0;
    for (auto _ : state)
    {
        fxfreezes::FreezeLibrary library (folder);   // an empty header cache
        listed = fxfreezes::listSavedFreezes (library).size();
        // Each pass has its own library, so this is the count of the last pass alone and not a
        // sum.
        reads = library.headerReads;
    }
    state.counters["listed"] = (double) listed;
    state.counters["header_reads"] = (double) reads;
}
BENCHMARK (ListFiveHundredCold)->Unit (benchmark::kMillisecond);

static void ListFiveHundredWarm (benchmark::State& state)
{
    const auto& folder = fiveHundredFreezes();
    fxfreezes::FreezeLibrary library (folder);
    (void) fxfreezes::listSavedFreezes (library);
    // The listing above fills the cache and raises the counter. Subtracting this value leaves the
    // reads made by all the timed passes together.
    const auto readsBefore = library.headerReads;
    juce::int64 listed = 0;
    for (auto _ : state)
        listed = fxfreezes::listSavedFreezes (library).size();
    state.counters["listed"] = (double) listed;
    state.counters["header_reads"] = (double) (library.headerReads - readsBefore);
}
BENCHMARK (ListFiveHundredWarm)->Unit (benchmark::kMillisecond);
