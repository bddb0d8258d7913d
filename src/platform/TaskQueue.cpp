/*
 * Hands tasks from any thread to the one that runs them, through a locked deque and an eventfd.
 * Post writes the eventfd only when the queue was empty, so ClearWake belongs before RunPending:
 * the other way round, the wake-up for a task posted in between would be lost.
 */
#include "platform/TaskQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::platform {

TaskQueue::TaskQueue() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TaskQueue::~TaskQueue() {
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void TaskQueue::Post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    if (wake) {
        Wake();
    }
}

void TaskQueue::Wake() {
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void TaskQueue::ClearWake() {
    if (m_wakeFd >= 0) {
        // One read resets the counter, however many writes it has added up.
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
    }
}

void TaskQueue::RunPending(const Runner& run) {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                return;
            }
            // Moved out so that the task runs with the lock released and may itself Post.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        if (run) {
            run(task);
        } else {
            task();
        }
    }
}

bool TaskQueue::Empty() {
    std::lock_guard lock(m_mutex);
    return m_tasks.empty();
}

}  // namespace corvane::platform
