// The syslog UDP server: one socket on every local address, IPv6 and IPv4 alike (IPv4 alone
// where the host has no IPv6), and one listener thread that decodes each datagram and hands it
// to the receive handler, strictly in arrival order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "syslog/SyslogMessage.h"

namespace corvane::syslog {

// The status notifications of both endpoints; each kind selects one status line text.
enum class TIdStatus : std::uint8_t {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    hsUnknown,
};

// The status line text of a notification. The endpoint is "Server" or "Client"; the free text
// is used by hsStatusText only.
std::string StatusText(std::string_view endpoint, TIdStatus status, std::string_view text = {});

class TIdSyslogServer {
  public:
    static constexpr std::uint16_t DefaultPort = 514;
    // The largest datagram read; a longer one is dropped and counted.
    static constexpr std::size_t kBufferSize = 8192;
    // The listener looks again at least this often, even when nobody wakes it.
    static constexpr int kWaitMilliseconds = 1000;
    // After a read that found datagrams, the listener lets more arrive for this long before it
    // looks again, so that a steady stream is read and handed over in batches rather than one
    // wake-up of each thread per datagram. It is also the most a datagram waits for its read.
    static constexpr std::chrono::microseconds kGatherTime{1000};
    // Datagrams taken from the kernel per system call.
    static constexpr std::size_t kBatchSize = 64;
    // The kernel receive buffer asked for by default, so that bursts wait in the kernel instead
    // of being dropped while the handler runs.
    static constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
    // While the handler has no room, the listener looks again this often.
    static constexpr int kNoRoomWaitMilliseconds = 1;

    // The receive handler: runs on the listener thread, one message at a time, in arrival order.
    // It may take the message's content (move or swap); whatever it leaves in the object is
    // overwritten by the next datagram.
    // An exception escaping it costs that datagram only: it is counted (HandlerFailures), the
    // first of an activation goes to the error log and the event log, Deactivate logs the total
    // when there were more, and the listener goes on.
    using TOnSyslogEvent = std::function<void(TIdSysLogMessage&&)>;
    // Called on the listener thread after the messages of one read from the socket have all
    // been handed over, so that the receiver can be woken once per read, not per message. Its
    // first exception of an activation is reported like the handler's.
    using TOnBatchEnd = std::function<void()>;
    // Asked on the listener thread before each read from the socket: false while the handler
    // can take no more. The listener then leaves the datagrams to the kernel's receive buffer,
    // which drops (and counts, DroppedByKernel) what does not fit.
    using TCanRead = std::function<bool()>;

    // Port 0 binds an ephemeral port (see BoundPort).
    TIdSyslogServer(core::Diagnostics& diagnostics, const platform::Clock& clock,
                    std::uint16_t port = DefaultPort);
    ~TIdSyslogServer();
    TIdSyslogServer(const TIdSyslogServer&) = delete;
    TIdSyslogServer& operator=(const TIdSyslogServer&) = delete;

    // Binds the socket and starts the listener. Returns an error text, empty on success (also
    // when already active); on failure, out of memory included, the server stays inactive.
    std::string Activate(TOnSyslogEvent handler, TOnBatchEnd onBatchEnd = {},
                         TCanRead canRead = {});
    // The kernel receive buffer to ask for at the next Activate, in bytes.
    void SetReceiveBufferBytes(int bytes) { m_receiveBufferBytes = bytes; }
    // Stops and joins the listener and closes the socket. Returns at once when inactive.
    // Activate and Deactivate belong to the owner's thread, never to the handler.
    void Deactivate();
    bool Active() const { return m_active.load(std::memory_order_acquire); }

    std::uint16_t Port() const { return m_port; }
    // The port actually bound while active (the ephemeral one for port 0); 0 when inactive.
    std::uint16_t BoundPort() const { return m_boundPort.load(std::memory_order_acquire); }
    // The kernel receive buffer the socket got, in bytes (as the kernel reports it).
    int ReceiveBufferSize() const { return m_receiveBufferSize.load(std::memory_order_relaxed); }

    // Counters since construction; readable from any thread at any time. Received counts every
    // datagram read from the socket, the ones dropped as too long included.
    std::uint64_t DatagramsReceived() const { return m_received.load(std::memory_order_relaxed); }
    std::uint64_t DroppedTooLong() const {
        return m_droppedTooLong.load(std::memory_order_relaxed);
    }
    // Datagrams the kernel dropped for want of buffer space, as last reported with a datagram.
    std::uint64_t DroppedByKernel() const {
        return m_droppedByKernel.load(std::memory_order_relaxed);
    }
    // Datagrams lost because decoding them or the receive handler threw.
    std::uint64_t HandlerFailures() const {
        return m_handlerFailures.load(std::memory_order_relaxed);
    }

  private:
    struct Batch;
    // The steps of Activate; each returns an error text, empty on success.
    std::string OpenSocket();
    // A socket of the family bound to the port on every address; -1 with the errno on failure
    // (made: whether the socket itself was made).
    int BindSocket(int family, int& bindError, bool& made);
    std::string StartListener(TOnSyslogEvent handler, TOnBatchEnd onBatchEnd, TCanRead canRead);
    void ShowStatus(TIdStatus status);
    void Listen();
    // Reads until the socket is empty or stop is asked.
    // Returns the number of datagrams read.
    std::size_t ReadBatches(Batch& batch);
    void CloseDescriptors();
    // Listener thread: reports an exception of the receive handler (or of the batch-end call).
    void ReportHandlerException(bool receiveHandler, const char* what);
    // To the error log (and so the status line) and the event log.
    void ReportText(std::string_view text);

    core::Diagnostics& m_diagnostics;
    const platform::Clock& m_clock;
    const std::uint16_t m_port;

    // Touched only by Activate/Deactivate (the owner's thread) and by the listener they start
    // and join.
    TOnSyslogEvent m_handler;
    TOnBatchEnd m_onBatchEnd;
    TCanRead m_canRead;
    int m_receiveBufferBytes = kReceiveBufferBytes;
    int m_socket = -1;
    int m_wakeFd = -1;
    std::unique_ptr<Batch> m_batch;
    std::thread m_listener;
    std::uint64_t m_failuresAtActivate = 0;
    // Reset by Activate before the listener starts; from then on the listener's alone.
    bool m_receiveFailureReported = false;
    bool m_batchEndFailureReported = false;

    std::atomic<bool> m_active = false;
    std::atomic<bool> m_stop = false;
    std::atomic<std::uint16_t> m_boundPort = 0;
    std::atomic<int> m_receiveBufferSize = 0;

    std::atomic<std::uint64_t> m_received = 0;
    std::atomic<std::uint64_t> m_droppedTooLong = 0;
    // The kernel's drop counter of the previous sockets plus that of the current one.
    std::uint64_t m_kernelDropsBase = 0;
    std::atomic<std::uint64_t> m_droppedByKernel = 0;
    std::atomic<std::uint64_t> m_handlerFailures = 0;
};

}  // namespace corvane::syslog
