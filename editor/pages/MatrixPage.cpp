#include "editor/pages/MatrixPage.h"

namespace fxpanels
{
MatrixPage::MatrixPage (ModulationEngine& e) : engine (e)
{
    setName ("MATRIX page");
    juce::ignoreUnused (engine);
}

MatrixPage::~MatrixPage() = default;

void MatrixPage::refresh() {}
} // namespace fxpanels
