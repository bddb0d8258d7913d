// The real corvane binary: record and settings files written by the test, datagrams over
// loopback, and what comes out in log files and on standard output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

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

std::uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// corvane running with its standard output and error in files of the data directory.
class CorvaneProcess {
  public:
    CorvaneProcess(const test::TempDir& dir, std::vector<std::string> args)
        : m_out(dir.File("stdout.txt")), m_err(dir.File("stderr.txt")) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(CORVANE_BINARY)};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(CORVANE_BINARY, argv.data());
            ::_exit(127);
        }
    }
    ~CorvaneProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    std::string Out() const { return test::ReadFile(m_out); }
    std::string Err() const { return test::ReadFile(m_err); }

    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Out().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Sends the signal and returns the exit status, or -1 when it did not end in time.
    int Stop(int signal = SIGTERM) {
        ::kill(m_pid, signal);
        return Wait();
    }
    int Wait(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    std::string m_out;
    std::string m_err;
    pid_t m_pid = -1;
};

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

class CorvaneEndToEnd : public ::testing::Test {
  protected:
    // Rule 0 saves messages containing "save" to logs/ by day and goes on; rule 1 deletes
    // messages containing "drop" and stops.
    void WriteRules() {
        test::DiagnosticsFixture fixture(dir.Dir());
        core::SharedRecords records;
        const int save = records.Filters.AddFilter();
        core::TFilterRecord rule = *records.Filters.Get(save);
        rule.Active = true;
        rule.MatchText.Set("save");
        rule.PerformFunction = core::PerformSaveToLogFile;
        rule.StopIfFound = false;
        rule.SplitLog = core::SplitDay;
        rule.LogFileDir.Set(dir.File("logs"));
        records.Filters.Set(save, rule);
        const int drop = records.Filters.AddFilter();
        rule = *records.Filters.Get(drop);
        rule.Active = true;
        rule.MatchText.Set("drop");
        rule.PerformFunction = core::PerformDeleteLine;
        rule.StopIfFound = true;
        records.Filters.Set(drop, rule);
        ASSERT_TRUE(core::SaveFilters(dir.Dir(), records.Filters, fixture.diagnostics));
    }

    test::TempDir dir;
    std::uint16_t port = FreeUdpPort();
};

