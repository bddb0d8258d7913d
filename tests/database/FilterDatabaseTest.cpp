// "Send to Database" against real databases: SQLite through its ODBC driver, and MariaDB and
// PostgreSQL servers that the test program starts once in temporary directories.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "DatabaseTestSupport.h"
#include "database/FilterDatabase.h"
#include "database/SqlTemplate.h"
#include "support/DiagnosticsFixture.h"
#include "syslog/SyslogNames.h"

namespace corvane::database {
namespace {

using test::Backend;

// Each test runs once for every backend, on a freshly made SystemLog table and in its own
// temporary directory. A test makes its writer as a local variable, so the writer is destroyed
// before the records, statements and diagnostics it was built with.
class FilterDatabaseTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::string why;
        // A skip in SetUp also skips the test body, so the tests can take a working database and a
        // valid rule for granted.
        if (!test::PrepareBackend(GetParam(), why)) {
            GTEST_SKIP() << GetParam().Name << " is not available here: " << why;
        }
        statements.LoadStatements(CORVANE_SHIPPED_DATA);
        rule = AddRule(GetParam().DataSource);
    }

    int AddRule(const std::string& dataSource) {
        const int index = records.Filters.AddFilter();
        // Works on a copy of the record, so the changes count only once Set puts it back. No match
        // text is needed, because the tests hand messages straight to the writer with the rule's
        // target.
        auto value = *records.Filters.Get(index);
        value.Active = true;
        value.PerformFunction = core::PerformSendToDatabase;
        value.DBType = static_cast<std::uint8_t>(GetParam().DBType);
        value.DBODBCDSN.Set(dataSource);
        records.Filters.Set(index, value);
        return index;
    }
    // Reads the record again on each call, so a rule changed through Set is seen at once. The copy
    // is kept in the member held because the target is built from its views; the next call
    // overwrites it. Tests also read held.ConnSlot to find the rule's connection, which needs an
    // earlier call.
    processing::FilterDatabaseTarget Target(int index) {
        held = *records.Filters.Get(index);
        return {index,
                held.DBType,
                held.DBODBCDSN.View(),
                held.DBUser.View(),
                held.DBPass.View(),
                held.ConnSlot};
    }
    std::unique_ptr<FilterDatabase> MakeWriter(
        std::uint64_t spoolLimit = 1 << 20,
        const std::function<void(FilterDatabaseOptions&)>& adjust = {}) {
        FilterDatabaseOptions options;
        options.DataDir = dir.Dir();
        options.SpoolLimitBytes = spoolLimit;
        // With no pause between attempts, a test can mend the database and have the very next
        // settle connect again.
        options.ReconnectInterval = std::chrono::milliseconds(0);
        options.TransactionRows = 100;
        // Runs after the defaults are set, so a test can override each of them, the spool limit
        // and the transaction size included.
        if (adjust) {
            adjust(options);
        }
        return std::make_unique<FilterDatabase>(records, statements, fixture.diagnostics, options);
    }
    syslog::TIdSysLogMessage Message(const std::string& text, const std::string& host = "host1") {
        syslog::TIdSysLogMessage message;
        const std::string datagram = "<13>Jan 31 14:05:06 " + host + " " + text;
        message.DecodeDatagram(datagram.data(), datagram.size(), "192.0.2.7", fixture.clock);
        // The decoder fills in the peer, date and priority; text and host are then overwritten
        // with the exact bytes asked for. Otherwise a space or a NUL in a test value could be
        // split or changed by the parsing.
        message.Msg.Text = text;
        message.SetHostname(host);
        return message;
    }
    // One call is one batch: the texts are queued, then handed over and waited for together. An
    // index of -1 stands for the fixture's own rule, so SetUp must have run.
    void Write(FilterDatabase& writer, const std::vector<std::string>& texts, int index = -1) {
        for (const std::string& text : texts) {
            writer.WriteFilterDatabase(Message(text), Target(index < 0 ? rule : index));
        }
        Settle(writer);
    }
    // The receiver hands the batch over; the writers do what they can with it.
    static void Settle(FilterDatabase& writer) {
        writer.EndBatch();
        // The assertion leaves just this function. A timeout marks the test as failed, but the
        // caller goes on with its next line.
        ASSERT_TRUE(writer.WaitSettled(std::chrono::seconds(60)));
    }
    std::vector<std::string> StoredTexts() {
        std::vector<std::string> texts;
        for (const auto& row : test::SystemLogRows(GetParam())) {
            // Column 2 of the row is MsgText. Unescaping turns the stored form back into the bytes
            // that were sent, so tests can compare with their input.
            texts.push_back(UnescapeStored(row[2]));
        }
        return texts;
    }
    // The file name holds a fixed day, so the log is found only while the fixture's clock stands
    // at 31 January 2024.
    std::string ErrorLog() { return corvane::test::ReadFile(dir.File("ERR20240131.LOG")); }
    std::string downName;
    // A rule whose database goes away: SQLite's directory vanishes, a server is killed.
    int AddDownRule() {
        // For a server the fixture's own rule is used and the database still works until
        // BreakDatabase kills it. For SQLite a second rule is added whose database is out of reach
        // from the start.
        if (ServerOfParam() != nullptr) {
            downName = GetParam().DataSource;
            return rule;
        }
        downName = "CrvSqliteDown";
        // SQLite creates a missing file but not a missing directory, so opening fails once this
        // one is gone. Removing it also clears rows left there by an earlier test.
        corvane::test::Shell("rm -rf " + corvane::test::OdbcSandbox::Instance().Dir() + "down");
        return AddRule(downName);
    }
    // Does nothing for SQLite, whose directory AddDownRule has already removed.
    void BreakDatabase() {
        if (auto* server = ServerOfParam()) {
            server->Kill();
        }
    }
    void MendDatabase() {
        if (auto* server = ServerOfParam()) {
            ASSERT_TRUE(server->Restart()) << server->Why();
            return;
        }
        const std::string down = corvane::test::OdbcSandbox::Instance().Dir() + "down";
        // The restarted server still has its table, but SQLite begins with a new file. The
        // directory must exist before Open can create that file, and the schema has to run before
        // the writer can insert into it.
        corvane::test::Shell("mkdir -p " + down);
        OdbcConnection connection;
        ASSERT_FALSE(connection.Open("DSN=CrvSqliteDown;"));
        ASSERT_FALSE(connection.ExecuteDirect(
            corvane::test::ReadFile(std::string(CORVANE_SHIPPED_DATA) + "SQLITE.SQL")));
    }
    std::vector<std::string> DownTexts() {
        if (ServerOfParam() != nullptr) {
            return StoredTexts();
        }
        test::Backend down{"SQLite", 3, "CrvSqliteDown"};
        std::vector<std::string> texts;
        for (const auto& row : test::SystemLogRows(down)) {
            texts.push_back(UnescapeStored(row[2]));
        }
        return texts;
    }
    corvane::test::DatabaseServer* ServerOfParam() { return test::ServerOf(GetParam()); }

