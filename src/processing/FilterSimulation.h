// What the filter rules would do with a message, foreseen without acting: the engine's own
// matching and pass (RuleMatches, FilterPass), with each action predicted instead of run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "processing/FilterEngine.h"
#include "syslog/SyslogMessage.h"

namespace corvane::processing {

// A rule that matched and what its action would do.
struct SimulatedAction {
    int RuleIndex = -1;
    std::uint8_t PerformFunction = 0;
    // The action's target: the window name, the log file for now, the data source; empty for
    // "Delete Line".
    std::string Target;
    ActionResult Result = ActionResult::Consumed;
    bool StopsPass = false;  // the pass ends at this rule
};

struct SimulationResult {
    std::vector<SimulatedAction> Matches;  // in the order the pass meets them
    int StoppedAtRule = -1;                // the rule index where the pass ends; -1: it does not
    // The message goes along the default route at the end of the pass (when no rule stopped
    // it); a "Send to New Log Window" rule whose window is missing sends it there as well.
    bool DefaultRoute = true;
};

// What the engine knows when it acts, as the simulation needs it.
struct SimulationContext {
    // Whether a logger window of that name exists now.
    std::function<bool(std::string_view name)> WindowExists;
    // Whether "Send to Database" rules can act (the program has its database layer).
    bool DatabaseAvailable = true;
    platform::LocalDateTime Now;  // for the log file names
};

// rules: the active rules in index order, each made by FilterRule::From as the engine makes them.
SimulationResult SimulateFilterPass(const std::vector<FilterRule>& rules,
                                    const syslog::TIdSysLogMessage& message,
                                    const SimulationContext& context);

}  // namespace corvane::processing
