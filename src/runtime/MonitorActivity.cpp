/*
 * Copies the monitor threads' statistics into plain entries and explains why a monitor would take
 * no files, first from the record itself and then by asking the threads.
 */
#include "runtime/MonitorActivity.h"

namespace corvane::runtime {

std::vector<MonitorActivityEntry> LocalMonitorActivity::Activity() const {
    std::vector<MonitorActivityEntry> entries;
    for (monitoring::MonitorStatistics& one : m_threads.Statistics()) {
        entries.push_back(
            {one.MonitorIndex, one.FilesExported, one.LinesExported, std::move(one.LastError)});
    }
    return entries;
}

std::string LocalMonitorActivity::Problem(int index, const core::TMonitorRecord& record) const {
    const std::string monitor = "Monitor " + std::to_string(index);
    // The threads pass over such a monitor without a word: an empty name is no directory.
    if (record.MonitorDir.Empty()) {
        return monitor + " has no directory to monitor: it takes no files";
    }
    if (record.SendTo == core::SendToFile && record.LogFileDir.Empty()) {
        return monitor + " has no Log File Directory: its files are left where they are";
    }
    // Reached only when both directory checks have passed; the threads' answer is returned
    // unchanged, so an empty text from them means the monitor can run.
    return m_threads.Refusal(index, record);
}

}  // namespace corvane::runtime
