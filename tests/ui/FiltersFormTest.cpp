// The filters editor's logic over a real record configuration (shared lists, FILTERS.DAT in a
// temporary directory): rows, checks, apply, delete, moves, clear and the stored codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/RecordFiles.h"
#include "runtime/RecordsConfiguration.h"
#include "support/DiagnosticsFixture.h"
#include "support/ScriptedInteraction.h"
#include "support/TestSupport.h"
#include "syslog/SyslogNames.h"
#include "ui/FiltersForm.h"

namespace corvane::ui {
namespace {

// Drives the filter rule editor without a window. A test takes a copy of the form's fields,
// changes it, hands it back with Edit, calls an action such as ApplyRule and then checks both
// sides: the rows and status in the form, and the records in the configuration behind it. The form
// puts its questions to a scripted interaction, so an answer has to be queued before the action
// that asks for it. GoogleTest builds a new fixture for each test, so lists, directory and answers
// start empty there, but cases looped over inside one test share them.
class FiltersFormTest : public ::testing::Test {
  protected:
    // Applies a new rule made from the reset fields and the change.
    void ApplyNew(const std::function<void(FilterFields&)>& change) {
        // The reset also unloads a rule that was loaded before. Without it, ApplyRule would write
        // the change into that rule instead of adding a new one.
        form.ResetFields();
        FilterFields fields = form.Fields();
        change(fields);
        form.Edit(fields);
        form.ApplyRule();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test runs
        // on and may report further failures that follow from this one.
        ASSERT_EQ(form.Status(), "");
    }
    // "Match Message Text" with the text, "Delete Line".
    void ApplyText(const std::string& text) {
        ApplyNew([&](FilterFields& f) { f.MatchText = text; });
    }
    // Gives one column over the rows in display order. Column 0 is the slot number, 1 the active
    // mark, 2 the match, 3 the function and 4 its detail, such as the window name.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (const FilterRow& row : form.Rows()) {
            texts.push_back(row.Texts[static_cast<std::size_t>(column)]);
        }
        return texts;
    }
    // A rule must be stored at the index, because the result is dereferenced without a check.
    core::TFilterRecord Stored(int index) const { return *configuration.Filter(index); }

    // Members are built in this order and destroyed in reverse. The directory has to exist before
    // the diagnostics and the configuration take its path, and the form comes last because it is
    // given the configuration and the interaction.
    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    core::SharedRecords records;
    runtime::LocalRecordsConfiguration configuration{records, dir.Dir(), fixture.diagnostics};
    test::ScriptedInteraction interaction;
    FiltersForm form{configuration, interaction};
};

TEST_F(FiltersFormTest, ResetFieldsGivesTheDefaultsAndKeepsTheLogin) {
    FilterFields fields = form.Fields();
    fields.DataSource = "Corvane";
    fields.User = "sa";
    fields.Password = "secret";
    fields.MatchText = "x";
    fields.Active = false;
    form.Edit(fields);
    form.ResetFields();
    // Starts from the defaults and sets just the three login fields, so comparing the whole struct
    // shows that MatchText and Active went back while the login stayed.
    FilterFields expected;
    expected.DataSource = "Corvane";
    expected.User = "sa";
    expected.Password = "secret";
    EXPECT_EQ(form.Fields(), expected);
    // The defaults are also named one by one: the comparison above takes both sides from the same
    // defaults and would still pass if one of them changed.
    EXPECT_TRUE(form.Fields().Active);
    EXPECT_EQ(form.Fields().MatchType, core::MatchContains);
    EXPECT_EQ(form.Fields().SplitLog, core::SplitHour);
    EXPECT_EQ(form.Fields().DBType, core::DBSQLServer);
    EXPECT_TRUE(form.Fields().StopIfFound);
    EXPECT_FALSE(form.Modified());
    EXPECT_FALSE(form.LoadedRuleIndex());
}

