/*
 * Turns the values of the editors' interfaces into JSON and back. Each ToMessage builds an object
 * whose keys the matching FromMessage looks up by the same literal names, so a key must change on
 * both sides at once. Values that may hold any byte pass through BytesToJson and come back through
 * BytesFromJson. A login is checked by hand and gets its own error texts, while the reply values
 * are read with throwing access inside Checked, which turns a JSON exception into a Status. Apart
 * from the constant name table nothing is shared between calls.
 */
#include "runtime/InterfaceMessages.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/Text.h"
#include "runtime/ControlProtocol.h"

namespace corvane::runtime {
namespace {

using Json = nlohmann::json;

// Searched in both directions, by ListName and by ListFromName, so a kind reads back as itself
// only while both columns stay free of duplicates. A new kind needs a row here, and the array's
// size must grow with it.
constexpr std::array<std::pair<RecordListKind, const char*>, 4> kListNames{{
    {RecordListKind::Filters, "filters"},
    {RecordListKind::Monitors, "monitors"},
    {RecordListKind::LogFormats, "logFormats"},
    {RecordListKind::LogFields, "logFields"},
}};

// A reply's bytes: a frame bounds them.
std::string Bytes(const Json& value) {
    std::string bytes;
    // Throws instead of returning a status because it is called in the middle of a Checked read.
    // The exception is of the JSON library's family, which is what Checked catches; called
    // elsewhere, it would reach the caller.
    if (!BytesFromJson(value, kMaxControlFrameBytes, bytes)) {
        throw Json::other_error::create(501, "a text holds neither a text nor bytes", &value);
    }
    return bytes;
}

// Reads a reply's value with the JSON library's checked access; its exceptions stay here.
template <class F>
Status Checked(const char* what, F&& read) {
    // The reader fills its target field by field, so after an error the target may hold a mix of
    // new and old values. Use it only when the status is Ok.
    try {
        read();
        return Status::Ok();
    } catch (const Json::exception& e) {
        return Status::Error(std::string("The program sent a malformed ") + what + ": " + e.what());
    }
}

// The numbers have no keys, so their order is the contract: the simulation's FromMessage puts them
// back into the LocalDateTime by position.
Json DateTime(const platform::LocalDateTime& t) {
    return Json::array({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond});
}

}  // namespace

const char* ListName(RecordListKind list) {
    for (const auto& [kind, name] : kListNames) {
        if (kind == list) {
            return name;
        }
    }
    return "";
}

// The comparison is exact, including case: "filters" is found, "Filters" gives nullopt.
std::optional<RecordListKind> ListFromName(std::string_view name) {
    for (const auto& [kind, listName] : kListNames) {
        if (name == listName) {
            return kind;
        }
    }
    return std::nullopt;
}

Json BytesToJson(std::string_view bytes) {
    if (core::IsWellFormedUtf8(bytes)) {
        return std::string(bytes);
    }
    Json list = Json::array();
    for (const char c : bytes) {
        // Where char is signed, the byte 0xFF would be pushed as -1 without this cast. As an
        // unsigned char it becomes 255, and an unsigned JSON number is the only kind BytesFromJson
        // takes.
        list.push_back(static_cast<unsigned char>(c));
    }
    return list;
}

// The limit means bytes in both forms: a text counts by its encoded size, a list by its elements,
// one for each byte. When the result is false, bytes keeps its former content.
bool BytesFromJson(const Json& value, std::size_t maxBytes, std::string& bytes) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() > maxBytes) {
            return false;
        }
        bytes = text;
        return true;
    }
    if (!value.is_array() || value.size() > maxBytes) {
        return false;
    }
    // Collected apart, so that a bad element late in the list, as in [65, 256], leaves the
    // caller's text as it was.
    std::string out;
    out.reserve(value.size());
    for (const Json& byte : value) {
        // Compared at full width before narrowing: 321 cut down to a byte first would pass as 65.
        // Negative numbers and fractions fail the unsigned test.
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
            return false;
        }
        out += static_cast<char>(byte.get<std::uint64_t>());
    }
    bytes = std::move(out);
    return true;
}

