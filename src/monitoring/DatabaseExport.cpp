#include "monitoring/DatabaseExport.h"

#include <deque>

#include "database/RowWriter.h"
#include "database/SqlTemplate.h"

namespace corvane::monitoring {

namespace {
constexpr const char* kExecuteError = "DBExecute Error";
// MariaDB's Connector/ODBC sends an array of parameter sets in one go: with a file's runs of up
// to 1,000 lines that beats multi-row inserts of 100 (bench/README.md, "Databases").
constexpr int kMariaDb = 2;
}  // namespace

DatabaseExport::~DatabaseExport() {
    m_prepared.Clear();
    database::CloseConnection(m_diagnostics, m_connection);
}

const DatabaseExport::Built& DatabaseExport::StatementFor(const core::TMonitorRecord& settings,
                                                          std::size_t valueCount) {
    // The statement depends on the type, the table, the mapping and how many values a line has.
    std::string key = std::to_string(settings.DBType);
    key += '\n';
    key += settings.DBTable.View();
    key += '\n';
    key += settings.FieldMap.View();
    if (key != m_builtFor) {
        m_builtFor = key;
        m_built.clear();
    }
    auto found = m_built.find(valueCount);
    if (found != m_built.end()) {
        return found->second;
    }
    const int type = settings.DBType;
    const StatementLines lines{m_statements.Statement(type, 2), m_statements.Statement(type, 3),
                               m_statements.Statement(type, 4), m_statements.Statement(type, 5),
                               m_statements.Statement(type, 6)};
    Built built;
    built.Error = BuildMonitorStatement(lines, settings.DBTable.View(), settings.FieldMap.View(),
                                        valueCount, built.Statement);
    return m_built.emplace(valueCount, std::move(built)).first->second;
}

ExportResult DatabaseExport::WriteRun(const core::TMonitorRecord& settings, const LineBatch& lines,
                                      std::size_t first, std::size_t end,
                                      const MonitorStatement& statement) {
    // Each line's parameters: a value the template takes as it stands is bound straight from
    // the batch; one the template dresses (text around it in its literal, a width) or that the
    // database could not keep as text is made here, kept alive while the statement runs.
    const int type = settings.DBType;
    std::deque<std::string> made;
    std::vector<database::InsertRow> rows(end - first);
    for (std::size_t i = first; i < end; ++i) {
        const auto values = lines.Values(i);
        database::InsertRow& row = rows[i - first];
        row.Sql = statement.Sql;
        row.Params.reserve(statement.Values.size());
        for (std::size_t m = 0; m < statement.Values.size(); ++m) {
            const BoundValue& bound = statement.Values[m];
            const bool plain = bound.Prefix.empty() && bound.Suffix.empty() && bound.Width == 0 &&
                               bound.Precision < 0;
            std::string_view text =
                plain ? (bound.Field < values.size() ? values[bound.Field] : std::string_view())
                      : std::string_view(made.emplace_back(statement.BoundText(m, values)));
            if (database::NeedsEscape(type, text)) {
                text = made.emplace_back(database::EscapeForStorage(text, type));
            }
            row.Params.push_back({text, false});
        }
    }
    // A refused line stops the file there, as it would have line by line; the lines before it
    // stay stored.
    const database::InsertOutcome outcome = database::InsertBatch(
        *m_connection, m_prepared, rows,
        {.MultiRow = database::TakesMultiRowInsert(type) && type != kMariaDb,
         .StopAtRejected = true},
        [&](std::size_t r, const database::OdbcError& error) {
            m_diagnostics.LogError("#E-Exception DBExecute Error: " + error.Text + ", " +
                                   statement.LoggedText(lines.Values(first + r)));
        });
    const std::size_t settled = first + outcome.Stored;
    if (outcome.ConnectionLost) {
        m_diagnostics.LogError("#E-Exception DBExecute Error: " + outcome.LostError + ", " +
                               statement.LoggedText(lines.Values(settled)));
        m_prepared.Clear();
        database::CloseConnection(m_diagnostics, m_connection);
        return {settled, Status::Error(kExecuteError)};
    }
    if (outcome.Rejected > 0) {
        return {settled, Status::Error(kExecuteError)};
    }
    return {end, {}};
}

ExportResult DatabaseExport::Export(const ExportTarget& target, const LineBatch& lines) {
    const core::TMonitorRecord& settings = target.Settings;
    const std::string identity = database::ConnectionString(
        settings.DBODBCDSN.View(), settings.DBUser.View(), settings.DBPass.View());
    if (m_connection && identity != m_identity) {
        // The monitor now names another database.
        m_prepared.Clear();
        database::CloseConnection(m_diagnostics, m_connection);
    }
    if (!m_connection) {
        std::string error =
            database::OpenConnection(m_diagnostics, m_connection, settings.DBODBCDSN.View(),
                                     settings.DBUser.View(), settings.DBPass.View());
        if (!error.empty()) {
            return {0, Status::Error(error)};
        }
        m_identity = identity;
    }
    // Runs of lines that share one statement (the same number of values) go in transactions.
    std::size_t i = 0;
    while (i < lines.Count()) {
        const auto values = lines.Values(i);
        if (AllValuesEmpty(values)) {
            ++i;  // inserts nothing and counts as exported
            continue;
        }
        const Built& built = StatementFor(settings, values.size());
        if (!built.Error.empty()) {
            // A mapping or template that cannot work: the file waits until it is corrected,
            // and the lines before stay stored.
            return {i, Status::Error(built.Error)};
        }
        std::size_t end = i + 1;
        while (end < lines.Count() && end - i < kTransactionRows &&
               lines.Values(end).size() == values.size() && !AllValuesEmpty(lines.Values(end))) {
            ++end;
        }
        ExportResult result = WriteRun(settings, lines, i, end, built.Statement);
        if (!result.Ok()) {
            return result;
        }
        i = end;
    }
    return {lines.Count(), {}};
}

}  // namespace corvane::monitoring
