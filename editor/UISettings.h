#pragma once

/** The editor's display preferences that outlive every session and instance of the user, kept in
    "UISettings.xml" in the settings folder. The initial values are the defaults, used whenever the
    file cannot be read. */
struct UISettings
{
    bool compact = true;           // the compact view (320 x 512) instead of the full view
    bool tips = true;              // tooltips shown
    bool spectralCloud = true;     // porthole pictures drawn (OpenGL renderer attached)
    bool labelsAside = false;      // FREEZE labels glide aside over a picture
};

namespace fx
{
    /** Reads the settings file. A missing file, a folder in its place or a file that does not
        parse gives the defaults; an absent attribute keeps its default. Message thread. */
    [[nodiscard]] UISettings loadUISettings();

    /** Writes all four settings, creating the settings folder when needed. The file is replaced
        through a temporary file; a failure leaves the previous file and is not reported. */
    void saveUISettings (const UISettings& settings);
}