    // Must stay ahead of fixture, whose initializer uses it: members are built in the order they
    // are declared.
    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
    core::SharedRecords records;
    StatementTable statements;
    core::TFilterRecord held{};
    int rule = -1;
};

TEST_P(FilterDatabaseTest, RowsReadBackFieldByFieldInStatementOrder) {
    auto writer = MakeWriter();
    Write(*writer, {"first", "second", "third"});  // one transaction
    Write(*writer, {"alone"});                     // a batch of one
    const auto rows = test::SystemLogRows(GetParam());
    ASSERT_EQ(rows.size(), 4u);
    // Priority 13 is 1 * 8 + 5, so the facility is user-level and the severity is notice. The
    // datagram's stamp has no year, so the 2024 has to come from the clock given to
    // DecodeDatagram.
    const std::vector<std::string> first = {
        "31 Jan 2024 14:05:06.000",
        "192.0.2.7",
        "first",
        "host1",
        std::string(syslog::SeverityName(syslog::TIdSyslogSeverity::slNotice)),
        std::string(syslog::FacilityName(syslog::TIdSyslogFacility::sfUserLevel)),
        "13"};
    EXPECT_EQ(rows[0], first);
    EXPECT_EQ(StoredTexts(), (std::vector<std::string>{"first", "second", "third", "alone"}));
    EXPECT_EQ(fixture.Status(), "Database connection successful");
    EXPECT_EQ(ErrorLog(), "");
}

// The writer runs at the nice value it is given, so that a busy processor serves the receiver
// first; the keeper, which takes the receiver's overflow, and the receiver keep theirs.
TEST_P(FilterDatabaseTest, TheWriterYieldsTheProcessorAndTheReceiverKeepsItsPriority) {
    if (GetParam().DBType != 3) {
        GTEST_SKIP() << "the threads are the same for every database; SQLite shows them";
    }
    // Collects the nice value of each thread in this process that bears the given name. Comparing
    // the whole list with a single value therefore also checks that exactly one such thread runs.
    const auto niceOf = [](const std::string& name) {
        std::vector<int> values;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm = corvane::test::ReadFile(task.path() / "comm");
            // The kernel ends comm with a line feed, so the comparison needs one too.
            if (comm != name + "\n") {
                continue;
            }
            const std::string stat = corvane::test::ReadFile(task.path() / "stat");
            // The fields after the name in parentheses; the nice value is the 19th of the line.
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            std::string field;
            // The stream starts at field 3, so 17 reads, for i from 3 to 19, leave the nice value
            // in field. The body is empty because the reading happens in the condition.
            for (int i = 3; i <= 19 && rest >> field; ++i) {
            }
            values.push_back(std::stoi(field));
        }
        return values;
    };
    for (const int nice : {19, 7}) {
        SCOPED_TRACE(nice);
        // Each round's writer is destroyed before the next one is made, so the threads of the
        // first round are not counted in the second.
        auto writer = MakeWriter(
            1 << 20, [nice](FilterDatabaseOptions& options) { options.WriterNice = nice; });
        Write(*writer, {"n" + std::to_string(nice)});
        EXPECT_EQ(niceOf("db-writer"), (std::vector<int>{nice}));
        EXPECT_EQ(niceOf("db-keeper"), (std::vector<int>{0}));
        // On Linux the nice value belongs to the thread, and gettid names the calling one, which
        // plays the receiver here. The expected 0 holds when the test program itself was started
        // at nice 0.
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), 0);
    }
    EXPECT_EQ(StoredTexts(), (std::vector<std::string>{"n19", "n7"}));
}

