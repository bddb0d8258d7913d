// The monitors editor driven through its widgets on the offscreen platform, over a real runtime
// (records configuration, driver manager, monitor threads), and its entry in the main window.
#include <sys/stat.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "QtTestSupport.h"
#include "core/RecordFiles.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "runtime/TestRuntime.h"
#include "support/ScriptedInteraction.h"
#include "support/TestSupport.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/MonitorOptionsDialog.h"
#include "ui/qt/MonitorsDialog.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"

using namespace corvane;
using namespace std::chrono_literals;
using corvane::ui::qt::test::AnswerMessageBox;
using corvane::ui::qt::test::OnNextModal;

namespace {

// The number ties the format record, its two field records and the stored monitor together. The
// tests also read it back as the text "7:Web", so a new value means changing those comparisons
// too.
constexpr std::int32_t kFormat = 7;

// unixODBC's driver manager lists a few hundred data sources at most, and reads its whole ini
// file again for each name: a site's 10,000 names come from here, the rest from the real one.
class ManySources final : public runtime::DatabaseTools {
  public:
    // Only a reference is kept, so the wrapped tools must still exist whenever one of the
    // forwarding calls below is made.
    explicit ManySources(runtime::DatabaseTools& real) : m_real(real) {}
    std::vector<std::string> DataSources() override {
        std::vector<std::string> names;
        // Starting at 10000 gives every name five digits, Source10000 to Source19999. The filter
        // test counts on that: a four-digit prefix leaves exactly ten names.
        for (int i = 0; i < 10000; ++i) {
            names.push_back(test::Numbered("Source", 10000 + i));
        }
        return names;
    }
    Result<std::vector<std::string>> Tables(const runtime::DatabaseLogin& login) override {
        return m_real.Tables(login);
    }
    Result<std::vector<std::string>> Columns(const runtime::DatabaseLogin& login,
                                             const std::string& table) override {
        return m_real.Columns(login, table);
    }
    Status TryConnection(const runtime::DatabaseLogin& login) override {
        return m_real.TryConnection(login);
    }
    runtime::DatabaseTestReport RunTest(int databaseType, const runtime::DatabaseLogin& login,
                                        const runtime::DatabaseTestProgress& progress) override {
        return m_real.RunTest(databaseType, login, progress);
    }

