/*
 * Mirrors a running program's logger windows, status and settings in this process over its control
 * socket. Connect opens the connection, Start opens the root window and pulls the first rows, and
 * OnTimer then repeats the status and row requests or tries to connect again. Requests go through
 * Request, which the editors reach by way of m_request, so a broken connection is noticed in one
 * place and m_connected stops further traffic. Stop is final: it releases the windows and the
 * client, and m_stopped keeps later timer calls idle.
 */
#include "runtime/AttachedRuntime.h"

#include <utility>

#include "runtime/AttachControl.h"
#include "runtime/ControlProtocol.h"

namespace corvane::runtime {

using Json = nlohmann::json;

// m_diagnostics reads m_options because the options parameter has already been moved from.
// m_request captures this, so the object must stay where it was built.
AttachedRuntime::AttachedRuntime(AttachedRuntimeOptions options, AttachedRuntimeServices services)
    : m_options(std::move(options)),
      m_services(services),
      m_diagnostics(m_options.DataDir, services.Clock, services.EventLog, services.Interaction),
      m_windows(m_settings, services.Shell),
      m_client(std::make_unique<ControlClient>()),
      m_request([this](const std::string& op, const Json& fields) { return Request(op, fields); }),
      m_configuration(m_request),
      m_databases(m_request),
      m_preview(m_request),
      m_monitors(m_request),
      m_filters(m_request) {}

AttachedRuntime::~AttachedRuntime() {
    Stop();
    AttachStatusLine(nullptr);
}

Status AttachedRuntime::Connect() {
    // Connected on the side and swapped in only on success, so a failed attempt leaves the present
    // client and state as they were.
    auto client = std::make_unique<ControlClient>();
    if (Status connected = client->Connect(m_options.SocketPath, m_options.Timeout); !connected) {
        return connected;
    }
    m_client = std::move(client);
    // Must be set before the two refreshes, since Request refuses everything while it is false.
    // They may lose the connection again, which is why the result is taken from m_connected at the
    // end.
    m_connected = true;
    m_lostError.clear();
    RefreshSettings();
    RefreshStatus();
    return m_connected ? Status() : Status::Error(m_lostError);
}

Result<Json> AttachedRuntime::Request(const std::string& op, const Json& fields) {
    // Also keeps Request off m_client after Stop, when the pointer is null.
    if (!m_connected) {
        return Status::Error(kLostText + m_lostError);
    }
    Result<Json> reply = m_client->Request(op, fields);
    // An error reply alone, such as a refused setting, leaves the connection in use; only a broken
    // client ends it.
    if (!reply && m_client->Broken()) {
        ConnectionLost(reply.Message());
    }
    return reply;
}

void AttachedRuntime::ConnectionLost(const std::string& error) {
    m_connected = false;
    m_lostError = error;
    // The rest of m_status keeps its last known values. The old client stays in place until
    // Connect replaces it.
    m_status.ServerActive = false;
    SetStatus(kLostText + error, 0);
}

void AttachedRuntime::RefreshStatus() {
    Result<Json> reply = Request("status");
    if (!reply) {
        return;
    }
    // at throws when the field is absent and get when it has the wrong form; both end as a status
    // text.
    try {
        m_status = reply->at("status").get<ServerStatus>();
    } catch (const Json::exception& e) {
        SetStatus(std::string("Corvane's status is unreadable: ") + e.what(), 0);
        return;
    }
    // The program's status line becomes this one's, once per change.
    if (m_status.StatusLine != m_shownStatus) {
        m_shownStatus = m_status.StatusLine;
        SetStatus(m_shownStatus, 0);
    }
}

void AttachedRuntime::RefreshSettings() {
    Result<Json> reply = Request("settings");
    if (!reply) {
        return;
    }
    const auto settings = reply->find("settings");
    const auto port = reply->find("port");
    if (settings == reply->end()) {
        return;
    }
    // Read over the local copy: keys the program does not send keep their local value, and a
    // refused answer changes nothing.
    if (Result<core::TSettings> read = SettingsFromJson(*settings, m_settings.Get()); read) {
        m_settings.Set(*read);
    }
    if (port != reply->end() && port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535) {
        m_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    }
}

bool AttachedRuntime::Configure() {
    if (m_configured) {
        return m_connected;
    }
    m_configured = true;
    // The windows show the program's settings (automatic scrolling, the root window's place).
    (void)m_windows.OpenLogWindow("Root", true);
    if (const auto root = m_windows.RootLogWindow()) {
        windows::ApplyLoggerGeometry(*root, m_settings.Get());
    }
    return m_connected;
}

// beforeThreads runs once the root window has been requested and before the first rows are pulled.
// A second call does nothing and reports success.
Status AttachedRuntime::Start(const std::function<void()>& beforeThreads) {
    if (m_started) {
        return {};
    }
    m_started = true;
    Configure();
    if (beforeThreads) {
        beforeThreads();
    }
    PollRows();
    return m_connected ? Status() : Status::Error(kLostText + m_lostError);
}

// The destructor calls this too, so a repeated call must return early. m_stopped is set first and
// not cleared again here.
void AttachedRuntime::Stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_windows.ReleaseLogWindows();
    m_windows.ReleaseRootLogWindow();
    m_client.reset();
    m_connected = false;
}

