/*
 * Keeps one flag under a mutex; Set wakes all waiting threads, and the flag stays true until
 * Reset.
 */
#include "platform/Event.h"

namespace corvane::platform {

void Event::Set() {
    {
        std::lock_guard lock(m_mutex);
        if (m_set) {
            return;
        }
        m_set = true;
    }
    // Sent after the lock is released, so a woken waiter need not queue for the mutex.
    m_changed.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_set; });
}

void Event::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_set; });
}

}  // namespace corvane::platform
