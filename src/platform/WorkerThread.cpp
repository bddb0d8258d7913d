#include "platform/WorkerThread.h"

namespace corvane::platform {

WorkerThread::~WorkerThread() {
    Stop();
}

bool WorkerThread::Start(std::function<void()> body, ExitHook onExit) {
    std::thread ended;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Running) {
            return false;
        }
        ended = std::move(m_thread);
    }
    if (ended.joinable()) {
        ended.join();  // it has set its state and run its exit hook; it is returning
    }
    std::lock_guard lock(m_mutex);
    if (m_state == State::Running) {
        return false;  // another caller started it meanwhile
    }
    m_stop = false;
    m_wake = false;
    m_state = State::Running;
    try {
        m_thread = std::thread(
            [this, body = std::move(body), onExit = std::move(onExit)] { Run(body, onExit); });
    } catch (...) {
        m_state = State::Idle;
        throw;
    }
    return true;
}

void WorkerThread::Run(const std::function<void()>& body, const ExitHook& onExit) {
    try {
        body();
    } catch (...) {
        // Bodies catch and report their own failures; this only keeps an escaped one from
        // ending the process, and the state below still says the thread has ended.
    }
    bool wakePending = false;
    {
        std::lock_guard lock(m_mutex);
        m_state = State::Ended;
        wakePending = m_wake;
        m_wake = false;
    }
    m_changed.notify_all();
    if (onExit) {
        onExit(wakePending);
    }
}

void WorkerThread::RequestStop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

void WorkerThread::Join() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void WorkerThread::Stop() {
    RequestStop();
    Join();
}

bool WorkerThread::Running() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Running;
}

bool WorkerThread::StopRequested() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

bool WorkerThread::Wake() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Running) {
            return false;
        }
        if (m_wake) {
            return true;  // already pending: nobody needs waking twice
        }
        m_wake = true;
    }
    m_changed.notify_all();
    return true;
}

bool WorkerThread::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool woken = m_changed.wait_for(lock, timeout, [this] { return m_wake || m_stop; });
    m_wake = false;
    return woken;
}

void WorkerThread::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_wake || m_stop; });
    m_wake = false;
}

}  // namespace corvane::platform
