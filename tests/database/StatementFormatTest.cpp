// The one statement compiler under the two policies its callers use: "Send to Database" takes
// plain %s for each of its values, a monitor's insert one text argument with specifiers.
#include <gtest/gtest.h>

#include "database/SqlTemplate.h"

namespace corvane::database {
namespace {

// Reads each line twice, once under each caller's options, and compares the error texts, where an
// empty one means that the line was accepted. The same line can pass for one caller and fail for
// the other, so a change to the reader has to be weighed against both columns.
TEST(StatementFormat, EachCallersPolicyTakesItsOwnLines) {
    const StatementFormatOptions message{.Arguments = 7, .Specifiers = false};
    const StatementFormatOptions monitor{.Arguments = 1, .Specifiers = true};
    struct Case {
        const char* Line;
        const char* MessageError;  // "" when the line reads
        const char* MonitorError;
    };
    // The limits differ in number as well as in kind: eight plain placeholders are one too many
    // for the seven message values, while the monitor already stops at the second.
    const std::vector<Case> cases = {
        {"VALUES ('%s')", "", ""},
        {"100%% of '%S'", "", ""},
        {"('%s', '%s')", "", "a second placeholder has no argument"},
        {"'%-20.5s'", "the specifier '%-' takes no text", ""},
        {"%0:s", "the specifier '%0' takes no text", ""},
        {"%1:s", "the specifier '%1' takes no text", "argument index 1 does not exist"},
        {"%*s", "the specifier '%*' takes no text", "'*' takes a number, the argument is text"},
        {"%d", "the specifier '%d' takes no text", "the specifier '%d' takes no text"},
        {"ends in %", "the placeholder is incomplete", "the placeholder is incomplete"},
        {"%s%s%s%s%s%s%s%s", "a placeholder has no argument",
         "a second placeholder has no argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        const Result<StatementFormat> forMessage = ReadStatementFormat(c.Line, message);
        EXPECT_EQ(forMessage.Message(), c.MessageError);
        const Result<StatementFormat> forMonitor = ReadStatementFormat(c.Line, monitor);
        EXPECT_EQ(forMonitor.Message(), c.MonitorError);
    }
    // Texts holds the pieces around the placeholders, one more than there are Conversions, with %%
    // already turned into a single percent sign. The specifier goes into the conversion's fields
    // and leaves nothing in the text.
    const Result<StatementFormat> read = ReadStatementFormat("a%%b '%-20.5s' c", monitor);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Texts, (std::vector<std::string>{"a%b '", "' c"}));
    ASSERT_EQ(read->Conversions.size(), 1u);
    EXPECT_EQ(read->Conversions[0].Width, 20);
    EXPECT_EQ(read->Conversions[0].Precision, 5);
    EXPECT_TRUE(read->Conversions[0].LeftAlign);
}

}  // namespace
}  // namespace corvane::database
