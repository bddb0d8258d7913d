/*
 * Shows the rules' counters relative to the last reset and runs a given message through the
 * current rules without their actions. Both work on a snapshot of the filter list, taken once per
 * call, so one answer never mixes two states of the list. A reset writes nothing to the shared
 * counters: it stores their values as a base, which later reads subtract under the same mutex.
 */
#include "runtime/FilterActivity.h"

#include <algorithm>

#include "syslog/SyslogNames.h"

namespace corvane::runtime {

std::vector<RuleActivity> LocalFilterActivity::RuleCounts() const {
    std::vector<RuleActivity> counts;
    const std::shared_ptr<const core::FilterSnapshot> snapshot = m_sources.Filters.Snapshot();
    if (!snapshot) {
        return counts;
    }
    // Held over the whole loop, so that a reset on another thread cannot change the base between
    // two rules of one answer.
    std::lock_guard lock(m_baseMutex);
    counts.reserve(snapshot->Rules.size());
    for (const core::FilterSnapshot::Entry& entry : snapshot->Rules) {
        const processing::RuleCountValue now = m_sources.Counters.Read(entry.Index);
        RuleActivity activity{entry.Index, now.Matched, now.Failed, now.LastHitMs};
        if (const auto base = m_base.find(entry.Index); base != m_base.end()) {
            // With a base of 40 and a counter of 42 this shows 2. The min keeps the unsigned
            // subtraction from wrapping to a huge number if the counter is below its base.
            activity.Matched -= std::min(activity.Matched, base->second.Matched);
            activity.Failed -= std::min(activity.Failed, base->second.Failed);
            if (activity.Matched == 0) {
                activity.LastHitMs = 0;  // every hit so far came before the reset
            }
        }
        counts.push_back(activity);
    }
    return counts;
}

void LocalFilterActivity::ResetRuleCounts() {
    std::lock_guard lock(m_baseMutex);
    m_base.clear();
    // Goes over every possible index, not just the rules now in the list, so a rule added later at
    // an index with old counts also starts from 0.
    for (int index = 0; index < processing::RuleCounters::kCapacity; ++index) {
        const processing::RuleCountValue now = m_sources.Counters.Read(index);
        // Indexes without counts get no entry; a missing base reads as 0.
        if (now.Matched != 0 || now.Failed != 0) {
            m_base[index] = now;
        }
    }
}

MessageSimulation LocalFilterActivity::Simulate(std::string_view datagram,
                                                std::string_view peer) const {
    MessageSimulation simulation;
    syslog::TIdSysLogMessage message;
    message.DecodeDatagram(datagram.data(), datagram.size(), peer, m_sources.Clock);
    DecodedMessage& decoded = simulation.Message;
    decoded.Pri = message.Pri();
    decoded.FacilityCode = syslog::FacilityToCode(message.Facility());
    decoded.SeverityCode = syslog::SeverityToCode(message.Severity());
    decoded.Facility = std::string(syslog::FacilityDescription(message.Facility()));
    decoded.Severity = std::string(syslog::SeverityDescription(message.Severity()));
    decoded.TimeStamp = message.TimeStamp();
    decoded.Hostname = message.Hostname();
    decoded.Text = message.Msg.Text;
    decoded.Peer = message.Peer();
    decoded.RawMessage = message.RawMessage();

    std::vector<processing::FilterRule> rules;
    if (const auto snapshot = m_sources.Filters.Snapshot()) {
        for (const core::FilterSnapshot::Entry& entry : snapshot->Rules) {
            // Inactive rules are left out, but the others keep their index in the list: with rule
            // 1 inactive, rules 0 and 2 are passed on as 0 and 2.
            if (entry.Record.Active) {
                rules.push_back(processing::FilterRule::From(entry.Index, entry.Record));
            }
        }
    }
    processing::SimulationContext context;
    context.WindowExists = m_sources.WindowExists;
    // Without a function to ask, the database counts as available.
    context.DatabaseAvailable = !m_sources.DatabaseAvailable || m_sources.DatabaseAvailable();
    context.Now = m_sources.Clock.Now();
    simulation.Pass = processing::SimulateFilterPass(rules, message, context);
    return simulation;
}

std::vector<RecentSender> LocalFilterActivity::RecentSenders(std::size_t limit) const {
    return m_sources.RecentSenders ? m_sources.RecentSenders(limit) : std::vector<RecentSender>{};
}

}  // namespace corvane::runtime
