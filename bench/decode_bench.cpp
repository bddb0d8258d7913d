// Decoding speed of the receive path: one datagram into a message, with the real clock.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/Clock.h"
#include "syslog/SyslogMessage.h"

namespace {

using corvane::platform::SystemClock;
using corvane::syslog::TIdSysLogMessage;

// 120 bytes with a full header, as a router or a Linux syslogd sends them.
const std::string kTypical =
    "<34>Oct 11 22:14:15 gateway-07 sshd[4211]: Failed password for invalid user admin1 "
    "from 198.51.100.23 port 52144 ssh2 ok";
// RFC 5424 with a time zone, structured data and a byte order mark, as rsyslog or a current
// appliance sends it.
const std::string kRfc5424 =
    "<165>1 2024-03-15T10:20:30.123+01:00 gateway-07 sshd 4211 ID47 [meta@32473 seq=\"42\"] "
    "\xEF\xBB\xBF"
    "Failed password for admin1 from 198.51.100.23";
// No PRI and no header: every step falls back to its default.
const std::string kInvalid =
    "kernel: eth0 link is up at 1000 Mbps, full duplex, flow control rx/tx; no header on this "
    "datagram at all, just some text";

void DecodeInto(benchmark::State& state, const std::string& datagram, bool freshMessage) {
    const SystemClock clock;
    TIdSysLogMessage reused;
    for (auto _ : state) {
        if (freshMessage) {
            TIdSysLogMessage message;
            message.DecodeDatagram(datagram.data(), datagram.size(), "192.0.2.7", clock);
            benchmark::DoNotOptimize(message);
        } else {
            reused.DecodeDatagram(datagram.data(), datagram.size(), "192.0.2.7", clock);
            benchmark::DoNotOptimize(reused);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}

// A new message per datagram, as the receive path hands each one to the queue.
void BM_DecodeTypical(benchmark::State& state) {
    DecodeInto(state, kTypical, true);
}
void BM_DecodeInvalid(benchmark::State& state) {
    DecodeInto(state, kInvalid, true);
}
void BM_DecodeRfc5424(benchmark::State& state) {
    DecodeInto(state, kRfc5424, true);
}
// The same message again and again: the strings keep their capacity.
void BM_DecodeTypicalReused(benchmark::State& state) {
    DecodeInto(state, kTypical, false);
}
void BM_DecodeInvalidReused(benchmark::State& state) {
    DecodeInto(state, kInvalid, false);
}
void BM_DecodeRfc5424Reused(benchmark::State& state) {
    DecodeInto(state, kRfc5424, false);
}

BENCHMARK(BM_DecodeTypical);
BENCHMARK(BM_DecodeInvalid);
BENCHMARK(BM_DecodeTypicalReused);
BENCHMARK(BM_DecodeInvalidReused);
BENCHMARK(BM_DecodeRfc5424);
BENCHMARK(BM_DecodeRfc5424Reused);

}  // namespace
