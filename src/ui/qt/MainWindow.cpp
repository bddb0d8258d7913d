/*
 * Puts the main window on screen and ties it to the model. Menu clicks, tray clicks and timer
 * ticks go to the model through guarded slots, and the model answers through the observer and view
 * overrides near the end. The constructor builds the widgets and menus first and registers with
 * the model and the shell afterwards, because those callbacks use the widgets; the destructor
 * takes the registrations back. The larger dialogs are created on first use, kept as children of
 * the window and refilled before they run modally. The one-second timer refreshes the counters and
 * notices when a notification area appears.
 */
#include "ui/qt/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <utility>

#include "ui/qt/AboutBox.h"
#include "ui/qt/ConfigDialog.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/FiltersDialog.h"
#include "ui/qt/Icons.h"
#include "ui/qt/LogFormatsDialog.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MonitorsDialog.h"
#include "ui/qt/QtText.h"
#include "ui/qt/SendMessageDialog.h"
#include "ui/qt/SlotGuard.h"
#include "ui/qt/StatusPanel.h"

namespace corvane::ui::qt {

namespace {

// The starting limit of panel 0; the first resizeEvent replaces it with a limit taken from the
// window's width.
constexpr int kPanel0Width = 350;
constexpr int kPanel1Width = 150;
// Panel 0 takes the window's width less this; panel 1 keeps the rest for the counters.
constexpr int kPanel0Margin = 150;

// The menu owns the new action, so callers just connect it or keep a plain pointer.
QAction* AddEntry(QMenu* menu, const char* caption, const char* name) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromUtf8(name));
    return action;
}

}  // namespace

// m_reportError is set in the initializer list because each Slot() made in the body is built
// around it. The model, shell, tray and clock are held as references and have to outlive the
// window.
TfrmMain::TfrmMain(ui::MainWindowModel& model, DesktopShell& shell, TraySystem& tray,
                   const platform::Clock& clock, std::uint16_t sendPort)
    : m_model(model),
      m_shell(shell),
      m_tray(tray),
      m_clock(clock),
      m_sendPort(sendPort),
      m_reportError([this](const std::string& text) { ReportUnhandled(text); }) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromStdString(model.Caption()));
    setWindowIcon(MainIcon());
    resize(kWidth, kHeight);
    // Centres the window in the area left free by task bars. With 1920 x 1040 free at the origin,
    // the centre is (959, 519) and the window goes to (724, 388). Without a screen the position is
    // left to the platform.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    for (int panel = 0; panel < 2; ++panel) {
        m_panels[panel] = new QLabel(this);
        m_panels[panel]->setObjectName(QStringLiteral("panel%1").arg(panel));
    }
    // The Ignored policy keeps a long status text from forcing the window wider; the text is cut
    // off instead.
    m_panels[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_panels[0]->setMaximumWidth(kPanel0Width);
    m_panels[1]->setMinimumWidth(kPanel1Width);
    statusBar()->addWidget(m_panels[0], 1);
    statusBar()->addWidget(m_panels[1], 1);

    m_statusPanel = new StatusPanel(this);
    setCentralWidget(m_statusPanel);

    // Has to come before the tray icon and the registrations below: they use m_trayMenu,
    // m_serverAction and m_windowsMenu, which are null until now.
    BuildMenus();

    m_trayIcon = m_tray.CreateIcon(ui::MainWindowModel::kMainTrayIconId, this);
    m_trayIcon->SetMenu(m_trayMenu);
    connect(m_trayIcon.get(), &TrayIcon::DoubleClicked, this,
            Slot([this] { m_model.ShowMainWindow(); }));
    // Taken now so that the first tick of OnTimer doesn't mistake a notification area that was
    // there from the start for a new one.
    m_trayWasAvailable = m_tray.Available();

    m_model.SetView(this);
    m_model.AddObserver(this);
    // An observer hears of changes from its registration on, so the present texts are fetched once
    // by hand. StatusChanged acts on panel 0 alone; panel 1 stays empty until the first timer
    // tick.
    for (int panel = 0; panel < ui::MainWindowModel::kStatusPanelCount; ++panel) {
        StatusChanged(panel, m_model.StatusText(panel));
    }
    ServerCaptionChanged(m_model.ServerCaption());
    // These handlers capture this, which is why the destructor replaces them with null.
    m_shell.SetWindowsMenu(
        [this](int index, const std::string& caption) { AddWindowsEntry(index, caption); });
    m_shell.SetErrorReport(m_reportError);
    m_shell.SetRowTester([this](const windows::TLogRow& row) { TestRowAgainstFilters(row); });

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, Slot([this] { OnTimer(); }));
    m_timer.start();
}