TEST_P(FilterDatabaseTest, HostileValuesAreStoredAsSentAndChangeNoStatement) {
    // Each pair is a message text and a host name. The two values stand side by side in the
    // INSERT, so a quote or backslash that breaks out of the first would show in the second or in
    // the statement.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"it's down'", "host'"},
        {"x\\'); DROP TABLE SystemLog; --", "h\\'"},
        // A value ending in a backslash, then a crafted second value.
        {"', (SELECT user()))-- ", "C:\\dir\\"},
        {"'); DROP TABLE SystemLog; --", "h2"},
        {std::string("a\0b", 3), std::string("n\0ul", 4)},
        {std::string(1024, 'A'), "long"},
        {"caf\xe9 \xff\xfe", "caf\xc3\xa9\xe2\x82\xac"},
        {"valid text", "h\xff\xfe"},
        {"\xef\xbf\xbd mark first", "\\x41"},
    };
    auto writer = MakeWriter();
    for (const auto& [text, host] : cases) {
        writer->WriteFilterDatabase(Message(text, host), Target(rule));
    }
    Settle(*writer);
    const auto rows = test::SystemLogRows(GetParam());
    // A missing row would shift the ones after it, so the count is asserted before rows are
    // compared by position.
    ASSERT_EQ(rows.size(), cases.size()) << ErrorLog();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(UnescapeStored(rows[i][2]), cases[i].first) << i;
        EXPECT_EQ(UnescapeStored(rows[i][3]), cases[i].second) << i;
    }
    EXPECT_EQ(ErrorLog(), "");
}

TEST_P(FilterDatabaseTest, ARejectedRowCostsOnlyItselfAndIsLoggedWithItsStatement) {
    // The database itself does the refusing: a trigger in SQLite, a CHECK constraint on the
    // servers. The writer thus meets a real error from the driver for one row while the connection
    // stays good.
    const std::string reject =
        GetParam().DBType == 3
            ? "CREATE TRIGGER refuse BEFORE INSERT ON SystemLog WHEN NEW.MsgText = 'reject me' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END"
            : "ALTER TABLE SystemLog ADD CONSTRAINT refuse CHECK (MsgText <> 'reject me')";
    ASSERT_EQ(test::RunSql(GetParam(), reject), "");
    auto writer = MakeWriter();
    // The refused row stands in the middle of the batch, so both the row before it and the row
    // after it must survive the failure.
    Write(*writer, {"one", "reject me", "it's three"});
    EXPECT_EQ(StoredTexts(), (std::vector<std::string>{"one", "it's three"}));
    const std::string log = ErrorLog();
    EXPECT_TRUE(log.starts_with("#E-Exception DBExecute Error: ")) << log;
    EXPECT_NE(log.find(", INSERT INTO SystemLog ("), std::string::npos) << log;
    EXPECT_NE(log.find("'192.0.2.7', 'reject me', 'host1'"), std::string::npos) << log;
    EXPECT_EQ(writer->SpoolDepth(), 0u);  // rejected, not kept for later
}

TEST_P(FilterDatabaseTest, AnUnreachableDatabaseSpoolsRowsAndTheyArriveInOrderOnceItIsBack) {
    const int down = AddDownRule();
    BreakDatabase();
    auto writer = MakeWriter();
    // Two batches go to the spool separately, so the later order check also covers rows added to a
    // spool that already exists.
    Write(*writer, {"s1", "s2"}, down);
    Write(*writer, {"s3"}, down);
    EXPECT_EQ(writer->SpoolDepth(), 3u);
    EXPECT_TRUE(writer->HasPendingWork());
    const std::string log = ErrorLog();
    EXPECT_TRUE(log.starts_with("#E-Exception DBConnect Error [")) << log;
    const std::string filter = std::to_string(down);
    // Both the connection string and the user are expected as the rule holds them; the rule has no
    // user, hence the empty brackets.
    EXPECT_NE(log.find("\r\n#E-Exception Connect Details for Filter # " + filter +
                       " - ConnectionString [" + downName + "], DBUser []\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The database of Filter [" + filter +
                       "] cannot be reached: its rows wait in " + dir.Dir() + "DBSPOOL-"),
              std::string::npos)
        << log;
    const std::string unable = "Unable to connect to the database for Filter [" + filter + "]";
    const auto statuses = fixture.Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), unable), statuses.end());
    ASSERT_FALSE(fixture.EventLogEntries().empty());
    EXPECT_EQ(fixture.EventLogEntries()[0].text, unable);

    // The program stops with rows waiting; the next run finds them.
    writer.reset();
    // The old writer has to be gone first: assigning directly would build the new one while the
    // old still ran with the same spool.
    writer = MakeWriter();
    EXPECT_TRUE(writer->HasPendingWork());
    MendDatabase();
    Write(*writer, {"s4"}, down);  // the spool first, then the new row
    EXPECT_EQ(DownTexts(), (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
    EXPECT_FALSE(writer->HasPendingWork());
    // An emptied spool must leave no file behind, or the next start would find one and take it for
    // waiting rows.
    for (const std::string& name : corvane::test::ListDir(dir.Path())) {
        EXPECT_FALSE(name.starts_with("DBSPOOL-")) << name;
    }
    EXPECT_NE(ErrorLog().find("The database spool of Filter [" + filter + "] is empty again"),
              std::string::npos);
}

TEST_P(FilterDatabaseTest, TheIdleReceiverDrainsTheSpoolWithoutNewMessages) {
    const int down = AddDownRule();
    BreakDatabase();
    auto writer = MakeWriter();
    // Both rows must be waiting before the database is mended; otherwise they could be stored
    // directly and the spool would go untested.
    Write(*writer, {"w1", "w2"}, down);
    ASSERT_TRUE(writer->HasPendingWork());
    MendDatabase();
    Settle(*writer);  // what the idle receiver does once a second
    EXPECT_EQ(DownTexts(), (std::vector<std::string>{"w1", "w2"}));
}

TEST_P(FilterDatabaseTest, AFullSpoolDropsAndCountsWhatItCannotHold) {
    const int down = AddDownRule();
    BreakDatabase();
    auto writer = MakeWriter(2000);
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) {
        texts.push_back(corvane::test::Numbered("row ", i));
    }
    Write(*writer, texts, down);
    // How many rows fit in 2000 bytes depends on their stored size, so the test takes the number
    // from the writer. It demands only that some were kept and some were not.
    const std::uint64_t kept = writer->SpoolDepth();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 100u);
    EXPECT_NE(ErrorLog().find("The database spool of Filter [" + std::to_string(down) +
                              "] is full (2000 bytes)"),
              std::string::npos);
    MendDatabase();
    Settle(*writer);
    const auto stored = DownTexts();
    ASSERT_EQ(stored.size(), kept);
    EXPECT_EQ(stored.front(), "row 0");  // the oldest are kept, the newest dropped
    EXPECT_NE(
        ErrorLog().find(std::to_string(100 - kept) + " rows were dropped while the spool was full"),
        std::string::npos)
        << ErrorLog();
}

