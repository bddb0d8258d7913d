// Reading the record files and the settings file again while the program runs (a reload), and
// putting what was read in place of the lists in use.
//
// Everything is read into new lists first; a record file that cannot be read or is damaged (a
// wrong version, a length that ends inside a record) fails the whole reload and the lists in use
// stay as they are. A file that is missing counts as an empty list, as at start-up. Each list is
// then replaced in one step, so that the filter pass and the monitors see either the old records
// or the new ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "core/Records.h"
#include "core/Settings.h"
#include "platform/Status.h"

namespace corvane::runtime {

// The four lists as the files hold them: index i is the record's index, nullopt an entry the
// load dropped.
struct LoadedRecords {
    std::vector<std::optional<core::TFilterRecord>> Filters;
    std::vector<std::optional<core::TMonitorRecord>> Monitors;
    std::vector<std::optional<core::TLogFormatRecord>> LogFormats;
    std::vector<std::optional<core::TLogFieldRecord>> LogFields;
};

// Reads FILTERS.DAT, FORMATS.DAT, FIELDS.DAT and MONITOR.DAT in dataDir with the start-up's
// checks (their messages go to diagnostics). The error names the first file that could not be
// used and why.
Result<LoadedRecords> ReadRecordFiles(const std::string& dataDir, core::Diagnostics& diagnostics);

// Puts the loaded records in place of the live ones, list by list: a record that stays at its
// index keeps its connection slot (its database connection is closed through closeConnection
// when the record changed, so that its next action connects with the new details), a new one
// takes a free slot, and a record that went away releases its slot. Fails, with nothing
// changed, when the slots do not suffice.
Status ApplyRecords(core::SharedRecords& live, const LoadedRecords& loaded,
                    const std::function<void(int slot)>& closeConnection);

// The settings that a running program takes over from the settings file: the keys that apply
// to the next message (see README); the rest stays as `current` has it.
core::TSettings LiveSettings(const core::TSettings& current, const core::TSettings& read);

}  // namespace corvane::runtime
