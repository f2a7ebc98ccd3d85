// The "Saved Freezes" folder: saving new numbered files, unique names, renaming, listing with the
// header cache, loading with every value checked, deleting into the trash, every message text,
// and frozen layers carried through a file into another processor.
#include "support/FifoFeeder.h"
#include "support/ProcessorHarness.h"
#include "support/SignalAnalysis.h"
#include "support/SavedFreezeFixture.h"

#include "common/ChildNames.h"
#include "common/OutsideFile.h"
#include "common/Trash.h"
#include "state/FreezeLibrary.h"
#include "state/SavedFreezeFormat.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <unistd.h>

using namespace savedfreezefixture;

namespace
{
    /** A library over a new folder under the home folder. */
    struct LibraryFolder
    {
        // The folder is only named here, not made: the first save creates it, and the tests that
        // need it earlier call createDirectory themselves.
        LibraryFolder() : library (freshFolder ("freezes")) {}

        // Returns the message from the save, where an empty string means success. With a null info
        // the caller learns nothing about the file that was written.
        juce::String save (std::vector<SavedLayer> layers, SavedFreezeInfo* info = nullptr, int kind = 0)
        {
            return fxfreezes::saveFreeze (library, layers, kind, "Init", {}, info);
        }

        // A failed save is recorded by EXPECT_EQ and does not stop the test, so the caller then
        // gets a default info whose file is empty.
        SavedFreezeInfo saveOne (int slot = 0)
        {
            SavedFreezeInfo info;
            EXPECT_EQ (save ({ toneLayer (slot) }, &info), juce::String());
            return info;
        }

        // Goes through literalChild because JUCE's getChildFile gives a leading "~" or a ".." a
        // meaning of its own, and some tests use exactly such names.
        juce::File file (const juce::String& name) const { return fx::literalChild (library.folder, name); }

        // Gives files only, hidden ones included, so a leftover temporary file shows up here while
        // a folder does not. The sort respects case: "PAD" comes before "Pad", and "2 (2).flac"
        // before "2.flac" because a space sorts below a dot.
        juce::StringArray names() const
        {
            juce::StringArray result;
            for (const auto& f : library.folder.findChildFiles (juce::File::findFiles, false, "*"))
                result.add (f.getFileName());
            result.sort (false);
            return result;
        }

        fxfreezes::FreezeLibrary library;
    };

    /** Overwrites bytes of a file at an offset. */
    void patch (const juce::File& file, size_t offset, const std::vector<uint8_t>& bytes)
    {
        // The whole file is read, changed in memory and written back at the same size, so
        // everything behind the patched bytes keeps its offset. Nothing checks the range: offset
        // plus the number of bytes must lie inside the file.
        auto data = bytesOf (file);
        size_t i = offset;
        for (auto b : bytes)
            static_cast<uint8_t*> (data.getData())[i++] = b;
        file.replaceWithData (data.getData(), data.getSize());
    }

    /** A song as a tagger leaves it: a WAV file encoded by the reference encoder, its comments
        then replaced by raw entries (Latin-1 ones, say). */
    juce::File writeSong (const juce::File& folder, const juce::String& name, const std::vector<std::string>& tags)
    {
        // The WAV is a sibling of the folder, not a child, so it does not turn up when the
        // library's folder is listed.
        const auto wav = folder.getSiblingFile (name + ".wav");
        {
            // The inner scope destroys the writer before the encoder runs. That completes the WAV
            // header and closes the file; without it the encoder could read an unfinished one.
            juce::WavAudioFormat format;
            auto stream = std::make_unique<juce::FileOutputStream> (wav);
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
            if (writer == nullptr)
            {
                ADD_FAILURE() << "no WAV writer";
                return {};
            }
            // A writer that was created owns the stream, so the unique_ptr must let go of it or it
            // would be deleted twice. When no writer is created the stream still belongs to this
            // function, hence the release after the null check.
            stream.release();
            const auto tone = ProcessorHarness::sine (2, 4410, 44100.0, 440.0, 0.3f);
            writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        }
        const auto song = fx::literalChild (folder, name + ".flac");
        juce::String output;
        EXPECT_EQ (runProgram ({ "flac", "-s", "-f", "-o", song.getFullPathName(), wav.getFullPathName() }, output), 0) << output;
        // Source and destination are the same file: the encoded song is rewritten in place with
        // the given tags, byte for byte as passed in.
        writeWithRawComments (song, song, tags);
        return song;
    }

    /** The STREAMINFO body starts after the magic and its header. */
    constexpr size_t streamInfo = 8;

    double amplitudeAt (const juce::AudioBuffer<float>& b, int start, int length, double hz, double rate)
    {
        // Measures channel 0 only. The window is given in samples, while hz is turned into a phase
        // step by rate, so rate must be that of the buffer.
        return fx::test::toneAmplitude (b, 0, start, length, hz, rate);
    }

    /** A processor whose output is dry + layers only. */
    struct LayerRig : ProcessorHarness
    {
        explicit LayerRig (double rate) : ProcessorHarness (rate, 512)
        {
            // With these at zero nothing but the input and the frozen layers should reach the
            // output, which lets a test measure a layer's tone directly. The changed values also
            // alter the preset name that a save reports.
            for (const auto* id : { "reverbOn", "limiterOn", "aquaOn", "delayOn", "drift", "drift2" })
                set (id, 0.0f);
            processor->prepareToPlay (sampleRate, blockSize);
        }

        /** Two seconds of a tone, FREEZE pressed, half a second of silence. */
        void freezeTone (const char* freezeId, double hz)
        {
            // The tone has to run before the switch goes on, since the freeze captures what was
            // already played. The silence afterwards gives the processor blocks in which to act on
            // the switch, with no new input mixed in.
            run (ProcessorHarness::sine (2, (int) (2.0 * sampleRate), sampleRate, hz, 0.5f));
            set (freezeId, 1.0f);
            run (silence (0.5));
        }

        [[nodiscard]] juce::AudioBuffer<float> silence (double seconds) const
        {
            juce::AudioBuffer<float> b (2, (int) (seconds * sampleRate));
            // A JUCE buffer made with a size holds undefined samples until it is cleared.
            b.clear();
            return b;
        }
    };
}

