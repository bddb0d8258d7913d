// TLogMonitorThread: one per active monitor. Every pass it takes the leftover processing files
// of its directory (pass 0), then the files matching the monitor's mask (pass 1); it claims each
// file with content, reads its lines, has the accepted ones parsed by the monitor's log format
// and exports them in batches through the output its SendTo names, then recycles or deletes the
// file.
//
// Exactly once: a file whose export fails, or that is still held open when its end is reached,
// or whose thread is asked to stop half way, stays under its processing name with a progress
// file that says how far its lines are stored; the next pass goes on from there. While a file is
// processed, its progress is also saved every few seconds, so that a crash repeats at most the
// lines of those seconds.
//
// Safety: the thread keeps its own share of the monitor record (MonitorList::Share) and reads it
// only under the list's lock, so deleting the monitor never leaves it reading a released record;
// once its record is no longer the one at its index (deleted, or replaced by a new monitor), the
// thread ends at the next file or batch. A SendTo without a registered output (2 "Syslog Server",
// or the database before its output is registered) leaves every file where it is, and so does a
// file export into the monitored directory whose files the mask would take.
//
// A kept file whose progress cannot be saved (a full disk) waits, its progress held by the
// thread, until a later pass saves it: a pass would otherwise start the file over.
//
// Speed: a large file for an output that has lanes (LaneOutput, such as the file export) is
// read in two lanes, one of them on a second thread (MonitorLanes.h); they take the monitor's
// settings as the file's reading begins, so an edit made meanwhile reaches the lines after the
// lanes, or the next file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "monitoring/LineReader.h"
#include "monitoring/LogLineParser.h"
#include "monitoring/MonitorOutput.h"
#include "platform/Clock.h"
#include "platform/Status.h"
#include "platform/WorkerThread.h"

namespace corvane::monitoring {

class ClaimedFile;
class MonitoredDirectory;

// What a monitor thread has done since it started: files whose lines all went out, lines stored
// by its output, and the latest error it reported (a refused monitor, a file kept for a later
// pass), cleared when a file goes out whole or the refusal ends.
struct MonitorStatistics {
    int MonitorIndex = -1;
    std::uint64_t FilesExported = 0;
    std::uint64_t LinesExported = 0;
    std::string LastError;
};

// Why no pass may run for the monitor at index with these settings (an error log text), or empty
// when passes run: a SendTo without an output, or a file export into the monitored directory
// whose files the mask would take.
std::string MonitorRefusal(int index, const core::TMonitorRecord& settings,
                           const MonitorOutputs& outputs, const platform::Clock& clock);

// The waits of the monitor threads; tests shorten them.
struct MonitorTimings {
    std::chrono::milliseconds Cycle{30000};        // core thread: between looks for new monitors
    std::chrono::milliseconds Pass{20000};         // log thread: between passes
    std::chrono::milliseconds RecycleRetry{2000};  // before the second try to recycle a file
};

// What every monitor thread shares; all of it outlives the threads.
struct MonitorContext {
    core::SharedRecords& Records;
    core::Diagnostics& Diagnostics;
    const platform::Clock& Clock;
    const MonitorOutputs& Outputs;
    MonitorTimings Timings;
};

class TLogMonitorThread {
  public:
    static constexpr const char* kRecycleErrorPrefix = "Error trying to delete to Recycle Bin : ";
    static constexpr std::chrono::seconds kCheckpointInterval{2};

    TLogMonitorThread(const MonitorContext& context, int monitorIndex,
                      std::shared_ptr<core::TMonitorRecord> monitor);
    // Stops and joins.
    ~TLogMonitorThread();
    TLogMonitorThread(const TLogMonitorThread&) = delete;
    TLogMonitorThread& operator=(const TLogMonitorThread&) = delete;

    // Starts the thread; false when it could not be created.
    bool Start();
    // Asks the thread to end after the batch in hand; a pause ends at once.
    void RequestStop() { m_thread.RequestStop(); }
    void Join() { m_thread.Join(); }
    // The monitor's index, or -1 once the thread has ended.
    int MonitorIndex() const { return m_monitorIndex.load(std::memory_order_acquire); }
    // Read from any thread.
    MonitorStatistics Statistics() const;

    // Removes a processed file: to the trash when recycle is set (two tries, a pause between),
    // deleted outright otherwise or when recycling failed twice.
    void DisposeFile(const MonitoredDirectory& dir, const std::string& name, bool recycle);

  private:
    void Body();
    void RunPasses();
    void ReportException(std::string_view what);
    // Why no pass may run with these settings (an error log text), or empty when passes run.
    std::string Refusal(const core::TMonitorRecord& settings) const;
    bool LoadCommentChars();
    // Stop asked, or the record is no longer the monitor at this index.
    bool ShouldEnd() const;
    core::TMonitorRecord Settings() const;
    void Pass(bool leftovers);
    void HandleFile(const MonitoredDirectory& dir, const std::string& name);
    void ProcessFile(const MonitoredDirectory& dir, ClaimedFile& file);
    enum class FileEnd { Done, Grown, Held };
    FileEnd CheckFileEnd(int fd);
    // Exports the batch; moves `stored` on to what is stored, also when the export fails.
    Status Flush(const core::TMonitorRecord& settings, std::uint64_t pending,
                 std::uint64_t& stored);
    MonitorOutput* OutputFor(std::uint8_t sendTo);
    void ReportKept(const std::string& name, const std::string& error);
    void SetLastError(std::string error);
    // Tries again to save the progress that could not be saved; forgets the files that are gone.
    void SaveUnsavedProgress();

    const MonitorContext& m_context;
    const int m_index;
    std::atomic<int> m_monitorIndex;
    // Used by the thread body alone, apart from construction.
    std::shared_ptr<core::TMonitorRecord> m_monitor;
    CommentRule m_comments;
    LogLineParser m_parser;
    LineReader m_reader;
    LineBatch m_batch;
    std::vector<std::unique_ptr<MonitorOutput>> m_outputs;  // by SendTo value
    // Kept files (by path) whose progress could not be saved, and that progress: such a file
    // waits until it is saved, as a pass would start it over.
    std::map<std::string, std::uint64_t> m_unsavedProgress;
    std::string m_lastReport;  // the latest text reported, so that a waiting file is told once
    std::string m_refusal;     // why the monitor's files are left alone, as last reported
    // The statistics: counted by the thread body, read by any thread.
    std::atomic<std::uint64_t> m_filesExported{0};
    std::atomic<std::uint64_t> m_linesExported{0};
    mutable std::mutex m_errorMutex;  // guards m_lastError
    std::string m_lastError;
    // Last, so that it is stopped before the members its body uses go.
    platform::WorkerThread m_thread;
};

}  // namespace corvane::monitoring
