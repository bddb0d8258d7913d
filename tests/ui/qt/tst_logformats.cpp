// The log formats editor driven through its widgets, over a real main window model and runtime
// (data in a temporary directory, monitor threads running), opened from the main window's menu.
#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>

#include "DesktopFixture.h"
#include "QtTestSupport.h"
#include "core/Records.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/TestSupport.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/LogFormatsDialog.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"

using namespace corvane;
using namespace std::chrono_literals;
using corvane::ui::qt::TfrmLogFormats;
using corvane::ui::qt::test::Child;
using corvane::ui::qt::test::Click;
using corvane::ui::qt::test::FakeTraySystem;
using corvane::ui::qt::test::AnswerMessageBox;
using corvane::ui::qt::test::OnNextModal;
using corvane::ui::qt::test::TestDesktop;
using corvane::ui::qt::test::Type;

namespace {

// A desktop whose monitor threads look for work often.
struct Desktop : TestDesktop {
    // Options() is static because it runs to build the base class argument, before there is a
    // Desktop object to call it on.
    Desktop() : TestDesktop(Options()) {}
    static runtime::RuntimeOptions Options() {
        runtime::RuntimeOptions options{"", 0, "formats-test"};
        options.MonitorTimings = {50ms, 50ms, 50ms};
        return options;
    }
};

// Clicks the middle of a top-level row. visualItemRect() gives viewport coordinates, so the click
// goes to the viewport and not to the list itself. The row has to be scrolled into view, or the
// point falls outside. A failed QVERIFY here leaves this helper only; the calling test runs on
// with the failure recorded.
void ClickRow(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    QVERIFY(item != nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// Picks a field type by keyboard, as a user would: Home goes to the first entry, then Down is
// pressed once for each step, so type 2 means Home, Down, Down. The core field type constants are
// passed in directly, so their values must match the order of the entries in the combo box; the
// last check catches a mismatch.
void ChooseType(QWidget* dialog, int type) {
    auto* box = Child<QComboBox>(dialog, "cmbFieldType");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < type; ++i) {
        QTest::keyClick(box, Qt::Key_Down);
    }
    QCOMPARE(box->currentIndex(), type);
}

// Collects one column from top to bottom, so that comparing it with a list checks the number of
// rows, their order and their texts at once.
QStringList Column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts << list->topLevelItem(i)->text(column);
    }
    return texts;
}

// Validation messages appear here. The tests read an empty text after an apply as the sign that
// the input was accepted.
QString StatusText(QWidget* dialog) {
    return Child<QStatusBar>(dialog, "StatusBar")->currentMessage();
}

// A format "web" with the fields given as (type, size, character) and the format loaded.
void MakeFormat(QWidget* dialog, const std::vector<std::tuple<int, QString, QString>>& fields) {
    // The format has to exist before fields can be added to it, so it is applied first and its row
    // is clicked afterwards to load it. Row 0 and number "0" hold only if the format list was
    // empty, so call this once for each fresh Desktop.
    Type(dialog, "edtFormatName", QStringLiteral("web"));
    Type(dialog, "edtFormatDesc", QStringLiteral("web server lines"));
    Click(dialog, "btnApplyFormat");
    QCOMPARE(StatusText(dialog), QString());
    ClickRow(Child<QTreeWidget>(dialog, "vtLogFormats"), 0);
    QCOMPARE(Child<QLineEdit>(dialog, "edtFormatNum")->text(), QStringLiteral("0"));
    for (const auto& [type, size, character] : fields) {
        // The type comes first because it decides which of the edit boxes are shown. A size or
        // character given as empty is not typed at all, which leaves its box as it was.
        ChooseType(dialog, type);
        if (!size.isEmpty()) {
            Type(dialog, "edtFieldSize", size);
        }
        if (!character.isEmpty()) {
            Type(dialog, "edtCharacter", character);
        }
        Click(dialog, "btnApplyField");
        // Checked after each field, so that a refused one is noticed before the next is typed over
        // it.
        QCOMPARE(StatusText(dialog), QString());
    }
}

