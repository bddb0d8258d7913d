#include "monitoring/ByteScan.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::monitoring {

std::size_t PrintableRunReference(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto code = static_cast<unsigned char>(text[i]);
        if (code < 32 || code > 126) {
            return i;
        }
    }
    return text.size();
}

std::size_t PrintableRun(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // SSE2: 9.3 GB/s against the reference's 3.1 (bytescan_bench, bench/README.md).
    // As signed bytes, the unprintable ones are those below 32 (which takes in 128..255) and
    // those above 126.
    const __m128i low = _mm_set1_epi8(32);
    const __m128i high = _mm_set1_epi8(126);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(bytes, low), _mm_cmpgt_epi8(bytes, high))));
        if (marks != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(marks));
        }
    }
#endif
    return i + PrintableRunReference(text.substr(i));
}

WindowBits FindInWindowReference(std::string_view line, std::size_t from, char first, char second) {
    const std::size_t n = std::min<std::size_t>(64, line.size() - from);
    WindowBits bits;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = line[from + i];
        bits.first |= static_cast<std::uint64_t>(c == first) << i;
        bits.second |= static_cast<std::uint64_t>(second != 0 && c == second) << i;
    }
    return bits;
}

WindowBits FindInWindow(std::string_view line, std::size_t from, char first, char second) {
#if defined(__SSE2__)
    // SSE2: 10.7 GB/s against the reference's 1.15 (bytescan_bench); with both scans plain the
    // reader and parser take 0.20-0.31 s instead of 0.06-0.11 s for 1,000,000 lines.
    if (line.size() >= 16) {
        const std::size_t n = std::min<std::size_t>(64, line.size() - from);
        const char* p = line.data() + from;
        const __m128i wantedFirst = _mm_set1_epi8(first);
        const __m128i wantedSecond = _mm_set1_epi8(second);
        WindowBits bits;
        // Sixteen bytes from at, of which those before drop are not the window's.
        const auto add = [&](const char* at, std::size_t drop, std::size_t shift) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const auto found = [&](__m128i wanted) {
                const auto hits =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
                return static_cast<std::uint64_t>(hits >> drop) << shift;
            };
            bits.first |= found(wantedFirst);
            if (second != 0) {
                bits.second |= found(wantedSecond);
            }
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            add(p + i, 0, i);
        }
        if (i < n) {
            // The window ends with the line: the sixteen bytes that end there.
            add(line.data() + line.size() - 16, 16 - (n - i), i);
        }
        return bits;
    }
#endif
    return FindInWindowReference(line, from, first, second);
}

}  // namespace corvane::monitoring
