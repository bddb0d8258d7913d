// -INSTALL and -UNINSTALL: register or remove the service CorvaneSvc, say how it went, and end.
#pragma once

#include "app/CommandLine.h"
#include "platform/UserInteraction.h"

namespace corvane::app {

// Registers the running executable with its data directory, or removes the service. A failure
// is always said (in the error box); a success only without SILENT. Returns the exit status.
int RunServiceCommand(const CommandLine& options, platform::UserInteraction& interaction);

}  // namespace corvane::app
