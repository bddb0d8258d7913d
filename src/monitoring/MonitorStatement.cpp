/*
 * Turns a field map and the lines of a statement template into one insert with '?' markers, and
 * later renders a log line's values for it. BuildMonitorStatement parses the map, reads the three
 * format lines, has AnalyseValueLine split the value line around its quoted literal, and joins the
 * pieces while noting where each marker lands. BoundText and LoggedText then work from the
 * finished MonitorStatement alone, so entry i of Markers and entry i of Values must describe the
 * same '?'. Errors travel as text, and an empty string means success.
 */
#include "monitoring/MonitorStatement.h"

#include <limits>

#include "database/SqlTemplate.h"

namespace corvane::monitoring {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A statement line read as a format string with one text argument.
struct Template {
    std::string before;  // literal text before the conversion ("%%" read as "%")
    std::string after;   // literal text after it
    bool hasConversion = false;
    int width = 0;
    int precision = -1;
    bool left = false;
};

// A monitor's statement line: one text argument, for at most one conversion with the
// specifiers the user may write ("%0:-20.10s").
std::string ReadTemplate(std::string_view line, Template& t) {
    const Result<database::StatementFormat> read =
        database::ReadStatementFormat(line, {.Arguments = 1, .Specifiers = true});
    if (!read) {
        return read.Message();
    }
    t.before = read->Texts[0];
    // Without a conversion the whole line is literal text and after stays empty, which is why Fill
    // can return before alone.
    if (!read->Conversions.empty()) {
        const database::FormatConversion& conversion = read->Conversions[0];
        t.hasConversion = true;
        t.after = read->Texts[1];
        t.width = conversion.Width;
        t.precision = conversion.Precision;
        t.left = conversion.LeftAlign;
    }
    return {};
}

// Cuts first and pads second, as printf does for "%5.3s": "abcdef" with width 5 and precision 3
// becomes "  abc". A negative precision means no cut, but width must be 0 or more, because the
// cast would turn a negative one into a huge length.
std::string Apply(const std::string& text, int width, int precision, bool left) {
    std::string value = text;
    if (precision >= 0 && value.size() > static_cast<std::size_t>(precision)) {
        value.resize(static_cast<std::size_t>(precision));
    }
    if (value.size() < static_cast<std::size_t>(width)) {
        const std::string pad(static_cast<std::size_t>(width) - value.size(), ' ');
        value = left ? value + pad : pad + value;
    }
    return value;
}

std::string Fill(const Template& t, const std::string& argument) {
    if (!t.hasConversion) {
        return t.before;  // the argument is not used
    }
    return t.before + Apply(argument, t.width, t.precision, t.left) + t.after;
}

// Reads the inside of an SQL literal: each doubled quote becomes one, so "it''s" gives "it's". A
// quote without a partner is kept.
std::string Unescape(std::string_view literal) {
    std::string text;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        text.push_back(literal[i]);
        if (literal[i] == '\'' && i + 1 < literal.size() && literal[i + 1] == '\'') {
            ++i;
        }
    }
    return text;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Line 5 as SQL text around one marker, and how the value is bound to it.
struct ValueLine {
    std::string before;  // SQL text before the marker
    std::string after;   // SQL text after it
    BoundValue bound;    // without Field
};

// Decides whether the placeholder stands bare or inside a quoted literal, and in the second case
// moves the whole literal out of the SQL. For "N'a%sb'," the SQL before the marker is empty and
// after it is ",", while Opening is "N'", Prefix "a" and Suffix "b".
std::string AnalyseValueLine(const Template& t, ValueLine& v) {
    v.bound.Width = t.width;
    v.bound.Precision = t.precision;
    v.bound.LeftAlign = t.left;
    // Is the placeholder inside a quoted literal? A doubled quote inside one is a quote.
    bool inside = false;
    std::size_t open = npos;
    for (std::size_t k = 0; k < t.before.size(); ++k) {
        if (t.before[k] != '\'') {
            continue;
        }
        if (!inside) {
            inside = true;
            open = k;
        } else if (k + 1 < t.before.size() && t.before[k + 1] == '\'') {
            // Steps over the second quote of a pair, so the literal stays open: after "'it''s "
            // the scan is still inside.
            ++k;
        } else {
            inside = false;
        }
    }
    // A bare placeholder needs no cutting: the marker takes its place, and Prefix and Suffix stay
    // empty.
    if (!inside) {
        v.before = t.before;
        v.after = t.after;
        return {};
    }
    std::size_t close = npos;
    // This text begins inside the literal, so the first quote that is not doubled closes it.
    for (std::size_t k = 0; k < t.after.size(); ++k) {
        if (t.after[k] == '\'') {
            if (k + 1 < t.after.size() && t.after[k + 1] == '\'') {
                ++k;
                continue;
            }
            close = k;
            break;
        }
    }
    if (close == npos) {
        return "the quoted literal around the placeholder is not closed";
    }
    std::size_t cut = open;
    v.bound.Opening = "'";
    // N'...' is a national character literal; a bound parameter carries its own type.
    if (open > 0 && (t.before[open - 1] == 'N' || t.before[open - 1] == 'n') &&
        (open == 1 || !IsNameCharacter(t.before[open - 2]))) {
        // The N leaves the SQL together with the quote, or it would stand alone before the marker.
        // An N that ends a longer word, as in "XN'a", is part of that word and stays.
        cut = open - 1;
        v.bound.Opening = t.before.substr(cut, 2);
    }
    v.bound.Quoted = true;
    // A parameter holds plain text, so the doubled quotes of the template must be undone here;
    // LoggedText doubles them again for display.
    v.bound.Prefix = Unescape(std::string_view(t.before).substr(open + 1));
    v.bound.Suffix = Unescape(std::string_view(t.after).substr(0, close));
    v.before = t.before.substr(0, cut);
    v.after = t.after.substr(close + 1);
    return {};
}

// Removes one comma, and only when it is the very last character: a space after it keeps it in
// place.
void RemoveTrailingComma(std::string& part) {
    if (!part.empty() && part.back() == ',') {
        part.pop_back();
    }
}

// Accepts digits with an optional sign, so "+3" gives 3, while "", "0", "-3" and "3x" fail. The
// limit is tested after each digit, which stops a long number before it can wrap a 64-bit size_t.
// For "0" and "-3" number is written although the result is false, so use it only on true.
bool ReadFieldNumber(std::string_view text, std::size_t& number) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    std::size_t n = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::size_t>(text[at] - '0');
        if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return false;
        }
    }
    number = n;
    return !negative && n > 0;
}

}  // namespace

