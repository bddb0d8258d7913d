// The logger window form over a real window model: rows from another thread, trimming, the
// context menu, find, CSV export, the close rules and the tray icon.
#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <thread>

#include "QtTestSupport.h"
#include "support/TestSupport.h"
#include "syslog/SyslogMessage.h"
#include "ui/qt/LogTableModel.h"
#include "ui/qt/LogWindowForm.h"
#include "ui/qt/QtUserInteraction.h"
#include "windows/LogWindow.h"

using namespace corvane;
using corvane::ui::qt::test::FakeTraySystem;
using corvane::ui::qt::test::AnswerMessageBox;
using corvane::ui::qt::test::OnNextModal;

namespace {

// A message with fixed peer, host and time, so the tests can compare exact cell and CSV texts. A
// priority is facility * 8 + severity: the default 13 is 1 * 8 + 5, shown as UserLevel and Notice.
syslog::TIdSysLogMessage Message(const std::string& text, int pri = 13) {
    syslog::TIdSysLogMessage message;
    message.SetPri(pri);
    message.SetPeer("10.0.0.7");
    message.SetHostname("router1");
    message.SetTimeStamp({2024, 3, 5, 14, 7, 9, 0});
    message.Msg.Text = text;
    return message;
}

// A window model with its form, as the desktop shell makes them.
struct Fixture {
    // The number 101 is also the key under which the tests look up the window's icon in the fake
    // tray.
    explicit Fixture(const std::string& caption = "Logger [Filter - Routers]",
                     bool autoScroll = true)
        : window(caption, 101, autoScroll) {
        auto view = std::make_unique<ui::qt::LogWindowFormView>(window, interaction, tray, tasks,
                                                                escapedErrors);
        // The form pointer is taken before the move, because view is empty once the window model
        // owns the view.
        form = view->Form();
        window.AttachView(std::move(view));
    }
    // Reads the display text from the form's table model, so it works for rows that are scrolled
    // out of sight.
    QString Cell(int row, int column) const {
        return form->Model()->index(row, column).data().toString();
    }
    // Adds rows from a second thread and waits for it to end. On return the rows are in the window
    // model, but the form's table model may still have to catch up, so callers wait with
    // QTRY_COMPARE.
    void AddFromThread(int count) {
        std::thread receiver([this, count] {
            for (int i = 0; i < count; ++i) {
                window.AddMessage(Message(test::Numbered("m", i)));
            }
        });
        receiver.join();
    }

    // The order of these members matters. The view is built with references to tray, interaction,
    // tasks and escapedErrors and belongs to window. Declared before window, they are constructed
    // earlier and destroyed later than the view that uses them.
    FakeTraySystem tray;
    ui::qt::QtUserInteraction interaction;
    ui::qt::MainThreadTasks tasks;
    // No error may escape the window's slots in these tests.
    ui::qt::ErrorReport escapedErrors = [](const std::string& text) {
        QFAIL(("escaped error: " + text).c_str());
    };
    windows::LogWindowModel window;
    // Borrowed from the view that window owns; the fixture does not delete it.
    ui::qt::TfrmLogWindow* form = nullptr;
};

// Returns the texts in menu order, with the "&" that marks the keyboard mnemonic left in.
QStringList Captions(const QMenu* menu) {
    QStringList captions;
    for (const QAction* action : menu->actions()) {
        captions << action->text();
    }
    return captions;
}

// Looks an action up by object name, so a changed caption does not matter. The result is null if
// the menu has no action of that name.
QAction* MenuAction(const QMenu* menu, const char* name) {
    return menu->findChild<QAction*>(QString::fromUtf8(name));
}

// Answers the input box with the text (or cancels with an empty one).
void AnswerInputBox(const QString& text) {
    // The handler runs after this function has returned, so the text is captured by value. Call
    // this before the step that opens the box, since that step blocks until the box is closed.
    OnNextModal([text](QWidget* modal) {
        auto* box = qobject_cast<QInputDialog*>(modal);
        QVERIFY(box != nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("Search"));
        QCOMPARE(box->labelText(), QStringLiteral("Please enter text to search for"));
        if (text.isEmpty()) {
            box->reject();
        } else {
            box->setTextValue(text);
            box->accept();
        }
    });
}

void AnswerSaveDialog(const QString& path) {
    // Like AnswerInputBox(), this has to be called before the save is triggered, and the path is
    // copied into the handler for the same reason.
    OnNextModal(
        [path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog->windowTitle() != QStringLiteral("Save CSV List")) {
                // init() makes unexpected warnings fail the test, so a wrong title is reported
                // through this warning.
                qWarning("unexpected save dialog title");
            }
            // An absolute name as typed: the dialog takes it whatever folder it shows.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog makes it protected
        },
        "QFileDialog");
}

}  // namespace

