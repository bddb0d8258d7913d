// Rows per second through one "Send to Database" rule, end to end (datagrams into the real
// program, rows counted in the table), beside the same driver's plain loop of prepared inserts
// in transactions of the same size; then a sustained rate, checking that no row is lost.
//
//   build/bench/database_driver [seconds] [rate] [backends...]
//
// Backends: sqlite, mariadb, postgres (all by default). The servers are started in temporary
// directories, as the tests do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "database/Odbc.h"
#include "database/SqlTemplate.h"
#include "database/Statements.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"
#include "support/DatabaseServers.h"
#include "support/TestSupport.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTransactionRows = 1000;

struct Backend {
    const char* Name;
    int DBType;
    const char* DataSource;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Shipped(const std::string& name) {
    return test::ReadFile(std::string(CORVANE_SOURCE_DIR) + "/data/" + name);
}

bool Prepare(const Backend& backend) {
    auto& sandbox = test::OdbcSandbox::Instance();
    if (backend.DBType == 3) {
        sandbox.AddSqlite(backend.DataSource, sandbox.Dir() + "bench.sqlite");
    } else {
        test::DatabaseServer& server = backend.DBType == 2 ? test::MariaDb() : test::Postgres();
        if (!server.Start()) {
            std::printf("%s: not available: %s\n", backend.Name, server.Why().c_str());
            return false;
        }
        sandbox.AddDataSource(backend.DataSource, server.DataSourceBody());
    }
    return true;
}

bool Reset(const Backend& backend) {
    database::OdbcConnection connection;
    if (auto error = connection.Open(database::ConnectionString(backend.DataSource, "", ""))) {
        std::printf("%s: %s\n", backend.Name, error->Text.c_str());
        return false;
    }
    connection.ExecuteDirect("DROP TABLE IF EXISTS SystemLog");
    const char* schema[] = {"", "", "MYSQL.SQL", "SQLITE.SQL", "POSTGRESQL.SQL"};
    return !connection.ExecuteDirect(Shipped(schema[backend.DBType]));
}

long long Count(database::OdbcConnection& connection) {
    database::QueryResult result;
    if (connection.Query("SELECT COUNT(*) FROM SystemLog", result) || result.Rows.empty() ||
        !result.Rows[0][0]) {
        return -1;
    }
    return std::stoll(*result.Rows[0][0]);
}

// The driver's limit: the shipped statement, prepared once, rows in transactions.
double PlainLoop(const Backend& backend, int rows) {
    database::StatementTable statements;
    statements.LoadStatements(std::string(CORVANE_SOURCE_DIR) + "/data/");
    std::vector<std::string> values = {
        "31 Jan 2024 14:05:06.000", "192.0.2.7", "", "host1", "Notice", "UserLevel", "13"};
    std::vector<database::TemplateValue> template_;
    for (const auto& v : values) {
        template_.push_back({v});
    }
    database::CompiledStatement compiled;
    database::CompileTemplate(statements.Statement(backend.DBType, 1), template_, compiled);
    database::OdbcConnection connection;
    connection.Open(database::ConnectionString(backend.DataSource, "", ""));
    std::optional<database::OdbcError> error;
    auto statement = connection.Prepare(compiled.Sql, error);
    if (!statement) {
        std::printf("prepare: %s\n", error->Text.c_str());
        return 0;
    }
    const auto start = Clock::now();
    for (int done = 0; done < rows;) {
        connection.SetAutoCommit(false);
        for (std::size_t i = 0; i < kTransactionRows && done < rows; ++i, ++done) {
            values[2] = test::Numbered("bench row with some text of a typical length ", done);
            std::vector<database::Param> params;
            for (int index : compiled.Params) {
                params.push_back({values[static_cast<std::size_t>(index)]});
            }
            if (auto e = statement->Execute(params)) {
                std::printf("insert: %s\n", e->Text.c_str());
                return 0;
            }
        }
        connection.Commit();
        connection.SetAutoCommit(true);
    }
    return rows / Seconds(start);
}

struct Program {
    pid_t Pid = 0;
    int Port = 0;
    test::TempDir Dir;
};

bool StartProgram(Program& program, const Backend& backend) {
    const char* files[] = {"MYSQL.DB", "SQLITE.DB", "POSTGRESQL.DB"};
    for (const char* name : files) {
        test::WriteFile(program.Dir.File(name), Shipped(name));
    }
    {
        platform::SystemClock clock;
        platform::RecordingEventLog eventLog;
        platform::ConsoleInteraction interaction;
        core::Diagnostics diagnostics(program.Dir.Dir(), clock, eventLog, interaction);
        core::SharedRecords records;
        const int index = records.Filters.AddFilter();
        auto rule = *records.Filters.Get(index);
        rule.Active = true;
        rule.MatchText.Set("bench");
        rule.MatchType = 1;  // contains: every message sent here
        rule.PerformFunction = core::PerformSendToDatabase;
        rule.StopIfFound = true;
        rule.DBType = static_cast<std::uint8_t>(backend.DBType);
        rule.DBODBCDSN.Set(backend.DataSource);
        records.Filters.Set(index, rule);
        core::SaveFilters(program.Dir.Dir(), records.Filters, diagnostics);
    }
    program.Port = 30000 + getpid() % 20000;
    std::fflush(stdout);
    program.Pid = fork();
    if (program.Pid == 0) {
        const std::string dataDir = "-datadir=" + program.Dir.Dir();
        const std::string port = "-port=" + std::to_string(program.Port);
        std::freopen(program.Dir.File("out.txt").c_str(), "w", stdout);
        execl(CORVANE_BINARY, CORVANE_BINARY, "-headless", dataDir.c_str(), port.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return test::WaitFor([&] {
        return test::ReadFile(program.Dir.File("out.txt")).find("Listening on UDP port") !=
               std::string::npos;
    });
}

void StopProgram(Program& program) {
    kill(program.Pid, SIGTERM);
    waitpid(program.Pid, nullptr, 0);
}

// Sends count datagrams, at rate per second (0: as fast as the socket takes them).
void Send(int port, long long count, double rate) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = Clock::now();
    for (long long i = 0; i < count; ++i) {
        if (rate > 0 && i % 100 == 0) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(i / rate)));
        }
        const std::string text = test::Numbered(
            "<13>Jan 31 14:05:06 host1 bench row with some text of a typical length ", i);
        while (sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) < 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    close(fd);
}

