#include "ui/qt/GuiProbe.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <cstdio>

namespace corvane::ui::qt {

GuiProbe::GuiProbe(QMenu* menu, std::function<std::string()> counters)
    : m_menu(menu), m_counters(std::move(counters)) {
    qApp->installEventFilter(this);
    connect(&m_reportTimer, &QTimer::timeout, this, &GuiProbe::Report);
    m_reportTimer.start(1000);
    connect(&m_menuTimer, &QTimer::timeout, this, &GuiProbe::OpenMenu);
    m_menuTimer.start(2000);
}

GuiProbe::~GuiProbe() {
    qApp->removeEventFilter(this);
}

bool GuiProbe::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        if (watched->objectName() == QLatin1String("vtLogsViewport")) {
            ++m_gridPaints;
        } else if (m_waitingForMenu && watched == m_menu) {
            m_waitingForMenu = false;
            m_menuLatencyMs = static_cast<double>(m_menuRequested.nsecsElapsed()) / 1e6;
            m_worstMenuLatencyMs = std::max(m_worstMenuLatencyMs, m_menuLatencyMs);
            QTimer::singleShot(200, m_menu, &QMenu::close);
        }
    }
    return QObject::eventFilter(watched, event);
}

void GuiProbe::OpenMenu() {
    if (!m_menu || m_menu->isVisible()) {
        return;
    }
    // The request waits in the event queue behind whatever else is there, as a click would.
    m_menuRequested.start();
    m_waitingForMenu = true;
    QMetaObject::invokeMethod(
        this, [this] { m_menu->popup(QPoint(20, 20)); }, Qt::QueuedConnection);
}

void GuiProbe::Report() {
    const std::string counters = m_counters ? m_counters() : std::string();
    std::fprintf(stderr,
                 "corvane-gui-stats grid_paints_per_s=%d menu_latency_ms=%.1f worst_ms=%.1f %s\n",
                 m_gridPaints, m_menuLatencyMs, m_worstMenuLatencyMs, counters.c_str());
    std::fflush(stderr);
    m_gridPaints = 0;
}

}  // namespace corvane::ui::qt
