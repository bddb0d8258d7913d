// The running program: diagnostics, settings, record lists, the receive queue, the filter engine
// and its actions, the receiver threads, the UDP server and the logger windows, built once and
// started and stopped in the documented order. Headless mode, the service and the desktop front
// end all drive one Runtime from their main loop; tests and benchmarks build it too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "processing/FilterEngine.h"
#include "processing/FilterLogWriter.h"
#include "processing/ReceiverThreads.h"
#include "syslog/SyslogServer.h"
#include "ui/LogWindowRouting.h"
#include "ui/LogWindows.h"

namespace corvane::ui {

struct RuntimeOptions {
    std::string DataDir;  // with its trailing "/"
    std::uint16_t Port = syslog::TIdSyslogServer::DefaultPort;
    std::string InstanceTag;  // tells this process's threads apart in diagnostics
};

// What the front end lends the runtime; everything here outlives it.
struct RuntimeServices {
    const platform::Clock& Clock;
    platform::EventLogSink& EventLog;
    platform::UserInteraction& Interaction;
    // Status texts reach the status line through the main loop; without both, they are dropped.
    platform::MainLoop* Loop = nullptr;
    core::StatusLine* StatusLine = nullptr;
    // The desktop's window views; null: windows are models without views (headless).
    LogWindowShell* Shell = nullptr;
};

// Steps that other subsystems add to the start sequence and the program end; each may be empty.
struct RuntimeSteps {
    // After the receive queue exists and before the record files: the statement files. False
    // stops the start sequence there.
    std::function<bool()> LoadStatements;
    // The core monitor thread: started after the receiver threads, stopped after them at
    // program end, before the record lists it reads are released.
    std::function<void()> StartMonitors;
    std::function<void()> StopMonitors;
};

class Runtime {
  public:
    Runtime(RuntimeOptions options, RuntimeServices services);
    // Stops what still runs and detaches the status line.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Set before Start or Load.
    void SetSteps(RuntimeSteps steps) { m_steps = std::move(steps); }

    // The start sequence on the main thread: Load, the UDP server, then the threads. Returns
    // the server's error text, empty when it listens; the threads run either way, so that the
    // desktop's server entry can try again.
    std::string Start();
    // The configuration part of the start sequence: the settings file, the root logger window
    // "Root", the statement files, then the record files. A step that fails skips the later
    // ones without a message; the result tells whether all of them ran (the server starts only
    // then). Tests that drive the engine themselves stop here.
    bool Load();
    // RXMonitorThread (which starts RXThread), then the core monitor thread.
    void StartThreads();
    // The one-second step of the main loop: opens a logger window the receiver asked for.
    void OnTimer();
    // Program end, in order: the server, the receiver threads (which finish what is queued),
    // the tasks waiting in the main loop, the monitor threads, the root window's geometry into
    // the settings file, then the logger windows, the queue, the record lists and the root
    // window. Every thread has ended before anything it reads is released. Runs once; later
    // calls do nothing.
    void Stop();

    // The server entry of the main window: start or stop listening.
    std::string ActivateServer();
    void DeactivateServer();

    const RuntimeOptions& Options() const { return m_options; }
    core::Diagnostics& Diagnostics() { return m_diagnostics; }
    core::SharedSettings& Settings() { return m_settings; }
    core::SharedRecords& Records() { return m_records; }
    LogWindowRegistry& Windows() { return m_windows; }
    processing::ReceiveQueue& Queue() { return m_queue; }
    processing::FilterEngine& Engine() { return m_engine; }
    processing::ReceiverThreads& Receiver() { return m_receiver; }
    syslog::TIdSyslogServer& Server() { return m_server; }

  private:
    const RuntimeOptions m_options;
    const RuntimeServices m_services;

    // In dependency order; destroyed in reverse after Stop.
    core::Diagnostics m_diagnostics;
    core::SharedSettings m_settings;
    core::SharedRecords m_records;
    LogWindowRegistry m_windows;
    LogWindowRouting m_routing;
    processing::FilterLogWriter m_logWriter;
    processing::FilterEngine m_engine;
    processing::ReceiveQueue m_queue;
    processing::ReceiverThreads m_receiver;
    syslog::TIdSyslogServer m_server;

    RuntimeSteps m_steps;
    bool m_loaded = false;
    bool m_loadedAll = false;
    bool m_stopped = false;
};

}  // namespace corvane::ui
