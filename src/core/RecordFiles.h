// The four record files in DataDir: a 32-bit little-endian version, then the records of a
// list back to back in index order. Loaded once at start-up; each save writes a whole new file
// beside the old one and renames it into place, so a failed save keeps the old file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "platform/Status.h"

namespace corvane::core {

inline constexpr const char* kFiltersFileName = "FILTERS.DAT";
inline constexpr const char* kMonitorsFileName = "MONITOR.DAT";
inline constexpr const char* kLogFormatsFileName = "FORMATS.DAT";
inline constexpr const char* kLogFieldsFileName = "FIELDS.DAT";
inline constexpr std::int32_t kFiltersFileVersion = 2;
inline constexpr std::int32_t kMonitorsFileVersion = 1;
inline constexpr std::int32_t kLogFormatsFileVersion = 1;
inline constexpr std::int32_t kLogFieldsFileVersion = 1;
inline constexpr const char* kInvalidFileVersionText =
    "Invalid file version, please run the conversion program.";

// Loads append to the lists. A missing or unreadable file loads nothing and says nothing; a
// wrong version shows kInvalidFileVersionText on the status line and loads nothing. Records
// that fail their check are dropped; a trailing partial record is ignored. In a directory
// without any "/" (a Windows-era file's) every "\" becomes "/"; a directory holding a "/" keeps
// its "\" as part of a name. A filter rule's empty LogFileDir stays empty; an active rule that
// saves to a log file without one loads inactive, named in the error log.
void LoadFilters(const std::string& dataDir, FilterList& filters, Diagnostics& diagnostics);
void LoadLogFormats(const std::string& dataDir, LogFormatList& formats, LogFieldList& fields,
                    Diagnostics& diagnostics);
void LoadMonitors(const std::string& dataDir, MonitorList& monitors, Diagnostics& diagnostics);
// The start-up order: filters, log formats with their fields, monitors.
void LoadRecordFiles(const std::string& dataDir, SharedRecords& records, Diagnostics& diagnostics);

// Saves take a snapshot under the list's lock and write it without holding it. FILTERS.DAT and
// MONITOR.DAT hold passwords and get mode 0600, the others 0644. On failure the old file stays
// as it was, the error (file name and errno text, never a record's content) goes to the error
// log and the result is false.
bool SaveFilters(const std::string& dataDir, const FilterList& filters, Diagnostics& diagnostics);
bool SaveMonitors(const std::string& dataDir, const MonitorList& monitors,
                  Diagnostics& diagnostics);
// FORMATS.DAT, then FIELDS.DAT; false when either failed.
bool SaveLogFormats(const std::string& dataDir, const LogFormatList& formats,
                    const LogFieldList& fields, Diagnostics& diagnostics);
// The same saves with the failure's text (also in the error log) as the result; the first
// failure's text when both log format files failed.
Status SaveFiltersFile(const std::string& dataDir, const FilterList& filters,
                       Diagnostics& diagnostics);
Status SaveMonitorsFile(const std::string& dataDir, const MonitorList& monitors,
                        Diagnostics& diagnostics);
Status SaveLogFormatsFiles(const std::string& dataDir, const LogFormatList& formats,
                           const LogFieldList& fields, Diagnostics& diagnostics);

// Replaces the file's content whole: writes a temporary file in the same directory with the
// given mode, syncs it and renames it over path. Returns 0, or the errno of the failure, in
// which case path is untouched and the temporary file is gone.
int ReplaceFileContent(const std::string& path, std::string_view content, unsigned mode);

}  // namespace corvane::core
