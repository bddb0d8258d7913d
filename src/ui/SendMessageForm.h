// The send message dialog without its widgets: the three lists (facility, severity, priority),
// how a choice in one moves the other two, and the message that "&Send" builds from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/SyslogMessage.h"

namespace corvane::ui {

// Positions in the three lists: the facility code, the severity code and the PRI value.
struct SendListPositions {
    int Facility = 0;
    int Severity = 0;
    int Priority = 0;
    bool operator==(const SendListPositions&) const = default;
};

// The 24 facility descriptions in code order, the eight severity descriptions and "0" to "191".
std::vector<std::string> FacilityListItems();
std::vector<std::string> SeverityListItems();
std::vector<std::string> PriorityListItems();

// A new message's values (PRI 13: user-level, notice), the lists when the dialog is first made.
SendListPositions NewMessagePositions();
// Each time the dialog opens: local use 0, warning and the first priority, set each on its own,
// so the priority shown need not follow from the other two.
SendListPositions OpeningPositions();

// A user's choice in one list. Each starts from a new message (PRI 13) and changes only the
// chosen value, so the other list falls back to the new message's value.
SendListPositions FacilityChosen(int facilityCode);
SendListPositions SeverityChosen(int severityCode);
SendListPositions PriorityChosen(int pri);

// The message "&Send" sends: PRI from the priority list, the text, then facility and severity
// from their lists, which decide the PRI sent. Nothing for an empty text.
std::optional<syslog::TIdSysLogMessage> BuildSendMessage(std::string_view text,
                                                         const SendListPositions& positions);

}  // namespace corvane::ui
