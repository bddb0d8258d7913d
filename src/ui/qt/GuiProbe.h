// Benchmark instrumentation of the desktop (CORVANE_GUI_STATS=1): once a second it writes to
// standard error how often the logger grids were painted and how long the last menu took from
// the request to open it until it was painted; with an editor to watch, also how long a
// refresh of the editor's list took from the request until it was painted. Costs nothing when
// not made.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

class QMenu;

namespace corvane::ui::qt {

// An editor opened while the load runs: Open shows it (modally: the probe's timers go on in
// its event loop), Refresh reads its lists again and paints them.
struct EditorProbe {
    std::function<void()> Open;
    std::function<void()> Refresh;
};

class GuiProbe final : public QObject {
    Q_OBJECT
  public:
    // counters: a text appended to each report line (the server's counters).
    GuiProbe(QMenu* menu, std::function<std::string()> counters, EditorProbe editor = {});
    ~GuiProbe() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Report();
    void OpenMenu();
    void RefreshEditor();

    QPointer<QMenu> m_menu;
    std::function<std::string()> m_counters;
    QTimer m_reportTimer;
    QTimer m_menuTimer;
    QElapsedTimer m_menuRequested;
    bool m_waitingForMenu = false;
    double m_menuLatencyMs = -1;
    double m_worstMenuLatencyMs = 0;
    int m_gridPaints = 0;
    EditorProbe m_editor;
    QTimer m_editorTimer;
    QElapsedTimer m_editorRequested;
    double m_editorLatencyMs = -1;
    double m_worstEditorLatencyMs = 0;
};

}  // namespace corvane::ui::qt
