/*
 * Checks how a log line is cut into values by the fields of its format, and how comment characters
 * are split and matched. Small factories describe fields, AddFields stores them as records in a
 * LogFieldList, and Parse runs a parser built on that list and copies the views it gets into
 * strings. A parser follows later changes of its list, so fields may be added, edited or deleted
 * after it is built. Tables of cases hold the cutting rules; the other tests cover changing
 * fields, separator positions, many fields and a log fixture.
 */
#include "monitoring/LogLineParser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitoring/ByteScan.h"
#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::monitoring {
namespace {

using Values = std::vector<std::string>;

// Field uses this number unless told otherwise; one case takes kFormat + 1 to show that another
// format's records have no effect.
constexpr std::int32_t kFormat = 7;

// The line's values as strings, cut as the monitor threads cut them.
bool Parse(LogLineParser& parser, std::int32_t format, std::string_view line, Values& values) {
    std::vector<std::string_view> views;
    const bool ok = parser.CutLogLine(format, line, views);
    // The views point into the caller's line, so they are copied while that line is sure to exist;
    // assign also replaces whatever values held before.
    values.assign(views.begin(), views.end());
    return ok;
}

// The part of a field record that matters for cutting. The member order counts, since the
// factories and some cases fill it by position; a group of 0 means the field has no grouping
// character.
struct Field {
    std::int32_t order;
    std::uint8_t type;
    std::int32_t size = 0;
    char character = 0;
    char group = 0;
    std::int32_t format = kFormat;
};

Field Fixed(std::int32_t order, std::int32_t size) {
    return {order, core::FieldFixedSize, size};
}
Field Find(std::int32_t order, char separator, char group = 0) {
    return {order, core::FieldFindCharacter, 0, separator, group};
}
Field Rest(std::int32_t order, char group = 0) {
    return {order, core::FieldRestOfLine, 0, 0, group};
}

// Records are added in the order given, which matters when two share a field order. A failed
// ASSERT leaves only this helper, not the test that called it.
void AddFields(core::LogFieldList& list, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        const int index = list.AddLogField();
        ASSERT_GE(index, 0);
        // Starting from New() gives the members not set below their default values.
        core::TLogFieldRecord record = core::TLogFieldRecord::New();
        record.FormatNumber = f.format;
        record.FieldOrder = f.order;
        record.FieldType = f.type;
        record.FieldSize = f.size;
        record.Character = static_cast<std::uint8_t>(f.character);
        record.GroupChar = static_cast<std::uint8_t>(f.group);
        ASSERT_TRUE(list.Set(index, record));
    }
}

// The members are declared in order of dependence: diag works in dir, and parser is built from
// fields and diag, so it is also destroyed before them.
class ParserTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::DiagnosticsFixture diag{dir.Dir()};
    core::LogFieldList fields;
    LogLineParser parser{fields, diag.diagnostics};
};

struct ParseCase {
    std::string name;
    std::vector<Field> fields;
    std::string line;
    Values expected;
};

