// Lines per second of log monitoring: a generated web-server access log (common log format) goes
// through the real monitor thread (claim, read, parse, file export, trash), beside `wc -l` on
// the same file. Each run is a child process, so that its peak RSS is its own.
//
//   monitor_driver [--lines N ...] [--dir DIR] [--runs R] [--cold 1]
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "monitoring/ByteScan.h"
#include "monitoring/LineReader.h"
#include "monitoring/LogLineParser.h"
#include "database/Connections.h"
#include "database/Odbc.h"
#include "database/Statements.h"
#include "monitoring/DatabaseExport.h"
#include "monitoring/MonitorThreads.h"
#include "support/DatabaseServers.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/FileIo.h"
#include "platform/UserInteraction.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Common log format lines of about 100 bytes, written through a fixed buffer.
std::uint64_t Generate(const std::string& path, long lines) {
    static const char* kUsers[] = {"-", "frank", "alice", "-", "-", "bob"};
    static const char* kRequests[] = {
        "GET /index.html HTTP/1.1",           "GET /apache_pb.gif HTTP/1.0", "POST /login HTTP/1.1",
        "GET /search?q=a+b&lang=en HTTP/1.1", "GET /static/app.js HTTP/2.0", "HEAD / HTTP/1.1"};
    static const int kStatus[] = {200, 200, 304, 404, 200, 302, 500};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string buffer;
    std::uint64_t bytes = 0;
    char line[256];
    for (long i = 0; i < lines; ++i) {
        const int n = std::snprintf(
            line, sizeof line,
            "192.168.%ld.%ld - %s [10/Oct/2024:%02ld:%02ld:%02ld +0200] \"%s\" %d %ld\n",
            (i / 256) % 256, i % 256, kUsers[i % 6], (i / 3600) % 24, (i / 60) % 60, i % 60,
            kRequests[i % 6], kStatus[i % 7], 100 + (i * 7919) % 90000);
        buffer.append(line, static_cast<std::size_t>(n));
        if (buffer.size() > (1 << 20) || i + 1 == lines) {
            platform::WriteAll(fd, buffer);
            bytes += buffer.size();
            buffer.clear();
        }
    }
    ::fsync(fd);
    ::close(fd);
    return bytes;
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fastest and the slowest CPU this process may use, in milliseconds for the same chain of
// dependent additions: the CPUs of a virtual machine can differ by a factor of two or more, and
// change from minute to minute, which moves every figure of a run.
std::pair<double, double> CpuSpread() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return {0, 0};
    }
    double fastest = 1e9;
    double slowest = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) {
            continue;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            continue;
        }
        const auto start = Clock::now();
        volatile std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < 50'000'000; ++i) {
            sum = sum + i;
        }
        const double ms = 1e3 * Seconds(start);
        fastest = std::min(fastest, ms);
        slowest = std::max(slowest, ms);
    }
    ::sched_setaffinity(0, sizeof allowed, &allowed);
    return {fastest, slowest};
}

// Wall and CPU seconds of `wc -l path`.
std::pair<double, double> WcSeconds(const std::string& path) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("wc", "wc", "-l", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {Seconds(start), CpuSeconds(usage)};
}

struct Program {
    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    core::Diagnostics diagnostics;
    core::SharedRecords records;

    explicit Program(const std::string& dataDir)
        : diagnostics(dataDir, clock, eventLog, interaction) {
        const int format = records.LogFormats.AddLogFormat();
        core::TLogFormatRecord record = core::TLogFormatRecord::New();
        record.FormatNumber = 1;
        record.CommentChars.Set("#");
        records.LogFormats.Set(format, record);
        // host ident user [date zone] "request" status bytes
        for (int i = 0; i < 8; ++i) {
            const int index = records.LogFields.AddLogField();
            core::TLogFieldRecord field = core::TLogFieldRecord::New();
            field.FormatNumber = 1;
            field.FieldOrder = i;
            field.FieldType = i < 7 ? core::FieldFindCharacter : core::FieldRestOfLine;
            field.Character = ' ';
            field.GroupChar = i == 5 ? '"' : 0;
            records.LogFields.Set(index, field);
        }
    }
};

// What the reader alone, and reader plus parser, take for the file: where the time goes.
void ReadAndParse(const std::string& path, const std::string& dataDir, bool parse) {
    Program program(dataDir);
    monitoring::LogLineParser parser(program.records.LogFields, program.diagnostics);
    monitoring::LineReader reader;
    std::vector<std::string_view> values;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reader.Reset(fd, 0);
    monitoring::LineReader::Line line;
    std::size_t count = 0;
    while (reader.Next(line) == monitoring::LineReader::Status::Line) {
        // As the monitor thread tests it: the reader has mostly shown the line printable.
        if (parse && (line.printable || monitoring::IsPrintableLine(line.text))) {
            parser.CutLogLine(1, line.text, values);
        }
        ++count;
    }
    ::close(fd);
    if (count == 0) {
        std::printf("no lines read\n");
    }
}

