// The main window over a real main window model and runtime (server on a free port, data in a
// temporary directory), with a notification area stand-in.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "QtTestSupport.h"
#include "core/SettingsFile.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/TestSupport.h"
#include "ui/MainWindowModel.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/ConfigDialog.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/LogTableModel.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/SendMessageDialog.h"

using namespace corvane;
using corvane::ui::qt::test::FakeTraySystem;
using corvane::ui::qt::test::OnNextModal;

namespace {

// Builds a whole desktop per test and drives it through menus, tray icons and dialogs, then reads
// back windows, settings and the event log. Desktop wires the pieces together: the model owns the
// runtime, the form shows the model, and the shell connects windows with the fake tray and the
// main loop. Most tests call Start() first, since that opens the port and shows or hides the
// windows. Work from other threads arrives when events are processed, hence the QTRY checks, while
// periodic work is triggered by calling OnTimer() directly. Modal dialogs are answered by a
// handler armed before the entry that opens them.
struct Desktop {
    explicit Desktop(const std::string& ini = "", bool trayAvailable = true) {
        // The settings file has to exist before the model is built below. With an empty text no
        // file is written and the defaults apply.
        if (!ini.empty()) {
            test::WriteFile(dir.File("CORVANE.INI"), ini);
        }
        tray.available = trayAvailable;
        // Stands in for ending the program: it counts the request and lets the test go on. The
        // count goes up before a throw, so a failing quit is counted too.
        hooks.Quit = [this] {
            ++quits;
            if (!quitError.empty()) {
                throw std::runtime_error(quitError);
            }
        };
        model = std::make_unique<ui::TestMainWindowModel>(
            runtime::RuntimeOptions{dir.Dir(), 0, "desktop-test"},
            runtime::RuntimeServices{clock, eventLog, interaction, &loop, nullptr, &shell}, hooks);
        form = std::make_unique<ui::qt::TfrmMain>(*model, shell, tray, clock);
        interaction.SetParent(form.get());
    }
    ~Desktop() {
        // The runtime is ended while the form still exists, and the form goes before the model it
        // refers to.
        model->ProgramEnd();
        form.reset();
    }
    std::uint16_t Port() { return model->GetRuntime().Server().BoundPort(); }
    ui::qt::TfrmLogWindow* Root() const { return shell.RootForm(); }

