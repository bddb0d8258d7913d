// The general settings dialog without its widgets: the controls' values taken from a settings
// record and written back into it.
#pragma once

#include <string>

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

    // The "Receiving" page. The UDP port is shown only, and only when known (not 0). Ports are
    // the texts of their boxes ("0" or empty: that listener is off).
    int UdpPort = 0;
    std::string TcpPort = "0";
    std::string TlsPort = "0";
    std::string TlsCert;
    std::string TlsKey;
    std::string TlsCa;

    // The three choices follow the "Open New Logger Window" tick.
    bool ChoicesEnabled() const { return OpenNewLogWindow; }
};

// A NEW_LOG_TYPE the dialog has no choice for opens as "for each Peer", and is saved as such.
ConfigControls ControlsFromSettings(const core::TSettings& settings);
// Only the values the dialog edits change; geometry and hand-set keys stay. Call it with
// controls that ValidateControls passed.
void ControlsIntoSettings(const ConfigControls& controls, core::TSettings& settings);
// Empty when the controls can be saved; otherwise what to put right: a port that is no number
// from 0 to 65535, TCP and TLS on one port, or, with a TLS port set, no certificate or key file,
// or a named file (CA included) that cannot be read.
std::string ValidateControls(const ConfigControls& controls);

}  // namespace corvane::ui
