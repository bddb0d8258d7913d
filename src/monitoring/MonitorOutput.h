// What a log monitor thread exports through: a batch of parsed lines of one file goes to the
// output that the monitor's SendTo names, and the output says how many leading lines of the
// batch it stored. The file export is one output; the database export is another, added beside
// it through MonitorOutputs without touching the thread. What an output can do beyond Export
// (lanes) it declares here, so that the thread never needs to know which output it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RecordLists.h"
#include "core/Records.h"
#include "platform/Status.h"

namespace corvane::monitoring {

// Values of one parsed line: value n of the outputs (counted from 1) is entry n - 1.
using LineValues = std::span<const std::string_view>;

// The parsed lines of one file, in file order. The batch keeps a copy of each line's text, and
// each value is a view into it, so a line costs one copy and no allocation once the batch's
// storage has grown; everything handed out stays valid until Clear.
class LineBatch {
  public:
    LineBatch() = default;
    LineBatch(const LineBatch&) = delete;
    LineBatch& operator=(const LineBatch&) = delete;

    std::size_t Count() const { return m_lines.size(); }
    bool Empty() const { return m_lines.empty(); }
    LineValues Values(std::size_t i) const {
        return LineValues(m_values).subspan(m_lines[i].first, m_lines[i].count);
    }
    // The line the values were cut from.
    std::string_view Text(std::size_t i) const { return m_lines[i].text; }
    // Where in its file the line after line i begins: how far the file has got once line i is
    // stored.
    std::uint64_t EndOffset(std::size_t i) const { return m_lines[i].end; }
    // Bytes of line text held, and values.
    std::size_t Bytes() const { return m_bytes; }
    std::size_t ValueCount() const { return m_values.size(); }
    // A batch goes to the output once it holds this many lines, bytes of lines or values.
    static constexpr std::size_t kMaxLines = 4096;
    static constexpr std::size_t kMaxBytes = 1 << 20;
    static constexpr std::size_t kMaxValues = 1 << 18;
    bool Full() const {
        return Count() >= kMaxLines || Bytes() >= kMaxBytes || ValueCount() >= kMaxValues;
    }

    // For the thread: a copy of text kept by the batch, to cut the values from.
    std::string_view Keep(std::string_view text);
    // A new last line: its kept text, its values (views into that text) and where it ends.
    void Add(std::string_view text, LineValues values, std::uint64_t end);
    // The same with the values appended by cut(std::vector<std::string_view>&) straight into
    // the batch's storage.
    template <class Cut>
    void AddCut(std::string_view text, std::uint64_t end, Cut&& cut) {
        const std::size_t first = m_values.size();
        std::forward<Cut>(cut)(m_values);
        m_lines.push_back({text, first, m_values.size() - first, end});
    }
    // A line that the batch does not copy (Keep): it must stay valid until Clear.
    std::string_view Borrow(std::string_view text) {
        m_bytes += text.size();
        return text;
    }
    // Forgets the lines; storage grown for one huge line is given back.
    void Clear();

  private:
    static constexpr std::size_t kBlockBytes = 1 << 20;
    struct Line {
        std::string_view text;
        std::size_t first = 0;  // its first value in m_values
        std::size_t count = 0;
        std::uint64_t end = 0;
    };
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    std::vector<Line> m_lines;
    std::vector<std::string_view> m_values;
    std::vector<Block> m_blocks;  // m_blocks[0..m_current] hold this batch's text
    std::size_t m_current = 0;
    std::size_t m_bytes = 0;
};

struct ExportResult {
    std::size_t Stored = 0;  // leading lines of the batch that are stored for good
    Status Error;            // success when the whole batch is stored
    bool Ok() const { return Error.IsOk(); }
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

// An output's lines made ready for writing ahead of the writing, in the output's own form.
class PreparedLines {
  public:
    virtual ~PreparedLines() = default;
    // Forgets the lines.
    virtual void Clear() = 0;
};

class LaneOutput;

// One output of one log monitor thread; it lives as long as the thread and is used by it alone
// (a database output keeps the thread's private connection).
class MonitorOutput {
  public:
    virtual ~MonitorOutput() = default;
    // Writes the batch's lines in order. On failure, Stored counts the leading lines that are in
    // their destination nonetheless, so that they are not exported again; the rest of the file
    // waits for a later pass. May throw: the thread takes that as a failure with nothing stored.
    virtual ExportResult Export(const ExportTarget& target, const LineBatch& lines) = 0;
    // The output's lanes, when it has them (see LaneOutput); nullptr, the default, when its
    // files are read on the thread alone.
    virtual LaneOutput* Lanes() { return nullptr; }
};

// What an output declares when the making of its lines can be split from their writing: the
// thread then reads a large file in lanes (MonitorLanes.h), each on a thread of its own with an
// output of its own that makes the lines of its regions, and the regions are written in file
// order by whichever lane finds the next one ready. An output of this kind shares nothing
// between its lanes but what it is made from.
class LaneOutput {
  public:
    virtual ~LaneOutput() = default;
    // An output of the same kind for one more lane, used by that lane alone.
    virtual std::unique_ptr<LaneOutput> NewLane() const = 0;
    virtual std::unique_ptr<PreparedLines> NewPrepared() const = 0;
    // Appends the batch's lines to prepared (made by an output of this kind); a batch that
    // cannot be prepared leaves its failure in prepared instead, and nothing after it is
    // prepared.
    virtual void Prepare(const ExportTarget& target, const LineBatch& lines,
                         PreparedLines& prepared) = 0;
    // Writes what was prepared, in order, by any lane's output of this kind; stops at the
    // first failure. Stored counts the prepared lines that are in their destination.
    virtual ExportResult Commit(const ExportTarget& target, const PreparedLines& prepared) = 0;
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
