// The log formats editor's model over real record lists, real record files and real sample
// files (and FIFOs, directories, devices) in a temporary directory.
#include "ui/LogFormatsForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "core/Records.h"
#include "runtime/LogLinePreview.h"
#include "runtime/RecordsConfiguration.h"
#include "support/DiagnosticsFixture.h"
#include "support/ScriptedInteraction.h"
#include "support/TestSupport.h"

using namespace corvane;
using corvane::ui::LogFieldPanels;
using corvane::ui::LogFormatsForm;
using corvane::ui::PickSampleLine;

namespace {

// An editor over lists, record files and diagnostics of its own.
class Editor {
  public:
    // The body runs after the members declared below are built, so Create can use the
    // configuration, the preview and the interaction. A form built by hand needs the same call.
    Editor() { form.Create(); }

    // Fills the format edit area as a user types and applies it.
    void ApplyFormat(const std::string& name, const std::string& description,
                     const std::string& comment = "") {
        // The setters only fill the edit area. ApplyFormat then writes to the loaded format, or
        // adds a new one when none is loaded.
        form.SetFormatName(name);
        form.SetFormatDescription(description);
        form.SetFormatComment(comment);
        form.ApplyFormat();
    }
    // Adds a format and loads it, as a user must before adding fields.
    void AddAndLoadFormat(const std::string& name, const std::string& comment = "") {
        // Unloads the current format. Otherwise the apply would rename that one instead of adding
        // another.
        form.ClearFormat();
        ApplyFormat(name, name + " lines", comment);
        ASSERT_EQ(form.StatusText(), "");
        // An apply leaves no format loaded, not even the one just added, so it has to be looked up
        // and clicked before fields can go into it.
        LoadFormat(name);
    }
    void LoadFormat(const std::string& name) {
        for (const ui::LogFormatRow& row : form.FormatRows()) {
            if (row.Name == name) {
                // A click takes the position of the record in its list, which need not be the
                // index of the row shown.
                form.ClickFormatRow(row.Position);
                return;
            }
        }
        // Reached only when no row has the name. FAIL returns from the function without a value,
        // so this helper has to stay void.
        FAIL() << "no format " << name;
    }
    void AddField(int type, const std::string& size = "", const std::string& character = "",
                  const std::string& group = "") {
        // Clearing unloads a clicked field, so the apply adds a new one. It has to come before the
        // type is chosen, because it also sets the type back to fixed size.
        form.ClearField();
        form.ChooseFieldType(type);
        // An empty size is accepted here, which lets the types that need no size use the default
        // argument. A missing size is noticed only on apply.
        ASSERT_TRUE(form.SetFieldSize(size));
        form.SetCharacter(character);
        form.SetGroupChar(group);
        form.ApplyField();
        ASSERT_EQ(form.StatusText(), "");
    }
    std::vector<int> FieldOrders() const {
        std::vector<int> orders;
        for (const ui::LogFieldRow& row : form.FieldRows()) {
            orders.push_back(row.FieldOrder);
        }
        return orders;
    }
    std::vector<std::string> SampleColumn() const {
        std::vector<std::string> samples;
        for (const ui::LogFieldRow& row : form.FieldRows()) {
            // The value is worked out from the current sample line and the fields, so the column
            // changes when either of them does.
            samples.push_back(form.SampleOf(row));
        }
        return samples;
    }
    std::vector<std::int32_t> FormatNumbers() const {
        std::vector<std::int32_t> numbers;
        for (const ui::LogFormatRow& row : form.FormatRows()) {
            numbers.push_back(row.FormatNumber);
        }
        return numbers;
    }

