// The editors' interfaces over the control socket: the remote implementations against a real
// runtime's local ones, through a real ControlServer and ControlClient on a socket in a temp dir.
// Whatever the editors see through the socket must be what they would see in the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/Records.h"
#include "core/Settings.h"
#include "platform/MainLoop.h"
#include "runtime/ControlClient.h"
#include "runtime/ControlServer.h"
#include "runtime/InterfaceMessages.h"
#include "runtime/RemoteInterfaces.h"
#include "runtime/RulesText.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string WithNul(const char (&text)[N]) {
    // The array size N counts the terminator the compiler adds, so N - 1 keeps the NULs inside the
    // literal and drops only that last one. Building the string from a plain pointer would stop at
    // the first NUL.
    return std::string(text, N - 1);
}

// A record that can't be converted fails the test here and gives a null value, so the caller's
// comparison still runs and no error result is dereferenced.
Json JsonOf(const auto& record) {
    Result<Json> json = RecordToJson(record);
    EXPECT_TRUE(json) << json.Message();
    return json ? *json : Json();
}

// Picks the accessor from the record type at compile time, so one template can check all four
// lists. The last branch takes whatever type is left, so a new record kind needs its own branch
// here, in ListOf, in EntriesOf and in kList, or it is treated as a log field.
template <class R>
Result<R> RecordAt(const RecordsConfiguration& c, int index) {
    if constexpr (std::is_same_v<R, core::TFilterRecord>) {
        return c.Filter(index);
    } else if constexpr (std::is_same_v<R, core::TMonitorRecord>) {
        return c.Monitor(index);
    } else if constexpr (std::is_same_v<R, core::TLogFormatRecord>) {
        return c.LogFormat(index);
    } else {
        return c.LogField(index);
    }
}

// The list as JSON, index by index, for comparing two configurations.
template <class R>
Json ListOf(const RecordsConfiguration& c) {
    // The lambda is called on the spot so that its return type is deduced. The branches not chosen
    // are discarded, which lets each instantiation return a different result type from the same
    // expression.
    auto list = [&c] {
        if constexpr (std::is_same_v<R, core::TFilterRecord>) {
            return c.Filters();
        } else if constexpr (std::is_same_v<R, core::TMonitorRecord>) {
            return c.Monitors();
        } else if constexpr (std::is_same_v<R, core::TLogFormatRecord>) {
            return c.LogFormats();
        } else {
            return c.LogFields();
        }
    }();
    // A list that can't be read comes out as an empty array. Two failed reads would then compare
    // equal, so this expectation is what makes the test fail in that case.
    EXPECT_TRUE(list) << list.Message();
    Json out = Json::array();
    if (list) {
        for (const auto& entry : *list) {
            // Each entry becomes a pair of index and record, so a record that is right but sits at
            // the wrong index, or in the wrong order, also makes the comparison fail.
            out.push_back({entry.Index, JsonOf(entry.Record)});
        }
    }
    return out;
}

// Returns a reference into the document, not a copy, so the document has to outlive its use.
// RoundTrip keeps it in a named local for that reason.
template <class R>
const std::vector<RulesEntry<R>>& EntriesOf(const RulesDocument& rules) {
    if constexpr (std::is_same_v<R, core::TFilterRecord>) {
        return rules.Filters;
    } else if constexpr (std::is_same_v<R, core::TMonitorRecord>) {
        return rules.Monitors;
    } else if constexpr (std::is_same_v<R, core::TLogFormatRecord>) {
        return rules.LogFormats;
    } else {
        return rules.LogFields;
    }
}

// An active rule with its database fields filled in. Text and password are parameters, so callers
// can send quotes, characters outside ASCII or an empty password through the same record.
core::TFilterRecord Rule(const char* text, const char* password) {
    core::TFilterRecord r = core::TFilterRecord::New();
    r.Active = true;
    r.MatchWhat = core::MatchMessageText;
    r.MatchType = core::MatchContains;
    r.MatchText.Set(text);
    r.PerformFunction = core::PerformSendToDatabase;
    r.StopIfFound = true;
    r.DBType = 3;
    r.DBODBCDSN.Set("CrvSQLite");
    r.DBUser.Set("corvane");
    r.DBPass.Set(password);
    return r;
}

