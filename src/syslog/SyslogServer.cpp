#include "syslog/SyslogServer.h"

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "platform/FileIo.h"

namespace corvane::syslog {

namespace {

constexpr const char* kEndpoint = "Server";

// The text of a sender's address, remembered for the previous datagram: bursts mostly come
// from one sender, and a message's peer text must never cost a name lookup. An IPv4 sender
// reaching the dual-stack socket arrives as "::ffff:a.b.c.d" and keeps its plain dotted form,
// so that rules written for IPv4 peers go on matching; IPv6 senders get the compressed form.
class PeerText {
  public:
    std::string_view Of(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET6) {
            const in6_addr& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&in6)) {
                return Remember(AF_INET, in6.s6_addr + 12, sizeof(in_addr));
            }
            return Remember(AF_INET6, in6.s6_addr, sizeof(in6_addr));
        }
        if (address.ss_family == AF_INET) {
            const in_addr& in = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
            return Remember(AF_INET, &in, sizeof in);
        }
        return {};
    }

  private:
    std::string_view Remember(int family, const void* bytes, std::size_t size) {
        if (m_length == 0 || family != m_family || std::memcmp(bytes, m_address, size) != 0) {
            std::memcpy(m_address, bytes, size);
            m_family = family;
            if (::inet_ntop(family, bytes, m_text, sizeof m_text) == nullptr) {
                m_text[0] = '\0';
            }
            m_length = std::strlen(m_text);
        }
        return {m_text, m_length};
    }

    int m_family = AF_UNSPEC;
    unsigned char m_address[sizeof(in6_addr)] = {};
    std::size_t m_length = 0;
    char m_text[INET6_ADDRSTRLEN] = {};
};

// The port a bound socket of either family has.
std::uint16_t BoundPortOf(int socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

// The kernel's count of datagrams dropped on this socket when the datagram was queued; the
// control message is present only once the count is above zero.
bool KernelDropCount(const msghdr& header, std::uint32_t& count) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::memcpy(&count, CMSG_DATA(c), sizeof count);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string StatusText(std::string_view endpoint, TIdStatus status, std::string_view text) {
    std::string result(endpoint);
    switch (status) {
        case TIdStatus::hsResolving:
            result += ": A host name is being resolved to an IP Address";
            break;
        case TIdStatus::hsConnecting:
            result += ": A connection is being opened";
            break;
        case TIdStatus::hsConnected:
            result += ": A connection has been made";
            break;
        case TIdStatus::hsDisconnecting:
            result += ": The connection is being closed";
            break;
        case TIdStatus::hsDisconnected:
            result += ": The connection has been closed";
            break;
        case TIdStatus::hsStatusText:
            result += ": The connection is generating an informational message [";
            result += text;
            result += "]";
            break;
        default:
            result += ": Unknown Status Received";
            break;
    }
    return result;
}

// The listener's receive slots: recvmmsg headers, senders' addresses, room for the kernel's
// drop counter, and one payload block. Allocated once, by the first activation.
struct TIdSyslogServer::Batch {
    Batch() : payload(std::make_unique<char[]>(kBatchSize * kBufferSize)) {
        for (std::size_t i = 0; i < kBatchSize; ++i) {
            vectors[i] = {payload.get() + i * kBufferSize, kBufferSize};
            msghdr& header = headers[i].msg_hdr;
            header.msg_name = &peers[i];
            header.msg_iov = &vectors[i];
            header.msg_iovlen = 1;
            header.msg_control = controls[i].bytes;
            Rearm(i);
        }
    }
    // The kernel overwrites these fields of each slot that it fills.
    void Rearm(std::size_t i) {
        msghdr& header = headers[i].msg_hdr;
        header.msg_namelen = sizeof peers[i];
        header.msg_controllen = sizeof controls[i].bytes;
        header.msg_flags = 0;
        headers[i].msg_len = 0;
    }

    struct Control {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(std::uint32_t))];
    };
    std::unique_ptr<char[]> payload;
    mmsghdr headers[kBatchSize] = {};
    iovec vectors[kBatchSize] = {};
    sockaddr_storage peers[kBatchSize] = {};
    Control controls[kBatchSize] = {};
    PeerText peerText;
    TIdSysLogMessage message;
};

TIdSyslogServer::TIdSyslogServer(core::Diagnostics& diagnostics, const platform::Clock& clock,
                                 std::uint16_t port)
    : m_diagnostics(diagnostics), m_clock(clock), m_port(port) {}

TIdSyslogServer::~TIdSyslogServer() {
    Deactivate();
}

