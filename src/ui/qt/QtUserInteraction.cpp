/*
 * Puts notices and questions to the user in modal Qt boxes, each call waiting until its box is
 * closed. The parent is looked up anew for each box, so SetParent may come late. The input, file
 * and folder questions answer nullopt on a cancel. Opening and saving share FileDialog, which
 * hands the caller's filter to Qt in Qt's own form.
 */
#include "ui/qt/QtUserInteraction.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

// Names and patterns alternate between the bars, and Qt wants spaces between patterns:
// "Logs|*.log;*.txt" gives "Logs (*.log *.txt)".
QString QtFileFilter(std::string_view filter) {
    const QStringList parts = ToQString(filter).split(u'|');
    QStringList filters;
    // A last name without a pattern is dropped; an empty filter splits into one empty part and so
    // gives an empty result.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        filters << parts[i] + QStringLiteral(" (") + patterns + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

// An open modal dialog comes before the main window, so that a box raised from inside it belongs
// to it and is not left behind it.
QWidget* QtUserInteraction::Parent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    // The QPointer turns null when the widget is destroyed; the box then has no parent instead of
    // a dangling one.
    return m_parent.data();
}

void QtUserInteraction::ShowError(std::string_view text) {
    QMessageBox::critical(Parent(), QStringLiteral("Error"), ToQString(text));
}

void QtUserInteraction::ShowInformation(std::string_view text) {
    QMessageBox::information(Parent(), QStringLiteral("Corvane"), ToQString(text));
}

// Enter means No, and closing the box without an answer also gives false.
bool QtUserInteraction::ConfirmYesNo(std::string_view text) {
    return QMessageBox::question(Parent(), QStringLiteral("Confirm"), ToQString(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtUserInteraction::InputBox(std::string_view caption,
                                                       std::string_view prompt,
                                                       std::string_view defaultText) {
    bool ok = false;
    const QString text = QInputDialog::getText(Parent(), ToQString(caption), ToQString(prompt),
                                               QLineEdit::Normal, ToQString(defaultText), &ok);
    // An empty text confirmed with OK is a valid answer; only ok tells it from a cancel.
    if (!ok) {
        return std::nullopt;
    }
    return ToStdString(text);
}

std::optional<std::string> QtUserInteraction::FileDialog(bool save, std::string_view title,
                                                         std::string_view filter,
                                                         std::string_view initialFile) {
    QFileDialog dialog(Parent(), ToQString(title), QString(), QtFileFilter(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (save) {
        // The caller asks before it replaces a file, in its own words.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!initialFile.empty()) {
        dialog.selectFile(ToQString(initialFile));
    }
    // The empty check comes before first(), which needs at least one element.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return ToStdString(dialog.selectedFiles().first());
}

std::optional<std::string> QtUserInteraction::SaveFileDialog(std::string_view title,
                                                             std::string_view filter,
                                                             std::string_view initialFile) {
    return FileDialog(true, title, filter, initialFile);
}

std::optional<std::string> QtUserInteraction::OpenFileDialog(std::string_view title,
                                                             std::string_view filter,
                                                             std::string_view initialFile) {
    return FileDialog(false, title, filter, initialFile);
}

std::optional<std::string> QtUserInteraction::FolderDialog(std::string_view title,
                                                           std::string_view initialDir) {
    QFileDialog dialog(Parent(), ToQString(title), ToQString(initialDir));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    std::string folder = ToStdString(dialog.selectedFiles().first());
    // "/logs/" becomes "/logs", while the size check keeps the root "/" whole.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace corvane::ui::qt
