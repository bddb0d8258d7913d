// The general settings dialog without its widgets: the controls' values taken from a settings
// record and written back into it.
#pragma once

#include "core/Settings.h"

namespace corvane::ui {

struct ConfigControls {
    bool ShowMainWindowStartup = true;
    bool ShowLogWindowStartup = true;
    bool AutoScrollLogWindow = true;
    bool OpenNewLogWindow = true;
    // 0 "for each Peer", 1 "for each Severity Level", 2 "for each Facility Level".
    int NewLogChoice = 0;
    bool InstallAsService = false;

    // The three choices follow the "Open New Logger Window" tick.
    bool ChoicesEnabled() const { return OpenNewLogWindow; }
};

// A NEW_LOG_TYPE the dialog has no choice for opens as "for each Peer", and is saved as such.
ConfigControls ControlsFromSettings(const core::TSettings& settings);
// Only the values the dialog edits change; geometry and hand-set keys stay.
void ControlsIntoSettings(const ConfigControls& controls, core::TSettings& settings);

}  // namespace corvane::ui
