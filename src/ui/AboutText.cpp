/*
 * Asks uname for the running system and passes its name and release to the two-argument overload,
 * which formats them: release 6.1.0 on Linux reads "Linux (6.1.0)".
 */
#include "ui/AboutText.h"

#include <sys/utsname.h>

namespace corvane::ui {

std::string OperatingSystemText(std::string_view sysname, std::string_view release) {
    if (sysname != "Linux") {
        return "Unknown Operating System";
    }
    std::string text = "Linux (";
    text += release;
    text += ')';
    return text;
}

std::string OperatingSystemText() {
    utsname names{};
    if (::uname(&names) != 0) {
        return "Unknown Operating System";
    }
    return OperatingSystemText(names.sysname, names.release);
}

}  // namespace corvane::ui
