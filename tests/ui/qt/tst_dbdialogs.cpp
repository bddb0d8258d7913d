// The field mapping and database test dialogs driven through their widgets, against SQLite data
// sources of a private ODBC configuration and the shipped statement files.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <fstream>

#include "DesktopFixture.h"
#include "QtTestSupport.h"
#include "support/DatabaseServers.h"
#include "support/TestSupport.h"
#include "ui/FieldMappingTestSupport.h"
#include "ui/qt/DatabaseTestDialog.h"
#include "ui/qt/FieldMappingDialog.h"

using namespace corvane;
using corvane::ui::qt::test::Child;
using corvane::ui::qt::test::OnNextModal;

namespace {

// The texts of every row of the mapping list.
QStringList RowTexts(QWidget* dialog) {
    auto* rows = Child<QTreeWidget>(dialog, "vtFieldDest");
    QStringList texts;
    for (int i = 0; i < rows->topLevelItemCount(); ++i) {
        // A row without a column ends at the equals sign, as in "Field2=".
        texts << rows->topLevelItem(i)->text(0) + "=" + rows->topLevelItem(i)->text(1);
    }
    return texts;
}

// Rows count from 0 and the row has to exist. visualItemRect is in viewport coordinates, so the
// click goes to the viewport and not to the tree widget around it.
void ClickRow(QWidget* dialog, int row) {
    auto* rows = Child<QTreeWidget>(dialog, "vtFieldDest");
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                      rows->visualItemRect(rows->topLevelItem(row)).center());
}

// Clicks the entry of the open pop-up menu that reads name; false when it is not shown.
bool ClickMenuEntry(QWidget* dialog, const QString& name) {
    auto* list = Child<QListWidget>(dialog, "lstDBWork");
    const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
    // A name in the list proves nothing by itself, because the list can be searched while the menu
    // is closed; the menu has to be visible too.
    if (found.isEmpty() || !Child<QMenu>(dialog, "popDBWork")->isVisible()) {
        return false;
    }
    // An entry scrolled out of view has its rectangle outside the viewport, and a click there
    // would miss it. The rectangle is therefore taken only after scrolling.
    list->scrollToItem(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(found.first()).center());
    return true;
}

// Waits until the database test has ended, which enables "&Close".
void WaitForTheTest(QWidget* dialog) {
    auto* close = Child<QPushButton>(dialog, "btnClose");
    // qWaitFor keeps processing events while it waits, so the dialog goes on working. After 60
    // seconds without an enabled button the warning fails the test, through the rule that init()
    // sets.
    if (!QTest::qWaitFor([close] { return close->isEnabled(); }, 60000)) {
        qWarning("the database test did not end");
    }
}

// The filter box hides entries and does not remove them, so count() alone would still give the
// full number.
int VisibleEntries(QListWidget* list) {
    int visible = 0;
    for (int i = 0; i < list->count(); ++i) {
        visible += list->item(i)->isHidden() ? 0 : 1;
    }
    return visible;
}

}  // namespace

