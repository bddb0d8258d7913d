// The database test of the editors, run through the runtime's database tools against the real
// drivers and servers with the shipped statement files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "database/Statements.h"
#include "runtime/DatabaseTools.h"
#include "support/DiagnosticsFixture.h"

namespace corvane::runtime {
namespace {

using database::test::Backend;
using State = TestStepState;

// The short names let a row of five step states fit on one line, so the expected reports below
// read as a table.
constexpr State kNone = State::NotDone;
constexpr State kOk = State::Succeeded;
constexpr State kFail = State::Failed;

// A left-over row whose MsgHost is 'TEST', put in before a run so that the clearing delete has
// something to remove.
const char* const kInsertTest =
    "INSERT INTO SystemLog (MsgDate, Peer, MsgText, MsgHost, Severity, Facility, Priority) "
    "VALUES ('', '127.0.0.1', 'Corvane TEST record', 'TEST', 'Informational', 'UserLevel', 14)";

// Runs its tests once per backend. The statement table is filled in SetUp, after tools was built
// with it, so tools has to work on this table itself and not on a copy taken at construction.
class DatabaseTestRun : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::string why;
        if (!database::test::PrepareBackend(GetParam(), why)) {
            // GTEST_SKIP returns from this function at once, and GoogleTest then leaves out the
            // test body, so a machine without this driver or server reports a skip instead of a
            // failure.
            GTEST_SKIP() << GetParam().Name << " is not available here: " << why;
        }
        ASSERT_TRUE(statements.LoadStatements(CORVANE_SHIPPED_DATA).empty());
    }
    // Runs the test, keeping every report it told.
    DatabaseTestReport Run(int type, const DatabaseLogin& login) {
        return tools.RunTest(type, login,
                             [this](const DatabaseTestReport& report) { told.push_back(report); });
    }
    // The name holds a fixed day, so the lookup depends on the fixture's diagnostics writing under
    // 31 January 2024 and not under the real date.
    std::string ErrorLog() { return corvane::test::ReadFile(dir.File("ERR20240131.LOG")); }

    // The order of these members matters: fixture needs dir, and tools needs fixture and
    // statements. Destruction runs the other way round, so the directory goes last.
    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
    database::StatementTable statements;
    LocalDatabaseTools tools{fixture.diagnostics, statements};
    std::vector<DatabaseTestReport> told;
};

TEST_P(DatabaseTestRun, ASuccessfulTestShowsEveryStepInOrderAndLeavesNoTestRecord) {
    // An old TEST record is cleared by the first delete.
    ASSERT_EQ(database::test::RunSql(GetParam(), kInsertTest), "");
    const DatabaseTestReport report = Run(GetParam().DBType, {GetParam().DataSource, "", ""});

    // The whole sequence is compared, so a missing, extra or reordered report fails the test. The
    // sixth and seventh entries are equal: a report is expected there although nothing visible
    // changed. The connected text stays until the fifth report clears it, and the disconnected
    // text comes last.
    const std::vector<DatabaseTestReport> expected = {
        {{kOk, kNone, kNone, kNone, kNone}, ""},
        {{kOk, kNone, kNone, kNone, kNone}, kTestConnectedText},
        {{kOk, kOk, kNone, kNone, kNone}, kTestConnectedText},
        {{kOk, kOk, kOk, kNone, kNone}, kTestConnectedText},
        {{kOk, kOk, kOk, kNone, kNone}, ""},
        {{kOk, kOk, kOk, kOk, kNone}, ""},
        {{kOk, kOk, kOk, kOk, kNone}, ""},
        {{kOk, kOk, kOk, kOk, kOk}, ""},
        {{kOk, kOk, kOk, kOk, kOk}, kTestDisconnectedText},
    };
    EXPECT_EQ(told, expected);
    EXPECT_EQ(report, expected.back());
    // Zero rows means that both the old record put in above and the one the run inserted itself
    // are gone.
    EXPECT_EQ(database::test::SystemLogCount(GetParam()), 0);
    // Comparing "> 0" with false lets a negative count pass as well as zero.
    EXPECT_EQ(database::test::OpenConnections(GetParam()) > 0, false);
}

// The TEST query has no table to read: the step fails with the database's message instead of
// ending the test with an error nobody handles, and the connection is closed.
TEST_P(DatabaseTestRun, AQueryThatCannotRunFailsItsStepWithTheDatabasesMessage) {
    // The connection still works without the table, so the failure moves to the second step. The
    // drop is not undone here; tests that run later need PrepareBackend to provide the table
    // again.
    ASSERT_EQ(database::test::RunSql(GetParam(), "DROP TABLE SystemLog"), "");
    const DatabaseTestReport report = Run(GetParam().DBType, {GetParam().DataSource, "", ""});
    // A failed step ends the run: the steps after it stay NotDone instead of being marked as
    // failed too.
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kOk, kFail, kNone, kNone, kNone}));
    EXPECT_TRUE(report.Status.starts_with(kTestQueryFailedText)) << report.Status;
    // The status must be longer than the fixed text, which shows that the database's own message
    // was appended.
    EXPECT_GT(report.Status.size(), std::string(kTestQueryFailedText).size());
    EXPECT_NE(ErrorLog().find("DBQuery2 Error"), std::string::npos);
    EXPECT_EQ(database::test::OpenConnections(GetParam()) > 0, false);
}