std::string TIdSyslogServer::Activate(TOnSyslogEvent handler, TOnBatchEnd onBatchEnd,
                                      TCanRead canRead) {
    if (m_listener.joinable()) {
        return {};
    }
    ShowStatus(TIdStatus::hsConnecting);
    std::string error;
    try {
        error = OpenSocket();
        if (error.empty()) {
            error = StartListener(std::move(handler), std::move(onBatchEnd), std::move(canRead));
        }
    } catch (const std::bad_alloc&) {
        // Only the making of an error text fails this way, before any listener runs. This text
        // is short enough to need no memory of its own.
        error = "Out of memory";
    }
    if (!error.empty()) {
        CloseDescriptors();
        m_handler = nullptr;
        m_onBatchEnd = nullptr;
        m_canRead = nullptr;
        ShowStatus(TIdStatus::hsDisconnected);
        return error;
    }
    m_active = true;
    ShowStatus(TIdStatus::hsConnected);
    return {};
}

int TIdSyslogServer::BindSocket(int family, int& bindError, bool& made) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    made = fd >= 0;
    if (fd < 0) {
        bindError = errno;
        return -1;
    }
    int result = 0;
    if (family == AF_INET6) {
        // One socket for both families: IPv4 senders arrive as mapped addresses.
        const int off = 0;
        result = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(m_port);
        if (result == 0) {
            result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(m_port);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        bindError = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string TIdSyslogServer::OpenSocket() {
    int bindError = 0;
    bool made = false;
    m_socket = BindSocket(AF_INET6, bindError, made);
    // A host without IPv6 (disabled in the kernel, say) is served over IPv4 alone; a port in
    // use is in use for both, so that answer stands.
    if (m_socket < 0 && bindError != EADDRINUSE) {
        m_socket = BindSocket(AF_INET, bindError, made);
    }
    if (m_socket < 0) {
        if (!made) {
            return "Could not create socket: " + platform::ErrnoText(bindError);
        }
        if (bindError == EADDRINUSE) {
            return "Could not bind socket. Address and port are already in use.";
        }
        return "Could not bind socket to UDP port " + std::to_string(m_port) + ": " +
               platform::ErrnoText(bindError);
    }
    // SO_RCVBUFFORCE passes the system's limit where we may (root, CAP_NET_ADMIN); elsewhere
    // the request is capped at net.core.rmem_max.
    int bytes = m_receiveBufferBytes;
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);

    m_boundPort = BoundPortOf(m_socket);
    bytes = 0;
    socklen_t length = sizeof bytes;
    ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, &length);
    m_receiveBufferSize = bytes;

    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        return "Could not create the listener's wake-up event: " + platform::ErrnoText(errno);
    }
    return {};
}

std::string TIdSyslogServer::StartListener(TOnSyslogEvent handler, TOnBatchEnd onBatchEnd,
                                           TCanRead canRead) {
    if (!m_batch) {
        // Made here rather than by the listener, so that a server that says it is active always
        // has a listener that reads. Kept for later activations.
        try {
            m_batch = std::make_unique<Batch>();
        } catch (const std::bad_alloc&) {
            return "Could not start the listener: out of memory for its receive buffers";
        }
    }
    m_handler = std::move(handler);
    m_onBatchEnd = std::move(onBatchEnd);
    m_canRead = std::move(canRead);
    m_stop = false;
    m_receiveFailureReported = false;
    m_batchEndFailureReported = false;
    m_failuresAtActivate = m_handlerFailures.load(std::memory_order_relaxed);
    try {
        m_listener = std::thread([this] { Listen(); });
    } catch (const std::exception& e) {
        return std::string("Could not start the listener thread: ") + e.what();
    }
    // A name for top and perf; failure is harmless.
    ::pthread_setname_np(m_listener.native_handle(), "syslog-listener");
    return {};
}

void TIdSyslogServer::ShowStatus(TIdStatus status) {
    try {
        m_diagnostics.SetStatus(StatusText(kEndpoint, status));
    } catch (const std::bad_alloc&) {
        // Out of memory for the text: this status change is not shown.
    }
}

void TIdSyslogServer::Deactivate() {
    if (!m_listener.joinable()) {
        return;
    }
    ShowStatus(TIdStatus::hsDisconnecting);
    m_stop.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // The listener also sees the flag within one wait should the write fail.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    m_listener.join();
    CloseDescriptors();
    m_handler = nullptr;
    m_onBatchEnd = nullptr;
    m_canRead = nullptr;
    m_kernelDropsBase = m_droppedByKernel.load(std::memory_order_relaxed);
    m_active = false;
    ShowStatus(TIdStatus::hsDisconnected);
    // The first failure was logged when it happened; the rest only show in this sum.
    const std::uint64_t lost =
        m_handlerFailures.load(std::memory_order_relaxed) - m_failuresAtActivate;
    if (lost > 1) {
        try {
            ReportText("The syslog server lost " + std::to_string(lost) +
                       " datagrams to exceptions in its receive handler");
        } catch (const std::bad_alloc&) {
            // No memory for the text: HandlerFailures still has the count.
        }
    }
}

