// Diagnostics wired to recording sinks, for tests that check status texts and event log entries.
#pragma once

#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "support/ScriptedInteraction.h"

namespace corvane::test {

// Keeps every text shown on panel 0, in the order shown.
class RecordingStatusLine final : public core::StatusLine {
  public:
    void ShowStatus(int panel, const std::string& text) override;
    const std::vector<std::string>& Texts() const { return m_texts; }
    const std::string& Current() const { return m_current; }

  private:
    std::vector<std::string> m_texts;
    std::string m_current;
};

// Diagnostics with DataDir `dataDir` (ending in "/"), a ManualClock, a recording event log, a
// scripted user interaction and a recording status line on a headless main loop. Status texts are
// queued for the main loop as in the program; Statuses() runs the loop on the calling thread until
// they are applied.
class DiagnosticsFixture {
  public:
    explicit DiagnosticsFixture(std::string dataDir,
                                platform::LocalDateTime now = {2024, 1, 31, 14, 5, 0, 0});
    ~DiagnosticsFixture();
    DiagnosticsFixture(const DiagnosticsFixture&) = delete;
    DiagnosticsFixture& operator=(const DiagnosticsFixture&) = delete;

    // Applies the queued status texts in order; returns every text shown so far.
    const std::vector<std::string>& Statuses();
    // Applies the queued status texts; returns what panel 0 shows now.
    const std::string& Status();
    std::vector<platform::EventLogEntry> EventLogEntries() const { return eventLog.Entries(); }

    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    ScriptedInteraction interaction;  // records error boxes
    platform::HeadlessMainLoop loop{false};
    RecordingStatusLine statusLine;
    core::Diagnostics diagnostics;

  private:
    void Pump();
};

}  // namespace corvane::test
