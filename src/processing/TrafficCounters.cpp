#include "processing/TrafficCounters.h"

#include <algorithm>
#include <cstring>

namespace corvane::processing {

// The severity counts are relaxed; the sender entries are stored with release and loaded with
// acquire: plain moves on x86 all the same, and no fence, which ThreadSanitizer cannot check.

namespace {

// A reader that keeps meeting a replacement of one entry gives that entry up for this read.
constexpr int kReadAttempts = 64;

}  // namespace

TrafficCounters::TrafficCounters() {
    m_buckets.fill(kEmpty);
}

std::uint32_t TrafficCounters::HashOf(std::string_view peer) {
    // FNV-1a: peer texts are short, and the table needs no protection against chosen
    // collisions beyond linear probing in a half-empty table.
    std::uint32_t hash = 2166136261u;
    for (const char c : peer) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

std::size_t TrafficCounters::Find(std::string_view peer, std::uint32_t hash) const {
    for (std::size_t bucket = hash & (kBuckets - 1);; bucket = (bucket + 1) & (kBuckets - 1)) {
        const std::int16_t index = m_buckets[bucket];
        if (index == kEmpty) {
            return bucket;
        }
        const Entry& entry = m_entries[static_cast<std::size_t>(index)];
        if (entry.Hash == hash && entry.Length == peer.size() &&
            std::memcmp(entry.Peer, peer.data(), peer.size()) == 0) {
            return bucket;
        }
    }
}

void TrafficCounters::RemoveBucket(std::size_t hole) {
    // Linear probing without tombstones: later entries of the same run move back into the hole
    // unless that would put them before their home bucket.
    m_buckets[hole] = kEmpty;
    for (std::size_t next = (hole + 1) & (kBuckets - 1); m_buckets[next] != kEmpty;
         next = (next + 1) & (kBuckets - 1)) {
        const std::size_t home =
            m_entries[static_cast<std::size_t>(m_buckets[next])].Hash & (kBuckets - 1);
        const bool homeInRange =
            hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!homeInRange) {
            m_buckets[hole] = m_buckets[next];
            m_buckets[next] = kEmpty;
            hole = next;
        }
    }
}

void TrafficCounters::SiftDown(std::size_t position) {
    const std::size_t size = m_used.load(std::memory_order_relaxed);
    for (;;) {
        std::size_t smallest = position;
        for (std::size_t child = 2 * position + 1; child <= 2 * position + 2 && child < size;
             ++child) {
            if (m_entries[m_heap[child]].Count < m_entries[m_heap[smallest]].Count) {
                smallest = child;
            }
        }
        if (smallest == position) {
            return;
        }
        std::swap(m_heap[position], m_heap[smallest]);
        m_entries[m_heap[position]].HeapPosition = static_cast<std::uint16_t>(position);
        m_entries[m_heap[smallest]].HeapPosition = static_cast<std::uint16_t>(smallest);
        position = smallest;
    }
}

void TrafficCounters::Publish(std::size_t index, bool peerChanged) {
    const Entry& entry = m_entries[index];
    SharedEntry& shared = m_shared[index];
    if (!peerChanged) {
        // Release as well: a reader that sees this count sees the peer it belongs to.
        shared.Count.store(entry.Count, std::memory_order_release);
        return;
    }
    // Release stores of the entry's words (plain stores on x86): a reader that sees one of
    // them sees the odd sequence number before it, without a fence.
    const std::uint32_t sequence = shared.Sequence.load(std::memory_order_relaxed);
    shared.Sequence.store(sequence + 1, std::memory_order_relaxed);
    for (std::size_t word = 0; word < kPeerWords; ++word) {
        std::uint64_t value = 0;
        std::memcpy(&value, entry.Peer + word * 8, 8);
        shared.Peer[word].store(value, std::memory_order_release);
    }
    shared.Length.store(entry.Length, std::memory_order_release);
    shared.Count.store(entry.Count, std::memory_order_release);
    shared.Error.store(entry.Error, std::memory_order_release);
    shared.Sequence.store(sequence + 2, std::memory_order_release);
}

void TrafficCounters::Count(const syslog::TIdSysLogMessage& message) {
    Count(syslog::SeverityToCode(message.Severity()), message.Peer());
}

void TrafficCounters::Count(int severityCode, std::string_view peer) {
    if (severityCode < 0 || severityCode >= static_cast<int>(m_severities.size())) {
        return;
    }
    std::atomic<std::uint64_t>& severity = m_severities[static_cast<std::size_t>(severityCode)];
    severity.store(severity.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    peer = peer.substr(0, kPeerBytes);
    const std::uint32_t hash = HashOf(peer);
    std::size_t bucket = Find(peer, hash);
    if (m_buckets[bucket] != kEmpty) {
        const auto index = static_cast<std::size_t>(m_buckets[bucket]);
        ++m_entries[index].Count;
        Publish(index, false);
        SiftDown(m_entries[index].HeapPosition);
        return;
    }

    const std::size_t used = m_used.load(std::memory_order_relaxed);
    std::size_t index = 0;
    std::uint64_t floor = 0;
    if (used < kSenderCapacity) {
        // Every count is at least 1, so a new entry with count 1 belongs on top of the heap's
        // path: put it at the root's place by moving the path down one step.
        index = used;
        std::size_t position = used;
        while (position > 0) {
            const std::size_t parent = (position - 1) / 2;
            m_heap[position] = m_heap[parent];
            m_entries[m_heap[position]].HeapPosition = static_cast<std::uint16_t>(position);
            position = parent;
        }
        m_heap[0] = static_cast<std::uint16_t>(index);
        m_entries[index].HeapPosition = 0;
        m_used.store(used + 1, std::memory_order_release);
    } else {
        // The least counted sender gives its place up; the newcomer inherits its count.
        index = m_heap[0];
        Entry& evicted = m_entries[index];
        floor = evicted.Count;
        RemoveBucket(Find({evicted.Peer, evicted.Length}, evicted.Hash));
        bucket = Find(peer, hash);
    }
    Entry& entry = m_entries[index];
    std::memset(entry.Peer, 0, sizeof entry.Peer);
    std::memcpy(entry.Peer, peer.data(), peer.size());
    entry.Length = static_cast<std::uint32_t>(peer.size());
    entry.Hash = hash;
    entry.Count = floor + 1;
    entry.Error = floor;
    m_buckets[bucket] = static_cast<std::int16_t>(index);
    Publish(index, true);
    SiftDown(entry.HeapPosition);
}

std::array<std::uint64_t, 8> TrafficCounters::Severities() const {
    std::array<std::uint64_t, 8> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = m_severities[i].load(std::memory_order_relaxed);
    }
    return counts;
}

std::uint64_t TrafficCounters::Total() const {
    std::uint64_t total = 0;
    for (const std::uint64_t count : Severities()) {
        total += count;
    }
    return total;
}

std::vector<SenderTally> TrafficCounters::BusiestSenders(std::size_t limit) const {
    std::vector<SenderTally> senders;
    const std::size_t used = m_used.load(std::memory_order_acquire);
    senders.reserve(used);
    for (std::size_t index = 0; index < used; ++index) {
        const SharedEntry& shared = m_shared[index];
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const std::uint32_t before = shared.Sequence.load(std::memory_order_acquire);
            if (before % 2 != 0) {
                continue;
            }
            char peer[kPeerBytes];
            // Acquire loads keep the second look at the sequence number after them.
            for (std::size_t word = 0; word < kPeerWords; ++word) {
                const std::uint64_t value = shared.Peer[word].load(std::memory_order_acquire);
                std::memcpy(peer + word * 8, &value, 8);
            }
            const std::size_t length =
                std::min<std::size_t>(shared.Length.load(std::memory_order_acquire), kPeerBytes);
            const std::uint64_t count = shared.Count.load(std::memory_order_acquire);
            const std::uint64_t error = shared.Error.load(std::memory_order_acquire);
            if (shared.Sequence.load(std::memory_order_relaxed) != before) {
                continue;
            }
            if (count > error) {
                senders.push_back({std::string(peer, length), count - error});
            }
            break;
        }
    }
    const auto busier = [](const SenderTally& a, const SenderTally& b) {
        return a.Messages != b.Messages ? a.Messages > b.Messages : a.Peer < b.Peer;
    };
    const std::size_t kept = std::min(limit, senders.size());
    std::partial_sort(senders.begin(), senders.begin() + static_cast<std::ptrdiff_t>(kept),
                      senders.end(), busier);
    senders.resize(kept);
    return senders;
}

}  // namespace corvane::processing
