// How a filter rule reads in a list: its match, its action and the action's target. The filters
// editor's list, the main window's panel and `-status` show rules alike.
#pragma once

#include <string>

#include "core/Records.h"

namespace corvane::runtime {

struct RuleTexts {
    std::string Match;     // "Severity : 3", the match text, or "(no match text)"
    std::string Function;  // "Send to New Log Window"
    std::string Details;   // the window, data source or directory; "" for the other actions
};

// Values no list has are shown as what they are, so a damaged record is visible rather than
// hidden.
RuleTexts RuleTextsOf(const core::TFilterRecord& record);
// The three in one line: "Severity : 3 -> Send to New Log Window: Errors".
std::string RuleSummary(const core::TFilterRecord& record);

}  // namespace corvane::runtime