TEST_F(FiltersFormTest, ListsAndLabels) {
    EXPECT_EQ(MatchWhatItems(),
              (std::vector<std::string>{"Match Message Text", "Match Peer/Host", "Match Severity",
                                        "Match Facility", "Match Priority"}));
    EXPECT_EQ(MatchTypeItems(),
              (std::vector<std::string>{"Exact String", "Contains", "Starts With", "Ends With"}));
    EXPECT_EQ(PerformFunctionItems(),
              (std::vector<std::string>{"Delete Line", "Send to New Log Window", "Send to Database",
                                        "Save to Log File"}));
    EXPECT_EQ(SplitItems(), (std::vector<std::string>{"Hour", "Day", "Month"}));
    // The split list stores a value looked up by position, so a change to the order of its entries
    // has to be made in both functions.
    EXPECT_EQ(SplitValueAt(0), core::SplitHour);
    EXPECT_EQ(SplitValueAt(1), core::SplitDay);
    EXPECT_EQ(SplitValueAt(2), core::SplitMonth);
    // Every database type the program has, in DBType order.
    EXPECT_EQ(DatabaseTypeItems(), (std::vector<std::string>{"MS Access", "SQL Server", "MY SQL",
                                                             "SQLite", "PostgreSQL"}));
    const std::vector<std::string> severities = MatchItems(core::MatchSeverity);
    ASSERT_EQ(severities.size(), 8u);
    // An entry inside the list is compared, so that a list shifted by one or turned round does not
    // pass.
    EXPECT_EQ(severities[3], syslog::SeverityDescription(syslog::CodeToSeverity(3)));
    const std::vector<std::string> facilities = MatchItems(core::MatchFacility);
    ASSERT_EQ(facilities.size(), 24u);
    EXPECT_EQ(facilities[9], syslog::FacilityDescription(syslog::CodeToFacility(9)));
    const std::vector<std::string> priorities = MatchItems(core::MatchPriority);
    // A syslog priority is facility times 8 plus severity, so 24 facilities and 8 severities give
    // 192 codes, 0 to 191. Entry 13 stands for facility 1 and severity 5 and is shown as the bare
    // number.
    ASSERT_EQ(priorities.size(), 192u);
    EXPECT_EQ(priorities[13], "13");
    // Peer/Host is matched by typed text, so there is no list to choose from.
    EXPECT_TRUE(MatchItems(core::MatchPeerHost).empty());
    const std::pair<int, const char*> labels[] = {{0, "Match Text:"},
                                                  {1, "Match Text:"},
                                                  {2, "Match Severity:"},
                                                  {3, "Match Facility:"},
                                                  {4, "Match Priority:"}};
    for (const auto& [what, label] : labels) {
        EXPECT_EQ(MatchLabel(what), label) << what;
        // Kinds 0 and 1 take typed text; 2, 3 and 4 take an entry from a list.
        EXPECT_EQ(MatchUsesText(what), what <= 1) << what;
    }
}

