/*
 * Answers the editors' database questions through the functions of the database layer, whose error
 * strings (empty for success) become a Status or a Result. The lookups and the trial connection
 * take their login with the call and leave no connection behind in this object. The test holds one
 * connection from its first step to its last and judges each delete or insert by the number of
 * rows a select finds afterwards. Every change of its report goes to the progress callback before
 * the next step begins, and the same report is returned at the end.
 */
#include "runtime/DatabaseTools.h"

#include <optional>

#include "database/Connections.h"

namespace corvane::runtime {

std::vector<std::string> LocalDatabaseTools::DataSources() {
    return database::DataSourceList();
}

// An empty error string means success, so a data source without tables gives an empty list, not an
// error. Names gathered before a failure are dropped.
Result<std::vector<std::string>> LocalDatabaseTools::Tables(const DatabaseLogin& login) {
    std::vector<std::string> names;
    std::string error =
        database::GetTableList(m_diagnostics, login.DataSource, login.User, login.Password, names);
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
    // Reached only after a successful open; a failed one has returned above without a close.
    database::CloseConnection(m_diagnostics, handle);
    return Status::Ok();
}

DatabaseTestReport LocalDatabaseTools::RunTest(int databaseType, const DatabaseLogin& login,
                                               const DatabaseTestProgress& progress) {
    DatabaseTestReport report;
    const auto tell = [&] {
        if (progress) {
            progress(report);
        }
    };
    // Steps count from 1 and the array from 0: mark(3, ...) writes Steps[2]. The step is not range
    // checked, so it must lie between 1 and kDatabaseTestSteps.
    const auto mark = [&](int step, TestStepState state) {
        report.Steps[static_cast<std::size_t>(step - 1)] = state;
        tell();
    };
    const auto say = [&](std::string status) {
        report.Status = std::move(status);
        tell();
    };

    const std::string& selectTest = m_statements.Statement(databaseType, 7);
    const std::string& deleteTest = m_statements.Statement(databaseType, 8);
    const std::string& insertTest = m_statements.Statement(databaseType, 9);
    // All three statements are checked before connecting, so a test that could not be completed
    // deletes nothing.
    if (selectTest.empty() || deleteTest.empty() || insertTest.empty()) {
        const std::string_view file = database::StatementFileName(databaseType);
        say(file.empty() ? "The database type " + std::to_string(databaseType) +
                               " has no statement file; the test cannot run."
                         : "The statement file " + std::string(file) +
                               " in the data directory lacks the TEST statements (lines 7 to "
                               "9); the test cannot run.");
        mark(1, TestStepState::Failed);
        return report;
    }

    database::ConnectionHandle handle;
    if (std::string error = database::OpenConnection(m_diagnostics, handle, login.DataSource,
                                                     login.User, login.Password);
        !error.empty()) {
        say(std::move(error));
        mark(1, TestStepState::Failed);
        return report;
    }
    mark(1, TestStepState::Succeeded);
    say(kTestConnectedText);

    // The number of TEST records, or nothing after failing the step with the database's
    // message (and closing the connection): a query that cannot run ends the test here.
    const auto countTest = [&](int step) -> std::optional<std::size_t> {
        database::QueryResult result;
        // Query yields an error object on failure and nothing on success, so a select that finds
        // no rows still counts as a success with 0.
        if (auto error = handle->Query(selectTest, result)) {
            m_diagnostics.LogError("#E-Exception DBQuery2 Error: " + error->Text + ", " +
                                   selectTest);
            database::CloseConnection(m_diagnostics, handle);
            mark(step, TestStepState::Failed);
            say(kTestQueryFailedText + error->Text);
            return std::nullopt;
        }
        return result.Rows.size();
    };
    const auto failStep = [&](int step, const char* status) {
        database::CloseConnection(m_diagnostics, handle);
        mark(step, TestStepState::Failed);
        say(status);
    };

    database::ExecuteOn(m_diagnostics, handle, deleteTest);  // a failure shows in the count
    // The rows still found decide the step: 0 passes, while 2 left over fail it, whatever the
    // delete reported.
    std::optional<std::size_t> count = countTest(2);
    if (!count) {
        return report;
    }
    if (*count > 0) {
        failStep(2, kTestClearFailedText);
        return report;
    }
    mark(2, TestStepState::Succeeded);

    database::ExecuteOn(m_diagnostics, handle, insertTest);
    count = countTest(3);
    if (!count) {
        return report;
    }
    // Step 2 ended with 0 rows, so finding at least one here shows that the insert took effect.
    // The exact number does not matter.
    if (*count == 0) {
        failStep(3, kTestInsertFailedText);
        return report;
    }
    mark(3, TestStepState::Succeeded);
    // Clears the connection message, which would otherwise stay in the report during the following
    // steps.
    say("");

    database::ExecuteOn(m_diagnostics, handle, deleteTest);
    count = countTest(4);
    if (!count) {
        return report;
    }
    // The same condition as in step 2: the select must find nothing again.
    if (*count > 0) {
        failStep(4, kTestDeleteFailedText);
        return report;
    }
    mark(4, TestStepState::Succeeded);
    say("");
    mark(5, TestStepState::Succeeded);
    say(kTestDisconnectedText);
    database::CloseConnection(m_diagnostics, handle);
    return report;
}

}  // namespace corvane::runtime
