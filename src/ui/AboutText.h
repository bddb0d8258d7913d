// The texts of the about box that come from the running system and the program.
#pragma once

#include <string>
#include <string_view>

namespace corvane::ui {

inline constexpr std::string_view kAboutVersion = "0.6.0.0 Beta";

// "Linux (" + the kernel release + ")", from uname; "Unknown Operating System" when uname fails
// or names another system.
std::string OperatingSystemText();
std::string OperatingSystemText(std::string_view sysname, std::string_view release);

}  // namespace corvane::ui
