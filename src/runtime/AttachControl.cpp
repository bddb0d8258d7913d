/*
 * Answers the requests of an attached viewer and converts rows and settings to and from JSON, for
 * both ends of the connection. AttachControlHandlers binds each operation name to a lambda that
 * works on the Runtime passed in. A rows request goes through KnownWindows, which checks the
 * positions the viewer sent, then through TakeRows window by window under one size budget for the
 * whole answer, then through RowToJson. Settings come in through SettingsFromJson, which merges
 * and checks them, and WithDialogSettings, which decides what a save may change. Refused input is
 * reported as an error Result or Status.
 */
#include "runtime/AttachControl.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "runtime/Runtime.h"

namespace corvane::runtime {
namespace {

using Json = nlohmann::json;

std::string ViewerText(const std::string& text) {
    return std::string(core::CutUtf8(text, kMaxViewerTextBytes));
}

// What a text takes in the answer at most: JSON writes a control byte as \u00XX.
std::size_t EncodedSize(const std::string& text) {
    // Starts at 2 for the enclosing quotes. A text made of a letter, a quote and a line feed gives
    // 2 + 1 + 2 + 6 = 11; the JSON library writes the line feed in two characters, so the sum is
    // an upper bound.
    std::size_t size = 2;
    for (const char c : std::string_view(text).substr(0, kMaxViewerTextBytes)) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
        // fall below 0x20 and count 6 instead of 1.
        const auto byte = static_cast<unsigned char>(c);
        size += byte < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    }
    return size;
}

// The 64 has to cover what the five texts do not: eight numbers, twelve commas and two brackets,
// with a four-digit year at most 17 + 3 + 12 + 2 = 34 bytes. Texts full of control bytes can count
// 5 * (2 + 16384 * 6) = 491530, more than the whole budget of 393216, so TakeRows needs its
// exception for the first row.
std::size_t EncodedSize(const windows::TLogRow& row) {
    return 64 + EncodedSize(row.Peer) + EncodedSize(row.Message) + EncodedSize(row.Hostname) +
           EncodedSize(row.Severity) + EncodedSize(row.Facility);
}

// "Logger [NAME]" -> NAME, the name a window is opened with.
std::string WindowNameOf(const std::string& caption) {
    constexpr std::string_view prefix = "Logger [";
    if (caption.size() > prefix.size() && caption.starts_with(prefix) && caption.ends_with(']')) {
        // "Logger [mail]" has 13 characters and the prefix 8, so the 4 characters from position 8
        // remain: "mail". "Logger []" gives an empty name.
        return caption.substr(prefix.size(), caption.size() - prefix.size() - 1);
    }
    return caption;
}

// Maps a window index to the next sequence number the viewer wants. A request without the key
// gives an empty map, which RowsAnswer treats as a viewer that has seen no window yet. When an
// index is given twice, the last pair counts.
Result<std::map<int, std::uint64_t>> KnownWindows(const Json& request) {
    std::map<int, std::uint64_t> known;
    const auto windows = request.find("windows");
    if (windows == request.end()) {
        return known;
    }
    if (!windows->is_array() || windows->size() > kMaxViewerWindows) {
        return Status::Error("\"windows\" must be a list of at most " +
                             std::to_string(kMaxViewerWindows) + " [index, next] pairs");
    }
    for (const Json& pair : *windows) {
        // The signed read is reached only for a number not stored as unsigned, so a sequence
        // number beyond the int64 range is not mistaken for a negative one.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
            !pair[1].is_number_integer() ||
            (!pair[1].is_number_unsigned() && pair[1].get<std::int64_t>() < 0)) {
            return Status::Error("a window must be given as [index, next]");
        }
        const auto index = pair[0].get<std::int64_t>();
        // Checked at 64 bits, before the narrowing below: 4294967295 is refused here, while a cast
        // to a 32-bit int would turn it into -1, the root window.
        if (index < -1 || index > std::numeric_limits<int>::max()) {
            return Status::Error("no window has the index " + std::to_string(index));
        }
        known[static_cast<int>(index)] = pair[1].get<std::uint64_t>();
    }
    return known;
}

// One window's part of an answer, copied out so that the JSON is built after the window's lock is
// released. Next is where the viewer continues, and Missed counts the rows that left the window
// before it asked. Full says that a row was held back for lack of room; Next is then that row's
// number.
struct WindowRows {
    std::uint64_t Next = 0;
    std::uint64_t Missed = 0;
    std::vector<windows::TLogRow> Rows;
    bool Full = false;
};

