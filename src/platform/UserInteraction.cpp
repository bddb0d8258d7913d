/*
 * Prints each message as one line in a single stream write sequence, prefix first, and flushes
 * after it, so the text does not linger in the stream's buffer.
 */
#include "platform/UserInteraction.h"

namespace corvane::platform {

namespace {

void WriteLine(std::FILE* file, std::string_view prefix, std::string_view text) {
    std::fwrite(prefix.data(), 1, prefix.size(), file);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

}  // namespace

void ConsoleInteraction::ShowError(std::string_view text) {
    WriteLine(m_err, "Error: ", text);
}

void ConsoleInteraction::ShowInformation(std::string_view text) {
    WriteLine(m_out, "", text);
}

}  // namespace corvane::platform
