// The field mapping dialog's rules without widgets or a database: reading and writing the
// mapping, the rows of a monitor's log format, choosing, applying and closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FieldMappingTestSupport.h"
#include "ui/DatabaseTestForm.h"
#include "ui/FieldMappingForm.h"

namespace corvane::ui {
namespace {

using Rows = std::vector<FieldMappingRow>;

// Rows and entries are walked together: an entry is taken only when its number equals the current
// row. A higher number waits for its row, while a lower or unreadable one is never passed. In
// "2:b;1:a;3:c;" row 1 stays empty, row 2 takes b, and row 3 is stuck behind entry 1, so c is
// lost.
TEST(FieldMapping, ReadingTakesEntriesInAscendingOrderAndWritingGivesThemBack) {
    struct Case {
        const char* what;
        std::string map;
        int fields;
        std::vector<std::string> columns;
        std::string written;
    };
    // Writing gives each row an entry, even an empty one, so the result can differ from the input:
    // "2:b;" over three fields becomes "1:;2:b;3:;". An entry counts only when closed by ";", and
    // its number ends at the first ":", so later colons belong to the column.
    const std::vector<Case> cases = {
        {"three fields", "1:a;2:;3:c;", 3, {"a", "", "c"}, "1:a;2:;3:c;"},
        {"only the second", "2:b;", 3, {"", "b", ""}, "1:;2:b;3:;"},
        {"no fields", "1:a;", 0, {}, ""},
        {"nothing stored", "", 2, {"", ""}, "1:;2:;"},
        {"a column with spaces and a colon after the first",
         "1:Log Date;2:x:y;",
         2,
         {"Log Date", "x:y"},
         "1:Log Date;2:x:y;"},
        {"entries beyond the fields are dropped", "1:a;2:b;3:c;", 2, {"a", "b"}, "1:a;2:b;"},
        {"text after the last ; is no entry", "1:a;2:b", 2, {"a", ""}, "1:a;2:;"},
        {"a lower number holds up the rest", "2:b;1:a;3:c;", 3, {"", "b", ""}, "1:;2:b;3:;"},
        {"an entry without : holds up the rest", "1:a;junk;3:c;", 3, {"a", "", ""}, "1:a;2:;3:;"},
        {"an entry without a number holds up the rest", "x:a;2:b;", 2, {"", ""}, "1:;2:;"},
        {"a number of 0 holds up the rest", "0:a;1:b;", 1, {""}, "1:;"},
        {"a number with a sign is no number", "+1:a;", 1, {""}, "1:;"},
        {"a number too large for an int is no number", "99999999999:a;1:b;", 1, {""}, "1:;"},
        {"an empty entry holds up the rest", ";1:a;", 1, {""}, "1:;"},
        {"a higher number waits for its row", "3:c;", 4, {"", "", "c", ""}, "1:;2:;3:c;4:;"},
    };
    for (const Case& c : cases) {
        // Names the case in failures from the inner loop, where the line number alone would not
        // tell which row of the table was used.
        SCOPED_TRACE(c.what);
        const Rows rows = ReadFieldMapping(c.map, c.fields);
        // The indexing below needs both sizes to match. A failure here ends the whole test, so
        // later cases are not tried.
        ASSERT_EQ(rows.size(), c.columns.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].Field, "Field" + std::to_string(i + 1));
            EXPECT_EQ(rows[i].Column, c.columns[i]);
        }
        EXPECT_EQ(WriteFieldMapping(rows), c.written);
    }
}

class FieldMappingFormTest : public ::testing::Test {
  protected:
    test::DialogDatabases db;
};

TEST_F(FieldMappingFormTest, RowsComeFromTheMonitorsFormatAndCloseWritesTheSameMapping) {
    // The second argument decides how many rows the form shows. Loading and reading back the
    // mapping work although no data source can be reached under this name.
    const int monitor = db.AddMonitor(7, 3, "CrvNowhere");
    FieldMappingForm form(db.configuration, db.databases, monitor, {"Events", "1:a;2:;3:c;"});
    form.Load();
    EXPECT_EQ(form.Rows(), (Rows{{"Field1", "a"}, {"Field2", ""}, {"Field3", "c"}}));
    EXPECT_EQ(form.TableName(), "Events");
    EXPECT_EQ(form.Mapping(), (FieldMapping{"Events", "1:a;2:;3:c;"}));

    // A format with no fields: no rows, and closing writes an empty mapping with the table.
    const int bare = db.AddMonitor(8, 0, "CrvNowhere");
    FieldMappingForm empty(db.configuration, db.databases, bare, {"Events", "1:a;"});
    empty.Load();
    EXPECT_TRUE(empty.Rows().empty());
    // The stored entry for field 1 is dropped because no row exists to take it, but the table name
    // is kept.
    EXPECT_EQ(empty.Mapping(), (FieldMapping{"Events", ""}));

    // No monitor at the index: no rows and no table.
    FieldMappingForm none(db.configuration, db.databases, 99, {"Events", "1:a;"});
    none.Load();
    EXPECT_TRUE(none.Rows().empty());
    // Without a monitor the table name is dropped too, unlike the case of a format without fields.
    EXPECT_EQ(none.Mapping(), (FieldMapping{"", ""}));
}

