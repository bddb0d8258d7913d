// Where event log entries go: the systemd journal when it runs, standard error otherwise.
// Tests inject a RecordingEventLog.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Callers fill in an EventLogEntry and hand it to an EventLogSink, so they need not know whether
// it goes to the system or into a list in memory.
enum class EventType : std::uint8_t { Error, Warning, Information };

struct EventLogEntry {
    std::string source;
    EventType type = EventType::Error;
    std::uint16_t category = 0;
    std::uint32_t eventId = 0;
    std::string text;
};

class EventLogSink {
  public:
    virtual ~EventLogSink() = default;
    virtual void Write(const EventLogEntry& entry) = 0;
};

class SystemEventLog final : public EventLogSink {
  public:
    void Write(const EventLogEntry& entry) override;

  private:
    // Makes the first Write settle m_journal once, even when several threads write at the same
    // time.
    std::once_flag m_probe;
    bool m_journal = false;
};

class RecordingEventLog final : public EventLogSink {
  public:
    void Write(const EventLogEntry& entry) override {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<EventLogEntry> Entries() const {
        // The list is copied under the lock, so a caller can walk through its copy while other
        // threads go on writing.
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<EventLogEntry> m_entries;
};

}  // namespace corvane::platform