// Copies the rows after next (or the whole window when the viewer has not seen it) while the
// budget lasts; the window's lock is held only for the copy.
WindowRows TakeRows(const windows::LogWindowModel& window, std::optional<std::uint64_t> next,
                    std::size_t& budget) {
    return window.WithRows([&](const windows::LogRowRing& rows) {
        WindowRows taken;
        // A window the viewer did not name starts at its oldest row and reports nothing as missed,
        // however many rows it has dropped before.
        std::uint64_t from = rows.FirstSequence();
        if (next) {
            if (*next > rows.EndSequence()) {
                // The viewer is ahead of this window (it never is, unless the window was
                // replaced): it starts again from the rows there are.
                from = rows.FirstSequence();
            } else if (*next >= rows.FirstSequence()) {
                // A next equal to EndSequence also lands here: the loop below does not run, and
                // the viewer is up to date.
                from = *next;
            } else {
                // With rows 1200 to 2199 in the window and next at 1000, Missed becomes 200 and
                // the copy starts at 1200.
                taken.Missed = rows.FirstSequence() - *next;
            }
        }
        std::uint64_t sequence = from;
        for (; sequence < rows.EndSequence(); ++sequence) {
            const windows::TLogRow* row = rows.BySequence(sequence);
            const std::size_t size = EncodedSize(*row);
            // The first row of an answer always goes, so that no row can stop a window.
            if (size > budget && budget != kRowsAnswerBudget) {
                // The refused row is not consumed: sequence stays on it, so the viewer's next
                // request begins with exactly this row.
                taken.Full = true;
                break;
            }
            // The first row may be larger than the budget; min then takes the budget to 0 instead
            // of wrapping the unsigned value. A row counts at least 64 + 5 * 2 = 74 bytes, so
            // after one row the budget no longer equals kRowsAnswerBudget and the exception above
            // is used up.
            budget -= std::min(size, budget);
            taken.Rows.push_back(*row);
        }
        taken.Next = sequence;
        return taken;
    });
}

Result<Json> RowsAnswer(Runtime& runtime, const Json& request) {
    Result<std::map<int, std::uint64_t>> known = KnownWindows(request);
    if (!known) {
        return known.Error();
    }
    windows::LogWindowRegistry& registry = runtime.LogWindows();
    // The shared pointers keep the windows alive while their rows are copied, even if the registry
    // lets go of one meanwhile.
    std::vector<std::pair<int, std::shared_ptr<windows::LogWindowModel>>> windows;
    if (auto root = registry.RootLogWindow()) {
        windows.emplace_back(-1, std::move(root));
    }
    // A copy, so the type and name read further down belong to the same state of the registry as
    // the indexes collected here.
    const std::vector<windows::TLogWindows> entries = registry.LogWindows();
    // An empty slot is skipped but still counts, so index remains the registry position the viewer
    // sends back in its next request.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].Window) {
            windows.emplace_back(static_cast<int>(index), entries[index].Window);
        }
    }
    // Shared by all windows and reduced by TakeRows through its reference. The root window is
    // first in the list and so draws on it first.
    std::size_t budget = kRowsAnswerBudget;
    Json list = Json::array();
    bool more = false;
    for (const auto& [index, window] : windows) {
        const auto found = known->find(index);
        const std::optional<std::uint64_t> next =
            found == known->end() ? std::nullopt : std::optional(found->second);
        // A known window passed over here keeps its position at the viewer, which asks for it
        // again because "more" is set.
        if (more && next) {
            // Out of room: a window the viewer has not seen is still named, without rows.
            continue;
        }
        WindowRows taken = TakeRows(*window, next, budget);
        // Setting the budget to 0 keeps a smaller row of a later window from still going in: a
        // window new to the viewer then comes with no rows and its oldest sequence number as
        // "next". This has to happen before the check below, which may leave out this very window
        // while "more" must still be reported.
        if (taken.Full) {
            more = true;
            budget = 0;
        }
        // A known window is left out only if nothing about it changed. If its position moved
        // without any rows, as when the viewer was ahead of an empty window, it is listed so that
        // the viewer takes over the new position.
        if (next && taken.Rows.empty() && taken.Missed == 0 && taken.Next == *next) {
            continue;
        }
        Json rows = Json::array();
        for (const windows::TLogRow& row : taken.Rows) {
            rows.push_back(RowToJson(row));
        }
        // The root window has no registry entry, so it goes out with type 0 and an empty name.
        std::int32_t type = 0;
        if (index >= 0 && static_cast<std::size_t>(index) < entries.size()) {
            type = entries[static_cast<std::size_t>(index)].WindowType;
        }
        list.push_back({{"index", index},
                        {"caption", WindowNameOf(window->Caption())},
                        {"type", type},
                        {"name", index >= 0 ? entries[static_cast<std::size_t>(index)].WindowName
                                            : std::string()},
                        {"next", taken.Next},
                        {"missed", taken.Missed},
                        {"rows", std::move(rows)}});
    }
    return Json{{"windows", std::move(list)}, {"more", more}};
}

