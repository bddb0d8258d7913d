/*
 * Checks the counters and the last error that MonitorThreads keeps for each monitor. The tests put
 * files in watched directories, start the threads and poll Statistics through Of until a file
 * count or an error text appears, and only then compare the other figures. The outputs write from
 * the monitor threads, so a figure read without such a wait could still be changing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "MonitorTestSupport.h"
#include "monitoring/MonitorLanes.h"
#include "monitoring/MonitorThreads.h"

namespace corvane::monitoring {
namespace {

using test::ListDir;
using test::WaitFor;
using test::WriteFile;
using test_support::MonitorFixture;

class MonitorStatisticsTest : public MonitorFixture, public ::testing::Test {
  protected:
    // The statistics of the thread serving index; MonitorIndex -1 when none does.
    MonitorStatistics Of(int index) {
        for (MonitorStatistics& one : threads.Statistics()) {
            if (one.MonitorIndex == index) {
                return one;
            }
        }
        return {};
    }
};

// The comment line in a.log is not counted, so the first monitor has 2 + 1 = 3 lines. The second
// watches a directory of its own, which shows that the figures are not mixed.
TEST_F(MonitorStatisticsTest, FilesAndStoredLinesAreCountedPerMonitor) {
    const std::string other = dest.File("other");
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    WriteFile(watched.File("a.log"), "# comment\nh1 x\nh2 y\n");
    WriteFile(watched.File("b.log"), "h3 z\n");
    WriteFile(other + "/c.log", "h4 z\n");
    const int first = AddMonitor(watched.Path(), "*.log", core::SendToDatabase, false);
    const int second = AddMonitor(other, "*.log", core::SendToDatabase, false);
    EXPECT_EQ(Of(first).MonitorIndex, -1);  // no thread yet
    ASSERT_TRUE(threads.Start());

    // Both monitors are awaited, as each is served by its own thread and either may finish first.
    ASSERT_TRUE(
        WaitFor([&] { return Of(first).FilesExported == 2 && Of(second).FilesExported == 1; }));
    EXPECT_EQ(Of(first).LinesExported, 3u);
    EXPECT_EQ(Of(second).LinesExported, 1u);
    EXPECT_EQ(Of(first).LastError, "");
}

// The lines of a file read in lanes count as well as those read plainly.
TEST_F(MonitorStatisticsTest, LinesReadInLanesAreCounted) {
    std::string content;
    std::uint64_t lines = 0;
    // The content has to pass the size from which lanes are used, and twice that leaves room to
    // spare. The counter ends as the number of lines written.
    while (content.size() < 2 * MonitorLanes::kFrom) {
        content += "host" + std::to_string(lines++) + " GET /some/longer/path/of/a/request\n";
    }
    WriteFile(watched.File("big.log"), content);
    // The export goes to files because the fixture's database output declares no lanes.
    AddMonitor(watched.Path(), "*.log", core::SendToFile, false);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return Of(0).FilesExported == 1; }));
    EXPECT_EQ(Of(0).LinesExported, lines);
}

// With a budget of one, "l 1" is stored and "l 2" fails. The file is retried while the budget
// stays at zero, which adds errors but no lines.
TEST_F(MonitorStatisticsTest, TheLastErrorIsTheLatestReportAndGoesWhenAFileGoesOutWhole) {
    WriteFile(watched.File("a.log"), "l 1\nl 2\nl 3\n");
    store.SetBudget(1);
    const int index = AddMonitor(watched.Path(), "*.log", core::SendToDatabase, false);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return !Of(index).LastError.empty(); }));
    // One copy is taken so that the checks below all look at the same moment.
    const MonitorStatistics failing = Of(index);
    EXPECT_NE(failing.LastError.find("is kept for a later pass: the test output is down"),
              std::string::npos)
        << failing.LastError;
    EXPECT_EQ(failing.FilesExported, 0u);
    EXPECT_EQ(failing.LinesExported, 1u);

    store.SetBudget(100);
    ASSERT_TRUE(WaitFor([&] { return Of(index).FilesExported == 1; }));
    // The later pass goes on after "l 1" and adds two lines to the one already counted; starting
    // over would have given 4.
    EXPECT_EQ(Of(index).LinesExported, 3u);
    EXPECT_EQ(Of(index).LastError, "");
}

TEST_F(MonitorStatisticsTest, ARefusedMonitorShowsWhyUntilItIsSetRight) {
    WriteFile(watched.File("a.log"), "a 1\n");
    // The fixture registers no output for this target, so the monitor is refused and its file
    // stays in place.
    const int index = AddMonitor(watched.Path(), "*.log", core::SendToSyslogServer, false);
    ASSERT_TRUE(threads.Start());

    const std::string refusal =
        "Monitor 0 sends to \"Syslog Server\", for which there is no output: its files are left "
        "where they are";
    ASSERT_TRUE(WaitFor([&] { return Of(index).LastError == refusal; }));
    // Asking for the refusal directly gives the same text as the thread reported.
    EXPECT_EQ(threads.Refusal(index, *records.Monitors.Share(index)), refusal);
    // The record is changed while the threads run, and a later pass picks it up without a restart.
    // The untouched file then goes out, which clears the error.
    records.Monitors.Update(records.Monitors.Share(index),
                            [](core::TMonitorRecord& m) { m.SendTo = core::SendToDatabase; });
    ASSERT_TRUE(WaitFor([&] { return Of(index).FilesExported == 1; }));
    EXPECT_EQ(Of(index).LastError, "");
}

}  // namespace
}  // namespace corvane::monitoring