//==============================================================================
TEST (FreezeLibrary, SavingIntoAMissingFolderCreatesItAndWritesNumberOne)
{
    LibraryFolder f;
    ASSERT_FALSE (f.library.folder.exists());
    // Slot 2 with 22050 samples at 44100 Hz, which gives the 0.5 s, the mask 1 << 2 = 4 and the
    // layer text "3" checked below: slots count from 0, the text counts from 1.
    auto stereo = toneLayer (2, 44100.0, 22050);
    SavedFreezeInfo info;
    ASSERT_EQ (f.save ({ stereo }, &info), juce::String());

    EXPECT_EQ (f.names(), juce::StringArray ("FREEZE 001.flac"));
    EXPECT_EQ (info.file, f.file ("FREEZE 001.flac"));
    EXPECT_EQ (info.title, "FREEZE 001");
    EXPECT_EQ (info.number, 1);
    EXPECT_FALSE (info.isSet);
    EXPECT_EQ (info.layerMask, 4);
    EXPECT_EQ (info.layerText(), "3");
    EXPECT_EQ (info.layerCount, 1);
    EXPECT_EQ (info.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (info.durationSeconds, 0.5);
    EXPECT_EQ (info.preset, "Init");
    // The clock moves on between the save and this check, so a difference of up to ten seconds is
    // accepted.
    EXPECT_NEAR ((double) info.savedTime, (double) juce::Time::currentTimeMillis(), 10000.0);
    // The last argument is an output, so info.title is overwritten by this call and must not be
    // checked against the saved title afterwards.
    EXPECT_EQ (fxfreezes::uniqueFreezeFile (f.library.folder, "x", {}, info.title).getParentDirectory(), f.library.folder);
    EXPECT_FALSE (f.file (".FREEZE 001.flac.tmp").exists());
}

TEST (FreezeLibrary, NumbersFollowTheHighestListedAndSkipForeignDefaultNames)
{
    LibraryFolder f;
    for (int i = 0; i < 5; ++i)
        f.saveOne();
    // With 2 to 4 gone, files 1 and 5 remain. Counting the files would give 3 and filling the
    // first gap would give 2; the rule under test takes the highest number, 5, plus one.
    for (const auto* name : { "FREEZE 002.flac", "FREEZE 003.flac", "FREEZE 004.flac" })
        ASSERT_TRUE (f.file (name).deleteFile());
    // This text file has no header and so no number, but it occupies the name that number 6 would
    // get. The next number must therefore step over it to 7.
    ASSERT_TRUE (f.file ("FREEZE 006.flac").replaceWithText ("not a saved freeze"));
    EXPECT_EQ (fxfreezes::nextFreezeNumber (f.library), 7);

    // A description claiming a number past what saves write is not counted.
    forge (f.file ("FREEZE 005.flac"), f.file ("huge.flac"), [] (juce::XmlElement& x) { x.setAttribute ("number", "99999999999"); });
    forge (f.file ("FREEZE 005.flac"), f.file ("big.flac"), [] (juce::XmlElement& x) { x.setAttribute ("number", 10000000); });
    // This is the largest 32-bit int. If it counted as the highest number, adding one to it would
    // overflow.
    forge (f.file ("FREEZE 005.flac"), f.file ("max.flac"), [] (juce::XmlElement& x) { x.setAttribute ("number", 2147483647); });
    EXPECT_EQ (fxfreezes::nextFreezeNumber (f.library), 7);

    SavedFreezeInfo info;
    ASSERT_EQ (f.save ({ toneLayer (0) }, &info), juce::String());
    EXPECT_EQ (info.title, "FREEZE 007");
    EXPECT_EQ (info.number, 7);

    // Titles are padded to three digits and grow beyond that without being cut, as 1234 shows.
    // Negative numbers are treated as 0.
    const std::pair<int, const char*> titles[] = { { 1, "FREEZE 001" }, { 7, "FREEZE 007" }, { 42, "FREEZE 042" },
                                                   { 1234, "FREEZE 1234" }, { 0, "FREEZE 000" }, { -3, "FREEZE 000" } };
    for (const auto& [number, title] : titles)
        EXPECT_EQ (fxfreezes::defaultFreezeTitle (number), title);
}

TEST (FreezeLibrary, UniqueFilesTakeASuffixAndLegalNames)
{
    LibraryFolder f;
    ASSERT_TRUE (f.library.folder.createDirectory());
    // Two names are taken, so a plain request for "FREEZE 001" has to try the bare name and "(2)"
    // before it finds "(3)" free.
    f.file ("FREEZE 001.flac").replaceWithText ("x");
    f.file ("FREEZE 001 (2).flac").replaceWithText ("x");

    // The field except is the file being renamed, whose own name counts as free; null means that
    // there is none. The field titleOut is the title to store, which takes the suffix along with
    // the file name but keeps characters that the name has to drop.
    struct Case { const char* title; const char* except; const char* file; const char* titleOut; };
    // In "Pad / take: 2" the slash and the colon are dropped and the spaces around them stay,
    // hence the double space. In " ::: " nothing usable is left, so "FREEZE" stands in. A leading
    // dot gets "FREEZE" in front of it, as the file would otherwise be hidden and skipped by the
    // listing.
    const Case cases[] = {
        { "FREEZE 001", nullptr, "FREEZE 001 (3).flac", "FREEZE 001 (3)" },
        { "FREEZE 001", "FREEZE 001 (2).flac", "FREEZE 001 (2).flac", "FREEZE 001 (2)" },
        { "FREEZE 001", "FREEZE 001.flac", "FREEZE 001.flac", "FREEZE 001" },
        { "freeze 001", nullptr, "freeze 001.flac", "freeze 001" },   // another name on this file system
        { "Pad / take: 2", nullptr, "Pad  take 2.flac", "Pad / take: 2" },
        { " ::: ", nullptr, "FREEZE.flac", " ::: " },
        { ".hidden", nullptr, "FREEZE.hidden.flac", ".hidden" },
        // The framework's child lookup would read these as paths out of the folder.
        { "~x", nullptr, "~x.flac", "~x" },
        { "~", nullptr, "~.flac", "~" },
        { "~/..", nullptr, "~...flac", "~/.." },
    };
    for (const auto& c : cases)
    {
        juce::String titleOut;
        const auto file = fxfreezes::uniqueFreezeFile (f.library.folder, c.title, c.except ? f.file (c.except) : juce::File(), titleOut);
        EXPECT_EQ (file, f.file (c.file)) << c.title;
        EXPECT_EQ (file.getParentDirectory(), f.library.folder) << c.title;
        EXPECT_EQ (titleOut, c.titleOut) << c.title;
    }

    // A name holds at most 255 bytes: a long title is cut at a character, leaving room for a suffix.
    const auto note = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5");
    // The note takes 4 bytes in UTF-8, so this title is 400 bytes long.
    const auto longTitle = juce::String::repeatedString (note, 100);
    juce::String titleOut;
    const auto file = fxfreezes::uniqueFreezeFile (f.library.folder, longTitle, {}, titleOut);
    // 60 notes are 240 bytes and ".flac" adds 5, which makes 245 and leaves 10 bytes for a suffix
    // such as " (2)". No character is split, and the title itself is stored uncut.
    EXPECT_EQ (file, f.file (juce::String::repeatedString (note, 60) + ".flac"));
    EXPECT_EQ (titleOut, longTitle);
}

TEST (FreezeLibrary, TitlesThatReadAsPathsRenameWithinTheFolder)
{
    LibraryFolder f;
    // Not const, because each round renames the file that the round before produced. The titles
    // thus form a chain over one file, and a name left behind would show in the final count.
    auto current = f.saveOne().file;
    // Relative paths resolve against the working directory, so this is where a title misread as a
    // path could end up.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();

    const std::pair<const char*, const char*> titles[] = {
        { "~x", "~x.flac" }, { "~", "~.flac" }, { "~/escape", "~escape.flac" }, { "..", "FREEZE...flac" },
    };
    for (const auto& [title, fileName] : titles)
    {
        SCOPED_TRACE (title);
        juce::File renamed;
        ASSERT_EQ (fxfreezes::renameSavedFreeze (current, title, &renamed), juce::String());
        EXPECT_EQ (renamed, f.file (fileName));
        EXPECT_TRUE (renamed.existsAsFile());
        EXPECT_FALSE (current.exists());
        SavedFreezeInfo info;
        ASSERT_TRUE (fxfreezes::readFreezeHeader (renamed, info));
        EXPECT_EQ (info.title, title);
        current = renamed;
    }
    EXPECT_EQ (f.names().size(), 1);
    // Where the framework's lookup would have put them (no user is called "x.flac").
    for (const auto* name : { "~x.flac", "~.flac", "~escape.flac" })
        EXPECT_FALSE (fx::literalChild (workingFolder, name).exists()) << name;

    // A long title renames into a name that fits the file system.
    const auto note = juce::String::fromUTF8 ("\xc3\xa9");
    juce::File renamed;
    ASSERT_EQ (fxfreezes::renameSavedFreeze (current, juce::String::repeatedString (note, 128), &renamed), juce::String());
    EXPECT_TRUE (renamed.existsAsFile());
    EXPECT_LE (renamed.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_EQ (renamed.getParentDirectory(), f.library.folder);
}

TEST (FreezeLibrary, RenamingRewritesTheTitleUnderAMatchingUniqueName)
{
    LibraryFolder f;
    const auto first = f.saveOne().file;
    const auto second = f.saveOne().file;
    // Decoded now because the rename removes this file. A rename rewrites the metadata, and the
    // comparison below shows that the audio comes through unchanged.
    const auto audioBefore = decode (first);
    SavedFreezeInfo info;

    // Characters a file name cannot hold are left out of it; the title keeps them.
    juce::File renamed;
    // The spaces at both ends are trimmed from the title. They would otherwise appear in the file
    // name and in TITLE as well.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (first, "  Pad / take: 2 ", &renamed), juce::String());
    EXPECT_EQ (renamed, f.file ("Pad  take 2.flac"));
    EXPECT_FALSE (first.exists());
    ASSERT_TRUE (fxfreezes::readFreezeHeader (renamed, info));
    EXPECT_EQ (info.title, "Pad / take: 2");
    // The number is part of the description and does not follow the title, so a renamed freeze
    // still counts when the next number is chosen.
    EXPECT_EQ (info.number, 1);
    const auto audioAfter = decode (renamed);
    ASSERT_EQ (audioAfter.getNumSamples(), audioBefore.getNumSamples());
    // Every eleventh sample of one channel is compared, exactly and without a tolerance: decoding
    // the same audio data must give identical values.
    for (int k = 0; k < audioAfter.getNumSamples(); k += 11)
        ASSERT_EQ (audioAfter.getSample (1, k), audioBefore.getSample (1, k));

    // A taken title gets " (2)" in both the file name and TITLE.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (second, "Pad / take: 2", &renamed), juce::String());
    EXPECT_EQ (renamed, f.file ("Pad  take 2 (2).flac"));
    ASSERT_TRUE (fxfreezes::readFreezeHeader (renamed, info));
    EXPECT_EQ (info.title, "Pad / take: 2 (2)");

    // The title a file is named after keeps that file.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (renamed, "Pad / take: 2 (2)", &renamed), juce::String());
    EXPECT_EQ (renamed, f.file ("Pad  take 2 (2).flac"));
    EXPECT_EQ (f.names(), juce::StringArray ({ "Pad  take 2 (2).flac", "Pad  take 2.flac" }));

    // Only the letter case changes: one file, renamed.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (renamed, "PAD  TAKE 2 (2)", &renamed), juce::String());
    EXPECT_EQ (f.names(), juce::StringArray ({ "PAD  TAKE 2 (2).flac", "Pad  take 2.flac" }));
    ASSERT_TRUE (fxfreezes::readFreezeHeader (renamed, info));
    EXPECT_EQ (info.title, "PAD  TAKE 2 (2)");

    // A name that differs only in case from another existing file never replaces that file.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (renamed, "pad  take 2", &renamed), juce::String());
    EXPECT_EQ (f.names(), juce::StringArray ({ "Pad  take 2.flac", "pad  take 2.flac" }));
    // The untouched file is read again to show that its contents survived too, not just its name.
    ASSERT_TRUE (fxfreezes::readFreezeHeader (f.file ("Pad  take 2.flac"), info));
    EXPECT_EQ (info.title, "Pad / take: 2");
}

TEST (FreezeLibrary, ListingIsNewestFirstAndReadsEachChangedHeaderOnce)
{
    LibraryFolder f;
    // A folder that does not exist lists as empty and is not an error.
    EXPECT_TRUE (fxfreezes::listSavedFreezes (f.library).isEmpty());
    for (int i = 0; i < 3; ++i)
        f.saveOne (i);
    // Equal save times order by number; an older time lists last whatever its number.
    forge (f.file ("FREEZE 001.flac"), f.file ("FREEZE 001.flac"), [] (juce::XmlElement& x) { x.setAttribute ("saved", "1000"); });
    forge (f.file ("FREEZE 002.flac"), f.file ("FREEZE 002.flac"), [] (juce::XmlElement& x) { x.setAttribute ("saved", "5000"); });
    forge (f.file ("FREEZE 003.flac"), f.file ("FREEZE 003.flac"), [] (juce::XmlElement& x) { x.setAttribute ("saved", "5000"); });
    // Without a saved time the file's creation time is used. That is now, far later than 1000 or
    // 5000 milliseconds after the epoch, so this file lists first.
    forge (f.file ("FREEZE 003.flac"), f.file ("undated.flac"), [] (juce::XmlElement& x) { x.removeAttribute ("saved"); x.setAttribute ("number", 9); });
    f.file ("foreign.flac").replaceWithText ("not FLAC");
    forge (f.file ("FREEZE 001.flac"), f.file (".hidden.flac"), [] (juce::XmlElement&) {});
    // The extension is matched with its case, so "FLAC" is passed over like the hidden file, and
    // neither costs a header read.
    forge (f.file ("FREEZE 001.flac"), f.file ("upper.FLAC"), [] (juce::XmlElement&) {});

    // Each save lists the folder to find its number and so has already read headers. Only the
    // difference from this count says anything about the listing under test.
    const auto readsBefore = f.library.headerReads;
    const auto listed = fxfreezes::listSavedFreezes (f.library);
    EXPECT_EQ (f.library.headerReads - readsBefore, 5);   // three saves, the undated one, the foreign file
    // Four of the five files whose headers are read are listed. The foreign one is read and
    // rejected, and the cache remembers that result too.
    ASSERT_EQ (listed.size(), 4);
    EXPECT_EQ (listed[0].file, f.file ("undated.flac"));
    EXPECT_NEAR ((double) listed[0].savedTime, (double) f.file ("undated.flac").getCreationTime().toMilliseconds(), 1.0);
    EXPECT_EQ (listed[1].number, 3);
    EXPECT_EQ (listed[2].number, 2);
    EXPECT_EQ (listed[3].number, 1);

    // Nothing changed: no header is read again, not even the foreign file's.
    const auto again = fxfreezes::listSavedFreezes (f.library);
    EXPECT_EQ (f.library.headerReads - readsBefore, 5);
    ASSERT_EQ (again.size(), 4);
    EXPECT_EQ (again[1].title, "FREEZE 003");

    // A rewritten file is read again; a vanished one drops out of the cache.
    ASSERT_EQ (fxfreezes::renameSavedFreeze (f.file ("FREEZE 002.flac"), "FREEZE 002 renamed longer", nullptr), juce::String());
    ASSERT_TRUE (f.file ("undated.flac").deleteFile());
    const auto third = fxfreezes::listSavedFreezes (f.library);
    // One more read than before, for the renamed file. The other two saves and the foreign file
    // still come from the cache.
    EXPECT_EQ (f.library.headerReads - readsBefore, 6);
    ASSERT_EQ (third.size(), 3);
    // The renamed file keeps its place behind number 3, which shows that a rename preserves both
    // the saved time and the number.
    EXPECT_EQ (third[1].title, "FREEZE 002 renamed longer");
    // Three saved freezes and the rejected foreign file. The entries for the old name and for the
    // deleted file are gone, so the cache does not grow with files that no longer exist.
    EXPECT_EQ (f.library.headerCache.size(), 4u);

    ASSERT_TRUE (f.library.folder.deleteRecursively());
    EXPECT_TRUE (fxfreezes::listSavedFreezes (f.library).isEmpty());
    EXPECT_TRUE (f.library.headerCache.empty());
}

//==============================================================================
TEST (FreezeLibrary, SaveMessages)
{
    LibraryFolder f;
    // The samples are all zero but the length stays, so this layer is silent, not empty. It must
    // be written, while a layer of length 0 is skipped.
    auto cleared = toneLayer (0);
    cleared.capture.audio.clear();

    struct Case { const char* name; std::vector<SavedLayer> layers; const char* message; };
    std::vector<Case> cases;
    cases.push_back ({ "two rates", { toneLayer (0, 44100.0), toneLayer (1, 48000.0) }, "The layers have different sample rates" });
    cases.push_back ({ "none", {}, "Nothing is frozen" });
    {
        auto empty = toneLayer (0);
        empty.capture.length = 0;
        // Slots run from 0 to 3, so 4 is the first one out of range.
        auto noSlot = toneLayer (4);
        // Unusable layers are skipped without a word, also when their rates differ.
        cases.push_back ({ "unusable only", { empty, noSlot }, "Nothing is frozen" });
    }
    // Five stereo layers need ten channels, while one FLAC stream holds at most eight.
    cases.push_back ({ "ten channels", { toneLayer (0), toneLayer (1), toneLayer (2), toneLayer (3), toneLayer (0) }, "Cannot write this layer" });
    cases.push_back ({ "7999 Hz", { toneLayer (0, 7999.0) }, "Cannot write this layer" });
    // A FLAC stream can state a rate of at most 655350 Hz, so this is one too many. NaN, in the
    // next case, fails every comparison and needs a range check that rejects it as well.
    cases.push_back ({ "655351 Hz", { toneLayer (0, 655351.0) }, "Cannot write this layer" });
    cases.push_back ({ "NaN Hz", { toneLayer (0, std::nan ("")) }, "Cannot write this layer" });
    // This rate lies within the accepted range, so it gets past the checks and fails in the
    // encoder instead. A FLAC frame header can hold a rate above 65535 Hz only in whole kilohertz
    // or tens of hertz, and 100001 is neither.
    cases.push_back ({ "unstreamable rate", { toneLayer (0, 100001.0) }, "FLAC encoding failed" });
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (f.save (c.layers), c.message);
    }
    EXPECT_FALSE (f.library.folder.exists());   // no failure above leaves a folder behind

    // A silent layer and layers that fit exactly are written.
    EXPECT_EQ (f.save ({ cleared, toneLayer (1), toneLayer (2), toneLayer (3, 48000.0, 100, 440.0, 0.5f, 1.0f) }), juce::String());

    // A plain file stands where a parent folder is needed, so the folder below it cannot be
    // created, whatever the user's rights.
    const auto blocker = freshFolder ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder would go"));
    fxfreezes::FreezeLibrary blocked (blocker.getChildFile ("Saved Freezes"));
    EXPECT_EQ (fxfreezes::saveFreeze (blocked, { toneLayer (0) }, 0, {}, {}, nullptr),
               "Cannot create " + blocker.getChildFile ("Saved Freezes").getFullPathName());

    juce::MemoryBlock data ("abc", 3);
    // The parent folder is left out on purpose: the atomic write does not create folders, and its
    // message names the parent, not the file.
    const auto nowhere = freshFolder ("nowhere").getChildFile ("a.flac");
    EXPECT_EQ (fxfreezes::writeFileAtomically (data, nowhere), "Cannot write to " + nowhere.getParentDirectory().getFullPathName());
    const auto folderInTheWay = f.file ("occupied.flac");
    // Creating the inner folder also creates "occupied.flac" as a folder. The data can then be
    // written, but the last step cannot put a file in a folder's place, so this message names the
    // target itself.
    ASSERT_TRUE (folderInTheWay.getChildFile ("inside").createDirectory());
    EXPECT_EQ (fxfreezes::writeFileAtomically (data, folderInTheWay), "Cannot write " + folderInTheWay.getFullPathName());
    EXPECT_FALSE (f.file (".occupied.flac.tmp").exists());
}

TEST (FreezeLibrary, LoadChecksTheFileAndEveryLayerValue)
{
    LibraryFolder f;
    const auto good = f.saveOne (1).file;
    const auto name = [] (const juce::File& file) { return file.getFileName(); };
    // One vector is passed to every load in this test, so contents left over from an earlier call
    // would be noticed.
    std::vector<SavedLayer> layers;

    // Files that are not saved freezes, or whose audio cannot be read within bounds.
    const auto foreign = f.file ("foreign.flac");
    foreign.replaceWithText ("hello");
    EXPECT_EQ (fxfreezes::loadSavedFreeze (foreign, layers), "Not a saved freeze: foreign.flac");
    EXPECT_EQ (fxfreezes::loadSavedFreeze (f.file ("missing.flac"), layers), "Not a saved freeze: missing.flac");

    struct Patch { const char* file; size_t offset; std::vector<uint8_t> bytes; };
    // Each patch goes to a fresh copy of the good file. In STREAMINFO the 20-bit rate starts at
    // byte 10 and the 36-bit sample count in the low half of byte 13. At 48000 Hz ten seconds are
    // 480000 samples, so 480001 is the smallest count past the limit.
    const Patch unreadable[] = {
        { "rate.flac", streamInfo + 10, { 0x00, 0xfa, 0x03 } },                  // 4000 Hz (stereo, 24 bits kept)
        { "long.flac", streamInfo + 13, { 0x70, 0x00, 0x07, 0x53, 0x01 } },      // 480001 samples: over ten seconds
        { "huge.flac", streamInfo + 13, { 0x7f, 0xff, 0xff, 0xff, 0xff } },      // 2^36 - 1 samples
        { "uncounted.flac", streamInfo + 13, { 0x70, 0x00, 0x00, 0x00, 0x00 } }, // no sample count
    };
    for (const auto& p : unreadable)
    {
        SCOPED_TRACE (p.file);
        const auto file = f.file (p.file);
        good.copyFileTo (file);
        patch (file, p.offset, p.bytes);
        // A stale entry is put in first, because an empty vector could not show that a failed load
        // clears it.
        layers.push_back ({});
        EXPECT_EQ (fxfreezes::loadSavedFreeze (file, layers), "Cannot read " + name (file));
        EXPECT_TRUE (layers.empty());
    }

    // A stream header that claims fewer samples than the frames hold: only that many are read.
    const auto shortClaim = f.file ("short.flac");
    good.copyFileTo (shortClaim);
    patch (shortClaim, streamInfo + 13, { 0x70, 0x00, 0x00, 0x03, 0xe8 });        // 1000 samples
    ASSERT_EQ (fxfreezes::loadSavedFreeze (shortClaim, layers), juce::String());
    ASSERT_EQ (layers.size(), 1u);
    // The limit comes from the header's claim, so the length stored for the layer is cut to 1000
    // as well. A length beyond the samples would let playback read past the buffer.
    EXPECT_EQ (layers[0].capture.length, 1000);
    EXPECT_EQ (layers[0].capture.audio.getNumSamples(), 1000);
    EXPECT_EQ (layers[0].capture.handover, 1000.0);   // clamped into the samples

    const auto layerOf = [] (juce::XmlElement& x) { return x.getChildByName ("Layer"); };
    // The non-finite and oversized gains use several spellings because each can take another path
    // through number parsing. For "past the channels", first 1 plus 2 channels gives 3, one more
    // than the stream has. The case for the plain rate removes the bits attribute, since the
    // decimal is used only where the bits give no usable value.
    const std::pair<const char*, std::function<void (juce::XmlElement&)>> damaged[] = {
        { "gain 0.5", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("gain", 0.5); } },
        { "gain NaN", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("gain", "nan"); } },
        { "gain inf", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("gain", "inf"); } },
        { "gain 1e6", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("gain", 1.0e6); } },
        { "gain past the float range", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("gain", "1e300"); } },
        { "gain with a long exponent", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("gain", "1e99999999999999999999"); } },
        { "rate 7999", [&] (juce::XmlElement& x) { layerOf (x)->removeAttribute ("sampleRateBits"); layerOf (x)->setAttribute ("sampleRate", 7999.0); } },
        { "rate bits 7999", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("sampleRateBits", fxfreezes::doubleBitsHex (7999.0)); } },
        { "rate 768001", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("sampleRateBits", fxfreezes::doubleBitsHex (768001.0)); } },
        { "channels 3", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("channels", 3); } },
        { "past the channels", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("first", 1); } },
        { "first negative", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("first", -1); } },
        { "length 0", [&] (juce::XmlElement& x) { layerOf (x)->setAttribute ("length", 0); } },
        { "a bad second layer", [&] (juce::XmlElement& x)
          {
              // The parent takes ownership of this element in addChildElement, so the bare new
              // does not leak. The first layer stays valid: one bad layer must fail the whole
              // file, not just drop out of it.
              auto* second = new juce::XmlElement (*layerOf (x));
              second->setAttribute ("channels", 0);
              x.addChildElement (second);
          } },
    };
    for (const auto& [label, edit] : damaged)
    {
        SCOPED_TRACE (label);
        const auto file = f.file ("damaged.flac");
        forge (good, file, edit);
        EXPECT_EQ (fxfreezes::loadSavedFreeze (file, layers), "Damaged metadata in damaged.flac");
        // In the two-layer case this also shows that the good first layer is not handed over on
        // its own.
        EXPECT_TRUE (layers.empty());
    }

    // Values that read back with their fallbacks rather than failing.
    const auto lenient = f.file ("lenient.flac");
    forge (good, lenient, [] (juce::XmlElement& x)
    {
        auto* l = x.getChildByName ("Layer");
        l->setAttribute ("handoverBits", "7ff0000000000000");   // infinity: the decimal is used
        l->setAttribute ("handover", "250.5");
        l->removeAttribute ("gain");
        l->setAttribute ("id", "0");
        // The value wraps at 64 bits, so 2^64 + 1 reads as 1, which is what the check below
        // expects.
        l->setAttribute ("seed", "18446744073709551617");        // 2^64 + 1
        // Too long for a 64-bit integer. It must end up limited to the 4800 samples present, not
        // wrapped to some other number.
        l->setAttribute ("length", "99999999999999999999");
        l->setAttribute ("sampleRateBits", "7ff8000000000000");   // NaN, and so is the decimal: the stream's rate
        l->setAttribute ("sampleRate", "nan");
    });
    ASSERT_EQ (fxfreezes::loadSavedFreeze (lenient, layers), juce::String());
    ASSERT_EQ (layers.size(), 1u);
    const auto& c = layers[0].capture;
    EXPECT_EQ (layers[0].slot, 1);
    EXPECT_EQ (c.handover, 250.5);
    EXPECT_EQ (c.seed, 1u);
    // An id of 0 is not kept. The replacement is an odd number, so it can never be 0; its exact
    // value is left open.
    EXPECT_NE (c.id, 0u);
    EXPECT_EQ (c.id & 1u, 1u);
    EXPECT_EQ (c.length, 4800);
    EXPECT_EQ (c.sampleRate, 48000.0);
}

