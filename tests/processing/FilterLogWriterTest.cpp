/*
 * Feeds lines to FilterLogWriter and reads back the files it leaves, with a settable clock for the
 * file names and a diagnostics fixture that collects the reported errors. WriteFilterLogFile
 * gathers lines for a directory and split, and EndBatch puts them into the files, so files and
 * statuses are checked after EndBatch. The tests cover naming, period changes, files moved or
 * replaced by other programs, and failures. Those that need a full or read-only file system run in
 * a private mount namespace and pass their findings out as a text report.
 */
#include "processing/FilterLogWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/LogFiles.h"
#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::processing {
namespace {

using platform::LocalDateTime;
using test::DiagnosticsFixture;
using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::TempDir;

constexpr LocalDateTime kJan31At1405{2024, 1, 31, 14, 5, 0, 0};

// One message in a batch of its own, as at low rates: the line is in its file afterwards.
void WriteLine(FilterLogWriter& writer, const std::string& directory, std::uint8_t split,
               const std::string& text) {
    writer.WriteFilterLogFile(directory, split, text);
    writer.EndBatch();
}

// Runs a shell command as another process would, between two messages.
void RunOtherProgram(const std::string& command) {
    // A failed ASSERT in a helper leaves only the helper: the test is marked as failed but goes on
    // with its next statement.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct NameCase {
    std::string directory;
    std::uint8_t split;
    LocalDateTime now;
    std::string expected;
};

TEST(FilterLogWriter, FileNameFollowsSplitAndLocalTime) {
    // Split 0 names a file per day and 1 a file per month; 2 names one per hour, and so do the
    // other values tried, 7 and 255. A slash is added unless the directory ends in one, so an
    // empty directory gives a path in the root.
    const std::vector<NameCase> cases = {
        {"/var/log/corvane", 0, kJan31At1405, "/var/log/corvane/20240131.LOG"},
        {"/var/log/corvane", 1, kJan31At1405, "/var/log/corvane/202401.LOG"},
        {"/var/log/corvane", 2, kJan31At1405, "/var/log/corvane/2024013114.LOG"},
        {"/var/log/corvane", 7, kJan31At1405, "/var/log/corvane/2024013114.LOG"},
        {"/var/log/corvane", 255, kJan31At1405, "/var/log/corvane/2024013114.LOG"},
        {"/var/log/corvane/", 0, kJan31At1405, "/var/log/corvane/20240131.LOG"},
        {"", 0, kJan31At1405, "/20240131.LOG"},
        {"logs", 2, {2024, 3, 5, 0, 0, 1, 0}, "logs/2024030500.LOG"},
        {"logs", 2, {2024, 3, 5, 13, 59, 59, 999}, "logs/2024030513.LOG"},
        {"logs", 2, {2024, 12, 31, 23, 59, 59, 0}, "logs/2024123123.LOG"},
        {"logs", 1, {2025, 1, 1, 0, 0, 0, 0}, "logs/202501.LOG"},
    };
    for (const auto& c : cases) {
        // A std::uint8_t would be printed as a character, so the failure message needs the split
        // as an int.
        EXPECT_EQ(core::LogFileName(c.directory, c.split, c.now), c.expected)
            << c.directory << " split " << int(c.split);
    }
}

// The two times lie on either side of a boundary of the split's period: 13:59:59 and 14:00:00 for
// hourly files, for example.
struct RollCase {
    std::uint8_t split;
    LocalDateTime first;
    LocalDateTime second;
    std::string firstName;
    std::string secondName;
};

TEST(FilterLogWriter, MessagesOnEitherSideOfAPeriodBoundaryGoToTwoFiles) {
    const std::vector<RollCase> cases = {
        {2,
         {2024, 1, 31, 13, 59, 59, 0},
         {2024, 1, 31, 14, 0, 0, 0},
         "2024013113.LOG",
         "2024013114.LOG"},
        {0, {2024, 1, 31, 23, 59, 59, 0}, {2024, 2, 1, 0, 0, 1, 0}, "20240131.LOG", "20240201.LOG"},
        {0,
         {2024, 12, 31, 23, 59, 59, 0},
         {2025, 1, 1, 0, 0, 0, 0},
         "20241231.LOG",
         "20250101.LOG"},
        {1, {2024, 12, 31, 23, 59, 59, 0}, {2025, 1, 1, 0, 0, 0, 0}, "202412.LOG", "202501.LOG"},
        {3,
         {2024, 12, 31, 23, 59, 59, 0},
         {2025, 1, 1, 0, 0, 0, 0},
         "2024123123.LOG",
         "2025010100.LOG"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The diagnostics get the parent directory and the log files one of their own, so an error
        // log could not turn up in the listing of logs.
        DiagnosticsFixture diag(dir.Dir(), c.first);
        FilterLogWriter writer(diag.diagnostics, diag.clock);
        const std::string logs = dir.File("logs");
        ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);

        WriteLine(writer, logs, c.split, "before");
        // The same writer carries on after the clock moves. If it kept using the file of its first
        // line, both lines would end up there.
        diag.clock.Set(c.second);
        WriteLine(writer, logs, c.split, "after");

        EXPECT_EQ(ListDir(logs), (std::vector<std::string>{c.firstName, c.secondName}));
        EXPECT_EQ(ReadFile(logs + "/" + c.firstName), "before\r\n");
        EXPECT_EQ(ReadFile(logs + "/" + c.secondName), "after\r\n");
        EXPECT_TRUE(diag.Statuses().empty());
    }
}

TEST(FilterLogWriter, DirectoryWithAndWithoutTrailingSlashWriteToTheSameFile) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);

    WriteLine(writer, dir.Path(), 0, "one");
    WriteLine(writer, dir.Path() + "/", 0, "two");
    WriteLine(writer, dir.Path(), 0, "three");

    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"20240131.LOG"}));
    EXPECT_EQ(ReadFile(dir.File("20240131.LOG")), "one\r\ntwo\r\nthree\r\n");
}