// The output directory is the given one with "out/" put straight after it, so callers pass a
// trailing slash: "/x/in/" gives "/x/in/out/". An empty argument gives a monitor with no
// directory, which the tests use as a faulty record.
core::TMonitorRecord MonitorOf(const std::string& directory) {
    core::TMonitorRecord r = core::TMonitorRecord::New();
    r.Active = true;
    r.MonitorDir.Set(directory);
    r.MatchFiles.Set("*.log");
    r.FormatNumber = 7;
    r.SendTo = 1;
    r.LogFileDir.Set(directory + "out/");
    r.DestFormat.Set("$1 $2");
    // The two bytes after the p are one UTF-8 character, and there is a space before it, so the
    // password shows whether text passes the JSON and the rules file unchanged.
    r.DBPass.Set("m0n p\xc3\xa4ss");
    return r;
}

// Fields refer to a format by its number, so a test that cuts lines must use the same number here
// and in Field.
core::TLogFormatRecord Format(std::int32_t number, const char* name) {
    core::TLogFormatRecord r = core::TLogFormatRecord::New();
    r.FormatNumber = number;
    r.FormatName.Set(name);
    r.Description.Set("Comma separated, caf\xc3\xa9");
    r.CommentChars.Set("#");
    return r;
}

core::TLogFieldRecord Field(std::int32_t format, std::int32_t order, char character) {
    core::TLogFieldRecord r = core::TLogFieldRecord::New();
    r.FormatNumber = format;
    r.FieldOrder = order;
    r.FieldType = 1;
    // The separator is stored as its character code: a comma becomes 44 and a tab 9.
    r.Character = static_cast<std::uint8_t>(character);
    return r;
}

// A runtime whose control socket answers on a main loop of its own thread, as the program's.
class RemoteInterfacesTest : public ::testing::Test {
  protected:
    // The settings are in place and the server is started before the loop's thread exists. The
    // client connects last, because only then does something run the loop that answers it.
    // Failures are expectations and not assertions, since a fatal assertion can't be used in a
    // constructor.
    RemoteInterfacesTest() {
        runtime.Load();
        core::TSettings s = runtime.Settings().Get();
        s.OpenNewLogWindow = false;
        runtime.Settings().Set(s);
        server = std::make_unique<ControlServer>(ControlServerOptions{.Path = socket},
                                                 RuntimeControlHandlers(runtime, nullptr), loop);
        const Status started = server->Start();
        EXPECT_TRUE(started) << started.Message();
        loopThread = std::thread([this] { loop.Run({}, 50ms); });
        const Status connected = client.Connect(socket, 10s);
        EXPECT_TRUE(connected) << connected.Message();
    }
    // The loop has to end and its thread be joined before the server stops, so that Stop doesn't
    // run while the loop is still serving requests. The join needs a joinable thread, or it
    // throws; a test that joins the thread itself must leave another one in its place.
    ~RemoteInterfacesTest() override {
        loop.Quit();
        loopThread.join();
        server->Stop();
    }

    // The returned function holds the client by reference, so the client must outlive every remote
    // object built from it. The tests and the fixture declare the client first, which destroys it
    // later.
    static ControlRequest Through(ControlClient& c) {
        return [&c](const std::string& op, const Json& fields) { return c.Request(op, fields); };
    }

