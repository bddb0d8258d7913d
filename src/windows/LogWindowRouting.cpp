#include "windows/LogWindowRouting.h"

#include "syslog/SyslogNames.h"

namespace corvane::windows {

LogWindowRouting::LogWindowRouting(LogWindowRegistry& registry,
                                   const core::SharedSettings& settings,
                                   core::Diagnostics* diagnostics)
    : m_registry(registry), m_settings(settings), m_diagnostics(diagnostics) {}

int LogWindowRouting::RouteToNamedWindow(const syslog::TIdSysLogMessage& message,
                                         std::string_view windowName) {
    const LogWindowRegistry::Target target = m_registry.FindOrRequest(-1, windowName, "Filter");
    if (!target.Window || !target.Window->AddMessage(message)) {
        return -1;
    }
    return target.Index;
}

void LogWindowRouting::RouteToDefault(const syslog::TIdSysLogMessage& message) {
    const core::TSettings settings = m_settings.Get();
    // NEW_LOG_TYPE above 2 (only from a hand-edited settings file) names no kind of window, so
    // it counts as automatic windows off: the root window, and no request.
    if (settings.OpenNewLogWindow && settings.NewLogType <= 2) {
        try {
            std::string_view key;
            std::string_view label;
            switch (settings.NewLogType) {
                case 0:
                    key = message.Peer();
                    label = "Peer";
                    break;
                case 1:
                    key = syslog::SeverityName(message.Severity());
                    label = "Severity";
                    break;
                default:
                    key = syslog::FacilityName(message.Facility());
                    label = "Facility";
                    break;
            }
            const LogWindowRegistry::Target target =
                m_registry.FindOrRequest(settings.NewLogType, key, label, settings.MaxAutoWindows);
            if (target.Window && target.Window->AddMessage(message)) {
                return;
            }
            if (target.LimitReached && m_diagnostics != nullptr &&
                !m_limitReported.exchange(true)) {
                m_diagnostics->LogError(
                    "Automatic logger windows: the limit of " +
                    std::to_string(settings.MaxAutoWindows) +
                    " windows (MAX_AUTO_WINDOWS) is reached; messages that would open another "
                    "one go to the root window");
            }
        } catch (...) {
            // Any failure on the way to an automatic window (out of memory for the request)
            // sends the message to the root window instead: nothing is lost to report.
        }
    }
    if (const auto root = m_registry.RootLogWindow()) {
        // Out of memory is the only way this fails; the message's other actions have already
        // run, so it is not handed back to be processed again.
        root->AddMessage(message);
    }
}

}  // namespace corvane::windows
