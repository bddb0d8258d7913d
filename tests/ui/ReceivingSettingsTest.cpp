// The settings dialog's "Receiving" page without its widgets: the listeners' ports and the TLS
// files, checked against real files before they are saved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/ConfigForm.h"

namespace corvane::ui {
namespace {

class ReceivingSettings : public testing::Test {
  protected:
    ReceivingSettings() {
        test::WriteFile(cert, "-----BEGIN CERTIFICATE-----\n");
        test::WriteFile(key, "-----BEGIN PRIVATE KEY-----\n");
        test::WriteFile(ca, "-----BEGIN CERTIFICATE-----\n");
        ::mkfifo(fifo.c_str(), 0600);
        ::symlink(dir.File("gone.pem").c_str(), dangling.c_str());
    }

    test::TempDir dir;
    const std::string cert = dir.File("server.crt");
    const std::string key = dir.File("server.key");
    const std::string ca = dir.File("ca.pem");
    const std::string fifo = dir.File("pipe.pem");
    const std::string dangling = dir.File("dangling.pem");
};

TEST_F(ReceivingSettings, ValidationSaysWhatToPutRight) {
    struct Case {
        const char* name;
        std::string tcp, tls, cert, key, ca;
        std::string error;  // empty: can be saved
    };
    const std::vector<Case> cases = {
        {"everything off", "0", "0", "", "", "", ""},
        {"blank ports are off", " ", "", "", "", "", ""},
        {"tcp alone", "514", "0", "", "", "", ""},
        {"highest port", "65535", "0", "", "", "", ""},
        {"tls with files", "514", "6514", cert, key, ca, ""},
        {"tls without ca", "0", "6514", cert, key, "", ""},
        {"tls off, files gone", "0", "0", dir.File("gone.crt"), dir.File("gone.key"), "", ""},
        {"port 65536", "65536", "0", "", "", "",
         "The TCP port must be a number from 0 to 65535 (0: no TCP listener)."},
        {"negative port", "-1", "0", "", "", "",
         "The TCP port must be a number from 0 to 65535 (0: no TCP listener)."},
        {"letters", "0", "tls", "", "", "",
         "The TLS port must be a number from 0 to 65535 (0: no TLS listener)."},
        {"six digits", "0", "000514", "", "", "",
         "The TLS port must be a number from 0 to 65535 (0: no TLS listener)."},
        {"same port", "6514", "6514", cert, key, "",
         "The TCP port and the TLS port must differ: both are 6514."},
        {"tls without certificate", "0", "6514", "", key, "",
         "The TLS listener needs the server's certificate file and its key file."},
        {"tls without key", "0", "6514", cert, " ", "",
         "The TLS listener needs the server's certificate file and its key file."},
        {"missing certificate", "0", "6514", dir.File("gone.crt"), key, "",
         "The certificate file \"" + dir.File("gone.crt") +
             "\" cannot be read: No such file or directory"},
        {"key is a folder", "0", "6514", cert, dir.Path(), "",
         "The key file \"" + dir.Path() + "\" is not a file."},
        {"ca is a named pipe", "0", "6514", cert, key, fifo,
         "The CA file \"" + fifo + "\" is not a file."},
        {"dangling link", "0", "6514", cert, dangling, "",
         "The key file \"" + dangling + "\" cannot be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigControls controls;
        controls.TcpPort = c.tcp;
        controls.TlsPort = c.tls;
        controls.TlsCert = c.cert;
        controls.TlsKey = c.key;
        controls.TlsCa = c.ca;
        EXPECT_EQ(ValidateControls(controls), c.error);
    }
}

TEST_F(ReceivingSettings, ListenersRoundTripAndOtherKeysStay) {
    core::TSettings settings;
    settings.TcpPort = 1514;
    settings.TlsPort = 6514;
    settings.TlsCert = cert;
    settings.TlsKey = key;
    settings.TcpMaxMessage = 4096;
    ConfigControls controls = ControlsFromSettings(settings);
    EXPECT_EQ(controls.TcpPort, "1514");
    EXPECT_EQ(controls.TlsPort, "6514");
    EXPECT_EQ(controls.TlsCert, cert);
    EXPECT_EQ(controls.TlsKey, key);
    EXPECT_EQ(controls.TlsCa, "");

    controls.TcpPort = " ";
    controls.TlsPort = " 7514 ";
    controls.TlsCa = "  " + ca + " ";
    ASSERT_EQ(ValidateControls(controls), "");
    ControlsIntoSettings(controls, settings);
    EXPECT_EQ(settings.TcpPort, 0);
    EXPECT_EQ(settings.TlsPort, 7514);
    EXPECT_EQ(settings.TlsCa, ca);
    EXPECT_EQ(settings.TlsCert, cert);
    EXPECT_EQ(settings.TcpMaxMessage, 4096);  // not on the page: left alone
}

}  // namespace
}  // namespace corvane::ui
