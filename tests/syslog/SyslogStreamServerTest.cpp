// The TCP and TLS listener with real clients over loopback: sockets of our own, util-linux
// logger(1) and openssl s_client, certificates made by openssl(1) in the test's directory.
#include "syslog/SyslogStreamServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::syslog {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::WaitFor;

// What reached the handler: (peer, raw message) in the order of the calls.
class Collector {
  public:
    // Peer and raw message are joined into one string, so a single comparison of lists checks the
    // content, the order and the sender's address together.
    TIdSyslogServer::TOnSyslogEvent Handler() {
        return [this](TIdSysLogMessage&& message) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(message.Peer() + "|" + message.RawMessage());
        };
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    bool WaitFor(std::size_t count) {
        // The namespace has to be named: inside this class a plain WaitFor would find the member
        // itself. The condition polls through Messages, which takes the lock for each look.
        return test::WaitFor([&] { return Messages().size() >= count; });
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// A TCP client socket of our own, to 127.0.0.1 or ::1.
class Client {
  public:
    // Success only means that the kernel completed the connection. The server may not have
    // accepted it yet, which is why tests that depend on it wait for ConnectionsOpen.
    Client(std::uint16_t port, bool v6 = false) {
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int result = -1;
        if (v6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(port);
            result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        EXPECT_EQ(result, 0) << std::strerror(errno);
    }
    ~Client() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    void Send(const std::string& bytes) {
        // The socket is blocking, so send normally takes everything or fails. MSG_NOSIGNAL turns a
        // write to a closed connection into an error result instead of a SIGPIPE that would end
        // the test program.
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    int Fd() const { return m_fd; }
    // Ends the stream in order (FIN).
    void Close() {
        ::close(m_fd);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another socket.
        m_fd = -1;
    }
    // Breaks the connection (RST): what the server has not read yet is gone.
    void Reset() {
        // Linger switched on with a time of 0 makes close discard unsent data and send RST instead
        // of FIN.
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    // Whether the server closed the connection within the time.
    bool ClosedByServer(std::chrono::milliseconds limit = 10s) {
        // POLLIN is also signalled at the end of the stream, so the wait ends as soon as the
        // server closes.
        pollfd in{m_fd, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(limit.count())) != 1) {
            return false;
        }
        char byte = 0;
        // 0 is an orderly end and a negative result a reset; both count as closed. A byte that
        // arrives means the connection still delivers data.
        return ::recv(m_fd, &byte, 1, 0) <= 0;
    }

  private:
    int m_fd = -1;
};

int Shell(const std::string& command) {
    // After 20 s timeout ends a hanging command, which then gives a status other than 0. The value
    // is the wait status from system, so callers compare it only with 0. The output is thrown
    // away.
    return std::system(("timeout 20 " + command + " >/dev/null 2>&1").c_str());
}

class SyslogStreamServerTest : public ::testing::Test {
  protected:
    std::unique_ptr<TSyslogStreamServer> Start(TStreamListenerOptions options,
                                               TIdSyslogServer::TCanRead canRead = {}) {
        auto server =
            std::make_unique<TSyslogStreamServer>(m_diagnostics, m_fixture.clock, options);
        // The empty second argument means no batch-end call. A failed activation is recorded here,
        // but the server is returned all the same, so the test goes on.
        EXPECT_EQ(server->Activate(m_collector.Handler(), {}, std::move(canRead)), "");
        return server;
    }
    // The log file's path depends on the date, so the fixture's clock has to be used here as well.
    std::string ErrorLog() {
        return test::ReadFile(m_diagnostics.ErrorLogPath(m_fixture.clock.Now()));
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        // Steps on by one character, not by the length of the part, so overlapping occurrences
        // would count too.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // The fixture is built on this directory, so the directory must come first. Servers are locals
    // of the tests and are gone before any member is destroyed.
    test::TempDir m_dir;
    test::DiagnosticsFixture m_fixture{m_dir.Dir(), {2024, 12, 15, 10, 0, 0, 0}};
    core::Diagnostics& m_diagnostics = m_fixture.diagnostics;
    Collector m_collector;  // outlives the servers
};

TEST_F(SyslogStreamServerTest, BothFramingsArriveInOrderPerConnectionWithThePeerAsUdpShowsIt) {
    auto server = Start({});
    Client counted(server->BoundPort());
    Client lines(server->BoundPort(), true);
    // Octet-counted frames have no separator: "<13>first 1" is 11 bytes long, and the 12 right
    // behind it is the length of "<13>second 1". The bytes "112" therefore belong to two frames.
    counted.Send("11 <13>first 112 <13>second 1");
    // This send ends in the middle of a line, so the server has to keep "<13>sec" until "ond 2"
    // arrives. The CR before the LF in the next send is not part of the message.
    lines.Send("<13>first 2\n<13>sec");
    lines.Send("ond 2\r\n<13>third 2");
    counted.Send("11 <13>third 1");
    lines.Close();  // the last line without its LF is delivered
    ASSERT_TRUE(m_collector.WaitFor(6));
    // The two connections have no order between them, so the messages are sorted by peer first and
    // only the order within each connection is compared.
    std::vector<std::string> fromV4;
    std::vector<std::string> fromV6;
    for (const std::string& message : m_collector.Messages()) {
        (message.starts_with("127.0.0.1|") ? fromV4 : fromV6).push_back(message);
    }
    EXPECT_EQ(fromV4, (std::vector<std::string>{"127.0.0.1|<13>first 1", "127.0.0.1|<13>second 1",
                                                "127.0.0.1|<13>third 1"}));
    EXPECT_EQ(fromV6,
              (std::vector<std::string>{"::1|<13>first 2", "::1|<13>second 2", "::1|<13>third 2"}));
    EXPECT_EQ(server->Read().Received, 6u);
}

TEST_F(SyslogStreamServerTest, LoggerSendsOverTcpWithOctetCountingAndWithLines) {
    auto server = Start({});
    const std::string port = std::to_string(server->BoundPort());
    // With --octet-count each message is preceded by its length; the second call leaves it out and
    // sends a line. The server has to tell the two framings apart by itself, as no option selects
    // one.
    ASSERT_EQ(Shell("logger --tcp --rfc5424 --octet-count -n ::1 -P " + port + " counted hello"),
              0);
    ASSERT_EQ(Shell("logger --tcp --rfc5424 -n 127.0.0.1 -P " + port + " line hello"), 0);
    ASSERT_TRUE(m_collector.WaitFor(2));
    const auto messages = m_collector.Messages();
    EXPECT_TRUE(messages[0].starts_with("::1|<13>1 ")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with("counted hello")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("127.0.0.1|<13>1 ")) << messages[1];
    EXPECT_TRUE(messages[1].ends_with("line hello")) << messages[1];
    EXPECT_EQ(server->Read().FramingErrors, 0u);
}

TEST_F(SyslogStreamServerTest, AnOversizedFrameIsCutCountedAndReportedOncePerConnection) {
    TStreamListenerOptions options;
    options.MaxMessage = 16;
    auto server = Start(options);
    Client client(server->BoundPort());
    const std::string big(100, 'x');
    // Only 16 of the 100 bytes are kept, but the other 84 must still be read and skipped.
    // Otherwise the next length would be looked for among the x bytes and the 5-byte frame "<13>k"
    // would be lost.
    client.Send("100 " + big + "100 " + big + "5 <13>k");
    ASSERT_TRUE(m_collector.WaitFor(3));
    EXPECT_EQ(m_collector.Messages(),
              (std::vector<std::string>{"127.0.0.1|" + big.substr(0, 16),
                                        "127.0.0.1|" + big.substr(0, 16), "127.0.0.1|<13>k"}));
    EXPECT_EQ(server->Read().Cut, 2u);
    const std::string log = ErrorLog();
    // Two messages were cut, yet the log has one line for the connection; the Cut counter carries
    // the full number.
    EXPECT_EQ(Count(log, "message from 127.0.0.1 longer than 16 bytes"), 1u) << log;
}

TEST_F(SyslogStreamServerTest, AResetMidFrameKeepsTheFramesBeforeItAndDropsTheHalfFrame) {
    auto server = Start({});
    {
        Client client(server->BoundPort());
        // Two complete frames of 5 bytes, then one that announces 20 bytes and delivers only 8.
        client.Send("5 <13>a5 <13>b20 <13>half");
        // The reset discards what the server has not read, so the test first makes sure that both
        // complete frames have arrived.
        ASSERT_TRUE(m_collector.WaitFor(2));
        client.Reset();
    }
    {
        Client client(server->BoundPort());
        client.Send("5 <13>c20 <13>half");
        ASSERT_TRUE(m_collector.WaitFor(3));
        client.Close();  // an octet-counted frame cut short by the end: dropped too
    }
    // A half frame is known to be incomplete only when its connection ends, so the counter is read
    // after both are gone: one for the reset, one for the orderly close.
    ASSERT_TRUE(WaitFor([&] { return server->Read().ConnectionsOpen == 0; }));
    EXPECT_EQ(m_collector.Messages(),
              (std::vector<std::string>{"127.0.0.1|<13>a", "127.0.0.1|<13>b", "127.0.0.1|<13>c"}));
    EXPECT_EQ(server->Read().Incomplete, 2u);
}

TEST_F(SyslogStreamServerTest, AStalledSenderHoldsUpNobodyElse) {
    auto server = Start({});
    Client stalled(server->BoundPort());
    // Announces 5000 bytes and sends 18, so this connection stays in the middle of a frame for the
    // whole test.
    stalled.Send("5000 <13>never finished");
    Client lines(server->BoundPort());
    for (int i = 0; i < 100; ++i) {
        lines.Send(test::Numbered("<13>line ", i) + "\n");
    }
    ASSERT_TRUE(m_collector.WaitFor(100));
    EXPECT_EQ(m_collector.Messages().back(), "127.0.0.1|<13>line 99");
}

TEST_F(SyslogStreamServerTest, WithoutRoomInTheHandlerNothingIsReadAndNothingIsLost) {
    // Read by the server through the canRead callback while the test changes it, hence atomic. It
    // is declared before the server so that it outlives it.
    std::atomic<bool> room = false;
    auto server = Start({}, [&] { return room.load(); });
    Client client(server->BoundPort());
    std::string many;
    for (int i = 0; i < 1000; ++i) {
        many += test::Numbered("<13>m", i) + "\n";
    }
    // About 9 KB, little enough for the socket buffers to take while the server does not read;
    // otherwise this blocking send could not return.
    client.Send(many);
    // Gives a server that ignored the callback time to deliver something. The data waits in the
    // kernel meanwhile, and all 1000 lines must come once there is room.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_collector.Messages().size(), 0u);
    room = true;
    ASSERT_TRUE(m_collector.WaitFor(1000));
    EXPECT_EQ(m_collector.Messages().back(), "127.0.0.1|<13>m999");
}

TEST_F(SyslogStreamServerTest, AThousandIdleConnectionsAreBoundedAndEveryoneElseIsServed) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Both ends of each connection live in this process, so 1000 connections take 2000
    // descriptors, more than a common soft limit of 1024. The new limit cannot go above the hard
    // one.
    if (files.rlim_cur < 4096) {
        rlimit more = files;
        more.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &more);
    }
    TStreamListenerOptions options;
    options.MaxConnections = 1000;
    auto server = Start(options);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 1000; ++i) {
        // Odd indexes connect over IPv6, so the bound applies to both families together.
        idle.push_back(std::make_unique<Client>(server->BoundPort(), i % 2 == 1));
    }
    ASSERT_TRUE(WaitFor([&] { return server->Read().ConnectionsOpen == 1000; }))
        << server->Read().ConnectionsOpen;
    // Connecting still succeeds, because the kernel completes the connection; the refusal shows as
    // a close right afterwards.
    Client refused(server->BoundPort());
    EXPECT_TRUE(refused.ClosedByServer());
    EXPECT_EQ(server->Read().ConnectionsRefused, 1u);
    EXPECT_NE(ErrorLog().find("refused a connection from 127.0.0.1"), std::string::npos);

    // Index 500 is even and so an IPv4 connection, which is why its message is expected from
    // 127.0.0.1.
    idle[500]->Send("<13>from an open one\n");
    idle[999]->Close();
    // The place has to be free before the next client connects, or that one would be refused like
    // the one above.
    ASSERT_TRUE(WaitFor([&] { return server->Read().ConnectionsOpen == 999; }));
    Client late(server->BoundPort());
    late.Send("<13>from a new one\n");
    ASSERT_TRUE(m_collector.WaitFor(2));
    EXPECT_EQ(m_collector.Messages(), (std::vector<std::string>{"127.0.0.1|<13>from an open one",
                                                                "127.0.0.1|<13>from a new one"}));
    ::setrlimit(RLIMIT_NOFILE, &files);
}

TEST_F(SyslogStreamServerTest, AnIdleConnectionIsClosedAfterTheIdleTimeout) {
    TStreamListenerOptions options;
    options.IdleTimeout = 300ms;
    auto server = Start(options);
    Client client(server->BoundPort());
    client.Send("<13>then silence\n");
    // The client itself waits up to 10 s, far longer than the idle timeout of 300 ms, so a slow
    // machine does not fail the test.
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(server->Read().IdleClosed, 1u);
    EXPECT_EQ(m_collector.Messages(), (std::vector<std::string>{"127.0.0.1|<13>then silence"}));
}

TEST_F(SyslogStreamServerTest, APortInUseIsNamedAndTheServerStaysInactive) {
    auto first = Start({});
    TStreamListenerOptions options;
    // The first server's real port, chosen by the kernel, becomes the fixed port of the second.
    options.Port = first->BoundPort();
    TSyslogStreamServer second(m_diagnostics, m_fixture.clock, options);
    EXPECT_EQ(second.Activate(m_collector.Handler()), "Could not bind socket to TCP port " +
                                                          std::to_string(options.Port) +
                                                          ": Address already in use");
    EXPECT_FALSE(second.Active());
}

// --- TLS ---

class SyslogTlsServerTest : public SyslogStreamServerTest {
  protected:
    void SetUp() override {
        const std::string d = m_dir.Path();
        // -nodes leaves the private keys unencrypted, so neither openssl nor the server has to ask
        // for a passphrase.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        ASSERT_EQ(Shell("openssl req -x509 " + ec + "-keyout " + d + "/server.key -out " + d +
                        "/server.pem -days 2 -subj /CN=localhost"),
                  0);
        // A CA separate from the server's self-signed certificate. It signs only the client
        // certificate, so checking senders is independent of the server's own identity.
        ASSERT_EQ(Shell("openssl req -x509 " + ec + "-keyout " + d + "/ca.key -out " + d +
                        "/ca.pem -days 2 -subj /CN=Test-CA"),
                  0);
        ASSERT_EQ(Shell("openssl req -new " + ec + "-keyout " + d + "/client.key -out " + d +
                        "/client.csr -subj /CN=sender"),
                  0);
        // Turns the request into a certificate signed by the CA; -CAcreateserial makes the serial
        // number file that openssl needs the first time.
        ASSERT_EQ(Shell("openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.pem -CAkey " +
                        d + "/ca.key -CAcreateserial -out " + d + "/client.pem -days 2"),
                  0);
        // A certificate of the right name that the CA did not sign.
        ASSERT_EQ(Shell("openssl req -x509 " + ec + "-keyout " + d + "/stranger.key -out " + d +
                        "/stranger.pem -days 2 -subj /CN=sender"),
                  0);
        ::chmod((d + "/server.key").c_str(), 0600);
    }
    TStreamListenerOptions Tls(bool withCa = false) {
        TStreamListenerOptions options;
        options.UseTls = true;
        // The order is certificate, key, CA. Only when a CA is named must senders present a
        // certificate of their own.
        options.Tls = {m_dir.File("server.pem"), m_dir.File("server.key"),
                       withCa ? m_dir.File("ca.pem") : ""};
        return options;
    }
    // openssl s_client sends text (a line) and ends; its exit status.
    int SClient(std::uint16_t port, const std::string& text, const std::string& extra = "",
                const char* host = "127.0.0.1") {
        const std::string input = m_dir.File("input.txt");
        test::WriteFile(input, text);
        // The text comes from a file, so s_client sees the end of its input and finishes by
        // itself. Shell adds only output redirections behind this one.
        return Shell("openssl s_client -connect " + std::string(host) + ":" + std::to_string(port) +
                     " " + extra + " < " + input);
    }
};

