/*
 * Shows the monitors in a list and one of them in an edit area, and leaves the decisions to
 * m_form. The edit area exists twice, in the widgets and in m_form.Edit(): Gather copies the
 * widgets into the form, ShowEditArea copies the form back. A handler that works on the edit area
 * therefore gathers, calls the form and shows the result; without the gathering, ShowEditArea
 * would overwrite what was typed. ShowList rebuilds the rows, while a timer that runs during a
 * showing refreshes just their statistics. Handlers run guarded, so their errors end in
 * m_reportError.
 */
#include "ui/qt/MonitorsDialog.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QStringListModel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/Records.h"
#include "ui/qt/FieldMappingDialog.h"
#include "ui/qt/MonitorOptionsDialog.h"
#include "ui/qt/QtText.h"
#include "ui/qt/QtUserInteraction.h"

namespace corvane::ui::qt {

namespace {

// The edit area keeps this height, so the list takes up what a taller dialog gains.
constexpr int kEditAreaHeight = 250;
// The first of the columns that ShowStatistics keeps up to date; those before it change when
// ShowList rebuilds the rows.
constexpr int kStatisticsColumn = 6;

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

// In a QDialog push buttons are auto-default unless told otherwise, and Enter in an edit box would
// then press one of them. Switching it off also leaves Enter in the data source filter to its own
// handler.
QPushButton* Button(QWidget* parent, const char* caption, const char* name) {
    auto* button = Named(new QPushButton(QString::fromUtf8(caption), parent), name);
    button->setAutoDefault(false);
    return button;
}

QPushButton* DotsButton(QWidget* parent, const char* name) {
    QPushButton* button = Button(parent, "...", name);
    button->setFixedWidth(24);
    return button;
}

QLabel* Label(QWidget* parent, const char* caption) {
    return new QLabel(QString::fromUtf8(caption), parent);
}

// The layout is made without a parent and gets its owner when the caller adds it to another
// layout. The first widget takes the spare width, the second keeps its own.
QHBoxLayout* Row(QWidget* first, QWidget* second) {
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(first, 1);
    row->addWidget(second);
    return row;
}

}  // namespace

// Without an interaction from the caller the dialog makes its own. The form and m_interaction are
// given the same one, so questions from the form and boxes from this class appear in the same way.
// An interaction passed in stays the caller's.
TfrmMonitoring::TfrmMonitoring(runtime::RecordsConfiguration& configuration,
                               runtime::DatabaseTools& databases,
                               runtime::MonitorActivity& activity, QWidget* parent,
                               ErrorReport reportError, platform::UserInteraction* interaction,
                               FieldMappingEditor editFieldMapping)
    : QDialog(parent),
      m_ownInteraction(interaction == nullptr ? std::make_unique<QtUserInteraction>() : nullptr),
      m_form(configuration, databases, activity,
             interaction != nullptr ? *interaction : *m_ownInteraction),
      m_configuration(configuration),
      m_databases(databases),
      m_reportError(std::move(reportError)),
      m_interaction(interaction != nullptr ? *interaction : *m_ownInteraction),
      m_editFieldMapping(std::move(editFieldMapping)) {
    // Done here because the object is made in the initializer list; its boxes then belong to this
    // dialog. An interaction passed in is left as it is.
    if (m_ownInteraction) {
        m_ownInteraction->SetParent(this);
    }
    // The editor can be replaced through the constructor; an empty function means the real mapping
    // dialog, working on this dialog's configuration and databases.
    if (!m_editFieldMapping) {
        m_editFieldMapping = [this](QWidget* owner, int index, const FieldMapping& stored) {
            return EditFieldMapping(owner, m_configuration, m_databases, index, stored);
        };
    }
    setObjectName(QStringLiteral("frmMonitoring"));
    setWindowTitle(QStringLiteral("Corvane Monitoring"));
    setModal(true);
    setSizeGripEnabled(true);
    // Connect uses the widget pointers, so they have to be filled first.
    BuildWidgets();
    Connect();
    // The drawn size, even where a wide font asks a little more: the edit boxes give way.
    setMinimumSize(std::min(kWidth, minimumSizeHint().width()),
                   std::min(kHeight, minimumSizeHint().height()));
    resize(kWidth, kHeight);
    // Just prepared here; showEvent starts the timer and hideEvent stops it, so a kept but hidden
    // dialog does no refreshing.
    m_refresh.setInterval(1000);
    connect(&m_refresh, &QTimer::timeout, this, Guarded(m_reportError, [this] {
        m_form.RefreshStatistics();
        ShowStatistics();
    }));
    // On creation: the edit area cleared, the list filled.
    m_form.ClearEditArea();
    m_form.FillList();
    ShowList();
    ShowEditArea();
}

TfrmMonitoring::~TfrmMonitoring() = default;

void TfrmMonitoring::BuildWidgets() {
    m_list = Named(new QTreeWidget(this), "vtMonitors");
    m_list->setColumnCount(static_cast<int>(kMonitorColumns.size()));
    QStringList titles;
    for (const std::string_view title : kMonitorColumns) {
        titles << ToQString(title);
    }
    m_list->setHeaderLabels(titles);
    m_list->setRootIsDecorated(false);
    // Lets the view measure one row instead of all of them; it holds as long as the rows are plain
    // single-line text.
    m_list->setUniformRowHeights(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAllColumnsShowFocus(true);

    auto* edit = new QWidget(this);
    edit->setFixedHeight(kEditAreaHeight);
    m_active = Named(new QCheckBox(QStringLiteral("Active"), edit), "chkActive");
    m_monitorDir = Named(new QLineEdit(edit), "edtMonitorDir");
    m_getLogsDir = DotsButton(edit, "btnGetLogsDir");
    m_matchFiles = Named(new QLineEdit(edit), "edtMatchFiles");
    m_matchFile = DotsButton(edit, "btnMatchFile");
    m_matchFilesMenu = Named(new QMenu(this), "popMatchFiles");
    // The caption is also the value: choosing an entry passes its text to the form.
    for (const std::string_view entry : kMatchFilesEntries) {
        m_matchFilesMenu->addAction(ToQString(entry));
    }
    // The position of an entry is what the form stores as SendTo, so the order of kSendToChoices
    // has to agree with the choice constants that ShowPanels compares with.
    m_sendTo = Named(new QComboBox(edit), "cmbSendLogfileTo");
    // Sized for a few characters and not for the longest entry, so that long choices don't widen
    // the edit area. The database type box does the same.
    m_sendTo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sendTo->setMinimumContentsLength(8);
    for (const std::string_view choice : kSendToChoices) {
        m_sendTo->addItem(ToQString(choice));
    }
    m_logFormat = Named(new QLineEdit(edit), "edtLogFormat");
    // The format changes through the menu alone, which is why Gather doesn't read this box.
    m_logFormat->setReadOnly(true);
    m_logFormatButton = DotsButton(edit, "btnLogFormat");
    // Empty for now: it is filled each time its button is clicked.
    m_logFormatMenu = Named(new QMenu(this), "popLogFormat");

    // The first of three panels that share the right half; ShowPanels makes the one for the chosen
    // destination visible.
    m_databasePanel = Named(new QFrame(edit), "pnlSendToDatabase");
    m_dbType = Named(new QComboBox(m_databasePanel), "cmbDBType");
    m_dbType->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_dbType->setMinimumContentsLength(8);
    // Every type the program has statements for, in DBType order.
    for (const std::string_view type : core::kDBTypeNames) {
        m_dbType->addItem(ToQString(type));
    }
    m_dsn = Named(new QLineEdit(m_databasePanel), "edtDBODBCDSN");
    m_getDsns = DotsButton(m_databasePanel, "btnGetDSNs");
    m_test = Button(m_databasePanel, "&Test", "btnTest");
    m_user = Named(new QLineEdit(m_databasePanel), "edtDBUser");
    m_password = Named(new QLineEdit(m_databasePanel), "edtDBPass");
    m_password->setEchoMode(QLineEdit::Password);
    m_fieldDest = Button(m_databasePanel, "&Field Dest.", "btnFieldDest");
    auto* database = new QGridLayout(m_databasePanel);
    database->setContentsMargins(0, 0, 0, 0);
    database->addWidget(Label(m_databasePanel, "Database Type:"), 0, 0);
    database->addWidget(m_dbType, 0, 1);
    database->addWidget(Label(m_databasePanel, "ODBC DSN :"), 1, 0);
    database->addLayout(Row(m_dsn, m_getDsns), 1, 1);
    database->addWidget(m_test, 1, 2);
    database->addWidget(Label(m_databasePanel, "Username :"), 2, 0);
    database->addWidget(m_user, 2, 1);
    database->addWidget(Label(m_databasePanel, "Password :"), 3, 0);
    database->addWidget(m_password, 3, 1);
    database->addWidget(m_fieldDest, 3, 2);
    database->setRowStretch(4, 1);

    m_filePanel = Named(new QFrame(edit), "pnlSendToLogFile");
    m_logFileDir = Named(new QLineEdit(m_filePanel), "edtLogFileDir");
    m_browse = DotsButton(m_filePanel, "btnBrowse");
    // The radio buttons are children of this box, which makes them exclude each other without
    // affecting other buttons.
    auto* split = new QGroupBox(QStringLiteral("Split Log Files by"), m_filePanel);
    m_day = Named(new QRadioButton(QStringLiteral("Day"), split), "radDay");
    m_month = Named(new QRadioButton(QStringLiteral("Month"), split), "radMonth");
    m_day->setChecked(true);
    auto* splitLayout = new QHBoxLayout(split);
    splitLayout->addWidget(m_day);
    splitLayout->addWidget(m_month);
    m_destFormat = Named(new QLineEdit(m_filePanel), "edtDestFormat");
    m_destFormatButton = DotsButton(m_filePanel, "btnDestFormat");
    auto* file = new QGridLayout(m_filePanel);
    file->setContentsMargins(0, 0, 0, 0);
    file->addWidget(Label(m_filePanel, "Log File Directory :"), 0, 0);
    file->addLayout(Row(m_logFileDir, m_browse), 0, 1);
    file->addWidget(split, 1, 1);
    file->addWidget(Label(m_filePanel, "Destination Format :"), 2, 0);
    file->addLayout(Row(m_destFormat, m_destFormatButton), 2, 1);
    file->setRowStretch(3, 1);

    // Holds a fixed text and no input, so Gather and ShowEditArea have nothing to copy for this
    // choice.
    m_syslogPanel = Named(new QFrame(edit), "pnlSendToSyslogServer");
    auto* syslog = new QVBoxLayout(m_syslogPanel);
    syslog->addWidget(new QLabel(QString::fromUtf8(kNotDoneText), m_syslogPanel), 0,
                      Qt::AlignCenter);

    m_apply = Button(edit, "&Apply", "btnApply");
    m_clear = Button(edit, "C&lear", "btnClear");
    m_options = Button(edit, "&O", "Button1");
    m_options->setToolTip(QStringLiteral("Options for this Monitor"));
    m_delete = Button(edit, "&Delete", "btnDelete");
    m_close = Button(edit, "&Close", "btnClose");

    auto* fields = new QGridLayout;
    fields->addWidget(m_active, 0, 1);
    fields->addWidget(Label(edit, "Logs Directory to Monitor :"), 1, 0);
    fields->addLayout(Row(m_monitorDir, m_getLogsDir), 1, 1);
    fields->addWidget(Label(edit, "Match File(s) :"), 2, 0);
    fields->addLayout(Row(m_matchFiles, m_matchFile), 2, 1);
    fields->addWidget(Label(edit, "Send Logfile Data To :"), 3, 0);
    fields->addWidget(m_sendTo, 3, 1);
    fields->addWidget(Label(edit, "Logfile Format :"), 4, 0);
    fields->addLayout(Row(m_logFormat, m_logFormatButton), 4, 1);
    fields->setRowStretch(5, 1);
    // The panels are stacked in one column. A hidden widget takes no room in a layout, so the
    // visible one appears in the same place whichever it is.
    auto* panels = new QVBoxLayout;
    panels->addWidget(m_databasePanel);
    panels->addWidget(m_filePanel);
    panels->addWidget(m_syslogPanel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {m_apply, m_clear, m_options, m_delete, m_close}) {
        buttons->addWidget(button);
    }
    auto* editLayout = new QGridLayout(edit);
    editLayout->setContentsMargins(0, 4, 0, 4);
    editLayout->setHorizontalSpacing(6);
    fields->setHorizontalSpacing(4);
    database->setHorizontalSpacing(4);
    file->setHorizontalSpacing(4);
    editLayout->addLayout(fields, 0, 0);
    editLayout->addLayout(panels, 0, 1);
    editLayout->addLayout(buttons, 1, 0, 1, 2);
    editLayout->setColumnStretch(0, 1);
    editLayout->setColumnStretch(1, 1);

    m_statusBar = Named(new QStatusBar(this), "StatusBar");
    m_statusBar->setSizeGripEnabled(false);
    m_statusText = Named(new QLabel(m_statusBar), "StatusText");
    // A long status text is cut off here instead of widening the dialog; a double click on it
    // shows the whole text, see eventFilter.
    m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusBar->addWidget(m_statusText, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(m_list, 1);
    layout->addWidget(edit);
    layout->addWidget(m_statusBar);

    // A popup window closes by itself on a click outside it, so giving up the choice needs no
    // code. It is reused for later openings.
    m_dsnPopup = Named(new QFrame(this, Qt::Popup), "popDSNs");
    m_dsnPopup->setFrameShape(QFrame::StyledPanel);
    m_dsnFilter = Named(new QLineEdit(m_dsnPopup), "edtDSNFilter");
    m_dsnFilter->setPlaceholderText(QStringLiteral("Filter"));
    m_dsnList = Named(new QListView(m_dsnPopup), "lstDSNs");
    m_dsnList->setUniformItemSizes(true);
    m_dsnList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The names pass from this model through the filtering proxy to the view. Row numbers and
    // indexes taken from the view therefore belong to m_dsnFiltered, not to m_dsnNames.
    m_dsnNames = new QStringListModel(m_dsnPopup);
    m_dsnFiltered = new QSortFilterProxyModel(m_dsnPopup);
    m_dsnFiltered->setSourceModel(m_dsnNames);
    m_dsnFiltered->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_dsnList->setModel(m_dsnFiltered);
    auto* popupLayout = new QVBoxLayout(m_dsnPopup);
    popupLayout->setContentsMargins(2, 2, 2, 2);
    popupLayout->addWidget(m_dsnFilter);
    popupLayout->addWidget(m_dsnList);
    m_dsnPopup->resize(260, 300);
}

// Wraps a button's work in the gather and show steps. The body finds the typed values in the form,
// and what it changes there becomes visible afterwards. If the body throws, ShowEditArea is
// skipped, the widgets keep what was typed and the error is reported.
template <class Body>
void TfrmMonitoring::OnClick(QPushButton* button, Body body) {
    connect(button, &QPushButton::clicked, this,
            Guarded(m_reportError, [this, body = std::move(body)] {
                Gather();
                body();
                ShowEditArea();
            }));
}

// Reactions to the user hang on clicked, activated and triggered, which setChecked, setText and
// setCurrentIndex don't emit. ShowEditArea can therefore fill the boxes without the form taking it
// for a change.
void TfrmMonitoring::Connect() {
    connect(m_list, &QTreeWidget::itemClicked, this,
            Guarded(m_reportError, [this](QTreeWidgetItem* item) {
                // The number is the row's Index, stored by ShowList, and not the item's position
                // in the list.
                m_form.ClickRow(item->data(0, Qt::UserRole).toInt());
                ShowEditArea();
            }));
    // Right-click selects the row, and loads it as a click does.
    m_list->viewport()->installEventFilter(this);
    for (QWidget* box : std::initializer_list<QWidget*>{
             m_monitorDir, m_matchFiles, m_logFileDir, m_dsn, m_password, m_dbType, m_statusText}) {
        box->installEventFilter(this);
    }
    m_dsnFilter->installEventFilter(this);
    connect(m_active, &QCheckBox::clicked, this, Guarded(m_reportError, [this](bool checked) {
                Gather();
                // The box has already flipped when this runs. ClickActive returns the state it
                // should have, so a click the form turns down is undone here.
                m_active->setChecked(m_form.ClickActive(checked));
                ShowStatus();
            }));
    for (QRadioButton* radio : {m_day, m_month}) {
        connect(radio, &QRadioButton::clicked, this,
                Guarded(m_reportError, [this] { m_form.MarkChanged(); }));
    }
    connect(m_dbType, &QComboBox::activated, this,
            Guarded(m_reportError, [this] { m_form.MarkChanged(); }));
    connect(m_sendTo, &QComboBox::activated, this, Guarded(m_reportError, [this](int choice) {
                // The box shows the new choice already; the form compares it with the old one.
                const int before = m_form.Edit().SendTo;
                // Gather overwrites SendTo with the new choice, so the old one is read before it
                // and put back after it. Going from 0 to 1, Edit().SendTo becomes 1, then 0 again,
                // and ChooseSendTo(1, true) sees a change from 0 to 1. ShowEditArea then shows
                // what the form settled on, which also sets the box back if that is the old
                // choice.
                Gather();
                m_form.Edit().SendTo = before;
                m_form.ChooseSendTo(choice, true);
                ShowEditArea();
            }));

    OnClick(m_getLogsDir, [this] { m_form.BrowseMonitorDir(); });
    OnClick(m_browse, [this] { m_form.BrowseLogFileDir(); });
    OnClick(m_destFormatButton, [this] { m_form.FillDefaultDestFormat(); });
    OnClick(m_test, [this] { m_form.TestConnection(); });
    // The rows are rebuilt just when Apply reports success. The edit area and the status are shown
    // either way, by OnClick.
    OnClick(m_apply, [this] {
        if (m_form.Apply()) {
            ShowList();
        }
    });
    OnClick(m_clear, [this] {
        m_form.Clear();
        ShowList();  // an Apply asked for on the way may have changed it
    });
    OnClick(m_delete, [this] {
        m_form.Delete();
        ShowList();
    });
    // The form is read first, then the dialog runs modally, and its answer is stored when it
    // closes.
    OnClick(m_options,
            [this] { m_form.SetCreateEmpty(TfrmMonOptions::Ask(this, m_form.CreateEmpty())); });
    // An empty result means there is nothing to edit, and no dialog opens. The index from the
    // beginning is handed to both the editor and the end call, so the outcome goes to the monitor
    // it was begun for.
    OnClick(m_fieldDest, [this] {
        const auto begun = m_form.BeginFieldDestinations();
        if (begun) {
            m_form.EndFieldDestinations(begun->first,
                                        m_editFieldMapping(this, begun->first, begun->second));
        }
    });
    // Doesn't go through OnClick, because CloseClicked gathers and shows on its own; reject needs
    // the same steps.
    connect(m_close, &QPushButton::clicked, this,
            Guarded(m_reportError, [this] { CloseClicked(); }));

    // The menus open at the mouse; choosing an entry takes its caption.
    connect(m_matchFile, &QPushButton::clicked, this,
            Guarded(m_reportError, [this] { m_matchFilesMenu->popup(QCursor::pos()); }));
    connect(m_matchFilesMenu, &QMenu::triggered, this,
            Guarded(m_reportError, [this](QAction* entry) {
                Gather();
                m_form.ChooseMatchFiles(ToStdString(entry->text()));
                ShowEditArea();
            }));
    // Rebuilt at each click, so the menu lists the formats that exist at that moment.
    connect(m_logFormatButton, &QPushButton::clicked, this, Guarded(m_reportError, [this] {
                m_logFormatMenu->clear();
                for (const std::string& entry : m_form.LogFormatEntries()) {
                    // A name's own "&" would become an access key; doubled, it shows as it is.
                    m_logFormatMenu->addAction(ToQString(entry).replace('&', QStringLiteral("&&")));
                }
                m_logFormatMenu->popup(QCursor::pos());
            }));
    connect(m_logFormatMenu, &QMenu::triggered, this,
            Guarded(m_reportError, [this](QAction* entry) {
                Gather();
                m_form.ChooseLogFormat(ToStdString(entry->text()));
                ShowEditArea();
            }));
    connect(m_getDsns, &QPushButton::clicked, this,
            Guarded(m_reportError, [this] { ShowDataSources(); }));
    // Shared by a click, an activation and Enter in the filter. The index is invalid when the
    // filter matches nothing; the popup then stays open and the form is left alone.
    const auto chooseDsn = [this](const QModelIndex& index) {
        if (!index.isValid()) {
            return;
        }
        m_dsnPopup->hide();
        Gather();
        m_form.ChooseDataSource(ToStdString(index.data().toString()));
        ShowEditArea();
    };
    connect(m_dsnList, &QListView::clicked, this, Guarded(m_reportError, chooseDsn));
    connect(m_dsnList, &QListView::activated, this, Guarded(m_reportError, chooseDsn));
    // Matches a part of the name, ignoring case: "sale" keeps "Sales" and "Wholesale" and drops
    // "Archive". The first match becomes current, so Enter takes it without the list being
    // touched.
    connect(m_dsnFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_dsnFiltered->setFilterFixedString(text);
        m_dsnList->setCurrentIndex(m_dsnFiltered->index(0, 0));
    });
    connect(m_dsnFilter, &QLineEdit::returnPressed, this,
            Guarded(m_reportError, [this, chooseDsn] { chooseDsn(m_dsnList->currentIndex()); }));
}

// The names are asked for at each opening, so the list isn't left over from an earlier one.
void TfrmMonitoring::ShowDataSources() {
    QStringList names;
    for (const std::string& name : m_form.DataSourceEntries()) {
        names << ToQString(name);
    }
    m_dsnNames->setStringList(names);
    m_dsnFilter->clear();
    // Clearing the filter selects the first name through textChanged, but a box that was already
    // empty sends no such signal. This line covers that case.
    m_dsnList->setCurrentIndex(m_dsnFiltered->index(0, 0));
    m_dsnPopup->move(QCursor::pos());
    m_dsnPopup->show();
    // Typing should filter at once, so the focus goes to the filter box; eventFilter passes the
    // arrow keys on to the list.
    m_dsnFilter->setFocus();
}

// Watches the status text, the list's viewport, the data source filter and several edit boxes. It
// reacts in addition to the widgets and swallows nothing itself: the event goes on to QDialog's
// filter, whose answer is returned. The work is guarded because an exception must not leave an
// event filter.
bool TfrmMonitoring::eventFilter(QObject* watched, QEvent* event) {
    RunGuarded(m_reportError, [&] {
        if (watched == m_statusText && event->type() == QEvent::MouseButtonDblClick) {
            m_interaction.ShowInformation(ToStdString(m_statusText->text()));
        } else if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::RightButton) {
                // The press position is relative to the viewport, as itemAt expects. Over empty
                // space there is no item, and the selection and the edit area stay as they are.
                if (QTreeWidgetItem* item = m_list->itemAt(press->position().toPoint())) {
                    // Setting the current item doesn't emit itemClicked, so the row is loaded by
                    // the call that follows.
                    m_list->setCurrentItem(item);
                    m_form.ClickRow(item->data(0, Qt::UserRole).toInt());
                    ShowEditArea();
                }
            }
        } else if (watched == m_dsnFilter && event->type() == QEvent::KeyPress) {
            // Up and down move in the list while the filter keeps the focus.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                // A step past either end is dropped. With five rows, Down on row 4 gives 5 and Up
                // on row 0 gives -1, and neither moves. Without a current row the number is -1, so
                // Down goes to row 0.
                const int row = m_dsnList->currentIndex().row() + (key == Qt::Key_Up ? -1 : 1);
                if (row >= 0 && row < m_dsnFiltered->rowCount()) {
                    m_dsnList->setCurrentIndex(m_dsnFiltered->index(row, 0));
                }
            }
        } else if (event->type() == QEvent::MouseButtonPress &&
                   (watched == m_monitorDir || watched == m_matchFiles || watched == m_logFileDir ||
                    watched == m_dsn || watched == m_password || watched == m_dbType)) {
            m_form.MarkChanged();  // a click into the box counts as a change
        }
    });
    return QDialog::eventFilter(watched, event);
}

