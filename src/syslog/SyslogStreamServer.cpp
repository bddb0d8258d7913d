/*
 * Receives syslog messages over TCP or TLS on one listener thread, which serves the listening
 * socket and the open connections from a single epoll set. Activate loads the TLS settings where
 * needed, opens the socket and moves a Loop into the thread; Deactivate raises the stop flag,
 * writes to the wake-up event and joins. Bytes go from the socket or the OpenSSL session into the
 * connection's framer, which calls back into Message, where they are decoded and given to the
 * receive handler; EndBatch then signals the receiver once for a whole pass. Connections belong to
 * the listener thread alone. The handlers are set before that thread starts and cleared after it
 * is joined, so they need no lock; the stop flag and the counters are atomic.
 */
#include "syslog/SyslogStreamServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/FileIo.h"
#include "syslog/StreamFramer.h"

namespace corvane::syslog {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Bytes read from one connection before the others get their turn.
constexpr std::size_t kReadBytes = 64 * 1024;
// Connections taken from the backlog per wake-up, so that a flood of new connections does not
// starve the open ones.
constexpr int kAcceptsPerWake = 64;
// Size of the event array of one epoll_wait. With more descriptors ready than this, the remainder
// is reported by a later wait, because the set is level-triggered.
constexpr int kEventsPerWait = 256;
// The longest wait: timeouts are looked at this often.
constexpr std::chrono::milliseconds kScanInterval{1000};
// While the handler has no room, the listener looks again this often.
constexpr int kNoRoomWaitMilliseconds = 1;
// When no descriptor is left for a new connection, accepting pauses this long.
constexpr std::chrono::milliseconds kAcceptPause{100};
// At most one line per this interval for reports that a sender can provoke at will.
constexpr std::chrono::seconds kReportInterval{10};

// The sender's address as UDP shows it: IPv4 dotted (also when it came in on the IPv6 socket
// as "::ffff:a.b.c.d"), IPv6 compressed.
std::string PeerAddress(const sockaddr_storage& address) {
    // Zeroed first, so an address of another family, or one that cannot be converted, gives an
    // empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    return text;
}

// Lets one report through per interval and counts the ones held back.
class ReportLimit {
  public:
    // True when this one may be written; suppressed then tells how many were held back since.
    bool Allow(SteadyClock::time_point now, std::uint64_t& suppressed) {
        // With the 10 second interval, a report at second 0 passes, five more up to second 9 are
        // held back, and the next one at second 10 passes with suppressed = 5. When false is
        // returned, suppressed is left as the caller set it.
        if (now < m_next) {
            ++m_suppressed;
            return false;
        }
        m_next = now + kReportInterval;
        suppressed = m_suppressed;
        m_suppressed = 0;
        return true;
    }

  private:
    // Starts at the clock's epoch, so the first report is not held back.
    SteadyClock::time_point m_next{};
    std::uint64_t m_suppressed = 0;
};

}  // namespace

// One sender's stream. The descriptor and the TLS session are plain handles that the destructor
// does not release: Close, the Loop's destructor or the failure paths of AcceptAll must do it,
// exactly once. The struct lives on the heap, so pointers to it stay valid while the connection
// table grows.
struct TSyslogStreamServer::Connection {
    int fd = -1;
    std::string peer;
    TStreamFramer framer;
    // Null for plain TCP; Serve chooses between the two ways of reading by this pointer.
    SSL* ssl = nullptr;
    // True from accept until SSL_accept succeeds. It also selects which timeout applies, and a
    // session still in this state gets no SSL_shutdown.
    bool handshaking = false;
    bool wantWrite = false;  // TLS: OpenSSL waits to write (handshake)
    // Limits the report of over-long messages to one per connection; the counter still rises for
    // each.
    bool cutReported = false;
    SteadyClock::time_point since;  // accepted
    // Set at accept too, so that a sender that connects and never sends anything also runs into
    // the idle timeout.
    SteadyClock::time_point lastRead;

