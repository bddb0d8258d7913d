// The one row writer against real databases: what a batch stores when the database refuses a
// row, when the connection breaks in the middle of a batch, and on a type that takes no
// multi-row insert (the rows then go as one array of parameter sets).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DatabaseTestSupport.h"
#include "database/Connections.h"
#include "database/RowWriter.h"

namespace corvane::database {
namespace {

using test::Backend;

struct Written {
    InsertOutcome Outcome;
    std::vector<std::size_t> Refused;  // the rows onRejected heard of
};

class RowWriterTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::string why;
        if (!test::PrepareBackend(GetParam(), why)) {
            GTEST_SKIP() << GetParam().Name << " is not available here: " << why;
        }
        test::RunSql(GetParam(), "DROP TABLE IF EXISTS RowWriterTest");
        ASSERT_EQ(test::RunSql(GetParam(),
                               "CREATE TABLE RowWriterTest (Seq INTEGER NOT NULL, Txt VARCHAR(100) "
                               "NOT NULL, CHECK (Txt <> 'bad'))"),
                  "");
        Connect();
    }
    void TearDown() override {
        prepared.Clear();
        connection.Close();
    }
    void Connect() { ASSERT_TRUE(OpenDatabase(connection, GetParam().DataSource, "", "")); }

    // Rows (Seq, Txt) for the texts, Seq counting from first.
    Written Write(const std::vector<std::string>& texts, std::size_t first,
                  const InsertOptions& options) {
        seqs.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            seqs.push_back(std::to_string(first + i));
        }
        std::vector<InsertRow> rows;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            rows.push_back({kInsert, {{seqs[i], false}, {texts[i], false}}});
        }
        Written written;
        written.Outcome =
            InsertBatch(connection, prepared, rows, options,
                        [&](std::size_t row, const OdbcError&) { written.Refused.push_back(row); });
        return written;
    }
    // Seq and Txt of every stored row, by Seq.
    std::vector<std::pair<int, std::string>> Stored() {
        OdbcConnection reader;
        EXPECT_FALSE(reader.Open(ConnectionString(GetParam().DataSource, "", "")));
        QueryResult result;
        EXPECT_FALSE(reader.Query("SELECT Seq, Txt FROM RowWriterTest ORDER BY Seq", result));
        std::vector<std::pair<int, std::string>> rows;
        for (const Row& row : result.Rows) {
            rows.emplace_back(std::stoi(row[0].value_or("-1")), row[1].value_or("<NULL>"));
        }
        return rows;
    }

    static constexpr std::string_view kInsert =
        "INSERT INTO RowWriterTest (Seq, Txt) VALUES (?, ?)";
    OdbcConnection connection;
    PreparedStatements prepared;
    std::vector<std::string> seqs;
};

std::vector<std::string> Texts(std::size_t count, std::vector<std::size_t> bad) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        texts.push_back("row " + std::to_string(i));
    }
    for (std::size_t b : bad) {
        texts[b] = "bad";
    }
    return texts;
}

TEST_P(RowWriterTest, RefusedRowsCostOnlyThemselvesOrStopTheBatch) {
    struct Case {
        const char* Name;
        std::size_t Rows;
        std::vector<std::size_t> Bad;
        bool Stop;
    };
    const std::vector<Case> cases = {
        {"all good", 5, {}, false},
        {"one refused in the middle", 5, {2}, false},
        {"first and last refused", 5, {0, 4}, false},
        {"a single refused row", 1, {0}, false},
        // More than one multi-row insert: the refused row is in the third.
        {"refused in a later chunk", 250, {230}, false},
        {"the batch stops at the refused row", 5, {2}, true},
        {"stops at its first row", 3, {0}, true},
    };
    for (const bool multiRow : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (multiRow ? ", multi-row" : ", without multi-row"));
            ASSERT_EQ(test::RunSql(GetParam(), "DELETE FROM RowWriterTest"), "");
            const std::vector<std::string> texts = Texts(c.Rows, c.Bad);
            const Written written =
                Write(texts, 0, {.MultiRow = multiRow, .StopAtRejected = c.Stop});
            const std::size_t end = c.Stop && !c.Bad.empty() ? c.Bad.front() + 1 : c.Rows;
            std::vector<std::pair<int, std::string>> expected;
            std::vector<std::size_t> refused;
            for (std::size_t i = 0; i < end; ++i) {
                if (texts[i] == "bad") {
                    refused.push_back(i);
                } else {
                    expected.emplace_back(static_cast<int>(i), texts[i]);
                }
            }
            EXPECT_FALSE(written.Outcome.ConnectionLost);
            EXPECT_EQ(written.Outcome.Stored, expected.size());
            EXPECT_EQ(written.Outcome.Rejected, refused.size());
            EXPECT_EQ(written.Outcome.Settled(), end);
            EXPECT_EQ(written.Refused, refused);
            EXPECT_EQ(Stored(), expected);
        }
    }
}