// Copies the widgets into the form's edit area, without judging the values. LogFormat is left out
// because its box is read-only and the form holds the true value.
void TfrmMonitoring::Gather() {
    ui::MonitorEditArea& edit = m_form.Edit();
    edit.Active = m_active->isChecked();
    edit.MonitorDir = ToStdString(m_monitorDir->text());
    edit.MatchFiles = ToStdString(m_matchFiles->text());
    edit.SendTo = m_sendTo->currentIndex();
    edit.LogFileDir = ToStdString(m_logFileDir->text());
    // Day is the fallback: the value is false just when Month is checked and Day is not.
    edit.SplitByDay = m_day->isChecked() || !m_month->isChecked();
    edit.DestFormat = ToStdString(m_destFormat->text());
    edit.DBType = m_dbType->currentIndex();
    edit.DBODBCDSN = ToStdString(m_dsn->text());
    edit.DBUser = ToStdString(m_user->text());
    edit.DBPass = ToStdString(m_password->text());
}

// The counterpart of Gather. What was typed since the last Gather is lost here, so handlers have
// to gather before they call it, unless they load another row or start afresh.
void TfrmMonitoring::ShowEditArea() {
    const ui::MonitorEditArea& edit = m_form.Edit();
    m_active->setChecked(edit.Active);
    m_monitorDir->setText(ToQString(edit.MonitorDir));
    m_matchFiles->setText(ToQString(edit.MatchFiles));
    m_sendTo->setCurrentIndex(edit.SendTo);
    m_logFormat->setText(ToQString(edit.LogFormat));
    m_logFileDir->setText(ToQString(edit.LogFileDir));
    // The button to be chosen is switched on and the other goes off by itself; switching off the
    // checked one of an exclusive pair has no effect in Qt.
    if (edit.SplitByDay) {
        m_day->setChecked(true);
    } else {
        m_month->setChecked(true);
    }
    m_destFormat->setText(ToQString(edit.DestFormat));
    m_dbType->setCurrentIndex(edit.DBType);
    m_dsn->setText(ToQString(edit.DBODBCDSN));
    m_user->setText(ToQString(edit.DBUser));
    m_password->setText(ToQString(edit.DBPass));
    ShowPanels();
    ShowStatus();
}

