#include "ui/qt/SlotGuard.h"

#include <cstdio>

namespace corvane::ui::qt {

void ReportEscaped(const ErrorReport& report, const std::string& text) noexcept {
    if (report) {
        try {
            report(text);
            return;
        } catch (...) {
            // The event log could not take it: standard error is the last place left.
        }
    }
    std::fprintf(stderr, "corvane: %s\n", text.c_str());
}

}  // namespace corvane::ui::qt
