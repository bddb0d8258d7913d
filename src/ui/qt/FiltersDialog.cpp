/*
 * Edits the filter rules and lets the user try a message against them. The rule being edited, the
 * rule list, the status and the hit counts live in m_form; widget signals write single fields into
 * it through Edited, and the Show methods copy its state back to the widgets. m_updating marks
 * such copying, so that the signals it causes are not taken for user input. Button slots change
 * the form first and redraw afterwards. A timer renews the hit counts while the dialog is visible,
 * and closing with the button first has to save the rules.
 */
#include "ui/qt/FiltersDialog.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/qt/DatabaseTestDialog.h"
#include "ui/qt/QtText.h"
#include "ui/qt/QtUserInteraction.h"

namespace corvane::ui::qt {

namespace {

// Returns the widget in its own type, so that making, naming and storing it fit in one expression.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

QLabel* Label(const char* caption, QWidget* parent) {
    return new QLabel(QString::fromUtf8(caption), parent);
}

QPushButton* Button(const char* caption, const char* name, QWidget* parent) {
    return Named(new QPushButton(QString::fromUtf8(caption), parent), name);
}

// The limit also cuts text set from code: a stored name of 40 characters shows as 30 in a box of
// 30. The cut is not written back, because Edited ignores signals while the fields are being
// shown.
QLineEdit* TextBox(int maxLength, const char* name, QWidget* parent) {
    auto* box = Named(new QLineEdit(parent), name);
    box->setMaxLength(maxLength);
    return box;
}

QComboBox* ItemList(const std::vector<std::string>& items, const char* name, QWidget* parent) {
    auto* list = Named(new QComboBox(parent), name);
    for (const std::string& item : items) {
        list->addItem(ToQString(item));
    }
    return list;
}

// A combo box's position for a stored number; -1 (nothing shown) for one the list lacks.
int Position(const QComboBox* list, int value) {
    return value >= 0 && value < list->count() ? value : -1;
}

// Time between two looks at the hit counts while the editor is visible, in milliseconds.
constexpr int kCountsRefreshMs = 1000;

}  // namespace

// Without an interaction from the caller the dialog makes its own. m_interaction and m_form refer
// to that object, so m_ownInteraction has to be initialized before them, which the order of the
// members in the class decides.
TfrmFilters::TfrmFilters(runtime::RecordsConfiguration& configuration,
                         runtime::DatabaseTools& databases, runtime::FilterActivity* activity,
                         QWidget* parent, ErrorReport reportError,
                         platform::UserInteraction* interaction)
    : QDialog(parent),
      m_ownInteraction(interaction != nullptr ? nullptr : std::make_unique<QtUserInteraction>()),
      m_interaction(interaction != nullptr ? *interaction : *m_ownInteraction),
      m_form(configuration, m_interaction, activity),
      m_databases(databases),
      m_reportError(std::move(reportError)) {
    // The parent can be set no earlier than here, once the dialog's base exists. The cast holds
    // because m_ownInteraction is filled with a QtUserInteraction and nothing else.
    if (m_ownInteraction) {
        static_cast<QtUserInteraction&>(*m_ownInteraction).SetParent(this);
    }
    setObjectName(QStringLiteral("frmFilters"));
    setWindowTitle(QString::fromUtf8(kFiltersCaption));
    setModal(true);

    m_list = Named(new QTableWidget(0, kFilterColumnCount, this), "lvFilters");
    QStringList titles;
    for (const FilterColumn& column : kFilterColumns) {
        titles << QString::fromUtf8(column.Title);
    }
    m_list->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < kFilterColumnCount; ++i) {
        m_list->setColumnWidth(i, kFilterColumns[i].Width);
    }
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this policy the list's context menu is made of its own actions, so adding resetCounts
    // below is enough to offer it.
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* resetCounts =
        Named(new QAction(QStringLiteral("Reset Hit Counts"), m_list), "mnuResetCounts");
    m_list->addAction(resetCounts);
    m_list->setMinimumHeight(160);

