// The desktop run mode: the Qt application, the main window over the main window model and the
// runtime, and Qt's event loop until a shutdown entry or a termination signal ends it.
#pragma once

#include "runtime/AttachedRuntime.h"
#include "runtime/Runtime.h"

namespace corvane::ui::qt {

// Runs the program as a desktop application and returns its exit status. Main thread.
int RunDesktop(int& argc, char** argv, const runtime::RuntimeOptions& options);

// Runs the desktop attached to a program that runs already (the service): its windows show that
// program's rows, status and counters, and its editors and settings change that program. When
// the socket cannot be reached, says why in an error box and returns 1.
int RunAttachedDesktop(int& argc, char** argv, const runtime::AttachedRuntimeOptions& options);

}  // namespace corvane::ui::qt
