// The receive handler, the receive queue and the two receiver threads: RXThread drains the
// queue through the message processor; RXMonitorThread starts it and starts it again whenever
// it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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

// Received messages, oldest first. The handler appends at the tail; only RXThread reads and
// removes, always at the head. Each operation takes the lock once; no size limit.
class ReceiveQueue {
  public:
    void Append(syslog::TIdSysLogMessage&& message);
    // The oldest message, or nullptr. The pointer stays valid until RemoveHead: appends never
    // move existing elements of a deque.
    const syslog::TIdSysLogMessage* PeekHead() const;
    void RemoveHead();
    std::size_t Size() const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::deque<syslog::TIdSysLogMessage> m_messages;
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

    // The body of RXThread. Public so that a second receiver run beside a running one can be
    // shown to end at once without touching the queue.
    void RXThread();

    bool ReceiverRunning() const { return m_receiverRunning.load(); }
    // Messages taken off the queue by RXThread (processed or skipped as empty).
    std::uint64_t Processed() const { return m_processed.load(std::memory_order_relaxed); }

  private:
    void RXMonitorThread();
    void StartReceiverIfEnded();
    void SignalPause();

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