TEST_P(DatabaseTestRun, AMissingDataSourceOrStatementFileFailsTheFirstStep) {
    DatabaseTestReport report = Run(GetParam().DBType, {"CrvNowhere", "", ""});
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kFail, kNone, kNone, kNone, kNone}));
    EXPECT_TRUE(report.Status.starts_with("DBConnect Error [")) << report.Status;

    // The data source is the good one here, so the failure comes from the type number alone.
    report = Run(7, {GetParam().DataSource, "", ""});
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kFail, kNone, kNone, kNone, kNone}));
    EXPECT_EQ(report.Status, "The database type 7 has no statement file; the test cannot run.");

    database::StatementTable empty;
    LocalDatabaseTools without(fixture.diagnostics, empty);
    // No callback is given, so this run also shows that RunTest works without a listener.
    report = without.RunTest(GetParam().DBType, {GetParam().DataSource, "", ""}, {});
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kFail, kNone, kNone, kNone, kNone}));
    EXPECT_EQ(report.Status, "The statement file " +
                                 std::string(database::StatementFileName(GetParam().DBType)) +
                                 " in the data directory lacks the TEST statements (lines 7 to "
                                 "9); the test cannot run.");
}

// The backend's name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique, which restricts what a backend may be
// called.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTestRun, ::testing::ValuesIn(database::test::Backends()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Access and SQL Server do not run here: the SQLite table stands in for theirs.
class SqliteTestLines : public DatabaseTestRun {};

// The lines the test runs for every type are plain SQL that the SQLite table takes as they
// stand.
TEST_P(SqliteTestLines, TheTestLinesOfEveryStatementFileRunTheirSteps) {
    // The type picks the statement file while the data source stays the SQLite one, so each file's
    // lines run against the same real table.
    for (int type = 0; type < database::kDatabaseTypes; ++type) {
        SCOPED_TRACE(database::StatementFileName(type));
        for (int line = 7; line <= 9; ++line) {
            EXPECT_FALSE(statements.Statement(type, line).empty()) << line;
        }
        // told keeps growing through the loop because nothing clears it; the checks use the
        // returned report, which belongs to this type alone.
        const DatabaseTestReport report = Run(type, {GetParam().DataSource, "", ""});
        EXPECT_EQ(report.Steps, (std::array<State, 5>{kOk, kOk, kOk, kOk, kOk}));
        EXPECT_EQ(report.Status, kTestDisconnectedText);
    }
}

// Relies on SQLite being the first entry of Backends(); reordering that list would run the suite
// against another database.
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteTestLines, ::testing::Values(database::test::Backends()[0]),
                         [](const auto& info) { return std::string(info.param.Name); });

// A MariaDB user that may read and insert but not delete, and a wrong password.
class MariaDbTestRights : public DatabaseTestRun {
  protected:
    void SetUp() override {
        DatabaseTestRun::SetUp();
        // The skip in the base SetUp leaves only that function. Without this check the code below
        // would go on to a server that is not available.
        if (IsSkipped()) {
            return;
        }
        bool ok = false;
        // The user is dropped first because the previous test may have left it on the server. The
        // grant lacks DELETE, which is what the delete steps run into.
        database::test::ServerOf(GetParam())
            ->Sql(
                "DROP USER IF EXISTS 'nodelete'@'localhost'; CREATE USER "
                "'nodelete'@'localhost' IDENTIFIED BY 'n0-del'; GRANT SELECT, INSERT ON "
                "corvane.* TO 'nodelete'@'localhost';",
                &ok);
        ASSERT_TRUE(ok);
    }
};

TEST_P(MariaDbTestRights, AUserWithoutDeleteRightFailsTheDeleteSteps) {
    const DatabaseLogin noDelete{GetParam().DataSource, "nodelete", "n0-del"};
    // No TEST record yet: the insert works, its delete does not.
    DatabaseTestReport report = Run(GetParam().DBType, noDelete);
    // MariaDB refuses a DELETE without the right even when no row matches. The second step can
    // therefore pass here only if no delete is sent when the query finds no TEST record.
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kOk, kOk, kOk, kFail, kNone}));
    EXPECT_EQ(report.Status, kTestDeleteFailedText);
    // Now one is left over: the first delete cannot clear it.
    report = Run(GetParam().DBType, noDelete);
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kOk, kFail, kNone, kNone, kNone}));
    EXPECT_EQ(report.Status, kTestClearFailedText);
    bool ok = false;
    // Asks the server itself, so a connection left open by either failed run would show up as a
    // count above zero.
    EXPECT_EQ(database::test::ServerOf(GetParam())
                  ->Sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = "
                        "'nodelete';",
                        &ok),
              "0\n");
    EXPECT_TRUE(ok);
}

TEST_P(MariaDbTestRights, AWrongPasswordFailsTheConnectWithTheDatabasesMessage) {
    const DatabaseTestReport report =
        Run(GetParam().DBType, {GetParam().DataSource, "corvane", "wrong-pass"});
    EXPECT_EQ(report.Steps, (std::array<State, 5>{kFail, kNone, kNone, kNone, kNone}));
    EXPECT_TRUE(report.Status.starts_with("DBConnect Error [")) << report.Status;
    EXPECT_TRUE(report.Status.ends_with("]")) << report.Status;
    // The database's message is passed on to the user and the log, but the password that was tried
    // must appear in neither.
    EXPECT_EQ(report.Status.find("wrong-pass"), std::string::npos);
    EXPECT_EQ(ErrorLog().find("wrong-pass"), std::string::npos);
}

// Relies on MariaDB being the second entry of Backends().
INSTANTIATE_TEST_SUITE_P(MariaDb, MariaDbTestRights,
                         ::testing::Values(database::test::Backends()[1]),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvane::runtime
