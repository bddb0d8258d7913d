// RFC 5424 messages: the header's fields in the message, the rest kept in its text, and every
// broken header read as the BSD format would read it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "syslog/Rfc5424.h"
#include "syslog/SyslogMessage.h"

namespace corvane::syslog {
namespace {

using namespace std::string_literals;
using platform::LocalDateTime;
using platform::ManualClock;

// The 456 milliseconds occur in no sample time stamp, so a decoded time can't be mistaken for the
// clock's.
constexpr LocalDateTime kNow{2024, 3, 15, 10, 20, 30, 456};
// Differs from the host names in the samples, so a host taken from the peer shows as such.
constexpr const char* kPeer = "192.0.2.7";
// The UTF-8 byte order mark, which may stand before the message part.
const std::string kBom = "\xEF\xBB\xBF";

// Central European time with its summer time (+01:00, +02:00 from the last Sunday of March to
// the last Sunday of October), spelled out so that no zone database is needed.
class CentralEuropeanTime : public testing::Test {
  protected:
    // POSIX zone strings count westward, so "CET-1" is one hour ahead of UTC. M3.5.0 and M10.5.0
    // mean the last Sunday of March and of October, and "/3" puts the autumn change at 3:00. tzset
    // makes the C library take over the new value.
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) {
            // Copied at once, because the setenv below may invalidate the pointer that getenv
            // returned.
            m_oldZone = old;
        }
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    // The zone belongs to the whole process, so tests that run later would otherwise see Central
    // European time. A variable that was not set is removed again instead of being left empty.
    void TearDown() override {
        if (m_oldZone) {
            ::setenv("TZ", m_oldZone->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Without a value when TZ was not set before the test.
    std::optional<std::string> m_oldZone;
};

// Decodes into a new message on each call, so nothing carries over between cases. The clock is
// built once and stands at kNow, which makes a fallback to the current time predictable.
TIdSysLogMessage DecodeText(const std::string& datagram) {
    static const ManualClock clock(kNow);
    TIdSysLogMessage message;
    message.DecodeDatagram(datagram.data(), datagram.size(), kPeer, clock);
    return message;
}

// One datagram with the fields expected from it. The datagram and the text are std::string because
// some of them contain NUL bytes, which would end a C string.
struct Rfc5424Case {
    const char* name;
    std::string datagram;
    int pri;
    LocalDateTime timeStamp;  // kNow: taken from the clock
    std::string hostname;     // kPeer: taken from the peer
    std::string text;
};

using RfcExamples = CentralEuropeanTime;

// The four examples of RFC 5424 (section 6.5), "BOM" written out as its bytes.
TEST_F(RfcExamples, DecodeIntoTheMessagesFieldsInLocalTime) {
    // Shared by the last two cases: one appends a message, the other a second element directly
    // behind the closing bracket.
    const std::string evntslogHead =
        "<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 "
        "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\" eventID=\"1011\"]";
    // Expected times are local. 22:14:15.003Z on 11 October falls in summer time, so two hours are
    // added and the date becomes 12 October, 00:14:15.003. 05:14:15 at -07:00 is 12:14:15Z and so
    // 14:14:15 local; its 3 microseconds are less than a millisecond and give 0. The byte order
    // mark is missing from the expected texts.
    const std::vector<Rfc5424Case> cases = {
        {"su without procid",
         "<34>1 2003-10-11T22:14:15.003Z mymachine.example.com su - ID47 - " + kBom +
             "'su root' failed for lonvick on /dev/pts/8",
         34,
         {2003, 10, 12, 0, 14, 15, 3},
         "mymachine.example.com",
         "su: ID47 'su root' failed for lonvick on /dev/pts/8"},
        {"zone -07:00 and microseconds",
         "<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - - %% It's time to "
         "make the do-nuts.",
         165,
         {2003, 8, 24, 14, 14, 15, 0},
         "192.0.2.1",
         "myproc[8710]: %% It's time to make the do-nuts."},
        {"structured data and message",
         evntslogHead + " " + kBom + "An application event log entry...",
         165,
         {2003, 10, 12, 0, 14, 15, 3},
         "mymachine.example.com",
         "evntslog: ID47 [exampleSDID@32473 iut=\"3\" eventSource=\"Application\" "
         "eventID=\"1011\"] An application event log entry..."},
        {"two elements, no message",
         evntslogHead + "[examplePriority@32473 class=\"high\"]",
         165,
         {2003, 10, 12, 0, 14, 15, 3},
         "mymachine.example.com",
         "evntslog: ID47 [exampleSDID@32473 iut=\"3\" eventSource=\"Application\" "
         "eventID=\"1011\"][examplePriority@32473 class=\"high\"]"},
    };
    for (const Rfc5424Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIdSysLogMessage m = DecodeText(c.datagram);
        EXPECT_EQ(m.Pri(), c.pri);
        EXPECT_EQ(m.TimeStamp(), c.timeStamp);
        EXPECT_EQ(m.Hostname(), c.hostname);
        EXPECT_EQ(m.Msg.Text, c.text);
        // The raw message keeps every byte of the datagram, including the byte order mark that the
        // text leaves out.
        EXPECT_EQ(m.RawMessage(), c.datagram);
        EXPECT_EQ(m.Peer(), kPeer);
    }
}

using Rfc5424Decoding = CentralEuropeanTime;

// The text is put together as app name, "[procid]", ":", MSGID, structured data and message, and
// nil fields leave no trace: without an app name "[42]: x" remains, and with neither app name nor
// procid the colon goes as well, as in "ID1 x". Structured data that is malformed or missing does
// not make the header invalid; what stands in its place is kept as text.
TEST_F(Rfc5424Decoding, NilFieldsTimeZonesAndOddButValidInput) {
    // The times cover both halves of the year. 12:00Z in January is 13:00 local, while 08:30 at
    // +05:30 in July is 03:00Z and so 05:00 local. 23:30 at -01:00 on 31 December is 00:30Z on 1
    // January, 01:30 local in the new year. Second 60 is accepted as a leap second but held at 59,
    // so 23:59:60Z becomes 00:59:59 on 1 January and does not run into the next minute.
    const std::vector<Rfc5424Case> cases = {
        {"README example",
         "<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - [origin x=\"1\"] Started",
         165,
         {2003, 8, 24, 14, 14, 15, 0},
         "192.0.2.1",
         "myproc[8710]: [origin x=\"1\"] Started"},
        {"winter time",
         "<13>1 2024-01-05T12:00:00Z h a - - - x",
         13,
         {2024, 1, 5, 13, 0, 0, 0},
         "h",
         "a: x"},
        {"positive offset",
         "<13>1 2024-07-01T08:30:00+05:30 h a - - - x",
         13,
         {2024, 7, 1, 5, 0, 0, 0},
         "h",
         "a: x"},
        {"offset moves the year",
         "<13>1 2024-12-31T23:30:00-01:00 h a - - - x",
         13,
         {2025, 1, 1, 1, 30, 0, 0},
         "h",
         "a: x"},
        {"lower-case t and z",
         "<13>1 2024-01-05t12:00:00.5z h a - - - x",
         13,
         {2024, 1, 5, 13, 0, 0, 500},
         "h",
         "a: x"},
        {"leap second",
         "<13>1 2016-12-31T23:59:60Z h a - - - x",
         13,
         {2017, 1, 1, 0, 59, 59, 0},
         "h",
         "a: x"},
        {"nil time stamp", "<13>1 - h a - - - x", 13, kNow, "h", "a: x"},
        {"nil host name", "<13>1 - - a - - - x", 13, kNow, kPeer, "a: x"},
        {"everything nil", "<13>1 - - - - - -", 13, kNow, kPeer, ""},
        {"everything nil, then a message", "<13>1 - - - - - - x y", 13, kNow, kPeer, "x y"},
        {"procid without app name", "<13>1 - h - 42 - - x", 13, kNow, "h", "[42]: x"},
        {"msgid alone", "<13>1 - h - - ID1 - x", 13, kNow, "h", "ID1 x"},
        {"header ends after msgid", "<13>1 - h a 42 ID1", 13, kNow, "h", "a[42]: ID1"},
        {"header ends after its space", "<13>1 - h a 42 ID1 ", 13, kNow, "h", "a[42]: ID1"},
        {"nil sd ends the text", "<13>1 - h a - - -", 13, kNow, "h", "a:"},
        {"message of spaces kept", "<13>1 - h a - - -   x  ", 13, kNow, "h", "a:   x  "},
        {"bom only at the start of msg", "<13>1 - h a - - - x" + kBom, 13, kNow, "h",
         "a: x" + kBom},
        {"nul and invalid utf-8 in msg kept", "<13>1 - h a - - - \0\xFF\xC3("s, 13, kNow, "h",
         "a: \0\xFF\xC3("s},
        {"escapes inside a value", "<13>1 - h a - - [x@1 a=\"q\\\"]\\\\\" b=\"]\"] m", 13, kNow,
         "h", "a: [x@1 a=\"q\\\"]\\\\\" b=\"]\"] m"},
        {"unclosed sd kept to the end", "<13>1 - h a - - [x@1 a=\"1\" m", 13, kNow, "h",
         "a: [x@1 a=\"1\" m"},
        {"unclosed value kept to the end", "<13>1 - h a - - [x@1 a=\"1] m", 13, kNow, "h",
         "a: [x@1 a=\"1] m"},
        {"sd without its space kept", "<13>1 - h a - - [x]m", 13, kNow, "h", "a: [x]m"},
        {"empty sd element kept", "<13>1 - h a - - [] m", 13, kNow, "h", "a: [] m"},
        {"no sd at all (old senders)", "<13>1 - h a - - hello world", 13, kNow, "h",
         "a: hello world"},
        {"dash starting the message", "<13>1 - h a - - -x", 13, kNow, "h", "a: -x"},
        {"long host name kept whole", "<13>1 - " + std::string(300, 'h') + " a - - - x", 13, kNow,
         std::string(300, 'h'), "a: x"},
        {"long fields kept whole",
         "<13>1 - h " + std::string(100, 'a') + " " + std::string(200, 'p') + " " +
             std::string(50, 'm') + " - x",
         13, kNow, "h",
         std::string(100, 'a') + "[" + std::string(200, 'p') + "]: " + std::string(50, 'm') + " x"},
    };
    for (const Rfc5424Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TIdSysLogMessage m = DecodeText(c.datagram);
        EXPECT_EQ(m.Pri(), c.pri);
        EXPECT_EQ(m.TimeStamp(), c.timeStamp);
        EXPECT_EQ(m.Hostname(), c.hostname);
        EXPECT_EQ(m.Msg.Text, c.text);
    }
}

// A broken header is read as a BSD message: the version digit is no time stamp, so the time is
// now, the host is the peer, and the text is everything after the PRI.
TEST_F(Rfc5424Decoding, BrokenHeadersFallBackToTheBsdReading) {
    // Each header breaks the format in one place, often just past a value that is accepted: second
    // 60 passes, 61 does not. In the last case the fields are valid by themselves, but 23:30 at
    // -01:00 is 00:30Z in the year 10000, which cannot be represented. The s suffix on the host
    // name with a NUL keeps the bytes after it in the string.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"version 2", "<13>2 2003-10-11T22:14:15Z h a - - - x"},
        {"version 10", "<13>10 2003-10-11T22:14:15Z h a - - - x"},
        {"version without space", "<13>1-2003-10-11T22:14:15Z h a - - - x"},
        {"version alone", "<13>1"},
        {"version and space alone", "<13>1 "},
        {"two spaces", "<13>1  2003-10-11T22:14:15Z h a - - - x"},
        {"month 13", "<13>1 2003-13-11T22:14:15Z h a - - - x"},
        {"30 february", "<13>1 2003-02-30T22:14:15Z h a - - - x"},
        {"year 0", "<13>1 0000-01-01T00:00:00Z h a - - - x"},
        {"hour 24", "<13>1 2003-10-11T24:14:15Z h a - - - x"},
        {"second 61", "<13>1 2003-10-11T22:14:61Z h a - - - x"},
        {"no zone", "<13>1 2003-10-11T22:14:15 h a - - - x"},
        {"zone without colon", "<13>1 2003-10-11T22:14:15+0100 h a - - - x"},
        {"zone +24:00", "<13>1 2003-10-11T22:14:15+24:00 h a - - - x"},
        {"dot without fraction", "<13>1 2003-10-11T22:14:15.Z h a - - - x"},
        {"space for T", "<13>1 2003-10-11 22:14:15Z h a - - - x"},
        {"BSD time stamp", "<13>1 Oct 11 22:14:15 h a - - - x"},
        {"nul in host name", "<13>1 - h\0st a - - - x"s},
        {"tab in app name", "<13>1 - h a\tb - - - x"},
        {"high bytes in app name", "<13>1 - h \xC3\xA9t\xC3\xA9 - - - x"},
        {"year 9999 pushed past the calendar", "<13>1 9999-12-31T23:30:00-01:00 h a - - - x"},
    };
    for (const auto& [name, datagram] : cases) {
        SCOPED_TRACE(name);
        const TIdSysLogMessage m = DecodeText(datagram);
        EXPECT_EQ(m.Pri(), 13);
        EXPECT_EQ(m.TimeStamp(), kNow);
        EXPECT_EQ(m.Hostname(), kPeer);
        // The first 4 bytes are "<13>". For "<13>1" the text is therefore just "1".
        EXPECT_EQ(m.Msg.Text, datagram.substr(4));
    }
}

// Cut after every byte: until MSGID has begun the header is incomplete and read as BSD; from
// there on the fields decode and the text holds what arrived.
TEST_F(Rfc5424Decoding, TruncatedAtEveryByte) {
    const std::string full = "<13>1 2003-10-11T22:14:15.003Z host app 42 ID7 [a b=\"c\"] msg";
    // Offset 43: 6 bytes of PRI and version, 25 of time stamp, 5 of host, 4 of app name and 3 of
    // procid, each with the space behind it.
    const std::size_t msgIdStart = full.find("ID7");
    // Starts at 4 so that the PRI is complete in every cut and 13 can be expected throughout.
    for (std::size_t length = 4; length <= full.size(); ++length) {
        const std::string datagram = full.substr(0, length);
        SCOPED_TRACE(datagram);
        const TIdSysLogMessage m = DecodeText(datagram);
        EXPECT_EQ(m.Pri(), 13);
        // At 43 bytes the datagram ends with the space after "42" and is still read as BSD. One
        // byte more brings the "I" of MSGID, and the text becomes "app[42]: I".
        if (length <= msgIdStart) {
            EXPECT_EQ(m.TimeStamp(), kNow);
            EXPECT_EQ(m.Hostname(), kPeer);
            EXPECT_EQ(m.Msg.Text, datagram.substr(4));
        } else {
            EXPECT_EQ(m.TimeStamp(), (LocalDateTime{2003, 10, 12, 0, 14, 15, 3}));
            EXPECT_EQ(m.Hostname(), "host");
            std::string text = "app[42]: " + datagram.substr(msgIdStart);
            // The space that ends MSGID or the closed structured data is no part of the text;
            // the rest of structured data that does not close is.
            if (datagram.ends_with("ID7 ") || datagram.ends_with("\"] ")) {
                // At 47 bytes the datagram ends in "ID7 " and the text in "ID7". At 50 bytes it
                // ends in "[a ", where the space is inside open structured data and stays.
                text.pop_back();
            }
            EXPECT_EQ(m.Msg.Text, text);
        }
    }
}

TEST(Rfc5424, TenThousandElementsAreReadInOneWalk) {
    std::string elements;
    for (int i = 0; i < 10000; ++i) {
        elements += "[e" + std::to_string(i) + "@1 v=\"\\]\\\\\"]";
    }
    // Starts at the version, since DecodeRfc5424Header takes the text behind the PRI.
    const std::string text = "1 - h a - - " + elements + " end";
    Rfc5424Header header;
    ASSERT_TRUE(DecodeRfc5424Header(text, header));
    EXPECT_EQ(header.StructuredData, elements);
    EXPECT_EQ(header.Message, "end");

    // In a datagram they are cut at 1024 bytes: the decoded part stays, the rest is text.
    const TIdSysLogMessage m = DecodeText("<13>" + text);
    EXPECT_EQ(m.Hostname(), "h");
    // The header "<13>1 - h a - - " takes 16 bytes, which leaves 1008 for the elements. The cut
    // may fall inside an element; unclosed structured data is kept as text, so all 1008 bytes are
    // expected.
    EXPECT_EQ(m.Msg.Text, "a: " + elements.substr(0, 1024 - 16));
}

// Near-miss headers drawn from valid and broken pieces: the decoder keeps the message's
// invariants whichever way each one goes.
TEST(Rfc5424, RandomNearMissesKeepTheInvariants) {
    // The generator is passed by reference so that each pick advances it.
    auto pickFrom = [](std::mt19937_64& random, const std::vector<std::string>& options) {
        return options[random() % options.size()];
    };
    // Only "1 " is a proper start, yet other pieces can still combine into a valid header: "1", an
    // empty time stamp and the field "-" together give "1 - ".
    static const std::vector<std::string> versions = {"1 ", "1", "2 ", "1  ", "11 ", ""};
    // Valid stamps stand beside a zone out of range, a cut date, a time that passes the year 9999
    // in UTC, and a fraction of 13 digits.
    static const std::vector<std::string> stamps = {"-",
                                                    "2003-10-11T22:14:15.003Z",
                                                    "2003-10-11T22:14:15+25:00",
                                                    "2003-1",
                                                    "",
                                                    "9999-12-31T23:59:59-23:59",
                                                    "2003-10-11T22:14:15.0000000000001-07:00"};
    // "a b" brings an extra space and shifts the fields after it by one.
    static const std::vector<std::string> fields = {"-", "h", "", "\xFF", "a b", "x\0y"s, "["};
    // Some entries never close: in the fourth, the backslash escapes the quote, so the bracket
    // behind it still belongs to the value.
    static const std::vector<std::string> data = {
        "-", "[a]", "[a b=\"c\"]", "[a b=\"\\\"]", "[", "[a b=\"", "[a b=c]", "[a][b]", "", "\\"};
    static const std::vector<std::string> messages = {"", " ", " x", " " + kBom + "m", "x", " \0"s};
    // The fixed seed gives the same datagrams in every run, so the index printed by a failed
    // assertion is enough to find its datagram again.
    std::mt19937_64 random(5424);
    const ManualClock clock(kNow);
    // One message is reused for all datagrams, so a field left over from the previous one can show
    // up as a failure.
    TIdSysLogMessage m;
    int decoded = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string datagram = "<13>" + pickFrom(random, versions) + pickFrom(random, stamps);
        // The four fields stand where host name, app name, procid and MSGID belong.
        for (int f = 0; f < 4; ++f) {
            datagram += ' ' + pickFrom(random, fields);
        }
        datagram += ' ' + pickFrom(random, data) + pickFrom(random, messages);
        m.DecodeDatagram(datagram.data(), datagram.size(), kPeer, clock);
        ASSERT_EQ(m.Pri(), 13) << i;
        ASSERT_EQ(m.RawMessage(), datagram) << i;
        ASSERT_EQ(m.Hostname().find(' '), std::string::npos) << i;
        // The decoder adds brackets and a colon around the procid, but it also leaves out the PRI,
        // version, time stamp and host name, so the text must not grow.
        ASSERT_LE(m.Msg.Text.size(), datagram.size()) << i;
        ASSERT_TRUE(m.TimeStamp() == kNow || platform::IsValidDateTime(m.TimeStamp())) << i;
        // A text other than the plain rest behind the PRI counts as decoded, because a header read
        // as RFC 5424 loses at least its version.
        decoded += m.Msg.Text != datagram.substr(4) ? 1 : 0;
    }
    // Without this check the test would also pass if every datagram fell back to the BSD reading,
    // and the decoding path would go untested.
    EXPECT_GT(decoded, 1000);
}

}  // namespace
}  // namespace corvane::syslog