    // Declaration order matters from here on: the shell is built from interaction, tray and loop,
    // and the model uses all of these. Members are destroyed in reverse, so the users go before
    // what they use.
    test::TempDir dir;
    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    ui::qt::QtUserInteraction interaction;
    ui::qt::QtMainLoop loop;
    FakeTraySystem tray;
    ui::qt::DesktopShell shell{interaction, tray, loop.Tasks()};
    ui::MainWindowHooks hooks;
    int quits = 0;
    std::string quitError;  // what the quit hook throws, when set
    std::unique_ptr<ui::TestMainWindowModel> model;
    std::unique_ptr<ui::qt::TfrmMain> form;
};

// Separators become "-", so one comparison covers the texts, their order and the grouping. The
// texts keep the "&" that marks the shortcut letter.
QStringList Captions(const QList<QAction*>& actions) {
    QStringList captions;
    for (const QAction* action : actions) {
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return captions;
}

// Finds an entry by object name, which stays the same when its caption changes. A wrong name ends
// the test program with a message, so callers can use the result without a null check.
QAction* Entry(QWidget* menu, const char* name) {
    auto* action = menu->findChild<QAction*>(QString::fromUtf8(name));
    if (action == nullptr) {
        qFatal("no entry %s", name);
    }
    return action;
}

// The texts of the event log's error entries under the program's name.
QStringList EscapedErrors(const platform::RecordingEventLog& eventLog) {
    QStringList texts;
    for (const platform::EventLogEntry& entry : eventLog.Entries()) {
        // Entries of other sources or types are skipped, which lets a test compare the complete
        // list of errors.
        if (entry.source == "corvane" && entry.type == platform::EventType::Error) {
            texts << QString::fromStdString(entry.text);
        }
    }
    return texts;
}

// Opens a menu of the menu bar and clicks the entry, as a user does.
void ClickEntry(QMainWindow* window, QMenu* menu, QAction* entry) {
    QMenuBar* bar = window->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    // The popup must be open before the second click, because the entry's position is taken from
    // the menu as laid out on screen.
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
}

}  // namespace

// Each slot builds its own Desktop, so settings, port and windows are not carried from one test to
// the next.
class MainWindowTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test calls this before each test slot.
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void MenusCarryTheirEntriesInOrder() {
        Desktop d;
        ui::qt::TfrmMain* form = d.form.get();
        QCOMPARE(form->windowTitle(), QStringLiteral("Corvane"));
        QCOMPARE(form->size(), QSize(470, 262));
        QCOMPARE(Captions(form->menuBar()->actions()),
                 (QStringList{"&File", "&Config", "&Windows", "&About"}));
        QCOMPARE(Captions(form->FileMenu()->actions()),
                 (QStringList{"Show/&Hide Logger Window", "Syslog Cli&ent", "S&tart Syslog Server",
                              "-", "&Shutdown Service"}));
        QCOMPARE(Captions(form->ConfigMenu()->actions()),
                 (QStringList{"&Corvane", "Syslog &Filters", "&Monitor Logs", "&Logfile Formats"}));
        for (const char* editor : {"mnuConfigFilters", "mnuConfigMonitors", "mnuConfigFormats"}) {
            QVERIFY(Entry(form->ConfigMenu(), editor)->isEnabled());
        }
        // The root entry is at index 0 and the separator at index 1, so the first requested window
        // gets index 2. RequestedWindowGetsAWindowsEntryThatShowsIt relies on this.
        QCOMPARE(Captions(form->WindowsMenu()->actions()),
                 (QStringList{"&Root Logging Window", "-"}));
        QCOMPARE(Captions(form->TrayMenu()->actions()),
                 (QStringList{"Show/&Hide Logger Window", "-", "&Shutdown Server"}));
    }

    void StartListensAndTheServerEntryToggles() {
        Desktop d;
        d.model->Start();
        QCOMPARE(d.form->ServerAction()->text(), QStringLiteral("S&top Syslog Server"));
        QVERIFY(d.Port() != 0);
        // The receiver thread says it started after the server said it listens; wait for that,
        // so that the toggles' texts below are the last ones shown.
        QTRY_COMPARE(d.form->PanelText(0), QStringLiteral("Receiver Thread Started"));
        // The caption names what the next click does: this click stops the running server, and the
        // trigger() below starts it again.
        ClickEntry(d.form.get(), d.form->FileMenu(), d.form->ServerAction());
        QCOMPARE(d.form->ServerAction()->text(), QStringLiteral("S&tart Syslog Server"));
        QVERIFY(!d.model->GetRuntime().Server().Active());
        d.form->ServerAction()->trigger();
        QCOMPARE(d.form->ServerAction()->text(), QStringLiteral("S&top Syslog Server"));
        QTRY_VERIFY(d.form->PanelText(0).startsWith(QStringLiteral("Listening on UDP port")));
    }

