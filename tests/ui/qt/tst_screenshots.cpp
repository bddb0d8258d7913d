// Pictures of the desktop on a real X server (run under xvfb-run): the main window, the root
// logger window with rows, and each dialog, as PNG files in the build directory.
#include <sys/stat.h>

#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <thread>

#include "QtTestSupport.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "runtime/AttachedRuntime.h"
#include "support/LoopbackSender.h"
#include "support/TestSupport.h"
#include "ui/MainWindowModel.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/AboutBox.h"
#include "ui/qt/ConfigDialog.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/FiltersDialog.h"
#include "ui/qt/LogFormatsDialog.h"
#include "ui/qt/LogTableModel.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/MonitorsDialog.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/SendMessageDialog.h"

#ifndef CORVANE_BINARY
// Used when the build doesn't set the path. A bare name makes QProcess search for the program in
// PATH.
#define CORVANE_BINARY "corvane"
#endif

#ifndef CORVANE_SCREENSHOT_DIR
// A relative path, so without a setting from the build the pictures land below the working
// directory. The value must be a string literal, because the code joins it with "/" at compile
// time.
#define CORVANE_SCREENSHOT_DIR "screenshots"
#endif

using namespace corvane;

namespace {

// grab() has the widget paint itself into a pixmap, so another window on top doesn't spoil the
// picture. A failed QVERIFY here marks the test as failed but leaves only this helper; the caller
// goes on to the next picture.
void Save(QWidget* widget, const char* name) {
    QTest::qWait(300);  // let the window manager-less server map and paint it
    const QString path = QStringLiteral(CORVANE_SCREENSHOT_DIR "/") + QString::fromUtf8(name);
    const QPixmap picture = widget->grab();
    QVERIFY(!picture.isNull());
    QVERIFY2(picture.save(path), qPrintable(path));
    qInfo("wrote %s (%dx%d)", qPrintable(path), picture.width(), picture.height());
}

// Windows side by side, each under a strip with its caption: the X server of the tests has no
// window manager to draw frames, and the caption is what the picture is about.
void SaveWithCaptions(const std::vector<QWidget*>& widgets, const char* name) {
    // One wait serves all the windows, since it runs the event loop in which each of them gets
    // painted.
    QTest::qWait(300);
    constexpr int kStrip = 26;
    constexpr int kGap = 12;
    std::vector<QPixmap> pictures;
    // Width starts with one gap, and each window adds its own width and another gap, so there is a
    // margin on both sides. Height is the tallest window plus its strip, with a gap above and
    // below added later. At a pixel ratio of 1, two windows of 760 by 560 give 12 + 772 + 772 =
    // 1556 by 560 + 26 + 24 = 610.
    int width = kGap;
    int height = 0;
    for (QWidget* widget : widgets) {
        pictures.push_back(widget->grab());
        width += pictures.back().width() + kGap;
        height = std::max(height, pictures.back().height() + kStrip);
    }
    QPixmap picture(width, height + 2 * kGap);
    picture.fill(QColor(0x5a, 0x6e, 0x82));
    QPainter painter(&picture);
    int x = kGap;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const QRect strip(x, kGap, pictures[i].width(), kStrip);
        painter.fillRect(strip, QColor(0x2b, 0x3a, 0x4a));
        painter.setPen(Qt::white);
        // The caption is inset by 8 pixels at both ends so that it doesn't touch the edge of its
        // strip.
        painter.drawText(strip.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         widgets[i]->windowTitle());
        painter.drawPixmap(x, kGap + kStrip, pictures[i]);
        x += pictures[i].width() + kGap;
    }
    // Finishes the painting before the pixmap is saved; otherwise the painter would stay active on
    // it until the function returns.
    painter.end();
    const QString path = QStringLiteral(CORVANE_SCREENSHOT_DIR "/") + QString::fromUtf8(name);
    QVERIFY2(picture.save(path), qPrintable(path));
    qInfo("wrote %s (%dx%d)", qPrintable(path), picture.width(), picture.height());
}

