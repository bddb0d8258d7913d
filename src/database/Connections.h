// The database operations on connections whose handle the caller keeps (a monitor thread's
// own, the dialogs' short-lived ones), the table and column lists, and the data source list.
// Every operation reports its failure in the error log and through its result.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Diagnostics.h"
#include "database/Odbc.h"
#include "platform/Status.h"

namespace corvane::database {

// Empty, or an open connection.
using ConnectionHandle = std::unique_ptr<OdbcConnection>;

// Opens the connection; a handle that already holds one is taken as usable as it is. Error
// text "DBConnect Error [...]", empty on success.
std::string OpenConnection(core::Diagnostics& diagnostics, ConnectionHandle& handle,
                           std::string_view dataSource, std::string_view user,
                           std::string_view password);
// The handle is empty afterwards in every case.
void CloseConnection(core::Diagnostics& diagnostics, ConnectionHandle& handle);
// 0 when the statement ran, -1 when the handle is empty or the statement failed.
int ExecuteOn(core::Diagnostics& diagnostics, ConnectionHandle& handle, std::string_view statement);
// True when the query ran; result then holds every row.
bool OpenQuery(core::Diagnostics& diagnostics, ConnectionHandle& handle, std::string_view statement,
               QueryResult& result);

std::string GetTableList(core::Diagnostics& diagnostics, std::string_view dataSource,
                         std::string_view user, std::string_view password,
                         std::vector<std::string>& names);
std::string GetFieldList(core::Diagnostics& diagnostics, std::string_view dataSource,
                         std::string_view user, std::string_view password, std::string_view table,
                         std::vector<std::string>& names);

// The data source names of the driver manager (user and system), sorted.
std::vector<std::string> DataSourceList();

// Opens connection for a data source with the user's credentials, and makes quote doubling
// safe on MySQL and MariaDB, where a backslash would otherwise escape a quote. With the
// PostgreSQL type (4) the driver is asked to roll back a failed transaction whole rather than
// wrap each statement in a savepoint: the row writer retries rows itself. The error is the
// driver's diagnostic.
Status OpenDatabase(OdbcConnection& connection, std::string_view dataSource, std::string_view user,
                    std::string_view password, int databaseType = -1);
// The attributes OpenDatabase gives the driver for a database type ("" for most).
std::string_view ConnectAttributes(int databaseType);

}  // namespace corvane::database
