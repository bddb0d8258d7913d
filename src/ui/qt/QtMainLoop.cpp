#include "ui/qt/QtMainLoop.h"

#include <QCoreApplication>

namespace corvane::ui::qt {

void QtMainLoop::Post(Task task) {
    QMetaObject::invokeMethod(&m_context, std::move(task), Qt::QueuedConnection);
}

void QtMainLoop::Quit() {
    // Queued behind the tasks posted before it, and so that a Quit before exec() still counts.
    QMetaObject::invokeMethod(
        &m_context, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void QtMainLoop::RunPending() {
    QCoreApplication::sendPostedEvents(&m_context, QEvent::MetaCall);
}

}  // namespace corvane::ui::qt
