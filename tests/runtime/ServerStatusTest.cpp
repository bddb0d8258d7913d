// What Report() tells of the running program beyond the server's counters: the severity mix and
// the busiest senders of a real load on loopback, the rate history, the latest status text and
// the rules as the list shows them.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/RecordLists.h"
#include "runtime/RateHistory.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/LoopbackSender.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using test::WaitFor;

using test::LoopbackSender;

std::string DottedLoopback(std::uint32_t host) {
    return LoopbackSender::AddressText(host);
}

class ServerStatusTest : public ::testing::Test {
  protected:
    ServerStatusTest() {
        runtime.Load();
        core::TSettings s = runtime.Settings().Get();
        s.OpenNewLogWindow = false;
        runtime.Settings().Set(s);
    }

    void StartReceiving() {
        ASSERT_EQ(runtime.StartServer().Message(), "");
        runtime.Receiver().Start();
        sender = std::make_unique<LoopbackSender>(runtime.Server().BoundPort());
    }

    // Sends and waits until the receiver has processed it, in steps small enough for the
    // socket's buffer, so that no datagram is lost and the counts can be exact.
    void SendAll(const std::vector<std::pair<std::uint32_t, std::string>>& datagrams) {
        constexpr std::size_t kStep = 2000;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            ASSERT_TRUE(sender->Send(datagrams[i].first, datagrams[i].second));
            ++sent;
            if (sent % kStep == 0 || i + 1 == datagrams.size()) {
                ASSERT_TRUE(WaitFor([&] { return runtime.Receiver().Processed() == sent; }))
                    << "processed " << runtime.Receiver().Processed() << " of " << sent;
            }
        }
        ASSERT_EQ(runtime.Server().DroppedByKernel(), 0u);
    }

    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
    std::unique_ptr<LoopbackSender> sender;
    std::uint64_t sent = 0;
};

// Twelve senders, sender k sending 10 * k messages, each of severity k % 8 (facility user, so
// PRI 8 + severity): the ten busiest in order with their exact counts, and the exact mix.
TEST_F(ServerStatusTest, SeverityMixAndBusiestSendersAreExactForAKnownLoad) {
    StartReceiving();
    std::vector<std::pair<std::uint32_t, std::string>> datagrams;
    std::array<std::uint64_t, 8> severities{};
    for (int round = 0; round < 120; ++round) {
        for (std::uint32_t k = 1; k <= 12; ++k) {
            if (round < static_cast<int>(10 * k)) {
                const int severity = static_cast<int>(k % 8);
                datagrams.emplace_back(
                    k, "<" + std::to_string(8 + severity) + ">Dec 16 05:00:00 host load");
                ++severities[static_cast<std::size_t>(severity)];
            }
        }
    }
    SendAll(datagrams);

    const ServerStatus status = runtime.Report();
    EXPECT_EQ(status.Severities, severities);
    ASSERT_EQ(status.BusiestSenders.size(), ServerStatus::kBusiestSenders);
    for (std::size_t i = 0; i < status.BusiestSenders.size(); ++i) {
        const std::uint32_t k = 12 - static_cast<std::uint32_t>(i);
        EXPECT_EQ(status.BusiestSenders[i].Peer, DottedLoopback(k)) << i;
        EXPECT_EQ(status.BusiestSenders[i].Messages, 10u * k) << i;
    }
    EXPECT_EQ(status.Counters.Received, datagrams.size());
}

