// Tasks that any thread hands to the main thread, run there in posting order: the platform's
// task queue, with Qt's event loop watching its wake-up descriptor. No Qt object is touched off
// the main thread.
#pragma once

#include <QObject>
#include <functional>

#include "platform/TaskQueue.h"
#include "ui/qt/SlotGuard.h"

class QSocketNotifier;

namespace corvane::ui::qt {

class MainThreadTasks final : public QObject {
    Q_OBJECT
  public:
    using Task = platform::TaskQueue::Task;
    // On the main thread, once the QApplication exists.
    MainThreadTasks();
    ~MainThreadTasks() override;

    // Any thread.
    void Post(Task task) { m_tasks.Post(std::move(task)); }
    // Main thread: runs the tasks posted so far (also those they post, in order).
    void RunPending();
    // Main thread: where an error that escapes a task goes; the next task runs all the same.
    void SetErrorReport(ErrorReport report) { m_reportError = std::move(report); }

  private:
    platform::TaskQueue m_tasks;
    QSocketNotifier* m_notifier = nullptr;
    ErrorReport m_reportError;
};

}  // namespace corvane::ui::qt
