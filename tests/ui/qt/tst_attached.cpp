// The desktop attached to a running program: the real corvane runs headless in a temporary
// directory, and a desktop in this process attaches to its control socket. The service's rows
// appear in the desktop's windows, and what the desktop changes (a rule, the settings, the
// server, the program's end) the service does and saves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>
#include <string>

#include "QtTestSupport.h"
#include "core/SettingsFile.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "runtime/AttachedRuntime.h"
#include "support/TestSupport.h"
#include "ui/MainWindowModel.h"
#include "ui/qt/ConfigDialog.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/LogTableModel.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"

#ifndef CORVANE_BINARY
#define CORVANE_BINARY "corvane"
#endif

using namespace corvane;

namespace {

bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The desktop's widget of a window with this caption, or null.
ui::qt::TfrmLogWindow* LogWindowForm(const QString& caption) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<ui::qt::TfrmLogWindow*>(widget);
        if (form != nullptr && form->windowTitle() == caption) {
            return form;
        }
    }
    return nullptr;
}

// The messages of a window's rows, joined by "|".
QString Messages(ui::qt::TfrmLogWindow* form) {
    QStringList messages;
    if (form != nullptr) {
        for (int row = 0; row < form->Model()->rowCount(); ++row) {
            messages << form->Model()->index(row, 2).data().toString();
        }
    }
    return messages.join(QLatin1Char('|'));
}

// The real program, headless, with its data and control socket in a directory of its own.
struct Service {
    Service() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANE_RUNTIME_DIR"),
                           QString::fromStdString(dir.File("run")));
        environment.remove(QStringLiteral("NOTIFY_SOCKET"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(CORVANE_BINARY),
                      {QStringLiteral("-headless"), QStringLiteral("-port=%1").arg(port),
                       QString::fromStdString("-datadir=" + dir.Dir())});
    }
    ~Service() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(30000);
        }
    }
    std::string Socket() const { return dir.File("run") + "/control"; }

    test::TempDir dir;
    std::uint16_t port = test::FreeUdpPort();
    QProcess process;
};

// A desktop attached to the service, built as the program builds it.
struct Viewer {
    explicit Viewer(const std::string& socket)
        : program({.SocketPath = socket, .DataDir = own.Dir()},
                  {clock, eventLog, interaction, loop, &shell}) {}
    ~Viewer() {
        if (model) {
            model->ProgramEnd();
        }
        form.reset();
    }
    bool Open() {
        if (!program.Connect()) {
            return false;
        }
        ui::MainWindowHooks hooks;
        hooks.StopService = [this] { return program.ShutdownService(); };
        model = std::make_unique<ui::MainWindowModel>(program, loop, interaction, &shell, hooks);
        form = std::make_unique<ui::qt::TfrmMain>(*model, shell, tray, clock);
        interaction.SetParent(form.get());
        model->SetRunMode(true);
        model->Start();
        return true;
    }

    test::TempDir own;
    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    ui::qt::QtUserInteraction interaction;
    ui::qt::QtMainLoop loop;
    ui::qt::test::FakeTraySystem tray;
    ui::qt::DesktopShell shell{interaction, tray, loop.Tasks()};
    runtime::AttachedRuntime program;
    std::unique_ptr<ui::MainWindowModel> model;
    std::unique_ptr<ui::qt::TfrmMain> form;
};

}  // namespace

class AttachedDesktopTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void TheDesktopShowsTheServiceAndChangesIt() {
        Service service;
        QVERIFY(service.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsSocket(service.Socket()), 20000);

        Viewer viewer(service.Socket());
        QVERIFY2(viewer.Open(), viewer.program.Diagnostics().LatestStatus().c_str());
        QVERIFY(viewer.form->windowTitle().contains(QStringLiteral("attached to")));
        QVERIFY(viewer.model->ServerActive());

        // Rows the service receives appear in the desktop's root window.
        test::SendUdp(service.port, "<14>Dec 16 09:30:00 host first row");
        test::SendUdp(service.port, "<14>Dec 16 09:30:01 host second row");
        ui::qt::TfrmLogWindow* root = LogWindowForm(QStringLiteral("Logger [Root]"));
        QVERIFY(root != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(Messages(root), QStringLiteral("first row|second row"), 20000);
        // The status bar's counters are the service's.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->CountersText().find("2 in") != std::string::npos,
                                 20000);

        // A rule made through the desktop is in force for the next datagram and saved by the
        // service in its own data directory.
        core::TFilterRecord rule = core::TFilterRecord::New();
        rule.Active = true;
        rule.MatchWhat = core::MatchMessageText;
        rule.MatchType = core::MatchContains;
        rule.MatchText.Set("alarm");
        rule.PerformFunction = core::PerformSendToNewLogWindow;
        rule.LogWindowName.Set("Alarms");
        rule.StopIfFound = true;
        runtime::RecordsConfiguration& rules = viewer.model->Configuration();
        Result<int> added = rules.Add(rule);
        QVERIFY2(added, added.Message().c_str());
        QVERIFY(rules.Save(runtime::RecordListKind::Filters));
        QVERIFY(test::ReadFile(service.dir.File("FILTERS.DAT")).find("Alarms") !=
                std::string::npos);

