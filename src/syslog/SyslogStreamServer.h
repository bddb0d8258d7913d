// The syslog TCP (RFC 6587) and TLS (RFC 5425) listener: one socket for IPv4 and IPv6 senders
// and one thread that serves every connection through epoll. Each message is decoded exactly
// as a UDP datagram is and handed to the same receive handler, in order per connection.
//
// Bounds: at most MaxConnections connections (more are refused and counted); each holds at most
// one unfinished message of MaxMessage bytes, so memory stays below their product however the
// senders behave. While the handler has no room (TCanRead), no connection is read: senders wait
// in TCP's flow control, and a slow or stalled sender holds up nobody but itself. A connection
// that sends nothing for IdleTimeout is closed, a TLS handshake not done in HandshakeTimeout too.
//
// Threads: Activate, Deactivate and the setters belong to the owner's thread; the handler runs
// on the listener thread; the counters can be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "syslog/SyslogServer.h"
#include "syslog/TlsContext.h"

namespace corvane::syslog {

struct TStreamListenerOptions {
    static constexpr std::size_t kDefaultMaxMessage = 64 * 1024;
    static constexpr std::size_t kDefaultMaxConnections = 1000;
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::hours(1);
    static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout = std::chrono::seconds(10);

    std::uint16_t Port = 0;  // 0 binds an ephemeral port (see BoundPort)
    std::size_t MaxMessage = kDefaultMaxMessage;
    std::size_t MaxConnections = kDefaultMaxConnections;
    std::chrono::milliseconds IdleTimeout = kDefaultIdleTimeout;
    std::chrono::milliseconds HandshakeTimeout = kDefaultHandshakeTimeout;
    // The listener speaks TLS with these files; plain TCP without UseTls.
    bool UseTls = false;
    TTlsFiles Tls;
};

class TSyslogStreamServer {
  public:
    TSyslogStreamServer(core::Diagnostics& diagnostics, const platform::Clock& clock,
                        TStreamListenerOptions options);
    ~TSyslogStreamServer();
    TSyslogStreamServer(const TSyslogStreamServer&) = delete;
    TSyslogStreamServer& operator=(const TSyslogStreamServer&) = delete;

    bool IsTls() const { return m_options.UseTls; }
    // "TCP" or "TLS", for texts.
    const char* Protocol() const { return IsTls() ? "TLS" : "TCP"; }

    // Loads the TLS files, binds and starts the listener. Returns an error text, empty on
    // success (also when already active); on failure the server stays inactive.
    std::string Activate(TIdSyslogServer::TOnSyslogEvent handler,
                         TIdSyslogServer::TOnBatchEnd onBatchEnd = {},
                         TIdSyslogServer::TCanRead canRead = {});
    // Closes every connection (an unfinished message is lost with it), stops and joins the
    // listener. Returns at once when inactive.
    void Deactivate();
    bool Active() const { return m_active.load(std::memory_order_acquire); }

    std::uint16_t Port() const { return m_options.Port; }
    std::uint16_t BoundPort() const { return m_boundPort.load(std::memory_order_acquire); }

    // Counters since construction.
    struct Counters {
        std::uint64_t Received = 0;  // messages handed to the handler, cut ones included
        std::uint64_t Cut = 0;       // messages longer than MaxMessage, handed over cut
        // Unfinished messages lost when their connection broke or ended mid-frame.
        std::uint64_t Incomplete = 0;
        std::uint64_t FramingErrors = 0;  // connections whose octet count could not be used
        std::uint64_t ConnectionsAccepted = 0;
        std::uint64_t ConnectionsOpen = 0;
        std::uint64_t ConnectionsRefused = 0;  // over MaxConnections
        std::uint64_t IdleClosed = 0;
        std::uint64_t HandshakeFailures = 0;  // TLS: failed, refused or timed out
        std::uint64_t HandlerFailures = 0;    // messages lost to an exception of the handler
    };
    Counters Read() const;

  private:
    struct Connection;
    class Loop;

    std::string OpenSocket();
    void Listen();
    void ReportText(std::string_view text);

    core::Diagnostics& m_diagnostics;
    const platform::Clock& m_clock;
    const TStreamListenerOptions m_options;
    TTlsContext m_tls;

    TIdSyslogServer::TOnSyslogEvent m_handler;
    TIdSyslogServer::TOnBatchEnd m_onBatchEnd;
    TIdSyslogServer::TCanRead m_canRead;
    int m_socket = -1;
    int m_wakeFd = -1;
    std::thread m_listener;

    std::atomic<bool> m_active = false;
    std::atomic<bool> m_stop = false;
    std::atomic<std::uint16_t> m_boundPort = 0;

    std::atomic<std::uint64_t> m_received = 0;
    std::atomic<std::uint64_t> m_cut = 0;
    std::atomic<std::uint64_t> m_incomplete = 0;
    std::atomic<std::uint64_t> m_framingErrors = 0;
    std::atomic<std::uint64_t> m_accepted = 0;
    std::atomic<std::uint64_t> m_open = 0;
    std::atomic<std::uint64_t> m_refused = 0;
    std::atomic<std::uint64_t> m_idleClosed = 0;
    std::atomic<std::uint64_t> m_handshakeFailures = 0;
    std::atomic<std::uint64_t> m_handlerFailures = 0;
};

}  // namespace corvane::syslog
