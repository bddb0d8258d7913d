/*
 * Exercises a syslog message in both directions: datagrams are decoded into fields, and fields set
 * through the setters are encoded to wire text. Time comes from a ManualClock, so the tests fix
 * both the year given to a header and the "now" that stands in for a missing one. A table of
 * datagrams and a helper that builds messages feed the two directions, and a round trip joins
 * them. A seeded random run then compares the decoder with a second, separate reading of the PRI.
 * The same limits recur throughout: PRI 0 to 191 with 13 as the default, and 1024 bytes per
 * message.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "syslog/SyslogMessage.h"

namespace corvane::platform {
// Readable failures for time stamps.
void PrintTo(const LocalDateTime& v, std::ostream* os) {
    *os << v.year << '-' << v.month << '-' << v.day << ' ' << v.hour << ':' << v.minute << ':'
        << v.second << '.' << v.millisecond;
}
}  // namespace corvane::platform

namespace corvane::syslog {
namespace {

using namespace std::string_literals;
using platform::LocalDateTime;
using platform::ManualClock;
using Facility = TIdSyslogFacility;
using Severity = TIdSyslogSeverity;

// The milliseconds tell "now" apart from a decoded header, which always carries 0 ms.
constexpr LocalDateTime kNow{2024, 3, 15, 10, 20, 30, 456};
// Doubles as the expected host name when no header is decoded. It holds neither a space nor a byte
// above 127, so the host name checks of the random test hold for it too.
constexpr const char* kPeer = "192.0.2.7";

// Decodes into a new message, so no case can lean on the state of an earlier one. The length is
// passed explicitly, which lets datagrams with NUL bytes through whole.
TIdSysLogMessage DecodeText(const std::string& datagram, const platform::Clock& clock,
                            std::string_view peer = kPeer) {
    TIdSysLogMessage message;
    message.DecodeDatagram(datagram.data(), datagram.size(), peer, clock);
    return message;
}

// One datagram with the fields expected from it. The time stamp and host name are compared only if
// headerDecoded is set, so the fallback cases leave them empty; the PRI fields and the text are
// compared in both cases.
struct DatagramCase {
    const char* name;
    std::string datagram;
    // The value after any fallback: a refused or absent PRI is listed as 13, not as the number in
    // the datagram. Facility and severity follow from it, as 34 = 4 * 8 + 2 gives sfSecurityOne
    // and slCritical.
    int pri;
    Facility facility;
    Severity severity;
    bool headerDecoded;  // false: time stamp is now and host name is the peer
    LocalDateTime timeStamp;
    std::string hostname;
    std::string text;
};

// The parentheses matter: braces would select the initializer-list constructor instead of the one
// that makes count copies.
std::string Repeat(char c, std::size_t count) {
    return std::string(count, c);
}

// The cases pin the order of decoding. A malformed PRI ends it at once: "pri 999" has a good
// header, yet the whole datagram becomes the text. A datagram that does not begin with a PRI still
// has its header tried. With a good PRI and a bad header, the PRI is removed and the rest is the
// text.
const std::vector<DatagramCase>& DatagramCases() {
    using F = Facility;
    using S = Severity;
    // Built once, on the first call, and returned by reference. In the "1500 bytes" case the PRI
    // takes 4 bytes, the time stamp with its space 16 and "host " 5, which leaves 1024 - 25 = 999
    // bytes of text. The s suffix on the byte-for-byte case keeps the NUL, where a plain literal
    // would end. Letters in the time read as zeros, whereas hour 24 or minute 60 rejects the
    // header.
    static const std::vector<DatagramCase> cases = {
        {"typical",
         "<13>Jan  5 12:00:00 myhost hello world",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "myhost",
         "hello world"},
        {"rfc example",
         "<34>Oct 11 22:14:15 mymachine su: root login failed",
         34,
         F::sfSecurityOne,
         S::slCritical,
         true,
         {2024, 10, 11, 22, 14, 15, 0},
         "mymachine",
         "su: root login failed"},
        {"no pri no header", "hello", 13, F::sfUserLevel, S::slNotice, false, {}, "", "hello"},
        {"no pri valid header",
         "Jan  5 12:00:00 host text",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         "text"},
        {"pri 999",
         "<999>Jan  5 12:00:00 host text",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "<999>Jan  5 12:00:00 host text"},
        {"pri of five digits",
         "<12345>x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "<12345>x"},
        {"pri of five digits below 192",
         "<00013>x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "<00013>x"},
        {"pri of four digits", "<0034>x", 34, F::sfSecurityOne, S::slCritical, false, {}, "", "x"},
        {"empty pri", "<>x", 13, F::sfUserLevel, S::slNotice, false, {}, "", "<>x"},
        {"pri 0",
         "<0>Jan  5 12:00:00 h x",
         0,
         F::sfKernel,
         S::slEmergency,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "h",
         "x"},
        {"pri 191",
         "<191>Jan  5 12:00:00 h x",
         191,
         F::sfLocalUseSeven,
         S::slDebug,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "h",
         "x"},
        {"pri 192",
         "<192>Jan  5 12:00:00 h x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "<192>Jan  5 12:00:00 h x"},
        {"pri 256", "<256>x", 13, F::sfUserLevel, S::slNotice, false, {}, "", "<256>x"},
        {"pri 64 is uucp", "<64>x", 64, F::sfUUCP, S::slEmergency, false, {}, "", "x"},
        {"pri 72 is clock daemon",
         "<72>x",
         72,
         F::sfClockDaemonOne,
         S::slEmergency,
         false,
         {},
         "",
         "x"},
        {"letter in pri", "<1a>x", 13, F::sfUserLevel, S::slNotice, false, {}, "", "<1a>x"},
        {"datagram ends inside pri", "<13", 13, F::sfUserLevel, S::slNotice, false, {}, "", "<13"},
        {"pri alone", "<13>", 13, F::sfUserLevel, S::slNotice, false, {}, "", ""},
        {"empty datagram", "", 13, F::sfUserLevel, S::slNotice, false, {}, "", ""},
        {"february 30",
         "<13>Feb 30 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Feb 30 12:00:00 host x"},
        {"february 29 of a leap year",
         "<13>Feb 29 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 2, 29, 12, 0, 0, 0},
         "host",
         "x"},
        {"lower-case month",
         "<13>jan  5 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         "x"},
        {"mixed-case month",
         "<13>dEc 24 18:30:01 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 12, 24, 18, 30, 1, 0},
         "host",
         "x"},
        {"unknown month",
         "<13>Jam  5 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jam  5 12:00:00 host x"},
        {"unpadded day",
         "<13>Jan 5 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jan 5 12:00:00 host x"},
        {"zero-padded day",
         "<13>Jan 05 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         "x"},
        {"day 32",
         "<13>Jan 32 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jan 32 12:00:00 host x"},
        {"day not a number",
         "<13>Jan xx 12:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jan xx 12:00:00 host x"},
        {"time not a number",
         "<13>Jan  5 ab:cd:ef host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 0, 0, 0, 0},
         "host",
         "x"},
        {"space-padded hour",
         "<13>Jan  5  1:02:03 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 1, 2, 3, 0},
         "host",
         "x"},
        {"hour 24",
         "<13>Jan  5 24:00:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jan  5 24:00:00 host x"},
        {"minute 60",
         "<13>Jan  5 12:60:00 host x",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jan  5 12:60:00 host x"},
        {"time stamp cut short",
         "<13>Jan  5 12:00:00",
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         "Jan  5 12:00:00"},
        {"host without text",
         "<13>Jan  5 12:00:00 host",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         ""},
        {"host then space",
         "<13>Jan  5 12:00:00 host ",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         ""},
        {"empty host",
         "<13>Jan  5 12:00:00  text",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "",
         "text"},
        {"only a space ends the host",
         "<13>Jan  5 12:00:00 host\tx y",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host\tx",
         "y"},
        {"high bytes in host",
         "<13>Jan  5 12:00:00 h\xC8st\xFF x",
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "h?st?",
         "x"},
        {"text kept byte for byte",
         "<13>Jan  5 12:00:00 host  a\0b\xE9\r\n "s,
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         " a\0b\xE9\r\n "s},
        {"1500 bytes",
         "<13>Jan  5 12:00:00 host " + Repeat('a', 1475),
         13,
         F::sfUserLevel,
         S::slNotice,
         true,
         {2024, 1, 5, 12, 0, 0, 0},
         "host",
         Repeat('a', 999)},
        {"1500 bytes without header",
         Repeat('z', 1500),
         13,
         F::sfUserLevel,
         S::slNotice,
         false,
         {},
         "",
         Repeat('z', 1024)},
    };
    return cases;
}

// Uses EXPECT and a trace with the case name, so one failing row is identified and the rows after
// it still run.
TEST(SyslogMessage, DecodeDatagramFollowsTheHeaderRules) {
    const ManualClock clock(kNow);
    for (const DatagramCase& c : DatagramCases()) {
        SCOPED_TRACE(c.name);
        const TIdSysLogMessage m = DecodeText(c.datagram, clock);
        // substr clamps its count, so shorter and empty datagrams are compared whole while the
        // 1500-byte ones are compared up to the limit.
        EXPECT_EQ(m.RawMessage(), c.datagram.substr(0, 1024));
        EXPECT_EQ(m.Peer(), kPeer);
        EXPECT_EQ(m.Pri(), c.pri);
        EXPECT_EQ(m.Facility(), c.facility);
        EXPECT_EQ(m.Severity(), c.severity);
        // Time stamp and host name stand or fall together: a rejected header must not leave one of
        // them decoded and the other replaced.
        if (c.headerDecoded) {
            EXPECT_EQ(m.TimeStamp(), c.timeStamp);
            EXPECT_EQ(m.Hostname(), c.hostname);
        } else {
            EXPECT_EQ(m.TimeStamp(), kNow);
            EXPECT_EQ(m.Hostname(), kPeer);
        }
        EXPECT_EQ(m.Msg.Text, c.text);
    }
}

// The first datagram fills each field with a value that differs from the default. The second has
// neither PRI nor header, so anything decoding fails to reset shows up as a leftover.
TEST(SyslogMessage, DecodeLeavesNothingOfThePreviousDatagram) {
    const ManualClock clock(kNow);
    TIdSysLogMessage m;
    const std::string first = "<34>Oct 11 22:14:15 mymachine su: root login failed";
    m.DecodeDatagram(first.data(), first.size(), "10.0.0.1", clock);
    const std::string second = "hi";
    m.DecodeDatagram(second.data(), second.size(), "10.0.0.2", clock);
    EXPECT_EQ(m.Pri(), 13);
    EXPECT_EQ(m.Facility(), Facility::sfUserLevel);
    EXPECT_EQ(m.Severity(), Severity::slNotice);
    EXPECT_EQ(m.Hostname(), "10.0.0.2");
    EXPECT_EQ(m.Peer(), "10.0.0.2");
    EXPECT_EQ(m.TimeStamp(), kNow);
    EXPECT_EQ(m.RawMessage(), "hi");
    EXPECT_EQ(m.Msg.Text, "hi");
    // A null pointer with length 0 counts as an empty datagram. It must still clear the text and
    // raw message and take the new peer as host name.
    m.DecodeDatagram(nullptr, 0, "10.0.0.3", clock);
    EXPECT_EQ(m.RawMessage(), "");
    EXPECT_EQ(m.Msg.Text, "");
    EXPECT_EQ(m.Hostname(), "10.0.0.3");
}

// SetRawMessage has no peer argument, so the fallback host name comes from the peer already stored
// in the message.
TEST(SyslogMessage, SetRawMessageKeepsFirst1024BytesAndDecodesThem) {
    const ManualClock clock(kNow);
    TIdSysLogMessage m;
    // Has to come before the "plain" message below, which has no header and takes its host name
    // from here.
    m.SetPeer("10.1.1.1");
    m.SetRawMessage("<165>Aug 24 05:34:00 gw " + Repeat('m', 2000), clock);
    EXPECT_EQ(m.RawMessage().size(), 1024U);
    EXPECT_EQ(m.Pri(), 165);
    // 165 = 20 * 8 + 5, so the facility has code 20 and the severity code 5.
    EXPECT_EQ(m.Facility(), Facility::sfLocalUseFour);
    EXPECT_EQ(m.Severity(), Severity::slNotice);
    EXPECT_EQ(m.Hostname(), "gw");
    // "<165>" takes 5 bytes, the time stamp with its space 16 and "gw " 3, together 24, so 1000 of
    // the 2000 letters remain.
    EXPECT_EQ(m.Msg.Text, Repeat('m', 1024 - 24));
    m.SetRawMessage("plain", clock);
    EXPECT_EQ(m.Hostname(), "10.1.1.1");
    EXPECT_EQ(m.Msg.Text, "plain");
}

// The year is taken from the clock without looking for the nearest date, so a decoded time can lie
// almost a year before now.
TEST(SyslogMessage, HeaderYearIsTheClocksYear) {
    // At 23:59:59 on 31 December a sender whose clock runs ahead already writes 1 January;
    // the header has no year, so it is read in the receiver's current year.
    ManualClock clock({2023, 12, 31, 23, 59, 59, 0});
    EXPECT_EQ(DecodeText("<13>Jan  1 00:00:01 h x", clock).TimeStamp(),
              (LocalDateTime{2023, 1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(DecodeText("<13>Dec 31 23:59:59 h x", clock).TimeStamp(),
              (LocalDateTime{2023, 12, 31, 23, 59, 59, 0}));

    // 29 February exists only when the clock's year is a leap year.
    const TIdSysLogMessage notLeap = DecodeText("<13>Feb 29 08:00:00 h x", clock);
    // An impossible date rejects the whole header, so the host name falls back to the peer as
    // well, although "h" could have been read.
    EXPECT_EQ(notLeap.TimeStamp(), (LocalDateTime{2023, 12, 31, 23, 59, 59, 0}));
    EXPECT_EQ(notLeap.Hostname(), kPeer);
    // The same datagram is decoded again with nothing but the clock changed, which shows that the
    // leap year check uses the clock's year.
    clock.Set({2028, 6, 1, 0, 0, 0, 0});
    EXPECT_EQ(DecodeText("<13>Feb 29 08:00:00 h x", clock).TimeStamp(),
              (LocalDateTime{2028, 2, 29, 8, 0, 0, 0}));
}

// Uses a clock and a peer that differ from the shared constants, so the fallback values are seen
// to come from the arguments. The PRI is valid and is therefore missing from the text.
TEST(SyslogMessage, InvalidHeaderTakesTheClocksTimeAndThePeer) {
    ManualClock clock({2025, 7, 4, 9, 8, 7, 654});
    const TIdSysLogMessage m = DecodeText("<13>not a header at all", clock, "203.0.113.9");
    EXPECT_EQ(m.TimeStamp(), (LocalDateTime{2025, 7, 4, 9, 8, 7, 654}));
    EXPECT_EQ(m.Hostname(), "203.0.113.9");
    EXPECT_EQ(m.Msg.Text, "not a header at all");
}

// Pins the state before any decoding or setter. 13 = 1 * 8 + 5, which is user level and notice.
// The zero time stamp has year 0, which Encode replaces with the current time.
TEST(SyslogMessage, NewMessageHasDefaultsAndNoHostName) {
    const TIdSysLogMessage m;
    EXPECT_EQ(m.Pri(), 13);
    EXPECT_EQ(m.Facility(), Facility::sfUserLevel);
    EXPECT_EQ(m.Severity(), Severity::slNotice);
    EXPECT_EQ(m.Hostname(), "");
    EXPECT_TRUE(m.TimeStamp().IsZero());
    EXPECT_EQ(m.Msg.Text, "");
    EXPECT_EQ(m.RawMessage(), "");
    EXPECT_EQ(m.Peer(), "");
}

TEST(SyslogMessage, MessageForSendingCarriesTheLocalIPv4Address) {
    const TIdSysLogMessage m = TIdSysLogMessage::CreateForSending();
    in_addr address{};
    // The address differs from machine to machine, so its form is checked first: inet_pton returns
    // 1 only for a well-formed dotted IPv4 address. The host name is streamed to show the text on
    // failure.
    EXPECT_EQ(inet_pton(AF_INET, m.Hostname().c_str(), &address), 1) << m.Hostname();
    EXPECT_EQ(m.Hostname(), LocalHostAddress());
    EXPECT_EQ(m.Pri(), 13);
}

// Codes 8 and 9 are pinned by name because the loops below could not notice them exchanged: if
// both conversions made the same mistake, the round trip would still return the starting code.
TEST(SyslogMessage, FacilityCodesSwapUucpAndClockDaemon) {
    EXPECT_EQ(FacilityToCode(Facility::sfUUCP), 8);
    EXPECT_EQ(FacilityToCode(Facility::sfClockDaemonOne), 9);
    EXPECT_EQ(CodeToFacility(8), Facility::sfUUCP);
    EXPECT_EQ(CodeToFacility(9), Facility::sfClockDaemonOne);
    // The round trip also proves that the 24 codes give 24 different members, since two codes
    // sharing one member could not both come back.
    for (int code = 0; code <= 23; ++code) {
        EXPECT_EQ(FacilityToCode(CodeToFacility(code)), code);
    }
    for (int code = 0; code <= 7; ++code) {
        EXPECT_EQ(SeverityToCode(CodeToSeverity(code)), code);
    }
}

// The conversions clamp instead of throwing: facility 24 or 255 gives code 23, and severity code
// 99 gives slDebug. This differs from SetPri, which refuses a number that is out of range.
TEST(SyslogMessage, CodesAndMembersBeyondTheTableGoToTheLast) {
    EXPECT_EQ(FacilityToCode(static_cast<Facility>(24)), 23);
    EXPECT_EQ(FacilityToCode(static_cast<Facility>(255)), 23);
    EXPECT_EQ(CodeToFacility(24), Facility::sfLocalUseSeven);
    EXPECT_EQ(CodeToFacility(1000), Facility::sfLocalUseSeven);
    EXPECT_EQ(SeverityToCode(static_cast<Severity>(8)), 7);
    EXPECT_EQ(SeverityToCode(static_cast<Severity>(200)), 7);
    EXPECT_EQ(CodeToSeverity(8), Severity::slDebug);
    EXPECT_EQ(CodeToSeverity(99), Severity::slDebug);
}

// Covers every legal PRI on one message, so each call must replace what the previous one left. The
// top value is 23 * 8 + 7 = 191, the last facility with the last severity.
TEST(SyslogMessage, SetPriSetsFacilityAndSeverityOfItsCodes) {
    TIdSysLogMessage m;
    for (int pri = 0; pri <= 191; ++pri) {
        m.SetPri(pri);
        EXPECT_EQ(m.Pri(), pri);
        EXPECT_EQ(m.Facility(), CodeToFacility(pri / 8));
        EXPECT_EQ(m.Severity(), CodeToSeverity(pri % 8));
    }
    m.SetPri(64);
    EXPECT_EQ(m.Facility(), Facility::sfUUCP);
    m.SetPri(72);
    EXPECT_EQ(m.Facility(), Facility::sfClockDaemonOne);
}

TEST(SyslogMessage, SetPriRefusesValuesAbove191AndKeepsTheFormerValue) {
    // 256 would turn into 0 and be accepted if it were narrowed to a byte before the range check;
    // -1 needs a lower bound as well.
    for (int bad : {192, 255, 256, 1000, -1}) {
        SCOPED_TRACE(bad);
        TIdSysLogMessage m;
        // 34 differs from the default 13 in both facility and severity, so a failed call that
        // reset the message would be noticed below.
        m.SetPri(34);
        try {
            m.SetPri(bad);
            // Reached only when SetPri returns normally; without it the test would pass even if
            // nothing was thrown.
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidSyslogMessage& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid syslog message: incorrect PRI number \"" +
                                                 std::to_string(bad) + "\"");
        }
        EXPECT_EQ(m.Pri(), 34);
        EXPECT_EQ(m.Facility(), Facility::sfSecurityOne);
        EXPECT_EQ(m.Severity(), Severity::slCritical);
    }
}

// Each setter changes its own part and keeps the other, and the PRI is rebuilt as facility code *
// 8 + severity code. The facility starts at the default code 1, so setting slError gives 11.
TEST(SyslogMessage, SetFacilityAndSeverityRecomputePriThroughTheCodes) {
    TIdSysLogMessage m;
    m.SetSeverity(Severity::slError);
    EXPECT_EQ(m.Pri(), 1 * 8 + 3);
    m.SetFacility(Facility::sfUUCP);
    // sfUUCP counts with its code 8, giving 67; with sfClockDaemonOne the PRI becomes 75.
    EXPECT_EQ(m.Pri(), 8 * 8 + 3);
    m.SetFacility(Facility::sfClockDaemonOne);
    EXPECT_EQ(m.Pri(), 9 * 8 + 3);
    EXPECT_EQ(m.Facility(), Facility::sfClockDaemonOne);
    m.SetSeverity(Severity::slDebug);
    EXPECT_EQ(m.Pri(), 9 * 8 + 7);
    EXPECT_EQ(m.Facility(), Facility::sfClockDaemonOne);

    // Members beyond the enumeration still leave the three fields in agreement.
    m.SetFacility(static_cast<Facility>(40));
    // The stored member is the clamped one, not the 40 that was passed in, so reading the facility
    // back agrees with the PRI.
    EXPECT_EQ(m.Facility(), Facility::sfLocalUseSeven);
    EXPECT_EQ(m.Pri(), 23 * 8 + 7);
    m.SetSeverity(static_cast<Severity>(9));
    EXPECT_EQ(m.Severity(), Severity::slDebug);
    // Severity 9 is clamped to 7, which leaves the PRI at 23 * 8 + 7.
    EXPECT_EQ(m.Pri(), 191);
}

// A space ends the host name in the header, so a name containing one would be decoded as a shorter
// name with the remainder moved into the text. A refused name leaves the former one in place.
TEST(SyslogMessage, SetHostnameRefusesSpaces) {
    TIdSysLogMessage m;
    m.SetHostname("relay-1.example.net");
    EXPECT_EQ(m.Hostname(), "relay-1.example.net");
    try {
        m.SetHostname("two words");
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidSyslogMessage& e) {
        // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.what(),
                     "Invalid host name. A SYSLOG host name cannot contain any space "
                     "(\"two words\")+");
    }
    EXPECT_EQ(m.Hostname(), "relay-1.example.net");
}

// Goes through the setters, so a PRI outside 0 to 191 or a host name with a space throws from
// here. Peer and raw message stay empty. Callers also pass time stamps that are no dates, which
// Encode has to replace.
TIdSysLogMessage MakeMessage(int pri, LocalDateTime timeStamp, const std::string& host,
                             const std::string& text) {
    TIdSysLogMessage m;
    m.SetPri(pri);
    m.SetTimeStamp(timeStamp);
    m.SetHostname(host);
    m.Msg.Text = text;
    return m;
}

TEST(SyslogMessage, EncodeWritesPriHeaderAndText) {
    const ManualClock clock(kNow);
    TIdSysLogMessage m = MakeMessage(13, {2024, 1, 5, 9, 3, 7, 0}, "10.0.0.1", "test");
    // The day is padded with a space and the time with zeros, the form the decoder reads back.
    EXPECT_EQ(m.Encode(clock), "<13>Jan  5 09:03:07 10.0.0.1 test");
    TIdSysLogMessage late = MakeMessage(191, {2024, 12, 25, 23, 59, 0, 999}, "h", "");
    // Milliseconds are dropped without rounding, so 59:00.999 is sent as 59:00. The space after
    // the host name is written even when the text is empty. A date later than the clock's is kept
    // as long as the year matches.
    EXPECT_EQ(late.Encode(clock), "<191>Dec 25 23:59:00 h ");
}

// The wire header has no year, so a receiver would read a 2020 date as one of its own year. Encode
// sends the current time instead.
TEST(SyslogMessage, EncodeSendsNowForATimeStampOfAnotherYear) {
    const ManualClock clock({2024, 1, 31, 14, 5, 0, 0});
    TIdSysLogMessage m = MakeMessage(13, {2020, 6, 1, 1, 2, 3, 0}, "host", "text");
    EXPECT_EQ(m.Encode(clock), "<13>Jan 31 14:05:00 host text");
    // Encode stores the replacement in the message too, so after the call the object agrees with
    // what was sent.
    EXPECT_EQ(m.TimeStamp(), (LocalDateTime{2024, 1, 31, 14, 5, 0, 0}));

    TIdSysLogMessage unset = MakeMessage(13, {}, "host", "text");
    EXPECT_EQ(unset.Encode(clock), "<13>Jan 31 14:05:00 host text");
}

TEST(SyslogMessage, EncodeSendsNowForATimeStampThatIsNoDate) {
    const ManualClock clock({2024, 1, 31, 14, 5, 0, 0});
    // The year equals the clock's, so it is the impossible month, day and hour that cause the
    // replacement here.
    TIdSysLogMessage m = MakeMessage(13, {2024, 13, 40, 25, 0, 0, 0}, "host", "text");
    EXPECT_EQ(m.Encode(clock), "<13>Jan 31 14:05:00 host text");
}

TEST(SyslogMessage, EncodeCutsTheWireTextTo1024Bytes) {
    const ManualClock clock(kNow);
    TIdSysLogMessage m = MakeMessage(13, {2024, 3, 1, 0, 0, 0, 0}, "h", Repeat('t', 3000));
    const std::string wire = m.Encode(clock);
    EXPECT_EQ(wire.size(), 1024U);
    // The header takes 4 + 16 + 2 = 22 bytes, so the first 24 end with two letters of text, and
    // 1002 of the 3000 letters fit in all.
    EXPECT_EQ(wire.substr(0, 24), "<13>Mar  1 00:00:00 h tt");
}

TEST(SyslogMessage, EncodeCutsBeforeACharacterThatCrossesTheLimit) {
    const ManualClock clock(kNow);
    // Must match the PRI, date and host name given to MakeMessage below, because the padding is
    // computed from its length.
    const std::string header = "<13>Mar  1 00:00:00 h ";
    struct Case {
        const char* character;
        std::size_t bytesBeforeLimit;  // of the character, within the first 1024 bytes
    };
    // Characters of two, three and four bytes, each tried at every split from one byte inside the
    // limit to all of them inside.
    const Case cases[] = {
        {"\xc3\xa9", 1},         {"\xc3\xa9", 2},         {"\xe2\x82\xac", 1},
        {"\xe2\x82\xac", 2},     {"\xe2\x82\xac", 3},     {"\xf0\x9f\x98\x80", 1},
        {"\xf0\x9f\x98\x80", 2}, {"\xf0\x9f\x98\x80", 3}, {"\xf0\x9f\x98\x80", 4},
    };
    for (const Case& c : cases) {
        const std::string character = c.character;
        // Offset at which the character begins. With three bytes, two of them before the limit, it
        // starts at 1022 and would end at 1025, so the wire text must stop at 1022. With all three
        // before the limit it starts at 1021 and fits exactly.
        const std::size_t start = TIdSysLogMessage::kMaxRawLength - c.bytesBeforeLimit;
        // The trailing "after" pushes the text beyond the limit in every case, so a cut is needed
        // even where the character fits.
        const std::string text = Repeat('t', start - header.size()) + character + "after";
        TIdSysLogMessage m = MakeMessage(13, {2024, 3, 1, 0, 0, 0, 0}, "h", text);
        const std::string wire = m.Encode(clock);
        SCOPED_TRACE(testing::Message() << character.size() << "-byte character, "
                                        << c.bytesBeforeLimit << " bytes before the limit");
        const bool whole = c.bytesBeforeLimit == character.size();
        EXPECT_EQ(wire.size(), whole ? TIdSysLogMessage::kMaxRawLength : start);
        EXPECT_EQ(wire.substr(0, start), header + Repeat('t', start - header.size()));
        // When the character is dropped, start equals the size of the wire text; substr allows
        // that position and returns an empty string.
        EXPECT_EQ(wire.substr(start), whole ? character : std::string());
    }
}

TEST(SyslogMessage, EncodedMessageDecodesToTheSameFields) {
    const ManualClock clock(kNow);
    // The values are ones the wire format can carry: the clock's year, no milliseconds, and host
    // names without spaces or high bytes. The text with leading spaces shows that just one
    // separating space is consumed, and the empty host name leaves two spaces after the time.
    const std::vector<TIdSysLogMessage> messages = {
        MakeMessage(0, {2024, 1, 1, 0, 0, 0, 0}, "kernel-box", "panic: nothing"),
        MakeMessage(64, {2024, 2, 29, 12, 34, 56, 0}, "10.0.0.1", "uucp job done"),
        MakeMessage(72, {2024, 9, 9, 9, 9, 9, 0}, "clock", "drift 3 ms"),
        MakeMessage(191, {2024, 12, 31, 23, 59, 59, 0}, "last", "  spaced  text  "),
        MakeMessage(13, {2024, 10, 15, 1, 2, 3, 0}, "host", ""),
        MakeMessage(13, {2024, 5, 20, 8, 0, 0, 0}, "", "empty host"),
    };
    // Taken by value because Encode can change the message's time stamp and the list is const.
    for (TIdSysLogMessage original : messages) {
        const std::string wire = original.Encode(clock);
        SCOPED_TRACE(wire);
        const TIdSysLogMessage decoded = DecodeText(wire, clock);
        EXPECT_EQ(decoded.RawMessage(), wire);
        EXPECT_EQ(decoded.Pri(), original.Pri());
        EXPECT_EQ(decoded.Facility(), original.Facility());
        EXPECT_EQ(decoded.Severity(), original.Severity());
        EXPECT_EQ(decoded.TimeStamp(), original.TimeStamp());
        EXPECT_EQ(decoded.Hostname(), original.Hostname());
        EXPECT_EQ(decoded.Msg.Text, original.Msg.Text);
    }
}

// Headers that are almost right: each part is drawn from valid and broken pieces.
std::string NearMissDatagram(std::mt19937_64& random) {
    // The lists must not be empty, since the index is a remainder by their size.
    auto pick = [&random](const std::vector<std::string>& options) {
        return options[random() % options.size()];
    };
    // The pieces lie around the digit limit: "<0191>" has four digits and means 191, while
    // "<01910>" has five and is refused. The empty piece lets a header follow without a PRI.
    static const std::vector<std::string> pris = {
        "<13>", "<0>", "<191>", "<192>",  "<0191>", "<01910>", "<>",    "<",
        "<1",   "13>", "<1a>",  "<9999>", "<-1>",   "",        "<<13>", "< 1>"};
    static const std::vector<std::string> months = {"Jan", "feb",          "MAR", "Dec", "Xyz",
                                                    "Ja",  "\xC1\xC2\xC3", "   ", "Sep"};
    // Most pieces have two characters, as the day field does, but signs, tabs and letters take the
    // place of digits. The one-byte piece shifts everything after it.
    static const std::vector<std::string> days = {" 1", "31", "29",  "30", "0 ", "5 ",
                                                  "+5", "-5", "\t7", "x1", "  ", "\xFF"};
    static const std::vector<std::string> times = {"00:00:00", "23:59:59", "24:00:00",
                                                   "12:60:00", "ab:cd:ef", " 1: 2: 3",
                                                   "12:00",    "99:99:99", "+1:-0:+2"};
    // The NUL host is built by count, because a literal "\0" converted to a string would be empty.
    static const std::vector<std::string> hosts = {"host", "",         "h\xE9st",
                                                   "a b",  "\x80\x81", std::string(1, '\0')};
    static const std::vector<std::string> separators = {" ", "", "  ", "\t", "x"};
    // The pieces can still line up into a valid header: "Jan", " ", " 1", " ", "00:00:00", " ",
    // "host" and " " give "Jan  1 00:00:00 host ".
    std::string d = pick(pris) + pick(months) + pick(separators) + pick(days) + pick(separators) +
                    pick(times) + pick(separators) + pick(hosts) + pick(separators);
    const std::size_t tail = random() % 40;
    for (std::size_t i = 0; i < tail; ++i) {
        // The cast keeps the low eight bits, so the tail can hold any byte, including NUL and
        // space.
        d += static_cast<char>(random());
    }
    return d;
}

// Pri of the datagram by its own reading: "<", one to four digits, ">", at most 191.
int ExpectedPri(const std::string& raw) {
    if (raw.empty() || raw[0] != '<') {
        return 13;
    }
    const std::size_t close = raw.find('>', 1);
    // close is an index, so it is one more than the number of digits: "<>" gives 1 and is refused,
    // "<0191>" gives 5 and passes, "<01910>" gives 6 and is refused.
    if (close == std::string::npos || close < 2 || close > 5) {
        return 13;
    }
    const std::string digits = raw.substr(1, close - 1);
    // Needed before stoi, which would accept the sign in "<-1>" and the blank in "< 1>".
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 13;
    }
    // Cannot throw: there are one to four digits here, so the value is at most 9999.
    const int value = std::stoi(digits);
    return value > 191 ? 13 : value;
}

// Uses ASSERT so that the run stops at the first violation, with the iteration number in the
// message, instead of reporting up to 200000 of them.
TEST(SyslogMessage, DecodeKeepsItsInvariantsOnRandomDatagrams) {
    const ManualClock clock(kNow);
    // The fixed seed makes a reported iteration number lead to the same datagram when the same
    // build runs again.
    std::mt19937_64 random(20240315);
    TIdSysLogMessage reused;
    std::string datagram;
    int decodedHeaders = 0;
    int validPris = 0;
    for (int i = 0; i < 200000; ++i) {
        if (i % 2 == 0) {
            datagram = NearMissDatagram(random);
        } else {
            // Lengths run from 0 to 2000, on both sides of the 1024-byte limit.
            datagram.resize(random() % 2001);
            for (std::size_t j = 0; j < datagram.size(); j += 8) {
                const std::uint64_t bits = random();
                // One draw fills eight bytes; the second condition stops at the end when the
                // length is no multiple of eight. With 13 bytes the second draw fills offsets 8 to
                // 12.
                for (std::size_t k = 0; k < 8 && j + k < datagram.size(); ++k) {
                    datagram[j + k] = static_cast<char>(bits >> (8 * k));
                }
            }
        }
        // Half of the time a fresh message, half of the time one that is reused.
        TIdSysLogMessage fresh;
        // Remainders 0 and 1 take the fresh message, 2 and 3 the reused one. As even iterations
        // are near misses and odd ones plain noise, both messages see both kinds of datagram.
        TIdSysLogMessage& m = i % 4 < 2 ? fresh : reused;
        m.DecodeDatagram(datagram.data(), datagram.size(), kPeer, clock);

        const std::string& raw = m.RawMessage();
        const std::size_t kept = std::min<std::size_t>(datagram.size(), 1024);
        ASSERT_EQ(raw, std::string_view(datagram.data(), kept)) << i;
        ASSERT_LE(m.Pri(), 191) << i;
        ASSERT_EQ(m.Pri(), ExpectedPri(raw)) << i;
        ASSERT_EQ(FacilityToCode(m.Facility()) * 8 + SeverityToCode(m.Severity()), m.Pri()) << i;
        ASSERT_EQ(m.Facility(), CodeToFacility(m.Pri() / 8)) << i;
        ASSERT_EQ(m.Hostname().find(' '), std::string::npos) << i;
        // The cast is needed because, where char is signed, bytes from 128 up are negative and the
        // comparison would never be true.
        ASSERT_TRUE(std::none_of(m.Hostname().begin(), m.Hostname().end(), [](char c) {
            return static_cast<unsigned char>(c) >= 128;
        })) << i;
        ASSERT_LE(m.Msg.Text.size(), raw.size()) << i;
        // The text must be the unchanged end of the raw message. The size check above has to come
        // first, or this subtraction would wrap around.
        ASSERT_EQ(raw.compare(raw.size() - m.Msg.Text.size(), std::string::npos, m.Msg.Text), 0)
            << i;
        // Counts results other than 13, since a datagram with a valid "<13>" cannot be told from
        // the default.
        validPris += m.Pri() != 13 ? 1 : 0;
        // kNow has 456 ms and a decoded header has 0, so equality means the fallback was taken and
        // the host name must be the peer.
        if (m.TimeStamp() == kNow) {
            ASSERT_EQ(m.Hostname(), kPeer) << i;
        } else {
            ASSERT_TRUE(platform::IsValidDateTime(m.TimeStamp())) << i;
            ASSERT_EQ(m.TimeStamp().year, kNow.year) << i;
            ASSERT_EQ(m.TimeStamp().millisecond, 0) << i;
            // Header (16) and host name with its space stand between PRI and text.
            ASSERT_GE(raw.size() - m.Msg.Text.size(), 16 + m.Hostname().size()) << i;
            ++decodedHeaders;
        }
    }
    // The near misses must reach both sides of every step.
    EXPECT_GT(decodedHeaders, 1000);
    // Three of the sixteen PRI pieces, "<0>", "<191>" and "<0191>", give a value other than 13.
    // That makes about 18750 of the 100000 near misses, far above this floor.
    EXPECT_GT(validPris, 1000);
}

}  // namespace
}  // namespace corvane::syslog
