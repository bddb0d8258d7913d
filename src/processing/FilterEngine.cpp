/*
 * Runs received messages through the active filter rules and counts matches and failures by rule
 * index. ProcessMessage takes the rule set from CurrentRules, which rebuilds its copy only when
 * the list's version has moved, then lets FilterPass test the rules in order with RuleMatches and
 * hand matching ones to RunAction. A message that no rule stopped goes to the default route. The
 * rules and their counter pointers are two vectors kept in step by position and used on the
 * receiver thread alone; other threads see only the counters, through Read.
 */
#include "processing/FilterEngine.h"

#include <time.h>
#include <charconv>

#include <exception>
#include <new>

#include "core/Text.h"

namespace corvane::processing {

namespace {

// The offset must not lie past the end of text, or substr throws; callers compare the sizes first.
// A part cut short by the end of text differs in length and so is unequal.
bool EqualAt(std::string_view text, std::size_t offset, std::string_view pattern, bool ignoreCase) {
    const std::string_view part = text.substr(offset, pattern.size());
    return ignoreCase ? core::EqualsNoCase(part, pattern) : part == pattern;
}

// A decimal integer with an optional sign, nothing else.
bool ReadInteger(std::string_view text, int& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a minus sign itself but no plus, so the plus is removed by hand;
        // without this test "+-5" would read as -5.
        if (!text.empty() && text.front() == '-') {
            return false;
        }
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "12x" parses as 12 but stops at the x. An empty
    // text or a number too large for int fails through ec.
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The Pri in decimal without leading zeros.
std::string_view PriText(std::uint8_t pri, char (&buffer)[4]) {
    // Three digits are the most a byte needs (255), so four characters suffice. No terminator is
    // written, and the view is valid only as long as the caller's buffer.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pri);
    return {buffer, static_cast<std::size_t>(end - buffer)};
}

}  // namespace

bool TextMatches(std::string_view text, std::string_view pattern, std::uint8_t matchType,
                 bool ignoreCase) {
    switch (matchType) {
        case core::MatchExactString:
            return text.size() == pattern.size() && EqualAt(text, 0, pattern, ignoreCase);
        case core::MatchContains:
            // An empty pattern never counts as contained, whereas for "starts with" and "ends
            // with" it matches any text, and for an exact match only an empty one.
            if (pattern.empty() || pattern.size() > text.size()) {
                return false;
            }
            return (ignoreCase ? core::FindNoCase(text, pattern) : text.find(pattern)) !=
                   std::string_view::npos;
        case core::MatchStartsWith:
            return pattern.size() <= text.size() && EqualAt(text, 0, pattern, ignoreCase);
        case core::MatchEndsWith:
            // The size test must come first, as the unsigned subtraction would wrap for a longer
            // pattern. With "error.log" and ".log" the comparison starts at 9 - 4 = 5.
            return pattern.size() <= text.size() &&
                   EqualAt(text, text.size() - pattern.size(), pattern, ignoreCase);
        default:
            return false;
    }
}

bool RuleMatches(const FilterRule& rule, const syslog::TIdSysLogMessage& message) {
    switch (rule.MatchWhat) {
        case core::MatchMessageText:
            return TextMatches(message.Msg.Text, rule.Pattern, rule.MatchType, rule.IgnoreCase);
        case core::MatchPeerHost:
            return TextMatches(message.Peer(), rule.Pattern, rule.MatchType, rule.IgnoreCase);
        case core::MatchSeverity:
            // Codes compare as numbers, so the patterns "3", "03" and "+3" are equal here. A
            // PatternCode without a value equals no code. MatchType and IgnoreCase play no part.
            return rule.PatternCode == syslog::SeverityToCode(message.Severity());
        case core::MatchFacility:
            return rule.PatternCode == syslog::FacilityToCode(message.Facility());
        case core::MatchPriority: {
            char buffer[4];
            // Unlike the codes above, this compares text: Pri 13 matches the pattern "13" but not
            // "013" or "+13".
            return PriText(message.Pri(), buffer) == rule.Pattern;
        }
        default:
            return false;
    }
}

// Copies every string out of the record, so the rule stays usable after the snapshot it was built
// from is released.
FilterRule FilterRule::From(int index, const core::TFilterRecord& record) {
    FilterRule rule;
    rule.Index = index;
    rule.MatchWhat = record.MatchWhat;
    rule.MatchType = record.MatchType;
    rule.IgnoreCase = record.CaseSensitive;
    rule.Pattern = std::string(core::TrimControl(record.MatchText.View()));
    if (int code = 0; ReadInteger(rule.Pattern, code)) {
        rule.PatternCode = code;
    }
    rule.PerformFunction = record.PerformFunction;
    rule.StopIfFound = record.StopIfFound;
    rule.LogWindowName = std::string(record.LogWindowName.View());
    rule.LogFileDir = std::string(record.LogFileDir.View());
    rule.SplitLog = record.SplitLog;
    rule.DBType = record.DBType;
    rule.DataSource = std::string(record.DBODBCDSN.View());
    rule.User = std::string(record.DBUser.View());
    rule.Password = std::string(record.DBPass.View());
    rule.Slot = record.ConnSlot;
    return rule;
}

namespace {

// The coarse clock: a few nanoseconds instead of tens, and a hit time to the tick is plenty for
// a list that shows seconds.
std::int64_t NowMs() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
        // Not 0, because ProcessMessage reads 0 as "clock not read yet" and LastHitMs uses it for
        // "never".
        return 1;
    }
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

RuleCounters::~RuleCounters() {
    for (std::atomic<Chunk*>& chunk : m_chunks) {
        delete chunk.load(std::memory_order_relaxed);
    }
}

RuleCounters::Counter* RuleCounters::WriterSlot(int index) {
    if (index < 0 || index >= kCapacity) {
        return nullptr;
    }
    // Index 130 lands in chunk 130 / 64 = 2, at position 130 % 64 = 2. A chunk is not replaced or
    // freed before the destructor, so the pointers handed out survive a rebuild of the rules.
    std::atomic<Chunk*>& entry = m_chunks[static_cast<std::size_t>(index / kChunkSize)];
    Chunk* chunk = entry.load(std::memory_order_relaxed);
    if (chunk == nullptr) {
        chunk = new (std::nothrow) Chunk;
        if (chunk == nullptr) {
            return nullptr;  // out of memory: this hit goes uncounted
        }
        // Release pairs with the acquire load in Read: a reader that sees the pointer also sees
        // the chunk's counters initialised to zero.
        entry.store(chunk, std::memory_order_release);
    }
    return &chunk->Counters[static_cast<std::size_t>(index % kChunkSize)];
}

// The receiver thread is the only writer, so a load and a store need no atomic increment.
void RuleCounters::CountMatch(Counter* counter, std::int64_t nowMs) {
    if (counter != nullptr) {
        counter->Matched.store(counter->Matched.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
        counter->LastHitMs.store(nowMs, std::memory_order_relaxed);
    }
}

void RuleCounters::CountFailure(Counter* counter) {
    if (counter != nullptr) {
        counter->Failed.store(counter->Failed.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    }
}

// An index outside the capacity, or one whose chunk was never made, reads as all zeros. The three
// numbers are loaded one by one, so they may stem from different messages.
RuleCountValue RuleCounters::Read(int index) const {
    if (index < 0 || index >= kCapacity) {
        return {};
    }
    const Chunk* chunk =
        m_chunks[static_cast<std::size_t>(index / kChunkSize)].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        return {};
    }
    const Counter& counter = chunk->Counters[static_cast<std::size_t>(index % kChunkSize)];
    return {counter.Matched.load(std::memory_order_relaxed),
            counter.Failed.load(std::memory_order_relaxed),
            counter.LastHitMs.load(std::memory_order_relaxed)};
}

FilterEngine::FilterEngine(const core::FilterList& filters, WindowRouter& router,
                           FilterLogWriter& logWriter, core::Diagnostics& diagnostics,
                           FilterDatabaseWriter* databaseWriter)
    : m_filters(filters),
      m_router(router),
      m_logWriter(logWriter),
      m_diagnostics(diagnostics),
      m_databaseWriter(databaseWriter) {}

// The returned reference is to m_rules itself; its elements stay in place until a later call
// rebuilds the set.
const std::vector<FilterRule>& FilterEngine::CurrentRules() {
    if (m_filters.Version() == m_rulesVersion) {
        return m_rules;
    }
    try {
        const std::shared_ptr<const core::FilterSnapshot> snapshot = m_filters.Snapshot();
        if (!snapshot) {
            return m_rules;  // out of memory: the rules in hand stay until the next message
        }
        std::vector<FilterRule> rules;
        rules.reserve(snapshot->Rules.size());
        for (const core::FilterSnapshot::Entry& entry : snapshot->Rules) {
            // Inactive rules drop out, so a position here differs from the list index: active
            // entries 0, 2 and 5 take positions 0, 1 and 2, and keep their own Index.
            if (entry.Record.Active) {
                rules.push_back(FilterRule::From(entry.Index, entry.Record));
            }
        }
        std::vector<RuleCounters::Counter*> counters;
        counters.reserve(rules.size());
        for (const FilterRule& rule : rules) {
            counters.push_back(m_counters.WriterSlot(rule.Index));
        }
        // Both vectors are complete before either member changes, and moving them allocates
        // nothing, so running out of memory cannot leave rules and counters out of step.
        m_rules = std::move(rules);
        m_ruleCounters = std::move(counters);
        // The snapshot's own version is stored, not a fresh reading from the list: a change made
        // since the snapshot then still shows as a difference at the next message.
        m_rulesVersion = snapshot->Version;
    } catch (const std::bad_alloc&) {
        // As above: keep the rules in hand and try again with the next message.
    }
    return m_rules;
}

// Tells FilterPass what became of the message. Exceptions are left to ProcessMessage, which turns
// those derived from std::exception into an abandoned action.
ActionResult FilterEngine::RunAction(const FilterRule& rule,
                                     const syslog::TIdSysLogMessage& message,
                                     RuleCounters::Counter* counter) {
    switch (rule.PerformFunction) {
        case core::PerformDeleteLine:
            return ActionResult::Consumed;
        case core::PerformSendToNewLogWindow:
            if (m_router.RouteToNamedWindow(message, rule.LogWindowName) >= 0) {
                return ActionResult::Consumed;
            }
            // The window has been requested; meanwhile the message takes the default route.
            m_router.RouteToDefault(message);
            return ActionResult::NotConsumed;
        case core::PerformSendToDatabase:
            if (m_databaseWriter == nullptr) {
                if (!m_noDatabaseReported) {
                    m_noDatabaseReported = true;
                    m_diagnostics.LogError(kNoDatabaseLayer);
                }
                return ActionResult::Abandoned;
            }
            // The writer reports its own failures; the rule consumes the message either way.
            if (!m_databaseWriter->WriteFilterDatabase(
                    message, {rule.Index, rule.DBType, rule.DataSource, rule.User, rule.Password,
                              rule.Slot})) {
                // Counted here because the result is Consumed; ProcessMessage counts only
                // abandoned actions, so one match adds at most one failure.
                RuleCounters::CountFailure(counter);
            }
            return ActionResult::Consumed;
        case core::PerformSaveToLogFile:
            // As above: the writer reports its own failures.
            m_logWriter.WriteFilterLogFile(rule.LogFileDir, rule.SplitLog, message.RawMessage());
            return ActionResult::Consumed;
        default:
            return ActionResult::NotConsumed;
    }
}

// Names the rule by its list index, for example "Filter [3]: action abandoned [disk full]".
void FilterEngine::ReportActionFailure(const FilterRule& rule, std::string_view what) {
    std::string text = "Filter [" + std::to_string(rule.Index) + "]: action abandoned [";
    text.append(what);
    text += ']';
    m_diagnostics.LogError(text);
}

void FilterEngine::ProcessMessage(const syslog::TIdSysLogMessage& message) {
    std::int64_t nowMs = 0;  // read once, at the pass's first match
    const std::vector<FilterRule>& rules = CurrentRules();
    // FilterPass remembers consumption across rules: if rule 0 consumes without StopIfFound and
    // rule 1 has StopIfFound but returns NotConsumed, the pass still stops at rule 1.
    const int stoppedAt = FilterPass(rules, message, [&](const FilterRule& rule) {
        if (nowMs == 0) {
            nowMs = NowMs();
        }
        // The subtraction gives the rule's position, which is also its counter's. It works only
        // because FilterPass passes a reference to the vector's element; a copy would break it.
        RuleCounters::Counter* counter =
            m_ruleCounters[static_cast<std::size_t>(&rule - rules.data())];
        RuleCounters::CountMatch(counter, nowMs);
        // Starts as Abandoned so that an action that throws keeps this value, is counted as failed
        // and lets the pass go on to the next rule.
        ActionResult result = ActionResult::Abandoned;
        try {
            result = RunAction(rule, message, counter);
        } catch (const std::exception& e) {
            ReportActionFailure(rule, e.what());
        }
        if (result == ActionResult::Abandoned) {
            RuleCounters::CountFailure(counter);
        }
        return result;
    });
    if (stoppedAt >= 0) {
        return;
    }
    // A failure here is not caught: it ends the receiver, which keeps the message.
    m_router.RouteToDefault(message);
}

void FilterEngine::EndBatch() {
    m_logWriter.EndBatch();
    if (m_databaseWriter != nullptr) {
        m_databaseWriter->EndBatch();
    }
    // The hook is optional, and calling an empty std::function would throw. It runs last, after
    // both writers have ended their batch.
    if (m_endBatchHook) {
        m_endBatchHook();
    }
}

}  // namespace corvane::processing
