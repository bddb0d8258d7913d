// The three databases the tests write to, each behind one data source of the test's private
// ODBC configuration, with the shipped statement file and schema script of its type.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/Odbc.h"
#include "support/DatabaseServers.h"
#include "support/TestSupport.h"

namespace corvane::database::test {

struct Backend {
    const char* Name;  // "SQLite", "MariaDB", "PostgreSQL"
    int DBType;
    const char* DataSource;
};

inline const std::vector<Backend>& Backends() {
    static const std::vector<Backend> backends = {
        {"SQLite", 3, "CrvSqlite"}, {"MariaDB", 2, "CrvMaria"}, {"PostgreSQL", 4, "CrvPostgres"}};
    return backends;
}

// Makes the backend's data source and an empty "SystemLog" table; false (with why) when its
// server cannot run here (a failure to make the table fails the test).
bool PrepareBackend(const Backend& backend, std::string& why);
// The server behind a backend, or nullptr for SQLite.
corvane::test::DatabaseServer* ServerOf(const Backend& backend);
// Every SystemLog row in ID order: the seven value columns, NULL as "<NULL>".
std::vector<std::vector<std::string>> SystemLogRows(const Backend& backend);
long long SystemLogCount(const Backend& backend);
// Runs sql on the backend through ODBC; returns the error text, empty on success.
std::string RunSql(const Backend& backend, const std::string& sql);
// Connections the backend's server has open for user corvane (-1 when it cannot tell).
int OpenConnections(const Backend& backend);

}  // namespace corvane::database::test