    explicit Connection(std::size_t maxMessage) : framer(maxMessage) {}
};

// The listener thread's state: the connections, the buffers and the report limits. Nothing
// here is touched by another thread.
class TSyslogStreamServer::Loop final : public TStreamFramer::Sink {
  public:
    // Made on the owner's thread by Activate, then moved to the listener thread. It keeps
    // references into the server, which therefore has to outlive it; Deactivate's join sees to
    // that.
    explicit Loop(TSyslogStreamServer& server)
        : m_server(server), m_options(server.m_options), m_buffer(kReadBytes) {}
    ~Loop() override;

    bool Open(std::string& error);
    void Run();

    // TStreamFramer::Sink: for the connection being read.
    void Message(std::string_view message, bool cut) override;
    void FramingError(std::string_view reason) override;

  private:
    // The listening socket is non-blocking, so this can accept in a loop until the backlog is
    // empty without the risk of hanging.
    void AcceptAll();
    // Reads what the connection has (up to kReadBytes); false when it was closed.
    bool Serve(Connection& connection);
    bool ServeTcp(Connection& connection);
    bool ServeTls(Connection& connection);
    void WaitForTls(Connection& connection, int error);
    // Ends the connection: ended in order (the last line is handed over) or broken.
    void Close(Connection& connection, bool orderly);
    // Sets the connection's epoll events anew from its wantWrite flag; call it after each change
    // of that flag.
    void Watch(Connection& connection);
    void CloseTimedOut(SteadyClock::time_point now);
    // Counts and reports only. The caller still has to release the connection.
    void HandshakeFailed(Connection& connection, const std::string& reason);
    void EndBatch();
    void Report(std::string_view text) { m_server.ReportText(text); }
    // Without a canRead function the handler counts as having room at any time.
    bool CanRead() const { return !m_server.m_canRead || m_server.m_canRead(); }

    TSyslogStreamServer& m_server;
    const TStreamListenerOptions& m_options;
    int m_epoll = -1;
    // Keyed by descriptor, which is what an epoll event carries. An entry has to be erased
    // together with closing its descriptor, since the kernel gives the same number to a later
    // connection.
    std::unordered_map<int, std::unique_ptr<Connection>> m_connections;
    // TLS connections whose session holds decrypted bytes that epoll cannot see.
    std::vector<int> m_pending;
    // Shared by the connections, so its content stands only until the next read; the unfinished
    // part of a message has to be held by the connection's framer, not here.
    std::vector<char> m_buffer;
    TIdSysLogMessage m_message;
    // Tells the framer's callbacks whose bytes they get, as the Sink interface does not pass the
    // connection. It must be set around each call of Feed or Finish.
    Connection* m_current = nullptr;  // the connection being read
    bool m_delivered = false;         // messages since the last batch end
    bool m_acceptPaused = false;
    SteadyClock::time_point m_acceptAgain{};
    SteadyClock::time_point m_nextScan{};
    // Covers the receive handler and the batch-end call together: the first std::exception from
    // either is reported. A new Loop is made per activation, which resets it.
    bool m_handlerFailureReported = false;
    // One limit for each kind of report, so that a flood of refused connections does not hold back
    // the news of a failed handshake.
    ReportLimit m_refusedLimit;
    ReportLimit m_handshakeLimit;
    ReportLimit m_acceptLimit;
};

// Runs on the listener thread after Run has returned, or on the owner's thread when the start
// failed, in which case there are no connections yet. Messages still half received are counted as
// incomplete, and the framers are not asked to hand over what they hold.
TSyslogStreamServer::Loop::~Loop() {
    for (auto& [fd, connection] : m_connections) {
        if (connection->framer.HasPartial()) {
            m_server.m_incomplete.fetch_add(1, std::memory_order_relaxed);
        }
        ::SSL_free(connection->ssl);
        ::close(fd);
    }
    m_server.m_open.store(0, std::memory_order_relaxed);
    if (m_epoll >= 0) {
        ::close(m_epoll);
    }
}

