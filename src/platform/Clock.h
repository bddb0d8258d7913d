// Local wall-clock time, injected wherever the time decides behaviour (file names,
// time stamps of undecodable datagrams, the year of a syslog header).
#pragma once

#include <compare>
#include <ctime>
#include <mutex>

namespace corvane::platform {

// A local calendar date and time of day. All zero means "unset".
struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    bool IsZero() const { return year == 0 && month == 0 && day == 0; }
    auto operator<=>(const LocalDateTime&) const = default;
};

// True when year/month/day name a real calendar date and the time of day is in range.
bool IsValidDateTime(const LocalDateTime& value);
int DaysInMonth(int year, int month);
// The broken-down time strftime takes, week day and year day included; tm_isdst is -1.
std::tm ToTm(const LocalDateTime& value);

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalDateTime Now() const = 0;
};

// The real local time. Cheap enough for the receive path: the broken-down time is
// recomputed once per second per thread.
class SystemClock final : public Clock {
  public:
    LocalDateTime Now() const override;
};

// A clock that tests set by hand; safe to read from any thread.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(LocalDateTime now = {2024, 1, 31, 14, 5, 0, 0}) : m_now(now) {}
    LocalDateTime Now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void Set(LocalDateTime now) {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }

  private:
    mutable std::mutex m_mutex;
    LocalDateTime m_now;
};

}  // namespace corvane::platform
