// The real corvane binary receiving syslog over TCP, with TCP_PORT in its CORVANE.INI and
// util-linux logger(1) as the sender, in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/CorvaneProcess.h"
#include "support/DatabaseServers.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

// The program sets up its default data source: in the test's own ODBC configuration, never the
// machine's.
const bool kPrivateOdbc = (test::OdbcSandbox::Instance(), true);

// Reaches the program through CORVANE.INI, while the UDP port comes from Start as an argument; the
// two differ so that each listener's output can be told apart.
constexpr std::uint16_t kTcpPort = 5515;

// logger(1) inside the namespace with the arguments; its exit status.
int LoggerIn(const NetworkNamespace& net, std::vector<std::string> args) {
    // execvp expects the program's name as argv[0]. It goes in before the pointers are collected,
    // since inserting moves the strings.
    args.insert(args.begin(), "logger");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!net.Enter()) {
            ::_exit(126);
        }
        ::execvp("logger", argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Unlike CorvaneProcess::Wait, a logger killed by a signal gives -1 here, not 128 plus the
    // signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

using CorvaneStreams = CorvaneRunTest;

TEST_F(CorvaneStreams, LoggerOverTcpIsReceivedAndCountedBesideUdp) {
    test::WriteFile(dir.File("CORVANE.INI"), "[Config]\r\nOPEN_NEW_LOG_WINDOW=0\r\nTCP_PORT=" +
                                                 std::to_string(kTcpPort) + "\r\n");
    auto corvane = Start({"-console"});
    // Both waits come before anything is sent: a TCP connection made too early would be refused,
    // and a UDP datagram would be lost without an error.
    ASSERT_TRUE(corvane->WaitForOutput("Receiver Thread Started")) << corvane->Out();
    ASSERT_TRUE(corvane->WaitForOutput("Listening on TCP port " + std::to_string(kTcpPort)))
        << corvane->Out();
    const std::string port = std::to_string(kTcpPort);
    // The two TCP messages differ on purpose: this one is octet-counted over IPv6, the next ends
    // with a newline over IPv4. One listener has to take both.
    ASSERT_EQ(LoggerIn(net, {"--tcp", "--rfc5424", "--octet-count", "-n", "::1", "-P", port, "-t",
                             "e2e", "counted over tcp"}),
              0);
    ASSERT_EQ(LoggerIn(net, {"--tcp", "--rfc3164", "-n", "127.0.0.1", "-P", port, "-t", "e2e",
                             "lines over tcp"}),
              0);
    net.SendUdp(kRunPort, "<13>Jan  5 12:00:02 db01 over udp");
    // The three senders use separate connections or sockets, so no order is assumed. Once all
    // three texts have appeared, the counts checked below can be exact.
    ASSERT_TRUE(corvane->WaitForOutput("lines over tcp")) << corvane->Out();
    ASSERT_TRUE(corvane->WaitForOutput("over udp")) << corvane->Out();
    ASSERT_TRUE(corvane->WaitForOutput("counted over tcp")) << corvane->Out();
    // -status counts per listener too.
    ASSERT_TRUE(test::WaitFor([this] { return test::FileExists(dir.File("run/control")); }));
    // Uses the same directory, and so the same run directory, as the running instance. The
    // "status-" stem keeps it from truncating that instance's stdout.txt.
    CorvaneProcess status(dir, {"-status"}, &net, {}, "status-");
    ASSERT_EQ(status.Wait(), 0) << status.Err();
    const std::string listenerLine = "TCP port " + port;
    const std::size_t at = status.Out().find(listenerLine);
    ASSERT_NE(at, std::string::npos) << status.Out();
    // Searching from at skips counts printed before the TCP listener's name. The 2 are the two
    // logger runs; the UDP message isn't among them.
    EXPECT_NE(status.Out().find("received=2 cut=0 open=0 refused=0", at), std::string::npos)
        << status.Out();
    EXPECT_EQ(corvane->Stop(SIGTERM), 0);
    // Read after Stop, so the totals printed at shutdown are included.
    const std::string out = corvane->Out();
    // The tabs on both sides require the IPv6 sender's address to be a whole field, not part of a
    // longer text.
    EXPECT_NE(out.find("\t::1\t"), std::string::npos) << out;
    EXPECT_NE(out.find("Datagrams received: 1, dropped as longer than 8192 bytes: 0, dropped by "
                       "the kernel for want of buffer space: 0, TCP port " +
                       port + ": 2 received, 0 cut, 0 connections open, 0 refused"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace corvane::app
