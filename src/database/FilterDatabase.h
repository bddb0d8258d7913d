// "Send to Database": the rows of filter rules, written through each rule's slot connection.
//
// The receiver hands over a batch of rows (WriteFilterDatabase per message, EndBatch at the end
// of the batch); each rule's rows go to its connection in one transaction through a prepared
// statement, and when the transaction fails its rows are tried one by one, so that a bad row
// costs only itself. A row that the database rejects (data, constraint, syntax or rights) goes
// to the error log with its statement. A row that cannot reach the database because the
// connection is away waits in a spool file in DataDir (Spool.h) and is written, in order and
// before newer rows, as soon as a connection succeeds again; the receiver comes back for it
// when idle (HasPendingWork).
//
// The parts: SlotConnections (the rules' connections), FilterSpools (the spool files) and the
// row writer (RowWriter.h); this class puts them together for the receiver.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "database/FilterSpools.h"
#include "database/Odbc.h"
#include "database/SlotConnections.h"
#include "database/Spool.h"
#include "database/Statements.h"
#include "processing/FilterEngine.h"

namespace corvane::database {

struct FilterDatabaseOptions {
    std::string DataDir;  // where spool files live, with its trailing "/"
    std::uint64_t SpoolLimitBytes = 100ull << 20;
    // While a data source cannot be reached, connecting is tried at most this often; rows in
    // between go to the spool at once.
    std::chrono::milliseconds ReconnectInterval{1000};
    std::size_t TransactionRows = 1000;
};

class FilterDatabase final : public processing::FilterDatabaseWriter {
  public:
    // Sets the slot table's close hook, and finds the spool files an earlier run left.
    FilterDatabase(core::SharedRecords& records, const StatementTable& statements,
                   core::Diagnostics& diagnostics, FilterDatabaseOptions options);
    // Closes every slot connection it opened; the hook is taken back.
    ~FilterDatabase() override;
    FilterDatabase(const FilterDatabase&) = delete;
    FilterDatabase& operator=(const FilterDatabase&) = delete;

    // Receiver thread.
    bool WriteFilterDatabase(const syslog::TIdSysLogMessage& message,
                             const processing::FilterDatabaseTarget& target) override;
    void EndBatch() override;
    bool HasPendingWork() override;

    // Receiver thread: the rule's slot holds an open connection afterwards. The connection is
    // opened with the target's data source, user and password, and opened anew when those
    // changed. Reports a failure in the error log.
    bool ConnectFilter(const processing::FilterDatabaseTarget& target);
    // Receiver thread: 0 when the statement ran on the rule's slot connection, else -1.
    int ExecuteOnFilter(const processing::FilterDatabaseTarget& target, std::string_view statement);
    // Any thread: the slot holds no connection afterwards and stays assigned.
    void CloseSlotConnection(int slot);

    // Rows waiting in spools (all destinations).
    std::uint64_t SpoolDepth() const;

    // The seven values of a message as the statement takes them: time stamp, peer, text,
    // host name, severity name, facility name, priority.
    using MessageValues = std::array<std::string, 7>;
    MessageValues ValuesOf(const syslog::TIdSysLogMessage& message) const;

  private:
    struct Work {
        DatabaseTarget Rule;
        std::vector<SpoolRow> Rows;
    };

    void WriteWork(Work& work);
    // How many of the rows are settled (stored or refused); the rest wait for the connection.
    std::size_t WriteRows(ConnectionCheckout& checkout, const DatabaseTarget& target,
                          const std::vector<SpoolRow>& rows);
    void ReportRejected(const DatabaseTarget& target, const SpoolRow& row, const OdbcError& error);
    void ReportException(std::string_view what);
    void DrainIdleSpools();

    core::SharedRecords& m_records;
    const StatementTable& m_statements;
    core::Diagnostics& m_diagnostics;
    const FilterDatabaseOptions m_options;
    std::array<std::string, 12> m_monthNames;
    SlotConnections m_connections;

    // Receiver thread only, below.
    FilterSpools m_spools;
    std::vector<Work> m_work;  // this batch's rows, per rule slot
    std::map<int, std::size_t> m_workOfSlot;
};

}  // namespace corvane::database
