// The data source that works with no server: "Corvane", a user data source of unixODBC on the
// SQLite ODBC driver, its database file in DataDir with the "SystemLog" table made by the
// shipped schema script. Made on start-up when no data source of that name exists.
#pragma once

#include <string>

#include "core/Diagnostics.h"

namespace corvane::database {

inline constexpr const char* kDefaultDataSource = "Corvane";
inline constexpr const char* kDefaultDatabaseFile = "CORVANE.SQLITE";

// The schema script of a database type in DataDir: "SQLITE.SQL" and so on; empty above 4.
std::string SchemaFileName(int type);

// Registers "Corvane" when the driver manager knows no data source of that name and the
// SQLite ODBC driver is installed, then creates its tables from DataDir's "SQLITE.SQL" when
// its database file is new. Reports failures in the error log; returns whether "Corvane"
// exists afterwards.
bool EnsureDefaultDataSource(const std::string& dataDir, core::Diagnostics& diagnostics);

}  // namespace corvane::database
