/*
 * Checks how a monitor's lines become text in log files, first the building of one line from a
 * format, then whole exports into temporary directories. Fill turns lists of values into a
 * LineBatch, and Export hands it to a FileExport with the monitor's record and a copy of its
 * settings. The tests then compare the bytes on disk, the count of stored lines and the error
 * text. File names come from the time, so each FileExport gets a clock set by the test. The
 * monitor sits in a real record list because an export can also change its record.
 */
#include "monitoring/FileExport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/RecordLists.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::monitoring {
namespace {

using platform::LocalDateTime;
using test::ReadFile;
using test::TempDir;
using Values = std::vector<std::string>;

// With SplitLog 0 this moment gives the file name 20240131.LOG.
constexpr LocalDateTime kJan31At1405{2024, 1, 31, 14, 5, 0, 0};

// Hands out the given times one per reading, then keeps the last: time that moves while a
// batch is written.
class SteppingClock final : public platform::Clock {
  public:
    // Needs at least one time, since Now() reads the front of the queue without asking whether
    // there is one.
    explicit SteppingClock(std::deque<LocalDateTime> times) : m_times(std::move(times)) {}
    LocalDateTime Now() const override {
        std::lock_guard lock(m_mutex);
        const LocalDateTime now = m_times.front();
        // The last time is not removed, so the queue does not run empty however often the clock is
        // read.
        if (m_times.size() > 1) {
            m_times.pop_front();
        }
        return now;
    }

  private:
    // Both members are mutable because Now() is const in the interface and yet uses up the queue.
    mutable std::mutex m_mutex;
    mutable std::deque<LocalDateTime> m_times;
};

// A monitor record in a real list, as the thread holds it.
struct Monitor {
    core::SharedRecords records;
    std::shared_ptr<core::TMonitorRecord> record;
    int index = -1;

    // Adds an entry to the list and fills it through Update, the way shared records are changed.
    // The record shares that entry, so a change an export makes to it can be seen here.
    Monitor(const std::string& logFileDir, const std::string& destFormat, std::uint8_t split = 0) {
        index = records.Monitors.AddMonitor();
        record = records.Monitors.Share(index);
        records.Monitors.Update(record, [&](core::TMonitorRecord& r) {
            r.SendTo = core::SendToFile;
            r.LogFileDir.Set(logFileDir);
            r.DestFormat.Set(destFormat);
            r.SplitLog = split;
        });
    }
    // Returns a copy of the record as it is now; later changes need another call.
    core::TMonitorRecord Settings() const { return *record; }
};

// Each line's text is its values joined by spaces, and the values are views into it, as the
// parser cuts them.
void Fill(LineBatch& batch, const std::vector<Values>& lines) {
    // Running end of each line in an imagined source file, one byte for the newline included:
    // {"a", "b"} is "a b" and ends at 4, and {"it's", "x"} after it ends at 11.
    std::uint64_t end = 0;
    for (const Values& values : lines) {
        std::string joined;
        for (const std::string& value : values) {
            joined += (joined.empty() ? "" : " ") + value;
        }
        // The views are cut from the text the batch returned and not from joined, which is gone
        // after each round.
        const std::string_view text = batch.Keep(joined);
        std::vector<std::string_view> views;
        std::size_t at = 0;
        for (const std::string& value : values) {
            views.push_back(text.substr(at, value.size()));
            at += value.size() + 1;
        }
        end += joined.size() + 1;
        batch.Add(text, views, end);
    }
}

// Builds a new batch and reads the settings afresh on each call, so a second export works with
// whatever the first one changed in the record.
ExportResult Export(FileExport& out, Monitor& monitor, const std::vector<Values>& lines) {
    LineBatch batch;
    Fill(batch, lines);
    const core::TMonitorRecord settings = monitor.Settings();
    return out.Export({monitor.index, monitor.records.Monitors, monitor.record, settings}, batch);
}

// Fields are taken in the order 1, 2, 3, and each replaces the first match in the line as it
// stands by then. With "%Field1% %Field2%" and the values "%Field2%" and "z", field 1 gives
// "%Field2% %Field2%", and field 2 then replaces the first of these: "z %Field2%". Tokens must
// match exactly, in case and digits, and a token without a value stays.
TEST(FileExportLine, TokensAreReplacedFirstOccurrenceInFieldOrder) {
    struct Case {
        std::string format;
        Values values;
        std::string expected;
    };
    // More than nine values are needed to show that %Field1% does not match the start of
    // %Field12%.
    Values twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back(test::Numbered("v", i));
    }
    const std::vector<Case> cases = {
        {"%Field2% - %Field1%", {"a", "b"}, "b - a"},
        {"%Field1%%Field1%", {"a"}, "a%Field1%"},
        {"%Field3%", {"a", "b"}, "%Field3%"},
        {"%Field1% %Field2%", {"%Field2%", "z"}, "z %Field2%"},
        {"%Field12%|%Field1%", twelve, "v12|v1"},
        {"%Field1 %field1% %Field01% %Field1%", {"a"}, "%Field1 %field1% %Field01% a"},
        {"", {"a"}, ""},
        {"plain text", {}, "plain text"},
        {"%Field1% ", {""}, " "},
    };
    std::string line;
    for (const Case& c : cases) {
        const std::vector<std::string_view> views(c.values.begin(), c.values.end());
        // The same string is used for each case, so BuildLine has to replace its old content and
        // not add to it.
        FileExport::BuildLine(c.format, views, line);
        EXPECT_EQ(line, c.expected) << c.format;
    }
}

