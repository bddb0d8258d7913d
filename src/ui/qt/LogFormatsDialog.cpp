/*
 * Shows the log formats, the fields of a format and a sample line, and leaves the decisions to
 * ui::LogFormatsForm. The constructor builds the widgets and connects their signals to steps of
 * the form. Nearly every user action goes through Act, which runs the step under the error guard
 * and then calls Refresh to copy the form's state back onto the widgets. The widgets therefore
 * hold no state of their own that counts. Version numbers tell Refresh when a list has to be
 * rebuilt.
 */
#include "ui/qt/LogFormatsDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/Records.h"
#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

namespace {

// Each list item carries its row's Position under this role in column 0. The click handlers read
// it from there, so they do not depend on the displayed text or the item's place in the tree.
constexpr int kPositionRole = Qt::UserRole;
constexpr int kSampleColumn = 3;

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromUtf8(name));
    return widget;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* name) {
    return Named(new QPushButton(QString::fromUtf8(caption), parent), name);
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength) {
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setMaxLength(maxLength);
    return edit;
}

QTreeWidget* MakeList(QWidget* parent, const char* name, const QStringList& columns) {
    auto* list = Named(new QTreeWidget(parent), name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    return list;
}

// A record's separator and grouping character are single bytes, which the edits show as the
// Latin-1 character of that code.
QString ByteToQString(const std::string& byte) {
    // The cast to unsigned char matters where char is signed: byte 0xE9 would otherwise be
    // negative and widen to U+FFE9 instead of U+00E9.
    return byte.empty() ? QString() : QString(QChar(static_cast<unsigned char>(byte.front())));
}

// The reverse of ByteToQString. A character that does not fit in one byte gives an empty string
// rather than a truncated code: U+00E9 becomes byte 0xE9, while U+20AC becomes empty.
std::string QStringToByte(const QString& text) {
    if (text.isEmpty() || text.front().unicode() > 0xFF) {
        return {};
    }
    return std::string(1, static_cast<char>(text.front().unicode()));
}

// Refresh runs after each keystroke, and setText moves the cursor to the end. Leaving equal text
// alone lets the user go on typing in the middle of an edit.
void ShowText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) {
        const QSignalBlocker blocker(edit);
        edit->setText(text);
    }
}

}  // namespace

