/*
 * Turns statement lines with %s conversions into SQL with bound parameters, and rewrites values
 * whose bytes a text column would lose. A line is first split into literal texts and conversions,
 * a form that can be filled again for each row. While filling, a running quote state decides
 * whether a value is bound, spliced with doubled quotes or spliced bare. The finished SQL can then
 * be widened into a multi-row insert. One byte scan serves both the escape test and the escaping,
 * so the two agree on which bytes are lost.
 */
#include "database/SqlTemplate.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/Text.h"

namespace corvane::database {

namespace {

constexpr std::string_view kEscapeMark = "\xEF\xBF\xBD";  // U+FFFD

// Which bytes a type's text columns lose: NUL (SQLite reads text back cut there, PostgreSQL
// cuts a bound value there) and bytes outside valid UTF-8 (MariaDB's strict mode and
// PostgreSQL reject them). Types we cannot test take the strict view.
bool KeepsNul(int type) {
    return type == 2;
}
bool KeepsAnyBytes(int type) {
    return type == 3;
}

// Calls onByte(index, lost) exactly once for each byte, in ascending order, so a caller can build
// its output directly from the calls. NUL is tested before anything else because even a type that
// keeps any other byte loses it.
template <class OnByte>
void ScanUnkept(int type, std::string_view value, OnByte onByte) {
    for (std::size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == 0) {
            onByte(i, !KeepsNul(type));
            ++i;
            continue;
        }
        if (KeepsAnyBytes(type) || c < 0x80) {
            onByte(i, false);
            ++i;
            continue;
        }
        // A zero length means no valid sequence starts here. Only this one byte is then lost and
        // the scan resumes at the next: in C3 41 the C3 is lost and the 41 kept.
        const std::size_t length = core::Utf8SequenceAt(value.substr(i));
        if (length == 0) {
            onByte(i, true);
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < length; ++k) {
            onByte(i + k, false);
        }
        i += length;
    }
}

// Reads the decimal digits at line[at...]; false when there are none or they overflow.
bool ReadNumber(std::string_view line, std::size_t& at, int& value) {
    const std::size_t start = at;
    long long n = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        n = n * 10 + (line[at] - '0');
        // Testing after each digit keeps n small enough that the next multiplication cannot
        // overflow a long long. On overflow value is untouched and at stays on the digit that was
        // too much, so an oversized width later fails as an unknown specifier.
        if (n > std::numeric_limits<int>::max()) {
            return false;
        }
        ++at;
    }
    value = static_cast<int>(n);
    return at > start;
}

}  // namespace

Result<StatementFormat> ReadStatementFormat(std::string_view line,
                                            const StatementFormatOptions& options) {
    StatementFormat format;
    // Texts starts with one entry and gains one per conversion, so it is always one longer than
    // Conversions, even for an empty line. CompileTemplate relies on this when it pairs text k
    // with value k - 1.
    format.Texts.emplace_back();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            format.Texts.back().push_back(line[i]);
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '%') {
            format.Texts.back().push_back('%');
            ++i;
            continue;
        }
        // The count is checked before the conversion is parsed, so a surplus placeholder is
        // reported as such even when it is malformed too.
        if (format.Conversions.size() >= options.Arguments) {
            return Status::Error(options.Arguments == 1 ? "a second placeholder has no argument"
                                                        : "a placeholder has no argument");
        }
        FormatConversion conversion;
        std::size_t at = i + 1;
        if (options.Specifiers) {
            int number = 0;
            // Leading digits may be an index or a width, and only a following ':' tells which.
            // "%0:5s" has index 0 and width 5; in "%5s" no colon follows, so at goes back and the
            // 5 is read again as the width.
            if (ReadNumber(line, at, number) && at < line.size() && line[at] == ':') {
                if (number != 0) {
                    return Status::Error("argument index " + std::to_string(number) +
                                         " does not exist");
                }
                ++at;
            } else {
                at = i + 1;
            }
            if (at < line.size() && line[at] == '-') {
                conversion.LeftAlign = true;
                ++at;
            }
            if (at < line.size() && line[at] == '*') {
                return Status::Error("'*' takes a number, the argument is text");
            }
            ReadNumber(line, at, conversion.Width);
            if (at < line.size() && line[at] == '.') {
                ++at;
                if (at < line.size() && line[at] == '*') {
                    return Status::Error("'*' takes a number, the argument is text");
                }
                // A dot without digits means precision 0, which cuts the value to nothing; -1
                // remains only when there is no dot.
                conversion.Precision = 0;
                ReadNumber(line, at, conversion.Precision);
            }
        }
        if (at >= line.size()) {
            return Status::Error("the placeholder is incomplete");
        }
        if (line[at] != 's' && line[at] != 'S') {
            return Status::Error(std::string("the specifier '%") + line[at] + "' takes no text");
        }
        format.Conversions.push_back(conversion);
        format.Texts.emplace_back();
        // Leaves i on the specifier letter; the loop's increment then steps past it.
        i = at;
    }
    return format;
}

