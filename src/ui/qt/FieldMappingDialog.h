// The field mapping dialog on screen.
#pragma once

#include <QDialog>
#include <QWidget>
#include <optional>

#include "runtime/DatabaseTools.h"
#include "runtime/RecordsConfiguration.h"
#include "ui/FieldMappingForm.h"

class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeWidget;

namespace corvane::ui::qt {

// Shows the field mapping of the monitor at monitorIndex modally, starting from its stored
// table and mapping; the result when the user closed the dialog with one (a non-empty table),
// nothing otherwise. The record is not changed here: the monitors editor stores the result.
std::optional<FieldMapping> EditFieldMapping(QWidget* parent,
                                             runtime::RecordsConfiguration& configuration,
                                             runtime::DatabaseTools& databases, int monitorIndex,
                                             const FieldMapping& stored);

// The widgets over a loaded form. "&Close" accepts the dialog; the form then holds the result.
// popDBWork holds a filter box and a scrolling list rather than one entry per name, so that a
// database with thousands of tables stays usable.
class TfrmDBTables final : public QDialog {
    Q_OBJECT
  public:
    TfrmDBTables(FieldMappingForm& form, QWidget* parent);

  private:
    void ShowForm();
    void ShowStatus();
    void GetTables();
    void GetFields();
    void OpenMenu();
    void FilterMenu(const QString& text);
    void Choose(const QString& entry);
    void ApplyClicked();

    FieldMappingForm& m_form;
    QTreeWidget* m_rows;
    QLineEdit* m_table;
    QLineEdit* m_logField;
    QLineEdit* m_databaseField;
    QPushButton* m_getTables;
    QPushButton* m_getFields;
    QPushButton* m_apply;
    QPushButton* m_close;
    QMenu* m_menu;
    QLineEdit* m_menuFilter;
    QListWidget* m_menuList;
    QStatusBar* m_statusBar;
    bool m_showing = false;  // rows being refilled: no selection from the view
};

}  // namespace corvane::ui::qt
