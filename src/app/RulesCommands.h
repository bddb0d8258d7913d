// -export=FILE and -import=FILE: the rules as a JSON text, read from and written to the record
// files of the data directory.
#pragma once

#include <cstdio>

#include "app/CommandLine.h"

namespace corvane::app {

// Whether the switches ask for an export or an import.
bool IsRulesCommand(const CommandLine& options);

// Runs the export or the import, says on errors what went wrong, and returns the exit status:
// 0 on success, 1 when it failed, 2 for switches that do not go together. An import is refused
// while Corvane runs (its single-instance lock is held), since that program would write its own
// lists over the files.
int RunRulesCommand(const CommandLine& options, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace corvane::app
