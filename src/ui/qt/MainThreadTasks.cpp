/*
 * Connects the task queue's wake-up descriptor to Qt's event loop, so that a task posted from
 * another thread leads to RunPending on the main thread.
 */
#include "ui/qt/MainThreadTasks.h"

#include <QSocketNotifier>

namespace corvane::ui::qt {

MainThreadTasks::MainThreadTasks() {
    // A negative descriptor gets no notifier; tasks then run just when RunPending is called
    // directly.
    if (m_tasks.WakeFd() >= 0) {
        m_notifier = new QSocketNotifier(m_tasks.WakeFd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MainThreadTasks::RunPending);
    }
}

MainThreadTasks::~MainThreadTasks() {
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
}

void MainThreadTasks::RunPending() {
    // Cleared before the tasks run, so that a post arriving during the run can raise the wake-up
    // again.
    m_tasks.ClearWake();
    m_tasks.RunPending([this](Task& task) { RunGuarded(m_reportError, task); });
}

}  // namespace corvane::ui::qt