TEST_F(SyslogTlsServerTest, OpensslSClientDeliversOverIpv4AndIpv6) {
    auto server = Start(Tls());
    ASSERT_EQ(SClient(server->BoundPort(), "<13>over tls 1\n<13>over tls 2\n"), 0);
    // "<13>counted on v6" is 17 bytes and has no line end, so the count alone ends the message.
    // The brackets separate the IPv6 address from the port.
    ASSERT_EQ(SClient(server->BoundPort(), "17 <13>counted on v6", "", "[::1]"), 0);
    ASSERT_TRUE(m_collector.WaitFor(3));
    EXPECT_EQ(m_collector.Messages(),
              (std::vector<std::string>{"127.0.0.1|<13>over tls 1", "127.0.0.1|<13>over tls 2",
                                        "::1|<13>counted on v6"}));
    EXPECT_EQ(server->Read().HandshakeFailures, 0u);
}

// A sender that writes its messages and closes at once, never reading: whatever the server
// wrote after the handshake (TLS 1.3 session tickets) would still wait unread on its side, and
// its close would reset the connection and throw away what the server had not read yet.
TEST_F(SyslogTlsServerTest, ASenderThatNeverReadsLosesNothingWhenItCloses) {
    auto server = Start(Tls());
    constexpr int kMessages = 2000;
    SSL_CTX* context = ::SSL_CTX_new(::TLS_client_method());
    // Repeated because the loss depends on timing: a single round could pass by luck.
    for (int round = 0; round < 5; ++round) {
        Client client(server->BoundPort());
        SSL* ssl = ::SSL_new(context);
        ::SSL_set_fd(ssl, client.Fd());
        // The client context does not verify the server by default, so the self-signed certificate
        // is accepted.
        ASSERT_EQ(::SSL_connect(ssl), 1);
        std::string lines;
        for (int i = 0; i < kMessages; ++i) {
            // The numbers run on over the rounds, from 0 to 9999, so a message can be traced to
            // its round.
            lines += test::Numbered("<13>message ", round * kMessages + i) + "\n";
        }
        ASSERT_EQ(::SSL_write(ssl, lines.data(), static_cast<int>(lines.size())),
                  static_cast<int>(lines.size()));
        ::SSL_free(ssl);
        // SSL_free does not close the descriptor set with SSL_set_fd, so this is the actual close.
        // No TLS shutdown was sent before it, and the server must still deliver everything.
        client.Close();
    }
    ::SSL_CTX_free(context);
    // A closed connection has nothing left to deliver, so the totals are final: 5 * 2000 messages
    // and no half line.
    ASSERT_TRUE(WaitFor([&] { return server->Read().ConnectionsOpen == 0; }));
    EXPECT_EQ(m_collector.Messages().size(), 5u * kMessages);
    EXPECT_EQ(server->Read().Incomplete, 0u);
}

