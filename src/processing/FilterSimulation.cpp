/*
 * Runs FilterPass with a callback that records a predicted action for each rule it is handed and
 * returns the predicted result in place of a real one. The position FilterPass returns then
 * settles the closing fields; a negative one leaves their defaults, default route included.
 */
#include "processing/FilterSimulation.h"

#include "core/LogFiles.h"

namespace corvane::processing {

SimulationResult SimulateFilterPass(const std::vector<FilterRule>& rules,
                                    const syslog::TIdSysLogMessage& message,
                                    const SimulationContext& context) {
    SimulationResult result;
    const int stopped = FilterPass(rules, message, [&](const FilterRule& rule) {
        SimulatedAction action;
        action.RuleIndex = rule.Index;
        action.PerformFunction = rule.PerformFunction;
        switch (rule.PerformFunction) {
            case core::PerformDeleteLine:
                action.Result = ActionResult::Consumed;
                break;
            case core::PerformSendToNewLogWindow:
                action.Target = rule.LogWindowName;
                // An unset WindowExists counts as a missing window; calling an empty std::function
                // would throw.
                action.Result = context.WindowExists && context.WindowExists(rule.LogWindowName)
                                    ? ActionResult::Consumed
                                    : ActionResult::NotConsumed;
                break;
            case core::PerformSendToDatabase:
                action.Target = rule.DataSource;
                action.Result =
                    context.DatabaseAvailable ? ActionResult::Consumed : ActionResult::Abandoned;
                break;
            case core::PerformSaveToLogFile:
                action.Target = core::LogFileName(rule.LogFileDir, rule.SplitLog, context.Now);
                action.Result = ActionResult::Consumed;
                break;
            // Other function codes are still recorded as matches, with an empty Target.
            default:
                action.Result = ActionResult::NotConsumed;
                break;
        }
        result.Matches.push_back(std::move(action));
        return result.Matches.back().Result;
    });
    if (stopped >= 0) {
        // The pass returns a position in rules, not a rule index: with indexes 0, 2 and 5,
        // position 1 gives 2.
        result.StoppedAtRule = rules[static_cast<std::size_t>(stopped)].Index;
        // Relies on the stopping rule being the last one handed to the callback.
        result.Matches.back().StopsPass = true;
        result.DefaultRoute = false;
    }
    return result;
}

}  // namespace corvane::processing