    // Adds, sets, exchanges, saves and deletes through the socket; after each step the local
    // configuration holds what was sent and the remote one reads what the local one reads.
    template <class R>
    void RoundTrip(const R& first, const R& second) {
        // The local configuration is the reference: it is the object the server's handlers change,
        // read here without the socket.
        RecordsConfiguration& local = runtime.Configuration();
        const Result<int> a = remote.Add(first);
        ASSERT_TRUE(a) << a.Message();
        const Result<R> added = RecordAt<R>(local, *a);
        ASSERT_TRUE(added) << added.Message();
        EXPECT_EQ(JsonOf(*added), JsonOf(first));
        const Result<R> read = RecordAt<R>(remote, *a);
        ASSERT_TRUE(read) << read.Message();
        EXPECT_EQ(JsonOf(*read), JsonOf(*added));

        // The same record is added twice and then the second copy is overwritten. Set therefore
        // has a visible effect, and the two indexes hold different records when they are
        // exchanged.
        const Result<int> b = remote.Add(first);
        ASSERT_TRUE(b) << b.Message();
        const Status set = remote.Set(*b, second);
        ASSERT_TRUE(set) << set.Message();
        EXPECT_EQ(JsonOf(*RecordAt<R>(local, *b)), JsonOf(second));

        // Before this, a holds the first record and b the second; afterwards a must hold the
        // second. The list comparison that follows covers b and the indexes as well.
        const Status exchanged = remote.Exchange(kList<R>, *a, *b);
        ASSERT_TRUE(exchanged) << exchanged.Message();
        EXPECT_EQ(JsonOf(*RecordAt<R>(local, *a)), JsonOf(second));
        EXPECT_EQ(ListOf<R>(remote), ListOf<R>(local));

        const Status saved = remote.Save(kList<R>);
        ASSERT_TRUE(saved) << saved.Message();
        core::Diagnostics& diagnostics = fixture.diagnostics;
        // Reads the rules back from the data directory instead of asking the runtime, so a Save
        // that only reports success would be noticed.
        const Result<RulesDocument> onDisk = LoadRulesFromDataDir(dir.Dir(), diagnostics);
        ASSERT_TRUE(onDisk) << onDisk.Message();
        Json fromFile = Json::array();
        for (const RulesEntry<R>& entry : EntriesOf<R>(*onDisk)) {
            fromFile.push_back({entry.Index, JsonOf(entry.Record)});
        }
        EXPECT_EQ(fromFile, ListOf<R>(local));

        // After the exchange b holds the first record, so this removes that one and leaves the
        // second in the list at a.
        const Status deleted = remote.Delete(kList<R>, *b);
        ASSERT_TRUE(deleted) << deleted.Message();
        const Result<R> gone = RecordAt<R>(local, *b);
        EXPECT_FALSE(gone);
        const Result<R> goneRemote = RecordAt<R>(remote, *b);
        EXPECT_FALSE(goneRemote);
        // The error text must cross the socket word for word, both in the result and in LastError,
        // because that is the text an editor would show.
        EXPECT_EQ(goneRemote.Message(), gone.Message());
        EXPECT_EQ(remote.LastError(), gone.Message());
        EXPECT_EQ(ListOf<R>(remote), ListOf<R>(local));
    }

    // Gives the list that belongs to a record type, for the calls that take a list and no record.
    // It must agree with the branches of RecordAt.
    template <class R>
    static constexpr RecordListKind kList =
        std::is_same_v<R, core::TFilterRecord>      ? RecordListKind::Filters
        : std::is_same_v<R, core::TMonitorRecord>   ? RecordListKind::Monitors
        : std::is_same_v<R, core::TLogFormatRecord> ? RecordListKind::LogFormats
                                                    : RecordListKind::LogFields;

    // The order of these members matters. The runtime uses the fixture's parts, the fixture uses
    // the directory, and the remote object uses the client. Members are destroyed in reverse, so
    // each goes before the things it refers to.
    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
    std::string socket = dir.File("control");
    // This loop is separate from the fixture's loop that the runtime is given. Only this one is
    // run by loopThread and serves the control socket.
    platform::HeadlessMainLoop loop{false};
    std::unique_ptr<ControlServer> server;
    std::thread loopThread;
    ControlClient client;
    RemoteRecordsConfiguration remote{Through(client)};
};

TEST_F(RemoteInterfacesTest, EveryRecordKindMakesTheRoundTripAndReachesItsFile) {
    {
        SCOPED_TRACE("log formats");
        RoundTrip(Format(7, "CSV"), Format(8, "Tabs"));
    }
    {
        SCOPED_TRACE("log fields");
        RoundTrip(Field(7, 0, ','), Field(7, 1, '\t'));
    }
    {
        SCOPED_TRACE("filter rules");
        // The first rule carries a three-byte UTF-8 character and a password with quotes, which
        // JSON has to escape. The second has an empty password, so Set must also be able to clear
        // a field.
        RoundTrip(Rule("disk \xe2\x82\xac error", "s3cret \"quoted\""), Rule("second", ""));
    }
    {
        SCOPED_TRACE("monitors");
        RoundTrip(MonitorOf(dir.Dir() + "in/"), MonitorOf(dir.Dir() + "other/"));
    }
}