TEST_F(SyslogTlsServerTest, WithACaOnlySendersWithACertificateItSignedGetIn) {
    auto server = Start(Tls(true));
    const std::string port = std::to_string(server->BoundPort());
    const std::string signedBy =
        "-cert " + m_dir.File("client.pem") + " -key " + m_dir.File("client.key");
    // This certificate has the same subject name as the good one but is self-signed, so a check of
    // the name alone would let it in.
    const std::string stranger =
        "-cert " + m_dir.File("stranger.pem") + " -key " + m_dir.File("stranger.key");
    // The exit status is ignored here: under TLS 1.3 a client can finish its side of the handshake
    // before the server rejects its certificate. The server's counter decides instead.
    SClient(server->BoundPort(), "<13>no certificate\n");
    SClient(server->BoundPort(), "<13>a stranger\n", stranger);
    ASSERT_TRUE(WaitFor([&] { return server->Read().HandshakeFailures == 2; }))
        << server->Read().HandshakeFailures;
    ASSERT_EQ(SClient(server->BoundPort(), "<13>signed by the CA\n", signedBy), 0);
    ASSERT_TRUE(m_collector.WaitFor(1));
    // Gives a message of a refused sender time to turn up before the list is compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_collector.Messages(), (std::vector<std::string>{"127.0.0.1|<13>signed by the CA"}));
    // The failures are reported, a burst of them in one line.
    const std::string log = ErrorLog();
    EXPECT_EQ(Count(log, "TLS handshake with 127.0.0.1 on port " + port + " failed"), 1u) << log;
}

