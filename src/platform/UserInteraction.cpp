#include "platform/UserInteraction.h"

#include <cstdio>

namespace corvane::platform {

void ConsoleInteraction::ShowError(std::string_view text) {
    std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace corvane::platform
