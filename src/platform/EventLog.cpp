/*
 * Sends an entry to the systemd journal when the journal's socket existed at the first Write, and
 * prints it to standard error otherwise or when the journal call fails.
 */
#include "platform/EventLog.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdio>

namespace corvane::platform {

namespace {

// The journal takes syslog levels: 3 is an error, 4 a warning, 6 information. A value outside the
// enumeration counts as an error.
int JournalPriority(EventType type) {
    switch (type) {
        case EventType::Error:
            return 3;
        case EventType::Warning:
            return 4;
        case EventType::Information:
            return 6;
    }
    return 3;
}

const char* TypeName(EventType type) {
    switch (type) {
        case EventType::Error:
            return "error";
        case EventType::Warning:
            return "warning";
        case EventType::Information:
            return "information";
    }
    return "error";
}

}  // namespace

void SystemEventLog::Write(const EventLogEntry& entry) {
    // The source is looked up once, like an event source handle kept for the process.
    std::call_once(m_probe, [this] {
        struct stat st {};
        // The answer holds for the life of this object: a journal that starts later is not used.
        m_journal = ::stat("/run/systemd/journal/socket", &st) == 0;
    });
    if (m_journal) {
        const int rc = sd_journal_send("MESSAGE=%s", entry.text.c_str(), "PRIORITY=%d",
                                       JournalPriority(entry.type), "SYSLOG_IDENTIFIER=%s",
                                       entry.source.c_str(), "CORVANE_CATEGORY=%u",
                                       static_cast<unsigned>(entry.category), "CORVANE_EVENT_ID=%u",
                                       static_cast<unsigned>(entry.eventId), nullptr);
        // A negative result falls through to standard error, so a refused entry is still printed.
        if (rc >= 0) {
            return;
        }
    }
    std::fprintf(stderr, "%s [%s]: %s\n", entry.source.c_str(), TypeName(entry.type),
                 entry.text.c_str());
}

}  // namespace corvane::platform