TEST(FilterLogWriter, MissingLastDirectoryLevelIsCreatedOnTheFirstMessage) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);

    WriteLine(writer, dir.File("new"), 1, "<13>Jan  5 12:00:00 host text");

    EXPECT_EQ(ReadFile(dir.File("new/202401.LOG")), "<13>Jan  5 12:00:00 host text\r\n");
    EXPECT_TRUE(diag.Statuses().empty());
}

TEST(FilterLogWriter, MissingParentDirectoryReportsErrno2ForEveryMessageAndWritesNothing) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);
    const std::string logs = dir.File("missing/logs");

    for (int i = 0; i < 3; ++i) {
        WriteLine(writer, logs, 0, "lost");
    }

    // 2 is ENOENT. Only the last directory level is created, so with its parent missing too the
    // file cannot be opened. Each message is a batch of its own here, hence three reports, one per
    // attempt.
    EXPECT_EQ(diag.Statuses(), std::vector<std::string>(3, "Error Writing to Log File : 2"));
    EXPECT_TRUE(diag.EventLogEntries().empty());
    EXPECT_FALSE(FileExists(dir.File("missing")));
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{});  // no error log either
}

TEST(FilterLogWriter, LogDirectoryThatIsARegularFileReportsTheOpenError) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);
    test::WriteFile(dir.File("plain"), "not a directory");

    WriteLine(writer, dir.File("plain"), 0, "lost");
    WriteLine(writer, dir.File("plain/"), 2, "lost");

    // 20 is ENOTDIR on Linux: the log file's path leads through a regular file. The trailing slash
    // and the other split make no difference to the report.
    EXPECT_EQ(diag.Statuses(), std::vector<std::string>(2, "Error Writing to Log File : 20"));
    EXPECT_TRUE(diag.EventLogEntries().empty());
    EXPECT_EQ(ReadFile(dir.File("plain")), "not a directory");
}