// Each test makes its own Fixture and so starts with an empty window and an empty fake tray. Rows
// go in through the window model, and the checks read them back through the form.
class LogWindowFormTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    // The row that takes the window above 1000 makes it drop its 50 oldest. After m0 to m1000 that
    // leaves 1001 - 50 = 951 rows, from m50 to m1000.
    void RowsFromAnotherThreadLeave951After1001() {
        Fixture f;
        // The tester watches the model's insert and remove signals and turns any inconsistency
        // into a test failure.
        QAbstractItemModelTester tester(f.form->Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.form->show();
        f.AddFromThread(1001);
        QTRY_COMPARE(f.form->Model()->rowCount(), 951);
        QCOMPARE(f.Cell(0, 2), QStringLiteral("m50"));
        QCOMPARE(f.Cell(950, 2), QStringLiteral("m1000"));
        // Panel 1 of the status bar shows the number of rows.
        QCOMPARE(f.form->PanelText(1), QStringLiteral("951"));
    }

    // Row 1001 trims the window to 951, and row 1051 does so again. The remaining 49 rows bring it
    // back to 1000, so 100 rows are gone in total and r100 is the first one left.
    void RowsAddedOneByOneTrimWithoutGhostRows() {
        Fixture f;
        QAbstractItemModelTester tester(f.form->Model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.form->show();
        // Each add is seen by the model on its own or with others: every trim and insert must
        // reach the view in order, whatever the batching.
        for (int i = 0; i < 1100; ++i) {
            f.window.AddMessage(Message(test::Numbered("r", i)));
            // Events are handled at i = 0, 97 and so on up to 970 and 1067. The two trims happen
            // at i = 1000 and 1050, so both fall between two rounds of events and reach the model
            // together.
            if (i % 97 == 0) {
                QCoreApplication::processEvents();
            }
        }
        QTRY_COMPARE(f.form->Model()->rowCount(), 1000);
        QCOMPARE(f.Cell(0, 2), QStringLiteral("r100"));
        QCOMPARE(f.Cell(999, 2), QStringLiteral("r1099"));
        // Clearing, then new rows before the model hears of it: the old rows all go.
        f.window.ClearRows();
        f.window.AddMessage(Message("after clear"));
        QTRY_COMPARE(f.form->Model()->rowCount(), 1);
        QCOMPARE(f.Cell(0, 2), QStringLiteral("after clear"));
    }

    void GridShowsSevenColumnsAtTheSavedWidthsAndRowsWhole() {
        Fixture f;
        windows::TLoggerGeometry geometry;
        // The widths add up to 770, more than the window width of 640, so the check below also
        // shows that columns are not squeezed to fit.
        geometry.ColumnWidths = {130, 90, 250, 110, 70, 75, 45};
        geometry.Left = 40;
        geometry.Top = 30;
        geometry.Width = 640;
        geometry.Height = 300;
        f.window.SetGeometry(geometry);
        QTableView* grid = f.form->Grid();
        QCOMPARE(grid->model()->columnCount(), 7);
        const QStringList titles = {"TimeStamp", "Peer",     "Message", "Hostname",
                                    "Severity",  "Facility", "Priority"};
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            QCOMPARE(grid->columnWidth(c), geometry.ColumnWidths[static_cast<std::size_t>(c)]);
        }
        QCOMPARE(f.form->size(), QSize(640, 300));
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
        // A column the user widens is what the program end saves.
        grid->horizontalHeader()->resizeSection(2, 321);
        QCOMPARE(f.window.Geometry().ColumnWidths[2], 321);
    }

    // Covers how raw message bytes become cell text, and how a priority is split into severity and
    // facility.
    void CellsShowTheRowAndTextFromOutsideVisibly() {
        Fixture f;
        // Control characters are spelled out: the tab as \t, the escape byte as \x1b. A lone E9
        // byte is not valid UTF-8 and is shown as é, while the C3 A9 of the next message is valid
        // and gives the same letter. Priority 131 is 16 * 8 + 3, hence LocalUse0 and Error.
        f.window.AddMessage(Message("tab\there \x1b[31m caf\xe9", 131));
        f.window.AddMessage(Message("caf\xc3\xa9 ok"));
        // Brings the table model up to date directly, so the cells can be read without running the
        // event loop.
        f.form->Model()->Sync();
        QCOMPARE(f.Cell(0, 1), QStringLiteral("10.0.0.7"));
        QCOMPARE(f.Cell(0, 2), QString::fromUtf8("tab\\there \\x1b[31m caf\xc3\xa9"));
        QCOMPARE(f.Cell(1, 2), QString::fromUtf8("caf\xc3\xa9 ok"));
        QCOMPARE(f.Cell(0, 3), QStringLiteral("router1"));
        QCOMPARE(f.Cell(0, 4), QStringLiteral("Error"));
        QCOMPARE(f.Cell(0, 5), QStringLiteral("LocalUse0"));
        QCOMPARE(f.Cell(0, 6), QStringLiteral("131"));
        QVERIFY(f.Cell(0, 0).contains(QStringLiteral("14:07:09")));
    }

    void ContextMenuHasItsEntriesInOrderAndIsTheTrayMenu() {
        Fixture f;
        const QStringList expected = {
            "Show/&Hide Logger Window", "&Find...",         "F&ind Again",  "C&lear Window",
            "&Save to LogFile",         "Auto-Log to file", "&Auto-scroll", "&Close Log Window"};
        QCOMPARE(Captions(f.form->ContextMenu()), expected);
        QVERIFY(!MenuAction(f.form->ContextMenu(), "mnuAutoLog")->isEnabled());
        QAction* autoScroll = MenuAction(f.form->ContextMenu(), "mnuAutoScroll");
        QVERIFY(autoScroll->isChecked());
        // Triggering the entry must change both the window's setting and the check mark.
        autoScroll->trigger();
        QVERIFY(!f.window.AutoScroll());
        QVERIFY(!autoScroll->isChecked());

        f.form->show();
        f.form->close();  // to the tray
        auto* icon = f.tray.Icon(101);
        QVERIFY(icon != nullptr);
        // The same menu object serves both places, so an entry changed in one is changed in the
        // other.
        QCOMPARE(icon->Menu(), f.form->ContextMenu());
    }

    void RightClickSelectsTheRowUnderThePointer() {
        Fixture f;
        f.form->show();
        for (int i = 0; i < 5; ++i) {
            f.window.AddMessage(Message(test::Numbered("row", i)));
        }
        f.form->Model()->Sync();
        QTableView* grid = f.form->Grid();
        // visualRect() gives viewport coordinates, which is also what the context menu signal of a
        // scroll area carries.
        const QRect third = grid->visualRect(f.form->Model()->index(2, 2));
        // The menu opens after the selection; close it at once.
        QTimer::singleShot(50, f.form->ContextMenu(), &QMenu::close);
        Q_EMIT grid->customContextMenuRequested(third.center());
        // Sequence numbers count messages from 0. Nothing has been trimmed here, so the third row
        // has number 2.
        QCOMPARE(f.window.SelectedSequence(), std::optional<std::uint64_t>(2));
    }

    // The search ignores case and goes downwards. "ERROR" matches rows 1, 2 and 4; "alpha" and
    // "beta" are passed over. The step after row 4 finds nothing and reports the end.
    void FindAndFindAgainWalkTheMessageColumn() {
        Fixture f;
        f.form->show();
        for (const char* text :
             {"alpha", "an error here", "ERROR in host column? no", "beta", "Error again"}) {
            f.window.AddMessage(Message(text));
        }
        f.form->Model()->Sync();
        QTableView* grid = f.form->Grid();
        // The shortcuts are sent to the grid as key presses, so it is given the focus first.
        grid->setFocus();

        AnswerInputBox(QStringLiteral("ERROR"));
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
        // The search text is kept in lower case, however it was typed.
        QCOMPARE(f.window.SearchText(), std::string("error"));
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 1);
        QTest::keyClick(grid, Qt::Key_F3);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 2);
        QTest::keyClick(grid, Qt::Key_F3);
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 4);
        QCOMPARE(f.form->PanelText(0), QString());
        QTest::keyClick(grid, Qt::Key_F3);
        QCOMPARE(f.form->PanelText(0), QStringLiteral("End of Search"));

        // F3 with no row selected asks, as Find does; Cancel leaves the search text empty.
        grid->clearSelection();
        AnswerInputBox(QString());
        QTest::keyClick(grid, Qt::Key_F3);
        QCOMPARE(f.window.SearchText(), std::string());
    }

    void SaveToLogFileWritesCsvAndAsksBeforeErasing() {
        Fixture f;
        test::TempDir dir;
        const std::string path = dir.File("rows.csv");
        f.window.AddMessage(Message("say \"hi\", twice"));
        f.window.AddMessage(Message("second"));
        QAction* save = MenuAction(f.form->ContextMenu(), "mnuSave");

        AnswerSaveDialog(QString::fromStdString(path));
        save->trigger();
        // Each value stands in quotes, a quote inside a value is doubled, and a comma inside stays
        // as it is. Each row ends in CR LF, and there is no header row.
        const std::string expected =
            "\"05 Mar 2024 14:07:09\",\"10.0.0.7\",\"say \"\"hi\"\", "
            "twice\",\"router1\",\"Notice\","
            "\"UserLevel\",\"13\"\r\n"
            "\"05 Mar 2024 14:07:09\",\"10.0.0.7\",\"second\",\"router1\",\"Notice\","
            "\"UserLevel\",\"13\"\r\n";
        QCOMPARE(test::ReadFile(path), expected);
        QCOMPARE(f.form->PanelText(0), QStringLiteral("** File Saved **"));

        // The file exists: No keeps it as it is.
        f.window.ClearRows();
        f.window.SetStatusText("");
        AnswerSaveDialog(QString::fromStdString(path));
        QString asked;
        // Two dialogs follow each other here, first the file dialog and then the question, so both
        // answers are set up before the save is triggered.
        AnswerMessageBox(QMessageBox::No, &asked);
        save->trigger();
        QCOMPARE(asked, QString::fromStdString("Erase " + path + "?"));
        QCOMPARE(test::ReadFile(path), expected);
        QCOMPARE(f.form->PanelText(0), QString());

        // Yes: the empty window is written as an empty file.
        AnswerSaveDialog(QString::fromStdString(path));
        asked.clear();
        AnswerMessageBox(QMessageBox::Yes, &asked);
        save->trigger();
        QCOMPARE(asked, QString::fromStdString("Erase " + path + "?"));
        QCOMPARE(test::ReadFile(path), std::string());
        QCOMPARE(f.form->PanelText(0), QStringLiteral("** File Saved **"));
    }

    void RootWindowRefusesCloseLogWindow() {
        // Only the caption differs from the default fixture, so it is what makes this the root
        // window.
        Fixture f("Logger [Root]");
        f.form->show();
        MenuAction(f.form->ContextMenu(), "mnuCloseLogWindow")->trigger();
        QCOMPARE(f.form->PanelText(0), QStringLiteral("You cannot close the Root Logger Window"));
        QVERIFY(f.form->isVisible());
        QVERIFY(f.tray.Icon(101) == nullptr);
    }

    // Closing moves the window to the tray, and a double click on the icon reverses that: the form
    // is shown again and the icon is hidden. The window model's own Visible() has to agree with
    // the form.
    void CloseButtonHidesToTrayAndDoubleClickBringsItBack() {
        Fixture f;
        f.window.Show();
        QVERIFY(f.form->isVisible());
        f.form->close();
        QVERIFY(!f.form->isVisible());
        auto* icon = f.tray.Icon(101);
        QVERIFY(icon != nullptr && icon->Shown());
        QCOMPARE(icon->Tip(), QStringLiteral("Logger [Filter - Routers]"));
        Q_EMIT icon->DoubleClicked();
        QVERIFY(f.form->isVisible());
        QVERIFY(!icon->Shown());
        QVERIFY(f.window.Visible());
    }

    void WithoutNotificationAreaCloseKeepsTheWindowOpen() {
        Fixture f;
        // With no tray to hide in, a hidden window could not be brought back by an icon, so the
        // close must leave it visible.
        f.tray.available = false;
        f.window.Show();
        f.form->close();
        QVERIFY(f.form->isVisible());
        QVERIFY(f.window.Visible());
        QVERIFY(f.form->isMinimized());  // in the tray's place
    }

    void CloseLogWindowHidesWithoutTrayIcon() {
        Fixture f;
        f.window.Show();
        MenuAction(f.form->ContextMenu(), "mnuCloseLogWindow")->trigger();
        QVERIFY(!f.form->isVisible());
        // Either state will do: no icon was ever made for this window, or one exists but is not
        // shown.
        QVERIFY(f.tray.Icon(101) == nullptr || !f.tray.Icon(101)->Shown());
        // It keeps its rows coming and returns through ShowHide (the Windows menu entry).
        f.window.AddMessage(Message("still here"));
        f.window.ShowHide(0);
        QVERIFY(f.form->isVisible());
        QTRY_COMPARE(f.form->Model()->rowCount(), 1);
        f.form->close();  // once allowed, a close hides without an icon
        QVERIFY(!f.form->isVisible());
        QVERIFY(f.tray.Icon(101) == nullptr || !f.tray.Icon(101)->Shown());
    }

    // 400 rows cannot fit into a window 300 pixels high, so the last one can be in view only if
    // the grid has scrolled down to it.
    void AutoScrollKeepsTheNewestRowInView() {
        Fixture f;
        f.form->resize(500, 300);
        f.window.Show();
        f.AddFromThread(400);
        QTRY_COMPARE(f.form->Model()->rowCount(), 400);
        QTableView* grid = f.form->Grid();
        const QRect last = grid->visualRect(f.form->Model()->index(399, 0));
        // The rectangle of a row scrolled out of view lies outside the viewport and would not
        // intersect it.
        QVERIFY(grid->viewport()->rect().intersects(last));
    }

    void StatusPanelZeroFollowsTheWindowWidth() {
        Fixture f;
        f.window.Show();
        f.form->resize(800, 300);
        auto* panel0 = f.form->findChild<QLabel*>(QStringLiteral("panel0"));
        // The limit is the window width less 100: 800 gives 700, and 420 gives 320. The second
        // resize checks that the limit also shrinks with the window.
        QCOMPARE(panel0->maximumWidth(), 700);
        f.form->resize(420, 300);
        QCOMPARE(panel0->maximumWidth(), 320);
    }
};

QTEST_MAIN(LogWindowFormTest)
#include "tst_logwindow.moc"