// Called before the thread exists, so that a failure can still be returned by Activate. The epoll
// descriptor is left to the destructor in that case.
bool TSyslogStreamServer::Loop::Open(std::string& error) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        error = "Could not create the listener's epoll set: " + platform::ErrnoText(errno);
        return false;
    }
    // The listening socket and the wake-up event are told apart from connections by their
    // descriptors.
    for (const int fd : {m_server.m_socket, m_server.m_wakeFd}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            error = "Could not watch the listening socket: " + platform::ErrnoText(errno);
            return false;
        }
    }
    return true;
}

// One pass waits, serves the ready descriptors, then the TLS sessions with buffered bytes, ends
// the batch and looks at the timers. A negative result of epoll_wait, after a signal for example,
// serves no event but still does the rest of the pass.
void TSyslogStreamServer::Loop::Run() {
    epoll_event events[kEventsPerWait];
    while (!m_server.m_stop.load(std::memory_order_acquire)) {
        // Asked before the wait, because the epoll set is level-triggered: with unread data and a
        // full handler, epoll_wait would return at once again and again.
        if (!CanRead()) {
            // The handler is full: nothing is read, the senders wait in TCP's flow control.
            pollfd wake{m_server.m_wakeFd, POLLIN, 0};
            ::poll(&wake, 1, kNoRoomWaitMilliseconds);
            continue;
        }
        // The shortest of the three limits, so that a timeout below one second is noticed too:
        // with a handshake timeout of 300 ms and longer others, the wait is 300 ms. With TLS bytes
        // pending the wait is 0, as epoll would not report them.
        const auto wait = std::min<std::chrono::milliseconds>(
            {kScanInterval, m_options.IdleTimeout, m_options.HandshakeTimeout});
        const int ready = ::epoll_wait(m_epoll, events, kEventsPerWait,
                                       m_pending.empty() ? static_cast<int>(wait.count()) : 0);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_server.m_wakeFd) {
                // Stop was asked: the remaining events are left unserved, and the destructor
                // closes the connections.
                return;
            }
            if (fd == m_server.m_socket) {
                AcceptAll();
                continue;
            }
            if (!CanRead()) {
                break;  // the events not served come again
            }
            // Looked up rather than taken from the event, since the connection may have been
            // closed earlier in the same pass. Should its number belong to a new connection by
            // now, the non-blocking read just finds nothing to take.
            if (const auto found = m_connections.find(fd); found != m_connections.end()) {
                Serve(*found->second);
            }
        }
        if (!m_pending.empty() && CanRead()) {
            std::vector<int> pending;
            // Serving a connection may queue it again. Working on the swapped-out list gives each
            // queued entry one turn in this pass and leaves the new entries for the next, so a
            // busy sender cannot hold the loop here.
            pending.swap(m_pending);
            for (const int fd : pending) {
                if (const auto found = m_connections.find(fd); found != m_connections.end()) {
                    Serve(*found->second);
                }
            }
        }
        EndBatch();
        const SteadyClock::time_point now = SteadyClock::now();
        // Looked at once per pass, so a pause lasts at least kAcceptPause and, on a quiet server,
        // until the current wait ends. EPOLLIN is then put back, and the waiting backlog is
        // reported by the next epoll_wait.
        if (m_acceptPaused && now >= m_acceptAgain) {
            m_acceptPaused = false;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = m_server.m_socket;
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_server.m_socket, &event);
        }
        if (now >= m_nextScan) {
            // At a quarter of the shortest timeout, one second at most: a handshake timeout of
            // 2000 ms, with the idle timeout longer, allows a scan every 500 ms. On a busy server
            // this keeps the walk over the connections from running on every pass.
            m_nextScan =
                now + std::min<std::chrono::milliseconds>({kScanInterval, m_options.IdleTimeout / 4,
                                                           m_options.HandshakeTimeout / 4});
            CloseTimedOut(now);
        }
    }
}

