/*
 * Checks how one log row becomes text in its three forms: list cells, a tab-separated console line
 * and a quoted CSV line. SampleRow builds a fixed message that the row cases use as it is or with
 * a field replaced. The console cases check that control bytes and malformed UTF-8 come out as
 * visible escapes, the CSV cases that quotes are doubled. Expected strings are spelled out in
 * full, so a change of column order, separator or date form fails here.
 */
#include "windows/LogRowFormat.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "windows/LogWindowTestSupport.h"

namespace corvane::windows {
namespace {

// The tests run in the "C" locale: %x is mm/dd/yy, %X is hh:mm:ss, %b the English month.

TLogRow SampleRow() {
    // The priority is facility * 8 + severity: 16 * 8 + 3 = 131, which gives "LocalUse0" and
    // "Error".
    return TLogRow::FromMessage(test::MakeMessage("link down", "10.0.0.5", 16 * 8 + 3, "router7",
                                                  {2024, 3, 5, 14, 7, 9, 0}));
}

TEST(LogRowFormat, RowTakesMessageFieldsAndShortNames) {
    const TLogRow row = SampleRow();
    EXPECT_EQ(row.Peer, "10.0.0.5");
    EXPECT_EQ(row.Message, "link down");
    EXPECT_EQ(row.Hostname, "router7");
    EXPECT_EQ(row.Severity, "Error");
    EXPECT_EQ(row.Facility, "LocalUse0");
    EXPECT_EQ(row.Priority, 131);
}

TEST(LogRowFormat, CellsShowLocaleDateAndTimeAndDecimalPriority) {
    const auto texts = CellTexts(SampleRow());
    const std::array<std::string, 7> expected = {
        "03/05/24 14:07:09", "10.0.0.5", "link down", "router7", "Error", "LocalUse0", "131"};
    EXPECT_EQ(texts, expected);
    // Columns run from 0 to 6; an index past the last one yields empty text.
    EXPECT_EQ(CellText(SampleRow(), 7), "");
}

TEST(LogRowFormat, TimeStampAtExactlyMidnightShowsDateAlone) {
    // Only 00:00:00 drops the time; one second later it is back.
    EXPECT_EQ(FormatTimeStampCell({2023, 12, 31, 0, 0, 0, 0}), "12/31/23");
    EXPECT_EQ(FormatTimeStampCell({2023, 12, 31, 0, 0, 1, 0}), "12/31/23 00:00:01");
}

TEST(LogRowFormat, ConsoleLineIsCaptionAndCellsTabSeparated) {
    EXPECT_EQ(
        ConsoleLine("Logger [Root]", SampleRow()),
        "Logger [Root]\t03/05/24 14:07:09\t10.0.0.5\tlink down\trouter7\tError\tLocalUse0\t131");
}

TEST(LogRowFormat, ConsoleTextShowsEveryByteATerminalCouldActOn) {
    // Well-formed UTF-8 passes unchanged, but c2 9b encodes a control character and is escaped
    // although it is well formed. The length 8 is given for the "nul" text because its embedded
    // zero byte would otherwise end the string.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text, 100% ASCII ~", "plain text, 100% ASCII ~"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x9b csi", "c1 \\xc2\\x9b csi"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VisibleText(c.text), c.shown) << c.shown;
    }
}

// A sender cannot make a row look like two rows or shift its columns.
TEST(LogRowFormat, ConsoleLineOfAForgedMessageStaysOneRowOfEightFields) {
    TLogRow row = SampleRow();
    row.Message = "x\nLogger [Root]\t01/01/24 00:00:01\t10.0.0.1\tFORGED";
    row.Hostname = "h\tost";
    const std::string line = ConsoleLine("Logger [Peer - 10.0.0.5]", row);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Eight fields, the caption and seven cells, need exactly seven real tabs; those inside the
    // message and hostname must have become escapes.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7);
    EXPECT_NE(line.find("x\\nLogger [Root]\\t01/01/24"), std::string::npos);
}

TEST(LogRowFormat, CsvLineQuotesEachValueAndDoublesInnerQuotes) {
    struct Case {
        std::string message;
        std::string quoted;
    };
    // A lone quote becomes four: the enclosing pair and the inner one doubled.
    const std::vector<Case> cases = {
        {"say \"hi\", then go", "\"say \"\"hi\"\", then go\""},
        {"\"", "\"\"\"\""},
        {"\"\",\"forged\"", "\"\"\"\"\",\"\"forged\"\"\""},
        {"no quote, a comma", "\"no quote, a comma\""},
    };
    for (const Case& c : cases) {
        TLogRow row = SampleRow();
        row.Message = c.message;
        std::string out;
        AppendCsvLine(out, row);
        EXPECT_EQ(out, "\"05 Mar 2024 14:07:09\",\"10.0.0.5\"," + c.quoted +
                           ",\"router7\",\"Error\",\"LocalUse0\",\"131\"\r\n")
            << c.message;
    }
}

TEST(LogRowFormat, CsvTimeStampPadsDayHourMinuteSecond) {
    // The 999 milliseconds are dropped and do not round the 5 seconds up.
    EXPECT_EQ(FormatCsvTimeStamp({2024, 11, 1, 3, 4, 5, 999}), "01 Nov 2024 03:04:05");
}

}  // namespace
}  // namespace corvane::windows