void TIdSyslogServer::ReportText(std::string_view text) {
    m_diagnostics.LogError(text);
    m_diagnostics.ReportToEventLog(text);
}

void TIdSyslogServer::ReportHandlerException(bool receiveHandler, const char* what) {
    // A flood of failing datagrams must not write one line each: the first failure of each kind
    // is reported, later receive handler failures are counted and summed up by Deactivate.
    bool& reported = receiveHandler ? m_receiveFailureReported : m_batchEndFailureReported;
    if (reported) {
        return;
    }
    reported = true;
    try {
        std::string text = receiveHandler ? "Exception in the syslog server's receive handler ["
                                          : "Exception in the syslog server's batch-end call [";
        text += what;
        text += receiveHandler ? "]; its datagram is lost" : "]";
        ReportText(text);
    } catch (const std::bad_alloc&) {
        // No memory even for the text: HandlerFailures still counts the datagram.
    }
}

void TIdSyslogServer::CloseDescriptors() {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_boundPort = 0;
}

void TIdSyslogServer::Listen() {
    Batch& batch = *m_batch;
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_stop.load(std::memory_order_acquire)) {
        const int ready = ::poll(fds, 2, kWaitMilliseconds);
        if (ready <= 0) {
            continue;  // the wait ran out, or a signal came: look again
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (m_canRead && !m_canRead()) {
            // The handler is full: wait for room, or for the stop, without reading.
            ::poll(&fds[1], 1, kNoRoomWaitMilliseconds);
            continue;
        }
        if (fds[0].revents != 0 && ReadBatches(batch) > 0) {
            std::this_thread::sleep_for(kGatherTime);
        }
    }
}

std::size_t TIdSyslogServer::ReadBatches(Batch& batch) {
    std::size_t total = 0;
    for (;;) {
        const int count = ::recvmmsg(m_socket, batch.headers, kBatchSize, MSG_DONTWAIT, nullptr);
        if (count <= 0) {
            // Nothing left, or a socket error (such as a pending ICMP error) that cost one
            // datagram at most: go back to waiting.
            return total;
        }
        total += static_cast<std::size_t>(count);

        // Counted before the handler sees any of them, so a handler that saw a datagram also
        // sees it counted.
        m_received.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) {
            const msghdr& header = batch.headers[i].msg_hdr;
            std::uint32_t kernelDrops = 0;
            if (KernelDropCount(header, kernelDrops)) {
                m_droppedByKernel.store(m_kernelDropsBase + kernelDrops, std::memory_order_relaxed);
            }
            if ((header.msg_flags & MSG_TRUNC) != 0) {
                m_droppedTooLong.fetch_add(1, std::memory_order_relaxed);
            } else {
                try {
                    // Decoded into the same object every time: a handler that swaps it with a
                    // spent message hands back buffers that the next datagram fills again.
                    TIdSysLogMessage& message = batch.message;
                    message.DecodeDatagram(static_cast<const char*>(batch.vectors[i].iov_base),
                                           batch.headers[i].msg_len,
                                           batch.peerText.Of(batch.peers[i]), m_clock);
                    m_handler(std::move(message));
                } catch (const std::exception& e) {
                    // A failing decode or handler costs this datagram only.
                    m_handlerFailures.fetch_add(1, std::memory_order_relaxed);
                    ReportHandlerException(true, e.what());
                } catch (...) {
                    m_handlerFailures.fetch_add(1, std::memory_order_relaxed);
                    ReportHandlerException(true, "unknown exception");
                }
            }
            batch.Rearm(static_cast<std::size_t>(i));
        }
        if (m_onBatchEnd) {
            // The messages are handed over already; a failing call costs at most a late wake-up.
            try {
                m_onBatchEnd();
            } catch (const std::exception& e) {
                ReportHandlerException(false, e.what());
            } catch (...) {
                ReportHandlerException(false, "unknown exception");
            }
        }

        if (static_cast<std::size_t>(count) < kBatchSize ||
            m_stop.load(std::memory_order_acquire) || (m_canRead && !m_canRead())) {
            return total;
        }
    }
}

}  // namespace corvane::syslog
