#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/CorvaneProcess.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "runtime/ControlClient.h"
#include "runtime/ControlProtocol.h"
#include "runtime/RemoteInterfaces.h"
#include "runtime/RulesText.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

namespace support = ::corvane::test;

constexpr std::uint16_t kPort = kRunPort;

// The value of the status line that begins with name, "" when there is none.
std::string StatusValue(const std::string& text, const std::string& name) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(name + " ")) {
            const std::size_t value = line.find_first_not_of(' ', name.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return {};
}

class ControlCommands : public CorvaneRunTest {
  protected:
    // corvane run with the arguments beside the running one; its exit status, output and errors.
    int Client(std::vector<std::string> args, std::string& out, std::string& err) {
        const std::string stem = "client" + std::to_string(m_clients++) + "-";
        CorvaneProcess client(dir, std::move(args), &net, {}, stem);
        const int status = client.Wait();
        out = client.Out();
        err = client.Err();
        return status;
    }

    // FILTERS.DAT with one rule that deletes messages holding the text.
    void WriteDropRule(const std::string& text) {
        support::DiagnosticsFixture fixture(dir.Dir());
        core::SharedRecords records;
        const int index = records.Filters.AddFilter();
        core::TFilterRecord rule = *records.Filters.Get(index);
        rule.Active = true;
        rule.MatchText.Set(text);
        rule.PerformFunction = core::PerformDeleteLine;
        rule.StopIfFound = true;
        records.Filters.Set(index, rule);
        ASSERT_TRUE(core::SaveFilters(dir.Dir(), records.Filters, fixture.diagnostics));
    }

    // The program moves the socket's file into place once it listens on it.
    bool SocketUp() const {
        return support::WaitFor([this] { return support::FileExists(socket); });
    }

    std::string socket = dir.File("run/control");

  private:
    int m_clients = 0;
};

// `corvane -status` of a second process reads the first one's counters and rule hits, as text
// and as JSON.
TEST_F(ControlCommands, StatusOfASecondProcessShowsTheCountersAndRuleHitsOfTheFirst) {
    WriteRules(false, true);  // 0: "save" to logs/, 1: "drop" deletes
    auto corvane = Start({"-console"});
    ASSERT_TRUE(SocketUp()) << corvane->Out();
    net.SendUdp(kPort, "<134>Jan  5 12:00:00 web01 please save me");
    net.SendUdp(kPort, "<13>Jan  5 12:00:01 web01 drop me");
    net.SendUdp(kPort, "<11>Jan  5 12:00:02 db01 keep me");
    ASSERT_TRUE(corvane->WaitForOutput("\tkeep me\t")) << corvane->Out();

    std::string out;
    std::string err;
    ASSERT_EQ(Client({"-status"}, out, err), 0) << err;
    EXPECT_EQ(StatusValue(out, "server"), "active") << out;
    EXPECT_EQ(StatusValue(out, "received"), "3") << out;
    EXPECT_EQ(StatusValue(out, "dropped too long"), "0") << out;
    EXPECT_TRUE(StatusValue(out, "rule 0").starts_with("active matched=1 failed=0 last=20")) << out;
    EXPECT_TRUE(StatusValue(out, "rule 1").starts_with("active matched=1 failed=0 last=20")) << out;

    ASSERT_EQ(Client({"-status", "-json"}, out, err), 0) << err;
    const nlohmann::json status = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(status.is_object()) << out;
    EXPECT_EQ(status["Counters"]["Received"], 3) << out;
    EXPECT_EQ(status["Rules"][1]["Matched"], 1) << out;
    EXPECT_EQ(corvane->Stop(SIGTERM), 0);
}

TEST_F(ControlCommands, WithoutARunningProgramStatusAndReloadSaySoAndFail) {
    for (const char* command : {"-status", "-reload"}) {
        std::string out;
        std::string err;
        EXPECT_EQ(Client({command}, out, err), 1) << command;
        EXPECT_EQ(err, "corvane: Corvane is not running (no control socket at " + socket + ")\n");
        EXPECT_EQ(out, "");
    }
}

// As a service: SIGHUP reloads, and the manager hears RELOADING=1, then READY=1. A good
// FILTERS.DAT is in force for the next datagram; a damaged one (by -reload) keeps the rules in
// use and says which file failed.
TEST_F(ControlCommands, ReloadPutsAGoodRuleFileInForceAndKeepsTheRulesOverADamagedOne) {
    WriteDropRule("drop");
    NotifySocket manager(dir.File("notify"));
    ASSERT_TRUE(manager.Bound());
    auto corvane = Start({"-console"}, {"NOTIFY_SOCKET=" + dir.File("notify")});
    ASSERT_EQ(manager.Receive(), "READY=1");
    ASSERT_TRUE(SocketUp());

    WriteDropRule("fresh");
    ::kill(corvane->Pid(), SIGHUP);
    EXPECT_TRUE(manager.Receive().starts_with("RELOADING=1\nMONOTONIC_USEC="));
    EXPECT_EQ(manager.Receive(), "READY=1");
    net.SendUdp(kPort, "<13>Jan  5 12:00:01 web01 fresh one");
    net.SendUdp(kPort, "<13>Jan  5 12:00:02 web01 drop two");
    ASSERT_TRUE(corvane->WaitForOutput("\tdrop two\t")) << corvane->Out();
    EXPECT_EQ(corvane->Out().find("fresh one"), std::string::npos) << corvane->Out();

    const std::string filters = dir.File(core::kFiltersFileName);
    const std::string good = support::ReadFile(filters);
    support::WriteFile(filters, good.substr(0, good.size() - 1));
    std::string out;
    std::string err;
    EXPECT_EQ(Client({"-reload"}, out, err), 1);
    EXPECT_EQ(err, "corvane: Reload failed, the configuration in use stays: " + filters +
                       " ends inside a record (" + std::to_string(good.size() - 1) + " bytes)\n");
    EXPECT_TRUE(manager.Receive().starts_with("RELOADING=1\n"));
    EXPECT_EQ(manager.Receive(), "READY=1");
    net.SendUdp(kPort, "<13>Jan  5 12:00:03 web01 fresh three");
    net.SendUdp(kPort, "<13>Jan  5 12:00:04 web01 marker");
    ASSERT_TRUE(corvane->WaitForOutput("\tmarker\t")) << corvane->Out();
    EXPECT_EQ(corvane->Out().find("fresh three"), std::string::npos) << corvane->Out();
    EXPECT_NE(support::ReadFile(dir.File("ERR" + Today() + ".LOG")).find(err.substr(9, 40)),
              std::string::npos);

    support::WriteFile(filters, good);
    ASSERT_EQ(Client({"-reload"}, out, err), 0) << err;
    EXPECT_EQ(out, "Configuration reloaded\n");
    ::kill(corvane->Pid(), SIGTERM);
    EXPECT_EQ(corvane->Wait(), 0);
}

// -import while the program runs: the program takes the rules whole, in force for the next
// datagram and saved to its record file; a bad text changes nothing.
TEST_F(ControlCommands, AnImportIsTakenByTheRunningProgramAllOrNothing) {
    WriteDropRule("drop");
    auto corvane = Start({"-console"});
    ASSERT_TRUE(SocketUp()) << corvane->Out();
    std::string out;
    std::string err;
    const std::string rulesFile = dir.File("rules.json");
    ASSERT_EQ(Client({"-export=" + rulesFile, "-datadir=" + dir.Path()}, out, err), 0) << err;
    std::string rules = support::ReadFile(rulesFile);
    const std::string matchDrop = "\"Match Text\": \"drop\"";
    ASSERT_NE(rules.find(matchDrop), std::string::npos) << rules;

    // A misspelt key: refused with its line, the rules in force stay.
    std::string bad = rules;
    bad.replace(bad.find(matchDrop), matchDrop.size(), "\"Match Txt\": \"fresh\"");
    support::WriteFile(rulesFile, bad);
    EXPECT_EQ(Client({"-import=" + rulesFile}, out, err), 1);
    EXPECT_NE(err.find("Match Txt"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was changed"), std::string::npos) << err;

    rules.replace(rules.find(matchDrop), matchDrop.size(), "\"Match Text\": \"fresh\"");
    support::WriteFile(rulesFile, rules);
    ASSERT_EQ(Client({"-import=" + rulesFile}, out, err), 0) << err;
    EXPECT_NE(out.find("into the running Corvane"), std::string::npos) << out;
    net.SendUdp(kPort, "<13>Jan  5 12:00:01 web01 fresh one");
    net.SendUdp(kPort, "<13>Jan  5 12:00:02 web01 drop two");
    ASSERT_TRUE(corvane->WaitForOutput("\tdrop two\t")) << corvane->Out();
    EXPECT_EQ(corvane->Out().find("fresh one"), std::string::npos) << corvane->Out();

    // The program saved what it took: an export of its files gives the imported text.
    ASSERT_EQ(Client({"-export=" + dir.File("again.json"), "-datadir=" + dir.Path()}, out, err), 0)
        << err;
    EXPECT_EQ(support::ReadFile(dir.File("again.json")), rules);
    EXPECT_EQ(corvane->Stop(SIGTERM), 0);
}

// Mutations of valid frames, at least 100,000, against the running program: afterwards it still
// receives datagrams and answers -status.
// ThreadSanitizer runs the program many times slower: its build sends fewer frames, so that the
// test stays within its time.
#if defined(__SANITIZE_THREAD__)
constexpr int kFuzzedFrames = 25000;
#else
constexpr int kFuzzedFrames = 100000;
#endif

class FrameFuzzer {
  public:
    explicit FrameFuzzer(std::string path) : m_path(std::move(path)) {}
    ~FrameFuzzer() { Disconnect(); }
    FrameFuzzer(const FrameFuzzer&) = delete;
    FrameFuzzer& operator=(const FrameFuzzer&) = delete;

    // Sends n mutated frames, reconnecting whenever the program closed the connection; the
    // number of connections used.
    int Run(int n) {
        int connections = 0;
        int refusedInARow = 0;
        for (int sent = 0; sent < n;) {
            if (m_fd < 0) {
                // The program may close a new connection at once while it still counts the
                // ones just closed here against its limit: that is its right, so try again.
                if (!Connect()) {
                    Disconnect();
                    if (++refusedInARow > 1000) {
                        return -1;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                refusedInARow = 0;
                ++connections;
            }
            if (!Send(Mutated())) {
                Disconnect();
                continue;
            }
            ++sent;
            Drain();
        }
        return connections;
    }

  private:
    bool Connect() {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof address.sun_path - 1);
        timeval limit{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        // Half of the connections get past the hello, so that requests are reached.
        if (m_random() % 2 == 0) {
            return Send(runtime::EncodeControlFrame(
                {{"op", "hello"}, {"version", runtime::kControlProtocolVersion}}));
        }
        return true;
    }
    void Disconnect() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    bool Send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads and forgets what the program answered so far.
    void Drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) {
                Disconnect();
                return;
            }
            if (got < 0) {
                return;
            }
        }
    }

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : m_random() % n; }

    std::string Mutated() {
        static const std::vector<nlohmann::json> seeds = {
            {{"op", "hello"}, {"version", 1}},
            {{"id", 1}, {"op", "status"}},
            {{"id", 2}, {"op", "status"}, {"detail", {1, 2, {{"a", "b"}}}}},
            {{"id", 3}, {"op", "subscribe"}, {"to", "rows"}},
            {{"id", -4}, {"op", ""}},
        };
        std::string text = seeds[Below(seeds.size())].dump();
        switch (Below(9)) {
            case 0:  // flip bytes
                for (std::size_t i = 0, n = 1 + Below(4); i < n && !text.empty(); ++i) {
                    text[Below(text.size())] ^= static_cast<char>(1 << Below(8));
                }
                break;
            case 1:  // cut
                text.resize(Below(text.size()));
                break;
            case 2: {  // deep nesting, balanced inside a request or not
                const std::size_t depth = 1 + Below(200000);
                text = Below(2) == 0 ? R"({"id":5,"op":"status","x":)" + std::string(depth, '[') +
                                           std::string(depth, ']') + "}"
                                     : std::string(depth, '[') + text;
                break;
            }
            case 3:  // huge numbers
                text = R"({"id":)" +
                       std::vector<std::string>{"1e400", "-1e400", "123456789012345678901234567890",
                                                "18446744073709551616",
                                                "-9223372036854775809"}[Below(5)] +
                       R"(,"op":"status"})";
                break;
            case 4:  // wrong types
                text = R"({"id":)" + std::vector<std::string>{"\"1\"", "[1]",  "{}",
                                                              "null",  "true", "1.5"}[Below(6)] +
                       R"(,"op":)" +
                       std::vector<std::string>{"1", "[\"status\"]", "{}", "null",
                                                "\"status\""}[Below(5)] +
                       "}";
                break;
            case 5:  // random bytes
                text.clear();
                for (std::size_t i = 0, n = Below(64); i < n; ++i) {
                    text += static_cast<char>(Below(256));
                }
                break;
            default:
                break;
        }
        const auto size = static_cast<std::uint32_t>(text.size());
        std::string frame{static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff),
                          static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
        switch (Below(12)) {
            case 0:  // a length that lies
                frame = std::string(4, '\0');
                for (char& c : frame) {
                    c = static_cast<char>(Below(256));
                }
                break;
            case 1:  // one byte too few or too many
                frame[3] = static_cast<char>(frame[3] + (Below(2) == 0 ? 1 : -1));
                break;
            case 2:  // half a frame
                return (frame + text).substr(0, Below(frame.size() + text.size()));
            default:
                break;
        }
        return frame + text;
    }

    std::string m_path;
    int m_fd = -1;
    std::mt19937 m_random{20261216};
};

TEST_F(ControlCommands, AFuzzerOfFramesCostsTheProgramNothingButItsConnections) {
    auto corvane = Start({"-console"});
    ASSERT_TRUE(SocketUp()) << corvane->Out();
    FrameFuzzer fuzzer(socket);
    const int connections = fuzzer.Run(kFuzzedFrames);
    EXPECT_GT(connections, 0);

    net.SendUdp(kPort, "<11>Jan  5 12:00:02 db01 after the fuzz");
    ASSERT_TRUE(corvane->WaitForOutput("\tafter the fuzz\t")) << corvane->Out();
    std::string out;
    std::string err;
    ASSERT_EQ(Client({"-status"}, out, err), 0) << err;
    EXPECT_EQ(StatusValue(out, "received"), "1") << out;
    EXPECT_TRUE(corvane->Running());
    EXPECT_EQ(corvane->Stop(SIGTERM), 0);
}

// The running program answers the editors' requests: a rule added and saved through the socket
// is in force for the next datagram, counted, and in FILTERS.DAT.
TEST_F(ControlCommands, ARuleAddedThroughTheSocketActsAndIsSaved) {
    auto corvane = Start({"-console"});
    ASSERT_TRUE(SocketUp()) << corvane->Out();
    runtime::ControlClient client;
    ASSERT_TRUE(client.Connect(socket, std::chrono::seconds(10)));
    const runtime::ControlRequest request = [&client](const std::string& op,
                                                      const nlohmann::json& fields) {
        return client.Request(op, fields);
    };
    runtime::RemoteRecordsConfiguration records(request);
    core::TFilterRecord rule = core::TFilterRecord::New();
    rule.Active = true;
    rule.MatchType = core::MatchContains;
    rule.MatchText.Set("drop");
    rule.PerformFunction = core::PerformDeleteLine;
    rule.StopIfFound = true;
    const Result<int> index = records.Add(rule);
    ASSERT_TRUE(index) << index.Message();
    const Status saved = records.Save(runtime::RecordListKind::Filters);
    ASSERT_TRUE(saved) << saved.Message();

    net.SendUdp(kPort, "<13>Jan  5 12:00:01 web01 drop me");
    net.SendUdp(kPort, "<11>Jan  5 12:00:02 db01 keep me");
    ASSERT_TRUE(corvane->WaitForOutput("\tkeep me\t")) << corvane->Out();
    EXPECT_EQ(corvane->Out().find("drop me"), std::string::npos) << corvane->Out();
    runtime::RemoteFilterActivity filters(request);
    const std::vector<runtime::RuleActivity> counts = filters.RuleCounts();
    ASSERT_EQ(counts.size(), 1u) << filters.LastError();
    EXPECT_EQ(counts[0].Matched, 1u);

    support::DiagnosticsFixture fixture(dir.Dir());
    const Result<runtime::RulesDocument> onDisk =
        runtime::LoadRulesFromDataDir(dir.Dir(), fixture.diagnostics);
    ASSERT_TRUE(onDisk) << onDisk.Message();
    ASSERT_EQ(onDisk->Filters.size(), 1u);
    EXPECT_EQ(onDisk->Filters[0].Record.MatchText.View(), "drop");
    EXPECT_EQ(corvane->Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvane::app
