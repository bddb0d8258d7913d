/*
 * Puts a loaded field mapping form on screen and carries user actions to it. The form holds the
 * state: a handler calls it first and then copies its texts back into the read-only edits, the row
 * list and the status bar. Names of tables and of columns are fetched on demand and offered in one
 * shared pop-up menu, whose choice goes back to the form. EditFieldMapping ties this together: it
 * loads the form, runs the dialog modally and takes the mapping from the form after it was
 * accepted.
 */
#include "ui/qt/FieldMappingDialog.h"

#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

namespace {

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    // The edits show what the form holds; a value gets in through a row selection or the pop-up
    // menu, not by typing.
    edit->setReadOnly(true);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    // In a QDialog push buttons are auto-default, so without this Enter could press one of them.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// CustomizeWindowHint with the title hint alone leaves out the title bar's close button. Escape
// still rejects the dialog, and EditFieldMapping then returns nothing.
TfrmDBTables::TfrmDBTables(FieldMappingForm& form, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_form(form) {
    setObjectName(QStringLiteral("frmDBTables"));
    setWindowTitle(QString::fromUtf8(kFieldMappingCaption));
    setModal(true);

    m_rows = new QTreeWidget(this);
    m_rows->setObjectName(QStringLiteral("vtFieldDest"));
    m_rows->setColumnCount(2);
    m_rows->setHeaderLabels({QStringLiteral("Log Field"), QStringLiteral("Database Field")});
    m_rows->setColumnWidth(0, 200);
    m_rows->setColumnWidth(1, 200);
    m_rows->setRootIsDecorated(false);
    m_rows->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rows->setMinimumWidth(404);

    m_table = MakeEdit(this, "edtDBTable");
    m_getTables = MakeButton(this, "...", "btnDBGetTables");
    m_logField = MakeEdit(this, "edtLogField");
    m_databaseField = MakeEdit(this, "edtDBField");
    m_getFields = MakeButton(this, "...", "btnDBGetFields");
    m_apply = MakeButton(this, "&Appy", "btnApply");
    m_close = MakeButton(this, "&Close", "btnClose");
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    m_statusBar->setSizeGripEnabled(false);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("popDBWork"));
    auto* menuBody = new QWidget(m_menu);
    m_menuFilter = new QLineEdit(menuBody);
    m_menuFilter->setObjectName(QStringLiteral("edtDBWorkFilter"));
    m_menuFilter->setPlaceholderText(QStringLiteral("Filter"));
    m_menuFilter->setClearButtonEnabled(true);
    m_menuList = new QListWidget(menuBody);
    m_menuList->setObjectName(QStringLiteral("lstDBWork"));
    m_menuList->setUniformItemSizes(true);  // quick with thousands of names
    m_menuList->setMinimumWidth(250);
    m_menuList->setMaximumHeight(300);
    auto* menuLayout = new QVBoxLayout(menuBody);
    menuLayout->setContentsMargins(2, 2, 2, 2);
    menuLayout->addWidget(m_menuFilter);
    menuLayout->addWidget(m_menuList);
    // A QMenu holds actions, not widgets, so the filter box and the list are wrapped in a widget
    // action, which takes ownership of menuBody.
    auto* menuAction = new QWidgetAction(m_menu);
    menuAction->setDefaultWidget(menuBody);
    m_menu->addAction(menuAction);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Database Table Name :"), this), 0, 0);
    fields->addWidget(m_table, 0, 1);
    fields->addWidget(m_getTables, 0, 2);
    fields->addWidget(new QLabel(QStringLiteral("Log Field :"), this), 1, 0);
    fields->addWidget(m_logField, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("Database Field Name :"), this), 2, 0);
    fields->addWidget(m_databaseField, 2, 1);
    fields->addWidget(m_getFields, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_rows);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(m_statusBar);
    // Holds the dialog at its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tree rows stand in the order of the form's rows, so the top-level index serves as the form's
    // row number; no current item becomes -1. While ShowForm refills the tree the signals are
    // ignored, or the refill would change the form's selection.
    const auto selectRow = [this](QTreeWidgetItem* item) {
        if (m_showing) {
            return;
        }
        m_form.SelectRow(item == nullptr ? -1 : m_rows->indexOfTopLevelItem(item));
        m_logField->setText(ToQString(m_form.LogField()));
        m_databaseField->setText(ToQString(m_form.DatabaseField()));
    };
    connect(m_rows, &QTreeWidget::currentItemChanged, this, selectRow);
    // A click on the current row again fills the edits emptied by "&Appy".
    connect(m_rows, &QTreeWidget::itemClicked, this, selectRow);
    connect(m_getTables, &QPushButton::clicked, this, [this] { GetTables(); });
    connect(m_getFields, &QPushButton::clicked, this, [this] { GetFields(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { ApplyClicked(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_menuFilter, &QLineEdit::textChanged, this,
            [this](const QString& text) { FilterMenu(text); });
    connect(m_menuList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { Choose(item->text()); });
    connect(m_menuList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { Choose(item->text()); });
    // Enter in the filter box takes the first name still shown.
    connect(m_menuFilter, &QLineEdit::returnPressed, this, [this] {
        for (int i = 0; i < m_menuList->count(); ++i) {
            if (!m_menuList->item(i)->isHidden()) {
                Choose(m_menuList->item(i)->text());
                return;
            }
        }
    });

    ShowForm();
}

// Redraws everything from the form. The constructor calls it after the connections are made, so
// m_showing has to cover the first fill too.
void TfrmDBTables::ShowForm() {
    m_showing = true;
    const int selected = m_form.SelectedRow();
    m_rows->clear();
    for (const FieldMappingRow& row : m_form.Rows()) {
        m_rows->addTopLevelItem(
            new QTreeWidgetItem(QStringList{ToQString(row.Field), ToQString(row.Column)}));
    }
    // A selected row of -1 means none, and the tree is then left without a current item.
    if (selected >= 0) {
        m_rows->setCurrentItem(m_rows->topLevelItem(selected));
    }
    m_showing = false;
    m_table->setText(ToQString(m_form.TableName()));
    m_logField->setText(ToQString(m_form.LogField()));
    m_databaseField->setText(ToQString(m_form.DatabaseField()));
    ShowStatus();
}

void TfrmDBTables::ShowStatus() {
    m_statusBar->showMessage(ToQString(m_form.StatusText()));
}

// The fetch runs on the main thread and holds up the event loop, so the status must be painted
// directly before it. When the fetch fails no menu opens and the status text is the only answer.
void TfrmDBTables::GetTables() {
    m_form.BeginTables();
    ShowStatus();
    m_statusBar->repaint();  // the wait text shows while the driver works
    if (m_form.FetchTables()) {
        ShowStatus();
        OpenMenu();
        return;
    }
    ShowStatus();
}

// BeginFields may refuse, and then nothing is fetched and the status shows the form's text.
// Otherwise the menu opens with the entries the form holds after the fetch.
void TfrmDBTables::GetFields() {
    if (!m_form.BeginFields()) {
        ShowStatus();
        return;
    }
    ShowStatus();
    m_statusBar->repaint();
    m_form.FetchFields();
    ShowStatus();
    OpenMenu();
}

void TfrmDBTables::OpenMenu() {
    m_menuList->clear();
    // Clearing the filter runs FilterMenu, here over an empty list; the names added next start out
    // visible and match the empty filter.
    m_menuFilter->clear();
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_form.MenuEntries().size()));
    for (const std::string& name : m_form.MenuEntries()) {
        names.append(ToQString(name));
    }
    m_menuList->addItems(names);
    // popup returns at once, unlike exec; the choice arrives later through Choose.
    m_menu->popup(QCursor::pos());
    m_menuFilter->setFocus();
}

// Hides rather than removes, so shortening the filter brings names back. With "ord" typed,
// "Orders" stays and "Users" is hidden, as case does not count.
void TfrmDBTables::FilterMenu(const QString& text) {
    for (int i = 0; i < m_menuList->count(); ++i) {
        QListWidgetItem* item = m_menuList->item(i);
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive));
    }
}

