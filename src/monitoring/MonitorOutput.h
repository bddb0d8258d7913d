// What a log monitor thread exports through: a batch of parsed lines of one file goes to the
// output that the monitor's SendTo names, and the output says how many leading lines of the
// batch it stored. The file export is one output; the database export is another, added beside
// it through MonitorOutputs without touching the thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/RecordLists.h"
#include "core/Records.h"

namespace corvane::monitoring {

// The parsed lines of one file, in file order, each the values list its parse gave. Entries past
// Count keep their strings, so that a thread that reuses its batch allocates nothing per line.
class LineBatch {
  public:
    std::size_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    // The values of line i (i < Count); value n of the outputs (counted from 1) is entry n - 1.
    const std::vector<std::string>& Values(std::size_t i) const { return m_lines[i].values; }
    // Where in its file the line after line i begins: how far the file has got once line i is
    // stored.
    std::uint64_t EndOffset(std::size_t i) const { return m_lines[i].end; }

    // For the thread: a new last line ending at `end`; returns its values list for the parse to
    // fill (it holds old strings to be overwritten).
    std::vector<std::string>& Append(std::uint64_t end);
    // Forgets the lines; strings grown by a huge line are given back.
    void Clear();

  private:
    struct Line {
        std::vector<std::string> values;
        std::uint64_t end = 0;
    };
    std::vector<Line> m_lines;
    std::size_t m_count = 0;
};

struct ExportResult {
    std::size_t Stored = 0;  // leading lines of the batch that are stored for good
    std::string Error;       // empty when the whole batch is stored
    bool Ok() const { return Error.empty(); }
};

// The monitor a batch belongs to. Settings is a copy of the record taken for this batch (an edit
// reaches the next batch); an output that must change the record itself (the file export
// appends "/" to LogFileDir) does so through Monitors.Update(Record, ...).
struct ExportTarget {
    int MonitorIndex;
    core::MonitorList& Monitors;
    const std::shared_ptr<core::TMonitorRecord>& Record;
    const core::TMonitorRecord& Settings;
};

// One output of one log monitor thread; it lives as long as the thread and is used by it alone
// (a database output keeps the thread's private connection).
class MonitorOutput {
  public:
    virtual ~MonitorOutput() = default;
    // Writes the batch's lines in order. On failure, Stored counts the leading lines that are in
    // their destination nonetheless, so that they are not exported again; the rest of the file
    // waits for a later pass. May throw: the thread takes that as a failure with nothing stored.
    virtual ExportResult Export(const ExportTarget& target, const LineBatch& lines) = 0;
};

// The outputs by SendTo value. Makers are registered before the monitor threads start; each log
// monitor thread makes its own outputs when it first needs them.
class MonitorOutputs {
  public:
    using Maker = std::function<std::unique_ptr<MonitorOutput>()>;

    void Register(std::uint8_t sendTo, Maker maker);
    // A new output for sendTo, or nullptr when none is registered.
    std::unique_ptr<MonitorOutput> Make(std::uint8_t sendTo) const;
    bool Has(std::uint8_t sendTo) const;

  private:
    mutable std::mutex m_mutex;   // guards m_makers
    std::vector<Maker> m_makers;  // index: SendTo value
};

}  // namespace corvane::monitoring
