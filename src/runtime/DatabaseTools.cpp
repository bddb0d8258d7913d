#include "runtime/DatabaseTools.h"

#include "database/Connections.h"

namespace corvane::runtime {

std::vector<std::string> LocalDatabaseTools::DataSources() {
    return database::DataSourceList();
}

Result<std::vector<std::string>> LocalDatabaseTools::Tables(const DatabaseLogin& login) {
    std::vector<std::string> names;
    std::string error = database::GetTableList(m_diagnostics, login.DataSource, login.User,
                                               login.Password, names);
    if (!error.empty()) {
        return Status::Error(std::move(error));
    }
    return names;
}

Result<std::vector<std::string>> LocalDatabaseTools::Columns(const DatabaseLogin& login,
                                                             const std::string& table) {
    std::vector<std::string> names;
    std::string error = database::GetFieldList(m_diagnostics, login.DataSource, login.User,
                                               login.Password, table, names);
    if (!error.empty()) {
        return Status::Error(std::move(error));
    }
    return names;
}

Status LocalDatabaseTools::TryConnection(const DatabaseLogin& login) {
    database::ConnectionHandle handle;
    std::string error = database::OpenConnection(m_diagnostics, handle, login.DataSource,
                                                 login.User, login.Password);
    if (!error.empty()) {
        return Status::Error(std::move(error));
    }
    database::CloseConnection(m_diagnostics, handle);
    return Status::Ok();
}

}  // namespace corvane::runtime