    m_apply = Button("&Apply", "btnApply", this);
    m_clear = Button("C&lear", "btnClear", this);
    m_delete = Button("&Delete", "btnDelete", this);
    m_up = Button("U", "btnUp", this);
    m_down = Button("D", "btnDown", this);
    m_close = Button("&Close", "btnClose", this);
    m_status = Named(new QLabel(this), "sbStatus");
    m_status->setFrameShape(QFrame::StyledPanel);
    // Room for one line of text plus 6 pixels, so that the layout does not jump between an empty
    // and a filled status.
    m_status->setMinimumHeight(m_status->fontMetrics().height() + 6);
    // QLabel has no signal for a double click; eventFilter picks it out.
    m_status->installEventFilter(this);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_apply, m_clear, m_delete, m_up, m_down}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* middle = new QHBoxLayout;
    // BuildFields and BuildSimulator create the widgets that the connections below use, so both
    // must have run before the first of those.
    middle->addWidget(BuildFields(), 1);
    middle->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(middle);
    layout->addWidget(BuildSimulator());
    layout->addWidget(m_status);
    resize(1000, 760);

    // Qt does not support exceptions leaving a slot, so slot bodies are wrapped and their errors
    // go to m_reportError.
    const auto guarded = [this](auto body) { return Guarded(m_reportError, std::move(body)); };
    connect(m_list, &QTableWidget::itemSelectionChanged, this, guarded([this] { RowSelected(); }));
    // A click on the row that is already selected (after a move, say) loads it as well.
    connect(m_list, &QTableWidget::cellClicked, this, guarded([this] { RowSelected(); }));
    connect(resetCounts, &QAction::triggered, this, guarded([this] {
                m_form.ResetCounts();
                ShowCounts();
            }));
    // The list is redrawn as well as the fields, because applying can change the rule's row, the
    // selection and the status together.
    connect(m_apply, &QPushButton::clicked, this, guarded([this] {
                m_form.ApplyRule();
                ShowAll();
            }));
    connect(m_clear, &QPushButton::clicked, this, guarded([this] {
                m_form.Clear();
                ShowAll();
            }));
    connect(m_delete, &QPushButton::clicked, this, guarded([this] {
                m_form.DeleteRule();
                ShowAll();
            }));
    connect(m_up, &QPushButton::clicked, this, guarded([this] {
                m_form.MoveRule(true);
                ShowAll();
            }));
    connect(m_down, &QPushButton::clicked, this, guarded([this] {
                m_form.MoveRule(false);
                ShowAll();
            }));
    connect(m_close, &QPushButton::clicked, this, guarded([this] { CloseClicked(); }));
    connect(m_browseDir, &QPushButton::clicked, this, guarded([this] {
                m_form.BrowseDirectory();
                ShowFields();
            }));
    connect(m_chooseDataSource, &QPushButton::clicked, this,
            guarded([this] { ShowDataSources(); }));
    connect(m_test, &QPushButton::clicked, this, guarded([this] { TestClicked(); }));
    connect(m_simulate, &QPushButton::clicked, this, guarded([this] { SimulateClicked(); }));
    // activated comes from a choice by the user, even of the entry already shown, and not from
    // setCurrentIndex. RefillSenders and TestMessage can therefore reset the box without loading a
    // sender.
    connect(m_senders, &QComboBox::activated, this,
            guarded([this](int position) { SenderChosen(position); }));

    connect(m_active, &QCheckBox::toggled, this,
            guarded([this](bool on) { Edited([on](FilterFields& f) { f.Active = on; }); }));
    connect(m_caseSensitive, &QCheckBox::toggled, this,
            guarded([this](bool on) { Edited([on](FilterFields& f) { f.CaseSensitive = on; }); }));
    connect(m_stopIfFound, &QCheckBox::toggled, this,
            guarded([this](bool on) { Edited([on](FilterFields& f) { f.StopIfFound = on; }); }));
    // The kind of match decides between the text box and the item list and fills the latter. The
    // form must have the new value before ShowFields reads it.
    connect(m_matchWhat, &QComboBox::currentIndexChanged, this, guarded([this](int i) {
                Edited([i](FilterFields& f) { f.MatchWhat = i; });
                ShowFields();
            }));
    connect(m_matchItem, &QComboBox::currentIndexChanged, this,
            guarded([this](int i) { Edited([i](FilterFields& f) { f.MatchCode = i; }); }));
    connect(m_matchType, &QComboBox::currentIndexChanged, this,
            guarded([this](int i) { Edited([i](FilterFields& f) { f.MatchType = i; }); }));
    // The function decides which of the three panels is visible, hence the redraw after the edit.
    connect(m_function, &QComboBox::currentIndexChanged, this, guarded([this](int i) {
                Edited([i](FilterFields& f) { f.PerformFunction = i; });
                ShowFields();
            }));
    connect(m_dbType, &QComboBox::currentIndexChanged, this,
            guarded([this](int i) { Edited([i](FilterFields& f) { f.DBType = i; }); }));
    // idClicked is not sent for setChecked, so just a user's click gets here. The id is the
    // button's position, 0 to 2, which SplitValueAt turns into the stored value.
    connect(m_splitGroup, &QButtonGroup::idClicked, this, guarded([this](int position) {
                Edited([position](FilterFields& f) { f.SplitLog = SplitValueAt(position); });
            }));
    // Connects a text box to the string field named by the member pointer, so that the six boxes
    // share one slot body.
    const auto text = [this, guarded](QLineEdit* box, std::string FilterFields::*field) {
        connect(box, &QLineEdit::textChanged, this, guarded([this, field](const QString& value) {
                    Edited([&](FilterFields& f) { f.*field = ToStdString(value); });
                }));
    };
    text(m_matchText, &FilterFields::MatchText);
    text(m_windowName, &FilterFields::LogWindowName);
    text(m_logFileDir, &FilterFields::LogFileDir);
    text(m_dataSource, &FilterFields::DataSource);
    text(m_user, &FilterFields::User);
    text(m_password, &FilterFields::Password);

    m_countTimer.setInterval(kCountsRefreshMs);
    // The cells are rewritten only when the form reports a change, so an idle program causes no
    // repainting.
    connect(&m_countTimer, &QTimer::timeout, this, guarded([this] {
        if (m_form.RefreshCounts()) {
            ShowCounts();
        }
    }));
    // Comes last, when the widgets exist and the connections stand; m_updating keeps this first
    // fill from being written back as edits.
    ShowAll();
}