// The plan made once per format gives, for every format and line, what the search step by step
// gives: also where tokens, values and text could make new tokens together.
TEST(FileExportLine, ThePlannedLineIsTheSearchedLineForEveryFormatAndLine) {
    // Many of these put tokens side by side, where one "%" can serve two of them.
    // "%Field3%Fi%Field1%%Field4%" with the values "eld2", "", "q", "r" becomes
    // "%Field3%Field2%Field4%" after field 1; field 2 then takes the "%" that closed field 3's
    // token, and "%Field3Field4%" is left.
    const std::vector<std::string> formats = {"%Field1% %Field2% %Field3% %Field4% ",
                                              "%Field2% - %Field1%",
                                              "%Field1%%Field1%",
                                              "%Field3%Field2%Field4%",
                                              "%Field3%%Field1%%Field4%",
                                              "%Field3%Fi%Field1%%Field4%",
                                              "%%Field1%%",
                                              "100% %Field1%",
                                              "%Field01% %Field1%",
                                              "%Field0%%Field1%",
                                              "%Field1",
                                              "%Field12%|%Field1%",
                                              "%Field1%|%Field12%",
                                              "%Field1%%Field2%%Field3%",
                                              "",
                                              "plain",
                                              "%Field1%Field",
                                              "%Field5% %Field9%",
                                              "%Field1%%Field2%Field3%"};
    // Values that are pieces of tokens. With the format "%%Field1%%", the value "Field2" completes
    // the token "%Field2%", which the second value "x" then replaces, so the line is "x".
    std::vector<Values> lines = {{"a", "b", "c", "d"},
                                 {"Field2", "x", "y", "z"},
                                 {"eld2", "", "q", "r"},
                                 {"%Field2%", "z"},
                                 {"", "", ""},
                                 {"%", "%%", "Field1%"},
                                 {},
                                 {"Field3", "Field4", "ld3"},
                                 {"GET /a%20b", "100%", "%F", "Field2%"},
                                 {"%Fie", "ld1%", "x%Field"},
                                 {"%abc", "Field1", "%%"}};
    Values twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back(test::Numbered("Field", i));
    }
    lines.push_back(twelve);
    std::string planned;
    std::string searched;
    std::string scratch;
    for (const std::string& format : formats) {
        // One plan serves all the lines of its format, and scratch is shared by all formats, so
        // nothing left from one line may show in the next.
        FileExport::LineFormat plan;
        plan.Compile(format);
        for (const Values& values : lines) {
            const std::vector<std::string_view> views(values.begin(), values.end());
            // The views point into values and not into this text.
            std::string text;
            for (const std::string& value : values) {
                text += value + " ";
            }
            planned.clear();
            plan.Append(views, text, planned, scratch);
            FileExport::BuildLine(format, views, searched);
            EXPECT_EQ(planned, searched) << format << " with " << testing::PrintToString(values);
        }
    }
}

