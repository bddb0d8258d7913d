// Record files a test starts the program with.
#pragma once

#include <string>

#include "core/Diagnostics.h"

namespace corvane::test {

// Writes FILTERS.DAT into dataDir with one rule: drop every message containing "drop".
// False when the file could not be written.
bool SaveDropRule(const std::string& dataDir, core::Diagnostics& diagnostics);

}  // namespace corvane::test