// The model and the shell live on after the window, so what they hold of it is withdrawn while its
// members still exist. The timer stops first, so that no further tick reaches the model.
TfrmMain::~TfrmMain() {
    m_timer.stop();
    m_shell.SetWindowsMenu(nullptr);
    m_shell.SetErrorReport(nullptr);
    m_shell.SetRowTester(nullptr);
    m_model.RemoveObserver(this);
    m_model.SetView(nullptr);
}

void TfrmMain::BuildMenus() {
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_fileMenu->setObjectName(QStringLiteral("mnuFile"));
    connect(AddEntry(m_fileMenu, "Show/&Hide Logger Window", "mnuFileShowHide"),
            &QAction::triggered, this, Slot([this] { m_model.ToggleMainWindow(); }));
    connect(AddEntry(m_fileMenu, "Syslog Cli&ent", "mnuFileClient"), &QAction::triggered, this,
            Slot([this] { OpenSendDialog(); }));
    // A starting caption; ServerCaptionChanged replaces it as soon as the constructor has
    // registered, and again at later changes.
    m_serverAction = AddEntry(m_fileMenu, ui::kStartServerCaption, "mnuFileServer");
    connect(m_serverAction, &QAction::triggered, this, Slot([this] {
                // A failure is on the status line and in the event log already.
                static_cast<void>(m_model.ToggleServer());
            }));
    m_fileMenu->addSeparator();
    connect(AddEntry(m_fileMenu, "&Shutdown Service", "mnuFileShutdownService"),
            &QAction::triggered, this, Slot([this] { m_model.Shutdown(); }));

    m_configMenu = menuBar()->addMenu(QStringLiteral("&Config"));
    m_configMenu->setObjectName(QStringLiteral("mnuConfig"));
    connect(AddEntry(m_configMenu, "&Corvane", "mnuConfigCorvane"), &QAction::triggered, this,
            Slot([this] { OpenConfigDialog(); }));
    QAction* filters = AddEntry(m_configMenu, "Syslog &Filters", "mnuConfigFilters");
    connect(filters, &QAction::triggered, this, Slot([this] { OpenFiltersEditor(); }));

    QAction* monitors = AddEntry(m_configMenu, "&Monitor Logs", "mnuConfigMonitors");
    connect(monitors, &QAction::triggered, this, Slot([this] { OpenMonitorsEditor(); }));

    QAction* formats = AddEntry(m_configMenu, "&Logfile Formats", "mnuConfigFormats");
    connect(formats, &QAction::triggered, this, Slot([this] { OpenLogFormatsEditor(); }));

    // The entries for the log windows are appended below the separator later, by AddWindowsEntry.
    m_windowsMenu = menuBar()->addMenu(QStringLiteral("&Windows"));
    m_windowsMenu->setObjectName(QStringLiteral("mnuWindows"));
    connect(AddEntry(m_windowsMenu, "&Root Logging Window", "mnuWindowsRoot"), &QAction::triggered,
            this, Slot([this] { m_model.ToggleRootLogWindow(); }));
    m_windowsMenu->addSeparator();

    // "&About" has no entries: choosing it opens the box.
    m_aboutAction = menuBar()->addAction(QStringLiteral("&About"));
    m_aboutAction->setObjectName(QStringLiteral("mnuAbout"));
    connect(m_aboutAction, &QAction::triggered, this, Slot([this] { OpenAboutBox(); }));

    // Not part of the menu bar: the constructor hands this menu to the tray icon.
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("pmTray"));
    connect(AddEntry(m_trayMenu, "Show/&Hide Logger Window", "mnuTrayShowHide"),
            &QAction::triggered, this, Slot([this] { m_model.ToggleMainWindow(); }));
    m_trayMenu->addSeparator();
    connect(AddEntry(m_trayMenu, "&Shutdown Server", "mnuTrayShutdown"), &QAction::triggered, this,
            Slot([this] { m_model.Shutdown(); }));
}

