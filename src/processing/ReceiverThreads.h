// The receive handler, the receive queue and the two receiver threads: RXThread drains the
// queue through the message processor; RXMonitorThread starts it and starts it again whenever
// it has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/WorkerThread.h"
#include "processing/TrafficCounters.h"
#include "syslog/SyslogMessage.h"

namespace corvane::processing {

class MessageProcessor {
  public:
    virtual ~MessageProcessor() = default;
    // May throw: an escaped exception ends the current RXThread, and the message stays at the
    // head of the queue for the next one.
    virtual void ProcessMessage(const syslog::TIdSysLogMessage& message) = 0;
    // The receiver has processed every message it took from the queue in one go: work held
    // back for the batch (lines for a file, say) is finished now. Also called before the
    // receiver ends, however it ends. Reports its own failures; must not throw.
    virtual void EndBatch() {}
    // Work is held back for later (rows for a database that was away): while this says so,
    // the idle receiver calls EndBatch once per kIdleRetry.
    virtual bool HasPendingWork() { return false; }
};

// Messages in a vector whose entries outlive their use: entries past Count are spent messages
// kept for their string buffers, so that the next message written over one allocates nothing.
struct MessageBatch {
    std::vector<syslog::TIdSysLogMessage> Items;
    std::size_t Count = 0;  // Items[0..Count) are the messages

    // Exchanges message with the next free entry: the message goes in, a spent one comes back
    // for its buffers to be filled again.
    void Push(syslog::TIdSysLogMessage& message);
};

// Received messages, oldest first. The handler appends at the tail; only RXThread takes
// messages, always from the head. Each operation takes the lock once. The queue has a limit
// that Append does not enforce: the server asks HasRoom before it reads more from its socket,
// so a flood waits in the kernel's receive buffer (which counts what it drops) instead of
// in memory. At most the limit and one read from the socket wait here, and as much again in
// the receiver's hands.
class ReceiveQueue {
  public:
    static constexpr std::size_t kDefaultLimit = 50000;

    void SetLimit(std::size_t limit) { m_limit.store(limit, std::memory_order_relaxed); }
    // Whether fewer messages than the limit wait. No lock: a hint for the reader of the socket.
    bool HasRoom() const {
        return m_size.load(std::memory_order_relaxed) < m_limit.load(std::memory_order_relaxed);
    }

    // Takes the message; what is left in it is a spent message whose buffers the caller may
    // fill with the next one (the listener decodes every datagram into the same object).
    void Append(syslog::TIdSysLogMessage& message);
    void Append(syslog::TIdSysLogMessage&& message) { Append(message); }
    // Hands every queued message, oldest first, to `into`, whose messages must all have been
    // used (its Count is set to 0 first): the two batches trade their storage, so a receiver
    // that keeps its batch allocates nothing.
    void TakeAll(MessageBatch& into);
    // Puts messages.Items[from..Count) back at the head, before anything queued since, in their
    // order; `messages` is left empty.
    void ReturnToHead(MessageBatch& messages, std::size_t from);
    std::size_t Size() const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    MessageBatch m_messages;
    std::atomic<std::size_t> m_size = 0;  // m_messages.Count, written under the lock
    std::atomic<std::size_t> m_limit = kDefaultLimit;
};

class ReceiverThreads {
  public:
    static constexpr std::chrono::milliseconds kMonitorWait{60000};
    static constexpr std::chrono::milliseconds kIdleRetry{1000};

    // The instance tag names the threads per running process (for diagnostics only).
    ReceiverThreads(ReceiveQueue& queue, MessageProcessor& processor,
                    core::Diagnostics& diagnostics, std::string instanceTag = {});
    ~ReceiverThreads();
    ReceiverThreads(const ReceiverThreads&) = delete;
    ReceiverThreads& operator=(const ReceiverThreads&) = delete;

    // Starts RXMonitorThread, which starts RXThread. False when it runs already or the thread
    // could not be created (reported).
    bool Start();
    // Sets ReceiverStop, wakes both threads and joins them. The receiver finishes its drain.
    void Stop();

    // The receive handler, in two steps, for a server that hands over datagrams in batches:
    // append each, then wake the threads once per batch. A wake-up costs both threads far more
    // than a message. Neither waits for the threads.
    void Append(syslog::TIdSysLogMessage&& message);
    void Signal();

    // Starts an RXThread unless one runs; false when one runs (the second one never starts) or
    // stop has been asked.
    bool StartReceiver();

    bool ReceiverRunning() const { return m_receiver.Running(); }
    bool MonitorRunning() const { return m_monitor.Running(); }
    // Messages taken off the queue by RXThread (processed or skipped as empty).
    std::uint64_t Processed() const { return m_processed.load(std::memory_order_relaxed); }
    // The severities and senders of the messages processed so far; read from any thread.
    const TrafficCounters& Traffic() const { return m_traffic; }

  private:
    void RXMonitorThread();
    void RXThread();
    // Processes the batch in order; `next` tells a failure which message was in hand.
    void Drain(MessageBatch& taken, std::size_t& next);
    void ReturnUnprocessed(MessageBatch& taken, std::size_t next);
    void ReportException(std::string_view thread, std::string_view what);

    ReceiveQueue& m_queue;
    MessageProcessor& m_processor;
    core::Diagnostics& m_diagnostics;

    std::atomic<std::uint64_t> m_processed = 0;
    TrafficCounters m_traffic;  // written by RXThread only

    // The receiver before the supervisor: the supervisor is stopped and joined first, so it
    // never starts a receiver that is being stopped. Destroyed in reverse.
    platform::WorkerThread m_receiver;
    platform::WorkerThread m_monitor;
};

}  // namespace corvane::processing