// Apply needs both a selected row and a chosen column, and returns false without changing the rows
// when either is absent.
TEST_F(FieldMappingFormTest, ApplyGivesTheSelectedRowTheChosenColumn) {
    const int monitor = db.AddMonitor(7, 3, "CrvNowhere");
    FieldMappingForm form(db.configuration, db.databases, monitor, {"Events", "1:a;2:;3:c;"});
    form.Load();
    EXPECT_FALSE(form.Apply());  // nothing selected

    // SelectRow counts from 0 while field names and mapping entries count from 1, so index 1 is
    // "Field2".
    form.SelectRow(1);
    EXPECT_EQ(form.LogField(), "Field2");
    EXPECT_EQ(form.DatabaseField(), "");
    EXPECT_FALSE(form.Apply());  // no column

    // Starting the field menu is what makes Choose set a column. Nothing is fetched here, so
    // Choose accepts a name that is not among the menu entries.
    ASSERT_TRUE(form.BeginFields());
    form.Choose("Host");
    EXPECT_EQ(form.DatabaseField(), "Host");
    EXPECT_TRUE(form.Apply());
    // A successful Apply clears both edit fields, so applying again takes a new selection.
    EXPECT_EQ(form.LogField(), "");
    EXPECT_EQ(form.DatabaseField(), "");
    EXPECT_EQ(form.Mapping().Map, "1:a;2:Host;3:c;");

    // Choosing another table leaves the rows' columns as they are.
    form.BeginTables();
    form.Choose("Other");
    EXPECT_EQ(form.Mapping(), (FieldMapping{"Other", "1:a;2:Host;3:c;"}));
}

// ";" and ":" end an entry or a number in the mapping: such a column would be read back as
// another mapping, so it is refused rather than written.
TEST_F(FieldMappingFormTest, AColumnThatWouldBreakTheMappingIsRefused) {
    const int monitor = db.AddMonitor(7, 2, "CrvNowhere");
    FieldMappingForm form(db.configuration, db.databases, monitor, {"Events", "1:a;"});
    form.Load();
    form.SelectRow(1);
    ASSERT_TRUE(form.BeginFields());
    // The loop variable is a std::string because the expected message is joined with + below.
    // Written unchecked into row 2, "x;2:y" would give "1:a;2:x;2:y;", which reads back as column
    // x.
    for (const std::string column : {"x;2:y", "ti:me", ";"}) {
        form.Choose(column);
        EXPECT_EQ(form.DatabaseField(), "");
        EXPECT_EQ(form.StatusText(), "The column name \"" + column +
                                         "\" holds \";\" or \":\", which a field mapping cannot "
                                         "keep; choose another column or rename it in the "
                                         "database.");
        // A refused name never reaches the database field, so there is nothing to apply.
        EXPECT_FALSE(form.Apply());
    }
    EXPECT_EQ(form.Mapping().Map, "1:a;2:;");

    // A table name longer than a monitor keeps would be cut to another table's name.
    form.BeginTables();
    // The limit is 50 characters: 51 leaves the earlier table in place, and exactly 50 is
    // accepted.
    form.Choose(std::string(51, 't'));
    EXPECT_EQ(form.TableName(), "Events");
    form.Choose(std::string(50, 't'));
    EXPECT_EQ(form.TableName(), std::string(50, 't'));

    // A mapping longer than a monitor keeps would lose its last entries.
    ASSERT_TRUE(form.BeginFields());
    form.SelectRow(1);
    // The length that counts is that of the whole mapping: "1:a;" is 4 characters and "2:" with
    // the column and ";" is 253, together 257 against the limit of 250.
    form.Choose(std::string(250, 'c'));
    EXPECT_FALSE(form.Apply());
    EXPECT_EQ(form.StatusText(),
              "The mapping would be longer than the 250 characters a monitor keeps; choose "
              "shorter column names.");
    // The refused mapping is not kept in part; row 2 is still empty.
    EXPECT_EQ(form.Mapping().Map, "1:a;2:;");
}

TEST_F(FieldMappingFormTest, BrowsingFieldsWithoutATableAsksForOne) {
    const int monitor = db.AddMonitor(7, 1, "CrvNowhere");
    FieldMappingForm form(db.configuration, db.databases, monitor, {"", ""});
    form.Load();
    // The missing table is noticed before any fetch, so the false result tells the caller not to
    // go on to FetchFields.
    EXPECT_FALSE(form.BeginFields());
    EXPECT_EQ(form.StatusText(), "Please select a valid table name before trying to browse fields");
    // Listing tables needs no table name, and its waiting text replaces the earlier complaint.
    form.BeginTables();
    EXPECT_EQ(form.StatusText(), "Please wait, getting Table List");
    EXPECT_EQ(form.MenuMode(), FieldMenuMode::Tables);
}

// Steps are numbered from 1 to 5, while the report holds its states from index 0, so its first
// entry is shown as step 1.
TEST(DatabaseTestForm, PicturesFollowTheStepsOfTheReport) {
    DatabaseTestForm form;
    for (int step = 1; step <= 5; ++step) {
        EXPECT_EQ(form.Image(step), TestImageNotDone);
    }
    using runtime::TestStepState;
    // The report stops after two steps, as step 2 failed. Steps without a state, and the numbers 0
    // and 6 outside the range, fall back to the not-done picture instead of reading past the list.
    form.Show({{TestStepState::Succeeded, TestStepState::Failed}, "why"});
    EXPECT_EQ(form.Image(1), TestImageSuccess);
    EXPECT_EQ(form.Image(2), TestImageFailure);
    EXPECT_EQ(form.Image(3), TestImageNotDone);
    EXPECT_EQ(form.Image(0), TestImageNotDone);
    EXPECT_EQ(form.Image(6), TestImageNotDone);
    EXPECT_EQ(form.StatusText(), "why");
}

}  // namespace
}  // namespace corvane::ui
