#include "ui/qt/QtMainLoop.h"

#include <QCoreApplication>

namespace corvane::ui::qt {

void QtMainLoop::Post(Task task) {
    m_tasks.Post(std::move(task));
}

void QtMainLoop::Quit() {
    // Behind the tasks posted before it; a Quit before exec() takes effect once exec() runs.
    m_tasks.Post([] { QCoreApplication::quit(); });
}

void QtMainLoop::RunPending() {
    m_tasks.RunPending();
}

}  // namespace corvane::ui::qt