TEST_F(RemoteInterfacesTest, OwnChangesAndOthersChangesAreTold) {
    std::vector<RecordListKind> told;
    remote.Subscribe([&told](RecordListKind list) { told.push_back(list); });
    // A look with nothing changed since the start must stay silent, or each editor would reload at
    // its first check.
    remote.CheckForChanges();
    EXPECT_TRUE(told.empty());

    // A change through this object: its list once, and nothing more at the next look.
    ASSERT_TRUE(remote.Add(Format(7, "CSV")));
    // Add itself has told the subscriber, before any call to CheckForChanges.
    EXPECT_EQ(told, std::vector<RecordListKind>{RecordListKind::LogFormats});
    remote.CheckForChanges();
    EXPECT_EQ(told.size(), 1u);
    // A failed change tells nothing.
    EXPECT_FALSE(remote.Delete(RecordListKind::Filters, 40));
    EXPECT_EQ(told.size(), 1u);

    // For a change made elsewhere the remote object names all four lists, even though only a
    // filter rule is added below. The comparison is by vector, so the order counts too.
    const std::vector<RecordListKind> every = {RecordListKind::Filters, RecordListKind::Monitors,
                                               RecordListKind::LogFormats,
                                               RecordListKind::LogFields};
    // Another attached client's change.
    ControlClient otherClient;
    ASSERT_TRUE(otherClient.Connect(socket, 10s));
    RemoteRecordsConfiguration other{Through(otherClient)};
    ASSERT_TRUE(other.Add(Rule("from elsewhere", "")));
    told.clear();
    remote.CheckForChanges();
    EXPECT_EQ(told, every);
    told.clear();
    // The look before this one has taken note of the change, so it must not be told a second time.
    remote.CheckForChanges();
    EXPECT_TRUE(told.empty());

    // The service's own change, and an import.
    ASSERT_TRUE(runtime.Configuration().Add(Field(7, 0, ',')));
    remote.CheckForChanges();
    EXPECT_EQ(told, every);
    told.clear();
    // Exports the current rules with the filters emptied. The configuration still holds the rule
    // "from elsewhere", so importing this text really changes something.
    const Result<std::string> exported = [&]() -> Result<std::string> {
        Result<RulesDocument> rules = ReadRules(runtime.Configuration());
        if (!rules) {
            return rules.Error();
        }
        rules->Filters.clear();
        return RulesToText(*rules, true);
    }();
    ASSERT_TRUE(exported) << exported.Message();
    ASSERT_TRUE(otherClient.Import(*exported));
    remote.CheckForChanges();
    EXPECT_EQ(told, every);

    // Someone else's change between this object's own: still seen at the next look.
    told.clear();
    ASSERT_TRUE(other.Add(Rule("interleaved", "")));
    ASSERT_TRUE(remote.Add(Format(9, "Other")));
    EXPECT_EQ(told, std::vector<RecordListKind>{RecordListKind::LogFormats});
    remote.CheckForChanges();
    // One call for the object's own log format and four for the other client's rule make five. If
    // the object took its own Add as proof that it was up to date, the interleaved rule would be
    // lost and the count would stay at one.
    EXPECT_EQ(told.size(), 5u);
}