    // The order of declaration matters: the directory comes before what writes into it, and the
    // form comes last because it is given the configuration, the preview and the interaction.
    test::TempDir dir;
    test::DiagnosticsFixture diagnostics{dir.Dir()};
    core::SharedRecords records;
    runtime::LocalRecordsConfiguration configuration{records, dir.Dir(), diagnostics.diagnostics};
    // The preview is given the same field list that the configuration changes, so a field that was
    // just applied takes part in the next preview without being copied over.
    runtime::LocalLogLinePreview preview{records.LogFields, diagnostics.diagnostics};
    test::ScriptedInteraction interaction;
    LogFormatsForm form{configuration, preview, interaction};
};

// Inheriting from Editor lets a test call the helpers directly, while the table test below can
// still make separate editors of the same kind.
class LogFormatsFormTest : public ::testing::Test, public Editor {};

TEST_F(LogFormatsFormTest, EachValidationTextHasItsCondition) {
    struct Case {
        const char* name;
        // Works on the editor passed in and not on the fixture, so that a case starts with no
        // formats and no status.
        std::function<void(Editor&)> act;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"blank name", [](Editor& t) { t.ApplyFormat("   ", "desc"); },
         "Please enter a Format Name"},
        {"name of another format",
         [](Editor& t) {
             t.ApplyFormat("web", "desc");
             t.ApplyFormat("web", "other");
         },
         "Format Name already exists, please enter a different name."},
        {"blank description", [](Editor& t) { t.ApplyFormat("web", " \t "); },
         "Please enter a Format Description"},
        {"field without a format",
         [](Editor& t) {
             // Rest of line needs no further setting, so the missing format is the one thing that
             // can stop this apply.
             t.form.ChooseFieldType(core::FieldRestOfLine);
             t.form.ApplyField();
         },
         "Please select a Format to add the Field to"},
        {"fixed size without a size",
         [](Editor& t) {
             t.AddAndLoadFormat("web");
             t.form.ChooseFieldType(core::FieldFixedSize);
             t.form.ApplyField();
         },
         "Please enter a Field Size"},
        {"find character without a character",
         [](Editor& t) {
             t.AddAndLoadFormat("web");
             t.form.ChooseFieldType(core::FieldFindCharacter);
             // A group character does not stand in for the character to find, so the apply is
             // still refused.
             t.form.SetGroupChar("\"");
             t.form.ApplyField();
         },
         "Please enter a Character"},
        {"no field type",
         [](Editor& t) {
             t.AddAndLoadFormat("web");
             t.form.ChooseFieldType(LogFormatsForm::kNoType);
             t.form.ApplyField();
         },
         "Please select a Field Type"},
        {"rest of line needs nothing",
         [](Editor& t) {
             t.AddAndLoadFormat("web");
             t.form.ChooseFieldType(core::FieldRestOfLine);
             t.form.ApplyField();
         },
         ""},
        {"format row gone",
         [](Editor& t) {
             t.ApplyFormat("web", "desc");
             const int position = t.form.FormatRows().at(0).Position;
             // The record is deleted through the configuration, so the form does not hear of it
             // and its row still stands. The click then meets a row without a record.
             ASSERT_TRUE(t.configuration.Delete(runtime::RecordListKind::LogFormats, position));
             t.form.ClickFormatRow(position);
         },
         "Unable to extract Format data"},
        {"field row gone",
         [](Editor& t) {
             t.AddAndLoadFormat("web");
             t.AddField(core::FieldRestOfLine);
             const int position = t.form.FieldRows().at(0).Position;
             // The same for a field: the record goes while the form still shows its row.
             ASSERT_TRUE(t.configuration.Delete(runtime::RecordListKind::LogFields, position));
             t.form.ClickFieldRow(position);
         },
         "Unable to extract Field data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor per case keeps the name "web", which many cases use, from being refused as
        // a duplicate.
        Editor editor;
        c.act(editor);
        EXPECT_EQ(editor.form.StatusText(), c.status);
    }
}

TEST_F(LogFormatsFormTest, NewFormatsNumberOnFromTheHighest) {
    // With no formats the numbering starts at 0.
    EXPECT_EQ(form.NextFormatNumber(), 0);
    ApplyFormat("a", "first");
    EXPECT_EQ(FormatNumbers(), (std::vector<std::int32_t>{0}));
    ApplyFormat("b", "second");
    ApplyFormat("c", "third");
    EXPECT_EQ(FormatNumbers(), (std::vector<std::int32_t>{0, 1, 2}));

    // No keeps it; Yes deletes it.
    LoadFormat("b");
    // No answer is queued, and the question then counts as No, so the format stays.
    form.DeleteFormat();
    EXPECT_EQ(FormatNumbers(), (std::vector<std::int32_t>{0, 1, 2}));
    interaction.QueueYesNo(true);
    form.DeleteFormat();
    EXPECT_EQ(FormatNumbers(), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(interaction.Asked(),
              (std::vector<std::string>{"YesNo Are you Sure you wish to delete this Log Format?",
                                        "YesNo Are you Sure you wish to delete this Log Format?"}));
    EXPECT_EQ(form.SelectedFormat(), -1);
    EXPECT_EQ(form.FormatNumberText(), "");

    // The number and the place are chosen separately. The highest number left is 2, so the new
    // format gets 3 and the freed 1 is not used again, but the record fills the gap left by b.
    // That is why 3 appears between 0 and 2.
    ApplyFormat("d", "fourth");
    EXPECT_EQ(FormatNumbers(), (std::vector<std::int32_t>{0, 3, 2}));
}

TEST_F(LogFormatsFormTest, DeletingAFormatTakesItsFields) {
    AddAndLoadFormat("a");
    AddField(core::FieldRestOfLine);
    AddAndLoadFormat("b");
    AddField(core::FieldFixedSize, "4");
    // Format b is still loaded from the step before, so a has to be loaded again to be the one
    // deleted.
    LoadFormat("a");
    interaction.QueueYesNo(true);
    form.DeleteFormat();
    // Read from the configuration, because the form shows only the fields of the loaded format and
    // nothing is loaded after the delete.
    auto fields = configuration.LogFields();
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 1u);
    // Format a was number 0 and b number 1, so the field that is left is the one of b.
    EXPECT_EQ(fields->at(0).Record.FormatNumber.Get(), 1);
    EXPECT_TRUE(form.FieldRows().empty());
}

TEST_F(LogFormatsFormTest, FieldOrderIsTheRowCountAndDeletingLeavesAGap) {
    AddAndLoadFormat("web");
    AddField(core::FieldFindCharacter, "", " ");
    AddField(core::FieldFindCharacter, "", " ");
    AddField(core::FieldRestOfLine);
    EXPECT_EQ(FieldOrders(), (std::vector<int>{0, 1, 2}));

    form.ClickFieldRow(form.FieldRows().at(1).Position);
    interaction.QueueYesNo(true);
    form.DeleteField();
    EXPECT_EQ(interaction.Asked(),
              (std::vector<std::string>{"YesNo Are you Sure you wish to delete this Field?"}));
    EXPECT_EQ(FieldOrders(), (std::vector<int>{0, 2}));

    // Two rows are left, so the new field gets order 2, which the last field already has. An order
    // is therefore not a unique key; the position of the record is.
    AddField(core::FieldRestOfLine);
    EXPECT_EQ(FieldOrders(), (std::vector<int>{0, 2, 2}));
}

TEST_F(LogFormatsFormTest, EditingAFieldKeepsItsOrderAndStoresEverySetting) {
    AddAndLoadFormat("web");
    AddField(core::FieldFixedSize, "8");
    AddField(core::FieldFixedSize, "1");
    form.ClickFieldRow(form.FieldRows().at(0).Position);
    EXPECT_EQ(form.FieldSize(), "8");
    // The size is deliberately not cleared. Changing the type leaves the other settings alone, so
    // the stored field still has size 8 although it now looks for a character.
    form.ChooseFieldType(core::FieldFindCharacter);
    form.SetCharacter("|");
    form.SetGroupChar("\"");
    form.ApplyField();
    auto stored = configuration.LogField(form.FieldRows().at(0).Position);
    ASSERT_TRUE(stored);
    // An edit keeps order 0. Taking the row count, as for a new field, would have given 2 and
    // moved the field to the end.
    EXPECT_EQ(stored->FieldOrder.Get(), 0);
    EXPECT_EQ(stored->FieldType, core::FieldFindCharacter);
    EXPECT_EQ(stored->FieldSize.Get(), 8);
    EXPECT_EQ(stored->Character, '|');
    EXPECT_EQ(stored->GroupChar, '"');
    // The edit area is cleared after an apply.
    EXPECT_EQ(form.SelectedField(), -1);
    // Clearing goes back to fixed size and not to kNoType, so a field applied straight afterwards
    // would ask for a size.
    EXPECT_EQ(form.FieldType(), core::FieldFixedSize);
    EXPECT_EQ(form.Character(), "");
}

TEST_F(LogFormatsFormTest, FieldRowsShowTypeAndDetails) {
    AddAndLoadFormat("web");
    AddField(core::FieldFixedSize, "8");
    AddField(core::FieldFindCharacter, "", " ");
    AddField(core::FieldFindCharacter, "", ",", "\"");
    AddField(core::FieldRestOfLine, "", "", "\"");
    std::vector<std::pair<std::string, std::string>> shown;
    for (const ui::LogFieldRow& row : form.FieldRows()) {
        shown.emplace_back(row.Type, row.Details);
    }
    // The details show the size or the character in quotes. The group character set on the last
    // two fields does not appear, so two fields that differ only in it look alike.
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"Fixed Size", "8"},
                                                                       {"Find Character", "\" \""},
                                                                       {"Find Character", "\",\""},
                                                                       {"Rest of Line", ""}}));
}

