// The database test dialog on screen.
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>
#include <functional>
#include <thread>

#include "runtime/DatabaseTools.h"
#include "ui/DatabaseTestForm.h"

class QLabel;
class QPushButton;

namespace corvane::ui::qt {

// Runs the database test of a rule's details (databaseType: the rule's DBType) and shows the
// steps' results modally until "&Close", which also calls clearStatus (the main window's status
// line).
void RunDatabaseTest(QWidget* parent, runtime::DatabaseTools& databases, int databaseType,
                     const runtime::DatabaseLogin& login, const std::function<void()>& clearStatus);

// The five steps with their pictures (each label "ImageN" carries the picture's number in its
// property "picture": 0 not done, 1 success, 2 failure), the status and "&Close".
//
// The test runs on a worker thread of the dialog, so that the window paints and moves while a
// driver waits; each report reaches the widgets through the dialog's event queue. "&Close"
// (and Escape, which does the same) waits for the end of the test.
class TfrmDBTest final : public QDialog {
    Q_OBJECT
  public:
    TfrmDBTest(std::function<void()> clearStatus, QWidget* parent);
    // Waits for the test to end.
    ~TfrmDBTest() override;

    // Starts the test; databases outlives the dialog.
    void Start(runtime::DatabaseTools& databases, int databaseType,
               const runtime::DatabaseLogin& login);
    bool Running() const { return m_running; }
    void reject() override;

  private:
    void ShowForm();
    void Report(const runtime::DatabaseTestReport& report, bool last);
    void CloseClicked();

    std::function<void()> m_clearStatus;
    DatabaseTestForm m_form;
    std::array<QLabel*, runtime::kDatabaseTestSteps> m_images{};
    QLabel* m_status;
    QPushButton* m_close;
    bool m_running = false;
    std::jthread m_worker;
};

}  // namespace corvane::ui::qt
