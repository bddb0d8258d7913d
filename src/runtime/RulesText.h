// The filter rules, monitors, log formats and log fields as one human-readable JSON text, for
// -export and -import: every field by name, enumerations by the editors' texts, records with
// their indexes (an empty entry stays empty). Reading checks everything an editor would and
// more (unknown keys, lengths, control characters, references between the lists) and says
// where: the line of the fault, or of the record that holds it. Applying replaces all four
// lists or none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/Diagnostics.h"
#include "core/Records.h"
#include "platform/Status.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::runtime {

// A rules text larger than this is refused unread.
inline constexpr std::size_t kMaxRulesTextBytes = 16 * 1024 * 1024;

template <class R>
struct RulesEntry {
    int Index = 0;
    R Record{};
    // False when the text left the password out: applying keeps the replaced record's then.
    bool PasswordGiven = true;
    int Line = 0;  // where the record's object begins in the text; 0 when not read from one
};

struct RulesDocument {
    // Each in index order.
    std::vector<RulesEntry<core::TFilterRecord>> Filters;
    std::vector<RulesEntry<core::TMonitorRecord>> Monitors;
    std::vector<RulesEntry<core::TLogFormatRecord>> LogFormats;
    std::vector<RulesEntry<core::TLogFieldRecord>> LogFields;
};

// The text: indented, keys in a fixed order, ending with a newline. Passwords only when asked
// for. Fails, naming record and field, for a text that is not UTF-8 (JSON cannot carry it).
Result<std::string> RulesToText(const RulesDocument& rules, bool withPasswords);
// Reads and checks a text: its syntax, every key and value, then CheckRules.
Result<RulesDocument> RulesFromText(std::string_view text);
// The checks across records: the editors' checks of each, indexes used once, format numbers
// and names used once, every FormatNumber naming a format, at most 256 rules and monitors.
Status CheckRules(const RulesDocument& rules);

// The records of a running configuration, passwords included.
Result<RulesDocument> ReadRules(const RecordsConfiguration& configuration);
// Replaces the four lists with the document's records at their indexes, then writes the record
// files. A record that left its password out keeps the one of the record at its index when its
// data source and user are the same, else it has none. When anything fails, the lists and files
// are put back as they were.
Status ApplyRules(const RulesDocument& rules, RecordsConfiguration& configuration);

// The records as the program would load them from the record files in dataDir (with its
// trailing "/"). What the load reports goes to diagnostics.
Result<RulesDocument> LoadRulesFromDataDir(const std::string& dataDir,
                                           core::Diagnostics& diagnostics);
// Writes the four record files in dataDir, all or none, for a program that does not run. The
// files keep no empty entries: the records are stored in index order and load numbered from 0.
// Passwords left out are kept as ApplyRules keeps them, from the files there now.
Status SaveRulesToDataDir(const RulesDocument& rules, const std::string& dataDir,
                          core::Diagnostics& diagnostics);

// A rules file's text: a regular file (not a link, FIFO or device) of at most
// kMaxRulesTextBytes.
Result<std::string> ReadRulesFile(const std::string& path);
// Writes the text to path through a temporary file renamed into place (mode 0600: it may hold
// passwords), so that a failure leaves no partial file. path must be missing or a regular file.
Status WriteRulesFile(const std::string& path, std::string_view text);

// One record as a JSON object with the keys of the rules text, its password included and no
// "Index" (for the control socket). Fails, naming the field, for a text that is not UTF-8.
Result<nlohmann::json> RecordToJson(const core::TFilterRecord& record);
Result<nlohmann::json> RecordToJson(const core::TMonitorRecord& record);
Result<nlohmann::json> RecordToJson(const core::TLogFormatRecord& record);
Result<nlohmann::json> RecordToJson(const core::TLogFieldRecord& record);
// A record out of such an object, with the checks of the rules text (every key present and
// known, types, lengths, control characters, enumeration texts); a missing password is an empty
// one. index only names the record in the error text (-1: none).
Status RecordFromJson(const nlohmann::json& object, int index, core::TFilterRecord& record);
Status RecordFromJson(const nlohmann::json& object, int index, core::TMonitorRecord& record);
Status RecordFromJson(const nlohmann::json& object, int index, core::TLogFormatRecord& record);
Status RecordFromJson(const nlohmann::json& object, int index, core::TLogFieldRecord& record);

}  // namespace corvane::runtime
