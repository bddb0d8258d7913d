// TCoreMonitorThread starts one TLogMonitorThread for every active monitor that has none, once
// per cycle; MonitorThreads is what the runtime holds: the outputs, the shared context and the
// core thread, with Start and Stop.
//
// Stop ends the core thread first (so that it starts nothing more), then asks every log monitor
// thread to stop and joins them all. No wait outlasts a stop: the pauses between cycles, passes
// and recycling tries all end at once when a stop is asked, and a thread in the middle of a file
// saves its progress after the batch in hand and leaves the file for the next run.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "monitoring/LogMonitorThread.h"
#include "monitoring/MonitorOutput.h"
#include "platform/Clock.h"
#include "platform/WorkerThread.h"

namespace corvane::monitoring {

class TCoreMonitorThread {
  public:
    explicit TCoreMonitorThread(const MonitorContext& context) : m_context(context) {}
    ~TCoreMonitorThread();
    TCoreMonitorThread(const TCoreMonitorThread&) = delete;
    TCoreMonitorThread& operator=(const TCoreMonitorThread&) = delete;

    // False when it runs already or could not be created (reported).
    bool Start();
    // Ends the core thread, then every log monitor thread, and joins them.
    void Stop();
    // The indexes of the monitors that a log monitor thread serves now, in table order.
    std::vector<int> ServedMonitors() const;
    // The statistics of the monitor threads that run now, in table order.
    std::vector<MonitorStatistics> Statistics() const;

  private:
    void Body();
    void StartMissingThreads();

    const MonitorContext& m_context;
    // The table of log monitor threads: changed by the core thread, read by ServedMonitors, and
    // emptied by Stop once the core thread has ended. An entry whose thread has ended is reused.
    mutable std::mutex m_tableMutex;
    std::vector<std::unique_ptr<TLogMonitorThread>> m_logThreads;
    platform::WorkerThread m_thread{"CoreMonitor"};
};

class MonitorThreads {
  public:
    // The file export is registered for SendTo 1; the database export registers itself for 0
    // through Outputs() before Start.
    MonitorThreads(core::SharedRecords& records, core::Diagnostics& diagnostics,
                   const platform::Clock& clock, MonitorTimings timings = {});
    ~MonitorThreads();
    MonitorThreads(const MonitorThreads&) = delete;
    MonitorThreads& operator=(const MonitorThreads&) = delete;

    MonitorOutputs& Outputs() { return m_outputs; }
    bool Start() { return m_core.Start(); }
    void Stop() { m_core.Stop(); }
    std::vector<int> ServedMonitors() const { return m_core.ServedMonitors(); }
    std::vector<MonitorStatistics> Statistics() const { return m_core.Statistics(); }
    // Why a thread would leave the files of the monitor at index with this record alone, or
    // empty (MonitorRefusal).
    std::string Refusal(int index, const core::TMonitorRecord& record) const {
        return MonitorRefusal(index, record, m_outputs, m_context.Clock);
    }

  private:
    MonitorOutputs m_outputs;
    MonitorContext m_context;
    TCoreMonitorThread m_core;
};

}  // namespace corvane::monitoring