TEST_F(FiltersFormTest, ApplyChecksEachFieldWithItsText) {
    struct Case {
        const char* what;
        std::function<void(FilterFields&)> change;
        const char* status;
    };
    // Each case that aims at a later check first fills in the match text, since an empty one would
    // stop the apply with kEnterSearchText before the window, database or directory is looked at.
    const Case cases[] = {
        {"empty match text", [](FilterFields&) {}, kEnterSearchText},
        {"only spaces", [](FilterFields& f) { f.MatchText = "   "; }, kEnterSearchText},
        {"host with only spaces",
         [](FilterFields& f) {
             f.MatchWhat = core::MatchPeerHost;
             f.MatchText = " ";
         },
         kEnterSearchText},
        {"severity without a choice",
         [](FilterFields& f) {
             // The text is filled in on purpose: for a severity the chosen list entry counts, so a
             // leftover text must not let the rule pass.
             f.MatchText = "kept";
             f.MatchWhat = core::MatchSeverity;
         },
         kEnterSearchText},
        {"window without a name",
         [](FilterFields& f) {
             f.MatchText = "a";
             f.PerformFunction = core::PerformSendToNewLogWindow;
             f.LogWindowName = "  ";
         },
         kEnterWindowName},
        {"database without a DSN",
         [](FilterFields& f) {
             f.MatchText = "a";
             f.PerformFunction = core::PerformSendToDatabase;
         },
         kEnterDatabaseDetails},
        {"log file without a directory",
         [](FilterFields& f) {
             f.MatchText = "a";
             f.PerformFunction = core::PerformSaveToLogFile;
         },
         kEnterLogFileDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form.ResetFields();
        FilterFields fields = form.Fields();
        c.change(fields);
        form.Edit(fields);
        // Taken after Edit and not before, because Edit may itself change fields, as when a new
        // match kind clears the chosen entry. The comparison below is then about ApplyRule alone.
        const FilterFields before = form.Fields();
        form.ApplyRule();
        EXPECT_EQ(form.Status(), c.status);
        // Nothing changed: no rule, and the fields as they were for the user to correct.
        EXPECT_TRUE(configuration.Filters()->empty());
        EXPECT_EQ(form.Fields(), before);
    }
}

TEST_F(FiltersFormTest, NewWindowRuleOnAnEmptyListShowsItsRow) {
    ApplyNew([](FilterFields& f) {
        f.MatchText = "error";
        f.PerformFunction = core::PerformSendToNewLogWindow;
        f.LogWindowName = "Routers";
    });
    ASSERT_EQ(form.Rows().size(), 1u);
    const std::vector<std::string> expected = {"0", "yes", "error", "Send to New Log Window",
                                               "Routers"};
    // Texts is cut to the first kRuleColumnCount entries before the comparison, so anything a row
    // may hold beyond the shown columns does not matter here.
    EXPECT_EQ(std::vector<std::string>(form.Rows()[0].Texts.begin(),
                                       form.Rows()[0].Texts.begin() + kRuleColumnCount),
              expected);
    // After the apply: no selection, the fields reset.
    EXPECT_FALSE(form.SelectedSlot());
    EXPECT_FALSE(form.LoadedRuleIndex());
    EXPECT_EQ(form.Fields().MatchText, "");
    const core::TFilterRecord stored = Stored(0);
    EXPECT_TRUE(stored.Active);
    EXPECT_EQ(stored.LogWindowName.Get(), "Routers");
}

TEST_F(FiltersFormTest, ListsStoreTheChosenCodeInDecimal) {
    struct Case {
        int matchWhat;
        int code;
        const char* stored;
        const char* row;
    };
    // Priority 0 is in the table because 0 is a real choice and must not be taken for "nothing
    // chosen", which is -1.
    const Case cases[] = {
        {core::MatchSeverity, 3, "3", "Severity : 3"},
        {core::MatchFacility, 9, "9", "Facility : 9"},
        {core::MatchPriority, 0, "0", "Priority : 0"},
        {core::MatchPriority, 13, "13", "Priority : 13"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The pass before left its rule loaded. The reset unloads it, so this apply adds a rule
        // instead of overwriting that one.
        form.ResetFields();
        FilterFields fields = form.Fields();
        fields.MatchWhat = c.matchWhat;
        form.Edit(fields);  // the item list is refilled: nothing chosen yet
        fields = form.Fields();
        EXPECT_EQ(fields.MatchCode, -1);
        // The code goes in with a second Edit, once the first has switched the list and left -1 as
        // the choice.
        fields.MatchCode = c.code;
        form.Edit(fields);
        form.ApplyRule();
        ASSERT_EQ(form.Status(), "");
        EXPECT_EQ(Stored(index).MatchText.Get(), c.stored);
        EXPECT_EQ(form.Rows().back().Texts[2], c.row);
        // Loading it chooses the entry again.
        form.SelectRow(index);
        EXPECT_EQ(form.Fields().MatchWhat, c.matchWhat);
        EXPECT_EQ(form.Fields().MatchCode, c.code);
        // One rule is added per pass and none is deleted, so the number of the pass is also the
        // slot of its rule.
        ++index;
    }
}

TEST_F(FiltersFormTest, LoadRuleShowsTheRecordAndApplyWritesItBack) {
    core::TFilterRecord record = core::TFilterRecord::New();
    record.Active = true;
    record.MatchWhat = core::MatchPeerHost;
    record.MatchText.Set(" 10.0.0.1 ");
    record.CaseSensitive = true;
    record.MatchType = core::MatchExactString;
    record.PerformFunction = core::PerformSendToDatabase;
    record.StopIfFound = false;
    record.SplitLog = 7;  // not a choice: the split choice stays
    record.DBType = core::DBPostgreSQL;
    record.DBODBCDSN.Set("Corvane");
    record.DBUser.Set("writer");
    record.DBPass.Set("pw");
    ASSERT_TRUE(configuration.Add(record));
    // The record went into the configuration without passing through the form, so the list has to
    // be refilled before its row can be selected.
    form.RefillFilterList();
    FilterFields fields = form.Fields();
    // Month is set before the load to make the effect of the odd value 7 visible: the load leaves
    // Month standing, and the apply further down then stores Month in place of 7.
    fields.SplitLog = core::SplitMonth;
    form.Edit(fields);
    form.SelectRow(0);
    const FilterFields& f = form.Fields();
    EXPECT_EQ(form.LoadedRuleIndex(), 0);
    EXPECT_FALSE(form.Modified());
    EXPECT_EQ(f.MatchWhat, core::MatchPeerHost);
    EXPECT_EQ(f.MatchText, " 10.0.0.1 ");
    EXPECT_TRUE(f.CaseSensitive);
    EXPECT_EQ(f.MatchType, core::MatchExactString);
    EXPECT_FALSE(f.StopIfFound);
    EXPECT_EQ(f.SplitLog, core::SplitMonth);
    EXPECT_EQ(f.DBType, core::DBPostgreSQL);
    EXPECT_EQ(f.DataSource, "Corvane");
    EXPECT_EQ(f.User, "writer");
    EXPECT_EQ(f.Password, "pw");

    // A fresh copy is needed: the earlier one dates from before the load and would put the old
    // field values back over the loaded rule.
    fields = form.Fields();
    fields.User = "other";
    form.Edit(fields);
    form.ApplyRule();
    ASSERT_EQ(form.Status(), "");
    const core::TFilterRecord stored = Stored(0);
    EXPECT_EQ(stored.DBUser.Get(), "other");
    EXPECT_EQ(stored.MatchText.Get(), " 10.0.0.1 ");  // stored as typed, not trimmed
    EXPECT_EQ(stored.SplitLog, core::SplitMonth);
    EXPECT_EQ(configuration.Filters()->size(), 1u);  // changed in place, not added

    // The list has one rule, at index 0, so index 5 finds no record and the failure is told
    // through the status.
    form.LoadRule(5);
    EXPECT_EQ(form.Status(), kUnableToExtract);
}

TEST_F(FiltersFormTest, LoadChoosesNoEntryForATextThatIsNoNumber) {
    // The texts stand for no number, nothing at all, a number past the last severity code 7, and
    // one below 0. Each has to end as -1, the value for no choice, and not as a nearby entry.
    for (const char* text : {"x", "", "300", "-1"}) {
        core::TFilterRecord record = core::TFilterRecord::New();
        record.MatchWhat = core::MatchSeverity;
        record.MatchText.Set(text);
        // If Set refuses, Add stores the record instead. The || stops after a successful Set, so a
        // pass never does both and the list does not grow past the one rule that is loaded below.
        ASSERT_TRUE(configuration.Set(0, record) || configuration.Add(record));
        form.LoadRule(0);
        EXPECT_EQ(form.Fields().MatchCode, -1) << text;
    }
}

TEST_F(FiltersFormTest, DeleteLeavesAGapThatTheNextRuleFills) {
    ApplyText("a");
    ApplyText("b");
    ApplyText("c");
    // The slots are 0 a, 1 b, 2 c. Deleting b leaves 0 and 2: the others keep their slot numbers
    // instead of closing up.
    form.SelectRow(1);
    interaction.QueueYesNo(true);
    form.DeleteRule();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"0", "2"}));
    EXPECT_FALSE(form.SelectedSlot());
    EXPECT_FALSE(form.LoadedRuleIndex());
    // The new rule takes the free slot 1 and not slot 3, so it appears between a and c. A rule
    // added after a delete may therefore run before older ones in the list.
    ApplyText("d");
    EXPECT_EQ(Column(0), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"a", "d", "c"}));
}