std::string ParseFieldMap(std::string_view fieldMap, std::vector<FieldMapEntry>& entries) {
    entries.clear();
    const std::size_t last = fieldMap.rfind(';');
    if (last == npos) {
        return {};
    }
    // The kept text ends with ';', so the find in the loop always succeeds and pos finishes
    // exactly at text.size().
    const std::string_view text = fieldMap.substr(0, last + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t semicolon = text.find(';', pos);
        const std::string_view entry = text.substr(pos, semicolon - pos);
        pos = semicolon + 1;
        if (entry.empty()) {
            break;  // an empty entry ends the mapping
        }
        const std::size_t colon = entry.find(':');
        if (colon == npos) {
            continue;
        }
        FieldMapEntry parsed;
        parsed.Column = std::string(entry.substr(colon + 1));
        // The number matters only when a column is named: "x:" is accepted as an unmapped entry
        // with Field 0. On an error the entries read so far are dropped, so no caller works with
        // half a mapping.
        if (!parsed.Column.empty() && !ReadFieldNumber(entry.substr(0, colon), parsed.Field)) {
            entries.clear();
            return "Invalid field number in the field map entry '" + std::string(entry) + "'";
        }
        entries.push_back(std::move(parsed));
    }
    return {};
}

// With table T, map "1:A;2:;3:B;", three values and the lines "INSERT INTO %s (", "%s,", ") VALUES
// (", "'%s'," and ")", the result is "INSERT INTO T (A,B) VALUES (?,?)", with Values for fields 0
// and 2.
std::string BuildMonitorStatement(const StatementLines& lines, std::string_view table,
                                  std::string_view fieldMap, std::size_t valueCount,
                                  MonitorStatement& out) {
    out = MonitorStatement{};
    std::vector<FieldMapEntry> entries;
    if (std::string error = ParseFieldMap(fieldMap, entries); !error.empty()) {
        return error;
    }
    Template head;
    Template column;
    Template value;
    ValueLine valueLine;
    if (std::string error = ReadTemplate(lines.InsertHead, head); !error.empty()) {
        return "Statement line 2: " + error;
    }
    if (std::string error = ReadTemplate(lines.Column, column); !error.empty()) {
        return "Statement line 3: " + error;
    }
    std::string error = ReadTemplate(lines.Value, value);
    if (error.empty() && value.hasConversion) {
        error = AnalyseValueLine(value, valueLine);
    }
    if (!error.empty()) {
        return "Statement line 5: " + error;
    }

    std::string columnPart = Fill(head, std::string(table));
    std::string valuesPart = lines.ValuesHead;
    // Offsets within valuesPart for now, since columnPart is still growing; the loop at the end
    // shifts them.
    std::vector<std::size_t> markers;
    for (const FieldMapEntry& entry : entries) {
        // Skips the column and its value together, which keeps the two lists of the insert equally
        // long.
        if (entry.Column.empty() || entry.Field > valueCount) {
            continue;
        }
        columnPart += Fill(column, entry.Column);
        // A value line without a placeholder is repeated as it stands for each column and adds no
        // marker.
        if (!value.hasConversion) {
            valuesPart += value.before;
            continue;
        }
        valuesPart += valueLine.before;
        markers.push_back(valuesPart.size());
        valuesPart += '?';
        valuesPart += valueLine.after;
        BoundValue bound = valueLine.bound;
        // Cannot wrap below 0: ParseFieldMap rejects field number 0 for an entry that has a
        // column.
        bound.Field = entry.Field - 1;
        out.Values.push_back(std::move(bound));
    }
    RemoveTrailingComma(columnPart);
    RemoveTrailingComma(valuesPart);
    out.Sql = columnPart + valuesPart + lines.Tail;
    // Must follow the comma removal, which changes columnPart's length. In the example above
    // columnPart has 18 characters and the first marker is at 10 in valuesPart, so it stands at 28
    // in Sql.
    for (const std::size_t at : markers) {
        out.Markers.push_back(columnPart.size() + at);
    }
    return {};
}