TEST_F(ParserTest, CutsLinesByTheFieldsOfTheirFormat) {
    // Fields cut from left to right, each starting where the one before stopped. In "|a b|x|c d|
    // next" the first group protects the space in "a b"; the next space, after "c", ends the value
    // although it lies between bars, and only the leading bar is removed, leaving "a b|x|c". A
    // group that never closes protects nothing, so "|a b" is cut at its space. A missing separator
    // empties the rest: "one two" gives "one", then empty values even for the fixed size field. A
    // gap in the orders gives an empty value and uses up no text.
    const std::vector<ParseCase> cases = {
        {"worked example with a group",
         {Find(0, ' '), Find(1, ' '), Find(2, ' ', '|'), Rest(3)},
         "10.0.0.1 - |disk full on c| 42 7",
         {"10.0.0.1", "-", "disk full on c", "42 7"}},
        {"worked example with fixed sizes",
         {Fixed(0, 8), Fixed(1, 1), Fixed(2, 4), Rest(3)},
         "20040102 1200 disk full",
         {"20040102", " ", "1200", " disk full"}},
        {"only the first group of a field protects its separators",
         {Find(0, ' ', '|'), Rest(1)},
         "|a b|x|c d| next",
         {"a b|x|c", "d| next"}},
        {"empty line gives one empty value per field",
         {Find(0, ' '), Fixed(1, 3), Rest(2)},
         "",
         {"", "", ""}},
        {"fixed size past the end takes what is there, then nothing",
         {Fixed(0, 5), Fixed(1, 2)},
         "abc",
         {"abc", ""}},
        {"fixed size 0 or below takes nothing and does not move",
         {Fixed(0, 0), Fixed(1, -3), Fixed(2, 2)},
         "abc",
         {"", "", "ab"}},
        {"fixed size keeps grouping characters and blanks",
         {{0, core::FieldFixedSize, 4, 0, '|'}, Rest(1)},
         "|ab| rest",
         {"|ab|", " rest"}},
        {"find character without a group", {Find(0, ','), Rest(1)}, "a,b", {"a", "b"}},
        {"separator inside a group, then an empty field",
         {Find(0, ',', '|'), Find(1, ',', '|'), Rest(2)},
         "|x, y|,,tail",
         {"x, y", "", "tail"}},
        {"fields with separators and grouping characters of their own",
         {Find(0, ' '), Find(1, ','), Find(2, ' ', '"'), Find(3, ';', '|'), Find(4, ';', '#'),
          Rest(5)},
         "a b,\"c d\" e;#f;g#;z",
         {"a", "b", "c d", "e", "f;g", "z"}},
        {"a value of the grouping character alone becomes empty",
         {Find(0, ',', '|'), Rest(1)},
         "|,z",
         {"", "z"}},
        {"a group that never closes", {Find(0, ' ', '|'), Rest(1)}, "|a b", {"a", "b"}},
        {"a group that closes before the separator",
         {Find(0, ' ', '"'), Rest(1)},
         "\"a\"b c",
         {"a\"b", "c"}},
        {"a group opening after the separator does not count",
         {Find(0, ' ', '"'), Rest(1)},
         "ab \"c d\"",
         {"ab", "\"c d\""}},
        {"separator and grouping character alike", {Find(0, '|', '|'), Rest(1)}, "a|b", {"a", "b"}},
        {"rest of line removes one group at each end only",
         {Rest(0, '"')},
         "\"say \"hi\"\"",
         {"say \"hi\""}},
        {"rest of line of the grouping character alone", {Rest(0, '"')}, "\"", {""}},
        {"a field after rest of line is empty",
         {Rest(0), Find(1, ' '), Fixed(2, 3)},
         "a b",
         {"a b", "", ""}},
        {"missing separator empties its field and every field after it",
         {Find(0, ','), Find(1, ','), Rest(2)},
         "abc",
         {"", "", ""}},
        {"missing separator after values already cut",
         {Find(0, ' '), Find(1, ' '), Fixed(2, 2), Rest(3)},
         "one two",
         {"one", "", "", ""}},
        {"a gap yields an empty value in its place",
         {Find(0, ' '), Rest(2)},
         "a b c",
         {"a", "", "b c"}},
        {"gaps before the first field", {Rest(2)}, "x", {"", "", "x"}},
        {"unknown field type adds no value",
         {Find(0, ' '), {1, 3, 0, 0, 0}, Rest(2)},
         "a b",
         {"a", "b"}},
        {"the later of two fields with one order wins",
         {Find(0, ' '), Fixed(0, 2), Rest(1)},
         "abc def",
         {"ab", "c def"}},
        {"negative and huge orders are ignored",
         {Rest(-1), Find(0, ' '), Rest(LogLineParser::kFieldOrderLimit), Rest(1)},
         "a b",
         {"a", "b"}},
        {"fields of other formats are ignored",
         {{0, core::FieldRestOfLine, 0, 0, 0, kFormat + 1}, Find(0, ' '), Rest(1)},
         "a b",
         {"a", "b"}},
        {"the line is not trimmed", {Find(0, ','), Rest(1)}, "  a ,b  ", {"  a ", "b  "}},
        {"no fields", {}, "anything", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own list and parser, so that fields of earlier cases cannot take part.
        core::LogFieldList list;
        AddFields(list, c.fields);
        LogLineParser p(list, diag.diagnostics);
        // Six leftovers, more than many cases yield, show that old values are replaced and not
        // added to or partly kept.
        Values values = {"left", "over", "from", "before", "and", "more"};
        EXPECT_TRUE(Parse(p, kFormat, c.line, values));
        EXPECT_EQ(values, c.expected);
        // The monitor threads cut views into the line; the same values.
        std::vector<std::string_view> views = {"stale"};
        EXPECT_TRUE(p.CutLogLine(kFormat, c.line, views));
        EXPECT_EQ(Values(views.begin(), views.end()), c.expected);
    }
    // None of the cases, not even the unknown type or the orders out of range, may have written to
    // the error log.
    EXPECT_FALSE(test::FileExists(diag.diagnostics.ErrorLogPath(diag.clock.Now())));
}

TEST_F(ParserTest, AChangeOfTheFormatsFieldsAppliesFromTheNextLine) {
    AddFields(fields, {Find(0, ' '), Rest(1)});
    Values values;
    ASSERT_TRUE(Parse(parser, kFormat, "a b c", values));
    EXPECT_EQ(values, (Values{"a", "b c"}));

    // The list now holds two fields of order 1, the earlier Rest and this Find. The later one
    // wins, so "b" is cut off and order 2 takes "c".
    AddFields(fields, {Find(1, ' '), Rest(2)});
    ASSERT_TRUE(Parse(parser, kFormat, "a b c", values));
    EXPECT_EQ(values, (Values{"a", "b", "c"}));

    // An edit in place, as the editor makes it through the list's guard.
    {
        // The inner block ends the guard before the parser is used again.
        auto guard = fields.Lock();
        for (int i = 0; i < guard.Count(); ++i) {
            // Both fields of order 1 get the new separator, but the overridden Rest makes no use
            // of it.
            if (core::TLogFieldRecord* field = guard.MutableAt(i);
                field && field->FieldOrder == 1) {
                field->Character = 'c';
            }
        }
    }
    ASSERT_TRUE(Parse(parser, kFormat, "a b c", values));
    // After "a " the text "b c" is cut at 'c', which leaves "b " with its blank and nothing for
    // the last field.
    EXPECT_EQ(values, (Values{"a", "b ", ""}));

    fields.DeleteFieldsOfFormat(kFormat);
    ASSERT_TRUE(Parse(parser, kFormat, "a b c", values));
    // Without fields there are no values at all, not one value holding the whole line.
    EXPECT_EQ(values, Values{});
}

// Separators are searched sixteen bytes at a time: one at every place of lines of every length
// up to a few blocks, inside and outside a group, is found where it is.
TEST_F(ParserTest, ASeparatorIsFoundAtEveryPlaceOfTheLine) {
    AddFields(fields, {Find(0, ' ', '"'), Rest(1)});
    Values values;
    // A length of 140 covers eight full blocks of sixteen and a remainder of 12, so separators
    // fall on block edges and in short tails.
    for (std::size_t length = 1; length <= 140; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string line(length, 'x');
            line[at] = ' ';
            ASSERT_TRUE(Parse(parser, kFormat, line, values));
            // When the separator is the last byte, at + 1 equals the length; substr allows that
            // and returns an empty string.
            ASSERT_EQ(values, (Values{line.substr(0, at), line.substr(at + 1)}))
                << length << " " << at;
            // The same separator inside a group that closes after it is skipped.
            if (at >= 1 && at + 2 < length) {
                line[at - 1] = '"';
                line[at + 1] = '"';
                // The appended " z" supplies a separator after the closed group; without one the
                // field would come out empty.
                ASSERT_TRUE(Parse(parser, kFormat, line + " z", values));
                std::string value = line;  // a grouping character at either end goes
                // The opening quote stands at the front only when at is 1. With length 4 the line
                // is a quote, a space, a quote and an x, and the value loses just its first byte.
                if (value.front() == '"') {
                    value.erase(0, 1);
                }
                if (value.back() == '"') {
                    value.pop_back();
                }
                ASSERT_EQ(values, (Values{value, "z"})) << length << " " << at << " grouped";
            }
        }
    }
}

