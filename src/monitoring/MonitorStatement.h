// The part of a monitor's database export that needs no database: reading the field-to-column
// mapping and building the insert statement from lines 2 to 6 of a statement file.
//
// A value from a log line never becomes SQL text. Where line 5 puts its "%s" in a quoted
// literal ('%s', or N'%s', or 'x%sy'), the literal becomes one '?' marker and the literal's text
// with the value in it is bound as a parameter; a bare %s in line 5 becomes a '?' marker as
// well. The table and column names (lines 2 and 3) come from the user's configuration and are
// substituted as text. The error log shows the statement with each value filled in, its single
// quotes doubled, as the statement would have read with the values spliced in.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::monitoring {

// One entry of a FieldMap such as "1:LogDate;2:Host;3:;4:Message;".
struct FieldMapEntry {
    std::size_t Field = 0;  // field number from 1; 0 for an unmapped entry
    std::string Column;     // empty: the field is not mapped
    bool operator==(const FieldMapEntry&) const = default;
};

// Reads a FieldMap: only text up to the last ";" counts, an entry without ":" is ignored, an
// empty entry ends the mapping, the column is everything after the first ":" unchanged. The
// number of an entry with a column must be a whole decimal number above 0; otherwise the result
// is an error text (empty on success), and such a mapping cannot export until corrected.
std::string ParseFieldMap(std::string_view fieldMap, std::vector<FieldMapEntry>& entries);

// Lines 2 to 6 of a statement file.
struct StatementLines {
    std::string InsertHead;  // line 2, "%s" = the table
    std::string Column;      // line 3, "%s" = one column name
    std::string ValuesHead;  // line 4, used unchanged
    std::string Value;       // line 5, "%s" = one value
    std::string Tail;        // line 6, used unchanged
};

// How one log value is bound to its '?' marker.
struct BoundValue {
    std::size_t Field = 0;  // index in the values list (field number - 1)
    std::string Prefix;     // literal text of the template before the value
    std::string Suffix;     // literal text of the template after the value
    bool Quoted = false;    // the template put the value in a quoted literal
    std::string Opening;    // what opened that literal: "'" or "N'"
    int Width = 0;          // from the template's "%s" specifier: pad to this many characters
    int Precision = -1;     // cut the value to this many characters; -1: no cut
    bool LeftAlign = false;
};

struct MonitorStatement {
    std::string Sql;                   // the statement, with '?' for each bound value
    std::vector<std::size_t> Markers;  // where each of those '?' stands in Sql, in order
    std::vector<BoundValue> Values;    // one per marker, in order

    // The text to bind to marker i for the line's values.
    std::string BoundText(std::size_t i, std::span<const std::string_view> values) const;
    // The statement as the error log shows it: the values filled in, quotes doubled.
    std::string LoggedText(std::span<const std::string_view> values) const;
};

// Builds the insert statement for a line with valueCount values: line 2 filled with the table,
// then line 3 filled with each mapped column whose field number is at most valueCount, with
// line 5 for its value after line 4, one trailing comma removed from the column part and from
// the values part, then line 6. Returns an error text (empty on success) for a mapping entry
// without a valid number, or a template line that a one-text-argument format rejects (a second
// placeholder, a specifier that takes no text, an unclosed literal around the value).
std::string BuildMonitorStatement(const StatementLines& lines, std::string_view table,
                                  std::string_view fieldMap, std::size_t valueCount,
                                  MonitorStatement& out);

// A line whose values are all empty (or that has none) inserts no row and counts as exported.
bool AllValuesEmpty(std::span<const std::string_view> values);

}  // namespace corvane::monitoring
