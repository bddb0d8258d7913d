// Cost of one filter pass per message with N active rules that do not match, the default
// route to the root logger window included.
#include <benchmark/benchmark.h>

#include <string>

#include "EngineRig.h"

namespace {

using namespace corvane;

void BM_FilterPassNonMatchingRules(benchmark::State& state) {
    platform::ManualClock clock;
    bench::EngineRig rig(clock);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        rig.AddRule([i](core::TFilterRecord& rule) {
            rule.MatchWhat = static_cast<std::uint8_t>(i % 2 == 0 ? core::MatchMessageText
                                                                  : core::MatchPeerHost);
            rule.MatchType = static_cast<std::uint8_t>(i % 4);
            rule.CaseSensitive = i % 3 == 0;
            rule.MatchText.Set("pattern-" + std::to_string(i));
        });
    }

    const std::string raw =
        "<134>Dec 15 10:00:00 host01 app[123]: user login accepted for account 0001234 "
        "from 192.0.2.10 port 52212";
    syslog::TIdSysLogMessage message;
    message.DecodeDatagram(raw.data(), raw.size(), "192.0.2.10", clock);
    for (auto _ : state) {
        rig.engine.ProcessMessage(message);
    }
    state.SetItemsProcessed(state.iterations());
}
// 256 is the most rules there can be: each rule owns one of the 256 connection slots.
BENCHMARK(BM_FilterPassNonMatchingRules)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Arg(256);

// N active "Delete Line" rules without "Stop processing if found" that all match: every rule is
// tried, matches and acts, so the per-rule bookkeeping of a hit is paid N times per message.
void BM_FilterPassMatchingRules(benchmark::State& state) {
    platform::ManualClock clock;
    bench::EngineRig rig(clock);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        rig.AddRule([](core::TFilterRecord& rule) {
            rule.MatchWhat = core::MatchMessageText;
            rule.MatchType = core::MatchContains;
            rule.MatchText.Set("login");
            rule.PerformFunction = core::PerformDeleteLine;
            rule.StopIfFound = false;
        });
    }
    const std::string raw =
        "<134>Dec 15 10:00:00 host01 app[123]: user login accepted for account 0001234 "
        "from 192.0.2.10 port 52212";
    syslog::TIdSysLogMessage message;
    message.DecodeDatagram(raw.data(), raw.size(), "192.0.2.10", clock);
    for (auto _ : state) {
        rig.engine.ProcessMessage(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterPassMatchingRules)->Arg(1)->Arg(10)->Arg(100)->Arg(256);

}  // namespace
