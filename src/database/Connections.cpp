/*
 * Wraps ODBC connections in operations that turn a driver error into a log entry and a plain
 * result. A handle is filled only once its connection has opened fully, including the session
 * setting that MySQL and MariaDB need, so the other operations test just whether the handle is
 * empty. The table and column lists open a connection of their own, use it once and close it
 * again, whatever the outcome.
 */
#include "database/Connections.h"

#include <sql.h>
#include <sqlext.h>

#include <new>

#include "core/Text.h"

namespace corvane::database {

std::string_view ConnectAttributes(int databaseType) {
    // psqlODBC's rollback level 1: a failed statement aborts the transaction, which the row
    // writer rolls back and retries row by row; level 2 (its default) sends a SAVEPOINT and a
    // RELEASE around every statement after the first of a transaction.
    return databaseType == 4 ? std::string_view("Protocol=7.4-1;") : std::string_view();
}

Status OpenDatabase(OdbcConnection& connection, std::string_view dataSource, std::string_view user,
                    std::string_view password, int databaseType) {
    if (auto error =
            connection.Connect(dataSource, user, password, ConnectAttributes(databaseType))) {
        return Status::Error(error->Text);
    }
    // The driver names its server without a round trip; other servers never see a query they
    // do not know (PostgreSQL would log an error for each connection).
    const std::string dbms = core::AsciiLower(connection.DbmsName());
    // The name was put in lower case above, so the server's own spelling does not matter. Both
    // names are looked for because either one can stand in the driver's answer.
    if (dbms.find("mysql") != std::string::npos || dbms.find("mariadb") != std::string::npos) {
        if (auto error = connection.ExecuteDirect(
                "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')")) {
            // Quote doubling is not safe without it: the connection is not used.
            connection.Close();
            return Status::Error(error->Text);
        }
    }
    return Status::Ok();
}

// Builds the connection in a local pointer and moves it into the handle only after OpenDatabase
// succeeds, so a half-opened connection never reaches the caller. No database type is passed on,
// which leaves it at -1 and the extra driver attributes empty. Running out of memory is reported
// like a refused connection.
std::string OpenConnection(core::Diagnostics& diagnostics, ConnectionHandle& handle,
                           std::string_view dataSource, std::string_view user,
                           std::string_view password) {
    if (handle) {
        return {};
    }
    std::string text;
    try {
        auto connection = std::make_unique<OdbcConnection>();
        if (Status opened = OpenDatabase(*connection, dataSource, user, password); !opened) {
            text = "DBConnect Error [" + opened.Message() + "]";
        } else {
            handle = std::move(connection);
            return {};
        }
    } catch (const std::bad_alloc&) {
        text = "DBConnect Error [out of memory]";
    }
    handle.reset();
    diagnostics.LogError(text);
    return text;
}

void CloseConnection(core::Diagnostics& diagnostics, ConnectionHandle& handle) {
    if (!handle) {
        return;
    }
    // A failed close is only logged. The handle is emptied either way, so the next OpenConnection
    // starts afresh instead of taking the old connection as usable.
    if (auto error = handle->Close()) {
        diagnostics.LogError("#E-Exception DBClose Error: " + error->Text);
    }
    handle.reset();
}

int ExecuteOn(core::Diagnostics& diagnostics, ConnectionHandle& handle,
              std::string_view statement) {
    // An empty handle gives -1 without a log entry; only a statement that was really tried is
    // logged, together with its text.
    if (!handle) {
        return -1;
    }
    if (auto error = handle->ExecuteDirect(statement)) {
        std::string text = "#E-Exception DBExecute Error: " + error->Text + ", ";
        text.append(statement);
        diagnostics.LogError(text);
        return -1;
    }
    return 0;
}

bool OpenQuery(core::Diagnostics& diagnostics, ConnectionHandle& handle, std::string_view statement,
               QueryResult& result) {
    // Cleared before the handle is tested and again after a failure, so the caller never sees rows
    // of an earlier query or part of a failed one.
    result = {};
    if (!handle) {
        return false;
    }
    if (auto error = handle->Query(statement, result)) {
        std::string text = "#E-Exception DBQuery2 Error: " + error->Text + ", ";
        text.append(statement);
        diagnostics.LogError(text);
        result = {};
        return false;
    }
    return true;
}

namespace {

// Runs list on a connection made just for it. An open failure comes back as it is, since
// OpenConnection has already logged it; failure is the wording for errors after that.
template <class List>
std::string ListOf(core::Diagnostics& diagnostics, std::string_view dataSource,
                   std::string_view user, std::string_view password, std::string_view failure,
                   List list) {
    ConnectionHandle handle;
    std::string error = OpenConnection(diagnostics, handle, dataSource, user, password);
    if (!error.empty()) {
        return error;
    }
    std::optional<OdbcError> listError = list(*handle);
    // The connection is closed even when listing failed. The listing error takes precedence, and a
    // close error is reported only when the listing itself went well.
    std::optional<OdbcError> closeError = handle->Close();
    handle.reset();
    if (!listError) {
        listError = closeError;
    }
    if (!listError) {
        return {};
    }
    std::string text(failure);
    text += " [" + listError->Text + "]";
    diagnostics.LogError(text);
    return text;
}

}  // namespace

std::string GetTableList(core::Diagnostics& diagnostics, std::string_view dataSource,
                         std::string_view user, std::string_view password,
                         std::vector<std::string>& names) {
    names.clear();
    return ListOf(diagnostics, dataSource, user, password,
                  "Exception while trying to get DBGetTableList",
                  [&](OdbcConnection& connection) { return connection.Tables(names); });
}

std::string GetFieldList(core::Diagnostics& diagnostics, std::string_view dataSource,
                         std::string_view user, std::string_view password, std::string_view table,
                         std::vector<std::string>& names) {
    names.clear();
    return ListOf(diagnostics, dataSource, user, password,
                  "Exception while trying to get DBGetFieldList",
                  [&](OdbcConnection& connection) { return connection.Columns(table, names); });
}

std::vector<std::string> DataSourceList() {
    std::vector<std::string> names;
    DataSourceNames(names);
    return names;
}

}  // namespace corvane::database