TfrmFilters::~TfrmFilters() = default;

// Creates the rule's widgets without values; ShowFields fills them and picks the panel that fits
// the function.
QWidget* TfrmFilters::BuildFields() {
    auto* fields = new QWidget(this);
    m_active = Named(new QCheckBox(QStringLiteral("Active"), fields), "chkActive");
    m_matchWhat = ItemList(MatchWhatItems(), "cbMatchWhat", fields);
    m_matchLabel = Named(Label("Match Text:", fields), "lblMatch");
    m_matchText = TextBox(250, "edMatchText", fields);
    // Left empty here, because its entries depend on the kind of match and are filled in by
    // ShowFields.
    m_matchItem = Named(new QComboBox(fields), "cbMatchItem");
    m_matchItem->setMaxVisibleItems(20);
    m_caseSensitive =
        Named(new QCheckBox(QStringLiteral("Case Sensitive"), fields), "chkCaseSensitive");
    m_matchType = ItemList(MatchTypeItems(), "cbMatchType", fields);
    m_function = ItemList(PerformFunctionItems(), "cbFunction", fields);
    m_stopIfFound =
        Named(new QCheckBox(QStringLiteral("Stop processing if found"), fields), "chkStopIfFound");

    m_windowPanel = Named(new QWidget(fields), "pnlLogWindow");
    m_windowName = TextBox(30, "edLogWindowName", m_windowPanel);
    auto* windowRow = new QHBoxLayout(m_windowPanel);
    windowRow->setContentsMargins(0, 0, 0, 0);
    windowRow->addWidget(Label("Log Window Name :", m_windowPanel));
    windowRow->addWidget(m_windowName, 1);

    m_logFilePanel = Named(new QWidget(fields), "pnlLogFile");
    m_logFileDir = TextBox(250, "edLogFileDir", m_logFilePanel);
    m_browseDir = Button("...", "btnBrowseDir", m_logFilePanel);
    auto* split =
        Named(new QGroupBox(QStringLiteral("Split Log Files by"), m_logFilePanel), "gbSplitLog");
    m_splitGroup = new QButtonGroup(this);
    auto* splitRow = new QHBoxLayout(split);
    const char* splitNames[3] = {"rbHour", "rbDay", "rbMonth"};
    const std::vector<std::string> splitItems = SplitItems();
    for (int i = 0; i < 3; ++i) {
        m_split[i] =
            Named(new QRadioButton(ToQString(splitItems[static_cast<std::size_t>(i)]), split),
                  splitNames[i]);
        // The group makes the three buttons exclusive, and the id i ties each to its position,
        // used by SplitValueAt and by SplitPositionOf.
        m_splitGroup->addButton(m_split[i], i);
        splitRow->addWidget(m_split[i]);
    }
    auto* logFileGrid = new QGridLayout(m_logFilePanel);
    logFileGrid->setContentsMargins(0, 0, 0, 0);
    logFileGrid->addWidget(Label("Log File Directory :", m_logFilePanel), 0, 0);
    logFileGrid->addWidget(m_logFileDir, 0, 1);
    logFileGrid->addWidget(m_browseDir, 0, 2);
    logFileGrid->addWidget(split, 1, 0, 1, 3);

    m_databasePanel = Named(new QWidget(fields), "pnlDatabase");
    m_dbType = ItemList(DatabaseTypeItems(), "cbDBType", m_databasePanel);
    m_dataSource = TextBox(30, "edDSN", m_databasePanel);
    m_chooseDataSource = Button("...", "btnChooseDSN", m_databasePanel);
    m_user = TextBox(30, "edUser", m_databasePanel);
    m_password = TextBox(30, "edPassword", m_databasePanel);
    m_password->setEchoMode(QLineEdit::Password);
    m_test = Button("Test", "btnTest", m_databasePanel);
    auto* dbGrid = new QGridLayout(m_databasePanel);
    dbGrid->setContentsMargins(0, 0, 0, 0);
    dbGrid->addWidget(Label("Database Type:", m_databasePanel), 0, 0);
    dbGrid->addWidget(m_dbType, 0, 1);
    dbGrid->addWidget(m_test, 0, 2);
    dbGrid->addWidget(Label("ODBC DSN :", m_databasePanel), 1, 0);
    dbGrid->addWidget(m_dataSource, 1, 1);
    dbGrid->addWidget(m_chooseDataSource, 1, 2);
    dbGrid->addWidget(Label("Username :", m_databasePanel), 2, 0);
    dbGrid->addWidget(m_user, 2, 1);
    dbGrid->addWidget(Label("Password :", m_databasePanel), 3, 0);
    dbGrid->addWidget(m_password, 3, 1);

    auto* grid = new QGridLayout(fields);
    grid->addWidget(m_active, 0, 0);
    grid->addWidget(Label("Match What?", fields), 1, 0);
    grid->addWidget(m_matchWhat, 1, 1);
    grid->addWidget(m_matchLabel, 2, 0);
    grid->addWidget(m_matchText, 2, 1);
    // Shares the cell with m_matchText on purpose: ShowFields makes exactly one of the two
    // visible.
    grid->addWidget(m_matchItem, 2, 1);
    grid->addWidget(m_caseSensitive, 3, 0);
    grid->addWidget(m_matchType, 3, 1);
    grid->addWidget(Label("When Found Perform Function :", fields), 4, 0);
    grid->addWidget(m_function, 4, 1);
    grid->addWidget(m_stopIfFound, 5, 0, 1, 2);
    grid->addWidget(m_windowPanel, 6, 0, 1, 2);
    grid->addWidget(m_logFilePanel, 7, 0, 1, 2);
    grid->addWidget(m_databasePanel, 8, 0, 1, 2);
    // The empty row 9 takes the spare height, so the fields stay together at the top when panels
    // are hidden.
    grid->setRowStretch(9, 1);
    return fields;
}

