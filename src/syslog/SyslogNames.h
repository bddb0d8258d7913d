// Short names (labels of messages) and long descriptions (choice lists) of severities and
// facilities, looked up by enumeration member.
#pragma once

#include <string_view>

#include "syslog/SyslogMessage.h"

namespace corvane::syslog {

// Only the low 7 bits of the member's value are looked at; a value outside the enumeration
// gives "Unknown" (names) or the "Unknown or illegal ..." text (descriptions).
std::string_view SeverityName(TIdSyslogSeverity severity);
std::string_view FacilityName(TIdSyslogFacility facility);
std::string_view SeverityDescription(TIdSyslogSeverity severity);
std::string_view FacilityDescription(TIdSyslogFacility facility);

}  // namespace corvane::syslog