TEST_F(LogFormatsFormTest, NamesAreUniqueWithExactCase) {
    ApplyFormat("web", "first");
    // Renaming a format to the name it has is accepted.
    LoadFormat("web");
    // The name in the edit area is still "web". The check for duplicates has to leave out the
    // loaded format, or no format could be changed without renaming it.
    form.SetFormatDescription("changed");
    form.ApplyFormat();
    EXPECT_EQ(form.StatusText(), "");
    // A second format of that name is refused, one differing in case is not.
    ApplyFormat("web", "second");
    EXPECT_EQ(form.StatusText(), "Format Name already exists, please enter a different name.");
    ApplyFormat("Web", "second");
    EXPECT_EQ(form.StatusText(), "");
    // The refused apply used up no number: "Web" gets 1, right after 0.
    EXPECT_EQ(FormatNumbers(), (std::vector<std::int32_t>{0, 1}));
    auto first = configuration.LogFormat(form.FormatRows().at(0).Position);
    ASSERT_TRUE(first);
    // The refused apply must not have written its description "second" into the first format.
    EXPECT_EQ(first->Description.Get(), "changed");
}

TEST_F(LogFormatsFormTest, CommentCharactersAreStoredCutToThirty) {
    const std::string comment = "# ; ! % & / - = + * ~ ^ ` ' @ $";  // 31 characters
    ASSERT_GT(comment.size(), 30u);
    ApplyFormat("web", "desc", comment);
    auto stored = configuration.LogFormat(form.FormatRows().at(0).Position);
    ASSERT_TRUE(stored);
    // The 31 characters are 16 signs and 15 spaces. The cut at 30 drops the final $ and leaves the
    // space before it, so the stored text is not trimmed at the end.
    EXPECT_EQ(stored->CommentChars.Get(), comment.substr(0, 30));
    // The edit itself takes up to 250.
    form.SetFormatComment(std::string(300, '#'));
    EXPECT_EQ(form.FormatComment().size(), 250u);
}