void TSyslogStreamServer::Loop::AcceptAll() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_server.m_socket, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        const SteadyClock::time_point now = SteadyClock::now();
        if (fd < 0) {
            // Saved at once, since the calls below may change errno before the report is written.
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The backlog keeps the connection; accepting again at once would only spin.
                m_acceptPaused = true;
                m_acceptAgain = now + kAcceptPause;
                // The events field stays 0: the socket remains in the set but no longer reports
                // waiting connections. Otherwise the level-triggered set would wake the loop at
                // once throughout the pause.
                epoll_event event{};
                event.data.fd = m_server.m_socket;
                ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_server.m_socket, &event);
                std::uint64_t suppressed = 0;
                if (m_acceptLimit.Allow(now, suppressed)) {
                    Report(std::string(m_server.Protocol()) + " port " +
                           std::to_string(m_server.BoundPort()) +
                           ": could not accept a connection: " + platform::ErrnoText(error));
                }
            }
            return;  // EAGAIN: none left; others (a connection gone before accept): next wake
        }
        // Accepted first and closed after, so that the sender sees an end instead of waiting in
        // the backlog. With a limit of 100, the 100th connection is taken (99 are open) and the
        // 101st is refused.
        if (m_connections.size() >= m_options.MaxConnections) {
            // Counted and reported before the sender sees its connection closed.
            m_server.m_refused.fetch_add(1, std::memory_order_relaxed);
            std::uint64_t suppressed = 0;
            if (m_refusedLimit.Allow(now, suppressed)) {
                std::string text = std::string(m_server.Protocol()) + " port " +
                                   std::to_string(m_server.BoundPort()) +
                                   ": refused a connection from " + PeerAddress(address) + ": " +
                                   std::to_string(m_connections.size()) +
                                   " connections are open, the limit (TCP_MAX_CONNECTIONS)";
                if (suppressed > 0) {
                    text +=
                        "; " + std::to_string(suppressed) + " more refused since the last report";
                }
                Report(text);
            }
            ::close(fd);
            continue;
        }
        // From here to the emplace below the connection is not in the table, so each failure path
        // has to close the descriptor itself; Close must not be used for it.
        auto connection = std::make_unique<Connection>(m_options.MaxMessage);
        connection->fd = fd;
        connection->peer = PeerAddress(address);
        connection->since = now;
        connection->lastRead = now;
        if (m_server.IsTls()) {
            connection->ssl = m_server.m_tls.NewSession(fd);
            if (connection->ssl == nullptr) {
                ::close(fd);
                HandshakeFailed(*connection, TlsErrorText("no TLS session could be made"));
                continue;
            }
            // The handshake is not begun here. It runs in ServeTls as the sender's bytes arrive,
            // so a slow sender does not delay the others.
            connection->handshaking = true;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        // Done before the connection enters the table, which is harmless as events are only read
        // by this same thread. The SSL_free on failure accepts the null pointer of a plain TCP
        // connection.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::SSL_free(connection->ssl);
            ::close(fd);
            continue;
        }
        m_connections.emplace(fd, std::move(connection));
        m_server.m_accepted.fetch_add(1, std::memory_order_relaxed);
        m_server.m_open.store(m_connections.size(), std::memory_order_relaxed);
    }
}

// Gives one connection its turn. After false the reference passed in is dangling, because Close
// has erased the connection.
bool TSyslogStreamServer::Loop::Serve(Connection& connection) {
    m_current = &connection;
    const bool open = connection.ssl != nullptr ? ServeTls(connection) : ServeTcp(connection);
    m_current = nullptr;
    return open;
}

