// Cost of adding a message to a logger window on the receiver thread, and of routing it when
// thousands of automatic windows exist.
#include <benchmark/benchmark.h>

#include <string>

#include "windows/LogWindowRouting.h"

namespace {

using namespace corvane;

syslog::TIdSysLogMessage SampleMessage(std::string peer = "192.168.100.200") {
    syslog::TIdSysLogMessage message;
    message.SetPri(16 * 8 + 4);
    message.SetPeer(std::move(peer));
    message.SetHostname("core-router-01");
    message.SetTimeStamp({2024, 3, 5, 14, 7, 9, 0});
    message.Msg.Text = "%LINK-3-UPDOWN: Interface GigabitEthernet0/1, changed state to down";
    return message;
}

// The root window at its cap: every 50th call also trims the oldest 50 rows.
void BM_AddMessageRootAtCap(benchmark::State& state) {
    windows::LogWindowModel window("Logger [Root]", 100, true);
    const auto message = SampleMessage();
    for (int i = 0; i < windows::LogWindowModel::kMaxRows; ++i) {
        window.AddMessage(message);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.AddMessage(message));
    }
}
BENCHMARK(BM_AddMessageRootAtCap);

// The default route with 10,000 per-peer windows: lookup, then the add to the peer's window.
void BM_RouteToDefaultAmong10000PeerWindows(benchmark::State& state) {
    core::SharedSettings settings;
    windows::LogWindowRegistry registry(settings);
    windows::LogWindowRouting routing(registry, settings);
    registry.OpenLogWindow("Root", true);
    for (int i = 0; i < 10000; ++i) {
        const std::string peer = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        registry.OpenLogWindow("Peer - " + peer, false, 0, peer);
    }
    const auto message = SampleMessage("10.0.19.136");  // entry 5000
    for (auto _ : state) {
        routing.RouteToDefault(message);
    }
}
BENCHMARK(BM_RouteToDefaultAmong10000PeerWindows);

// Painting: the seven cell texts of one row.
void BM_CellTexts(benchmark::State& state) {
    const windows::TLogRow row = windows::TLogRow::FromMessage(SampleMessage());
    for (auto _ : state) {
        benchmark::DoNotOptimize(windows::CellTexts(row));
    }
}
BENCHMARK(BM_CellTexts);

}  // namespace
