// The syslog message and its wire format: decode reads BSD (RFC 3164) and RFC 5424 headers and
// never refuses a datagram; encode writes "<PRI>Mmm dd hh:mm:ss host text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace corvane::syslog {

// Ordinals as listed; the wire codes of sfClockDaemonOne (9) and sfUUCP (8) are swapped,
// so convert only through FacilityToCode / CodeToFacility.
enum class TIdSyslogFacility : std::uint8_t {
    sfKernel,
    sfUserLevel,
    sfMailSystem,
    sfSystemDaemon,
    sfSecurityOne,
    sfSysLogInternal,
    sfLPR,
    sfNNTP,
    sfClockDaemonOne,
    sfUUCP,
    sfSecurityTwo,
    sfFTPDaemon,
    sfNTP,
    sfLogAudit,
    sfLogAlert,
    sfClockDaemonTwo,
    sfLocalUseZero,
    sfLocalUseOne,
    sfLocalUseTwo,
    sfLocalUseThree,
    sfLocalUseFour,
    sfLocalUseFive,
    sfLocalUseSix,
    sfLocalUseSeven,
};

enum class TIdSyslogSeverity : std::uint8_t {
    slEmergency,
    slAlert,
    slCritical,
    slError,
    slWarning,
    slNotice,
    slInformational,
    slDebug,
};

int FacilityToCode(TIdSyslogFacility facility);
TIdSyslogFacility CodeToFacility(int code);
int SeverityToCode(TIdSyslogSeverity severity);
TIdSyslogSeverity CodeToSeverity(int code);

class EInvalidSyslogMessage : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TIdSysLogMsgPart {
    std::string Text;
};

class TIdSysLogMessage {
  public:
    static constexpr std::size_t kMaxRawLength = 1024;

    // Pri 13, sfUserLevel, slNotice, everything else empty or zero. The host name stays
    // empty: receiving never looks up names; CreateForSending fills it.
    TIdSysLogMessage() = default;
    // A message to send: Hostname is the first IPv4 address the local host name resolves to.
    static TIdSysLogMessage CreateForSending();

    std::uint8_t Pri() const { return m_pri; }
    // Throws EInvalidSyslogMessage for 192 and above; the message keeps its former value.
    void SetPri(int value);
    TIdSyslogFacility Facility() const { return m_facility; }
    void SetFacility(TIdSyslogFacility facility);
    TIdSyslogSeverity Severity() const { return m_severity; }
    void SetSeverity(TIdSyslogSeverity severity);

    const std::string& Hostname() const { return m_hostname; }
    // Throws EInvalidSyslogMessage when the value contains a space.
    void SetHostname(std::string value);

    const platform::LocalDateTime& TimeStamp() const { return m_timeStamp; }
    void SetTimeStamp(const platform::LocalDateTime& value) { m_timeStamp = value; }

    const std::string& Peer() const { return m_peer; }
    void SetPeer(std::string value) { m_peer = std::move(value); }

    const std::string& RawMessage() const { return m_rawMessage; }
    // Stores the first 1024 bytes of the text and decodes them. The clock gives the year of
    // the header and the time stamp of a message without a valid header.
    void SetRawMessage(std::string_view raw, const platform::Clock& clock);

    // Sets Peer, then RawMessage from the first 1024 bytes of the datagram.
    void DecodeDatagram(const char* data, std::size_t size, std::string_view peer,
                        const platform::Clock& clock);
    // Fills Pri, TimeStamp, Hostname and Msg.Text from RawMessage. Never fails. After "<PRI>1 "
    // an RFC 5424 header is read (see Rfc5424.h); one that is broken is read as RFC 3164.
    void Decode(const platform::Clock& clock);
    // The wire text, at most 1024 bytes, not cut inside a UTF-8 character. A TimeStamp of
    // another year is first replaced by now.
    std::string Encode(const platform::Clock& clock);

    TIdSysLogMsgPart Msg;

  private:
    // An RFC 5424 header after the PRI: fills TimeStamp, Hostname and Msg.Text and returns
    // true; false leaves them for the RFC 3164 decoding.
    bool DecodeAsRfc5424(std::string_view afterPri, const platform::Clock& clock);
    // Sets Pri (0..191) and the facility and severity of its codes.
    void ApplyPri(int value);

    std::uint8_t m_pri = 13;
    TIdSyslogFacility m_facility = TIdSyslogFacility::sfUserLevel;
    TIdSyslogSeverity m_severity = TIdSyslogSeverity::slNotice;
    std::string m_hostname;
    platform::LocalDateTime m_timeStamp;
    std::string m_rawMessage;
    std::string m_peer;
};

// The first IPv4 address that the local host's name resolves to, in dotted form
// ("127.0.0.1" when it resolves to none).
std::string LocalHostAddress();

}  // namespace corvane::syslog
