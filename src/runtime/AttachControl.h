// What a desktop attached to a running program asks of it over the control socket, beside the
// status and the editors' requests: the logger windows' rows, the server's start and stop, the
// settings the settings dialog shows and saves, and the program's end.
//
// Rows are pulled, never pushed: the viewer asks for the rows of each window after the last one
// it has, and the program copies them out of its windows (which keep the latest 1000 rows each).
// A viewer that asks seldom or never costs the receive path nothing; the rows that left a window
// before it asked are counted as missed in the answer.
//
// Requests (each {"id":N,"op":OP,...}; the answer's fields follow):
// - "rows" {"windows":[[INDEX,NEXT],...]}: per window known to the viewer (INDEX -1 is the root
//   window) the sequence number of the next row it wants. The answer {"windows":[{"index",
//   "caption","type","name","next","missed","rows":[ROW,...]}],"more":BOOL} lists every window
//   with rows the viewer has not seen, and every window it did not name; "next" is where its
//   next request for that window starts. "more": the answer was full, ask again at once.
// - "server.start", "server.stop": {"active":BOOL}; a start that failed is an error reply.
// - "settings": {"settings":{...},"port":UDP_PORT}.
// - "settings.save" {"settings":{...}}: the keys the settings dialog changes are taken, the
//   others stay as the program has them; the settings file is written.
// - "shutdown": the program ends (a service asks its manager to stop it).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Settings.h"
#include "platform/Status.h"
#include "runtime/ControlServer.h"
#include "windows/LogRowFormat.h"

namespace corvane::runtime {

class Runtime;

// A row's texts are cut to this many bytes for a viewer, so that one answer always fits a frame.
inline constexpr std::size_t kMaxViewerTextBytes = 16 * 1024;
// An answer to "rows" stops adding rows once they take about this many bytes.
inline constexpr std::size_t kRowsAnswerBudget = 384 * 1024;
// Windows a "rows" request may name.
inline constexpr std::size_t kMaxViewerWindows = 4096;

// shutdown ends the program, or returns why it cannot ("" when it will end).
ControlHandlers AttachControlHandlers(Runtime& runtime, std::function<std::string()> shutdown);

// A row as [year,month,day,hour,minute,second,ms,peer,message,hostname,severity,facility,pri].
nlohmann::json RowToJson(const windows::TLogRow& row);
Result<windows::TLogRow> RowFromJson(const nlohmann::json& value);

// Every settings key; SettingsFromJson takes the keys present over base and checks each value.
nlohmann::json SettingsToJson(const core::TSettings& settings);
Result<core::TSettings> SettingsFromJson(const nlohmann::json& value, core::TSettings base);
// The keys of the settings dialog (start-up windows, automatic windows, the listeners), copied
// from edited into current.
core::TSettings WithDialogSettings(core::TSettings current, const core::TSettings& edited);

}  // namespace corvane::runtime