// Translates the program's window index into a local one, as the two registries number their
// windows independently; a negative LocalIndex stands for the root window. An entry without an
// index reads as -2 and gets no window.
std::shared_ptr<windows::LogWindowModel> AttachedRuntime::LocalWindow(const Json& entry) {
    const int index = entry.value("index", -2);
    auto found = m_viewerWindows.find(index);
    if (found == m_viewerWindows.end()) {
        ViewerWindow window;
        if (index >= 0) {
            const std::string caption = entry.value("caption", std::string());
            window.LocalIndex = m_windows.OpenLogWindow(caption, false, entry.value("type", 0),
                                                        entry.value("name", std::string()));
            // Nothing is recorded on failure, so the next request does not name this window, the
            // program lists it again and opening it is retried.
            if (window.LocalIndex < 0) {
                return nullptr;
            }
        } else if (index != -1) {
            return nullptr;
        }
        found = m_viewerWindows.emplace(index, window).first;
    }
    return found->second.LocalIndex < 0 ? m_windows.RootLogWindow()
                                        : m_windows.Window(found->second.LocalIndex);
}

void AttachedRuntime::PollRows() {
    if (!m_connected || m_stopped) {
        return;
    }
    // A few rounds at most: a program that takes rows faster than they cross is caught up with
    // by the missed count, not by a viewer that never returns to its own events.
    for (int round = 0; round < 4; ++round) {
        // Empty on the first poll, so the program answers with every window it has. Later a pair
        // such as [-1, 1200] asks for the root window's rows from number 1200 on.
        Json known = Json::array();
        for (const auto& [index, window] : m_viewerWindows) {
            known.push_back(Json::array({index, window.Next}));
        }
        Result<Json> reply = Request("rows", {{"windows", std::move(known)}});
        if (!reply) {
            return;
        }
        const auto list = reply->find("windows");
        if (list == reply->end() || !list->is_array()) {
            return;
        }
        for (const Json& entry : *list) {
            if (!entry.is_object()) {
                continue;
            }
            // Has to come before the lookup below: it creates the m_viewerWindows entry that state
            // refers to.
            const std::shared_ptr<windows::LogWindowModel> window = LocalWindow(entry);
            if (!window) {
                continue;
            }
            ViewerWindow& state = m_viewerWindows[entry.value("index", -2)];
            const auto rows = entry.find("rows");
            if (rows != entry.end() && rows->is_array()) {
                for (const Json& value : *rows) {
                    // An unreadable row is skipped, and since Next still moves on, it is not asked
                    // for again.
                    if (Result<windows::TLogRow> row = RowFromJson(value); row) {
                        (void)window->AddRow(std::move(*row));
                    }
                }
            }
            // Taken from the answer, not counted from the rows, so it also follows a window whose
            // numbering started over.
            state.Next = entry.value("next", state.Next);
            const std::uint64_t missed = entry.value("missed", std::uint64_t{0});
            if (missed > 0) {
                // A running sum per window: 200 missed rows and later 50 more show as 250.
                state.Missed += missed;
                m_missedTotal += missed;
                window->SetStatusText(std::to_string(state.Missed) + kMissedText);
            }
        }
        // If the last round still reports more, the rest waits for the next timer call.
        if (!reply->value("more", false)) {
            return;
        }
    }
}

std::string AttachedRuntime::ShutdownService() {
    Result<Json> reply = Request("shutdown");
    return reply ? std::string() : reply.Message();
}

Status AttachedRuntime::StartServer() {
    Result<Json> reply = Request("server.start");
    // Runs whether or not the start succeeded, so the status shown is the program's own; the reply
    // is already held for its error.
    RefreshStatus();
    if (!reply) {
        return reply.Error();
    }
    return {};
}

void AttachedRuntime::StopServer() {
    (void)Request("server.stop");
    RefreshStatus();
}

// Although const, this sends a request and may change the stored settings, the port and the
// connection state.
core::TSettings AttachedRuntime::CurrentSettings() const {
    // The dialog opens with what the program has now; the copy kept here when it cannot say.
    const_cast<AttachedRuntime*>(this)->RefreshSettings();
    return m_settings.Get();
}

Status AttachedRuntime::SaveSettings(const core::TSettings& settings) {
    Result<Json> reply = Request("settings.save", {{"settings", SettingsToJson(settings)}});
    if (!reply) {
        return reply.Error();
    }
    // The program takes only the dialog's keys from a save, so its answer, not the settings
    // argument, becomes the local copy.
    RefreshSettings();
    return {};
}

void AttachedRuntime::OnTimer() {
    if (m_stopped) {
        return;
    }
    // A failed attempt is simply repeated at the next call. m_viewerWindows survives the break, so
    // polling goes on from the last known positions; if the program's numbering is now behind
    // them, TakeRows starts again from its oldest row.
    if (!m_connected) {
        if (Connect()) {
            SetStatus("Attached to Corvane again", 0);
        }
        return;
    }
    RefreshStatus();
    PollRows();
    m_configuration.CheckForChanges();
}

void AttachedRuntime::AttachStatusLine(core::StatusLine* statusLine) {
    m_diagnostics.AttachStatusLine(&m_services.Loop, statusLine);
}

void AttachedRuntime::ReportError(const std::string& text) {
    m_diagnostics.ReportToEventLog(text, platform::EventType::Error, 0, 0, "corvane");
}

std::string AttachedRuntime::AttachedTo() const {
    return m_options.SocketPath == std::string(kServiceControlSocket)
               ? std::string("the service")
               : "the program at " + m_options.SocketPath;
}

}  // namespace corvane::runtime