TEST_P(FilterDatabaseTest, ADamagedSpoolRowCostsOnlyItselfAndTheErrorLogSaysWhy) {
    if (ServerOfParam() != nullptr) {
        GTEST_SKIP() << "the spool is the same for every database; SQLite shows it";
    }
    const int down = AddDownRule();
    // No call to BreakDatabase is needed, because the SQLite directory is already missing after
    // AddDownRule.
    auto writer = MakeWriter();
    Write(*writer, {"s1", "s2", "s3", "s4", "s5"}, down);
    ASSERT_EQ(writer->SpoolDepth(), 5u);
    writer.reset();  // the program stops with rows waiting
    // A bad disk changes the length of s3's text in the spool.
    const std::string spool = dir.File(SpoolKey{GetParam().DBType, downName, ""}.FileName());
    std::string bytes = corvane::test::ReadFile(spool);
    // Looks for the text together with the four bytes of its length, 2, stored lowest byte first.
    // Setting the first of them to 0x7f makes the length 127, far more than the two bytes of "s3".
    const std::size_t text = bytes.find(std::string("\x02\0\0\0s3", 6));
    ASSERT_NE(text, std::string::npos);
    bytes[text] = '\x7f';
    corvane::test::WriteFile(spool, bytes);

    writer = MakeWriter();
    MendDatabase();
    Write(*writer, {"s6"}, down);
    // The rows behind the damaged one must still be found and stored, so a wrong length may not
    // throw the reader off for the rest of the file.
    EXPECT_EQ(DownTexts(), (std::vector<std::string>{"s1", "s2", "s4", "s5", "s6"})) << ErrorLog();
    EXPECT_FALSE(writer->HasPendingWork());
    EXPECT_FALSE(corvane::test::FileExists(spool));
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("The database spool " + spool + " holds a damaged row at byte "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The database spool of Filter [" + std::to_string(down) +
                       "] is empty again: every waiting row is stored; 1 damaged rows were "
                       "skipped\r\n"),
              std::string::npos)
        << log;
    // One damaged row must not be reported as if the whole file could not be read.
    EXPECT_EQ(log.find("Unable to read"), std::string::npos) << log;
}

TEST_P(FilterDatabaseTest, RowsDroppedBeforeAStopAreReportedWhenTheSpoolEmpties) {
    if (ServerOfParam() != nullptr) {
        GTEST_SKIP() << "the spool is the same for every database; SQLite shows it";
    }
    const int down = AddDownRule();
    auto writer = MakeWriter(2000);
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) {
        texts.push_back(corvane::test::Numbered("row ", i));
    }
    Write(*writer, texts, down);
    const std::uint64_t kept = writer->SpoolDepth();
    ASSERT_LT(kept, 100u);
    writer.reset();
    // The first writer did the dropping and is gone, so its count has to reach the new one by way
    // of the disk. The restarted writer never drops a row itself, as nothing more is sent to it.
    writer = MakeWriter(2000);
    MendDatabase();
    Settle(*writer);
    EXPECT_EQ(DownTexts().size(), kept);
    // The leading "; " ties the count to the end of a longer message, here the one reporting that
    // the spool is empty again.
    EXPECT_NE(ErrorLog().find("; " + std::to_string(100 - kept) +
                              " rows were dropped while the spool was full"),
              std::string::npos)
        << ErrorLog();
}

