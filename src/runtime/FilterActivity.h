// What the filter rules are doing, for the filters editor: how often each rule matched and
// failed, and what the rules would do with a message, foreseen without acting. Only values cross
// it, so that a front end attached to a service can offer the same over a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/RecordLists.h"
#include "platform/Clock.h"
#include "processing/FilterEngine.h"
#include "processing/FilterSimulation.h"

namespace corvane::runtime {

// The counts of one rule index since the start or the last reset.
struct RuleActivity {
    int Index = -1;
    std::uint64_t Matched = 0;
    std::uint64_t Failed = 0;    // actions that failed or were abandoned
    std::int64_t LastHitMs = 0;  // milliseconds since the epoch (UTC); 0: none since the reset
};

// A message as the receiver decodes it.
struct DecodedMessage {
    int Pri = 0;
    int FacilityCode = 0;
    int SeverityCode = 0;
    std::string Facility;  // descriptions
    std::string Severity;
    platform::LocalDateTime TimeStamp;
    std::string Hostname;
    std::string Text;
    std::string Peer;
    std::string RawMessage;  // what a "Save to Log File" rule writes
};

struct MessageSimulation {
    DecodedMessage Message;
    processing::SimulationResult Pass;
};

// A sender of a recent message and that message in its wire form.
struct RecentSender {
    std::string Peer;
    std::string Datagram;
};

class FilterActivity {
  public:
    virtual ~FilterActivity() = default;

    // The counts of every rule of the list, in index order.
    virtual std::vector<RuleActivity> RuleCounts() const = 0;
    // Starts every rule's counts afresh from now.
    virtual void ResetRuleCounts() = 0;
    // Decodes the datagram as if it came from peer and runs the current rules over it without
    // acting.
    virtual MessageSimulation Simulate(std::string_view datagram, std::string_view peer) const = 0;
    // The senders of the root logger window's rows, most recent first, each with its latest
    // message rebuilt in wire form.
    virtual std::vector<RecentSender> RecentSenders(std::size_t limit) const = 0;
};

// What the local implementation reads; the runtime wires it.
struct FilterActivitySources {
    const core::FilterList& Filters;
    const processing::RuleCounters& Counters;
    const platform::Clock& Clock;
    std::function<bool(std::string_view name)> WindowExists;
    std::function<bool()> DatabaseAvailable;
    std::function<std::vector<RecentSender>(std::size_t limit)> RecentSenders;
};

class LocalFilterActivity final : public FilterActivity {
  public:
    explicit LocalFilterActivity(FilterActivitySources sources) : m_sources(std::move(sources)) {}

    std::vector<RuleActivity> RuleCounts() const override;
    void ResetRuleCounts() override;
    MessageSimulation Simulate(std::string_view datagram, std::string_view peer) const override;
    std::vector<RecentSender> RecentSenders(std::size_t limit) const override;

  private:
    FilterActivitySources m_sources;
    // A reset keeps the counts of the moment and shows the counts beyond them, so that the
    // receiver thread stays the counters' only writer.
    mutable std::mutex m_baseMutex;  // guards m_base
    std::unordered_map<int, processing::RuleCountValue> m_base;
};

}  // namespace corvane::runtime
