// Statement lines are format strings whose %s conversions take values in order. Values that
// come from outside are passed as bound parameters wherever the line holds '%s' between single
// quotes (and wherever an outside value would stand bare), so that no value changes what the
// statement does; the error log still shows the statement with every value filled in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace corvane::database {

struct TemplateValue {
    std::string_view Text;
    // Comes from outside (a message's text, a log line's field): never spliced into SQL bare.
    bool Outside = true;
};

// One statement compiler for every statement line: a line is literal text around conversions
// ("%%" is a percent sign). The options say which conversions a caller's lines may hold:
// - "Send to Database" (line 1): plain "%s" (or "%S") only, as many as the message has values;
//   any other conversion is an error, which its caller reports as the whole line's.
// - a monitor's insert (lines 2 to 6): one text argument, taken by at most one conversion
//   "%" [index ":"] ["-"] [width] ["." precision] "s" whose index can only be 0; each error
//   says what is wrong.
struct StatementFormatOptions {
    std::size_t Arguments = 0;  // conversions the line may hold at most
    bool Specifiers = false;    // index, alignment, width and precision are read
};

struct FormatConversion {
    int Width = 0;       // pad to this many characters
    int Precision = -1;  // cut the value to this many characters; -1: no cut
    bool LeftAlign = false;
};

struct StatementFormat {
    // The literal text around the conversions ("%%" read as "%"): one more than Conversions.
    std::vector<std::string> Texts;
    std::vector<FormatConversion> Conversions;
};

Result<StatementFormat> ReadStatementFormat(std::string_view line,
                                            const StatementFormatOptions& options);

struct CompiledStatement {
    std::string Sql;          // '?' where a value is bound
    std::vector<int> Params;  // for each '?' in order, the index of its value
};

// Fills format with values: '%s' between single quotes becomes a parameter; a %s inside a
// longer literal takes the value with its quotes doubled; a bare %s takes an outside value as a
// parameter and an own value (a name from the configuration, a number) as it stands. "%%" is a
// percent sign. Returns the error text for a conversion other than %s or too few values.
std::optional<std::string> CompileTemplate(std::string_view format,
                                           std::span<const TemplateValue> values,
                                           CompiledStatement& out);
// The same for a line read once (as "Send to Database" reads its line 1), for many rows.
Status CompileTemplate(const StatementFormat& format, std::span<const TemplateValue> values,
                       CompiledStatement& out);

// What the error log says of a line that does not take its values.
std::string FormatErrorText(std::string_view format);

// The statement as the error log shows it: every %s takes its value with single quotes doubled.
// A format that does not fit comes back unfilled.
std::string FillForLog(std::string_view format, std::span<const TemplateValue> values);

// The statement with its VALUES group repeated `rows` times, so that one execution stores that
// many rows: "INSERT INTO t (a) VALUES (?)" -> "INSERT INTO t (a) VALUES (?), (?)". Empty when
// the statement is not a plain insert whose parameters all stand in one VALUES group at its end.
std::string MultiRowInsert(std::string_view sql, std::size_t rows);

// Doubles every single quote.
std::string DoubleQuotes(std::string_view value);

// Bytes that a database type's text columns cannot keep. The value is then stored in an
// escaped form that gives the original bytes back: U+FFFD, then the value with each such byte
// written \xHH and each backslash \\. A value that begins with U+FFFD is escaped too, so that
// a stored value is escaped exactly when it begins with U+FFFD.
bool NeedsEscape(int databaseType, std::string_view value);
std::string EscapeForStorage(std::string_view value, int databaseType);
// The original bytes of a stored value.
std::string UnescapeStored(std::string_view stored);

}  // namespace corvane::database
