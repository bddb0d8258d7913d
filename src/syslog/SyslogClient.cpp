/*
 * Sends a syslog message as one UDP datagram. Send stamps and encodes the message, then SendText
 * resolves the host, picks one address and writes the text to a socket that later calls reuse.
 * Failures come back as text, and an empty string means success. Progress goes to the diagnostics
 * status along the way.
 */
#include "syslog/SyslogClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIo.h"
#include "syslog/SyslogServer.h"

namespace corvane::syslog {

namespace {

constexpr const char* kEndpoint = "Client";

}  // namespace

TIdSysLog::TIdSysLog(core::Diagnostics& diagnostics, const platform::Clock& clock)
    : m_diagnostics(diagnostics), m_clock(clock) {}

TIdSysLog::~TIdSysLog() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

std::string TIdSysLog::Send(TIdSysLogMessage& message, const std::string& host,
                            std::uint16_t port) {
    try {
        // Stamped before encoding, because Encode writes the stored time into the header; the
        // caller's message keeps the new stamp.
        message.SetTimeStamp(m_clock.Now());
        return SendText(message.Encode(m_clock), host, port);
    } catch (const std::exception& e) {
        return e.what();  // out of memory: the caller reports it like any other failure
    }
}

std::string TIdSysLog::SendText(const std::string& text, const std::string& host,
                                std::uint16_t port) {
    m_diagnostics.SetStatus(StatusText(kEndpoint, TIdStatus::hsResolving));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0) {
        // EAI_SYSTEM only says that the cause is in errno, so that text is returned instead.
        return resolved == EAI_SYSTEM ? platform::ErrnoText(errno) : ::gai_strerror(resolved);
    }
    // A name with both kinds of address goes to its IPv4 one, as it always did; an IPv6
    // address ("::1") or a name with IPv6 alone goes over IPv6.
    const addrinfo* chosen = nullptr;
    // An IPv6 entry is held only until an IPv4 one turns up: for IPv6, IPv6, IPv4 the first is
    // chosen, the second passed over, and the third replaces it and ends the loop.
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || (chosen == nullptr && entry->ai_family == AF_INET6)) {
            chosen = entry;
            if (entry->ai_family == AF_INET) {
                break;
            }
        }
    }
    if (chosen == nullptr) {
        ::freeaddrinfo(found);
        return ::gai_strerror(EAI_NONAME);
    }
    // Copied out because ai_addr belongs to the list that is freed next.
    sockaddr_storage destination{};
    const socklen_t destinationLength = chosen->ai_addrlen;
    const int family = chosen->ai_family;
    std::memcpy(&destination, chosen->ai_addr, destinationLength);
    ::freeaddrinfo(found);
    // The lookup was given no service, so the port is still to be filled in, in network byte
    // order.
    if (family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(destination).sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in&>(destination).sin_port = htons(port);
    }

    // A socket serves one address family, so going from an IPv4 host to an IPv6 one needs a new
    // socket.
    if (m_socket >= 0 && m_family != family) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_socket < 0) {
        m_diagnostics.SetStatus(StatusText(kEndpoint, TIdStatus::hsConnecting));
        m_socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            return platform::ErrnoText(errno);
        }
        m_family = family;
        m_diagnostics.SetStatus(StatusText(kEndpoint, TIdStatus::hsConnected));
    }
    const ssize_t sent =
        ::sendto(m_socket, text.data(), text.size(), 0,
                 reinterpret_cast<const sockaddr*>(&destination), destinationLength);
    // Success means the system took the datagram, not that it arrived.
    if (sent < 0) {
        return platform::ErrnoText(errno);
    }
    return {};
}

}  // namespace corvane::syslog
