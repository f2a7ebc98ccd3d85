#pragma once

#include "support/EditorHarness.h"
#include "editor/VelmoraFXEditor.h"
#include "modulation/ModulationEngine.h"
#include "processor/VelmoraFXProcessor.h"

#include <gtest/gtest.h>
#include <vector>

namespace fxtest
{
/** A real processor with its editor in the full view, on the desktop, showing one tab; the test
    ticks the editor's timer by hand and pushes audio through the processor. */
struct PageFixture
{
    explicit PageFixture (int tab, bool onDesktop = true)
        : harness ((writeUISettings (false), onDesktop))
    {
        editor().selectTab (tab);
        tick();
    }

    VelmoraFXEditor& editor() { return dynamic_cast<VelmoraFXEditor&> (harness.editor()); }
    VelmoraFXProcessor& processor() { return harness.processor(); }
    ModulationEngine& engine() { return processor().getModulationEngine(); }
    ProcessorHarness& audio() { return harness.audioHarness(); }
    Mouse mouse() { return harness.mouse(); }

    void tick() { editor().timerCallback(); }

    /** Silence through processBlock for about `seconds`: the sources run, the scopes record. */
    void runSilence (double seconds)
    {
        juce::AudioBuffer<float> silence (2, juce::roundToInt (seconds * audio().sampleRate));
        silence.clear();
        audio().run (silence);
    }

    /** What the editor shows of a component (the editor's background and the component's
        children included), saved in the build folder's snapshots for a person to look at. */
    juce::Image snapshot (juce::Component& c, const juce::String& name)
    {
        auto& e = editor();
        const auto area = e.getLocalArea (&c, c.getLocalBounds());
        auto image = e.createComponentSnapshot (area, true, 1.0f);
        saveSnapshot (image, name);
        return image;
    }

    /** The open popup menu's window, found among the desktop's windows, or null. */
    static juce::Component* menuWindow (juce::Component& notThis)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != &notThis && c->isVisible() && c->getNumChildComponents() > 0
                                                    && dynamic_cast<juce::AudioProcessorEditor*> (c) == nullptr)
                return c;
        return nullptr;
    }

    /** Chooses item `index` (0-based, in menu order) of the open menu, as a screen reader or a
        click does, and lets the result arrive. */
    bool chooseMenuItem (int index)
    {
        // A loaded machine may take a while to open the menu (or to close the one before).
        juce::Component* window = nullptr;
        if (! fxtest::pumpUntil ([&]
            {
                window = menuWindow (editor());
                return window != nullptr && index < window->getNumChildComponents();
            }))
            return false;
        auto* handler = window->getChildComponent (index)->getAccessibilityHandler();
        if (handler == nullptr || ! handler->getActions().invoke (juce::AccessibilityActionType::press))
            return false;
        // The choice arrives once the menu has closed.
        fxtest::pumpUntil ([&] { return menuWindow (editor()) == nullptr; });
        fxtest::pumpMessages (20);
        return true;
    }

    /** The parameter, set by its plain value as the host would. */
    void set (const juce::String& id, float plain) { audio().set (id, plain); }

    EditorHarness harness;
};

/** Records the areas a component asks to repaint: it stands in for the component's cached image,
    which every repaint() call reaches first, and paints the component as usual. The component
    owns it (setCachedComponentImage (nullptr) removes and deletes it). */
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    static RepaintRecorder& attachTo (juce::Component& c)
    {
        auto* recorder = new RepaintRecorder (c);
        c.setCachedComponentImage (recorder);
        recorder->areas.clear();   // the attaching repaint
        return *recorder;
    }

    void paint (juce::Graphics& g) override { component.paint (g); }
    bool invalidateAll() override { areas.push_back (component.getLocalBounds()); return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;

private:
    explicit RepaintRecorder (juce::Component& c) : component (c) {}

    juce::Component& component;
};
} // namespace fxtest