// A log format of four fields and a monitor that cuts Apache access logs with it, as a user
// would make them in the editors.
void AddSampleRecords(runtime::RecordsConfiguration& configuration) {
    // The format comes first, then the records that refer to its number 0: the four fields and,
    // further down, the monitor. A failed add ends this helper early, and the caller's check for
    // one monitor row would then fail too.
    core::TLogFormatRecord format = core::TLogFormatRecord::New();
    format.FormatNumber.Set(0);
    format.FormatName.Set("apache-access");
    format.Description.Set("Apache access log, common format");
    format.CommentChars.Set("#");
    QVERIFY(configuration.Add(format).IsOk());
    const std::pair<std::uint8_t, char> fields[] = {{core::FieldFindCharacter, ' '},
                                                    {core::FieldFindCharacter, ' '},
                                                    {core::FieldFindCharacter, ' '},
                                                    {core::FieldRestOfLine, 0}};
    int order = 0;
    for (const auto& [type, separator] : fields) {
        core::TLogFieldRecord field = core::TLogFieldRecord::New();
        field.FormatNumber.Set(0);
        field.FieldOrder.Set(order++);
        field.FieldType = type;
        field.Character = static_cast<std::uint8_t>(separator);
        QVERIFY(configuration.Add(field).IsOk());
    }
    // The sample traffic sent later has a DHCP line with the word "failed" in it, which gives this
    // filter something to match.
    core::TFilterRecord errors = core::TFilterRecord::New();
    errors.Active = true;
    errors.MatchText.Set("failed");
    errors.PerformFunction = core::PerformSendToNewLogWindow;
    errors.LogWindowName.Set("Failures");
    QVERIFY(configuration.Add(errors).IsOk());
    // The message that the caller puts into the filter editor comes from sshd and doesn't contain
    // "failed", so it is this record and not the one above that it is aimed at.
    core::TFilterRecord ssh = core::TFilterRecord::New();
    ssh.Active = true;
    ssh.MatchText.Set("sshd");
    ssh.MatchType = core::MatchStartsWith;
    ssh.PerformFunction = core::PerformSaveToLogFile;
    ssh.StopIfFound = false;
    ssh.LogFileDir.Set("/var/log/corvane/ssh");
    ssh.SplitLog = core::SplitDay;
    QVERIFY(configuration.Add(ssh).IsOk());
    core::TMonitorRecord monitor = core::TMonitorRecord::New();
    monitor.MonitorDir.Set("/var/log/apache2");
    monitor.MatchFiles.Set("*.log");
    monitor.SendTo = core::SendToFile;
    monitor.FormatNumber.Set(0);
    monitor.LogFileDir.Set("/var/log/corvane/apache");
    monitor.DestFormat.Set("%Field1% %Field4% ");
    QVERIFY(configuration.Add(monitor).IsOk());
}

// A minute of traffic from a dozen senders, one timer step per second's worth, so that the main
// window's panel has a rate history, a severity mix and busiest senders to show.
void SendSampleLoad(ui::TestMainWindowModel& model, ui::qt::TfrmMain& form) {
    runtime::TestRuntime& runtime = model.GetRuntime();
    test::LoopbackSender sender(runtime.Server().BoundPort());
    const char* texts[] = {
        "<134>Dec 15 09:42:00 gw1 gateway: link eth0 up, 1000 Mbit/s full duplex",
        "<30>Dec 15 09:42:00 nas ntpd[877]: clock synchronised to 10.0.0.1",
        "<12>Dec 15 09:42:00 fw kernel: nf_conntrack: table full, dropping packet",
        "<131>Dec 15 09:42:00 gw2 gateway: DHCP lease for 10.0.0.23 failed: no free address",
        "<14>Dec 15 09:42:00 app1 app: order paid",
        "<15>Dec 15 09:42:00 app2 app: cache refreshed",
    };
    // Processed() counts from the start of the runtime, and messages have been received before
    // this call. Starting from its current value lets the wait below compare running totals.
    std::uint64_t sent = runtime.Receiver().Processed();
    for (int second = 0; second < 90; ++second) {
        // A sawtooth over 20 steps with a burst on top: step 0 sends 60, step 19 sends 60 + 114 =
        // 174, and step 55, the first of the seven burst steps, sends 60 + 90 + 400 = 550.
        const int count = 60 + (second % 20) * 6 + (second >= 55 && second < 62 ? 400 : 0);
        for (int i = 0; i < count; ++i) {
            // Sender k sends about twice as much as sender k + 1.
            std::uint32_t host = 1;
            // Host is one plus the number of set bits in a row in i, counted from bit 1 upwards: i
            // = 0 or 1 gives host 1, i = 2 or 3 gives host 2, i = 6 or 7 gives host 3. Each longer
            // run is half as frequent, and 12 is the upper limit.
            while (host < 12 && (i >> host) % 2 == 1) {
                ++host;
            }
            QVERIFY(sender.Send(host, texts[(i + second) % std::size(texts)]));
            ++sent;
        }
        // Everything sent in this step must have been processed before the timer step, or part of
        // it would be counted in the next one. It also keeps the sender from running ahead by more
        // than one step's messages.
        QTRY_COMPARE(runtime.Receiver().Processed(), sent);
        // The timer step is called directly, so 90 steps of history don't take 90 real seconds.
        form.OnTimer();
    }
}

}  // namespace