TEST (FreezeLibrary, RenameAndDeleteMessages)
{
    LibraryFolder f;
    const auto saved = f.saveOne().file;
    const auto plainFlac = f.file ("plain.flac");
    // Only the description is removed, so this is still a proper FLAC file. The message must say
    // that it is not a saved freeze, not that it cannot be read.
    forge (saved, plainFlac, [] (juce::XmlElement&) {}, [] (juce::StringPairArray& p) { p.remove ("QVX_FREEZE"); });

    EXPECT_EQ (fxfreezes::renameSavedFreeze (saved, " \t ", nullptr), "Empty name");
    EXPECT_EQ (fxfreezes::renameSavedFreeze (f.file ("gone.flac"), "x", nullptr), "Cannot read gone.flac");
    EXPECT_EQ (fxfreezes::renameSavedFreeze (plainFlac, "x", nullptr), "Not a saved freeze: plain.flac");

    // A description in a stream that does not start with STREAMINFO cannot be rebuilt.
    juce::StringPairArray pairs;
    // The description has to be good enough to be recognised. Otherwise the rename would stop
    // earlier with "Not a saved freeze" and not reach the rebuilding of the metadata.
    pairs.set ("QVX_FREEZE", "<QVXFreeze version=\"1\"><Layer freeze=\"1\"/></QVXFreeze>");
    const auto body = fxfreezes::buildVorbisComment (pairs);
    juce::MemoryOutputStream odd;
    odd.write ("fLaC", 4);
    // A metadata block header: the top bit marks the last block and type 4 is a Vorbis comment.
    // The body length follows in three bytes, highest first.
    odd.writeByte ((char) 0x84);
    odd.writeByte ((char) (body.getSize() >> 16));
    odd.writeByte ((char) (body.getSize() >> 8));
    odd.writeByte ((char) body.getSize());
    odd << body;
    const auto oddFile = f.file ("odd.flac");
    oddFile.replaceWithData (odd.getData(), odd.getDataSize());
    EXPECT_EQ (fxfreezes::renameSavedFreeze (oddFile, "x", nullptr), "FLAC metadata failed");
    // The rename failed, so the source must still be there: it may be removed only once the new
    // file exists.
    EXPECT_TRUE (oddFile.existsAsFile());

    // Deleting something that is already gone counts as done. So do an empty file and the
    // library's folder itself, both of which are left alone without a message.
    EXPECT_EQ (fxfreezes::deleteSavedFreeze (f.library, f.file ("gone.flac")), juce::String());
    EXPECT_EQ (fxfreezes::deleteSavedFreeze (f.library, juce::File()), juce::String());
    EXPECT_EQ (fxfreezes::deleteSavedFreeze (f.library, f.library.folder), juce::String());
    EXPECT_TRUE (f.library.folder.isDirectory());

    // A file outside the library's folder is not the library's to delete.
    const auto outside = freshFolder ("elsewhere").getChildFile ("FREEZE 001.flac");
    // The copy has the same name as a file in the library, so only its folder can tell the two
    // apart.
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    ASSERT_TRUE (saved.copyFileTo (outside));
    EXPECT_EQ (fxfreezes::deleteSavedFreeze (f.library, outside), "Cannot delete FREEZE 001.flac");
    EXPECT_TRUE (outside.existsAsFile());

    // A trash that cannot be made: the file stays.
    const auto blocker = freshFolder ("trash-blocker");
    // The trash lies under XDG_DATA_HOME when that is set, and no folder can be made below a plain
    // file. The variable applies to the whole process, so it is unset right after the call.
    blocker.replaceWithText ("x");
    ::setenv ("XDG_DATA_HOME", blocker.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (fxfreezes::deleteSavedFreeze (f.library, saved), "Cannot delete FREEZE 001.flac");
    ::unsetenv ("XDG_DATA_HOME");
    // A failed move to the trash must not turn into a permanent deletion.
    EXPECT_TRUE (saved.existsAsFile());
}

TEST (FreezeLibrary, DeletingMovesTheFileIntoTheHomeTrash)
{
    LibraryFolder f;
    const auto saved = f.saveOne().file;
    ::unsetenv ("XDG_DATA_HOME");
    const auto trash = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
    // Other tests may have put files into the same trash, so only the increase is checked.
    const auto before = trash.getChildFile ("files").findChildFiles (juce::File::findFiles, false).size();

    ASSERT_EQ (fxfreezes::deleteSavedFreeze (f.library, saved), juce::String());
    EXPECT_FALSE (saved.exists());
    const auto trashed = trash.getChildFile ("files").findChildFiles (juce::File::findFiles, false);
    EXPECT_EQ (trashed.size(), before + 1);

    // The newest .trashinfo names where the file came from.
    bool found = false;
    for (const auto& info : trash.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*.trashinfo"))
    {
        const auto text = info.loadFileAsString();
        // The path is compared in its encoded form, since it contains a space. The newline at the
        // end keeps a longer path that merely starts the same way from matching.
        if (text.contains ("Path=" + Trash::encodePath (saved.getFullPathName()) + "\n"))
            found = trash.getChildFile ("files").getChildFile (info.getFileNameWithoutExtension()).existsAsFile();
    }
    EXPECT_TRUE (found);
    EXPECT_TRUE (fxfreezes::listSavedFreezes (f.library).isEmpty());
}

//==============================================================================
TEST (FreezeLibrary, FrozenLayersGoThroughAFileIntoAnotherProcessorAtAnotherRate)
{
    LayerRig source (48000.0);
    source.freezeTone ("freeze", 900.0);
    source.freezeTone ("freeze2", 1400.0);
    // Bit n of the mask stands for slot n, so 0b11 asks for the first two. These copies in memory
    // are the reference for what the file gives back.
    const auto original = source.processor->collectSavedLayers (0b11);
    ASSERT_EQ (original.size(), 2u);

    SavedFreezeInfo info;
    ASSERT_EQ (source.processor->saveFreezes (0b11, 1, &info), juce::String());
    EXPECT_TRUE (info.isSet);
    EXPECT_EQ (info.layerMask, 0b11);
    EXPECT_EQ (info.preset, "Init*");   // the rig switched effects off
    EXPECT_EQ (info.file.getParentDirectory(), fxfreezes::savedFreezesFolder());
    EXPECT_EQ (commentsOf (info.file)["COMMENT"], "Velmora FX freeze set: FREEZE 1 2, preset Init*");
    // Slots 2 and 3 hold nothing. Asking for them alone gives the same message as saving an empty
    // list.
    EXPECT_EQ (source.processor->saveFreezes (0b1100, 0, nullptr), "Nothing is frozen");

    std::vector<SavedLayer> loaded;
    ASSERT_EQ (fxfreezes::loadSavedFreeze (info.file, loaded), juce::String());
    ASSERT_EQ (loaded.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto& a = original[i].capture;
        const auto& b = loaded[i].capture;
        EXPECT_EQ (loaded[i].slot, original[i].slot);
        // Compared bit for bit, which is stricter than ==. Decimal text alone could lose the last
        // bits, which is why the description also carries doubles as hexadecimal bits.
        EXPECT_EQ (std::memcmp (&a.handover, &b.handover, sizeof (double)), 0);
        EXPECT_EQ (b.seed, a.seed);
        EXPECT_EQ (b.id, a.id);
        EXPECT_EQ (b.sampleRate, a.sampleRate);
        EXPECT_EQ (b.length, a.length);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < b.length; ++k)
                worst = juce::jmax (worst, std::abs (a.audio.getSample (ch, k) - b.audio.getSample (ch, k)));
        // One step at 24 bits is 2^-23, about 1.2e-7, so this leaves room for some eight steps of
        // rounding.
        EXPECT_LT (worst, 1.0e-6f);   // 24-bit steps
    }

    LayerRig target (44100.0);
    target.processor->installSavedLayers (loaded, true);
    // Installing also switches the freeze parameters on, so what the controls show agrees with
    // what is playing.
    EXPECT_EQ (target.get ("freeze"), 1.0f);
    EXPECT_EQ (target.get ("freeze2"), 1.0f);
    const auto out = target.run (target.silence (3.0));
    // The first two seconds are left out so that any fade-in is over. The half second measured
    // ends at 2.5 s, inside the three seconds that were rendered.
    const int from = (int) (2.0 * target.sampleRate), length = (int) (0.5 * target.sampleRate);
    // Played unconverted, 48 kHz audio would sound at f x 44100 / 48000 here.
    for (const double hz : { 900.0, 1400.0 })
    {
        SCOPED_TRACE (hz);
        EXPECT_GT (amplitudeAt (out, from, length, hz, target.sampleRate), 0.1);
        // For 900 Hz the wrong pitch would be 826.875 Hz and for 1400 Hz it would be 1286.25 Hz.
        // Both are far enough away for a half-second window to tell them from the right tone.
        EXPECT_LT (amplitudeAt (out, from, length, hz * 44100.0 / 48000.0, target.sampleRate), 0.03);
    }
}

TEST (FreezeLibrary, AProcessorSavesOneSlotUnderItsPresetName)
{
    ProcessorHarness plain;
    plain.run (ProcessorHarness::sine (2, 96000, 48000.0, 700.0, 0.5f));
    plain.set ("freeze2", 1.0f);
    // A sine of amplitude 0 is silence: half a second in which the processor can act on the
    // switch.
    plain.run (ProcessorHarness::sine (2, 24000, 48000.0, 700.0, 0.0f));
    ASSERT_TRUE (plain.processor->layerHasFreeze (1));

    SavedFreezeInfo info;
    // All four slots are asked for and only slot 1 is frozen. The empty ones are skipped without
    // failing the save, and the text counts from 1, so it says "2".
    ASSERT_EQ (plain.processor->saveFreezes (0b1111, 0, &info), juce::String());
    EXPECT_FALSE (info.isSet);
    EXPECT_EQ (info.layerText(), "2");
    EXPECT_EQ (commentsOf (info.file)["COMMENT"], "Velmora FX freeze: FREEZE 2, preset Init");
    EXPECT_EQ (descriptionOf (info.file)->getStringAttribute ("category"), "");

    // Installing tells which slots it installed: none for a layer without audio or slot.
    auto empty = toneLayer (0);
    empty.capture.length = 0;
    // The first layer has no samples and the last has a slot out of range, so only slot 2 is
    // installed and the result is 1 << 2 = 0b100.
    EXPECT_EQ (plain.processor->installSavedLayers ({ empty, toneLayer (2), toneLayer (4) }, false), 0b100);
}

//==============================================================================
TEST (FreezeLibrary, TagsThatAreNotUtf8NeitherBreakTheListingNorHideASavedFreeze)
{
    LibraryFolder f;
    const auto first = f.saveOne (0).file;

    // A saved freeze retitled by a tagger in Latin-1 lists under its file name. (Checked before
    // the bytes below, which overrun the framework's strings where nothing checks them first.)
    auto entries = rawEntriesOf (first);
    // Byte E9 is a whole letter in Latin-1, but in UTF-8 it opens a three-byte sequence that never
    // comes. The title is therefore not valid text, and the file name stands in for it.
    entries[0] = "TITLE=Caf\xe9";
    writeWithRawComments (first, f.file ("Cafe.flac"), entries);
    auto listed = fxfreezes::listSavedFreezes (f.library);
    ASSERT_EQ (listed.size(), 2);
    // The copy shares its saved time and number with the original, so which of the two comes first
    // is left open.
    ASSERT_TRUE (listed[0].title == "Cafe" || listed[1].title == "Cafe");

    // A song copied into the folder, and a saved freeze tagged the same way: both pass the
    // reference decoder's test.
    const auto song = writeSong (f.library.folder, "song", { "TITLE=\xc0 la claire fontaine", "ALBUM=\xe0\x80", "ARTIST=Caf\xe9" });
    entries = rawEntriesOf (first);
    // The entries go in behind the first one, the title. That one stays valid, so this file must
    // keep its title although its neighbours are broken.
    entries.insert (entries.begin() + 1, { "ALBUM=\xc0\xe0", "GENRE=\xe0" });
    const auto tagged = f.file ("Tagged.flac");
    writeWithRawComments (first, tagged, entries);
    juce::String output;
    for (const auto& file : { song, tagged })
        EXPECT_EQ (runProgram ({ "flac", "-t", "-s", file.getFullPathName() }, output), 0) << output;

    listed = fxfreezes::listSavedFreezes (f.library);
    juce::StringArray titles;
    for (const auto& info : listed)
        titles.add (info.title + " " + info.file.getFileName());
    titles.sort (false);
    // The song is missing because it has no description, not because of its tags. "Tagged.flac"
    // keeps the title "FREEZE 001", since a listing does not require titles to be unique.
    EXPECT_EQ (titles, juce::StringArray ({ "Cafe Cafe.flac", "FREEZE 001 FREEZE 001.flac", "FREEZE 001 Tagged.flac" }));

    // A save lists the folder for its number; loading and renaming read the tagged file.
    SavedFreezeInfo info;
    ASSERT_EQ (f.save ({ toneLayer (1) }, &info), juce::String());
    // Both copies carry number 1 like their source, so the highest is still 1 and the next is 2.
    EXPECT_EQ (info.title, "FREEZE 002");
    std::vector<SavedLayer> layers;
    EXPECT_EQ (fxfreezes::loadSavedFreeze (tagged, layers), juce::String());
    EXPECT_EQ (layers.size(), 1u);
    juce::File renamed;
    ASSERT_EQ (fxfreezes::renameSavedFreeze (tagged, "Retagged", &renamed), juce::String());
    // The rename rebuilt the comment block around the broken tags, and the reference decoder must
    // still accept the result.
    EXPECT_EQ (runProgram ({ "flac", "-t", "-s", renamed.getFullPathName() }, output), 0) << output;
    EXPECT_EQ (fxfreezes::loadSavedFreeze (song, layers), "Not a saved freeze: song.flac");
}

TEST (FreezeLibrary, LayersOutsideTheStreamAreDamagedWhenListedAndWhenLoaded)
{
    LibraryFolder f;
    SavedFreezeInfo info;
    // A stereo layer and a mono one: three channels, the mono one's at index 2.
    ASSERT_EQ (f.save ({ toneLayer (0), toneLayer (1, 48000.0, 4800, 440.0, 0.5f, 1.0f) }, &info, 1), juce::String());
    const auto good = info.file;
    const auto layer = [] (juce::XmlElement& x, int n) { return x.getChildElement (n); };

    // A check written as first + channels <= 3 would wrap around for a first at the 64-bit limit
    // and let it pass. The two smaller cases sit right at the edge: 3 + 1 and 2 + 2 both give 4,
    // past the three channels.
    const std::pair<const char*, std::function<void (juce::XmlElement&)>> damaged[] = {
        { "first at the 64-bit limit", [&] (juce::XmlElement& x) { layer (x, 1)->setAttribute ("first", "9223372036854775807"); } },
        { "first of twenty digits", [&] (juce::XmlElement& x) { layer (x, 1)->setAttribute ("first", "99999999999999999999"); } },
        { "first at the negative limit", [&] (juce::XmlElement& x) { layer (x, 0)->setAttribute ("first", "-99999999999999999999"); } },
        { "first past the last channel", [&] (juce::XmlElement& x) { layer (x, 1)->setAttribute ("first", 3); } },
        { "stereo over the last channel", [&] (juce::XmlElement& x) { layer (x, 1)->setAttribute ("channels", 2); } },
        { "no samples", [&] (juce::XmlElement& x) { layer (x, 0)->setAttribute ("length", 0); } },
        { "no channels", [&] (juce::XmlElement& x) { layer (x, 0)->removeAttribute ("channels"); } },
    };
    for (const auto& [what, edit] : damaged)
    {
        SCOPED_TRACE (what);
        const auto file = f.file ("damaged.flac");
        forge (good, file, edit);
        // Found when the header is read, so the file never lists as one that loads (and a load
        // is never tried here where that check is missing).
        SavedFreezeInfo header;
        ASSERT_FALSE (fxfreezes::readFreezeHeader (file, header));
        // The status sets damage apart from a file that is no saved freeze at all, which is what
        // lets the load below give its own message.
        EXPECT_EQ (fxfreezes::checkFreezeHeader (file, header), fxfreezes::HeaderStatus::damagedLayer);
        EXPECT_EQ (fxfreezes::listSavedFreezes (f.library).size(), 1);
        std::vector<SavedLayer> layers;
        EXPECT_EQ (fxfreezes::loadSavedFreeze (file, layers), "Damaged metadata in damaged.flac");
        EXPECT_TRUE (layers.empty());
    }

    // A Layer without "first" reads 0, as a missing integer does.
    const auto implicit = f.file ("implicit.flac");
    // The first layer starts at channel 0 anyway, so leaving the attribute out must give the same
    // audio as the untouched file.
    forge (good, implicit, [&] (juce::XmlElement& x) { layer (x, 0)->removeAttribute ("first"); });
    std::vector<SavedLayer> layers, original;
    ASSERT_EQ (fxfreezes::loadSavedFreeze (implicit, layers), juce::String());
    ASSERT_EQ (fxfreezes::loadSavedFreeze (good, original), juce::String());
    ASSERT_EQ (layers.size(), 2u);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 4800; k += 13)
            ASSERT_EQ (layers[0].capture.audio.getSample (ch, k), original[0].capture.audio.getSample (ch, k)) << ch << " " << k;
}

