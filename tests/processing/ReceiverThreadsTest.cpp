/*
 * Runs a ReceiverThreads against a real ReceiveQueue and a processor that records texts, and
 * checks order, restart after a failure, and shutdown. A test thread appends and signals, the
 * receiver drains the queue into the processor, and the test polls Processed() before it looks at
 * results. Those results come from three places: the recorded texts, the status lines and the
 * event log. Most checks on them need Stop() first, because the shutdown status appears only once
 * the receiver has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "processing/ReceiverThreads.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::processing {
namespace {

using namespace std::chrono_literals;

// Records the text of every processed message; throws once for a message whose text is "boom".
class RecordingProcessor final : public MessageProcessor {
  public:
    // Runs on the receiver thread while the test thread may call Texts(), hence the lock. The text
    // is stored before the throw, so a failed attempt is recorded too: "boom" shows up twice if it
    // is handed over again, and the second time it passes.
    void ProcessMessage(const syslog::TIdSysLogMessage& message) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(message.Msg.Text);
        if (message.Msg.Text == "boom" && !m_thrown) {
            m_thrown = true;
            throw std::runtime_error("boom failed");
        }
    }
    std::vector<std::string> Texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    bool m_thrown = false;
};

// The priority prefix is parsed off the text: "<13>message 0" reaches the processor as "message
// 0".
syslog::TIdSysLogMessage Message(const std::string& raw, const platform::Clock& clock) {
    syslog::TIdSysLogMessage message;
    message.SetPeer("127.0.0.1");
    message.SetRawMessage(raw, clock);
    return message;
}

using test::WaitFor;

// As the UDP server hands over a batch of one datagram: append it, then wake the threads.
void Receive(ReceiverThreads& threads, syslog::TIdSysLogMessage&& message) {
    threads.Append(std::move(message));
    threads.Signal();
}

class ReceiverThreadsTest : public ::testing::Test {
  protected:
    // Declared before the fixture, whose initializer calls dir.Dir(); members are built in this
    // order.
    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    // The queue and the processor belong to the fixture, so they outlive the ReceiverThreads that
    // each test body creates as a local.
    ReceiveQueue queue;
    RecordingProcessor processor;
};

TEST_F(ReceiverThreadsTest, DrainsAThousandQueuedMessagesInOrderAndSkipsEmptyOnes) {
    ReceiverThreads threads(queue, processor, fixture.diagnostics, "1");
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = "message " + std::to_string(i);
        // Everything is queued and signalled before Start(), so the receiver must find a backlog
        // that no later signal announces.
        Receive(threads, Message("<13>" + text, fixture.clock));
        expected.push_back(text);
        if (i % 100 == 0) {
            Receive(threads, Message("", fixture.clock));  // an empty datagram
        }
    }
    threads.Start();
    // Empty datagrams count as processed although the processor never sees them: i = 0, 100, ...,
    // 900 adds 10 to the 1000 texts.
    ASSERT_TRUE(WaitFor([&] { return threads.Processed() == 1010; }));
    threads.Stop();

    EXPECT_EQ(processor.Texts(), expected);
    EXPECT_EQ(queue.Size(), 0u);
    const auto statuses = fixture.Statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Receiver Thread Started"), 1);
    EXPECT_EQ(statuses.back(), "Receiver Thread Shutdown");
}

TEST_F(ReceiverThreadsTest, KeepsOrderWhileMessagesArriveDuringProcessing) {
    ReceiverThreads threads(queue, processor, fixture.diagnostics, "2");
    threads.Start();
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        expected.push_back(std::to_string(i));
        Receive(threads, Message(expected.back(), fixture.clock));
    }
    ASSERT_TRUE(WaitFor([&] { return threads.Processed() == 20000; }));
    threads.Stop();
    EXPECT_EQ(processor.Texts(), expected);
}

TEST_F(ReceiverThreadsTest, AnEscapedExceptionEndsTheReceiverAndTheNextDatagramRestartsIt) {
    ReceiverThreads threads(queue, processor, fixture.diagnostics, "3");
    threads.Start();
    ASSERT_TRUE(WaitFor([&] { return threads.ReceiverRunning(); }));

    Receive(threads, Message("boom", fixture.clock));
    // The event log entry shows that the receiver has failed. Without this wait, "after" could be
    // queued before the exception and would not test the restart.
    ASSERT_TRUE(WaitFor([&] { return !fixture.EventLogEntries().empty(); }));

    Receive(threads, Message("after", fixture.clock));
    // The attempt that threw is not counted: the 2 are the repeated "boom" and "after".
    ASSERT_TRUE(WaitFor([&] { return threads.Processed() == 2; }));
    threads.Stop();

    EXPECT_EQ(processor.Texts(), (std::vector<std::string>{"boom", "boom", "after"}));
    const std::vector<std::string> expected{
        "Receiver Thread Started", "Exception in RXThread [boom failed]",
        "Receiver Thread Shutdown", "Receiver Thread Started", "Receiver Thread Shutdown"};
    EXPECT_EQ(fixture.Statuses(), expected);
    const auto entries = fixture.EventLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Exception in RXThread [boom failed]");
    EXPECT_EQ(entries[0].source, "Corvane");
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
}

TEST_F(ReceiverThreadsTest, ASecondReceiverNeverStartsBesideARunningOne) {
    ReceiverThreads threads(queue, processor, fixture.diagnostics, "4");
    threads.Start();
    // StartReceiver() can only be refused for the tested reason once a receiver is running.
    ASSERT_TRUE(WaitFor([&] { return threads.ReceiverRunning(); }));

    EXPECT_FALSE(threads.StartReceiver());

    // A second receiver would have processed the message as well.
    Receive(threads, Message("once", fixture.clock));
    ASSERT_TRUE(WaitFor([&] { return threads.Processed() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(processor.Texts(), std::vector<std::string>{"once"});
    threads.Stop();
    const auto statuses = fixture.Statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Receiver Thread Started"), 1);
}

TEST_F(ReceiverThreadsTest, StopEndsBothThreadsAndLaterDatagramsStayQueued) {
    ReceiverThreads threads(queue, processor, fixture.diagnostics, "5");
    threads.Start();
    Receive(threads, Message("one", fixture.clock));
    ASSERT_TRUE(WaitFor([&] { return threads.Processed() == 1; }));
    threads.Stop();
    EXPECT_FALSE(threads.ReceiverRunning());

    Receive(threads, Message("two", fixture.clock));
    // Nothing signals that a message was left alone, so the test allows time for a wrong drain to
    // show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(processor.Texts(), std::vector<std::string>{"one"});
    EXPECT_EQ(fixture.Status(), "Receiver Thread Shutdown");
}

// Holds the thread that writes the first entry until released. The receiver writes its
// exception entry after its last drain, on its way out.
class HoldingEventLog final : public platform::EventLogSink {
  public:
    void Write(const platform::EventLogEntry&) override { gate.Pass(); }
    test::Gate gate;
};

// A datagram that arrives while a failed receiver is on its way out (past its last drain, not
// yet ended) starts a new receiver at once, not at the supervisor's 60-second check.
TEST_F(ReceiverThreadsTest, ADatagramArrivingWhileTheReceiverEndsStartsTheNextOne) {
    // Declared before diagnostics and threads, so it is destroyed after both.
    HoldingEventLog eventLog;
    core::Diagnostics diagnostics(dir.Dir(), fixture.clock, eventLog, fixture.interaction);
    ReceiverThreads threads(queue, processor, diagnostics, "6");
    threads.Start();
    ASSERT_TRUE(WaitFor([&] { return threads.ReceiverRunning(); }));
    Receive(threads, Message("boom", fixture.clock));
    // Kept in a variable and asserted only after Release(): a failing ASSERT returns at once, and
    // threads would then be destroyed while the gate could still hold its thread.
    const bool held = eventLog.gate.WaitEntered();
    Receive(threads, Message("after", fixture.clock));
    eventLog.gate.Release();
    ASSERT_TRUE(held);

    // The 5-second limit is far below the supervisor's 60, so its periodic check cannot make this
    // pass.
    EXPECT_TRUE(WaitFor([&] { return threads.Processed() == 2; }, 5s))
        << "the message waited for the supervisor's 60-second check";
    threads.Stop();
    EXPECT_EQ(processor.Texts(), (std::vector<std::string>{"boom", "boom", "after"}));
}

}  // namespace
}  // namespace corvane::processing
