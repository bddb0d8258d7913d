// The main window on screen: the menus, the two-panel status bar (the status line and the
// server's counters), the tray icon (id 99), the one-second timer and the kept dialogs. What
// the entries do is decided by ui::MainWindowModel; this class shows it and passes clicks on.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "platform/Clock.h"
#include "ui/MainWindowModel.h"
#include "ui/qt/SlotGuard.h"
#include "ui/qt/TrayIcon.h"

class QAction;
class QLabel;
class QMenu;

namespace corvane::ui::qt {

class DesktopShell;
class StatusPanel;
class TfrmAbout;
class TfrmConfig;
class TfrmFilters;
class TfrmLogFormats;
class TfrmMonitoring;
class TfrmSendMsg;

class TfrmMain final : public QMainWindow,
                       private ui::MainWindowObserver,
                       private ui::MainWindowView {
    Q_OBJECT
  public:
    static constexpr int kWidth = 470;
    static constexpr int kHeight = 262;

    // Registers itself with the model as its view and observer, and with the shell as the
    // "&Windows" menu. sendPort: where the send dialog sends (514 unless a test says otherwise).
    TfrmMain(ui::MainWindowModel& model, DesktopShell& shell, TraySystem& tray,
             const platform::Clock& clock, std::uint16_t sendPort = 514);
    ~TfrmMain() override;

    QMenu* FileMenu() const { return m_fileMenu; }
    QMenu* ConfigMenu() const { return m_configMenu; }
    QMenu* WindowsMenu() const { return m_windowsMenu; }
    QAction* AboutAction() const { return m_aboutAction; }
    QAction* ServerAction() const { return m_serverAction; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    TrayIcon* Tray() const { return m_trayIcon.get(); }
    QString PanelText(int panel) const;
    // The client area: how the server is doing, refreshed by the timer.
    StatusPanel* Panel() const { return m_statusPanel; }
    TfrmConfig* ConfigDialog() const { return m_config; }
    TfrmSendMsg* SendDialog() const { return m_send; }
    TfrmFilters* FiltersDialog() const { return m_filters; }
    TfrmMonitoring* MonitorsDialog() const { return m_monitors; }
    TfrmLogFormats* LogFormatsDialog() const { return m_formats; }
    // Where the send dialog sends, from its next creation on (tests send to their own server).
    void SetSendPort(std::uint16_t port) { m_sendPort = port; }

    // The timer's step: the model's timer, the counters, the panel, and the tray's return.
    void OnTimer();
    // "Syslog Cli&ent", "&Config" > "&Corvane", "&About": opens the dialog modally.
    void OpenSendDialog();
    void OpenConfigDialog();
    void OpenAboutBox();
    // "Syslog &Filters", "&Monitor Logs", "&Logfile Formats": each editor is made on first
    // use and kept; it is prepared before each showing and shown modally.
    void OpenFiltersEditor();
    // The filters editor with a logger window's row in its "Test a message" box.
    void TestRowAgainstFilters(const windows::TLogRow& row);
    void OpenMonitorsEditor();
    void OpenLogFormatsEditor();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // ui::MainWindowObserver
    void StatusChanged(int panel, const std::string& text) override;
    void ServerCaptionChanged(const std::string& caption) override;
    // ui::MainWindowView
    bool AddTrayIcon() override;
    void RemoveTrayIcon() override;
    void ShowWindow() override;
    void HideWindow() override;

    void BuildMenus();
    void AddWindowsEntry(int index, const std::string& caption);
    void ShowCounters();
    void ReportUnhandled(const std::string& text);
    // A slot whose errors go to the event log.
    template <class Body>
    auto Slot(Body body) const {
        return Guarded(m_reportError, std::move(body));
    }

    ui::MainWindowModel& m_model;
    DesktopShell& m_shell;
    TraySystem& m_tray;
    const platform::Clock& m_clock;
    std::uint16_t m_sendPort;
    const ErrorReport m_reportError;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_configMenu = nullptr;
    QMenu* m_windowsMenu = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_serverAction = nullptr;
    QMenu* m_trayMenu = nullptr;
    QLabel* m_panels[2];
    StatusPanel* m_statusPanel = nullptr;
    std::unique_ptr<TrayIcon> m_trayIcon;
    QTimer m_timer;
    bool m_trayWasAvailable = false;
    bool m_minimizedForTray = false;
    TfrmConfig* m_config = nullptr;
    TfrmSendMsg* m_send = nullptr;
    TfrmFilters* m_filters = nullptr;
    TfrmMonitoring* m_monitors = nullptr;
    TfrmLogFormats* m_formats = nullptr;
};

}  // namespace corvane::ui::qt