struct InterferenceCase {
    std::string name;
    std::string command;  // %F is the log file, run between the two messages
    std::string movedTo;  // where the first line should be found afterwards, if anywhere
};

TEST(FilterLogWriter, FileMovedOrDeletedByAnotherProgramIsFollowedByANewFileOfTheRightName) {
    const std::vector<InterferenceCase> cases = {
        {"rename", "mv %F %F.1", ".1"},
        {"delete", "rm %F", ""},
        {"rename and recreate", "mv %F %F.1 && : > %F", ".1"},
        {"rename and recreate with content", "mv %F %F.1 && printf 'other\\r\\n' > %F", ".1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
        FilterLogWriter writer(diag.diagnostics, diag.clock);
        const std::string file = dir.File("2024013114.LOG");

        WriteLine(writer, dir.Path(), 2, "first");
        std::string command = c.command;
        // The search starts from the front after each replacement, so it ends only as long as the
        // inserted path holds no "%F" itself.
        for (auto at = command.find("%F"); at != std::string::npos; at = command.find("%F")) {
            command.replace(at, 2, file);
        }
        RunOtherProgram(command);
        // This is what the other program left in the file's place: nothing after a rename, a
        // delete or an empty recreate, and one line in the last case. The second message has to be
        // added after it, not replace it.
        const std::string before = FileExists(file) ? ReadFile(file) : "";
        // The path may now name another file than the one written before, or none. A descriptor
        // simply kept from the first line would send this one to the renamed or deleted file.
        WriteLine(writer, dir.Path(), 2, "second");

        EXPECT_EQ(ReadFile(file), before + "second\r\n");
        if (!c.movedTo.empty()) {
            EXPECT_EQ(ReadFile(file + c.movedTo), "first\r\n");
        }
        EXPECT_TRUE(diag.Statuses().empty());
    }
}

TEST(FilterLogWriter, TextIsWrittenUnchangedWhateverItsBytes) {
    // The text with NUL bytes is given its length, 11, because a plain literal would end at the
    // first NUL. The empty text still makes a line, consisting of CR LF alone.
    const std::vector<std::string> texts = {
        "<13>Jan  5 12:00:00 host text",
        std::string("nul\0inside\0", 11),
        "high \xe4\xf6\xfc \xff\x80 bytes",
        "embedded\r\nline\nbreaks\r",
        "",
        std::string(1024, 'x'),
    };
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);

    std::string expected;
    for (const auto& text : texts) {
        WriteLine(writer, dir.Path(), 0, text);
        expected += text + "\r\n";
        // Each line is in the file as soon as the call returns.
        EXPECT_EQ(ReadFile(dir.File("20240131.LOG")), expected);
    }
    EXPECT_TRUE(diag.Statuses().empty());
}

// Lines of two rules interleaved in one batch land whole and in order in both files, and
// nothing reaches a file before the batch ends.
TEST(FilterLogWriter, ABatchGoesOutAtItsEndWholeAndInOrderPerFile) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);
    std::string expectedA;
    std::string expectedB;
    // Directory a gets all 1000 lines in a daily file; b gets those whose number divides by 3,
    // which is 334 lines from 0 to 999, in an hourly file.
    for (int i = 0; i < 1000; ++i) {
        const std::string text = test::Numbered("message ", i);
        writer.WriteFilterLogFile(dir.File("a"), 0, text);
        expectedA += text + "\r\n";
        if (i % 3 == 0) {
            writer.WriteFilterLogFile(dir.File("b"), 2, text);
            expectedB += text + "\r\n";
        }
    }
    EXPECT_FALSE(FileExists(dir.File("a/20240131.LOG")));
    writer.EndBatch();
    EXPECT_EQ(ReadFile(dir.File("a/20240131.LOG")), expectedA);
    EXPECT_EQ(ReadFile(dir.File("b/2024013114.LOG")), expectedB);
    EXPECT_TRUE(diag.Statuses().empty());
}

