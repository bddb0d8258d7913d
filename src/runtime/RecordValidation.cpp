/*
 * Checks filter, monitor, log format and log field records for missing or unusable entries. Each
 * check returns the message for the first problem it meets, or null when it finds none, so the
 * order of the tests decides which message comes back when several things are wrong. Nothing is
 * changed in the records.
 */
#include "runtime/RecordValidation.h"

#include <charconv>
#include <string_view>

#include "core/Text.h"

namespace corvane::runtime {
namespace {

// The number of items a "Match What?" position offers, 0 for the text positions.
int MatchCodeCount(int matchWhat) {
    switch (matchWhat) {
        case core::MatchSeverity:
            return 8;
        case core::MatchFacility:
            return 24;
        case core::MatchPriority:
            // A syslog priority is facility times 8 plus severity, so 24 facilities and 8
            // severities give the codes 0 to 191.
            return 192;
        default:
            return 0;
    }
}

bool TextMatch(int matchWhat) {
    return matchWhat == core::MatchMessageText || matchWhat == core::MatchPeerHost;
}

}  // namespace

bool BlankText(std::string_view text) {
    return core::TrimControl(text).empty();
}

const char* FilterProblem(const core::TFilterRecord& record) {
    const std::string_view text = record.MatchText.View();
    bool hasMatchValue = false;
    if (TextMatch(record.MatchWhat)) {
        hasMatchValue = !BlankText(text);
    } else {
        // The whole text must be one number within the range: for a severity "7" passes, "8" is
        // too large and "7x" stops before the end. An unknown MatchWhat offers 0 codes, so no
        // number passes.
        int code = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
        hasMatchValue = !text.empty() && ec == std::errc{} && end == text.data() + text.size() &&
                        code >= 0 && code < MatchCodeCount(record.MatchWhat);
    }
    if (!hasMatchValue) {
        return kEnterSearchText;
    }
    switch (record.PerformFunction) {
        case core::PerformSendToNewLogWindow:
            return BlankText(record.LogWindowName.View()) ? kEnterWindowName : nullptr;
        case core::PerformSendToDatabase:
            return BlankText(record.DBODBCDSN.View()) ? kEnterDatabaseDetails : nullptr;
        case core::PerformSaveToLogFile:
            return BlankText(record.LogFileDir.View()) ? kEnterLogFileDirectory : nullptr;
        default:
            return nullptr;
    }
}

bool HasFieldDestinations(const core::TMonitorRecord& record) {
    return !record.DBTable.Empty() && !record.FieldMap.Empty();
}

const char* MonitorProblem(const core::TMonitorRecord& record) {
    if (BlankText(record.MonitorDir.View())) {
        return kSelectMonitorDirectory;
    }
    if (BlankText(record.MatchFiles.View())) {
        return kEnterFilesToMatch;
    }
    if (record.FormatNumber.Get() < 0) {
        return kSelectLogFileFormat;
    }
    // Comes before the tests of single destinations, so a number without a name is reported as a
    // missing choice instead of slipping past them all.
    if (record.SendTo >= core::kSendToNames.size()) {
        return kChooseSendTo;
    }
    if (record.SendTo == core::SendToDatabase && BlankText(record.DBODBCDSN.View())) {
        return kEnterDatabaseDetails;
    }
    if (record.SendTo == core::SendToFile && BlankText(record.LogFileDir.View())) {
        return kEnterLogFileDirectory;
    }
    if (record.SendTo == core::SendToFile && BlankText(record.DestFormat.View())) {
        return kEnterDestinationFormat;
    }
    if (record.SendTo == core::SendToSyslogServer) {
        return kSyslogNotAvailable;
    }
    // Only an active monitor needs its table and field map; an inactive one passes without them.
    if (record.Active && record.SendTo == core::SendToDatabase && !HasFieldDestinations(record)) {
        return kConfigureFieldDestinations;
    }
    return nullptr;
}

const char* LogFormatProblem(const core::TLogFormatRecord& record,
                             std::span<const IndexedRecord<core::TLogFormatRecord>> formats) {
    const std::string_view name = core::TrimControl(record.FormatName.View());
    if (name.empty()) {
        return kEnterFormatName;
    }
    for (const auto& entry : formats) {
        // Records with the same FormatNumber are skipped, so a format that keeps its name does not
        // clash with its own entry in the list.
        if (entry.Record.FormatNumber.Get() != record.FormatNumber.Get() &&
            entry.Record.FormatName.View() == name) {
            return kFormatNameExists;
        }
    }
    if (BlankText(record.Description.View())) {
        return kEnterFormatDescription;
    }
    return nullptr;
}

const char* LogFieldProblem(const core::TLogFieldRecord& record) {
    if (record.FormatNumber.Get() < 0) {
        return kSelectFieldFormat;
    }
    // A size of 0 is accepted, since only a negative one counts as not entered, whereas character
    // 0 means that none was given.
    switch (record.FieldType) {
        case core::FieldFixedSize:
            return record.FieldSize.Get() < 0 ? kEnterFieldSize : nullptr;
        case core::FieldFindCharacter:
            return record.Character == 0 ? kEnterCharacter : nullptr;
        case core::FieldRestOfLine:
            return nullptr;
        default:
            return kSelectFieldType;
    }
}

}  // namespace corvane::runtime