// A crash right after the spool file was made leaves it empty; later outages still keep rows.
TEST_P(FilterDatabaseTest, AnEmptySpoolFileLeftByACrashTakesTheNextOutagesRows) {
    if (ServerOfParam() != nullptr) {
        GTEST_SKIP() << "the spool is the same for every database; SQLite shows it";
    }
    const int down = AddDownRule();
    const std::string spool = dir.File(SpoolKey{GetParam().DBType, downName, ""}.FileName());
    // Written before the writer is made, under the very name the writer will look for, so the
    // writer meets an existing file with no contents at all.
    corvane::test::WriteFile(spool, "");
    auto writer = MakeWriter();
    Write(*writer, {"e1", "e2"}, down);
    EXPECT_EQ(writer->SpoolDepth(), 2u);
    MendDatabase();
    Settle(*writer);
    EXPECT_EQ(DownTexts(), (std::vector<std::string>{"e1", "e2"}));
    // Neither message may appear, since an empty file holds no rows that could be lost and must
    // simply be used again.
    EXPECT_EQ(ErrorLog().find("left alone"), std::string::npos) << ErrorLog();
    EXPECT_EQ(ErrorLog().find("are lost"), std::string::npos) << ErrorLog();
}

// A read offset far beyond the file, left by an earlier run: the file is set aside and named
// in the error log, and the next outage's rows are kept in a new spool.
TEST_P(FilterDatabaseTest, ASpoolWithAnImpossibleReadOffsetIsSetAsideAndReported) {
    if (ServerOfParam() != nullptr) {
        GTEST_SKIP() << "the spool is the same for every database; SQLite shows it";
    }
    const int down = AddDownRule();
    auto writer = MakeWriter();
    Write(*writer, {"old"}, down);
    writer.reset();
    const std::string spool = dir.File(SpoolKey{GetParam().DBType, downName, ""}.FileName());
    std::string bytes = corvane::test::ReadFile(spool);
    // The offset begins at byte 8, lowest byte first, so its byte 5 counts in steps of 256^5 =
    // 2^40. A 1 there moves the offset by about 1.1 trillion bytes, far past the end of this small
    // file.
    bytes[8 + 5] = 1;  // the read offset's sixth byte: 2^40 more
    corvane::test::WriteFile(spool, bytes);

    writer = MakeWriter();
    // The suffix is the time of the fixture's clock, 31 January 2024 at 14:05:00.
    const std::string aside = spool + ".damaged-20240131-140500";
    EXPECT_NE(ErrorLog().find("The database spool " + spool + " cannot be used (its read offset "),
              std::string::npos)
        << ErrorLog();
    EXPECT_NE(ErrorLog().find("set aside as " + aside), std::string::npos) << ErrorLog();
    // The file is moved aside unchanged, so the row in it can still be looked at.
    EXPECT_EQ(corvane::test::ReadFile(aside), bytes);
    Write(*writer, {"n1", "n2"}, down);
    EXPECT_EQ(writer->SpoolDepth(), 2u);
    // The impossible offset must not be carried into the new spool's size, where it could make the
    // spool seem full and turn rows away.
    EXPECT_EQ(ErrorLog().find("is full"), std::string::npos) << ErrorLog();
    MendDatabase();
    Settle(*writer);
    // The row "old" went aside with the damaged file, so it is not expected here.
    EXPECT_EQ(DownTexts(), (std::vector<std::string>{"n1", "n2"}));
}

TEST_P(FilterDatabaseTest, AServerKilledInAFloodLosesNoRowAndDoublesNone) {
    corvane::test::DatabaseServer* server = ServerOfParam();
    if (server == nullptr) {
        GTEST_SKIP() << "SQLite has no server to kill";
    }
    auto writer = MakeWriter();
    std::vector<std::string> expected;
    // 60 batches of 50 make 3000 rows. The server is down from batch 20 until batch 40, so m1000
    // to m1999 are written with no database to take them.
    for (int batch = 0; batch < 60; ++batch) {
        if (batch == 20) {
            server->Kill();
        }
        if (batch == 40) {
            ASSERT_TRUE(server->Restart()) << server->Why();
        }
        std::vector<std::string> texts;
        for (int i = 0; i < 50; ++i) {
            texts.push_back(corvane::test::Numbered("m", batch * 50 + i));
        }
        expected.insert(expected.end(), texts.begin(), texts.end());
        Write(*writer, texts);
    }
    // The limit of 20 rounds turns a spool that does not drain into a failed check instead of an
    // endless loop.
    for (int i = 0; i < 20 && writer->HasPendingWork(); ++i) {
        Settle(*writer);
    }
    EXPECT_FALSE(writer->HasPendingWork()) << ErrorLog();
    const auto stored = StoredTexts();
    EXPECT_EQ(stored.size(), expected.size());
    // Comparing the whole list in order finds lost, doubled and swapped rows alike; the size check
    // before it gives a shorter message when the count is off.
    EXPECT_EQ(stored, expected);
}

TEST_P(FilterDatabaseTest, AMissingStatementFileFailsEachRowInTheErrorLog) {
    // The table is emptied before the writer is made, so the connection works but there is no
    // statement to run on it.
    statements = StatementTable();  // no file for any type
    auto writer = MakeWriter();
    Write(*writer, {"lost"});
    EXPECT_TRUE(ErrorLog().starts_with("#E-Exception DBExecute Error: ")) << ErrorLog();
    // The row counts as failed and is not kept for later, unlike a row whose database cannot be
    // reached.
    EXPECT_EQ(writer->SpoolDepth(), 0u);
    EXPECT_EQ(test::SystemLogCount(GetParam()), 0);
}

