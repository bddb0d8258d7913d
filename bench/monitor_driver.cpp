// Lines per second of log monitoring: a generated web-server access log (common log format) goes
// through the real monitor thread (claim, read, parse, file export, trash), beside `wc -l` on
// the same file. Each run is a child process, so that its peak RSS is its own.
//
//   monitor_driver [--lines N ...] [--dir DIR] [--runs R]
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "monitoring/LineReader.h"
#include "monitoring/LogLineParser.h"
#include "monitoring/MonitorThreads.h"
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
        if (parse && monitoring::IsPrintableLine(line.text)) {
            parser.CutLogLine(1, line.text, values);
        }
        ++count;
    }
    ::close(fd);
    if (count == 0) {
        std::printf("no lines read\n");
    }
}

// The real thing: one monitor, SendTo File, recycled into a trash under dir.
void Monitor(const std::string& dir) {
    Program program(dir + "/");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const int index = program.records.Monitors.AddMonitor();
    program.records.Monitors.Update(program.records.Monitors.Share(index),
                                    [&](core::TMonitorRecord& m) {
                                        m.Active = true;
                                        m.MonitorDir.Set(dir + "/watched");
                                        m.MatchFiles.Set("*.log");
                                        m.SendTo = core::SendToFile;
                                        m.FormatNumber = 1;
                                        m.LogFileDir.Set(dir + "/out");
                                        m.DestFormat.Set(
                                            "%Field1% %Field3% %Field4% %Field5% \"%Field6%\" "
                                            "%Field7% %Field8%");
                                    });
    monitoring::MonitorThreads threads(program.records, program.diagnostics, program.clock);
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
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0) {
            sizes.push_back(std::atol(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            base = argv[i + 1];
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        }
    }
    if (sizes.empty()) {
        sizes = {100000, 1000000};
    }
    std::string work = base + "/corvane-monitor-bench-XXXXXX";
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%8s %6s %7s %7s %9s %7s %7s %9s %6s %6s %7s %8s\n", "lines", "MB", "wc.s",
                "wc.cpu", "wc.l/s", "mon.s", "mon.cpu", "mon.l/s", "wall%", "cpu%", "r+p.cpu",
                "peakKiB");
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
            // Into the watched directory by rename, so the monitor never sees it half written.
            std::filesystem::rename(source, dir + "/watched/access.log");
            const ChildRun monitored = InChild(
                "monitor", [](const std::string& d, const std::string&, bool) { Monitor(d); }, dir,
                dir, false);
            std::printf(
                "%8ld %6.1f %7.3f %7.3f %9.0f %7.3f %7.3f %9.0f %5.1f%% %5.1f%% %7.3f %8ld\n",
                lines, static_cast<double>(bytes) / 1e6, wc.first, wc.second,
                static_cast<double>(lines) / wc.first, monitored.wall, monitored.cpu,
                static_cast<double>(lines) / monitored.wall, 100.0 * wc.first / monitored.wall,
                100.0 * wc.second / monitored.cpu, parsed.cpu, monitored.peakKiB);
            std::fflush(stdout);
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