// The connection breaks at the row "hold": on PostgreSQL the row's trigger ends its own
// session, on MariaDB the trigger sleeps and the administrator kills the session.
TEST_P(RowWriterTest, AConnectionLostMidBatchIsReportedAndTheRestStoresOnceLater) {
    corvane::test::DatabaseServer* server = test::ServerOf(GetParam());
    if (server == nullptr) {
        GTEST_SKIP() << "an SQLite connection cannot break";
    }
    bool ok = false;
    if (GetParam().DBType == 4) {
        server->Sql(
            "CREATE OR REPLACE FUNCTION rowwriter_hold() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN IF NEW.txt = 'hold' THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
            "END IF; RETURN NEW; END $$; "
            "CREATE TRIGGER rowwriter_hold BEFORE INSERT ON rowwritertest FOR EACH ROW EXECUTE "
            "FUNCTION rowwriter_hold();",
            &ok);
    } else {
        server->Sql(
            "CREATE TRIGGER RowWriterHold BEFORE INSERT ON RowWriterTest FOR EACH ROW "
            "SET @held = IF(NEW.Txt = 'hold', SLEEP(120), 0);",
            &ok);
    }
    ASSERT_TRUE(ok);
    std::atomic<bool> done{false};
    std::thread killer;
    if (GetParam().DBType == 2) {
        killer = std::thread([&] {
            while (!done) {
                const std::string id = server->Sql(
                    "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' "
                    "LIMIT 1;");
                if (!id.empty()) {
                    server->Sql("KILL " + id + ";");
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // "bad" spoils the transaction first, so that the rows go one by one and the connection
    // breaks after some of them are stored.
    const std::vector<std::string> texts = {"one", "bad", "three", "hold", "five"};
    const Written written = Write(texts, 0, {.MultiRow = true, .StopAtRejected = false});
    done = true;
    if (killer.joinable()) {
        killer.join();
    }
    const InsertOutcome& outcome = written.Outcome;
    EXPECT_TRUE(outcome.ConnectionLost);
    EXPECT_FALSE(outcome.LostError.empty());
    // "one" and "three" stored one by one, "bad" refused, then the break at "hold".
    ASSERT_EQ(outcome.Settled(), 3u);
    // What the outcome calls stored is stored, and nothing beyond it.
    std::vector<std::pair<int, std::string>> expected;
    for (std::size_t i = 0; i < outcome.Settled(); ++i) {
        if (texts[i] != "bad") {
            expected.emplace_back(static_cast<int>(i), texts[i]);
        }
    }
    EXPECT_EQ(outcome.Stored, expected.size());
    EXPECT_EQ(Stored(), expected);

    // The caller keeps the rest and writes it on a new connection: each row arrives once.
    server->Sql(GetParam().DBType == 4 ? "DROP TRIGGER rowwriter_hold ON rowwritertest;"
                                       : "DROP TRIGGER RowWriterHold;",
                &ok);
    ASSERT_TRUE(ok);
    // Statements go before their connection.
    prepared.Clear();
    connection.Close();
    Connect();
    const std::vector<std::string> rest(
        texts.begin() + static_cast<std::ptrdiff_t>(outcome.Settled()), texts.end());
    const Written again = Write(rest, outcome.Settled(), {.MultiRow = true});
    EXPECT_FALSE(again.Outcome.ConnectionLost);
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::string>>{
                            {0, "one"}, {2, "three"}, {3, "hold"}, {4, "five"}}));
}

// A statement run again and again stores each run's own values, whether they outgrow what the
// runs before bound, shrink again, or follow a run of the statement as an array of rows.
TEST_P(RowWriterTest, EachRunStoresItsOwnValuesAsTheyGrowAndShrink) {
    const std::vector<std::size_t> lengths = {3, 64, 65, 100, 0, 1, 99, 2};
    std::vector<std::pair<int, std::string>> expected;
    std::size_t first = 0;
    for (const bool multiRow : {true, false}) {
        for (const std::size_t length : lengths) {
            for (const std::size_t rows : {1, 3}) {
                SCOPED_TRACE(std::to_string(rows) + " rows of " + std::to_string(length) +
                             (multiRow ? " bytes, multi-row" : " bytes, without multi-row"));
                std::vector<std::string> texts;
                for (std::size_t i = 0; i < rows; ++i) {
                    texts.emplace_back(length, static_cast<char>('a' + (first + i) % 26));
                    expected.emplace_back(static_cast<int>(first + i), texts.back());
                }
                ASSERT_EQ(Write(texts, first, {.MultiRow = multiRow}).Outcome.Stored, rows);
                first += rows;
            }
        }
    }
    EXPECT_EQ(Stored(), expected);
}

// Batches of every size up to a few chunks prepare a handful of statements once, rather than one
// per chunk size that a prepared-statement cache keeps evicting again.
TEST_P(RowWriterTest, BatchesOfAnySizeUseAFewFixedChunkStatements) {
    std::size_t first = 0;
    for (std::size_t count = 1; count <= 230; ++count) {
        const Written written = Write(Texts(count, {}), first, {.MultiRow = true});
        ASSERT_EQ(written.Outcome.Stored, count);
        first += count;
    }
    EXPECT_EQ(Stored().size(), first);
    // The single-row statement and the multi-row ones of 100 rows and the powers of two below.
    EXPECT_LE(prepared.Prepares(), 9u);
}

// What a connection costs the server: PostgreSQL logs every statement it is sent, and neither a
// query it does not know (an error line in its log for each connection) nor a savepoint around
// each statement of a transaction appears there.
TEST_P(RowWriterTest, APostgreSqlSessionSendsNoForeignQueryAndNoSavepoints) {
    corvane::test::DatabaseServer* server = test::ServerOf(GetParam());
    if (server == nullptr || GetParam().DBType != 4) {
        GTEST_SKIP() << "the server's statement log is PostgreSQL's";
    }
    prepared.Clear();
    connection.Close();
    bool ok = false;
    server->Sql("ALTER ROLE corvane SET log_statement = 'all';", &ok);
    ASSERT_TRUE(ok);
    const std::size_t logStart = corvane::test::ReadFile(server->LogPath()).size();
    ASSERT_TRUE(OpenDatabase(connection, GetParam().DataSource, "", "", GetParam().DBType));
    // Several chunks in one transaction, and one refused row, so that the rows go one by one too.
    const Written written = Write(Texts(250, {120}), 0, {.MultiRow = true});
    prepared.Clear();
    connection.Close();
    server->Sql("ALTER ROLE corvane RESET log_statement;", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(written.Outcome.Stored, 249u);
    EXPECT_EQ(written.Outcome.Rejected, 1u);
    const std::string log = corvane::test::ReadFile(server->LogPath()).substr(logStart);
    EXPECT_NE(log.find("INSERT INTO"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("version_comment"), std::string::npos);
    EXPECT_EQ(log.find("SAVEPOINT"), std::string::npos) << log.substr(0, 2000);
    // The one error is the refused row's.
    std::size_t errors = 0;
    for (std::size_t at = log.find("ERROR:"); at != std::string::npos;
         at = log.find("ERROR:", at + 1)) {
        ++errors;
    }
    EXPECT_LE(errors, 2u) << log.substr(0, 4000);
    Connect();
}

// MySQL and MariaDB sessions still double quotes safely: a backslash escapes nothing.
TEST_P(RowWriterTest, AMariaDbSessionTakesBackslashesAsText) {
    if (GetParam().DBType != 2) {
        GTEST_SKIP() << "the session mode is MariaDB's";
    }
    QueryResult result;
    ASSERT_FALSE(connection.Query("SELECT @@SESSION.sql_mode", result));
    ASSERT_EQ(result.Rows.size(), 1u);
    EXPECT_NE(result.Rows[0][0].value_or("").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Databases, RowWriterTest, ::testing::ValuesIn(test::Backends()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvane::database