TEST_F(RemoteInterfacesTest, FilterActivityAndMonitorProblemsAreTheLocalOnes) {
    RecordsConfiguration& local = runtime.Configuration();
    // The two rules are told apart by the messages below: the first looks for "drop" in the
    // message, the second for the exact peer 10.0.0.9. Each message therefore matches at least one
    // of them.
    core::TFilterRecord deleteDrop = core::TFilterRecord::New();
    deleteDrop.Active = true;
    deleteDrop.MatchType = core::MatchContains;
    deleteDrop.MatchText.Set("drop");
    deleteDrop.StopIfFound = true;
    ASSERT_TRUE(local.Add(deleteDrop));
    core::TFilterRecord toWindow = core::TFilterRecord::New();
    toWindow.Active = true;
    toWindow.MatchWhat = core::MatchPeerHost;
    toWindow.MatchType = core::MatchExactString;
    toWindow.MatchText.Set("10.0.0.9");
    toWindow.PerformFunction = core::PerformSendToNewLogWindow;
    toWindow.LogWindowName.Set("Missing");
    ASSERT_TRUE(local.Add(toWindow));

    RemoteFilterActivity filters{Through(client)};
    FilterActivity& localFilters = runtime.FilterStatistics();
    struct Message {
        std::string datagram;
        std::string peer;
    };
    const Message messages[] = {
        {"<11>Dec 16 10:00:00 host1 please drop this", "10.0.0.5"},
        {"<13>hello", "10.0.0.9"},
        // Bytes that are no UTF-8 arrive unchanged.
        {WithNul("<14>caf\xe9 \xff\x00 end"), "10.0.0.9"},
    };
    for (const Message& m : messages) {
        SCOPED_TRACE(m.datagram);
        // The simulations run before the message is processed for real, so both sides look at the
        // same state of the runtime.
        const MessageSimulation there = filters.Simulate(m.datagram, m.peer);
        const MessageSimulation here = localFilters.Simulate(m.datagram, m.peer);
        EXPECT_EQ(filters.LastError(), "");
        EXPECT_EQ(there.Message.RawMessage, here.Message.RawMessage);
        EXPECT_EQ(there.Message.Text, here.Message.Text);
        EXPECT_EQ(there.Message.TimeStamp, here.Message.TimeStamp);
        EXPECT_EQ(ToMessage(there), ToMessage(here));
        // Makes sure the comparison above was not between two empty passes.
        EXPECT_FALSE(here.Pass.Matches.empty());

        // Now the message goes through the engine, which gives the rule counts and recent senders
        // below something to show. It is decoded with pointer and length, so the NUL in the third
        // datagram doesn't cut it short.
        syslog::TIdSysLogMessage message;
        message.DecodeDatagram(m.datagram.data(), m.datagram.size(), m.peer, fixture.clock);
        runtime.Engine().ProcessMessage(message);
        runtime.Engine().EndBatch();
    }
    // Checks the test's own data: without WithNul the datagram would end at the NUL and the case
    // would prove little.
    EXPECT_NE(messages[2].datagram.find('\0'), std::string::npos);

    auto countsJson = [](const std::vector<RuleActivity>& counts) {
        Json out = Json::array();
        for (const RuleActivity& a : counts) {
            out.push_back(ToMessage(a));
        }
        return out;
    };
    const std::vector<RuleActivity> counts = filters.RuleCounts();
    ASSERT_EQ(counts.size(), 2u);
    // Only the first message contains "drop". It was simulated twice and processed once, so a
    // count of 1 also shows that simulating doesn't count as a match.
    EXPECT_EQ(counts[0].Matched, 1u);
    EXPECT_EQ(countsJson(counts), countsJson(localFilters.RuleCounts()));
    filters.ResetRuleCounts();
    // The reset went through the socket and is read locally. The rule must still be listed, with
    // its count back at zero.
    EXPECT_EQ(localFilters.RuleCounts().at(0).Matched, 0u);

    auto sendersJson = [](const std::vector<RecentSender>& senders) {
        Json out = Json::array();
        for (const RecentSender& s : senders) {
            out.push_back(ToMessage(s));
        }
        return out;
    };
    // Checked first, so that the next line can't pass by comparing two empty lists.
    EXPECT_FALSE(localFilters.RecentSenders(10).empty());
    EXPECT_EQ(sendersJson(filters.RecentSenders(10)), sendersJson(localFilters.RecentSenders(10)));
    EXPECT_EQ(filters.LastError(), "");

    RemoteMonitorActivity monitors{Through(client)};
    // No monitor is in the configuration, so the answer at index 3 has to come from the record
    // sent along with the call.
    core::TMonitorRecord noDirectory = MonitorOf("");
    const std::string problem = monitors.Problem(3, noDirectory);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(problem, runtime.MonitorStatistics().Problem(3, noDirectory));
    EXPECT_EQ(monitors.Activity().size(), runtime.MonitorStatistics().Activity().size());
    EXPECT_EQ(monitors.LastError(), "");
}