// The shell calls this through the handler set in the constructor. The index is captured by value,
// so the entry goes on toggling the same log window whatever its place in the menu.
void TfrmMain::AddWindowsEntry(int index, const std::string& caption) {
    QAction* entry = m_windowsMenu->addAction(ToDisplayQString(caption));
    entry->setData(index);
    connect(entry, &QAction::triggered, this,
            Slot([this, index] { m_model.ToggleLogWindow(index); }));
}

// Another panel number gives an empty string instead of reading past the two-element array.
QString TfrmMain::PanelText(int panel) const {
    return panel == 0 || panel == 1 ? m_panels[panel]->text() : QString();
}

// The model's own step runs first, so the counters and the report shown after it already include
// what this tick changed.
void TfrmMain::OnTimer() {
    m_model.OnTimer();
    ShowCounters();
    m_statusPanel->Show(m_model.Report());
    // A notification area that comes (back) is the shell starting or restarting.
    const bool available = m_tray.Available();
    // Acts on the change from absent to present, not on presence itself. For ticks that see
    // absent, present, present, the block runs once, at the second.
    if (available && !m_trayWasAvailable) {
        // Runs before the HasTrayIcon test below, so an icon put back by this call keeps the
        // window from being hidden a second time. std::exchange clears the flag whatever the other
        // two conditions say, and isMinimized leaves a window alone that has been restored in the
        // meantime.
        m_model.TaskbarCreated();
        // Windows minimized because there was no notification area go into it now.
        if (std::exchange(m_minimizedForTray, false) && isMinimized() && !m_model.HasTrayIcon()) {
            m_model.HideMainToTray();
        }
        m_shell.MoveMinimizedIntoTray();
    }
    m_trayWasAvailable = available;
}

void TfrmMain::ShowCounters() {
    // Short enough for the panel; the tip spells it out.
    m_panels[1]->setText(ToQString(m_model.CountersText()));
    m_panels[1]->setToolTip(ToQString(m_model.CountersTip()));
}

// The common end of errors that escape a slot, an event handler or a dialog; m_reportError leads
// here.
void TfrmMain::ReportUnhandled(const std::string& text) {
    m_model.ReportEscapedError(text);
}

// The dialog takes m_sendPort when it is created, so a later SetSendPort doesn't reach one that
// already exists.
void TfrmMain::OpenSendDialog() {
    if (m_send == nullptr) {
        m_send = new TfrmSendMsg(
            m_model.Diagnostics(), m_clock,
            [this](const std::string& error) { ReportUnhandled(error); }, this, m_sendPort);
        // Lets the model close the dialog from outside. The closer does nothing unless the dialog
        // is the active window, and it may use m_send unchecked because it is registered after the
        // dialog is made. The other kept dialogs follow the same pattern.
        m_model.RegisterDialogCloser(ui::KeptDialog::SendMessage, [this] {
            if (m_send->isActiveWindow()) {
                m_send->reject();
            }
        });
    }
    m_send->PrepareToShow();
    m_send->exec();
}

void TfrmMain::OpenConfigDialog() {
    if (m_config == nullptr) {
        ConfigDialogHooks hooks;
        hooks.InstallService = [this](bool install) {
            return install ? m_model.InstallService(false) : m_model.UninstallService(false);
        };
        hooks.SaveSettings = [this](const core::TSettings& s) { return m_model.SaveSettings(s); };
        // Asked once, when the dialog is first made; the kept dialog goes on with the hooks it got
        // then. When attached, it has no way to install the service and its service box is
        // disabled.
        if (m_model.Attached()) {
            hooks.InstallService = nullptr;
            hooks.ServiceBoxEnabled = false;
        }
        m_config = new TfrmConfig(std::move(hooks), this, m_reportError);
        m_model.RegisterDialogCloser(ui::KeptDialog::GeneralSettings, [this] {
            if (m_config->isActiveWindow()) {
                m_config->reject();
            }
        });
    }
    // Handed over at each opening, so the kept dialog starts from the current settings and port,
    // not from those of its last showing.
    m_config->Open(m_model.Settings(), m_model.UdpPort());
    m_config->exec();
}

void TfrmMain::OpenFiltersEditor() {
    if (m_filters == nullptr) {
        m_filters = new TfrmFilters(m_model.Configuration(), m_model.Databases(),
                                    &m_model.FilterActivity(), this, m_reportError);
        m_filters->SetClearStatus([this] { m_model.Diagnostics().SetStatus(""); });
        m_model.RegisterDialogCloser(ui::KeptDialog::FiltersEditor, [this] {
            if (m_filters->isActiveWindow()) {
                m_filters->reject();
            }
        });
    }
    m_filters->PrepareToShow();
    m_filters->exec();
}