// A file moved away between two batches (log rotation) gets a new file on the next batch.
TEST(FilterLogWriter, AFileRotatedBetweenBatchesGetsANewFile) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);
    writer.WriteFilterLogFile(dir.Path(), 0, "one");
    writer.WriteFilterLogFile(dir.Path(), 0, "two");
    writer.EndBatch();
    // A rename leaves the same file under a new name, so an open descriptor would still reach it.
    // The next batch has to go by the path instead.
    RunOtherProgram("mv " + dir.File("20240131.LOG") + " " + dir.File("rotated"));
    writer.WriteFilterLogFile(dir.Path(), 0, "three");
    writer.EndBatch();
    EXPECT_EQ(ReadFile(dir.File("rotated")), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadFile(dir.File("20240131.LOG")), "three\r\n");
}

// What sits in the file's place decides: only a regular file is written. The rest of the batch
// still reaches the other rules' files, each failure is reported once, and the next batch tries
// again.
TEST(FilterLogWriter, OnlyARegularFileIsWrittenAndAFailureCostsOnlyItsOwnFile) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    // ENXIO is what a non-blocking open for writing gives on a FIFO nobody reads, EISDIR what it
    // gives on a directory, and ELOOP the answer for a link that must not be followed. A character
    // device can be opened, so its EINVAL stands for a file of the wrong type. Making the device
    // node takes root's rights.
    const struct {
        const char* name;
        std::string make;  // shell command that puts something in the file's place
        int error;
    } cases[] = {
        {"fifo without a reader", "mkfifo %", ENXIO},
        {"directory", "mkdir %", EISDIR},
        {"symbolic link to a file", "touch %.target && ln -s %.target %", ELOOP},
        {"symbolic link to a device", "ln -s /dev/null %", ELOOP},
        {"character device", "mknod % c 1 3", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir logs;
        const std::string bad = logs.File("bad");
        const std::string path = bad + "/20240131.LOG";
        ASSERT_EQ(::mkdir(bad.c_str(), 0755), 0);
        std::string command = c.make;
        // Each "%" becomes the path, which must therefore hold no "%" itself or the loop would not
        // end.
        for (std::size_t at; (at = command.find('%')) != std::string::npos;) {
            command.replace(at, 1, path);
        }
        RunOtherProgram(command);
        // The writer is new in each case, but the diagnostics are shared and their statuses pile
        // up, which is why they are counted before the batch ends.
        FilterLogWriter writer(diag.diagnostics, diag.clock);
        // The lines for the two files alternate, so a writer that gave up at the first failure
        // would lose lines of the good file as well.
        for (int i = 0; i < 3; ++i) {
            writer.WriteFilterLogFile(bad, 0, test::Numbered("lost ", i));
            writer.WriteFilterLogFile(logs.File("good"), 0, test::Numbered("kept ", i));
        }
        const std::size_t before = diag.Statuses().size();
        writer.EndBatch();
        const auto statuses = diag.Statuses();
        // Three lines were lost but one status is added: the failure counts once per file and
        // batch, not per line.
        ASSERT_EQ(statuses.size(), before + 1);
        EXPECT_EQ(statuses.back(), "Error Writing to Log File : " + std::to_string(c.error));
        EXPECT_EQ(ReadFile(logs.File("good/20240131.LOG")), "kept 0\r\nkept 1\r\nkept 2\r\n");
        // lstat looks at what sits at the path itself, so this also fails if the writer had
        // replaced it with a regular file.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        // st first describes the link and is then overwritten by stat with its target. The check
        // is for the link to the empty file made by touch; the link to /dev/null drops out at the
        // last condition, as its target is not a regular file.
        if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_size, 0) << "the link's target was written";
        }
    }
}

