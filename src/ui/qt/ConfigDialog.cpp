/*
 * Shows a copy of the settings in two tabs and hands it back through a hook when the user saves.
 * Open fills the widgets from the copy, Controls reads them back, and Save checks those values,
 * writes them into the copy and passes it on. Until Save succeeds, edits stay within the dialog.
 * The service box is the exception, as a click on it calls its hook at once. Open has to run
 * before each showing, because the constructor only builds the widgets and connects them.
 */
#include "ui/qt/ConfigDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"
#include "ui/qt/QtUserInteraction.h"

namespace corvane::ui::qt {

namespace {

QCheckBox* MakeCheck(QWidget* parent, const char* caption, const char* name) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    return edit;
}

// Descriptions and patterns alternate between the bars; semicolons part the patterns of one entry.
constexpr const char* kPemFilter = "PEM Files|*.pem;*.crt;*.key|All Files|*";

}  // namespace

// m_ownInteraction is declared before m_interaction in the class and so is initialised first. The
// reference can therefore bind to the dialog's own object when the caller passes null; swapping
// the two members would break that.
TfrmConfig::TfrmConfig(ConfigDialogHooks hooks, QWidget* parent, ErrorReport reportError,
                       platform::UserInteraction* interaction)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_ownInteraction(interaction != nullptr ? nullptr : std::make_unique<QtUserInteraction>()),
      m_interaction(interaction != nullptr ? *interaction : *m_ownInteraction),
      m_hooks(std::move(hooks)),
      m_reportError(std::move(reportError)) {
    // The cast holds because m_ownInteraction is only ever filled with a QtUserInteraction. A
    // caller's object keeps the parent it has.
    if (m_ownInteraction) {
        static_cast<QtUserInteraction&>(*m_ownInteraction).SetParent(this);
    }
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Corvane Configuration"));
    setModal(true);

    // The order of the tabs matters: Open selects index 0 (General) and Save selects index 1
    // (Receiving) after an error.
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("tabPages"));
    m_pages->addTab(BuildGeneralPage(), QStringLiteral("General"));
    m_pages->addTab(BuildReceivingPage(), QStringLiteral("Receiving"));

    m_save = new QPushButton(QStringLiteral("&Save"), this);
    m_save->setObjectName(QStringLiteral("btnSave"));
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("btnClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Runs for the user's clicks and for setChecked alike, but only when the tick changes, so Open
    // also sets the enabled state itself.
    connect(m_openNew, &QCheckBox::toggled, this, [this](bool on) {
        for (QRadioButton* choice : m_choices) {
            choice->setEnabled(on);
        }
    });
    // clicked, not toggled: only the user's click installs or removes, never Open.
    connect(m_service, &QCheckBox::clicked, this,
            Guarded(m_reportError, [this](bool checked) { ServiceClicked(checked); }));
    connect(m_save, &QPushButton::clicked, this, Guarded(m_reportError, [this] { Save(); }));
    // Closing drops the edits: the widgets keep them until the next Open overwrites them, and the
    // hook is not called.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmConfig::~TfrmConfig() = default;

QWidget* TfrmConfig::BuildGeneralPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("pageGeneral"));
    m_showMain = MakeCheck(page, "Show Main System Window on Startup", "chkShowMain");
    m_showLog = MakeCheck(page, "Show Logging Window(s) on Startup", "chkShowLog");
    m_autoScroll = MakeCheck(page, "Auto Scroll Logging Window", "chkAutoScroll");
    m_openNew = MakeCheck(page, "Open New Logger Window : ", "chkOpenNew");
    m_service = MakeCheck(page, "Install as Service", "chkService");
    // Set once from the hooks; Open changes the tick but not whether the box can be used.
    m_service->setEnabled(m_hooks.ServiceBoxEnabled);
    m_choiceGroup = new QButtonGroup(page);
    const char* captions[3] = {"for each Peer", "for each Severity Level",
                               "for each Facility Level"};
    const char* names[3] = {"rbPeer", "rbSeverity", "rbFacility"};
    auto* choices = new QVBoxLayout;
    // The index is the value of NewLogChoice: 0 for peer, 1 for severity, 2 for facility. Open and
    // Controls rely on this order, so captions, names and positions must change together.
    for (int i = 0; i < 3; ++i) {
        m_choices[i] = new QRadioButton(QString::fromUtf8(captions[i]), page);
        m_choices[i]->setObjectName(QString::fromUtf8(names[i]));
        m_choiceGroup->addButton(m_choices[i], i);
        choices->addWidget(m_choices[i]);
    }
    auto* newWindows = new QHBoxLayout;
    newWindows->addWidget(m_openNew, 0, Qt::AlignTop);
    newWindows->addLayout(choices);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(m_showMain);
    layout->addWidget(m_showLog);
    layout->addWidget(m_autoScroll);
    layout->addLayout(newWindows);
    layout->addWidget(m_service);
    layout->addStretch();
    return page;
}

