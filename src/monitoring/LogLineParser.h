// The rules every reader of another program's log lines shares: which lines are skipped (comment
// lines, lines with unprintable characters: see ByteScan.h) and how an accepted line is cut into an
// ordered list of field values by the fields of a log format.
//
// Positions are counted from 1, as the log formats editor shows them; 0 means "none".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "monitoring/LineReader.h"
#include "monitoring/MonitorOutput.h"

namespace corvane::monitoring {

// Appends the comment entries of text (separated by spaces, each trimmed, empty pieces dropped)
// to list. The list is not cleared first.
void SplitCommentChars(std::string_view text, std::vector<std::string>& list);

// Which lines are comments: those whose first character, as a one-character string, is an
// entry of a format's CommentChars (split by SplitCommentChars). An empty line is never a
// comment; an entry of two or more characters never matches. One look-up per line.
class CommentRule {
  public:
    CommentRule() = default;
    explicit CommentRule(std::string_view commentChars);
    bool IsComment(std::string_view line) const {
        return !line.empty() && m_first[static_cast<unsigned char>(line[0])];
    }

  private:
    std::array<bool, 256> m_first{};  // by byte: a line beginning with it is a comment
};

// Cuts lines by the fields of a log format. The field table is a copy of the few settings it
// needs, taken from LogFieldList under its lock and taken again whenever the list has changed
// since (its Version), so an edit of the format's fields applies from the next line on and no
// parse ever reads a record the editor frees.
// One parser per thread: the object keeps its field table between lines to save allocations.
//
// Two choices that the field records leave open:
// - A "Find Character" field whose separator does not occur gets an empty value and moves the
//   position beyond the end of the line, so every field after it gets an empty value as well:
//   no value lands in a field it does not belong to.
// - A gap in FieldOrder (no field with some order below the highest) gets an empty value at its
//   place and does not move the position, so that value i always belongs to FieldOrder i.
// A field of a type other than the three known ones adds no value at all. A FieldOrder of
// kFieldOrderLimit or more is ignored like a negative one: the editor numbers fields from 0 up,
// and a damaged record must not make every line yield billions of empty values.
class LogLineParser {
  public:
    static constexpr const char* kErrorPrefix = "Exception Error: ";
    static constexpr std::int32_t kFieldOrderLimit = 100000;

    LogLineParser(const core::LogFieldList& fields, core::Diagnostics& diagnostics)
        : m_fields(fields), m_diagnostics(diagnostics) {}

    // Clears values and fills them with the line's field values, as views into line (the
    // monitor threads keep the line in their batch): no value is copied; the line is taken as
    // given. False after an unexpected failure, reported as "Exception Error: " + message; the
    // values cut before it stay.
    bool CutLogLine(std::int32_t formatNumber, std::string_view line,
                    std::vector<std::string_view>& values);
    // The same, with the values appended to those already in values.
    bool AppendLogLine(std::int32_t formatNumber, std::string_view line,
                       std::vector<std::string_view>& values);
    // Puts an accepted line into the batch, cut by the format; false for a line that is skipped
    // (unprintable, or a comment). A line in the reader's chunk is borrowed, not copied.
    bool AddLine(const LineReader::Line& line, const CommentRule& comments,
                 std::int32_t formatNumber, LineBatch& batch);

  private:
    struct FieldSpec {
        bool present = false;  // false for a gap
        std::uint8_t type = 0;
        std::int32_t size = 0;
        char character = 0;
        char group = 0;
    };

    void BuildTable(std::int32_t formatNumber);
    // Never throws: false with error set after a failure, the values cut before it kept.
    // Appends the values to those already in values.
    bool Cut(std::int32_t formatNumber, std::string_view line,
             std::vector<std::string_view>& values, std::string& error);
    void Report(const std::string& error);

    const core::LogFieldList& m_fields;
    core::Diagnostics& m_diagnostics;
    std::vector<FieldSpec> m_table;
    std::uint64_t m_tableVersion = 0;  // the list's Version the table was copied at; 0: none
    std::int32_t m_tableFormat = 0;
    char m_scanSeparator = 0;  // the separator and grouping character most fields search for
    char m_scanGroup = 0;
};

}  // namespace corvane::monitoring
