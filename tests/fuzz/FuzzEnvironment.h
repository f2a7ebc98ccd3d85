#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>

class VelmoraFXProcessor;
struct LayerCapture;

/** What the reader functions share within one process. */
namespace fxfuzz
{
    /** Once, before the first input: HOME and XDG_DATA_HOME point at a new empty folder under
        $TMPDIR (or /tmp), so no reader ever sees or writes the user's files, and JUCE's GUI side
        is initialised (the parameter state starts a Timer, which needs the message manager). */
    void setUpProcess();

    /** Deletes the shared objects (ending the processor's threads) and removes the temporary
        home, then shuts JUCE down when told to. From an atexit handler it must not: objects of
        static storage made after the handler was registered are already destroyed by then, and
        the framework's shutdown reaches some of them (the list of its DeletedAtShutdown
        objects); the process ends right afterwards anyway. */
    void tearDownProcess (bool shutDownJuce);

    /** One processor for every input, built once (485 parameters are too slow to build per
        input): stereo, non-realtime, prepared at 48 kHz for blocks of 512. */
    VelmoraFXProcessor& sharedProcessor();

    /** One 512-sample stereo block of real audio (a chord tone with a little noise) through it. */
    void processOneBlock (VelmoraFXProcessor& processor);

    /** A folder of the temporary home by this name, emptied of what the last input left. */
    juce::File freshFolder (const juce::String& name);

    /** Ends the process with a report when a reader's result breaks what its interface promises,
        which the fuzzer then takes for a crash like any other. */
    void require (bool condition, const char* promise);

    /** What every reader that gives layers promises of each: two channels holding its length,
        a readable rate, a handover within it and an identity; every claimed sample is read. */
    void requirePlayableCapture (const LayerCapture& capture);

    /** Replaces the file's content with the input (its folder made first). */
    void writeInput (const juce::File& file, const uint8_t* data, size_t size);
}
