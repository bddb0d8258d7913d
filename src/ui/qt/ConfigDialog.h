// "Corvane Configuration": the start-up and logger window options and the service box that
// installs or removes the service at once on its first page, the listeners on "Receiving".
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "platform/Status.h"
#include "platform/UserInteraction.h"
#include "ui/ConfigForm.h"
#include "ui/qt/SlotGuard.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace corvane::ui::qt {

struct ConfigDialogHooks {
    // "Install as Service" clicked: installs (true) or removes the service. The hook says
    // whether it worked and reports its own failures. Empty: the box does nothing.
    std::function<bool(bool install)> InstallService;
    // "&Save": stores the settings (in memory and in the file). On a failure the dialog stays
    // open.
    std::function<Status(const core::TSettings&)> SaveSettings;
    // False for a desktop attached to a service: the box is greyed, since the service that
    // runs is installed already, and not by this desktop.
    bool ServiceBoxEnabled = true;
};

class TfrmConfig final : public QDialog {
    Q_OBJECT
  public:
    // reportError: where an error that escapes a button goes. interaction: the file dialogs of
    // the "..." buttons and the box that says why the settings cannot be saved; null: Qt's own
    // over this dialog.
    TfrmConfig(ConfigDialogHooks hooks, QWidget* parent = nullptr, ErrorReport reportError = {},
               platform::UserInteraction* interaction = nullptr);
    ~TfrmConfig() override;

    // Before each showing: takes a copy of the settings and sets the controls from it. Setting
    // the service box here installs or removes nothing. udpPort: the UDP listener's port, shown
    // on "Receiving" (0: not known, not shown).
    void Open(const core::TSettings& settings, int udpPort = 0);
    // The controls as they stand.
    ConfigControls Controls() const;

  private:
    QWidget* BuildGeneralPage();
    QWidget* BuildReceivingPage();
    // "..." beside a file box: the file dialog, starting at the box's file.
    void ChooseFile(QLineEdit* box, const char* title);
    void ServiceClicked(bool checked);
    void Save();

    std::unique_ptr<platform::UserInteraction> m_ownInteraction;
    platform::UserInteraction& m_interaction;
    ConfigDialogHooks m_hooks;
    ErrorReport m_reportError;
    core::TSettings m_copy;
    QCheckBox* m_showMain;
    QCheckBox* m_showLog;
    QCheckBox* m_autoScroll;
    QCheckBox* m_openNew;
    QRadioButton* m_choices[3];
    QButtonGroup* m_choiceGroup;
    QCheckBox* m_service;
    QTabWidget* m_pages;
    QLabel* m_udpLabel;
    QLineEdit* m_udpPort;
    QLineEdit* m_tcpPort;
    QLineEdit* m_tlsPort;
    QLineEdit* m_tlsCert;
    QLineEdit* m_tlsKey;
    QLineEdit* m_tlsCa;
    QPushButton* m_save;
    QPushButton* m_close;
};

}  // namespace corvane::ui::qt
