/*
 * Prepares a database for each test and reads back what was stored, going around the writer under
 * test. PrepareBackend registers the data source, starting a server first where the type has one,
 * and then rebuilds SystemLog from the shipped script; the other helpers count on that having
 * succeeded. Each helper opens a short-lived ODBC connection of its own, except OpenConnections,
 * which asks the server directly so that it adds no ODBC connection to the count.
 */
#include "DatabaseTestSupport.h"

#include <fstream>
#include <sstream>

namespace corvane::database::test {

namespace {

// The array follows the DBType numbers, so 3 gives SQLITE.SQL and 4 gives POSTGRESQL.SQL. type
// must lie within 0 to 4.
std::string Schema(int type) {
    const char* names[] = {"MSACCESS.SQL", "SQLSERVER.SQL", "MYSQL.SQL", "SQLITE.SQL",
                           "POSTGRESQL.SQL"};
    return corvane::test::ReadFile(std::string(CORVANE_SHIPPED_DATA) + names[type]);
}

std::string SqlitePath() {
    return corvane::test::OdbcSandbox::Instance().Dir() + "corvane.sqlite";
}

}  // namespace

corvane::test::DatabaseServer* ServerOf(const Backend& backend) {
    if (backend.DBType == 2) {
        return &corvane::test::MariaDb();
    }
    if (backend.DBType == 4) {
        return &corvane::test::Postgres();
    }
    return nullptr;
}

// Open and ExecuteDirect return an error object on failure and an empty optional on success, so
// the first failure supplies the text.
std::string RunSql(const Backend& backend, const std::string& sql) {
    OdbcConnection connection;
    if (auto error = connection.Open(ConnectionString(backend.DataSource, "", ""))) {
        return error->Text;
    }
    if (auto error = connection.ExecuteDirect(sql)) {
        return error->Text;
    }
    return {};
}

bool PrepareBackend(const Backend& backend, std::string& why) {
    auto& sandbox = corvane::test::OdbcSandbox::Instance();
    corvane::test::DatabaseServer* server = ServerOf(backend);
    if (server == nullptr) {
        sandbox.AddSqlite(backend.DataSource, SqlitePath());
    } else {
        if (!server->Start()) {
            why = server->Why();
            return false;
        }
        sandbox.AddDataSource(backend.DataSource, server->DataSourceBody());
    }
    // The view goes first because PostgreSQL refuses to drop a table that a view still reads. Its
    // result is ignored, while a failure to drop the table stops the preparation.
    RunSql(backend, "DROP VIEW IF EXISTS RecentLog");
    std::string error = RunSql(backend, "DROP TABLE IF EXISTS SystemLog");
    if (error.empty()) {
        error = RunSql(backend, Schema(backend.DBType));
    }
    if (!error.empty()) {
        ADD_FAILURE() << "could not make SystemLog on " << backend.Name << ": " << error;
        why = "no SystemLog";
        return false;
    }
    return true;
}

std::vector<std::vector<std::string>> SystemLogRows(const Backend& backend) {
    std::vector<std::vector<std::string>> rows;
    OdbcConnection connection;
    if (connection.Open(ConnectionString(backend.DataSource, "", ""))) {
        ADD_FAILURE() << "cannot read " << backend.Name;
        return rows;
    }
    QueryResult result;
    if (auto error = connection.Query("SELECT MsgDate, Peer, MsgText, MsgHost, Severity, "
                                      "Facility, Priority FROM SystemLog ORDER BY ID",
                                      result)) {
        ADD_FAILURE() << error->Text;
        return rows;
    }
    for (const Row& row : result.Rows) {
        std::vector<std::string> values;
        for (const auto& value : row) {
            values.push_back(value.value_or("<NULL>"));
        }
        rows.push_back(std::move(values));
    }
    return rows;
}

// Gives -1 when the count cannot be read, which no real count can equal, so a test expecting 0
// rows does not pass on a broken connection.
long long SystemLogCount(const Backend& backend) {
    OdbcConnection connection;
    if (connection.Open(ConnectionString(backend.DataSource, "", ""))) {
        return -1;
    }
    QueryResult result;
    if (connection.Query("SELECT COUNT(*) FROM SystemLog", result) || result.Rows.empty() ||
        !result.Rows[0][0]) {
        return -1;
    }
    return std::stoll(*result.Rows[0][0]);
}

int OpenConnections(const Backend& backend) {
    corvane::test::DatabaseServer* server = ServerOf(backend);
    if (server == nullptr) {
        return -1;
    }
    bool ok = false;
    const std::string out =
        backend.DBType == 2
            ? server->Sql(
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
                  "'corvane';",
                  &ok)
            : server->Sql("SELECT COUNT(*) FROM pg_stat_activity WHERE usename = 'corvane';", &ok);
    // std::stoi stops at the first character after the digits, so a line end after the number does
    // no harm.
    return ok ? std::stoi(out) : -1;
}

}  // namespace corvane::database::test
