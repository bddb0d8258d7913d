/*
 * Keeps a log monitor thread running for the active monitors and ends them all on request. Body
 * calls StartMissingThreads once per cycle, so a start that fails or throws is tried again in the
 * next one. The core thread is the only one to change the table while it runs, so it reads the
 * table without a lock and takes m_tableMutex just for the change, while the query methods lock to
 * read.
 */
#include "monitoring/MonitorThreads.h"

#include <exception>
#include <utility>

#include "monitoring/FileExport.h"

namespace corvane::monitoring {

// The thread body works on this object, so it must have ended before the members are destroyed.
TCoreMonitorThread::~TCoreMonitorThread() {
    Stop();
}

bool TCoreMonitorThread::Start() {
    try {
        return m_thread.Start([this] { Body(); });
    } catch (const std::exception& e) {
        m_context.Diagnostics.ReportToEventLog(std::string("Exception in TCoreMonitorThread [") +
                                               e.what() + "]");
        return false;
    }
}

void TCoreMonitorThread::Stop() {
    // Once this returns nobody adds to the table, so the swap below catches every thread.
    m_thread.Stop();
    std::vector<std::unique_ptr<TLogMonitorThread>> threads;
    {
        std::lock_guard lock(m_tableMutex);
        // Taken out under the lock but joined after it, so a slow join does not hold up
        // ServedMonitors or Statistics.
        threads.swap(m_logThreads);
    }
    // Every thread hears the stop before the first join, so they end side by side.
    for (const auto& thread : threads) {
        thread->RequestStop();
    }
    for (const auto& thread : threads) {
        thread->Join();
    }
}

std::vector<int> TCoreMonitorThread::ServedMonitors() const {
    std::vector<int> served;
    std::lock_guard lock(m_tableMutex);
    for (const auto& thread : m_logThreads) {
        // A negative index marks a thread that serves no monitor any more; StartMissingThreads
        // reuses such an entry.
        if (const int index = thread->MonitorIndex(); index >= 0) {
            served.push_back(index);
        }
    }
    return served;
}

std::vector<MonitorStatistics> TCoreMonitorThread::Statistics() const {
    std::vector<MonitorStatistics> statistics;
    std::lock_guard lock(m_tableMutex);
    for (const auto& thread : m_logThreads) {
        if (MonitorStatistics one = thread->Statistics(); one.MonitorIndex >= 0) {
            statistics.push_back(std::move(one));
        }
    }
    return statistics;
}

void TCoreMonitorThread::Body() {
    while (!m_thread.StopRequested()) {
        // Caught inside the loop, so an exception costs one cycle and not the core thread.
        try {
            StartMissingThreads();
        } catch (const std::exception& e) {
            const std::string text =
                std::string("Exception in TCoreMonitorThread [") + e.what() + "]";
            m_context.Diagnostics.LogError(text);
            m_context.Diagnostics.ReportToEventLog(text);
        }
        m_thread.Wait(m_context.Timings.Cycle);
    }
}

void TCoreMonitorThread::StartMissingThreads() {
    // Only indexes are copied here, so the record list is not locked while threads are started
    // below.
    std::vector<int> active;
    {
        const auto guard = std::as_const(m_context.Records.Monitors).Lock();
        for (int i = 0; i < guard.Count(); ++i) {
            const core::TMonitorRecord* monitor = guard.At(i);
            if (monitor != nullptr && monitor->Active) {
                active.push_back(i);
            }
        }
    }
    for (const int index : active) {
        if (m_thread.StopRequested()) {
            return;
        }
        // The table's size stands for "append"; the search replaces it with an ended entry if it
        // meets one.
        std::size_t freeEntry = m_logThreads.size();
        bool served = false;
        for (std::size_t e = 0; e < m_logThreads.size() && !served; ++e) {
            const int serving = m_logThreads[e]->MonitorIndex();
            served = serving == index;
            if (serving < 0) {
                freeEntry = e;
            }
        }
        if (served) {
            continue;
        }
        std::shared_ptr<core::TMonitorRecord> record = m_context.Records.Monitors.Share(index);
        if (!record) {
            continue;  // deleted since the look above
        }
        auto thread = std::make_unique<TLogMonitorThread>(m_context, index, std::move(record));
        // On failure the new thread object is dropped and the table stays unchanged.
        if (!thread->Start()) {
            continue;
        }
        std::unique_ptr<TLogMonitorThread> ended;
        {
            std::lock_guard lock(m_tableMutex);
            if (freeEntry < m_logThreads.size()) {
                ended = std::exchange(m_logThreads[freeEntry], std::move(thread));
            } else {
                m_logThreads.push_back(std::move(thread));
            }
        }
        // Destroyed outside the lock: it joins a thread that has ended.
        ended.reset();
    }
}

MonitorThreads::MonitorThreads(core::SharedRecords& records, core::Diagnostics& diagnostics,
                               const platform::Clock& clock, MonitorTimings timings)
    : m_context{records, diagnostics, clock, m_outputs, timings}, m_core(m_context) {
    // The factory holds the clock by reference and makes a new FileExport on each call, so the
    // clock must outlive this object.
    m_outputs.Register(core::SendToFile, [&clock] { return std::make_unique<FileExport>(clock); });
}

MonitorThreads::~MonitorThreads() {
    Stop();
}

}  // namespace corvane::monitoring
