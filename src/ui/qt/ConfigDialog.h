// "Corvane Configuration": the start-up and logger window options, and the service box that
// installs or removes the service at once.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "core/Settings.h"
#include "platform/Status.h"
#include "ui/ConfigForm.h"
#include "ui/qt/SlotGuard.h"

class QButtonGroup;
class QCheckBox;
class QPushButton;
class QRadioButton;

namespace corvane::ui::qt {

struct ConfigDialogHooks {
    // "Install as Service" clicked: installs (true) or removes the service. The hook says
    // whether it worked and reports its own failures. Empty: the box does nothing.
    std::function<bool(bool install)> InstallService;
    // "&Save": stores the settings (in memory and in the file). On a failure the dialog stays
    // open.
    std::function<Status(const core::TSettings&)> SaveSettings;
};

class TfrmConfig final : public QDialog {
    Q_OBJECT
  public:
    // reportError: where an error that escapes a button goes.
    TfrmConfig(ConfigDialogHooks hooks, QWidget* parent = nullptr, ErrorReport reportError = {});

    // Before each showing: takes a copy of the settings and sets the controls from it. Setting
    // the service box here installs or removes nothing.
    void Open(const core::TSettings& settings);
    // The controls as they stand.
    ConfigControls Controls() const;

  private:
    void ServiceClicked(bool checked);
    void Save();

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
    QPushButton* m_save;
    QPushButton* m_close;
};

}  // namespace corvane::ui::qt
