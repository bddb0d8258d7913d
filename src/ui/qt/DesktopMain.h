// The desktop run mode: the Qt application, the main window over the main window model and the
// runtime, and Qt's event loop until a shutdown entry or a termination signal ends it.
#pragma once

#include "runtime/Runtime.h"

namespace corvane::ui::qt {

// Runs the program as a desktop application and returns its exit status. Main thread.
int RunDesktop(int& argc, char** argv, const runtime::RuntimeOptions& options);

}  // namespace corvane::ui::qt