TEST_F(ParserTest, AThousandFieldsEachTakeTheirValue) {
    std::vector<Field> list;
    std::string line;
    Values expected;
    // Fields 0 to 998 each need a ';' after their value. The tail has none, so order 999 must be a
    // rest of line field: a Find there would yield an empty value.
    for (int i = 0; i < 999; ++i) {
        list.push_back(Find(i, ';'));
        line += test::Numbered("v", i) + ";";
        expected.push_back(test::Numbered("v", i));
    }
    list.push_back(Rest(999));
    line += "tail";
    expected.push_back("tail");
    AddFields(fields, list);

    Values values;
    ASSERT_TRUE(Parse(parser, kFormat, line, values));
    EXPECT_EQ(values, expected);
}

// Common log format cut by spaces with '"' grouping the request; the bracketed date holds a
// space, so it becomes two fields.
TEST_F(ParserTest, WebServerAccessLogLinesFromAFixture) {
    // Only field 5 has a grouping character, so the spaces inside the quoted request do not cut
    // it, while the one in the date separates fields 3 and 4.
    AddFields(fields, {Find(0, ' '), Find(1, ' '), Find(2, ' '), Find(3, ' '), Find(4, ' '),
                       Find(5, ' ', '"'), Find(6, ' '), Rest(7)});
    // One entry for each line of the fixture, in file order. The doubled backslashes stand for a
    // real backslash in the log, so that request is plain text and passes the printable test
    // below.
    const std::vector<Values> expected = {
        {"127.0.0.1", "-", "frank", "[10/Oct/2000:13:55:36", "-0700]",
         "GET /apache_pb.gif HTTP/1.0", "200", "2326"},
        {"192.168.2.20", "-", "-", "[28/Jul/2006:10:27:10", "-0300]", "GET /cgi-bin/try/ HTTP/1.0",
         "200", "3395"},
        {"::1", "-", "-", "[02/Mar/2024:08:15:42", "+0000]", "OPTIONS * HTTP/1.0", "200", "-"},
        {"203.0.113.9", "-", "alice", "[02/Mar/2024:08:16:01", "+0100]", "POST /login HTTP/1.1",
         "302", "-"},
        {"198.51.100.4", "-", "-", "[02/Mar/2024:08:16:07", "+0100]", "-", "408", "-"},
        {"198.51.100.4", "-", "-", "[02/Mar/2024:08:16:09", "+0100]",
         "GET /search?q=a+b&lang=en HTTP/1.1", "200", "5120"},
        {"10.1.2.3", "-", "bob", "[02/Mar/2024:23:59:59", "-0500]",
         "GET /files/report%202024.pdf HTTP/1.1", "404", "196"},
        {"192.0.2.77", "-", "-", "[03/Mar/2024:00:00:01", "-0500]",
         "\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xfc\\x03\\x03", "400", "226"},
        {"192.0.2.78", "-", "-", "[03/Mar/2024:00:00:02", "-0500]", "", "400", "0"},
    };
    // The path is built from the source directory given at compile time, so the test does not
    // depend on the directory it is run from.
    const auto fixture =
        std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/monitoring/fixtures/access_common.log";
    std::ifstream in(fixture);
    ASSERT_TRUE(in) << fixture;
    std::string line;
    std::size_t n = 0;
    Values values;
    for (; std::getline(in, line); ++n) {
        // Stops before expected is read out of range if the fixture has more lines; the comparison
        // after the loop catches fewer.
        ASSERT_LT(n, expected.size());
        SCOPED_TRACE(line);
        EXPECT_TRUE(IsPrintableLine(line));
        EXPECT_TRUE(Parse(parser, kFormat, line, values));
        EXPECT_EQ(values, expected[n]);
    }
    EXPECT_EQ(n, expected.size());
}

