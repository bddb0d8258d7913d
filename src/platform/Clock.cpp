#include "platform/Clock.h"

#include <ctime>

namespace corvane::platform {

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A broken-down time for strftime. The week day and year day are worked out here rather than
// by mktime, which would move a time that falls into a daylight-saving gap.
std::tm ToTm(const LocalDateTime& value) {
    std::tm parts{};
    parts.tm_year = value.year - 1900;
    parts.tm_mon = value.month - 1;
    parts.tm_mday = value.day;
    parts.tm_hour = value.hour;
    parts.tm_min = value.minute;
    parts.tm_sec = value.second;
    parts.tm_isdst = -1;
    if (value.month >= 1 && value.month <= 12) {
        static constexpr int kMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        const int y = value.month < 3 ? value.year - 1 : value.year;
        parts.tm_wday =
            ((y + y / 4 - y / 100 + y / 400 + kMonthOffset[value.month - 1] + value.day) % 7 + 7) %
            7;
        int yday = value.day - 1;
        for (int m = 1; m < value.month; ++m) {
            yday += DaysInMonth(value.year, m);
        }
        parts.tm_yday = yday;
    }
    return parts;
}

bool IsValidDateTime(const LocalDateTime& v) {
    return v.year >= 1 && v.year <= 9999 && v.month >= 1 && v.month <= 12 && v.day >= 1 &&
           v.day <= DaysInMonth(v.year, v.month) && v.hour >= 0 && v.hour < 24 && v.minute >= 0 &&
           v.minute < 60 && v.second >= 0 && v.second < 60 && v.millisecond >= 0 &&
           v.millisecond < 1000;
}

LocalDateTime SystemClock::Now() const {
    // localtime_r takes a process-wide lock and reads the zone; do it once a second.
    thread_local time_t cachedSecond = -1;
    thread_local LocalDateTime cached;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (ts.tv_sec != cachedSecond) {
        tm parts{};
        localtime_r(&ts.tv_sec, &parts);
        cached = {parts.tm_year + 1900,
                  parts.tm_mon + 1,
                  parts.tm_mday,
                  parts.tm_hour,
                  parts.tm_min,
                  parts.tm_sec,
                  0};
        cachedSecond = ts.tv_sec;
    }
    LocalDateTime now = cached;
    now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return now;
}

}  // namespace corvane::platform
