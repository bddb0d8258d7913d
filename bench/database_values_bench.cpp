// The receiver's share of a "Send to Database" row: the seven values of a message
// (FilterDatabase::ValuesOf), next to the same time stamp written with snprintf, which the
// receiver used before; at 400,000 messages a second every 100 ns is 4% of a core. Then the
// writer's share before the driver: a batch's statements and parameters (PrepareInserts),
// which the writer does in turn with the database session.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "database/FilterDatabase.h"
#include "database/RowWriter.h"
#include "database/Statements.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"
#include "syslog/SyslogMessage.h"

namespace {

using namespace corvane;

const std::string kTypical =
    "<34>Oct 11 22:14:15 gateway-07 sshd[4211]: Failed password for invalid user admin1 "
    "from 198.51.100.23 port 52144 ssh2 ok";

struct Rig {
    Rig() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        dir = ::mkdtemp(pattern) != nullptr ? std::string(pattern) + "/" : "/tmp/";
        diagnostics.emplace(dir, clock, eventLog, interaction);
        database::FilterDatabaseOptions options;
        options.DataDir = dir;
        writer.emplace(records, statements, *diagnostics, options);
        message.DecodeDatagram(kTypical.data(), kTypical.size(), "198.51.100.7", clock);
    }
    ~Rig() {
        writer.reset();
        diagnostics.reset();
        if (dir != "/tmp/") {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    std::string dir;
    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    std::optional<core::Diagnostics> diagnostics;
    core::SharedRecords records;
    database::StatementTable statements;
    std::optional<database::FilterDatabase> writer;
    syslog::TIdSysLogMessage message;
};

void BM_ValuesOf(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        database::FilterDatabase::MessageValues values = rig.writer->ValuesOf(rig.message);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValuesOf);

// The time stamp alone, written as the receiver wrote it before: compare with the whole of
// BM_ValuesOf.
void BM_TimeStampWithSnprintf(benchmark::State& state) {
    Rig rig;
    const platform::LocalDateTime& t = rig.message.TimeStamp();
    for (auto _ : state) {
        char day[8];
        std::snprintf(day, sizeof day, "%02d ", t.day);
        std::string stamp = day;
        stamp += "Oct";
        char rest[48];
        std::snprintf(rest, sizeof rest, " %04d %02d:%02d:%02d.%03d", t.year, t.hour, t.minute,
                      t.second, t.millisecond);
        stamp += rest;
        benchmark::DoNotOptimize(stamp);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeStampWithSnprintf);

// A transaction's worth of rows (1,000) with the shipped PostgreSQL line.
void BM_PrepareInserts(benchmark::State& state) {
    Rig rig;
    const database::FilterDatabase::MessageValues values = rig.writer->ValuesOf(rig.message);
    const std::vector<std::vector<std::string>> rows(
        1000, std::vector<std::string>(values.begin(), values.end()));
    const auto format = database::ReadStatementFormat(
        "INSERT INTO SystemLog (MsgDate, Peer, MsgText, MsgHost, Severity, Facility, Priority) "
        "VALUES ('%s', '%s', '%s', '%s', '%s', '%s', CAST('%s' AS INTEGER))",
        {.Arguments = std::numeric_limits<std::size_t>::max(), .Specifiers = false});
    database::BatchInserts batch;
    for (auto _ : state) {
        const bool ok = database::PrepareInserts(*format, 4, 1U << 2 | 1U << 3, rows, batch);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(batch);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_PrepareInserts);

}  // namespace