// With --database: the data source the monitor exports to ("" for the file export).
std::string g_dataSource;
int g_dbType = 3;
constexpr const char* kAccessLogTable =
    "CREATE TABLE AccessLog (Host VARCHAR(255), Ident VARCHAR(255), UserName VARCHAR(255), "
    "Stamp VARCHAR(64), Zone VARCHAR(16), Request TEXT, Status VARCHAR(8), Bytes VARCHAR(16))";
constexpr const char* kAccessLogMap =
    "1:Host;2:Ident;3:UserName;4:Stamp;5:Zone;6:Request;7:Status;8:Bytes;";

bool ResetAccessLog() {
    database::OdbcConnection connection;
    if (auto error = connection.Open(database::ConnectionString(g_dataSource, "", ""))) {
        std::printf("%s\n", error->Text.c_str());
        return false;
    }
    connection.ExecuteDirect("DROP TABLE IF EXISTS AccessLog");
    return !connection.ExecuteDirect(kAccessLogTable);
}

// The driver's limit for the same rows: the same insert, prepared once, one row per execute,
// transactions of the export's size; the lines are read and cut as the monitor does.
double PlainInsertLoop(const std::string& path, const std::string& dataDir) {
    Program program(dataDir);
    monitoring::LogLineParser parser(program.records.LogFields, program.diagnostics);
    database::StatementTable statements;
    statements.LoadStatements(std::string(CORVANE_SOURCE_DIR) + "/data/");
    const int t = g_dbType;
    monitoring::MonitorStatement statement;
    monitoring::BuildMonitorStatement(
        {statements.Statement(t, 2), statements.Statement(t, 3), statements.Statement(t, 4),
         statements.Statement(t, 5), statements.Statement(t, 6)},
        "AccessLog", kAccessLogMap, 8, statement);
    database::OdbcConnection connection;
    connection.Open(database::ConnectionString(g_dataSource, "", ""));
    std::optional<database::OdbcError> error;
    auto insert = connection.Prepare(statement.Sql, error);
    if (!insert) {
        std::printf("prepare: %s\n", error->Text.c_str());
        return 0;
    }
    monitoring::LineReader reader;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reader.Reset(fd, 0);
    monitoring::LineReader::Line line;
    std::vector<std::string_view> values;
    std::size_t inTransaction = 0;
    const auto start = Clock::now();
    connection.SetAutoCommit(false);
    std::size_t rows = 0;
    while (reader.Next(line) == monitoring::LineReader::Status::Line) {
        parser.CutLogLine(1, line.text, values);
        std::vector<std::string> texts;
        std::vector<database::Param> params;
        for (std::size_t m = 0; m < statement.Values.size(); ++m) {
            texts.push_back(statement.BoundText(m, values));
        }
        for (const std::string& text : texts) {
            params.push_back({text});
        }
        insert->Execute(params);
        ++rows;
        if (++inTransaction == monitoring::DatabaseExport::kTransactionRows) {
            connection.Commit();
            inTransaction = 0;
        }
    }
    connection.Commit();
    ::close(fd);
    return static_cast<double>(rows) / Seconds(start);
}

// The real thing: one monitor, SendTo File (or Database), recycled into a trash under dir.
void Monitor(const std::string& dir) {
    Program program(dir + "/");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const int index = program.records.Monitors.AddMonitor();
    program.records.Monitors.Update(program.records.Monitors.Share(index),
                                    [&](core::TMonitorRecord& m) {
                                        m.Active = true;
                                        m.MonitorDir.Set(dir + "/watched");
                                        m.MatchFiles.Set("*.log");
                                        m.SendTo = g_dataSource.empty()
                                                       ? core::SendToFile
                                                       : core::SendToDatabase;
                                        m.DBType = static_cast<std::uint8_t>(g_dbType);
                                        m.DBODBCDSN.Set(g_dataSource);
                                        m.DBTable.Set("AccessLog");
                                        m.FieldMap.Set(kAccessLogMap);
                                        m.FormatNumber = 1;
                                        m.LogFileDir.Set(dir + "/out");
                                        m.DestFormat.Set(
                                            "%Field1% %Field3% %Field4% %Field5% \"%Field6%\" "
                                            "%Field7% %Field8%");
                                    });
    monitoring::MonitorThreads threads(program.records, program.diagnostics, program.clock);
    // The statement files only where the database export needs them: the program loads them
    // once at its start, not for each file.
    database::StatementTable statements;
    if (!g_dataSource.empty()) {
        statements.LoadStatements(std::string(CORVANE_SOURCE_DIR) + "/data/");
        threads.Outputs().Register(core::SendToDatabase, [&] {
            return std::make_unique<monitoring::DatabaseExport>(statements, program.diagnostics);
        });
    }
    threads.Start();
    const std::string trash = dir + "/Trash/files";
    for (;;) {
        std::error_code ec;
        if (std::filesystem::exists(trash, ec) && !std::filesystem::is_empty(trash, ec)) {
            break;
        }
        ::usleep(1000);
    }
    threads.Stop();
}

