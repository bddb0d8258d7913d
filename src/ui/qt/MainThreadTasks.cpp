#include "ui/qt/MainThreadTasks.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

namespace corvane::ui::qt {

MainThreadTasks::MainThreadTasks() {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd >= 0) {
        m_notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MainThreadTasks::RunPending);
    }
}

MainThreadTasks::~MainThreadTasks() {
    delete m_notifier;
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void MainThreadTasks::Post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    // One wake-up per batch: the main thread takes everything queued when it runs.
    if (wake && m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void MainThreadTasks::RunPending() {
    if (m_wakeFd >= 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
    }
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        RunGuarded(m_reportError, task);
    }
}

}  // namespace corvane::ui::qt