// Follows the form's value and not the combo box, since the form may have turned down a new
// choice. A value that matches none of the three constants hides all the panels.
void TfrmMonitoring::ShowPanels() {
    const int choice = m_form.Edit().SendTo;
    m_databasePanel->setVisible(choice == kSendToDatabaseChoice);
    m_filePanel->setVisible(choice == kSendToFileChoice);
    m_syslogPanel->setVisible(choice == kSendToSyslogChoice);
}

// Builds the list anew from the form's rows. Clearing deletes the old items along with the
// selection, which is why the timer uses ShowStatistics instead. The tree takes ownership of the
// new items when they are added.
void TfrmMonitoring::ShowList() {
    m_list->clear();
    QList<QTreeWidgetItem*> items;
    for (const ui::MonitorRow& row : m_form.Rows()) {
        auto* item = new QTreeWidgetItem;
        // Handlers read the row's Index back from column 0 when the row is clicked.
        item->setData(0, Qt::UserRole, row.Index);
        for (std::size_t column = 0; column < kMonitorColumns.size(); ++column) {
            item->setText(static_cast<int>(column), ToDisplayQString(row.Column(column)));
        }
        // A row with a problem carries the reason as a tip on its first column and shows column 8
        // in red.
        if (!row.Problem.empty()) {
            item->setToolTip(0, ToDisplayQString(row.Problem));
            item->setForeground(kStatisticsColumn + 2, QBrush(Qt::red));
        }
        items.append(item);
    }
    m_list->addTopLevelItems(items);
}

