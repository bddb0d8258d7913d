/*
 * Adds one filter to an otherwise unsaved record set, edits a copy of it, stores the copy back
 * under its index and writes the filters to disk.
 */
#include "support/RecordFixtures.h"

#include "core/RecordFiles.h"
#include "core/RecordLists.h"

namespace corvane::test {

bool SaveDropRule(const std::string& dataDir, core::Diagnostics& diagnostics) {
    core::SharedRecords records;
    const int index = records.Filters.AddFilter();
    core::TFilterRecord rule = *records.Filters.Get(index);
    rule.MatchText.Set("drop");
    rule.PerformFunction = core::PerformDeleteLine;
    records.Filters.Set(index, rule);
    return core::SaveFilters(dataDir, records.Filters, diagnostics);
}

}  // namespace corvane::test
