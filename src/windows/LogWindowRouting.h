// Which logger window a message goes to: the window of a "Send to New Log Window" rule, or the
// default route (an automatic window per peer, severity or facility, else the root window).
// Runs on the receiver thread; a missing window is requested, never created here.
#pragma once

#include <atomic>
#include <string_view>

#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "processing/WindowRouter.h"
#include "windows/LogWindows.h"

namespace corvane::windows {

class LogWindowRouting final : public processing::WindowRouter {
  public:
    // Diagnostics, when given, hear once that the automatic windows reached their limit.
    LogWindowRouting(LogWindowRegistry& registry, const core::SharedSettings& settings,
                     core::Diagnostics* diagnostics = nullptr);

    // Adds the message to the first window of type -1 named exactly windowName and returns its
    // index; otherwise requests "Filter - " + windowName and returns -1. Also -1 when the row
    // could not be added, so that the engine sends the message along the default route.
    int RouteToNamedWindow(const syslog::TIdSysLogMessage& message,
                           std::string_view windowName) override;
    // Adds the message to exactly one window: its automatic window when automatic windows are on
    // and the window exists, else the root window (requesting the missing automatic window).
    void RouteToDefault(const syslog::TIdSysLogMessage& message) override;

  private:
    LogWindowRegistry& m_registry;
    const core::SharedSettings& m_settings;
    core::Diagnostics* m_diagnostics;
    std::atomic<bool> m_limitReported = false;
};

}  // namespace corvane::windows
