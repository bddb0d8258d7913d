// The running program: diagnostics, settings, record lists, statements, the receive queue, the
// filter engine and its actions, the receiver threads, the UDP server, the logger windows and
// the monitors, built once and started and stopped in the documented order. Headless mode, the
// service and the desktop front end all drive one Runtime from their main loop through its
// verbs; none of them reaches its subsystems.
//
// Threads: every verb runs on the main thread. Worker threads reach the status line only
// through the diagnostics, which post the text to the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "core/Settings.h"
#include "database/FilterDatabase.h"
#include "database/Statements.h"
#include "monitoring/MonitorThreads.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/Status.h"
#include "platform/UserInteraction.h"
#include "processing/FilterEngine.h"
#include "processing/FilterLogWriter.h"
#include "processing/ReceiverThreads.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/LogLinePreview.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RateHistory.h"
#include "runtime/RecordsConfiguration.h"
#include "runtime/RunningProgram.h"
#include "runtime/ServerCounters.h"
#include "runtime/ServerStatus.h"
#include "syslog/SyslogServer.h"
#include "syslog/SyslogStreamServer.h"
#include "windows/LogWindowRouting.h"
#include "windows/LogWindows.h"

namespace corvane::runtime {

// The event log source of errors that escape a menu entry or a verb: the executable's name.
inline constexpr const char* kExecutableName = "corvane";

struct RuntimeOptions {
    std::string DataDir;  // with its trailing "/"
    std::uint16_t Port = syslog::TIdSyslogServer::DefaultPort;
    std::string InstanceTag;  // tells this process's threads apart in diagnostics
    // Sets up the data source "Corvane" (SQLite, in DataDir) when the driver manager lacks one.
    // The program does; tests leave the user's ODBC configuration alone.
    bool DefaultDataSource = false;
    // How often the monitor threads look for work; tests shorten them.
    monitoring::MonitorTimings MonitorTimings{};
};

// What the front end lends the runtime; everything here outlives it.
struct RuntimeServices {
    const platform::Clock& Clock;
    platform::EventLogSink& EventLog;
    platform::UserInteraction& Interaction;
    // Status texts reach the status line through the main loop; without both, they are dropped.
    // A front end may attach its status line later (AttachStatusLine).
    platform::MainLoop* Loop = nullptr;
    core::StatusLine* StatusLine = nullptr;
    // The desktop's window views; null: windows are models without views (headless).
    windows::LogWindowShell* Shell = nullptr;
    // Called on the receiver thread at the end of each batch of messages (headless mode
    // flushes the rows it printed there); may be empty.
    std::function<void()> EndBatch = {};
};

class Runtime : public RunningProgram {
  public:
    Runtime(RuntimeOptions options, RuntimeServices services);
    // Stops what still runs and detaches the status line.
    ~Runtime() override;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // --- Start and end ---

    // The start sequence, once, on the main thread: Configure, then the front end's step
    // (the desktop shows its windows there; may be empty), then StartThreads. The result is
    // the server's start: its error when it could not listen (a configuration step that
    // failed skips the server without one). The threads run either way, so that the server
    // entry can try again. Runs once; later calls return the first result.
    Status Start(const std::function<void()>& beforeThreads = {}) override;
    // The configuration part of the start sequence: the data directory (a missing or
    // read-only one is said on the status line), the settings file, the root logger window
    // "Root", the statement files (and the default data source), the record files, then the
    // server. A step that fails skips the later ones without a message; the result tells
    // whether all of them ran. Runs once; later calls repeat the first result.
    bool Configure() override;
    // RXMonitorThread (which starts RXThread), then the core monitor thread.
    void StartThreads();
    // Program end, in order: the server, the receiver threads (which finish what is queued),
    // the tasks waiting in the main loop, the monitor threads, the root window's geometry into
    // the settings file, then the logger windows, the queue, the record lists and the root
    // window. Every thread has ended before anything it reads is released. Runs once; later
    // calls do nothing.
    void Stop() override;

    // --- Verbs ---

    // Starts listening with the settings' queue limit and receive buffer. A failure goes to
    // the event log under kExecutableName and to the status line: without a screen it is the
    // only place a user looks.
    // The TCP and TLS listeners the settings name (TCP_PORT, TLS_PORT) start beside the UDP
    // server; each that cannot start says so the same way, and the others run. The result is
    // the UDP server's failure, else the first listener's.
    Status StartServer() override;
    void StopServer() override;
    bool ServerActive() const override { return m_server.Active(); }
    // The UDP port the program listens on (-port=N, else 514).
    std::uint16_t UdpPort() const override { return m_options.Port; }
    // The server's counters, read now.
    ServerCounters Counters() const override;
    // Everything `corvane -status` and the main window's panel show, read now.
    ServerStatus Report() const override;

