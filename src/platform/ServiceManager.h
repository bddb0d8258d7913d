// The service "CorvaneSvc" under systemd: its unit file, registering and removing it, and asking
// the manager to stop it. systemctl is called only where systemd runs.
#pragma once

#include <string>
#include <vector>

namespace corvane::platform {

inline constexpr const char* kServiceName = "CorvaneSvc";
inline constexpr const char* kServiceDisplayName = "Corvane";
inline constexpr const char* kServiceUnitName = "CorvaneSvc.service";
inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system/";
// Overrides the unit directory (tests, staged installs).
inline constexpr const char* kUnitDirVariable = "CORVANE_UNIT_DIR";

// CORVANE_UNIT_DIR when set and not empty, else /etc/systemd/system; with a trailing "/".
std::string UnitDirectory();
// Whether systemd is the running service manager.
bool SystemdRunning();

// The unit that runs `executable -datadir=dataDir` as the service (dataDir ends in "/").
std::string ServiceUnitText(const std::string& executable, const std::string& dataDir);

struct ServiceChange {
    std::string error;  // "" on success, else what failed and why
    std::string note;   // on success: what is still left for the administrator to do
};

// Writes the unit file into UnitDirectory(), refused when one is there already, then enables
// it where systemd runs and the unit directory is systemd's own.
ServiceChange RegisterService(const std::string& executable, const std::string& dataDir);
// Disables the unit where systemd runs (the running service keeps running) and removes the
// unit file.
ServiceChange RemoveService();

// Asks systemd to stop the service and returns at once; "" on success, otherwise the text for
// what refused it ("The service has not been started." when it is not running).
std::string StopService();
// The same where systemd is known to run: asks whichever systemctl comes first on PATH.
std::string StopServiceThroughSystemctl();

// Whether systemd started this process as its service (it gave it a notification socket).
bool StartedByServiceManager();
// Tells the service manager the state ("READY=1", "STOPPING=1"); false when there is none to
// tell or the message could not be sent.
bool NotifyServiceManager(const char* state);

// Runs systemctl with the arguments and without asking for a password; its exit status, or -1
// when it could not be run. `output`, when given, receives its standard output, or on failure
// its last line on standard error, which says what went wrong.
int RunSystemctl(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace corvane::platform