QWidget* TfrmConfig::BuildReceivingPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("pageReceiving"));
    m_udpPort = MakeEdit(page, "edtUdpPort");
    // The UDP port is for information only; Open fills it from its argument.
    m_udpPort->setReadOnly(true);
    m_tcpPort = MakeEdit(page, "edtTcpPort");
    m_tlsPort = MakeEdit(page, "edtTlsPort");
    m_tlsCert = MakeEdit(page, "edtTlsCert");
    m_tlsKey = MakeEdit(page, "edtTlsKey");
    m_tlsCa = MakeEdit(page, "edtTlsCa");
    m_tcpPort->setToolTip(QStringLiteral("0: no TCP listener"));
    m_tlsPort->setToolTip(QStringLiteral("0: no TLS listener; set, it needs certificate and key"));
    m_tlsCa->setToolTip(QStringLiteral("Set: senders must show a certificate that it signed"));

    auto* form = new QFormLayout(page);
    // Kept as a member so that Open can hide the caption together with its box.
    m_udpLabel = new QLabel(QStringLiteral("UDP port :"), page);
    form->addRow(m_udpLabel, m_udpPort);
    form->addRow(QStringLiteral("TCP port :"), m_tcpPort);
    form->addRow(QStringLiteral("TLS port :"), m_tlsPort);
    const struct {
        QLineEdit* box;
        const char* caption;
        const char* button;
        const char* title;
    } files[] = {
        {m_tlsCert, "Certificate :", "btnTlsCert", "Certificate File of the TLS Listener"},
        {m_tlsKey, "Key :", "btnTlsKey", "Key File of the TLS Listener"},
        {m_tlsCa, "CA :", "btnTlsCa", "CA File for Senders' Certificates"},
    };
    for (const auto& file : files) {
        auto* choose = new QPushButton(QStringLiteral("..."), page);
        choose->setObjectName(QString::fromUtf8(file.button));
        // Wide enough for four dots plus 16 pixels, so the button stays narrow beside its box.
        choose->setFixedWidth(choose->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
        auto* row = new QHBoxLayout;
        row->addWidget(file.box);
        row->addWidget(choose);
        form->addRow(QString::fromUtf8(file.caption), row);
        // The click comes long after this function has returned, when the array and the loop's
        // reference are gone. The handler therefore captures copies of the two pointers: the box
        // belongs to the page and the title is a string literal.
        QLineEdit* box = file.box;
        const char* title = file.title;
        connect(choose, &QPushButton::clicked, this,
                Guarded(m_reportError, [this, box, title] { ChooseFile(box, title); }));
    }
    return page;
}

// Without a chosen file the box keeps its text. A chosen one only changes the box; it reaches the
// settings through Save.
void TfrmConfig::ChooseFile(QLineEdit* box, const char* title) {
    if (const std::optional<std::string> chosen =
            m_interaction.OpenFileDialog(title, kPemFilter, ToStdString(box->text()))) {
        box->setText(QString::fromStdString(*chosen));
    }
}

