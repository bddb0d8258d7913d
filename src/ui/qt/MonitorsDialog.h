// "Corvane Monitoring": the monitors editor on screen, a thin view over ui::MonitorsForm. While
// it is shown, the threads' statistics in the list are refreshed once a second.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/UserInteraction.h"
#include "runtime/DatabaseTools.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RecordsConfiguration.h"
#include "ui/FieldMappingForm.h"
#include "ui/MonitorsForm.h"
#include "ui/qt/SlotGuard.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QStatusBar;
class QStringListModel;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvane::ui::qt {

class QtUserInteraction;

// The field mapping dialog for the monitor at index, from its stored mapping; the mapping when
// the user closed it with one.
using FieldMappingEditor =
    std::function<std::optional<FieldMapping>(QWidget* parent, int index, const FieldMapping&)>;

class TfrmMonitoring final : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kWidth = 562;
    static constexpr int kHeight = 478;

    // Everything outlives the dialog. interaction: null uses message boxes and file dialogs of
    // the dialog's own. editFieldMapping: empty uses the field mapping dialog.
    TfrmMonitoring(runtime::RecordsConfiguration& configuration, runtime::DatabaseTools& databases,
                   runtime::MonitorActivity& activity, QWidget* parent = nullptr,
                   ErrorReport reportError = {}, platform::UserInteraction* interaction = nullptr,
                   FieldMappingEditor editFieldMapping = {});
    ~TfrmMonitoring() override;

    // Before each showing: the edit area cleared, the list filled.
    void PrepareToShow();
    // Closes at once, asking nothing and writing nothing (the service stops).
    void CloseNow() { done(QDialog::Rejected); }

    ui::MonitorsForm& Form() { return m_form; }

    // The window's close button and Escape do what "&Close" does.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildWidgets();
    void Connect();
    template <class Body>
    void OnClick(QPushButton* button, Body body);
    // The widgets' values into the form, and the form's into the widgets.
    void Gather();
    void ShowEditArea();
    void ShowPanels();
    void ShowList();
    void ShowStatistics();
    void ShowStatus();
    void ShowDataSources();
    void CloseClicked();

    std::unique_ptr<QtUserInteraction> m_ownInteraction;
    ui::MonitorsForm m_form;
    runtime::RecordsConfiguration& m_configuration;
    runtime::DatabaseTools& m_databases;
    ErrorReport m_reportError;
    platform::UserInteraction& m_interaction;
    FieldMappingEditor m_editFieldMapping;
    QTimer m_refresh;

    QTreeWidget* m_list;
    QCheckBox* m_active;
    QLineEdit* m_monitorDir;
    QPushButton* m_getLogsDir;
    QLineEdit* m_matchFiles;
    QPushButton* m_matchFile;
    QMenu* m_matchFilesMenu;
    QComboBox* m_sendTo;
    QLineEdit* m_logFormat;
    QPushButton* m_logFormatButton;
    QMenu* m_logFormatMenu;
    QFrame* m_databasePanel;
    QComboBox* m_dbType;
    QLineEdit* m_dsn;
    QPushButton* m_getDsns;
    QPushButton* m_test;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QPushButton* m_fieldDest;
    QFrame* m_filePanel;
    QLineEdit* m_logFileDir;
    QPushButton* m_browse;
    QRadioButton* m_day;
    QRadioButton* m_month;
    QLineEdit* m_destFormat;
    QPushButton* m_destFormatButton;
    QFrame* m_syslogPanel;
    QPushButton* m_apply;
    QPushButton* m_clear;
    QPushButton* m_options;
    QPushButton* m_delete;
    QPushButton* m_close;
    QStatusBar* m_statusBar;
    QLabel* m_statusText;
    // The data source picker: a filter box over the names, so that thousands stay usable.
    QFrame* m_dsnPopup;
    QLineEdit* m_dsnFilter;
    QListView* m_dsnList;
    QStringListModel* m_dsnNames;
    QSortFilterProxyModel* m_dsnFiltered;
};

}  // namespace corvane::ui::qt
