/*
 * Makes sure a local SQLite data source exists and has its tables. It first asks the driver
 * manager whether the name is known, registers it for the user if not, and then runs the schema
 * script over an ordinary connection. The configuration mode of the ODBC installer library is
 * shared state: it is narrowed to the user's entries for writing and widened again afterwards.
 * Once the data source is registered, later trouble with the tables is logged but no longer
 * changes the result.
 */
#include "database/DefaultDataSource.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "database/Connections.h"
#include "database/Statements.h"
#include "platform/FileIo.h"

namespace corvane::database {

namespace {

// A schema script makes a table or two: a file beyond this is not one.
constexpr std::size_t kMaxSchemaFileBytes = 1024 * 1024;

constexpr const char* kDriverName = "SQLite3";
constexpr const char* kDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string InstallerError() {
    DWORD code = 0;
    char text[512] = {};
    WORD length = 0;
    // Asks for the first entry of the installer's error list. Any answer other than SQL_SUCCESS
    // gives the fixed text.
    if (SQLInstallerError(1, &code, text, sizeof text, &length) == SQL_SUCCESS) {
        return text;
    }
    return "unknown reason";
}

// The driver named as the driver manager knows it, or its library path, or empty.
std::string SqliteDriver() {
    // The driver manager returns the names one after another, each ended by a zero byte, with an
    // empty name at the end of the list. The loop steps from name to name by length plus one.
    char drivers[4096] = {};
    WORD length = 0;
    if (SQLGetInstalledDrivers(drivers, sizeof drivers, &length)) {
        for (const char* name = drivers; *name != '\0'; name += std::strlen(name) + 1) {
            if (std::string_view(name) == kDriverName) {
                return kDriverName;
            }
        }
    }
    return Exists(kDriverPath) ? kDriverPath : "";
}

std::string ConfiguredDatabase() {
    char value[1024] = {};
    // Both user and system entries are searched. A missing entry gives the empty default, which
    // cannot equal the database path.
    SQLSetConfigMode(ODBC_BOTH_DSN);
    SQLGetPrivateProfileString(kDefaultDataSource, "Database", "", value, sizeof value, "odbc.ini");
    return value;
}

}  // namespace

std::string SchemaFileName(int type) {
    std::string_view statements = StatementFileName(type);
    // An empty name must be caught here: size() - 3 would wrap, and the result would be ".SQL"
    // instead of nothing.
    if (statements.empty()) {
        return {};
    }
    return std::string(statements.substr(0, statements.size() - 3)) + ".SQL";
}

bool EnsureDefaultDataSource(const std::string& dataDir, core::Diagnostics& diagnostics) {
    const std::string databasePath = dataDir + kDefaultDatabaseFile;
    std::vector<std::string> names;
    DataSourceNames(names);
    const bool known = std::find(names.begin(), names.end(), kDefaultDataSource) != names.end();
    // A known data source needs work only if it points at our database path and that file is
    // missing. In that case registration is skipped and only the schema script runs.
    if (known) {
        // Someone else's "Corvane" is left alone; ours gets its tables back if its file went.
        if (ConfiguredDatabase() != databasePath || Exists(databasePath)) {
            return true;
        }
    } else {
        const std::string driver = SqliteDriver();
        if (driver.empty()) {
            diagnostics.LogError(
                "The data source \"Corvane\" was not set up: the SQLite ODBC driver "
                "(libsqlite3odbc.so) is not installed");
            return false;
        }
        SQLSetConfigMode(ODBC_USER_DSN);
        // The chain stops at the first entry that fails, and the mode is set back before the
        // failure is reported.
        const bool written =
            SQLWritePrivateProfileString(kDefaultDataSource, "Driver", driver.c_str(),
                                         "odbc.ini") &&
            SQLWritePrivateProfileString(kDefaultDataSource, "Description",
                                         "Corvane's own database", "odbc.ini") &&
            SQLWritePrivateProfileString(kDefaultDataSource, "Database", databasePath.c_str(),
                                         "odbc.ini") &&
            SQLWritePrivateProfileString(kDefaultDataSource, "Timeout", "5000", "odbc.ini");
        SQLSetConfigMode(ODBC_BOTH_DSN);
        if (!written) {
            diagnostics.LogError("The data source \"Corvane\" could not be written [" +
                                 InstallerError() + "]");
            return false;
        }
    }
    const std::string schemaPath = dataDir + SchemaFileName(3);
    std::string script;
    // A script that cannot be read still returns true, because the data source itself is
    // registered by now. A missing file gets a wording of its own.
    if (const int error = platform::ReadRegularFile(schemaPath, kMaxSchemaFileBytes, script);
        error != 0) {
        diagnostics.LogError(
            "The tables of the data source \"Corvane\" were not made: " +
            (error == ENOENT ? schemaPath + " is missing"
                             : platform::ReadFailureText(schemaPath, error, kMaxSchemaFileBytes)));
        return true;
    }
    ConnectionHandle handle;
    // OpenConnection has logged its failure already, so nothing is added here.
    if (!OpenConnection(diagnostics, handle, kDefaultDataSource, "", "").empty()) {
        return true;
    }
    // The SQLite driver runs every statement of a script given at once.
    ExecuteOn(diagnostics, handle, script);
    CloseConnection(diagnostics, handle);
    return true;
}

}  // namespace corvane::database
