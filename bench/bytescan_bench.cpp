// The monitor's byte scans, fast path against the plain reference, over access-log lines as
// monitor_driver generates them: where the fast path stays, this is its figure.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "monitoring/ByteScan.h"

namespace {

using corvane::monitoring::FindInWindow;
using corvane::monitoring::FindInWindowReference;
using corvane::monitoring::PrintableRun;
using corvane::monitoring::PrintableRunReference;

// About 1 MiB of lines of 80 to 100 bytes, each ended by LF.
std::string AccessLog() {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) {
        text += "192.0.2." + std::to_string(i % 250) +
                " - - [03/Mar/2024:00:00:" + std::to_string(10 + i % 50) + " -0500] \"GET /pages/" +
                std::to_string(i % 9973) + ".html HTTP/1.1\" 200 " +
                std::to_string(1000 + i % 7919) + "\n";
    }
    return text;
}

// As the reader finds a line's end: the printable run ends at its LF.
template <std::size_t (*Run)(std::string_view)>
void LineEnds(benchmark::State& state) {
    const std::string text = AccessLog();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (std::size_t at = 0; at < text.size(); ++lines) {
            at += Run(std::string_view(text).substr(at)) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LineEnds<PrintableRun>)->Name("PrintableRun/fast");
BENCHMARK(LineEnds<PrintableRunReference>)->Name("PrintableRun/reference");

// As the parser cuts a line: the windows of separators and grouping characters along it.
template <corvane::monitoring::WindowBits (*Find)(std::string_view, std::size_t, char, char)>
void Windows(benchmark::State& state) {
    const std::string text = AccessLog();
    std::vector<std::string_view> lines;
    for (std::size_t at = 0, lf = 0; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
        lines.emplace_back(text.data() + at, lf - at);
    }
    for (auto _ : state) {
        std::uint64_t bits = 0;
        for (const std::string_view line : lines) {
            for (std::size_t from = 0; from < line.size(); from += 64) {
                const auto found = Find(line, from, ' ', '"');
                bits ^= found.first ^ found.second;
            }
        }
        benchmark::DoNotOptimize(bits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Windows<FindInWindow>)->Name("FindInWindow/fast");
BENCHMARK(Windows<FindInWindowReference>)->Name("FindInWindow/reference");

}  // namespace
