// Benchmark instrumentation of the desktop (CORVANE_GUI_STATS=1): once a second it writes to
// standard error how often the logger grids were painted and how long the last menu took from
// the request to open it until it was painted. Costs nothing when not made.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

class QMenu;

namespace corvane::ui::qt {

class GuiProbe final : public QObject {
    Q_OBJECT
  public:
    // counters: a text appended to each report line (the server's counters).
    GuiProbe(QMenu* menu, std::function<std::string()> counters);
    ~GuiProbe() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Report();
    void OpenMenu();

    QPointer<QMenu> m_menu;
    std::function<std::string()> m_counters;
    QTimer m_reportTimer;
    QTimer m_menuTimer;
    QElapsedTimer m_menuRequested;
    bool m_waitingForMenu = false;
    double m_menuLatencyMs = -1;
    double m_worstMenuLatencyMs = 0;
    int m_gridPaints = 0;
};

}  // namespace corvane::ui::qt
