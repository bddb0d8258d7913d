// How the running program is doing, as one value: what `corvane -status` prints, what the main
// window's panel shows and what an attached desktop receives. Only values, so that it can cross
// the control socket.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/ServerCounters.h"

namespace corvane::runtime {

// One sender and how many messages came from it since the start: at least this many, exact
// while fewer senders than the receiver's sender table holds have been seen.
struct SenderCount {
    std::string Peer;
    std::uint64_t Messages = 0;
};

// One filter rule as the list holds it, with its counts.
struct RuleStatus {
    int Index = -1;
    bool Active = false;
    std::string Summary;  // what it matches and does, as the filters editor's list shows it
    std::uint64_t Matched = 0;
    std::uint64_t Failed = 0;
    std::int64_t LastHitMs = 0;  // milliseconds since the epoch (UTC); 0: none
};

// One monitor as the list holds it, with its thread's counters.
struct MonitorStatus {
    int Index = -1;
    bool Active = false;
    std::string Directory;
    bool Running = false;  // a thread serves it now
    std::uint64_t FilesExported = 0;
    std::uint64_t LinesExported = 0;
    std::string LastError;  // or why it cannot run; empty when neither
};

struct ServerStatus {
    bool ServerActive = false;
    std::string StatusLine;  // the latest status line text
    ServerCounters Counters;
    // Messages decoded per severity code (0 Emergency .. 7 Debug) since the start.
    std::array<std::uint64_t, 8> Severities{};
    // The busiest senders since the start, busiest first, at most kBusiestSenders.
    std::vector<SenderCount> BusiestSenders;
    // Messages processed in each of the last seconds, oldest first, at most kRateSeconds.
    std::vector<std::uint64_t> RatePerSecond;
    std::vector<RuleStatus> Rules;
    std::vector<MonitorStatus> Monitors;

    static constexpr std::size_t kBusiestSenders = 10;
    static constexpr std::size_t kRateSeconds = 600;
};

}  // namespace corvane::runtime
