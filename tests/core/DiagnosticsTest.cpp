/*
 * Checks where each kind of message ends up. An error text is appended to a log file named after
 * the clock's day and is also shown as a status, while error boxes go to the user interaction and
 * reports to the event log. Status texts are queued on a main loop and reach the status line when
 * it runs, so a test lets it run before it looks at them. The clock is set by hand, which fixes
 * the file names, and disk faults are staged in a private mount namespace.
 */
#include "core/Diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::core {
namespace {

using platform::LocalDateTime;
using test::DiagnosticsFixture;
using test::ListDir;
using test::ReadFile;
using test::TempDir;

// Splits at CR LF and marks a tail that has none, so that it cannot pass for a whole line:
// "a\r\nb" gives "a" and "b<no CR LF>". A final CR LF adds no empty line, and empty content gives
// an empty list.
std::vector<std::string> SplitCrLfLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(Diagnostics, TwoErrorsOnOneDayLandInOneFileInCallOrderWithoutTimeStamps) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), {2024, 1, 31, 9, 0, 0, 0});

    diag.diagnostics.LogError("first error");
    // Hours later on the same day, so the file name must stay the same.
    diag.clock.Set({2024, 1, 31, 17, 30, 0, 0});
    diag.diagnostics.LogError("second error");

    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"ERR20240131.LOG"});
    EXPECT_EQ(ReadFile(dir.File("ERR20240131.LOG")), "first error\r\nsecond error\r\n");
    EXPECT_EQ(diag.Statuses(), (std::vector<std::string>{"first error", "second error"}));
}

// One Diagnostics object lives across midnight, so the file has to be chosen at each call and not
// once at the start. The cases cross a month's end and a year's end, where more than the day
// digits of the name change.
TEST(Diagnostics, ErrorsEitherSideOfMidnightLandInTwoFiles) {
    struct Case {
        LocalDateTime before;
        LocalDateTime after;
        std::string beforeName;
        std::string afterName;
    };
    const std::vector<Case> cases = {
        {{2024, 1, 31, 23, 59, 59, 0},
         {2024, 2, 1, 0, 0, 1, 0},
         "ERR20240131.LOG",
         "ERR20240201.LOG"},
        {{2024, 12, 31, 23, 59, 59, 999},
         {2025, 1, 1, 0, 0, 1, 0},
         "ERR20241231.LOG",
         "ERR20250101.LOG"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        DiagnosticsFixture diag(dir.Dir(), c.before);

        diag.diagnostics.LogError("late");
        diag.clock.Set(c.after);
        diag.diagnostics.LogError("early");

        EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{c.beforeName, c.afterName}));
        EXPECT_EQ(ReadFile(dir.File(c.beforeName)), "late\r\n");
        EXPECT_EQ(ReadFile(dir.File(c.afterName)), "early\r\n");
    }
}

TEST(Diagnostics, LogErrorWithReadOnlyDataDirStillShowsTheText) {
    TempDir dir;
    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::BindMountReadOnly(dir.Path())) {
            // Ends the child with a status of its own when the mount fails, so that a broken
            // set-up does not pass for a result. The texts travel back through the report, which
            // the parent compares.
            return 10;
        }
        DiagnosticsFixture diag(dir.Dir());
        diag.diagnostics.LogError("disk trouble");
        for (const auto& text : diag.Statuses()) {
            report += text + "\n";
        }
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    EXPECT_EQ(result->report, "disk trouble\n");
    // A bind mount shows the same directory as before, so a file written by the child would be
    // visible here too.
    EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(Diagnostics, LogErrorOnAFullDiskLosesTheEntryButShowsTheText) {
    TempDir dir;
    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        // A fill that wrote nothing counts as a failed set-up, since the disk might then not be
        // full.
        if (!test::MountTmpfs(dir.Path(), 64 * 1024) || test::FillFileSystem(dir.Path()) == 0) {
            return 10;
        }
        DiagnosticsFixture diag(dir.Dir());
        diag.diagnostics.LogError("disk trouble");
        diag.diagnostics.LogError("more disk trouble");
        for (const auto& text : diag.Statuses()) {
            report += text + "\n";
        }
        // Read inside the child because the tmpfs is mounted in its namespace alone; the parent
        // sees the bare directory below it. The brackets make an empty log visible in the report.
        report += "log: [" + ReadFile(dir.File("ERR20240131.LOG")) + "]\n";
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    EXPECT_EQ(result->report, "disk trouble\nmore disk trouble\nlog: []\n");
}