// Width and precision shape the value alone, not the literal text around it: prefix "a", suffix
// "b", width 4 and value "x" give "a   xb". A field beyond the given values counts as empty text.
// The index i must be below Values.size().
std::string MonitorStatement::BoundText(std::size_t i,
                                        std::span<const std::string_view> values) const {
    const BoundValue& b = Values[i];
    const std::string value(b.Field < values.size() ? values[b.Field] : std::string_view());
    return b.Prefix + Apply(value, b.Width, b.Precision, b.LeftAlign) + b.Suffix;
}

// Copies Sql piece by piece between the recorded positions instead of searching for '?', so a
// question mark in the template's own text is left as it is.
std::string MonitorStatement::LoggedText(std::span<const std::string_view> values) const {
    std::string text;
    std::size_t from = 0;
    for (std::size_t i = 0; i < Markers.size(); ++i) {
        text.append(Sql, from, Markers[i] - from);
        const std::string doubled = database::DoubleQuotes(BoundText(i, values));
        if (Values[i].Quoted) {
            text += Values[i].Opening + doubled + "'";
        } else {
            text += doubled;
        }
        from = Markers[i] + 1;
    }
    text.append(Sql, from);
    return text;
}

bool AllValuesEmpty(std::span<const std::string_view> values) {
    for (const std::string_view value : values) {
        if (!value.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::monitoring
