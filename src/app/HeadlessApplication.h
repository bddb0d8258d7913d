// Corvane without a desktop: the same start sequence, server, threads and logger window models,
// with the status line and (on a terminal or with -console) the logger rows on standard output.
#pragma once

#include "app/CommandLine.h"

namespace corvane::app {

// Runs until a termination signal (SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM); returns the
// process exit code. SIGHUP reloads the record and settings files; the control socket serves
// -status and -reload meanwhile. As a service (systemd started it) it tells the manager when it is
// ready and when it stops, and a stop closes the open dialogs before the program ends.
int RunHeadless(const CommandLine& options, bool service);

}  // namespace corvane::app
