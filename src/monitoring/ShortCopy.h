// Copies of the short pieces that the file export's destination lines are made of (texts of
// the format, values of a few bytes), without a call to memcpy for each. memcpy is their
// reference; a table test compares them with it. Together they take the monitor's CPU time for
// 1,000,000 lines from 0.158-0.173 s to 0.133-0.164 s (bench/README.md, "Log monitoring").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::monitoring {

// The piece's bytes at to; returns to + its size. Two overlapping moves cover 4 to 16 bytes.
template <class Word>
[[gnu::always_inline]] inline void CopyEnds(char* to, const char* from, std::size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

[[gnu::always_inline]] inline char* CopyShort(char* to, std::string_view piece) {
    const std::size_t n = piece.size();
    const char* from = piece.data();
    if (n >= 8 && n <= 16) {
        CopyEnds<std::uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        CopyEnds<std::uint32_t>(to, from, n);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n > 16) {
        std::memcpy(to, from, n);
    }
    return to + n;
}

// Sixteen bytes from `from`, of which the first n (at most 16) count: both ends must have all
// sixteen. Returns to + n; the bytes after it are written over.
[[gnu::always_inline]] inline char* CopySixteen(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, 16);
    return to + n;
}

}  // namespace corvane::monitoring
