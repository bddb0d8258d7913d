/*
 * Measures how quickly the GUI responds while it is under load and prints one line per second to
 * standard error. An event filter on the application counts the grid paints and spots the first
 * paint of the menu. Timers open the menu and refresh the editor through queued calls, so each
 * measured time includes the wait in the event queue. Report prints the latest and worst times and
 * restarts the paint count.
 */
#include "ui/qt/GuiProbe.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <cstdio>

namespace corvane::ui::qt {

GuiProbe::GuiProbe(QMenu* menu, std::function<std::string()> counters, EditorProbe editor)
    : m_menu(menu), m_counters(std::move(counters)), m_editor(std::move(editor)) {
    qApp->installEventFilter(this);
    connect(&m_reportTimer, &QTimer::timeout, this, &GuiProbe::Report);
    m_reportTimer.start(1000);
    connect(&m_menuTimer, &QTimer::timeout, this, &GuiProbe::OpenMenu);
    m_menuTimer.start(2000);
    if (m_editor.Open && m_editor.Refresh) {
        // Between the menu's openings, so that neither waits for the other.
        QTimer::singleShot(1000, this, [this] {
            // The timer must run before Open is called: Open is modal, so a timer started after it
            // would stay idle until the editor was closed.
            connect(&m_editorTimer, &QTimer::timeout, this, &GuiProbe::RefreshEditor);
            m_editorTimer.start(2000);
            m_editor.Open();
        });
    }
}

GuiProbe::~GuiProbe() {
    qApp->removeEventFilter(this);
}

bool GuiProbe::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        if (watched->objectName() == QLatin1String("vtLogsViewport")) {
            ++m_gridPaints;
        } else if (m_waitingForMenu && watched == m_menu) {
            // Clearing the flag limits the measurement to the first paint after a request; later
            // repaints of the open menu are ignored.
            m_waitingForMenu = false;
            m_menuLatencyMs = static_cast<double>(m_menuRequested.nsecsElapsed()) / 1e6;
            m_worstMenuLatencyMs = std::max(m_worstMenuLatencyMs, m_menuLatencyMs);
            // The menu has to be closed again, because OpenMenu skips its turn while it is still
            // visible.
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

void GuiProbe::RefreshEditor() {
    // Queued as a click would be; measured until the refreshed list is painted.
    m_editorRequested.start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_editor.Refresh();
            // Refresh paints before it returns, so the time taken here covers both the queue wait
            // and the painting.
            m_editorLatencyMs = static_cast<double>(m_editorRequested.nsecsElapsed()) / 1e6;
            m_worstEditorLatencyMs = std::max(m_worstEditorLatencyMs, m_editorLatencyMs);
        },
        Qt::QueuedConnection);
}

void GuiProbe::Report() {
    const std::string counters = m_counters ? m_counters() : std::string();
    char editor[96] = "";
    if (m_editor.Refresh) {
        std::snprintf(editor, sizeof editor, " editor_refresh_ms=%.1f editor_worst_ms=%.1f",
                      m_editorLatencyMs, m_worstEditorLatencyMs);
    }
    std::fprintf(stderr,
                 "corvane-gui-stats grid_paints_per_s=%d menu_latency_ms=%.1f worst_ms=%.1f%s %s\n",
                 m_gridPaints, m_menuLatencyMs, m_worstMenuLatencyMs, editor, counters.c_str());
    std::fflush(stderr);
    m_gridPaints = 0;
}

}  // namespace corvane::ui::qt
