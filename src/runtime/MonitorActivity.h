// What the monitor threads are doing, for the monitors editor: per monitor the files and lines
// exported and the latest error, and why a monitor record could not run as it stands. Only
// values cross it, so that a front end attached to a service can offer the same over a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Records.h"
#include "monitoring/MonitorThreads.h"

namespace corvane::runtime {

// The counters of the thread that serves a monitor, since that thread started.
struct MonitorActivityEntry {
    int Index = -1;
    std::uint64_t FilesExported = 0;
    std::uint64_t LinesExported = 0;
    std::string LastError;  // empty when there is none
};

class MonitorActivity {
  public:
    virtual ~MonitorActivity() = default;

    // One entry per monitor that a thread serves now, in no set order.
    virtual std::vector<MonitorActivityEntry> Activity() const = 0;
    // Why the monitor at index with this record would take no file, or empty when it can run:
    // no directory to monitor, a destination without a directory, a SendTo that has no output,
    // or a file export into its own directory whose files its mask takes.
    virtual std::string Problem(int index, const core::TMonitorRecord& record) const = 0;
};

// The monitor threads of this process.
class LocalMonitorActivity final : public MonitorActivity {
  public:
    // threads outlives this object.
    explicit LocalMonitorActivity(const monitoring::MonitorThreads& threads) : m_threads(threads) {}

    std::vector<MonitorActivityEntry> Activity() const override;
    std::string Problem(int index, const core::TMonitorRecord& record) const override;

  private:
    const monitoring::MonitorThreads& m_threads;
};

}  // namespace corvane::runtime
