/*
 * Holds the text and values of a batch of lines, and makes outputs by SendTo number. Text lies in
 * heap blocks that stay put as the batch grows, so views into it hold until Clear rewinds the
 * blocks for reuse. The table of makers is used under one mutex.
 */
#include "monitoring/MonitorOutput.h"

#include <algorithm>
#include <cstring>

namespace corvane::monitoring {

std::string_view LineBatch::Keep(std::string_view text) {
    if (m_blocks.empty()) {
        m_blocks.push_back({std::unique_ptr<char[]>(new char[kBlockBytes]), kBlockBytes, 0});
        m_current = 0;
    }
    // Each text lies whole in one block: with 576 of 1048576 bytes left, a text of 600 goes to the
    // next block.
    while (m_blocks[m_current].size - m_blocks[m_current].used < text.size()) {
        if (m_current + 1 == m_blocks.size()) {
            const std::size_t size = std::max(kBlockBytes, text.size());
            m_blocks.push_back({std::unique_ptr<char[]>(new char[size]), size, 0});
        }
        ++m_current;
    }
    Block& block = m_blocks[m_current];
    char* at = block.data.get() + block.used;
    if (!text.empty()) {
        std::memcpy(at, text.data(), text.size());
    }
    block.used += text.size();
    m_bytes += text.size();
    return {at, text.size()};
}

void LineBatch::Add(std::string_view text, LineValues values, std::uint64_t end) {
    // Comes before the insert: m_values.size() is still the index of this line's first value.
    m_lines.push_back({text, m_values.size(), values.size(), end});
    m_values.insert(m_values.end(), values.begin(), values.end());
}

void LineBatch::Clear() {
    m_lines.clear();
    m_values.clear();
    m_bytes = 0;
    m_current = 0;
    // Blocks made for a huge line go; two of the usual size stay for the next batch.
    std::erase_if(m_blocks, [](const Block& block) { return block.size > kBlockBytes; });
    if (m_blocks.size() > 2) {
        m_blocks.resize(2);
    }
    for (Block& block : m_blocks) {
        block.used = 0;
    }
    // clear() left the capacity as it was; the swap frees it beyond 1048576 views.
    if (m_values.capacity() > 4 * kMaxValues) {
        std::vector<std::string_view>().swap(m_values);
    }
}

void MonitorOutputs::Register(std::uint8_t sendTo, Maker maker) {
    std::lock_guard lock(m_mutex);
    if (m_makers.size() <= sendTo) {
        // Slots skipped here hold empty makers, which Make and Has take as not registered.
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
        // Copied so that the maker runs without the lock.
        maker = m_makers[sendTo];
    }
    return maker();
}

bool MonitorOutputs::Has(std::uint8_t sendTo) const {
    std::lock_guard lock(m_mutex);
    return sendTo < m_makers.size() && static_cast<bool>(m_makers[sendTo]);
}

}  // namespace corvane::monitoring
