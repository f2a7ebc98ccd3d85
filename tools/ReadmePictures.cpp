// Makes the README's pictures: the compact view and every tab of the full view of a real editor,
// on a processor with three layers frozen on chords and sounding, and a few modulation
// assignments. Each picture is an X screenshot (ImageMagick's import) of the editor's window,
// since the OpenGL portholes only show in what the X server draws.
//
// Run under Xvfb (scripts/make-readme-pictures.sh does):
//     xvfb-run -a -s "-screen 0 1280x1024x24" fx_pictures docs/pictures

#include "editor/UISettings.h"
#include "editor/VelmoraFXEditor.h"
#include "modulation/ModulationEngine.h"
#include "processor/VelmoraFXProcessor.h"
#include "support/VirtualDisplay.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
//==============================================================================
/** Feeds the processor 512-sample stereo blocks of a chord at the pace of a 48 kHz host, on a
    thread of its own as a host's audio thread does. The chord changes on request, so each
    frozen layer holds a different one. */
class ChordPlayer
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int numChords = 3;
    static constexpr int notesPerChord = 4;

    explicit ChordPlayer (VelmoraFXProcessor& p) : processor (p)
    {
        thread = std::thread ([this] { run(); });
    }

    ~ChordPlayer()
    {
        running.store (false);
        thread.join();
    }

    void setChord (int index) noexcept { chord.store (juce::jlimit (0, numChords - 1, index)); }

private:
    void run()
    {
        // A minor, F major, G major (MIDI notes), each note with a few falling harmonics and the
        // right channel a little detuned, so the frozen spectra are rich and wide.
        static constexpr int chords[numChords][notesPerChord] { { 57, 60, 64, 69 }, { 53, 57, 60, 65 }, { 55, 59, 62, 67 } };
        static constexpr int harmonics = 5;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        std::array<std::array<double, notesPerChord * harmonics>, 2> phases {};
        const double twoPi = juce::MathConstants<double>::twoPi;
        auto next = std::chrono::steady_clock::now();

        while (running.load())
        {
            const int c = chord.load();
            block.clear();
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* out = block.getWritePointer (ch);
                for (int n = 0; n < notesPerChord; ++n)
                {
                    const double hz = 440.0 * std::pow (2.0, (chords[c][n] - 69) / 12.0) * (ch == 0 ? 1.0 : 1.003);
                    for (int h = 1; h <= harmonics; ++h)
                    {
                        auto& phase = phases[(size_t) ch][(size_t) (n * harmonics + h - 1)];
                        const double step = twoPi * hz * h / sampleRate;
                        const float amplitude = 0.08f / (float) h;
                        for (int k = 0; k < blockSize; ++k)
                        {
                            out[k] += amplitude * (float) std::sin (phase);
                            phase += step;
                        }
                        phase = std::fmod (phase, twoPi);
                    }
                }
            }
            processor.processBlock (block, midi);
            next += std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    VelmoraFXProcessor& processor;
    std::atomic<int> chord { 0 };
    std::atomic<bool> running { true };
    std::thread thread;
};

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Waits (pumping messages) until the porthole renderer has drawn a few more frames. */
void waitForFrames (const VelmoraFXEditor& editor, int frames, int timeoutMs = 5000)
{
    auto* lights = editor.getPortholeLights();
    if (lights == nullptr)
        return;
    const int target = lights->getFramesRendered() + frames;
    for (int waited = 0; waited < timeoutMs && lights->getFramesRendered() < target; waited += 20)
        pumpMessages (20);
}

/** The editor's window as the X server shows it, saved as a PNG. */
bool screenshot (const VelmoraFXEditor& editor, const juce::File& file)
{
    const auto area = editor.getScreenBounds();
    const auto crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                      + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY());
    file.deleteFile();
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", "-crop", crop,
                                            "-define", "png:compression-level=9", file.getFullPathName() }))
        return false;
    import.waitForProcessToFinish (30000);
    return import.getExitCode() == 0 && file.existsAsFile();
}

