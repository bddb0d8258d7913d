// Lines per second of the "Save to Log File" action, with the real clock and real files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"
#include "processing/FilterLogWriter.h"

namespace {

using corvane::processing::FilterLogWriter;

// 120 bytes with a full header, as a router or a Linux syslogd sends them.
const std::string kTypical =
    "<34>Oct 11 22:14:15 gateway-07 sshd[4211]: Failed password for invalid user admin1 "
    "from 198.51.100.23 port 52144 ssh2 ok";

// A fresh directory under $TMPDIR (default /tmp), removed at the end of the benchmark.
class BenchDir {
  public:
    BenchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr ? base : "/tmp") + "/corvane-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

struct Writer {
    corvane::platform::SystemClock clock;
    corvane::platform::RecordingEventLog eventLog;
    corvane::platform::ConsoleInteraction interaction;
    corvane::core::Diagnostics diagnostics;
    FilterLogWriter writer{diagnostics, clock};
    explicit Writer(const std::string& dataDir)
        : diagnostics(dataDir + "/", clock, eventLog, interaction) {}
};

// One rule, one file: the common case of a busy "Save to Log File" rule. The argument is the
// number of messages per receiver batch: 1 at low rates (a line reaches its file as it comes),
// hundreds at high rates (one open, write and close per batch).
void BM_WriteFilterLogFileOneFile(benchmark::State& state) {
    BenchDir dir;
    Writer w(dir.Path());
    const std::string logs = dir.Path() + "/logs";
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) {
            w.writer.WriteFilterLogFile(logs, 0, kTypical);
        }
        w.writer.EndBatch();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(kTypical.size() + 2));
    if (!w.eventLog.Entries().empty()) {
        state.SkipWithError("the writer reported a failure");
    }
}
BENCHMARK(BM_WriteFilterLogFileOneFile)->Arg(1)->Arg(64)->Arg(512);

// Four rules that save every message, each to its own directory and split; one message per
// batch.
void BM_WriteFilterLogFileFourRules(benchmark::State& state) {
    BenchDir dir;
    Writer w(dir.Path());
    const std::string logs[4] = {dir.Path() + "/a", dir.Path() + "/b", dir.Path() + "/c",
                                 dir.Path() + "/d"};
    for (auto _ : state) {
        for (int rule = 0; rule < 4; ++rule) {
            w.writer.WriteFilterLogFile(logs[rule], static_cast<std::uint8_t>(rule % 3), kTypical);
        }
        w.writer.EndBatch();
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_WriteFilterLogFileFourRules);

// For comparison: the single write(2) of a descriptor that stays open.
void BM_WriteOnly(benchmark::State& state) {
    BenchDir dir;
    const std::string file = dir.Path() + "/20240131.LOG";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    const std::string line = kTypical + "\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    }
    ::close(fd);
}
BENCHMARK(BM_WriteOnly);

}  // namespace
