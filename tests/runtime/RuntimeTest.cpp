#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "processing/FilterEngine.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/RecordFixtures.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using core::TFilterRecord;

using test::WaitFor;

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

// A "Send to Database" writer that holds the receiver inside its first action until released:
// the slowest database there is.
class BlockingDatabaseWriter final : public processing::FilterDatabaseWriter {
  public:
    bool WriteFilterDatabase(const syslog::TIdSysLogMessage&,
                             const processing::FilterDatabaseTarget&) override {
        gate.Pass();
        return true;
    }
    test::Gate gate;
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
        // As the UDP server hands over a batch of one datagram.
        runtime.Receiver().Append(std::move(message));
        runtime.Receiver().Signal();
    }

    // A "Send to Database" rule for messages containing text, written by writer.
    int AddDatabaseRule(BlockingDatabaseWriter& writer, const std::string& text) {
        runtime.Engine().SetDatabaseWriter(&writer);
        const int index = runtime.Records().Filters.AddFilter();
        TFilterRecord rule = *runtime.Records().Filters.Get(index);
        rule.Active = true;
        rule.MatchText.Set(text);
        rule.PerformFunction = core::PerformSendToDatabase;
        runtime.Records().Filters.Set(index, rule);
        return index;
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
    TestRuntime runtime{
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

// The editors' way in: a rule added through the runtime's configuration acts on the next
// message, and the saved rule file gives the same rule to the next start.
TEST_F(RuntimeTest, ARuleAddedThroughTheConfigurationActsOnTheNextMessageAndIsSaved) {
    runtime.Receiver().Start();
    TFilterRecord rule = TFilterRecord::New();
    FileRule(rule, dir.File("added"));
    rule.MatchType = core::MatchContains;
    rule.MatchText.Set("first");  // a rule without match text is dropped when the file loads
    const Result<int> index = runtime.Configuration().Add(rule);
    ASSERT_TRUE(index) << index.Message();
    Send("<13>Jan 31 14:00:00 host first");
    ASSERT_TRUE(WaitFor([&] { return runtime.Receiver().Processed() == 1; }));
    ASSERT_TRUE(runtime.Configuration().Save(RecordListKind::Filters));
    runtime.Stop();

    const auto lines = Lines(test::ReadFile(dir.File("added/2024013114.LOG")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("first"), std::string::npos) << lines[0];
    core::SharedRecords reloaded;
    core::LoadFilters(dir.Dir(), reloaded.Filters, runtime.Diagnostics());
    const auto saved = reloaded.Filters.Get(*index);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->LogFileDir.Get(), dir.File("added/"));
    EXPECT_EQ(saved->PerformFunction, core::PerformSaveToLogFile);
    EXPECT_TRUE(saved->Active);
}

// A rule change and a save of the rule file complete while an action blocks the receiver.
TEST_F(RuntimeTest, ARuleSaveNeverWaitsForASlowAction) {
    BlockingDatabaseWriter writer;
    const int index = AddDatabaseRule(writer, "slow");
    runtime.Receiver().Start();

    Send("slow insert");
    ASSERT_TRUE(writer.gate.WaitEntered());

    auto save = std::async(std::launch::async, [&] {
        TFilterRecord changed = *runtime.Records().Filters.Get(index);
        changed.MatchText.Set("changed");
        runtime.Records().Filters.Set(index, changed);
        return core::SaveFilters(dir.Dir(), runtime.Records().Filters, runtime.Diagnostics());
    });
    const bool savedWhileBlocked = save.wait_for(10s) == std::future_status::ready;
    writer.gate.Release();
    EXPECT_TRUE(savedWhileBlocked);
    EXPECT_TRUE(save.get());
    runtime.Stop();
    core::SharedRecords saved;
    core::LoadFilters(dir.Dir(), saved.Filters, runtime.Diagnostics());
    ASSERT_EQ(saved.Filters.Count(), 1);
    EXPECT_EQ(saved.Filters.Get(index)->MatchText.View(), "changed");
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
    AddDatabaseRule(writer, "held");
    ASSERT_EQ(runtime.StartServer().Message(), "");
    runtime.Receiver().Start();
    const std::uint16_t port = runtime.Server().BoundPort();

    test::SendUdp(port, "held by the database");
    ASSERT_TRUE(writer.gate.WaitEntered());
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        test::SendUdp(port, test::Numbered("flood ", i));
    }
    std::this_thread::sleep_for(200ms);  // let the listener read what it may
    // The limit, and at most the one read from the socket that reached it.
    EXPECT_LE(runtime.Queue().Size(), 100u + syslog::TIdSyslogServer::kBatchSize);
    writer.gate.Release();
    ASSERT_TRUE(WaitFor([&] { return runtime.Queue().Size() == 0; }));

    // The kernel's drop count comes with each datagram as it stood when that one was queued:
    // one more datagram brings the final count. (A loaded machine may also drop datagrams
    // before they reach the socket, which no socket counts; hence at most, not exactly.)
    test::SendUdp(port, "last");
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

// The start sequence through the program's entry: the configuration (records included) is done
// when the front end's step runs, the threads start after it, and the result is the server's.
// A second start runs nothing again; the program end stops what the start started.
TEST(RuntimeStartTest, TheStartSequenceRunsOnceInOrderAndReturnsTheServersResult) {
    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    ASSERT_TRUE(test::SaveDropRule(dir.Dir(), fixture.diagnostics));
    TestRuntime first{
        {dir.Dir(), 0, "first"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
    ASSERT_TRUE(first.Start().IsOk());
    ASSERT_TRUE(first.ServerActive());

    // The second listens where the first does, so that its server cannot.
    TestRuntime second{
        {dir.Dir(), first.Server().BoundPort(), "second"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
    std::vector<std::string> seen;
    RuntimeSteps steps;
    steps.LoadStatements = [&] {
        seen.push_back("statements");
        return true;
    };
    steps.StartMonitors = [&] { seen.push_back("monitors started"); };
    second.SetSteps(steps);
    auto frontEndStep = [&] {
        seen.push_back("front end: " + std::to_string(second.Records().Filters.Count()) +
                       " rule, root " + (second.Windows().RootLogWindow() ? "open" : "missing") +
                       ", receiver " +
                       (second.Receiver().MonitorRunning() ? "running" : "not running"));
    };
    const Status started = second.Start(frontEndStep);
    const std::string bindError = "Could not bind socket. Address and port are already in use.";
    EXPECT_FALSE(started.IsOk());
    EXPECT_NE(started.Message().find(bindError), std::string::npos) << started.Message();
    EXPECT_FALSE(second.ServerActive());
    EXPECT_TRUE(second.Receiver().MonitorRunning());
    const std::vector<std::string> once = {
        "statements", "front end: 1 rule, root open, receiver not running", "monitors started"};
    EXPECT_EQ(seen, once);

    const Status again = second.Start(frontEndStep);
    EXPECT_EQ(again.Message(), started.Message());
    EXPECT_EQ(seen, once);

    second.Stop();
    first.Stop();
    EXPECT_FALSE(second.Receiver().MonitorRunning());
    EXPECT_FALSE(first.ServerActive());
    EXPECT_FALSE(first.Server().Active());
}

}  // namespace
}  // namespace corvane::runtime