// With --cold: the page cache is emptied before each measured read, so `wc -l` and the monitor
// both read the file from the disk (root only).
bool g_cold = false;

void DropCaches() {
    if (!g_cold) {
        return;
    }
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "3", 1) != 1) {
        std::printf("--cold: cannot write /proc/sys/vm/drop_caches (%s)\n", std::strerror(errno));
        std::exit(1);
    }
    ::close(fd);
}

struct ChildRun {
    double wall;
    double cpu;
    long peakKiB;
};

// Runs body in a child; returns its wall and CPU time and peak RSS.
ChildRun InChild(const char* name, void (*body)(const std::string&, const std::string&, bool),
                 const std::string& a, const std::string& b, bool flag) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, name);  // for perf report --comm
        body(a, b, flag);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {Seconds(start), CpuSeconds(usage), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    int runs = 3;
    std::string database;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0) {
            sizes.push_back(std::atol(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            base = argv[i + 1];
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--database") == 0) {
            database = argv[i + 1];
        } else if (std::strcmp(argv[i], "--cold") == 0) {
            g_cold = std::strcmp(argv[i + 1], "1") == 0;
        }
    }
    if (sizes.empty()) {
        sizes = {100000, 1000000};
    }
    if (!database.empty()) {
        // The database export instead of the file export: sqlite, mariadb or postgres, started
        // and reached as the tests do.
        auto& sandbox = test::OdbcSandbox::Instance();
        g_dataSource = "BenchMonitor";
        if (database == "sqlite") {
            g_dbType = 3;
            sandbox.AddSqlite(g_dataSource, sandbox.Dir() + "monitor.sqlite");
        } else {
            test::DatabaseServer& server = database == "mariadb" ? test::MariaDb() : test::Postgres();
            g_dbType = database == "mariadb" ? 2 : 4;
            if (!server.Start()) {
                std::printf("%s: %s\n", database.c_str(), server.Why().c_str());
                return 1;
            }
            sandbox.AddDataSource(g_dataSource, server.DataSourceBody());
        }
    }
    std::string work = base + "/corvane-monitor-bench-XXXXXX";
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%8s %6s %7s %7s %9s %7s %7s %9s %6s %6s %7s %8s %9s\n", "lines", "MB", "wc.s",
                "wc.cpu", "wc.l/s", "mon.s", "mon.cpu", "mon.l/s", "wall%", "cpu%", "r+p.cpu",
                "peakKiB", "cpus.ms");
    std::fflush(stdout);  // before the children inherit the buffer
    for (const long lines : sizes) {
        for (int run = 0; run < runs; ++run) {
            const std::string dir = work + "/" + std::to_string(lines) + "-" + std::to_string(run);
            std::filesystem::create_directories(dir + "/watched");
            std::filesystem::create_directories(dir + "/out");
            const std::string source = dir + "/access.source";
            const std::uint64_t bytes = Generate(source, lines);
            std::pair<double, double> wc{1e9, 1e9};  // best of three, wall and CPU
            for (int i = 0; i < 3; ++i) {
                DropCaches();
                const auto [wall, cpu] = WcSeconds(source);
                wc = {std::min(wc.first, wall), std::min(wc.second, cpu)};
            }
            // Reader and parser alone, on the source: where the time goes.
            const ChildRun parsed = InChild(
                "read-parse",
                [](const std::string& path, const std::string& data, bool) {
                    ReadAndParse(path, data + "/", true);
                },
                source, dir, true);
            double limit = 0;
            if (!g_dataSource.empty()) {
                ResetAccessLog();
                limit = PlainInsertLoop(source, dir + "/");
                ResetAccessLog();
            }
            // Into the watched directory by rename, so the monitor never sees it half written.
            std::filesystem::rename(source, dir + "/watched/access.log");
            // The file system's own work left from earlier runs (write-back, freed blocks) is
            // done first, so it does not share the measured run's two cores.
            ::sync();
            const auto [fastest, slowest] = CpuSpread();
            DropCaches();
            const ChildRun monitored = InChild(
                "monitor", [](const std::string& d, const std::string&, bool) { Monitor(d); }, dir,
                dir, false);
            std::printf(
                "%8ld %6.1f %7.3f %7.3f %9.0f %7.3f %7.3f %9.0f %5.1f%% %5.1f%% %7.3f %8ld "
                "%4.0f/%-4.0f\n",
                lines, static_cast<double>(bytes) / 1e6, wc.first, wc.second,
                static_cast<double>(lines) / wc.first, monitored.wall, monitored.cpu,
                static_cast<double>(lines) / monitored.wall, 100.0 * wc.first / monitored.wall,
                100.0 * wc.second / monitored.cpu, parsed.cpu, monitored.peakKiB, fastest,
                slowest);
            if (!g_dataSource.empty()) {
                std::printf("         %s: plain prepared inserts %.0f rows/s; the monitor %.0f%% of "
                            "that\n",
                            database.c_str(), limit,
                            100.0 * static_cast<double>(lines) / monitored.wall / limit);
            }
            std::fflush(stdout);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
