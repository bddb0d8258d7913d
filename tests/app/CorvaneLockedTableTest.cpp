// The real corvane binary with a file rule and a PostgreSQL "Send to Database" rule under a
// steady load, while another session holds the table locked: the file must not wait for the
// database, and the database must get every row once, in order, when the lock goes.
//
// The program runs in the test's own network namespace (the database server listens on this
// namespace's loopback) on a port the kernel hands out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/CorvaneProcess.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "database/Odbc.h"
#include "support/DatabaseServers.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
namespace support = ::corvane::test;

// The sanitizer builds run the program several times slower: they get a lighter load, so that
// the test shows the same thing rather than the build's speed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRate = 4000;
#else
constexpr int kRate = 20000;
#endif
constexpr auto kLoad = 8s;       // the sender's whole run
constexpr auto kLockFrom = 1s;   // the table is locked from here ...
constexpr auto kLockUntil = 7s;  // ... to here, while the load goes on
constexpr const char* kDataSource = "LockedTableE2E";

std::string Sequence(long long n) {
    char text[16];
    std::snprintf(text, sizeof text, "seq=%08lld", n);
    return text;
}

// count datagrams "... seq=<n>" with n from 0, paced at rate a second.
void SendPaced(std::uint16_t port, long long count, int rate) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < count; ++i) {
        if (i % 50 == 0) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
        }
        const std::string text = "<13>Jan 31 14:05:06 host1 lockload " + Sequence(i);
        while (::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) < 0) {
            std::this_thread::sleep_for(50us);
        }
    }
    ::close(fd);
}

// The sequence numbers of the lines (or texts) that carry one, in their order.
std::vector<long long> Sequences(const std::vector<std::string>& texts) {
    std::vector<long long> numbers;
    for (const std::string& text : texts) {
        const auto at = text.find("seq=");
        if (at != std::string::npos) {
            numbers.push_back(std::stoll(text.substr(at + 4, 8)));
        }
    }
    return numbers;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
    }
    return lines;
}

long long CountRows(database::OdbcConnection& connection) {
    database::QueryResult result;
    if (connection.Query("SELECT COUNT(*) FROM SystemLog", result) || result.Rows.empty() ||
        !result.Rows[0][0]) {
        return -1;
    }
    return std::stoll(*result.Rows[0][0]);
}

// Empty when numbers is 0, 1, ... count-1; else where it first goes wrong.
std::string NotTheSequence(const std::vector<long long>& numbers, long long count) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != static_cast<long long>(i)) {
            return "at " + std::to_string(i) + " of " + std::to_string(numbers.size()) + ": seq " +
                   std::to_string(numbers[i]);
        }
    }
    if (static_cast<long long>(numbers.size()) != count) {
        return std::to_string(numbers.size()) + " of " + std::to_string(count);
    }
    return {};
}

