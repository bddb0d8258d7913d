// The in-memory settings record (CORVANE.INI) and the holder the threads share.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace corvane::core {

struct TSettings {
    bool ShowLogWindowStartup = true;
    bool ShowMainWindowStartup = true;
    bool AutoScrollLogWindow = true;
    bool OpenNewLogWindow = true;
    std::uint8_t NewLogType = 0;  // 0 Peer, 1 Severity, 2 Facility
    std::int32_t WindowTop = 300;
    std::int32_t WindowLeft = 300;
    std::int32_t WindowWidth = 500;
    std::int32_t WindowHeight = 340;
    // TimeStamp, Peer, Message, Hostname, Severity, Facility, Priority
    std::array<std::int32_t, 7> ColumnWidths{120, 100, 200, 100, 80, 80, 50};
    bool RunAsService = false;
};

// The receiver thread reads the settings for every message while the settings dialog may
// replace them whole; the record is small, so readers take a copy under the lock.
class SharedSettings {
  public:
    TSettings Get() const {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }
    void Set(const TSettings& settings) {
        std::lock_guard lock(m_mutex);
        m_settings = settings;
    }

  private:
    mutable std::mutex m_mutex;
    TSettings m_settings;
};

}  // namespace corvane::core
