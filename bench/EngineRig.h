// The real filter engine as the program wires it, for benchmarks: an empty rule list, the
// logger window models with automatic windows off (so the default route is the root window)
// and the log file writer.
#pragma once

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "core/Settings.h"
#include "processing/FilterEngine.h"
#include "processing/FilterLogWriter.h"
#include "ui/LogWindowRouting.h"
#include "ui/LogWindows.h"

namespace corvane::bench {

struct EngineRig {
    EngineRig(core::Diagnostics& diagnostics, const platform::Clock& clock)
        : logWriter(diagnostics, clock) {
        core::TSettings noAutomaticWindows;
        noAutomaticWindows.OpenNewLogWindow = false;
        settings.Set(noAutomaticWindows);
        windows.OpenLogWindow("Root", true);
    }

    // Adds an active rule; edit sets what differs from a new rule's defaults.
    template <class Edit>
    void AddRule(Edit edit) {
        const int index = records.Filters.AddFilter();
        core::TFilterRecord rule = *records.Filters.Get(index);
        rule.Active = true;
        edit(rule);
        records.Filters.Set(index, rule);
    }

    core::SharedSettings settings;
    ui::LogWindowRegistry windows{settings};
    ui::LogWindowRouting routing{windows, settings};
    processing::FilterLogWriter logWriter;
    core::SharedRecords records;
    processing::FilterEngine engine{records.Filters, routing, logWriter};
};

}  // namespace corvane::bench