// 100,000 spoofed senders of one message each, and one real sender of every twentieth message
// after a head start: the table stays at its fixed size, the real sender leads with its exact
// count, and no spoofed sender is credited with more than the one message it sent.
TEST_F(ServerStatusTest, AFloodOfSpoofedSendersKeepsTheSenderTableBounded) {
    StartReceiving();
    constexpr std::uint32_t kSpoofed = 100000;
    constexpr std::uint32_t kReal = 0x00ffff01;  // 127.255.255.1
    std::vector<std::pair<std::uint32_t, std::string>> datagrams;
    std::uint64_t realSent = 0;
    for (int i = 0; i < 50; ++i) {
        datagrams.emplace_back(kReal, "<14>real");
        ++realSent;
    }
    for (std::uint32_t i = 0; i < kSpoofed; ++i) {
        datagrams.emplace_back(1 + i, "<11>spoofed");  // 127.0.0.1 .. 127.1.134.160
        if (i % 20 == 0) {
            datagrams.emplace_back(kReal, "<14>real");
            ++realSent;
        }
    }
    SendAll(datagrams);

    const processing::TrafficCounters& traffic = runtime.Receiver().Traffic();
    EXPECT_EQ(traffic.SenderEntries(), processing::TrafficCounters::kSenderCapacity);
    EXPECT_EQ(traffic.Total(), datagrams.size());
    const ServerStatus status = runtime.Report();
    ASSERT_FALSE(status.BusiestSenders.empty());
    EXPECT_LE(status.BusiestSenders.size(), ServerStatus::kBusiestSenders);
    EXPECT_EQ(status.BusiestSenders[0].Peer, DottedLoopback(kReal));
    EXPECT_EQ(status.BusiestSenders[0].Messages, realSent);
    for (std::size_t i = 1; i < status.BusiestSenders.size(); ++i) {
        EXPECT_EQ(status.BusiestSenders[i].Messages, 1u) << status.BusiestSenders[i].Peer;
    }
    EXPECT_EQ(status.Severities[3], kSpoofed);
    EXPECT_EQ(status.Severities[6], realSent);
}

// Each timer step takes the messages processed since the step before.
TEST_F(ServerStatusTest, TheTimerTakesEachSecondsMessagesIntoTheRate) {
    StartReceiving();
    runtime.OnTimer();  // a second without messages
    SendAll({{1, "<13>a"}, {1, "<13>b"}, {2, "<13>c"}});
    runtime.OnTimer();
    SendAll({{3, "<13>d"}});
    runtime.OnTimer();
    EXPECT_EQ(runtime.Report().RatePerSecond, (std::vector<std::uint64_t>{0, 3, 1}));
}

TEST(RateHistory, HoldsTheLastSixHundredSecondsOldestFirst) {
    RateHistory history;
    EXPECT_TRUE(history.PerSecond().empty());
    std::uint64_t total = 0;
    for (std::uint64_t second = 1; second <= 650; ++second) {
        total += second;  // second n saw n messages
        history.Sample(total);
    }
    const std::vector<std::uint64_t> seconds = history.PerSecond();
    ASSERT_EQ(seconds.size(), RateHistory::kSeconds);
    EXPECT_EQ(seconds.front(), 51u);
    EXPECT_EQ(seconds.back(), 650u);
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        ASSERT_EQ(seconds[i], seconds[i - 1] + 1) << i;
    }
    history.Sample(10);  // counters started afresh: ten since then
    EXPECT_EQ(history.PerSecond().back(), 10u);
}

TEST_F(ServerStatusTest, TheLatestStatusTextIsReported) {
    EXPECT_EQ(runtime.Report().StatusLine, "");
    runtime.SetStatus("first");
    runtime.SetStatus("other panel", 1);
    runtime.SetStatus("second");
    EXPECT_EQ(runtime.Report().StatusLine, "second");
}

// Each rule as the filters editor's list shows it, in one line.
TEST_F(ServerStatusTest, RulesCarryTheirListText) {
    const struct {
        const char* name;
        std::uint8_t matchWhat;
        const char* matchText;
        std::uint8_t function;
        const char* summary;
    } cases[] = {
        {"text to a window", core::MatchMessageText, "sshd", core::PerformSendToNewLogWindow,
         "sshd -> Send to New Log Window: Errors"},
        {"severity, deleted", core::MatchSeverity, "3", core::PerformDeleteLine,
         "Severity : 3 -> Delete Line"},
        {"no pattern", core::MatchPeerHost, "", core::PerformDeleteLine,
         "(no match text) -> Delete Line"},
        {"damaged function", core::MatchFacility, "4", 9, "Facility : 4 -> (unknown function 9)"},
    };
    for (const auto& c : cases) {
        const int index = runtime.Records().Filters.AddFilter();
        core::TFilterRecord rule = *runtime.Records().Filters.Get(index);
        rule.MatchWhat = c.matchWhat;
        rule.MatchText.Set(c.matchText);
        rule.PerformFunction = c.function;
        rule.LogWindowName.Set("Errors");
        runtime.Records().Filters.Set(index, rule);
    }
    const ServerStatus status = runtime.Report();
    ASSERT_EQ(status.Rules.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(status.Rules[i].Summary, cases[i].summary);
    }
}

}  // namespace
}  // namespace corvane::runtime
