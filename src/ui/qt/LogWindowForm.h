// The logger window on screen: the seven-column grid over LogTableModel, the two-panel status
// bar, the context menu (also the tray icon's) and the tray icon itself. Behaviour lives in
// windows::LogWindowModel; this class shows it and passes the user's actions on.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/UserInteraction.h"
#include "ui/qt/MainThreadTasks.h"
#include "ui/qt/SlotGuard.h"
#include "ui/qt/TrayIcon.h"
#include "windows/LogWindow.h"

class QAction;
class QLabel;
class QMenu;
class QTableView;

namespace corvane::ui::qt {

class LogTableModel;

// Tries a row against the filter rules (the filters editor's "Test a message").
using RowTester = std::function<void(const windows::TLogRow& row)>;

class TfrmLogWindow final : public QMainWindow {
    Q_OBJECT
  public:
    // tasks: how rows from other threads are announced to the main thread. reportError: where
    // errors that escape the window's slots go; read when they happen, so it must outlive the form.
    // rowTester (null: none): the context menu offers to try the selected row against the
    // filter rules; read when chosen, so it must outlive the form.
    TfrmLogWindow(windows::LogWindowModel& window, platform::UserInteraction& interaction,
                  TraySystem& tray, MainThreadTasks& tasks, const ErrorReport& reportError,
                  const RowTester* rowTester = nullptr);
    ~TfrmLogWindow() override;

    windows::LogWindowModel& Window() { return m_window; }
    LogTableModel* Model() const { return m_model; }
    QTableView* Grid() const { return m_grid; }
    QMenu* ContextMenu() const { return m_menu; }
    TrayIcon* Tray() const { return m_trayIcon.get(); }
    QString PanelText(int panel) const;

    // The view's side of windows::LogWindowView. Without a notification area AddTrayIcon minimizes
    // the window in its place, so that the window stays reachable, and says false.
    bool AddTrayIcon();
    void RemoveTrayIcon();
    void ShowWindow(bool fromTray);
    void StateChanged(windows::LogWindowAspect aspect);
    // A notification area has come: a window still minimized in its place goes into it.
    void MoveIntoTrayIfMinimized();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildMenu();
    // True when the key release was Ctrl+F or F3, which it then ran.
    bool HandleKeyRelease(QKeyEvent* event);
    void ShowContextMenu(const QPoint& gridPos);
    void Synced(bool removed, bool inserted);
    void ScrollToSequence(std::uint64_t sequence, bool select);
    void SelectionChanged();
    void ApplyGeometry();
    void RememberGeometry();
    void ShowRowCount();
    template <class Body>
    auto Slot(Body body) const {
        return Guarded(m_reportError, std::move(body));
    }

    windows::LogWindowModel& m_window;
    const ErrorReport& m_reportError;
    const RowTester* m_rowTester;
    platform::UserInteraction& m_interaction;
    TraySystem& m_tray;
    LogTableModel* m_model;
    QTableView* m_grid;
    QLabel* m_panels[2];
    QMenu* m_menu;
    QAction* m_autoScrollAction = nullptr;
    std::unique_ptr<TrayIcon> m_trayIcon;
    bool m_applyingGeometry = false;
    bool m_minimizedForTray = false;
};

// The view a window model drives: it makes the form and owns it, so the form goes when the model
// detaches its view (at program end, on the main thread).
class LogWindowFormView final : public windows::LogWindowView {
  public:
    LogWindowFormView(windows::LogWindowModel& window, platform::UserInteraction& interaction,
                      TraySystem& tray, MainThreadTasks& tasks, const ErrorReport& reportError,
                      const RowTester* rowTester = nullptr);
    ~LogWindowFormView() override;
    TfrmLogWindow* Form() const { return m_form; }

    bool AddTrayIcon() override;
    void RemoveTrayIcon() override;
    void ShowWindow(bool fromTray) override;
    void HideWindow() override;
    void StateChanged(windows::LogWindowAspect aspect) override;

  private:
    TfrmLogWindow* m_form;
};

}  // namespace corvane::ui::qt
