#include "editor/VelmoraFXEditor.h"
#include "processor/VelmoraFXProcessor.h"

VelmoraFXEditor::VelmoraFXEditor (VelmoraFXProcessor& owner)
    : juce::AudioProcessorEditor (owner), fxProcessor (owner)
{
    setSize (compactWidth, editorHeight);
}

void VelmoraFXEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff10141c));
}
