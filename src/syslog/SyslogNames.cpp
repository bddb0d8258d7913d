/*
 * Turns severities and facilities into fixed English names and descriptions. The four public
 * functions each pass their own table and fallback text to one shared lookup, which uses the
 * enumeration value as the index. The views returned point at string literals, so they stay valid
 * for the whole run and nobody has to free them.
 */
#include "syslog/SyslogNames.h"

#include <array>

namespace corvane::syslog {

namespace {

// In the order of TIdSyslogSeverity, whose ordinals are also the wire codes 0 to 7.
constexpr std::array<std::string_view, 8> kSeverityNames = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug",
};

constexpr std::array<std::string_view, 8> kSeverityDescriptions = {
    "Emergency: system is unusable",         "Alert: action must be taken immediately",
    "Critical: critical conditions",         "Error: error conditions",
    "Warning: warning conditions",           "Notice: normal but significant condition",
    "Informational: informational messages", "Debug: debug-level messages",
};

// Indexed by enumeration ordinal, not by wire code: ordinal 8 is the clock daemon, 9 UUCP.
constexpr std::array<std::string_view, 24> kFacilityNames = {
    "Kernel",    "UserLevel", "MailSystem",   "SystemDaemon", "Security1", "SysLogInternal",
    "LPR",       "NNTP",      "ClockDaemon1", "UUCP",         "Security2", "FTPDaemon",
    "NTP",       "LogAudit",  "LogAlert",     "ClockDaemon2", "LocalUse0", "LocalUse1",
    "LocalUse2", "LocalUse3", "LocalUse4",    "LocalUse5",    "LocalUse6", "LocalUse7",
};

// Same ordinal order as kFacilityNames, so a wire code must go through CodeToFacility first: code
// 9 taken directly as an index would give UUCP instead of the clock daemon. An entry missing at
// the end would still compile and yield an empty text, not the fallback.
constexpr std::array<std::string_view, 24> kFacilityDescriptions = {
    "kernel messages",
    "user-level messages",
    "mail system",
    "system daemons",
    "security/authorization messages (1)",
    "messages generated internally by syslogd",
    "line printer subsystem",
    "network news subsystem",
    "clock daemon (1)",
    "UUCP subsystem",
    "security/authorization messages (2)",
    "FTP daemon",
    "NTP subsystem",
    "log audit",
    "log alert",
    "clock daemon (2)",
    "local use 0  (local0)",
    "local use 1  (local1)",
    "local use 2  (local2)",
    "local use 3  (local3)",
    "local use 4  (local4)",
    "local use 5  (local5)",
    "local use 6  (local6)",
    "local use 7  (local7)",
};

// The table size N comes from the array, so the bound follows the table. A severity of 8 is
// outside its 8 entries and gives the unknown text, while 130 is masked to 2 and gives the entry
// for critical.
template <typename Enum, std::size_t N>
std::string_view Lookup(const std::array<std::string_view, N>& table, Enum member,
                        std::string_view unknown) {
    // Only the low seven bits of the member's value count.
    const auto index = static_cast<std::size_t>(static_cast<unsigned>(member) & 0x7F);
    return index < N ? table[index] : unknown;
}

}  // namespace

std::string_view SeverityName(TIdSyslogSeverity severity) {
    return Lookup(kSeverityNames, severity, "Unknown");
}

std::string_view FacilityName(TIdSyslogFacility facility) {
    return Lookup(kFacilityNames, facility, "Unknown");
}

std::string_view SeverityDescription(TIdSyslogSeverity severity) {
    return Lookup(kSeverityDescriptions, severity, "Unknown or illegal security code");
}

std::string_view FacilityDescription(TIdSyslogFacility facility) {
    return Lookup(kFacilityDescriptions, facility, "Unknown or illegal facility code");
}

}  // namespace corvane::syslog
