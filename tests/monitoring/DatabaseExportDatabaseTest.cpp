// The monitors' database export against real databases: SQLite through its ODBC driver and the
// MariaDB and PostgreSQL servers that this test program starts once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DatabaseTestSupport.h"
#include "MonitorTestSupport.h"
#include "database/SqlTemplate.h"
#include "monitoring/DatabaseExport.h"

namespace corvane::monitoring {
namespace {

using database::test::Backend;

// Runs every test once per backend, each with its own records, batch and temporary directory. The
// members depend on their order: fixture is built from dir, and exporter from statements and
// fixture.diagnostics, so those have to be declared first.
class DatabaseExportTest : public ::testing::TestWithParam<Backend> {
  protected:
    // A backend that cannot be prepared skips the test with the reason: GTEST_SKIP returns from
    // SetUp, and the test body does not run.
    void SetUp() override {
        std::string why;
        if (!database::test::PrepareBackend(GetParam(), why)) {
            GTEST_SKIP() << GetParam().Name << " is not available here: " << why;
        }
        statements.LoadStatements(CORVANE_SHIPPED_DATA);
        settings = core::TMonitorRecord::New();
        settings.SendTo = core::SendToDatabase;
        settings.DBType = static_cast<std::uint8_t>(GetParam().DBType);
        settings.DBODBCDSN.Set(GetParam().DataSource);
        settings.DBTable.Set("SystemLog");
        settings.FieldMap.Set("1:MsgHost;2:;3:MsgText;");
        // The record is a copy made at this point. A test that edits settings afterwards changes
        // what Export() passes as settings, while the record keeps these first values.
        record = std::make_shared<core::TMonitorRecord>(settings);
    }
    // Joins the values with a 0x1F after each, gives the line to the batch, and cuts the views out
    // of the text the batch returned, since the local line is gone when this returns. For {"h",
    // "-", "one"} the views start at 0, 2 and 4.
    void Add(const std::vector<std::string>& values) {
        std::string line;
        for (const std::string& value : values) {
            line += value;
            line += '\x1f';
        }
        const std::string_view kept = batch.Keep(line);
        std::vector<std::string_view> views;
        std::size_t at = 0;
        for (const std::string& value : values) {
            views.push_back(kept.substr(at, value.size()));
            at += value.size() + 1;
        }
        // The offset counts lines here, not bytes; the batch gets 1, 2, 3 and so on.
        batch.Add(kept, views, ++offset);
    }
    // The batch is not emptied, so a second call sends the same lines again. The record was made
    // on its own and is not an entry of records.Monitors; the 0 merely fills the index.
    ExportResult Export() {
        return exporter.Export({0, records.Monitors, record, settings}, batch);
    }
    std::vector<std::vector<std::string>> Rows() {
        return database::test::SystemLogRows(GetParam());
    }

    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
    core::SharedRecords records;
    database::StatementTable statements;
    core::TMonitorRecord settings{};
    std::shared_ptr<core::TMonitorRecord> record;
    LineBatch batch;
    std::uint64_t offset = 0;
    DatabaseExport exporter{statements, fixture.diagnostics};
};

// Four lines count as stored but give three rows, so Stored follows the lines consumed and not the
// rows written. In a row, column 2 is MsgText and column 3 is MsgHost, and a NULL reads as
// "<NULL>".
TEST_P(DatabaseExportTest, MappedFieldsReachTheirColumnsAndEmptyLinesInsertNothing) {
    Add({"host1", "skipped", "it's a line", "extra"});
    Add({"", "", ""});  // all values empty: no row, counted as exported
    Add({"host2"});     // field 3 of 1: only the host
    // The trailing backslash would swallow the closing quote on a database that takes it as an
    // escape, and the next value would then run as SQL. Both must come back byte for byte.
    Add({"h\\", "x", "'); DROP TABLE SystemLog; --"});
    const ExportResult result = Export();
    EXPECT_TRUE(result.Ok()) << result.Error.Message();
    EXPECT_EQ(result.Stored, 4u);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][3], "host1");
    EXPECT_EQ(rows[0][2], "it's a line");
    EXPECT_EQ(rows[0][1], "<NULL>");  // field 2 is not mapped
    EXPECT_EQ(rows[1][3], "host2");
    EXPECT_EQ(rows[1][2], "<NULL>");
    EXPECT_EQ(rows[2][3], "h\\");
    EXPECT_EQ(rows[2][2], "'); DROP TABLE SystemLog; --");
}

// The row count shows a lost or repeated line, and the first and last rows show the order.
TEST_P(DatabaseExportTest, ManyLinesGoInTransactionsInOrder) {
    for (int i = 0; i < 2500; ++i) {
        Add({"h", "-", corvane::test::Numbered("line ", i)});
    }
    ASSERT_TRUE(Export().Ok());
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2500u);
    EXPECT_EQ(rows.front()[2], "line 0");
    EXPECT_EQ(rows.back()[2], "line 2499");
}