TEST_F(RemoteInterfacesTest, ALineIsCutAsTheLocalPreviewCutsIt) {
    RecordsConfiguration& local = runtime.Configuration();
    ASSERT_TRUE(local.Add(Format(7, "CSV")));
    ASSERT_TRUE(local.Add(Field(7, 0, ',')));
    ASSERT_TRUE(local.Add(Field(7, 1, ',')));
    ASSERT_TRUE(local.Add(Field(7, 2, ',')));
    RemoteLogLinePreview preview{Through(client)};
    // The lone byte E9 is no valid UTF-8, so the line can't travel as an ordinary JSON string. It
    // must still come back as the same single byte in the second part.
    const std::string line = "one,t\xe9o,three,four";
    const Result<std::vector<std::string>> there = preview.CutLine(7, line);
    const Result<std::vector<std::string>> here = runtime.LogLinePreviews().CutLine(7, line);
    // The local cut has to succeed first; otherwise two failures might be taken for agreement.
    ASSERT_TRUE(here) << here.Message();
    ASSERT_TRUE(there) << there.Message();
    EXPECT_EQ(*there, *here);
    EXPECT_EQ(there->at(1), "t\xe9o");
}

TEST_F(RemoteInterfacesTest, DatabaseCallsGiveTheLocalResultsAndErrorTexts) {
    RemoteDatabaseTools databases{Through(client)};
    DatabaseTools& local = runtime.Databases();
    EXPECT_EQ(databases.DataSources(), local.DataSources());
    EXPECT_EQ(databases.LastError(), "");

    // A data source that doesn't exist makes both sides fail, which lets the test compare error
    // texts without needing a database.
    const DatabaseLogin login{"CrvNoSuchSource", "corvane", "pa55word"};
    const Result<std::vector<std::string>> tables = databases.Tables(login);
    const Result<std::vector<std::string>> localTables = local.Tables(login);
    ASSERT_FALSE(localTables);
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.Message(), localTables.Message());
    EXPECT_EQ(databases.LastError(), localTables.Message());
    EXPECT_EQ(databases.Columns(login, "SystemLog").Message(),
              local.Columns(login, "SystemLog").Message());
    EXPECT_EQ(databases.TryConnection(login).Message(), local.TryConnection(login).Message());
    // The error text ends up on screen, so it must not repeat the password from the login.
    EXPECT_EQ(tables.Message().find("pa55word"), std::string::npos);

    std::vector<DatabaseTestReport> told;
    std::vector<DatabaseTestReport> toldHere;
    // The test reports its progress through the callback. The remote side must deliver the same
    // reports in the same order as the local one, and return the same final report.
    const DatabaseTestReport report =
        databases.RunTest(3, login, [&told](const DatabaseTestReport& r) { told.push_back(r); });
    const DatabaseTestReport reportHere = local.RunTest(
        3, login, [&toldHere](const DatabaseTestReport& r) { toldHere.push_back(r); });
    EXPECT_FALSE(toldHere.empty());
    EXPECT_EQ(told, toldHere);
    EXPECT_EQ(report, reportHere);
    EXPECT_EQ(report.Steps[0], TestStepState::Failed);
}

