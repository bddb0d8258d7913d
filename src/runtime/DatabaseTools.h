// What the editors ask of the databases: the data source names, a data source's tables and a
// table's columns for the pick menus, a trial connection and the database test. Only values
// cross it, so that a front end attached to a service can offer the same over a socket.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "database/Statements.h"
#include "platform/Status.h"

namespace corvane::runtime {

// A data source and the credentials to open it with.
struct DatabaseLogin {
    std::string DataSource;
    std::string User;
    std::string Password;
};

// The database test: five steps (connect, delete old TEST records, insert one, delete it,
// disconnect), each not done, succeeded or failed, and the status text of the moment.
enum class TestStepState { NotDone, Succeeded, Failed };
inline constexpr int kDatabaseTestSteps = 5;

struct DatabaseTestReport {
    std::array<TestStepState, kDatabaseTestSteps> Steps{};
    std::string Status;
    bool operator==(const DatabaseTestReport&) const = default;
};

// Told after every change of a step or of the status, with the report so far.
using DatabaseTestProgress = std::function<void(const DatabaseTestReport&)>;

inline constexpr const char* kTestConnectedText = "Database connection succeeded.";
inline constexpr const char* kTestDisconnectedText = "Disconnected.";
inline constexpr const char* kTestClearFailedText =
    "Corvane was unable to clear all TEST records from the DATABASE, please ensure the user "
    "assigned has DELETE permission to the SystemLog table.";
inline constexpr const char* kTestInsertFailedText =
    "Corvane was unable to insert a TEST record into the DATABASE, please ensure the user "
    "assigned has INSERT permission to the SystemLog table.";
inline constexpr const char* kTestDeleteFailedText =
    "Corvane was unable to Delete the TEST record from the DATABASE, please ensure the user "
    "assigned has DELETE permission to the SystemLog table.";
// Followed by the database's message.
inline constexpr const char* kTestQueryFailedText =
    "Corvane was unable to read the TEST records from the DATABASE: ";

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
    // Runs the database test with the TEST statements (lines 7 to 9) of the statement file of
    // databaseType (a rule's DBType), telling progress of every change; the result is the last
    // report. The database changes only by the TEST records inserted and deleted. A failed
    // step ends the test with the connection closed. Runs on the calling thread, any thread;
    // progress is called there.
    virtual DatabaseTestReport RunTest(int databaseType, const DatabaseLogin& login,
                                       const DatabaseTestProgress& progress) = 0;
};

// The databases as this process reaches them through its driver manager.
class LocalDatabaseTools final : public DatabaseTools {
  public:
    // diagnostics and statements outlive this object.
    LocalDatabaseTools(core::Diagnostics& diagnostics, const database::StatementTable& statements)
        : m_diagnostics(diagnostics), m_statements(statements) {}

    std::vector<std::string> DataSources() override;
    Result<std::vector<std::string>> Tables(const DatabaseLogin& login) override;
    Result<std::vector<std::string>> Columns(const DatabaseLogin& login,
                                             const std::string& table) override;
    Status TryConnection(const DatabaseLogin& login) override;
    DatabaseTestReport RunTest(int databaseType, const DatabaseLogin& login,
                               const DatabaseTestProgress& progress) override;

  private:
    core::Diagnostics& m_diagnostics;
    const database::StatementTable& m_statements;
};

}  // namespace corvane::runtime
