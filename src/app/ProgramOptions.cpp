/*
 * Builds the runtime's options from the parsed switches; the process id keeps the tags of programs
 * running together apart.
 */
#include "app/ProgramOptions.h"

#include <unistd.h>

namespace corvane::app {

runtime::RuntimeOptions ProgramOptions(const CommandLine& options) {
    runtime::RuntimeOptions program;
    program.DataDir = DataDirOf(options);
    program.Port = options.port;
    program.InstanceTag = std::to_string(::getpid());
    program.DefaultDataSource = true;
    return program;
}

}  // namespace corvane::app