// The window flags give the dialog a title but no close button of its own, so closing by mouse
// goes through btnClose and the form's Close.
TfrmLogFormats::TfrmLogFormats(runtime::RecordsConfiguration& configuration,
                               runtime::LogLinePreview& preview, QWidget* parent,
                               ErrorReport reportError)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_form(configuration, preview, m_interaction),
      m_reportError(std::move(reportError)) {
    setObjectName(QStringLiteral("frmLogFormats"));
    setWindowTitle(QString::fromUtf8(ui::LogFormatsForm::kCaption));
    setModal(true);
    setFixedSize(kWidth, kHeight);
    m_interaction.SetParent(this);

    using Form = ui::LogFormatsForm;
    m_formats = MakeList(this, "vtLogFormats", {QStringLiteral("#"), QStringLiteral("Name")});
    m_fields = MakeList(this, "vtLogFields",
                        {QStringLiteral("Field Order"), QStringLiteral("Field Type"),
                         QStringLiteral("Details"), QStringLiteral("Sample")});
    m_fields->headerItem()->setTextAlignment(kSampleColumn, Qt::AlignCenter);
    m_formats->setColumnWidth(0, 36);
    m_fields->setColumnWidth(0, 72);
    m_fields->setColumnWidth(1, 100);
    m_fields->setColumnWidth(2, 60);

    m_formatNum = MakeEdit(this, "edtFormatNum", 32767);
    m_formatNum->setReadOnly(true);
    m_formatName = MakeEdit(this, "edtFormatName", static_cast<int>(Form::kNameLength));
    m_formatDesc = MakeEdit(this, "edtFormatDesc", static_cast<int>(Form::kDescriptionLength));
    m_formatComment =
        MakeEdit(this, "edtFormatComment", static_cast<int>(Form::kCommentEditLength));
    m_formatComment->setToolTip(QStringLiteral("Enter Characters for Comments, Seperate by Space"));
    auto* applyFormat = MakeButton(this, "&Apply", "btnApplyFormat");
    auto* clearFormat = MakeButton(this, "&Clear", "btnClearFormat");
    auto* deleteFormat = MakeButton(this, "&Delete", "btnDeleteFormat");

    m_fieldType = Named(new QComboBox(this), "cmbFieldType");
    // The items are added in the order of kFieldTypeNames, so a combo index is the index into that
    // table. ChooseFieldType and FieldType exchange this number with the form.
    for (const std::string_view name : core::kFieldTypeNames) {
        m_fieldType->addItem(ToQString(name));
    }
    m_defSize = Named(new QWidget(this), "pnlDefSize");
    m_fieldSize = MakeEdit(m_defSize, "edtFieldSize", 10);
    // The star lets the edit be empty as well. The validator also covers pasted text, which the
    // key filter installed below does not check.
    m_fieldSize->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_fieldSize));
    m_fieldSize->installEventFilter(this);
    m_defChar = Named(new QWidget(this), "pnlDefChar");
    // Any character that fits in one byte.
    const QRegularExpression oneByte(QStringLiteral("[\\x{1}-\\x{FF}]?"));
    // Kept as a member because Refresh hides this label separately from the panel it sits in.
    m_characterLabel = Named(new QLabel(QStringLiteral("Character :"), m_defChar), "lblCharacter");
    m_character = MakeEdit(m_defChar, "edtCharacter", 1);
    m_character->setValidator(new QRegularExpressionValidator(oneByte, m_character));
    m_ord = Named(new QLabel(m_defChar), "lblOrd");
    m_groupChar = MakeEdit(m_defChar, "edtGroupChar", 1);
    m_groupChar->setValidator(new QRegularExpressionValidator(oneByte, m_groupChar));
    auto* applyField = MakeButton(this, "A&pply", "btnApplyField");
    auto* clearField = MakeButton(this, "C&lear", "btnClearField");
    auto* deleteField = MakeButton(this, "D&elete", "btnDeleteField");

    m_logFile = MakeEdit(this, "edtLogFile", 32767);
    auto* browse = MakeButton(this, "...", "btnBrowse");
    browse->setFixedWidth(28);
    m_lineSample = MakeEdit(this, "edtLineSample", 32767);
    m_lineSample->setReadOnly(true);
    auto* close = MakeButton(this, "&Close", "btnClose");
    m_statusBar = Named(new QStatusBar(this), "StatusBar");
    m_statusBar->setSizeGripEnabled(false);

    // Layout: the two lists on top, the two edit areas below them, the preview, then the close
    // button and the status bar.
    auto* lists = new QHBoxLayout;
    lists->addWidget(m_formats, 2);
    lists->addWidget(m_fields, 5);

    auto* formatArea = new QGridLayout;
    // The captions are created without a parent; they get one when their grid is added to the
    // dialog's main layout.
    const auto addRow = [](QGridLayout* grid, int row, const char* caption, QWidget* field) {
        grid->addWidget(new QLabel(QString::fromUtf8(caption)), row, 0);
        grid->addWidget(field, row, 1);
    };
    addRow(formatArea, 0, "Format Number :", m_formatNum);
    addRow(formatArea, 1, "Format Name :", m_formatName);
    addRow(formatArea, 2, "Description :", m_formatDesc);
    addRow(formatArea, 3, "Comment Chars :", m_formatComment);
    auto* formatButtons = new QHBoxLayout;
    formatButtons->addWidget(applyFormat);
    formatButtons->addWidget(clearFormat);
    formatButtons->addWidget(deleteFormat);
    formatArea->addLayout(formatButtons, 4, 0, 1, 2);

    auto* sizeLayout = new QHBoxLayout(m_defSize);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    sizeLayout->addWidget(new QLabel(QStringLiteral("Field Size :"), m_defSize));
    sizeLayout->addWidget(m_fieldSize);
    auto* charLayout = new QGridLayout(m_defChar);
    charLayout->setContentsMargins(0, 0, 0, 0);
    charLayout->addWidget(m_characterLabel, 0, 0);
    charLayout->addWidget(m_character, 0, 1);
    charLayout->addWidget(m_ord, 0, 2);
    charLayout->addWidget(new QLabel(QStringLiteral("Grouping Character :"), m_defChar), 1, 0);
    charLayout->addWidget(m_groupChar, 1, 1);
    m_character->setFixedWidth(32);
    m_groupChar->setFixedWidth(32);
    auto* fieldArea = new QGridLayout;
    addRow(fieldArea, 0, "Field Defined by :", m_fieldType);
    fieldArea->addWidget(m_defSize, 1, 0, 1, 2);
    fieldArea->addWidget(m_defChar, 2, 0, 1, 2);
    // The empty row 3 takes the spare height, so the size and character panels stay together under
    // the combo box when one of them is hidden.
    fieldArea->setRowStretch(3, 1);
    auto* fieldButtons = new QHBoxLayout;
    fieldButtons->addWidget(applyField);
    fieldButtons->addWidget(clearField);
    fieldButtons->addWidget(deleteField);
    fieldArea->addLayout(fieldButtons, 4, 0, 1, 2);

    auto* editAreas = new QHBoxLayout;
    editAreas->addLayout(formatArea, 1);
    editAreas->addLayout(fieldArea, 1);

    auto* previewArea = new QGridLayout;
    previewArea->addWidget(new QLabel(QStringLiteral("Log File :")), 0, 0);
    previewArea->addWidget(m_logFile, 0, 1);
    previewArea->addWidget(browse, 0, 2);
    previewArea->addWidget(new QLabel(QStringLiteral("Sample :")), 1, 0);
    previewArea->addWidget(m_lineSample, 1, 1, 1, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addLayout(lists, 1);
    layout->addLayout(editAreas);
    layout->addLayout(previewArea);
    layout->addLayout(bottom);
    layout->addWidget(m_statusBar);

    // The form decides; every handler passes the user's step on and shows the result.
    const auto onClick = [this](QPushButton* button, void (ui::LogFormatsForm::*step)()) {
        // The member pointer is captured by value, since the connection outlives this helper and
        // its arguments.
        connect(button, &QPushButton::clicked, this,
                [this, step] { Act([&] { (m_form.*step)(); }); });
    };
    onClick(applyFormat, &ui::LogFormatsForm::ApplyFormat);
    onClick(clearFormat, &ui::LogFormatsForm::ClearFormat);
    onClick(deleteFormat, &ui::LogFormatsForm::DeleteFormat);
    onClick(applyField, &ui::LogFormatsForm::ApplyField);
    onClick(clearField, &ui::LogFormatsForm::ClearField);
    onClick(deleteField, &ui::LogFormatsForm::DeleteField);
    onClick(browse, &ui::LogFormatsForm::Browse);
    connect(close, &QPushButton::clicked, this, [this] {
        // Stays false when Close refuses or throws, and the dialog then remains open. It is
        // accepted outside Act, after the refresh.
        bool done = false;
        Act([&] { done = m_form.Close(); });
        if (done) {
            accept();
        }
    });

    const auto onRow = [this](QTreeWidget* list, void (ui::LogFormatsForm::*step)(int)) {
        const auto clicked = [this, step](QTreeWidgetItem* item) {
            // The current item is null when the list has no current row, for example after it was
            // emptied; there is no position to pass on then.
            if (item != nullptr) {
                const int position = item->data(0, kPositionRole).toInt();
                Act([&] { (m_form.*step)(position); });
            }
        };
        // Needed beside currentItemChanged, which stays silent when the user clicks the row that
        // is already current.
        connect(list, &QTreeWidget::itemClicked, this, clicked);
        // The keyboard moves the focused row as well.
        connect(list, &QTreeWidget::currentItemChanged, this, clicked);
    };
    onRow(m_formats, &ui::LogFormatsForm::ClickFormatRow);
    onRow(m_fields, &ui::LogFormatsForm::ClickFieldRow);

    const auto onEdit = [this](QLineEdit* edit, auto step) {
        // textEdited reports the user's changes but not setText, so the texts written by Refresh
        // do not come back to the form as edits.
        connect(edit, &QLineEdit::textEdited, this,
                [this, step](const QString& text) { Act([&] { step(m_form, text); }); });
    };
    onEdit(m_formatName,
           [](ui::LogFormatsForm& f, const QString& t) { f.SetFormatName(ToStdString(t)); });
    onEdit(m_formatDesc,
           [](ui::LogFormatsForm& f, const QString& t) { f.SetFormatDescription(ToStdString(t)); });
    onEdit(m_formatComment,
           [](ui::LogFormatsForm& f, const QString& t) { f.SetFormatComment(ToStdString(t)); });
    onEdit(m_fieldSize, [](ui::LogFormatsForm& f, const QString& t) {
        // The result can be dropped: the Refresh that follows puts the size held by the form back
        // into the edit.
        static_cast<void>(f.SetFieldSize(ToStdString(t)));
    });
    onEdit(m_character,
           [](ui::LogFormatsForm& f, const QString& t) { f.SetCharacter(QStringToByte(t)); });
    onEdit(m_groupChar,
           [](ui::LogFormatsForm& f, const QString& t) { f.SetGroupChar(QStringToByte(t)); });
    onEdit(m_logFile,
           [](ui::LogFormatsForm& f, const QString& t) { f.SetLogFile(ToStdString(t)); });
    // activated fires on a choice by the user, even of the same entry, and not on the
    // setCurrentIndex in Refresh.
    connect(m_fieldType, &QComboBox::activated, this,
            [this](int index) { Act([&] { m_form.ChooseFieldType(index); }); });

    // Comes last because Refresh writes to widgets made throughout the constructor. Create goes
    // first so that the form has its state ready to be shown.
    RunGuarded(m_reportError, [this] {
        m_form.Create();
        Refresh();
    });
}

