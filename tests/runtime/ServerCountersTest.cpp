// The texts the program shows of its counters, with and without database destinations.
#include <gtest/gtest.h>

#include "runtime/ServerCounters.h"

namespace corvane::runtime {
namespace {

// The three texts treat backlogs differently. Text() names each destination with its own numbers.
// ShortText() adds up everything waiting, 5 + 7 + 20 + 0 = 32, and leaves the part out when the
// sum is 0. MeasurementText() sums queued and spooled apart, 5 + 20 = 25 and 7 + 0 = 7, and writes
// both keys, even as zeros, once there is a destination.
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
        // The values go in by position: 4 received, 1 too long, 0 dropped by the kernel, then the
        // databases and no listeners. A field added between them in ServerCounters would shift
        // these.
        const ServerCounters counters{4, 1, 0, c.databases, {}};
        EXPECT_EQ(counters.Text(), c.text);
        EXPECT_EQ(counters.ShortText(), c.shortText);
        EXPECT_EQ(counters.MeasurementText(), c.measurement);
    }
}

// Listeners stand between the UDP counts and the databases in all three texts. Failed handshakes
// are shown for TLS only. The short text leaves out refused connections, so the 7 of the second
// case appear only in the other two.
TEST(ServerCounters, EachTcpAndTlsListenerAddsItsCountsAfterTheUdpServers) {
    const struct {
        const char* name;
        // Each entry gives protocol, port, received, cut, open, refused and failed handshakes, in
        // that order.
        std::vector<ListenerCounters> listeners;
        std::vector<DatabaseBacklog> databases;
        const char* text;
        const char* shortText;
        const char* measurement;
    } cases[] = {
        {"TCP only",
         {{"TCP", 1514, 5, 1, 2, 0, 0}},
         {},
         "Datagrams received: 4, dropped as longer than 8192 bytes: 1, dropped by the kernel for "
         "want of buffer space: 0, TCP port 1514: 5 received, 1 cut, 2 connections open, 0 "
         "refused",
         "4 in, 1 long, 0 lost, TCP 5 in, 1 cut, 2 open",
         "received=4 too_long=1 kernel_dropped=0 tcp_received=5 tcp_cut=1 tcp_open=2 "
         "tcp_refused=0"},
        {"TCP and TLS before a database",
         {{"TCP", 1514, 5, 0, 1, 7, 0}, {"TLS", 6514, 3, 0, 0, 0, 9}},
         {{"SQLite Corvane", 2, 0}},
         "Datagrams received: 4, dropped as longer than 8192 bytes: 1, dropped by the kernel for "
         "want of buffer space: 0, TCP port 1514: 5 received, 0 cut, 1 connections open, 7 "
         "refused, TLS port 6514: 3 received, 0 cut, 0 connections open, 0 refused, 9 failed "
         "handshakes, database SQLite Corvane: 2 queued, 0 spooled",
         "4 in, 1 long, 0 lost, TCP 5 in, 0 cut, 1 open, TLS 3 in, 0 cut, 0 open, 9 failed, 2 db "
         "waiting",
         "received=4 too_long=1 kernel_dropped=0 tcp_received=5 tcp_cut=0 tcp_open=1 "
         "tcp_refused=7 tls_received=3 tls_cut=0 tls_open=0 tls_refused=0 tls_handshake_failed=9 "
         "db_queued=2 db_spooled=0"},
    };
    for (const auto& c : cases) {
        // Puts the case's name into the message of a failing check, since all cases share the same
        // three lines.
        SCOPED_TRACE(c.name);
        // The databases come before the listeners here, the reverse of their order in the case
        // table and in the texts.
        const ServerCounters counters{4, 1, 0, c.databases, c.listeners};
        EXPECT_EQ(counters.Text(), c.text);
        EXPECT_EQ(counters.ShortText(), c.shortText);
        EXPECT_EQ(counters.MeasurementText(), c.measurement);
    }
}

}  // namespace
}  // namespace corvane::runtime