// One menu serves both buttons and passes just the text, so the form decides whether it is a table
// or a column. Both edits are therefore read back.
void TfrmDBTables::Choose(const QString& entry) {
    m_menu->hide();
    m_form.Choose(ToStdString(entry));
    m_table->setText(ToQString(m_form.TableName()));
    m_databaseField->setText(ToQString(m_form.DatabaseField()));
    ShowStatus();
}

// Success may have changed rows and edits, so all is redrawn; after a refusal the edits stay as
// they are and the status alone is renewed.
void TfrmDBTables::ApplyClicked() {
    if (m_form.Apply()) {
        ShowForm();
        return;
    }
    ShowStatus();
}

std::optional<FieldMapping> EditFieldMapping(QWidget* parent,
                                             runtime::RecordsConfiguration& configuration,
                                             runtime::DatabaseTools& databases, int monitorIndex,
                                             const FieldMapping& stored) {
    // The dialog keeps a reference to the form, so the form is declared first and outlives it.
    // Load comes before the dialog because its constructor already shows the rows.
    FieldMappingForm form(configuration, databases, monitorIndex, stored);
    form.Load();
    TfrmDBTables dialog(form, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    FieldMapping result = form.Mapping();
    // A mapping without a table counts as no result, even when the dialog was accepted.
    if (result.Table.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace corvane::ui::qt
