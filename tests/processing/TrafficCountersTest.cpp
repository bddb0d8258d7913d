// The receiver's severity and sender counts against exact counts of the same stream, and a
// reader beside the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "processing/TrafficCounters.h"
#include "support/TestSupport.h"

namespace corvane::processing {
namespace {

using Exact = std::map<std::string, std::uint64_t>;

// What the table must say of a stream, whatever its shape: never more than a sender sent,
// every sender above 1/capacity of the stream present, the list busiest first.
void ExpectBoundsHold(const TrafficCounters& counters, const Exact& exact, std::uint64_t total) {
    EXPECT_LE(counters.SenderEntries(), TrafficCounters::kSenderCapacity);
    const std::vector<SenderTally> all = counters.BusiestSenders(TrafficCounters::kSenderCapacity);
    std::map<std::string, std::uint64_t> reported;
    for (std::size_t i = 0; i < all.size(); ++i) {
        reported[all[i].Peer] = all[i].Messages;
        ASSERT_TRUE(exact.count(all[i].Peer)) << all[i].Peer;
        EXPECT_LE(all[i].Messages, exact.at(all[i].Peer)) << all[i].Peer;
        if (i > 0) {
            EXPECT_GE(all[i - 1].Messages, all[i].Messages);
        }
    }
    for (const auto& [peer, count] : exact) {
        if (count > total / TrafficCounters::kSenderCapacity) {
            EXPECT_TRUE(reported.count(peer)) << peer << " sent " << count << " of " << total;
        }
    }
}

TEST(TrafficCounters, CountsAreExactWhileTheTableHasRoom) {
    TrafficCounters counters;
    Exact exact;
    std::mt19937 random(7);
    std::array<std::uint64_t, 8> severities{};
    for (int i = 0; i < 20000; ++i) {
        const std::string peer =
            test::Numbered("10.0.0.", random() % TrafficCounters::kSenderCapacity);
        const int severity = static_cast<int>(random() % 8);
        counters.Count(severity, peer);
        ++exact[peer];
        ++severities[static_cast<std::size_t>(severity)];
    }
    EXPECT_EQ(counters.Severities(), severities);
    EXPECT_EQ(counters.Total(), 20000u);
    const std::vector<SenderTally> all = counters.BusiestSenders(1000);
    ASSERT_EQ(all.size(), exact.size());
    for (const SenderTally& sender : all) {
        EXPECT_EQ(sender.Messages, exact[sender.Peer]) << sender.Peer;
    }
}

// Streams that overflow the table: a few heavy senders in a crowd, a crowd alone, and senders
// that come and go in waves.
TEST(TrafficCounters, BoundsHoldWhenTheTableOverflows) {
    const struct {
        const char* name;
        int messages;
        int crowd;         // distinct light senders
        int heavyPercent;  // share of the messages from 3 heavy senders
        int waves;         // the crowd's addresses shift this many times
    } cases[] = {
        {"heavy senders in a crowd", 100000, 50000, 30, 1},
        {"a crowd alone", 50000, 10000, 0, 1},
        {"waves of senders", 60000, 600, 10, 6},
        {"long peer texts", 20000, 2000, 20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficCounters counters;
        Exact exact;
        std::mt19937 random(11);
        // Longer than a table entry keeps: counted under their first kPeerBytes bytes.
        const std::string suffix =
            std::string(c.name) == "long peer texts" ? "%" + std::string(100, 'x') : std::string();
        for (int i = 0; i < c.messages; ++i) {
            std::string peer;
            if (static_cast<int>(random() % 100) < c.heavyPercent) {
                peer = test::Numbered("heavy-", random() % 3);
            } else {
                const int wave = i / (c.messages / c.waves);
                peer = test::Numbered("192.168.",
                                      wave * c.crowd + static_cast<int>(random() % c.crowd)) +
                       suffix;
            }
            counters.Count(1, peer);
            ++exact[peer.substr(0, TrafficCounters::kPeerBytes)];
        }
        ExpectBoundsHold(counters, exact, static_cast<std::uint64_t>(c.messages));
        if (c.heavyPercent > 0) {
            const std::vector<SenderTally> top = counters.BusiestSenders(3);
            ASSERT_EQ(top.size(), 3u);
            for (const SenderTally& sender : top) {
                EXPECT_EQ(sender.Peer.rfind("heavy-", 0), 0u) << sender.Peer;
            }
        }
    }
}

// A reader beside the writer sees whole peer texts (each one a sender that exists) and counts
// that never go back.
TEST(TrafficCounters, AReaderBesideTheWriterSeesWholeEntries) {
    TrafficCounters counters;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) {
            counters.Count(i % 8, i % 4 == 0 ? std::string("steady-sender")
                                             : test::Numbered("spoofed-sender-", i));
        }
        done = true;
    });
    std::uint64_t lastSteady = 0;
    while (!done) {
        for (const SenderTally& sender :
             counters.BusiestSenders(TrafficCounters::kSenderCapacity)) {
            const bool steady = sender.Peer == "steady-sender";
            ASSERT_TRUE(steady || sender.Peer.rfind("spoofed-sender-", 0) == 0) << sender.Peer;
            if (steady) {
                ASSERT_GE(sender.Messages, lastSteady);
                lastSteady = sender.Messages;
            }
        }
    }
    writer.join();
    EXPECT_EQ(counters.BusiestSenders(1).at(0).Peer, "steady-sender");
    EXPECT_EQ(counters.BusiestSenders(1).at(0).Messages, 50000u);
}

}  // namespace
}  // namespace corvane::processing