TEST_P(FilterDatabaseTest, AnAppliedRuleConnectsAnewWithItsNewDetails) {
    auto writer = MakeWriter();
    Write(*writer, {"before"});
    // held still carries the slot from the last Target call inside Write, and that slot must now
    // have an open connection.
    ASSERT_NE(records.Slots.Connection(held.ConnSlot), nullptr);
    // The editor applies the rule with a data source that fails, and closes its connection.
    auto value = *records.Filters.Get(rule);
    value.DBODBCDSN.Set("CrvNowhere");
    records.Filters.Set(rule, value);
    writer->CloseSlotConnection(held.ConnSlot);
    EXPECT_EQ(records.Slots.Connection(held.ConnSlot), nullptr);
    // Closing ends the connection but leaves the slot with the rule, so a later connect can use it
    // again.
    EXPECT_TRUE(records.Slots.IsAssigned(held.ConnSlot));
    EXPECT_FALSE(writer->ConnectFilter(Target(rule)));
    EXPECT_NE(ErrorLog().find("ConnectionString [CrvNowhere]"), std::string::npos);
    value.DBODBCDSN.Set(GetParam().DataSource);
    records.Filters.Set(rule, value);
    EXPECT_TRUE(writer->ConnectFilter(Target(rule)));
    // ExecuteOnFilter gives 0 for success and -1 for an error. The misspelled statement after this
    // one must also end up, in full, at the end of the error log.
    EXPECT_EQ(writer->ExecuteOnFilter(Target(rule), "DELETE FROM SystemLog"), 0);
    EXPECT_EQ(writer->ExecuteOnFilter(Target(rule), "SELEC 1"), -1);
    EXPECT_TRUE(ErrorLog().ends_with(", SELEC 1\r\n")) << ErrorLog();
    EXPECT_EQ(test::SystemLogCount(GetParam()), 0);
}

