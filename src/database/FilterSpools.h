// The spools of "Send to Database": one Spool (Spool.h) per destination, found again after a
// restart, with the error-log lines and status texts that tell the user where rows wait, when a
// spool is full and when it is empty again. Any thread; one Spool is used by one thread at a
// time (its destination's lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "database/Spool.h"

namespace corvane::database {

class FilterSpools {
  public:
    // Opens the spool files an earlier run left in dataDir (with its trailing "/").
    FilterSpools(core::Diagnostics& diagnostics, std::string dataDir, std::uint64_t limitBytes);

    // The destination's spool, made (without a file yet) when it is new.
    Spool& For(const SpoolKey& key);
    // Every spool, with an earlier run's first.
    std::vector<Spool*> All();
    // Appends rows of the rule ruleIndex to its destination's spool: its database cannot be
    // reached, or (behind) its writer's queue is full.
    void Keep(Spool& spool, int ruleIndex, std::vector<SpoolRow> rows, bool behind = false);
    // Puts rows of the rule ruleIndex before the spool's waiting rows (appends them to an empty
    // spool, as Keep does).
    void KeepFirst(Spool& spool, int ruleIndex, const std::vector<SpoolRow>& rows);
    // The error-log line that the spool is empty again, with what it skipped and dropped.
    void ReportEmpty(Spool& spool, int ruleIndex);
    // Writes the spool's rows in order, chunk by chunk through write, which returns how many
    // rows of the chunk are settled (stored or refused); stops at a chunk that is not settled
    // whole. True when the spool is empty afterwards.
    using WriteChunk = std::function<std::size_t(const std::vector<SpoolRow>& rows)>;
    bool Drain(Spool& spool, int ruleIndex, std::size_t chunkRows, const WriteChunk& write);

  private:
    std::unique_ptr<Spool> Make(SpoolKey key);
    void ReportDepth(Spool& spool, int ruleIndex, bool first);

    core::Diagnostics& m_diagnostics;
    const std::string m_dataDir;
    const std::uint64_t m_limitBytes;
    std::mutex m_mutex;                                      // the map and the time below
    std::map<std::string, std::unique_ptr<Spool>> m_spools;  // by file name
    std::chrono::steady_clock::time_point m_lastDepthStatus{};
};

}  // namespace corvane::database