    void ServerThatCannotBindKeepsStartCaption() {
        // Occupies a port for the whole test. It must be started before Port() is read for the
        // second server.
        Desktop holder;
        holder.model->Start();
        // A second server on the same port fails.
        test::TempDir dir;
        platform::SystemClock clock;
        platform::RecordingEventLog eventLog;
        ui::qt::QtUserInteraction interaction;
        ui::qt::QtMainLoop loop;
        FakeTraySystem tray;
        ui::qt::DesktopShell shell(interaction, tray, loop.Tasks());
        // Built by hand because Desktop asks for port 0, which lets the system choose a free one,
        // and this test needs a port that is already taken.
        ui::TestMainWindowModel model({dir.Dir(), holder.Port(), "second"},
                                      {clock, eventLog, interaction, &loop, nullptr, &shell});
        ui::qt::TfrmMain form(model, shell, tray, clock);
        model.Start();
        QCOMPARE(form.ServerAction()->text(), QStringLiteral("S&tart Syslog Server"));
        // There is no Desktop destructor for this model, so the test ends it itself. The form,
        // declared later, is then destroyed before the model.
        model.ProgramEnd();
    }

    void CloseHidesToTrayAndDoubleClickShows() {
        Desktop d;
        d.model->Start();
        QVERIFY(d.form->isVisible());
        d.form->close();
        QVERIFY(!d.form->isVisible());
        // The main window's icon is looked up under 99; the root log window's icon is under 100 in
        // the tests below.
        auto* icon = d.tray.Icon(99);
        QVERIFY(icon != nullptr && icon->Shown());
        QCOMPARE(icon->Tip(), QStringLiteral("Corvane"));
        QCOMPARE(icon->Menu(), d.form->TrayMenu());
        // The server keeps receiving while the window is in the tray.
        test::SendUdp(d.Port(), "<13>hidden but heard");
        // The datagram passes through the socket and the receiver before the row appears, so the
        // check waits.
        QTRY_COMPARE(d.Root()->Model()->rowCount(), 1);
        Q_EMIT icon->DoubleClicked();
        QVERIFY(d.form->isVisible());
        QVERIFY(!icon->Shown());
        // The File entry hides it again; the tray menu's entry shows it.
        Entry(d.form->FileMenu(), "mnuFileShowHide")->trigger();
        QVERIFY(!d.form->isVisible());
        Entry(d.form->TrayMenu(), "mnuTrayShowHide")->trigger();
        QVERIFY(d.form->isVisible());
    }

    void StartupSettingsDecideWhatIsShown() {
        // Both windows start hidden here, each with its icon shown. The second Desktop below has
        // no settings file and shows both, which proves the defaults.
        Desktop d("[Config]\nSHOW_MAIN_WINDOW_STARTUP=0\nSHOW_LOG_WINDOW_STARTUP=0\n");
        d.model->Start();
        QVERIFY(!d.form->isVisible());
        QVERIFY(d.tray.Icon(99)->Shown());
        QVERIFY(!d.Root()->isVisible());
        QVERIFY(d.tray.Icon(100)->Shown());

        Desktop shown;
        shown.model->Start();
        QVERIFY(shown.form->isVisible());
        QVERIFY(shown.Root()->isVisible());
        QCOMPARE(shown.Root()->windowTitle(), QStringLiteral("Logger [Root]"));
    }

    void TrayThatComesBackGivesHiddenWindowsTheirIcons() {
        Desktop d("[Config]\nSHOW_MAIN_WINDOW_STARTUP=0\nSHOW_LOG_WINDOW_STARTUP=0\n", false);
        d.model->Start();
        // No notification area: the windows to hide are minimized instead and have no icon.
        QVERIFY(d.form->isVisible() && d.form->isMinimized());
        QVERIFY(d.Root()->isVisible() && d.Root()->isMinimized());
        QVERIFY(!d.tray.Icon(99)->Shown());
        // The root window's icon may not have been created yet, so a missing icon is as good as
        // one that is not shown.
        QVERIFY(d.tray.Icon(100) == nullptr || !d.tray.Icon(100)->Shown());
        d.tray.available = true;
        // The timer's work notices that the tray is back. It turns the minimized windows into
        // hidden ones with icons, and calling it directly saves waiting for a tick.
        d.form->OnTimer();
        QVERIFY(d.tray.Icon(99)->Shown());
        QVERIFY(d.tray.Icon(100) != nullptr && d.tray.Icon(100)->Shown());
        QVERIFY(!d.form->isVisible());
        QVERIFY(!d.Root()->isVisible());
        // And come back from there restored.
        Q_EMIT d.tray.Icon(99)->DoubleClicked();
        QVERIFY(d.form->isVisible() && !d.form->isMinimized());
    }

