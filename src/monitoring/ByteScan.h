// The byte scans the monitor threads run over every byte they read: where a run of printable
// bytes ends, and where two chosen bytes stand in a window of a line. Each scan has a plain
// reference version beside it; the fast one must give exactly what the reference gives (a table
// test compares them), so it may change only for speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::monitoring {

// How many bytes at the start of text have codes from 32 to 126.
std::size_t PrintableRun(std::string_view text);
std::size_t PrintableRunReference(std::string_view text);

// True when every byte has a code from 32 to 126; true for an empty line.
inline bool IsPrintableLine(std::string_view line) {
    return PrintableRun(line) == line.size();
}

// The places of first and of second (none when second is 0) in the window of line that begins
// at from and holds its next 64 bytes, or fewer where the line ends first: bit i stands for
// line[from + i]. from must lie inside the line.
struct WindowBits {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};
WindowBits FindInWindow(std::string_view line, std::size_t from, char first, char second);
WindowBits FindInWindowReference(std::string_view line, std::size_t from, char first, char second);

}  // namespace corvane::monitoring
