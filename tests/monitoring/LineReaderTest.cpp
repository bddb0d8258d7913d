/*
 * Checks how LineReader turns the bytes behind a descriptor into lines: where a line ends, what
 * ends the input, when text is withheld and which offset a line reports. Each test writes a file
 * or opens a directory, passes the descriptor to Reset, and then calls Next until it returns
 * something other than Line. Many tests repeat the same content with several chunk sizes, because
 * the result must not depend on where a chunk stops. Line text is a view, so it is copied before
 * the next call, except in the last test, which checks how long such views stay valid.
 */
#include "monitoring/LineReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "monitoring/ByteScan.h"
#include "support/TestSupport.h"

namespace corvane::monitoring {
namespace {

// An owning copy of one line. The end is the offset just past everything the line used up, its
// line feed included, so it is also where the next line begins.
struct ReadLine {
    std::string text;
    std::uint64_t end;
    bool dropped;
    bool operator==(const ReadLine&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages;
// PrintToString escapes control bytes, which would otherwise be invisible there.
void PrintTo(const ReadLine& line, std::ostream* os) {
    *os << testing::PrintToString(line.text) << "@" << line.end << (line.dropped ? " dropped" : "");
}

// The loop stops at End and at Error alike, so a failed read shows up here only as missing lines.
// A test that must tell the two apart has to call Next itself.
std::vector<ReadLine> ReadAll(LineReader& reader, int fd, std::uint64_t offset = 0) {
    reader.Reset(fd, offset);
    std::vector<ReadLine> lines;
    LineReader::Line line;
    while (reader.Next(line) == LineReader::Status::Line) {
        // The text is copied because the view may point into the reader's chunk, which a later
        // Next can overwrite.
        lines.push_back({std::string(line.text), line.end, line.dropped});
    }
    return lines;
}

class LineReaderTest : public ::testing::Test {
  protected:
    int Open(const std::string& content) {
        test::WriteFile(dir.File("f"), content);
        m_fd = ::open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
        return m_fd;
    }
    ~LineReaderTest() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    test::TempDir dir;

  private:
    int m_fd = -1;
};

struct Case {
    std::string name;
    std::string content;
    std::vector<ReadLine> lines;
};

// Chunks of 4 bytes make every rule meet a chunk boundary as well; chunks of 1 MiB keep most
// lines in one chunk.
TEST_F(LineReaderTest, LfEndsALineCrBelongsToNoneByte26EndsTheFile) {
    // Offsets count raw bytes, also those left out of the text: in "a\rb\r\r\nc\r" the line feed
    // is byte 5, so "ab" ends at 6, and "c" with its trailing CR ends at 8. Byte 26 is not
    // counted: "cd" ends at 5, the place of that byte itself. The literals are split after \x1a
    // because a hex escape takes in every hex digit that follows, and "ef" would become part of
    // it.
    const std::vector<Case> cases = {
        {"lf lines", "ab\ncd\n", {{"ab", 3, false}, {"cd", 6, false}}},
        {"unterminated last line", "ab\ncd", {{"ab", 3, false}, {"cd", 5, false}}},
        {"empty lines count", "\n\nx\n", {{"", 1, false}, {"", 2, false}, {"x", 4, false}}},
        {"cr lf", "ab\r\ncd\r\n", {{"ab", 4, false}, {"cd", 8, false}}},
        {"cr anywhere", "a\rb\r\r\nc\r", {{"ab", 6, false}, {"c", 8, false}}},
        {"a lone cr is no line", "ab\n\r", {{"ab", 3, false}}},
        {"byte 26 ends it",
         "ab\ncd\x1a"
         "ef\ngh\n",
         {{"ab", 3, false}, {"cd", 5, false}}},
        {"byte 26 first",
         "\x1a"
         "ab\n",
         {}},
        {"byte 26 after a line end", "ab\n\x1a\n", {{"ab", 3, false}}},
        {"empty file", "", {}},
        {"tab and high bytes stay for the acceptance test",
         "a\tb\n\xc3\xa9\n",
         {{"a\tb", 4, false}, {"\xc3\xa9", 7, false}}},
    };
    for (const std::size_t chunk : {std::size_t{4}, LineReader::kChunkBytes}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
            LineReader reader(chunk);
            const int fd = Open(c.content);
            EXPECT_EQ(ReadAll(reader, fd), c.lines);
            ::close(fd);
        }
    }
}

TEST_F(LineReaderTest, ALongLineIsWholeAndAnUnprintableOneIsDroppedWithoutItsText) {
    const std::string longLine(100000, 'x');
    std::string binary(100000, 'y');
    // More than a whole chunk of printable bytes comes before the NUL, so the reader has already
    // gone through much of the line when it turns out to be unprintable.
    binary[50000] = '\0';
    LineReader reader(4096);
    // The ends add up as 100000 + 2 = 100002 for the CR LF line, then + 100001 = 200003, then + 6
    // = 200009. The dropped line loses its text but still moves the offset, or the short line
    // would report a wrong end.
    const int fd = Open(longLine + "\r\n" + binary + "\nshort\n");
    const std::vector<ReadLine> lines = ReadAll(reader, fd);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (ReadLine{longLine, 100002, false}));
    EXPECT_EQ(lines[1], (ReadLine{"", 200003, true}));
    EXPECT_EQ(lines[2], (ReadLine{"short", 200009, false}));
}

TEST_F(LineReaderTest, ReadingFromAnOffsetGoesOnWhereAnEarlierReadStopped) {
    LineReader reader(8);
    const int fd = Open("one\ntwo\r\nthree\n");
    // Offset 4 is the end that "one\n" reports. Ends stay relative to the file, not to the
    // starting point: 4 + 5 = 9 for "two\r\n", then 9 + 6 = 15.
    const std::vector<ReadLine> lines = ReadAll(reader, fd, 4);
    EXPECT_EQ(lines, (std::vector<ReadLine>{{"two", 9, false}, {"three", 15, false}}));
    EXPECT_EQ(reader.Offset(), 15u);
}

// End is not final: the reader stays usable, and Next looks at the file again without another
// Reset.
TEST_F(LineReaderTest, LinesAppendedAfterTheEndAreReadByTheNextCall) {
    LineReader reader;
    const int fd = Open("one\n");
    reader.Reset(fd, 0);
    LineReader::Line line;
    ASSERT_EQ(reader.Next(line), LineReader::Status::Line);
    ASSERT_EQ(reader.Next(line), LineReader::Status::End);
    // A second descriptor does the appending, as a separate log writer would, while the reader
    // keeps its own read-only one.
    const int writer = ::open(dir.File("f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(writer, "two\n", 4), 4);
    ::close(writer);
    ASSERT_EQ(reader.Next(line), LineReader::Status::Line);
    EXPECT_EQ(line.text, "two");
    EXPECT_EQ(line.end, 8u);
    EXPECT_EQ(reader.Next(line), LineReader::Status::End);
}

TEST_F(LineReaderTest, AReadErrorIsReported) {
    LineReader reader;
    // Opening a directory read-only succeeds on Linux, but reading from it fails with EISDIR,
    // which gives a dependable read error.
    const int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    reader.Reset(fd, 0);
    LineReader::Line line;
    EXPECT_EQ(reader.Next(line), LineReader::Status::Error);
    EXPECT_EQ(reader.Error(), EISDIR);
    ::close(fd);
}

}  // namespace
}  // namespace corvane::monitoring

namespace corvane::monitoring {
namespace {

// A lane reads the lines that begin in its region: from the byte before the region, passing
// over the line the region before reads, up to the line that begins at or after the limit.
TEST_F(LineReaderTest, ALimitAndASkippedFirstLineGiveTheLinesThatBeginInARegion) {
    // skip passes over everything up to the first line end after offset; limited tells whether the
    // reader stopped because of the limit and not because the input ended.
    struct RegionCase {
        std::string name;
        std::string content;
        std::uint64_t offset;
        std::uint64_t limit;
        bool skip;
        std::vector<ReadLine> lines;
        bool limited;
    };
    const std::string text = "ab\ncd\nef\n";
    const std::string longLine = std::string(200, 'x') + "\n";
    // The lines of text begin at 0, 3 and 6. Limit 3 gives only "ab", while limit 4 also gives
    // "cd", which begins at 3 and is read whole. Offset 2 is the first line feed, so skipping uses
    // up just that byte and "cd" comes first; a skip from offset 3 would lose it. This is why a
    // region is entered one byte early.
    const std::vector<RegionCase> cases = {
        {"up to a line start", text, 0, 3, false, {{"ab", 3, false}}, true},
        {"a line begun before the limit is whole",
         text,
         0,
         4,
         false,
         {{"ab", 3, false}, {"cd", 6, false}},
         true},
        {"from inside a line", text, 4, 100, true, {{"ef", 9, false}}, false},
        {"from a line end, the next line is the first",
         text,
         2,
         100,
         true,
         {{"cd", 6, false}, {"ef", 9, false}},
         false},
        {"a region inside one line", "a" + longLine + "b\n", 50, 100, true, {}, true},
        {"no line end after the start", "abc", 1, 100, true, {}, false},
        {"byte 26 ends the skipped line",
         "ab\x1a"
         "cd\nef\n",
         1,
         100,
         true,
         {},
         false},
        {"a long line crossing the limit",
         longLine + "z\n",
         0,
         10,
         false,
         {{std::string(200, 'x'), 201, false}},
         true},
    };
    // The limit of 10 lies beyond the first chunk of 4 bytes but inside the first one of 16, so
    // both situations are met.
    for (const std::size_t chunk : {std::size_t{4}, std::size_t{16}, LineReader::kChunkBytes}) {
        for (const RegionCase& c : cases) {
            SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
            LineReader reader(chunk);
            const int fd = Open(c.content);
            reader.Reset(fd, c.offset, c.limit, c.skip);
            std::vector<ReadLine> lines;
            LineReader::Line line;
            LineReader::Status status;
            // The last status is kept so that a read error cannot pass for an ordinary end.
            while ((status = reader.Next(line)) == LineReader::Status::Line) {
                lines.push_back({std::string(line.text), line.end, line.dropped});
            }
            EXPECT_EQ(status, LineReader::Status::End);
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(reader.Limited(), c.limited);
            ::close(fd);
        }
    }
}

// The monitor thread keeps lines handed out inChunk, without a copy, for as long as NextInChunk
// says the next call reads nothing; and it skips the printable test for lines marked printable.
TEST_F(LineReaderTest, LinesInTheChunkStayValidWhileNoReadIsDueAndTheirFlagsAreNeverWrong) {
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        // The texts are 7 to 45 bytes long, so some exceed a chunk of 16 while all fit into one of
        // 100.
        std::string text =
            "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), 'x');
        if (i % 7 == 0) {
            text += "\t";  // unprintable, handed out all the same
        }
        if (i % 3 == 0) {
            text[static_cast<std::size_t>(i) % text.size()] = '%';
        }
        expected.push_back(text);
        content += text + (i % 5 == 0 ? "\r\n" : "\n");
    }
    for (const std::size_t chunk : {std::size_t{16}, std::size_t{100}, std::size_t{4096}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        LineReader reader(chunk);
        const int fd = Open(content);
        reader.Reset(fd, 0);
        std::vector<std::string> got;
        std::vector<std::pair<std::string_view, std::size_t>> held;  // views and their index
        LineReader::Line line;
        for (;;) {
            // A false result means the next call may read over the chunk. The held views must
            // therefore be compared before that call and forgotten afterwards.
            if (!reader.NextInChunk()) {
                for (const auto& [view, index] : held) {
                    ASSERT_EQ(view, expected[index]) << "line " << index << " was overwritten";
                }
                held.clear();
            }
            if (reader.Next(line) != LineReader::Status::Line) {
                break;
            }
            if (line.dropped) {  // an unprintable line longer than a chunk comes without text
                EXPECT_FALSE(IsPrintableLine(expected.at(got.size())));
                // The expected text stands in for the missing one, so that got.size() remains the
                // index of the next line.
                got.push_back(expected.at(got.size()));
                continue;
            }
            // The flag is checked one way only: a marked line must be printable, but a printable
            // line may come unmarked, which merely costs the caller a test.
            EXPECT_TRUE(!line.printable || IsPrintableLine(line.text)) << got.size();
            if (line.inChunk) {
                held.emplace_back(line.text, got.size());
            }
            got.emplace_back(line.text);
        }
        // Views from the last chunk may still be held when the loop ends, so they are compared
        // here.
        for (const auto& [view, index] : held) {
            ASSERT_EQ(view, expected[index]) << "line " << index << " was overwritten";
        }
        EXPECT_EQ(got, expected);
        ::close(fd);
    }
}

}  // namespace
}  // namespace corvane::monitoring