int makePictures (const juce::File& folder)
{
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    // The editor opens in the compact view with the spectral cloud on.
    UISettings settings;
    settings.compact = true;
    settings.spectralCloud = true;
    fx::saveUISettings (settings);

    VelmoraFXProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setNonRealtime (true);
    processor.prepareToPlay (ChordPlayer::sampleRate, ChordPlayer::blockSize);

    // A few modulation assignments, so the MATRIX lists rows and knobs show their rings.
    auto& engine = processor.getModulationEngine();
    engine.setSource (engine.findTarget ("tail"), ModulationSource::lfo1);
    engine.setSource (engine.findTarget ("delayMix"), ModulationSource::env1);
    engine.setSource (engine.findTarget ("pan2"), ModulationSource::lfo1 + 1);
    engine.setInvert (engine.findTarget ("pan2"), true);
    engine.setSource (engine.findTarget ("reverbSize"), ModulationSource::macro);

    int failures = 0;
    {
        ChordPlayer player (processor);
        auto& state = processor.getParameterState();

        VelmoraFXEditor editor (processor);
        editor.setOpaque (true);
        editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor.setTopLeftPosition (0, 0);
        editor.setVisible (true);
        pumpMessages (500);

        // Three layers frozen, each on its own chord; the fourth stays empty.
        const char* freezeIds[] { "freeze", "freeze2", "freeze3" };
        for (int layer = 0; layer < 3; ++layer)
        {
            player.setChord (layer);
            pumpMessages (800);   // the new chord fills the analysis window
            state.getParameter (freezeIds[layer])->setValueNotifyingHost (1.0f);
            pumpMessages (300);
        }
        pumpMessages (2000);   // the layers fade in and the portholes light up

        struct View
        {
            const char* name;
            int tab;   // -1: the compact view
        };
        const View views[] { { "compact", -1 },
                             { "main", VelmoraFXEditor::mainTab },
                             { "lfo", VelmoraFXEditor::lfoTab },
                             { "env", VelmoraFXEditor::envTab },
                             { "matrix", VelmoraFXEditor::matrixTab },
                             { "filters", VelmoraFXEditor::filtersTab },
                             { "shimmer", VelmoraFXEditor::shimmerTab },
                             { "settings", VelmoraFXEditor::settingsTab } };

        for (const auto& view : views)
        {
            if (view.tab < 0)
            {
                editor.setCompact (true);
            }
            else
            {
                editor.setCompact (false);
                editor.selectTab (view.tab);
            }
            pumpMessages (1000);
            waitForFrames (editor, 3);
            pumpMessages (200);

            const auto file = folder.getChildFile (juce::String (view.name) + ".png");
            if (screenshot (editor, file))
            {
                std::printf ("%s (%d x %d)\n", file.getFullPathName().toRawUTF8(), editor.getWidth(), editor.getHeight());
            }
            else
            {
                std::fprintf (stderr, "screenshot failed: %s (is ImageMagick's import installed?)\n",
                              file.getFullPathName().toRawUTF8());
                ++failures;
            }
        }

        editor.removeFromDesktop();
    }
    processor.releaseResources();
    return failures == 0 ? 0 : 1;
}

/** A fresh, empty home folder, so the settings the editor writes never touch the user's own. */
juce::String useFreshHomeFolder()
{
    std::string pattern = "/tmp/velmora-pictures-home-XXXXXX";
    if (char* made = ::mkdtemp (pattern.data()))
    {
        ::setenv ("HOME", made, 1);
        return made;
    }
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // The folder is resolved before HOME changes, so "~"-free relative paths mean the caller's.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    const auto home = useFreshHomeFolder();
    if (home.isEmpty())
    {
        std::fprintf (stderr, "cannot create a temporary home folder\n");
        return 1;
    }
    // The connection that made the window-manager atoms stays open until the program ends.
    if (fxtest::prepareVirtualDisplay() == nullptr)
    {
        std::fprintf (stderr, "no X display: run under xvfb-run -a -s \"-screen 0 1280x1024x24\"\n");
        juce::File (home).deleteRecursively();
        return 1;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = makePictures (folder);
    }
    juce::File (home).deleteRecursively();
    return result;
}
