#pragma once

#include "support/ProcessorHarness.h"
#include "support/TestDisplay.h"
#include "editor/UISettings.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

/** Skips the current test when there is no display to put windows on (run under xvfb-run). */
#define FX_REQUIRE_DISPLAY()                                                    \
    do                                                                          \
    {                                                                           \
        if (! fxTestDisplayAvailable())                                         \
            GTEST_SKIP() << "no X display (run the tests under xvfb-run)";      \
    } while (false)

namespace fxtest
{
    /** Writes the UI settings file that the next editor reads; pixel tests turn the OpenGL
        spectral cloud off first. */
    inline void writeUISettings (bool compact, bool tips = true, bool spectralCloud = false, bool labelsAside = false)
    {
        UISettings settings;
        settings.compact = compact;
        settings.tips = tips;
        settings.spectralCloud = spectralCloud;
        settings.labelsAside = labelsAside;
        fx::saveUISettings (settings);
    }

    /** Runs the message loop for a while, so timers, async updates and repaints happen. */
    inline void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Runs the message loop until `done` says so, for at most `timeoutMilliseconds`; whether it
        did. For what arrives through the message queue, which a loaded machine may delay. */
    template <typename Predicate>
    bool pumpUntil (Predicate&& done, int timeoutMilliseconds = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            pumpMessages (5);
        }
        return true;
    }

    /** Every descendant of root (depth first, root excluded) of type T, optionally with this
        component name. */
    template <typename T = juce::Component>
    std::vector<T*> findAll (juce::Component& root, const juce::String& name = {})
    {
        std::vector<T*> found;
        for (auto* child : root.getChildren())
        {
            if (auto* typed = dynamic_cast<T*> (child))
                if (name.isEmpty() || child->getName() == name)
                    found.push_back (typed);
            for (auto* deeper : findAll<T> (*child, name))
                found.push_back (deeper);
        }
        return found;
    }

    /** The first descendant of type T with this name (any name when empty), or null. */
    template <typename T = juce::Component>
    T* find (juce::Component& root, const juce::String& name = {})
    {
        const auto all = findAll<T> (root, name);
        return all.empty() ? nullptr : all.front();
    }

    /** Saves an image as a PNG in "snapshots" beside the test program (in the build folder) and
        returns the file, so a person can look at what the test saw. */
    inline juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory().getChildFile ("snapshots");
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
        return file;
    }

    /** A component painted into an ARGB image of its size at scale 1, as it shows on screen. */
    inline juce::Image paintToImage (juce::Component& component)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (component.getWidth(), 1), juce::jmax (component.getHeight(), 1), true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    }

    /** Real mouse input through a component's window: the events go through the framework's
        mouse source and hit testing, as a user's clicks do. The component must be showing in a
        window on the desktop (see EditorHarness). */
    class Mouse
    {
    public:
        explicit Mouse (juce::Component& windowContent) : window (windowContent) {}

        /** Press at a point of target (its centre by default) with these modifiers
            (e.g. juce::ModifierKeys::shiftModifier); the right button with rightButtonModifier. */
        void press (juce::Component& target, int modifiers = 0, juce::Point<int> at = { -1, -1 })
        {
            position = positionIn (target, at);
            buttons = (modifiers & juce::ModifierKeys::allMouseButtonModifiers) != 0
                          ? (modifiers & juce::ModifierKeys::allMouseButtonModifiers)
                          : juce::ModifierKeys::leftButtonModifier;
            keys = modifiers & juce::ModifierKeys::allKeyboardModifiers;
            send (position, keys);             // move there first, then press
            send (position, keys | buttons);
        }

        void release()
        {
            send (position, keys);
            buttons = 0;
        }

        void click (juce::Component& target, int modifiers = 0, juce::Point<int> at = { -1, -1 })
        {
            press (target, modifiers, at);
            release();
        }

        /** Moves with the button held (or not) to a point of target. */
        void moveTo (juce::Component& target, juce::Point<int> at)
        {
            position = positionIn (target, at);
            send (position, keys | buttons);
        }

    private:
        juce::Point<float> positionIn (juce::Component& target, juce::Point<int> at) const
        {
            const auto local = at.x < 0 ? target.getLocalBounds().getCentre() : at;
            return window.getLocalPoint (&target, local).toFloat();
        }

        void send (juce::Point<float> where, int mods)
        {
            auto* peer = window.getPeer();
            if (peer == nullptr)
            {
                ADD_FAILURE() << "the component is not on the desktop";
                return;
            }
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys (mods);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, juce::ModifierKeys (mods),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        }

        juce::Component& window;
        juce::Point<float> position;
        int buttons = 0, keys = 0;
    };

    /** A real processor with its real editor, optionally in a window on the desktop (needs a
        display: use FX_REQUIRE_DISPLAY first). */
    class EditorHarness
    {
    public:
        explicit EditorHarness (bool onDesktop = true) : desktop (onDesktop) { open(); }
        ~EditorHarness() { close(); }

        [[nodiscard]] VelmoraFXProcessor& processor() noexcept { return *audio.processor; }
        [[nodiscard]] ProcessorHarness& audioHarness() noexcept { return audio; }
        [[nodiscard]] juce::AudioProcessorEditor& editor() noexcept { return *editorWindow; }
        [[nodiscard]] Mouse mouse() { return Mouse (*editorWindow); }

        /** Closes the editor and opens a new one on the same processor, as a host does. */
        void reopen()
        {
            close();
            open();
        }

        void close()
        {
            editorWindow.reset();   // the editor tells the processor itself
        }

        template <typename T = juce::Component>
        T* find (const juce::String& name = {}) { return fxtest::find<T> (*editorWindow, name); }

        template <typename T = juce::Component>
        std::vector<T*> findAll (const juce::String& name = {}) { return fxtest::findAll<T> (*editorWindow, name); }

    private:
        void open()
        {
            editorWindow.reset (audio.processor->createEditorIfNeeded());
            ASSERT_NE (editorWindow, nullptr);
            if (desktop)
            {
                editorWindow->setOpaque (true);
                editorWindow->addToDesktop (juce::ComponentPeer::windowIsTemporary);
                editorWindow->setTopLeftPosition (20, 20);
                editorWindow->setVisible (true);
            }
        }

        ProcessorHarness audio;
        bool desktop;
        std::unique_ptr<juce::AudioProcessorEditor> editorWindow;
    };
}
