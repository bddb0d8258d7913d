/*
 * Checks the tables that turn syslog facility and severity values into names and descriptions.
 * Numeric codes go through CodeToSeverity or CodeToFacility to a member, and the member goes to
 * the name and description functions. A further test starts from a message's PRI, so decoding and
 * naming are checked together. The last tests cast raw integers to the enumerations to fix what
 * happens outside the valid range and above the low seven bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syslog/SyslogMessage.h"
#include "syslog/SyslogNames.h"

namespace corvane::syslog {
namespace {

struct NameRow {
    const char* name;
    const char* description;
};

TEST(SyslogNames, SeverityNamesByMember) {
    const std::vector<NameRow> rows = {
        {"Emergency", "Emergency: system is unusable"},
        {"Alert", "Alert: action must be taken immediately"},
        {"Critical", "Critical: critical conditions"},
        {"Error", "Error: error conditions"},
        {"Warning", "Warning: warning conditions"},
        {"Notice", "Notice: normal but significant condition"},
        {"Informational", "Informational: informational messages"},
        {"Debug", "Debug: debug-level messages"},
    };
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE(code);
        const TIdSyslogSeverity member = CodeToSeverity(code);
        // Severity members have the same value as their code. The facility test below has no such
        // check, because there code and member value differ: code 8 is UUCP, yet the cast of 128 +
        // 9 in the last test shows that UUCP has the value 9.
        EXPECT_EQ(static_cast<int>(member), code);
        EXPECT_EQ(SeverityName(member), rows[code].name);
        EXPECT_EQ(SeverityDescription(member), rows[code].description);
    }
}

// In code order, as the editors list them: position 8 is UUCP, position 9 the clock daemon.
TEST(SyslogNames, FacilityNamesInCodeOrder) {
    const std::vector<NameRow> rows = {
        {"Kernel", "kernel messages"},
        {"UserLevel", "user-level messages"},
        {"MailSystem", "mail system"},
        {"SystemDaemon", "system daemons"},
        {"Security1", "security/authorization messages (1)"},
        {"SysLogInternal", "messages generated internally by syslogd"},
        {"LPR", "line printer subsystem"},
        {"NNTP", "network news subsystem"},
        {"UUCP", "UUCP subsystem"},
        {"ClockDaemon1", "clock daemon (1)"},
        {"Security2", "security/authorization messages (2)"},
        {"FTPDaemon", "FTP daemon"},
        {"NTP", "NTP subsystem"},
        {"LogAudit", "log audit"},
        {"LogAlert", "log alert"},
        {"ClockDaemon2", "clock daemon (2)"},
        {"LocalUse0", "local use 0  (local0)"},
        {"LocalUse1", "local use 1  (local1)"},
        {"LocalUse2", "local use 2  (local2)"},
        {"LocalUse3", "local use 3  (local3)"},
        {"LocalUse4", "local use 4  (local4)"},
        {"LocalUse5", "local use 5  (local5)"},
        {"LocalUse6", "local use 6  (local6)"},
        {"LocalUse7", "local use 7  (local7)"},
    };
    for (int code = 0; code < 24; ++code) {
        SCOPED_TRACE(code);
        const TIdSyslogFacility member = CodeToFacility(code);
        EXPECT_EQ(FacilityName(member), rows[code].name);
        EXPECT_EQ(FacilityDescription(member), rows[code].description);
    }
    // These two go by enumerator instead of by code, so a swap made both in the code mapping and
    // in the name table would still show.
    EXPECT_EQ(FacilityName(TIdSyslogFacility::sfClockDaemonOne), "ClockDaemon1");
    EXPECT_EQ(FacilityName(TIdSyslogFacility::sfUUCP), "UUCP");
}

TEST(SyslogNames, MessagesAreLabelledByTheirPri) {
    struct Case {
        int pri;
        const char* facility;
        const char* severity;
    };
    // PRI is facility * 8 + severity: 72 = 9 * 8 + 0, 64 = 8 * 8 + 0, 13 = 1 * 8 + 5 and 191 = 23
    // * 8 + 7. The last is the highest valid PRI.
    for (const Case& c : std::vector<Case>{{72, "ClockDaemon1", "Emergency"},
                                           {64, "UUCP", "Emergency"},
                                           {13, "UserLevel", "Notice"},
                                           {191, "LocalUse7", "Debug"}}) {
        SCOPED_TRACE(c.pri);
        TIdSysLogMessage m;
        m.SetPri(c.pri);
        EXPECT_EQ(FacilityName(m.Facility()), c.facility);
        EXPECT_EQ(SeverityName(m.Severity()), c.severity);
    }
}

TEST(SyslogNames, ValuesOutsideTheEnumerationAreUnknown) {
    // The first bad value is 24, one past LocalUse7. 128 + 24 is still unknown once the high bit
    // is dropped, since that leaves 24, and 255 leaves 127.
    for (int value : {24, 25, 100, 127, 128 + 24, 255}) {
        SCOPED_TRACE(value);
        const auto facility = static_cast<TIdSyslogFacility>(value);
        EXPECT_EQ(FacilityName(facility), "Unknown");
        EXPECT_EQ(FacilityDescription(facility), "Unknown or illegal facility code");
    }
    for (int value : {8, 9, 100, 127, 128 + 8, 255}) {
        SCOPED_TRACE(value);
        const auto severity = static_cast<TIdSyslogSeverity>(value);
        EXPECT_EQ(SeverityName(severity), "Unknown");
        EXPECT_EQ(SeverityDescription(severity), "Unknown or illegal security code");
    }
}

TEST(SyslogNames, OnlyTheLowSevenBitsOfTheValueCount) {
    // 128 + 9 is 137; its low seven bits are 9, the value of the UUCP member.
    EXPECT_EQ(FacilityName(static_cast<TIdSyslogFacility>(128 + 9)), "UUCP");
    EXPECT_EQ(FacilityDescription(static_cast<TIdSyslogFacility>(128 + 16)),
              "local use 0  (local0)");
    EXPECT_EQ(SeverityName(static_cast<TIdSyslogSeverity>(128 + 5)), "Notice");
    EXPECT_EQ(SeverityDescription(static_cast<TIdSyslogSeverity>(128)),
              "Emergency: system is unusable");
}

}  // namespace
}  // namespace corvane::syslog
