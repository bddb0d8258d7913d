// The filters editor on the offscreen platform, over a real main window model and runtime: its
// controls and their wiring, and rules made in the real dialog of a real main window that then
// act on datagrams sent by logger(1).
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DesktopFixture.h"
#include "QtTestSupport.h"
#include "core/RecordFiles.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/TestSupport.h"
#include "ui/FiltersForm.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/FiltersDialog.h"
#include "ui/qt/LogTableModel.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"

using namespace corvane;
using corvane::ui::qt::test::Child;
using corvane::ui::qt::test::Click;
using corvane::ui::qt::test::FakeTraySystem;
using corvane::ui::qt::test::AnswerMessageBox;
using corvane::ui::qt::test::OnNextModal;
using corvane::ui::qt::test::TestDesktop;
using corvane::ui::qt::test::Type;

namespace {

// A desktop whose runtime may set up its default data source.
struct Desktop : TestDesktop {
    explicit Desktop(bool defaultDataSource = false) : TestDesktop(Options(defaultDataSource)) {}
    static runtime::RuntimeOptions Options(bool defaultDataSource) {
        runtime::RuntimeOptions options{"", 0, "filters-test"};
        options.DefaultDataSource = defaultDataSource;
        return options;
    }
};

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

QStringList RowTexts(const QTableWidget* table, int row, int columns = ui::kRuleColumnCount) {
    QStringList texts;
    for (int column = 0; column < columns; ++column) {
        texts << table->item(row, column)->text();
    }
    return texts;
}

void ClickRow(QTableWidget* table, int row) {
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

// A folder the user picks in the folder dialog.
void AnswerFolder(const QString& folder) {
    OnNextModal([folder](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit != nullptr);
        edit->setText(folder);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

// The statement files and schema scripts that the build puts beside the program.
std::string ShippedData() {
    const std::string binary = CORVANE_BINARY;
    return binary.substr(0, binary.rfind('/') + 1);
}

// Runs a shell command; its standard output goes to out.
int RunShell(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    return ::pclose(pipe);
}

// The lines of a file that hold text.
bool FileHolds(const std::string& path, const std::string& text) {
    return test::FileExists(path) && test::ReadFile(path).find(text) != std::string::npos;
}

std::string LogFileIn(const std::string& directory) {
    const platform::LocalDateTime now = platform::SystemClock().Now();
    char name[32];
    std::snprintf(name, sizeof name, "/%04d%02d%02d%02d.LOG", now.year, now.month, now.day,
                  now.hour);
    return directory + name;
}

}  // namespace

class FiltersDialogTest : public QObject {
    Q_OBJECT
    test::TempDir m_odbc;

  private Q_SLOTS:
    // The program's own ODBC configuration, set before the first ODBC call: the tests' drivers,
    // and no system data source that another test left behind (a "Corvane" on a directory that
    // is gone would take the rows of the default data source).
    void initTestCase() {
        const std::string shared = qgetenv("ODBCSYSINI").toStdString();
        test::WriteFile(m_odbc.File("odbcinst.ini"), test::ReadFile(shared + "/odbcinst.ini"));
        test::WriteFile(m_odbc.File("odbc.ini"), "");
        qputenv("ODBCSYSINI", QByteArray::fromStdString(m_odbc.Dir()));
        qputenv("ODBCINI", QByteArray::fromStdString(m_odbc.File("odbc.ini")));
    }
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void ControlsCarryTheirCaptionsListsAndDefaults() {
        Desktop d;
        ui::qt::TfrmFilters dialog(d.model->Configuration(), d.model->Databases(),
                                   &d.model->FilterActivity(), d.form.get());
        dialog.PrepareToShow();
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Corvane Filters"));
        auto* table = Child<QTableWidget>(&dialog, "lvFilters");
        QCOMPARE(table->columnCount(), ui::kFilterColumnCount);
        QStringList titles;
        for (int i = 0; i < table->columnCount(); ++i) {
            titles << table->horizontalHeaderItem(i)->text();
            QCOMPARE(table->columnWidth(i), ui::kFilterColumns[i].Width);
        }
        QCOMPARE(titles, (QStringList{"Index", "Active", "Match Text", "Function", "Details",
                                      "Hits", "Failed", "Last Hit"}));
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(Items(Child<QComboBox>(&dialog, "cbMatchWhat")),
                 (QStringList{"Match Message Text", "Match Peer/Host", "Match Severity",
                              "Match Facility", "Match Priority"}));
        QCOMPARE(Items(Child<QComboBox>(&dialog, "cbMatchType")),
                 (QStringList{"Exact String", "Contains", "Starts With", "Ends With"}));
        QCOMPARE(Items(Child<QComboBox>(&dialog, "cbFunction")),
                 (QStringList{"Delete Line", "Send to New Log Window", "Send to Database",
                              "Save to Log File"}));
        QCOMPARE(Items(Child<QComboBox>(&dialog, "cbDBType")),
                 (QStringList{"MS Access", "SQL Server", "MY SQL", "SQLite", "PostgreSQL"}));
        for (const auto& [name, caption] : {std::pair{"btnApply", "&Apply"},
                                            {"btnClear", "C&lear"},
                                            {"btnDelete", "&Delete"},
                                            {"btnUp", "U"},
                                            {"btnDown", "D"},
                                            {"btnClose", "&Close"},
                                            {"btnTest", "Test"},
                                            {"btnBrowseDir", "..."},
                                            {"btnChooseDSN", "..."}}) {
            QCOMPARE(Child<QPushButton>(&dialog, name)->text(), QString::fromUtf8(caption));
        }
        QCOMPARE(Child<QLineEdit>(&dialog, "edPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(Child<QLineEdit>(&dialog, "edMatchText")->maxLength(), 250);
        QCOMPARE(Child<QLineEdit>(&dialog, "edLogWindowName")->maxLength(), 30);
        QCOMPARE(Child<QLineEdit>(&dialog, "edDSN")->maxLength(), 30);

        // The reset fields.
        QVERIFY(Child<QCheckBox>(&dialog, "chkActive")->isChecked());
        QVERIFY(!Child<QCheckBox>(&dialog, "chkCaseSensitive")->isChecked());
        QVERIFY(Child<QCheckBox>(&dialog, "chkStopIfFound")->isChecked());
        QCOMPARE(Child<QComboBox>(&dialog, "cbMatchType")->currentText(), "Contains");
        QCOMPARE(Child<QComboBox>(&dialog, "cbDBType")->currentText(), "SQL Server");
        QVERIFY(Child<QRadioButton>(&dialog, "rbHour")->isChecked());
        QCOMPARE(Child<QLabel>(&dialog, "lblMatch")->text(), "Match Text:");
        QVERIFY(Child<QLineEdit>(&dialog, "edMatchText")->isVisible());
        QVERIFY(!Child<QComboBox>(&dialog, "cbMatchItem")->isVisible());
        for (const char* panel : {"pnlLogWindow", "pnlLogFile", "pnlDatabase"}) {
            QVERIFY(!Child<QWidget>(&dialog, panel)->isVisible());
        }

        // The match control and the panel follow the lists.
        Child<QComboBox>(&dialog, "cbMatchWhat")->setCurrentIndex(3);
        QCOMPARE(Child<QLabel>(&dialog, "lblMatch")->text(), "Match Facility:");
        QVERIFY(!Child<QLineEdit>(&dialog, "edMatchText")->isVisible());
        QVERIFY(Child<QComboBox>(&dialog, "cbMatchItem")->isVisible());
        QCOMPARE(Child<QComboBox>(&dialog, "cbMatchItem")->count(), 24);
        QCOMPARE(Child<QComboBox>(&dialog, "cbMatchItem")->currentIndex(), -1);
        Child<QComboBox>(&dialog, "cbMatchWhat")->setCurrentIndex(4);
        QCOMPARE(Child<QComboBox>(&dialog, "cbMatchItem")->count(), 192);
        QVERIFY(!dialog.Form().Modified());  // "Match What?" alone is no change
        const std::pair<int, const char*> panels[] = {
            {1, "pnlLogWindow"}, {2, "pnlDatabase"}, {3, "pnlLogFile"}};
        for (const auto& [function, shown] : panels) {
            Child<QComboBox>(&dialog, "cbFunction")->setCurrentIndex(function);
            for (const char* panel : {"pnlLogWindow", "pnlLogFile", "pnlDatabase"}) {
                QCOMPARE(Child<QWidget>(&dialog, panel)->isVisible(), std::string(panel) == shown);
            }
        }
    }

    void ApplyLoadMoveAndDeleteThroughTheButtons() {
        Desktop d;
        ui::qt::TfrmFilters dialog(d.model->Configuration(), d.model->Databases(),
                                   &d.model->FilterActivity(), d.form.get());
        dialog.PrepareToShow();
        dialog.show();
        auto* table = Child<QTableWidget>(&dialog, "lvFilters");
        auto* status = Child<QLabel>(&dialog, "sbStatus");

        Type(&dialog, "edMatchText", "   ");
        Click(&dialog, "btnApply");
        QCOMPARE(status->text(), QString::fromUtf8(ui::kEnterSearchText));

        Type(&dialog, "edMatchText", "error");
        Child<QComboBox>(&dialog, "cbFunction")->setCurrentIndex(1);
        Click(&dialog, "btnApply");
        QCOMPARE(status->text(), QString::fromUtf8(ui::kEnterWindowName));
        Type(&dialog, "edLogWindowName", "Routers");
        Click(&dialog, "btnApply");
        QCOMPARE(status->text(), QString());
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(RowTexts(table, 0),
                 (QStringList{"0", "yes", "error", "Send to New Log Window", "Routers"}));
        QCOMPARE(Child<QLineEdit>(&dialog, "edMatchText")->text(), QString());

        // A severity rule through the item list.
        Child<QComboBox>(&dialog, "cbMatchWhat")->setCurrentIndex(2);
        Child<QComboBox>(&dialog, "cbMatchItem")->setCurrentIndex(3);
        Click(&dialog, "btnApply");
        QCOMPARE(RowTexts(table, 1), (QStringList{"1", "yes", "Severity : 3", "Delete Line", ""}));

        // Clicking a row loads it; D moves it and selects its new place.
        ClickRow(table, 0);
        QCOMPARE(Child<QLineEdit>(&dialog, "edMatchText")->text(), QStringLiteral("error"));
        QCOMPARE(Child<QLineEdit>(&dialog, "edLogWindowName")->text(), QStringLiteral("Routers"));
        QVERIFY(Child<QWidget>(&dialog, "pnlLogWindow")->isVisible());
        Click(&dialog, "btnDown");
        QCOMPARE(RowTexts(table, 1).at(2), QStringLiteral("error"));
        QCOMPARE(table->selectedRanges().front().topRow(), 1);
        Click(&dialog, "btnDown");  // the last slot: nothing moves
        QCOMPARE(RowTexts(table, 1).at(2), QStringLiteral("error"));

        // Delete asks first.
        ClickRow(table, 1);
        QString asked;
        AnswerMessageBox(QMessageBox::Yes, &asked);
        Click(&dialog, "btnDelete");
        QCOMPARE(asked, QString::fromUtf8(ui::kConfirmDelete));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(RowTexts(table, 0).at(2), QStringLiteral("Severity : 3"));

        // C&lear after a change asks; after "Stop processing if found" alone it does not.
        QTest::mouseClick(Child<QCheckBox>(&dialog, "chkStopIfFound"), Qt::LeftButton);
        Click(&dialog, "btnClear");  // a question here would fail the test: no modal is answered
        QVERIFY(Child<QCheckBox>(&dialog, "chkStopIfFound")->isChecked());
        Type(&dialog, "edMatchText", "x");
        AnswerMessageBox(QMessageBox::No, &asked);
        Click(&dialog, "btnClear");
        QCOMPARE(asked, QString::fromUtf8(ui::kSaveBeforeClearing));
        QCOMPARE(Child<QLineEdit>(&dialog, "edMatchText")->text(), QString());
        QCOMPARE(table->rowCount(), 1);
    }

    void StatusDoubleClickAndFolderDialogAndTestChecks() {
        Desktop d;
        ui::qt::TfrmFilters dialog(d.model->Configuration(), d.model->Databases(),
                                   &d.model->FilterActivity(), d.form.get());
        dialog.PrepareToShow();
        dialog.show();
        Child<QComboBox>(&dialog, "cbFunction")->setCurrentIndex(2);
        Click(&dialog, "btnTest");
        auto* status = Child<QLabel>(&dialog, "sbStatus");
        QCOMPARE(status->text(), QString::fromUtf8(ui::kSelectDataSource));
        QString shown;
        AnswerMessageBox(QMessageBox::Ok, &shown);
        QTest::mouseDClick(status, Qt::LeftButton);
        QCOMPARE(shown, QString::fromUtf8(ui::kSelectDataSource));

        test::TempDir folder;
        Child<QComboBox>(&dialog, "cbFunction")->setCurrentIndex(3);
        AnswerFolder(QString::fromStdString(folder.Dir()));
        Click(&dialog, "btnBrowseDir");
        QVERIFY(Child<QLineEdit>(&dialog, "edLogFileDir")
                    ->text()
                    .startsWith(QString::fromStdString(folder.File(""))
                                    .left(static_cast<int>(folder.File("").size()) - 1)));
    }

    // "Test" hides the editor while the database test runs and shows it again, still open: the
    // editor ends only when the user closes it.
    void ALoggerWindowRowGoesIntoTheSimulator() {
        Desktop d;
        d.model->Start();
        test::SendUdp(d.Port(), "<86>Dec 15 09:41:07 nas sshd[4121]: Accepted publickey");
        ui::qt::TfrmLogWindow* root = d.shell.RootForm();
        QVERIFY(root != nullptr);
        QTRY_COMPARE(root->Model()->rowCount(), 1);
        root->Grid()->selectRow(0);
        QString message;
        QString peer;
        QString simulation;
        OnNextModal(
            [&](QWidget* modal) {
                auto* report = Child<QPlainTextEdit>(modal, "txtSimulation");
                QTRY_VERIFY(!report->toPlainText().isEmpty());
                simulation = report->toPlainText();
                message = Child<QPlainTextEdit>(modal, "edTestMessage")->toPlainText();
                peer = Child<QLineEdit>(modal, "edTestPeer")->text();
                Click(modal, "btnClose");
            },
            "corvane::ui::qt::TfrmFilters");
        auto* entry = root->ContextMenu()->findChild<QAction*>(QStringLiteral("mnuTestRow"));
        QVERIFY(entry != nullptr);
        entry->trigger();
        QVERIFY2(message.startsWith(QStringLiteral("<86>")), qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral("nas sshd[4121]: Accepted publickey")),
                 qPrintable(message));
        QCOMPARE(peer, QStringLiteral("127.0.0.1"));
        QVERIFY2(simulation.contains(QStringLiteral("Host: nas")), qPrintable(simulation));
    }

    void TestComesBackToTheOpenEditor() {
        Desktop d;
        bool closedByUser = false;
        OnNextModal(
            [&](QWidget* modal) {
                Child<QComboBox>(modal, "cbFunction")->setCurrentIndex(2);
                Type(modal, "edDSN", "Corvane");
                // The database test shows its result until the user closes it.
                OnNextModal(
                    [](QWidget* test) {
                        QTRY_VERIFY(!test->findChild<QLabel*>(QStringLiteral("lblStatus"))
                                         ->text()
                                         .isEmpty());
                        Click(test, "btnClose");
                    },
                    "corvane::ui::qt::TfrmDBTest");
                Click(modal, "btnTest");
                QTimer::singleShot(100, modal, [&closedByUser, modal] {
                    closedByUser = modal->isVisible();
                    Click(modal, "btnClose");
                });
            },
            "corvane::ui::qt::TfrmFilters");
        d.form->findChild<QAction*>(QStringLiteral("mnuConfigFilters"))->trigger();
        QVERIFY(closedByUser);
    }

    void DataSourcePopupFiltersAManyNamesAndDropsAmpersands() {
        // A private ODBC configuration with many names, one with "&". (unixODBC reads its ini
        // file again for each name it lists, so a list of thousands takes minutes to get.)
        test::TempDir odbc;
        std::string ini;
        for (int i = 0; i < 400; ++i) {
            ini += "[Source" + std::to_string(i) + "]\nDriver=SQLite3\n";
        }
        ini += "[R&D Logs]\nDriver=SQLite3\n";
        test::WriteFile(odbc.File("odbc.ini"), ini);
        const QByteArray oldIni = qgetenv("ODBCINI");
        qputenv("ODBCINI", QByteArray::fromStdString(odbc.File("odbc.ini")));

        Desktop d;
        ui::qt::TfrmFilters dialog(d.model->Configuration(), d.model->Databases(),
                                   &d.model->FilterActivity(), d.form.get());
        dialog.PrepareToShow();
        dialog.show();
        Child<QComboBox>(&dialog, "cbFunction")->setCurrentIndex(2);
        Click(&dialog, "btnChooseDSN");
        QFrame* popup = dialog.DataSourcePopup();
        QVERIFY(popup != nullptr);
        QTRY_VERIFY(popup->isVisible());
        auto* list = Child<QListWidget>(popup, "lstDataSources");
        QVERIFY(list->count() >= 401);
        QTest::keyClicks(Child<QLineEdit>(popup, "edDataSourceFilter"), "r&d");
        int shown = -1;
        int visible = 0;
        for (int i = 0; i < list->count(); ++i) {
            if (!list->item(i)->isHidden()) {
                shown = i;
                ++visible;
            }
        }
        QCOMPARE(visible, 1);
        QCOMPARE(list->item(shown)->text(), QStringLiteral("R&D Logs"));
        list->scrollToItem(list->item(shown));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(shown)).center());
        QCOMPARE(Child<QLineEdit>(&dialog, "edDSN")->text(), QStringLiteral("RD Logs"));
        QTRY_VERIFY(dialog.DataSourcePopup() == nullptr);
        // The pop-up opens again after a choice.
        Click(&dialog, "btnChooseDSN");
        QTRY_VERIFY(dialog.DataSourcePopup() != nullptr && dialog.DataSourcePopup()->isVisible());
        QTest::keyClick(dialog.DataSourcePopup(), Qt::Key_Escape);
        QTRY_VERIFY(dialog.DataSourcePopup() == nullptr);
        qputenv("ODBCINI", oldIni);
    }

    void SimulatorShowsTheDecodedMessageAndTheRules() {
        Desktop d;
        ui::qt::TfrmFilters dialog(d.model->Configuration(), d.model->Databases(),
                                   &d.model->FilterActivity(), d.form.get());
        dialog.PrepareToShow();
        dialog.show();
        Type(&dialog, "edMatchText", "down");
        Click(&dialog, "btnApply");
        auto* input = Child<QPlainTextEdit>(&dialog, "edTestMessage");
        input->setPlainText(QStringLiteral("<165>Jan 31 14:00:00 router1 link down\x1b[31m"));
        Click(&dialog, "btnSimulate");
        const QString report = Child<QPlainTextEdit>(&dialog, "txtSimulation")->toPlainText();
        QVERIFY2(report.contains(QStringLiteral("Host: router1")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("link down\\x1b[31m")), qPrintable(report));
        QVERIFY2(
            report.contains(QStringLiteral("Rule 0 matches: Delete Line; the pass stops here")),
            qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Default route: no")), qPrintable(report));
        // Nothing acted: the rule's count is still 0.
        QCOMPARE(Child<QTableWidget>(&dialog, "lvFilters")->item(0, 5)->text(),
                 QStringLiteral("0"));
    }

    // The real main window opens the editor from its menu; a "Save to Log File" rule and a
    // "Send to Database" rule to the default data source made there act on logger's datagrams,
    // and the hit counts show them.
    void RulesMadeInTheEditorActOnLoggersDatagrams() {
        if (std::system("command -v logger >/dev/null 2>&1") != 0) {
            QSKIP("logger (util-linux) is not installed");
        }
        // The default data source goes into a private user configuration.
        test::TempDir odbc;
        const QByteArray oldIni = qgetenv("ODBCINI");
        test::WriteFile(odbc.File("user.ini"), "");
        qputenv("ODBCINI", QByteArray::fromStdString(odbc.File("user.ini")));

        Desktop d(true);
        for (const char* name : {"SQLITE.DB", "SQLITE.SQL"}) {
            test::WriteFile(d.dir.File(name), test::ReadFile(ShippedData() + name));
        }
        d.model->Start();
        QVERIFY(d.Port() != 0);
        const std::string logDir = d.dir.File("rules");
        OnNextModal(
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<ui::qt::TfrmFilters*>(modal);
                QVERIFY(dialog != nullptr);
                Type(dialog, "edMatchText", "to-file");
                Child<QComboBox>(dialog, "cbFunction")->setCurrentIndex(3);
                Type(dialog, "edLogFileDir", QString::fromStdString(logDir));
                Click(dialog, "btnApply");
                QCOMPARE(Child<QLabel>(dialog, "sbStatus")->text(), QString());
                Type(dialog, "edMatchText", "to-db");
                Child<QComboBox>(dialog, "cbFunction")->setCurrentIndex(2);
                Child<QComboBox>(dialog, "cbDBType")->setCurrentIndex(core::DBSQLite);
                Type(dialog, "edDSN", "Corvane");
                Click(dialog, "btnApply");
                QCOMPARE(Child<QLabel>(dialog, "sbStatus")->text(), QString());
                Click(dialog, "btnClose");
            },
            "corvane::ui::qt::TfrmFilters");
        d.form->findChild<QAction*>(QStringLiteral("mnuConfigFilters"))->trigger();
        QVERIFY(test::FileExists(d.dir.File(core::kFiltersFileName)));

        const std::string port = std::to_string(d.Port());
        for (const char* text : {"line to-file one", "row to-db one"}) {
            const std::string command =
                "logger -d -n 127.0.0.1 -P " + port + " -t corvane-test '" + text + "'";
            QCOMPARE(std::system(command.c_str()), 0);
        }
        const std::string logFile = LogFileIn(logDir);
        QTRY_VERIFY_WITH_TIMEOUT(FileHolds(logFile, "line to-file one"), 20000);
        std::string out;
        const std::string query = "echo 'SELECT MsgText FROM SystemLog' | isql -b Corvane 2>&1";
        QTRY_VERIFY2_WITH_TIMEOUT(
            RunShell(query, out) == 0 && out.find("row to-db one") != std::string::npos,
            out.c_str(), 20000);

        // The counts reach the editor's list when it is shown again.
        OnNextModal(
            [&](QWidget* modal) {
                auto* table = Child<QTableWidget>(modal, "lvFilters");
                QTRY_COMPARE(table->item(0, 5)->text(), QStringLiteral("1"));
                QTRY_COMPARE(table->item(1, 5)->text(), QStringLiteral("1"));
                QVERIFY(!table->item(0, 7)->text().isEmpty());
                modal->close();
            },
            "corvane::ui::qt::TfrmFilters");
        d.form->findChild<QAction*>(QStringLiteral("mnuConfigFilters"))->trigger();
        qputenv("ODBCINI", oldIni);
    }
};

QTEST_MAIN(FiltersDialogTest)
#include "tst_filters.moc"
