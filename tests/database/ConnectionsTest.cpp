// Private connections, the table and column lists, the data source list and the default data
// source, against the real drivers and servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "DatabaseTestSupport.h"
#include "core/Text.h"
#include "database/Connections.h"
#include "database/DefaultDataSource.h"
#include "support/DiagnosticsFixture.h"

namespace corvane::database {
namespace {

using test::Backend;

// Runs each test once per backend and skips those that cannot be prepared on this machine. The
// diagnostics write into the test's own directory, so the error log holds just what this test
// caused. The order of the members matters: fixture is built from dir and must therefore be
// declared after it.
class ConnectionsTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::string why;
        // Skipping in SetUp also keeps the test body from running, so the tests can rely on a
        // prepared backend.
        if (!test::PrepareBackend(GetParam(), why)) {
            GTEST_SKIP() << GetParam().Name << " is not available here: " << why;
        }
    }
    // Reads as empty when nothing was logged, which the tests for clean runs compare against.
    std::string ErrorLog() { return corvane::test::ReadFile(dir.File("ERR20240131.LOG")); }

    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
};

TEST_P(ConnectionsTest, APrivateConnectionRunsStatementsAndReportsFailures) {
    ConnectionHandle handle;
    ASSERT_EQ(OpenConnection(fixture.diagnostics, handle, GetParam().DataSource, "", ""), "");
    // Kept to show that the second call leaves the same object in place. Its data source name is
    // not the one that was opened, yet the call reports success.
    OdbcConnection* open = handle.get();
    // A handle that holds a connection is taken as it is.
    EXPECT_EQ(OpenConnection(fixture.diagnostics, handle, "CrvNowhere", "", ""), "");
    EXPECT_EQ(handle.get(), open);

    // The result is 0 for success and -1 for failure, not a count of rows: this INSERT adds one
    // row and returns 0.
    EXPECT_EQ(ExecuteOn(fixture.diagnostics, handle,
                        "INSERT INTO SystemLog (MsgText, MsgHost) VALUES ('Corvane TEST record', "
                        "'TEST')"),
              0);
    QueryResult result;
    EXPECT_TRUE(OpenQuery(fixture.diagnostics, handle,
                          "SELECT MsgText FROM SystemLog WHERE MsgHost = 'TEST'", result));
    ASSERT_EQ(result.Rows.size(), 1u);
    EXPECT_EQ(result.Rows[0][0], "Corvane TEST record");

    // Two misspelt statements, numbered so that their log entries can be told apart. The callers
    // get just -1 or false; the reason goes to the log.
    EXPECT_EQ(ExecuteOn(fixture.diagnostics, handle, "SELEC 1"), -1);
    EXPECT_FALSE(OpenQuery(fixture.diagnostics, handle, "SELEC 2", result));
    const std::string log = ErrorLog();
    EXPECT_TRUE(log.starts_with("#E-Exception DBExecute Error: ")) << log;
    // The driver's own message differs between backends, so only the parts around it are compared:
    // the prefix of each call, the statement at the end, and the second entry directly after the
    // first.
    EXPECT_NE(log.find(", SELEC 1\r\n#E-Exception DBQuery2 Error: "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(", SELEC 2\r\n")) << log;

    CloseConnection(fixture.diagnostics, handle);
    EXPECT_EQ(handle, nullptr);
    // After closing, the handle is null, and a statement on it must fail with -1 instead of using
    // a connection that is gone.
    EXPECT_EQ(ExecuteOn(fixture.diagnostics, handle, "SELECT 1"), -1);
}

TEST_P(ConnectionsTest, TablesViewsAndColumnsAreListedAndNoConnectionStaysOpen) {
    // A view from an earlier run may still be on the server and would make CREATE VIEW fail.
    ASSERT_EQ(test::RunSql(GetParam(), "DROP VIEW IF EXISTS RecentLog"), "");
    ASSERT_EQ(test::RunSql(GetParam(), "CREATE VIEW RecentLog AS SELECT MsgText FROM SystemLog"),
              "");
    // Taken before the lists are read, so that a connection left open by them shows as a higher
    // count. A negative number means that the backend cannot be counted, and the comparison below
    // is left out.
    const int before = test::OpenConnections(GetParam());
    std::vector<std::string> tables;
    ASSERT_EQ(GetTableList(fixture.diagnostics, GetParam().DataSource, "", "", tables), "");
    std::vector<std::string> lower;
    for (const std::string& name : tables) {
        // PostgreSQL folds unquoted names to lower case while others keep SystemLog, so the names
        // are compared in lower case.
        lower.push_back(core::AsciiLower(name));
    }
    EXPECT_NE(std::find(lower.begin(), lower.end(), "systemlog"), lower.end());
    EXPECT_NE(std::find(lower.begin(), lower.end(), "recentlog"), lower.end());
    // The list is meant for choosing a log table, so the database's own tables must not appear in
    // it.
    for (const std::string& name : lower) {
        EXPECT_FALSE(name.starts_with("sqlite_")) << name;
        EXPECT_NE(name, "global_status");  // MariaDB's performance_schema stays out
        EXPECT_FALSE(name.starts_with("pg_")) << name;
    }
    std::vector<std::string> columns;
    // The catalog is asked for the name as it is stored, which for PostgreSQL is the folded
    // systemlog.
    ASSERT_EQ(GetFieldList(fixture.diagnostics, GetParam().DataSource, "", "",
                           GetParam().DBType == 4 ? "systemlog" : "SystemLog", columns),
              "");
    std::vector<std::string> lowerColumns;
    for (const std::string& name : columns) {
        lowerColumns.push_back(core::AsciiLower(name));
    }
    // Compares whole vectors, so the order of the columns counts as well as their names.
    EXPECT_EQ(lowerColumns, (std::vector<std::string>{"id", "msgdate", "peer", "msgtext", "msghost",
                                                      "severity", "facility", "priority"}));
    if (before >= 0) {
        // A server may end its session a moment after the client has disconnected, so the count
        // gets up to five seconds to return to its old value.
        EXPECT_TRUE(
            corvane::test::WaitFor([&] { return test::OpenConnections(GetParam()) == before; },
                                   std::chrono::milliseconds(5000)))
            << before << " before, " << test::OpenConnections(GetParam()) << " after";
    }
    EXPECT_EQ(ErrorLog(), "");
}

TEST_P(ConnectionsTest, AFailedConnectionSaysWhyAndNeverShowsThePassword) {
    ConnectionHandle handle;
    // The password holds a semicolon, which separates attributes in a connection string. Pasted in
    // unquoted it would be cut there, and the rest could turn up in a driver message.
    const std::string error =
        OpenConnection(fixture.diagnostics, handle, GetParam().DataSource, "intruder", "s3cr3t;pw");
    if (GetParam().DBType == 3) {
        // SQLite has no users: any name opens it.
        EXPECT_EQ(error, "");
        return;
    }
    // Drivers report a refused login differently, either as SQLSTATE 28000 for the login or as
    // 08001 for the connection, so both are accepted.
    EXPECT_TRUE(error.starts_with("DBConnect Error [28000 ") ||
                error.starts_with("DBConnect Error [08001 "))
        << error;
    EXPECT_EQ(handle, nullptr);
    // The log must hold exactly the returned text and one line end, so the failure is logged once
    // and in the same words.
    EXPECT_EQ(ErrorLog(), error + "\r\n");
    EXPECT_EQ(ErrorLog().find("s3cr3t"), std::string::npos);
    std::vector<std::string> tables;
    // The first 16 characters are the prefix "DBConnect Error ", which shows that the list
    // functions pass on the error of the connection they open.
    EXPECT_EQ(
        GetTableList(fixture.diagnostics, GetParam().DataSource, "intruder", "s3cr3t;pw", tables)
            .substr(0, 16),
        "DBConnect Error ");
}

// The odbc.ini body of a data source without its own credentials, and the same settings as a
// connection string.
std::string WithoutLogin(const std::string& body) {
    // Walks the body line by line and drops those that begin with "user" or "password" in any
    // case. From "Driver=X\nUser=a\nPort=1" the lines end at 9, 16 and 22, and "Driver=X\nPort=1"
    // remains.
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find('\n', pos);
        // One past the line break, so that the break is copied with its line. A last line without
        // one ends at the size of the body, which also ends the loop.
        end = end == std::string::npos ? body.size() : end + 1;
        // Lower case serves the comparison only; the line is copied in its own spelling.
        const std::string line = core::AsciiLower(body.substr(pos, end - pos));
        if (!line.starts_with("user") && !line.starts_with("password")) {
            out += body.substr(pos, end - pos);
        }
        pos = end;
    }
    return out;
}

