#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "processing/FilterEngine.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"
#include "ui/Runtime.h"

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;
using core::TFilterRecord;

template <class Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// A "Send to Database" writer that holds the receiver inside its action until released: the
// slowest database there is.
class BlockingDatabaseWriter final : public processing::FilterDatabaseWriter {
  public:
    bool WriteFilterDatabase(const syslog::TIdSysLogMessage&,
                             const processing::FilterDatabaseTarget&) override {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return true;
    }
    bool WaitEntered(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

// The runtime with its receiver thread running; messages are handed to the receive handler
// directly, as the UDP listener does.
class RuntimeTest : public ::testing::Test {
  protected:
    RuntimeTest() {
        runtime.Load();
        core::TSettings s = runtime.Settings().Get();
        s.OpenNewLogWindow = false;
        runtime.Settings().Set(s);
    }

    void Send(const std::string& raw) {
        syslog::TIdSysLogMessage message;
        message.DecodeDatagram(raw.data(), raw.size(), "10.0.0.5", fixture.clock);
        runtime.Receiver().OnSyslog(std::move(message));
    }

    static void FileRule(TFilterRecord& r, const std::string& directory) {
        r.Active = true;
        r.MatchType = core::MatchStartsWith;
        r.MatchText.Set("");
        r.PerformFunction = core::PerformSaveToLogFile;
        r.StopIfFound = false;
        r.LogFileDir.Set(directory);
    }

    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    Runtime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
};

// Two rules write every message to two files; the main thread swaps both rules between the
// directories a/ and b/ in one change while a flood passes. A message that saw half a change
// would land in a/ and b/ at once.
TEST_F(RuntimeTest, EveryMessageSeesTheRulesBeforeOrAfterAChangeNeverHalfOfIt) {
    const int first = runtime.Records().Filters.AddFilter();
    const int second = runtime.Records().Filters.AddFilter();
    auto useDirectories = [&](const std::string& one, const std::string& two) {
        runtime.Records().Filters.WithLock([&](auto& rules) {
            FileRule(*rules.MutableAt(first), dir.File(one));
            FileRule(*rules.MutableAt(second), dir.File(two));
        });
    };
    useDirectories("a1", "a2");
    runtime.Receiver().Start();

    constexpr int kMessages = 20000;
    std::atomic<bool> sending = true;
    std::thread editor([&] {
        for (int round = 0; sending.load(); ++round) {
            if (round % 2 == 0) {
                useDirectories("b1", "b2");
            } else {
                useDirectories("a1", "a2");
            }
            std::this_thread::sleep_for(200us);
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        Send(test::Numbered("m", i));
    }
    ASSERT_TRUE(WaitFor([&] { return runtime.Receiver().Processed() == kMessages; }));
    sending = false;
    editor.join();
    runtime.Stop();

    const std::string name = "2024013114.LOG";
    const auto a1 = Lines(test::ReadFile(dir.File("a1/" + name)));
    const auto a2 = Lines(test::ReadFile(dir.File("a2/" + name)));
    const auto b1 = Lines(test::ReadFile(dir.File("b1/" + name)));
    const auto b2 = Lines(test::ReadFile(dir.File("b2/" + name)));
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(b1, b2);
    EXPECT_FALSE(b1.empty()) << "the change never reached the engine";
    std::set<std::string> seen(a1.begin(), a1.end());
    for (const std::string& line : b1) {
        EXPECT_TRUE(seen.insert(line).second) << line << " went to both sets";
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMessages));
}

// A rule change and a save of the rule file complete while an action blocks the receiver.
TEST_F(RuntimeTest, ARuleSaveNeverWaitsForASlowAction) {
    BlockingDatabaseWriter writer;
    runtime.Engine().SetDatabaseWriter(&writer);
    const int index = runtime.Records().Filters.AddFilter();
    TFilterRecord rule = *runtime.Records().Filters.Get(index);
    rule.Active = true;
    rule.MatchText.Set("slow");
    rule.PerformFunction = core::PerformSendToDatabase;
    runtime.Records().Filters.Set(index, rule);
    runtime.Receiver().Start();

    Send("slow insert");
    ASSERT_TRUE(writer.WaitEntered(10s));

    auto save = std::async(std::launch::async, [&] {
        TFilterRecord changed = *runtime.Records().Filters.Get(index);
        changed.MatchText.Set("changed");
        runtime.Records().Filters.Set(index, changed);
        return core::SaveFilters(dir.Dir(), runtime.Records().Filters, runtime.Diagnostics());
    });
    const bool savedWhileBlocked = save.wait_for(10s) == std::future_status::ready;
    writer.Release();
    EXPECT_TRUE(savedWhileBlocked);
    EXPECT_TRUE(save.get());
    runtime.Stop();
    core::SharedRecords saved;
    core::LoadFilters(dir.Dir(), saved.Filters, runtime.Diagnostics());
    ASSERT_EQ(saved.Filters.Count(), 1);
    EXPECT_EQ(saved.Filters.Get(index)->MatchText.View(), "changed");
}

void SendUdp(std::uint16_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
    ::close(fd);
}

// While the receiver is stuck, the queue never holds more than its limit: the listener stops
// reading, the kernel's small buffer overflows and its drops are counted. Once the receiver
// goes on, everything that was read is processed.
TEST_F(RuntimeTest, AFullQueueStopsReadingAndTheKernelCountsWhatItDrops) {
    core::TSettings s = runtime.Settings().Get();
    s.ReceiveQueueLimit = 100;
    s.ReceiveBufferBytes = 4096;  // the kernel's smallest, so that a few hundred overflow it
    runtime.Settings().Set(s);
    BlockingDatabaseWriter writer;
    runtime.Engine().SetDatabaseWriter(&writer);
    const int index = runtime.Records().Filters.AddFilter();
    TFilterRecord rule = *runtime.Records().Filters.Get(index);
    rule.Active = true;
    rule.MatchText.Set("held");
    rule.PerformFunction = core::PerformSendToDatabase;
    runtime.Records().Filters.Set(index, rule);
    ASSERT_EQ(runtime.ActivateServer(), "");
    runtime.Receiver().Start();
    const std::uint16_t port = runtime.Server().BoundPort();

    SendUdp(port, "held by the database");
    ASSERT_TRUE(writer.WaitEntered(10s));
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        SendUdp(port, test::Numbered("flood ", i));
    }
    std::this_thread::sleep_for(200ms);  // let the listener read what it may
    // The limit, and at most the one read from the socket that reached it.
    EXPECT_LE(runtime.Queue().Size(), 100u + syslog::TIdSyslogServer::kBatchSize);
    writer.Release();
    ASSERT_TRUE(WaitFor([&] { return runtime.Queue().Size() == 0; }));

    // The kernel's drop count comes with each datagram as it stood when that one was queued:
    // one more datagram brings the final count. (A loaded machine may also drop datagrams
    // before they reach the socket, which no socket counts; hence at most, not exactly.)
    SendUdp(port, "last");
    ASSERT_TRUE(WaitFor([&] {
        return runtime.Receiver().Processed() == runtime.Server().DatagramsReceived() &&
               runtime.Queue().Size() == 0 && runtime.Server().DroppedByKernel() > 0;
    })) << "received "
        << runtime.Server().DatagramsReceived() << ", dropped "
        << runtime.Server().DroppedByKernel() << ", processed " << runtime.Receiver().Processed();
    EXPECT_LE(runtime.Server().DatagramsReceived() + runtime.Server().DroppedByKernel(),
              static_cast<std::uint64_t>(kFlood + 2));
    runtime.Stop();
}

// The program end stops the receiver only after it has processed what was queued, and puts
// the root window's geometry into the settings file.
TEST_F(RuntimeTest, StopProcessesWhatIsQueuedAndSavesTheGeometry) {
    for (int i = 0; i < 500; ++i) {
        Send(test::Numbered("queued ", i));
    }
    runtime.Receiver().Start();
    ASSERT_TRUE(WaitFor([&] { return runtime.Receiver().ReceiverRunning(); }));
    runtime.Stop();
    EXPECT_EQ(runtime.Receiver().Processed(), 500u);
    EXPECT_FALSE(runtime.Receiver().ReceiverRunning());
    EXPECT_FALSE(runtime.Receiver().MonitorRunning());
    EXPECT_NE(test::ReadFile(dir.File("CORVANE.INI")).find("[Logger]"), std::string::npos);
    runtime.Stop();  // a second stop does nothing
}

}  // namespace
}  // namespace corvane::ui
