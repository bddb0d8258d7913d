// "Send Syslog Message": composes one message by hand and sends it as a datagram through the
// dialog's own syslog client.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "syslog/SyslogClient.h"
#include "ui/SendMessageForm.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace corvane::ui::qt {

class TfrmSendMsg final : public QDialog {
    Q_OBJECT
  public:
    // A failed send goes to reportError (the program's handler for errors that escape a menu
    // or button). port: where datagrams go, 514 unless a test says otherwise.
    TfrmSendMsg(core::Diagnostics& diagnostics, const platform::Clock& clock,
                std::function<void(const std::string&)> reportError, QWidget* parent = nullptr,
                std::uint16_t port = syslog::TIdSysLog::DefaultPort);

    // Before each showing: host 127.0.0.1, the time now, and the lists at local use 0, warning
    // and the first priority.
    void PrepareToShow();
    SendListPositions Positions() const;
    // "&Send". Returns the error text of a failed send, "" otherwise (also when nothing was sent).
    std::string SendMessage();

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void SetPositions(const SendListPositions& positions);
    void ListChosen(const SendListPositions& positions);

    const platform::Clock& m_clock;
    std::function<void(const std::string&)> m_reportError;
    const std::uint16_t m_port;
    syslog::TIdSysLog m_client;
    // Keeps the lists from reacting to each other while one of them is handled.
    bool m_coupling = false;
    QLineEdit* m_message;
    QComboBox* m_facility;
    QComboBox* m_severity;
    QComboBox* m_priority;
    QLineEdit* m_hostname;
    QLineEdit* m_timeStamp;
    QPushButton* m_send;
    QPushButton* m_close;
};

}  // namespace corvane::ui::qt