    // Without a notification area no window is ever out of reach: the settings' windows show,
    // and hiding one (close button, menu entry) minimizes it.
    void WithoutTrayWindowsShowOrMinimizeButNeverHide() {
        Desktop d("", false);
        d.model->Start();
        QVERIFY(d.form->isVisible() && !d.form->isMinimized());
        QVERIFY(d.Root()->isVisible() && !d.Root()->isMinimized());
        d.form->close();
        QVERIFY(d.form->isVisible() && d.form->isMinimized());
        QVERIFY(!d.tray.Icon(99)->Shown());
        // Showing has to restore the window as well: a minimized window still counts as visible to
        // Qt, so isVisible() alone would not tell the difference.
        d.model->ShowMainWindow();
        QVERIFY(d.form->isVisible() && !d.form->isMinimized());
        Entry(d.form->FileMenu(), "mnuFileShowHide")->trigger();
        QVERIFY(d.form->isVisible() && d.form->isMinimized());
        d.Root()->close();
        QVERIFY(d.Root()->isVisible() && d.Root()->isMinimized());
        // The root window is already minimized, and still visible in Qt's sense. The entry leaves
        // it minimized, so its place in the window system is kept.
        Entry(d.form->WindowsMenu(), "mnuWindowsRoot")->trigger();
        QVERIFY(d.Root()->isVisible() && d.Root()->isMinimized());
        // A requested window shows as the settings say.
        d.model->GetRuntime().Windows().RequestWindow("Filter - Routers", -1, "Routers");
        d.form->OnTimer();
        const auto window = d.model->GetRuntime().Windows().Window(0);
        QVERIFY(window != nullptr && window->Visible());
    }

    // The session ending asks the application to quit; the windows, which hide to the tray on a
    // close, must not turn that down.
    void QuitFromTheWindowSystemEndsTheProgramWithoutClosingWindows() {
        Desktop d;
        d.model->Start();
        QVERIFY(d.form->isVisible());
        // Counts calls of the filter's callback; this is separate from Desktop's counter, which
        // belongs to the model's quit hook.
        int quits = 0;
        ui::qt::QuitRequestFilter filter([&quits] { ++quits; });
        QEvent quit(QEvent::Quit);
        // sendEvent() delivers before it returns, so the results can be checked at once. The event
        // must come back handled and accepted, with one call of the callback.
        QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
        QVERIFY(quit.isAccepted());
        QCOMPARE(quits, 1);
        QVERIFY(d.form->isVisible());
        // A close would have hidden the window and shown this icon, as
        // CloseHidesToTrayAndDoubleClickShows demonstrates. Neither happened, so the quit did not
        // go through the windows.
        QVERIFY(!d.tray.Icon(99)->Shown());
    }

    void RequestedWindowGetsAWindowsEntryThatShowsIt() {
        Desktop d;
        d.model->Start();
        d.model->GetRuntime().Windows().RequestWindow("Filter - Routers", -1, "Routers");
        // The request was made to the runtime; after the timer's work the menu entry and the
        // window can be checked.
        d.form->OnTimer();
        const QStringList captions = Captions(d.form->WindowsMenu()->actions());
        // value() gives an empty text when there is no third entry, so a missing entry fails the
        // comparison instead of reading out of range.
        QCOMPARE(captions.value(2), QStringLiteral("Logger [Filter - Routers]"));
        const auto window = d.model->GetRuntime().Windows().Window(0);
        QVERIFY(window != nullptr && window->Visible());
        QAction* entry = d.form->WindowsMenu()->actions().value(2);
        // The window is already visible, so the first use of the entry hides it and the second
        // shows it again.
        ClickEntry(d.form.get(), d.form->WindowsMenu(), entry);
        QVERIFY(!window->Visible());  // to the tray
        entry->trigger();
        QVERIFY(window->Visible());
        // The fixed entry shows and hides the root window.
        Entry(d.form->WindowsMenu(), "mnuWindowsRoot")->trigger();
        QVERIFY(!d.Root()->isVisible());
    }

