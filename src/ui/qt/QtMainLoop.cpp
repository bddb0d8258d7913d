#include "ui/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>

namespace corvane::ui::qt {

void QtMainLoop::Post(Task task) {
    m_tasks.Post(std::move(task));
}

void QtMainLoop::Quit() {
    // Behind the tasks posted before it; a Quit before exec() takes effect once exec() runs.
    // exit, not quit: quit first closes every window and gives up when one refuses.
    m_tasks.Post([] { QCoreApplication::exit(0); });
}

void QtMainLoop::RunPending() {
    m_tasks.RunPending();
}

QuitRequestFilter::QuitRequestFilter(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)) {
    QCoreApplication::instance()->installEventFilter(this);
}

QuitRequestFilter::~QuitRequestFilter() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool QuitRequestFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        m_quit();
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace corvane::ui::qt
