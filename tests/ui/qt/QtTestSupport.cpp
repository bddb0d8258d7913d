/*
 * These helpers let a test act inside a modal dialog that blocks the code which opened it.
 * OnNextModal polls with a timer, which the dialog's own event loop keeps firing, and
 * AnswerMessageBox is built on it. FakeTraySystem hands out icons and remembers them for lookup by
 * id.
 */
#include "QtTestSupport.h"

#include <QAbstractButton>
#include <QDialog>

namespace corvane::ui::qt::test {

std::unique_ptr<TrayIcon> FakeTraySystem::CreateIcon(int id, QObject* parent) {
    auto icon = std::make_unique<FakeTrayIcon>(id, available, parent);
    // A QPointer does not own the icon: once the caller destroys it, Icon(id) gives nullptr
    // instead of a dangling pointer.
    m_icons[id] = icon.get();
    return icon;
}

FakeTrayIcon* FakeTraySystem::Icon(int id) const {
    const auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second.data();
}

void AnswerMessageBox(QMessageBox::StandardButton button, QString* shown) {
    OnNextModal(
        [button, shown](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            *shown = box->text();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        },
        "QMessageBox");
}

void OnNextModal(std::function<void(QWidget*)> fn, const char* className, int timeoutMs) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, deadline, className] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && (className == nullptr || modal->inherits(className))) {
            // Stopped before fn, which may run an event loop itself, so fn is not entered twice.
            timer->stop();
            timer->deleteLater();
            fn(modal);
        } else if (deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            qWarning("no modal dialog appeared");
            // A dialog left open would hold the test until its time limit.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        }
    });
    timer->start();
}

void FailOnUnexpectedWarnings() {
    // The negative lookahead matches every warning that does not begin with the exempt text.
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("^(?!This plugin does not support ).*")));
}

}  // namespace corvane::ui::qt::test
