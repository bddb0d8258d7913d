// One row of a logger window and the texts made from it: the seven grid cells (formatted when
// asked, never stored), the console line of headless mode and the CSV export line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "syslog/SyslogMessage.h"

namespace corvane::windows {

// The fields of a received message that a logger window shows; the row owns its texts.
struct TLogRow {
    platform::LocalDateTime TimeStamp;
    std::string Peer;
    std::string Message;
    std::string Hostname;
    std::string Severity;  // short name, taken when the row is added
    std::string Facility;  // short name, taken when the row is added
    std::uint8_t Priority = 0;

    // TimeStamp, Peer, Msg.Text, Hostname, SeverityName, FacilityName and Pri of the message.
    static TLogRow FromMessage(const syslog::TIdSysLogMessage& message);
};

// The row as a datagram's text again (priority, time stamp, host name and text), to try it
// against the filter rules. A host name that cannot go into a header is left out.
std::string WireTextOf(const TLogRow& row, const platform::Clock& clock);

inline constexpr int kLogColumnCount = 7;
inline constexpr std::array<std::string_view, kLogColumnCount> kLogColumnTitles = {
    "TimeStamp", "Peer", "Message", "Hostname", "Severity", "Facility", "Priority",
};

// Column 0: the date in the locale's short date format (%x), a space and the time in its long
// time format (%X); at exactly midnight the date alone.
std::string FormatTimeStampCell(const platform::LocalDateTime& value);
// "dd mmm yyyy hh:nn:ss" with the locale's short month name (%b).
std::string FormatCsvTimeStamp(const platform::LocalDateTime& value);

// The text of one cell, columns 0 to 6; an empty text for any other column.
std::string CellText(const TLogRow& row, int column);
std::array<std::string, kLogColumnCount> CellTexts(const TLogRow& row);

// The window caption and the seven cell texts, separated by tabs, without a line end. Each text
// is made visible (AppendVisible), so that a row is always one line of eight tab-separated
// fields and drives no terminal, whatever bytes a sender put into it.
std::string ConsoleLine(std::string_view caption, const TLogRow& row);
void AppendConsoleLine(std::string& out, std::string_view caption, const TLogRow& row);

// Appends text with every byte that a terminal could act on shown instead: TAB, LF and CR as
// \t, \n and \r, other control bytes, C1 controls and bytes that are not well-formed UTF-8 as
// \xHH. Printable ASCII and well-formed UTF-8 stay as they are.
void AppendVisible(std::string& out, std::string_view text);
std::string VisibleText(std::string_view text);

// Appends the seven values, each in double quotes, joined by commas, and CR LF. Quotes inside
// values are written as they stand: readers of these files expect that.
void AppendCsvLine(std::string& out, const TLogRow& row);

}  // namespace corvane::windows
