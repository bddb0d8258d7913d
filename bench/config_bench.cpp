// Loading and saving the configuration record files (10,000 log fields; filter rules up to the
// 256 that the connection slots allow): time, and the peak heap an operation adds above what
// was allocated before it started.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "core/Diagnostics.h"
#include "core/RecordFiles.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"

namespace {

std::atomic<std::size_t> g_heapNow{0};
std::atomic<std::size_t> g_heapPeak{0};

void Count(void* p) {
    const std::size_t now = g_heapNow += malloc_usable_size(p);
    std::size_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Not inlined: the compiler would otherwise pair the inlined free with a new-expression and warn.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    Count(p);
    return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p != nullptr) {
        g_heapNow -= malloc_usable_size(p);
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using namespace corvane;
using namespace corvane::core;

struct Context {
    Context() : diagnostics(MakeDir(), clock, eventLog, interaction) {}
    ~Context() { std::filesystem::remove_all(diagnostics.DataDir()); }
    static std::string MakeDir() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        return std::string(::mkdtemp(pattern)) + "/";
    }
    const std::string& Dir() const { return diagnostics.DataDir(); }

    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    Diagnostics diagnostics;
};

TFilterRecord Rule(int i) {
    TFilterRecord rule = TFilterRecord::New();
    rule.MatchText.Set("failed password for user number " + std::to_string(i));
    rule.LogWindowName.Set("Window " + std::to_string(i % 50));
    rule.LogFileDir.Set("/var/log/corvane/rules/" + std::to_string(i) + "/");
    rule.DBODBCDSN.Set("syslogdsn");
    rule.DBUser.Set("loguser");
    rule.DBPass.Set("secret");
    return rule;
}

TLogFieldRecord FieldRecord(int i) {
    TLogFieldRecord field = TLogFieldRecord::New();
    field.FormatNumber = i / 20;
    field.FieldOrder = i % 20;
    field.FieldType = FieldFindCharacter;
    field.Character = ' ';
    return field;
}

// A record file written directly, so that it may hold more rules than a list can.
template <class Make>
void WriteRecordFile(const std::string& path, std::int32_t version, int count, Make make) {
    std::string content(4, '\0');
    content[0] = static_cast<char>(version);
    for (int i = 0; i < count; ++i) {
        const auto record = make(i);
        const auto bytes = BytesOf(record);
        content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

template <class Prepare, class Load, class Count>
void LoadBench(benchmark::State& state, Prepare prepare, Load load, Count count) {
    Context context;
    prepare(context);
    std::size_t peak = 0;
    int loaded = 0;
    for (auto _ : state) {
        auto records = std::make_unique<SharedRecords>();
        const std::size_t before = g_heapNow;
        g_heapPeak = before;
        load(context, *records);
        peak = std::max(peak, g_heapPeak - before);
        loaded = count(*records);
        state.PauseTiming();
        records.reset();
        state.ResumeTiming();
    }
    state.counters["records"] = loaded;
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

template <class Save>
void SaveBench(benchmark::State& state, SharedRecords& records, Save save) {
    Context context;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_heapNow;
        g_heapPeak = before;
        if (!save(context, records)) {
            state.SkipWithError("save failed");
            break;
        }
        peak = std::max(peak, g_heapPeak - before);
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// Each rule owns one of the 256 connection slots, so no list holds more than 256 rules. The
// argument is the number of rules in the file; a load stops at the 257th.
void BM_LoadFilters(benchmark::State& state) {
    const int inFile = static_cast<int>(state.range(0));
    LoadBench(
        state,
        [&](Context& context) {
            WriteRecordFile(context.Dir() + kFiltersFileName, kFiltersFileVersion, inFile, Rule);
        },
        [](Context& context, SharedRecords& records) {
            LoadFilters(context.Dir(), records.Filters, context.diagnostics);
        },
        [](SharedRecords& records) { return records.Filters.Count(); });
}
BENCHMARK(BM_LoadFilters)->Arg(256)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SaveFilters(benchmark::State& state) {
    SharedRecords records;
    for (int i = 0; i < state.range(0); ++i) {
        records.Filters.Set(records.Filters.AddFilter(), Rule(i));
    }
    SaveBench(state, records, [](Context& context, SharedRecords& r) {
        return SaveFilters(context.Dir(), r.Filters, context.diagnostics);
    });
}
BENCHMARK(BM_SaveFilters)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_LoadLogFields(benchmark::State& state) {
    const int inFile = static_cast<int>(state.range(0));
    LoadBench(
        state,
        [&](Context& context) {
            WriteRecordFile(context.Dir() + kLogFieldsFileName, kLogFieldsFileVersion, inFile,
                            FieldRecord);
        },
        [](Context& context, SharedRecords& records) {
            LoadLogFormats(context.Dir(), records.LogFormats, records.LogFields,
                           context.diagnostics);
        },
        [](SharedRecords& records) { return records.LogFields.Count(); });
}
BENCHMARK(BM_LoadLogFields)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SaveLogFields(benchmark::State& state) {
    SharedRecords records;
    for (int i = 0; i < state.range(0); ++i) {
        records.LogFields.Set(records.LogFields.AddLogField(), FieldRecord(i));
    }
    SaveBench(state, records, [](Context& context, SharedRecords& r) {
        return SaveLogFormats(context.Dir(), r.LogFormats, r.LogFields, context.diagnostics);
    });
}
BENCHMARK(BM_SaveLogFields)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
