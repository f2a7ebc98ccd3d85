#pragma once

#include <juce_core/juce_core.h>

/** Brings a stored state or preset XML (root "VelmoraFX" with its "PARAM" children) up to the
    current parameter set before it replaces the parameter state. Each step only adds what is
    missing, so a current state passes through unchanged apart from losing its
    "lfoDivisionTable" marker.

    PARAM elements are recognised by their tag ignoring letter case; their "id" is compared
    exactly. Works on the XML only, never on live parameters; any thread, no shared state. */
class StateMigrations
{
public:
    /** Every step below, in this order. The host state reader and the preset loader both call it. */
    static void apply (juce::XmlElement& root);

    /** States without the "lfoDivisionTable" marker used a division table two entries shorter:
        their LFO divisions move up by two (clamped to 0..20). The marker is removed either way. */
    static void migrateLfoDivisionTable (juce::XmlElement& root);
    /** Drops the first element of each parameter that no longer exists. */
    static void removeObsoleteParams (juce::XmlElement& root);
    /** Missing dry-mix levels take the value of the mix they used to follow. */
    static void migrateDryMixParams (juce::XmlElement& root);
    static void addMissingReverbLowParams (juce::XmlElement& root);
    /** The shimmer parameters, then the modulation ranges of its four modulatable controls. */
    static void addMissingShimmerParams (juce::XmlElement& root);
    static void addMissingMacroParam (juce::XmlElement& root);
    /** The three modulation range parameters of every modulation target. */
    static void addMissingModRangeParams (juce::XmlElement& root);

private:
    StateMigrations() = delete;
};
