/*
 * Runs a real UDP syslog server on loopback and checks what its handler receives, what its
 * counters say and what it writes to the logs and the status line. Test sockets or util-linux
 * logger send datagrams to the port the server reports, the server's listener decodes them and
 * calls the handler, and a collector stores the messages under a mutex until the test thread has
 * waited for enough of them. Since the handler refers to objects of the test, these must outlive
 * the server or at least its activation. Counters are compared only after a later message or a
 * wait has shown that the earlier datagrams were dealt with.
 */
#include "syslog/SyslogServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using corvane::syslog::TIdStatus;
using corvane::syslog::TIdSyslogFacility;
using corvane::syslog::TIdSysLogMessage;
using corvane::syslog::TIdSyslogServer;
using corvane::syslog::TIdSyslogSeverity;

namespace {

// The messages handed to the handler, in the order of the calls.
class Collector {
  public:
    // The returned handler keeps a pointer to this collector, so the collector must stay in place
    // for as long as a server may call it.
    TIdSyslogServer::TOnSyslogEvent Handler() {
        return [this](TIdSysLogMessage&& message) {
            // Calls must never overlap: the listener hands over one message at a time.
            if (m_inside.exchange(true)) {
                // The flag is never cleared again, so one overlap anywhere in a run is still
                // visible at the end.
                m_overlapped = true;
            }
            {
                // Locked only after the overlap check. A lock around the whole body would make
                // overlapping calls wait for each other and so hide them.
                std::lock_guard lock(m_mutex);
                m_messages.push_back(std::move(message));
            }
            m_changed.notify_all();
            m_inside = false;
        };
    }
    // Waits until at least count messages came (or 10 s passed); returns them all.
    std::vector<TIdSysLogMessage> WaitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // A time-out is not reported here: the caller gets the shorter list and must check its
        // size. The result is a copy made under the lock, so it stays stable while the listener
        // adds more.
        m_changed.wait_for(lock, 10s, [&] { return m_messages.size() >= count; });
        return m_messages;
    }
    std::size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_messages.size();
    }
    bool Overlapped() const { return m_overlapped; }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TIdSysLogMessage> m_messages;
    std::atomic<bool> m_inside = false;
    std::atomic<bool> m_overlapped = false;
};

// A UDP socket bound to a loopback address of its own, so that each sender has its own peer.
class Sender {
  public:
    explicit Sender(const char* localAddress = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, localAddress, &local.sin_addr);
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
    }
    ~Sender() { ::close(m_fd); }
    void Send(std::uint16_t port, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A datagram is sent whole or not at all, so any other result is a failure. The assertion
        // leaves only Send, not the calling test.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to));
    }

  private:
    int m_fd = -1;
};

class SyslogServerTest : public ::testing::Test {
  protected:
    std::vector<std::string> StatusTexts() { return m_fixture.Statuses(); }

    // The order of these members matters: the fixture is built on the directory, and the two
    // references below are bound to parts of the fixture. Destruction runs the other way round.
    corvane::test::TempDir m_dir;
    // The fixed date supplies the year that RFC 3164 time stamps lack, and it selects the error
    // log file that the tests read.
    corvane::test::DiagnosticsFixture m_fixture{m_dir.Dir(), {2024, 12, 15, 10, 0, 0, 0}};
    corvane::platform::ManualClock& m_clock = m_fixture.clock;
    corvane::core::Diagnostics& m_diagnostics = m_fixture.diagnostics;
};

TEST_F(SyslogServerTest, DatagramArrivesDecodedWithTheSendersDottedAddress) {
    Collector collector;  // outlives the server, whose listener calls it
    // Port 0 lets the kernel choose a free port, so tests do not collide with each other or with a
    // syslog daemon; BoundPort then gives the real number.
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    ASSERT_TRUE(server.Active());
    ASSERT_NE(0, server.BoundPort());

    Sender sender("127.0.0.2");
    // 34 is 4 * 8 + 2: facility 4 is Security1 and severity 2 is Critical. The sender's address
    // differs from the host name in the header, so a mix-up of the two would show.
    sender.Send(server.BoundPort(), "<34>Oct 11 22:14:15 mymachine su: root login failed");
    const auto messages = collector.WaitFor(1);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("127.0.0.2", messages[0].Peer());
    EXPECT_EQ(34, messages[0].Pri());
    EXPECT_EQ(TIdSyslogFacility::sfSecurityOne, messages[0].Facility());
    EXPECT_EQ(TIdSyslogSeverity::slCritical, messages[0].Severity());
    EXPECT_EQ("mymachine", messages[0].Hostname());
    EXPECT_EQ((corvane::platform::LocalDateTime{2024, 10, 11, 22, 14, 15, 0}),
              messages[0].TimeStamp());
    // The tag "su:" is not split off; it stays at the front of the text.
    EXPECT_EQ("su: root login failed", messages[0].Msg.Text);
    EXPECT_EQ(1u, server.DatagramsReceived());
}

