// What the listeners counted, as one value, and every text the program shows of it.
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

// What one TCP or TLS listener counted.
struct ListenerCounters {
    std::string Protocol;  // "TCP" or "TLS"
    std::uint16_t Port = 0;
    std::uint64_t Received = 0;
    std::uint64_t Cut = 0;  // longer than TCP_MAX_MESSAGE, handed on cut
    std::uint64_t ConnectionsOpen = 0;
    std::uint64_t ConnectionsRefused = 0;  // over TCP_MAX_CONNECTIONS
    std::uint64_t HandshakeFailures = 0;   // TLS only
};

struct ServerCounters {
    std::uint64_t Received = 0;
    std::uint64_t DroppedTooLong = 0;
    std::uint64_t DroppedByKernel = 0;
    std::vector<DatabaseBacklog> Databases;  // one per destination used since the start
    // The TCP and TLS listeners configured (the UDP server's counts are the ones above); each
    // adds its part to the texts below, after the UDP counts, so without them the texts are
    // the UDP server's alone.
    std::vector<ListenerCounters> Listeners;

    // "Datagrams received: 1, dropped as longer than 8192 bytes: 2, dropped by the kernel for
    // want of buffer space: 3", the parts joined by separator (", " on the status line, a line
    // break in the counters' tip); then per database destination "database PostgreSQL
    // CrvPostgres (corvane): 5 queued, 7 spooled". Each TCP or TLS listener comes before the
    // databases: "TCP port 1514: 5 received, 1 cut, 2 connections open, 0 refused" (TLS adds
    // ", 3 failed handshakes").
    std::string Text(std::string_view separator = ", ") const;
    // "1 in, 2 long, 3 lost": short enough for the status bar's panel; ", 12 db waiting" follows
    // while database rows are queued or spooled. A listener adds ", TCP 5 in, 1 cut, 2 open"
    // (TLS: ", TLS 5 in, 1 cut, 2 open, 3 failed") before that.
    std::string ShortText() const;
    // "received=1 too_long=2 kernel_dropped=3": for the benchmarks' measurement lines;
    // " tcp_received=5 tcp_cut=1 tcp_open=2 tcp_refused=0" per listener (TLS: "tls_" and
    // " tls_handshake_failed=3") and " db_queued=5 db_spooled=7" (all destinations) once a
    // destination is used follow.
    std::string MeasurementText() const;
};

}  // namespace corvane::runtime