        // The first alarm asks the service for the rule's window and takes the default route
        // (an automatic window) meanwhile; the window then appears on the desktop too, and takes
        // the next one.
        test::SendUdp(service.port, "<9>Dec 16 09:30:02 host an alarm went off");
        const QString alarms = QStringLiteral("Logger [Filter - Alarms]");
        QTRY_VERIFY_WITH_TIMEOUT(LogWindowForm(alarms) != nullptr, 20000);
        test::SendUdp(service.port, "<9>Dec 16 09:30:03 host a second alarm");
        QTRY_COMPARE_WITH_TIMEOUT(Messages(LogWindowForm(alarms)), QStringLiteral("a second alarm"),
                                  20000);
        QVERIFY(!Messages(root).contains(QStringLiteral("second alarm")));

        // The settings dialog's save goes to the service's settings file; installing the
        // service is not the attached desktop's to do.
        bool serviceBoxEnabled = true;
        ui::qt::test::OnNextModal(
            [&serviceBoxEnabled](QWidget* dialog) {
                if (auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("chkService"))) {
                    serviceBoxEnabled = box->isEnabled();
                }
                dialog->close();
            },
            "corvane::ui::qt::TfrmConfig");
        viewer.form->OpenConfigDialog();
        QVERIFY(!serviceBoxEnabled);
        core::TSettings settings = viewer.model->Settings();
        settings.ShowMainWindowStartup = !settings.ShowMainWindowStartup;
        QVERIFY(viewer.model->SaveSettings(settings));
        QCOMPARE(core::LoadSettings(service.dir.Dir()).ShowMainWindowStartup,
                 settings.ShowMainWindowStartup);

        // "Stop Syslog Server" stops the service's server, and starting it again works.
        QVERIFY(viewer.model->ToggleServer());
        QVERIFY(!viewer.model->ServerActive());
        QCOMPARE(viewer.model->ServerCaption(), std::string(ui::kStartServerCaption));
        QVERIFY(viewer.model->ToggleServer());
        QVERIFY(viewer.model->ServerActive());

        // "Shutdown Server" ends the service.
        viewer.model->Shutdown();
        QVERIFY(service.process.waitForFinished(30000));
        QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.process.exitCode(), 0);
    }

    // A second desktop attaches beside the first, and a desktop whose service went away says so
    // on its status line instead of failing.
    void TwoViewersAndALostService() {
        Service service;
        QVERIFY(service.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsSocket(service.Socket()), 20000);
        Viewer first(service.Socket());
        Viewer second(service.Socket());
        QVERIFY(first.Open());
        QVERIFY(second.Open());
        test::SendUdp(service.port, "<14>Dec 16 09:31:00 host seen twice");
        QTRY_COMPARE_WITH_TIMEOUT(first.program.LogWindows().RootLogWindow()->RowCount(),
                                  std::size_t{1}, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(second.program.LogWindows().RootLogWindow()->RowCount(),
                                  std::size_t{1}, 20000);

        service.process.terminate();
        QVERIFY(service.process.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(
            first.model->StatusText().starts_with(runtime::AttachedRuntime::kLostText), 20000);
        QVERIFY(!first.model->Configuration().Filters());
        QCOMPARE(first.program.LogWindows().RootLogWindow()->RowCount(), std::size_t{1});
    }

    // The program started again on the desktop while the service runs attaches to it instead of
    // refusing; headless it still refuses.
    void ASecondStartOnTheDesktopAttaches() {
        Service service;
        QVERIFY(service.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsSocket(service.Socket()), 20000);
        test::TempDir own;
        QProcess viewer;
        QProcessEnvironment environment = service.process.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        viewer.setProcessEnvironment(environment);
        const QStringList args{QStringLiteral("-port=%1").arg(service.port),
                               QString::fromStdString("-datadir=" + own.Dir())};
        viewer.start(QStringLiteral(CORVANE_BINARY), args);
        QVERIFY(viewer.waitForStarted());
        QVERIFY2(!viewer.waitForFinished(3000), viewer.readAllStandardError().constData());
        // Attached: no error of its own start, no server of its own.
        const QByteArray err = viewer.readAllStandardError();
        QVERIFY2(!err.contains("corvane:"), err.constData());
        viewer.terminate();
        QVERIFY(viewer.waitForFinished(30000));
        QCOMPARE(viewer.exitCode(), 0);

        QProcess headless;
        headless.setProcessEnvironment(environment);
        headless.start(QStringLiteral(CORVANE_BINARY), QStringList(args)
                                                           << QStringLiteral("-headless"));
        QVERIFY(headless.waitForFinished(30000));
        QCOMPARE(headless.exitCode(), 1);
        QVERIFY(headless.readAllStandardError().contains("Service already running."));
    }

    // A user without the right to the socket is told how to get it.
    void AUserWithoutTheRightIsToldAboutTheGroup() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("setpriv is not installed");
        }
        Service service;
        QVERIFY(service.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(IsSocket(service.Socket()), 20000);
        QProcess viewer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"));
        viewer.setProcessEnvironment(environment);
        viewer.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), QStringLiteral(CORVANE_BINARY),
                      QString::fromStdString("-socket=" + service.Socket()),
                      QStringLiteral("-datadir=/tmp/")});
        QVERIFY(viewer.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += viewer.readAllStandardError()).contains("group corvane"),
                                 20000);
        QVERIFY2(err.contains("Permission denied"), err.constData());
        viewer.kill();
        viewer.waitForFinished(10000);
    }
};

QTEST_MAIN(AttachedDesktopTest)
#include "tst_attached.moc"