// The common path of the handlers. Body and Refresh share one guard, so an exception in the body
// skips the refresh and the widgets keep what they showed before. Bodies may capture locals by
// reference, as the body is run before Act returns.
template <class Body>
void TfrmLogFormats::Act(Body body) {
    RunGuarded(m_reportError, [&] {
        body();
        Refresh();
    });
}

void TfrmLogFormats::PrepareToShow() {
    Act([this] { m_form.PrepareToShow(); });
}

// Ends the dialog directly, without calling the form's Close, which could refuse.
void TfrmLogFormats::CloseWithoutSaving() {
    done(QDialog::Rejected);
}

// Sees the keys for the field size before the edit does; returning true swallows a key. Other
// widgets and events go on to the base class.
bool TfrmLogFormats::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_fieldSize && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only digits are typed; Backspace is discarded too, Delete still removes.
        if (key->key() == Qt::Key_Backspace) {
            return true;
        }
        // Keys without a printable character, such as the arrows, Tab and Delete, pass through. A
        // printable one must be accepted by the form, so "7" can pass where a letter is stopped.
        const QString text = key->text();
        if (!text.isEmpty() && text.front().isPrint() &&
            !ui::LogFormatsForm::SizeAcceptsKey(text.front().unicode())) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmLogFormats::FillFormatRows() {
    // Emptying and filling the list can change the current item. Unblocked, that would run
    // ClickFormatRow as if the user had chosen a row.
    const QSignalBlocker blocker(m_formats);
    m_formats->clear();
    for (const ui::LogFormatRow& row : m_form.FormatRows()) {
        auto* item = new QTreeWidgetItem(
            m_formats, {QString::number(row.FormatNumber), ToDisplayQString(row.Name)});
        item->setData(0, kPositionRole, row.Position);
    }
    // Recorded after the loop, so if filling throws, the old number remains and the next Refresh
    // fills the list again.
    m_formatRowsShown = m_form.FormatRowsVersion();
}