// The line without values counts as stored and leaves the tokens in place, and a third value
// without a token is dropped. The directory is given without a closing "/", and the export writes
// it back into the record with one. The second export adds to the file.
TEST(FileExport, ABatchGoesToTheDayFileAndTheDirectoryKeepsItsSeparator) {
    TempDir dir;
    platform::ManualClock clock(kJan31At1405);
    FileExport out(clock);
    Monitor monitor(dir.Path(), "%Field2% - %Field1%");

    const ExportResult result =
        Export(out, monitor, {{"a", "b"}, {"it's", "x"}, {}, {"1", "2", "3"}});

    EXPECT_TRUE(result.Ok()) << result.Error.Message();
    EXPECT_EQ(result.Stored, 4u);
    EXPECT_EQ(test::ListDir(dir.Path()), std::vector<std::string>{"20240131.LOG"});
    EXPECT_EQ(ReadFile(dir.File("20240131.LOG")),
              "b - a\r\nx - it's\r\n%Field2% - %Field1%\r\n2 - 1\r\n");
    EXPECT_EQ(monitor.Settings().LogFileDir.Get(), dir.Path() + "/");

    Export(out, monitor, {{"c", "d"}});
    EXPECT_EQ(ReadFile(dir.File("20240131.LOG")),
              "b - a\r\nx - it's\r\n%Field2% - %Field1%\r\n2 - 1\r\nd - c\r\n");
}

TEST(FileExport, EachLineGoesToTheFileOfTheMomentItIsWritten) {
    struct Case {
        std::uint8_t split;
        LocalDateTime before;
        LocalDateTime after;
        std::vector<std::string> files;
    };
    // SplitLog 0 names the file by day, 1 by month and 7 by hour. In the third case the day
    // changes but the month does not, so a single file is right.
    const std::vector<Case> cases = {
        {0,
         {2024, 1, 31, 23, 59, 59, 0},
         {2024, 2, 1, 0, 0, 1, 0},
         {"20240131.LOG", "20240201.LOG"}},
        {1, {2024, 12, 31, 23, 59, 59, 0}, {2025, 1, 1, 0, 0, 0, 0}, {"202412.LOG", "202501.LOG"}},
        {1, {2024, 1, 30, 0, 0, 0, 0}, {2024, 1, 31, 0, 0, 0, 0}, {"202401.LOG"}},
        {7,
         {2024, 1, 31, 13, 59, 59, 0},
         {2024, 1, 31, 14, 0, 0, 0},
         {"2024013113.LOG", "2024013114.LOG"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Three times for three lines: "one" and "two" get the first moment, "three" the second.
        // This holds only while the export reads the clock once per line; one reading more at the
        // start would move "two" into the later file.
        SteppingClock clock({c.before, c.before, c.after});
        FileExport out(clock);
        Monitor monitor(dir.Path() + "/", "%Field1%", c.split);

        EXPECT_TRUE(Export(out, monitor, {{"one"}, {"two"}, {"three"}}).Ok());

        EXPECT_EQ(test::ListDir(dir.Path()), c.files) << int(c.split);
        std::string all;
        for (const std::string& file : c.files) {
            all += ReadFile(dir.File(file));
        }
        // The files joined in order of time must give back the input, so no line is lost, doubled
        // or moved.
        EXPECT_EQ(all, "one\r\ntwo\r\nthree\r\n");
        if (c.files.size() == 2) {
            EXPECT_EQ(ReadFile(dir.File(c.files[1])), "three\r\n");
        }
    }
}

TEST(FileExport, MissingLastLevelIsCreatedMissingParentKeepsEverything) {
    TempDir dir;
    platform::ManualClock clock(kJan31At1405);
    FileExport out(clock);

    Monitor created(dir.File("new"), "%Field1%");
    EXPECT_TRUE(Export(out, created, {{"x"}}).Ok());
    EXPECT_EQ(ReadFile(dir.File("new/20240131.LOG")), "x\r\n");

    // Two levels are missing here. Only the last may be created, so the export fails, stores
    // nothing and does not leave "no" behind.
    Monitor missing(dir.File("no/such"), "%Field1%");
    const ExportResult result = Export(out, missing, {{"x"}, {"y"}});
    EXPECT_EQ(result.Stored, 0u);
    EXPECT_EQ(result.Error.Message(), "Error writing to Log File [" +
                                          dir.File("no/such/20240131.LOG") +
                                          ": No such file or directory]");
    EXPECT_FALSE(test::FileExists(dir.File("no")));
}

TEST(FileExport, RefusesWhatIsNoPlainFileAndAnEmptyDirectory) {
    TempDir dir;
    platform::ManualClock clock(kJan31At1405);
    FileExport out(clock);
    test::WriteFile(dir.File("elsewhere"), "keep\n");
    // The day file's name is a link to another file. Following it would add the line to
    // "elsewhere", which has to keep its content.
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), dir.File("20240131.LOG").c_str()), 0);

    Monitor linked(dir.Path(), "%Field1%");
    const ExportResult viaLink = Export(out, linked, {{"x"}});
    EXPECT_EQ(viaLink.Stored, 0u);
    EXPECT_NE(viaLink.Error.Message().find("Error writing to Log File ["), std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("elsewhere")), "keep\n");

    // Adding the separator to an empty name would turn it into the root directory, so the export
    // must refuse it with its own message.
    Monitor empty("", "%Field1%");
    const ExportResult noDir = Export(out, empty, {{"x"}});
    EXPECT_EQ(noDir.Stored, 0u);
    EXPECT_EQ(noDir.Error.Message(), "Error writing to Log File [no destination directory]");
}

