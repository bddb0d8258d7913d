/*
 * Decodes the text after the priority into header fields and builds one plain message line from
 * them. The small readers share a cursor: each takes the position by reference, moves it past what
 * it accepted and returns false at the first mismatch, so calls chained with && read the text from
 * left to right. A bad header field or time stamp rejects the whole header, while broken
 * structured data does not. The decoded fields are views, so the decoded text must stay alive and
 * unchanged until the message line is written.
 */
#include "syslog/Rfc5424.h"

#include <ctime>

namespace corvane::syslog {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Header fields are printable US-ASCII (33..126): anything else is no RFC 5424 header.
bool IsPrintable(char c) {
    // Bytes of 128 and above fail whether char is signed or not: as negative values they lie below
    // the space, as positive ones above '~'.
    return c > ' ' && c <= '~';
}

// Structured-data names leave out what delimits them.
bool IsNameCharacter(char c) {
    return IsPrintable(c) && c != '=' && c != ']' && c != '"';
}

// Reads count digits at position; false when one is missing.
bool ReadDigits(std::string_view text, std::size_t& position, std::size_t count, int& value) {
    // The subtraction is unsigned, so position must not lie past the end of text. On failure
    // position stays where it was, but value may already hold some of the digits.
    if (text.size() - position < count) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (!IsDigit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

bool Expect(std::string_view text, std::size_t& position, char c) {
    if (position >= text.size() || text[position] != c) {
        return false;
    }
    ++position;
    return true;
}

bool ExpectEither(std::string_view text, std::size_t& position, char upper, char lower) {
    // A failed Expect leaves position alone, so the second try looks at the same character.
    return Expect(text, position, upper) || Expect(text, position, lower);
}

// "YYYY-MM-DDThh:mm:ss[.frac](Z|+hh:mm|-hh:mm)" in local time. A leap second (:60) counts as
// the last second of its minute.
bool DecodeTimeStamp(std::string_view field, platform::LocalDateTime& result) {
    std::size_t p = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!ReadDigits(field, p, 4, year) || !Expect(field, p, '-') ||
        !ReadDigits(field, p, 2, month) || !Expect(field, p, '-') ||
        !ReadDigits(field, p, 2, day) || !ExpectEither(field, p, 'T', 't') ||
        !ReadDigits(field, p, 2, hour) || !Expect(field, p, ':') ||
        !ReadDigits(field, p, 2, minute) || !Expect(field, p, ':') ||
        !ReadDigits(field, p, 2, second)) {
        return false;
    }
    int millisecond = 0;
    if (Expect(field, p, '.')) {
        const std::size_t start = p;
        // The scale falls from 100 to 10, 1 and then 0, so digits past the third are read but add
        // nothing: ".5" gives 500 and ".123987" gives 123, cut and not rounded.
        int scale = 100;
        while (p < field.size() && IsDigit(field[p])) {
            millisecond += (field[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) {
            return false;
        }
    }
    int offsetMinutes = 0;
    if (!ExpectEither(field, p, 'Z', 'z')) {
        if (p >= field.size() || (field[p] != '+' && field[p] != '-')) {
            return false;
        }
        const bool negative = field[p] == '-';
        ++p;
        int offsetHour = 0;
        int offsetMinute = 0;
        if (!ReadDigits(field, p, 2, offsetHour) || !Expect(field, p, ':') ||
            !ReadDigits(field, p, 2, offsetMinute) || offsetHour > 23 || offsetMinute > 59) {
            return false;
        }
        // The sign applies to hours and minutes together: "-05:30" gives -330.
        offsetMinutes = (offsetHour * 60 + offsetMinute) * (negative ? -1 : 1);
    }
    // Characters left over after the zone make the stamp invalid. Second 60 passes here and is
    // turned into 59 before the date check sees it.
    if (p != field.size() || second > 60) {
        return false;
    }
    const platform::LocalDateTime sent{
        year, month, day, hour, minute, second == 60 ? 59 : second, millisecond};
    if (!platform::IsValidDateTime(sent)) {
        return false;
    }

    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = sent.second;
    // timegm reads the fields as UTC, where mktime would apply the local zone. Subtracting the
    // offset then gives the real UTC time: 14:00 at +02:00 becomes 12:00, and 00:30 at +02:00
    // falls on the day before.
    const std::time_t utc = ::timegm(&parts) - static_cast<std::time_t>(offsetMinutes) * 60;
    std::tm local{};
    if (::localtime_r(&utc, &local) == nullptr) {
        return false;
    }
    const platform::LocalDateTime value{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                        local.tm_hour,        local.tm_min,     local.tm_sec,
                                        millisecond};
    // A zone offset can carry a date at the calendar's edge past it.
    if (!platform::IsValidDateTime(value)) {
        return false;
    }
    // The result is written only here, so a rejected stamp leaves the caller's value as it was.
    result = value;
    return true;
}

// The next header field, ended by a space (or by the end of the text for the last one); "-"
// gives an empty view. False for an empty field or one with bytes outside printable ASCII.
bool NextField(std::string_view text, std::size_t& position, std::string_view& field,
               bool mayEndText) {
    const std::size_t start = position;
    while (position < text.size() && text[position] != ' ') {
        if (!IsPrintable(text[position])) {
            return false;
        }
        ++position;
    }
    // Position still equals start at a doubled space and at the end of the text. Since such a
    // field is refused, an empty view set below can only come from "-".
    if (position == start || (position == text.size() && !mayEndText)) {
        return false;
    }
    field = text.substr(start, position - start);
    if (field == "-") {
        field = {};
    }
    if (position < text.size()) {
        ++position;  // the space
    }
    return true;
}

// The length of the structured-data elements at the start of text, 0 when they are broken or
// do not close. Escapes (\" \\ \]) count inside parameter values only.
std::size_t StructuredDataLength(std::string_view text) {
    std::size_t p = 0;
    // Elements follow each other without a gap, as in "[a][b]"; the first character that is not
    // '[' ends the run. One broken element makes the whole result 0, even after good ones.
    while (p < text.size() && text[p] == '[') {
        ++p;
        const std::size_t idStart = p;
        while (p < text.size() && IsNameCharacter(text[p])) {
            ++p;
        }
        if (p == idStart) {
            return 0;
        }
        // Exactly one space goes before each parameter: a second one, or one before the ']',
        // leaves the name empty and breaks the element.
        while (p < text.size() && text[p] == ' ') {
            ++p;
            const std::size_t nameStart = p;
            while (p < text.size() && IsNameCharacter(text[p])) {
                ++p;
            }
            if (p == nameStart || !Expect(text, p, '=') || !Expect(text, p, '"')) {
                return 0;
            }
            while (p < text.size() && text[p] != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the value. At the very end of the text this puts p one past the size, which
                // Expect then refuses.
                p += text[p] == '\\' ? 2 : 1;
            }
            if (!Expect(text, p, '"')) {
                return 0;
            }
        }
        if (!Expect(text, p, ']')) {
            return 0;
        }
    }
    return p;
}

}  // namespace

bool DecodeRfc5424Header(std::string_view afterPri, Rfc5424Header& header) {
    // The version must be exactly "1": with "10" the second character is not a space, and the
    // header is refused.
    if (afterPri.size() < 2 || afterPri[0] != '1' || afterPri[1] != ' ') {
        return false;
    }
    std::size_t position = 2;
    std::string_view timeStamp;
    // The fields are read in their fixed order, and only the last may end the text. On failure the
    // header may already hold some fields, so a caller must not use it then.
    if (!NextField(afterPri, position, timeStamp, false) ||
        !NextField(afterPri, position, header.Hostname, false) ||
        !NextField(afterPri, position, header.AppName, false) ||
        !NextField(afterPri, position, header.ProcId, false) ||
        !NextField(afterPri, position, header.MsgId, true)) {
        return false;
    }
    header.HasTimeStamp = !timeStamp.empty();
    // Without a time stamp header.TimeStamp is not touched and may hold an older value;
    // HasTimeStamp decides whether it counts.
    if (header.HasTimeStamp && !DecodeTimeStamp(timeStamp, header.TimeStamp)) {
        return false;
    }

    // The rest is structured data and message. Whatever does not parse as structured data is
    // kept as sent rather than lost.
    const std::string_view rest = afterPri.substr(position);
    header.StructuredData = {};
    header.Message = {};
    std::size_t messageStart = rest.size();
    // A lone "-" must be followed by a space or the end; "-x" falls through and is kept as
    // structured data. For "- hi" the message starts at 2.
    if (rest.starts_with('-') && (rest.size() == 1 || rest[1] == ' ')) {
        messageStart = 2;
    } else if (const std::size_t length = StructuredDataLength(rest);
               length > 0 && (length == rest.size() || rest[length] == ' ')) {
        header.StructuredData = rest.substr(0, length);
        messageStart = length + 1;
    } else {
        header.StructuredData = rest;
    }
    // messageStart may lie one past the end when no message follows, and substr would throw there;
    // this test keeps it from being called.
    if (messageStart < rest.size()) {
        header.Message = rest.substr(messageStart);
        if (header.Message.starts_with(kByteOrderMark)) {
            header.Message.remove_prefix(kByteOrderMark.size());
        }
    }
    return true;
}

void AssignRfc5424Text(const Rfc5424Header& header, std::string& text) {
    // The text is cleared before the views are read, so none of them may point into this same
    // string.
    text.clear();
    // A process id without a name still makes a tag: "su" and "12" give "su[12]:", "12" alone
    // gives "[12]:".
    if (!header.AppName.empty() || !header.ProcId.empty()) {
        text += header.AppName;
        if (!header.ProcId.empty()) {
            text += '[';
            text += header.ProcId;
            text += ']';
        }
        text += ':';
    }
    for (const std::string_view part : {header.MsgId, header.StructuredData, header.Message}) {
        if (!part.empty()) {
            // The space goes in only after something already written, so a line without a tag does
            // not start with a blank.
            if (!text.empty()) {
                text += ' ';
            }
            text += part;
        }
    }
}

}  // namespace corvane::syslog
