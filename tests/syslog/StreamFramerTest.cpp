// Hostile and ordinary byte streams cut into messages; every case is fed whole, byte by byte
// and in two halves, and must come out the same.
#include "syslog/StreamFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::syslog {
namespace {

using namespace std::string_literals;

// Turns the framer's callbacks into plain values that can be compared after the stream has ended.
class Recorder final : public TStreamFramer::Sink {
  public:
    // The bytes are copied, so the record does not depend on the framer's buffer. The "CUT:"
    // prefix puts the flag and the content into one comparison.
    void Message(std::string_view message, bool cut) override {
        messages.push_back((cut ? "CUT:"s : ""s) + std::string(message));
    }
    void FramingError(std::string_view) override { ++framingErrors; }

    std::vector<std::string> messages;
    int framingErrors = 0;
};

// The defaults describe a stream without trouble, so a case that lists only its messages also
// expects no framing error and a whole ending.
struct Outcome {
    std::vector<std::string> messages;
    int framingErrors = 0;
    bool finishedWhole = true;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this function by its name and argument type. PrintToString escapes NUL and
// other unprintable bytes, which keeps a failure readable.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{";
    for (const auto& m : o.messages) {
        *os << testing::PrintToString(m) << " ";
    }
    *os << "} framing errors " << o.framingErrors << " whole " << o.finishedWhole;
}

// Feeds input in pieces of `piece` bytes (0: all at once), then ends the stream in order.
Outcome Frame(const std::string& input, std::size_t maxMessage, std::size_t piece) {
    TStreamFramer framer(maxMessage);
    Recorder recorder;
    const std::size_t step = piece == 0 ? std::max<std::size_t>(input.size(), 1) : piece;
    // An empty input never reaches Feed, so that case tests Finish alone.
    for (std::size_t at = 0; at < input.size(); at += step) {
        framer.Feed(input.data() + at, std::min(step, input.size() - at), recorder);
    }
    Outcome outcome;
    // Finish has to come before the messages are copied, because it delivers a last line that has
    // no LF.
    outcome.finishedWhole = framer.Finish(recorder);
    outcome.messages = recorder.messages;
    outcome.framingErrors = recorder.framingErrors;
    return outcome;
}

TEST(StreamFramer, HostileAndOrdinaryStreamsComeOutTheSameHoweverTheyArrive) {
    // Limits count message bytes without the line ending. In "10 01234567893 abc" with limit 8,
    // the count covers "0123456789": 8 bytes are delivered as cut, 2 are skipped, and "3 abc"
    // starts the next frame. After a bad count the stream is read as lines, with the count as part
    // of the text, and the error is reported once.
    const struct {
        const char* name;
        std::string input;
        std::size_t maxMessage;
        Outcome expected;
    } cases[] = {
        {"octet counted frames", "5 hello6 world!", 64, {{"hello", "world!"}}},
        {"line framed, LF and CRLF", "<13>a\n<13>b\r\n", 64, {{"<13>a", "<13>b"}}},
        {"a last line without LF is delivered at the end",
         "<13>a\n<13>b",
         64,
         {{"<13>a", "<13>b"}}},
        {"empty lines carry nothing", "\n\r\n<13>a\n\n", 64, {{"<13>a"}}},
        {"line breaks between counted frames", "3 abc\n3 def\r\n", 64, {{"abc", "def"}}},
        {"a counted frame unfinished at the end is dropped",
         "3 abc10 short",
         64,
         {{"abc"}, 0, false}},
        {"a count without its space at the end is dropped", "3 abc12", 64, {{"abc"}, 0, false}},
        {"NUL and invalid UTF-8 are kept as bytes",
         "6 a\0\xff\xfe\x80z"s,
         64,
         {{"a\0\xff\xfe\x80z"s}}},
        {"NUL and invalid UTF-8 in a line", "<13>a\0\xc3\n"s, 64, {{"<13>a\0\xc3"s}}},
        {"a count of 0 is a framing error; read as lines",
         "0 abc\n<13>x\n",
         64,
         {{"0 abc", "<13>x"}, 1}},
        {"a count of 2^63 does not fit: read as lines",
         "9223372036854775808 <13>x\n",
         64,
         {{"9223372036854775808 <13>x"}, 1}},
        {"a count of ten digits is refused", "1234567890 x\n", 64, {{"1234567890 x"}, 1}},
        {"a count not followed by a space", "12x34\n", 64, {{"12x34"}, 1}},
        {"a line frame after counted ones", "3 abc<13>x\n", 64, {{"abc", "<13>x"}, 1}},
        {"a counted frame over the limit is cut, the next one whole",
         "10 01234567893 abc",
         8,
         {{"CUT:01234567", "abc"}}},
        {"a count far over the limit: the rest is skipped to the end",
         "999999999 0123456789",
         8,
         {{"CUT:01234567"}}},
        {"a line over the limit is cut, the next one whole",
         "abcdefghij\nxyz\n",
         8,
         {{"CUT:abcdefgh", "xyz"}}},
        {"a line of exactly the limit with CRLF is whole", "abcdefgh\r\n", 8, {{"abcdefgh"}}},
        {"a line of the limit and one byte is cut", "abcdefghi\n", 8, {{"CUT:abcdefgh"}}},
        {"a cut line unfinished at the end adds nothing", "abcdefghijklm", 8, {{"CUT:abcdefgh"}}},
        {"nothing at all", "", 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Frame(c.input, c.maxMessage, 0), c.expected);
        EXPECT_EQ(Frame(c.input, c.maxMessage, 1), c.expected);
        // Half the size plus one is never 0, which would mean all at once. The first input has 15
        // bytes and arrives as 8 and 7.
        EXPECT_EQ(Frame(c.input, c.maxMessage, c.input.size() / 2 + 1), c.expected);
    }
}

TEST(StreamFramer, HoldsNoMoreThanOneMessageHoweverLongTheLine) {
    TStreamFramer framer(100);
    Recorder recorder;
    const std::string chunk(4096, 'x');
    // About 4 MB arrive without a single LF, far beyond the limit of 100 bytes.
    for (int i = 0; i < 1000; ++i) {
        framer.Feed(chunk.data(), chunk.size(), recorder);
    }
    // The cut message is delivered while the line is still running, and only once.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], "CUT:" + std::string(100, 'x'));
    // The rest of the line is skipped and not stored, so nothing counts as partial although no LF
    // has come.
    EXPECT_FALSE(framer.HasPartial());
}

}  // namespace
}  // namespace corvane::syslog
