#include "processing/FilterEngine.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/ShortString.h"

namespace corvane::processing {

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualAt(std::string_view text, std::size_t offset, std::string_view pattern, bool ignoreCase) {
    if (!ignoreCase) {
        return text.compare(offset, pattern.size(), pattern) == 0;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (UpperAscii(text[offset + i]) != UpperAscii(pattern[i])) {
            return false;
        }
    }
    return true;
}

// A decimal integer with an optional sign, nothing else.
bool ReadInteger(std::string_view text, int& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return false;
        }
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The Pri in decimal without leading zeros.
std::string_view PriText(std::uint8_t pri, char (&buffer)[4]) {
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pri);
    return {buffer, static_cast<std::size_t>(end - buffer)};
}

}  // namespace

bool TextMatches(std::string_view text, std::string_view pattern, std::uint8_t matchType,
                 bool ignoreCase) {
    switch (matchType) {
        case core::MatchExactString:
            return text.size() == pattern.size() && EqualAt(text, 0, pattern, ignoreCase);
        case core::MatchContains:
            if (pattern.empty() || pattern.size() > text.size()) {
                return false;
            }
            if (!ignoreCase) {
                return text.find(pattern) != std::string_view::npos;
            }
            for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
                if (EqualAt(text, at, pattern, true)) {
                    return true;
                }
            }
            return false;
        case core::MatchStartsWith:
            return pattern.size() <= text.size() && EqualAt(text, 0, pattern, ignoreCase);
        case core::MatchEndsWith:
            return pattern.size() <= text.size() &&
                   EqualAt(text, text.size() - pattern.size(), pattern, ignoreCase);
        default:
            return false;
    }
}

bool RuleMatches(const core::TFilterRecord& rule, const syslog::TIdSysLogMessage& message) {
    const std::string_view pattern = core::TrimControl(rule.MatchText.View());
    // The stored flag is set by the editor's "Case Sensitive" box and means: ignore case.
    const bool ignoreCase = rule.CaseSensitive;
    int code = 0;
    switch (rule.MatchWhat) {
        case core::MatchMessageText:
            return TextMatches(message.Msg.Text, pattern, rule.MatchType, ignoreCase);
        case core::MatchPeerHost:
            return TextMatches(message.Peer(), pattern, rule.MatchType, ignoreCase);
        case core::MatchSeverity:
            return ReadInteger(pattern, code) && code == syslog::SeverityToCode(message.Severity());
        case core::MatchFacility:
            return ReadInteger(pattern, code) && code == syslog::FacilityToCode(message.Facility());
        case core::MatchPriority: {
            char buffer[4];
            return PriText(message.Pri(), buffer) == pattern;
        }
        default:
            return false;
    }
}

FilterEngine::FilterEngine(core::FilterList& filters, WindowRouter& router,
                           FilterLogWriter& logWriter, FilterDatabaseWriter* databaseWriter)
    : m_filters(filters),
      m_router(router),
      m_logWriter(logWriter),
      m_databaseWriter(databaseWriter) {}

bool FilterEngine::RunAction(const core::TFilterRecord& rule, int ruleIndex,
                             const syslog::TIdSysLogMessage& message) {
    switch (rule.PerformFunction) {
        case core::PerformDeleteLine:
            return true;
        case core::PerformSendToNewLogWindow:
            if (m_router.RouteToNamedWindow(message, rule.LogWindowName.View()) >= 0) {
                return true;
            }
            // The window has been requested; meanwhile the message takes the default route.
            m_router.RouteToDefault(message);
            return false;
        case core::PerformSendToDatabase:
            if (m_databaseWriter == nullptr) {
                throw std::runtime_error("no database writer");
            }
            m_databaseWriter->WriteFilterDatabase(message, rule.DBType, ruleIndex);
            return true;
        case core::PerformSaveToLogFile:
            m_logWriter.WriteFilterLogFile(rule.LogFileDir.View(), rule.SplitLog,
                                           message.RawMessage());
            return true;
        default:
            return false;
    }
}

void FilterEngine::ProcessMessage(const syslog::TIdSysLogMessage& message) {
    bool consumed = false;
    bool stopped = false;
    {
        auto rules = m_filters.Lock();
        const int count = rules.Count();
        for (int index = 0; index < count; ++index) {
            const core::TFilterRecord* rule = rules.At(index);
            if (rule == nullptr || !rule->Active) {
                continue;
            }
            bool matched = false;
            try {
                matched = RuleMatches(*rule, message);
            } catch (...) {
                matched = false;
            }
            if (!matched) {
                continue;
            }
            try {
                consumed = RunAction(*rule, index, message) || consumed;
            } catch (...) {
                continue;  // a failed action abandons the rule, its stop flag too
            }
            if (consumed && rule->StopIfFound) {
                stopped = true;
                break;
            }
        }
        if (!stopped) {
            // A failure here is not caught: it ends the receiver, which keeps the message.
            m_router.RouteToDefault(message);
        }
    }
}

}  // namespace corvane::processing
