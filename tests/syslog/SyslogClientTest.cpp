/*
 * Sends syslog messages over real loopback UDP and checks them at the other end. A plain socket
 * shows the exact bytes on the wire, while the program's own server shows what a receiver decodes
 * from them. The fixture supplies a clock that stands still, which makes the time stamps
 * predictable, and records the status lines by which the tests follow name resolution and the
 * opening of the socket.
 */
#include "syslog/SyslogClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"
#include "syslog/SyslogServer.h"

using namespace std::chrono_literals;
using corvane::syslog::TIdSysLog;
using corvane::syslog::TIdSyslogFacility;
using corvane::syslog::TIdSysLogMessage;
using corvane::syslog::TIdSyslogServer;
using corvane::syslog::TIdSyslogSeverity;

namespace {

// A plain UDP socket on 127.0.0.1 that shows what arrives, byte for byte.
class Receiver {
  public:
    // Once the socket is bound, the kernel queues what arrives, so a test can send first and call
    // Next afterwards without a second thread. Port 0 lets the kernel choose, and getsockname
    // tells which port it took.
    Receiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT and not ASSERT, because ASSERT returns from the function and does not compile in
        // a constructor.
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        socklen_t length = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    ~Receiver() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }
    // The next datagram, or "<none>" after 5 s.
    std::string Next() {
        pollfd fd{m_fd, POLLIN, 0};
        // The time limit turns a datagram that never arrives into a failed comparison instead of a
        // test that hangs.
        if (::poll(&fd, 1, 5000) != 1) {
            return "<none>";
        }
        char buffer[2048];
        const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
        return size < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(size));
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class SyslogClientTest : public ::testing::Test {
  protected:
    // Facility local0 is 16 and severity informational is 6, so the PRI is 16 * 8 + 6 = 134, the
    // "<134>" expected on the wire.
    static TIdSysLogMessage TestMessage() {
        TIdSysLogMessage message;
        message.SetFacility(TIdSyslogFacility::sfLocalUseZero);
        message.SetSeverity(TIdSyslogSeverity::slInformational);
        message.SetHostname("10.0.0.1");
        message.Msg.Text = "test";
        return message;
    }

    // The order of these members matters: the fixture needs the directory's path, and the two
    // references point into the fixture. Destruction runs the other way, so the directory goes
    // last.
    corvane::test::TempDir m_dir;
    corvane::test::DiagnosticsFixture m_fixture{m_dir.Dir(), {2024, 1, 5, 9, 3, 7, 250}};
    corvane::platform::ManualClock& m_clock = m_fixture.clock;
    corvane::core::Diagnostics& m_diagnostics = m_fixture.diagnostics;
};

TEST_F(SyslogClientTest, SendsOneDatagramStampedWithTheCurrentTime) {
    Receiver receiver;
    TIdSysLog client(m_diagnostics, m_clock);
    TIdSysLogMessage message = TestMessage();
    // A stamp that differs from the clock, to show that Send replaces it.
    message.SetTimeStamp({2023, 6, 1, 1, 2, 3, 0});

    EXPECT_EQ("", client.Send(message, "127.0.0.1", receiver.Port()));
    // The BSD format pads a one-digit day with a space, hence the two spaces before the 5.
    EXPECT_EQ("<134>Jan  5 09:03:07 10.0.0.1 test", receiver.Next());
    // Send writes the time back into the caller's message, with the 250 milliseconds that the
    // datagram does not carry.
    EXPECT_EQ(m_clock.Now(), message.TimeStamp());

    // The second send reuses the socket and resolves a name this time.
    message.Msg.Text = "again";
    EXPECT_EQ("", client.Send(message, "localhost", receiver.Port()));
    EXPECT_EQ("<134>Jan  5 09:03:07 10.0.0.1 again", receiver.Next());
}

TEST_F(SyslogClientTest, RoundTripThroughOurServerKeepsEveryField) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<TIdSysLogMessage> received;
    // Declared after the mutex, the condition and the vector, so it is destroyed before the
    // objects its handler uses. Port 0 lets the system choose, and BoundPort gives the result.
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate([&](TIdSysLogMessage&& message) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(message));
        arrived.notify_all();
    }));

    TIdSysLog client(m_diagnostics, m_clock);
    TIdSysLogMessage message = TestMessage();
    ASSERT_EQ("", client.Send(message, "127.0.0.1", server.BoundPort()));

    std::unique_lock lock(mutex);
    // The predicate is checked before waiting, so a message that arrived earlier is not missed.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !received.empty(); }));
    const TIdSysLogMessage& got = received[0];
    EXPECT_EQ("<134>Jan  5 09:03:07 10.0.0.1 test", got.RawMessage());
    EXPECT_EQ(134, got.Pri());
    EXPECT_EQ(TIdSyslogFacility::sfLocalUseZero, got.Facility());
    EXPECT_EQ(TIdSyslogSeverity::slInformational, got.Severity());
    EXPECT_EQ("10.0.0.1", got.Hostname());
    // The BSD stamp has no milliseconds, so the clock's 250 come back as 0.
    EXPECT_EQ((corvane::platform::LocalDateTime{2024, 1, 5, 9, 3, 7, 0}), got.TimeStamp());
    EXPECT_EQ("test", got.Msg.Text);
    EXPECT_EQ("127.0.0.1", got.Peer());
}