TEST (FreezeLibrary, FifosDevicesAndFoldersNamedLikeSavedFreezesAreNeverOpened)
{
    LibraryFolder f;
    const auto saved = f.saveOne().file;
    const auto fifo = f.file ("fifo.flac"), device = f.file ("zero.flac"), folder = f.file ("folder.flac");
    const FifoFeeder watch (fifo, {});   // what opens it reads an empty file, so nothing hangs
    ASSERT_TRUE (watch.isMade());
    // A symbolic link with a fitting name that leads to an endless device. Checking only the name
    // or that something exists would accept it, and reading it to its end would never finish.
    ASSERT_EQ (::symlink ("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (folder.createDirectory());

    const auto listed = fxfreezes::listSavedFreezes (f.library);
    EXPECT_EQ (fxfreezes::nextFreezeNumber (f.library), 2);
    // Stops where the FIFO was opened: reading the device below as a whole would never end.
    ASSERT_FALSE (watch.wasOpened());
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (listed[0].file, saved);
    // The kind of entry is checked before the cache is used, so the three others do not even leave
    // a remembered rejection behind.
    EXPECT_EQ (f.library.headerCache.size(), 1u);   // no other header was read

    for (const auto& file : { fifo, device, folder })
    {
        SCOPED_TRACE (file.getFileName());
        std::vector<SavedLayer> layers;
        EXPECT_EQ (fxfreezes::loadSavedFreeze (file, layers), "Not a saved freeze: " + file.getFileName());
        EXPECT_EQ (fxfreezes::renameSavedFreeze (file, "x", nullptr), "Cannot read " + file.getFileName());
        // There is no regular file to delete, so this is reported as done and nothing is moved to
        // the trash.
        EXPECT_EQ (fxfreezes::deleteSavedFreeze (f.library, file), juce::String());
        EXPECT_NE (fx::entryKindOf (file), fx::EntryKind::none);   // left where it was
    }
    EXPECT_FALSE (watch.wasOpened());
    // The failed renames to "x" must not have written a target file.
    EXPECT_FALSE (f.file ("x.flac").exists());
}

TEST (FreezeLibrary, WritesGoThroughFreshHiddenTemporariesAndStaleOnesAreIgnored)
{
    LibraryFolder f;
    ASSERT_TRUE (f.library.folder.createDirectory());
    // What older writes left: a folder where a fixed temporary name would go, and a hidden copy
    // of a whole saved freeze whose write was cut short before its rename.
    const auto stuck = f.file (".FREEZE 001.flac.tmp");
    // A save that used this fixed name for its temporary file could not open it, as a folder is in
    // the way. Saving works only with a temporary name of its own.
    ASSERT_TRUE (stuck.createDirectory());
    SavedFreezeInfo info;
    ASSERT_EQ (f.save ({ toneLayer (0) }, &info), juce::String());
    ASSERT_TRUE (info.file.copyFileTo (f.file (".FREEZE 005.flac.0a1b2c3d.tmp")));

    EXPECT_EQ (fxfreezes::listSavedFreezes (f.library).size(), 1);
    // The hidden copy does not count. Going by the 005 in its name would give 6 here.
    EXPECT_EQ (fxfreezes::nextFreezeNumber (f.library), 2);
    ASSERT_EQ (fxfreezes::renameSavedFreeze (info.file, "Pad", nullptr), juce::String());
    // The hidden copy is left in place, not cleaned up. The stuck folder is missing from this list
    // because only files are collected, so it is checked separately.
    EXPECT_EQ (f.names(), juce::StringArray ({ ".FREEZE 005.flac.0a1b2c3d.tmp", "Pad.flac" }));   // no temporary of its own left
    EXPECT_TRUE (stuck.isDirectory());
}
