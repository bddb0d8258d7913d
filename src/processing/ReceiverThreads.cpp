#include "processing/ReceiverThreads.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace corvane::processing {

void ReceiveQueue::Append(syslog::TIdSysLogMessage&& message) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(std::move(message));
}

void ReceiveQueue::TakeAll(std::vector<syslog::TIdSysLogMessage>& into) {
    std::lock_guard lock(m_mutex);
    m_messages.swap(into);
}

void ReceiveQueue::ReturnToHead(std::vector<syslog::TIdSysLogMessage>& messages, std::size_t from) {
    std::lock_guard lock(m_mutex);
    messages.erase(messages.begin(),
                   messages.begin() + static_cast<std::ptrdiff_t>(std::min(from, messages.size())));
    messages.insert(messages.end(), std::make_move_iterator(m_messages.begin()),
                    std::make_move_iterator(m_messages.end()));
    m_messages.clear();
    m_messages.swap(messages);
}

std::optional<syslog::TIdSysLogMessage> ReceiveQueue::Head() const {
    std::lock_guard lock(m_mutex);
    if (m_messages.empty()) {
        return std::nullopt;
    }
    return m_messages.front();
}

std::size_t ReceiveQueue::Size() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

void ReceiveQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

ReceiverThreads::ReceiverThreads(ReceiveQueue& queue, MessageProcessor& processor,
                                 core::Diagnostics& diagnostics, std::string instanceTag)
    : m_queue(queue),
      m_processor(processor),
      m_diagnostics(diagnostics),
      m_pauseEvent("Pause:" + instanceTag),
      m_monPauseEvent("MonPause:" + instanceTag) {}

ReceiverThreads::~ReceiverThreads() {
    Stop();
}

void ReceiverThreads::Start() {
    if (m_monitorThread.joinable()) {
        return;
    }
    m_receiverStop = false;
    m_monitorThread = std::thread([this] { RXMonitorThread(); });
}

void ReceiverThreads::Stop() {
    m_receiverStop = true;
    m_monPauseEvent.Set();
    m_pauseEvent.Set();
    if (m_monitorThread.joinable()) {
        m_monitorThread.join();
    }
    if (m_receiverThread.joinable()) {
        m_receiverThread.join();
    }
}

void ReceiverThreads::OnSyslog(syslog::TIdSysLogMessage&& message) {
    Append(std::move(message));
    Signal();
}

void ReceiverThreads::Append(syslog::TIdSysLogMessage&& message) {
    m_queue.Append(std::move(message));
}

void ReceiverThreads::Signal() {
    // The supervisor only needs waking when no receiver runs; waking it for every datagram
    // would cost a thread switch per message at high rates.
    if (!m_receiverRunning.load(std::memory_order_acquire) &&
        m_monPausePublished.load(std::memory_order_acquire)) {
        m_monPauseEvent.Set();
    }
    if (m_pausePublished.load(std::memory_order_acquire)) {
        m_pauseEvent.Set();
    }
}

void ReceiverThreads::StartReceiverIfEnded() {
    if (m_receiverRunning.load() || !m_receiverThreadDone.load()) {
        return;
    }
    if (m_receiverThread.joinable()) {
        m_receiverThread.join();
    }
    m_receiverThreadDone = false;
    m_receiverThread = std::thread([this] {
        RXThread();
        m_receiverThreadDone = true;
    });
}

void ReceiverThreads::RXMonitorThread() {
    m_monPauseEvent.Reset();
    m_monPausePublished = true;
    m_monPauseEvent.Set();
    try {
        while (!m_receiverStop.load()) {
            StartReceiverIfEnded();
            m_monPauseEvent.Wait(kMonitorWait);
            m_monPauseEvent.Reset();
        }
    } catch (const std::exception& e) {
        const std::string text = std::string("Exception in RXMonitorThread [") + e.what() + "]";
        m_diagnostics.SetStatus(text, 0);
        m_diagnostics.ReportToEventLog(text);
    } catch (...) {
        const std::string text = "Exception in RXMonitorThread [unknown exception]";
        m_diagnostics.SetStatus(text, 0);
        m_diagnostics.ReportToEventLog(text);
    }
    m_monPausePublished = false;
}

void ReceiverThreads::ReturnUnprocessed(std::vector<syslog::TIdSysLogMessage>& taken,
                                        std::size_t next) {
    try {
        m_queue.ReturnToHead(taken, next);
    } catch (...) {
        // Out of memory while merging: the unprocessed messages are lost, the receiver lives.
    }
}

void ReceiverThreads::RXThread() {
    if (m_receiverRunning.exchange(true)) {
        return;
    }
    m_pauseEvent.Reset();
    m_pausePublished = true;
    m_pauseEvent.Set();
    m_diagnostics.SetStatus("Receiver Thread Started", 0);
    // The messages taken from the queue; the ones not yet processed go back to its head when
    // processing fails, so the next receiver begins with the failing message.
    std::vector<syslog::TIdSysLogMessage> taken;
    std::size_t next = 0;
    try {
        while (!m_receiverStop.load()) {
            for (m_queue.TakeAll(taken); !taken.empty(); m_queue.TakeAll(taken)) {
                for (next = 0; next < taken.size(); ++next) {
                    const syslog::TIdSysLogMessage& message = taken[next];
                    if (!message.RawMessage().empty()) {
                        m_processor.ProcessMessage(message);
                    }
                    m_processed.fetch_add(1, std::memory_order_relaxed);
                }
                taken.clear();
            }
            if (m_receiverStop.load()) {
                break;
            }
            m_pauseEvent.Wait();
            // Reset before the next drain: a message queued during the drain is either taken by
            // it or leaves the event set for the next wait.
            m_pauseEvent.Reset();
        }
    } catch (const std::exception& e) {
        ReturnUnprocessed(taken, next);
        const std::string text = std::string("Exception in RXThread [") + e.what() + "]";
        m_diagnostics.SetStatus(text, 0);
        m_diagnostics.ReportToEventLog(text);
    } catch (...) {
        ReturnUnprocessed(taken, next);
        const std::string text = "Exception in RXThread [unknown exception]";
        m_diagnostics.SetStatus(text, 0);
        m_diagnostics.ReportToEventLog(text);
    }
    m_pausePublished = false;
    m_receiverRunning = false;
    m_diagnostics.SetStatus("Receiver Thread Shutdown", 0);
}

}  // namespace corvane::processing