TEST(CorvaneLockedTable, TheFileRuleGoesOnWhileTheTableIsLockedAndEveryRowArrivesOnceInOrder) {
    support::OdbcSandbox& sandbox = support::OdbcSandbox::Instance();
    support::DatabaseServer& server = support::Postgres();
    if (!server.Start()) {
        GTEST_SKIP() << server.Why();
    }
    sandbox.AddDataSource(kDataSource, server.DataSourceBody());
    const std::string connectionString = database::ConnectionString(kDataSource, "", "");
    {
        database::OdbcConnection setup;
        ASSERT_FALSE(setup.Open(connectionString));
        ASSERT_FALSE(setup.ExecuteDirect("DROP TABLE IF EXISTS SystemLog"));
        ASSERT_FALSE(setup.ExecuteDirect(support::ReadFile(CORVANE_SHIPPED_DATA "POSTGRESQL.SQL")));
    }

    support::TempDir dir;
    support::WriteFile(dir.File("POSTGRESQL.DB"),
                       support::ReadFile(CORVANE_SHIPPED_DATA "POSTGRESQL.DB"));
    support::WriteFile(dir.File("CORVANE.INI"), "[Config]\r\nOPEN_NEW_LOG_WINDOW=0\r\n");
    {
        support::DiagnosticsFixture fixture(dir.Dir());
        core::SharedRecords records;
        const int toDatabase = records.Filters.AddFilter();
        core::TFilterRecord rule = *records.Filters.Get(toDatabase);
        rule.Active = true;
        rule.MatchText.Set("lockload");
        rule.PerformFunction = core::PerformSendToDatabase;
        rule.StopIfFound = false;  // the file rule gets the message too
        rule.DBType = core::DBPostgreSQL;
        rule.DBODBCDSN.Set(kDataSource);
        records.Filters.Set(toDatabase, rule);
        const int toFile = records.Filters.AddFilter();
        rule = *records.Filters.Get(toFile);
        rule.Active = true;
        rule.MatchText.Set("lockload");
        rule.PerformFunction = core::PerformSaveToLogFile;
        rule.StopIfFound = true;
        rule.SplitLog = core::SplitDay;
        rule.LogFileDir.Set(dir.File("logs"));
        records.Filters.Set(toFile, rule);
        ASSERT_TRUE(core::SaveFilters(dir.Dir(), records.Filters, fixture.diagnostics));
    }

    const std::uint16_t port = support::FreeUdpPort();
    CorvaneProcess corvane(
        dir, {"-headless", "-port=" + std::to_string(port), "-datadir=" + dir.Path()}, nullptr);
    ASSERT_TRUE(corvane.WaitForOutput("Listening on UDP port")) << corvane.Out() << corvane.Err();
    const std::string logFile = dir.File("logs/" + Today() + ".LOG");

    const long long count = static_cast<long long>(kRate) *
                            std::chrono::duration_cast<std::chrono::seconds>(kLoad).count();
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] { SendPaced(port, count, kRate); });
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join{sender};

    std::this_thread::sleep_until(start + kLockFrom);
    // Rows have been arriving: the writer holds its connection when the lock comes.
    database::OdbcConnection locker;
    ASSERT_FALSE(locker.Open(connectionString));
    ASSERT_FALSE(locker.SetAutoCommit(false));
    ASSERT_FALSE(locker.ExecuteDirect("LOCK TABLE SystemLog IN ACCESS EXCLUSIVE MODE"));
    std::this_thread::sleep_for(500ms);  // the writer is now waiting for the lock
    const long long linesEarly = static_cast<long long>(Lines(support::ReadFile(logFile)).size());
    std::this_thread::sleep_until(start + kLockUntil);
    const long long linesLate = static_cast<long long>(Lines(support::ReadFile(logFile)).size());
    EXPECT_TRUE(corvane.Running());
    // The program's writer is the one waiting for the lock.
    EXPECT_EQ(server.Sql("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) "
                         "WHERE NOT l.granted AND a.usename = 'corvane' AND l.relation = "
                         "'systemlog'::regclass;"),
              "1\n");
    ASSERT_FALSE(locker.Commit());
    locker.Close();
    // The file kept up while the table was locked: seconds of load more in it.
    EXPECT_GT(linesLate - linesEarly, static_cast<long long>(kRate) * 2)
        << "lines at the lock's start " << linesEarly << ", at its end " << linesLate;

    sender.join();
    database::OdbcConnection reader;
    ASSERT_FALSE(reader.Open(connectionString));
    EXPECT_TRUE(support::WaitFor([&] { return CountRows(reader) >= count; }, 120s))
        << CountRows(reader) << " of " << count << " rows stored";
    EXPECT_TRUE(support::WaitFor(
        [&] { return static_cast<long long>(Lines(support::ReadFile(logFile)).size()) >= count; },
        30s));
    EXPECT_EQ(corvane.Stop(SIGTERM), 0) << corvane.Err();

    EXPECT_EQ(NotTheSequence(Sequences(Lines(support::ReadFile(logFile))), count), "")
        << "the log file lost or reordered messages";
    database::QueryResult stored;
    ASSERT_FALSE(reader.Query("SELECT MsgText FROM SystemLog ORDER BY ID", stored));
    std::vector<std::string> texts;
    for (const auto& row : stored.Rows) {
        texts.push_back(row[0] ? *row[0] : std::string());
    }
    EXPECT_EQ(NotTheSequence(Sequences(texts), count), "") << "rows lost, doubled or out of order";
}

}  // namespace
}  // namespace corvane::app
