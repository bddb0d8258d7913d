// Received texts as a screen shows them: a sender may put any bytes into a message.
#pragma once

#include <string>
#include <string_view>

namespace corvane::windows {

// The text as UTF-8 for display: well-formed UTF-8 stays as it is, anything else is read byte
// for byte as Latin-1 (what a legacy sender most likely meant). Either way control characters
// (C0, DEL and C1) are shown as \t, \n, \r or \xHH, never acted upon.
std::string DisplayText(std::string_view text);

}  // namespace corvane::windows