TEST_F(RemoteInterfacesTest, ALostConnectionIsAnErrorResultAndEmptyValues) {
    // This client never connects, so each request made through it fails. Calls that return a
    // Result give the error; the others can only return empty values and leave the reason in
    // LastError.
    ControlClient unconnected;
    RemoteRecordsConfiguration records{Through(unconnected)};
    RemoteFilterActivity filters{Through(unconnected)};
    RemoteMonitorActivity monitors{Through(unconnected)};
    RemoteDatabaseTools databases{Through(unconnected)};
    RemoteLogLinePreview preview{Through(unconnected)};
    int told = 0;
    records.Subscribe([&told](RecordListKind) { ++told; });

    const Result<int> added = records.Add(Format(7, "CSV"));
    EXPECT_FALSE(added);
    EXPECT_FALSE(added.Message().empty());
    EXPECT_EQ(records.LastError(), added.Message());
    EXPECT_FALSE(records.Filters());
    records.CheckForChanges();
    // Neither the failed Add nor a look that got no answer may be told as a change.
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(filters.RuleCounts().empty());
    EXPECT_FALSE(filters.LastError().empty());
    EXPECT_TRUE(filters.Simulate("<13>x", "10.0.0.1").Pass.Matches.empty());
    EXPECT_TRUE(monitors.Activity().empty());
    // An empty text is also what a caller gets here when nothing could be asked, so it has to read
    // LastError before taking the monitor for a good one.
    EXPECT_EQ(monitors.Problem(0, MonitorOf("")), "");
    EXPECT_FALSE(monitors.LastError().empty());
    EXPECT_TRUE(databases.DataSources().empty());
    EXPECT_FALSE(databases.LastError().empty());
    // The empty callback must be accepted. With no steps to show, the report carries the
    // connection error as its status.
    const DatabaseTestReport report = databases.RunTest(3, {"a", "b", "c"}, {});
    EXPECT_EQ(report.Status, databases.LastError());
    EXPECT_FALSE(preview.CutLine(7, "a,b"));

    // A program that went away mid-session.
    loop.Quit();
    loopThread.join();
    server->Stop();
    // The fixture's destructor joins this thread again, and joining one that is already joined
    // throws. A thread that does nothing gives it something to join.
    loopThread = std::thread([] {});
    const Result<std::vector<std::string>> cut =
        RemoteLogLinePreview{Through(client)}.CutLine(7, "a");
    EXPECT_FALSE(cut);
    EXPECT_FALSE(cut.Message().empty());
}