// Reads one key into out, with the check chosen by out's type. An absent key is a success and
// leaves out as it was, which lets a request carry only some of the settings; a refused value
// leaves out unchanged too.
template <class T>
Status TakeKey(const Json& value, const char* key, T& out) {
    const auto found = value.find(key);
    if (found == value.end()) {
        return {};
    }
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) {
            return Status::Error(std::string("the setting ") + key + " must be true or false");
        }
        out = found->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) {
            return Status::Error(std::string("the setting ") + key + " must be a text");
        }
        const auto& text = found->get_ref<const std::string&>();
        if (text.size() > 4096 || text.find('\0') != std::string::npos) {
            return Status::Error(std::string("the setting ") + key +
                                 " must be a text of at most 4096 bytes without NUL");
        }
        out = text;
    } else {
        if (!found->is_number_integer()) {
            return Status::Error(std::string("the setting ") + key + " must be a whole number");
        }
        const auto number = found->get<std::int64_t>();
        // Compared at 64 bits before the cast: for an 8-bit T, 300 is refused here instead of
        // being stored as 44.
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
            return Status::Error(std::string("the setting ") + key + " is out of range");
        }
        out = static_cast<T>(number);
    }
    return {};
}

}  // namespace

// The positions are the format: 0 to 6 the time stamp, 7 to 11 the texts, 12 the priority.
// RowFromJson reads by the same positions and insists on 13 values, so the two must change
// together.
Json RowToJson(const windows::TLogRow& row) {
    const platform::LocalDateTime& t = row.TimeStamp;
    return Json::array({t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                        ViewerText(row.Peer), ViewerText(row.Message), ViewerText(row.Hostname),
                        ViewerText(row.Severity), ViewerText(row.Facility), row.Priority});
}

Result<windows::TLogRow> RowFromJson(const Json& value) {
    // The kinds of all values are checked before the first one is converted, because get throws on
    // a wrong kind; a bad row thus comes back as an error the caller can skip.
    if (!value.is_array() || value.size() != 13) {
        return Status::Error("a row must be a list of 13 values");
    }
    for (std::size_t i = 0; i < 7; ++i) {
        if (!value[i].is_number_integer()) {
            return Status::Error("a row's time stamp must be whole numbers");
        }
    }
    for (std::size_t i = 7; i < 12; ++i) {
        if (!value[i].is_string()) {
            return Status::Error("a row's texts must be texts");
        }
    }
    // The unsigned test turns away negative numbers and fractions, and the upper bound makes the
    // cast to one byte below lossless.
    if (!value[12].is_number_unsigned() || value[12].get<std::uint64_t>() > 255) {
        return Status::Error("a row's priority must be 0 to 255");
    }
    windows::TLogRow row;
    int* parts[] = {&row.TimeStamp.year,       &row.TimeStamp.month,  &row.TimeStamp.day,
                    &row.TimeStamp.hour,       &row.TimeStamp.minute, &row.TimeStamp.second,
                    &row.TimeStamp.millisecond};
    for (std::size_t i = 0; i < 7; ++i) {
        const auto part = value[i].get<std::int64_t>();
        // One bound serves all seven parts, the year included, and keeps the cast within int.
        if (part < 0 || part > 9999) {
            return Status::Error("a row's time stamp is out of range");
        }
        *parts[i] = static_cast<int>(part);
    }
    row.Peer = value[7].get<std::string>();
    row.Message = value[8].get<std::string>();
    row.Hostname = value[9].get<std::string>();
    row.Severity = value[10].get<std::string>();
    row.Facility = value[11].get<std::string>();
    row.Priority = static_cast<std::uint8_t>(value[12].get<std::uint64_t>());
    return row;
}

