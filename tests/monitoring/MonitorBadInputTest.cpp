// Files no log writer should produce, beside a good one whose lines must all arrive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "MonitorTestSupport.h"

namespace corvane::monitoring {
namespace {

using test::ListDir;
using test::WaitFor;
using test::WriteFile;
using test_support::MonitorFixture;
using Names = std::vector<std::string>;

// Bytes of every value, the same each run (64 KiB repeated); `unprintable` puts one control byte
// in every 64.
std::string Garbage(std::size_t size, bool unprintable) {
    std::string pattern(64 * 1024, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        state = state * 1103515245u + 12345u;
        pattern[i] = static_cast<char>(state >> 24);
        if (unprintable && i % 64 == 0) {
            pattern[i] = '\x01';
        }
    }
    std::string bytes;
    bytes.reserve(size + pattern.size());
    while (bytes.size() < size) {
        bytes += pattern;
    }
    bytes.resize(size);
    return bytes;
}

// Bytes that the threads of this process have read from files so far (rchar of /proc/self/io),
// 0 when it cannot be read.
std::uint64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// ThreadSanitizer checks every byte that a copy touches; 50 MB there take twenty seconds and
// show no more than 8 MB do.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kBigBytes = 8u << 20;
#else
constexpr std::size_t kBigBytes = 50u << 20;
#endif

// Lines "k<i> v<i>xx..." with comment lines, lines holding a control byte, lines with tokens
// of the file export in their values, CR LF endings and an unterminated last line mixed in, up
// to `bytes`; a value is i % widthModulo bytes wide, every longEvery-th (if not 0) 300 KB and
// more. expected: the good lines' values joined by "|"; exported: the file export's lines for
// "%Field1%|%Field2%".
struct MixedLines {
    std::string content;
    Names expected;
    Names exported;
};

MixedLines MakeMixedLines(std::size_t bytes, int widthModulo, int longEvery) {
    MixedLines mixed;
    for (int i = 0; mixed.content.size() < bytes; ++i) {
        const std::string key = "k" + std::to_string(i);
        if (i % 11 == 0) {
            mixed.content += "# comment " + key + "\n";
        } else if (i % 13 == 0) {
            mixed.content += key + " bad\x01value\n";
        } else {
            std::size_t width = static_cast<std::size_t>(i % widthModulo);
            if (longEvery != 0 && i % longEvery == 0) {
                width = 300000 + static_cast<std::size_t>(i);  // crosses a region or more
            }
            const std::string value = "v" + std::to_string(i) + std::string(width, 'x');
            if (i % 17 == 0) {
                // A token in the first value: the second one replaces it, as "%Field2%" is
                // searched for in the line built so far ("%Field1%|%Field2%").
                mixed.content += key + "%Field2% " + value + "%20\n";
                mixed.expected.push_back(key + "%Field2%|" + value + "%20");
                mixed.exported.push_back(key + value + "%20|%Field2%");
                continue;
            }
            mixed.content += key + " " + value + (i % 5 == 0 ? "\r\n" : "\n");
            mixed.expected.push_back(key + "|" + value);
            mixed.exported.push_back(key + "|" + value);
        }
    }
    mixed.content += "last one";  // no line end
    mixed.expected.push_back("last|one");
    mixed.exported.push_back("last|one");
    return mixed;
}

class MonitorBadInputTest : public MonitorFixture, public ::testing::Test {
  protected:
    // The destination files' lines, the files in name order.
    std::string DestText() {
        std::string text;
        for (const std::string& name : ListDir(dest.Path())) {
            text += test::ReadFile(dest.File(name));
        }
        return text;
    }
    // Waits until the good file's lines have arrived and every other file is gone.
    void ExpectGoodLinesAndNothingLeft(const Names& expected) {
        ASSERT_TRUE(WaitFor([&] { return store.Lines().size() >= expected.size(); }));
        ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == files; }));
        threads.Stop();
        EXPECT_EQ(store.Lines(), expected);
    }
    void AddGoodFile() {
        WriteFile(watched.File("good.log"), "good 1\r\ngood 2\r\n");
        ++files;
    }
    std::size_t files = 0;
};

