// What the UDP server counted, as one value, and every text the program shows of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::runtime {

// Rows of one database destination not yet stored: in its writer's queue (and in hand) and in
// its spool file.
struct DatabaseBacklog {
    std::string Destination;  // "PostgreSQL CrvPostgres (corvane)"
    std::uint64_t Queued = 0;
    std::uint64_t Spooled = 0;
};

struct ServerCounters {
    std::uint64_t Received = 0;
    std::uint64_t DroppedTooLong = 0;
    std::uint64_t DroppedByKernel = 0;
    std::vector<DatabaseBacklog> Databases;  // one per destination used since the start

    // "Datagrams received: 1, dropped as longer than 8192 bytes: 2, dropped by the kernel for
    // want of buffer space: 3", the parts joined by separator (", " on the status line, a line
    // break in the counters' tip); then per database destination "database PostgreSQL
    // CrvPostgres (corvane): 5 queued, 7 spooled".
    std::string Text(std::string_view separator = ", ") const;
    // "1 in, 2 long, 3 lost": short enough for the status bar's panel; ", 12 db waiting" follows
    // while database rows are queued or spooled.
    std::string ShortText() const;
    // "received=1 too_long=2 kernel_dropped=3": for the benchmarks' measurement lines;
    // " db_queued=5 db_spooled=7" (all destinations) follows once a destination is used.
    std::string MeasurementText() const;
};

}  // namespace corvane::runtime
