// Cost on the receiver thread of counting one message's severity and sender
// (processing::TrafficCounters::Count), by the shape of the traffic: one sender, a hundred
// senders in turn, and a flood where every message comes from a new (spoofed) address, so that
// each one replaces the least counted entry of the full table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "processing/TrafficCounters.h"

namespace {

using corvane::processing::TrafficCounters;

std::vector<std::string> Peers(int count) {
    std::vector<std::string> peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back("10." + std::to_string(i / 65536 % 256) + "." +
                        std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    }
    return peers;
}

void BM_CountSenders(benchmark::State& state) {
    const std::vector<std::string> peers = Peers(static_cast<int>(state.range(0)));
    TrafficCounters counters;
    std::size_t next = 0;
    for (auto _ : state) {
        counters.Count(static_cast<int>(next % 8), peers[next]);
        next = next + 1 == peers.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(counters.Total());
    state.SetItemsProcessed(state.iterations());
}
// 1 sender; 100 senders in turn (all in the table); 1,000,000 distinct senders in turn (the
// table is full and every message evicts).
BENCHMARK(BM_CountSenders)->Arg(1)->Arg(100)->Arg(1000000);

// What the one-second timer pays to read the ten busiest senders of a full table.
void BM_ReadBusiestSenders(benchmark::State& state) {
    const std::vector<std::string> peers = Peers(10000);
    TrafficCounters counters;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& peer : peers) {
            counters.Count(6, peer);
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(counters.BusiestSenders(10));
    }
}
BENCHMARK(BM_ReadBusiestSenders);

}  // namespace
