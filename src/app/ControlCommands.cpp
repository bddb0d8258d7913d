/*
 * Asks a running program over its control socket for a reload, its status or both, and prints the
 * answer. RunControlCommand connects once and uses that connection for each request. A status goes
 * out either as the JSON received or, through StatusText, as lines of a padded name and a value. A
 * failed connection or request ends the command with one line on standard error and exit status 1;
 * what was printed before it, such as a reload's answer, stays on standard output.
 */
#include "app/ControlCommands.h"

#include <cstdio>
#include <ctime>

#include "runtime/ControlClient.h"
#include "runtime/ControlProtocol.h"

namespace corvane::app {

namespace {

// Indexed by position in the status's Severities; the order is that of the syslog severity
// numbers, 0 for emerg to 7 for debug.
constexpr const char* kSeverityNames[] = {"emerg",   "alert",  "crit", "err",
                                          "warning", "notice", "info", "debug"};

// "name" padded to the column, then the value.
void Line(std::string& text, const std::string& name, const std::string& value) {
    constexpr std::size_t kColumn = 28;
    text += name;
    // A name that fills or passes the column still gets one space, so name and value never run
    // together: "received" gets 20 spaces, a name of 30 characters gets 1.
    text.append(name.size() < kColumn ? kColumn - name.size() : 1, ' ');
    text += value;
    text += '\n';
}

// Takes milliseconds since 1970 and drops the fraction: 1500 gives "1970-01-01 00:00:01 UTC". Zero
// or less stands for no time at all.
std::string UtcTime(std::int64_t ms) {
    if (ms <= 0) {
        return "never";
    }
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The text is 23 characters for a four-digit year, so it fits with its ending zero.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return buffer;
}

}  // namespace

std::string StatusText(const runtime::ServerStatus& status) {
    std::string text;
    Line(text, "server", status.ServerActive ? "active" : "inactive");
    if (!status.StatusLine.empty()) {
        Line(text, "status line", status.StatusLine);
    }
    Line(text, "received", std::to_string(status.Counters.Received));
    Line(text, "dropped too long", std::to_string(status.Counters.DroppedTooLong));
    Line(text, "dropped by kernel", std::to_string(status.Counters.DroppedByKernel));
    for (const runtime::ListenerCounters& listener : status.Counters.Listeners) {
        std::string value = "received=" + std::to_string(listener.Received) +
                            " cut=" + std::to_string(listener.Cut) +
                            " open=" + std::to_string(listener.ConnectionsOpen) +
                            " refused=" + std::to_string(listener.ConnectionsRefused);
        // Only a TLS listener has a handshake that can fail, so the others leave the count out.
        if (listener.Protocol == "TLS") {
            value += " failed_handshakes=" + std::to_string(listener.HandshakeFailures);
        }
        Line(text, listener.Protocol + " port " + std::to_string(listener.Port), value);
    }
    std::string severities;
    // Severities may hold at most eight entries, one per name. Counts of 0 and 2 start the line as
    // "emerg=0 alert=2".
    for (std::size_t i = 0; i < status.Severities.size(); ++i) {
        severities += (i == 0 ? "" : " ") + std::string(kSeverityNames[i]) + "=" +
                      std::to_string(status.Severities[i]);
    }
    Line(text, "severities", severities);
    for (const runtime::SenderCount& sender : status.BusiestSenders) {
        Line(text, "sender " + sender.Peer, std::to_string(sender.Messages));
    }
    for (const runtime::DatabaseBacklog& database : status.Counters.Databases) {
        Line(text, "database " + database.Destination,
             "queued=" + std::to_string(database.Queued) +
                 " spooled=" + std::to_string(database.Spooled));
    }
    for (const runtime::RuleStatus& rule : status.Rules) {
        std::string value = std::string(rule.Active ? "active" : "inactive") +
                            " matched=" + std::to_string(rule.Matched) +
                            " failed=" + std::to_string(rule.Failed) +
                            " last=" + UtcTime(rule.LastHitMs);
        if (!rule.Summary.empty()) {
            value += "  " + rule.Summary;
        }
        Line(text, "rule " + std::to_string(rule.Index), value);
    }
    for (const runtime::MonitorStatus& monitor : status.Monitors) {
        std::string value = std::string(monitor.Active ? "active" : "inactive") +
                            (monitor.Running ? " running" : " stopped") +
                            " files=" + std::to_string(monitor.FilesExported) +
                            " lines=" + std::to_string(monitor.LinesExported) + "  " +
                            monitor.Directory;
        if (!monitor.LastError.empty()) {
            value += "  error: " + monitor.LastError;
        }
        Line(text, "monitor " + std::to_string(monitor.Index), value);
    }
    return text;
}

int RunControlCommand(const CommandLine& options) {
    const std::string path = options.socket.empty() ? runtime::ControlSocketPath() : options.socket;
    runtime::ControlClient client;
    if (Status connected = client.Connect(path); !connected) {
        std::fprintf(stderr, "corvane: %s\n", connected.Message().c_str());
        return 1;
    }
    // The reload comes first, so a status asked for with it shows the program after the reload.
    if (options.reload) {
        Result<std::string> reloaded = client.Reload();
        if (!reloaded) {
            std::fprintf(stderr, "corvane: %s\n", reloaded.Message().c_str());
            return 1;
        }
        std::printf("%s\n", reloaded->c_str());
        if (!options.status) {
            return 0;
        }
    }
    if (options.json) {
        Result<nlohmann::json> reply = client.Request("status");
        if (!reply) {
            std::fprintf(stderr, "corvane: %s\n", reply.Message().c_str());
            return 1;
        }
        const nlohmann::json& status = (*reply)["status"];
        // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default
        // handler would throw on them.
        std::printf("%s\n",
                    status.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    Result<runtime::ServerStatus> status = client.FetchStatus();
    if (!status) {
        std::fprintf(stderr, "corvane: %s\n", status.Message().c_str());
        return 1;
    }
    std::fputs(StatusText(*status).c_str(), stdout);
    return 0;
}

}  // namespace corvane::app
