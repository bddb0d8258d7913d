// What the editors ask of the databases: the data source names, a data source's tables and a
// table's columns for the pick menus, and a trial connection. Only values cross it, so that a
// front end attached to a service can offer the same over a socket.
#pragma once

#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Status.h"

namespace corvane::runtime {

// A data source and the credentials to open it with.
struct DatabaseLogin {
    std::string DataSource;
    std::string User;
    std::string Password;
};

class DatabaseTools {
  public:
    virtual ~DatabaseTools() = default;

    // The driver manager's data source names, user and system, sorted, as the manager gives
    // them (a menu that shows them may remove "&").
    virtual std::vector<std::string> DataSources() = 0;
    // The tables of the data source, or the error text ("DBConnect Error [...]" and the like),
    // which also goes to the error log.
    virtual Result<std::vector<std::string>> Tables(const DatabaseLogin& login) = 0;
    // The columns of a table of the data source, or the error text.
    virtual Result<std::vector<std::string>> Columns(const DatabaseLogin& login,
                                                     const std::string& table) = 0;
    // Opens a connection with the login and closes it again; the error is the connection's
    // error text.
    virtual Status TryConnection(const DatabaseLogin& login) = 0;
};

// The databases as this process reaches them through its driver manager.
class LocalDatabaseTools final : public DatabaseTools {
  public:
    // diagnostics outlives this object.
    explicit LocalDatabaseTools(core::Diagnostics& diagnostics) : m_diagnostics(diagnostics) {}

    std::vector<std::string> DataSources() override;
    Result<std::vector<std::string>> Tables(const DatabaseLogin& login) override;
    Result<std::vector<std::string>> Columns(const DatabaseLogin& login,
                                             const std::string& table) override;
    Status TryConnection(const DatabaseLogin& login) override;

  private:
    core::Diagnostics& m_diagnostics;
};

}  // namespace corvane::runtime