  private:
    runtime::DatabaseTools& m_real;
};

// A runtime of its own with a log format of two fields, and the editor over it.
struct Editor {
    // With withOwnBoxes the dialog gets no interaction and asks through its own message boxes.
    // Without it, questions go to the scripted interaction, where a test queues answers and reads
    // what was asked. manySources swaps the runtime's data source list for the long one.
    explicit Editor(bool withOwnBoxes = true, bool manySources = false) {
        ::setenv("XDG_DATA_HOME", xdg.Path().c_str(), 1);
        // The monitor timings are a few milliseconds, so the test that waits for real monitor
        // threads doesn't have to sit through long pauses.
        run = std::make_unique<runtime::TestRuntime>(
            runtime::RuntimeOptions{data.Dir(), 0, "monitors-test", false,
                                    monitoring::MonitorTimings{20ms, 10ms, 5ms}},
            runtime::RuntimeServices{clock, eventLog, interaction});
        run->Load();
        core::TLogFormatRecord format = core::TLogFormatRecord::New();
        format.FormatNumber = kFormat;
        format.FormatName.Set("Web");
        // The result is dropped because a constructor has no good way to report it. A failed add
        // would show up later, for example when the format menu is expected to hold exactly one
        // entry.
        static_cast<void>(run->Configuration().Add(format));
        // Field 0 looks for a space and field 1 takes the rest of the line, which needs no
        // character and so gets 0. Two fields are also why the destination format is later
        // expected to hold two placeholders.
        for (int order = 0; order < 2; ++order) {
            core::TLogFieldRecord field = core::TLogFieldRecord::New();
            field.FormatNumber = kFormat;
            field.FieldOrder = order;
            field.FieldType = order == 0 ? core::FieldFindCharacter : core::FieldRestOfLine;
            field.Character = order == 0 ? ' ' : 0;
            static_cast<void>(run->Configuration().Add(field));
        }
        sources = std::make_unique<ManySources>(run->Databases());
        dialog = std::make_unique<ui::qt::TfrmMonitoring>(
            run->Configuration(),
            manySources ? static_cast<runtime::DatabaseTools&>(*sources) : run->Databases(),
            run->MonitorStatistics(), nullptr, ui::qt::ErrorReport{},
            withOwnBoxes ? nullptr : &interaction);
    }
    // The dialog was built over the runtime's configuration, databases and statistics, so it has
    // to go before the runtime does.
    ~Editor() {
        dialog.reset();
        run.reset();
    }
    // Writes a monitor straight into the configuration, past the widgets, and returns the index
    // that Configuration().Monitor() takes. The tests call it before PrepareToShow, so the record
    // is there when the list is filled. The result of Add is dereferenced unchecked: the add must
    // succeed.
    int StoreFileMonitor(bool active) {
        core::TMonitorRecord record = core::TMonitorRecord::New();
        record.Active = active;
        record.MonitorDir.Set(watched.Path());
        record.MatchFiles.Set("*.log");
        record.SendTo = core::SendToFile;
        record.FormatNumber = kFormat;
        record.LogFileDir.Set(dest.Path());
        record.DestFormat.Set("%Field1%|%Field2%");
        record.RecycleProcessed = false;
        // The options test starts from this false and expects it to be true after its tick and
        // Apply.
        record.CreateEmptyFile = false;
        return *run->Configuration().Add(record);
    }
    // Callers use the pointer without a check, so on a missing or renamed widget the warning is
    // what tells which name was looked for. The type counts as well: a widget with the right name
    // but another class isn't found.
    template <class W>
    W* Find(const char* name) const {
        W* widget = dialog->findChild<W*>(QString::fromUtf8(name));
        if (widget == nullptr) {
            qWarning("no widget %s", name);
        }
        return widget;
    }
    QString Status() const { return Find<QLabel>("StatusText")->text(); }

    // Members are built from top to bottom and destroyed in reverse. The directories, clock, event
    // log and interaction stand above the runtime and dialog that use them, so they exist before
    // both and outlive both.
    test::TempDir data;
    test::TempDir watched;
    test::TempDir dest;
    test::TempDir xdg;
    // The runtime sees this fixed time instead of the real one, and no test here moves it, so
    // results don't depend on the day of the run.
    platform::ManualClock clock{{2024, 1, 31, 14, 5, 0, 0}};
    platform::RecordingEventLog eventLog;
    test::ScriptedInteraction interaction;
    std::unique_ptr<runtime::TestRuntime> run;
    std::unique_ptr<ManySources> sources;
    std::unique_ptr<ui::qt::TfrmMonitoring> dialog;
};

QStringList Titles(QTreeWidget* list) {
    QStringList titles;
    for (int c = 0; c < list->columnCount(); ++c) {
        titles << list->headerItem()->text(c);
    }
    return titles;
}

QStringList Items(QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

// Home goes to the first entry whatever was chosen before, then each Down moves one further, so
// position is the zero-based index: 2 in the "send to" box is "Syslog Server". Real keys make the
// box emit its user signals such as activated, which setCurrentIndex() would not.
void ChooseByKeys(QComboBox* box, int position) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < position; ++i) {
        QTest::keyClick(box, Qt::Key_Down);
    }
}

// An item view takes its mouse events on the viewport, and visualItemRect() is in viewport
// coordinates, so the click goes there and not to the list itself. The row must exist and the
// dialog must be shown, or there is no rectangle to hit.
void ClickRow(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

}  // namespace