TEST_F(MonitorBadInputTest, FiftyMegabytesWithoutANewlineAreOneLine) {
    std::string big = "big " + std::string(kBigBytes, 'x');
    WriteFile(watched.File("big.log"), big);
    WriteFile(watched.File("binary.log"), Garbage(8u << 20, true));
    files = 2;
    AddGoodFile();
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == files; }));
    threads.Stop();
    const Names lines = store.Lines();
    ASSERT_EQ(lines.size(), 3u);
    big[3] = '|';
    std::size_t bigAt = lines[0].size() > 100 ? 0 : lines[1].size() > 100 ? 1 : 2;
    EXPECT_TRUE(lines[bigAt] == big) << lines[bigAt].size();
    Names good;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != bigAt) {
            good.push_back(lines[i]);
        }
    }
    EXPECT_EQ(good, (Names{"good|1", "good|2"}));
}

TEST_F(MonitorBadInputTest, ABinaryFileYieldsNothingAndHarmsNothing) {
    std::string binary = Garbage(1u << 20, true);
    for (std::size_t i = 100; i < binary.size(); i += 1000) {
        binary[i] = '\n';  // many short lines, each with a control byte
    }
    WriteFile(watched.File("binary.log"), binary);
    files = 1;
    AddGoodFile();
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());
    ExpectGoodLinesAndNothingLeft({"good|1", "good|2"});
}

TEST_F(MonitorBadInputTest, LinesOfOneMegabyteArriveWhole) {
    std::string content;
    Names expected;
    for (int i = 0; i < 3; ++i) {
        const std::string value(1u << 20, static_cast<char>('a' + i));
        content += test::Numbered("k", i) + " " + value + "\n";
        expected.push_back(test::Numbered("k", i) + "|" + value);
    }
    WriteFile(watched.File("wide.log"), content);
    files = 1;
    AddMonitor(watched.Path(), "wide.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());
    ExpectGoodLinesAndNothingLeft(expected);
}

// A file of many chunks: lines that lie in the reader's chunk are cut where they lie, so each
// batch must be handed on before that chunk is read over. A failure part way resumes there.
TEST_F(MonitorBadInputTest, ManyChunksOfMixedLinesArriveOnceInOrderAcrossAFailure) {
    const MixedLines mixed = MakeMixedLines((3u << 20) + 12345, 50, 0);
    const Names& expected = mixed.expected;
    WriteFile(watched.File("mixed.log"), mixed.content);
    files = 1;
    store.SetBudget(expected.size() / 2);
    AddMonitor(watched.Path(), "mixed.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return store.Failures() >= 1; }));
    store.SetBudget(std::numeric_limits<std::size_t>::max());
    ExpectGoodLinesAndNothingLeft(expected);
}

// A file of several megabytes goes out through the file export in two lanes, each region's
// lines in turn. Lines cross region boundaries (some by far), and the export fails part way, at
// the first line of an hour whose file cannot be written (a directory stands in its place):
// every good line arrives once and in order all the same.
TEST_F(MonitorBadInputTest, ALargeFileGoesOutInOrderThroughTheLanesAcrossAFailure) {
    const MixedLines mixed = MakeMixedLines(9u << 20, 97, 20011);
    std::string expected;
    for (const std::string& line : mixed.exported) {
        expected += line + "\r\n";
    }
    WriteFile(watched.File("big.log"), mixed.content);
    // Hour files: the test clock moves a second for every line written.
    const std::string blocked = dest.File("2024013110.LOG");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    const int index = AddMonitor(watched.Path(), "big.log", core::SendToFile);
    records.Monitors.Update(records.Monitors.Share(index),
                            [](core::TMonitorRecord& m) { m.SplitLog = core::SplitHour; });
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return ErrorLog().find("2024013110.LOG") != std::string::npos; }));
    ASSERT_EQ(::rmdir(blocked.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == 1; }));
    threads.Stop();
    const std::string written = DestText();
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    EXPECT_EQ(ListDir(watched.Path()), Names{"big.log"});
}

