// The real corvane binary: record and settings files written by the test, datagrams over
// loopback, and what comes out in log files and on standard output. Each test runs corvane in a
// network namespace of its own (see CorvaneProcess.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/CorvaneProcess.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "support/DatabaseServers.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// The program sets up its default data source: in the test's own ODBC configuration, never the
// machine's.
const bool kPrivateOdbc = (test::OdbcSandbox::Instance(), true);
namespace support = ::corvane::test;

constexpr std::uint16_t kPort = kRunPort;

class CorvaneEndToEnd : public CorvaneRunTest {
  protected:
    // Rule 0 saves messages containing "save" to logs/ by day and goes on; rule 1 deletes
    // messages containing "drop" and stops.
    void WriteRules() { CorvaneRunTest::WriteRules(false, true); }
};

TEST_F(CorvaneEndToEnd, RulesActOnLoggerDatagramsAndTheEndSavesOnlyTheLoggerSection) {
    WriteRules();
    const std::string handWritten = "[Config]\r\nOPEN_NEW_LOG_WINDOW=0\r\nHAND_WRITTEN=kept\r\n";
    support::WriteFile(dir.File("CORVANE.INI"), handWritten);
    auto corvane = Start({"-console"});
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();

    ASSERT_EQ(net.Logger(kPort, "local0.info", "please save me"), 0);
    ASSERT_EQ(net.Logger(kPort, "user.notice", "drop me"), 0);
    net.SendUdp(kPort, std::string("<13>Jan  5 12:00:01 web01 drop \x01\xff me", 36));
    net.SendUdp(kPort, "<11>Jan  5 12:00:02 db01 keep me");
    ASSERT_TRUE(corvane->WaitForOutput("keep me")) << corvane->Out();
    EXPECT_EQ(corvane->Stop(SIGTERM), 0);

    const std::string saved = support::ReadFile(dir.File("logs/" + Today() + ".LOG"));
    EXPECT_TRUE(saved.starts_with("<134>")) << saved;
    EXPECT_TRUE(saved.ends_with(" e2e: please save me\r\n")) << saved;
    const std::string out = corvane->Out();
    EXPECT_NE(out.find("\te2e: please save me\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\t127.0.0.1\tkeep me\tdb01\tError\tUserLevel\t11\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("drop "), std::string::npos) << out;
    EXPECT_NE(out.find("Receiver Thread Shutdown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Datagrams received: 4, dropped as longer than 8192 bytes: 0, dropped by "
                       "the kernel for want of buffer space: 0"),
              std::string::npos)
        << out;
    // The program end writes the root window's geometry and nothing of "Config".
    const std::string ini = support::ReadFile(dir.File("CORVANE.INI"));
    EXPECT_TRUE(ini.starts_with(handWritten + "[Logger]\r\n")) << ini;
    EXPECT_NE(ini.find("WindowTop=300"), std::string::npos) << ini;
}

TEST_F(CorvaneEndToEnd, AutomaticWindowPerPeerOpensWithinASecond) {
    auto corvane = Start({"-console"});
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    net.SendUdp(kPort, "first");
    ASSERT_TRUE(corvane->WaitForOutput("\tfirst\t"));
    std::this_thread::sleep_for(1500ms);  // the one-second timer serves the window request
    net.SendUdp(kPort, "second");
    ASSERT_TRUE(corvane->WaitForOutput("\tsecond\t"));
    EXPECT_EQ(corvane->Stop(SIGINT), 0);
    const std::string out = corvane->Out();
    EXPECT_NE(out.find("Logger [Root]\t"), std::string::npos) << out;
    EXPECT_NE(out.find("Logger [Peer - 127.0.0.1]\t"), std::string::npos) << out;
}

// Without its port the program runs on (the monitors need none, and a desktop user can start
// the server later); the status line and the event log say why it does not listen.
TEST_F(CorvaneEndToEnd, APortInUseLeavesTheProgramRunningWithoutItsServer) {
    const int holder = net.Socket(SOCK_DGRAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto corvane = Start();
    const std::string bindError = "Could not bind socket. Address and port are already in use.";
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    EXPECT_TRUE(corvane->WaitForOutput(bindError)) << corvane->Out();
    EXPECT_TRUE(corvane->Running());
    EXPECT_EQ(corvane->Stop(), 0);
    ::close(holder);
    struct stat st {};
    if (::stat("/run/systemd/journal/socket", &st) != 0) {  // else it went to the journal
        EXPECT_NE(corvane->Err().find("corvane [error]: " + bindError), std::string::npos)
            << corvane->Err();
    }
    EXPECT_EQ(corvane->Out().find("Listening on UDP port"), std::string::npos);
}

// A FIFO in place of today's log file: the rule's line is refused at once, everything else
// goes on, and SIGTERM still ends the program.
TEST_F(CorvaneEndToEnd, AFifoInPlaceOfTheLogFileHangsNothing) {
    WriteRules();
    ASSERT_EQ(::mkdir(dir.File("logs").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("logs/" + Today() + ".LOG").c_str(), 0644), 0);
    auto corvane = Start({"-console"});
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    net.SendUdp(kPort, "<134>Jan  5 12:00:00 web01 please save me");
    net.SendUdp(kPort, "<11>Jan  5 12:00:02 db01 keep me");
    EXPECT_TRUE(corvane->WaitForOutput("\tkeep me\t")) << corvane->Out();
    EXPECT_TRUE(corvane->WaitForOutput("Error Writing to Log File : " + std::to_string(ENXIO)))
        << corvane->Out();
    EXPECT_EQ(corvane->Stop(), 0);
}

// Control bytes from a sender are shown, never sent to the terminal, and cannot forge a row.
TEST_F(CorvaneEndToEnd, ConsoleRowsShowControlBytesVisibly) {
    auto corvane = Start({"-console"});
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    net.SendUdp(kPort, "<13>Jan  5 12:00:00 h \x1b[2J\x1b]0;title\x07\nLogger [Root]\tFORGED");
    ASSERT_TRUE(corvane->WaitForOutput("FORGED")) << corvane->Out();
    EXPECT_EQ(corvane->Stop(), 0);
    const std::string out = corvane->Out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_NE(out.find("\\x1b[2J\\x1b]0;title\\x07\\nLogger [Root]\\tFORGED\t"), std::string::npos)
        << out;
}

// Port 0 takes any free port; the status line says which.
TEST_F(CorvaneEndToEnd, AnyFreePortIsNamedOnTheStatusLine) {
    auto corvane = Start({"-port=0"});
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    EXPECT_EQ(corvane->Stop(), 0);
    const std::string out = corvane->Out();
    const std::size_t at = out.find("Listening on UDP port ");
    ASSERT_NE(at, std::string::npos) << out;
    const int named = std::atoi(out.c_str() + at + 22);
    EXPECT_GT(named, 0);
    EXPECT_NE(named, kPort);
    EXPECT_NE(out.find(" of every local IPv4 address\n", at), std::string::npos) << out;
}

// An unknown switch is only warned about: the program starts as usual.
TEST_F(CorvaneEndToEnd, AnUnknownSwitchIsWarnedAboutAndIgnored) {
    auto corvane = Start({"--frobnicate", "stray"});
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    EXPECT_EQ(corvane->Stop(), 0);
    EXPECT_NE(corvane->Err().find("ignoring unknown argument \"--frobnicate\""), std::string::npos);
    EXPECT_NE(corvane->Err().find("ignoring unknown argument \"stray\""), std::string::npos);
}

TEST_F(CorvaneEndToEnd, ASecondInstanceIsRefusedAndTheFirstKeepsReceiving) {
    auto first = Start({"-console"});
    ASSERT_TRUE(first->WaitForOutput("Receiver Thread Started")) << first->Out();
    CorvaneProcess second(dir, {"-port=5515", "-datadir=" + dir.Path()}, &net, {}, "second-");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Err(), "Error: Service already running.\n");
    EXPECT_EQ(second.Out(), "");
    net.SendUdp(kPort, "still listening");
    EXPECT_TRUE(first->WaitForOutput("\tstill listening\t")) << first->Out();
    EXPECT_EQ(first->Stop(), 0);
}

// The kernel drops the lock with the process: nothing is left for the next start to trip on.
TEST_F(CorvaneEndToEnd, AKilledInstanceLeavesNoLockBehind) {
    auto killed = Start();
    ASSERT_TRUE(killed->WaitForOutput("Receiver Thread Started")) << killed->Out();
    EXPECT_EQ(killed->Stop(SIGKILL), 128 + SIGKILL);
    auto next = Start({}, {}, "next-");
    ASSERT_TRUE(next->WaitForOutput("Listening on UDP port")) << next->Out() << next->Err();
    EXPECT_EQ(next->Stop(), 0);
}

TEST_F(CorvaneEndToEnd, AsAServiceItSaysWhenItIsReadyAndWhenItStops) {
    NotifySocket manager(dir.File("notify"));
    ASSERT_TRUE(manager.Bound());
    auto corvane = Start({"-console"}, {"NOTIFY_SOCKET=" + dir.File("notify")});
    EXPECT_EQ(manager.Receive(), "READY=1");
    // Ready means started: the server listens and the receiver runs.
    net.SendUdp(kPort, "after ready");
    EXPECT_TRUE(corvane->WaitForOutput("\tafter ready\t")) << corvane->Out();

    ::kill(corvane->Pid(), SIGTERM);
    EXPECT_EQ(manager.Receive(), "STOPPING=1");
    EXPECT_EQ(corvane->Wait(), 0);
    const std::string out = corvane->Out();
    EXPECT_NE(out.find("Receiver Thread Shutdown\n"), std::string::npos) << out;
    EXPECT_NE(support::ReadFile(dir.File("CORVANE.INI")).find("[Logger]"), std::string::npos);
}

// Registering and removing the service never touches the instance lock; a failure is said even
// with SILENT.
TEST_F(CorvaneEndToEnd, InstallAndUninstallWriteAndRemoveTheUnit) {
    ASSERT_EQ(::mkdir(dir.File("units").c_str(), 0755), 0);
    const std::vector<std::string> env{"CORVANE_UNIT_DIR=" + dir.File("units")};
    const std::string unit = dir.File("units/CorvaneSvc.service");
    auto running = Start();
    ASSERT_TRUE(running->WaitForOutput("Receiver Thread Started")) << running->Out();

    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // a part of standard error
        bool unitAfter;
    } steps[] = {
        {{"/install", "-datadir=" + dir.Path()}, 0, "Service installed successfully", "", true},
        {{"-INSTALL", "-SILENT"}, 1, "", "Service Corvane could not be installed: ", true},
        {{"-UNINSTALL", "-SILENT"}, 0, "", "", false},
        {{"\\uninstall"}, 1, "", "No such file or directory", false},
        {{"-install", "-silent", "-datadir=" + dir.Path()}, 0, "", "", true},
        {{"--Uninstall"}, 0, "Service uninstalled successfully", "", false},
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args.front());
        CorvaneProcess command(dir, step.args, &net, env, support::Numbered("step", index++));
        EXPECT_EQ(command.Wait(), step.status);
        EXPECT_TRUE(command.Out().starts_with(step.out)) << command.Out();
        EXPECT_EQ(command.Out().empty(), *step.out == '\0') << command.Out();
        EXPECT_NE(command.Err().find(step.err), std::string::npos) << command.Err();
        if (*step.err == '\0') {
            EXPECT_EQ(command.Err(), "");
        }
        EXPECT_EQ(support::FileExists(unit), step.unitAfter);
        if (index == 1) {
            const std::string text = support::ReadFile(unit);
            for (const std::string& line :
                 {std::string("Description=Corvane\n"), std::string("Type=notify\n"),
                  "ExecStart=\"" + std::string(CORVANE_BINARY) + "\" \"-datadir=" + dir.Dir() +
                      "\"\n",
                  std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"),
                  std::string("WantedBy=multi-user.target\n")}) {
                EXPECT_NE(text.find("\n" + line), std::string::npos) << line << text;
            }
        }
    }
    EXPECT_TRUE(running->Running());
    EXPECT_EQ(running->Stop(), 0);
}

