// One way to store rows: InsertBatch writes a batch in one transaction through statements
// prepared once per connection, several rows per statement where the database type takes a
// multi-row insert. When the transaction fails, the rows are tried one by one, so that a bad row
// costs only itself; a connection that broke is told apart from a row the database refused, and
// no row is stored twice: the outcome says how far the batch got, and the caller keeps the rest.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/Odbc.h"
#include "database/SqlTemplate.h"

namespace corvane::database {

// The statements prepared on one connection, by their text. Forget them before the connection
// closes: a statement lives only as long as its connection.
class PreparedStatements {
  public:
    // The statement for sql, prepared now if it is new; nullptr with the driver's error.
    PreparedStatement* Get(OdbcConnection& connection, const std::string& sql,
                           std::optional<OdbcError>& error);
    void Clear() { m_statements.clear(); }
    // Statements prepared since construction (each Get that had to prepare).
    std::size_t Prepares() const { return m_prepares; }

  private:
    std::map<std::string, std::unique_ptr<PreparedStatement>> m_statements;
    std::size_t m_prepares = 0;
};

// One row: its statement ('?' per parameter) and the parameters' values.
struct InsertRow {
    std::string_view Sql;
    std::vector<Param> Params;
};

// A batch's rows ready for InsertBatch: each row's statement and parameters. Values bind where
// they lie in the rows given, unless stored escaped: the batch lives no longer than those rows.
struct BatchInserts {
    std::deque<std::string> Texts;    // statement texts, one per run of rows that share it
    std::deque<std::string> Escaped;  // values that a database type keeps only escaped
    std::vector<InsertRow> Rows;
};

// Fills out from rows of values for format (a statement line read once). Value i comes from
// outside when bit i of outsideValues is set: it is never spliced into the text bare. false
// when the line does not take a row's values.
bool PrepareInserts(const StatementFormat& format, int databaseType, unsigned outsideValues,
                    std::span<const std::vector<std::string>> rows, BatchInserts& out);

struct InsertOptions {
    // The database type takes "INSERT ... VALUES (...), (...)" (MySQL/MariaDB, SQLite,
    // PostgreSQL).
    bool MultiRow = false;
    // A refused row ends the batch (a monitored file stops at its line); otherwise the rows
    // after it are tried.
    bool StopAtRejected = false;
};

struct InsertOutcome {
    std::size_t Stored = 0;
    std::size_t Rejected = 0;
    // The connection broke at row Settled(): that row and the rest are not stored, and the
    // connection must be closed. LostError is the driver's text.
    bool ConnectionLost = false;
    std::string LostError;

    // Rows from the start that need no further attempt: stored or refused.
    std::size_t Settled() const { return Stored + Rejected; }
};

// The database types whose inserts take many rows at once.
bool TakesMultiRowInsert(int databaseType);

// Stores rows on connection. onRejected(index, error) hears of each row the database refused
// (data, constraint, syntax, rights), in order. keepGoing, when given, is asked before each
// commit (and each row written on its own): false ends the batch as a lost connection with
// nothing more committed, for rows that the caller gave to someone else meanwhile.
InsertOutcome InsertBatch(
    OdbcConnection& connection, PreparedStatements& prepared, std::span<const InsertRow> rows,
    const InsertOptions& options,
    const std::function<void(std::size_t row, const OdbcError& error)>& onRejected,
    const std::function<bool()>& keepGoing = {});

}  // namespace corvane::database