TEST_F(LogFormatsFormTest, TheFieldTypeChoosesThePanels) {
    struct Case {
        int type;
        LogFieldPanels panels;
    };
    // Fixed size has one panel to itself. Find character and rest of line share a panel, and find
    // character has one more.
    for (const Case& c : {Case{core::FieldFixedSize, {true, false, false}},
                          Case{core::FieldFindCharacter, {false, true, true}},
                          Case{core::FieldRestOfLine, {false, true, false}}}) {
        // The panels follow the chosen type alone: no format is loaded here.
        form.ChooseFieldType(c.type);
        const LogFieldPanels panels = form.Panels();
        EXPECT_EQ(panels.Size, c.panels.Size) << c.type;
        EXPECT_EQ(panels.Character, c.panels.Character) << c.type;
        EXPECT_EQ(panels.Separator, c.panels.Separator) << c.type;
    }
}

TEST_F(LogFormatsFormTest, OnlyDigitsGoIntoTheSizeAndTheOrdShowsTheCode) {
    for (const char32_t key : {U'0', U'5', U'9'}) {
        EXPECT_TRUE(LogFormatsForm::SizeAcceptsKey(key));
    }
    // Backspace and delete are refused like letters. The last key is the Arabic-Indic digit one: a
    // digit in Unicode, but not one of 0 to 9.
    for (const char32_t key : {U'\b', U'a', U'-', U' ', U'\x7f', U'\u0661'}) {
        EXPECT_FALSE(LogFormatsForm::SizeAcceptsKey(key)) << static_cast<unsigned>(key);
    }
    EXPECT_TRUE(form.SetFieldSize("120"));
    EXPECT_FALSE(form.SetFieldSize("12a"));
    // A refused text changes nothing: the size stays 120 and does not become the 12 that starts
    // "12a".
    EXPECT_EQ(form.FieldSize(), "120");

    form.SetCharacter(" ");
    EXPECT_EQ(form.OrdText(), "32");
    // The byte 0xE9 is 14 * 16 + 9 = 233. It has to be read as unsigned, since a signed char would
    // show -23.
    form.SetCharacter("\xe9");
    EXPECT_EQ(form.OrdText(), "233");
    // An empty separator leaves the code shown; clearing the area empties it.
    form.SetCharacter("");
    EXPECT_EQ(form.OrdText(), "233");
    form.ClearField();
    EXPECT_EQ(form.OrdText(), "");
}