    void ErrorsThatEscapeASlotGoToTheEventLog() {
        Desktop d;
        d.model->Start();
        // A menu entry clicked: the error is caught where Qt called in, the window lives on.
        d.quitError = "the main loop refused to stop";
        ClickEntry(d.form.get(), d.form->FileMenu(),
                   Entry(d.form->FileMenu(), "mnuFileShutdownService"));
        QTRY_COMPARE(d.quits, 1);
        QCOMPARE(EscapedErrors(d.eventLog), QStringList{"the main loop refused to stop"});
        QVERIFY(d.form->isVisible());
        // A task another thread handed to the main loop: reported, and the next task still runs.
        bool nextRan = false;
        // Both tasks come from one thread and so run in posting order. Once nextRan is true, the
        // failing task has already been dealt with and its error can be checked.
        std::thread poster([&d, &nextRan] {
            d.loop.Post([] { throw std::runtime_error("a posted task failed"); });
            d.loop.Post([&nextRan] { nextRan = true; });
        });
        poster.join();
        QTRY_VERIFY(nextRan);
        QCOMPARE(EscapedErrors(d.eventLog),
                 (QStringList{"the main loop refused to stop", "a posted task failed"}));
    }

    void CountersOfTheServerShowInPanelOne() {
        Desktop d;
        d.model->Start();
        for (int i = 0; i < 3; ++i) {
            test::SendUdp(d.Port(), test::Numbered("<13>counted ", i));
        }
        // This datagram counts as received and as long: 3 short ones plus this one give "4 in",
        // and "1 long" is this one alone.
        test::SendUdp(d.Port(), std::string(9000, 'x'));  // too long for the buffer
        // The server's own counter is awaited first. The panel is refreshed by OnTimer(), so a
        // call made too early would show a smaller count.
        QTRY_VERIFY(d.model->GetRuntime().Server().DatagramsReceived() == 4);
        d.form->OnTimer();
        QCOMPARE(d.form->PanelText(1), QStringLiteral("4 in, 1 long, 0 lost"));
    }

