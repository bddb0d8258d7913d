/*
 * Checks how one log message becomes a row and how that row is rendered as grid cells, a console
 * line and a CSV line. The tests start from the same sample row, so the expected texts can be
 * compared across formats. The grid and console use the locale's date, while CSV has a fixed
 * day-month-year form with quoted values.
 */
#include "ui/LogRowFormat.h"

#include <gtest/gtest.h>

#include "ui/LogWindowTestSupport.h"

namespace corvane::ui {
namespace {

// The tests run in the "C" locale: %x is mm/dd/yy, %X is hh:mm:ss, %b the English month.

TLogRow SampleRow() {
    // The priority packs facility and severity as facility * 8 + severity: 16 * 8 + 3 = 131, which
    // the row splits into LocalUse0 and Error.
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
    // Columns run from 0 to 6, so index 7 is one past the end and yields an empty text.
    EXPECT_EQ(CellText(SampleRow(), 7), "");
}

TEST(LogRowFormat, TimeStampAtExactlyMidnightShowsDateAlone) {
    EXPECT_EQ(FormatTimeStampCell({2023, 12, 31, 0, 0, 0, 0}), "12/31/23");
    EXPECT_EQ(FormatTimeStampCell({2023, 12, 31, 0, 0, 1, 0}), "12/31/23 00:00:01");
}

TEST(LogRowFormat, ConsoleLineIsCaptionAndCellsTabSeparated) {
    EXPECT_EQ(
        ConsoleLine("Logger [Root]", SampleRow()),
        "Logger [Root]\t03/05/24 14:07:09\t10.0.0.5\tlink down\trouter7\tError\tLocalUse0\t131");
}

TEST(LogRowFormat, CsvLineQuotesEachValueAndKeepsInnerQuotes) {
    TLogRow row = SampleRow();
    row.Message = "say \"hi\", then go";
    std::string out;
    AppendCsvLine(out, row);
    EXPECT_EQ(out,
              "\"05 Mar 2024 14:07:09\",\"10.0.0.5\",\"say \"hi\", then go\",\"router7\","
              "\"Error\",\"LocalUse0\",\"131\"\r\n");
}

TEST(LogRowFormat, CsvTimeStampPadsDayHourMinuteSecond) {
    // The trailing 999 leaves no trace in the text.
    EXPECT_EQ(FormatCsvTimeStamp({2024, 11, 1, 3, 4, 5, 999}), "01 Nov 2024 03:04:05");
}

}  // namespace
}  // namespace corvane::ui
