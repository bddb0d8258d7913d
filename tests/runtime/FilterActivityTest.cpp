// The filter rules' hit counts and the rule simulator, over the runtime as the program builds it:
// the simulator must foresee exactly what the real engine then does with the same message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/RecordLists.h"
#include "core/Settings.h"
#include "runtime/FilterActivity.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"
#include "windows/LogWindows.h"

namespace corvane::runtime {
namespace {

using core::TFilterRecord;

// One rule as a table row. What target means depends on function: a window name for a window rule,
// a directory for a log file rule, and unused for the others.
struct RuleCase {
    bool active;
    std::uint8_t matchWhat;
    std::uint8_t matchType;
    const char* pattern;
    std::uint8_t function;
    bool stop;
    const char* target;  // window name or log file directory below the data directory
};

class FilterActivityTest : public ::testing::Test {
  protected:
    // Settings are changed after Load so that loading cannot replace them. With automatic windows
    // off, a message that no rule stops ends up in the root window, where RootRows can count it.
    FilterActivityTest() {
        runtime.Load();
        core::TSettings s = runtime.Settings().Get();
        s.OpenNewLogWindow = false;
        runtime.Settings().Set(s);
    }

    // Adds the rules in table order to an empty list, so a rule's index is its position in the
    // table. A failed ASSERT leaves only this helper, not the test that called it.
    void AddRules(const std::vector<RuleCase>& cases) {
        for (const RuleCase& wanted : cases) {
            TFilterRecord rule = TFilterRecord::New();
            rule.Active = wanted.active;
            rule.MatchWhat = wanted.matchWhat;
            rule.MatchType = wanted.matchType;
            rule.MatchText.Set(wanted.pattern);
            rule.PerformFunction = wanted.function;
            rule.StopIfFound = wanted.stop;
            if (wanted.function == core::PerformSendToNewLogWindow) {
                rule.LogWindowName.Set(wanted.target);
            } else if (wanted.function == core::PerformSaveToLogFile) {
                // The target is appended as it stands, so Dir() has to end in a separator.
                rule.LogFileDir.Set(dir.Dir() + wanted.target);
            }
            ASSERT_TRUE(runtime.Configuration().Add(rule));
        }
    }

    // Takes a raw datagram through decoding and the engine as a batch of its own, so its effects
    // can be checked before the next message is sent.
    void Receive(const std::string& raw, const std::string& peer) {
        syslog::TIdSysLogMessage message;
        message.DecodeDatagram(raw.data(), raw.size(), peer, fixture.clock);
        runtime.Engine().ProcessMessage(message);
        runtime.Engine().EndBatch();
    }

    // Returns a snapshot keyed by rule index, so that two snapshots taken around one message can
    // be compared rule by rule.
    std::map<int, RuleActivity> Counts() {
        std::map<int, RuleActivity> counts;
        for (const RuleActivity& activity : runtime.FilterStatistics().RuleCounts()) {
            counts[activity.Index] = activity;
        }
        return counts;
    }

    std::size_t RootRows() { return runtime.Windows().RootLogWindow()->RowCount(); }