// The keys must be spelled as in SettingsFromJson. A key known to only one of the two causes no
// error: the setting just keeps its base value.
Json SettingsToJson(const core::TSettings& s) {
    return Json{{"ShowLogWindowStartup", s.ShowLogWindowStartup},
                {"ShowMainWindowStartup", s.ShowMainWindowStartup},
                {"AutoScrollLogWindow", s.AutoScrollLogWindow},
                {"OpenNewLogWindow", s.OpenNewLogWindow},
                {"NewLogType", s.NewLogType},
                {"WindowTop", s.WindowTop},
                {"WindowLeft", s.WindowLeft},
                {"WindowWidth", s.WindowWidth},
                {"WindowHeight", s.WindowHeight},
                {"ColumnWidths", s.ColumnWidths},
                {"RunAsService", s.RunAsService},
                {"ReceiveQueueLimit", s.ReceiveQueueLimit},
                {"ReceiveBufferBytes", s.ReceiveBufferBytes},
                {"MaxAutoWindows", s.MaxAutoWindows},
                {"DatabaseSpoolBytes", s.DatabaseSpoolBytes},
                {"DatabaseTimeoutSeconds", s.DatabaseTimeoutSeconds},
                {"DatabaseWriterNice", s.DatabaseWriterNice},
                {"TcpPort", s.TcpPort},
                {"TlsPort", s.TlsPort},
                {"TlsCert", s.TlsCert},
                {"TlsKey", s.TlsKey},
                {"TlsCa", s.TlsCa},
                {"TcpMaxMessage", s.TcpMaxMessage},
                {"TcpMaxConnections", s.TcpMaxConnections}};
}

// The base is taken by value, so a failure half way through leaves the caller's settings
// untouched. Keys that are not asked for below are ignored.
Result<core::TSettings> SettingsFromJson(const Json& value, core::TSettings s) {
    if (!value.is_object()) {
        return Status::Error("the settings must be an object");
    }
    Status taken;
    // After the first failure the remaining calls do nothing, so the error names the first bad key
    // in the order below.
    auto take = [&](const char* key, auto& out) {
        if (taken) {
            taken = TakeKey(value, key, out);
        }
    };
    take("ShowLogWindowStartup", s.ShowLogWindowStartup);
    take("ShowMainWindowStartup", s.ShowMainWindowStartup);
    take("AutoScrollLogWindow", s.AutoScrollLogWindow);
    take("OpenNewLogWindow", s.OpenNewLogWindow);
    take("NewLogType", s.NewLogType);
    take("WindowTop", s.WindowTop);
    take("WindowLeft", s.WindowLeft);
    take("WindowWidth", s.WindowWidth);
    take("WindowHeight", s.WindowHeight);
    take("RunAsService", s.RunAsService);
    take("ReceiveQueueLimit", s.ReceiveQueueLimit);
    take("ReceiveBufferBytes", s.ReceiveBufferBytes);
    take("MaxAutoWindows", s.MaxAutoWindows);
    take("DatabaseSpoolBytes", s.DatabaseSpoolBytes);
    take("DatabaseTimeoutSeconds", s.DatabaseTimeoutSeconds);
    take("DatabaseWriterNice", s.DatabaseWriterNice);
    take("TcpPort", s.TcpPort);
    take("TlsPort", s.TlsPort);
    take("TlsCert", s.TlsCert);
    take("TlsKey", s.TlsKey);
    take("TlsCa", s.TlsCa);
    take("TcpMaxMessage", s.TcpMaxMessage);
    take("TcpMaxConnections", s.TcpMaxConnections);
    if (!taken) {
        return taken;
    }
    // TakeKey reads single values only, so the list is handled here. Its length must match
    // exactly; a shorter list is refused, not filled up from the base.
    if (const auto widths = value.find("ColumnWidths"); widths != value.end()) {
        if (!widths->is_array() || widths->size() != s.ColumnWidths.size()) {
            return Status::Error("the setting ColumnWidths must be a list of 7 whole numbers");
        }
        for (std::size_t i = 0; i < s.ColumnWidths.size(); ++i) {
            const Json& width = (*widths)[i];
            if (!width.is_number_integer() || width.get<std::int64_t>() < 0 ||
                width.get<std::int64_t>() > 100000) {
                return Status::Error("the setting ColumnWidths must be a list of 7 whole numbers");
            }
            s.ColumnWidths[i] = static_cast<std::int32_t>(width.get<std::int64_t>());
        }
    }
    // From here on the merged result is checked, so values that came from the base count as well
    // as those in the request.
    if (s.NewLogType > 2) {
        return Status::Error("the setting NewLogType must be 0, 1 or 2");
    }
    for (const std::int32_t port : {s.TcpPort, s.TlsPort}) {
        if (port < 0 || port > 65535) {
            return Status::Error("a port must be 0 to 65535");
        }
    }
    // With TcpPort 5000 in the base, a request that only sets TlsPort to 5000 is refused. Two
    // ports of 0 do not clash.
    if (s.TcpPort != 0 && s.TcpPort == s.TlsPort) {
        return Status::Error("TCP and TLS cannot share a port");
    }
    return s;
}

