// Reading the statement files: what stands in a statement file's place that is no statement
// file (a FIFO, a link to an endless device, a directory, something far too large) is refused
// with its name and why, at once, and the other types' files are read all the same. And a
// statement line that takes no message is reported where the status line points: the error log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "database/FilterDatabase.h"
#include "database/Statements.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::database {
namespace {

namespace support = ::corvane::test;

TEST(StatementFiles, WhatIsNoStatementFileIsRefusedAndTheOthersAreRead) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); },
         " is not a regular file"},
        {"a link to /dev/zero",
         [](const std::string& path) {
             [[maybe_unused]] const int r = ::symlink("/dev/zero", path.c_str());
         },
         " is not a regular file"},
        {"a directory", [](const std::string& path) { ::mkdir(path.c_str(), 0755); },
         ": Is a directory"},
        {"a file over the size cap",
         [](const std::string& path) {
             support::WriteFile(path, std::string(kMaxStatementFileBytes + 1, '\n'));
         },
         " is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        c.make(dir.File("MYSQL.DB"));
        support::WriteFile(dir.File("SQLITE.DB"), "INSERT one\nINSERT two\n");
        StatementTable table;
        const std::vector<std::string> errors = table.LoadStatements(dir.Dir());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "The statement file was not read: " + dir.File("MYSQL.DB") + c.why);
        EXPECT_EQ(table.Statement(2, 1), "");
        EXPECT_EQ(table.Statement(3, 2), "INSERT two");
    }
}

TEST(StatementFiles, MissingFilesAreNoError) {
    support::TempDir dir;
    StatementTable table;
    EXPECT_TRUE(table.LoadStatements(dir.Dir()).empty());
    EXPECT_TRUE(table.LoadStatements(CORVANE_SHIPPED_DATA).empty());
}

// "%d" takes no text value: nothing of the batch can be written. The status line says to look
// in the error log, and the error log says why.
TEST(StatementFiles, AStatementThatTakesNoMessageIsExplainedInTheErrorLog) {
    const test::Backend& sqlite = test::Backends().front();
    std::string why;
    if (!test::PrepareBackend(sqlite, why)) {
        GTEST_SKIP() << sqlite.Name << " is not available here: " << why;
    }
    support::TempDir dir;
    const std::string statement = "INSERT INTO SystemLog (Msg) VALUES (%d)";
    support::WriteFile(dir.File("SQLITE.DB"), statement + "\n");
    StatementTable statements;
    ASSERT_TRUE(statements.LoadStatements(dir.Dir()).empty());
    support::DiagnosticsFixture fixture(dir.Dir());
    core::SharedRecords records;
    const int index = records.Filters.AddFilter();
    core::TFilterRecord rule = *records.Filters.Get(index);
    rule.Active = true;
    rule.PerformFunction = core::PerformSendToDatabase;
    rule.DBType = static_cast<std::uint8_t>(sqlite.DBType);
    rule.DBODBCDSN.Set(sqlite.DataSource);
    records.Filters.Set(index, rule);
    rule = *records.Filters.Get(index);
    FilterDatabaseOptions options;
    options.DataDir = dir.Dir();
    FilterDatabase writer(records, statements, fixture.diagnostics, options);

    syslog::TIdSysLogMessage message;
    const std::string datagram = "<13>Jan 31 14:05:06 host1 not stored";
    message.DecodeDatagram(datagram.data(), datagram.size(), "192.0.2.7", fixture.clock);
    writer.WriteFilterDatabase(message, {index, rule.DBType, rule.DBODBCDSN.View(),
                                         rule.DBUser.View(), rule.DBPass.View(), rule.ConnSlot});
    writer.EndBatch();
    ASSERT_TRUE(writer.WaitSettled(std::chrono::seconds(60)));

    EXPECT_EQ(fixture.Status(),
              "An exception occurred sending to the database, check the error log for more "
              "information.");
    const std::string errorLog = support::ReadFile(dir.File("ERR20240131.LOG"));
    EXPECT_NE(errorLog.find("Format '" + statement + "' invalid or incompatible with argument"),
              std::string::npos)
        << errorLog;
    EXPECT_EQ(test::SystemLogCount(sqlite), 0);
}

}  // namespace
}  // namespace corvane::database