QWidget* TfrmFilters::BuildSimulator() {
    auto* box = Named(new QGroupBox(QStringLiteral("Test a message"), this), "gbTestMessage");
    m_senders = Named(new QComboBox(box), "cbRecentSenders");
    m_senders->setToolTip(QStringLiteral("The latest message of a recent sender"));
    // Starts with the loopback address, so a pasted message can be tried without typing a sender
    // first.
    m_testPeer = Named(new QLineEdit(QStringLiteral("127.0.0.1"), box), "edTestPeer");
    m_testMessage = Named(new QPlainTextEdit(box), "edTestMessage");
    m_testMessage->setPlaceholderText(QStringLiteral("Paste a datagram's text here"));
    m_testMessage->setMaximumHeight(60);
    m_simulate = Button("Show what the rules do", "btnSimulate", box);
    m_simulation = Named(new QPlainTextEdit(box), "txtSimulation");
    m_simulation->setReadOnly(true);
    m_simulation->setMaximumHeight(110);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Recent sender:"), box));
    top->addWidget(m_senders, 1);
    top->addWidget(new QLabel(QStringLiteral("Sender address:"), box));
    top->addWidget(m_testPeer);
    top->addWidget(m_simulate);
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(top);
    layout->addWidget(m_testMessage);
    layout->addWidget(m_simulation);
    return box;
}

