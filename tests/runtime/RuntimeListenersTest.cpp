// The runtime's TCP and TLS listeners beside the UDP server: started from the settings, each
// failing on its own, counted per listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using test::WaitFor;

// A TCP socket bound to an ephemeral port of every address and listening; -1 on failure.
int ListeningSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so bind lets the kernel pick one. getsockname then
    // overwrites address with the port actually chosen, which is what the caller gets.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin6_port);
    return fd;
}

// A port that was free a moment ago.
std::uint16_t FreePort() {
    // Stays 0 if no socket could be opened, because ListeningSocket sets the port only on success.
    std::uint16_t port = 0;
    ::close(ListeningSocket(port));
    return port;
}

// Sends all bytes over one IPv4 loopback connection and closes it. It returns void because the
// ASSERT macros need that; a failed one ends this helper, not the test that called it.
void SendTcp(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // MSG_NOSIGNAL turns a connection closed by the peer into a failed send instead of a SIGPIPE
    // that would end the whole test program.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class RuntimeListenersTest : public ::testing::Test {
  protected:
    RuntimeListenersTest() {
        runtime.Load();
        core::TSettings s = runtime.Settings().Get();
        s.OpenNewLogWindow = false;
        runtime.Settings().Set(s);
        runtime.Receiver().Start();
    }
    // The receiver thread says it started from its own thread, maybe after a listener's text:
    // the tests read the status line once that text is there.
    void SetUp() override {
        // A fatal failure here keeps googletest from running the test body.
        ASSERT_TRUE(WaitFor([this] {
            const std::vector<std::string>& shown = fixture.Statuses();
            return std::find(shown.begin(), shown.end(), "Receiver Thread Started") != shown.end();
        }));
    }
    // Changes the two ports in a copy of the current settings, so the others keep their values.
    // The tests call it before StartServer, which starts the listeners from these settings; 0
    // leaves a listener out.
    void SetPorts(int tcp, int tls) {
        core::TSettings s = runtime.Settings().Get();
        s.TcpPort = tcp;
        s.TlsPort = tls;
        runtime.Settings().Set(s);
    }
    bool EventLogHas(const std::string& text) {
        for (const auto& entry : fixture.EventLogEntries()) {
            // The whole entry must match; a text that only contains the wanted one does not count.
            if (entry.text == text) {
                return true;
            }
        }
        return false;
    }

    // The order of these members matters: the runtime is given the directory's path and pointers
    // into the fixture, so it is built last and destroyed first.
    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    // UDP port 0 lets the kernel choose, so tests can run side by side; BoundPort() tells which
    // port it became.
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
};

TEST_F(RuntimeListenersTest, WithoutTheirPortsOnlyUdpListensAndTheCountersAreUdpOnly) {
    ASSERT_EQ(runtime.StartServer().Message(), "");
    EXPECT_TRUE(runtime.Counters().Listeners.empty());
    // The port differs from run to run, so only the start of the text is compared.
    EXPECT_TRUE(fixture.Status().starts_with("Listening on UDP port ")) << fixture.Status();
}

TEST_F(RuntimeListenersTest, TcpMessagesReachTheReceiverAndAreCountedPerListener) {
    const std::uint16_t tcpPort = FreePort();
    SetPorts(tcpPort, 0);
    ASSERT_EQ(runtime.StartServer().Message(), "");
    ASSERT_TRUE(runtime.ServerActive());
    // The status line holds the latest text, so the TCP listener has reported after the UDP
    // server.
    EXPECT_EQ(fixture.Status(), "Listening on TCP port " + std::to_string(tcpPort) +
                                    " of every local address, IPv4 and IPv6");
    // One connection carries two messages, each ended by its newline, and must count as 2
    // received.
    SendTcp(tcpPort, "<13>one\n<13>two\n");
    test::SendUdp(runtime.Server().BoundPort(), "<13>three");
    // Both transports feed the same receiver: 2 over TCP and 1 over UDP make 3. Delivery runs on
    // other threads, so the counters are read only after this wait.
    ASSERT_TRUE(WaitFor([&] { return runtime.Receiver().Processed() == 3; }));
    const ServerCounters counters = runtime.Counters();
    ASSERT_EQ(counters.Listeners.size(), 1u);
    EXPECT_EQ(counters.Listeners[0].Protocol, "TCP");
    EXPECT_EQ(counters.Listeners[0].Port, tcpPort);
    EXPECT_EQ(counters.Listeners[0].Received, 2u);
    // The top-level count stays that of the UDP server alone; the two TCP messages are not added
    // to it.
    EXPECT_EQ(counters.Received, 1u);
    runtime.StopServer();
    // Stopped listeners keep their counts for the program end's summary.
    EXPECT_NE(runtime.Counters().Text().find("TCP port " + std::to_string(tcpPort) +
                                             ": 2 received, 0 cut, 0 connections open"),
              std::string::npos);
}

TEST_F(RuntimeListenersTest, AListenerThatCannotStartSaysSoAndTheOthersRun) {
    std::uint16_t busyPort = 0;
    // Held open until the end of the test, so that the TCP listener finds its port taken.
    const int busy = ListeningSocket(busyPort);
    ASSERT_GE(busy, 0);
    const std::uint16_t tlsPort = FreePort();
    SetPorts(busyPort, tlsPort);  // TLS without a certificate
    const Status started = runtime.StartServer();
    const std::string tcpProblem =
        "The TCP listener did not start: Could not bind socket to TCP "
        "port " +
        std::to_string(busyPort) + ": Address already in use";
    const std::string tlsProblem = "The TLS listener on port " + std::to_string(tlsPort) +
                                   " did not start: TLS_CERT names no certificate file";
    // Both listeners fail, but the returned status carries only the TCP problem. The event log
    // gets both, and the status line ends on the TLS one, which came last.
    EXPECT_EQ(started.Message(), tcpProblem);
    EXPECT_TRUE(runtime.ServerActive());  // UDP
    EXPECT_TRUE(EventLogHas(tcpProblem));
    EXPECT_TRUE(EventLogHas(tlsProblem));
    EXPECT_EQ(fixture.Status(), tlsProblem);
    test::SendUdp(runtime.Server().BoundPort(), "<13>udp goes on");
    ASSERT_TRUE(WaitFor([&] { return runtime.Receiver().Processed() == 1; }));
    // A listener that did not start gets no entry, not even one of zeros.
    EXPECT_TRUE(runtime.Counters().Listeners.empty());
    ::close(busy);
}

}  // namespace
}  // namespace corvane::runtime