TEST(Diagnostics, ErrorBoxReachesTheUserAndNoOtherChannel) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir());

    diag.diagnostics.ShowErrorBox("Could not bind socket. Address and port are already in use.");

    // The recorded question starts with its kind, "Error", followed by the text unchanged.
    EXPECT_EQ(diag.interaction.Asked(),
              std::vector<std::string>{
                  "Error Could not bind socket. Address and port are already in use."});
    EXPECT_TRUE(diag.Statuses().empty());
    EXPECT_TRUE(diag.EventLogEntries().empty());
    EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(Diagnostics, LogErrorIntoAMissingDataDirStillShowsTheText) {
    TempDir dir;
    DiagnosticsFixture diag(dir.File("missing/"));

    diag.diagnostics.LogError("nowhere to write");

    EXPECT_EQ(diag.Status(), "nowhere to write");
    // The missing directory is not created on the way either.
    EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(Diagnostics, SetStatusWithAnEmptyTextClearsThePanel) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir());

    diag.diagnostics.SetStatus("Server started", 0);
    EXPECT_EQ(diag.Status(), "Server started");
    diag.diagnostics.SetStatus("", 0);
    EXPECT_EQ(diag.Status(), "");
}

TEST(Diagnostics, SetStatusBeforeAStatusLineIsAttachedIsLostWithoutHarm) {
    TempDir dir;
    // The clock's starting date is the 31 January 2024 that the file name below expects.
    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    Diagnostics diagnostics(dir.Dir(), clock, eventLog, interaction);
    platform::HeadlessMainLoop loop(false);
    test::RecordingStatusLine line;

    diagnostics.SetStatus("too early", 0);
    diagnostics.LogError("early error");  // the error log still gets it
    // From here on texts are queued on this loop. The one set earlier is not kept for later, so it
    // does not turn up in the line.
    diagnostics.AttachStatusLine(&loop, &line);
    diagnostics.SetStatus("in time", 0);
    // Queued behind the status text, so Run() shows that text first and then returns.
    loop.Post([&] { loop.Quit(); });
    loop.Run(nullptr);
    // Detaches while both objects still exist: they are declared after the diagnostics and so are
    // destroyed before it.
    diagnostics.AttachStatusLine(nullptr, nullptr);
    diagnostics.SetStatus("after detach", 0);

    EXPECT_EQ(line.Texts(), std::vector<std::string>{"in time"});
    EXPECT_EQ(ReadFile(dir.File("ERR20240131.LOG")), "early error\r\n");
}

// The main loop may outlive the diagnostics (the desktop's loop runs on after the program's
// objects are gone): a status task still queued then shows nothing and touches nothing freed.
TEST(Diagnostics, AStatusTaskThatRunsAfterTheDiagnosticsAreGoneDoesNothing) {
    TempDir dir;
    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    platform::HeadlessMainLoop loop(false);
    test::RecordingStatusLine line;
    {
        // The inner scope ends the diagnostics while its task still waits in the loop. Loop and
        // line are declared outside and stay valid for the task to run against.
        Diagnostics diagnostics(dir.Dir(), clock, eventLog, interaction);
        diagnostics.AttachStatusLine(&loop, &line);
        diagnostics.SetStatus("queued, never shown", 0);
    }
    loop.RunPending();
    EXPECT_TRUE(line.Texts().empty());
}