bool TSyslogStreamServer::Loop::ServeTcp(Connection& connection) {
    // One read per turn. Data beyond the buffer stays in the socket, and the level-triggered set
    // reports it again on the next pass, after the other connections had their turn.
    const ssize_t count = ::recv(connection.fd, m_buffer.data(), m_buffer.size(), 0);
    if (count > 0) {
        connection.lastRead = SteadyClock::now();
        // Calls Message for the messages completed by these bytes, before it returns; m_current
        // was set by Serve for this.
        connection.framer.Feed(m_buffer.data(), static_cast<std::size_t>(count), *this);
        return true;
    }
    // Nothing to read after all, as with an event that is out of date: the connection stays open
    // and lastRead is unchanged.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    // 0: the sender ended the stream; an error (a reset): what was half sent is lost.
    Close(connection, count == 0);
    return false;
}

// OpenSSL wants the socket readable or writable before it can go on: watch for that one.
void TSyslogStreamServer::Loop::WaitForTls(Connection& connection, int error) {
    const bool wantWrite = error == SSL_ERROR_WANT_WRITE;
    if (wantWrite != connection.wantWrite) {
        connection.wantWrite = wantWrite;
        Watch(connection);
    }
}

// Drives the handshake until it is finished, then reads decrypted bytes in the same turn, since
// application data may have arrived together with the last handshake bytes. The error queue is
// emptied first because SSL_get_error also looks at it, and entries left by another session would
// be taken for this one's.
bool TSyslogStreamServer::Loop::ServeTls(Connection& connection) {
    ::ERR_clear_error();
    if (connection.handshaking) {
        const int result = ::SSL_accept(connection.ssl);
        if (result != 1) {
            const int error = ::SSL_get_error(connection.ssl, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                const bool wantWrite = error == SSL_ERROR_WANT_WRITE;
                if (wantWrite != connection.wantWrite) {
                    connection.wantWrite = wantWrite;
                    Watch(connection);
                }
                // Not a failure: the handshake goes on with the next event. CloseTimedOut ends it
                // if that takes too long.
                return true;
            }
            std::string reason;
            if (error == SSL_ERROR_SSL) {
                reason = TlsErrorText("protocol error");
            } else if (error == SSL_ERROR_SYSCALL && errno != 0) {
                reason = platform::ErrnoText(errno);
            } else {
                reason = "the sender closed the connection";
            }
            HandshakeFailed(connection, reason);
            Close(connection, false);
            return false;
        }
        connection.handshaking = false;
        // Interest in writing has to be dropped now: a socket is writable nearly all the time, so
        // EPOLLOUT would wake the loop without pause.
        if (connection.wantWrite) {
            connection.wantWrite = false;
            Watch(connection);
        }
    }
    // SSL_read returns at most one TLS record, 16384 bytes, so the loop goes on until the budget
    // is used up: four full records make 65536 and end the turn.
    std::size_t budget = kReadBytes;
    while (budget > 0) {
        const int count =
            ::SSL_read(connection.ssl, m_buffer.data(), static_cast<int>(m_buffer.size()));
        if (count > 0) {
            connection.lastRead = SteadyClock::now();
            connection.framer.Feed(m_buffer.data(), static_cast<std::size_t>(count), *this);
            // The last read may be larger than what is left. With 1000 bytes left and 16384 read,
            // the minimum takes off 1000 and gives 0, where a plain subtraction would wrap around
            // to a huge value.
            budget -= std::min(budget, static_cast<std::size_t>(count));
            continue;
        }
        const int error = ::SSL_get_error(connection.ssl, count);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            WaitForTls(connection, error);
            return true;
        }
        // A close_notify or the end of the stream ends it in order; anything else breaks it.
        Close(connection, error == SSL_ERROR_ZERO_RETURN);
        ::ERR_clear_error();
        return false;
    }
    // Reached only when the budget ran out. OpenSSL may then hold bytes that have left the socket
    // already, and without this entry they would wait until the sender sends more.
    if (::SSL_has_pending(connection.ssl) == 1) {
        m_pending.push_back(connection.fd);
    }
    return true;
}

