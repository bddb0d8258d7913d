// The desktop on a real X server (run under xvfb-run), without and with a notification area
// (trayer, started by the test): which windows are on screen, with the real tray icons, and how
// the real corvane ends on SIGTERM and SIGINT.
#include <sched.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>
#include <string>

#include "QtTestSupport.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/TestSupport.h"
#include "ui/MainWindowModel.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/TrayIcon.h"

#ifndef CORVANE_BINARY
#define CORVANE_BINARY "corvane"
#endif

using namespace corvane;

namespace {

constexpr const char* kHideBoth =
    "[Config]\nSHOW_MAIN_WINDOW_STARTUP=0\nSHOW_LOG_WINDOW_STARTUP=0\n";

// The desktop in this process, over the real notification area.
struct Desktop {
    explicit Desktop(const std::string& ini) {
        if (!ini.empty()) {
            test::WriteFile(dir.File("CORVANE.INI"), ini);
        }
        model = std::make_unique<ui::TestMainWindowModel>(
            runtime::RuntimeOptions{dir.Dir(), 0, "tray-test"},
            runtime::RuntimeServices{clock, eventLog, interaction, &loop, nullptr, &shell});
        form = std::make_unique<ui::qt::TfrmMain>(*model, shell, tray, clock);
        model->Start();
    }
    ~Desktop() {
        model->ProgramEnd();
        form.reset();
    }
    ui::qt::TfrmLogWindow* Root() const { return shell.RootForm(); }

    test::TempDir dir;
    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    ui::qt::QtUserInteraction interaction;
    ui::qt::QtMainLoop loop;
    ui::qt::QtTraySystem tray;
    ui::qt::DesktopShell shell{interaction, tray, loop.Tasks()};
    std::unique_ptr<ui::TestMainWindowModel> model;
    std::unique_ptr<ui::qt::TfrmMain> form;
};

// Whether a top-level window of this title is mapped on the display, whichever process owns it.
bool WindowViewable(xcb_connection_t* connection, const char* title) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_intern_atom_cookie_t atomCookie = xcb_intern_atom(connection, 0, 12, "_NET_WM_NAME");
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &free);
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr), &free);
    if (!atom || !tree) {
        return false;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        for (const xcb_atom_t property : {atom->atom, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> name(
                xcb_get_property_reply(connection,
                                       xcb_get_property(connection, 0, children[i], property,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr),
                &free);
            if (!name) {
                continue;
            }
            const std::string text(
                static_cast<const char*>(xcb_get_property_value(name.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
            if (text != title) {
                continue;
            }
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
                xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, children[i]), nullptr),
                &free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                return true;
            }
        }
    }
    return false;
}

// The real corvane on this display; the instance lock and the ports in a network namespace of
// its own where one may be made.
struct Program {
    explicit Program(const std::string& ini = "") {
        if (!ini.empty()) {
            test::WriteFile(dir.File("CORVANE.INI"), ini);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] { ::unshare(CLONE_NEWNET); });
        process.start(QStringLiteral(CORVANE_BINARY),
                      {QStringLiteral("-port=0"), QString::fromStdString("-datadir=" + dir.Dir())});
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    test::TempDir dir;
    QProcess process;
};

}  // namespace

class TrayDesktopTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QStringLiteral("xcb"),
                 "run under xvfb-run with QT_QPA_PLATFORM=xcb");
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11 != nullptr);
        m_connection = x11->connection();
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }

    void cleanupTestCase() { StopTrayHost(); }

    // No notification area (GNOME's default session): the windows the settings show are on
    // screen, those they hide are minimized, none is hidden without an icon.
    void WithoutTrayTheWindowsStayOnScreen() {
        Desktop shown("");
        QVERIFY(QTest::qWaitForWindowExposed(shown.form.get()));
        QVERIFY(!shown.form->isMinimized());
        QVERIFY(QTest::qWaitForWindowExposed(shown.Root()));

        Desktop hidden(kHideBoth);
        QVERIFY(hidden.form->isVisible() && hidden.form->isMinimized());
        QVERIFY(hidden.Root()->isVisible() && hidden.Root()->isMinimized());
        QVERIFY(!hidden.form->Tray()->Shown());
    }

    void WithoutTrayTheProgramShowsItsWindowAndEndsOnSignals_data() { SignalCases(); }
    void WithoutTrayTheProgramShowsItsWindowAndEndsOnSignals() { ShowsAndEndsOnSignal(); }

    // Every case below runs with trayer as the notification area.
    void StartTrayHost() {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
            QSKIP("trayer is not installed (apt-get install trayer)");
        }
        m_trayer.start(QStringLiteral("trayer"),
                       {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                        "32", "--SetDockType", "true", "--expand", "false"});
        QVERIFY(m_trayer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    // With one, the windows the settings hide go into it, each with its icon.
    void WithTrayHiddenWindowsHaveTheirIcons() {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("no notification area");
        }
        Desktop hidden(kHideBoth);
        QVERIFY(!hidden.form->isVisible());
        QVERIFY(hidden.form->Tray()->Shown());
        QVERIFY(!hidden.Root()->isVisible());
        QVERIFY(hidden.Root()->Tray() != nullptr && hidden.Root()->Tray()->Shown());

        Desktop shown("");
        QVERIFY(QTest::qWaitForWindowExposed(shown.form.get()));
        QVERIFY(!shown.form->Tray()->Shown());
    }

    void WithTrayTheProgramShowsItsWindowAndEndsOnSignals_data() { SignalCases(); }
    void WithTrayTheProgramShowsItsWindowAndEndsOnSignals() {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            QSKIP("no notification area");
        }
        ShowsAndEndsOnSignal();
    }

  private:
    static void SignalCases() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // The real program shows its main and root windows, then ends in order on the signal: it
    // leaves with status 0 and its program end has saved the root window's geometry.
    void ShowsAndEndsOnSignal() {
        QFETCH(int, signal);
        Program corvane;
        QVERIFY(corvane.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(WindowViewable(m_connection, "Corvane"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(WindowViewable(m_connection, "Logger [Root]"), 20000);
        QVERIFY(::kill(static_cast<pid_t>(corvane.process.processId()), signal) == 0);
        QVERIFY2(corvane.process.waitForFinished(10000), "still running 10 s after the signal");
        QCOMPARE(corvane.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.process.exitCode(), 0);
        const std::string ini = test::ReadFile(corvane.dir.File("CORVANE.INI"));
        QVERIFY2(ini.find("[Logger]") != std::string::npos, ini.c_str());
        QVERIFY(!WindowViewable(m_connection, "Corvane"));
    }

    void StopTrayHost() {
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.terminate();
            m_trayer.waitForFinished(5000);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    QProcess m_trayer;
};

QTEST_MAIN(TrayDesktopTest)
#include "tst_traydesktop.moc"