TEST_F(SyslogServerTest, DatagramsOfTwoSendersArriveOneAtATimeInEachSendersOrder) {
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    const std::uint16_t port = server.BoundPort();

    constexpr int kPerSender = 2000;
    // Shared by both sender threads, so the limit on the backlog holds for their sum and not for
    // each one alone.
    std::atomic<std::uint64_t> sent = 0;
    auto send = [&](const char* address, const char* tag) {
        Sender sender(address);
        for (int i = 0; i < kPerSender; ++i) {
            // Keep the backlog well within any receive buffer the kernel may grant.
            for (int spin = 0; sent.load() > server.DatagramsReceived() + 100 && spin < 10000;
                 ++spin) {
                // At most 10000 waits of 100 microseconds, roughly a second or more, and then the
                // datagram is sent anyway: a lost datagram slows the test down but cannot hang it.
                // The 100 is added to the received count because that count can briefly run ahead
                // of sent, where an unsigned subtraction would wrap.
                std::this_thread::sleep_for(100us);
            }
            char text[64];
            std::snprintf(text, sizeof text, "<13>%s %06d", tag, i);
            sender.Send(port, text);
            ++sent;
        }
    };
    std::thread first(send, "127.0.0.2", "first");
    std::thread second(send, "127.0.0.3", "second");
    first.join();
    second.join();

    const auto messages = collector.WaitFor(2 * kPerSender);
    ASSERT_EQ(2u * kPerSender, messages.size());
    EXPECT_FALSE(collector.Overlapped());
    // The number expected next from each sender. How the two streams interleave is left open; only
    // the order within each one is fixed.
    int next[2] = {0, 0};
    for (const TIdSysLogMessage& message : messages) {
        const bool isFirst = message.Peer() == "127.0.0.2";
        ASSERT_TRUE(isFirst || message.Peer() == "127.0.0.3") << message.Peer();
        char expected[64];
        // The index moves on with each message, so a lost, repeated or swapped datagram fails at
        // the first place where it shows. After "first 000004" only "first 000005" is accepted
        // from 127.0.0.2.
        std::snprintf(expected, sizeof expected, "<13>%s %06d", isFirst ? "first" : "second",
                      next[isFirst ? 0 : 1]++);
        ASSERT_EQ(expected, message.RawMessage());
    }
    EXPECT_EQ(0u, server.DroppedByKernel());
}

TEST_F(SyslogServerTest, DatagramSizesGiveOneMessageEachUpToTheBufferAndNoneBeyond) {
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    Sender sender;

    // An empty datagram is still a message: its text is empty, and both peer and host name are the
    // sender's address.
    sender.Send(server.BoundPort(), "");
    sender.Send(server.BoundPort(), std::string(5000, 'a'));
    // The largest size that is still accepted. The 9000 bytes sent next are beyond the buffer, and
    // that datagram is dropped whole instead of being cut.
    sender.Send(server.BoundPort(), std::string(TIdSyslogServer::kBufferSize, 'b'));
    sender.Send(server.BoundPort(), std::string(9000, 'c'));
    sender.Send(server.BoundPort(), "after");

    // Five datagrams give four messages. Waiting for "after", sent last from the same socket,
    // shows that the oversized one has already been passed over.
    const auto messages = collector.WaitFor(4);
    ASSERT_EQ(4u, messages.size());
    EXPECT_EQ("", messages[0].RawMessage());
    EXPECT_EQ("127.0.0.1", messages[0].Peer());
    EXPECT_EQ("127.0.0.1", messages[0].Hostname());
    // Accepted datagrams are cut to 1024 bytes in the raw message, whether 5000 bytes or a full
    // buffer came in.
    EXPECT_EQ(std::string(1024, 'a'), messages[1].RawMessage());
    EXPECT_EQ(std::string(1024, 'b'), messages[2].RawMessage());
    EXPECT_EQ("after", messages[3].RawMessage());
    EXPECT_EQ(1u, server.DroppedTooLong());
    // The dropped datagram counts as received too: 4 messages + 1 too long = 5.
    EXPECT_EQ(5u, server.DatagramsReceived());
}