// Whatever is not copied here stays as in current. A new dialog setting missing from this list
// would pass SettingsFromJson and then be dropped without an error.
core::TSettings WithDialogSettings(core::TSettings current, const core::TSettings& edited) {
    current.ShowMainWindowStartup = edited.ShowMainWindowStartup;
    current.ShowLogWindowStartup = edited.ShowLogWindowStartup;
    current.AutoScrollLogWindow = edited.AutoScrollLogWindow;
    current.OpenNewLogWindow = edited.OpenNewLogWindow;
    current.NewLogType = edited.NewLogType;
    current.RunAsService = edited.RunAsService;
    current.TcpPort = edited.TcpPort;
    current.TlsPort = edited.TlsPort;
    current.TlsCert = edited.TlsCert;
    current.TlsKey = edited.TlsKey;
    current.TlsCa = edited.TlsCa;
    return current;
}

// The lambdas hold runtime by reference, so it must outlive the returned handlers.
ControlHandlers AttachControlHandlers(Runtime& runtime, std::function<std::string()> shutdown) {
    ControlHandlers handlers;
    handlers["rows"] = [&runtime](const Json& request) { return RowsAnswer(runtime, request); };
    handlers["server.start"] = [&runtime](const Json&) -> Result<Json> {
        // Asking for a start while the server is active is a success and starts nothing; the reply
        // gives the state either way.
        if (!runtime.ServerActive()) {
            if (Status started = runtime.StartServer(); !started) {
                return started;
            }
        }
        return Json{{"active", runtime.ServerActive()}};
    };
    handlers["server.stop"] = [&runtime](const Json&) -> Result<Json> {
        runtime.StopServer();
        return Json{{"active", runtime.ServerActive()}};
    };
    handlers["settings"] = [&runtime](const Json&) -> Result<Json> {
        return Json{{"settings", SettingsToJson(runtime.CurrentSettings())},
                    {"port", runtime.UdpPort()}};
    };
    handlers["settings.save"] = [&runtime](const Json& request) -> Result<Json> {
        const auto given = request.find("settings");
        if (given == request.end()) {
            return Status::Error("The request carries no settings");
        }
        const core::TSettings current = runtime.CurrentSettings();
        // Parsed over the current settings, so keys the request leaves out keep the program's
        // values.
        Result<core::TSettings> edited = SettingsFromJson(*given, current);
        if (!edited) {
            return Status::Error("Settings not saved: " + edited.Message());
        }
        // A ReceiveQueueLimit sent along is still checked by SettingsFromJson, but
        // WithDialogSettings then keeps the program's own value.
        if (Status saved = runtime.SaveSettings(WithDialogSettings(current, *edited)); !saved) {
            return saved;
        }
        // Read again instead of echoing the request, so the viewer sees what the program holds
        // after the save.
        return Json{{"settings", SettingsToJson(runtime.CurrentSettings())}};
    };
    handlers["shutdown"] = [shutdown = std::move(shutdown)](const Json&) -> Result<Json> {
        // An empty string means success. Without a shutdown function the request gets an error;
        // calling an empty std::function would throw.
        const std::string error = shutdown ? shutdown() : std::string("This program cannot end");
        if (!error.empty()) {
            return Status::Error(error);
        }
        return Json{{"shutdown", true}};
    };
    return handlers;
}

}  // namespace corvane::runtime
