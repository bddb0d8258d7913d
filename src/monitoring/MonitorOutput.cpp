#include "monitoring/MonitorOutput.h"

namespace corvane::monitoring {

namespace {
// A value string larger than this after a batch was made for one huge line: let it go.
constexpr std::size_t kKeptCapacity = 64 * 1024;
}  // namespace

std::vector<std::string>& LineBatch::Append(std::uint64_t end) {
    if (m_count == m_lines.size()) {
        m_lines.emplace_back();
    }
    Line& line = m_lines[m_count++];
    line.end = end;
    return line.values;
}

void LineBatch::Clear() {
    for (std::size_t i = 0; i < m_count; ++i) {
        for (std::string& value : m_lines[i].values) {
            if (value.capacity() > kKeptCapacity) {
                std::string().swap(value);
            }
        }
    }
    m_count = 0;
}

void MonitorOutputs::Register(std::uint8_t sendTo, Maker maker) {
    std::lock_guard lock(m_mutex);
    if (m_makers.size() <= sendTo) {
        m_makers.resize(std::size_t{sendTo} + 1);
    }
    m_makers[sendTo] = std::move(maker);
}

std::unique_ptr<MonitorOutput> MonitorOutputs::Make(std::uint8_t sendTo) const {
    Maker maker;
    {
        std::lock_guard lock(m_mutex);
        if (sendTo >= m_makers.size() || !m_makers[sendTo]) {
            return nullptr;
        }
        maker = m_makers[sendTo];
    }
    return maker();
}

bool MonitorOutputs::Has(std::uint8_t sendTo) const {
    std::lock_guard lock(m_mutex);
    return sendTo < m_makers.size() && static_cast<bool>(m_makers[sendTo]);
}

}  // namespace corvane::monitoring