TEST_F(LogFormatsFormTest, TheSampleIsTheFirstLineThatIsNotAComment) {
    const std::string file = dir.File("sample.log");
    // Two comment lines come first, then a line with blanks at both ends. The carriage return is
    // dropped with the line end, but the blanks stay in the sample.
    test::WriteFile(file, "# header\r\n;another\r\n  10.0.0.1 - |disk full on c| 42 7  \r\nnext\n");
    // The space between # and ; does not turn a line that begins with blanks into a comment, so
    // the third line is still picked.
    AddAndLoadFormat("web", "# ;");
    AddField(core::FieldFindCharacter, "", " ");
    AddField(core::FieldFindCharacter, "", " ");
    form.SetLogFile(file);
    EXPECT_EQ(form.Sample(), "  10.0.0.1 - |disk full on c| 42 7  ");
    EXPECT_EQ(form.StatusText(), "");
    // Trimmed before the preview, so the first field is not empty.
    EXPECT_EQ(SampleColumn(), (std::vector<std::string>{"10.0.0.1", "-"}));

    // Fields added, edited and deleted show at once.
    AddField(core::FieldFindCharacter, "", " ", "|");
    AddField(core::FieldRestOfLine);
    // The third field is grouped by |, so the spaces inside the bars do not end it and the bars
    // themselves are left out. The last field gets what remains, "42 7".
    EXPECT_EQ(SampleColumn(),
              (std::vector<std::string>{"10.0.0.1", "-", "disk full on c", "42 7"}));
    form.ClickFieldRow(form.FieldRows().at(1).Position);
    interaction.QueueYesNo(true);
    form.DeleteField();
    // The gap keeps its place: the field after it now takes what the deleted one took.
    EXPECT_EQ(FieldOrders(), (std::vector<int>{0, 2, 3}));
    // Fields take their text one after another, so the grouped field now gets "-" and the rest of
    // line gets the bars as ordinary text.
    EXPECT_EQ(SampleColumn(), (std::vector<std::string>{"10.0.0.1", "-", "|disk full on c| 42 7"}));

    // The comment characters being edited pick the sample again.
    form.SetFormatComment(";");
    // With ; alone the first line is no longer a comment and becomes the sample, without the file
    // being chosen again.
    EXPECT_EQ(form.Sample(), "# header");
    form.SetFormatComment("# ;");
    EXPECT_EQ(form.Sample(), "  10.0.0.1 - |disk full on c| 42 7  ");
}

