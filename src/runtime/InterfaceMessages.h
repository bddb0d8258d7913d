// The values of the editors' interfaces as they cross the control socket, shared by the running
// program's handlers (InterfaceHandlers.h) and the remote implementations (RemoteInterfaces.h).
//
// Texts that may hold any bytes (a datagram, a peer, a log line and its values) cross as a JSON
// text when they are UTF-8 and as a list of byte numbers otherwise, so that they arrive
// unchanged; JSON texts themselves can only carry UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/Status.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::runtime {

// A datagram or a log line; larger ones are refused.
inline constexpr std::size_t kMaxInterfaceBytes = 256 * 1024;
// A data source, user, password or table name.
inline constexpr std::size_t kMaxInterfaceName = 4096;
// The most recent senders one request may ask for.
inline constexpr std::size_t kMaxRecentSenders = 1000;

// "filters", "monitors", "logFormats", "logFields".
const char* ListName(RecordListKind list);
std::optional<RecordListKind> ListFromName(std::string_view name);

nlohmann::json BytesToJson(std::string_view bytes);
// A text or a list of byte numbers of at most maxBytes; false for anything else.
bool BytesFromJson(const nlohmann::json& value, std::size_t maxBytes, std::string& bytes);

nlohmann::json ToMessage(const DatabaseLogin& login);
// Checked as untrusted input: three texts of at most kMaxInterfaceName bytes without NUL.
Status FromMessage(const nlohmann::json& value, DatabaseLogin& login);

// The replies' values. Reading them fails (with why) for a value of the wrong shape.
nlohmann::json ToMessage(const RuleActivity& activity);
nlohmann::json ToMessage(const MonitorActivityEntry& entry);
nlohmann::json ToMessage(const RecentSender& sender);
nlohmann::json ToMessage(const MessageSimulation& simulation);
nlohmann::json ToMessage(const DatabaseTestReport& report);
Status FromMessage(const nlohmann::json& value, RuleActivity& activity);
Status FromMessage(const nlohmann::json& value, MonitorActivityEntry& entry);
Status FromMessage(const nlohmann::json& value, RecentSender& sender);
Status FromMessage(const nlohmann::json& value, MessageSimulation& simulation);
Status FromMessage(const nlohmann::json& value, DatabaseTestReport& report);

}  // namespace corvane::runtime