// "::1" goes over IPv6, and the next send to an IPv4 address switches the socket back; our
// server tells the senders apart by their address forms.
TEST_F(SyslogClientTest, SendsToIPv6AndIPv4AddressesThroughOurServer) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<TIdSysLogMessage> received;
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate([&](TIdSysLogMessage&& message) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(message));
        arrived.notify_all();
    }));

    TIdSysLog client(m_diagnostics, m_clock);
    // This order makes the client change the address family twice, from IPv6 to IPv4 and back.
    const char* hosts[] = {"::1", "127.0.0.1", "::1"};
    for (std::size_t i = 0; i < std::size(hosts); ++i) {
        TIdSysLogMessage message = TestMessage();
        ASSERT_EQ("", client.Send(message, hosts[i], server.BoundPort())) << hosts[i];
        // The lock ends with each round; held any longer, it would keep the handler from storing
        // the next message.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return received.size() > i; }));
        EXPECT_EQ(hosts[i], received[i].Peer());
        EXPECT_EQ("10.0.0.1", received[i].Hostname());
        EXPECT_EQ("test", received[i].Msg.Text);
    }
}

TEST_F(SyslogClientTest, UnresolvableHostGivesTheResolversTextAndTheStatus) {
    TIdSysLog client(m_diagnostics, m_clock);
    TIdSysLogMessage message = TestMessage();
    // A name with spaces is refused by the resolver itself, so no name server is asked.
    const std::string error = client.Send(message, "no such host", 514);
    // This is glibc's wording for an unknown name, so the comparison depends on that C library.
    EXPECT_EQ("Name or service not known", error);

    // No line about opening a connection follows: the name is resolved first, and a failure there
    // ends the send.
    EXPECT_EQ(std::vector<std::string>{"Client: A host name is being resolved to an IP Address"},
              m_fixture.Statuses());
}

TEST_F(SyslogClientTest, FirstSendOpensTheSocketOnce) {
    Receiver receiver;
    TIdSysLog client(m_diagnostics, m_clock);
    TIdSysLogMessage message = TestMessage();
    ASSERT_EQ("", client.Send(message, "127.0.0.1", receiver.Port()));
    ASSERT_EQ("", client.Send(message, "127.0.0.1", receiver.Port()));
    // The second send adds only the resolving line. That line appears even for a numeric address,
    // while the two connection lines belong to the first send.
    EXPECT_EQ((std::vector<std::string>{"Client: A host name is being resolved to an IP Address",
                                        "Client: A connection is being opened",
                                        "Client: A connection has been made",
                                        "Client: A host name is being resolved to an IP Address"}),
              m_fixture.Statuses());
}

}  // namespace