TEST_F(SyslogTlsServerTest, TlsOlderThan12IsRefused) {
    auto server = Start(Tls());
    // Security level 0 lets s_client offer TLS 1.1 at all. Without it the client could give up by
    // itself, and the server's refusal would not be tested.
    SClient(server->BoundPort(), "<13>old\n", "-tls1_1 -cipher DEFAULT@SECLEVEL=0");
    ASSERT_TRUE(WaitFor([&] { return server->Read().HandshakeFailures == 1; }));
    EXPECT_EQ(m_collector.Messages().size(), 0u);
}

TEST_F(SyslogTlsServerTest, AHandshakeThatNeverEndsTimesOutAndIsCounted) {
    TStreamListenerOptions options = Tls();
    options.HandshakeTimeout = 300ms;
    auto server = Start(options);
    // This client connects and sends nothing, so only the handshake timeout can end it. The other
    // one sends bytes that are no TLS record and can fail earlier; both count as handshake
    // failures.
    Client silent(server->BoundPort());
    Client garbage(server->BoundPort());
    garbage.Send("<13>plain text to a TLS port\n");
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_TRUE(garbage.ClosedByServer());
    EXPECT_EQ(server->Read().HandshakeFailures, 2u);
    // The listener goes on.
    ASSERT_EQ(SClient(server->BoundPort(), "<13>after them\n"), 0);
    ASSERT_TRUE(m_collector.WaitFor(1));
}

