// Corvane without a desktop: the same start sequence, server, threads and logger window models,
// with the status line and (on a terminal or with -console) the logger rows on standard output.
#pragma once

#include "app/CommandLine.h"

namespace corvane::app {

// Runs until SIGINT or SIGTERM; returns the process exit code.
int RunHeadless(const CommandLine& options);

}  // namespace corvane::app