// Each test registers a callback with OnNextModal and then calls the function that opens the
// dialog, which returns only when the dialog is closed. The callback runs meanwhile, drives the
// widgets, copies what it sees into locals and closes the dialog. The comparisons come after the
// call: a failed QCOMPARE inside the callback would return from the callback alone and leave the
// dialog open. For the same reason, problems found inside a callback are reported with qWarning.
class DatabaseDialogsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        // Every data source exists before the first connection: the driver manager caches them.
        auto& sandbox = corvane::test::OdbcSandbox::Instance();
        const std::string logPath = m_dir.File("log.sqlite");
        // The literals are joined without a separator, so CORVANE_SHIPPED_DATA has to end in a
        // slash itself.
        QCOMPARE(
            corvane::test::Shell("sqlite3 " + logPath + " < " CORVANE_SHIPPED_DATA "SQLITE.SQL"),
            0);
        sandbox.AddSqlite("CrvQtLog", logPath);
        // A database of 10,000 tables.
        std::string script = "BEGIN;\n";
        // The tables run up to t9999. All are created in one transaction; without it SQLite would
        // commit each CREATE TABLE on its own, which is far slower.
        for (int i = 0; i < 10000; ++i) {
            script += corvane::test::Numbered("CREATE TABLE t", i) + " (c INTEGER);\n";
        }
        script += "COMMIT;\n";
        corvane::test::WriteFile(m_dir.File("many.sql"), script);
        const std::string manyPath = m_dir.File("many.sqlite");
        QCOMPARE(corvane::test::Shell("sqlite3 " + manyPath + " < " + m_dir.File("many.sql")), 0);
        sandbox.AddSqlite("CrvQtMany", manyPath);
    }
    // Qt drops the failOnWarning patterns at the end of each test function, so they are set here
    // again and not once in initTestCase().
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void MappingDialogPicksATableAndAColumnForARow() {
        ui::test::DialogDatabases db;
        const int monitor = db.AddMonitor(5, 3, "CrvQtLog");
        QString caption;
        QStringList headers;
        QStringList before;
        QStringList after;
        QString noTable;
        QString table;
        QString logField;
        QString chosenField;
        QString editsAfterApply;
        bool menuClosed = false;
        // Capturing by reference is sound because the locals outlive the EditFieldMapping call,
        // during which this callback runs.
        OnNextModal([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            auto* rows = Child<QTreeWidget>(dialog, "vtFieldDest");
            headers << rows->headerItem()->text(0) << rows->headerItem()->text(1);
            before = RowTexts(dialog);
            // The stored mapping has no table: browsing fields asks for one first.
            QTest::mouseClick(Child<QPushButton>(dialog, "btnDBGetFields"), Qt::LeftButton);
            // Read at once, before the next clicks can put another message there.
            noTable = Child<QStatusBar>(dialog, "StatusBar")->currentMessage();

            // The menu has to be open by the time this click returns, because the entry is clicked
            // from the same callback.
            QTest::mouseClick(Child<QPushButton>(dialog, "btnDBGetTables"), Qt::LeftButton);
            if (!ClickMenuEntry(dialog, "SystemLog")) {
                qWarning("no SystemLog in the table menu");
            }
            table = Child<QLineEdit>(dialog, "edtDBTable")->text();
            // ClickMenuEntry succeeds only on a visible menu, so a hidden one here means that the
            // choice closed it.
            menuClosed = !Child<QMenu>(dialog, "popDBWork")->isVisible();

            // Row 1 is Field2, the one row stored without a column.
            ClickRow(dialog, 1);
            logField = Child<QLineEdit>(dialog, "edtLogField")->text();
            QTest::mouseClick(Child<QPushButton>(dialog, "btnDBGetFields"), Qt::LeftButton);
            // The filter box narrows the names; Enter takes the first one left.
            QTest::keyClicks(Child<QLineEdit>(dialog, "edtDBWorkFilter"), "host");
            QTest::keyClick(Child<QLineEdit>(dialog, "edtDBWorkFilter"), Qt::Key_Return);
            chosenField = Child<QLineEdit>(dialog, "edtDBField")->text();
            QTest::mouseClick(Child<QPushButton>(dialog, "btnApply"), Qt::LeftButton);
            after = RowTexts(dialog);
            // Both edits are joined into one text, so a lone "|" means that Apply emptied both.
            editsAfterApply = Child<QLineEdit>(dialog, "edtLogField")->text() + "|" +
                              Child<QLineEdit>(dialog, "edtDBField")->text();
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
        // The stored text "1:a;2:;3:c;" gives the rows Field1=a, Field2= and Field3=c. Choosing
        // MsgHost for the second turns it into "1:a;2:MsgHost;3:c;", with the other two entries
        // unchanged.
        const std::optional<ui::FieldMapping> result = ui::qt::EditFieldMapping(
            nullptr, db.configuration, db.databases, monitor, {"", "1:a;2:;3:c;"});

        QCOMPARE(caption, QStringLiteral("Log Field to Database Field Translation"));
        QCOMPARE(headers, (QStringList{"Log Field", "Database Field"}));
        QCOMPARE(before, (QStringList{"Field1=a", "Field2=", "Field3=c"}));
        QCOMPARE(noTable,
                 QStringLiteral("Please select a valid table name before trying to browse fields"));
        QCOMPARE(table, QStringLiteral("SystemLog"));
        QVERIFY(menuClosed);
        QCOMPARE(logField, QStringLiteral("Field2"));
        // The filter was typed as "host", so this also shows that it ignores case and matches
        // inside a name.
        QCOMPARE(chosenField, QStringLiteral("MsgHost"));
        QCOMPARE(after, (QStringList{"Field1=a", "Field2=MsgHost", "Field3=c"}));
        QCOMPARE(editsAfterApply, QStringLiteral("|"));
        QVERIFY(result.has_value());
        QCOMPARE(result->Table, std::string("SystemLog"));
        QCOMPARE(result->Map, std::string("1:a;2:MsgHost;3:c;"));
    }

    void MappingDialogClosedWithoutATableGivesNoResult() {
        ui::test::DialogDatabases db;
        const int monitor = db.AddMonitor(5, 0, "CrvQtLog");
        OnNextModal([](QWidget* dialog) {
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
        QVERIFY(
            !ui::qt::EditFieldMapping(nullptr, db.configuration, db.databases, monitor, {"", ""}));
        // Escape keeps what was stored.
        OnNextModal([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        // A table is stored this time, so the missing result comes from Escape and not from an
        // empty table name as above.
        QVERIFY(!ui::qt::EditFieldMapping(nullptr, db.configuration, db.databases, monitor,
                                          {"Events", "1:x;"}));
    }

    // A database with 10,000 tables: the menu keeps to a list that scrolls, inside the screen,
    // and the filter box finds a name.
    void TenThousandTablesStayUsable() {
        ui::test::DialogDatabases db;
        const int monitor = db.AddMonitor(5, 1, "CrvQtMany");
        int entries = 0;
        int menuHeight = 0;
        int scrollRange = 0;
        int afterFilter = 0;
        QString table;
        OnNextModal([&](QWidget* dialog) {
            QTest::mouseClick(Child<QPushButton>(dialog, "btnDBGetTables"), Qt::LeftButton);
            auto* list = Child<QListWidget>(dialog, "lstDBWork");
            // Counted before anything is typed into the filter box.
            entries = list->count();
            menuHeight = Child<QMenu>(dialog, "popDBWork")->height();
            // A scroll bar's maximum is 0 when everything fits, so a value above 0 shows that the
            // list scrolls.
            scrollRange = list->verticalScrollBar()->maximum();
            // Numbering stops at 9999, so no longer name such as t99990 contains this text and
            // exactly one entry stays visible.
            QTest::keyClicks(Child<QLineEdit>(dialog, "edtDBWorkFilter"), "t9999");
            afterFilter = VisibleEntries(list);
            if (!ClickMenuEntry(dialog, "t9999")) {
                qWarning("t9999 is not in the table menu");
            }
            table = Child<QLineEdit>(dialog, "edtDBTable")->text();
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
        const auto result =
            ui::qt::EditFieldMapping(nullptr, db.configuration, db.databases, monitor, {"", ""});
        QCOMPARE(entries, 10000);
        // Without this check a menu that was never laid out, with height 0, would pass the upper
        // limit below.
        QVERIFY(menuHeight > 0);
        QVERIFY(menuHeight <= 400);
        QVERIFY(scrollRange > 0);
        QCOMPARE(afterFilter, 1);
        QCOMPARE(table, QStringLiteral("t9999"));
        QVERIFY(result.has_value());
        // Nothing was stored and no column was chosen, yet the field is still written: its number,
        // a colon and an empty column name.
        QCOMPARE(result->Map, std::string("1:;"));
    }

    void DatabaseTestShowsFiveSuccessesAndCloseClearsTheStatusLine() {
        ui::test::DialogDatabases db;
        QVERIFY(db.statements.LoadStatements(CORVANE_SHIPPED_DATA).empty());
        QStringList labels;
        QList<int> pictures;
        QString status;
        bool wrapped = false;
        int cleared = 0;
        // Starts at -1 so that a callback that never ran cannot pass for the expected 0.
        int clearedBeforeClose = -1;
        OnNextModal([&](QWidget* dialog) {
            WaitForTheTest(dialog);
            for (int step = 1; step <= 5; ++step) {
                // The temporary QByteArray lives until the end of the full expression, so the
                // pointer from constData() stays valid throughout the call to Child.
                labels << Child<QLabel>(dialog,
                                        QStringLiteral("lblStep%1").arg(step).toUtf8().constData())
                              ->text();
                pictures << Child<QLabel>(dialog,
                                          QStringLiteral("Image%1").arg(step).toUtf8().constData())
                                ->property("picture")
                                .toInt();
            }
            status = Child<QLabel>(dialog, "lblStatus")->text();
            wrapped = Child<QLabel>(dialog, "lblStatus")->wordWrap();
            // Taken after the test has ended but before Close is clicked, to show that the end of
            // the test alone does not call the clearing function.
            clearedBeforeClose = cleared;
            QTest::mouseClick(Child<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
        });
        ui::qt::RunDatabaseTest(nullptr, db.databases, 3, {"CrvQtLog", "", ""}, [&] { ++cleared; });
        QCOMPARE(labels, (QStringList{"Connect to Database", "Delete any Existing Records",
                                      "Insert TEST Record", "Delete New TEST Record",
                                      "Disconnect from Database"}));
        QCOMPARE(pictures, (QList<int>{1, 1, 1, 1, 1}));
        QCOMPARE(status, QStringLiteral("Disconnected."));
        QVERIFY(wrapped);
        QCOMPARE(clearedBeforeClose, 0);
        QCOMPARE(cleared, 1);
    }

    void DatabaseTestShowsAFailedConnectOnTheFirstStep() {
        ui::test::DialogDatabases db;
        QVERIFY(db.statements.LoadStatements(CORVANE_SHIPPED_DATA).empty());
        QList<int> pictures;
        QString status;
        int cleared = 0;
        OnNextModal([&](QWidget* dialog) {
            WaitForTheTest(dialog);
            for (int step = 1; step <= 5; ++step) {
                // toInt() also gives 0 when the property is missing, so a 0 read here does not
                // prove that the property was set.
                pictures << Child<QLabel>(dialog,
                                          QStringLiteral("Image%1").arg(step).toUtf8().constData())
                                ->property("picture")
                                .toInt();
            }
            status = Child<QLabel>(dialog, "lblStatus")->text();
            // This dialog is left with Escape where the test above clicks Close; the clearing
            // function has to run exactly once either way.
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        // No data source of this name is registered in initTestCase(), so the connect fails. The
        // test still has to end and enable Close, or WaitForTheTest would run into its time limit.
        ui::qt::RunDatabaseTest(nullptr, db.databases, 3, {"CrvQtNowhere", "", ""},
                                [&] { ++cleared; });
        // The failed step shows 2 and the steps after it stay at 0, where a completed step shows
        // 1.
        QCOMPARE(pictures, (QList<int>{2, 0, 0, 0, 0}));
        // Only the beginning is compared; the text after the bracket is left open.
        QVERIFY2(status.startsWith("DBConnect Error ["), qPrintable(status));
        QCOMPARE(cleared, 1);
    }

  private:
    // A member, so that the directory lasts as long as the test object: the data sources
    // registered in initTestCase() refer to files in it by path.
    corvane::test::TempDir m_dir;
};

// With the widgets module in use this macro creates a QApplication, which the dialogs need. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(DatabaseDialogsTest)
#include "tst_dbdialogs.moc"