TEST_F(SyslogTlsServerTest, FilesThatCannotBeUsedKeepTheListenerFromStarting) {
    test::WriteFile(m_dir.File("not-pem.txt"), "hello\n");
    const struct {
        const char* name;
        // Certificate, key and CA, in that order. Apart from the first case, each has one thing
        // wrong, so the expected text names the file at fault.
        TTlsFiles files;
        std::string error;
    } cases[] = {
        {"no files named", {}, "The TLS listener needs a certificate and a key file"},
        {"missing certificate",
         {m_dir.File("none.pem"), m_dir.File("server.key"), ""},
         "Could not read the TLS certificate file \"" + m_dir.File("none.pem") +
             "\": No such file or directory"},
        {"not PEM",
         {m_dir.File("not-pem.txt"), m_dir.File("server.key"), ""},
         "Could not load the TLS certificate file \"" + m_dir.File("not-pem.txt") + "\": "},
        {"key of another certificate",
         {m_dir.File("server.pem"), m_dir.File("ca.key"), ""},
         "The TLS key file \"" + m_dir.File("ca.key") + "\" does not belong to the certificate \"" +
             m_dir.File("server.pem") + "\""},
        {"missing CA",
         {m_dir.File("server.pem"), m_dir.File("server.key"), m_dir.File("none-ca.pem")},
         "Could not read the TLS CA file \"" + m_dir.File("none-ca.pem") +
             "\": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStreamListenerOptions options;
        options.UseTls = true;
        options.Tls = c.files;
        TSyslogStreamServer server(m_diagnostics, m_fixture.clock, options);
        const std::string error = server.Activate(m_collector.Handler());
        // Only the start is compared, because the "not PEM" text goes on after its colon with a
        // reason that the test does not fix.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_FALSE(server.Active());
    }
}

TEST_F(SyslogTlsServerTest, AKeyFileOthersCanReadIsWarnedAbout) {
    {
        // A start with mode 0600 comes first and must leave no warning, so the one found below can
        // only come from the second start. The block ends this server before the mode changes.
        auto server = Start(Tls());
        EXPECT_EQ(ErrorLog().find("can be read by other users"), std::string::npos);
    }
    ::chmod(m_dir.File("server.key").c_str(), 0644);
    auto server = Start(Tls());
    // An open key file leads to a warning only; the listener still starts.
    EXPECT_TRUE(server->Active());
    EXPECT_NE(ErrorLog().find("The TLS key file \"" + m_dir.File("server.key") +
                              "\" can be read by other users (mode 0644)"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane::syslog
