// "Log Formats Configuration": the log formats and their fields, with a preview that cuts a
// sample line of a log file. The main window makes it on first use and keeps it, so its state
// stays between showings. Closed by "&Close" only, which writes FORMATS.DAT and FIELDS.DAT:
// Escape does not close it.
#pragma once

#include <QDialog>
#include <cstdint>

#include "runtime/LogLinePreview.h"
#include "runtime/RecordsConfiguration.h"
#include "ui/LogFormatsForm.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/SlotGuard.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QWidget;

namespace corvane::ui::qt {

class TfrmLogFormats final : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 568;
    static constexpr int kHeight = 459;

    // Both outlive the dialog. reportError: where an error that escapes a button goes.
    TfrmLogFormats(runtime::RecordsConfiguration& configuration, runtime::LogLinePreview& preview,
                   QWidget* parent = nullptr, ErrorReport reportError = {});

    // Before each showing: the lists are read again; selections, edits and the sample stay.
    void PrepareToShow();
    // The service is stopping: closes without writing the record files.
    void CloseWithoutSaving();

    const ui::LogFormatsForm& Form() const { return m_form; }

  protected:
    // Escape and a window manager's close would throw the record files' writing away.
    void reject() override {}
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Runs a step of the form, then shows what it changed.
    template <class Body>
    void Act(Body body);
    void Refresh();
    void FillFormatRows();
    void FillFieldRows();

    QtUserInteraction m_interaction;
    ui::LogFormatsForm m_form;
    ErrorReport m_reportError;
    std::uint64_t m_formatRowsShown = 0;
    std::uint64_t m_fieldRowsShown = 0;

    QTreeWidget* m_formats;
    QTreeWidget* m_fields;
    QLineEdit* m_formatNum;
    QLineEdit* m_formatName;
    QLineEdit* m_formatDesc;
    QLineEdit* m_formatComment;
    QComboBox* m_fieldType;
    QWidget* m_defSize;
    QLineEdit* m_fieldSize;
    QWidget* m_defChar;
    QLabel* m_characterLabel;
    QLineEdit* m_character;
    QLabel* m_ord;
    QLineEdit* m_groupChar;
    QLineEdit* m_logFile;
    QLineEdit* m_lineSample;
    QStatusBar* m_statusBar;
};

}  // namespace corvane::ui::qt