// Every line of the files in dir, in name order.
QStringList LinesIn(const std::string& dir) {
    // A folder that does not exist gives an empty list, so a test can poll this before any output
    // has been written.
    QStringList lines;
    const QDir folder(QString::fromStdString(dir));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            // Lines end in CR LF. Skipping empty parts drops the piece after the last line end:
            // "def|abc\r\n" gives one entry, not two.
            lines << QString::fromUtf8(file.readAll())
                         .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        }
    }
    return lines;
}

}  // namespace

// QtTest runs each private slot as a test of its own. They share no members: each one builds its
// own Desktop, so formats and files made in one are not seen by the next.
class LogFormatsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // QtTest calls init() by its name before each test function, so the warning check is in force
    // for all of them.
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    // Follows one dialog through two showings from the menu. The dialog is modal, so the handler
    // that drives it must be registered before trigger(), which comes back once the dialog has
    // been closed.
    void MadeOnFirstUseKeptAndClosedByCloseOnly() {
        Desktop d;
        QAction* entry = Child<QMenu>(d.form.get(), "mnuConfig")
                             ->findChild<QAction*>(QStringLiteral("mnuConfigFormats"));
        QVERIFY(entry != nullptr && entry->isEnabled());
        QVERIFY(d.form->LogFormatsDialog() == nullptr);
        const std::string sample = d.dir.File("sample.log");
        test::WriteFile(sample, "# comment\nfirst line\n");

        // A failed check inside the handler returns from the handler alone. The flag is set after
        // the last check, so it stays false if one of them failed or if no dialog came up.
        bool checked = false;
        OnNextModal(
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<TfrmLogFormats*>(modal);
                QVERIFY(dialog != nullptr);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Log Formats Configuration"));
                QCOMPARE(dialog->size(), QSize(568, 459));
                // Without a close button in the title bar the user leaves through btnClose, the
                // way out that writes the files.
                QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
                auto* fields = Child<QTreeWidget>(dialog, "vtLogFields");
                QCOMPARE(fields->headerItem()->text(3), QStringLiteral("Sample"));
                QCOMPARE(fields->columnCount(), 4);
                QCOMPARE(Child<QTreeWidget>(dialog, "vtLogFormats")->headerItem()->text(0),
                         QStringLiteral("#"));
                auto* types = Child<QComboBox>(dialog, "cmbFieldType");
                QCOMPARE(types->count(), 3);
                QCOMPARE(types->itemText(2), QStringLiteral("Rest of Line"));
                QVERIFY(Child<QLineEdit>(dialog, "edtFormatNum")->isReadOnly());
                QCOMPARE(Child<QLineEdit>(dialog, "edtFormatName")->maxLength(), 30);
                QCOMPARE(Child<QLineEdit>(dialog, "edtFormatComment")->maxLength(), 250);
                QCOMPARE(Child<QPushButton>(dialog, "btnBrowse")->text(), QStringLiteral("..."));

                Type(dialog, "edtLogFile", QString::fromStdString(sample));
                // No comment text has been entered here, so the line starting with "#" counts as
                // an ordinary first line. FieldsAreEditedThroughTheWidgets enters "#" and gets the
                // line after it.
                QCOMPARE(Child<QLineEdit>(dialog, "edtLineSample")->text(),
                         QStringLiteral("# comment"));
                // Escape would close it without writing the files: it stays.
                QTest::keyClick(dialog, Qt::Key_Escape);
                QVERIFY(dialog->isVisible());
                checked = true;
                Click(dialog, "btnClose");
            },
            "corvane::ui::qt::TfrmLogFormats");
        entry->trigger();
        QVERIFY(checked);
        // Closing hides the dialog and does not destroy it, so the form still hands out the
        // pointer.
        QVERIFY(d.form->LogFormatsDialog() != nullptr);
        QVERIFY(!d.form->LogFormatsDialog()->isVisible());
        // Both files are written on close even though no format or field was entered.
        QVERIFY(QFile::exists(QString::fromStdString(d.dir.File("FORMATS.DAT"))));
        QVERIFY(QFile::exists(QString::fromStdString(d.dir.File("FIELDS.DAT"))));

        // The second showing is the same dialog in the state it was left.
        TfrmLogFormats* first = d.form->LogFormatsDialog();
        checked = false;
        OnNextModal(
            [&](QWidget* modal) {
                // QCOMPARE needs both sides to have the same type, hence the cast to the base
                // class.
                QCOMPARE(modal, static_cast<QWidget*>(first));
                QCOMPARE(Child<QLineEdit>(modal, "edtLogFile")->text(),
                         QString::fromStdString(sample));
                QCOMPARE(Child<QLineEdit>(modal, "edtLineSample")->text(),
                         QStringLiteral("# comment"));
                checked = true;
                Click(modal, "btnClose");
            },
            "corvane::ui::qt::TfrmLogFormats");
        entry->trigger();
        QVERIFY(checked);
        QCOMPARE(d.form->LogFormatsDialog(), first);
    }

    // The counterpart of closing with btnClose: CloseOpenDialogs() takes the dialog down from
    // outside, and FORMATS.DAT must not appear.
    void TheServiceStopClosesItWithoutSaving() {
        Desktop d;
        bool closed = false;
        OnNextModal(
            [&](QWidget* modal) {
                // The closer closes the dialog only while it is the active window.
                QVERIFY(QTest::qWaitFor([&] { return modal->isActiveWindow(); }, 5000));
                d.model->CloseOpenDialogs();
                closed = !modal->isVisible();
                // If the dialog is still open it is closed by hand. Otherwise
                // OpenLogFormatsEditor() would not return, and the test would hang instead of
                // failing at the check of closed.
                if (!closed) {
                    static_cast<TfrmLogFormats*>(modal)->CloseWithoutSaving();
                }
            },
            "corvane::ui::qt::TfrmLogFormats");
        d.form->OpenLogFormatsEditor();
        QVERIFY(closed);
        QVERIFY(!QFile::exists(QString::fromStdString(d.dir.File("FORMATS.DAT"))));
    }

    // Adds, changes and deletes fields and follows the sample column, which shows how the current
    // fields cut the sample line.
    void FieldsAreEditedThroughTheWidgets() {
        Desktop d;
        // Shown with show() and not run as a modal dialog, so the test can drive it line by line.
        // It has the form as parent but lives on the stack: being declared after the Desktop, it
        // is destroyed first and leaves its parent before the form could delete it.
        TfrmLogFormats dialog(d.model->Configuration(), d.model->LogLinePreviews(), d.form.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const std::string sample = d.dir.File("access.log");
        test::WriteFile(sample, "# a comment\n  10.0.0.1 - |disk full on c| 42 7\n");

        // With "#" set as comment text, the first line of the file is passed over and the second
        // becomes the sample, its leading blanks included.
        Type(&dialog, "edtFormatComment", QStringLiteral("#"));
        Type(&dialog, "edtLogFile", QString::fromStdString(sample));
        QCOMPARE(Child<QLineEdit>(&dialog, "edtLineSample")->text(),
                 QStringLiteral("  10.0.0.1 - |disk full on c| 42 7"));
        MakeFormat(&dialog, {{core::FieldFindCharacter, {}, QStringLiteral(" ")},
                             {core::FieldFindCharacter, {}, QStringLiteral(" ")}});
        auto* fields = Child<QTreeWidget>(&dialog, "vtLogFields");
        QCOMPARE(Column(fields, 0), (QStringList{"0", "1"}));
        // The character is listed in quotes, which makes a space visible.
        QCOMPARE(Column(fields, 2), (QStringList{"\" \"", "\" \""}));
        QCOMPARE(Column(fields, 3), (QStringList{"10.0.0.1", "-"}));
        QCOMPARE(fields->topLevelItem(0)->textAlignment(3), int(Qt::AlignCenter));

        // "Rest of Line" keeps only the grouping character.
        ChooseType(&dialog, core::FieldRestOfLine);
        QVERIFY(!Child<QWidget>(&dialog, "pnlDefSize")->isVisible());
        QVERIFY(Child<QLineEdit>(&dialog, "edtGroupChar")->isVisible());
        QVERIFY(!Child<QLineEdit>(&dialog, "edtCharacter")->isVisible());
        ChooseType(&dialog, core::FieldFindCharacter);
        QVERIFY(Child<QLineEdit>(&dialog, "edtCharacter")->isVisible());
        Type(&dialog, "edtCharacter", QStringLiteral(" "));
        // The label shows the code of the typed character; a space is 32.
        QCOMPARE(Child<QLabel>(&dialog, "lblOrd")->text(), QStringLiteral("32"));
        // With "|" as grouping character, the spaces between the bars do not end the field. It
        // yields "disk full on c" without the bars, and the field after it gets the remaining "42
        // 7".
        Type(&dialog, "edtGroupChar", QStringLiteral("|"));
        Click(&dialog, "btnApplyField");
        ChooseType(&dialog, core::FieldRestOfLine);
        Click(&dialog, "btnApplyField");
        QCOMPARE(Column(fields, 3), (QStringList{"10.0.0.1", "-", "disk full on c", "42 7"}));

        // Only digits go into the size; Backspace does nothing, Delete removes.
        ChooseType(&dialog, core::FieldFixedSize);
        auto* size = Child<QLineEdit>(&dialog, "edtFieldSize");
        QTest::keyClicks(size, QStringLiteral("1a2-"));
        QCOMPARE(size->text(), QStringLiteral("12"));
        QTest::keyClick(size, Qt::Key_Backspace);
        QCOMPARE(size->text(), QStringLiteral("12"));
        // Delete removes the character to the right of the cursor, so the cursor first goes to the
        // front: "12" becomes "2".
        QTest::keyClick(size, Qt::Key_Home);
        QTest::keyClick(size, Qt::Key_Delete);
        QCOMPARE(size->text(), QStringLiteral("2"));
        Click(&dialog, "btnClearField");
        QCOMPARE(size->text(), QString());

        // Deleting the second field asks, and the sample column follows.
        ClickRow(fields, 1);
        QString asked;
        // The answer is set up before the click, because the question is modal and holds up the
        // click until it is answered.
        AnswerMessageBox(QMessageBox::Yes, &asked);
        Click(&dialog, "btnDeleteField");
        QCOMPARE(asked, QStringLiteral("Are you Sure you wish to delete this Field?"));
        // The remaining fields keep their numbers, so a gap is left at 1. Field 2 now follows
        // field 0 and cuts "-" at the next space, which leaves the text from the first bar onwards
        // to field 3.
        QCOMPARE(Column(fields, 0), (QStringList{"0", "2", "3"}));
        QCOMPARE(Column(fields, 3), (QStringList{"10.0.0.1", "-", "|disk full on c| 42 7"}));

        // A validation text goes to the status bar.
        Click(&dialog, "btnClearFormat");
        Click(&dialog, "btnApplyFormat");
        QCOMPARE(StatusText(&dialog), QStringLiteral("Please enter a Format Name"));
    }

    void BrowsePicksTheSampleFile() {
        Desktop d;
        TfrmLogFormats dialog(d.model->Configuration(), d.model->LogLinePreviews(), d.form.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const std::string sample = d.dir.File("picked.log");
        test::WriteFile(sample, "picked line\n");
        QStringList filters;
        OnNextModal(
            [&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                QVERIFY(files != nullptr);
                filters = files->nameFilters();
                files->selectFile(QString::fromStdString(sample));
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog*>(files)->accept();
            },
            "QFileDialog");
        Click(&dialog, "btnBrowse");
        QCOMPARE(filters,
                 (QStringList{"Log Files (*.log)", "Text Files (*.txt)", "All Files (*.*)"}));
        QCOMPARE(Child<QLineEdit>(&dialog, "edtLogFile")->text(), QString::fromStdString(sample));
        QCOMPARE(Child<QLineEdit>(&dialog, "edtLineSample")->text(), QStringLiteral("picked line"));

        // A FIFO is refused at once, and the status bar says why.
        const std::string fifo = d.dir.File("pipe.log");
        // Nothing writes to this pipe, so an ordinary blocking open for reading would wait
        // forever. The file type has to be checked before that.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        Type(&dialog, "edtLogFile", QString::fromStdString(fifo));
        QVERIFY(StatusText(&dialog).contains(QStringLiteral("is not a regular file")));
        // A refused file leaves the earlier sample line in place.
        QCOMPARE(Child<QLineEdit>(&dialog, "edtLineSample")->text(), QStringLiteral("picked line"));
    }

    // Shows that a monitor which is already running picks up a changed field for its next line,
    // with no restart and without the monitor being added again.
    void AnAppliedFieldChangesHowARunningMonitorCutsItsNextLine() {
        Desktop d;
        d.model->Start();
        TfrmLogFormats dialog(d.model->Configuration(), d.model->LogLinePreviews(), d.form.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        MakeFormat(&dialog, {{core::FieldFindCharacter, {}, QStringLiteral(" ")},
                             {core::FieldRestOfLine, {}, {}}});

        const std::string watched = d.dir.File("watch");
        // Only the watched folder is created here. The output folder is left to the monitor, and
        // until it exists LinesIn() returns an empty list.
        const std::string out = d.dir.File("out");
        std::filesystem::create_directory(watched);
        core::TMonitorRecord monitor = core::TMonitorRecord::New();
        monitor.Active = true;
        monitor.MonitorDir.Set(watched + "/");
        monitor.MatchFiles.Set("*.log");
        monitor.SendTo = core::SendToFile;
        // The number of the format made above, which MakeFormat() checked to be "0".
        monitor.FormatNumber = 0;
        monitor.LogFileDir.Set(out + "/");
        // Placeholders count from 1, while the dialog numbers fields from 0. "abc def" is cut into
        // "abc" and "def", so the output is "def|abc".
        monitor.DestFormat.Set("%Field2%|%Field1%");
        QVERIFY(d.model->Configuration().Add(monitor));

        test::WriteFile(watched + "/first.log", "abc def\n");
        QTRY_COMPARE_WITH_TIMEOUT(LinesIn(out), (QStringList{"def|abc"}), 20000);

        // The first field becomes "Fixed Size" 1: the next line is cut by it.
        ClickRow(Child<QTreeWidget>(&dialog, "vtLogFields"), 0);
        ChooseType(&dialog, core::FieldFixedSize);
        Type(&dialog, "edtFieldSize", QStringLiteral("1"));
        Click(&dialog, "btnApplyField");
        QCOMPARE(StatusText(&dialog), QString());
        test::WriteFile(watched + "/second.log", "abc def\n");
        // Size 1 takes "a" and leaves "bc def" for the second field, giving "bc def|a". The line
        // from the first file stays as it was cut before the change.
        QTRY_COMPARE_WITH_TIMEOUT(LinesIn(out), (QStringList{"def|abc", "bc def|a"}), 20000);
    }
};

// Supplies main() with an application object. The class is defined in this .cpp file, so the
// generated moc code has to be included after it.
QTEST_MAIN(LogFormatsTest)
#include "tst_logformats.moc"
