/*
 * Keeps rows that a database cannot take yet, with one Spool per destination in a map by file
 * name, which the constructor fills from the files it finds in the data directory. Keep and
 * KeepFirst put rows in, Drain takes them out through a callback, and all three report to the
 * diagnostics as they go. The mutex covers only the map and the time of the last status. Reading
 * and writing a Spool happens outside it, so callers must keep two threads off the same one.
 */
#include "database/FilterSpools.h"

namespace corvane::database {

namespace {

std::string Filter(int index) {
    return "Filter [" + std::to_string(index) + "]";
}

}  // namespace

FilterSpools::FilterSpools(core::Diagnostics& diagnostics, std::string dataDir,
                           std::uint64_t limitBytes)
    : m_diagnostics(diagnostics), m_dataDir(std::move(dataDir)), m_limitBytes(limitBytes) {
    for (SpoolKey& key : Spool::FindExisting(m_dataDir)) {
        auto spool = Make(key);
        std::string error;
        // A spool that does not open stays out of the map, and is logged only if it gave an error
        // text.
        if (spool->OpenExisting(error)) {
            m_spools.emplace(key.FileName(), std::move(spool));
        } else if (!error.empty()) {
            m_diagnostics.LogError(error);
        }
    }
}

// The spool's error callback holds this object's address, so no spool may outlive it. The map owns
// them all, which ensures that.
std::unique_ptr<Spool> FilterSpools::Make(SpoolKey key) {
    return std::make_unique<Spool>(m_dataDir, std::move(key), m_limitBytes, m_diagnostics.Clock(),
                                   [this](std::string_view text) { m_diagnostics.LogError(text); });
}

// The pointers stay good after the lock is released, because no method here erases from the map.
// They come in file name order.
std::vector<Spool*> FilterSpools::All() {
    std::lock_guard lock(m_mutex);
    std::vector<Spool*> all;
    for (const auto& [name, spool] : m_spools) {
        all.push_back(spool.get());
    }
    return all;
}

Spool& FilterSpools::For(const SpoolKey& key) {
    // Search and insertion share one lock, so two threads asking for the same new key get the same
    // Spool.
    std::lock_guard lock(m_mutex);
    std::string name = key.FileName();
    auto found = m_spools.find(name);
    if (found == m_spools.end()) {
        found = m_spools.emplace(std::move(name), Make(key)).first;
    }
    return *found->second;
}

void FilterSpools::Keep(Spool& spool, int ruleIndex, std::vector<SpoolRow> rows, bool behind) {
    if (rows.empty()) {
        return;
    }
    // The counters are taken before Append so that only the step away from zero is logged: 0 to 5
    // waiting rows logs a line, 5 to 9 does not.
    const std::uint64_t before = spool.Depth();
    const std::uint64_t droppedBefore = spool.Dropped();
    std::string error;
    const std::size_t appended = spool.Append(rows, error);
    if (!error.empty()) {
        m_diagnostics.LogError(error + ": " + std::to_string(rows.size() - appended) + " rows of " +
                               Filter(ruleIndex) + " are lost");
    }
    if (before == 0 && spool.Depth() > 0) {
        m_diagnostics.LogError("The database of " + Filter(ruleIndex) +
                               (behind ? " does not keep up" : " cannot be reached") +
                               ": its rows wait in " + spool.Path());
    }
    if (droppedBefore == 0 && spool.Dropped() > 0) {
        m_diagnostics.LogError("The database spool of " + Filter(ruleIndex) + " is full (" +
                               std::to_string(m_limitBytes) +
                               " bytes): further rows are dropped and counted");
    }
    ReportDepth(spool, ruleIndex, before == 0);
}

void FilterSpools::KeepFirst(Spool& spool, int ruleIndex, const std::vector<SpoolRow>& rows) {
    if (rows.empty()) {
        return;
    }
    // An empty spool has no order to keep, and going through Keep also logs that rows now wait.
    if (spool.Depth() == 0) {
        Keep(spool, ruleIndex, rows);
        return;
    }
    std::string error;
    if (spool.Prepend(rows, error) < rows.size()) {
        m_diagnostics.LogError(error + ": " + std::to_string(rows.size()) + " rows of " +
                               Filter(ruleIndex) + " are lost");
    }
    ReportDepth(spool, ruleIndex, false);
}

void FilterSpools::ReportDepth(Spool& spool, int ruleIndex, bool first) {
    const auto now = std::chrono::steady_clock::now();
    bool due = first;
    {
        std::lock_guard lock(m_mutex);
        // The time is shared by all spools, so together they set at most one status a second,
        // apart from those forced by first.
        if (now - m_lastDepthStatus >= std::chrono::seconds(1)) {
            due = true;
        }
        if (due) {
            m_lastDepthStatus = now;
        }
    }
    if (due) {
        std::string text = "Database spool of " + Filter(ruleIndex) + ": " +
                           std::to_string(spool.Depth()) + " rows waiting";
        if (spool.Dropped() > 0) {
            text += ", " + std::to_string(spool.Dropped()) + " dropped";
        }
        m_diagnostics.SetStatus(text, 0);
    }
}

bool FilterSpools::Drain(Spool& spool, int ruleIndex, std::size_t chunkRows,
                         const WriteChunk& write) {
    std::vector<SpoolRow> rows;
    while (spool.Depth() > 0) {
        std::string error;
        if (!spool.Peek(chunkRows, rows, error)) {
            m_diagnostics.LogError(error);
            return false;
        }
        if (rows.empty()) {
            break;
        }
        const std::size_t settled = write(rows);
        // Settled rows are removed before the early return, so they are not written twice: with 60
        // of 100 settled, the next Drain starts at the 61st.
        if (!spool.Consume(settled, error)) {
            m_diagnostics.LogError(error);
        }
        if (settled < rows.size()) {
            return false;
        }
    }
    ReportEmpty(spool, ruleIndex);
    return true;
}

void FilterSpools::ReportEmpty(Spool& spool, int ruleIndex) {
    std::string text = "The database spool of " + Filter(ruleIndex) +
                       " is empty again: every waiting row is stored";
    if (spool.Damaged() > 0) {
        text += "; " + std::to_string(spool.Damaged()) + " damaged rows were skipped";
        spool.ResetDamaged();
    }
    if (spool.Dropped() > 0) {
        text +=
            "; " + std::to_string(spool.Dropped()) + " rows were dropped while the spool was full";
        // Back at zero, the next dropped row makes Keep log a full spool again.
        spool.ResetDropped();
    }
    m_diagnostics.LogError(text);
}

}  // namespace corvane::database