Json ToMessage(const DatabaseLogin& login) {
    return {{"dataSource", login.DataSource}, {"user", login.User}, {"password", login.Password}};
}

Status FromMessage(const Json& value, DatabaseLogin& login) {
    if (!value.is_object()) {
        return Status::Error("The login must be an object with dataSource, user and password");
    }
    // Pairing each key with its target lets the three parts share one set of checks and error
    // texts. They are stored one by one, so a refused password leaves the new data source and user
    // already in login.
    const std::pair<const char*, std::string*> parts[] = {
        {"dataSource", &login.DataSource}, {"user", &login.User}, {"password", &login.Password}};
    for (const auto& [key, out] : parts) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) {
            return Status::Error(std::string("The login's \"") + key + "\" must be a text");
        }
        const std::string& text = found->get_ref<const std::string&>();
        if (text.size() > kMaxInterfaceName || text.find('\0') != std::string::npos) {
            // Never the text itself: it may be the password.
            return Status::Error(std::string("The login's \"") + key + "\" is longer than " +
                                 std::to_string(kMaxInterfaceName) + " bytes or holds a NUL");
        }
        *out = text;
    }
    return Status::Ok();
}

Json ToMessage(const RuleActivity& activity) {
    return {{"index", activity.Index},
            {"matched", activity.Matched},
            {"failed", activity.Failed},
            {"lastHitMs", activity.LastHitMs}};
}

Json ToMessage(const MonitorActivityEntry& entry) {
    return {{"index", entry.Index},
            {"filesExported", entry.FilesExported},
            {"linesExported", entry.LinesExported},
            {"lastError", entry.LastError}};
}

Json ToMessage(const RecentSender& sender) {
    return {{"peer", BytesToJson(sender.Peer)}, {"datagram", BytesToJson(sender.Datagram)}};
}

Json ToMessage(const MessageSimulation& simulation) {
    const DecodedMessage& m = simulation.Message;
    Json matches = Json::array();
    for (const processing::SimulatedAction& action : simulation.Pass.Matches) {
        // The result travels as its number, so renumbering ActionResult changes what the other
        // side reads. Target may hold any bytes and therefore goes through BytesToJson.
        matches.push_back({{"ruleIndex", action.RuleIndex},
                           {"performFunction", action.PerformFunction},
                           {"target", BytesToJson(action.Target)},
                           {"result", static_cast<int>(action.Result)},
                           {"stopsPass", action.StopsPass}});
    }
    return {{"message",
             {{"pri", m.Pri},
              {"facilityCode", m.FacilityCode},
              {"severityCode", m.SeverityCode},
              {"facility", m.Facility},
              {"severity", m.Severity},
              {"timeStamp", DateTime(m.TimeStamp)},
              {"hostname", BytesToJson(m.Hostname)},
              {"text", BytesToJson(m.Text)},
              {"peer", BytesToJson(m.Peer)},
              {"rawMessage", BytesToJson(m.RawMessage)}}},
            {"pass",
             {{"matches", std::move(matches)},
              {"stoppedAtRule", simulation.Pass.StoppedAtRule},
              {"defaultRoute", simulation.Pass.DefaultRoute}}}};
}

Json ToMessage(const DatabaseTestReport& report) {
    Json steps = Json::array();
    for (const TestStepState step : report.Steps) {
        steps.push_back(static_cast<int>(step));
    }
    return {{"steps", std::move(steps)}, {"status", report.Status}};
}

// A missing key makes at() throw, and a text where a number belongs makes get() throw; Checked
// reports both as a malformed rule count.
Status FromMessage(const Json& value, RuleActivity& activity) {
    return Checked("rule count", [&] {
        activity.Index = value.at("index").get<int>();
        activity.Matched = value.at("matched").get<std::uint64_t>();
        activity.Failed = value.at("failed").get<std::uint64_t>();
        activity.LastHitMs = value.at("lastHitMs").get<std::int64_t>();
    });
}

