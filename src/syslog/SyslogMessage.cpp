#include "syslog/SyslogMessage.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/Text.h"
#include "syslog/Rfc5424.h"

namespace corvane::syslog {

namespace {

constexpr int kMaxPri = 191;
constexpr int kDefaultPri = 13;
constexpr std::size_t kTimeStampLength = 16;

// The wire knows UUCP as 8 and the clock daemon as 9; the enumeration lists them the other
// way round, so both directions go through these tables.
constexpr std::uint8_t kFacilityCodeByOrdinal[24] = {
    0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr TIdSyslogFacility kFacilityByCode[24] = {
    TIdSyslogFacility::sfKernel,       TIdSyslogFacility::sfUserLevel,
    TIdSyslogFacility::sfMailSystem,   TIdSyslogFacility::sfSystemDaemon,
    TIdSyslogFacility::sfSecurityOne,  TIdSyslogFacility::sfSysLogInternal,
    TIdSyslogFacility::sfLPR,          TIdSyslogFacility::sfNNTP,
    TIdSyslogFacility::sfUUCP,         TIdSyslogFacility::sfClockDaemonOne,
    TIdSyslogFacility::sfSecurityTwo,  TIdSyslogFacility::sfFTPDaemon,
    TIdSyslogFacility::sfNTP,          TIdSyslogFacility::sfLogAudit,
    TIdSyslogFacility::sfLogAlert,     TIdSyslogFacility::sfClockDaemonTwo,
    TIdSyslogFacility::sfLocalUseZero, TIdSyslogFacility::sfLocalUseOne,
    TIdSyslogFacility::sfLocalUseTwo,  TIdSyslogFacility::sfLocalUseThree,
    TIdSyslogFacility::sfLocalUseFour, TIdSyslogFacility::sfLocalUseFive,
    TIdSyslogFacility::sfLocalUseSix,  TIdSyslogFacility::sfLocalUseSeven,
};

// Fixed English names: the wire format is not localised, whatever the user's locale says.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// 1..12 for "JAN".."DEC" in any letter case, 0 for anything else.
int MonthFromName(const char* p) {
    const std::string_view field(p, 3);
    for (int i = 0; i < 12; ++i) {
        if (core::EqualsNoCase(field, kMonthNames[i])) {
            return i + 1;
        }
    }
    return 0;
}

// Two characters of the time stamp field, trimmed of control characters and spaces at both
// ends, as an integer with an optional sign; text that is no integer counts as 0.
int FieldInteger(const char* p, std::size_t length) {
    std::string_view text = core::TrimControl(std::string_view(p, length));
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 0;
    }
    int value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// "Mmm dd hh:mm:ss " (exactly 16 characters) in the given year. Bytes of 128 and above can
// neither be letters nor digits here, so they need no replacing before the checks.
bool DecodeTimeStamp(std::string_view field, int year, platform::LocalDateTime& result) {
    if (field.size() != kTimeStampLength) {
        return false;
    }
    const char* p = field.data();
    platform::LocalDateTime value;
    value.year = year;
    value.month = MonthFromName(p);
    value.day = FieldInteger(p + 4, 2);
    if (value.day < 1 || value.day > 31) {
        return false;
    }
    value.hour = FieldInteger(p + 7, 2);
    value.minute = FieldInteger(p + 10, 2);
    value.second = FieldInteger(p + 13, 2);
    if (p[15] != ' ' || !platform::IsValidDateTime(value)) {
        return false;
    }
    result = value;
    return true;
}

// Length of a valid "<PRI>" at the start of the text and its value; 0 when there is none.
// The walk stops five places past the "<", so at most four digits stand between the brackets.
std::size_t DecodePri(std::string_view raw, int& pri) {
    if (raw.empty() || raw[0] != '<') {
        return 0;
    }
    int value = 0;
    std::size_t position = 1;
    for (;; ++position) {
        if (position >= raw.size()) {
            return 0;
        }
        const char c = raw[position];
        if (c == '>') {
            break;
        }
        if (!IsDigit(c)) {
            return 0;
        }
        value = value * 10 + (c - '0');
        if (position == 5) {
            break;
        }
    }
    if (raw[position] != '>' || position == 1 || value > kMaxPri) {
        return 0;
    }
    pri = value;
    return position + 1;
}

// value is 0..99.
void AppendTwoDigits(std::string& out, int value, char padding) {
    out += value < 10 ? padding : static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

int FacilityToCode(TIdSyslogFacility facility) {
    const auto ordinal = static_cast<unsigned>(facility);
    return ordinal > 22 ? 23 : kFacilityCodeByOrdinal[ordinal];
}

TIdSyslogFacility CodeToFacility(int code) {
    if (code < 0) {
        return TIdSyslogFacility::sfKernel;
    }
    return code > 22 ? TIdSyslogFacility::sfLocalUseSeven : kFacilityByCode[code];
}

int SeverityToCode(TIdSyslogSeverity severity) {
    const auto ordinal = static_cast<unsigned>(severity);
    return ordinal > 6 ? 7 : static_cast<int>(ordinal);
}

TIdSyslogSeverity CodeToSeverity(int code) {
    if (code < 0) {
        return TIdSyslogSeverity::slEmergency;
    }
    return code > 6 ? TIdSyslogSeverity::slDebug : static_cast<TIdSyslogSeverity>(code);
}

TIdSysLogMessage TIdSysLogMessage::CreateForSending() {
    TIdSysLogMessage message;
    message.m_hostname = LocalHostAddress();
    return message;
}

void TIdSysLogMessage::SetPri(int value) {
    if (value < 0 || value > kMaxPri) {
        throw EInvalidSyslogMessage("Invalid syslog message: incorrect PRI number \"" +
                                    std::to_string(value) + "\"");
    }
    if (value != m_pri) {
        ApplyPri(value);
    }
}

void TIdSysLogMessage::SetFacility(TIdSyslogFacility facility) {
    if (facility != m_facility) {
        ApplyPri(FacilityToCode(facility) * 8 + SeverityToCode(m_severity));
    }
}

void TIdSysLogMessage::SetSeverity(TIdSyslogSeverity severity) {
    if (severity != m_severity) {
        ApplyPri(FacilityToCode(m_facility) * 8 + SeverityToCode(severity));
    }
}

void TIdSysLogMessage::ApplyPri(int value) {
    m_pri = static_cast<std::uint8_t>(value);
    m_facility = CodeToFacility(value / 8);
    m_severity = CodeToSeverity(value % 8);
}

void TIdSysLogMessage::SetHostname(std::string value) {
    if (value.find(' ') != std::string::npos) {
        throw EInvalidSyslogMessage(
            "Invalid host name. A SYSLOG host name cannot contain any space (\"" + value + "\")+");
    }
    m_hostname = std::move(value);
}

void TIdSysLogMessage::SetRawMessage(std::string_view raw, const platform::Clock& clock) {
    m_rawMessage.assign(raw.data(), std::min(raw.size(), kMaxRawLength));
    Decode(clock);
}

void TIdSysLogMessage::DecodeDatagram(const char* data, std::size_t size, std::string_view peer,
                                      const platform::Clock& clock) {
    m_peer.assign(peer.data(), peer.size());
    SetRawMessage(std::string_view(data, size), clock);
}

void TIdSysLogMessage::Decode(const platform::Clock& clock) {
    const std::string_view raw = m_rawMessage;

    int pri = kDefaultPri;
    std::size_t position = DecodePri(raw, pri);
    ApplyPri(pri);

    if (position > 0 && DecodeAsRfc5424(raw.substr(position), clock)) {
        return;
    }

    const platform::LocalDateTime now = clock.Now();
    const std::string_view field(raw.data() + position,
                                 std::min(kTimeStampLength, raw.size() - position));
    if (DecodeTimeStamp(field, now.year, m_timeStamp)) {
        position += kTimeStampLength;
        const std::size_t space = raw.find(' ', position);
        const std::size_t hostEnd = space == std::string_view::npos ? raw.size() : space;
        m_hostname.assign(raw.data() + position, hostEnd - position);
        for (char& c : m_hostname) {
            if (static_cast<unsigned char>(c) >= 128) {
                c = '?';
            }
        }
        position = hostEnd + 1;
    } else {
        m_timeStamp = now;
        m_hostname.assign(m_peer);
    }

    if (position < raw.size()) {
        Msg.Text.assign(raw.data() + position, raw.size() - position);
    } else {
        Msg.Text.clear();
    }
}

bool TIdSysLogMessage::DecodeAsRfc5424(std::string_view afterPri, const platform::Clock& clock) {
    Rfc5424Header header;
    if (!DecodeRfc5424Header(afterPri, header)) {
        return false;
    }
    m_timeStamp = header.HasTimeStamp ? header.TimeStamp : clock.Now();
    // Without a host name the sender is known by its address alone, as for a BSD message
    // without a header.
    if (header.Hostname.empty()) {
        m_hostname.assign(m_peer);
    } else {
        m_hostname.assign(header.Hostname.data(), header.Hostname.size());
    }
    AssignRfc5424Text(header, Msg.Text);
    return true;
}

std::string TIdSysLogMessage::Encode(const platform::Clock& clock) {
    const platform::LocalDateTime now = clock.Now();
    // A time stamp that no header can carry (another year, or no real date) is sent as now.
    if (m_timeStamp.year != now.year || !platform::IsValidDateTime(m_timeStamp)) {
        m_timeStamp = now;
    }
    std::string wire;
    wire.reserve(32 + m_hostname.size() + Msg.Text.size());
    wire += '<';
    wire += std::to_string(m_pri);
    wire += '>';
    wire += kMonthNames[m_timeStamp.month - 1];
    wire += ' ';
    AppendTwoDigits(wire, m_timeStamp.day, ' ');
    wire += ' ';
    AppendTwoDigits(wire, m_timeStamp.hour, '0');
    wire += ':';
    AppendTwoDigits(wire, m_timeStamp.minute, '0');
    wire += ':';
    AppendTwoDigits(wire, m_timeStamp.second, '0');
    wire += ' ';
    wire += m_hostname;
    wire += ' ';
    wire += Msg.Text;
    // A character that would cross the limit is left out whole: a receiver sees no broken one.
    wire.resize(core::CutUtf8(wire, kMaxRawLength).size());
    return wire;
}

std::string LocalHostAddress() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) {
        return "127.0.0.1";
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &results) != 0 || results == nullptr) {
        return "127.0.0.1";
    }
    std::string address = "127.0.0.1";
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
                address = text;
                break;
            }
        }
    }
    freeaddrinfo(results);
    return address;
}

}  // namespace corvane::syslog
