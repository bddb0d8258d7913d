// The three dialogs driven through their widgets: general settings, send message (to a real
// socket on loopback) and the about box.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "QtTestSupport.h"
#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "support/ScriptedInteraction.h"
#include "support/TestSupport.h"
#include "ui/qt/AboutBox.h"
#include "ui/qt/ConfigDialog.h"
#include "ui/qt/SendMessageDialog.h"

using namespace corvane;
using corvane::ui::qt::test::OnNextModal;

namespace {

// A UDP socket on 127.0.0.1 with a port of its own: what the send dialog's datagrams reach.
class Receiver {
  public:
    Receiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Receiver() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }
    // The next datagram, or "" when none came within 10 s.
    std::string Next() {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, 10000) != 1) {
            return {};
        }
        char buffer[2048];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

struct Diag {
    test::TempDir dir;
    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    test::ScriptedInteraction interaction;
    core::Diagnostics diagnostics{dir.Dir(), clock, eventLog, interaction};
};

// Chooses an entry the way the keyboard does: Home, then Down to the position.
void ChooseByKeys(QComboBox* list, int position) {
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < position; ++i) {
        QTest::keyClick(list, Qt::Key_Down);
    }
    QCOMPARE(list->currentIndex(), position);
}

// A check box takes clicks on its box and caption only, not on the rest of its row.
void ClickCheckBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