// Whatever is wrong with the data directory or its files, the program runs and says why.
TEST_F(CorvaneEndToEnd, ABadDataDirectoryOrFileStillGivesARunningProgram) {
    support::WriteFile(dir.File("plain-file"), "");
    ASSERT_EQ(::mkdir(dir.File("old-records").c_str(), 0755), 0);
    support::WriteFile(dir.File("old-records/FILTERS.DAT"), std::string("\x63\0\0\0", 4));
    ASSERT_EQ(::mkdir(dir.File("ini-dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("ini-dir/CORVANE.INI").c_str(), 0755), 0);
    const struct {
        std::string dataDir;
        std::string said;  // on the status line, while it runs or at its end
    } cases[] = {
        {dir.File("missing"), "\": No such file or directory: running with default settings"},
        {dir.File("plain-file"), "\": Not a directory: running with default settings"},
        {dir.File("old-records"), core::kInvalidFileVersionText},
        {dir.File("ini-dir"), "Unable to write to " + dir.File("ini-dir/CORVANE.INI")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataDir);
        CorvaneProcess corvane(dir, {"-port=" + std::to_string(kPort), "-datadir=" + c.dataDir},
                               &net, {}, support::Numbered("case", index++));
        ASSERT_TRUE(corvane.WaitForOutput("Listening on UDP port")) << corvane.Out();
        EXPECT_EQ(corvane.Stop(), 0);
        EXPECT_NE(corvane.Out().find(c.said), std::string::npos) << corvane.Out();
    }
}

TEST(CorvaneCommandLine, SwitchesThatEndAtOnceOrRefuse) {
    support::TempDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;  // expected on standard output
        const char* err;  // expected on standard error
    } cases[] = {
        {{"--help"}, 0, "  -datadir=PATH", ""}, {{"-h"}, 0, "  -INSTALL", ""},
        {{"-?"}, 0, "  -version", ""},          {{"/HELP"}, 0, "Usage: corvane", ""},
        {{"--version"}, 0, "corvane 0.", ""},   {{"--PORT=70000"}, 2, "", "Invalid port \"70000\""},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        CorvaneProcess corvane(dir, c.args, nullptr, {}, support::Numbered("case", index++));
        EXPECT_EQ(corvane.Wait(), c.status);
        EXPECT_NE(corvane.Out().find(c.out), std::string::npos) << corvane.Out();
        EXPECT_NE(corvane.Err().find(c.err), std::string::npos) << corvane.Err();
    }
}

}  // namespace
}  // namespace corvane::app