Status FromMessage(const Json& value, MonitorActivityEntry& entry) {
    return Checked("monitor activity", [&] {
        entry.Index = value.at("index").get<int>();
        entry.FilesExported = value.at("filesExported").get<std::uint64_t>();
        entry.LinesExported = value.at("linesExported").get<std::uint64_t>();
        entry.LastError = value.at("lastError").get<std::string>();
    });
}

Status FromMessage(const Json& value, RecentSender& sender) {
    return Checked("recent sender", [&] {
        sender.Peer = Bytes(value.at("peer"));
        sender.Datagram = Bytes(value.at("datagram"));
    });
}

Status FromMessage(const Json& value, MessageSimulation& simulation) {
    return Checked("simulation", [&] {
        const Json& m = value.at("message");
        DecodedMessage& out = simulation.Message;
        out.Pri = m.at("pri").get<int>();
        out.FacilityCode = m.at("facilityCode").get<int>();
        out.SeverityCode = m.at("severityCode").get<int>();
        out.Facility = m.at("facility").get<std::string>();
        out.Severity = m.at("severity").get<std::string>();
        // A list with fewer than seven numbers throws here, before the time stamp is touched.
        const auto t = m.at("timeStamp").get<std::array<int, 7>>();
        out.TimeStamp = {t[0], t[1], t[2], t[3], t[4], t[5], t[6]};
        out.Hostname = Bytes(m.at("hostname"));
        out.Text = Bytes(m.at("text"));
        out.Peer = Bytes(m.at("peer"));
        out.RawMessage = Bytes(m.at("rawMessage"));

        const Json& pass = value.at("pass");
        // The matches are appended below, so without this a simulation object used twice would
        // keep those of the earlier reply.
        simulation.Pass.Matches.clear();
        for (const Json& match : pass.at("matches")) {
            processing::SimulatedAction action;
            action.RuleIndex = match.at("ruleIndex").get<int>();
            action.PerformFunction = match.at("performFunction").get<std::uint8_t>();
            action.Target = Bytes(match.at("target"));
            const int result = match.at("result").get<int>();
            // The cast below would accept any int, so the range is checked first. Abandoned serves
            // as the upper bound and must stay the last enumerator, or later ones would be refused
            // as unknown.
            if (result < 0 || result > static_cast<int>(processing::ActionResult::Abandoned)) {
                throw Json::other_error::create(501, "unknown action result", &match);
            }
            action.Result = static_cast<processing::ActionResult>(result);
            action.StopsPass = match.at("stopsPass").get<bool>();
            simulation.Pass.Matches.push_back(std::move(action));
        }
        simulation.Pass.StoppedAtRule = pass.at("stoppedAtRule").get<int>();
        simulation.Pass.DefaultRoute = pass.at("defaultRoute").get<bool>();
    });
}

Status FromMessage(const Json& value, DatabaseTestReport& report) {
    return Checked("database test report", [&] {
        const Json& steps = value.at("steps");
        // The size must be settled before the loop, since indexing a constant JSON array past its
        // end is undefined rather than an exception.
        if (!steps.is_array() || steps.size() != report.Steps.size()) {
            throw Json::other_error::create(501, "the test has another number of steps", &value);
        }
        for (std::size_t i = 0; i < report.Steps.size(); ++i) {
            const int step = steps[i].get<int>();
            // Failed is the upper bound in the same way, so a new step state has to be numbered
            // below it or this check must change.
            if (step < 0 || step > static_cast<int>(TestStepState::Failed)) {
                throw Json::other_error::create(501, "unknown test step state", &value);
            }
            report.Steps[i] = static_cast<TestStepState>(step);
        }
        report.Status = value.at("status").get<std::string>();
    });
}

}  // namespace corvane::runtime
