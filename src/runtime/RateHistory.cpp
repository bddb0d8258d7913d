/*
 * Keeps the differences of a running total in a ring, written and read under one mutex.
 */
#include "runtime/RateHistory.h"

namespace corvane::runtime {

void RateHistory::Sample(std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    m_seconds[m_next] = total >= m_lastTotal ? total - m_lastTotal : total;
    m_lastTotal = total;
    m_next = (m_next + 1) % kSeconds;
    if (m_count < kSeconds) {
        ++m_count;
    }
}

std::vector<std::uint64_t> RateHistory::PerSecond() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::uint64_t> seconds;
    seconds.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        // Adding kSeconds first keeps the unsigned subtraction from wrapping: with m_next 2 and
        // 600 seconds held, reading starts at slot 2.
        seconds.push_back(m_seconds[(m_next + kSeconds - m_count + i) % kSeconds]);
    }
    return seconds;
}

}  // namespace corvane::runtime
