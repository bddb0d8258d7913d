// The filter engine: each received message is tried against the active filter rules in list
// order; matching rules run their actions, and a message no rule stopped takes the default route.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "processing/FilterLogWriter.h"
#include "processing/ReceiverThreads.h"
#include "processing/WindowRouter.h"
#include "syslog/SyslogMessage.h"

namespace corvane::processing {

// One active rule as the filter pass uses it: the stored values, the pattern trimmed once.
struct FilterRule {
    int Index = -1;  // the rule's index in the list, for messages
    std::uint8_t MatchWhat = 0;
    std::uint8_t MatchType = 0;
    bool IgnoreCase = false;  // the stored "Case Sensitive" flag, which means: ignore case
    std::string Pattern;      // MatchText without control characters and blanks at its ends
    // Pattern read as a decimal integer, for the severity and facility rules; no value when it
    // is none (such a rule never matches).
    std::optional<int> PatternCode;
    std::uint8_t PerformFunction = 0;
    bool StopIfFound = false;
    std::string LogWindowName;
    std::string LogFileDir;
    std::uint8_t SplitLog = 0;
    std::uint8_t DBType = 0;
    std::string DataSource;
    std::string User;
    std::string Password;
    int Slot = -1;  // the rule's connection slot

    static FilterRule From(int index, const core::TFilterRecord& record);
};

// Where a "Send to Database" row goes: the rule's values.
struct FilterDatabaseTarget {
    int RuleIndex = -1;
    std::uint8_t DBType = 0;
    std::string_view DataSource;
    std::string_view User;
    std::string_view Password;
    int Slot = -1;
};

// The "Send to Database" action; the database layer implements it.
class FilterDatabaseWriter {
  public:
    virtual ~FilterDatabaseWriter() = default;
    // Reports its own failures; returns whether the row was written. The rule consumes the
    // message either way.
    virtual bool WriteFilterDatabase(const syslog::TIdSysLogMessage& message,
                                     const FilterDatabaseTarget& target) = 0;
    virtual void EndBatch() {}
    // Rows wait for a database that was away: the receiver comes back for them when idle.
    virtual bool HasPendingWork() { return false; }
};

// Compares text with pattern by match type (0 exact, 1 contains, 2 starts with, 3 ends with;
// any other type never matches). With ignoreCase the ASCII letters compare without case.
bool TextMatches(std::string_view text, std::string_view pattern, std::uint8_t matchType,
                 bool ignoreCase);

// Whether the rule's match condition holds for the message (its action aside).
bool RuleMatches(const FilterRule& rule, const syslog::TIdSysLogMessage& message);

// What running a rule's action came to.
enum class ActionResult : std::uint8_t {
    Consumed,     // the action took the message
    NotConsumed,  // the action ran but did not take it (its window does not exist yet)
    Abandoned,    // the action could not run: the rule neither consumes nor stops the pass
};

// One pass over the rules in order: act(rule) runs (or, for a simulation, foresees) the action
// of each rule that matches, and its result decides whether the pass goes on. Returns the
// position in rules of the rule that stopped the pass, or -1 when none did (the message then
// takes the default route). The engine and the rule simulator share it.
template <class Act>
int FilterPass(const std::vector<FilterRule>& rules, const syslog::TIdSysLogMessage& message,
               Act&& act) {
    bool consumed = false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const FilterRule& rule = rules[i];
        if (!RuleMatches(rule, message)) {
            continue;
        }
        const ActionResult result = act(rule);
        if (result == ActionResult::Abandoned) {
            continue;  // an abandoned rule neither consumes nor stops the pass
        }
        consumed = consumed || result == ActionResult::Consumed;
        if (consumed && rule.StopIfFound) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// How often a rule matched and how often its action failed since the start, and when it last
// matched, by rule index. One writer (the receiver thread) keeps them without a lock: plain
// relaxed loads and stores, no read-modify-write, so that counting costs a few instructions per
// match. Any thread may read; a reader sees each number whole, possibly one message behind.
struct RuleCountValue {
    std::uint64_t Matched = 0;
    std::uint64_t Failed = 0;
    std::int64_t LastHitMs = 0;  // milliseconds since the epoch (UTC); 0: never
};

class RuleCounters {
  public:
    // Rule indexes from 0 to kCapacity - 1 are counted; a list never holds more rules than
    // there are connection slots (256), but gaps may push an index further.
    static constexpr int kChunkSize = 64;
    static constexpr int kChunkCount = 256;
    static constexpr int kCapacity = kChunkSize * kChunkCount;

    RuleCounters() = default;
    ~RuleCounters();
    RuleCounters(const RuleCounters&) = delete;
    RuleCounters& operator=(const RuleCounters&) = delete;

    struct Counter {
        std::atomic<std::uint64_t> Matched{0};
        std::atomic<std::uint64_t> Failed{0};
        std::atomic<std::int64_t> LastHitMs{0};
    };

    // The writer's side. The counter of a rule index, made on first use and kept to the end;
    // null outside the capacity or out of memory (the rule then goes uncounted).
    Counter* WriterSlot(int index);
    static void CountMatch(Counter* counter, std::int64_t nowMs);
    static void CountFailure(Counter* counter);
    // Any thread.
    RuleCountValue Read(int index) const;

  private:
    struct Chunk {
        std::array<Counter, kChunkSize> Counters;
    };

    std::array<std::atomic<Chunk*>, kChunkCount> m_chunks{};
};

class FilterEngine final : public MessageProcessor {
  public:
    static constexpr const char* kNoDatabaseLayer =
        "\"Send to Database\" rules are not available in this build: their messages take the "
        "default route";

    // Without a database writer, "Send to Database" rules are abandoned (said once), so their
    // messages still reach the default route.
    FilterEngine(const core::FilterList& filters, WindowRouter& router, FilterLogWriter& logWriter,
                 core::Diagnostics& diagnostics, FilterDatabaseWriter* databaseWriter = nullptr);

    void SetDatabaseWriter(FilterDatabaseWriter* databaseWriter) {
        m_databaseWriter = databaseWriter;
    }
    // Work of the receiver's thread to finish at each batch's end as well (printing the rows
    // of the batch, say). Set before the receiver starts.
    void SetEndBatchHook(std::function<void()> hook) { m_endBatchHook = std::move(hook); }

    // One pass over the rules as they stood when the message's pass began: a change made
    // meanwhile applies from the next message on. No lock is held while actions run.
    // Receiver thread only.
    void ProcessMessage(const syslog::TIdSysLogMessage& message) override;
    void EndBatch() override;
    bool HasPendingWork() override {
        return m_databaseWriter != nullptr && m_databaseWriter->HasPendingWork();
    }

    // The per-rule counts of the passes so far; read from any thread.
    const RuleCounters& Counters() const { return m_counters; }

  private:
    // The compiled rules for the list's current version; rebuilt when the list changed.
    const std::vector<FilterRule>& CurrentRules();
    // A database row that could not be queued counts as a failure of the rule's counter.
    ActionResult RunAction(const FilterRule& rule, const syslog::TIdSysLogMessage& message,
                           RuleCounters::Counter* counter);
    void ReportActionFailure(const FilterRule& rule, std::string_view what);

    const core::FilterList& m_filters;
    WindowRouter& m_router;
    FilterLogWriter& m_logWriter;
    core::Diagnostics& m_diagnostics;
    FilterDatabaseWriter* m_databaseWriter;
    std::function<void()> m_endBatchHook;

    std::uint64_t m_rulesVersion = 0;
    std::vector<FilterRule> m_rules;  // active rules only, in list order
    // The counters of m_rules, position by position, looked up once per rule set.
    std::vector<RuleCounters::Counter*> m_ruleCounters;
    bool m_noDatabaseReported = false;
    RuleCounters m_counters;
};

}  // namespace corvane::processing
