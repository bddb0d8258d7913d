/*
 * Puts the program together and drives it from loading to shutdown. The constructor wires the
 * parts; Start runs Configure, which loads the data directory and opens the UDP, TCP and TLS
 * servers, and then starts the receiver and monitor threads. Messages from every server go through
 * the same callbacks into m_receiver, which works with m_queue and m_engine. Counters and Report
 * gather figures from these parts, and Reload replaces settings and records in place without
 * restarting the servers. Load, Configure, Start and Stop each do their work once, guarded by a
 * flag, and Stop takes things down in an order later steps depend on.
 */
#include "runtime/Runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "core/RecordFiles.h"
#include "core/SettingsFile.h"
#include "database/DefaultDataSource.h"
#include "monitoring/DatabaseExport.h"
#include "platform/FileIo.h"
#include "runtime/ConfigurationReload.h"
#include "runtime/RuleText.h"

namespace corvane::runtime {

namespace {

// Report assigns the history's PerSecond to the status's RatePerSecond, so the two lengths have to
// be changed together.
static_assert(RateHistory::kSeconds == ServerStatus::kRateSeconds);

// Why the data directory will not serve, or "" when it will. The program runs either way: with
// defaults and empty lists, and saving nothing.
std::string DataDirProblem(const std::string& dataDir) {
    struct stat st {};
    // stat follows symbolic links, so a link that leads to a directory passes this and the next
    // check.
    if (::stat(dataDir.c_str(), &st) != 0) {
        return "Data directory \"" + dataDir + "\": " + platform::ErrnoText(errno) +
               ": running with default settings and no rules, saving nothing";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "Data directory \"" + dataDir +
               "\" is not a directory: running with default settings and no rules, saving "
               "nothing";
    }
    // Creating or renaming a file in a directory takes both write and search permission on it. A
    // directory that fails only this check may still be read, so the text speaks of saving alone.
    if (::access(dataDir.c_str(), W_OK | X_OK) != 0) {
        return "Data directory \"" + dataDir + "\" cannot be written (" +
               platform::ErrnoText(errno) + "): settings, rules and error logs will not be saved";
    }
    return {};
}

}  // namespace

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
      m_monitors(m_records, m_diagnostics, services.Clock, m_options.MonitorTimings),
      m_configuration(m_records, m_options.DataDir, m_diagnostics,
                      {.CloseSlotConnection =
                           [this](int slot) {
                               // The database is created by Load, long after this callback is
                               // handed over, so the pointer is tested at each call and not
                               // captured.
                               if (m_database) {
                                   m_database->CloseSlotConnection(slot);
                               }
                           },
                       .WakeMonitors = {}}),
      m_databaseTools(m_diagnostics, m_statements),
      m_logLinePreview(m_records.LogFields, m_diagnostics),
      m_monitorActivity(m_monitors),
      m_filterActivity(
          {.Filters = m_records.Filters,
           .Counters = m_engine.Counters(),
           .Clock = services.Clock,
           .WindowExists =
               [this](std::string_view name) {
                   return m_windows.FindWindow(-1, name).Window != nullptr;
               },
           .DatabaseAvailable = [this] { return m_database != nullptr; },
           .RecentSenders = [this](std::size_t limit) { return RecentSendersOfRoot(limit); }}) {
    // Registers a factory: a DatabaseExport is built when the factory is called, not here.
    m_monitors.Outputs().Register(core::SendToDatabase, [this] {
        return std::make_unique<monitoring::DatabaseExport>(m_statements, m_diagnostics);
    });
    if (m_services.EndBatch) {
        m_engine.SetEndBatchHook(m_services.EndBatch);
    }
    AttachStatusLine(services.StatusLine);
}

// Goes from the highest ring index down and takes the first row met for each peer, until limit
// peers are found. With peers A, B, A, C at indexes 0 to 3 and a limit of 2, it takes C, then A
// from index 2, and stops. Without a root window the list is empty.
std::vector<RecentSender> Runtime::RecentSendersOfRoot(std::size_t limit) const {
    std::vector<RecentSender> senders;
    const std::shared_ptr<windows::LogWindowModel> root = m_windows.RootLogWindow();
    if (!root) {
        return senders;
    }
    std::vector<windows::TLogRow> rows;
    // Rows are copied out here and turned into text after WithRows has returned, so the formatting
    // does not touch the ring.
    root->WithRows([&](const windows::LogRowRing& ring) {
        for (std::size_t i = ring.Count(); i > 0 && rows.size() < limit; --i) {
            const windows::TLogRow& row = ring.At(i - 1);
            bool known = false;
            for (const windows::TLogRow& taken : rows) {
                known = known || taken.Peer == row.Peer;
            }
            if (!known) {
                rows.push_back(row);
            }
        }
    });
    for (const windows::TLogRow& row : rows) {
        senders.push_back({row.Peer, windows::WireTextOf(row, m_services.Clock)});
    }
    return senders;
}

Runtime::~Runtime() {
    // Does nothing when the front end has already called Stop. The status line is detached
    // afterwards because Stop still sets status texts.
    Stop();
    m_diagnostics.AttachStatusLine(nullptr, nullptr);
}

// Loop and status line are attached as a pair: if either is missing, both are detached.
void Runtime::AttachStatusLine(core::StatusLine* statusLine) {
    if (m_services.Loop != nullptr && statusLine != nullptr) {
        m_diagnostics.AttachStatusLine(m_services.Loop, statusLine);
    } else {
        m_diagnostics.AttachStatusLine(nullptr, nullptr);
    }
}

bool Runtime::Load() {
    if (m_loaded) {
        // A failed load is not tried again; later calls get the first outcome.
        return m_loadedAll;
    }
    m_loaded = true;
    try {
        std::string settingsError;
        m_settings.Set(core::LoadSettings(m_options.DataDir, &settingsError));
        // A settings error is logged and does not end the load: what LoadSettings returned is
        // already in use.
        if (!settingsError.empty()) {
            m_diagnostics.LogError(settingsError);
        }
        // Opened after the settings are in place, since m_windows works from m_settings, and
        // before the later steps, which may fail, so that the program has its main window even
        // then.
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
        databaseOptions.StatementTimeout =
            std::chrono::seconds(m_settings.Get().DatabaseTimeoutSeconds);
        databaseOptions.WriterNice = m_settings.Get().DatabaseWriterNice;
        m_database = std::make_unique<database::FilterDatabase>(m_records, m_statements,
                                                                m_diagnostics, databaseOptions);
        // From here the engine has a database to write to, even if one of the next steps makes the
        // load fail.
        m_engine.SetDatabaseWriter(m_database.get());
        // Without the statements the record files are not read, so the lists stay empty.
        if (!StatementsLoaded()) {
            return false;
        }
        core::LoadRecordFiles(m_options.DataDir, m_records, m_diagnostics);
    } catch (...) {
        // The program runs on with what was done.
        return false;
    }
    // Reached only when every step above succeeded. Reload refuses to work without this flag.
    m_loadedAll = true;
    return true;
}

// The result tells about the servers only, and a second call returns the same one. Whether the
// configuration loaded is what Configure returns; the threads are started in either case.
Status Runtime::Start(const std::function<void()>& beforeThreads) {
    if (m_started) {
        return m_serverError;
    }
    m_started = true;
    Configure();
    // The hook runs when the configuration is loaded and the servers have been tried, but the
    // receiver and the monitors have not been started.
    if (beforeThreads) {
        beforeThreads();
    }
    StartThreads();
    return m_serverError;
}

// May be called before Start, which then finds the work done. The servers are opened only after a
// complete load; their failure goes to m_serverError and does not change the result.
bool Runtime::Configure() {
    if (m_configured) {
        return m_loadedAll;
    }
    m_configured = true;
    const std::string problem = DataDirProblem(m_options.DataDir);
    if (!problem.empty()) {
        m_diagnostics.SetStatus(problem, 0);
    }
    if (!Load()) {
        return false;
    }
    m_serverError = StartServer();
    return true;
}

void Runtime::StartThreads() {
    // Stop ends these in the same order, the receiver before the monitors.
    m_receiver.Start();
    m_monitors.Start();
    MonitorsStarted();
}

// Tries the listeners even when UDP failed, so one busy port does not keep the others shut. If
// both fail, the UDP error is the one returned.
Status Runtime::StartServer() {
    const Status udp = StartUdpServer();
    const Status streams = StartStreamServers();
    if (!udp) {
        if (m_tcpServer || m_tlsServer) {
            // The listeners' texts came after it: the UDP server's failure stays in view.
            m_diagnostics.SetStatus(udp.Message(), 0);
        }
        return udp;
    }
    return streams;
}

Status Runtime::StartStreamServers() {
    const core::TSettings settings = m_settings.Get();
    // A relative path is appended to DataDir, which ends with "/": "tls/cert.pem" under
    // "/srv/log/" becomes "/srv/log/tls/cert.pem". An empty path stays empty, so that it still
    // reads as not set.
    const auto inDataDir = [this](const std::string& path) {
        return path.empty() || path.front() == '/' ? path : m_options.DataDir + path;
    };
    std::vector<std::string> problems;
    const auto start = [&](std::unique_ptr<syslog::TSyslogStreamServer>& server, int port,
                           bool tls) {
        // A port outside 1 to 65535 means no such listener, and one left from an earlier start is
        // destroyed. Port 0 thus turns a listener off here, while for UDP it asks for any free
        // port.
        if (port <= 0 || port > 65535) {
            server.reset();
            return;
        }
        syslog::TStreamListenerOptions options;
        options.Port = static_cast<std::uint16_t>(port);
        options.MaxMessage = static_cast<std::size_t>(settings.TcpMaxMessage);
        options.MaxConnections = static_cast<std::size_t>(settings.TcpMaxConnections);
        options.UseTls = tls;
        if (tls) {
            options.Tls = {inDataDir(settings.TlsCert), inDataDir(settings.TlsKey),
                           inDataDir(settings.TlsCa)};
        }
        // A listener that is running stays as it is, and the options just built are dropped.
        // Changed ports or certificates take effect after StopServer and another start.
        if (server && server->Active()) {
            return;
        }
        server = std::make_unique<syslog::TSyslogStreamServer>(m_diagnostics, m_services.Clock,
                                                               std::move(options));
        // Activate reports failure by a non-empty text. The three callbacks are the ones the UDP
        // server gets, so all servers share one queue and one limit.
        const std::string error = server->Activate(
            [this](syslog::TIdSysLogMessage&& message) { m_receiver.Append(std::move(message)); },
            [this] { m_receiver.Signal(); }, [this] { return m_queue.HasRoom(); });
        if (error.empty()) {
            m_diagnostics.SetStatus(std::string("Listening on ") + server->Protocol() + " port " +
                                        std::to_string(server->BoundPort()) +
                                        " of every local address, IPv4 and IPv6",
                                    0);
        } else {
            // An unset certificate gets its own text, which names the setting to fill in, in place
            // of the listener's error.
            if (tls && settings.TlsCert.empty()) {
                problems.push_back("The TLS listener on port " + std::to_string(port) +
                                   " did not start: TLS_CERT names no certificate file");
            } else {
                problems.push_back(std::string(tls ? "The TLS" : "The TCP") +
                                   " listener did not start: " + error);
            }
            // A listener that failed must not stay behind: Counters would list it, and StartServer
            // would take it for one that runs.
            server.reset();
        }
    };
    start(m_tcpServer, settings.TcpPort, false);
    start(m_tlsServer, settings.TlsPort, true);
    // Shown after every listener that runs, so that a failure is what the status line keeps.
    for (const std::string& problem : problems) {
        ReportError(problem);
        m_diagnostics.LogError(problem);
        m_diagnostics.SetStatus(problem, 0);
    }
    // Each problem has been reported above; the caller gets the first, which is TCP's when both
    // listeners failed.
    return problems.empty() ? Status() : Status::Error(problems.front());
}

Status Runtime::StartUdpServer() {
    const core::TSettings settings = m_settings.Get();
    // Queue limit and buffer size are set before Activate, because messages may arrive as soon as
    // the port is open.
    m_queue.SetLimit(static_cast<std::size_t>(settings.ReceiveQueueLimit));
    m_server.SetReceiveBufferBytes(settings.ReceiveBufferBytes);
    const std::string error = m_server.Activate(
        [this](syslog::TIdSysLogMessage&& message) { m_receiver.Append(std::move(message)); },
        [this] { m_receiver.Signal(); }, [this] { return m_queue.HasRoom(); });
    if (!error.empty()) {
        ReportError(error);
        m_diagnostics.SetStatus(error, 0);
        return Status::Error(error);
    }
    // Port 0 takes any free port: the user must learn which.
    m_diagnostics.SetStatus("Listening on UDP port " + std::to_string(m_server.BoundPort()) +
                                " of every local IPv4 address",
                            0);
    return {};
}

// The stream servers are deactivated but not destroyed, so Counters can still read their totals,
// as Stop does for its closing status text.
void Runtime::StopServer() {
    m_server.Deactivate();
    for (auto* server : {&m_tcpServer, &m_tlsServer}) {
        if (*server) {
            (*server)->Deactivate();
        }
    }
}

ServerCounters Runtime::Counters() const {
    // Filled by position: the order must match the fields of ServerCounters. The two empty lists
    // are filled below.
    ServerCounters counters{m_server.DatagramsReceived(),
                            m_server.DroppedTooLong(),
                            m_server.DroppedByKernel(),
                            {},
                            {}};
    for (const auto* server : {&m_tcpServer, &m_tlsServer}) {
        if (*server) {
            const syslog::TSyslogStreamServer::Counters read = (*server)->Read();
            counters.Listeners.push_back({(*server)->Protocol(), (*server)->Port(), read.Received,
                                          read.Cut, read.ConnectionsOpen, read.ConnectionsRefused,
                                          read.HandshakeFailures});
        }
    }
    if (m_database) {
        for (database::DestinationDepth& depth : m_database->Depths()) {
            counters.Databases.push_back({std::move(depth.Name), depth.Queued, depth.Spooled});
        }
    }
    return counters;
}

ServerStatus Runtime::Report() const {
    ServerStatus status;
    status.ServerActive = m_server.Active();
    status.StatusLine = m_diagnostics.LatestStatus();
    status.Counters = Counters();
    const processing::TrafficCounters& traffic = m_receiver.Traffic();
    status.Severities = traffic.Severities();
    for (processing::SenderTally& sender : traffic.BusiestSenders(ServerStatus::kBusiestSenders)) {
        status.BusiestSenders.push_back({std::move(sender.Peer), sender.Messages});
    }
    status.RatePerSecond = m_rate.PerSecond();
    // Counts are looked up by rule index, so a rule without an entry keeps the default figures of
    // RuleStatus.
    std::unordered_map<int, RuleActivity> counts;
    for (const RuleActivity& rule : m_filterActivity.RuleCounts()) {
        counts.emplace(rule.Index, rule);
    }
    // If the list cannot be read, the report goes out without rules; the monitors below are
    // treated the same way.
    if (auto filters = m_configuration.Filters()) {
        for (const auto& [index, record] : *filters) {
            RuleStatus& rule = status.Rules.emplace_back();
            rule.Index = index;
            rule.Active = record.Active;
            rule.Summary = RuleSummary(record);
            if (const auto found = counts.find(index); found != counts.end()) {
                rule.Matched = found->second.Matched;
                rule.Failed = found->second.Failed;
                rule.LastHitMs = found->second.LastHitMs;
            }
        }
    }
    std::unordered_map<int, MonitorActivityEntry> activity;
    for (MonitorActivityEntry& entry : m_monitorActivity.Activity()) {
        activity.emplace(entry.Index, std::move(entry));
    }
    if (auto monitors = m_configuration.Monitors()) {
        for (const auto& [index, record] : *monitors) {
            MonitorStatus& monitor = status.Monitors.emplace_back();
            monitor.Index = index;
            monitor.Active = record.Active;
            monitor.Directory = record.MonitorDir.Get();
            // An activity entry is what marks a monitor as running. One that is active but has no
            // entry gets the reason from Problem instead, and an inactive one shows no error.
            if (const auto found = activity.find(index); found != activity.end()) {
                monitor.Running = true;
                monitor.FilesExported = found->second.FilesExported;
                monitor.LinesExported = found->second.LinesExported;
                monitor.LastError = found->second.LastError;
            } else if (record.Active) {
                monitor.LastError = m_monitorActivity.Problem(index, record);
            }
        }
    }
    return status;
}

// Reads settings and records completely before changing anything, so a fault in either leaves both
// as they were. It opens and closes no server.
Status Runtime::Reload() {
    if (!m_loadedAll || m_stopped) {
        return Status::Error("The program is not running with its configuration loaded");
    }
    std::string settingsError;
    const core::TSettings read = core::LoadSettings(m_options.DataDir, &settingsError);
    Result<LoadedRecords> loaded = ReadRecordFiles(m_options.DataDir, m_diagnostics);
    // This error survives only when the record files failed: a settings error replaces it, and
    // otherwise the result of ApplyRecords does.
    Status applied = loaded.Error();
    if (!settingsError.empty()) {
        applied = Status::Error(settingsError);
    } else if (loaded) {
        applied = ApplyRecords(m_records, *loaded, [this](int slot) {
            if (m_database) {
                m_database->CloseSlotConnection(slot);
            }
        });
    }
    if (!applied) {
        const std::string text =
            "Reload failed, the configuration in use stays: " + applied.Message();
        m_diagnostics.LogError(text);
        return Status::Error(text);
    }
    // The settings read are merged with those in use and not taken over as they are; LiveSettings
    // makes the choice.
    const core::TSettings settings = LiveSettings(m_settings.Get(), read);
    m_settings.Set(settings);
    // The queue keeps its own limit, otherwise set only when the UDP server starts, so the new
    // value has to be passed on.
    m_queue.SetLimit(static_cast<std::size_t>(settings.ReceiveQueueLimit));
    // ApplyRecords changed m_records directly, so m_configuration has to be told.
    m_configuration.ListsReplaced();
    const std::string text = "Configuration reloaded from " + m_options.DataDir;
    m_diagnostics.SetStatus(text, 0);
    return {};
}

Status Runtime::SaveSettings(const core::TSettings& settings) {
    // The new settings are in use even if writing them fails; the caller learns of that from the
    // result.
    m_settings.Set(settings);
    Status saved = core::SaveSettings(m_options.DataDir, settings, false);
    if (!saved) {
        ReportError(saved.Message());
    }
    return saved;
}

// Writes to the event log only. Callers that want the text in the status line set it there
// themselves.
void Runtime::ReportError(const std::string& text) {
    m_diagnostics.ReportToEventLog(text, platform::EventType::Error, 0, 0, kExecutableName);
}

void Runtime::OnTimer() {
    m_windows.ServeWindowRequest();
    // Passes the running total of messages, not the number since the last tick.
    m_rate.Sample(m_receiver.Traffic().Total());
}

void Runtime::Stop() {
    if (m_stopped) {
        return;
    }
    // Set before the work starts, so that a nested call returns at once and Reload refuses from
    // here on.
    m_stopped = true;
    // The servers go first because their callbacks append to the receiver, which is stopped next.
    StopServer();
    m_receiver.Stop();
    // What was lost on the way in is the first thing a syslog user asks about.
    m_diagnostics.SetStatus(Counters().Text());
    // Status texts the receiver threads left in the main loop are shown while they still can be.
    if (m_services.Loop != nullptr) {
        m_services.Loop->RunPending();
    }
    m_monitors.Stop();
    MonitorsStopped();
    // Must come before the windows are released, as the geometry is read from the root window. If
    // the load failed before that window was opened, nothing is written and the settings file
    // stays untouched.
    if (const auto root = m_windows.RootLogWindow()) {
        core::TSettings saved = m_settings.Get();
        windows::CaptureLoggerGeometry(*root, saved);
        m_settings.Set(saved);
        if (const Status written = core::SaveSettings(m_options.DataDir, saved, true); !written) {
            m_diagnostics.LogError(written.Message());
        }
    }
    m_windows.ReleaseLogWindows();
    m_queue.Clear();
    // Safe only after the receiver and the monitors have stopped, because the engine filters with
    // these lists and the monitors read them.
    m_records.ReleaseAll();
    m_windows.ReleaseRootLogWindow();
}

}  // namespace corvane::runtime
