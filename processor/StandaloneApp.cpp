// The standalone program's application: the framework's standalone window and plug-in holder, as
// the framework's own application makes them, except that the settings file is checked before the
// framework reads it. Compiled into the standalone program only (see CMakeLists.txt).

#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "state/StandaloneSettings.h"

namespace
{
    // Start-up checks the settings file, opens the window on the stored or the session-only
    // property set, and then shows the check's message if there is one. A quit request saves the
    // plug-in state, dismisses open dialogs and only then ends the program, with shutdown
    // destroying the window before the properties are written. The window holds a plain pointer to
    // its property set, so both possible sets belong to this object and must outlive the window.
    class VelmoraStandaloneApp final : public juce::JUCEApplication
    {
    public:
        VelmoraStandaloneApp()
        {
            // Only stores the options; the file is opened by the first getUserSettings call, which
            // leaves initialise time to check it.
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            // A file that fails is moved aside before the framework opens it; one that cannot be
            // moved is never opened, and the program runs on settings of this session only.
            const auto settingsFile = options.getDefaultFile();
            const auto check = fx::checkStandaloneSettings (settingsFile);
            juce::PropertySet* settings = nullptr;
            if (check.outcome == fx::StandaloneSettingsCheck::Outcome::unusable)
                settings = &sessionSettings;
            else
                settings = appProperties.getUserSettings();

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
            mainWindow->setVisible (true);

            if (const auto message = fx::standaloneSettingsMessage (check, settingsFile); message.isNotEmpty())
            {
                juce::Logger::writeToLog (message);
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                        getApplicationName(), message, {}, mainWindow.get());
            }
        }

        void shutdown() override
        {
            // The window goes first because closing its plug-in holder can still write to the
            // settings, and saveIfNeeded must see those changes. With the session set in use,
            // appProperties has opened no file and nothing is saved.
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            // True means that a dialog was open; it closes asynchronously, so the request is
            // repeated after 100 ms until none is left. The callback looks the application up
            // again because it may be gone by then.
            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        const juce::PropertiesFile::Options options = fx::standaloneSettingsOptions();
        juce::ApplicationProperties appProperties;
        juce::PropertySet sessionSettings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
}

// The framework's start-up code finds this function by name and owns the object it returns, so it
// must stay outside the unnamed namespace.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new VelmoraStandaloneApp();
}