// A FIFO that a reader holds open would take the lines and never let go of the receiver if
// the writer blocked on it: it is refused like any other file that is not a regular one.
TEST(FilterLogWriter, AFifoWithAReaderIsRefusedWithoutBlocking) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    const std::string fifo = dir.File("20240131.LOG");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opened without blocking, the reading end does not wait for a writer. It has to be open
    // before the line is written, or the writer would meet the ENXIO case of the test above.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FilterLogWriter writer(diag.diagnostics, diag.clock);
    WriteLine(writer, dir.Path(), 0, "never written");
    char byte = 0;
    // 0 means the FIFO is empty and nobody has it open for writing. A written byte would give 1,
    // and a writing end still open would give -1 with EAGAIN.
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_EQ(diag.Status(), "Error Writing to Log File : " + std::to_string(EINVAL));
}

TEST(FilterLogWriter, ManyRulesWritingToManyFilesKeepEveryLineInItsFile) {
    TempDir dir;
    DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
    FilterLogWriter writer(diag.diagnostics, diag.clock);
    // Twenty directories with the splits 0, 1 and 2 in turn give daily, monthly and hourly files
    // side by side.
    constexpr int kDirectories = 20;

    for (int round = 0; round < 3; ++round) {
        for (int d = 0; d < kDirectories; ++d) {
            WriteLine(writer, dir.File(test::Numbered("d", d)), d % 3,
                      test::Numbered("line ", round));
        }
    }
    // Going back to d0 after the 19 other directories checks that its file is found again and
    // continued, not started afresh.
    WriteLine(writer, dir.File("d0"), 0, "line 3");

    for (int d = 0; d < kDirectories; ++d) {
        const std::string name =
            core::LogFileName(dir.File(test::Numbered("d", d)), d % 3, kJan31At1405);
        EXPECT_EQ(ReadFile(name),
                  std::string("line 0\r\nline 1\r\nline 2\r\n") + (d == 0 ? "line 3\r\n" : ""))
            << name;
    }
    EXPECT_TRUE(diag.Statuses().empty());
}

// The child's findings, one "key<TAB>value" per line with CR and LF escaped.
std::string Escape(const std::string& value) {
    // Just CR and LF are replaced, which keeps a value on one line. A backslash passes through as
    // it is, so the result cannot be turned back without doubt; expected values are written in
    // escaped form instead.
    std::string out;
    for (const char ch : value) {
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += ch;
        }
    }
    return out;
}

void Add(std::string& report, const std::string& key, const std::string& value) {
    report += key + "\t" + Escape(value) + "\n";
}

// A multimap keeps entries of equal key in the order they were added, so repeated statuses come
// out in the order they were reported.
std::multimap<std::string, std::string> Parse(const std::string& report) {
    std::multimap<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        // Without a final newline end is npos, and the count is then so large that substr takes
        // the rest of the text. The last step of the loop sets start to the size in that case,
        // which ends it.
        const std::string line = report.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        // The split is at the first tab, so a value may hold tabs. A line without one becomes a
        // key with an empty value.
        fields.emplace(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
        start = end == std::string::npos ? report.size() : end + 1;
    }
    return fields;
}

std::vector<std::string> Values(const std::multimap<std::string, std::string>& fields,
                                const std::string& key) {
    std::vector<std::string> values;
    // A key that does not occur gives an empty range and so an empty vector, which is how a test
    // sees that nothing was reported.
    auto [from, to] = fields.equal_range(key);
    for (auto it = from; it != to; ++it) {
        values.push_back(it->second);
    }
    return values;
}

// Statuses go under "status" and event log entries under "event" as source|text, so each kind can
// be compared by itself after the report is parsed.
void ReportDiagnostics(std::string& report, DiagnosticsFixture& diag) {
    for (const auto& text : diag.Statuses()) {
        Add(report, "status", text);
    }
    for (const auto& entry : diag.EventLogEntries()) {
        Add(report, "event", entry.source + "|" + entry.text);
    }
}

