#include "ui/ConfigForm.h"

namespace corvane::ui {

ConfigControls ControlsFromSettings(const core::TSettings& settings) {
    ConfigControls controls;
    controls.ShowMainWindowStartup = settings.ShowMainWindowStartup;
    controls.ShowLogWindowStartup = settings.ShowLogWindowStartup;
    controls.AutoScrollLogWindow = settings.AutoScrollLogWindow;
    controls.OpenNewLogWindow = settings.OpenNewLogWindow;
    controls.NewLogChoice = settings.NewLogType <= 2 ? settings.NewLogType : 0;
    controls.InstallAsService = settings.RunAsService;
    return controls;
}

void ControlsIntoSettings(const ConfigControls& controls, core::TSettings& settings) {
    settings.ShowMainWindowStartup = controls.ShowMainWindowStartup;
    settings.ShowLogWindowStartup = controls.ShowLogWindowStartup;
    settings.AutoScrollLogWindow = controls.AutoScrollLogWindow;
    settings.OpenNewLogWindow = controls.OpenNewLogWindow;
    settings.NewLogType = static_cast<std::uint8_t>(
        controls.NewLogChoice == 1 ? 1 : (controls.NewLogChoice == 2 ? 2 : 0));
    settings.RunAsService = controls.InstallAsService;
}

}  // namespace corvane::ui