// Works in two ways. If the editor is on screen, the row goes straight into it and it comes to the
// front; running exec a second time on an open dialog is avoided. Otherwise the editor is opened
// first.
void TfrmMain::TestRowAgainstFilters(const windows::TLogRow& row) {
    if (m_filters != nullptr && m_filters->isVisible()) {
        m_filters->TestMessage(row.Peer, windows::WireTextOf(row, m_clock));
        m_filters->activateWindow();
        return;
    }
    // Prepared as for any showing, then the row goes into the box before the modal run.
    QTimer::singleShot(0, this, Slot([this, row] {
                           if (m_filters != nullptr) {
                               m_filters->TestMessage(row.Peer, windows::WireTextOf(row, m_clock));
                           }
                       }));
    // Blocks in exec until the editor is closed, so the row could not be handed over after this
    // call. The zero timer queued above fires inside exec's event loop, when PrepareToShow has run
    // and m_filters exists. It holds a copy of the row, because the caller's reference need not
    // last that long.
    OpenFiltersEditor();
}

void TfrmMain::OpenMonitorsEditor() {
    if (m_monitors == nullptr) {
        m_monitors = new TfrmMonitoring(m_model.Configuration(), m_model.Databases(),
                                        m_model.MonitorStatistics(), this, m_reportError);
        // CloseNow instead of reject: this dialog's reject goes through CloseClicked, which can
        // leave it open when the form declines to close.
        m_model.RegisterDialogCloser(ui::KeptDialog::MonitorsEditor, [this] {
            if (m_monitors->isActiveWindow()) {
                m_monitors->CloseNow();
            }
        });
    }
    m_monitors->PrepareToShow();
    m_monitors->exec();
}

void TfrmMain::OpenLogFormatsEditor() {
    if (m_formats == nullptr) {
        m_formats = new TfrmLogFormats(m_model.Configuration(), m_model.LogLinePreviews(), this,
                                       m_reportError);
        m_model.RegisterDialogCloser(ui::KeptDialog::LogFormatsEditor, [this] {
            if (m_formats->isActiveWindow()) {
                m_formats->CloseWithoutSaving();
            }
        });
    }
    m_formats->PrepareToShow();
    m_formats->exec();
}

void TfrmMain::OpenAboutBox() {
    // Made for each showing and gone after it.
    TfrmAbout about(this);
    about.exec();
}

// Panel 1 belongs to ShowCounters, so a text sent for it is dropped here.
void TfrmMain::StatusChanged(int panel, const std::string& text) {
    if (panel == 0) {
        m_panels[0]->setText(ToDisplayQString(text));
    }
}

void TfrmMain::ServerCaptionChanged(const std::string& caption) {
    m_serverAction->setText(ToQString(caption));
}

// True means the icon is in place. On failure m_minimizedForTray remembers that the window sits
// minimized as a substitute, and OnTimer moves it into the tray once a notification area turns up.
bool TfrmMain::AddTrayIcon() {
    if (m_trayIcon->Add(MainIcon(), windowTitle().left(63))) {
        m_minimizedForTray = false;
        return true;
    }
    // No notification area: minimized in its place, the window stays reachable.
    m_minimizedForTray = true;
    showMinimized();
    return false;
}

void TfrmMain::RemoveTrayIcon() {
    m_trayIcon->Remove();
}

// Clearing the flag keeps OnTimer from later hiding a window that was asked for. Just the
// minimized bit is taken out of the state, so a maximized window comes back maximized.
void TfrmMain::ShowWindow() {
    m_minimizedForTray = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfrmMain::HideWindow() {
    hide();
}

// Qt's own closing is refused in all cases; whether the window hides or the program ends is left
// to the model. The guard keeps an exception from travelling up through Qt's event dispatch.
void TfrmMain::closeEvent(QCloseEvent* event) {
    event->ignore();
    RunGuarded(m_reportError, [this] { m_model.CloseRequested(); });
}

// At the starting width of 470, panel 0 may take up to 320. Below 150 the difference is negative,
// which is no valid maximum, so it is held at 0.
void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    m_panels[0]->setMaximumWidth(std::max(0, width() - kPanel0Margin));
}

}  // namespace corvane::ui::qt
