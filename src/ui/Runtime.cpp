/*
 * Builds the program's parts and runs them from start to end. A datagram goes from m_server
 * through the receiver's Append into m_queue, and the receiver threads take it on to m_engine,
 * which filters with m_records and writes through m_routing, m_logWriter and the database writer.
 * Load has to come before the threads, because it fills the settings, records and database writer
 * they work with. Stop takes this apart from the input side, so that each stage can finish what
 * the one before it handed over.
 */
#include "ui/Runtime.h"

#include "core/RecordFiles.h"
#include "core/SettingsFile.h"
#include "database/DefaultDataSource.h"
#include "monitoring/DatabaseExport.h"

namespace corvane::ui {

// The initializers read m_options, since the options parameter has already been moved from by the
// time they run.
Runtime::Runtime(RuntimeOptions options, RuntimeServices services)
    : m_options(std::move(options)),
      m_services(services),
      m_diagnostics(m_options.DataDir, services.Clock, services.EventLog, services.Interaction),
      m_windows(m_settings, services.Shell),
      m_routing(m_windows, m_settings, &m_diagnostics),
      m_logWriter(m_diagnostics, services.Clock),
      m_engine(m_records.Filters, m_routing, m_logWriter, m_diagnostics),
      m_receiver(m_queue, m_engine, m_diagnostics, m_options.InstanceTag),
      m_server(m_diagnostics, services.Clock, m_options.Port),
      m_monitors(m_records, m_diagnostics, services.Clock, m_options.MonitorTimings) {
    // The factory builds a new DatabaseExport on each call, but all of them share m_statements and
    // m_diagnostics. It captures this, which holds because a Runtime can't be copied.
    m_monitors.Outputs().Register(core::SendToDatabase, [this] {
        return std::make_unique<monitoring::DatabaseExport>(m_statements, m_diagnostics);
    });
    if (services.Loop != nullptr && services.StatusLine != nullptr) {
        m_diagnostics.AttachStatusLine(services.Loop, services.StatusLine);
    }
}

// Stop still reports status texts, so the status line is detached only afterwards.
Runtime::~Runtime() {
    Stop();
    m_diagnostics.AttachStatusLine(nullptr, nullptr);
}

bool Runtime::Load() {
    if (m_loaded) {
        return m_loadedAll;
    }
    // Set before the work, so a failed run counts too: a second Load repeats the first result and
    // doesn't try again.
    m_loaded = true;
    try {
        std::string settingsError;
        // Settings come first because the spool limit below is taken from them. An error text is
        // logged and the sequence goes on.
        m_settings.Set(core::LoadSettings(m_options.DataDir, &settingsError));
        if (!settingsError.empty()) {
            m_diagnostics.LogError(settingsError);
        }
        m_windows.OpenLogWindow("Root", true);
        if (!m_windows.RootLogWindow()) {
            return false;
        }
        for (const std::string& error : m_statements.LoadStatements(m_options.DataDir)) {
            m_diagnostics.LogError(error);
        }
        if (m_options.DefaultDataSource) {
            database::EnsureDefaultDataSource(m_options.DataDir, m_diagnostics);
        }
        database::FilterDatabaseOptions databaseOptions;
        databaseOptions.DataDir = m_options.DataDir;
        databaseOptions.SpoolLimitBytes =
            static_cast<std::uint64_t>(m_settings.Get().DatabaseSpoolBytes);
        m_database = std::make_unique<database::FilterDatabase>(m_records, m_statements,
                                                                m_diagnostics, databaseOptions);
        // The engine gets a plain pointer while m_database keeps ownership, so the database must
        // not be replaced while the engine may still write to it.
        m_engine.SetDatabaseWriter(m_database.get());
        if (m_steps.LoadStatements && !m_steps.LoadStatements()) {
            return false;
        }
        core::LoadRecordFiles(m_options.DataDir, m_records, m_diagnostics);
    } catch (...) {
        // The program runs on with what was done.
        return false;
    }
    m_loadedAll = true;
    return true;
}

std::string Runtime::Start() {
    std::string error;
    if (Load()) {
        error = ActivateServer();
    }
    StartThreads();
    return error;
}

void Runtime::StartThreads() {
    m_receiver.Start();
    m_monitors.Start();
    if (m_steps.StartMonitors) {
        m_steps.StartMonitors();
    }
}

// Queue limit and buffer size are read anew at each activation, so changed settings take effect
// when listening is next started.
std::string Runtime::ActivateServer() {
    const core::TSettings settings = m_settings.Get();
    m_queue.SetLimit(static_cast<std::size_t>(settings.ReceiveQueueLimit));
    m_server.SetReceiveBufferBytes(settings.ReceiveBufferBytes);
    std::string error = m_server.Activate(
        [this](syslog::TIdSysLogMessage&& message) { m_receiver.Append(std::move(message)); },
        [this] { m_receiver.Signal(); }, [this] { return m_queue.HasRoom(); });
    if (error.empty()) {
        // Port 0 takes any free port: the user must learn which.
        m_diagnostics.SetStatus("Listening on UDP port " + std::to_string(m_server.BoundPort()) +
                                    " of every local IPv4 address",
                                0);
    }
    return error;
}

void Runtime::DeactivateServer() {
    m_server.Deactivate();
}

void Runtime::OnTimer() {
    m_windows.ServeWindowRequest();
}

void Runtime::Stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    // Closing the input first means the receiver threads drain a queue that no longer grows.
    m_server.Deactivate();
    m_receiver.Stop();
    // What was lost on the way in is the first thing a syslog user asks about.
    m_diagnostics.SetStatus(
        "Datagrams received: " + std::to_string(m_server.DatagramsReceived()) +
        ", dropped as longer than 8192 bytes: " + std::to_string(m_server.DroppedTooLong()) +
        ", dropped by the kernel for want of buffer space: " +
        std::to_string(m_server.DroppedByKernel()));
    // Status texts the receiver threads left in the main loop are shown while they still can be.
    if (m_services.Loop != nullptr) {
        m_services.Loop->RunPending();
    }
    m_monitors.Stop();
    if (m_steps.StopMonitors) {
        m_steps.StopMonitors();
    }
    // There is no root window when loading the settings threw, and then nothing is saved, which
    // keeps the existing settings file from being overwritten with defaults.
    if (const auto root = m_windows.RootLogWindow()) {
        core::TSettings saved = m_settings.Get();
        CaptureLoggerGeometry(*root, saved);
        m_settings.Set(saved);
        const std::string error = core::SaveSettings(m_options.DataDir, saved, true);
        if (!error.empty()) {
            m_diagnostics.LogError(error);
        }
    }
    m_windows.ReleaseLogWindows();
    m_queue.Clear();
    m_records.ReleaseAll();
    m_windows.ReleaseRootLogWindow();
}

}  // namespace corvane::ui
