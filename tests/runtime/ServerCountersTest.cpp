// The texts the program shows of its counters, with and without database destinations.
#include <gtest/gtest.h>

#include "runtime/ServerCounters.h"

namespace corvane::runtime {
namespace {

TEST(ServerCounters, DatabaseBacklogsFollowTheReceiverCounts) {
    const struct {
        const char* name;
        std::vector<DatabaseBacklog> databases;
        const char* text;
        const char* shortText;
        const char* measurement;
    } cases[] = {
        {"no database rule",
         {},
         "Datagrams received: 4, dropped as longer than 8192 bytes: 1, dropped by the kernel for "
         "want of buffer space: 0",
         "4 in, 1 long, 0 lost",
         "received=4 too_long=1 kernel_dropped=0"},
        {"a destination with nothing waiting",
         {{"SQLite Corvane", 0, 0}},
         "Datagrams received: 4, dropped as longer than 8192 bytes: 1, dropped by the kernel for "
         "want of buffer space: 0, database SQLite Corvane: 0 queued, 0 spooled",
         "4 in, 1 long, 0 lost",
         "received=4 too_long=1 kernel_dropped=0 db_queued=0 db_spooled=0"},
        {"two destinations behind",
         {{"PostgreSQL CrvPostgres (corvane)", 5, 7}, {"MY SQL CrvMaria", 20, 0}},
         "Datagrams received: 4, dropped as longer than 8192 bytes: 1, dropped by the kernel for "
         "want of buffer space: 0, database PostgreSQL CrvPostgres (corvane): 5 queued, 7 "
         "spooled, database MY SQL CrvMaria: 20 queued, 0 spooled",
         "4 in, 1 long, 0 lost, 32 db waiting",
         "received=4 too_long=1 kernel_dropped=0 db_queued=25 db_spooled=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerCounters counters{4, 1, 0, c.databases};
        EXPECT_EQ(counters.Text(), c.text);
        EXPECT_EQ(counters.ShortText(), c.shortText);
        EXPECT_EQ(counters.MeasurementText(), c.measurement);
    }
}

}  // namespace
}  // namespace corvane::runtime
