// Which logger window a message goes to: the window of a "Send to New Log Window" rule, or the
// default route (an automatic window per peer, severity or facility, else the root window).
// Runs on the receiver thread; a missing window is requested, never created here.
#pragma once

#include <string_view>

#include "core/Settings.h"
#include "processing/WindowRouter.h"
#include "ui/LogWindows.h"

namespace corvane::ui {

class LogWindowRouting final : public processing::WindowRouter {
  public:
    LogWindowRouting(LogWindowRegistry& registry, const core::SharedSettings& settings);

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
};

}  // namespace corvane::ui
