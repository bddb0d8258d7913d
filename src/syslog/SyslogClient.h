// The syslog UDP client: sends one encoded message as one datagram to a host given by name, by
// dotted IPv4 address or by IPv6 address.
#pragma once

#include <cstdint>
#include <string>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "syslog/SyslogMessage.h"

namespace corvane::syslog {

class TIdSysLog {
  public:
    static constexpr std::uint16_t DefaultPort = 514;

    TIdSysLog(core::Diagnostics& diagnostics, const platform::Clock& clock);
    ~TIdSysLog();
    TIdSysLog(const TIdSysLog&) = delete;
    TIdSysLog& operator=(const TIdSysLog&) = delete;

    // Sets the message's TimeStamp to now, encodes it and sends it to the host. Returns the
    // resolver's or the socket's error text, empty on success. Blocks while the host name is
    // resolved. One thread at a time.
    std::string Send(TIdSysLogMessage& message, const std::string& host,
                     std::uint16_t port = DefaultPort);

  private:
    std::string SendText(const std::string& text, const std::string& host, std::uint16_t port);

    core::Diagnostics& m_diagnostics;
    const platform::Clock& m_clock;
    // Made on the first send and kept for the next ones to the same address family.
    int m_socket = -1;
    int m_family = 0;
};

}  // namespace corvane::syslog