// Apart from the main window test, each test builds its own Editor, so no record, file or question
// carries over to another. The usual order is to store records, call PrepareToShow and show, act
// on the widgets, and then compare the widgets, the form state or the configuration.
class MonitorsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test calls this slot before every test function, so the guard is set anew for each of
    // them.
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void TheFormHasItsControlsCaptionsAndPanels() {
        Editor e;
        e.dialog->show();
        QCOMPARE(e.dialog->windowTitle(), QStringLiteral("Corvane Monitoring"));
        QCOMPARE(e.dialog->size(), QSize(562, 478));
        QCOMPARE(Titles(e.Find<QTreeWidget>("vtMonitors")),
                 (QStringList{"Index", "Active", "Monitor Directory", "Send To", "Format",
                              "Details", "Files", "Lines", "Last Error"}));
        QCOMPARE(Items(e.Find<QComboBox>("cmbSendLogfileTo")),
                 (QStringList{"Database", "File", "Syslog Server"}));
        QCOMPARE(Items(e.Find<QComboBox>("cmbDBType")),
                 (QStringList{"MS Access", "SQL Server", "MY SQL", "SQLite", "PostgreSQL"}));
        QCOMPARE(e.Find<QLineEdit>("edtDBPass")->echoMode(), QLineEdit::Password);
        QVERIFY(e.Find<QLineEdit>("edtLogFormat")->isReadOnly());
        // text() returns the caption with its ampersand, so these comparisons cover the keyboard
        // shortcuts as well as the words.
        const std::pair<const char*, const char*> buttons[] = {
            {"btnApply", "&Apply"},           {"btnClear", "C&lear"},   {"Button1", "&O"},
            {"btnDelete", "&Delete"},         {"btnClose", "&Close"},   {"btnTest", "&Test"},
            {"btnFieldDest", "&Field Dest."}, {"btnGetLogsDir", "..."}, {"btnMatchFile", "..."},
            {"btnLogFormat", "..."},          {"btnGetDSNs", "..."},    {"btnBrowse", "..."},
            {"btnDestFormat", "..."}};
        for (const auto& [name, caption] : buttons) {
            QCOMPARE(e.Find<QPushButton>(name)->text(), QString::fromUtf8(caption));
        }
        QCOMPARE(e.Find<QPushButton>("Button1")->toolTip(),
                 QStringLiteral("Options for this Monitor"));
        QCOMPARE(e.Find<QCheckBox>("chkActive")->text(), QStringLiteral("Active"));
        QVERIFY(e.Find<QRadioButton>("radDay")->isChecked());

        QVERIFY(e.Find<QWidget>("pnlSendToDatabase")->isVisible());
        QVERIFY(!e.Find<QWidget>("pnlSendToLogFile")->isVisible());
        // The form starts on index 0, Database, which is why that panel was the visible one. Going
        // to index 2 swaps the panels and also counts as an edit, which the DataChanged check at
        // the end relies on.
        ChooseByKeys(e.Find<QComboBox>("cmbSendLogfileTo"), 2);
        QVERIFY(e.Find<QWidget>("pnlSendToSyslogServer")->isVisible());
        QVERIFY(!e.Find<QWidget>("pnlSendToDatabase")->isVisible());
        QVERIFY(e.Find<QWidget>("pnlSendToSyslogServer")->findChild<QLabel*>()->text() ==
                QStringLiteral("NOT DONE YET SORRY!"));
        QVERIFY(e.dialog->Form().DataChanged());
    }

    // Typed, applied, selected, switched on, applied: through the widgets only.
    void ANewMonitorIsAppliedSelectedAndSwitchedOn() {
        Editor e;
        e.dialog->PrepareToShow();
        e.dialog->show();
        QTest::keyClicks(e.Find<QLineEdit>("edtMonitorDir"),
                         QString::fromStdString(e.watched.Path()));
        QTest::keyClicks(e.Find<QLineEdit>("edtMatchFiles"), "*.log");
        QTest::mouseClick(e.Find<QPushButton>("btnLogFormat"), Qt::LeftButton);
        auto* formats = e.Find<QMenu>("popLogFormat");
        QTRY_VERIFY(formats->isVisible());
        QCOMPARE(formats->actions().size(), 1);
        QCOMPARE(formats->actions()[0]->text(), QStringLiteral("7:Web"));
        // trigger() runs the action without a click in the menu and leaves the popup open, hence
        // the explicit hide() before the test goes on with the widgets below it.
        formats->actions()[0]->trigger();
        formats->hide();
        QCOMPARE(e.Find<QLineEdit>("edtLogFormat")->text(), QStringLiteral("7:Web"));
        ChooseByKeys(e.Find<QComboBox>("cmbSendLogfileTo"), 1);
        QVERIFY(e.Find<QWidget>("pnlSendToLogFile")->isVisible());
        // Nobody typed this text: the format's two fields give one placeholder each, and each is
        // followed by a space, the last one too.
        QCOMPARE(e.Find<QLineEdit>("edtDestFormat")->text(), QStringLiteral("%Field1% %Field2% "));
        QTest::keyClicks(e.Find<QLineEdit>("edtLogFileDir"), QString::fromStdString(e.dest.Path()));
        // A monitor that isn't stored yet can't be switched on: the box stays clear and the status
        // line asks for Apply first. That is why the test needs two rounds of Apply.
        QTest::mouseClick(e.Find<QCheckBox>("chkActive"), Qt::LeftButton);
        QVERIFY(!e.Find<QCheckBox>("chkActive")->isChecked());
        QCOMPARE(e.Status(),
                 QStringLiteral("Please apply current changes before this Monitor Active"));
        QTest::mouseClick(e.Find<QPushButton>("btnApply"), Qt::LeftButton);
        auto* list = e.Find<QTreeWidget>("vtMonitors");
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("no"));
        // Apply empties the form after storing the new monitor, so its row has to be clicked
        // before it can be edited again.
        QCOMPARE(e.Find<QLineEdit>("edtMonitorDir")->text(), QString());

        ClickRow(list, 0);
        QCOMPARE(e.Find<QLineEdit>("edtMonitorDir")->text(),
                 QString::fromStdString(e.watched.Path()));
        // The same click is accepted now, because the selected monitor is stored and has no
        // pending changes.
        QTest::mouseClick(e.Find<QCheckBox>("chkActive"), Qt::LeftButton);
        QVERIFY(e.Find<QCheckBox>("chkActive")->isChecked());
        QTest::mouseClick(e.Find<QPushButton>("btnApply"), Qt::LeftButton);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("yes"));
    }

    void AClickIntoTheDirectoryBoxMakesClearAsk() {
        Editor e(false);
        e.dialog->PrepareToShow();
        e.dialog->show();
        // The form is untouched at this point, so Clear must not ask. The comparison at the end
        // holds one question in all, which confirms this again.
        QTest::mouseClick(e.Find<QPushButton>("btnClear"), Qt::LeftButton);
        QCOMPARE(e.interaction.Asked().size(), 0u);
        // Nothing is typed: the click into the box alone is enough to mark the data as changed.
        QTest::mouseClick(e.Find<QLineEdit>("edtMonitorDir"), Qt::LeftButton);
        // The answer has to be queued before the click, since the question is asked while the
        // click is being handled.
        e.interaction.QueueYesNo(false);
        QTest::mouseClick(e.Find<QPushButton>("btnClear"), Qt::LeftButton);
        QCOMPARE(e.interaction.Asked(),
                 (std::vector<std::string>{
                     "YesNo Data has changed, do you wish to save before clearing?"}));
    }

    void TheQuestionsAreMessageBoxesAndDeleteAsksFirst() {
        Editor e;
        e.dialog->PrepareToShow();
        e.dialog->show();
        QString asked;
        // Has to be armed before the click: the message box is modal, and mouseClick() doesn't
        // return until it has been answered.
        AnswerMessageBox(QMessageBox::Yes, &asked);
        // No monitor was stored and none is selected, so even after Yes there is nothing to delete
        // and the status line reports an error.
        QTest::mouseClick(e.Find<QPushButton>("btnDelete"), Qt::LeftButton);
        QCOMPARE(asked, QStringLiteral("Are you Sure you wish to delete this monitor?"));
        QCOMPARE(e.Status(), QStringLiteral("Error deleting record."));
    }

    void TheOptionsDialogTakesTheCreateEmptyOption() {
        Editor e;
        const int index = e.StoreFileMonitor(false);
        e.dialog->PrepareToShow();
        e.dialog->show();
        ClickRow(e.Find<QTreeWidget>("vtMonitors"), 0);
        QVERIFY(!e.dialog->Form().CreateEmpty());
        // Starts as true so that the later check also fails if the callback never ran; only a box
        // that was really found unticked sets it to false.
        bool wasTicked = true;
        OnNextModal(
            [&](QWidget* widget) {
                auto* options = qobject_cast<ui::qt::TfrmMonOptions*>(widget);
                QCOMPARE(options->windowTitle(), QStringLiteral("Monitor Options"));
                auto* box = options->findChild<QCheckBox*>("chkCreateEmptyFile");
                QCOMPARE(box->text(), QStringLiteral("Create Empty file once data is processed"));
                wasTicked = box->isChecked();
                box->click();
                QTest::mouseClick(options->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
            },
            "corvane::ui::qt::TfrmMonOptions");
        QTest::mouseClick(e.Find<QPushButton>("Button1"), Qt::LeftButton);
        QVERIFY(!wasTicked);
        QVERIFY(e.dialog->Form().CreateEmpty());
        QVERIFY(e.dialog->Form().DataChanged());
        // Closing the options dialog changed only what the form holds. The stored record is looked
        // at after Apply, the step that carries the option into the configuration.
        QTest::mouseClick(e.Find<QPushButton>("btnApply"), Qt::LeftButton);
        QVERIFY(static_cast<bool>(e.run->Configuration().Monitor(index)->CreateEmptyFile));
    }

    // Thousands of data sources stay usable: the picker filters them as the user types.
    void TenThousandDataSourcesCanBeFilteredAndChosen() {
        Editor e(true, true);
        e.dialog->PrepareToShow();
        e.dialog->show();
        QTest::mouseClick(e.Find<QPushButton>("btnGetDSNs"), Qt::LeftButton);
        auto* popup = e.Find<QWidget>("popDSNs");
        QTRY_VERIFY(popup->isVisible());
        auto* list = popup->findChild<QListView*>("lstDSNs");
        QCOMPARE(list->model()->rowCount(), 10000);
        auto* filter = popup->findChild<QLineEdit*>("edtDSNFilter");
        // The filter ignores case: the small "source1999" matches Source19990 to Source19999, ten
        // of the 10,000 names.
        QTest::keyClicks(filter, "source1999");
        QCOMPARE(list->model()->rowCount(), 10);
        // Source19991 is the second of the ten matches, so one Down goes from the first match to
        // it. Return takes it and closes the popup.
        QTest::keyClick(filter, Qt::Key_Down);
        QTest::keyClick(filter, Qt::Key_Return);
        QVERIFY(!popup->isVisible());
        QCOMPARE(e.Find<QLineEdit>("edtDBODBCDSN")->text(), QStringLiteral("Source19991"));
        // Unlike a click into the directory box, taking a name from the picker is not expected to
        // mark the form as changed.
        QVERIFY(!e.dialog->Form().DataChanged());
    }

    void TheListShowsTheThreadsStatisticsOnceASecond() {
        Editor e;
        e.StoreFileMonitor(true);
        QVERIFY(e.run->Monitors().Start());
        e.dialog->PrepareToShow();
        e.dialog->show();
        test::WriteFile(e.watched.File("a.log"), "h1 GET /a\nh2 GET /b\n");
        auto* list = e.Find<QTreeWidget>("vtMonitors");
        // The long limit covers the thread finding the file plus the next refresh of the list.
        // Once the file is counted, the lines need only the default wait.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItem(0)->text(6), QStringLiteral("1"), 20000);
        QTRY_COMPARE(list->topLevelItem(0)->text(7), QStringLiteral("2"));
        QCOMPARE(list->topLevelItem(0)->text(8), QString());
    }

    void CloseWritesTheMonitorFileAndHides() {
        Editor e;
        e.StoreFileMonitor(false);
        e.dialog->PrepareToShow();
        e.dialog->show();
        QTest::mouseClick(e.Find<QPushButton>("btnClose"), Qt::LeftButton);
        QVERIFY(!e.dialog->isVisible());
        // The struct keyword is needed because the function stat hides the type of the same name.
        // Only the file's existence is checked, by stat() returning 0.
        struct stat st {};
        QCOMPARE(::stat(e.data.File("MONITOR.DAT").c_str(), &st), 0);
    }

    // The main window makes the editor on first use, keeps it, clears it before each showing.
    void TheMainWindowEntryOpensTheKeptEditor() {
        test::TempDir dir;
        platform::SystemClock clock;
        platform::RecordingEventLog eventLog;
        ui::qt::QtUserInteraction interaction;
        ui::qt::QtMainLoop loop;
        ui::qt::test::FakeTraySystem tray;
        ui::qt::DesktopShell shell{interaction, tray, loop.Tasks()};
        ui::TestMainWindowModel model(
            runtime::RuntimeOptions{dir.Dir(), 0, "desktop-test"},
            runtime::RuntimeServices{clock, eventLog, interaction, &loop, nullptr, &shell});
        {
            // The inner block destroys the main window, and the editor it keeps, while the model,
            // shell and tray are still there and before ProgramEnd runs.
            ui::qt::TfrmMain form(model, shell, tray, clock);
            QAction* entry = form.ConfigMenu()->findChild<QAction*>("mnuConfigMonitors");
            QVERIFY(entry->isEnabled());
            ui::qt::TfrmMonitoring* first = nullptr;
            // Armed before trigger(), which returns only once the modal editor has been closed
            // from inside the callback.
            OnNextModal(
                [&](QWidget* widget) {
                    first = qobject_cast<ui::qt::TfrmMonitoring*>(widget);
                    QTest::keyClicks(first->findChild<QLineEdit*>("edtMatchFiles"), "*.txt");
                    // The value is put into the form's data as well as typed into the widget, so
                    // the second showing has something to clear in both places.
                    first->Form().Edit().MatchFiles = "*.txt";
                    first->done(QDialog::Rejected);
                },
                "corvane::ui::qt::TfrmMonitoring");
            entry->trigger();
            QVERIFY(first != nullptr);
            QCOMPARE(form.MonitorsDialog(), first);
            OnNextModal(
                [&](QWidget* widget) {
                    auto* again = qobject_cast<ui::qt::TfrmMonitoring*>(widget);
                    QCOMPARE(again, first);
                    QCOMPARE(again->findChild<QLineEdit*>("edtMatchFiles")->text(), QString());
                    // This time the model closes the dialog, not the dialog itself. trigger() must
                    // return all the same, with the editor hidden but still alive, as the check
                    // after it uses the first pointer.
                    model.CloseOpenDialogs();
                },
                "corvane::ui::qt::TfrmMonitoring");
            entry->trigger();
            QVERIFY(!first->isVisible());
        }
        model.ProgramEnd();
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output included after this line must
// follow the full class definition.
QTEST_MAIN(MonitorsTest)
#include "tst_monitors.moc"