// Brings a dialog that already exists up to date before it is shown: the form reloads its rows and
// resets the fields first, then the widgets are redrawn from it.
void TfrmFilters::PrepareToShow() {
    m_form.RefillFilterList();
    m_form.ResetFields();
    RefillSenders();
    ShowAll();
}

// The timer runs just between show and hide, so a hidden editor does no work for the counts.
void TfrmFilters::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_countTimer.start();
}

void TfrmFilters::hideEvent(QHideEvent* event) {
    m_countTimer.stop();
    QDialog::hideEvent(event);
}

// A double click on the status opens its text in a message box. This is an event handler and not a
// slot, so it needs its own guard. Returning true keeps the label from handling the click as well.
bool TfrmFilters::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_status && event->type() == QEvent::MouseButtonDblClick) {
        RunGuarded(m_reportError, [this] { m_interaction.ShowInformation(m_form.Status()); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmFilters::ShowAll() {
    ShowRows();
    ShowFields();
    ShowStatus();
}

void TfrmFilters::ShowRows() {
    // Clearing and setting the selection would run RowSelected, which would load a rule into the
    // form in the middle of the redraw. The old value is kept for nested calls.
    const bool updating = std::exchange(m_updating, true);
    m_list->clearSelection();
    const std::vector<FilterRow>& rows = m_form.Rows();
    m_list->setRowCount(static_cast<int>(rows.size()));
    int selectedRow = -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(r);
        for (int column = 0; column < kFilterColumnCount; ++column) {
            auto* item = new QTableWidgetItem(
                ToDisplayQString(rows[r].Texts[static_cast<std::size_t>(column)]));
            // The table owns its items, and setItem deletes the one it replaces; setRowCount has
            // already dropped surplus rows with theirs.
            m_list->setItem(row, column, item);
        }
        // Rows are matched by slot, not by position in the list. If the rows had the slots 0, 2
        // and 5 and slot 2 were selected, table row 1 would be marked. Without a match nothing is
        // selected.
        if (m_form.SelectedSlot() == rows[r].Index) {
            selectedRow = row;
        }
    }
    if (selectedRow >= 0) {
        m_list->selectRow(selectedRow);
    }
    m_updating = updating;
}

// Rewrites the texts of the count columns, from kRuleColumnCount on, in the existing items.
// Selection and scroll position survive this, which a full ShowRows every second would disturb.
// The loop stops at the shorter of the form's rows and the table's, so a difference between them
// does no harm.
void TfrmFilters::ShowCounts() {
    const std::vector<FilterRow>& rows = m_form.Rows();
    for (std::size_t r = 0; r < rows.size() && static_cast<int>(r) < m_list->rowCount(); ++r) {
        for (int column = kRuleColumnCount; column < kFilterColumnCount; ++column) {
            if (QTableWidgetItem* item = m_list->item(static_cast<int>(r), column)) {
                item->setText(ToQString(rows[r].Texts[static_cast<std::size_t>(column)]));
            }
        }
    }
}

void TfrmFilters::ShowFields() {
    // Setting m_matchWhat or m_function can run their slots, which call ShowFields again inside
    // this call. Restoring the previous value instead of false keeps the outer call protected to
    // its end.
    const bool updating = std::exchange(m_updating, true);
    const FilterFields& f = m_form.Fields();
    m_active->setChecked(f.Active);
    m_matchWhat->setCurrentIndex(Position(m_matchWhat, f.MatchWhat));
    m_matchLabel->setText(ToQString(MatchLabel(f.MatchWhat)));
    const bool text = MatchUsesText(f.MatchWhat);
    m_matchText->setVisible(text);
    m_matchItem->setVisible(!text);
    // setText would move the cursor to the end and drop the undo history, so an equal text is left
    // alone.
    if (m_matchText->text() != ToQString(f.MatchText)) {
        m_matchText->setText(ToQString(f.MatchText));
    }
    const std::vector<std::string> items = MatchItems(f.MatchWhat);
    // Compares just the length and the first entry to see whether the list belongs to another kind
    // of match. Lists of different kinds must therefore differ in one of the two, or the old
    // entries would stay.
    if (m_matchItem->count() != static_cast<int>(items.size()) ||
        (!items.empty() && m_matchItem->itemText(0) != ToQString(items.front()))) {
        m_matchItem->clear();
        for (const std::string& item : items) {
            m_matchItem->addItem(ToQString(item));
        }
    }
    // Must follow the refill: clear sets the position to -1 and the first addItem moves it to 0,
    // so the stored position is set once the entries are there.
    m_matchItem->setCurrentIndex(Position(m_matchItem, f.MatchCode));
    m_caseSensitive->setChecked(f.CaseSensitive);
    m_matchType->setCurrentIndex(Position(m_matchType, f.MatchType));
    m_function->setCurrentIndex(Position(m_function, f.PerformFunction));
    m_stopIfFound->setChecked(f.StopIfFound);
    // At most one panel shows, as the three conditions test the same value; for any other function
    // all three are hidden.
    m_windowPanel->setVisible(f.PerformFunction == core::PerformSendToNewLogWindow);
    m_logFilePanel->setVisible(f.PerformFunction == core::PerformSaveToLogFile);
    m_databasePanel->setVisible(f.PerformFunction == core::PerformSendToDatabase);
    m_windowName->setText(ToQString(f.LogWindowName));
    m_logFileDir->setText(ToQString(f.LogFileDir));
    const int split = SplitPositionOf(f.SplitLog);
    if (split >= 0) {
        m_split[split]->setChecked(true);
    }
    m_dbType->setCurrentIndex(Position(m_dbType, f.DBType));
    m_dataSource->setText(ToQString(f.DataSource));
    m_user->setText(ToQString(f.User));
    m_password->setText(ToQString(f.Password));
    m_updating = updating;
}

void TfrmFilters::ShowStatus() {
    m_status->setText(ToDisplayQString(m_form.Status()));
}

// Changes one field in a copy of the form's fields and hands the whole set back through Edit, so
// the other fields keep their values. Signals caused by the Show methods end at the test of
// m_updating.
template <class Change>
void TfrmFilters::Edited(Change change) {
    if (m_updating) {
        return;
    }
    FilterFields fields = m_form.Fields();
    change(fields);
    m_form.Edit(std::move(fields));
}

void TfrmFilters::RowSelected() {
    if (m_updating) {
        return;
    }
    const QList<QTableWidgetSelectionRange> ranges = m_list->selectedRanges();
    // Losing the selection loads nothing; the form keeps the rule it has.
    if (ranges.isEmpty()) {
        return;
    }
    // Single selection of whole rows gives one range of one row, so its top row is the selected
    // one.
    const auto row = static_cast<std::size_t>(ranges.front().topRow());
    if (row < m_form.Rows().size()) {
        // The form wants the rule's slot, not the table row: row 1 with Index 2 leads to
        // SelectRow(2). The list itself needs no redraw, since the click has already marked the
        // row.
        m_form.SelectRow(m_form.Rows()[row].Index);
        ShowFields();
        ShowStatus();
    }
}

// The dialog is accepted only after the rules have been saved; otherwise it stays open.
void TfrmFilters::CloseClicked() {
    if (m_form.SaveFilters()) {
        accept();
        return;
    }
    // The rules stay in force; the user sees why they were not written and may try again.
    ShowStatus();
}

void TfrmFilters::ShowDataSources() {
    // A pop-up still around from an earlier click goes first, so there is one at a time; deleting
    // null does nothing.
    delete m_dataSourcePopup;
    // A pop-up with a filter box and a scrolling list: a driver manager may know thousands of
    // names, more than a menu can show.
    m_dataSourcePopup = Named(new QFrame(this, Qt::Popup), "pmDataSources");
    // A Qt::Popup window closes itself on a click outside it, and this attribute then frees it
    // together with the list and the filter.
    m_dataSourcePopup->setAttribute(Qt::WA_DeleteOnClose);
    m_dataSourcePopup->setFrameShape(QFrame::StyledPanel);
    auto* filter = Named(new QLineEdit(m_dataSourcePopup), "edDataSourceFilter");
    filter->setPlaceholderText(QStringLiteral("Filter"));
    filter->setClearButtonEnabled(true);
    auto* list = Named(new QListWidget(m_dataSourcePopup), "lstDataSources");
    for (const std::string& name : m_databases.DataSources()) {
        list->addItem(ToQString(name));
    }
    auto* layout = new QVBoxLayout(m_dataSourcePopup);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(filter);
    layout->addWidget(list);
    connect(filter, &QLineEdit::textChanged, list, [list](const QString& text) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            // An empty filter needs no test of its own, because every string contains the empty
            // one.
            item->setHidden(!item->text().contains(text, Qt::CaseInsensitive));
        }
    });
    connect(list, &QListWidget::itemActivated, this,
            Guarded(m_reportError, [this](QListWidgetItem* item) {
                // The item belongs to the pop-up's list, so its text is read before the pop-up is
                // closed.
                m_form.ChooseDataSource(ToStdString(item->text()));
                ShowFields();
                if (m_dataSourcePopup) {
                    m_dataSourcePopup->close();
                }
            }));
    // Passes a single click on as an activation, so that mouse and Enter go through the one
    // guarded slot above.
    connect(list, &QListWidget::itemClicked, list, &QListWidget::itemActivated);
    m_dataSourcePopup->resize(260, 300);
    m_dataSourcePopup->move(QCursor::pos());
    m_dataSourcePopup->show();
    filter->setFocus();
}