void TSyslogStreamServer::Loop::Watch(Connection& connection) {
    epoll_event event{};
    // EPOLLIN stays set in either case; EPOLLOUT is added only while OpenSSL waits to write.
    event.events = EPOLLIN | (connection.wantWrite ? EPOLLOUT : 0u);
    event.data.fd = connection.fd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

// Called by the framer from within Feed or Finish. A cut message is still decoded and handed over,
// and the received counter includes messages that the handler then fails on.
void TSyslogStreamServer::Loop::Message(std::string_view message, bool cut) {
    Connection& connection = *m_current;
    m_server.m_received.fetch_add(1, std::memory_order_relaxed);
    if (cut) {
        m_server.m_cut.fetch_add(1, std::memory_order_relaxed);
        if (!connection.cutReported) {
            connection.cutReported = true;
            Report(std::string(m_server.Protocol()) + " message from " + connection.peer +
                   " longer than " + std::to_string(m_options.MaxMessage) +
                   " bytes (TCP_MAX_MESSAGE) was cut to that length; further ones of this "
                   "connection are cut without a report");
        }
    }
    try {
        // Decoded into the same object each time, so that a handler that swaps its content leaves
        // buffers for the next message to use.
        m_message.DecodeDatagram(message.data(), message.size(), connection.peer, m_server.m_clock);
        m_server.m_handler(std::move(m_message));
        // Set only after the handler took the message, so a pass in which every message failed
        // causes no batch-end call.
        m_delivered = true;
    } catch (const std::exception& e) {
        m_server.m_handlerFailures.fetch_add(1, std::memory_order_relaxed);
        if (!m_handlerFailureReported) {
            m_handlerFailureReported = true;
            Report(std::string("Exception in the syslog ") + m_server.Protocol() +
                   " listener's receive handler [" + e.what() + "]; its message is lost");
        }
    } catch (...) {
        m_server.m_handlerFailures.fetch_add(1, std::memory_order_relaxed);
    }
}

void TSyslogStreamServer::Loop::FramingError(std::string_view reason) {
    m_server.m_framingErrors.fetch_add(1, std::memory_order_relaxed);
    Report(std::string(m_server.Protocol()) + " stream from " + m_current->peer + ": " +
           std::string(reason) + "; the rest of this connection is read as one message per line");
}

// The one way out for a connection in the table while the loop runs. The order matters: the framer
// is finished while the connection still exists, the descriptor leaves the epoll set before it is
// closed, and the table entry goes last.
void TSyslogStreamServer::Loop::Close(Connection& connection, bool orderly) {
    // Finish can call Message, which needs m_current. It is null when the call comes from
    // CloseTimedOut and already set when it comes from Serve, so the old value is put back.
    Connection* previous = m_current;
    m_current = &connection;
    if (orderly) {
        if (!connection.framer.Finish(*this)) {
            m_server.m_incomplete.fetch_add(1, std::memory_order_relaxed);
            Report(std::string(m_server.Protocol()) + " stream from " + connection.peer +
                   " ended inside an octet-counted message; that message is lost");
        }
    } else if (connection.framer.HasPartial()) {
        m_server.m_incomplete.fetch_add(1, std::memory_order_relaxed);
    }
    m_current = previous;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    if (connection.ssl != nullptr && orderly && !connection.handshaking) {
        // Answers the sender's close_notify where the socket takes it; never waits.
        ::SSL_shutdown(connection.ssl);
        ::ERR_clear_error();
    }
    // Copied because erase destroys the connection, and its fd member with it, while the key is
    // still in use.
    const int fd = connection.fd;
    ::SSL_free(connection.ssl);
    ::close(fd);
    m_connections.erase(fd);  // connection is gone from here on
    m_server.m_open.store(m_connections.size(), std::memory_order_relaxed);
}

void TSyslogStreamServer::Loop::HandshakeFailed(Connection& connection, const std::string& reason) {
    m_server.m_handshakeFailures.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t suppressed = 0;
    if (m_handshakeLimit.Allow(SteadyClock::now(), suppressed)) {
        std::string text = "TLS handshake with " + connection.peer + " on port " +
                           std::to_string(m_server.BoundPort()) + " failed: " + reason;
        if (suppressed > 0) {
            text += "; " + std::to_string(suppressed) + " more failed since the last report";
        }
        Report(text);
    }
}

// A handshake is measured from accept, so sending a byte now and then does not prolong it; an
// established connection is measured from its last read.
void TSyslogStreamServer::Loop::CloseTimedOut(SteadyClock::time_point now) {
    // Collected first, as Close erases from the table and would invalidate the iterator of the
    // loop above it. The pointers hold, because closing one connection does not move the others.
    std::vector<Connection*> expired;
    for (auto& [fd, connection] : m_connections) {
        if (connection->handshaking ? now - connection->since >= m_options.HandshakeTimeout
                                    : now - connection->lastRead >= m_options.IdleTimeout) {
            expired.push_back(connection.get());
        }
    }
    for (Connection* connection : expired) {
        if (connection->handshaking) {
            HandshakeFailed(*connection, "not finished within " +
                                             std::to_string(m_options.HandshakeTimeout.count()) +
                                             " ms");
        } else {
            m_server.m_idleClosed.fetch_add(1, std::memory_order_relaxed);
        }
        // Closed as broken, so an unfinished message is counted as incomplete instead of being
        // handed over.
        Close(*connection, false);
    }
}

// Called once per pass, however many connections delivered messages, so the receiver is woken once
// for the lot.
void TSyslogStreamServer::Loop::EndBatch() {
    if (!m_delivered || !m_server.m_onBatchEnd) {
        return;
    }
    // Cleared before the call, so that a call that throws is not repeated for the same messages.
    m_delivered = false;
    try {
        m_server.m_onBatchEnd();
    } catch (const std::exception& e) {
        // The messages are handed over already; a failing call costs at most a late wake-up.
        if (!m_handlerFailureReported) {
            m_handlerFailureReported = true;
            Report(std::string("Exception in the syslog ") + m_server.Protocol() +
                   " listener's batch-end call [" + e.what() + "]");
        }
    }
}

TSyslogStreamServer::TSyslogStreamServer(core::Diagnostics& diagnostics,
                                         const platform::Clock& clock,
                                         TStreamListenerOptions options)
    : m_diagnostics(diagnostics), m_clock(clock), m_options(std::move(options)) {}

TSyslogStreamServer::~TSyslogStreamServer() {
    // The listener has to be joined here: destroying a joinable std::thread ends the program, and
    // the thread uses this object's members.
    Deactivate();
}

std::string TSyslogStreamServer::Activate(TIdSyslogServer::TOnSyslogEvent handler,
                                          TIdSyslogServer::TOnBatchEnd onBatchEnd,
                                          TIdSyslogServer::TCanRead canRead) {
    // Already active: success is returned, and the handlers passed in are not taken over.
    if (m_listener.joinable()) {
        return {};
    }
    std::string error;
    try {
        // Certificates come before the socket, so that a TLS setup that fails to load does not
        // occupy the port even briefly.
        if (IsTls()) {
            std::string warning;
            error = m_tls.Load(m_options.Tls, warning);
            if (!warning.empty()) {
                ReportText(warning);
            }
        }
        if (error.empty()) {
            error = OpenSocket();
        }
        if (error.empty()) {
            m_handler = std::move(handler);
            m_onBatchEnd = std::move(onBatchEnd);
            m_canRead = std::move(canRead);
            // Still true from an earlier Deactivate; without the reset a new listener would leave
            // its loop at once. It must happen before the thread starts.
            m_stop = false;
            auto loop = std::make_unique<Loop>(*this);
            // On failure the Loop is destroyed at the end of this block and closes only its epoll
            // set; the server's own descriptors are closed below.
            if (loop->Open(error)) {
                m_listener = std::thread([owned = std::move(loop)]() mutable {
                    // A write to a vanished sender (a TLS alert) must not end the program.
                    sigset_t pipe;
                    sigemptyset(&pipe);
                    sigaddset(&pipe, SIGPIPE);
                    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                    owned->Run();
                    owned.reset();  // the connections close on the listener thread
                });
                ::pthread_setname_np(m_listener.native_handle(),
                                     IsTls() ? "syslog-tls" : "syslog-tcp");
            }
        }
    } catch (const std::exception& e) {
        error = std::string("Could not start the ") + Protocol() + " listener: " + e.what();
    }
    // Common clean-up for the failures above, whichever step they come from. It returns the object
    // to its inactive state, so that Activate can be tried again.
    if (!error.empty()) {
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
        if (m_wakeFd >= 0) {
            ::close(m_wakeFd);
            m_wakeFd = -1;
        }
        m_boundPort = 0;
        m_handler = nullptr;
        m_onBatchEnd = nullptr;
        m_canRead = nullptr;
        return error;
    }
    m_active = true;
    return {};
}

// Leaves its descriptors open on failure, because Activate closes whatever was opened.
std::string TSyslogStreamServer::OpenSocket() {
    // One IPv6 socket takes IPv4 senders too; where the kernel has no IPv6, an IPv4 one.
    bool v6 = true;
    m_socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only a missing address family leads to IPv4; after another error, such as a lack of
    // descriptors, a second attempt would hide the real reason.
    if (m_socket < 0 && errno == EAFNOSUPPORT) {
        v6 = false;
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (m_socket < 0) {
        return "Could not create socket: " + platform::ErrnoText(errno);
    }
    const int on = 1;
    const int off = 0;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result = 0;
    if (v6) {
        ::setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(m_options.Port);
        result = ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(m_options.Port);
        result = ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        return std::string("Could not bind socket to ") + Protocol() + " port " +
               std::to_string(m_options.Port) + ": " + platform::ErrnoText(errno);
    }
    if (::listen(m_socket, SOMAXCONN) != 0) {
        return std::string("Could not listen on ") + Protocol() + " port " +
               std::to_string(m_options.Port) + ": " + platform::ErrnoText(errno);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &length);
    // Asked from the kernel because a configured port of 0 means that the kernel picks one. The
    // port field sits in a different structure for each family, hence the choice.
    m_boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        return "Could not create the listener's wake-up event: " + platform::ErrnoText(errno);
    }
    return {};
}

void TSyslogStreamServer::Deactivate() {
    if (!m_listener.joinable()) {
        return;
    }
    m_stop.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // The listener also sees the flag within one wait should the write fail.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    // Nothing below may come before this: the listener uses the descriptors and the handlers until
    // it ends, and a descriptor closed too early could be given to another file. The connections
    // are closed by the time it returns.
    m_listener.join();
    ::close(m_socket);
    m_socket = -1;
    ::close(m_wakeFd);
    m_wakeFd = -1;
    m_boundPort = 0;
    m_handler = nullptr;
    m_onBatchEnd = nullptr;
    m_canRead = nullptr;
    m_active = false;
}

// Called by the owner's thread during Activate and by the listener afterwards. Running out of
// memory in the log call must not end the listener.
void TSyslogStreamServer::ReportText(std::string_view text) {
    try {
        m_diagnostics.LogError(text);
    } catch (const std::bad_alloc&) {
        // No memory for the text: the counters still tell.
    }
}

// Can be called while the listener runs. Each counter is loaded on its own, so the values may be
// from slightly different moments and need not add up. They are passed by position and have to
// follow the order in Counters.
TSyslogStreamServer::Counters TSyslogStreamServer::Read() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    return {m_received.load(relaxed),          m_cut.load(relaxed),
            m_incomplete.load(relaxed),        m_framingErrors.load(relaxed),
            m_accepted.load(relaxed),          m_open.load(relaxed),
            m_refused.load(relaxed),           m_idleClosed.load(relaxed),
            m_handshakeFailures.load(relaxed), m_handlerFailures.load(relaxed)};
}

}  // namespace corvane::syslog
