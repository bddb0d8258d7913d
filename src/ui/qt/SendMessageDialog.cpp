/*
 * Lets the user fill in a syslog message and send it to a host, staying open for the next one. The
 * three lists act as one value: a choice in one yields positions for all three, which ListChosen
 * writes back. PrepareToShow belongs before a showing, as it renews the host, the time and the
 * lists. SendMessage builds the message from the text and the positions, and failures go to
 * m_reportError.
 */
#include "ui/qt/SendMessageDialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>

#include "ui/qt/QtText.h"
#include "ui/qt/SlotGuard.h"

namespace corvane::ui::qt {

namespace {

// The items keep their order, so a list's current index is the item's place in the vector.
QComboBox* MakeList(QWidget* parent, const char* name, const std::vector<std::string>& items) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromUtf8(name));
    list->setMaxVisibleItems(16);
    for (const std::string& item : items) {
        list->addItem(ToQString(item));
    }
    return list;
}

// The date and time in the system's short date and long time formats.
QString LocalDateTimeText(const platform::LocalDateTime& now) {
    const std::tm parts = platform::ToTm(now);
    char buffer[128];
    // strftime returns 0 when the text does not fit, and the buffer is then unspecified; using the
    // length gives an empty text instead of reading it.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%x %X", &parts);
    return ToQString(std::string_view(buffer, length));
}

}  // namespace

// With CustomizeWindowHint only the title bar is asked for, without a close button; the Close
// button and Escape end the dialog through reject.
TfrmSendMsg::TfrmSendMsg(core::Diagnostics& diagnostics, const platform::Clock& clock,
                         std::function<void(const std::string&)> reportError, QWidget* parent,
                         std::uint16_t port)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_clock(clock),
      m_reportError(std::move(reportError)),
      m_port(port),
      m_client(diagnostics, clock) {
    setObjectName(QStringLiteral("frmSendMsg"));
    setWindowTitle(QStringLiteral("Send Syslog Message"));
    setModal(true);

    m_message = new QLineEdit(this);
    m_message->setObjectName(QStringLiteral("edtMessage"));
    m_message->setMinimumWidth(360);
    m_facility = MakeList(this, "cmbFacility", FacilityListItems());
    m_severity = MakeList(this, "cmbSeverity", SeverityListItems());
    m_priority = MakeList(this, "cmbPriority", PriorityListItems());
    m_hostname = new QLineEdit(this);
    m_hostname->setObjectName(QStringLiteral("edtHostname"));
    m_timeStamp = new QLineEdit(this);
    m_timeStamp->setObjectName(QStringLiteral("edtTimeStamp"));
    // For display only: SendMessage does not read this field.
    m_timeStamp->setReadOnly(true);
    m_send = new QPushButton(QStringLiteral("&Send"), this);
    m_send->setObjectName(QStringLiteral("btnSend"));
    m_send->setDefault(true);
    m_send->setAutoDefault(true);
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("btnClose"));
    // Keeps Send the default button even while Close has the focus, so Enter still sends.
    m_close->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Message :"), m_message);
    form->addRow(QStringLiteral("Facility :"), m_facility);
    form->addRow(QStringLiteral("Severity :"), m_severity);
    form->addRow(QStringLiteral("Priority :"), m_priority);
    form->addRow(QStringLiteral("Hostname :"), m_hostname);
    form->addRow(QStringLiteral("TimeStamp :"), m_timeStamp);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // activated: the user's choices only, not the positions set by the program.
    connect(m_facility, &QComboBox::activated, this,
            Guarded(m_reportError, [this](int index) { ListChosen(FacilityChosen(index)); }));
    connect(m_severity, &QComboBox::activated, this,
            Guarded(m_reportError, [this](int index) { ListChosen(SeverityChosen(index)); }));
    connect(m_priority, &QComboBox::activated, this,
            Guarded(m_reportError, [this](int index) { ListChosen(PriorityChosen(index)); }));
    connect(m_send, &QPushButton::clicked, this, Guarded(m_reportError, [this] { SendMessage(); }));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    // A new message's values until the first opening.
    SetPositions(NewMessagePositions());
}

// setCurrentIndex does not emit activated, so setting the lists here does not run the choice
// handlers again.
void TfrmSendMsg::SetPositions(const SendListPositions& positions) {
    m_facility->setCurrentIndex(positions.Facility);
    m_severity->setCurrentIndex(positions.Severity);
    m_priority->setCurrentIndex(positions.Priority);
}

// The positions were worked out from the index just chosen, and all three lists are set, the
// chosen one included. A call that arrives during the update is dropped.
void TfrmSendMsg::ListChosen(const SendListPositions& positions) {
    if (m_coupling) {
        return;
    }
    m_coupling = true;
    SetPositions(positions);
    m_coupling = false;
}

SendListPositions TfrmSendMsg::Positions() const {
    return {m_facility->currentIndex(), m_severity->currentIndex(), m_priority->currentIndex()};
}

// The time is taken once here and does not run on while the dialog is open. The message text is
// left as it was.
void TfrmSendMsg::PrepareToShow() {
    m_hostname->setText(QStringLiteral("127.0.0.1"));
    m_timeStamp->setText(LocalDateTimeText(m_clock.Now()));
    SetPositions(OpeningPositions());
}

// Returns the error text, already reported, or an empty string when there is none.
std::string TfrmSendMsg::SendMessage() {
    std::optional<syslog::TIdSysLogMessage> message;
    try {
        message = BuildSendMessage(ToStdString(m_message->text()), Positions());
    } catch (const std::exception& e) {
        m_reportError(e.what());
        return e.what();
    }
    // Nothing to send is no error: the client is not called and nothing is reported.
    if (!message) {
        return {};
    }
    const std::string error = m_client.Send(*message, ToStdString(m_hostname->text()), m_port);
    if (!error.empty()) {
        m_reportError(error);
    }
    return error;
}

void TfrmSendMsg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_message->setFocus();
}

void TfrmSendMsg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // ActivationChange arrives on losing the activation as well as on gaining it; only the gain
    // moves the focus back to the message, for example after an error box closes.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        m_message->setFocus();
    }
}

}  // namespace corvane::ui::qt
