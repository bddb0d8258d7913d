/*
 * Implements the tray interfaces on QSystemTrayIcon, handing calls straight through and turning
 * Qt's activation signal into DoubleClicked.
 */
#include "ui/qt/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace corvane::ui::qt {

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : TrayIcon(parent), m_icon(new QSystemTrayIcon(this)) {
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Other activations, such as a single click, are dropped here.
        if (r == QSystemTrayIcon::DoubleClick) {
            Q_EMIT DoubleClicked();
        }
    });
}

bool SystemTrayIcon::Add(const QIcon& icon, const QString& tip) {
    // Asked before the icon is touched, since show() returns nothing that could tell the caller of
    // a failure.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    m_icon->show();
    return true;
}

void SystemTrayIcon::Remove() {
    m_icon->hide();
}

bool SystemTrayIcon::Shown() const {
    return m_icon->isVisible();
}

void SystemTrayIcon::SetMenu(QMenu* menu) {
    m_icon->setContextMenu(menu);
}

bool QtTraySystem::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// The id is not used: Qt needs no number to tell icons apart.
std::unique_ptr<TrayIcon> QtTraySystem::CreateIcon(int, QObject* parent) {
    return std::make_unique<SystemTrayIcon>(parent);
}

}  // namespace corvane::ui::qt