TEST(FilterLogWriter, WriteFailureOnAFullFileSystemReportsTheExceptionAndKeepsWholeLines) {
    TempDir dir;
    const std::string full = dir.File("full");
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    const std::string logs = full + "/logs";
    const std::string file = logs + "/20240131.LOG";

    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        // The codes 10 and 11 tell which step of the set-up failed; the check for status 0 below
        // then shows them.
        if (!test::MountTmpfs(full, 64 * 1024)) {
            return 10;
        }
        // The diagnostics write to dir, outside the small mount, so the error log can still be
        // written when the mount is full, and can be read after the namespace is gone.
        DiagnosticsFixture diag(dir.Dir(), kJan31At1405);
        FilterLogWriter writer(diag.diagnostics, diag.clock);
        // The file has to exist before the space is used up. This line takes 7 bytes with its CR
        // LF, which leaves the rest of its page free for the start of the next one.
        WriteLine(writer, logs, 0, "first");
        if (test::FillFileSystem(full) == 0) {
            return 11;
        }
        // Longer than what is left in the file's last page: part of it gets in, then ENOSPC.
        WriteLine(writer, logs, 0, std::string(8000, 'y'));
        ReportDiagnostics(report, diag);
        // The file is read here because it lies on the mount, which is not visible outside the
        // namespace.
        Add(report, "file", ReadFile(file));
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    const auto fields = Parse(result->report);

    const std::string entry =
        "Exception logging data to file [" + file + ": No space left on device]";
    // One failed write gives two statuses, first the cause with the file's name and then the
    // general text. The event log gets the cause alone.
    EXPECT_EQ(Values(fields, "status"),
              (std::vector<std::string>{entry, FilterLogWriter::kExceptionStatus}));
    EXPECT_EQ(Values(fields, "event"), std::vector<std::string>{"Corvane|" + entry});
    // The part of the long line that did fit must be gone again, so that the file ends with a
    // whole line.
    EXPECT_EQ(Values(fields, "file"), std::vector<std::string>{"first\\r\\n"});
    // The status line sends the reader to the error log, which names the file and the cause.
    EXPECT_EQ(ReadFile(dir.File("ERR20240131.LOG")), entry + "\r\n");
}

TEST(FilterLogWriter, ReadOnlyFileSystemReportsErrno30) {
    // The diagnostics need a directory of their own that stays writable, since dir is mounted
    // read-only below.
    TempDir data;
    TempDir dir;
    const std::string logs = dir.File("logs");
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    // The monthly file has to be made before the mount turns read-only; it is the one that split 1
    // opens below.
    test::WriteFile(logs + "/202401.LOG", "old\r\n");

    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::BindMountReadOnly(dir.Path())) {
            return 10;
        }
        DiagnosticsFixture diag(data.Dir(), kJan31At1405);
        FilterLogWriter writer(diag.diagnostics, diag.clock);
        // The three calls try to create a file, to open an existing one for writing and to create
        // a directory first.
        WriteLine(writer, logs, 0, "new file");
        WriteLine(writer, logs, 1, "existing file");
        WriteLine(writer, dir.File("other"), 1, "missing directory");
        ReportDiagnostics(report, diag);
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    const auto fields = Parse(result->report);

    // 30 is EROFS, for creating a file and for opening one to write alike. In the third case the
    // directory cannot be made, and what gets reported is the ENOENT, 2, of opening a file in a
    // directory that does not exist.
    EXPECT_EQ(Values(fields, "status"),
              (std::vector<std::string>{"Error Writing to Log File : 30",
                                        "Error Writing to Log File : 30",
                                        "Error Writing to Log File : 2"}));
    EXPECT_TRUE(Values(fields, "event").empty());
    EXPECT_EQ(ListDir(logs), std::vector<std::string>{"202401.LOG"});
    EXPECT_EQ(ReadFile(logs + "/202401.LOG"), "old\r\n");
}

}  // namespace
}  // namespace corvane::processing
