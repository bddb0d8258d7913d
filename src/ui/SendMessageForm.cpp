/*
 * Keeps the facility, severity and priority lists of the send dialog in step and builds the
 * message from them. The lists are tied by priority = facility * 8 + severity, so a choice in one
 * is turned into a priority and FromPri derives all three positions from it.
 */
#include "ui/SendMessageForm.h"

#include "syslog/SyslogNames.h"

namespace corvane::ui {

namespace {

constexpr int kFacilityCount = 24;
constexpr int kSeverityCount = 8;
// 24 facilities times 8 severities, so priorities run from 0 to 191.
constexpr int kPriorityCount = 192;

// Brings a list position into 0..count - 1: -1 (nothing selected) becomes 0, and 192 of 192
// becomes 191.
int Clamp(int value, int count) {
    return value < 0 ? 0 : (value >= count ? count - 1 : value);
}

// For example, 165 gives facility 20 and severity 5. Expects a pri that is not negative.
SendListPositions FromPri(int pri) {
    return {pri / 8, pri % 8, pri};
}

}  // namespace

std::vector<std::string> FacilityListItems() {
    std::vector<std::string> items;
    for (int code = 0; code < kFacilityCount; ++code) {
        items.emplace_back(syslog::FacilityDescription(syslog::CodeToFacility(code)));
    }
    return items;
}

std::vector<std::string> SeverityListItems() {
    std::vector<std::string> items;
    for (int code = 0; code < kSeverityCount; ++code) {
        items.emplace_back(syslog::SeverityDescription(syslog::CodeToSeverity(code)));
    }
    return items;
}

std::vector<std::string> PriorityListItems() {
    std::vector<std::string> items;
    for (int pri = 0; pri < kPriorityCount; ++pri) {
        items.push_back(std::to_string(pri));
    }
    return items;
}

SendListPositions NewMessagePositions() {
    const syslog::TIdSysLogMessage message;
    return FromPri(message.Pri());
}

SendListPositions OpeningPositions() {
    return {16, 4, 0};
}

// The severity goes back to that of a new message, whatever the list showed before; SeverityChosen
// does the same with the facility.
SendListPositions FacilityChosen(int facilityCode) {
    const SendListPositions start = NewMessagePositions();
    const int facility = Clamp(facilityCode, kFacilityCount);
    return FromPri(facility * 8 + start.Severity);
}

SendListPositions SeverityChosen(int severityCode) {
    const SendListPositions start = NewMessagePositions();
    const int severity = Clamp(severityCode, kSeverityCount);
    return FromPri(start.Facility * 8 + severity);
}

SendListPositions PriorityChosen(int pri) {
    return FromPri(Clamp(pri, kPriorityCount));
}

// Empty text gives no message. Positions are clamped again because they may not come from FromPri.
// The order of the setters matters when they disagree, as OpeningPositions does: 16 and 4 make
// 132, but its priority is 0.
std::optional<syslog::TIdSysLogMessage> BuildSendMessage(std::string_view text,
                                                         const SendListPositions& positions) {
    if (text.empty()) {
        return std::nullopt;
    }
    syslog::TIdSysLogMessage message = syslog::TIdSysLogMessage::CreateForSending();
    message.SetPri(Clamp(positions.Priority, kPriorityCount));
    message.Msg.Text = std::string(text);
    message.SetFacility(syslog::CodeToFacility(Clamp(positions.Facility, kFacilityCount)));
    message.SetSeverity(syslog::CodeToSeverity(Clamp(positions.Severity, kSeverityCount)));
    return message;
}

}  // namespace corvane::ui