// Updates the cells in place, so that the selection and the scroll position survive the timer.
// Items and rows are matched by position, as ShowList laid them out; if the counts differ, the
// surplus on either side is ignored.
void TfrmMonitoring::ShowStatistics() {
    const auto& rows = m_form.Rows();
    for (int i = 0; i < m_list->topLevelItemCount() && i < static_cast<int>(rows.size()); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        for (std::size_t column = kStatisticsColumn; column < kMonitorColumns.size(); ++column) {
            const QString text = ToDisplayQString(rows[static_cast<std::size_t>(i)].Column(column));
            // Texts that haven't changed are not written again, which spares the view a repaint of
            // those cells each second.
            if (item->text(static_cast<int>(column)) != text) {
                item->setText(static_cast<int>(column), text);
            }
        }
    }
}

void TfrmMonitoring::ShowStatus() {
    m_statusText->setText(ToDisplayQString(m_form.Status()));
}

// To be called before each showing of the kept dialog: the form prepares itself, and then both
// halves of the window are redrawn from it.
void TfrmMonitoring::PrepareToShow() {
    m_form.Prepare();
    ShowList();
    ShowEditArea();
}

// The form decides whether the dialog may close, on the basis of what has just been gathered. The
// list and the edit area are refreshed in both cases, since the form may have changed on the way;
// if it answers false, the dialog stays open showing that state.
void TfrmMonitoring::CloseClicked() {
    Gather();
    const bool close = m_form.Close();
    ShowList();
    ShowEditArea();
    if (close) {
        accept();
    }
}

// Escape and the title bar's close button arrive here in a QDialog, so they take the same path as
// the Close button. The base class is not called: the dialog ends through accept in CloseClicked,
// or stays open.
void TfrmMonitoring::reject() {
    RunGuarded(m_reportError, [this] { CloseClicked(); });
}

// The first refresh comes one second after showing; until then the list shows what PrepareToShow
// put there.
void TfrmMonitoring::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_refresh.start();
}

void TfrmMonitoring::hideEvent(QHideEvent* event) {
    m_refresh.stop();
    QDialog::hideEvent(event);
}

}  // namespace corvane::ui::qt
