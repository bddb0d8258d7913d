// -status and -reload: ask the running program over its control socket, print the answer, end.
#pragma once

#include <string>

#include "app/CommandLine.h"
#include "runtime/ServerStatus.h"

namespace corvane::app {

// The status as a few aligned lines: the server, its counters, then one line per database
// destination, filter rule and monitor.
std::string StatusText(const runtime::ServerStatus& status);

// Runs -status or -reload; the answer goes to standard output, a failure (nothing runs, access
// refused, the reload failed) to standard error with a non-zero exit status.
int RunControlCommand(const CommandLine& options);

}  // namespace corvane::app