// A disk that fills up half way: the lines that got in whole count as stored, and no torn line
// is left at the end of the file.
TEST(FileExport, AFullDiskStoresWholeLinesAndSaysHowMany) {
    TempDir dir;
    const std::string mount = dir.File("small");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    // The work inside hands back only a status and a report text, so it counts and describes, and
    // the checks follow outside.
    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::MountTmpfs(mount, 64 * 1024)) {
            report = "mount failed";
            return 2;
        }
        platform::ManualClock clock(kJan31At1405);
        FileExport out(clock);
        Monitor monitor(mount, "%Field1%");
        std::vector<Values> lines;
        for (int i = 0; i < 2000; ++i) {
            // Each line takes 60 bytes with its line end, so 2000 lines need 120000 bytes and
            // cannot fit into the 65536 of the mount.
            lines.push_back({test::Numbered("line number ", 100000 + i) + std::string(40, '.')});
        }
        const ExportResult exported = Export(out, monitor, lines);
        const std::string content = ReadFile(mount + "/20240131.LOG");
        std::size_t whole = 0;
        // Each step of 2 passes the line end just found, so each one is counted once.
        for (std::size_t at = 0; (at = content.find("\r\n", at)) != std::string::npos; at += 2) {
            ++whole;
        }
        // A line cut short would leave a tail without "\r\n" at the end of the file.
        const bool tidy = content.size() >= 2 && content.substr(content.size() - 2) == "\r\n";
        report = std::to_string(exported.Stored) + " " + std::to_string(whole) + " " +
                 (tidy ? "tidy" : "torn") + " " + exported.Error.Message();
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    std::size_t stored = 0;
    std::size_t whole = 0;
    char tidy[8] = {};
    // The width 7 leaves room for the closing zero in tidy[8]. The error text after it is not read
    // here but searched below.
    ASSERT_EQ(std::sscanf(result->report.c_str(), "%zu %zu %7s", &stored, &whole, tidy), 3);
    EXPECT_GT(stored, 0u);
    // Fewer than 2000 shows that the disk really filled up, and more than 0 that the failure came
    // after some lines were in.
    EXPECT_LT(stored, 2000u);
    // The count reported must be the number of whole lines on disk; a higher one would lose lines
    // and a lower one would repeat them on the next attempt.
    EXPECT_EQ(stored, whole);
    EXPECT_STREQ(tidy, "tidy");
    EXPECT_NE(result->report.find("No space left on device]"), std::string::npos) << result->report;
}

}  // namespace
}  // namespace corvane::monitoring