    void SettingsDialogSavesUnknownNewLogTypeAsPeer() {
        // 7 is not a known type. The dialog shows it as the peer choice, and saving writes that
        // choice back as 0.
        Desktop d("[Config]\nNEW_LOG_TYPE=7\n");
        d.model->Start();
        QString udpPort;
        // The handler is armed before the entry is triggered, because trigger() does not return
        // until the modal dialog has been closed. The same order is kept for the other dialogs.
        OnNextModal([&udpPort](QWidget* modal) {
            // The receiving page shows the port this program listens on.
            udpPort = modal->findChild<QLineEdit*>(QStringLiteral("edtUdpPort"))->text();
            QVERIFY(modal->findChild<QRadioButton*>(QStringLiteral("rbPeer"))->isChecked());
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnSave")),
                              Qt::LeftButton);
        });
        Entry(d.form->ConfigMenu(), "mnuConfigCorvane")->trigger();
        QCOMPARE(udpPort, QString::number(d.model->GetRuntime().UdpPort()));
        // The saved value is checked in three places: the running settings, a fresh load from the
        // directory, and the text of the file itself.
        QCOMPARE(int(d.model->GetRuntime().Settings().Get().NewLogType), 0);
        QCOMPARE(core::LoadSettings(d.dir.Dir()).NewLogType, 0);
        QVERIFY(test::ReadFile(d.dir.File("CORVANE.INI")).find("NEW_LOG_TYPE=0") !=
                std::string::npos);
    }

    void ServiceBoxInstallsAtOnceThroughTheModel() {
        Desktop d;
        // Receives the unit file, so that the test does not touch the real service directory. The
        // variable set below points there and is removed after the dialog has closed, to keep it
        // from reaching later tests.
        test::TempDir units;
        ::setenv("CORVANE_UNIT_DIR", units.Dir().c_str(), 1);
        test::WriteFile(d.dir.File("corvane"), "");  // the executable the unit runs
        d.model->Start();
        QString information;
        bool installedAtOnce = false;
        // Two modals are nested here. The outer handler works on the settings dialog and arms the
        // inner one just before the click, since that click opens a message box and returns after
        // the box is answered. The class names tell the handlers which modal is meant.
        OnNextModal(
            [&](QWidget* modal) {
                auto* box = modal->findChild<QCheckBox*>(QStringLiteral("chkService"));
                // On the box itself: a check box takes no clicks on the rest of its row.
                OnNextModal(
                    [&information](QWidget* message) {
                        information = qobject_cast<QMessageBox*>(message)->text();
                        QTest::keyClick(message, Qt::Key_Return);
                    },
                    "QMessageBox");
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
                // Looked up while the dialog is still open and nothing has been saved, which shows
                // that ticking the box is enough to install.
                installedAtOnce = test::FileExists(units.File("CorvaneSvc.service"));
                QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnClose")),
                                  Qt::LeftButton);
            },
            "corvane::ui::qt::TfrmConfig");
        Entry(d.form->ConfigMenu(), "mnuConfigCorvane")->trigger();
        ::unsetenv("CORVANE_UNIT_DIR");
        QVERIFY(installedAtOnce);
        QVERIFY2(information.startsWith(QStringLiteral("Service installed successfully")),
                 qPrintable(information));
        // "&Close": the service stays, the setting keeps its old value.
        QVERIFY(test::FileExists(units.File("CorvaneSvc.service")));
        QVERIFY(!d.model->GetRuntime().Settings().Get().RunAsService);
    }

    void SendDialogReachesOurOwnServer() {
        Desktop d;
        d.model->Start();
        // The server's port is chosen at run time, so the dialog has to be told where to send.
        d.form->SetSendPort(d.Port());
        OnNextModal([](QWidget* modal) {
            QTest::keyClicks(modal->findChild<QLineEdit*>(QStringLiteral("edtMessage")),
                             "sent by hand");
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnSend")),
                              Qt::LeftButton);
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnClose")),
                              Qt::LeftButton);
        });
        Entry(d.form->FileMenu(), "mnuFileClient")->trigger();
        QTRY_COMPARE(d.Root()->Model()->rowCount(), 1);
        auto* model = d.Root()->Model();
        // Column 2 holds the message text as typed, which shows that the row comes from this
        // dialog.
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("sent by hand"));
        QCOMPARE(model->index(0, 6).data().toString(), QStringLiteral("132"));
    }

    void ShutdownEntriesQuit() {
        Desktop d;
        d.model->Start();
        // The hook merely counts, so the program is still there for the second entry, and the two
        // requests add up to 2.
        Entry(d.form->FileMenu(), "mnuFileShutdownService")->trigger();
        Entry(d.form->TrayMenu(), "mnuTrayShutdown")->trigger();
        QCOMPARE(d.quits, 2);
    }

    void AboutEntryOpensTheBox() {
        // Start() is not called: the box opens without a running server.
        Desktop d;
        QString title;
        OnNextModal([&title](QWidget* modal) {
            title = modal->windowTitle();
            // Return closes the box, which lets trigger() below come back with the title already
            // stored.
            QTest::keyClick(modal, Qt::Key_Return);
        });
        d.form->AboutAction()->trigger();
        QCOMPARE(title, QStringLiteral("About Corvane"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