// Without a target there is nothing to connect to, and the form's status is the only answer.
// Hiding the dialog also stops the count timer through hideEvent, and showing it again restarts
// it.
void TfrmFilters::TestClicked() {
    const std::optional<FiltersForm::TestTarget> target = m_form.TestConnection();
    ShowStatus();
    if (!target) {
        return;
    }
    // QWidget's, not QDialog's: hiding the dialog itself would end its exec() and with it the
    // editor, which must come back once the test is done.
    QWidget::setVisible(false);
    // The parent is this dialog's own parent, as the dialog itself is hidden. An empty
    // m_clearStatus is replaced by a function that does nothing, so the test gets one it can call.
    RunDatabaseTest(
        parentWidget(), m_databases, target->DatabaseType, target->Login,
        m_clearStatus ? m_clearStatus : [] {});
    QWidget::setVisible(true);
}

// Keeps the senders in m_recentSenders in the order of the combo box, because SenderChosen finds
// the datagram by position alone.
void TfrmFilters::RefillSenders() {
    m_recentSenders = m_form.RecentSenders();
    m_senders->clear();
    for (const runtime::RecentSender& sender : m_recentSenders) {
        m_senders->addItem(ToDisplayQString(sender.Peer));
    }
    // Adding the first entry selects it, so the position is reset to show that no sender has been
    // chosen yet.
    m_senders->setCurrentIndex(-1);
}