// Requests no remote class sends: each gets an error reply that says what is wrong, no handler
// throws (the server would answer "The request failed: ..."), nothing changes, and the server
// goes on answering.
TEST_F(RemoteInterfacesTest, HostileRequestsGetErrorRepliesAndChangeNothing) {
    // A valid record is the base, and the helper replaces one key at a time. Each case is then
    // wrong in one respect, and the refusal can't come from something else in the record.
    const Json filter = JsonOf(Rule("text", "pw"));
    auto with = [&filter](const char* key, Json value) {
        Json record = filter;
        record[key] = std::move(value);
        return record;
    };
    Json missingKey = filter;
    missingKey.erase("Match Type");
    const Json login = {{"dataSource", "CrvSQLite"}, {"user", ""}, {"password", "pw"}};
    auto loginWith = [&login](const char* key, Json value) {
        Json l = login;
        l[key] = std::move(value);
        return l;
    };
    // This is 1099511627776, too large for 32 bits, and its low 32 bits are all zero. A handler
    // that merely narrowed it would see index 0 and might act on a real record.
    const std::int64_t huge = std::int64_t{1} << 40;
    // 307200 bytes, used wherever a text should be refused for its length.
    const std::string longText(300 * 1024, 'x');

    struct Case {
        const char* op;
        Json fields;
    };
    // Beside missing keys and wrong types, some numbers are chosen because a careless conversion
    // would make them look valid: 0.5 would be cut to 0, and the largest unsigned 64-bit value
    // would turn into -1. The filter list is empty throughout, so even index 0 names no record.
    const std::vector<Case> cases = {
        {"records.list", Json::object()},
        {"records.list", {{"list", "nonsense"}}},
        {"records.list", {{"list", 3}}},
        {"records.get", {{"list", "filters"}, {"index", huge}}},
        {"records.get", {{"list", "filters"}, {"index", -1}}},
        {"records.get", {{"list", "filters"}, {"index", "0"}}},
        {"records.get", {{"list", "filters"}, {"index", 0.5}}},
        {"records.get", {{"list", "filters"}, {"index", 18446744073709551615ULL}}},
        {"records.add", {{"list", "filters"}}},
        {"records.add", {{"list", "filters"}, {"record", Json::array()}}},
        {"records.add", {{"list", "filters"}, {"record", with("Match What", "Bogus")}}},
        {"records.add", {{"list", "filters"}, {"record", with("Match What", 200)}}},
        {"records.add", {{"list", "filters"}, {"record", with("Match Text", longText)}}},
        {"records.add",
         {{"list", "filters"}, {"record", with("Match Text", std::string("a\0b", 3))}}},
        {"records.add", {{"list", "filters"}, {"record", with("Active", "yes")}}},
        {"records.add", {{"list", "filters"}, {"record", with("Index", 0)}}},
        {"records.add", {{"list", "filters"}, {"record", with("Unknown", 1)}}},
        {"records.add", {{"list", "filters"}, {"record", missingKey}}},
        {"records.add", {{"list", "logFields"}, {"record", filter}}},
        {"records.set", {{"list", "filters"}, {"index", huge}, {"record", filter}}},
        {"records.set", {{"list", "filters"}, {"index", 0}, {"record", filter}}},
        {"records.delete", {{"list", "filters"}, {"index", -7}}},
        {"records.delete", {{"list", "filters"}, {"index", 1e300}}},
        {"records.exchange", {{"list", "filters"}, {"first", 0}, {"second", huge}}},
        {"records.exchange", {{"list", "filters"}, {"first", 0}}},
        {"records.save", {{"list", nullptr}}},
        {"filters.simulate", {{"datagram", longText}, {"peer", "10.0.0.1"}}},
        {"filters.simulate", {{"datagram", Json::array({256})}, {"peer", "10.0.0.1"}}},
        {"filters.simulate", {{"datagram", Json::array({-1})}, {"peer", "10.0.0.1"}}},
        {"filters.simulate", {{"datagram", 5}, {"peer", "10.0.0.1"}}},
        {"filters.simulate", {{"datagram", "<13>x"}}},
        {"filters.senders", {{"limit", huge}}},
        {"filters.senders", {{"limit", -1}}},
        {"filters.senders", {{"limit", "10"}}},
        {"monitors.problem", {{"index", huge}, {"record", JsonOf(MonitorOf("/tmp/"))}}},
        {"monitors.problem", {{"index", 0}, {"record", filter}}},
        {"databases.tables", Json::object()},
        {"databases.tables", {{"login", "CrvSQLite"}}},
        {"databases.tables", {{"login", loginWith("password", 5)}}},
        {"databases.tables", {{"login", loginWith("dataSource", std::string("Crv\0x", 5))}}},
        {"databases.tables", {{"login", loginWith("user", longText)}}},
        {"databases.columns", {{"login", login}, {"table", longText}}},
        {"databases.columns", {{"login", login}, {"table", std::string("T\0x", 3)}}},
        {"databases.columns", {{"login", login}}},
        {"databases.try", {{"login", Json::array()}}},
        {"databases.test", {{"type", 5}, {"login", login}}},
        {"databases.test", {{"type", -1}, {"login", login}}},
        {"databases.test", {{"type", huge}, {"login", login}}},
        {"databases.test", {{"type", 3}}},
        {"preview.cut", {{"format", huge}, {"line", "a,b"}}},
        {"preview.cut", {{"format", 7}, {"line", nullptr}}},
        {"preview.cut", {{"format", 7}, {"line", longText}}},
    };
    for (const Case& c : cases) {
        // Only the first 200 characters go into the trace, which keeps the very long texts out of
        // the output. The replace handler stops dump from throwing on bytes that are no UTF-8.
        const std::string shown = c.fields.dump(-1, ' ', false, Json::error_handler_t::replace);
        SCOPED_TRACE(std::string(c.op) + " " + shown.substr(0, 200));
        const Result<Json> reply = client.Request(c.op, c.fields);
        // A request that is accepted ends the test at once, since the lines below need an error
        // message to read.
        ASSERT_FALSE(reply);
        EXPECT_FALSE(reply.Message().empty());
        EXPECT_FALSE(reply.Message().starts_with("The request failed")) << reply.Message();
        // The password in these requests is "pw". With its closing quote it would show up in any
        // reply that quoted the record or the login back as JSON.
        EXPECT_EQ(reply.Message().find("pw\""), std::string::npos) << reply.Message();
    }
    // Nothing was added anywhere, and the server still answers.
    EXPECT_EQ(ListOf<core::TFilterRecord>(runtime.Configuration()), Json::array());
    EXPECT_EQ(ListOf<core::TLogFieldRecord>(runtime.Configuration()), Json::array());
    EXPECT_TRUE(client.FetchStatus());
    const Result<Json> generation = client.Request("records.generation", Json::object());
    ASSERT_TRUE(generation) << generation.Message();
    // The generation is still at 0 after all the refused requests, so none of them counted as a
    // change, not even those that set, exchange or save.
    EXPECT_EQ((*generation)["generation"], 0);
}

}  // namespace
}  // namespace corvane::runtime