void TfrmConfig::Open(const core::TSettings& settings, int udpPort) {
    // The whole settings object is copied, not just the values shown here, because Save writes the
    // controls into this copy and hands all of it to the hook.
    m_copy = settings;
    ConfigControls controls = ControlsFromSettings(m_copy);
    // The caller's port replaces whatever the conversion from the settings put there.
    controls.UdpPort = udpPort;
    m_showMain->setChecked(controls.ShowMainWindowStartup);
    m_showLog->setChecked(controls.ShowLogWindowStartup);
    m_autoScroll->setChecked(controls.AutoScrollLogWindow);
    m_openNew->setChecked(controls.OpenNewLogWindow);
    // NewLogChoice indexes the array directly, so it must be 0, 1 or 2. Checking one button clears
    // the others.
    m_choices[controls.NewLogChoice]->setChecked(true);
    // Needed although the toggled handler does the same: if the box is unticked and the setting is
    // off as well, setChecked emits nothing and the choices would stay enabled.
    for (QRadioButton* choice : m_choices) {
        choice->setEnabled(controls.ChoicesEnabled());
    }
    m_service->setChecked(controls.InstallAsService);
    m_udpPort->setText(QString::number(controls.UdpPort));
    m_udpLabel->setVisible(controls.UdpPort != 0);
    m_udpPort->setVisible(controls.UdpPort != 0);
    m_tcpPort->setText(QString::fromStdString(controls.TcpPort));
    m_tlsPort->setText(QString::fromStdString(controls.TlsPort));
    m_tlsCert->setText(QString::fromStdString(controls.TlsCert));
    m_tlsKey->setText(QString::fromStdString(controls.TlsKey));
    m_tlsCa->setText(QString::fromStdString(controls.TlsCa));
    // Starts on General again, even if a failed Save left the dialog on Receiving.
    m_pages->setCurrentIndex(0);
}

ConfigControls TfrmConfig::Controls() const {
    ConfigControls controls;
    controls.ShowMainWindowStartup = m_showMain->isChecked();
    controls.ShowLogWindowStartup = m_showLog->isChecked();
    controls.AutoScrollLogWindow = m_autoScroll->isChecked();
    controls.OpenNewLogWindow = m_openNew->isChecked();
    // With neither of the first two checked the result is 2, facility.
    controls.NewLogChoice = m_choices[0]->isChecked() ? 0 : (m_choices[1]->isChecked() ? 1 : 2);
    controls.InstallAsService = m_service->isChecked();
    // Reads back the text that Open wrote, including a 0 that is hidden; text that is no number
    // also gives 0.
    controls.UdpPort = m_udpPort->text().toInt();
    // The ports stay text here, so that ValidateControls sees exactly what was typed.
    controls.TcpPort = ToStdString(m_tcpPort->text());
    controls.TlsPort = ToStdString(m_tlsPort->text());
    controls.TlsCert = ToStdString(m_tlsCert->text());
    controls.TlsKey = ToStdString(m_tlsKey->text());
    controls.TlsCa = ToStdString(m_tlsCa->text());
    return controls;
}

// Does nothing while the dialog is hidden, so a click triggered from code before it is shown
// installs nothing. An empty hook is also allowed.
void TfrmConfig::ServiceClicked(bool checked) {
    if (!isVisible() || !m_hooks.InstallService) {
        return;
    }
    // A failure is reported by the hook; the tick stays as the user set it.
    m_hooks.InstallService(checked);
}

// Validation comes before the copy is touched, so rejected values never get into m_copy.
void TfrmConfig::Save() {
    const ConfigControls controls = Controls();
    if (const std::string error = ValidateControls(controls); !error.empty()) {
        // The dialog stays open on the page of the values to put right.
        m_pages->setCurrentIndex(1);
        m_interaction.ShowError(error);
        return;
    }
    // The copy keeps these values even if the hook then fails. That does no harm to a second try,
    // which writes the controls into it again.
    ControlsIntoSettings(controls, m_copy);
    // Without a hook the dialog simply closes as accepted. With one, it closes only if the
    // returned status is a success; otherwise it stays open with the user's entries.
    if (!m_hooks.SaveSettings || m_hooks.SaveSettings(m_copy)) {
        accept();
    }
}

}  // namespace corvane::ui::qt
