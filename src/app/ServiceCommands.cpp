/*
 * Carries out the install or uninstall switch through the service manager and turns the returned
 * change into a message and an exit status. A non-empty error ends the call at once with status 1;
 * otherwise the success text is shown.
 */
#include "app/ServiceCommands.h"

#include "platform/ServiceManager.h"

namespace corvane::app {

int RunServiceCommand(const CommandLine& options, platform::UserInteraction& interaction) {
    const std::string service = platform::kServiceDisplayName;
    platform::ServiceChange change;
    std::string done;
    // Without install the service is removed, so a caller must have checked that one of the two
    // switches is set, as main does.
    if (options.install) {
        change = platform::RegisterService(ExecutablePath(), DataDirOf(options));
        done = "Service installed successfully";
        if (!change.error.empty()) {
            interaction.ShowError("Service " + service +
                                  " could not be installed: " + change.error);
            return 1;
        }
    } else {
        change = platform::RemoveService();
        done = "Service uninstalled successfully";
        if (!change.error.empty()) {
            interaction.ShowError("Service " + service +
                                  " could not be uninstalled: " + change.error);
            return 1;
        }
    }
    if (!options.silent) {
        interaction.ShowInformation(change.note.empty() ? done : done + " (" + change.note + ")");
    }
    return 0;
}

}  // namespace corvane::app
