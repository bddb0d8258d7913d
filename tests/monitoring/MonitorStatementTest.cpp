/*
 * Checks how a field map and a five-part template become one INSERT with bound values.
 * ParseFieldMap turns the map text into number and column pairs, and BuildMonitorStatement
 * combines map, template, table name and value count into SQL where the value placeholders have
 * become '?' markers. The values come in only afterwards: BoundText gives the text to bind at one
 * marker, and LoggedText gives the whole statement with the values written in. The parsing and
 * building functions return an error text, which is empty on success.
 */
#include "monitoring/MonitorStatement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::monitoring {
namespace {

using Values = std::vector<std::string>;

// The second part is repeated for each mapped column and the fourth for each value. The comma that
// ends them is the separator, and the last one is dropped: columns A and B first give "A,B," and
// then "A,B) VALUES (".
const StatementLines kLines = {"INSERT INTO %s (", "%s,", ") VALUES (", "'%s',", ")"};

struct MapCase {
    std::string map;
    std::vector<FieldMapEntry> expected;
};

// Only text closed by a semicolon counts, so "1:A;2:B" yields A alone. An empty piece ends the
// parse, while a piece without a colon, such as "1A", is skipped. An empty column name gives {0,
// ""} whatever stands before the colon, which is why "x:;" is no error here.
TEST(FieldMap, EntriesUpToTheLastSemicolonUntilAnEmptyOne) {
    const std::vector<MapCase> cases = {
        {"1:LogDate;2:Host;3:;4:Message;", {{1, "LogDate"}, {2, "Host"}, {0, ""}, {4, "Message"}}},
        {"1:A;2:B", {{1, "A"}}},
        {"1:A", {}},
        {"", {}},
        {"1:A;;2:B;", {{1, "A"}}},
        {";1:A;", {}},
        {"1A;2:B;", {{2, "B"}}},
        {"1: Col:x ;", {{1, " Col:x "}}},
        {"x:;2:B;", {{0, ""}, {2, "B"}}},
        {"+3:C;", {{3, "C"}}},
        {"12:L;", {{12, "L"}}},
    };
    for (const MapCase& c : cases) {
        // The stale entry shows that the result replaces what the vector held, even for an empty
        // map.
        std::vector<FieldMapEntry> entries = {{9, "stale"}};
        EXPECT_EQ(ParseFieldMap(c.map, entries), "") << c.map;
        EXPECT_EQ(entries, c.expected) << c.map;
    }
}

// The number is checked once a column name follows it. A leading or trailing space, a fraction and
// a number too large are refused, although "+3" is accepted above.
TEST(FieldMap, AMappedEntryNeedsAWholeNumberAboveZero) {
    for (const std::string map : {"x:A;", "0:A;", "-1:A;", " 1:A;", "1 :A;", "1.5:A;", ":A;",
                                  "99999999999:A;", "1:A;two:B;"}) {
        std::vector<FieldMapEntry> entries;
        const std::string error = ParseFieldMap(map, entries);
        EXPECT_NE(error, "") << map;
        // An error leaves no partial result: in "1:A;two:B;" the valid first entry is dropped as
        // well.
        EXPECT_TRUE(entries.empty()) << map;
    }
}

// The expected texts in bound stand in marker order, so a field without a marker has no entry
// there.
struct StatementCase {
    std::string name;
    StatementLines lines;
    std::string map;
    Values values;
    std::string sql;
    std::vector<std::string> bound;
    std::string logged;
};

TEST(MonitorStatementBuild, ColumnsAndMarkersFollowTheMapping) {
    // Column and value are left out together when a field is unmapped or beyond the values given,
    // which keeps both lists the same length. In the width case "%-3s" pads A to "A  ", while
    // "%5.2s" cuts "abcdef" to "ab" and then pads it to "   ab"; the padded text is what gets
    // bound.
    const std::vector<StatementCase> cases = {
        {"unmapped field left out",
         kLines,
         "1:A;2:;3:B;",
         {"x", "y", "z"},
         "INSERT INTO T (A,B) VALUES (?,?)",
         {"x", "z"},
         "INSERT INTO T (A,B) VALUES ('x','z')"},
        {"no closing semicolon",
         kLines,
         "1:A;2:B",
         {"x", "y"},
         "INSERT INTO T (A) VALUES (?)",
         {"x"},
         "INSERT INTO T (A) VALUES ('x')"},
        {"field 5 of 3 adds nothing",
         kLines,
         "1:A;5:E;3:C;",
         {"x", "y", "z"},
         "INSERT INTO T (A,C) VALUES (?,?)",
         {"x", "z"},
         "INSERT INTO T (A,C) VALUES ('x','z')"},
        {"all columns empty",
         kLines,
         "1:;2:;",
         {"x", "y"},
         "INSERT INTO T () VALUES ()",
         {},
         "INSERT INTO T () VALUES ()"},
        {"a value with a quote is bound intact and doubled in the log",
         kLines,
         "1:Msg;",
         {"it's"},
         "INSERT INTO T (Msg) VALUES (?)",
         {"it's"},
         "INSERT INTO T (Msg) VALUES ('it''s')"},
        {"a value that looks like SQL stays a value",
         kLines,
         "1:Msg;",
         {"'); DROP TABLE T; --"},
         "INSERT INTO T (Msg) VALUES (?)",
         {"'); DROP TABLE T; --"},
         "INSERT INTO T (Msg) VALUES ('''); DROP TABLE T; --')"},
        {"a bare placeholder in line 5 is bound too",
         {"INSERT INTO %s (", "%s,", ") VALUES (", "%s,", ")"},
         "1:N;",
         {"4'2"},
         "INSERT INTO T (N) VALUES (?)",
         {"4'2"},
         "INSERT INTO T (N) VALUES (4''2)"},
        {"a national literal",
         {"INSERT INTO [%s] (", "[%s],", ") VALUES (", "N'%s',", ")"},
         "1:A;",
         {"é"},
         "INSERT INTO [T] ([A]) VALUES (?)",
         {"é"},
         "INSERT INTO [T] ([A]) VALUES (N'é')"},
        {"literal text around the value is bound with it",
         {"INSERT INTO %s (", "%s,", ") VALUES (", "'<%s>''s',", ")"},
         "1:A;",
         {"v"},
         "INSERT INTO T (A) VALUES (?)",
         {"<v>'s"},
         "INSERT INTO T (A) VALUES ('<v>''s')"},
        {"width, precision and a literal percent",
         {"INSERT INTO %s /*100%%*/ (", "%-3s,", ") VALUES (", "'%5.2s',", ")"},
         "1:A;",
         {"abcdef"},
         "INSERT INTO T /*100%*/ (A  ) VALUES (?)",
         {"   ab"},
         "INSERT INTO T /*100%*/ (A  ) VALUES ('   ab')"},
        {"names from the configuration are text",
         kLines,
         "1:Col;",
         {"v"},
         "INSERT INTO T (Col) VALUES (?)",
         {"v"},
         "INSERT INTO T (Col) VALUES ('v')"},
        {"a value line without placeholder",
         {"INSERT INTO %s (", "%s,", ") VALUES (", "DEFAULT,", ")"},
         "1:A;2:B;",
         {"x", "y"},
         "INSERT INTO T (A,B) VALUES (DEFAULT,DEFAULT)",
         {},
         "INSERT INTO T (A,B) VALUES (DEFAULT,DEFAULT)"},
    };
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorStatement statement;
        // These views point into the strings of the case, which outlive every use of them in this
        // pass of the loop.
        const std::vector<std::string_view> values(c.values.begin(), c.values.end());
        ASSERT_EQ(BuildMonitorStatement(c.lines, "T", c.map, values.size(), statement), "");
        EXPECT_EQ(statement.Sql, c.sql);
        // The counts must agree before the loop, or the comparison below would be between lists of
        // different length.
        ASSERT_EQ(statement.Markers.size(), c.bound.size());
        std::vector<std::string> bound;
        for (std::size_t i = 0; i < statement.Markers.size(); ++i) {
            // A marker is the offset of its '?' in the SQL text.
            EXPECT_EQ(statement.Sql[statement.Markers[i]], '?');
            bound.push_back(statement.BoundText(i, values));
        }
        EXPECT_EQ(bound, c.bound);
        // The log doubles quotes that binding leaves alone: "it's" is bound as it is and logged as
        // 'it''s'. This holds for a bare placeholder too, where 4'2 is logged as 4''2.
        EXPECT_EQ(statement.LoggedText(values), c.logged);
    }
}