TEST_F(FiltersFormTest, DeleteAsksAndNeedsALoadedRule) {
    ApplyText("a");
    form.SelectRow(0);
    interaction.QueueYesNo(false);
    form.DeleteRule();
    EXPECT_EQ(configuration.Filters()->size(), 1u);
    // The reset unloads the rule while it stays in the list, so the next delete has nothing to
    // work on.
    form.ResetFields();
    interaction.QueueYesNo(true);
    // The question comes before the check for a loaded rule: it is asked here too, and even a Yes
    // then ends in kErrorDeleting. That is why two questions are expected below.
    form.DeleteRule();
    EXPECT_EQ(form.Status(), kErrorDeleting);
    EXPECT_EQ(configuration.Filters()->size(), 1u);
    EXPECT_EQ(interaction.Asked(),
              (std::vector<std::string>{std::string("YesNo ") + kConfirmDelete,
                                        std::string("YesNo ") + kConfirmDelete}));
}

TEST_F(FiltersFormTest, MovesAtTheEndsAndOverGaps) {
    struct Case {
        const char* what;
        int slot;
        bool up;
        std::vector<std::string> order;  // match texts by slot afterwards
        // The selection goes with the moved rule: moving a down from slot 0 ends with slot 1
        // selected. If nothing moves, the slot stays as it was.
        std::optional<int> selected;
        bool moved;
    };
    // Slots 0 a, 1 b, 2 empty, 3 d.
    const Case cases[] = {
        {"up at slot 0", 0, true, {"a", "b", "d"}, 0, false},
        {"down at the last slot", 3, false, {"a", "b", "d"}, 3, false},
        {"up into an empty slot", 3, true, {"a", "b", "d"}, 3, false},
        {"down into an empty slot", 1, false, {"a", "b", "d"}, 1, false},
        {"down over a rule", 0, false, {"b", "a", "d"}, 1, true},
        {"up over a rule", 1, true, {"b", "a", "d"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the lists are emptied first. Otherwise the four rules
        // would be added behind those of the case before and the slot numbers would be wrong.
        records.ReleaseAll();
        for (const char* text : {"a", "b", "c", "d"}) {
            ApplyText(text);
        }
        form.SelectRow(2);
        interaction.QueueYesNo(true);
        form.DeleteRule();
        // SelectRow takes a slot and not a row position: d is the third row, but it is selected
        // with 3.
        form.SelectRow(c.slot);
        form.MoveRule(c.up);
        EXPECT_EQ(Column(2), c.order);
        EXPECT_EQ(form.SelectedSlot(), c.selected);
        // A move resets the fields; when nothing moves, nothing happens at all.
        EXPECT_EQ(form.LoadedRuleIndex().has_value(), !c.moved);
    }
    // Without a selection nothing moves.
    form.RefillFilterList();
    form.MoveRule(false);
    // The last case ended with b in slot 0 selected. Had the refill kept that selection, this move
    // down would have swapped the rules back to a, b, d.
    EXPECT_EQ(Column(2), (std::vector<std::string>{"b", "a", "d"}));
}

TEST_F(FiltersFormTest, OnlyTheDocumentedFieldsSetModified) {
    struct Case {
        const char* what;
        std::function<void(FilterFields&)> change;
        bool modifies;
    };
    const Case cases[] = {
        {"Active", [](FilterFields& f) { f.Active = false; }, true},
        {"match text", [](FilterFields& f) { f.MatchText = "x"; }, true},
        {"match item", [](FilterFields& f) { f.MatchCode = 2; }, true},
        {"Case Sensitive", [](FilterFields& f) { f.CaseSensitive = true; }, true},
        {"match type", [](FilterFields& f) { f.MatchType = 0; }, true},
        {"function", [](FilterFields& f) { f.PerformFunction = 2; }, true},
        {"database type", [](FilterFields& f) { f.DBType = 0; }, true},
        {"DSN", [](FilterFields& f) { f.DataSource = "d"; }, true},
        {"user name", [](FilterFields& f) { f.User = "u"; }, true},
        {"password", [](FilterFields& f) { f.Password = "p"; }, true},
        {"Match What?", [](FilterFields& f) { f.MatchWhat = 3; }, false},
        {"Stop processing if found", [](FilterFields& f) { f.StopIfFound = false; }, false},
        {"log window name", [](FilterFields& f) { f.LogWindowName = "w"; }, false},
        {"log file directory", [](FilterFields& f) { f.LogFileDir = "/tmp"; }, false},
        {"split", [](FilterFields& f) { f.SplitLog = core::SplitDay; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset clears the modified mark but keeps the login. The DSN, user name and password
        // cases still work after one another, as each changes a different field.
        form.ResetFields();
        // A match item can be chosen only from a list, so severity is selected first. Changing the
        // match kind does not set the modified mark, so the result still comes from the case's own
        // change.
        if (std::string(c.what) == "match item") {
            FilterFields list = form.Fields();
            list.MatchWhat = core::MatchSeverity;
            form.Edit(list);
        }
        FilterFields fields = form.Fields();
        c.change(fields);
        form.Edit(fields);
        EXPECT_EQ(form.Modified(), c.modifies);
        // Clear asks only when something was modified; No resets without saving.
        interaction.QueueYesNo(false);
        // The questions pile up over the cases, so Clear is judged by how many were added, one or
        // none, and not by the total.
        const std::size_t asked = interaction.Asked().size();
        form.Clear();
        EXPECT_EQ(interaction.Asked().size(), asked + (c.modifies ? 1 : 0));
        // When Clear asked nothing, the queued No is still waiting. A throwaway question uses it
        // up, or it would answer a question in a later case.
        if (!c.modifies) {
            ASSERT_EQ(interaction.UnusedAnswers(), 1u);
            interaction.ConfirmYesNo("drain");
        }
        EXPECT_FALSE(form.Modified());
        EXPECT_TRUE(configuration.Filters()->empty());
    }
}

TEST_F(FiltersFormTest, ClearWithYesAppliesFirstAndKeepsFieldsWhenACheckFails) {
    FilterFields fields = form.Fields();
    fields.MatchText = "kept";
    form.Edit(fields);
    interaction.QueueYesNo(true);
    form.Clear();
    ASSERT_EQ(configuration.Filters()->size(), 1u);
    EXPECT_EQ(form.Fields().MatchText, "");

    // Yes, but the rule fails its check: the user's fields stay, with the reason.
    fields = form.Fields();
    fields.MatchText = "x";
    // The directory is left empty, so the apply that Yes starts fails its check.
    fields.PerformFunction = core::PerformSaveToLogFile;
    form.Edit(fields);
    interaction.QueueYesNo(true);
    form.Clear();
    EXPECT_EQ(form.Status(), kEnterLogFileDirectory);
    EXPECT_EQ(form.Fields().MatchText, "x");
    EXPECT_EQ(configuration.Filters()->size(), 1u);
}

TEST_F(FiltersFormTest, TestConnectionChecksTypeAndDataSource) {
    FilterFields fields = form.Fields();
    // The data source is valid here, so the message can come only from the missing type. The next
    // step turns this round, with a valid type and a blank source.
    fields.DBType = -1;
    fields.DataSource = "Corvane";
    form.Edit(fields);
    EXPECT_FALSE(form.TestConnection());
    EXPECT_EQ(form.Status(), kSelectDatabaseType);
    fields.DBType = core::DBSQLite;
    fields.DataSource = "  ";
    form.Edit(fields);
    EXPECT_FALSE(form.TestConnection());
    EXPECT_EQ(form.Status(), kSelectDataSource);
    fields.DataSource = "Corvane";
    fields.User = "u";
    fields.Password = "p";
    form.Edit(fields);
    // On success the result holds the type and the login taken from the fields, so it is tested as
    // a value and then read.
    const auto target = form.TestConnection();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->DatabaseType, core::DBSQLite);
    EXPECT_EQ(target->Login.DataSource, "Corvane");
    EXPECT_EQ(target->Login.User, "u");
    EXPECT_EQ(target->Login.Password, "p");
}

TEST_F(FiltersFormTest, DataSourceChoiceLosesItsAmpersandsAndBrowseTakesTheFolder) {
    // Both ampersands go and the space stays: "R&D &Logs" becomes "RD Logs". A name that really
    // contains an ampersand is changed as well.
    form.ChooseDataSource("R&D &Logs");
    EXPECT_EQ(form.Fields().DataSource, "RD Logs");
    EXPECT_TRUE(form.Modified());
    interaction.QueueAnswer(std::string("/var/log/routers"));
    form.BrowseDirectory();
    EXPECT_EQ(form.Fields().LogFileDir, "/var/log/routers");
    // An empty answer stands for a cancelled dialog: the directory keeps its value. The last
    // question also shows that the dialog opens at the current directory.
    interaction.QueueAnswer(std::nullopt);
    form.BrowseDirectory();
    EXPECT_EQ(form.Fields().LogFileDir, "/var/log/routers");
    EXPECT_EQ(interaction.Asked().back(),
              std::string("FolderDialog Select Directory|/var/log/routers"));
}

TEST_F(FiltersFormTest, DamagedRecordsShowWhatIsWrong) {
    core::TFilterRecord record = core::TFilterRecord::New();
    // Neither 9 nor the 7 below belongs to a known choice. The row names the number itself, so a
    // damaged record can be recognised in the list.
    record.MatchWhat = 9;
    record.MatchText.Set("x");
    record.PerformFunction = 7;
    ASSERT_TRUE(configuration.Add(record));
    record = core::TFilterRecord::New();  // message text without a pattern
    ASSERT_TRUE(configuration.Add(record));
    form.RefillFilterList();
    ASSERT_EQ(form.Rows().size(), 2u);
    EXPECT_EQ(form.Rows()[0].Texts[2], "(unknown match 9) : x");
    EXPECT_EQ(form.Rows()[0].Texts[3], "(unknown function 7)");
    EXPECT_EQ(form.Rows()[1].Texts[2], "(no match text)");
    // Loading keeps the unknown numbers (the dialog shows no choice) rather than failing.
    form.SelectRow(0);
    EXPECT_EQ(form.Fields().MatchWhat, 9);
    EXPECT_EQ(form.Fields().PerformFunction, 7);
    EXPECT_EQ(form.Status(), "");
}

TEST_F(FiltersFormTest, CloseSavesAndReportsAFailure) {
    ApplyText("saved");
    ASSERT_TRUE(form.SaveFilters());
    // Loading into new, empty lists proves that the rule came from the file and not from the
    // memory of the form under test.
    core::SharedRecords loaded;
    core::LoadFilters(dir.Dir(), loaded.Filters, fixture.diagnostics);
    EXPECT_EQ(loaded.Filters.Snapshot()->Rules.size(), 1u);

    // A directory in place of the file: the save fails, and the status says so.
    test::TempDir other;
    // A directory under the file's name makes the save fail for any user, while removed write
    // permission would not stop a test run as root.
    ASSERT_EQ(::mkdir(other.File(core::kFiltersFileName).c_str(), 0700), 0);
    core::SharedRecords otherRecords;
    runtime::LocalRecordsConfiguration otherConfiguration{otherRecords, other.Dir(),
                                                          fixture.diagnostics};
    FiltersForm otherForm{otherConfiguration, interaction};
    EXPECT_FALSE(otherForm.SaveFilters());
    // Just the file name is looked for, so the wording around it can change without breaking the
    // test.
    EXPECT_NE(otherForm.Status().find(core::kFiltersFileName), std::string::npos)
        << otherForm.Status();
}

}  // namespace
}  // namespace corvane::ui
