#include "ui/qt/ConfigDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

namespace {

QCheckBox* MakeCheck(QWidget* parent, const char* caption, const char* name) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

}  // namespace

TfrmConfig::TfrmConfig(ConfigDialogHooks hooks, QWidget* parent, ErrorReport reportError)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_hooks(std::move(hooks)),
      m_reportError(std::move(reportError)) {
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Corvane Configuration"));
    setModal(true);

    m_showMain = MakeCheck(this, "Show Main System Window on Startup", "chkShowMain");
    m_showLog = MakeCheck(this, "Show Logging Window(s) on Startup", "chkShowLog");
    m_autoScroll = MakeCheck(this, "Auto Scroll Logging Window", "chkAutoScroll");
    m_openNew = MakeCheck(this, "Open New Logger Window : ", "chkOpenNew");
    m_service = MakeCheck(this, "Install as Service", "chkService");
    m_choiceGroup = new QButtonGroup(this);
    const char* captions[3] = {"for each Peer", "for each Severity Level",
                               "for each Facility Level"};
    const char* names[3] = {"rbPeer", "rbSeverity", "rbFacility"};
    auto* choices = new QVBoxLayout;
    for (int i = 0; i < 3; ++i) {
        m_choices[i] = new QRadioButton(QString::fromUtf8(captions[i]), this);
        m_choices[i]->setObjectName(QString::fromUtf8(names[i]));
        m_choiceGroup->addButton(m_choices[i], i);
        choices->addWidget(m_choices[i]);
    }
    m_save = new QPushButton(QStringLiteral("&Save"), this);
    m_save->setObjectName(QStringLiteral("btnSave"));
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("btnClose"));

    auto* newWindows = new QHBoxLayout;
    newWindows->addWidget(m_openNew, 0, Qt::AlignTop);
    newWindows->addLayout(choices);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_showMain);
    layout->addWidget(m_showLog);
    layout->addWidget(m_autoScroll);
    layout->addLayout(newWindows);
    layout->addWidget(m_service);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_openNew, &QCheckBox::toggled, this, [this](bool on) {
        for (QRadioButton* choice : m_choices) {
            choice->setEnabled(on);
        }
    });
    // clicked, not toggled: only the user's click installs or removes, never Open.
    connect(m_service, &QCheckBox::clicked, this,
            Guarded(m_reportError, [this](bool checked) { ServiceClicked(checked); }));
    connect(m_save, &QPushButton::clicked, this, Guarded(m_reportError, [this] { Save(); }));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmConfig::Open(const core::TSettings& settings) {
    m_copy = settings;
    const ConfigControls controls = ControlsFromSettings(m_copy);
    m_showMain->setChecked(controls.ShowMainWindowStartup);
    m_showLog->setChecked(controls.ShowLogWindowStartup);
    m_autoScroll->setChecked(controls.AutoScrollLogWindow);
    m_openNew->setChecked(controls.OpenNewLogWindow);
    m_choices[controls.NewLogChoice]->setChecked(true);
    for (QRadioButton* choice : m_choices) {
        choice->setEnabled(controls.ChoicesEnabled());
    }
    m_service->setChecked(controls.InstallAsService);
}

ConfigControls TfrmConfig::Controls() const {
    ConfigControls controls;
    controls.ShowMainWindowStartup = m_showMain->isChecked();
    controls.ShowLogWindowStartup = m_showLog->isChecked();
    controls.AutoScrollLogWindow = m_autoScroll->isChecked();
    controls.OpenNewLogWindow = m_openNew->isChecked();
    controls.NewLogChoice = m_choices[0]->isChecked() ? 0 : (m_choices[1]->isChecked() ? 1 : 2);
    controls.InstallAsService = m_service->isChecked();
    return controls;
}

void TfrmConfig::ServiceClicked(bool checked) {
    if (!isVisible() || !m_hooks.InstallService) {
        return;
    }
    // A failure is reported by the hook; the tick stays as the user set it.
    m_hooks.InstallService(checked);
}

void TfrmConfig::Save() {
    ControlsIntoSettings(Controls(), m_copy);
    if (!m_hooks.SaveSettings || m_hooks.SaveSettings(m_copy)) {
        accept();
    }
}

}  // namespace corvane::ui::qt