// With the same map, three values reach field 3 but two do not, so column C disappears. A
// statement therefore fits only lines with the value count it was built for.
TEST(MonitorStatementBuild, TheStatementDependsOnTheValueCountNotOnTheValues) {
    MonitorStatement three;
    ASSERT_EQ(BuildMonitorStatement(kLines, "T", "1:A;3:C;", 3, three), "");
    EXPECT_EQ(three.Sql, "INSERT INTO T (A,C) VALUES (?,?)");
    // Field counts from zero while the map counts from one, so map number 3 is stored as 2.
    EXPECT_EQ(three.Values[1].Field, 2u);
    MonitorStatement two;
    ASSERT_EQ(BuildMonitorStatement(kLines, "T", "1:A;3:C;", 2, two), "");
    EXPECT_EQ(two.Sql, "INSERT INTO T (A) VALUES (?)");
}

TEST(MonitorStatementBuild, TemplatesAFormatWithOneTextArgumentRejects) {
    // In order: a second placeholder in the head, a type other than text, two placeholders in one
    // value, a quote left open, an argument index other than 0, a width taken from an argument,
    // and a percent sign with nothing after it.
    const std::vector<StatementLines> bad = {
        {"INSERT INTO %s (%s", "%s,", ") VALUES (", "'%s',", ")"},
        {"INSERT INTO %s (", "%d,", ") VALUES (", "'%s',", ")"},
        {"INSERT INTO %s (", "%s,", ") VALUES (", "'%s','%s',", ")"},
        {"INSERT INTO %s (", "%s,", ") VALUES (", "'%s,", ")"},
        {"INSERT INTO %1:s (", "%s,", ") VALUES (", "'%s',", ")"},
        {"INSERT INTO %*s (", "%s,", ") VALUES (", "'%s',", ")"},
        {"INSERT INTO %s (", "%s,", ") VALUES (", "'%s', 5%", ")"},
    };
    for (const StatementLines& lines : bad) {
        MonitorStatement statement;
        EXPECT_NE(BuildMonitorStatement(lines, "T", "1:A;", 1, statement), "")
            << lines.InsertHead << " | " << lines.Column << " | " << lines.Value;
    }
    MonitorStatement statement;
    // An error in the map comes back through the builder too. The same statement object is then
    // built again, and the SQL checked at the end shows that the failed call left nothing behind
    // in it.
    EXPECT_NE(BuildMonitorStatement(kLines, "T", "0:A;", 1, statement), "");
    // Index 0 names the one argument there is, and an upper case S works like the lower case one.
    EXPECT_EQ(BuildMonitorStatement({"INSERT INTO %0:s (", "%S,", ") VALUES (", "'%s',", ")"}, "T",
                                    "1:A;", 1, statement),
              "");
    EXPECT_EQ(statement.Sql, "INSERT INTO T (A) VALUES (?)");
}

// An empty list counts as all empty, but a single space is already a value.
TEST(MonitorStatementBuild, AllValuesEmptyMeansNoRow) {
    using Views = std::vector<std::string_view>;
    EXPECT_TRUE(AllValuesEmpty(Views{}));
    EXPECT_TRUE(AllValuesEmpty(Views{"", ""}));
    EXPECT_FALSE(AllValuesEmpty(Views{"", " "}));
}

}  // namespace
}  // namespace corvane::monitoring
