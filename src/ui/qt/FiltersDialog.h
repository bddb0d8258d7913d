// "Corvane Filters": the filter rules in a list with their live hit counts, the fields of one
// rule, and a box that shows what the rules would do with a message. The logic is
// ui::FiltersForm; this class shows it and passes the user's actions on.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/UserInteraction.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/RecordsConfiguration.h"
#include "ui/FiltersForm.h"
#include "ui/qt/SlotGuard.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QWidget;

namespace corvane::ui::qt {

class TfrmFilters final : public QDialog {
    Q_OBJECT
  public:
    // interaction: the questions and the folder dialog; null: Qt's boxes over this dialog.
    // activity may be null (no counts, no simulator). reportError: where an error that escapes
    // a button goes.
    TfrmFilters(runtime::RecordsConfiguration& configuration, runtime::DatabaseTools& databases,
                runtime::FilterActivity* activity, QWidget* parent = nullptr,
                ErrorReport reportError = {}, platform::UserInteraction* interaction = nullptr);
    ~TfrmFilters() override;

    // What the database test's "&Close" calls: the main window clears its status line.
    void SetClearStatus(std::function<void()> clearStatus) {
        m_clearStatus = std::move(clearStatus);
    }

    // Puts a message into "Test a message" (a row of a logger window, say) and shows what the
    // rules would do with it.
    void TestMessage(const std::string& peer, const std::string& datagram);

    // Before each showing: the list without a selection, then the fields reset.
    void PrepareToShow();
    const FiltersForm& Form() const { return m_form; }
    // The pop-up of "..." beside the DSN, while it is open (for tests).
    QFrame* DataSourcePopup() const { return m_dataSourcePopup; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* BuildFields();
    QWidget* BuildSimulator();
    // The model's state onto the widgets.
    void ShowAll();
    void ShowRows();
    void ShowCounts();
    void ShowFields();
    void ShowStatus();
    // A control changed: the fields with the change go to the model.
    template <class Change>
    void Edited(Change change);
    void RowSelected();
    void CloseClicked();
    void ShowDataSources();
    void TestClicked();
    void SimulateClicked();
    void SenderChosen(int position);
    void RefillSenders();

    std::unique_ptr<platform::UserInteraction> m_ownInteraction;
    platform::UserInteraction& m_interaction;
    FiltersForm m_form;
    runtime::DatabaseTools& m_databases;
    std::function<void()> m_clearStatus;
    ErrorReport m_reportError;
    std::vector<runtime::RecentSender> m_recentSenders;
    // Keeps the widgets' own signals from reaching the model while the model's state is shown.
    bool m_updating = false;
    QTimer m_countTimer;

    QTableWidget* m_list;
    QCheckBox* m_active;
    QComboBox* m_matchWhat;
    QLabel* m_matchLabel;
    QLineEdit* m_matchText;
    QComboBox* m_matchItem;
    QCheckBox* m_caseSensitive;
    QComboBox* m_matchType;
    QComboBox* m_function;
    QCheckBox* m_stopIfFound;
    QWidget* m_windowPanel;
    QLineEdit* m_windowName;
    QWidget* m_logFilePanel;
    QLineEdit* m_logFileDir;
    QPushButton* m_browseDir;
    QRadioButton* m_split[3];
    QButtonGroup* m_splitGroup;
    QWidget* m_databasePanel;
    QComboBox* m_dbType;
    QLineEdit* m_dataSource;
    QPushButton* m_chooseDataSource;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QPushButton* m_test;
    QPushButton* m_apply;
    QPushButton* m_clear;
    QPushButton* m_delete;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_close;
    QLabel* m_status;
    QPointer<QFrame> m_dataSourcePopup;  // deletes itself when closed
    QComboBox* m_senders;
    QLineEdit* m_testPeer;
    QPlainTextEdit* m_testMessage;
    QPushButton* m_simulate;
    QPlainTextEdit* m_simulation;
};

}  // namespace corvane::ui::qt