// The two tests share no state and differ in where the runtime lives: in this process, or in a
// separate one reached over a socket. No picture is compared with an expected one; a test fails
// only if a step goes wrong or a file can't be written.
class ScreenshotTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void DesktopWindowsAndDialogs() {
        // mkpath() creates missing parent directories too and succeeds if the directory is already
        // there.
        QVERIFY(QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOT_DIR)));
        test::TempDir dir;
        platform::SystemClock clock;
        platform::RecordingEventLog eventLog;
        ui::qt::QtUserInteraction interaction;
        ui::qt::QtMainLoop loop;
        ui::qt::test::FakeTraySystem tray;  // Xvfb has no notification area
        ui::qt::DesktopShell shell(interaction, tray, loop.Tasks());
        ui::TestMainWindowModel model({dir.Dir(), 0, "screenshots"},
                                      {clock, eventLog, interaction, &loop, nullptr, &shell});
        ui::qt::TfrmMain form(model, shell, tray, clock);
        model.Start();
        // The bound port is known only after Start, and the messages below need it as their
        // target.
        const std::uint16_t port = model.GetRuntime().Server().BoundPort();
        QVERIFY(port != 0);

        // These are printf formats: each has a %02d for the seconds and then a %s for the host,
        // and must keep that order to fit the snprintf call below.
        const char* texts[] = {
            "<134>Dec 15 09:41:%02d %s gateway: link eth0 up, 1000 Mbit/s full duplex",
            "<131>Dec 15 09:41:%02d %s gateway: DHCP lease for 10.0.0.23 failed: no free address",
            "<85>Dec 15 09:41:%02d %s sshd[4121]: Accepted publickey for backup from 10.0.0.40 "
            "port 52144",
            "<12>Dec 15 09:41:%02d %s kernel: nf_conntrack: table full, dropping packet",
            "<30>Dec 15 09:41:%02d %s ntpd[877]: clock synchronised to 10.0.0.1, offset -0.0031 s",
            "<187>Dec 15 09:41:%02d %s app: caf\xc3\xa9 order #17 \xe2\x82\xac 4.20 paid",
            "<165>Dec 15 09:41:%02d %s app: control bytes are shown \x1b[31m not obeyed",
        };
        const char* hosts[] = {"gw1", "gw2", "nas", "fw"};
        // Doubles as the seconds value and as the expected row count. Six rounds of seven texts
        // make 42 messages, numbered 0 to 41, so the seconds stay below 60.
        int sent = 0;
        for (int round = 0; round < 6; ++round) {
            for (const char* text : texts) {
                char line[256];
                // Seven texts and four hosts have no common factor, so a text changes its host
                // from round to round: the first one is sent at 0, 7, 14 and 21, as gw1, fw, nas
                // and gw2.
                std::snprintf(line, sizeof line, text, sent, hosts[sent % 4]);
                test::SendUdp(port, line);
                ++sent;
            }
        }
        ui::qt::TfrmLogWindow* root = shell.RootForm();
        // UDP messages arrive while the event loop runs, so the test waits until each one has
        // become a row. Only then are the counters brought up to date and the pictures taken.
        QTRY_COMPARE(root->Model()->rowCount(), sent);
        form.OnTimer();  // the counters
        Save(&form, "main-window.png");
        Save(root, "logger-window.png");

        // This dialog and the ones after it are opened with show() and not run modally, so the
        // test keeps control, takes the picture and hides the window before the next one.
        ui::qt::TfrmConfig config({}, &form);
        config.Open(model.GetRuntime().Settings().Get());
        config.show();
        Save(&config, "settings-dialog.png");
        config.hide();

        ui::qt::TfrmSendMsg send(
            model.GetRuntime().Diagnostics(), clock, [](const std::string&) {}, &form, port);
        send.PrepareToShow();
        send.show();
        Save(&send, "send-dialog.png");
        send.hide();

        // Added only now, after the first pictures and before the filter, monitor and log format
        // editors are prepared, so that those three have records to show.
        AddSampleRecords(model.Configuration());
        ui::qt::TfrmFilters filters(model.Configuration(), model.Databases(),
                                    &model.FilterActivity(), &form);
        filters.PrepareToShow();
        filters.show();
        filters.findChild<QPlainTextEdit*>(QStringLiteral("edTestMessage"))
            ->setPlainText(QStringLiteral("<86>Dec 15 09:41:07 nas sshd[4121]: Accepted publickey "
                                          "for backup from 10.0.0.40"));
        filters.findChild<QPushButton*>(QStringLiteral("btnSimulate"))->click();
        Save(&filters, "filters-editor.png");
        filters.hide();

        ui::qt::TfrmMonitoring monitors(model.Configuration(), model.Databases(),
                                        model.MonitorStatistics(), &form);
        monitors.PrepareToShow();
        monitors.show();
        auto* monitorList = monitors.findChild<QTreeWidget*>(QStringLiteral("vtMonitors"));
        // Also protects the next step, which passes row 0 on without a further check.
        QVERIFY(monitorList != nullptr && monitorList->topLevelItemCount() == 1);
        // Emits the signal that a click on the row would send, so the editor loads the monitor
        // into its fields without any mouse position being worked out.
        Q_EMIT monitorList->itemClicked(monitorList->topLevelItem(0), 0);
        Save(&monitors, "monitors-editor.png");
        monitors.hide();

        ui::qt::TfrmLogFormats formats(model.Configuration(), model.LogLinePreviews(), &form);
        formats.PrepareToShow();
        formats.show();
        const std::string sample = dir.File("access.log");
        // The file is complete before its path is typed, so it can be read as soon as the last key
        // has arrived. Its first line begins with "#", the comment character of the sample format.
        test::WriteFile(sample,
                        "# a comment line\n10.0.0.40 - backup [15/Dec/2026:09:41:07 +0000] "
                        "\"GET /status HTTP/1.1\" 200 512\n");
        QTest::keyClicks(formats.findChild<QLineEdit*>(QStringLiteral("edtLogFile")),
                         QString::fromStdString(sample));
        Save(&formats, "log-formats-editor.png");
        formats.hide();

        ui::qt::TfrmAbout about(&form);
        about.show();
        Save(&about, "about-box.png");
        about.hide();

        // The load comes last because it adds thousands of messages; the earlier pictures are
        // meant to show just the 42 sample lines.
        SendSampleLoad(model, form);
        form.resize(760, 560);
        Save(&form, "main-window-panel.png");
        model.ProgramEnd();
    }

    // A desktop attached to the real program running headless, as to the service: its caption,
    // its panel over the program's report, and the program's rows in the root window.
    void AttachedDesktop() {
        QVERIFY(QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOT_DIR)));
        test::TempDir serviceDir;
        // Must be on disk before the program starts, as it lies in the data directory passed on
        // its command line.
        test::WriteFile(serviceDir.File("CORVANE.INI"), "[Config]\nOPEN_NEW_LOG_WINDOW=0\n");
        // The port is picked here because the program runs in another process, whose server can't
        // be asked for it directly. The same number goes to its command line and to the sender
        // below.
        const std::uint16_t port = test::FreeUdpPort();
        // Declared after the directory it works in, so it is destroyed first. If a check returns
        // early, the QProcess destructor kills the program.
        QProcess service;
        // Starts from a copy of the current environment, since the set passed to the child
        // replaces its whole environment and doesn't add to it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANE_RUNTIME_DIR"),
                           QString::fromStdString(serviceDir.File("run")));
        service.setProcessEnvironment(environment);
        service.start(QStringLiteral(CORVANE_BINARY),
                      {QStringLiteral("-headless"), QStringLiteral("-port=%1").arg(port),
                       QString::fromStdString("-datadir=" + serviceDir.Dir())});
        QVERIFY(service.waitForStarted());
        const std::string socket = serviceDir.File("run") + "/control";
        // waitForStarted() only says that the process exists. The socket file shows that the
        // program has got far enough to be connected to.
        QTRY_VERIFY_WITH_TIMEOUT(test::FileExists(socket), 20000);

        test::TempDir own;
        platform::SystemClock clock;
        platform::RecordingEventLog eventLog;
        ui::qt::QtUserInteraction interaction;
        ui::qt::QtMainLoop loop;
        ui::qt::test::FakeTraySystem tray;
        ui::qt::DesktopShell shell(interaction, tray, loop.Tasks());
        // The attached side gets a data directory of its own, so the two processes don't write to
        // the same files. The socket path is all that links them here.
        runtime::AttachedRuntime program({.SocketPath = socket, .DataDir = own.Dir()},
                                         {clock, eventLog, interaction, loop, &shell});
        QVERIFY(program.Connect());
        ui::MainWindowModel model(program, loop, interaction, &shell);
        {
            // The block ends the model and destroys the main window while the service is still
            // running, so the desktop isn't left facing a program that has gone.
            ui::qt::TfrmMain form(model, shell, tray, clock);
            model.SetRunMode(true);
            model.Start();

            test::LoopbackSender sender(port);
            const char* texts[] = {
                "<134>Dec 16 10:02:00 gw1 gateway: link eth0 up, 1000 Mbit/s full duplex",
                "<30>Dec 16 10:02:00 nas ntpd[877]: clock synchronised to 10.0.0.1",
                "<12>Dec 16 10:02:00 fw kernel: nf_conntrack: table full, dropping packet",
                "<131>Dec 16 10:02:00 gw2 gateway: DHCP lease for 10.0.0.23 failed",
                "<14>Dec 16 10:02:00 app1 app: order paid",
                "<85>Dec 16 10:02:00 db1 sshd[4121]: Accepted publickey for backup",
            };
            // Twenty seconds of traffic, as the program's rate history counts real seconds.
            for (int second = 0; second < 20; ++second) {
                // Rises by 25 a second and falls back every seven: 40 in second 0, 190 in second
                // 6, 40 again in second 7.
                const int count = 40 + (second % 7) * 25;
                for (int i = 0; i < count; ++i) {
                    std::uint32_t host = 1;
                    // The same halving choice of host as in the sample load, with 9 as the limit:
                    // i = 0 gives host 1, i = 126 gives host 7.
                    while (host < 9 && (i >> host) % 2 == 1) {
                        ++host;
                    }
                    QVERIFY(sender.Send(host, texts[(i + second) % std::size(texts)]));
                }
                // Waits a real second while events are handled, and only then fetches the
                // program's rows and steps the panel, so each step shows the messages just sent.
                QTest::qWait(1000);
                program.PollRows();
                form.OnTimer();
            }
            form.resize(760, 560);
            ui::qt::TfrmLogWindow* root = shell.RootForm();
            // Given the same size as the main window, so the two stand level in the joined
            // picture.
            root->resize(760, 560);
            root->show();
            SaveWithCaptions({&form, root}, "attached-desktop.png");
            model.ProgramEnd();
        }
        // On Unix this sends SIGTERM, which leaves the program to shut down by itself. The wait
        // gives it up to 30 seconds and fails the test if it hasn't ended by then.
        service.terminate();
        QVERIFY(service.waitForFinished(30000));
    }
};

QTEST_MAIN(ScreenshotTest)
#include "tst_screenshots.moc"