// SQLite (DBType 3) refuses the line through a trigger, the others through a CHECK constraint.
// Both turn away the one text 'reject me' and let the other three lines pass.
TEST_P(DatabaseExportTest, ARejectedLineStopsTheFileThereAndKeepsWhatWasStored) {
    const std::string reject =
        GetParam().DBType == 3
            ? "CREATE TRIGGER refuse BEFORE INSERT ON SystemLog WHEN NEW.MsgText = 'reject me' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END"
            : "ALTER TABLE SystemLog ADD CONSTRAINT refuse CHECK (MsgText <> 'reject me')";
    ASSERT_EQ(database::test::RunSql(GetParam(), reject), "");
    Add({"h", "-", "one"});
    Add({"h", "-", "two"});
    Add({"h", "-", "reject me"});
    Add({"h", "-", "four"});
    // "four" would be accepted by itself, but it comes after the refused line and must not be
    // stored. Stored has to equal the rows in the table, or a later attempt would repeat or lose
    // lines. The log shows the value that was refused.
    const ExportResult result = Export();
    EXPECT_EQ(result.Error.Message(), "DBExecute Error");
    EXPECT_EQ(result.Stored, 2u);
    EXPECT_EQ(Rows().size(), 2u);
    const std::string log = corvane::test::ReadFile(dir.File("ERR20240131.LOG"));
    EXPECT_TRUE(log.starts_with("#E-Exception DBExecute Error: ")) << log;
    EXPECT_NE(log.find("'reject me'"), std::string::npos) << log;
}

