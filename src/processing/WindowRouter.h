// What the filter engine needs of the logger windows: a named window for a rule, and the
// default route. The logger window models implement it.
#pragma once

#include <string_view>

#include "syslog/SyslogMessage.h"

namespace corvane::processing {

class WindowRouter {
  public:
    virtual ~WindowRouter() = default;
    // Adds the message to the rule's window and returns its registry index, or requests the
    // window and returns -1 when it does not exist yet.
    virtual int RouteToNamedWindow(const syslog::TIdSysLogMessage& message,
                                   std::string_view windowName) = 0;
    // Adds the message to exactly one window: its automatic window or the root window.
    virtual void RouteToDefault(const syslog::TIdSysLogMessage& message) = 0;
};

}  // namespace corvane::processing