TEST_F(LogFormatsFormTest, AFileOfCommentsOnlyKeepsTheSample) {
    test::WriteFile(dir.File("good.log"), "a b\n");
    test::WriteFile(dir.File("comments.log"), "# one\n# two\n");
    AddAndLoadFormat("web", "#");
    form.SetLogFile(dir.File("good.log"));
    EXPECT_EQ(form.Sample(), "a b");
    form.SetLogFile(dir.File("comments.log"));
    // The earlier sample stays so that the fields still have something to show; the status
    // explains why the new file gave none.
    EXPECT_EQ(form.Sample(), "a b");
    EXPECT_EQ(form.StatusText(), dir.File("comments.log") + " holds no line that is not a comment");
}

TEST_F(LogFormatsFormTest, HostileSampleFilesAreReadBoundedAndNeverWaitedOn) {
    const std::string big = dir.File("big.log");
    {
        // 2 GiB without a line end: a sparse file, so the test stays small on disk.
        test::WriteFile(big, "abc");
        // The added length reads as zero bytes and takes no disk space. The LL makes the product
        // 64 bits wide, as 2147483648 is one more than a 32-bit int can hold.
        ASSERT_EQ(::truncate(big.c_str(), 2LL * 1024 * 1024 * 1024), 0);
    }
    // The length 6 is given because the text holds a zero byte, at which a string built from the
    // bare literal would end.
    test::WriteFile(dir.File("binary.dat"), std::string("\x01\x02\xff\x00z\n", 6));
    // A plain open for reading waits until someone opens the other end. Nobody does here, so a
    // reader that did not guard against this would hang the test.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    // The link leads to a device that never ends, so the kind of file has to be checked behind the
    // link and not on the link itself.
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero.log").c_str()), 0);

    struct Case {
        std::string path;
        std::optional<std::string> line;
        std::string message;
    };
    // The big file gives a line of exactly this size: the 3 letters and limit - 3 zero bytes.
    // Those zeros are also outside 32 to 126, but the message about the cut is the one shown.
    const std::size_t limit = LogFormatsForm::kSampleReadBytes;
    const std::vector<Case> cases = {
        {big, "abc" + std::string(limit - 3, '\0'),
         "Only the first 65536 bytes of " + big + " are read: the sample line is cut there"},
        {dir.File("binary.dat"), std::string("\x01\x02\xff\x00z", 5),
         "The sample line holds bytes outside 32 to 126: a monitor skips such a line"},
        {dir.File("fifo"), std::nullopt,
         dir.File("fifo") + " is not a regular file: a sample line is read from a log file only"},
        {dir.File("folder"), std::nullopt,
         dir.File("folder") + " is not a regular file: a sample line is read from a log file only"},
        {dir.File("zero.log"), std::nullopt,
         dir.File("zero.log") +
             " is not a regular file: a sample line is read from a log file only"},
        {dir.File("missing.log"), std::nullopt,
         "Unable to open " + dir.File("missing.log") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // With no comment characters given, no line can be skipped as a comment.
        const ui::SamplePick pick = PickSampleLine(c.path, "", limit);
        EXPECT_EQ(pick.Line, c.line);
        EXPECT_EQ(pick.Message, c.message);
    }

    // In the form: the status bar says so, and unprintable bytes show visibly.
    form.SetLogFile(dir.File("binary.dat"));
    // The display differs from the sample itself: control bytes appear as \x and two digits, while
    // 0xff is shown as the character with code 255, which is two bytes in UTF-8.
    EXPECT_EQ(form.SampleDisplay(), "\\x01\\x02\xc3\xbf\\x00z");
    form.SetLogFile(dir.File("fifo"));
    // The refused FIFO leaves the raw five bytes of the file before it.
    EXPECT_EQ(form.Sample(), std::string("\x01\x02\xff\x00z", 5));
    // Index 2 is the FIFO entry of the table above, so this depends on the order of the cases.
    EXPECT_EQ(form.StatusText(), cases[2].message);
}

TEST_F(LogFormatsFormTest, BrowseOffersTheLogFileFilters) {
    test::WriteFile(dir.File("chosen.log"), "x\n");
    // The test does not create this file. The name is kept whether or not it can be read, and the
    // first dialog starts from it.
    form.SetLogFile("/var/log/first.log");
    interaction.QueueAnswer(dir.File("chosen.log"));
    form.Browse();
    // An empty answer stands for a cancelled dialog: the file and sample chosen before stay, and
    // the second question shows that it started from them.
    interaction.QueueAnswer(std::nullopt);
    form.Browse();
    EXPECT_EQ(form.LogFile(), dir.File("chosen.log"));
    EXPECT_EQ(form.Sample(), "x");
    EXPECT_EQ(interaction.Asked(),
              (std::vector<std::string>{
                  "OpenFileDialog Open|Log Files|*.log|Text Files|*.txt|All Files|*.*|"
                  "/var/log/first.log",
                  "OpenFileDialog Open|Log Files|*.log|Text Files|*.txt|All Files|*.*|" +
                      dir.File("chosen.log")}));
}

TEST_F(LogFormatsFormTest, CloseWritesBothFilesAndAFailureIsShown) {
    AddAndLoadFormat("web");
    AddField(core::FieldRestOfLine);
    EXPECT_TRUE(form.Close());
    // The files are read back into new lists, so what is checked below was really written and is
    // not left over in memory.
    core::SharedRecords loaded;
    core::LoadLogFormats(dir.Dir(), loaded.LogFormats, loaded.LogFields, diagnostics.diagnostics);
    runtime::LocalRecordsConfiguration reread(loaded, dir.Dir(), diagnostics.diagnostics);
    ASSERT_EQ(reread.LogFormats()->size(), 1u);
    EXPECT_EQ(reread.LogFormats()->at(0).Record.FormatName.Get(), "web");
    ASSERT_EQ(reread.LogFields()->size(), 1u);
    EXPECT_EQ(reread.LogFields()->at(0).Record.FieldType, core::FieldRestOfLine);

    // A data directory that is gone: the dialog stays open once and says why.
    runtime::LocalRecordsConfiguration lost(records, dir.File("gone") + "/",
                                            diagnostics.diagnostics);
    // This form uses the same record lists, so it has a format and a field to save, but its
    // directory was never made and the save has to fail.
    LogFormatsForm other(lost, preview, interaction);
    other.Create();
    EXPECT_FALSE(other.Close());
    EXPECT_NE(other.StatusText().find("The log formats were not saved: "), std::string::npos);
    EXPECT_NE(other.StatusText().find("gone"), std::string::npos);
    // The directory is still missing, yet the second close is let through. The user sees the
    // reason once and is not kept in the dialog; the changes are then not on disk.
    EXPECT_TRUE(other.Close());
}

}  // namespace