// The main thread closes the slot (editor, rule deletion) while the receiver writes: the close
// waits for the statement, and the receiver connects anew for its next batch.
TEST_P(FilterDatabaseTest, ASlotClosedWhileTheReceiverWritesLosesNothing) {
    auto writer = MakeWriter();
    std::atomic<bool> done = false;
    // Taken once, before the thread starts: Target writes to held, which the main thread reads in
    // its loop below, so calling it from the receiver would be a data race.
    const auto target = Target(rule);
    std::thread receiver([&] {
        for (int batch = 0; batch < 40; ++batch) {
            for (int i = 0; i < 5; ++i) {
                writer->WriteFilterDatabase(Message(corvane::test::Numbered("r", batch * 5 + i)),
                                            target);
            }
            writer->EndBatch();
        }
        done = true;
    });
    // Closes the connection about every 2 ms for as long as the receiver runs, so that closes fall
    // at many different points of its 40 batches.
    while (!done) {
        writer->CloseSlotConnection(held.ConnSlot);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    receiver.join();
    for (int i = 0; i < 20 && writer->HasPendingWork(); ++i) {
        Settle(*writer);
    }
    // 40 batches of 5 rows make 200. A row lost by a close would lower the count and a row sent
    // twice would raise it.
    EXPECT_EQ(test::SystemLogCount(GetParam()), 200);
    // Deleting the rule closes its connection through the slot table, outside the list's lock.
    records.Filters.DeleteFilter(rule);
    EXPECT_FALSE(records.Slots.IsAssigned(held.ConnSlot));
}

// Another session holds the table locked against writes for a while (a long report, a
// migration; reading stays possible) while the
// receiver takes a steady load: the receiver never waits for the database, rows beyond the
// writer's queue go to the spool, and once the lock is gone every row arrives once, in order.
class TableLock {
  public:
    explicit TableLock(const Backend& backend) : m_backend(backend) {
        EXPECT_FALSE(m_connection.Open(ConnectionString(backend.DataSource, "", "")));
        if (backend.DBType == 4) {
            // PostgreSQL holds a table lock until the transaction ends, so autocommit has to be
            // off or the lock would be gone right after the statement. SHARE mode blocks writers
            // and still lets others read.
            EXPECT_FALSE(m_connection.SetAutoCommit(false));
            EXPECT_FALSE(m_connection.ExecuteDirect("LOCK TABLE SystemLog IN SHARE MODE"));
        } else {
            // In MariaDB the lock belongs to the session and lasts until UNLOCK TABLES or the end
            // of the connection, so no transaction is needed.
            EXPECT_FALSE(m_connection.ExecuteDirect("LOCK TABLES SystemLog READ"));
        }
    }
    ~TableLock() { Release(); }
    void Release() {
        // Tests release the lock themselves and the destructor then calls this again; the closed
        // connection makes the second call do nothing.
        if (!m_connection.IsOpen()) {
            return;
        }
        if (m_backend.DBType == 4) {
            // The commit ends the transaction, and the table lock goes with it.
            m_connection.Commit();
        } else {
            m_connection.ExecuteDirect("UNLOCK TABLES");
        }
        m_connection.Close();
    }

  private:
    Backend m_backend;
    OdbcConnection m_connection;
};

// Gives count texts numbered from first on: prefix "L", first 20 and count 10 yield L20 to L29.
std::vector<std::string> Numbers(const char* prefix, int first, int count) {
    std::vector<std::string> texts;
    for (int i = first; i < first + count; ++i) {
        texts.push_back(corvane::test::Numbered(prefix, i));
    }
    return texts;
}

TEST_P(FilterDatabaseTest, ALockedTableHoldsUpNeitherTheReceiverNorAnyRow) {
    if (ServerOfParam() == nullptr) {
        GTEST_SKIP() << "SQLite's locks are the file's; the servers show a session's lock";
    }
    auto writer = MakeWriter(1 << 24, [](FilterDatabaseOptions& options) {
        // The queue holds 300 rows while the load below is 2000, so most rows cannot wait in
        // memory as long as the lock lasts.
        options.QueueRows = 300;
        options.TransactionRows = 50;
    });
    Write(*writer, {"before"});
    // Checked before the table is locked, so the connection is open and the writer gets stuck in
    // the insert itself, not in connecting.
    ASSERT_EQ(StoredTexts(), (std::vector<std::string>{"before"}));
    std::vector<std::string> expected = {"before"};
    // Declared after the writer and so destroyed before it: when an assertion ends the test early,
    // the lock is gone by the time the writer shuts down.
    TableLock lock(GetParam());
    // The receiver's load, on a thread of its own: it must get through while the lock holds.
    auto receiver = std::async(std::launch::async, [&] {
        for (int batch = 0; batch < 200; ++batch) {
            for (const std::string& text : Numbers("L", batch * 10, 10)) {
                writer->WriteFilterDatabase(Message(text), Target(rule));
            }
            writer->EndBatch();
        }
    });
    for (int batch = 0; batch < 200; ++batch) {
        const auto texts = Numbers("L", batch * 10, 10);
        // Built apart from the receiver's thread, so expected needs no locking while that thread
        // runs.
        expected.insert(expected.end(), texts.begin(), texts.end());
    }
    ASSERT_EQ(receiver.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "the receiver waited for the locked table";
    // The lock lets reads through, so this can show that just the row "before" is stored and that
    // the load really was held up.
    EXPECT_EQ(StoredTexts().size(), 1u);
    EXPECT_GT(writer->SpoolDepth(), 0u);
    // Rows must be waiting in both places at once, which is the case where draining in the wrong
    // order would mix them up.
    EXPECT_GT(writer->QueueDepth(), 0u);
    EXPECT_NE(ErrorLog().find("The database of Filter [" + std::to_string(rule) +
                              "] does not keep up: its rows wait in "),
              std::string::npos)
        << ErrorLog();
    lock.Release();
    for (int i = 0; i < 50 && writer->HasPendingWork(); ++i) {
        Settle(*writer);
    }
    EXPECT_FALSE(writer->HasPendingWork());
    EXPECT_EQ(StoredTexts(), expected);
}

// Long rows fill the queue by bytes long before its row count: beyond that they wait in the
// spool, so memory stays bounded, and the order holds all the same.
TEST_P(FilterDatabaseTest, TheQueueIsBoundedByBytesAsWellAsRows) {
    if (ServerOfParam() == nullptr) {
        GTEST_SKIP() << "SQLite's locks are the file's; the servers show a session's lock";
    }
    auto writer = MakeWriter(1 << 24, [](FilterDatabaseOptions& options) {
        // Ten rows of more than 1000 characters come to over 10000 bytes, so a single batch
        // already exceeds this bound.
        options.QueueBytes = 8192;
        options.TransactionRows = 10;
    });
    Write(*writer, {"before"});
    std::vector<std::string> expected = {"before"};
    TableLock lock(GetParam());
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 10; ++i) {
            expected.push_back(corvane::test::Numbered("B", batch * 10 + i) +
                               std::string(1000, 'x'));
            writer->WriteFilterDatabase(Message(expected.back()), Target(rule));
        }
        writer->EndBatch();
    }
    // At most the batch in hand and one queued (each is larger than the bound on its own).
    EXPECT_LE(writer->QueueDepth(), 20u);
    // 200 rows are sent behind the lock and at most 20 are in the queue, which leaves at least 180
    // for the spool.
    EXPECT_GE(writer->SpoolDepth(), 180u);
    lock.Release();
    for (int i = 0; i < 50 && writer->HasPendingWork(); ++i) {
        Settle(*writer);
    }
    EXPECT_EQ(StoredTexts(), expected);
}

