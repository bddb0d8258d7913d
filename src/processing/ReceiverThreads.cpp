#include "processing/ReceiverThreads.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace corvane::processing {

void MessageBatch::Push(syslog::TIdSysLogMessage& message) {
    if (Count < Items.size()) {
        std::swap(Items[Count], message);
    } else {
        Items.push_back(std::move(message));
    }
    ++Count;
}

void ReceiveQueue::Append(syslog::TIdSysLogMessage& message) {
    std::lock_guard lock(m_mutex);
    m_messages.Push(message);
    m_size.store(m_messages.Count, std::memory_order_relaxed);
}

void ReceiveQueue::TakeAll(MessageBatch& into) {
    into.Count = 0;
    std::lock_guard lock(m_mutex);
    std::swap(m_messages, into);
    m_size.store(m_messages.Count, std::memory_order_relaxed);
}

void ReceiveQueue::ReturnToHead(MessageBatch& messages, std::size_t from) {
    // Rare (a failed message): new storage is simplest.
    std::vector<syslog::TIdSysLogMessage> merged;
    std::lock_guard lock(m_mutex);
    merged.reserve(messages.Count - std::min(from, messages.Count) + m_messages.Count);
    for (std::size_t i = from; i < messages.Count; ++i) {
        merged.push_back(std::move(messages.Items[i]));
    }
    for (std::size_t i = 0; i < m_messages.Count; ++i) {
        merged.push_back(std::move(m_messages.Items[i]));
    }
    messages.Count = 0;
    m_messages.Count = merged.size();
    m_messages.Items = std::move(merged);
    m_size.store(m_messages.Count, std::memory_order_relaxed);
}

std::size_t ReceiveQueue::Size() const {
    return m_size.load(std::memory_order_relaxed);
}

void ReceiveQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_messages = MessageBatch{};
    m_size.store(0, std::memory_order_relaxed);
}

ReceiverThreads::ReceiverThreads(ReceiveQueue& queue, MessageProcessor& processor,
                                 core::Diagnostics& diagnostics, std::string instanceTag)
    : m_queue(queue),
      m_processor(processor),
      m_diagnostics(diagnostics),
      m_receiver("RXThread:" + instanceTag),
      m_monitor("RXMonitorThread:" + instanceTag) {}

ReceiverThreads::~ReceiverThreads() {
    Stop();
}

bool ReceiverThreads::Start() {
    try {
        return m_monitor.Start([this] { RXMonitorThread(); });
    } catch (const std::exception& e) {
        ReportException("RXMonitorThread", e.what());
        return false;
    }
}

void ReceiverThreads::Stop() {
    // The supervisor first, so that it cannot start a receiver while the receiver stops.
    m_monitor.Stop();
    m_receiver.Stop();
}

void ReceiverThreads::Append(syslog::TIdSysLogMessage&& message) {
    m_queue.Append(std::move(message));
}

void ReceiverThreads::Signal() {
    // The supervisor only needs waking when no receiver runs. The receiver's state and its wake
    // flag change under one lock, so a wake that reaches a receiver on its way out is handed on
    // to the supervisor by the exit hook and no message waits for the 60-second check.
    if (!m_receiver.Wake()) {
        m_monitor.Wake();
    }
}

bool ReceiverThreads::StartReceiver() {
    // ReceiverStop is the supervisor's stop request: no receiver starts once Stop began.
    if (m_monitor.StopRequested()) {
        return false;
    }
    return m_receiver.Start([this] { RXThread(); },
                            [this](bool wakePending) {
                                if (wakePending) {
                                    m_monitor.Wake();
                                }
                            });
}

void ReceiverThreads::RXMonitorThread() {
    try {
        while (!m_monitor.StopRequested()) {
            StartReceiver();
            m_monitor.Wait(kMonitorWait);
        }
    } catch (const std::exception& e) {
        ReportException("RXMonitorThread", e.what());
    } catch (...) {
        ReportException("RXMonitorThread", "unknown exception");
    }
}

void ReceiverThreads::ReturnUnprocessed(MessageBatch& taken, std::size_t next) {
    try {
        m_queue.ReturnToHead(taken, next);
    } catch (const std::exception& e) {
        // Out of memory while merging: the rest of the batch is lost; say how much.
        m_diagnostics.LogError("Receive queue: " + std::to_string(taken.Count - next) +
                               " messages lost while returning them to the queue (" + e.what() +
                               ")");
    }
}

void ReceiverThreads::ReportException(std::string_view thread, std::string_view what) {
    std::string text = "Exception in ";
    text.append(thread);
    text += " [";
    text.append(what);
    text += ']';
    m_diagnostics.SetStatus(text, 0);
    m_diagnostics.ReportToEventLog(text);
}

void ReceiverThreads::Drain(MessageBatch& taken, std::size_t& next) {
    for (next = 0; next < taken.Count; ++next) {
        const syslog::TIdSysLogMessage& message = taken.Items[next];
        if (!message.RawMessage().empty()) {
            m_processor.ProcessMessage(message);
            // After the pass: a message whose pass threw comes back and is counted then.
            m_traffic.Count(message);
        }
        m_processed.fetch_add(1, std::memory_order_relaxed);
    }
}

void ReceiverThreads::RXThread() {
    m_diagnostics.SetStatus("Receiver Thread Started", 0);
    // The messages taken from the queue; the ones not yet processed go back to its head when
    // processing fails, so the next receiver begins with the failing message.
    MessageBatch taken;
    std::size_t next = 0;
    try {
        // A stop asked before the first drain still lets the receiver finish what is queued.
        for (;;) {
            for (m_queue.TakeAll(taken); taken.Count > 0; m_queue.TakeAll(taken)) {
                Drain(taken, next);
                m_processor.EndBatch();
            }
            if (m_receiver.StopRequested()) {
                break;
            }
            // Clears the wake flag: a message queued during the drain either was taken by it or
            // set the flag again after the take, and then this wait returns at once.
            if (m_processor.HasPendingWork()) {
                m_receiver.Wait(kIdleRetry);
                m_processor.EndBatch();
            } else {
                m_receiver.Wait();
            }
        }
    } catch (const std::exception& e) {
        m_processor.EndBatch();
        ReturnUnprocessed(taken, next);
        ReportException("RXThread", e.what());
    } catch (...) {
        m_processor.EndBatch();
        ReturnUnprocessed(taken, next);
        ReportException("RXThread", "unknown exception");
    }
    m_diagnostics.SetStatus("Receiver Thread Shutdown", 0);
}

}  // namespace corvane::processing