TEST(Diagnostics, ConcurrentLogErrorNeverInterleavesLines) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir());
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 300;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; diag may be a reference
        // since the threads are joined before it goes out of scope.
        threads.emplace_back([&diag, t] {
            for (int i = 0; i < kLinesEach; ++i) {
                // Lines of varying length, so that a torn write would show.
                diag.diagnostics.LogError("thread " + std::to_string(t) + " line " +
                                          std::to_string(i) + " " +
                                          std::string(static_cast<std::size_t>(i % 97), 'x'));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    const auto lines = SplitCrLfLines(ReadFile(dir.File("ERR20240131.LOG")));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    // A new entry starts at 0, so each thread's first line must be number 0 and the following ones
    // must count up without a gap. Lines of different threads may alternate freely. Together with
    // the total of 4 * 300 = 1200 this rules out lost and repeated lines.
    std::map<int, int> next;  // per thread, the line number expected next
    for (const auto& line : lines) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(static_cast<std::size_t>(i % 97), 'x'));
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(Diagnostics, ReportToEventLogReachesTheSinkAsAnErrorOfSourceCorvane) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir());

    diag.diagnostics.ReportToEventLog("RXThread ended");
    diag.diagnostics.ReportToEventLog("second entry");

    const auto entries = diag.EventLogEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "Corvane");
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
    EXPECT_EQ(entries[0].category, 0);
    EXPECT_EQ(entries[0].eventId, 0u);
    EXPECT_EQ(entries[0].text, "RXThread ended");
    EXPECT_EQ(entries[1].text, "second entry");
    EXPECT_TRUE(diag.Statuses().empty());
    EXPECT_TRUE(ListDir(dir.Path()).empty());
}

TEST(Diagnostics, BurstOfStatusTextsFromAWorkerArrivesInOrderAndEndsWithTheLatest) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir());
    constexpr int kTexts = 5000;

    // Nobody applies texts while the worker posts: the waiting texts reach their cap.
    std::thread worker([&] {
        for (int i = 0; i < kTexts; ++i) {
            diag.diagnostics.SetStatus("status " + std::to_string(i), 0);
        }
    });
    worker.join();
    const auto shown = diag.Statuses();

    ASSERT_FALSE(shown.empty());
    // With the first and the last text both expected below, the texts dropped at the cap must come
    // from between them.
    EXPECT_LT(shown.size(), static_cast<std::size_t>(kTexts));  // the waiting texts are capped
    EXPECT_EQ(shown.front(), "status 0");
    EXPECT_EQ(shown.back(), "status " + std::to_string(kTexts - 1));
    int previous = -1;
    for (const auto& text : shown) {
        // Skips the 7 characters of "status ". The numbers only have to rise, not to be
        // consecutive, because dropped texts leave gaps; starting from -1 lets 0 pass.
        const int number = std::stoi(text.substr(7));
        EXPECT_GT(number, previous);
        previous = number;
    }
}

TEST(Diagnostics, StatusTextsFromAWorkerWhileTheLoopRunsArriveInOrderAndEndWithTheLatest) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir());
    constexpr int kTexts = 5000;

    std::thread worker([&] {
        for (int i = 0; i < kTexts; ++i) {
            diag.diagnostics.SetStatus("status " + std::to_string(i), 0);
            // Gives the loop's thread a chance to run between batches, so that texts are shown
            // while others are still arriving.
            if (i % 500 == 0) {
                std::this_thread::yield();
            }
        }
        // Posted by the worker after its last text, so the loop cannot quit before that text has
        // been queued.
        diag.loop.Post([&] { diag.loop.Quit(); });
    });
    diag.loop.Run(nullptr);
    worker.join();

    // The loop has already run and the worker is joined, so the line is read directly. How many
    // texts were dropped depends on the timing, so no count is checked.
    const auto& shown = diag.statusLine.Texts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "status " + std::to_string(kTexts - 1));
    int previous = -1;
    for (const auto& text : shown) {
        const int number = std::stoi(text.substr(7));
        EXPECT_GT(number, previous);
        previous = number;
    }
}

}  // namespace
}  // namespace corvane::core
