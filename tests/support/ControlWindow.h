#pragma once

#include "editor/FXLookAndFeel.h"
#include "support/EditorHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace fxtest
{
    /** A window on the desktop in the editor's look and feel, holding single controls so that
        tests can reach them with real mouse events (needs a display: FX_REQUIRE_DISPLAY first). */
    class ControlWindow : public juce::Component
    {
    public:
        explicit ControlWindow (int width = 400, int height = 300)
        {
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);
            setSize (width, height);
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            setTopLeftPosition (40, 40);
            setVisible (true);
        }

        ~ControlWindow() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            removeFromDesktop();
            setLookAndFeel (nullptr);
        }

        void paint (juce::Graphics& g) override { g.fillAll (fx::theme::background); }

        [[nodiscard]] Mouse mouse() { return Mouse (*this); }

        /** Adds a control at these bounds and makes it visible. */
        template <typename T>
        T& place (T& control, juce::Rectangle<int> bounds)
        {
            addAndMakeVisible (control);
            control.setBounds (bounds);
            return control;
        }

    private:
        FXLookAndFeel lookAndFeel;
    };
}
