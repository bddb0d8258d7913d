// Tasks that any thread hands to the main thread, run there in posting order. The hand-over is a
// queue under our own lock and an eventfd that Qt's event loop watches: no Qt object is touched
// off the main thread, and every hand-over is visible to ThreadSanitizer.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

#include "ui/qt/SlotGuard.h"

class QSocketNotifier;

namespace corvane::ui::qt {

class MainThreadTasks final : public QObject {
    Q_OBJECT
  public:
    using Task = std::function<void()>;
    // On the main thread, once the QApplication exists.
    MainThreadTasks();
    ~MainThreadTasks() override;

    // Any thread.
    void Post(Task task);
    // Main thread: runs the tasks posted so far (also those they post, in order).
    void RunPending();
    // Main thread: where an error that escapes a task goes; the next task runs all the same.
    void SetErrorReport(ErrorReport report) { m_reportError = std::move(report); }

  private:
    int m_wakeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::mutex m_mutex;  // guards m_tasks
    std::deque<Task> m_tasks;
    ErrorReport m_reportError;
};

}  // namespace corvane::ui::qt
