// Messages per second over the last kSeconds seconds: the one-second timer samples a running
// total, the panel and `-status` read the differences, oldest first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvane::runtime {

class RateHistory {
  public:
    static constexpr std::size_t kSeconds = 600;

    // One second has passed and total messages have been counted since the start: the
    // difference to the previous sample (0 at first) becomes the newest second. A total below
    // the previous one (counters started afresh) counts as a new start.
    void Sample(std::uint64_t total);
    // At most kSeconds entries, oldest first.
    std::vector<std::uint64_t> PerSecond() const;

  private:
    // Read by Report, which may come from a thread other than the timer's.
    mutable std::mutex m_mutex;
    std::array<std::uint64_t, kSeconds> m_seconds{};
    std::size_t m_next = 0;   // where the next second goes
    std::size_t m_count = 0;  // seconds held
    std::uint64_t m_lastTotal = 0;
};

}  // namespace corvane::runtime