// Only spaces separate entries, and each entry is then trimmed: "#\t ;" is split into "#\t" and
// ";", and the tab goes with the trimming.
TEST(CommentChars, SplitAtSpacesTrimmedWithoutEmptyEntries) {
    const std::vector<std::pair<std::string, Values>> cases = {
        {"# ;", {"#", ";"}}, {"#  ;", {"#", ";"}},         {"  #   ", {"#"}},
        {"//", {"//"}},      {"# // ;", {"#", "//", ";"}}, {"", {}},
        {"   ", {}},         {"#\t ;", {"#", ";"}},
    };
    for (const auto& [text, expected] : cases) {
        Values list;
        SplitCommentChars(text, list);
        EXPECT_EQ(list, expected) << "'" << text << "'";
    }
    // SplitCommentChars appends to the list, so a caller that wants only the new entries must pass
    // an empty one.
    Values list = {"kept"};
    SplitCommentChars("#", list);
    EXPECT_EQ(list, (Values{"kept", "#"}));
}

TEST(CommentChars, OnlyTheFirstCharacterOfALineIsCompared) {
    // One character of the line is compared with whole entries, so the two-character entry "//"
    // can never match: neither "//never" nor "/x" is a comment. A leading blank counts as the
    // first character, which is why " #not" is none either.
    const CommentRule rule("#  ; //");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"; a comment", true}, {"#", true},   {" #not", false}, {"", false},
        {"//never", false},    {"/x", false}, {"a # b", false},
    };
    for (const auto& [line, comment] : cases) {
        EXPECT_EQ(rule.IsComment(line), comment) << "'" << line << "'";
    }
    EXPECT_FALSE(CommentRule("").IsComment("# x"));
}

}  // namespace
}  // namespace corvane::monitoring