// Takes a copy to change in place: "Driver=SQLite3\nDatabase=a.db\n" becomes
// "Driver=SQLite3;Database=a.db;".
std::string AsConnectionString(std::string body) {
    std::replace(body.begin(), body.end(), '\n', ';');
    return body;
}

// A rule's own user and password reach the server as they are, whatever they hold, and can
// never add or change connection attributes.
TEST_P(ConnectionsTest, ARulesUserAndPasswordLogInAsTheyAreAndAddNoAttributes) {
    auto& sandbox = corvane::test::OdbcSandbox::Instance();
    corvane::test::DatabaseServer* server = test::ServerOf(GetParam());
    const std::string noLogin = std::string(GetParam().DataSource) + "NoLogin";
    std::string body;
    if (server == nullptr) {
        // A database file of its own without tables, apart from the one the backend was prepared
        // with.
        sandbox.AddSqlite(noLogin, dir.File("real.db"));
        body = "Driver=SQLite3\nDatabase=" + dir.File("real.db") + "\n";
    } else {
        body = WithoutLogin(server->DataSourceBody());
        sandbox.AddDataSource(noLogin, body);
    }
    // Holds the characters with a meaning in ODBC connection strings. The closing brace at the end
    // matters most, as it would end a value quoted in braces too early.
    const std::string password = "s;e{c}r=t}";
    if (server != nullptr) {
        bool ok = false;
        // The account may remain from an earlier run, so both branches must accept one that
        // exists.
        if (GetParam().DBType == 2) {
            server->Sql("CREATE USER IF NOT EXISTS 'crvrule'@'localhost' IDENTIFIED BY '" +
                            password + "'; GRANT ALL ON corvane.* TO 'crvrule'@'localhost';",
                        &ok);
        } else {
            // CREATE ROLE has no IF NOT EXISTS, so the block catches duplicate_object instead. The
            // sequences need a grant of their own, since an INSERT that leaves a serial column to
            // its default draws from one.
            server->Sql("DO $$BEGIN CREATE ROLE crvrule LOGIN PASSWORD '" + password +
                            "'; EXCEPTION WHEN duplicate_object THEN NULL; END$$; "
                            "GRANT ALL ON systemlog TO crvrule; "
                            "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO crvrule;",
                        &ok);
        }
        ASSERT_TRUE(ok);
    }

    // A data source without credentials, opened with the rule's: the server checks them.
    const std::string injected = "crvrule;Database=" + dir.File("other.db") + ";";
    // SQLite has no login to check, so there the user name itself carries a Database attribute. On
    // the servers a real account is used, and the password holds the special characters.
    const std::string user = server == nullptr ? injected : "crvrule";
    ConnectionHandle handle;
    ASSERT_EQ(OpenConnection(fixture.diagnostics, handle, noLogin, user, password), "");
    EXPECT_EQ(ExecuteOn(fixture.diagnostics, handle,
                        "INSERT INTO SystemLog (MsgText, MsgHost) VALUES ('by rule', 'RULE')"),
              server == nullptr ? -1 : 0);  // the SQLite database behind noLogin has no table
    if (server != nullptr) {
        QueryResult result;
        // CONCAT returns the user as plain text on both servers. MariaDB adds the host, as in
        // crvrule@localhost, hence starts_with below.
        ASSERT_TRUE(
            OpenQuery(fixture.diagnostics, handle, "SELECT CONCAT(CURRENT_USER, '')", result));
        ASSERT_EQ(result.Rows.size(), 1u);
        EXPECT_TRUE(result.Rows[0][0].value_or("").starts_with("crvrule"))
            << result.Rows[0][0].value_or("<NULL>");
        // The row went into the backend's real table, so the login reached the right database and
        // not just some connection.
        EXPECT_EQ(test::SystemLogCount(GetParam()), 1);
    } else {
        // The attributes in the user name reached no driver: the data source's own database was
        // opened, and no other file was made.
        EXPECT_TRUE(std::filesystem::exists(dir.File("real.db")));
        // other.db would exist if the Database attribute in the user name had taken effect. The
        // second name, with a brace, covers a quoted value whose closing brace became part of the
        // path.
        EXPECT_FALSE(std::filesystem::exists(dir.File("other.db")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("other.db}")));
    }
    CloseConnection(fixture.diagnostics, handle);

    if (server != nullptr) {
        // One character short: refused by the server.
        const std::string error = OpenConnection(fixture.diagnostics, handle, noLogin, "crvrule",
                                                 password.substr(0, password.size() - 1));
        EXPECT_TRUE(error.starts_with("DBConnect Error [28000 ") ||
                    error.starts_with("DBConnect Error [08001 "))
            << error;
        EXPECT_EQ(handle, nullptr);
    }

    // A whole connection string cannot carry such values: refused, with the reason.
    const std::string connectionString = AsConnectionString(body);
    const std::string refused =
        OpenConnection(fixture.diagnostics, handle, connectionString, user, password);
    // HY024 is the SQLSTATE for an invalid attribute value. On SQLite the user name already calls
    // for the refusal, on the servers the password does.
    EXPECT_TRUE(refused.starts_with("DBConnect Error [HY024 the user name or password holds"))
        << refused;
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("other.db")));
    EXPECT_EQ(ErrorLog().find("s;e{c}r"), std::string::npos) << ErrorLog();
    // Plain values are appended to it as they are ('=' included, which the server then sees).
    if (server != nullptr) {
        EXPECT_EQ(
            OpenConnection(fixture.diagnostics, handle, connectionString, "corvane", "c0rv@ne"),
            "");
        CloseConnection(fixture.diagnostics, handle);
        // The added equals sign has to arrive as part of the password, which is then wrong. The
        // message depends on the driver, so only the failure is checked.
        EXPECT_NE(
            OpenConnection(fixture.diagnostics, handle, connectionString, "corvane", "c0rv@ne="),
            "");
    }
}