TEST_F(SyslogServerTest, HandlerExceptionsCostOnlyTheirDatagramsAndAFloodLogsTwoLines) {
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    auto collect = collector.Handler();
    // Throws before the collector is reached, so a failing datagram leaves no trace in the
    // collector and only the "kept" ones are stored.
    const auto handler = [&](TIdSysLogMessage&& message) {
        if (message.Msg.Text.starts_with("throw")) {
            throw std::runtime_error("handler failed");
        }
        collect(std::move(message));
    };
    // The second argument is the call made at the end of a batch. It throws as well, to show that
    // this neither stops the listener nor counts as a lost datagram.
    ASSERT_EQ("", server.Activate(handler, [] { throw std::logic_error("wake-up failed"); }));
    Sender sender;
    constexpr int kThrowing = 200;
    for (int i = 0; i < kThrowing; ++i) {
        sender.Send(server.BoundPort(), "throw " + std::to_string(i));
    }
    sender.Send(server.BoundPort(), "kept");
    const auto messages = collector.WaitFor(1);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("kept", messages[0].RawMessage());
    // Can be compared at once: the handler is called for one datagram at a time in the order of
    // arrival, so the 200 failures came before "kept".
    EXPECT_EQ(static_cast<std::uint64_t>(kThrowing), server.HandlerFailures());
    // The sum line belongs to the end of the activation, so both logs are read only after this
    // call.
    server.Deactivate();

    const std::vector<std::string> expected = {
        "Exception in the syslog server's receive handler [handler failed]; its datagram is lost",
        "Exception in the syslog server's batch-end call [wake-up failed]",
        "The syslog server lost 200 datagrams to exceptions in its receive handler",
    };
    // The file holds three lines ended by CR LF: the first handler failure, the first batch-end
    // failure and the sum. The other 199 handler failures appear only in that sum.
    EXPECT_EQ(expected[0] + "\r\n" + expected[1] + "\r\n" + expected[2] + "\r\n",
              corvane::test::ReadFile(m_diagnostics.ErrorLogPath(m_clock.Now())));
    std::vector<std::string> entries;
    for (const auto& entry : m_fixture.EventLogEntries()) {
        entries.push_back(entry.text);
    }
    // The event log gets the same texts in the same order, without the line ends.
    EXPECT_EQ(expected, entries);

    // The next activation reports its own first failure; one alone needs no sum.
    ASSERT_EQ("", server.Activate(handler));
    sender.Send(server.BoundPort(), "throw again");
    sender.Send(server.BoundPort(), "kept again");
    // The collector still holds "kept" from the first activation, so the new message is the
    // second.
    ASSERT_EQ(2u, collector.WaitFor(2).size());
    server.Deactivate();
    // The counter runs on across activations: 200 + 1. The reporting starts afresh, though, so
    // there are 3 + 1 = 4 event log entries and no second sum line.
    EXPECT_EQ(static_cast<std::uint64_t>(kThrowing + 1), server.HandlerFailures());
    EXPECT_EQ(4u, m_fixture.EventLogEntries().size());
    EXPECT_EQ(expected[0], m_fixture.EventLogEntries().back().text);
}

// Exit status of the child when no activation was refused. It must differ from 0, which stands for
// a run in which the limit was felt.
constexpr int kLimitsNeverBit = 3;