// Width, precision and alignment are not applied here: each value goes in as given. out is cleared
// first, so a failure leaves it empty rather than holding the previous row's statement.
Status CompileTemplate(const StatementFormat& format, std::span<const TemplateValue> values,
                       CompiledStatement& out) {
    out.Sql.clear();
    out.Params.clear();
    if (format.Conversions.size() > values.size()) {
        return Status::Error("a placeholder has no argument");
    }
    bool inLiteral = false;
    for (std::size_t k = 0; k < format.Texts.size(); ++k) {
        std::string_view text = format.Texts[k];
        if (k > 0) {
            // The conversion before this text takes value k - 1.
            const TemplateValue& value = values[k - 1];
            const int index = static_cast<int>(k - 1);
            // True when the conversion is all there is between two quotes. The last test looks at
            // the character before the opening quote: in '''%s' the quote next to the conversion
            // belongs to a doubled one, so the literal already has content and the value must be
            // spliced.
            const bool wholeLiteral = inLiteral && !out.Sql.empty() && out.Sql.back() == '\'' &&
                                      text.starts_with('\'') &&
                                      (out.Sql.size() < 2 || out.Sql[out.Sql.size() - 2] != '\'');
            if (wholeLiteral) {
                // The '?' takes the place of the opening quote, so "VALUES ('%s')" becomes "VALUES
                // (?)". inLiteral is reset by hand because the closing quote is removed before the
                // loop below could count it.
                out.Sql.back() = '?';
                text.remove_prefix(1);  // the closing quote
                inLiteral = false;
                out.Params.push_back(index);
            } else if (inLiteral) {
                out.Sql += DoubleQuotes(value.Text);
            } else if (value.Outside) {
                out.Sql += '?';
                out.Params.push_back(index);
            } else {
                out.Sql.append(value.Text);
            }
        }
        // Only the line's own text moves the quote state, never a value. A doubled quote flips it
        // twice and so leaves it as it was.
        for (const char c : text) {
            if (c == '\'') {
                inLiteral = !inLiteral;
            }
        }
        out.Sql.append(text);
    }
    return Status::Ok();
}

std::optional<std::string> CompileTemplate(std::string_view format,
                                           std::span<const TemplateValue> values,
                                           CompiledStatement& out) {
    // Fewer conversions than values are accepted. Whatever goes wrong, the caller gets the same
    // text; when the line itself cannot be read, out is not touched.
    Result<StatementFormat> read =
        ReadStatementFormat(format, {.Arguments = values.size(), .Specifiers = false});
    if (!read || !CompileTemplate(*read, values, out)) {
        return FormatErrorText(format);
    }
    return std::nullopt;
}

std::string FormatErrorText(std::string_view format) {
    std::string text = "Format '";
    text.append(format);
    text += "' invalid or incompatible with argument";
    return text;
}

std::string FillForLog(std::string_view format, std::span<const TemplateValue> values) {
    std::string out;
    out.reserve(format.size() + 64);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A '%' as the very last character is copied as it stands, whereas any other conversion
        // that does not fit gives back the whole format, dropping what was already filled.
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if ((format[i + 1] == 's' || format[i + 1] == 'S') && next < values.size()) {
                out += DoubleQuotes(values[next++].Text);
                ++i;
                continue;
            }
            return std::string(format);
        }
        out += format[i];
    }
    return out;
}