    // The runtime is given pointers into fixture, and fixture is built on dir, so this order also
    // makes the runtime the first of the three to be destroyed.
    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
};

TEST_F(FilterActivityTest, SimulatorForeseesWhatTheEngineDoes) {
    // This window exists, so rule 2 finds its target; no window named "Missing" is opened, so rule
    // 3 does not.
    ASSERT_GE(runtime.Windows().OpenLogWindow("Errors", false, -1, "Errors"), 0);
    // Counting from 0: rule 4 is inactive although its pattern occurs, and rule 7 has an empty
    // StartsWith pattern, which fits each message that gets that far. The mix covers rules that
    // consume, rules that do not, and stops that end the pass.
    AddRules({
        {true, core::MatchMessageText, core::MatchContains, "error", core::PerformSaveToLogFile,
         false, "logs"},
        {true, core::MatchPeerHost, core::MatchExactString, "10.0.0.9", core::PerformDeleteLine,
         true, ""},
        {true, core::MatchSeverity, 0, "3", core::PerformSendToNewLogWindow, false, "Errors"},
        {true, core::MatchMessageText, core::MatchContains, "disk", core::PerformSendToNewLogWindow,
         true, "Missing"},
        {false, core::MatchMessageText, core::MatchContains, "error", core::PerformDeleteLine, true,
         ""},
        {true, core::MatchPriority, 0, "13", 9, true, ""},
        {true, core::MatchFacility, 0, "4", core::PerformDeleteLine, true, ""},
        {true, core::MatchMessageText, core::MatchStartsWith, "", core::PerformDeleteLine, false,
         ""},
    });
    struct Message {
        const char* datagram;
        const char* peer;
    };
    // The number in angle brackets is facility * 8 + severity: 11 is facility 1 and severity 3, 34
    // is facility 4 and severity 2. A datagram without it counts as priority 13.
    const Message messages[] = {
        {"<11>Dec 16 10:00:00 host1 disk error on sda", "10.0.0.5"},
        {"<13>hello", "10.0.0.9"},
        {"<13>hello", "10.0.0.5"},
        {"<34>auth disk failure", "10.0.0.5"},
        {"plain text without a header", "10.0.0.7"},
        {"<11>ERROR in upper case", "10.0.0.5"},
    };
    for (const Message& m : messages) {
        SCOPED_TRACE(m.datagram);
        // The simulation has to come before Receive, because it must foresee the result and not
        // describe a message already handled.
        const MessageSimulation simulation =
            runtime.FilterStatistics().Simulate(m.datagram, m.peer);
        const std::map<int, RuleActivity> before = Counts();
        const std::size_t rootBefore = RootRows();
        Receive(m.datagram, m.peer);
        const std::map<int, RuleActivity> after = Counts();

        // The rules that really acted are those whose Matched count rose. The map yields them in
        // ascending index, the order in which the pass tries them, so the list can be compared
        // directly with the simulated one.
        std::vector<int> acted;
        for (const auto& [index, activity] : after) {
            if (activity.Matched != before.at(index).Matched) {
                acted.push_back(index);
            }
        }
        std::vector<int> foreseen;
        // Counts the rows the root window should gain. For "<34>auth disk failure", rule 3 matches
        // but its window is missing, which gives one row at once; rule 6 then matches facility 4,
        // deletes and stops, so no second row follows at the end of the pass.
        std::size_t defaultRoutes = simulation.Pass.DefaultRoute ? 1 : 0;
        for (const processing::SimulatedAction& action : simulation.Pass.Matches) {
            foreseen.push_back(action.RuleIndex);
            if (action.PerformFunction == core::PerformSendToNewLogWindow &&
                action.Result == processing::ActionResult::NotConsumed) {
                ++defaultRoutes;  // the missing window's message takes the default route at once
            }
        }
        EXPECT_EQ(acted, foreseen);
        EXPECT_EQ(RootRows() - rootBefore, defaultRoutes);
    }
}

TEST_F(FilterActivityTest, SimulationShowsDecodedFieldsTargetsAndTheStop) {
    AddRules({
        {true, core::MatchMessageText, core::MatchContains, "link", core::PerformSaveToLogFile,
         false, "logs"},
        {true, core::MatchMessageText, core::MatchContains, "down", core::PerformDeleteLine, true,
         ""},
        {true, core::MatchMessageText, core::MatchContains, "link", core::PerformDeleteLine, true,
         ""},
    });
    // The third rule would match "link" too, but the second stops the pass, so two matches are
    // expected and not three.
    const MessageSimulation simulation =
        runtime.FilterStatistics().Simulate("<165>Jan 31 14:00:00 router1 link down", "192.0.2.1");
    // 165 = 20 * 8 + 5, hence facility 20 and severity 5 below.
    EXPECT_EQ(simulation.Message.Pri, 165);
    EXPECT_EQ(simulation.Message.FacilityCode, 20);
    EXPECT_EQ(simulation.Message.SeverityCode, 5);
    EXPECT_EQ(simulation.Message.Hostname, "router1");
    EXPECT_EQ(simulation.Message.Text, "link down");
    EXPECT_EQ(simulation.Message.Peer, "192.0.2.1");
    EXPECT_EQ(simulation.Message.TimeStamp.hour, 14);
    ASSERT_EQ(simulation.Pass.Matches.size(), 2u);
    // The simulator works out the full file name, here from year, month, day and hour: 2024013114.
    EXPECT_EQ(simulation.Pass.Matches[0].Target, dir.Dir() + "logs/2024013114.LOG");
    EXPECT_FALSE(simulation.Pass.Matches[0].StopsPass);
    EXPECT_TRUE(simulation.Pass.Matches[1].StopsPass);
    // Rules are counted from 0, so 1 is the second rule.
    EXPECT_EQ(simulation.Pass.StoppedAtRule, 1);
    EXPECT_FALSE(simulation.Pass.DefaultRoute);
    // Nothing acted: no file, no counts.
    EXPECT_FALSE(test::FileExists(dir.File("logs/2024013114.LOG")));
    for (const RuleActivity& activity : runtime.FilterStatistics().RuleCounts()) {
        EXPECT_EQ(activity.Matched, 0u);
    }
}

TEST_F(FilterActivityTest, CountsMatchesAndFailuresUntilAReset) {
    AddRules({
        {true, core::MatchMessageText, core::MatchContains, "a", core::PerformDeleteLine, false,
         ""},
        {true, core::MatchMessageText, core::MatchContains, "b", core::PerformDeleteLine, true, ""},
        {true, core::MatchMessageText, core::MatchContains, "a", core::PerformDeleteLine, true, ""},
    });
    Receive("<13>a", "10.0.0.1");
    Receive("<13>ab", "10.0.0.1");
    Receive("<13>c", "10.0.0.1");
    // "a" hits rules 0 and 2. "ab" hits rule 0 and then rule 1, which stops the pass. "c" hits
    // none. That gives 2, 1 and 1.
    std::map<int, RuleActivity> counts = Counts();
    EXPECT_EQ(counts[0].Matched, 2u);
    EXPECT_EQ(counts[1].Matched, 1u);
    EXPECT_EQ(counts[2].Matched, 1u);  // the second message stopped at rule 1
    EXPECT_GT(counts[0].LastHitMs, 0);
    EXPECT_EQ(counts[0].Failed, 0u);

    runtime.FilterStatistics().ResetRuleCounts();
    counts = Counts();
    EXPECT_EQ(counts[0].Matched, 0u);
    // A time of 0 stands for a rule that has not been hit since the start or the last reset.
    EXPECT_EQ(counts[0].LastHitMs, 0);
    // Counting goes on from zero after the reset, and the rules themselves are still in force.
    Receive("<13>b", "10.0.0.1");
    counts = Counts();
    EXPECT_EQ(counts[0].Matched, 0u);
    EXPECT_EQ(counts[1].Matched, 1u);
    EXPECT_GT(counts[1].LastHitMs, 0);
}

TEST_F(FilterActivityTest, AnAbandonedActionCountsAsFailed) {
    // Without a database writer a "Send to Database" rule is abandoned.
    runtime.Engine().SetDatabaseWriter(nullptr);
    // Built by hand because RuleCase has no fields for a data source.
    TFilterRecord rule = TFilterRecord::New();
    rule.Active = true;
    rule.MatchText.Set("x");
    rule.PerformFunction = core::PerformSendToDatabase;
    rule.DBODBCDSN.Set("Nowhere");
    ASSERT_TRUE(runtime.Configuration().Add(rule));
    Receive("<13>x", "10.0.0.1");
    Receive("<13>x", "10.0.0.1");
    const std::map<int, RuleActivity> counts = Counts();
    // An abandoned action still counts as a match, and it counts as a failure for each message, so
    // both numbers are 2 after two messages.
    EXPECT_EQ(counts.at(0).Matched, 2u);
    EXPECT_EQ(counts.at(0).Failed, 2u);
}

}  // namespace
}  // namespace corvane::runtime
