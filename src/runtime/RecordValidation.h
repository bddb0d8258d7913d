// The checks a record must pass before it goes into its list, with the texts the editors show.
// The editors and the rules import call the same functions, so a record the import accepts is
// one an editor could have applied.
#pragma once

#include <span>

#include "core/Records.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::runtime {

// Filter rules.
inline constexpr const char* kEnterSearchText = "Please enter some text to search for";
inline constexpr const char* kEnterWindowName = "Please enter a Log Window Name";
inline constexpr const char* kEnterDatabaseDetails = "Please enter database details";
inline constexpr const char* kEnterLogFileDirectory = "Please enter a Log File Directory";
// Monitors.
inline constexpr const char* kSelectMonitorDirectory = "Please select a directory to Monitor";
inline constexpr const char* kEnterFilesToMatch = "Please enter Files to Match";
inline constexpr const char* kSelectLogFileFormat = "Please select a Log File Format";
inline constexpr const char* kChooseSendTo = "Please choose where to send the Logfile Data";
inline constexpr const char* kEnterDestinationFormat = "Please enter a Destination Log Format";
inline constexpr const char* kSyslogNotAvailable = "Syslog Server configuration not available";
inline constexpr const char* kConfigureFieldDestinations =
    "Please configure Field Destinations before making this Monitor Active";
// Log formats and fields.
inline constexpr const char* kEnterFormatName = "Please enter a Format Name";
inline constexpr const char* kFormatNameExists =
    "Format Name already exists, please enter a different name.";
inline constexpr const char* kEnterFormatDescription = "Please enter a Format Description";
inline constexpr const char* kSelectFieldFormat = "Please select a Format to add the Field to";
inline constexpr const char* kEnterFieldSize = "Please enter a Field Size";
inline constexpr const char* kEnterCharacter = "Please enter a Character";
inline constexpr const char* kSelectFieldType = "Please select a Field Type";

// Empty or only blanks and control characters.
bool BlankText(std::string_view text);

// Each returns the first check the record fails, or nullptr.
// A rule needs its match value (a text, or a code of the item list for severity, facility and
// priority) and what its function uses: a window name, a data source or a directory.
const char* FilterProblem(const core::TFilterRecord& record);
// A monitor needs its directory, its file pattern, a format, a destination it can serve and that
// destination's details; an active database monitor also its field destinations.
const char* MonitorProblem(const core::TMonitorRecord& record);
bool HasFieldDestinations(const core::TMonitorRecord& record);
// A format needs a name no other format (another FormatNumber) of formats has, and a description.
const char* LogFormatProblem(const core::TLogFormatRecord& record,
                             std::span<const IndexedRecord<core::TLogFormatRecord>> formats);
// A field needs its format's number and what its type uses: a size, or a character.
const char* LogFieldProblem(const core::TLogFieldRecord& record);

}  // namespace corvane::runtime