TEST_F(CorvaneEndToEnd, RulesWriteFilesDropMessagesAndTheRestReachesTheRootWindow) {
    WriteRules();
    test::WriteFile(dir.File("CORVANE.INI"), "[Config]\r\nOPEN_NEW_LOG_WINDOW=0\r\n");
    CorvaneProcess corvane(dir,
                           {"-port=" + std::to_string(port), "-datadir=" + dir.Path(), "-console"});
    ASSERT_TRUE(corvane.WaitForOutput("Receiver Thread Started")) << corvane.Out();

    test::SendUdp(port, "<134>Jan  5 12:00:00 web01 please save me");
    test::SendUdp(port, std::string("<13>Jan  5 12:00:01 web01 drop \x01\xff me", 36));
    test::SendUdp(port, "<11>Jan  5 12:00:02 db01 keep me");
    ASSERT_TRUE(corvane.WaitForOutput("keep me")) << corvane.Out();
    EXPECT_EQ(corvane.Stop(), 0);

    EXPECT_EQ(test::ReadFile(dir.File("logs/" + Today() + ".LOG")),
              "<134>Jan  5 12:00:00 web01 please save me\r\n");
    const std::string out = corvane.Out();
    EXPECT_NE(out.find("Logger [Root]\t"), std::string::npos);
    EXPECT_NE(out.find("\t127.0.0.1\tplease save me\tweb01\tInformational\tLocalUse0\t134\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\t127.0.0.1\tkeep me\tdb01\tError\tUserLevel\t11\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("\tdrop "), std::string::npos);
    EXPECT_NE(out.find("Receiver Thread Shutdown"), std::string::npos);
    EXPECT_NE(out.find("Datagrams received: 3, dropped as longer than 8192 bytes: 0, dropped by "
                       "the kernel for want of buffer space: 0"),
              std::string::npos)
        << out;
}

TEST_F(CorvaneEndToEnd, AutomaticWindowPerPeerOpensWithinASecond) {
    CorvaneProcess corvane(dir,
                           {"-port=" + std::to_string(port), "-datadir=" + dir.Path(), "-console"});
    ASSERT_TRUE(corvane.WaitForOutput("Receiver Thread Started")) << corvane.Out();
    test::SendUdp(port, "first");
    ASSERT_TRUE(corvane.WaitForOutput("\tfirst\t"));
    std::this_thread::sleep_for(1500ms);  // the one-second timer serves the window request
    test::SendUdp(port, "second");
    ASSERT_TRUE(corvane.WaitForOutput("\tsecond\t"));
    EXPECT_EQ(corvane.Stop(SIGINT), 0);
    const std::string out = corvane.Out();
    EXPECT_NE(out.find("Logger [Root]\t"), std::string::npos) << out;
    EXPECT_NE(out.find("Logger [Peer - 127.0.0.1]\t"), std::string::npos) << out;
    // At the end the root window's geometry is saved.
    EXPECT_NE(test::ReadFile(dir.File("CORVANE.INI")).find("WindowTop=300"), std::string::npos);
}

TEST_F(CorvaneEndToEnd, APortInUseEndsTheProgramAtOnceWithStatusOne) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    CorvaneProcess corvane(dir, {"-port=" + std::to_string(port), "-datadir=" + dir.Path()});
    // It ends by itself: a headless server that cannot listen has nothing to do.
    EXPECT_EQ(corvane.Wait(), 1);
    ::close(holder);
    EXPECT_NE(corvane.Err().find("Could not bind socket. Address and port are already in use."),
              std::string::npos)
        << corvane.Err();
}

// A FIFO in place of today's log file: the rule's line is refused at once, everything else
// goes on, and SIGTERM still ends the program.
TEST_F(CorvaneEndToEnd, AFifoInPlaceOfTheLogFileHangsNothing) {
    WriteRules();
    ASSERT_EQ(::mkdir(dir.File("logs").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("logs/" + Today() + ".LOG").c_str(), 0644), 0);
    CorvaneProcess corvane(dir,
                           {"-port=" + std::to_string(port), "-datadir=" + dir.Path(), "-console"});
    ASSERT_TRUE(corvane.WaitForOutput("Receiver Thread Started")) << corvane.Out();
    test::SendUdp(port, "<134>Jan  5 12:00:00 web01 please save me");
    test::SendUdp(port, "<11>Jan  5 12:00:02 db01 keep me");
    EXPECT_TRUE(corvane.WaitForOutput("\tkeep me\t", 5s)) << corvane.Out();
    EXPECT_TRUE(corvane.WaitForOutput("Error Writing to Log File : " + std::to_string(ENXIO), 5s))
        << corvane.Out();
    EXPECT_EQ(corvane.Stop(), 0);
}

// Control bytes from a sender are shown, never sent to the terminal, and cannot forge a row.
TEST_F(CorvaneEndToEnd, ConsoleRowsShowControlBytesVisibly) {
    CorvaneProcess corvane(dir,
                           {"-port=" + std::to_string(port), "-datadir=" + dir.Path(), "-console"});
    ASSERT_TRUE(corvane.WaitForOutput("Receiver Thread Started")) << corvane.Out();
    test::SendUdp(port, "<13>Jan  5 12:00:00 h \x1b[2J\x1b]0;title\x07\nLogger [Root]\tFORGED");
    ASSERT_TRUE(corvane.WaitForOutput("FORGED")) << corvane.Out();
    EXPECT_EQ(corvane.Stop(), 0);
    const std::string out = corvane.Out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_NE(out.find("\\x1b[2J\\x1b]0;title\\x07\\nLogger [Root]\\tFORGED\t"), std::string::npos)
        << out;
}

// Port 0 takes any free port; the status line says which.
TEST_F(CorvaneEndToEnd, AnyFreePortIsNamedOnTheStatusLine) {
    CorvaneProcess corvane(dir, {"-port=0", "-datadir=" + dir.Path()});
    ASSERT_TRUE(corvane.WaitForOutput("Receiver Thread Started")) << corvane.Out();
    EXPECT_EQ(corvane.Stop(), 0);
    const std::string out = corvane.Out();
    const std::size_t at = out.find("Listening on UDP port ");
    ASSERT_NE(at, std::string::npos) << out;
    const int named = std::atoi(out.c_str() + at + 22);
    EXPECT_GT(named, 0);
    EXPECT_NE(out.find(" of every local IPv4 address\n", at), std::string::npos) << out;
}

TEST(CorvaneCommandLine, SwitchesThatEndAtOnceOrRefuse) {
    test::TempDir dir;
    test::WriteFile(dir.File("a-file"), "");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;  // expected on standard output
        const char* err;  // expected on standard error
    } cases[] = {
        {{"--help"}, 0, "  -datadir=PATH", ""},
        {{"-h"}, 0, "  -port=N", ""},
        {{"-?"}, 0, "  -version", ""},
        {{"/HELP"}, 0, "Usage: corvane", ""},
        {{"--version"}, 0, "corvane 0.", ""},
        {{"-datadir=" + dir.File("missing")}, 2, "", "No such file or directory"},
        {{"-datadir=" + dir.File("a-file")}, 2, "", "Not a directory"},
        {{"--PORT=70000"}, 2, "", "Invalid port \"70000\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        CorvaneProcess corvane(dir, c.args);
        EXPECT_EQ(corvane.Wait(), c.status);
        EXPECT_NE(corvane.Out().find(c.out), std::string::npos) << corvane.Out();
        EXPECT_NE(corvane.Err().find(c.err), std::string::npos) << corvane.Err();
    }
}

// An unknown switch is only warned about: the program starts as usual.
TEST_F(CorvaneEndToEnd, AnUnknownSwitchIsWarnedAboutAndIgnored) {
    CorvaneProcess corvane(
        dir, {"-port=" + std::to_string(port), "-datadir=" + dir.Path(), "--frobnicate"});
    ASSERT_TRUE(corvane.WaitForOutput("Receiver Thread Started")) << corvane.Out();
    EXPECT_EQ(corvane.Stop(), 0);
    EXPECT_NE(corvane.Err().find("ignoring unknown argument \"--frobnicate\""), std::string::npos);
}

}  // namespace
}  // namespace corvane::app
