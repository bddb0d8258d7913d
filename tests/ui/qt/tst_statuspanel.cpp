// The main window's panel: a given ServerStatus value on the offscreen platform, and the main
// window's timer showing the running program's report in it.
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <numeric>

#include "QtTestSupport.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/TestSupport.h"
#include "ui/MainWindowModel.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/StatusPanel.h"

using namespace corvane;

namespace {

// Searches the panel's whole widget tree by object name. qFatal ends the test program when nothing
// matches, so callers may use the result without a null check.
QTreeWidget* List(const QWidget& panel, const char* name) {
    auto* list = panel.findChild<QTreeWidget*>(QString::fromUtf8(name));
    if (list == nullptr) {
        qFatal("no list %s", name);
    }
    return list;
}

// Each row's texts joined by "|".
QStringList Rows(const QWidget& panel, const char* name) {
    const QTreeWidget* list = List(panel, name);
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList cells;
        // A blank cell still gets its separator, so a row whose last column is empty ends in "|",
        // as in the expected "0|yes|sshd -> Send to New Log Window: Auth|412|0|".
        for (int column = 0; column < list->columnCount(); ++column) {
            cells << list->topLevelItem(i)->text(column);
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// The name must belong to an existing QLabel below the panel, because the lookup result is used
// directly.
QString LabelText(const QWidget& panel, const char* name) {
    return panel.findChild<QLabel*>(QString::fromUtf8(name))->text();
}

// The totals agree with one another: the senders add up to 900 + 400 + 200 = 1500 and the
// severities to 300 + 200 + 1000 = 1500, the same as the received count. Change one of them and
// the expected percentages need another look.
runtime::ServerStatus SampleStatus() {
    runtime::ServerStatus status;
    status.ServerActive = true;
    status.StatusLine = "Listening on UDP port 514 of every local IPv4 address";
    status.Counters = {1500,
                       2,
                       7,
                       {{"PostgreSQL CrvPostgres (corvane)", 12, 340}},
                       {{"TCP", 1514, 300, 0, 2, 0, 0}}};
    // The position is the severity number, so the 300 at index 3 is expected in the row "3 Error"
    // and the 1000 at index 6 in "6 Informational".
    status.Severities = {0, 0, 0, 300, 200, 0, 1000, 0};
    status.BusiestSenders = {{"10.0.0.1", 900}, {"10.0.0.7", 400}, {"2001:db8::5", 200}};
    status.RatePerSecond = {0, 10, 40, 170};
    // The numbers 0 and 2 leave a gap, which shows that the first column comes from the value and
    // not from the row's position in the list.
    status.Rules = {{0, true, "sshd -> Send to New Log Window: Auth", 412, 0, 0},
                    {2, false, "Severity : 3 -> Delete Line", 0, 3, 0}};
    status.Monitors = {{0, true, "/var/log/apache2", true, 4, 1200, ""},
                       {1, true, "/srv/gone", false, 0, 0, "No such file or directory"}};
    return status;
}

}  // namespace

// Two cases hand a value straight to StatusPanel::Show, so exact text can be compared. The last
// one sends real datagrams to a running model and checks what such a run fixes: sender, severity
// count and totals.
class StatusPanelTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test calls init before each test function, so the warning check is set up anew for each
    // one.
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void ShowsEveryPartOfTheValue() {
        ui::qt::StatusPanel panel;
        panel.resize(600, 400);
        panel.show();
        panel.Show(SampleStatus());

        QCOMPARE(LabelText(panel, "lblServerState"),
                 QStringLiteral(
                     "Server listening: Listening on UDP port 514 of every local IPv4 address"));
        // The zero fields of the TCP entry leave no text behind; its port, its 300 received
        // messages and its 2 connections are what the label shows.
        QCOMPARE(LabelText(panel, "lblCounters"),
                 QStringLiteral("Received 1500, too long 2, dropped by the kernel 7; TCP 1514: "
                                "300 received, 2 connections"));
        QCOMPARE(Rows(panel, "lstSenders"),
                 (QStringList{"10.0.0.1|900", "10.0.0.7|400", "2001:db8::5|200"}));
        // Shares are taken of 1500 and rounded to one decimal: 300 gives 20.0, 200 gives 13.33 and
        // so 13.3, 1000 gives 66.67 and so 66.7. Severities without messages keep their row.
        QCOMPARE(Rows(panel, "lstSeverities"),
                 (QStringList{"0 Emergency|0|0.0 %", "1 Alert|0|0.0 %", "2 Critical|0|0.0 %",
                              "3 Error|300|20.0 %", "4 Warning|200|13.3 %", "5 Notice|0|0.0 %",
                              "6 Informational|1000|66.7 %", "7 Debug|0|0.0 %"}));
        QCOMPARE(Rows(panel, "lstRules"),
                 (QStringList{"0|yes|sshd -> Send to New Log Window: Auth|412|0|",
                              "2|no|Severity : 3 -> Delete Line|0|3|"}));
        QCOMPARE(Rows(panel, "lstDatabases"),
                 (QStringList{"PostgreSQL CrvPostgres (corvane)|12|340"}));
        QCOMPARE(Rows(panel, "lstMonitors"),
                 (QStringList{"/var/log/apache2|running|4|1200|",
                              "/srv/gone|not running|0|0|No such file or directory"}));
        QCOMPARE(panel.Chart()->Rates(), (std::vector<std::uint64_t>{0, 10, 40, 170}));
        // The axis ends at a round number above the peak: the highest rate here is 170, so the top
        // is 200. The next case has 123456 under 200000.
        QCOMPARE(panel.Chart()->ScaleTop(), std::uint64_t{200});
        QVERIFY(!panel.Chart()->grab().isNull());  // paints without a warning
    }

    // A later value replaces the rows; lists that shrink lose their extra rows.
    void ALaterValueReplacesTheRows() {
        ui::qt::StatusPanel panel;
        panel.Show(SampleStatus());
        // Apart from senders and rates this value keeps its defaults, so the rules and monitors of
        // the first value have to disappear.
        runtime::ServerStatus later;
        later.BusiestSenders = {{"10.0.0.9", 5}};
        later.RatePerSecond.assign(runtime::ServerStatus::kRateSeconds, 123456);
        panel.Show(later);
        QCOMPARE(LabelText(panel, "lblServerState"), QStringLiteral("Server stopped"));
        QCOMPARE(Rows(panel, "lstSenders"), (QStringList{"10.0.0.9|5"}));
        QVERIFY(Rows(panel, "lstRules").isEmpty());
        QVERIFY(Rows(panel, "lstMonitors").isEmpty());
        // With no messages counted there is no total to take a share of, so the percent cell is
        // blank, where the sample value gave "0.0 %".
        QCOMPARE(Rows(panel, "lstSeverities").first(), QStringLiteral("0 Emergency|0|"));
        QCOMPARE(panel.Chart()->ScaleTop(), std::uint64_t{200000});
        QVERIFY(!panel.Chart()->grab().isNull());
    }

    // The main window's timer takes the running program's report into its panel.
    void TheMainWindowsTimerShowsTheRuntimesReport() {
        test::TempDir dir;
        platform::SystemClock clock;
        platform::RecordingEventLog eventLog;
        ui::qt::QtUserInteraction interaction;
        ui::qt::QtMainLoop loop;
        ui::qt::test::FakeTraySystem tray;
        // The shell, loop and tray are declared before the model and the form that are given them,
        // so destruction in reverse order takes the form and the model down first.
        ui::qt::DesktopShell shell(interaction, tray, loop.Tasks());
        ui::TestMainWindowModel model({dir.Dir(), 0, "panel-test"},
                                      {clock, eventLog, interaction, &loop, nullptr, &shell});
        ui::qt::TfrmMain form(model, shell, tray, clock);
        QCOMPARE(form.centralWidget(), static_cast<QWidget*>(form.Panel()));
        model.Start();
        // The port is read back after Start, because the datagrams must go to the one really
        // bound.
        const std::uint16_t port = model.GetRuntime().Server().BoundPort();
        // The number in angle brackets is facility * 8 + severity: 11 is 1 * 8 + 3, an error, and
        // 14 is 1 * 8 + 6, informational. Hence the 2 expected in row 3 below.
        for (const char* text : {"<11>a", "<11>b", "<14>c"}) {
            test::SendUdp(port, text);
        }
        // Sending returns before the messages are processed, so the report may be taken only once
        // all three have been counted.
        QTRY_COMPARE(model.GetRuntime().Receiver().Processed(), std::uint64_t{3});
        form.OnTimer();
        QCOMPARE(Rows(*form.Panel(), "lstSenders"), (QStringList{"127.0.0.1|3"}));
        QCOMPARE(List(*form.Panel(), "lstSeverities")->topLevelItem(3)->text(1),
                 QStringLiteral("2"));
        // The window's own timer may have taken a second before the messages came.
        const std::vector<std::uint64_t>& rates = form.Panel()->Chart()->Rates();
        QVERIFY(!rates.empty());
        QCOMPARE(std::accumulate(rates.begin(), rates.end(), std::uint64_t{0}), std::uint64_t{3});
        QVERIFY(LabelText(*form.Panel(), "lblCounters").startsWith(QStringLiteral("Received 3,")));
        model.ProgramEnd();
    }
};

QTEST_MAIN(StatusPanelTest)
#include "tst_statuspanel.moc"