// A stop while the lanes run keeps the file with its progress; the next run writes the rest,
// nothing twice.
TEST_F(MonitorBadInputTest, AStopDuringTheLanesLeavesTheRestForTheNextRun) {
    std::string content;
    std::string expected;
    for (int i = 0; content.size() < (16u << 20); ++i) {
        const std::string line = "k" + std::to_string(i) + " " + std::string(60, 'v');
        content += line + "\n";
        expected += "k" + std::to_string(i) + "|" + std::string(60, 'v') + "\r\n";
    }
    WriteFile(watched.File("big.log"), content);
    AddMonitor(watched.Path(), "big.log", core::SendToFile);
    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return !ListDir(dest.Path()).empty(); }));
    threads.Stop();

    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == 1; }));
    threads.Stop();
    const std::string written = DestText();
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

// One line of many regions, as a crash leaves behind (NUL bytes, a hole in the file) or as a
// writer without line ends makes, then a short line: the lanes read the file about once, not
// once for every region the line crosses (which made the time grow with the square of the
// size). The NUL line is skipped as unprintable, the printable one arrives whole.
TEST_F(MonitorBadInputTest, OneLineOfManyRegionsIsReadOnceNotOncePerRegion) {
    struct LongLineCase {
        std::string name;
        bool holes;
        std::string expected;
    };
    const std::string big(kBigBytes, 'x');
    const std::vector<LongLineCase> cases = {
        {"NUL bytes", true, "tail|line\r\n"},
        {"printable", false, "big|" + big + "\r\ntail|line\r\n"},
    };
    AddMonitor(watched.Path(), "*.log", core::SendToFile);
    ASSERT_TRUE(threads.Start());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LongLineCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = watched.File(test::Numbered("long", static_cast<long long>(i)));
        const std::string tail = "\ntail line\n";
        std::uint64_t size = 0;
        if (c.holes) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBigBytes)), 0);
            ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kBigBytes)),
                      static_cast<ssize_t>(tail.size()));
            ::close(fd);
            size = kBigBytes + tail.size();
        } else {
            WriteFile(path, "big " + big + tail);
            size = 4 + kBigBytes + tail.size();
        }
        const std::uint64_t readBefore = BytesReadByProcess();
        ASSERT_GT(readBefore, 0u) << "/proc/self/io has no rchar";
        ASSERT_EQ(std::rename(path.c_str(), (path + ".log").c_str()), 0);
        ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == i + 1; }));
        const std::uint64_t read = BytesReadByProcess() - readBefore;
        EXPECT_LE(read, size + size / 2) << read << " bytes read for a file of " << size;
        const std::string written = DestText();
        EXPECT_EQ(written.size(), c.expected.size());
        EXPECT_TRUE(written == c.expected);
        for (const std::string& name : ListDir(dest.Path())) {
            ASSERT_EQ(std::remove(dest.File(name).c_str()), 0);
        }
    }
}

TEST_F(MonitorBadInputTest, AMonitoredDirectoryThatVanishesAndComesBack) {
    const std::string dir = watched.File("logs");
    const std::string away = watched.File("away");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/first.log", "f 1\n");
    AddMonitor(dir, "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 1; }));

    ASSERT_EQ(std::rename(dir.c_str(), away.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // passes without a directory
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/second.log", "s 2\n");

    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 2; }));
    EXPECT_EQ(store.Lines(), (Names{"f|1", "s|2"}));
}

TEST_F(MonitorBadInputTest, AFormatOfAThousandFields) {
    constexpr std::int32_t kWide = 9;
    const int format = records.LogFormats.AddLogFormat();
    core::TLogFormatRecord record = core::TLogFormatRecord::New();
    record.FormatNumber = kWide;
    records.LogFormats.Set(format, record);
    std::string line;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        AddField(kWide, i, i < 999 ? core::FieldFindCharacter : core::FieldRestOfLine, ';');
        line += test::Numbered("v", i) + (i < 999 ? ";" : "");
        expected += (i > 0 ? "|" : "") + test::Numbered("v", i);
    }
    WriteFile(watched.File("wide.log"), line + "\n" + line + "\n");
    files = 1;
    const int index = AddMonitor(watched.Path(), "wide.log", core::SendToDatabase);
    records.Monitors.Update(records.Monitors.Share(index),
                            [](core::TMonitorRecord& m) { m.FormatNumber = kWide; });
    ASSERT_TRUE(threads.Start());
    ExpectGoodLinesAndNothingLeft({expected, expected});
}

}  // namespace
}  // namespace corvane::monitoring
