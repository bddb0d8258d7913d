// The filter engine: each received message is tried against the active filter rules in list
// order; matching rules run their actions, and a message no rule stopped takes the default route.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/RecordLists.h"
#include "processing/FilterLogWriter.h"
#include "processing/ReceiverThreads.h"
#include "processing/WindowRouter.h"
#include "syslog/SyslogMessage.h"

namespace corvane::processing {

// The "Send to Database" action; the database layer implements it.
class FilterDatabaseWriter {
  public:
    virtual ~FilterDatabaseWriter() = default;
    // Reports its own failures and returns normally.
    virtual void WriteFilterDatabase(const syslog::TIdSysLogMessage& message, std::uint8_t dbType,
                                     int ruleIndex) = 0;
};

// Compares text with pattern by match type (0 exact, 1 contains, 2 starts with, 3 ends with;
// any other type never matches). With ignoreCase the ASCII letters compare without case.
bool TextMatches(std::string_view text, std::string_view pattern, std::uint8_t matchType,
                 bool ignoreCase);

// Whether an active rule's match condition holds for the message (its action aside).
bool RuleMatches(const core::TFilterRecord& rule, const syslog::TIdSysLogMessage& message);

class FilterEngine final : public MessageProcessor {
  public:
    // Without a database writer, "Send to Database" rules fail as actions: they neither
    // consume nor stop, so their messages still reach the default route.
    FilterEngine(core::FilterList& filters, WindowRouter& router, FilterLogWriter& logWriter,
                 FilterDatabaseWriter* databaseWriter = nullptr);

    // One pass with the filter list locked throughout, so an editor's change waits for the
    // message in hand and applies from the next one.
    void ProcessMessage(const syslog::TIdSysLogMessage& message) override;

  private:
    // Runs the rule's action; returns whether it consumed the message. Throws when it failed.
    bool RunAction(const core::TFilterRecord& rule, int ruleIndex,
                   const syslog::TIdSysLogMessage& message);

    core::FilterList& m_filters;
    WindowRouter& m_router;
    FilterLogWriter& m_logWriter;
    FilterDatabaseWriter* m_databaseWriter;
};

}  // namespace corvane::processing