template <class T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) {
        qFatal("no child %s", name);
    }
    return child;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { ui::qt::test::FailOnUnexpectedWarnings(); }

    void ConfigOpensUnknownNewLogTypeAsPeerAndSavesZero() {
        std::vector<core::TSettings> saved;
        ui::qt::TfrmConfig dialog({nullptr, [&saved](const core::TSettings& s) {
                                       saved.push_back(s);
                                       return Status::Ok();
                                   }});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Corvane Configuration"));
        core::TSettings settings;
        settings.NewLogType = 7;
        settings.OpenNewLogWindow = true;
        settings.WindowWidth = 612;
        dialog.Open(settings);
        QVERIFY(Child<QRadioButton>(&dialog, "rbPeer")->isChecked());

        OnNextModal([](QWidget* modal) {
            QTest::mouseClick(Child<QPushButton>(modal, "btnSave"), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(int(saved[0].NewLogType), 0);
        QCOMPARE(saved[0].WindowWidth, 612);  // the whole record goes back
    }

    void ConfigGreysChoicesButKeepsAndSavesTheChosenOne() {
        std::vector<core::TSettings> saved;
        ui::qt::TfrmConfig dialog({nullptr, [&saved](const core::TSettings& s) {
                                       saved.push_back(s);
                                       return Status::Ok();
                                   }});
        core::TSettings settings;
        settings.NewLogType = 2;
        dialog.Open(settings);
        bool enabled = true;
        bool checked = false;
        OnNextModal([&](QWidget* modal) {
            ClickCheckBox(Child<QCheckBox>(modal, "chkOpenNew"));
            enabled = Child<QRadioButton>(modal, "rbFacility")->isEnabled();
            checked = Child<QRadioButton>(modal, "rbFacility")->isChecked();
            ClickCheckBox(Child<QCheckBox>(modal, "chkShowMain"));
            QTest::mouseClick(Child<QPushButton>(modal, "btnSave"), Qt::LeftButton);
        });
        dialog.exec();
        QVERIFY(!enabled);
        QVERIFY(checked);
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(int(saved[0].NewLogType), 2);
        QVERIFY(!saved[0].OpenNewLogWindow);
        QVERIFY(!saved[0].ShowMainWindowStartup);
    }

    void ConfigServiceBoxInstallsAtOnceAndCloseKeepsTheSettings() {
        std::vector<bool> installs;
        int saves = 0;
        ui::qt::TfrmConfig dialog({[&installs](bool install) {
                                       installs.push_back(install);
                                       return true;
                                   },
                                   [&saves](const core::TSettings&) {
                                       ++saves;
                                       return Status::Ok();
                                   }});
        core::TSettings settings;
        settings.RunAsService = true;
        dialog.Open(settings);  // setting the box while hidden installs nothing
        QVERIFY(installs.empty());
        std::vector<bool> afterFirstClick;
        OnNextModal([&](QWidget* modal) {
            auto* box = Child<QCheckBox>(modal, "chkService");
            ClickCheckBox(box);  // unticked: removed at once
            afterFirstClick = installs;
            ClickCheckBox(box);
            QTest::mouseClick(Child<QPushButton>(modal, "btnClose"), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(afterFirstClick, std::vector<bool>{false});
        QCOMPARE(installs, (std::vector<bool>{false, true}));
        QCOMPARE(saves, 0);
    }

    void ConfigStaysOpenWhenSavingFails() {
        ui::qt::TfrmConfig dialog({nullptr, [](const core::TSettings&) {
                                       return Status::Error("Unable to write to x");
                                   }});
        dialog.Open({});
        bool open = false;
        OnNextModal([&open](QWidget* modal) {
            QTest::mouseClick(Child<QPushButton>(modal, "btnSave"), Qt::LeftButton);
            open = modal->isVisible();
            QTest::mouseClick(Child<QPushButton>(modal, "btnClose"), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(open);
    }

    void ConfigReceivingPageChecksTheListenersBeforeSaving() {
        test::TempDir dir;
        const std::string cert = dir.File("server.crt");
        const std::string key = dir.File("server.key");
        test::WriteFile(cert, "-----BEGIN CERTIFICATE-----\n");
        test::WriteFile(key, "-----BEGIN PRIVATE KEY-----\n");
        test::ScriptedInteraction interaction;
        std::vector<core::TSettings> saved;
        ui::qt::TfrmConfig dialog({nullptr,
                                   [&saved](const core::TSettings& s) {
                                       saved.push_back(s);
                                       return Status::Ok();
                                   }},
                                  nullptr, {}, &interaction);
        core::TSettings settings;
        settings.TcpPort = 1514;
        settings.TlsCa = "/etc/ssl/none.pem";
        dialog.Open(settings, 514);
        auto* pages = Child<QTabWidget>(&dialog, "tabPages");
        QCOMPARE(pages->count(), 2);
        QCOMPARE(pages->tabText(1), QStringLiteral("Receiving"));
        QCOMPARE(pages->currentIndex(), 0);  // today's page first
        auto* udp = Child<QLineEdit>(&dialog, "edtUdpPort");
        QVERIFY(udp->isReadOnly());
        QCOMPARE(udp->text(), QStringLiteral("514"));
        QCOMPARE(Child<QLineEdit>(&dialog, "edtTcpPort")->text(), QStringLiteral("1514"));
        QCOMPARE(Child<QLineEdit>(&dialog, "edtTlsPort")->text(), QStringLiteral("0"));
        QCOMPARE(Child<QLineEdit>(&dialog, "edtTlsCa")->text(),
                 QStringLiteral("/etc/ssl/none.pem"));

        interaction.QueueAnswer(cert);
        interaction.QueueAnswer(std::nullopt);  // the key's dialog is cancelled first
        interaction.QueueAnswer(key);
        bool openAfterRefusal = false;
        int pageAfterRefusal = -1;
        OnNextModal([&](QWidget* modal) {
            Child<QTabWidget>(modal, "tabPages")->setCurrentIndex(0);
            auto* tls = Child<QLineEdit>(modal, "edtTlsPort");
            tls->clear();
            QTest::keyClicks(tls, "6514");
            QTest::mouseClick(Child<QPushButton>(modal, "btnSave"), Qt::LeftButton);
            openAfterRefusal = modal->isVisible();
            pageAfterRefusal = Child<QTabWidget>(modal, "tabPages")->currentIndex();
            QTest::mouseClick(Child<QPushButton>(modal, "btnTlsCert"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(modal, "btnTlsKey"), Qt::LeftButton);
            QTest::mouseClick(Child<QPushButton>(modal, "btnTlsKey"), Qt::LeftButton);
            Child<QLineEdit>(modal, "edtTlsCa")->clear();
            QTest::mouseClick(Child<QPushButton>(modal, "btnSave"), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(openAfterRefusal);
        QCOMPARE(pageAfterRefusal, 1);
        const std::vector<std::string> asked = interaction.Asked();
        QCOMPARE(asked.size(), std::size_t(4));
        QCOMPARE(asked[0],
                 std::string("Error The TLS listener needs the server's certificate file and its "
                             "key file."));
        QVERIFY2(asked[1].starts_with("OpenFileDialog Certificate File of the TLS Listener|"),
                 asked[1].c_str());
        QVERIFY2(asked[3].ends_with("|"), asked[3].c_str());  // the key box was still empty
        QCOMPARE(interaction.UnusedAnswers(), std::size_t(0));
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(saved[0].TcpPort, 1514);
        QCOMPARE(saved[0].TlsPort, 6514);
        QCOMPARE(saved[0].TlsCert, cert);
        QCOMPARE(saved[0].TlsKey, key);
        QCOMPARE(saved[0].TlsCa, std::string());
    }

    void ConfigWithoutAKnownUdpPortHidesIt() {
        test::ScriptedInteraction interaction;
        ui::qt::TfrmConfig dialog({}, nullptr, {}, &interaction);
        dialog.Open({});
        auto* udp = Child<QLineEdit>(&dialog, "edtUdpPort");
        QVERIFY(udp->isHidden());
        QVERIFY(!Child<QLineEdit>(&dialog, "edtTcpPort")->isHidden());
        dialog.Open({}, 10514);
        QVERIFY(!udp->isHidden());
        QCOMPARE(udp->text(), QStringLiteral("10514"));
    }

    void SendAtOnceSendsPri132ToARealSocket() {
        Diag d;
        Receiver receiver;
        std::vector<std::string> errors;
        ui::qt::TfrmSendMsg dialog(
            d.diagnostics, d.clock, [&errors](const std::string& e) { errors.push_back(e); },
            nullptr, receiver.Port());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Send Syslog Message"));
        dialog.PrepareToShow();
        QCOMPARE(Child<QLineEdit>(&dialog, "edtHostname")->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(Child<QLineEdit>(&dialog, "edtTimeStamp")->isReadOnly());
        QCOMPARE(Child<QComboBox>(&dialog, "cmbPriority")->currentIndex(), 0);
        bool focused = false;
        bool open = false;
        OnNextModal([&](QWidget* modal) {
            auto* message = Child<QLineEdit>(modal, "edtMessage");
            focused = modal->focusWidget() == message;  // the window itself may not be active
            // An empty message sends nothing; Enter presses the default button.
            QTest::keyClick(message, Qt::Key_Return);
            QTest::keyClicks(message, "hello from the dialog");
            QTest::keyClick(message, Qt::Key_Return);
            open = modal->isVisible();  // stays open for the next message
            QTest::mouseClick(Child<QPushButton>(modal, "btnClose"), Qt::LeftButton);
        });
        dialog.exec();
        QVERIFY(focused);
        QVERIFY(open);
        const std::string datagram = receiver.Next();
        QVERIFY2(datagram.rfind("<132>", 0) == 0, datagram.c_str());
        QVERIFY(datagram.ends_with(" hello from the dialog"));
        QVERIFY(errors.empty());
    }

    void ListCouplingFollowsTheChoiceAndDecidesThePriSent() {
        Diag d;
        Receiver receiver;
        ui::qt::TfrmSendMsg dialog(
            d.diagnostics, d.clock, [](const std::string&) {}, nullptr, receiver.Port());
        dialog.PrepareToShow();
        dialog.show();
        auto* facility = Child<QComboBox>(&dialog, "cmbFacility");
        auto* severity = Child<QComboBox>(&dialog, "cmbSeverity");
        auto* priority = Child<QComboBox>(&dialog, "cmbPriority");
        QCOMPARE(facility->count(), 24);
        QCOMPARE(severity->count(), 8);
        QCOMPARE(priority->count(), 192);

        ChooseByKeys(severity, 3);
        QCOMPARE(facility->currentIndex(), 1);
        QCOMPARE(priority->currentIndex(), 11);
        ChooseByKeys(facility, 23);  // severity goes back to notice
        QCOMPARE(severity->currentIndex(), 5);
        QCOMPARE(priority->currentIndex(), 189);
        QTest::keyClicks(Child<QLineEdit>(&dialog, "edtMessage"), "x");
        QTest::mouseClick(Child<QPushButton>(&dialog, "btnSend"), Qt::LeftButton);
        QVERIFY(receiver.Next().rfind("<189>", 0) == 0);

        ChooseByKeys(priority, 131);
        QCOMPARE(facility->currentIndex(), 16);
        QCOMPARE(severity->currentIndex(), 3);
        ChooseByKeys(priority, 0);
        QCOMPARE(facility->currentIndex(), 0);
        QCOMPARE(severity->currentIndex(), 0);
        QTest::mouseClick(Child<QPushButton>(&dialog, "btnSend"), Qt::LeftButton);
        QVERIFY(receiver.Next().rfind("<0>", 0) == 0);
    }

    void SendToAnUnknownHostReportsAndKeepsTheDialog() {
        Diag d;
        std::vector<std::string> errors;
        ui::qt::TfrmSendMsg dialog(d.diagnostics, d.clock,
                                   [&errors](const std::string& e) { errors.push_back(e); });
        dialog.PrepareToShow();
        dialog.show();
        Child<QLineEdit>(&dialog, "edtHostname")->setText(QStringLiteral("no-such-host.invalid"));
        QTest::keyClicks(Child<QLineEdit>(&dialog, "edtMessage"), "lost");
        QTest::mouseClick(Child<QPushButton>(&dialog, "btnSend"), Qt::LeftButton);
        QCOMPARE(errors.size(), std::size_t(1));
        QVERIFY(dialog.isVisible());
        QCOMPARE(Child<QLineEdit>(&dialog, "edtMessage")->text(), QStringLiteral("lost"));
    }

    void AboutBoxNamesVersionAndKernel() {
        ui::qt::TfrmAbout about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Corvane"));
        utsname names{};
        QCOMPARE(::uname(&names), 0);
        QCOMPARE(about.OsText(),
                 QStringLiteral("Linux (") + QString::fromUtf8(names.release) + ')');
        QVERIFY(Child<QLabel>(&about, "lblOS")->font().bold());
        QCOMPARE(Child<QLabel>(&about, "lblVersion")->text(), QStringLiteral("0.6.0.0 Beta"));
        QVERIFY(Child<QLabel>(&about, "lblEmail")->text().contains(QStringLiteral("mailto:")));
        auto* ok = Child<QPushButton>(&about, "btnOK");
        QVERIFY(ok->isDefault());
        OnNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
        QCOMPARE(about.exec(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