void TfrmLogFormats::FillFieldRows() {
    const QSignalBlocker blocker(m_fields);
    m_fields->clear();
    for (const ui::LogFieldRow& row : m_form.FieldRows()) {
        // The sample column starts empty; Refresh fills it right after this, and again on later
        // calls that do not rebuild the rows.
        auto* item =
            new QTreeWidgetItem(m_fields, {QString::number(row.FieldOrder), ToQString(row.Type),
                                           ToDisplayQString(row.Details), QString()});
        item->setData(0, kPositionRole, row.Position);
        item->setTextAlignment(kSampleColumn, Qt::AlignCenter);
    }
    m_fieldRowsShown = m_form.FieldRowsVersion();
}

void TfrmLogFormats::Refresh() {
    // Rebuilding discards the items along with their selection, so it is done only when the form's
    // version has moved on. Typing in an edit then leaves the lists as they are.
    if (m_formatRowsShown != m_form.FormatRowsVersion()) {
        FillFormatRows();
    }
    if (m_fieldRowsShown != m_form.FieldRowsVersion()) {
        FillFieldRows();
    }
    const std::vector<ui::LogFieldRow>& rows = m_form.FieldRows();
    // Item i belongs to rows[i] because FillFieldRows adds the items in that order. The double
    // bound keeps both accesses in range should the counts differ.
    for (int i = 0; i < m_fields->topLevelItemCount() && i < static_cast<int>(rows.size()); ++i) {
        m_fields->topLevelItem(i)->setText(
            kSampleColumn, ToQString(m_form.SampleOf(rows[static_cast<std::size_t>(i)])));
    }

    ShowText(m_formatNum, ToQString(m_form.FormatNumberText()));
    ShowText(m_formatName, ToQString(m_form.FormatName()));
    ShowText(m_formatDesc, ToQString(m_form.FormatDescription()));
    ShowText(m_formatComment, ToQString(m_form.FormatComment()));
    {
        const QSignalBlocker blocker(m_fieldType);
        m_fieldType->setCurrentIndex(m_form.FieldType());
    }
    // The separator's label, edit and code lie inside the character panel but are switched
    // separately. With Character set and Separator not set, the panel shows just the grouping
    // character.
    const ui::LogFieldPanels panels = m_form.Panels();
    m_defSize->setVisible(panels.Size);
    m_defChar->setVisible(panels.Character);
    m_characterLabel->setVisible(panels.Separator);
    m_character->setVisible(panels.Separator);
    m_ord->setVisible(panels.Separator);
    ShowText(m_fieldSize, ToQString(m_form.FieldSize()));
    ShowText(m_character, ByteToQString(m_form.Character()));
    ShowText(m_groupChar, ByteToQString(m_form.GroupChar()));
    m_ord->setText(ToQString(m_form.OrdText()));
    ShowText(m_logFile, ToQString(m_form.LogFile()));
    ShowText(m_lineSample, ToQString(m_form.SampleDisplay()));
    // setText leaves the cursor at the end, which would scroll a long line to its tail; position 0
    // shows its beginning.
    m_lineSample->setCursorPosition(0);
    m_statusBar->showMessage(ToDisplayQString(m_form.StatusText()));
}

}  // namespace corvane::ui::qt