// A transaction fails on a line that stores fine alone ("four"), so the lines go one by one,
// and the connection breaks at "hold" after two of them are stored: the export says so, and
// those two are not written again. MariaDB shows it: its trigger tells the transaction from
// the one-by-one writes (@@autocommit), and the administrator ends the sleeping session.
TEST_P(DatabaseExportTest, AConnectionLostAfterLinesStoredOneByOneKeepsThem) {
    corvane::test::DatabaseServer* server = database::test::ServerOf(GetParam());
    if (GetParam().DBType != 2) {
        GTEST_SKIP() << "only MariaDB's trigger can tell a transaction from a single insert";
    }
    bool ok = false;
    // With autocommit off, 'four' makes the trigger run a subquery that gives two rows where one
    // value is wanted, which fails the insert. With autocommit on, 'hold' sleeps long enough for
    // its session to be found and killed.
    server->Sql(
        "CREATE TRIGGER HoldOrSpoil BEFORE INSERT ON SystemLog FOR EACH ROW SET @held = "
        "IF(NEW.MsgText = 'hold' AND @@autocommit = 1, SLEEP(120), IF(NEW.MsgText = 'four' AND "
        "@@autocommit = 0, (SELECT 1 UNION SELECT 2), 0));",
        &ok);
    ASSERT_TRUE(ok);
    std::atomic<bool> done{false};
    // Looks every 20 ms for a session in the state 'User sleep', kills the first one found and
    // ends.
    std::thread killer([&] {
        while (!done) {
            const std::string id = server->Sql(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' LIMIT "
                "1;");
            if (!id.empty()) {
                server->Sql("KILL " + id + ";");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    Add({"h", "-", "one"});
    Add({"h", "-", "two"});
    Add({"h", "-", "hold"});
    Add({"h", "-", "four"});
    const ExportResult result = Export();
    // Set before the join, so the killer also ends when no session ever slept; otherwise the join
    // would wait for good.
    done = true;
    killer.join();
    server->Sql("DROP TRIGGER HoldOrSpoil;", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(result.Error.Message(), "DBExecute Error");
    EXPECT_EQ(result.Stored, 2u);
    EXPECT_EQ(Rows().size(), 2u);
}

// Three mappings are tried on the same one-line batch, which each Export() sends anew.
TEST_P(DatabaseExportTest, MappingsThatCannotWork) {
    Add({"h", "-", "text"});
    settings.FieldMap.Set("1:;2:;");  // every column empty: lines 2, 4 and 6 alone
    ExportResult result = Export();
    if (GetParam().DBType == 3) {
        EXPECT_EQ(result.Error.Message(), "DBExecute Error");
        EXPECT_EQ(result.Stored, 0u);
    } else {
        // MariaDB and PostgreSQL take "INSERT INTO t () VALUES ()" as a row of defaults.
        EXPECT_TRUE(result.Ok()) << result.Error.Message();
        // Removes the row of defaults, so that Rows()[0] at the end of the test is the row of the
        // last mapping. On SQLite nothing was stored, so there is nothing to remove.
        ASSERT_EQ(database::test::RunSql(GetParam(), "DELETE FROM SystemLog"), "");
    }
    settings.FieldMap.Set("x:MsgHost;");  // not a number: the file waits until corrected
    result = Export();
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Stored, 0u);
    settings.FieldMap.Set("1:MsgHost;3:MsgText");  // no closing ";": field 1 only
    result = Export();
    ASSERT_TRUE(result.Ok()) << result.Error.Message();
    EXPECT_EQ(Rows()[0][2], "<NULL>");
}

// IM002 is the ODBC state for a data source name that is not found. Comparing the whole log file
// shows that the message was written exactly once.
TEST_P(DatabaseExportTest, AnUnreachableDatabaseStoresNothingAndSaysWhy) {
    settings.DBODBCDSN.Set("CrvNowhere");
    Add({"h", "-", "text"});
    const ExportResult result = Export();
    EXPECT_TRUE(result.Error.Message().starts_with("DBConnect Error [IM002 "))
        << result.Error.Message();
    EXPECT_EQ(result.Stored, 0u);
    EXPECT_EQ(corvane::test::ReadFile(dir.File("ERR20240131.LOG")),
              result.Error.Message() + "\r\n");
}

// The backend's name becomes the last part of the test's name, so it has to be unique and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Databases, DatabaseExportTest,
                         ::testing::ValuesIn(database::test::Backends()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The thread with the real export: a database that is away keeps the file; once it is back,
// the file is exported whole, no line twice.
class MonitorDatabaseThreadTest : public test_support::MonitorFixture, public ::testing::Test {};

// Each line, such as "host 2999", is cut at the space into MsgHost "host" and MsgText "2999". The
// directory "down" is removed first, because one left by an earlier run could let the first
// connection succeed.
TEST_F(MonitorDatabaseThreadTest, AFileWaitsForItsDatabaseAndArrivesWholeOnce) {
    auto& sandbox = corvane::test::OdbcSandbox::Instance();
    const std::string down = sandbox.Dir() + "down";
    corvane::test::Shell("rm -rf " + down);
    database::StatementTable statements;
    statements.LoadStatements(CORVANE_SHIPPED_DATA);
    // Each call makes a new DatabaseExport, and all of them share the one statement table.
    threads.Outputs().Register(core::SendToDatabase, [&] {
        return std::make_unique<DatabaseExport>(statements, diag.diagnostics);
    });
    std::string content;
    for (int i = 0; i < 3000; ++i) {
        content += corvane::test::Numbered("host ", i) + "\n";
    }
    corvane::test::WriteFile(watched.File("a.log"), content);
    const int index = AddMonitor(watched.Path(), "a.log", core::SendToDatabase);
    // The database settings go in before Start(), so the threads find them complete on their first
    // pass.
    records.Monitors.Update(records.Monitors.Share(index), [](core::TMonitorRecord& m) {
        m.DBType = 3;
        m.DBODBCDSN.Set("CrvSqliteDown");
        m.DBTable.Set("SystemLog");
        m.FieldMap.Set("1:MsgHost;2:MsgText;");
    });
    ASSERT_TRUE(threads.Start());
    // The file is claimed, and kept under its processing name while the database is away.
    ASSERT_TRUE(corvane::test::WaitFor([&] {
        for (const std::string& name : corvane::test::ListDir(watched.Path())) {
            if (name.starts_with("SL_") && name.ends_with(".LOG")) {
                return true;
            }
        }
        return false;
    }));
    // Waits for a failed connection before the directory is made. Without this the database could
    // be there at the first attempt, and the waiting would go untested.
    ASSERT_TRUE(corvane::test::WaitFor(
        [&] { return ErrorLog().find("DBConnect Error [") != std::string::npos; }));
    ::mkdir(down.c_str(), 0755);
    // An attempt that falls between the mkdir and this script finds no SystemLog table, and the
    // file has to outlast that failure too.
    ASSERT_EQ(database::test::RunSql(
                  {"SQLite", 3, "CrvSqliteDown"},
                  corvane::test::ReadFile(std::string(CORVANE_SHIPPED_DATA) + "SQLITE.SQL")),
              "");
    const Backend backend{"SQLite", 3, "CrvSqliteDown"};
    ASSERT_TRUE(
        corvane::test::WaitFor([&] { return database::test::SystemLogCount(backend) == 3000; }));
    // Stopping before the rows are read again means that a line written twice, after the count had
    // reached 3000, would still show.
    threads.Stop();
    const auto rows = database::test::SystemLogRows(backend);
    ASSERT_EQ(rows.size(), 3000u);
    EXPECT_EQ(rows[2999][2], "2999");
}

}  // namespace
}  // namespace corvane::monitoring
