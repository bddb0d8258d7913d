/*
 * Drives the filter engine with raw datagrams and judges each rule by what comes out: rows in the
 * root or a named window, lines in the log file, and text in the error log. Tests write rules into
 * the shared record lists, which the engine reads when the next message is processed. Rules are
 * tried in list order, and a stop takes effect only once some action of the pass has consumed the
 * message; otherwise the message still takes the default route. Engine and window model are joined
 * by a request: a missing window is only asked for, and ServeWindowRequest must run before
 * messages can reach it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/RecordLists.h"
#include "core/Settings.h"
#include "processing/FilterEngine.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"
#include "windows/LogWindows.h"

namespace corvane::processing {
namespace {

using core::TFilterRecord;

// The runtime as the program builds it, loaded from an empty data directory, with the engine
// driven from the test's thread: real rules, real logger window models and a real log file
// writer. Automatic windows are off unless a test turns them on.
class FilterEngineTest : public ::testing::Test {
  protected:
    // The body may use settings although it is declared last, because the members are initialised
    // before the body runs. The change follows Load so that loading cannot replace it.
    FilterEngineTest() {
        runtime.Load();
        core::TSettings s = settings.Get();
        s.OpenNewLogWindow = false;
        settings.Set(s);
    }

    // Adds an empty entry, edits a copy of it and writes the copy back, because changing what Get
    // returned would not change the list. The returned index lets a test change the same rule
    // later.
    int AddRule(const std::function<void(TFilterRecord&)>& edit) {
        const int index = records.Filters.AddFilter();
        TFilterRecord rule = *records.Filters.Get(index);
        // Set before edit is called, so that a test can still turn its rule off.
        rule.Active = true;
        edit(rule);
        records.Filters.Set(index, rule);
        return index;
    }

    void Receive(const std::string& raw, const std::string& peer = "10.0.0.5") {
        syslog::TIdSysLogMessage message;
        // The length is passed along with the data, so a NUL byte inside the datagram does not cut
        // it short.
        message.DecodeDatagram(raw.data(), raw.size(), peer, fixture.clock);
        runtime.Engine().ProcessMessage(message);
        runtime.Engine().EndBatch();
    }

    std::size_t RootRows() { return windows.RootLogWindow()->RowCount(); }
    // The name comes from the fixture's clock and not from the message: a datagram dated 5 January
    // still lands in the file for 31 January 2024, hour 14.
    std::string LogFile() const { return test::ReadFile(dir.File("logs/2024013114.LOG")); }

    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    runtime::TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
    // References into the runtime, so they have to be declared after it.
    core::SharedRecords& records = runtime.Records();
    core::SharedSettings& settings = runtime.Settings();
    windows::LogWindowRegistry& windows = runtime.Windows();
};

struct MatchCase {
    const char* name;
    std::uint8_t matchWhat;
    std::uint8_t matchType;
    // Goes into the rule's CaseSensitive field. As the first two cases show, a set flag makes the
    // comparison ignore case, and a clear one compares exactly.
    bool caseFlag;
    const char* pattern;
    const char* datagram;
    const char* peer;
    bool matches;
};

// Each case is one "Delete Line" rule with "Stop processing if found": a match keeps the
// message out of the root window.
TEST_F(FilterEngineTest, MatchesByTextPeerSeverityFacilityAndPriority) {
    // The pattern is trimmed but the message text is not, which is why "  hello  " matches "hello"
    // while " hello" does not match "hello". In the datagrams, 72 = 9 * 8 + 0 is facility 9, 64 =
    // 8 * 8 + 0 is facility 8, and 12 = 1 * 8 + 4 has severity 4. A priority pattern is compared
    // in its plain decimal form, so "013" is not 13.
    const MatchCase cases[] = {
        {"case flag set ignores case", 0, 1, true, "error", "Disk ERROR on sda", "1.1.1.1", true},
        {"case flag clear compares exactly", 0, 1, false, "error", "Disk ERROR on sda", "1.1.1.1",
         false},
        {"ends with", 0, 3, false, "def", "abcdef", "1.1.1.1", true},
        {"ends with, one more char", 0, 3, false, "def", "abcdefg", "1.1.1.1", false},
        {"starts with", 0, 2, false, "abc", "abcdef", "1.1.1.1", true},
        {"starts with, longer pattern", 0, 2, false, "abcdefgh", "abc", "1.1.1.1", false},
        {"exact with trimmed pattern", 0, 0, false, "  hello  ", "hello", "1.1.1.1", true},
        {"exact does not trim the text", 0, 0, false, "hello", " hello", "1.1.1.1", false},
        {"contains with empty pattern never", 0, 1, false, "   ", "anything", "1.1.1.1", false},
        {"starts with empty pattern always", 0, 2, false, "", "anything", "1.1.1.1", true},
        {"unknown match type never", 0, 7, false, "a", "a", "1.1.1.1", false},
        {"peer, not host name", 1, 0, false, "192.168.1.10", "<13>Jan  5 12:00:00 other x",
         "192.168.1.10", true},
        {"host name is not the peer", 1, 0, false, "192.168.1.10",
         "<13>Jan  5 12:00:00 192.168.1.10 x", "10.0.0.1", false},
        {"severity by code", 2, 0, false, "3", "<11>x", "1.1.1.1", true},
        {"severity trimmed", 2, 0, false, " 3 ", "<11>x", "1.1.1.1", true},
        {"severity other code", 2, 0, false, "3", "<12>x", "1.1.1.1", false},
        {"severity not a number", 2, 0, false, "x", "<11>x", "1.1.1.1", false},
        {"facility 9 is the clock daemon", 3, 0, false, "9", "<72>x", "1.1.1.1", true},
        {"facility 8 is UUCP", 3, 0, false, "8", "<64>x", "1.1.1.1", true},
        {"facility 8 is not code 9", 3, 0, false, "8", "<72>x", "1.1.1.1", false},
        {"priority of a datagram without PRI", 4, 0, false, "13", "hello", "1.1.1.1", true},
        {"priority with a leading zero never", 4, 0, false, "013", "hello", "1.1.1.1", false},
        {"unknown match kind never", 9, 0, false, "x", "x", "1.1.1.1", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rules and rows of the previous case are removed, so that one rule alone decides and the
        // row count starts at 0.
        records.ReleaseAll();
        windows.RootLogWindow()->ClearRows();
        AddRule([&](TFilterRecord& r) {
            r.MatchWhat = c.matchWhat;
            r.MatchType = c.matchType;
            r.CaseSensitive = c.caseFlag;
            r.MatchText.Set(c.pattern);
            r.PerformFunction = core::PerformDeleteLine;
            // Without the stop a matched message would still take the default route, and a match
            // would look the same as no match.
            r.StopIfFound = true;
        });
        Receive(c.datagram, c.peer);
        EXPECT_EQ(RootRows(), c.matches ? 0u : 1u);
    }
}

TEST_F(FilterEngineTest, AnInactiveRuleIsNeverTested) {
    AddRule([](TFilterRecord& r) {
        r.Active = false;
        r.MatchText.Set("x");
        // If this rule were tested, its pattern and its stop would keep the message out of the
        // root window; the one row shows that it was passed over.
        r.StopIfFound = true;
    });
    Receive("x");
    EXPECT_EQ(RootRows(), 1u);
}

TEST_F(FilterEngineTest, SaveToLogFileWithoutStopAlsoReachesTheRootWindow) {
    AddRule([&](TFilterRecord& r) {
        r.MatchText.Set("text");
        r.PerformFunction = core::PerformSaveToLogFile;
        r.StopIfFound = false;
        r.LogFileDir.Set(dir.File("logs"));
    });
    Receive("<13>Jan  5 12:00:00 host text");
    // The file gets the datagram as received, with its priority and header, followed by a carriage
    // return and line feed.
    EXPECT_EQ(LogFile(), "<13>Jan  5 12:00:00 host text\r\n");
    EXPECT_EQ(RootRows(), 1u);
}

TEST_F(FilterEngineTest, DeleteLineKeepsTheMessageOutOnlyWithStop) {
    const int rule = AddRule([](TFilterRecord& r) {
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformDeleteLine;
        r.StopIfFound = true;
    });
    Receive("x");
    EXPECT_EQ(RootRows(), 0u);

    // Same rule, same message, only the stop is gone: the delete action now has no effect on the
    // root window, and the count goes from 0 to 1.
    TFilterRecord changed = *records.Filters.Get(rule);
    changed.StopIfFound = false;
    records.Filters.Set(rule, changed);
    AddRule([](TFilterRecord& r) {
        r.Active = false;
        r.MatchText.Set("x");
    });
    Receive("x");
    EXPECT_EQ(RootRows(), 1u);
}

TEST_F(FilterEngineTest, FileRuleThenWindowRuleWithStopReachesFileAndNamedWindowOnly) {
    // The rule finds the window by its name "Firewall", the last argument, and not by its caption.
    windows.OpenLogWindow("Filter - Firewall", false, -1, "Firewall");
    AddRule([&](TFilterRecord& r) {
        r.MatchText.Set("deny");
        r.PerformFunction = core::PerformSaveToLogFile;
        r.StopIfFound = false;
        // This directory ends in a slash and the ones in other tests do not; both forms lead to
        // the same file.
        r.LogFileDir.Set(dir.File("logs/"));
    });
    AddRule([](TFilterRecord& r) {
        r.MatchText.Set("deny");
        r.PerformFunction = core::PerformSendToNewLogWindow;
        r.LogWindowName.Set("Firewall");
        r.StopIfFound = true;
    });
    Receive("deny tcp 1.2.3.4");
    EXPECT_EQ(LogFile(), "deny tcp 1.2.3.4\r\n");
    // Window(0) is the first window opened beside the root window, which is not counted in these
    // indexes.
    EXPECT_EQ(windows.Window(0)->RowCount(), 1u);
    EXPECT_EQ(RootRows(), 0u);
}

TEST_F(FilterEngineTest, AWindowRuleWhoseWindowIsMissingTakesTheDefaultRouteTwice) {
    AddRule([](TFilterRecord& r) {
        r.MatchText.Set("deny");
        r.PerformFunction = core::PerformSendToNewLogWindow;
        r.LogWindowName.Set("Firewall");
        r.StopIfFound = true;
    });
    Receive("deny tcp");
    // The first row comes from the window rule itself, which falls back to the default route. That
    // does not count as consuming the message, so the stop has no effect and the end of the pass
    // takes the default route again.
    EXPECT_EQ(RootRows(), 2u);
    EXPECT_EQ(windows.NewWindowRequest().Caption, "Filter - Firewall");

    // Creates the window that was asked for. From here on the rule consumes its messages, so the
    // root window stays at two rows.
    windows.ServeWindowRequest();
    Receive("deny udp");
    EXPECT_EQ(RootRows(), 2u);
    EXPECT_EQ(windows.Window(0)->Caption(), "Logger [Filter - Firewall]");
    EXPECT_EQ(windows.Window(0)->RowCount(), 1u);
}

TEST_F(FilterEngineTest, AStopRuleEndsThePassWhenAnEarlierRuleConsumedTheMessage) {
    AddRule([&](TFilterRecord& r) {
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformSaveToLogFile;
        r.StopIfFound = false;
        r.LogFileDir.Set(dir.File("logs"));
    });
    AddRule([](TFilterRecord& r) {  // its window does not exist: its own action consumes nothing
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformSendToNewLogWindow;
        r.LogWindowName.Set("Missing");
        r.StopIfFound = true;
    });
    AddRule([](TFilterRecord& r) {  // never reached
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformDeleteLine;
    });
    // The file rule consumes the message first. The window rule's stop then ends the pass although
    // its own action consumed nothing, so the default route at the end, which would give a second
    // row, is left out.
    Receive("x");
    EXPECT_EQ(LogFile(), "x\r\n");
    EXPECT_EQ(RootRows(), 1u);  // once, from the window rule's own default route
}

TEST_F(FilterEngineTest, ASendToDatabaseRuleWithoutADatabaseLosesNothing) {
    runtime.Engine().SetDatabaseWriter(nullptr);  // a build without the database layer
    AddRule([](TFilterRecord& r) {
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformSendToDatabase;
        r.StopIfFound = true;
    });
    // Both messages match, but with no writer the action consumes nothing, so the stop does not
    // hold them back from the root window.
    Receive("x");
    Receive("y x");
    EXPECT_EQ(RootRows(), 2u);
    // Said once, not once per message.
    const std::string errorLog = test::ReadFile(dir.File("ERR20240131.LOG"));
    EXPECT_EQ(errorLog, std::string(FilterEngine::kNoDatabaseLayer) + "\r\n");
}

// Every rule owns one of the 256 connection slots, so 256 rules is the largest rule set.
TEST_F(FilterEngineTest, AFullRuleSetIsTriedInOrder) {
    // 255 rules here and one more below fill the 256 entries. The match sits in the last one, so
    // the engine has to go through the full list to find it.
    for (int i = 0; i < 255; ++i) {
        AddRule([&](TFilterRecord& r) {
            r.MatchText.Set("never-" + std::to_string(i));
            r.StopIfFound = true;
        });
    }
    AddRule([](TFilterRecord& r) {
        r.MatchText.Set("last");
        r.StopIfFound = true;
    });
    // A full list reports -1 instead of an index.
    ASSERT_EQ(records.Filters.AddFilter(), -1);
    Receive("the last rule matches");
    Receive("no rule matches");
    // The first message was held back by the last rule, so the single row belongs to the second.
    ASSERT_EQ(RootRows(), 1u);
    EXPECT_EQ(windows.RootLogWindow()->Row(0)->Message, "no rule matches");
}

TEST_F(FilterEngineTest, ABrokenLogDirectoryCostsOnlyItsOwnRule) {
    // A regular file where a directory is expected makes opening a log file below it fail. The 20
    // in the status text is ENOTDIR on Linux.
    test::WriteFile(dir.File("not-a-dir"), "a regular file");
    AddRule([&](TFilterRecord& r) {
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformSaveToLogFile;
        r.StopIfFound = false;
        r.LogFileDir.Set(dir.File("not-a-dir"));
    });
    AddRule([&](TFilterRecord& r) {
        r.MatchText.Set("x");
        r.PerformFunction = core::PerformSaveToLogFile;
        r.StopIfFound = false;
        r.LogFileDir.Set(dir.File("logs"));
    });
    // The length 5 is given because the NUL byte would otherwise end the string. The same five
    // bytes plus the line end make the 7 bytes expected in the file.
    Receive(std::string("x \0\x80\xff", 5));
    EXPECT_EQ(fixture.Status(), "Error Writing to Log File : 20");
    EXPECT_EQ(LogFile(), std::string("x \0\x80\xff\r\n", 7));
    EXPECT_EQ(RootRows(), 1u);
}

TEST_F(FilterEngineTest, AutomaticWindowsTakeWhatNoRuleStopped) {
    core::TSettings s = settings.Get();
    s.OpenNewLogWindow = true;
    s.NewLogType = 0;
    settings.Set(s);
    Receive("first", "10.0.0.5");
    // The window is only requested by the first message, so that message itself goes to the root
    // window. The second one finds the window and leaves the count at 1.
    EXPECT_EQ(RootRows(), 1u);
    EXPECT_EQ(windows.NewWindowRequest().Caption, "Peer - 10.0.0.5");
    windows.ServeWindowRequest();
    Receive("second", "10.0.0.5");
    EXPECT_EQ(RootRows(), 1u);
    EXPECT_EQ(windows.Window(0)->Caption(), "Logger [Peer - 10.0.0.5]");
    EXPECT_EQ(windows.Window(0)->Row(0)->Message, "second");
}

// Spoofed senders cannot open windows without end: beyond the limit their messages go to the
// root window, no window is requested, and the error log says so once.
TEST_F(FilterEngineTest, AutomaticWindowsStopAtTheirLimit) {
    core::TSettings s = settings.Get();
    s.OpenNewLogWindow = true;
    s.NewLogType = 0;
    s.MaxAutoWindows = 2;
    settings.Set(s);
    // Each sender's first message goes to the root window and its request is served at once, which
    // gives two windows and two root rows.
    for (const char* peer : {"10.0.0.1", "10.0.0.2"}) {
        Receive("first", peer);
        windows.ServeWindowRequest();
    }
    ASSERT_EQ(windows.AutomaticWindowCount(), 2);
    for (int i = 0; i < 3; ++i) {
        // Three senders without a window, at the limit: each message adds a root row and asks for
        // nothing.
        Receive("spoofed", test::Numbered("10.9.9.", i));
    }
    // A sender that already has its window keeps using it at the limit.
    Receive("known", "10.0.0.2");
    windows.ServeWindowRequest();

    EXPECT_EQ(windows.AutomaticWindowCount(), 2);
    EXPECT_EQ(windows.NewWindowRequest().Caption, "");
    // Two first messages from the known senders and three spoofed ones; "known" went to its own
    // window.
    EXPECT_EQ(RootRows(), 2u + 3u);
    EXPECT_EQ(windows.Window(1)->RowCount(), 1u);
    const std::string errorLog = test::ReadFile(dir.File("ERR20240131.LOG"));
    EXPECT_EQ(errorLog,
              "Automatic logger windows: the limit of 2 windows (MAX_AUTO_WINDOWS) is reached; "
              "messages that would open another one go to the root window\r\n");
}

}  // namespace
}  // namespace corvane::processing
