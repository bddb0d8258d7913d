/*
 * Turns a received syslog message into a row of plain values, and writes such a row as table
 * cells, a console line, a CSV record or a syslog message again. Cells and console share one time
 * format, which follows the C library's locale; CSV has its own fixed layout. Of the row writers
 * only the console line escapes control characters, through AppendVisible. CellText and
 * AppendCsvLine pass on the texts as they were received.
 */
#include "windows/LogRowFormat.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "core/Text.h"
#include "syslog/SyslogMessage.h"
#include "syslog/SyslogNames.h"

namespace corvane::windows {

namespace {

// strftime returns 0 when the result does not fit the buffer, and the text is then empty.
std::string Strftime(const char* format, const std::tm& parts) {
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, length);
}

// A quote inside a value is doubled, so that a reader takes the value whole (RFC 4180).
void AppendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (const char c : value) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

}  // namespace

TLogRow TLogRow::FromMessage(const syslog::TIdSysLogMessage& message) {
    TLogRow row;
    row.TimeStamp = message.TimeStamp();
    row.Peer = message.Peer();
    row.Message = message.Msg.Text;
    row.Hostname = message.Hostname();
    row.Severity = syslog::SeverityName(message.Severity());
    row.Facility = syslog::FacilityName(message.Facility());
    row.Priority = message.Pri();
    return row;
}

// A time of exactly 00:00:00.000 shows the date alone. One millisecond later the time is shown
// too, as the milliseconds count in the test but not in the text.
std::string FormatTimeStampCell(const platform::LocalDateTime& value) {
    const std::tm parts = platform::ToTm(value);
    const bool midnight =
        value.hour == 0 && value.minute == 0 && value.second == 0 && value.millisecond == 0;
    return Strftime(midnight ? "%x" : "%x %X", parts);
}

// Gives "05 Mar 2024 14:07:09" under English month names. A month outside 1 to 12 is left blank
// instead of being passed to strftime, which has no name for it.
std::string FormatCsvTimeStamp(const platform::LocalDateTime& value) {
    const std::tm parts = platform::ToTm(value);
    const std::string month =
        value.month >= 1 && value.month <= 12 ? Strftime("%b", parts) : std::string();
    char buffer[96];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%02d %s %04d %02d:%02d:%02d", value.day,
                      month.c_str(), value.year, value.hour, value.minute, value.second);
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// This column order is repeated by hand in AppendConsoleLine and AppendCsvLine, so a new or moved
// column has to change in all three. A column outside the range gives an empty text.
std::string CellText(const TLogRow& row, int column) {
    switch (column) {
        case 0:
            return FormatTimeStampCell(row.TimeStamp);
        case 1:
            return row.Peer;
        case 2:
            return row.Message;
        case 3:
            return row.Hostname;
        case 4:
            return row.Severity;
        case 5:
            return row.Facility;
        case 6:
            return std::to_string(row.Priority);
        default:
            return {};
    }
}

std::array<std::string, kLogColumnCount> CellTexts(const TLogRow& row) {
    std::array<std::string, kLogColumnCount> texts;
    for (int column = 0; column < kLogColumnCount; ++column) {
        texts[static_cast<std::size_t>(column)] = CellText(row, column);
    }
    return texts;
}

namespace {

void AppendHexEscape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

}  // namespace

// Copies printable text and escapes the rest, moving forward by at least one byte on each pass. A
// backslash goes over unchanged, so the result is meant for reading and cannot be turned back into
// the original bytes.
void AppendVisible(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII, the common case, goes over in runs.
        std::size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
               static_cast<unsigned char>(text[end]) < 0x7F) {
            ++end;
        }
        if (end > i) {
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            default:
                break;
        }
        char32_t codePoint = 0;
        // What is left below 0x80 is a control character or DEL, so only higher bytes are tried as
        // UTF-8.
        const std::size_t length = c >= 0x80 ? core::Utf8SequenceAt(text.substr(i), &codePoint) : 0;
        // C1 controls (U+0080 to U+009F) act on some terminals as escape sequences do.
        if (length > 0 && codePoint > 0x9F) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Escapes one byte and tries again at the next. U+0085, the bytes C2 85, thus comes
            // out as \xc2\x85, since 85 cannot start a sequence.
            AppendHexEscape(out, c);
            ++i;
        }
    }
}

std::string VisibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendVisible(out, text);
    return out;
}

std::string ConsoleLine(std::string_view caption, const TLogRow& row) {
    std::string line;
    AppendConsoleLine(line, caption, row);
    return line;
}

// Adds no line end; that is left to the caller.
void AppendConsoleLine(std::string& out, std::string_view caption, const TLogRow& row) {
    // The same texts as CellText, without a copy of each: the console prints every row.
    thread_local platform::LocalDateTime lastTime{};
    thread_local std::string lastTimeText;
    // Rows often share a time stamp, so the last text is kept, one per thread and therefore
    // without a lock. The test for empty covers a thread's first row, whose time could equal the
    // initial lastTime.
    if (lastTimeText.empty() || row.TimeStamp != lastTime) {
        // The text is set before the time: if formatting throws, the old pair still belongs
        // together.
        lastTimeText = FormatTimeStampCell(row.TimeStamp);
        lastTime = row.TimeStamp;
    }
    char priority[4];
    // Syslog priorities run from 0 to 191 and fit. to_chars writes no terminating zero, so the
    // length is taken from the end pointer.
    const auto end = std::to_chars(priority, priority + sizeof priority, row.Priority).ptr;
    AppendVisible(out, caption);
    for (std::string_view cell :
         {std::string_view(lastTimeText), std::string_view(row.Peer), std::string_view(row.Message),
          std::string_view(row.Hostname), std::string_view(row.Severity),
          std::string_view(row.Facility),
          std::string_view(priority, static_cast<std::size_t>(end - priority))}) {
        // Tabs inside a value are escaped, so a real tab in the line always separates two cells.
        out += '\t';
        AppendVisible(out, cell);
    }
}

void AppendCsvLine(std::string& out, const TLogRow& row) {
    char priority[4];
    const auto end = std::to_chars(priority, priority + sizeof priority, row.Priority).ptr;
    // Every value is quoted, the number too, so commas and line breaks in a message stay inside
    // their field.
    AppendQuoted(out, FormatCsvTimeStamp(row.TimeStamp));
    for (std::string_view value :
         {std::string_view(row.Peer), std::string_view(row.Message), std::string_view(row.Hostname),
          std::string_view(row.Severity), std::string_view(row.Facility),
          std::string_view(priority, static_cast<std::size_t>(end - priority))}) {
        out += ',';
        AppendQuoted(out, value);
    }
    out += "\r\n";
}

// Peer is not part of the result, and the severity and facility names are not read, because the
// priority number carries both.
std::string WireTextOf(const TLogRow& row, const platform::Clock& clock) {
    syslog::TIdSysLogMessage message;
    try {
        message.SetPri(row.Priority);
        message.SetTimeStamp(row.TimeStamp);
        // Set last, so that a refused host name does not cost the message its priority and time
        // stamp.
        message.SetHostname(row.Hostname);
    } catch (const syslog::EInvalidSyslogMessage&) {
        // A host name with a space cannot go into a header: the message goes without it.
    }
    message.Msg.Text = row.Message;
    return message.Encode(clock);
}

}  // namespace corvane::windows
