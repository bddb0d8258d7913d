// What the switches make of the runtime in every run mode.
#pragma once

#include "app/CommandLine.h"
#include "runtime/Runtime.h"

namespace corvane::app {

// The data directory and port the switches choose, this process's id as the instance tag, and
// the default data source set up when missing.
runtime::RuntimeOptions ProgramOptions(const CommandLine& options);

}  // namespace corvane::app