    // Reads the record files and the settings file again and puts them in force at once (see
    // runtime/ConfigurationReload.h): the lists in use stay when a file is damaged or cannot be
    // read, and the error names the file (also on the status line and in the error log).
    // Nothing queued is lost: the receive queue, the database writers and the monitors go on.
    Status Reload();
    core::TSettings CurrentSettings() const override { return m_settings.Get(); }
    // Takes the settings and writes them to the settings file; a failure also goes to the
    // event log.
    Status SaveSettings(const core::TSettings& settings) override;

    // The one-second step of the main loop: opens a logger window the receiver asked for, and
    // takes the second's message count into the rate history.
    void OnTimer() override;

    // The front end's status line, or null to detach it.
    void AttachStatusLine(core::StatusLine* statusLine) override;
    // A text for the status line's panel, from any thread.
    void SetStatus(const std::string& text, int panel = 0) override {
        m_diagnostics.SetStatus(text, panel);
    }
    // An error that escaped a menu entry, a dialog's button or a verb: an error entry in the
    // event log under kExecutableName, not shown on screen.
    void ReportError(const std::string& text) override;

    const std::string& DataDir() const override { return m_options.DataDir; }
    // The error logs and status texts, for dialogs that write them (the send dialog).
    core::Diagnostics& Diagnostics() override { return m_diagnostics; }
    // The logger window models, for the front ends that show and hide them.
    windows::LogWindowRegistry& LogWindows() override { return m_windows; }
    // The record lists as the editors read and change them.
    RecordsConfiguration& Configuration() override { return m_configuration; }
    // The data source, table and column lists and trial connections of the editors.
    DatabaseTools& Databases() override { return m_databaseTools; }
    // A sample line cut by a log format's current fields, for the log formats editor.
    LogLinePreview& LogLinePreviews() override { return m_logLinePreview; }
    // The monitor threads' counters and why a monitor record could not run, for the editor.
    MonitorActivity& MonitorStatistics() override { return m_monitorActivity; }
    // The filter rules' hit counts and the rule simulator of the filters editor.
    FilterActivity& FilterStatistics() override { return m_filterActivity; }

  protected:
    // Where a test joins the sequence; the program's runtime does nothing there. After the
    // statement files, before the record files: false stops the configuration there.
    virtual bool StatementsLoaded() { return true; }
    // After the monitor threads started; at program end after they stopped, before the record
    // lists they read are released.
    virtual void MonitorsStarted() {}
    virtual void MonitorsStopped() {}

    // The subsystems, for tests and benchmarks that drive them directly.
    bool Load();
    const RuntimeOptions& Options() const { return m_options; }
    core::SharedSettings& Settings() { return m_settings; }
    core::SharedRecords& Records() { return m_records; }
    const database::StatementTable& Statements() const { return m_statements; }
    // Null before Load.
    database::FilterDatabase* Database() { return m_database.get(); }
    windows::LogWindowRegistry& Windows() { return m_windows; }
    processing::ReceiveQueue& Queue() { return m_queue; }
    processing::FilterEngine& Engine() { return m_engine; }
    processing::ReceiverThreads& Receiver() { return m_receiver; }
    syslog::TIdSyslogServer& Server() { return m_server; }
    monitoring::MonitorThreads& Monitors() { return m_monitors; }

  private:
    std::vector<RecentSender> RecentSendersOfRoot(std::size_t limit) const;
    Status StartUdpServer();
    Status StartStreamServers();

    const RuntimeOptions m_options;
    const RuntimeServices m_services;

    // In dependency order; destroyed in reverse after Stop.
    core::Diagnostics m_diagnostics;
    core::SharedSettings m_settings;
    core::SharedRecords m_records;
    database::StatementTable m_statements;
    // Made by Load, once the settings say how large its spools may grow.
    std::unique_ptr<database::FilterDatabase> m_database;
    windows::LogWindowRegistry m_windows;
    windows::LogWindowRouting m_routing;
    processing::FilterLogWriter m_logWriter;
    processing::FilterEngine m_engine;
    processing::ReceiveQueue m_queue;
    processing::ReceiverThreads m_receiver;
    syslog::TIdSyslogServer m_server;
    // Made by StartServer when the settings name their ports; kept after a stop for their counts.
    std::unique_ptr<syslog::TSyslogStreamServer> m_tcpServer;
    std::unique_ptr<syslog::TSyslogStreamServer> m_tlsServer;
    // The core monitor thread and the log monitor threads it starts; they read the record
    // lists, so they end before the lists are released.
    monitoring::MonitorThreads m_monitors;
    LocalRecordsConfiguration m_configuration;
    LocalDatabaseTools m_databaseTools;
    LocalLogLinePreview m_logLinePreview;
    LocalMonitorActivity m_monitorActivity;
    LocalFilterActivity m_filterActivity;
    // Messages per second, sampled by OnTimer.
    RateHistory m_rate;

    bool m_loaded = false;
    bool m_loadedAll = false;
    bool m_started = false;
    bool m_configured = false;
    Status m_serverError;
    bool m_stopped = false;
};

}  // namespace corvane::runtime
