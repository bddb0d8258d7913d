// The database export of a monitor: the parsed lines of a file go to the monitor's table
// through the thread's own connection and the row writer (database/RowWriter.h), many rows per
// transaction, each log value a bound parameter.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/Diagnostics.h"
#include "database/Connections.h"
#include "database/RowWriter.h"
#include "database/Statements.h"
#include "monitoring/MonitorOutput.h"
#include "monitoring/MonitorStatement.h"

namespace corvane::monitoring {

class DatabaseExport final : public MonitorOutput {
  public:
    static constexpr std::size_t kTransactionRows = 1000;

    DatabaseExport(const database::StatementTable& statements, core::Diagnostics& diagnostics)
        : m_statements(statements), m_diagnostics(diagnostics) {}
    // Closes the thread's connection.
    ~DatabaseExport() override;

    ExportResult Export(const ExportTarget& target, const LineBatch& lines) override;

  private:
    struct Built {
        std::string Error;
        MonitorStatement Statement;
    };
    const Built& StatementFor(const core::TMonitorRecord& settings, std::size_t valueCount);
    ExportResult WriteRun(const core::TMonitorRecord& settings, const LineBatch& lines,
                          std::size_t first, std::size_t end, const MonitorStatement& statement);

    const database::StatementTable& m_statements;
    core::Diagnostics& m_diagnostics;
    database::ConnectionHandle m_connection;
    std::string m_identity;  // the connection string the connection was opened with
    // Statements by values count, for the settings they were built from.
    std::string m_builtFor;
    std::map<std::size_t, Built> m_built;
    database::PreparedStatements m_prepared;
};

}  // namespace corvane::monitoring
