// The field mapping dialog's menus filled from real databases through the runtime's tools, with
// the monitor's stored connection details.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "FieldMappingTestSupport.h"
#include "ui/FieldMappingForm.h"

namespace corvane::ui {
namespace {

using database::test::Backend;

// Compares without regard to case, so a backend that reports "systemlog" still matches
// "SystemLog".
bool Holds(const std::vector<std::string>& names, const std::string& wanted) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        // Sizes are compared first because std::equal takes no end for the second range and would
        // run past a shorter wanted name.
        return name.size() == wanted.size() &&
               std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
                   // The cast matters because std::tolower is undefined for negative values, which
                   // a plain char can hold.
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    });
}

class FieldMappingMenus : public ::testing::TestWithParam<Backend> {
  protected:
    // Skipping in SetUp keeps the test body from running, so an absent backend is reported as
    // skipped with its reason rather than as a failure.
    void SetUp() override {
        std::string why;
        if (!database::test::PrepareBackend(GetParam(), why)) {
            GTEST_SKIP() << GetParam().Name << " is not available here: " << why;
        }
    }
    // googletest builds a new fixture for each test, so monitors added by one test are not seen by
    // the next. As a member it also outlives the forms, which are local to the test bodies.
    test::DialogDatabases db;
};

// Each menu is filled in two steps: Begin sets the waiting text, and Fetch connects, fills the
// entries and clears the text again. Choose then acts on whichever menu was begun last, setting
// the table first and the database column later.
TEST_P(FieldMappingMenus, TablesAndColumnsComeFromTheMonitorsDataSource) {
    const int monitor = db.AddMonitor(5, 2, GetParam().DataSource);
    FieldMappingForm form(db.configuration, db.databases, monitor, {"", "1:MsgText;"});
    form.Load();

    form.BeginTables();
    ASSERT_TRUE(form.FetchTables()) << form.StatusText();
    EXPECT_EQ(form.StatusText(), "");
    EXPECT_EQ(form.MenuMode(), FieldMenuMode::Tables);
    // The search keeps the backend's own spelling of the name for later use. Taking begin and end
    // from separate calls works only because MenuEntries refers to the same list each time.
    const auto table =
        std::find_if(form.MenuEntries().begin(), form.MenuEntries().end(),
                     [](const std::string& name) { return Holds({name}, "SystemLog"); });
    ASSERT_NE(table, form.MenuEntries().end());
    const std::string tableName = *table;  // the menu is refilled below
    form.Choose(tableName);
    EXPECT_EQ(form.TableName(), tableName);

    form.SelectRow(1);
    ASSERT_TRUE(form.BeginFields());
    EXPECT_EQ(form.StatusText(), "Please wait, getting Field List");
    form.FetchFields();
    EXPECT_EQ(form.StatusText(), "");
    EXPECT_EQ(form.MenuMode(), FieldMenuMode::Columns);
    // Only the presence of these columns is required; their order and any further columns do not
    // matter.
    for (const char* column : {"MsgDate", "Peer", "MsgText", "MsgHost", "Severity"}) {
        EXPECT_TRUE(Holds(form.MenuEntries(), column)) << column;
    }
    const auto host =
        std::find_if(form.MenuEntries().begin(), form.MenuEntries().end(),
                     [](const std::string& name) { return Holds({name}, "MsgHost"); });
    ASSERT_NE(host, form.MenuEntries().end());
    form.Choose(*host);
    ASSERT_TRUE(form.Apply());
    // Row index 1 is written as entry 2, and the first row keeps the column it was loaded with.
    // The iterator is read once more here, so Choose and Apply must leave the menu entries alone.
    EXPECT_EQ(form.Mapping(), (FieldMapping{tableName, "1:MsgText;2:" + *host + ";"}));
}

// The details that count are the monitor's stored ones: a monitor without a reachable data
// source shows the connection's error, which stays on the status bar.
TEST_P(FieldMappingMenus, AFailingListShowsTheErrorAndAnEmptyColumnMenu) {
    const int monitor = db.AddMonitor(5, 1, "CrvNowhere");
    // The table name is given up front so that BeginFields gets past its table check and the
    // failure comes from the connection.
    FieldMappingForm form(db.configuration, db.databases, monitor, {"SystemLog", ""});
    form.Load();
    form.BeginTables();
    EXPECT_FALSE(form.FetchTables());
    EXPECT_TRUE(form.StatusText().starts_with("DBConnect Error [")) << form.StatusText();
    // BeginFields needs only a table name, so it succeeds here; the connection error appears at
    // the fetch.
    ASSERT_TRUE(form.BeginFields());
    form.FetchFields();
    EXPECT_TRUE(form.StatusText().starts_with("DBConnect Error [")) << form.StatusText();
    EXPECT_TRUE(form.MenuEntries().empty());

    // Once the monitor is stored with the data source, the same form lists its tables.
    core::TMonitorRecord record = *db.configuration.Monitor(monitor);
    record.DBODBCDSN.Set(GetParam().DataSource);
    // The record above is a copy, so the new data source counts only once it is stored. The form
    // must therefore look the details up at each fetch instead of keeping those from its
    // construction.
    ASSERT_TRUE(db.configuration.Set(monitor, record));
    form.BeginTables();
    EXPECT_TRUE(form.FetchTables()) << form.StatusText();
    EXPECT_TRUE(Holds(form.MenuEntries(), "SystemLog"));
}

// Runs each test of the fixture once per backend. The backend's name becomes part of the test
// name, so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, FieldMappingMenus,
                         ::testing::ValuesIn(database::test::Backends()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A real column whose name holds ";" or ":" is listed but cannot be chosen.
TEST(FieldMappingMenusSqlite, AColumnNameWithASeparatorIsListedButRefused) {
    // This relies on SQLite being the first backend in the list. Unlike the fixture, the test
    // fails rather than skips when preparation fails.
    const Backend& sqlite = database::test::Backends()[0];
    std::string why;
    ASSERT_TRUE(database::test::PrepareBackend(sqlite, why)) << why;
    // A run that stopped at an assertion never reaches the final DROP, and the leftover table
    // would make the CREATE below fail.
    database::test::RunSql(sqlite, "DROP TABLE IF EXISTS Odd");
    // RunSql reports success as an empty string, so a failure prints the error text.
    ASSERT_EQ(
        database::test::RunSql(sqlite, "CREATE TABLE Odd (\"a;b\" TEXT, \"c:d\" TEXT, ok TEXT)"),
        "");
    test::DialogDatabases db;
    const int monitor = db.AddMonitor(5, 1, sqlite.DataSource);
    FieldMappingForm form(db.configuration, db.databases, monitor, {"Odd", ""});
    form.Load();
    form.SelectRow(0);
    ASSERT_TRUE(form.BeginFields());
    form.FetchFields();
    EXPECT_EQ(form.MenuEntries(), (std::vector<std::string>{"a;b", "c:d", "ok"}));
    form.Choose("a;b");
    EXPECT_EQ(form.DatabaseField(), "");
    EXPECT_TRUE(form.StatusText().starts_with("The column name \"a;b\" holds"))
        << form.StatusText();
    form.Choose("c:d");
    EXPECT_EQ(form.DatabaseField(), "");
    form.Choose("ok");
    // The two refusals leave the row selected, so a valid choice afterwards can be applied without
    // selecting again.
    ASSERT_TRUE(form.Apply());
    EXPECT_EQ(form.Mapping(), (FieldMapping{"Odd", "1:ok;"}));
    database::test::RunSql(sqlite, "DROP TABLE Odd");
}

}  // namespace
}  // namespace corvane::ui