void TfrmFilters::SenderChosen(int position) {
    // The test for a negative position has to come first: cast to std::size_t, -1 would become a
    // huge number.
    if (position < 0 || static_cast<std::size_t>(position) >= m_recentSenders.size()) {
        return;
    }
    const runtime::RecentSender& sender = m_recentSenders[static_cast<std::size_t>(position)];
    // Uses the plain conversion, not the display one of the combo box, since SimulateClicked reads
    // these boxes back as input.
    m_testPeer->setText(ToQString(sender.Peer));
    m_testMessage->setPlainText(ToQString(sender.Datagram));
}

// Fills the simulator with a message given by the caller and runs it at once. No recent sender
// stays selected, because the message need not come from that list.
void TfrmFilters::TestMessage(const std::string& peer, const std::string& datagram) {
    m_senders->setCurrentIndex(-1);
    m_testPeer->setText(ToQString(peer));
    m_testMessage->setPlainText(ToQString(datagram));
    SimulateClicked();
}

void TfrmFilters::SimulateClicked() {
    std::string datagram = ToStdString(m_testMessage->toPlainText());
    // The box adds no line end of its own, but a pasted line often brings one.
    while (!datagram.empty() && (datagram.back() == '\n' || datagram.back() == '\r')) {
        // Takes off line ends one character at a time, so "abc" followed by a carriage return and
        // a line feed becomes "abc". Line ends inside the text stay, and a text made of line ends
        // alone becomes empty.
        datagram.pop_back();
    }
    QString report;
    for (const std::string& line : m_form.Simulate(datagram, ToStdString(m_testPeer->text()))) {
        report += ToQString(line) + QLatin1Char('\n');
    }
    // Replaces the previous report, so the box shows the result of the latest run alone.
    m_simulation->setPlainText(report);
}

}  // namespace corvane::ui::qt
