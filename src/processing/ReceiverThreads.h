// The receive handler, the receive queue and the two receiver threads: RXThread drains the
// queue through the message processor; RXMonitorThread starts it and starts it again whenever
// it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Event.h"
#include "syslog/SyslogMessage.h"

namespace corvane::processing {

class MessageProcessor {
  public:
    virtual ~MessageProcessor() = default;
    // May throw: an escaped exception ends the current RXThread, and the message stays at the
    // head of the queue for the next one.
    virtual void ProcessMessage(const syslog::TIdSysLogMessage& message) = 0;
};

// Received messages, oldest first. The handler appends at the tail; only RXThread takes
// messages, always from the head. Each operation takes the lock once; no size limit.
class ReceiveQueue {
  public:
    void Append(syslog::TIdSysLogMessage&& message);
    // Moves every queued message, oldest first, into `into` (which must be empty). The two
    // vectors trade their storage, so a receiver that keeps its vector allocates nothing.
    void TakeAll(std::vector<syslog::TIdSysLogMessage>& into);
    // Puts messages[from..] back at the head, before anything queued since, in their order.
    void ReturnToHead(std::vector<syslog::TIdSysLogMessage>& messages, std::size_t from);
    // A copy of the oldest message, if any.
    std::optional<syslog::TIdSysLogMessage> Head() const;
    std::size_t Size() const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<syslog::TIdSysLogMessage> m_messages;
};

class ReceiverThreads {
  public:
    static constexpr std::chrono::milliseconds kMonitorWait{60000};

    // The instance tag makes the event names distinct per running process.
    ReceiverThreads(ReceiveQueue& queue, MessageProcessor& processor,
                    core::Diagnostics& diagnostics, std::string instanceTag = {});
    ~ReceiverThreads();
    ReceiverThreads(const ReceiverThreads&) = delete;
    ReceiverThreads& operator=(const ReceiverThreads&) = delete;

    // Starts RXMonitorThread, which starts RXThread.
    void Start();
    // Sets ReceiverStop, wakes both threads and joins them. The receiver finishes its drain.
    void Stop();

    // The receive handler: appends the message and wakes the threads. Never waits for them.
    void OnSyslog(syslog::TIdSysLogMessage&& message);
    // The same in two steps, for a server that hands over datagrams in batches: append each,
    // then wake the threads once per batch. A wake-up costs both threads far more than a message.
    void Append(syslog::TIdSysLogMessage&& message);
    void Signal();

    // The body of RXThread. Public so that a second receiver run beside a running one can be
    // shown to end at once without touching the queue.
    void RXThread();

    bool ReceiverRunning() const { return m_receiverRunning.load(); }
    // Messages taken off the queue by RXThread (processed or skipped as empty).
    std::uint64_t Processed() const { return m_processed.load(std::memory_order_relaxed); }

  private:
    void RXMonitorThread();
    void StartReceiverIfEnded();
    void ReturnUnprocessed(std::vector<syslog::TIdSysLogMessage>& taken, std::size_t next);

    ReceiveQueue& m_queue;
    MessageProcessor& m_processor;
    core::Diagnostics& m_diagnostics;

    // The events live as long as this object; "published" says whether their thread runs
    // and wants to be signalled, so the handler never signals an event of a thread in change.
    platform::Event m_pauseEvent;
    platform::Event m_monPauseEvent;
    std::atomic<bool> m_pausePublished = false;
    std::atomic<bool> m_monPausePublished = false;

    std::atomic<bool> m_receiverStop = false;
    std::atomic<bool> m_receiverRunning = false;
    std::atomic<std::uint64_t> m_processed = 0;

    std::thread m_monitorThread;
    // Touched only by RXMonitorThread while it runs, and by Stop after it has ended.
    std::thread m_receiverThread;
    std::atomic<bool> m_receiverThreadDone = true;
};

}  // namespace corvane::processing
