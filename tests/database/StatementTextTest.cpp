// Statement files, statement templates, connection strings and the stored form of values that
// a database cannot keep as text: no database needed.
#include <gtest/gtest.h>

#include <limits>

#include "database/Odbc.h"
#include "database/RowWriter.h"
#include "database/SqlTemplate.h"
#include "database/Statements.h"
#include "support/TestSupport.h"

namespace corvane::database {
namespace {

// Checks text work that needs no database: reading numbered lines from statement files, turning a
// template and its values into SQL with parameters, and the forms in which odd values and
// connection strings are kept or shown. CompileTemplate handles one set of values; PrepareInserts
// does the same for a batch and also puts values into their stored form. MultiRowInsert starts
// from SQL whose placeholders are already question marks. Several tests run a table of cases, each
// with its own expected text.
TEST(StatementTable, ReadsNineLinesAsTheyStandAndNothingElse) {
    test::TempDir dir;
    std::string twelve;
    // Three lines more than the table keeps, each with blanks at both ends, so trimming or a tenth
    // line would show.
    for (int i = 1; i <= 12; ++i) {
        twelve += test::Numbered("  line ", i) + " \r\n";
    }
    test::WriteFile(dir.File("MYSQL.DB"), twelve);
    test::WriteFile(dir.File("SQLITE.DB"), "one\ntwo\nthree\nfour\nfive");
    StatementTable table;
    table.LoadStatements(dir.Dir());
    EXPECT_EQ(table.Statement(2, 1), "  line 1 ");  // untrimmed, the CR LF gone
    EXPECT_EQ(table.Statement(2, 9), "  line 9 ");
    EXPECT_EQ(table.Statement(3, 5), "five");
    for (int line = 6; line <= 9; ++line) {
        EXPECT_EQ(table.Statement(3, line), "");
    }
    // A missing file, a line out of range, a type above the known ones: empty.
    EXPECT_EQ(table.Statement(0, 1), "");
    EXPECT_EQ(table.Statement(2, 10), "");
    EXPECT_EQ(table.Statement(2, 0), "");
    EXPECT_EQ(table.Statement(5, 1), "");
    EXPECT_EQ(table.Statement(-1, 1), "");
}

TEST(StatementTable, TheShippedFilesFitTheirRoles) {
    StatementTable table;
    table.LoadStatements(CORVANE_SHIPPED_DATA);
    for (int type = 0; type < kDatabaseTypes; ++type) {
        SCOPED_TRACE(StatementFileName(type));
        const std::string& insert = table.Statement(type, 1);
        std::size_t placeholders = 0;
        // Counts placeholders only where quotes stand directly around them, so a bare one or one
        // inside a longer literal leaves the count below seven.
        for (std::size_t at = insert.find("'%s'"); at != std::string::npos;
             at = insert.find("'%s'", at + 1)) {
            ++placeholders;
        }
        EXPECT_EQ(placeholders, 7u) << insert;  // each value between single quotes
        EXPECT_TRUE(table.Statement(type, 3).ends_with(","));
        EXPECT_TRUE(table.Statement(type, 5).ends_with(","));
        for (int line = 7; line <= 9; ++line) {
            EXPECT_NE(table.Statement(type, line).find("SystemLog"), std::string::npos);
        }
    }
}

TEST(SqlTemplate, QuotedPlaceholdersBecomeParametersAndTheRestFollowsItsSource) {
    struct Case {
        const char* format;
        std::vector<TemplateValue> values;
        const char* sql;
        // For each question mark in turn, the index of the value it takes. In the second case it
        // is {2}, because values 0 and 1 are written into the text and only the third is bound.
        std::vector<int> params;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO t VALUES ('%s', '%s')",
         {{"a'b"}, {"c"}},
         "INSERT INTO t VALUES (?, ?)",
         {0, 1}},
        // A bare outside value is bound too; a bare own value (a name, a number) stands.
        {"INSERT INTO %s (%s) VALUES (%s)",
         {{"Tbl", false}, {"Col", false}, {"x); DROP TABLE t; --"}},
         "INSERT INTO Tbl (Col) VALUES (?)",
         {2}},
        // Inside a longer literal the value's quotes are doubled.
        {"SELECT 'host: %s!'", {{"it's"}}, "SELECT 'host: it''s!'", {}},
        {"SELECT '100%%', '%s'", {{"v"}}, "SELECT '100%', ?", {0}},
        // Fewer conversions than values: the rest are not used.
        {"INSERT INTO t VALUES ('%s')", {{"a"}, {"b"}, {"c"}}, "INSERT INTO t VALUES (?)", {0}},
        {"", {{"a"}}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        CompiledStatement out;
        ASSERT_FALSE(CompileTemplate(c.format, c.values, out).has_value());
        EXPECT_EQ(out.Sql, c.sql);
        EXPECT_EQ(out.Params, c.params);
    }
}

TEST(SqlTemplate, AFormatThatDoesNotFitTheValuesIsAnError) {
    const std::vector<TemplateValue> seven(7, TemplateValue{"v"});
    CompiledStatement out;
    // Four ways to fail: eight placeholders for seven values, two conversions that take no text,
    // and a percent sign at the very end. All give the same message with the whole format in it.
    for (const char* format : {"VALUES ('%s', '%s', '%s', '%s', '%s', '%s', '%s', '%s')",
                               "VALUES (%d)", "VALUES ('%s', %", "VALUES (%x)"}) {
        SCOPED_TRACE(format);
        const auto error = CompileTemplate(format, seven, out);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error,
                  std::string("Format '") + format + "' invalid or incompatible with argument");
    }
}

TEST(SqlTemplate, TheLoggedStatementShowsTheValuesWithQuotesDoubled) {
    const std::vector<TemplateValue> values = {{"it's"}, {"x\\'); DROP TABLE t; --"}};
    // Only the quote is doubled; the backslash before it stays single, so x\' becomes x\''.
    EXPECT_EQ(FillForLog("INSERT INTO t VALUES ('%s', '%s')", values),
              "INSERT INTO t VALUES ('it''s', 'x\\''); DROP TABLE t; --')");
}

TEST(SqlTemplate, EachRowOfABatchBindsItsOwnValues) {
    using Rows = std::vector<std::vector<std::string>>;
    // Reading allows any number of placeholders, so a shortage of values is left for
    // PrepareInserts to find row by row. Bit 1 of the mask marks value 1 as coming from outside:
    // standing bare in the first line below it is still bound, while the bare value 2 of the
    // second line goes into the text.
    const auto prepare = [](const char* line, const Rows& rows, BatchInserts& batch) {
        const Result<StatementFormat> format = ReadStatementFormat(
            line, {.Arguments = std::numeric_limits<std::size_t>::max(), .Specifiers = false});
        return format && PrepareInserts(*format, 4, 1U << 1, rows, batch);
    };
    const auto params = [](const InsertRow& row) {
        std::vector<std::string> out;
        for (const Param& param : row.Params) {
            out.emplace_back(param.Value);
        }
        return out;
    };
    // The batch binds values where they lie in its rows: they outlive it.
    BatchInserts batch;
    // Every value a parameter: one text for the batch, each row its own values, a value the
    // type cannot keep bound in its stored form.
    const Rows plain = {{"a", "b", "c"}, {"d", "e", std::string("f\0g", 3)}, {"h", "i", "j"}};
    ASSERT_TRUE(prepare("INSERT INTO t VALUES ('%s', %s, '%s')", plain, batch));
    ASSERT_EQ(batch.Rows.size(), 3U);
    // Texts holds each different statement once, however many rows use it.
    EXPECT_EQ(batch.Texts.size(), 1U);
    for (const InsertRow& row : batch.Rows) {
        EXPECT_EQ(row.Sql, "INSERT INTO t VALUES (?, ?, ?)");
    }
    EXPECT_EQ(params(batch.Rows[0]), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(params(batch.Rows[2]), (std::vector<std::string>{"h", "i", "j"}));
    const std::string nul("f\0g", 3);
    // Type 4 cannot keep a zero byte, so the bound value is the escaped form and not the row's own
    // bytes.
    EXPECT_EQ(params(batch.Rows[1])[2], EscapeForStorage(nul, 4));

    // A value inside a longer literal or an own value standing bare makes the text the row's.
    const Rows spliced = {{"x", "1", "5"}, {"x", "2", "5"}, {"it's", "3", "6"}};
    ASSERT_TRUE(prepare("INSERT INTO t VALUES ('<%s>', '%s', %s)", spliced, batch));
    EXPECT_EQ(batch.Rows[0].Sql, "INSERT INTO t VALUES ('<x>', ?, 5)");
    // Both rows write x and 5 into the text and differ only in the bound value, so they share one
    // statement. The third row's it's and 6 make the second entry in Texts.
    EXPECT_EQ(batch.Rows[1].Sql, batch.Rows[0].Sql);
    EXPECT_EQ(batch.Rows[2].Sql, "INSERT INTO t VALUES ('<it''s>', ?, 6)");
    EXPECT_EQ(params(batch.Rows[1]), std::vector<std::string>{"2"});
    EXPECT_EQ(batch.Texts.size(), 2U);

    // A row with fewer values than the line has conversions spoils the batch.
    const Rows tooFew = {{"a", "b"}, {"c"}};
    // The first row fits; the second has one value for two conversions, and that alone fails the
    // whole call.
    EXPECT_FALSE(prepare("INSERT INTO t VALUES ('%s', '%s')", tooFew, batch));
}

TEST(StoredForm, ValuesADatabaseCannotKeepComeBackByteForByte) {
    struct Case {
        std::string value;
        // Types 3 and 4 escape a zero byte, types 2 and 4 escape bytes that are not valid UTF-8,
        // and all three escape a value that begins with the mark, since it would otherwise be
        // taken for an escaped one when read back.
        bool sqlite, mariadb, postgres;  // escaped for type 3, 2, 4
    };
    const std::vector<Case> cases = {
        {"plain text", false, false, false},
        {"caf\xc3\xa9 \xe2\x82\xac", false, false, false},  // valid UTF-8
        {"C:\\dir\\", false, false, false},
        {std::string("a\0b", 3), true, false, true},
        {"caf\xe9 \xff\xfe", false, true, true},
        {"\xed\xa0\x80 surrogate", false, true, true},
        {"\xc0\xaf overlong", false, true, true},
        {"truncated \xe2\x82", false, true, true},
        {"\xef\xbf\xbd begins with the mark", true, true, true},
        {std::string("\\x00 looks escaped \0", 20), true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(NeedsEscape(3, c.value), c.sqlite);
        EXPECT_EQ(NeedsEscape(2, c.value), c.mariadb);
        EXPECT_EQ(NeedsEscape(4, c.value), c.postgres);
        for (int type : {2, 3, 4}) {
            if (!NeedsEscape(type, c.value)) {
                continue;
            }
            const std::string stored = EscapeForStorage(c.value, type);
            // A value that begins with the mark counts as needing an escape, so the x in front
            // takes that rule out and leaves the question whether the bytes themselves can be
            // stored.
            EXPECT_FALSE(NeedsEscape(type, "x" + stored)) << "type " << type;  // storable
            EXPECT_EQ(stored.find('\0'), std::string::npos);
            EXPECT_EQ(UnescapeStored(stored), c.value) << "type " << type;
        }
        // A value stored as it is comes back as it is.
        if (!c.mariadb) {
            // Holds even for the value that starts with \x00 as plain text: without the mark in
            // front, nothing is decoded.
            EXPECT_EQ(UnescapeStored(c.value), c.value);
        }
    }
}

TEST(ConnectionText, BareNamesBecomeDataSourcesAndPasswordsNeverShow) {
    struct Case {
        const char* source;
        const char* user;
        const char* password;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Corvane", "", "", "DSN=Corvane;"},
        {"Corvane", "bob", "", "DSN=Corvane;UID={bob};"},
        {"Corvane", "", "s;e}cret", "DSN=Corvane;PWD={s;e}}cret};"},
        {"Driver=SQLite3;Database=/tmp/x.db", "", "", "Driver=SQLite3;Database=/tmp/x.db;"},
    };
    for (const Case& c : cases) {
        // A source that already holds key=value pairs is taken as it is and only gets its closing
        // semicolon. User and password go between braces, where a closing brace is doubled:
        // s;e}cret becomes {s;e}}cret}.
        EXPECT_EQ(ConnectionString(c.source, c.user, c.password), c.expected);
    }
    // The semicolon and the doubled brace belong to the password. Stopping at either would leave
    // the rest of it in the masked text.
    EXPECT_EQ(MaskPasswords("DSN=Corvane;UID={bob};PWD={s;e}}cret};"),
              "DSN=Corvane;UID={bob};PWD=***;");
    // Without braces the value ends at the next semicolon, and what follows it stays readable.
    EXPECT_EQ(MaskPasswords("Driver=x;password=hunter2;Port=1"), "Driver=x;password=***;Port=1");
    EXPECT_EQ(MaskPasswords("Corvane"), "Corvane");
}

}  // namespace
}  // namespace corvane::database

namespace corvane::database {
namespace {

TEST(SqlTemplate, AnInsertTakesManyRowsOnlyWhenItsValuesGroupEndsIt) {
    struct Case {
        const char* sql;
        const char* twoRows;  // "" when it cannot
    };
    // The values group has to be the last thing but for a semicolon, which moves behind the added
    // group. Brackets inside the group, as in CAST, are matched, and the word values inside a
    // quoted string does not count as the keyword. A clause after the group or a group left open
    // gives the empty answer.
    const std::vector<Case> cases = {
        {"INSERT INTO t (a, b) VALUES (?, ?)", "INSERT INTO t (a, b) VALUES (?, ?), (?, ?)"},
        {"insert into t values(?, CAST(? AS INTEGER));",
         "insert into t values(?, CAST(? AS INTEGER)), (?, CAST(? AS INTEGER));"},
        {"INSERT INTO t VALUES ('values (x)', ?)",
         "INSERT INTO t VALUES ('values (x)', ?), ('values (x)', ?)"},
        {"INSERT INTO t VALUES (?) ON CONFLICT DO NOTHING", ""},
        {"INSERT INTO t SELECT ? FROM dual", ""},
        {"UPDATE t SET a = ? WHERE b IN (SELECT c FROM d) VALUES", ""},
        {"INSERT INTO t VALUES (?", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MultiRowInsert(c.sql, 2), c.twoRows) << c.sql;
    }
}

}  // namespace
}  // namespace corvane::database