std::string MultiRowInsert(std::string_view sql, std::size_t rows) {
    // The last VALUES outside a literal, and the parameters before it.
    std::size_t values = std::string_view::npos;
    std::size_t markersBefore = 0;
    std::size_t markers = 0;
    bool literal = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'') {
            literal = !literal;
        } else if (!literal && c == '?') {
            // The word must not touch a letter or digit on either side, so "MYVALUES" does not
            // match. A later match replaces an earlier one, together with its count of markers
            // before it.
            ++markers;
        } else if (!literal && (i == 0 || !std::isalnum(static_cast<unsigned char>(sql[i - 1]))) &&
                   core::EqualsNoCase(sql.substr(i, 6), "VALUES") &&
                   (i + 6 == sql.size() || !std::isalnum(static_cast<unsigned char>(sql[i + 6])))) {
            values = i;
            markersBefore = markers;
        }
    }
    // A parameter before the group would be needed once while those inside are needed once per
    // row, so such a statement is refused.
    if (values == std::string_view::npos || markersBefore != 0 || rows == 0) {
        return {};
    }
    std::size_t open = values + 6;
    while (open < sql.size() && std::isspace(static_cast<unsigned char>(sql[open]))) {
        ++open;
    }
    if (open >= sql.size() || sql[open] != '(') {
        return {};
    }
    // Finds the parenthesis that closes the group, passing over nested ones and those in literals:
    // in "(?, lower(?))" depth goes 1, 2, 1, 0 and close ends on the last character.
    std::size_t close = open;
    int depth = 0;
    literal = false;
    for (; close < sql.size(); ++close) {
        const char c = sql[close];
        if (c == '\'') {
            literal = !literal;
        } else if (!literal && c == '(') {
            ++depth;
        } else if (!literal && c == ')' && --depth == 0) {
            break;
        }
    }
    if (close >= sql.size()) {
        return {};
    }
    for (std::size_t i = close + 1; i < sql.size(); ++i) {
        if (!std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != ';') {
            return {};  // something follows the group (ON CONFLICT, RETURNING, ...)
        }
    }
    const std::string_view group = sql.substr(open, close + 1 - open);
    std::string out(sql.substr(0, open));
    out.reserve(sql.size() + (group.size() + 2) * rows);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) {
            out += ", ";
        }
        out.append(group);
    }
    // Keeps the trailing blanks or semicolon once: "VALUES (?);" with three rows gives "VALUES
    // (?), (?), (?);".
    out.append(sql.substr(close + 1));
    return out;
}

std::string DoubleQuotes(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out;
}

bool NeedsEscape(int databaseType, std::string_view value) {
    if (value.starts_with(kEscapeMark)) {
        return true;
    }
    // Most values are plain ASCII, which every type keeps.
    if (std::all_of(value.begin(), value.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte != 0 && byte < 0x80;
        })) {
        return false;
    }
    bool unkept = false;
    ScanUnkept(databaseType, value, [&](std::size_t, bool lost) { unkept = unkept || lost; });
    return unkept;
}

std::string EscapeForStorage(std::string_view value, int databaseType) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kEscapeMark);
    out.reserve(value.size() + 16);
    // A leading U+FFFD in the value is valid UTF-8 and is copied after the added mark, so it
    // appears twice and unescaping removes just one. For a type that loses NUL, the bytes 'a', 00,
    // '\' become the mark and a\x00\\.
    ScanUnkept(databaseType, value, [&](std::size_t i, bool lost) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (lost) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    });
    return out;
}

std::string UnescapeStored(std::string_view stored) {
    if (!stored.starts_with(kEscapeMark)) {
        return std::string(stored);
    }
    stored.remove_prefix(kEscapeMark.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // A backslash that starts neither a double backslash nor \x with two hex digits is copied
        // as it stands, so a malformed escape passes through unchanged. For \x41 the result is 4 *
        // 16 + 1 = 65, the letter A.
        if (stored[i] == '\\' && i + 1 < stored.size()) {
            if (stored[i + 1] == '\\') {
                out += '\\';
                ++i;
                continue;
            }
            if (stored[i + 1] == 'x' && i + 3 < stored.size() && hex(stored[i + 2]) >= 0 &&
                hex(stored[i + 3]) >= 0) {
                out += static_cast<char>(hex(stored[i + 2]) * 16 + hex(stored[i + 3]));
                i += 3;
                continue;
            }
        }
        out += stored[i];
    }
    return out;
}

}  // namespace corvane::database
