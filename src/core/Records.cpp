/*
 * Builds the starting values of each record type: every maker zero-fills the whole struct first,
 * because its bytes go to disk as they stand, padding included, and then sets the defaults.
 */
#include "core/Records.h"

namespace corvane::core {

TFilterRecord TFilterRecord::New() {
    TFilterRecord record{};
    record.MatchWhat = MatchMessageText;
    record.Active = false;
    record.MatchType = MatchContains;
    record.CaseSensitive = false;
    record.PerformFunction = PerformDeleteLine;
    record.StopIfFound = true;
    record.SplitLog = SplitHour;
    record.DBType = DBMSAccess;
    return record;
}

TMonitorRecord TMonitorRecord::New() {
    TMonitorRecord record{};
    record.Active = false;
    record.SendTo = SendToDatabase;
    record.FormatNumber = 0;
    record.DBType = DBSQLServer;
    record.SplitLog = SplitDay;
    record.RecycleProcessed = true;
    record.CreateEmptyFile = true;
    return record;
}

TLogFormatRecord TLogFormatRecord::New() {
    TLogFormatRecord record{};
    // Differs from the zero fill on purpose of matching: a new monitor starts with FormatNumber 0,
    // which -1 does not equal.
    record.FormatNumber = -1;
    return record;
}

TLogFieldRecord TLogFieldRecord::New() {
    TLogFieldRecord record{};
    record.FormatNumber = -1;
    record.FieldOrder = -1;
    record.FieldType = FieldFixedSize;
    return record;
}

}  // namespace corvane::core
