// What the receiver has seen since the start, for the main window's panel and `-status`: the
// messages per severity and the busiest senders.
//
// One writer (the receiver thread) keeps them without a lock, as RuleCounters does: relaxed
// loads and stores, no read-modify-write. Any thread may read.
//
// The senders are a space-saving table of kSenderCapacity entries: a sender not in a full
// table takes the place of the least counted one and inherits its count as an upper bound of
// its error. So memory stays fixed however many addresses a flood spoofs, every sender with
// more than 1/kSenderCapacity of all messages is in the table, and while fewer senders than the
// capacity have been seen, every count is exact. The reader gets the guaranteed part of each
// count (count less error): never more than the sender sent.
//
// A reader copies an entry's peer text under a per-entry sequence number that the writer makes
// odd while it replaces the entry, and tries again when the number moved.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/SyslogMessage.h"

namespace corvane::processing {

struct SenderTally {
    std::string Peer;
    std::uint64_t Messages = 0;  // at least this many; exact while the table never overflowed
};

class TrafficCounters {
  public:
    static constexpr std::size_t kSenderCapacity = 256;
    // Longer peer texts are counted under their first kPeerBytes bytes (an IPv6 text with a
    // scope fits).
    static constexpr std::size_t kPeerBytes = 64;

    TrafficCounters();
    TrafficCounters(const TrafficCounters&) = delete;
    TrafficCounters& operator=(const TrafficCounters&) = delete;

    // The writer's side: one decoded message.
    void Count(const syslog::TIdSysLogMessage& message);
    void Count(int severityCode, std::string_view peer);

    // Any thread.
    std::array<std::uint64_t, 8> Severities() const;
    // Every message counted so far.
    std::uint64_t Total() const;
    // The senders with the highest guaranteed counts, busiest first (ties by peer text), at
    // most limit.
    std::vector<SenderTally> BusiestSenders(std::size_t limit) const;
    // Entries of the sender table in use; never above kSenderCapacity.
    std::size_t SenderEntries() const { return m_used.load(std::memory_order_relaxed); }

  private:
    static constexpr std::size_t kPeerWords = kPeerBytes / 8;
    static constexpr std::size_t kBuckets = kSenderCapacity * 2;  // a power of two
    static constexpr std::int16_t kEmpty = -1;

    // What readers see of an entry.
    struct SharedEntry {
        std::atomic<std::uint32_t> Sequence{0};  // odd while the writer replaces the peer
        std::atomic<std::uint32_t> Length{0};
        std::array<std::atomic<std::uint64_t>, kPeerWords> Peer{};
        std::atomic<std::uint64_t> Count{0};
        std::atomic<std::uint64_t> Error{0};
    };
    // The writer's own copy of an entry.
    struct Entry {
        char Peer[kPeerBytes];
        std::uint32_t Length = 0;
        std::uint32_t Hash = 0;
        std::uint64_t Count = 0;
        std::uint64_t Error = 0;
        std::uint16_t HeapPosition = 0;
    };

    static std::uint32_t HashOf(std::string_view peer);
    // The bucket holding entry's index for peer, or the empty bucket where it would go.
    std::size_t Find(std::string_view peer, std::uint32_t hash) const;
    void RemoveBucket(std::size_t bucket);
    void SiftDown(std::size_t position);
    void Publish(std::size_t entry, bool peerChanged);

    std::array<std::atomic<std::uint64_t>, 8> m_severities{};

    // Writer only.
    std::array<Entry, kSenderCapacity> m_entries;
    std::array<std::int16_t, kBuckets> m_buckets;
    // Entry indexes as a min-heap by count: the one a new sender replaces is on top.
    std::array<std::uint16_t, kSenderCapacity> m_heap{};

    std::atomic<std::size_t> m_used{0};
    std::array<SharedEntry, kSenderCapacity> m_shared;
};

}  // namespace corvane::processing