// Waits until the table holds `expected` rows or stops growing for 5 s; returns the count and
// the time the last row arrived, measured from start.
long long WaitForRows(const Backend& backend, long long expected, Clock::time_point start,
                      double& seconds) {
    database::OdbcConnection connection;
    connection.Open(database::ConnectionString(backend.DataSource, "", ""));
    long long last = -1;
    auto lastChange = Clock::now();
    for (;;) {
        const long long now = Count(connection);
        if (now != last) {
            last = now;
            lastChange = Clock::now();
            seconds = std::chrono::duration<double>(lastChange - start).count();
        }
        if (last >= expected || Seconds(lastChange) > 5) {
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int sustainSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const double sustainRate = argc > 2 ? std::atof(argv[2]) : 20000;
    std::vector<Backend> backends;
    const Backend all[] = {{"sqlite", 3, "BenchSqlite"},
                           {"mariadb", 2, "BenchMaria"},
                           {"postgres", 4, "BenchPostgres"}};
    for (const Backend& backend : all) {
        bool wanted = argc <= 3;
        for (int i = 3; i < argc; ++i) {
            wanted = wanted || std::string(argv[i]) == backend.Name;
        }
        if (wanted) {
            backends.push_back(backend);
        }
    }
    test::OdbcSandbox::Instance();
    std::printf("%-9s %14s %14s %7s %22s\n", "database", "driver rows/s", "corvane rows/s", "ratio",
                "sustained: sent/stored");
    for (const Backend& backend : backends) {
        if (!Prepare(backend) || !Reset(backend)) {
            continue;
        }
        const double limit = PlainLoop(backend, 100000);
        Reset(backend);
        Program program;
        if (!StartProgram(program, backend)) {
            std::printf("%s: the program did not start\n", backend.Name);
            continue;
        }
        // A burst that the receive queue holds whole: the rate is the database path's.
        const long long burst = 40000;
        auto start = Clock::now();
        Send(program.Port, burst, 0);
        double seconds = 0;
        const long long stored = WaitForRows(backend, burst, start, seconds);
        const double rate = stored / seconds;
        StopProgram(program);
        Reset(backend);
        Program sustained;
        StartProgram(sustained, backend);
        const long long sent = static_cast<long long>(sustainRate * sustainSeconds);
        start = Clock::now();
        Send(sustained.Port, sent, sustainRate);
        const long long kept = WaitForRows(backend, sent, start, seconds);
        StopProgram(sustained);
        std::printf("%-9s %14.0f %14.0f %6.0f%% %11lld/%-10lld%s\n", backend.Name, limit, rate,
                    100 * rate / limit, sent, kept, stored == burst ? "" : " (burst lost rows)");
    }
    return 0;
}
