// What the UDP server counted, as one value, and every text the program shows of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::runtime {

struct ServerCounters {
    std::uint64_t Received = 0;
    std::uint64_t DroppedTooLong = 0;
    std::uint64_t DroppedByKernel = 0;

    // "Datagrams received: 1, dropped as longer than 8192 bytes: 2, dropped by the kernel for
    // want of buffer space: 3", the parts joined by separator (", " on the status line, a line
    // break in the counters' tip).
    std::string Text(std::string_view separator = ", ") const;
    // "1 in, 2 long, 3 lost": short enough for the status bar's panel.
    std::string ShortText() const;
    // "received=1 too_long=2 kernel_dropped=3": for the benchmarks' measurement lines.
    std::string MeasurementText() const;
};

}  // namespace corvane::runtime