// The address space mapped by this process now, in bytes.
std::size_t MappedBytes() {
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the total program size in pages; 2500 pages of 4096 bytes
        // make 10240000 bytes. If the file cannot be opened or parsed, the result is 0.
        if (std::fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Memory runs out at every point of activation in turn, from before the receive buffers to
// after the listener's stack: whatever fails, a server that says it is active receives.
TEST_F(SyslogServerTest, UnderAnyMemoryLimitAnActiveServerReceivesAndAFailedOneIsInactive) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers map their memory up front, so a limit on it shows nothing";
#endif
    // RLIMIT_AS applies to a whole process, so the limits are set in a child. The test itself
    // judges only the child's status and report.
    const auto child = corvane::test::RunInChild([&](std::string& report) {
        // Opened before any limit is set, so that a failed probe points to the server and not to
        // the sender.
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for the listener's stack and well beyond, in steps smaller than the receive
        // buffers, so that some limit falls between any two allocations that matter.
        std::size_t stackBytes = 8 << 20;
        // The listener's stack is probably the largest single mapping of an activation, so its
        // default size sets the range of limits to try. If it cannot be read, 8 MiB is assumed.
        pthread_attr_t defaults;
        if (::pthread_getattr_default_np(&defaults) == 0) {
            ::pthread_attr_getstacksize(&defaults, &stackBytes);
            ::pthread_attr_destroy(&defaults);
        }
        constexpr std::size_t kStep = 64 * 1024;
        // With an 8 MiB stack this is (8 MiB + 4 MiB) / 64 KiB = 192, and the loop makes 193
        // rounds because it includes step 0.
        const std::size_t steps = (stackBytes + (4 << 20)) / kStep;
        rlimit unlimited{};
        ::getrlimit(RLIMIT_AS, &unlimited);
        int activated = 0;
        int refused = 0;
        for (std::size_t step = 0; step <= steps; ++step) {
            // Built before the limit is lowered, so that only the activation and the reception run
            // short of memory.
            auto server = std::make_unique<TIdSyslogServer>(m_diagnostics, m_clock, 0);
            std::atomic<int> received = 0;
            // Measured anew in each round, since earlier rounds may leave memory mapped. Step 0
            // allows nothing beyond what is mapped now, step 3 allows 192 KiB more. Only the soft
            // limit changes, so it can be raised again without privileges.
            const rlimit limited{MappedBytes() + step * kStep, unlimited.rlim_max};
            ::setrlimit(RLIMIT_AS, &limited);
            const std::string error = server->Activate([&](TIdSysLogMessage&&) { ++received; });
            const bool active = server->Active();
            if (active) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(server->BoundPort());
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::sendto(sender, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                // Waits up to about 5 s for the probe while the limit is still in force: a
                // listener that starts but cannot receive must show up here.
                for (int i = 0; i < 5000 && received == 0; ++i) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            ::setrlimit(RLIMIT_AS, &unlimited);
            // The handler refers to received, which is declared after server and would be
            // destroyed first, so the server has to go now. The limit is lifted before that, so
            // that neither the tear-down nor the report runs out of memory.
            server.reset();
            // Two rules are checked: the error text is empty exactly when the server is active,
            // and an active server has received the probe. An empty error from an inactive server
            // breaks the first.
            if (error.empty() != active || (active && received == 0)) {
                report += "step " + std::to_string(step) + ": error \"" + error + "\", active " +
                          std::to_string(active) + ", received " + std::to_string(received.load()) +
                          "\n";
            }
            ++(active ? activated : refused);
        }
        ::close(sender);
        // Without this check, a server that failed at every limit would satisfy both rules and the
        // test would prove nothing.
        if (activated == 0) {
            report += "no limit let the server start\n";
        }
        // A process that ran servers before keeps their stack and buffers for reuse; then no
        // limit bites and the test shows nothing (ctest runs each test in a fresh process).
        return refused == 0 ? kLimitsNeverBit : 0;
    });
    // Skipped only if there is nothing to report; a broken rule fails the test even when no limit
    // was felt.
    if (child.status == kLimitsNeverBit && child.report.empty()) {
        GTEST_SKIP() << "memory left over from earlier tests in this process: run this one alone";
    }
    ASSERT_EQ(0, child.status) << child.report;
    EXPECT_EQ("", child.report);
}

TEST_F(SyslogServerTest, KernelDropsForWantOfBufferSpaceAreCounted) {
    std::mutex gate;
    std::atomic<std::uint64_t> handled = 0;
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    // Locked before activation, so the very first handler call blocks. Being declared after the
    // server, it is also released first if an assertion leaves the test early, and the listener is
    // not left waiting on the gate while the server is destroyed.
    std::unique_lock closed(gate);
    ASSERT_EQ("", server.Activate([&](TIdSysLogMessage&&) {
        std::lock_guard wait(gate);
        ++handled;
    }));

    // With the handler held, large datagrams fill the kernel's buffer however big it is.
    const int bufferBytes = server.ReceiveBufferSize();
    ASSERT_GT(bufferBytes, 0);
    // Enough payload to fill the buffer, plus two batches that the listener may already have taken
    // out, plus 100 that must overflow. For a buffer of 400000 bytes the first part is 50
    // datagrams. The kernel also charges its own overhead to the buffer, so it fills even sooner.
    const int burst = bufferBytes / 8000 + 2 * static_cast<int>(TIdSyslogServer::kBatchSize) + 100;
    Sender sender;
    const std::string large(8000, 'x');
    for (int i = 0; i < burst; ++i) {
        sender.Send(server.BoundPort(), large);
    }
    closed.unlock();
    // The kernel reports its count with the next datagram it queues after the drops: send one
    // more once the listener has emptied the buffer (nothing new for 200 ms).
    std::uint64_t seen = 0;
    // Ends after ten looks in a row, 20 ms apart, with the same count, or after 500 looks. A count
    // of 0 does not pass as stable, since the listener may not have started on the backlog yet.
    for (int stable = 0, i = 0; stable < 10 && i < 500; ++i) {
        std::this_thread::sleep_for(20ms);
        const std::uint64_t now = server.DatagramsReceived();
        stable = now == seen && now != 0 ? stable + 1 : 0;
        seen = now;
    }
    sender.Send(server.BoundPort(), "last");
    const auto total = static_cast<std::uint64_t>(burst) + 1;
    // The last datagram brings the kernel's drop count with it, so the two counters can add up
    // only once it has been read. The wait ends after about 10 s.
    for (int i = 0; i < 1000 && server.DatagramsReceived() + server.DroppedByKernel() < total;
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(server.DroppedByKernel(), 0u);
    EXPECT_EQ(total, server.DatagramsReceived() + server.DroppedByKernel());
    server.Deactivate();
    // Compared after Deactivate, when no handler call can still be under way. It also shows that
    // 8000 bytes fit the server's buffer, since each received datagram was handled.
    EXPECT_EQ(server.DatagramsReceived(), handled.load());
}

TEST_F(SyslogServerTest, PortInUseGivesTheNetworkLayersTextAndLeavesTheServerInactive) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding port 0 on every address reserves some free port; getsockname then tells which one
    // the server must fail to get.
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    Collector collector;
    // The address structure holds the port in network byte order, the server takes it in host
    // order.
    TIdSyslogServer server(m_diagnostics, m_clock, ntohs(address.sin_port));
    EXPECT_EQ("Could not bind socket. Address and port are already in use.",
              server.Activate(collector.Handler()));
    EXPECT_FALSE(server.Active());
    // A failed activation leaves no port behind, not even the configured one.
    EXPECT_EQ(0, server.BoundPort());
    server.Deactivate();  // harmless when inactive
    ::close(holder);

    // Once the other program is gone, the same server starts.
    EXPECT_EQ("", server.Activate(collector.Handler()));
    EXPECT_TRUE(server.Active());
}

TEST_F(SyslogServerTest, DeactivateStopsPromptlyFreesThePortAndReactivationReceivesAgain) {
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    const std::uint16_t port = server.BoundPort();
    Sender sender;
    sender.Send(port, "one");
    ASSERT_EQ(1u, collector.WaitFor(1).size());

    const auto before = std::chrono::steady_clock::now();
    server.Deactivate();
    // Woken at once, not after the listener's one-second look.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);
    EXPECT_FALSE(server.Active());

    // The port is free again: another socket can bind it.
    {
        // This socket does not ask for address reuse, so the bind succeeds only if the server has
        // really closed its own.
        const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        EXPECT_EQ(0, ::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ::close(other);
    }

    ASSERT_EQ("", server.Activate(collector.Handler()));
    EXPECT_TRUE(server.Active());
    // The configured port is 0, so the second activation may get another number than the first; it
    // has to be asked for again.
    sender.Send(server.BoundPort(), "two");
    const auto messages = collector.WaitFor(2);
    ASSERT_EQ(2u, messages.size());
    // "one" from the first activation is still at index 0.
    EXPECT_EQ("two", messages[1].RawMessage());
}

TEST_F(SyslogServerTest, ActivationAndDeactivationReachTheStatusLine) {
    {
        // The inner block ends the server's life before the second check, without an explicit
        // Deactivate.
        Collector collector;
        TIdSyslogServer server(m_diagnostics, m_clock, 0);
        ASSERT_EQ("", server.Activate(collector.Handler()));
        EXPECT_EQ((std::vector<std::string>{"Server: A connection is being opened",
                                            "Server: A connection has been made"}),
                  StatusTexts());
    }  // the destructor deactivates
    // The status list is never cleared, so the two opening texts appear again in front of the
    // closing ones.
    EXPECT_EQ(
        (std::vector<std::string>{
            "Server: A connection is being opened", "Server: A connection has been made",
            "Server: The connection is being closed", "Server: The connection has been closed"}),
        StatusTexts());
}

TEST(SyslogStatusText, EachKindHasItsTextForEitherEndpoint) {
    struct Case {
        TIdStatus status;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {TIdStatus::hsResolving, "", "Server: A host name is being resolved to an IP Address"},
        {TIdStatus::hsConnecting, "", "Server: A connection is being opened"},
        {TIdStatus::hsConnected, "", "Server: A connection has been made"},
        {TIdStatus::hsDisconnecting, "", "Server: The connection is being closed"},
        {TIdStatus::hsDisconnected, "", "Server: The connection has been closed"},
        {TIdStatus::hsStatusText, "busy",
         "Server: The connection is generating an informational message [busy]"},
        {TIdStatus::hsUnknown, "", "Server: Unknown Status Received"},
    };
    // The extra text appears, in brackets, only for hsStatusText; the other kinds are given an
    // empty one.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, corvane::syslog::StatusText("Server", c.status, c.text));
        std::string client = c.expected;
        // "Server" has six letters, so this swaps just the endpoint's name and leaves the rest,
        // including the colon, as it was.
        client.replace(0, 6, "Client");
        EXPECT_EQ(client, corvane::syslog::StatusText("Client", c.status, c.text));
    }
}

// util-linux logger is a client written elsewhere; its RFC 3164 datagrams must decode.
TEST_F(SyslogServerTest, LoggerDatagramDecodes) {
    if (::access("/usr/bin/logger", X_OK) != 0) {
        GTEST_SKIP() << "util-linux logger is not installed";
    }
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    // -d selects UDP and -P the port. The message goes in double quotes so that the shell passes
    // it as one argument.
    const std::string command = "/usr/bin/logger --rfc3164 -d -n 127.0.0.1 -P " +
                                std::to_string(server.BoundPort()) +
                                " -p local0.info -t tag \"text from logger\"";
    ASSERT_EQ(0, std::system(command.c_str()));

    const auto messages = collector.WaitFor(1);
    ASSERT_EQ(1u, messages.size());
    const TIdSysLogMessage& message = messages[0];
    // 134 is 16 * 8 + 6: local0 and Informational, as asked for with -p local0.info.
    EXPECT_EQ(134, message.Pri());
    EXPECT_EQ(TIdSyslogFacility::sfLocalUseZero, message.Facility());
    EXPECT_EQ(TIdSyslogSeverity::slInformational, message.Severity());
    EXPECT_EQ("127.0.0.1", message.Peer());
    // rfind with position 0 can only match at the start, so a result of 0 means "starts with".
    EXPECT_EQ(0u, message.RawMessage().rfind("<134>", 0)) << message.RawMessage();
    EXPECT_NE(std::string::npos, message.Msg.Text.find("tag")) << message.Msg.Text;
    EXPECT_NE(std::string::npos, message.Msg.Text.find("text from logger")) << message.Msg.Text;
    EXPECT_FALSE(message.Hostname().empty());
    EXPECT_EQ(2024, message.TimeStamp().year);  // the header's year is the clock's
}

// IPv6 and IPv4 senders reach the one listener; an IPv4 sender keeps its plain dotted address
// (no "::ffff:" prefix), an IPv6 sender has the compressed form.
TEST_F(SyslogServerTest, IPv6AndIPv4SendersArriveWithTheirOwnAddressForms) {
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    const std::uint16_t port = server.BoundPort();

    const int six = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(six, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    const std::string first = "<13>over IPv6";
    ASSERT_EQ(
        static_cast<ssize_t>(first.size()),
        ::sendto(six, first.data(), first.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    ::close(six);
    // Datagrams from different sockets have no order among themselves. Waiting for each one before
    // the next is sent makes the indexes used below certain.
    ASSERT_EQ(1u, collector.WaitFor(1).size());
    Sender four;
    four.Send(port, "<13>over IPv4");
    ASSERT_EQ(2u, collector.WaitFor(2).size());
    Sender other("127.0.0.2");
    other.Send(port, "<13>from another IPv4 sender");

    const auto messages = collector.WaitFor(3);
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("::1", messages[0].Peer());
    EXPECT_EQ("::1", messages[0].Hostname());  // no header: the host is the peer
    EXPECT_EQ("over IPv6", messages[0].Msg.Text);
    EXPECT_EQ("127.0.0.1", messages[1].Peer());
    EXPECT_EQ("127.0.0.1", messages[1].Hostname());
    EXPECT_EQ("127.0.0.2", messages[2].Peer());
}

// util-linux logger writing RFC 5424 over IPv6 and over IPv4: the header's fields decode and
// the text starts with the tag.
TEST_F(SyslogServerTest, LoggerRfc5424DatagramsDecodeOverIPv6AndIPv4) {
    if (::access("/usr/bin/logger", X_OK) != 0) {
        GTEST_SKIP() << "util-linux logger is not installed";
    }
    Collector collector;  // outlives the server, whose listener calls it
    TIdSyslogServer server(m_diagnostics, m_clock, 0);
    ASSERT_EQ("", server.Activate(collector.Handler()));
    const struct {
        const char* address;
        const char* peer;
    } senders[] = {{"::1", "::1"}, {"127.0.0.1", "127.0.0.1"}};
    // Grows by one per sender, because the collector keeps the messages of the earlier round; the
    // new one is at the back.
    std::size_t expected = 0;
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.address);
        // The fixed --id, --msgid and --sd-param values make the decoded text predictable: 4242
        // becomes the number in "tag[4242]", and ID47 and the x@32473 element follow it.
        const std::string command =
            std::string("/usr/bin/logger --rfc5424 -d -n ") + sender.address + " -P " +
            std::to_string(server.BoundPort()) +
            " -p local0.info -t tag --id=4242 --msgid ID47 --sd-id x@32473 --sd-param 'k=\"v\"' "
            "'text from logger'";
        ASSERT_EQ(0, std::system(command.c_str()));
        const auto messages = collector.WaitFor(++expected);
        ASSERT_EQ(expected, messages.size());
        const TIdSysLogMessage& message = messages.back();
        EXPECT_EQ(134, message.Pri());
        EXPECT_EQ(sender.peer, message.Peer());
        // The 1 after the PRI is the RFC 5424 version, which sets this header apart from an RFC
        // 3164 one.
        EXPECT_EQ(0u, message.RawMessage().rfind("<134>1 ", 0)) << message.RawMessage();
        // "tag[4242]: ID47 [timeQuality ...][x@32473 k="v"] text from logger"
        EXPECT_EQ(0u, message.Msg.Text.rfind("tag[4242]: ID47 [", 0)) << message.Msg.Text;
        // logger may put elements of its own, such as timeQuality, before this one, so it is
        // searched for instead of being expected at a fixed place.
        EXPECT_NE(std::string::npos, message.Msg.Text.find("[x@32473 k=\"v\"]"))
            << message.Msg.Text;
        EXPECT_TRUE(message.Msg.Text.ends_with("] text from logger")) << message.Msg.Text;
        EXPECT_FALSE(message.Hostname().empty());
        EXPECT_NE(message.Peer(), message.Hostname());  // logger names its host
        // The sender's own time stamp with its year, not the test clock's 2024.
        EXPECT_EQ(corvane::platform::SystemClock().Now().year, message.TimeStamp().year);
    }
}

}  // namespace