// The server stops answering in the middle of a statement (its process stopped): past the
// statement timeout the rows go to the spool, a new connection takes them, and the stopped
// statement, once it returns, commits nothing.
TEST_P(FilterDatabaseTest, AStatementPastTheTimeoutSpoolsItsRowsAndANewConnectionStoresThem) {
    corvane::test::DatabaseServer* server = ServerOfParam();
    if (server == nullptr || GetParam().DBType != 4) {
        GTEST_SKIP() << "a PostgreSQL session has a process of its own to stop";
    }
    auto writer = MakeWriter(1 << 24, [](FilterDatabaseOptions& options) {
        // The log gives the limit in whole seconds, so 1500 ms appears as "1 s" in the message
        // checked below.
        options.StatementTimeout = std::chrono::milliseconds(1500);
    });
    Write(*writer, {"t0"});
    // Asks for the writer's session; pg_backend_pid leaves out the session that runs this very
    // query.
    const std::string pid = server->Sql(
        "SELECT pid FROM pg_stat_activity WHERE usename = 'corvane' AND pid <> "
        "pg_backend_pid() LIMIT 1;");
    ASSERT_FALSE(pid.empty());
    // Passing the answer through std::stoi leaves just the number for the shell commands, without
    // the line end.
    const std::string backend = std::to_string(std::stoi(pid));
    ASSERT_EQ(corvane::test::Shell("kill -STOP " + backend), 0);
    // Lets the stopped process continue even when an assertion ends the test early. It is declared
    // after the writer, so this happens before the writer is destroyed.
    struct Resume {
        std::string Pid;
        ~Resume() { corvane::test::Shell("kill -CONT " + Pid); }
    } resume{backend};
    std::vector<std::string> expected = {"t0"};
    for (int batch = 0; batch < 10; ++batch) {
        const auto texts = Numbers("T", batch * 5, 5);
        expected.insert(expected.end(), texts.begin(), texts.end());
        for (const std::string& text : texts) {
            writer->WriteFilterDatabase(Message(text), Target(rule));
        }
        writer->EndBatch();
    }
    // The keeper finds the statement past its time, with no help from the receiver.
    for (int i = 0; i < 200 && ErrorLog().find("ran longer than") == std::string::npos; ++i) {
        // Up to 200 waits of 50 ms give the keeper about 10 seconds, well above the timeout of 1.5
        // seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(ErrorLog().find("A statement for the database of Filter [" + std::to_string(rule) +
                              "] ran longer than 1 s"),
              std::string::npos)
        << ErrorLog();
    // A new connection stores the rows while the old session is still stopped.
    for (int i = 0; i < 50 && writer->HasPendingWork(); ++i) {
        Settle(*writer);
    }
    // Compared while the old process is still stopped, so these rows can only have come through
    // another connection.
    EXPECT_EQ(StoredTexts(), expected);
    corvane::test::Shell("kill -CONT " + backend);
    // The stopped statement returns and is rolled back: nothing is stored twice.
    for (int i = 0; i < 100 && server->Sql("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                           backend + " AND state = 'active';") != "0\n";
         ++i) {
        // Waits up to about 5 seconds for the old session to stop being active, which is when its
        // statement has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The same comparison again: had the old statement been committed after all, its rows would
    // now appear twice.
    EXPECT_EQ(StoredTexts(), expected);
}

// The program ends while the table is locked and the queue is full: the writer is given up
// after the timeout, its rows in hand and its queue wait in the spool before the spooled
// rows, and the next run stores every row once, in order.
TEST_P(FilterDatabaseTest, ProgramEndWithAFullQueueLosesNothingAndDoublesNothing) {
    if (ServerOfParam() == nullptr) {
        GTEST_SKIP() << "SQLite's locks are the file's; the servers show a session's lock";
    }
    // Used for both writers, so the second one works under the same small queue and short timeout
    // as the first.
    const auto adjust = [](FilterDatabaseOptions& options) {
        options.QueueRows = 100;
        options.TransactionRows = 40;
        options.StatementTimeout = std::chrono::milliseconds(1000);
    };
    auto writer = MakeWriter(1 << 24, adjust);
    Write(*writer, {"first"});
    std::vector<std::string> expected = {"first"};
    TableLock lock(GetParam());
    // 300 rows against a queue of 100 make sure that some wait in memory and some in the spool
    // when the writer ends.
    for (int batch = 0; batch < 30; ++batch) {
        const auto texts = Numbers("E", batch * 10, 10);
        expected.insert(expected.end(), texts.begin(), texts.end());
        for (const std::string& text : texts) {
            writer->WriteFilterDatabase(Message(text), Target(rule));
        }
        writer->EndBatch();
    }
    EXPECT_GT(writer->QueueDepth(), 0u);
    EXPECT_GT(writer->SpoolDepth(), 0u);
    // Destroyed while the table is still locked, so the statement in hand cannot finish and the
    // shutdown has to run into its timeout.
    writer.reset();
    EXPECT_NE(ErrorLog().find("ran longer than 1 s at program end"), std::string::npos)
        << ErrorLog();
    lock.Release();
    writer = MakeWriter(1 << 24, adjust);
    // Only "first" was stored before the lock, so all 300 later rows must be in the spool: 301 -
    // 1. A row left behind in the queue, or saved twice, would change this number.
    EXPECT_EQ(writer->SpoolDepth(), expected.size() - 1);
    for (int i = 0; i < 50 && writer->HasPendingWork(); ++i) {
        Settle(*writer);
    }
    // The given-up statement may still be on its way back; it commits nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(StoredTexts(), expected);
}

// Names each run after its backend, so a test can be picked by database. GoogleTest allows only
// letters, digits and underscores in such a name, which a new backend's Name must respect.
INSTANTIATE_TEST_SUITE_P(Databases, FilterDatabaseTest, ::testing::ValuesIn(test::Backends()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvane::database