// The backend's name becomes the suffix of the test name, so it must be unique and made of
// letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Databases, ConnectionsTest, ::testing::ValuesIn(test::Backends()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DataSources, TheListHoldsTheConfiguredNamesOnce) {
    // Listing does not open a data source, so the database file need not exist.
    corvane::test::OdbcSandbox::Instance().AddSqlite("CrvListed", "/tmp/never-opened.db");
    const auto names = DataSourceList();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CrvListed"), 1);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// On a machine without a data source "Corvane", the program makes one on SQLite in DataDir,
// with the "SystemLog" table, usable by any ODBC program.
TEST(DefaultDataSource, IsMadeOnceWithItsTableAndLeftAloneWhenItExists) {
    // Called for its effect and needed first: the data source is then made in the sandbox, and the
    // test reads the file that ODBCINI names further down.
    corvane::test::OdbcSandbox::Instance();
    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
    // The temporary directory starts empty, so the shipped SQLite script has to be copied there
    // before the data source is made.
    corvane::test::WriteFile(
        dir.File("SQLITE.SQL"),
        corvane::test::ReadFile(std::string(CORVANE_SHIPPED_DATA) + "SQLITE.SQL"));
    ASSERT_TRUE(EnsureDefaultDataSource(dir.Dir(), fixture.diagnostics))
        << corvane::test::ReadFile(dir.File("ERR20240131.LOG"));
    const auto names = DataSourceList();
    EXPECT_NE(std::find(names.begin(), names.end(), "Corvane"), names.end());
    EXPECT_TRUE(corvane::test::FileExists(dir.File("CORVANE.SQLITE")));
    std::string out;
    // Asks through isql, a separate ODBC program, so the data source has to work from its
    // configuration alone and not just inside this process.
    EXPECT_EQ(
        corvane::test::Shell("echo 'SELECT COUNT(*) FROM SystemLog' | isql -b -v Corvane", &out), 0)
        << out;
    EXPECT_EQ(corvane::test::ReadFile(dir.File("ERR20240131.LOG")), "");
    // A second start changes nothing.
    const std::string userIni = corvane::test::ReadFile(std::getenv("ODBCINI"));
    EXPECT_TRUE(EnsureDefaultDataSource(dir.Dir(), fixture.diagnostics));
    EXPECT_EQ(corvane::test::ReadFile(std::getenv("ODBCINI")), userIni);
}

}  // namespace
}  // namespace corvane::database
