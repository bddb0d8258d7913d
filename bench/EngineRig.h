// The runtime as the program builds it, for benchmarks: loaded from a data directory with no
// files (so an empty rule list), automatic windows off (so the default route is the root
// window), the real filter engine and log file writer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"
#include "runtime/Runtime.h"

namespace corvane::bench {

// A fresh data directory under /tmp, removed with its content at the end.
struct BenchDir {
    BenchDir() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        path = ::mkdtemp(pattern) != nullptr ? std::string(pattern) + "/" : "/tmp/";
    }
    ~BenchDir() {
        if (path != "/tmp/") {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string path;  // with a trailing "/"
};

// The runtime with the parts a benchmark drives in reach.
class BenchRuntime final : public runtime::Runtime {
  public:
    using Runtime::Engine;
    using Runtime::Load;
    using Runtime::Receiver;
    using Runtime::Records;
    using Runtime::Runtime;
    using Runtime::Server;
    using Runtime::Settings;
    using Runtime::Windows;
};

struct EngineRig {
    explicit EngineRig(const platform::Clock& clock, std::uint16_t port = 0)
        : runtime({dir.path, port, "bench"}, {clock, eventLog, interaction}) {
        runtime.Load();
        core::TSettings noAutomaticWindows = runtime.Settings().Get();
        noAutomaticWindows.OpenNewLogWindow = false;
        runtime.Settings().Set(noAutomaticWindows);
    }

    // Adds an active rule; edit sets what differs from a new rule's defaults.
    template <class Edit>
    void AddRule(Edit edit) {
        core::FilterList& filters = runtime.Records().Filters;
        const int index = filters.AddFilter();
        core::TFilterRecord rule = *filters.Get(index);
        rule.Active = true;
        edit(rule);
        filters.Set(index, rule);
    }

    BenchDir dir;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    BenchRuntime runtime;
    processing::FilterEngine& engine = runtime.Engine();
};

}  // namespace corvane::bench
