/*
 * Turns a filter rule into the short texts a list shows; RuleSummary is built on RuleTextsOf, so
 * the one-line form and the separate parts cannot differ.
 */
#include "runtime/RuleText.h"

#include "core/Text.h"

namespace corvane::runtime {

namespace {

// Numbered("match", 200) gives "(unknown match 200)".
std::string Numbered(const char* what, int value) {
    return std::string("(unknown ") + what + " " + std::to_string(value) + ")";
}

}  // namespace

RuleTexts RuleTextsOf(const core::TFilterRecord& record) {
    RuleTexts texts;
    const std::string matchText = record.MatchText.Get();
    switch (record.MatchWhat) {
        case core::MatchMessageText:
        case core::MatchPeerHost:
            // A rule loaded from a file may have no pattern; say so instead of an empty cell.
            texts.Match = core::TrimControl(matchText).empty() ? "(no match text)" : matchText;
            break;
        case core::MatchSeverity:
            texts.Match = "Severity : " + matchText;
            break;
        case core::MatchFacility:
            texts.Match = "Facility : " + matchText;
            break;
        case core::MatchPriority:
            texts.Match = "Priority : " + matchText;
            break;
        // A value without a case above is shown by its number, with the match text still beside
        // it.
        default:
            texts.Match = Numbered("match", record.MatchWhat) + " : " + matchText;
            break;
    }
    // The number comes straight from the record and may lie past the end of the name table, so it
    // is compared with the table's size before it is used as an index.
    if (record.PerformFunction < core::kPerformFunctionNames.size()) {
        texts.Function = std::string(core::kPerformFunctionNames[record.PerformFunction]);
    } else {
        texts.Function = Numbered("function", record.PerformFunction);
    }
    // An action without a case here leaves Details empty, and RuleSummary then leaves out the ": "
    // as well.
    switch (record.PerformFunction) {
        case core::PerformSendToNewLogWindow:
            texts.Details = record.LogWindowName.Get();
            break;
        case core::PerformSendToDatabase:
            texts.Details = record.DBODBCDSN.Get();
            break;
        case core::PerformSaveToLogFile:
            texts.Details = record.LogFileDir.Get();
            break;
        default:
            break;
    }
    return texts;
}

std::string RuleSummary(const core::TFilterRecord& record) {
    const RuleTexts texts = RuleTextsOf(record);
    std::string summary = texts.Match + " -> " + texts.Function;
    if (!texts.Details.empty()) {
        summary += ": " + texts.Details;
    }
    return summary;
}

}  // namespace corvane::runtime
