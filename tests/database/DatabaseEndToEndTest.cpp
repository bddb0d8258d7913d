// The real program on a machine with no data source of its own: a "Send to Database" rule on
// the data source "Corvane" (SQLite) stores rows with no server and no manual step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DatabaseTestSupport.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "database/SqlTemplate.h"
#include "support/DiagnosticsFixture.h"

namespace corvane::database {
namespace {

// The parent process prepares a data directory, forks the program, sends it three datagrams and
// then reads the SQLite file itself. Settings pass to the child through saved filter records, two
// environment variables and the command line.
TEST(DatabaseEndToEnd, TheDefaultDataSourceStoresRowsWithNoManualStep) {
    auto& sandbox = corvane::test::OdbcSandbox::Instance();
    corvane::test::TempDir dir;
    for (const char* name : {"SQLITE.DB", "SQLITE.SQL"}) {
        corvane::test::WriteFile(dir.File(name),
                                 corvane::test::ReadFile(std::string(CORVANE_SHIPPED_DATA) + name));
    }
    {
        // The inner block destroys the fixture and the records before the program starts on the
        // same directory, so the saved filter file is what carries the rule over.
        corvane::test::DiagnosticsFixture fixture{dir.Dir()};
        core::SharedRecords records;
        const int index = records.Filters.AddFilter();
        auto rule = *records.Filters.Get(index);
        rule.Active = true;
        rule.MatchText.Set("db");
        rule.MatchType = 1;  // contains
        rule.PerformFunction = core::PerformSendToDatabase;
        rule.DBType = 3;
        rule.DBODBCDSN.Set("Corvane");
        records.Filters.Set(index, rule);
        ASSERT_TRUE(core::SaveFilters(dir.Dir(), records.Filters, fixture.diagnostics));
    }
    // A fresh user: no data source of any name yet.
    const std::string userIni = dir.File("user-odbc.ini");
    corvane::test::WriteFile(userIni, "");
    // Taking the port from the process id keeps parallel test runs apart: pid 45123 gives 20000 +
    // 5123 = 25123, and the result stays within 20000 to 39999.
    const int port = 20000 + getpid() % 20000;
    const pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the test process keeps its own ODBC configuration.
        setenv("ODBCINI", userIni.c_str(), 1);
        setenv("ODBCSYSINI", sandbox.Dir().c_str(), 1);
        const std::string dataDir = "-datadir=" + dir.Dir();
        const std::string portSwitch = "-port=" + std::to_string(port);
        freopen(dir.File("out.txt").c_str(), "w", stdout);
        execl(CORVANE_BINARY, CORVANE_BINARY, "-headless", dataDir.c_str(), portSwitch.c_str(),
              static_cast<char*>(nullptr));
        // Reached when execl fails; _exit ends the child without running the test program's exit
        // handlers.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // UDP does not resend, so a datagram sent before the socket is bound would be lost.
    ASSERT_TRUE(corvane::test::WaitFor([&] {
        return corvane::test::ReadFile(dir.File("out.txt")).find("Listening on UDP port") !=
               std::string::npos;
    })) << corvane::test::ReadFile(dir.File("out.txt"));
    corvane::test::SendUdp(static_cast<std::uint16_t>(port), "<13>Jan 31 14:05:06 h1 to the db 1");
    // Lacks the text "db", so the rule must pass it over; it sits between two matches so that a
    // wrongly stored row would upset the checks below.
    corvane::test::SendUdp(static_cast<std::uint16_t>(port), "<13>Jan 31 14:05:06 h1 not stored");
    corvane::test::SendUdp(static_cast<std::uint16_t>(port), "<13>Jan 31 14:05:06 h1 to the db 2");

    // Names the driver and the file directly, so this read does not depend on the data source that
    // is checked further down.
    const std::string direct = "Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=" +
                               dir.File("CORVANE.SQLITE") + ";";
    QueryResult result;
    // An error counts as "not yet", since file and table may still be missing. The last query's
    // rows stay in result for the checks below.
    const bool stored = corvane::test::WaitFor([&] {
        OdbcConnection connection;
        return !connection.Open(direct) &&
               !connection.Query("SELECT MsgText FROM SystemLog ORDER BY ID", result) &&
               result.Rows.size() == 2;
    });
    // The child is stopped and reaped before stored is asserted, so a failure there leaves no
    // process behind.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(stored) << corvane::test::ReadFile(dir.File("out.txt"));
    EXPECT_EQ(result.Rows[0][0], "to the db 1");
    EXPECT_EQ(result.Rows[1][0], "to the db 2");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A real data source: any ODBC program reaches it by name.
    std::string out;
    EXPECT_EQ(corvane::test::Shell(
                  "echo 'SELECT COUNT(*) FROM SystemLog' | ODBCINI=" + userIni + " isql -b Corvane",
                  &out),
              0);
    EXPECT_NE(out.find("| 2"), std::string::npos) << out;
    EXPECT_NE(corvane::test::ReadFile(userIni).find("[Corvane]"), std::string::npos);
}

}  // namespace
}  // namespace corvane::database
