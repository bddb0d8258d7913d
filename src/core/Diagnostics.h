// The four channels every subsystem reports through: status line, daily error log, event log
// and error box. None of them ever fails towards its caller.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"

namespace corvane::core {

// Panel 0 of the main window's status bar, or its headless stand-in. Called on the main thread.
class StatusLine {
  public:
    virtual ~StatusLine() = default;
    virtual void ShowStatus(int panel, const std::string& text) = 0;
};

class Diagnostics {
  public:
    static constexpr const char* kEventSource = "Corvane";

    Diagnostics(std::string dataDir, const platform::Clock& clock, platform::EventLogSink& eventLog,
                platform::UserInteraction& interaction);
    // Detaches the status line; tasks still queued in the loop then show nothing.
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Connects the status line once the main window exists; before that, status texts are lost.
    // Pass nullptrs to detach (program end); the line must stay alive until then. A loop may
    // run the tasks it was given after this object is gone: they find the line detached.
    void AttachStatusLine(platform::MainLoop* loop, StatusLine* line);

    // Hands the text to the main loop, which shows it; an empty text clears the panel.
    void SetStatus(std::string_view text, int panel = 0);
    // The latest text given for panel 0, shown yet or not, also while no status line is
    // attached; any thread.
    std::string LatestStatus() const;
    // Appends the text and CR LF to DataDir/ERRyyyymmdd.LOG, then shows it on the status line.
    void LogError(std::string_view text);
    void ReportToEventLog(std::string_view text,
                          platform::EventType type = platform::EventType::Error,
                          std::uint16_t category = 0, std::uint32_t eventId = 0,
                          std::string_view source = kEventSource);
    // Main thread only.
    void ShowErrorBox(std::string_view text);

    const std::string& DataDir() const { return m_dataDir; }
    const platform::Clock& Clock() const { return m_clock; }
    // The error log's file name for the given day.
    std::string ErrorLogPath(const platform::LocalDateTime& day) const;

  private:
    struct PendingStatus {
        int panel;
        std::string text;
    };

    // A burst of status texts from worker threads is kept in order up to this many; beyond it
    // the newest replaces the last waiting one, as a status line only ever shows the latest.
    static constexpr std::size_t kMaxPendingStatus = 1024;

    const std::string m_dataDir;
    const platform::Clock& m_clock;
    platform::EventLogSink& m_eventLog;
    platform::UserInteraction& m_interaction;

    // The texts on their way to the status line. Posted tasks hold it by shared pointer, so a
    // task that runs after this object is gone finds the line detached and does nothing.
    struct StatusChannel {
        std::mutex mutex;  // guards the members below
        platform::MainLoop* loop = nullptr;
        StatusLine* line = nullptr;
        std::deque<PendingStatus> pending;
        std::string latest;  // panel 0's latest text
    };
    static void ApplyPending(StatusChannel& channel);
    const std::shared_ptr<StatusChannel> m_status = std::make_shared<StatusChannel>();

    std::mutex m_errorLogMutex;  // serialises error log appends
};

}  // namespace corvane::core
