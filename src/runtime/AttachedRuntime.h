// A running program seen from a desktop attached to it through its control socket: the same
// RunningProgram the desktop's models drive for this process, kept by requests. The logger
// windows are local copies, filled by pulling the program's rows (PollRows); the status, the
// counters and the server's state come once a second (OnTimer); the editors' interfaces and the
// settings go to the program, which applies and saves every change itself.
//
// A lost connection is said on the status line and tried again once a second; meanwhile the
// editors' calls fail with its error and the windows keep their rows.
//
// Threads: the main thread only; every request waits for its answer (bounded).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "runtime/ControlClient.h"
#include "runtime/RemoteInterfaces.h"
#include "runtime/RunningProgram.h"
#include "windows/LogWindows.h"

namespace corvane::runtime {

struct AttachedRuntimeOptions {
    std::string SocketPath;
    // The viewer's own data directory (with its trailing "/"): its error logs go there.
    std::string DataDir;
    // How long one request may wait for its answer.
    std::chrono::milliseconds Timeout = std::chrono::seconds(35);
};

struct AttachedRuntimeServices {
    const platform::Clock& Clock;
    platform::EventLogSink& EventLog;
    platform::UserInteraction& Interaction;
    platform::MainLoop& Loop;
    // The desktop's window views; null: windows without views (tests).
    windows::LogWindowShell* Shell = nullptr;
};

class AttachedRuntime final : public RunningProgram {
  public:
    static constexpr const char* kLostText = "Lost the connection to Corvane: ";
    static constexpr const char* kMissedText = " rows not shown";

    AttachedRuntime(AttachedRuntimeOptions options, AttachedRuntimeServices services);
    ~AttachedRuntime() override;

    // Connects and reads the program's settings and status. The error says what a user can do
    // (ControlClient::Connect).
    Status Connect();
    bool Connected() const { return m_connected; }

    // Copies the rows the program's windows took since the last call into the local windows,
    // opening a window the program has opened. Missed rows are counted in the window's status.
    void PollRows();
    // Rows that left a program's window before this viewer asked for them, over all windows.
    std::uint64_t MissedRows() const { return m_missedTotal; }
    // Asks the program to end; "" once it agreed.
    std::string ShutdownService();

    Status Start(const std::function<void()>& beforeThreads = {}) override;
    bool Configure() override;
    void Stop() override;

    Status StartServer() override;
    void StopServer() override;
    bool ServerActive() const override { return m_status.ServerActive; }
    std::uint16_t UdpPort() const override { return m_port; }
    ServerCounters Counters() const override { return m_status.Counters; }
    ServerStatus Report() const override { return m_status; }
    core::TSettings CurrentSettings() const override;
    Status SaveSettings(const core::TSettings& settings) override;
    void OnTimer() override;
    void AttachStatusLine(core::StatusLine* statusLine) override;
    void SetStatus(const std::string& text, int panel = 0) override {
        m_diagnostics.SetStatus(text, panel);
    }
    void ReportError(const std::string& text) override;

    const std::string& DataDir() const override { return m_options.DataDir; }
    core::Diagnostics& Diagnostics() override { return m_diagnostics; }
    windows::LogWindowRegistry& LogWindows() override { return m_windows; }
    RecordsConfiguration& Configuration() override { return m_configuration; }
    DatabaseTools& Databases() override { return m_databases; }
    LogLinePreview& LogLinePreviews() override { return m_preview; }
    MonitorActivity& MonitorStatistics() override { return m_monitors; }
    FilterActivity& FilterStatistics() override { return m_filters; }

    std::string AttachedTo() const override;

  private:
    struct ViewerWindow {
        int LocalIndex = -1;  // -1: the root window
        std::uint64_t Next = 0;
        std::uint64_t Missed = 0;
    };

    Result<nlohmann::json> Request(const std::string& op,
                                   const nlohmann::json& fields = nlohmann::json::object());
    void ConnectionLost(const std::string& error);
    void RefreshStatus();
    void RefreshSettings();
    std::shared_ptr<windows::LogWindowModel> LocalWindow(const nlohmann::json& entry);

    const AttachedRuntimeOptions m_options;
    const AttachedRuntimeServices m_services;
    core::Diagnostics m_diagnostics;
    core::SharedSettings m_settings;
    windows::LogWindowRegistry m_windows;
    std::unique_ptr<ControlClient> m_client;
    ControlRequest m_request;
    RemoteRecordsConfiguration m_configuration;
    RemoteDatabaseTools m_databases;
    RemoteLogLinePreview m_preview;
    RemoteMonitorActivity m_monitors;
    RemoteFilterActivity m_filters;

    bool m_connected = false;
    bool m_configured = false;
    bool m_started = false;
    bool m_stopped = false;
    std::string m_lostError;
    ServerStatus m_status;
    std::string m_shownStatus;
    std::uint16_t m_port = 0;
    std::map<int, ViewerWindow> m_viewerWindows;  // by the program's window index
    std::uint64_t m_missedTotal = 0;
};

}  // namespace corvane::runtime
