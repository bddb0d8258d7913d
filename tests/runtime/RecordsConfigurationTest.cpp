// The record lists' configuration interface over real lists and real record files in a
// temporary directory.
#include "runtime/RecordsConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/RecordFiles.h"
#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

using namespace corvane;
using namespace corvane::core;
using corvane::runtime::IndexedRecord;
using corvane::runtime::LocalRecordsConfiguration;
using corvane::runtime::RecordListKind;
using corvane::runtime::RecordsConfigurationHooks;
using corvane::test::TempDir;

namespace {

// Starts from New(), so the bytes a test does not set have defined values and two rules built from
// the same arguments give the same digest.
TFilterRecord SaveRule(const std::string& matchText, const std::string& logFileDir) {
    TFilterRecord r = TFilterRecord::New();
    r.Active = true;
    r.MatchText.Set(matchText);
    r.PerformFunction = PerformSaveToLogFile;
    r.LogFileDir.Set(logFileDir);
    return r;
}

// A rule with connection details, for the tests that watch what happens to a rule's connection
// when it is changed or deleted.
TFilterRecord DatabaseRule(const std::string& matchText, const std::string& dataSource) {
    TFilterRecord r = TFilterRecord::New();
    r.Active = true;
    r.MatchText.Set(matchText);
    r.PerformFunction = PerformSendToDatabase;
    r.DBType = DBSQLite;
    r.DBODBCDSN.Set(dataSource);
    r.DBUser.Set("loguser");
    r.DBPass.Set("s3cret");
    r.LogFileDir.Set("/logs/");  // loading would make an empty directory "/"
    return r;
}

TMonitorRecord FileMonitor(const std::string& monitorDir) {
    TMonitorRecord r = TMonitorRecord::New();
    r.MonitorDir.Set(monitorDir);
    r.MatchFiles.Set("*.log");
    r.SendTo = SendToFile;
    r.LogFileDir.Set("/var/log/out/");
    r.DestFormat.Set("%1 %2");
    return r;
}

// The format number, not the index in the list, is what ties fields to their format: Field takes
// the same number as its first argument.
TLogFormatRecord Format(std::int32_t number, const std::string& name) {
    TLogFormatRecord r = TLogFormatRecord::New();
    r.FormatNumber = number;
    r.FormatName.Set(name);
    r.CommentChars.Set("#");
    return r;
}

TLogFieldRecord Field(std::int32_t format, std::int32_t order) {
    TLogFieldRecord r = TLogFieldRecord::New();
    r.FormatNumber = format;
    r.FieldOrder = order;
    r.FieldType = FieldFindCharacter;
    r.Character = ' ';
    return r;
}

// A record's bytes without its connection slot (which belongs to the running program), as a
// hash: short enough to read in a failure.
template <class R>
std::string Digest(R record) {
    // Compiles the reset only for record types that have a slot. The record is passed by value, so
    // the one in the list keeps its slot.
    if constexpr (requires { record.ConnSlot; }) {
        record.ConnSlot = 0;
    }
    const auto bytes = BytesOf(record);
    // Hash values are comparable within one run of the program only, so they must not be written
    // into a test as constants.
    return std::to_string(std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// The non-empty entries of a list in index order, each as "index:digest".
template <class List>
std::vector<std::string> Contents(const List& list) {
    // Empty entries are skipped but the index is kept in the text, so a record that moved to
    // another entry counts as a change. With entry 0 deleted, a list of three gives entries
    // starting with "1:" and "2:".
    std::vector<std::string> contents;
    for (int i = 0; i < list.Count(); ++i) {
        if (auto record = list.Get(i)) {
            contents.push_back(std::to_string(i) + ":" + Digest(*record));
        }
    }
    return contents;
}

// Everything a refused change must leave as it was.
std::vector<std::string> State(const SharedRecords& records) {
    std::vector<std::string> state;
    for (auto part : {Contents(records.Filters), Contents(records.Monitors),
                      Contents(records.LogFormats), Contents(records.LogFields)}) {
        state.insert(state.end(), part.begin(), part.end());
        // Marks the end of a list, so that a record cannot pass from the end of one list to the
        // start of the next unnoticed.
        state.push_back("|");
    }
    // The slot numbers are left out of the digests, so a slot taken or given back by a refused
    // change shows up here.
    state.push_back("slots " + std::to_string(records.Slots.AssignedCount()));
    return state;
}

// Records in order without their indexes: what a reload from the files gives back.
template <class R>
std::vector<std::string> Sequence(const std::vector<IndexedRecord<R>>& records) {
    // A deleted entry leaves a gap in the running list that the files do not bring back: records
    // at 0 and 2 compare equal to records at 0 and 1.
    std::vector<std::string> sequence;
    for (const auto& entry : records) {
        sequence.push_back(Digest(entry.Record));
    }
    return sequence;
}

// An empty connection, just enough to occupy a slot so that releasing the slot has something to
// close.
class TestConnection final : public SlotConnection {};

class RecordsConfigurationTest : public ::testing::Test {
  protected:
    TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    SharedRecords records;
    // Filled by the first hook with the slots whose connections the configuration asked to close.
    std::vector<int> closedSlots;
    // Raised by the second hook, which the configuration calls when a monitor was changed.
    std::atomic<int> wakes = 0;
    // Declared after what it uses: the lists, the directory, the diagnostics and the two members
    // its hooks write to.
    LocalRecordsConfiguration config{
        records, dir.Dir(), fixture.diagnostics,
        RecordsConfigurationHooks{[this](int slot) { closedSlots.push_back(slot); },
                                  [this] { ++wakes; }}};

    // Releases the records while the hooks' targets and the directory still exist, since members
    // are destroyed only after this body.
    ~RecordsConfigurationTest() override { records.ReleaseAll(); }

    // Reports a refusal with its message and gives back -1, so a later call with that index is
    // refused in turn instead of reading a value the result does not hold.
    int Added(const Result<int>& added) {
        EXPECT_TRUE(added) << added.Message();
        return added ? *added : -1;
    }
};

TEST_F(RecordsConfigurationTest, ChangesReachTheListsAndSavedFilesReloadEqual) {
    // Traced by index: alpha, beta and gamma take 0, 1 and 2. Entry 0 is then deleted, and the
    // exchange puts gamma at 1 and beta2 at 2. delta fills the gap at 0, which gives the order
    // checked below.
    const int a = Added(config.Add(SaveRule("alpha", "/logs/a/")));
    const int b = Added(config.Add(DatabaseRule("beta", "Corvane")));
    const int c = Added(config.Add(SaveRule("gamma", "/logs/c/")));
    ASSERT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(config.Set(b, DatabaseRule("beta2", "Other")));
    ASSERT_TRUE(config.Delete(RecordListKind::Filters, a));
    ASSERT_TRUE(config.Exchange(RecordListKind::Filters, b, c));
    // The deleted rule's entry is the first empty one: the next rule takes it.
    EXPECT_EQ(Added(config.Add(SaveRule("delta", "/logs/d/"))), 0);

    const int m = Added(config.Add(FileMonitor("/var/log/app/")));
    Added(config.Add(FileMonitor("/var/log/web/")));
    TMonitorRecord changed = FileMonitor("/var/log/app2/");
    changed.Active = true;
    ASSERT_TRUE(config.Set(m, changed));

    const int f0 = Added(config.Add(Format(0, "apache")));
    const int f1 = Added(config.Add(Format(1, "squid")));
    Added(config.Add(Field(0, 0)));
    // This field gets deleted from between two others, so the saved file has to cope with a gap in
    // the list.
    const int doomed = Added(config.Add(Field(0, 1)));
    Added(config.Add(Field(1, 0)));
    ASSERT_TRUE(config.Delete(RecordListKind::LogFields, doomed));
    ASSERT_TRUE(config.Set(f1, Format(1, "squid-access")));

    // The lists hold what was asked, at the indexes the interface reported.
    const auto filter = [](const Result<TFilterRecord>& r) { return r->MatchText.Get(); };
    EXPECT_EQ(filter(config.Filter(0)), "delta");
    EXPECT_EQ(filter(config.Filter(1)), "gamma");
    EXPECT_EQ(filter(config.Filter(2)), "beta2");
    EXPECT_EQ(records.Filters.Get(2)->DBODBCDSN.Get(), "Other");
    EXPECT_EQ(records.Monitors.Get(m)->MonitorDir.Get(), "/var/log/app2/");
    EXPECT_TRUE(records.Monitors.Get(m)->Active);
    EXPECT_EQ(records.LogFormats.Get(f1)->FormatName.Get(), "squid-access");
    // A deleted entry reads as empty; the fields after it keep their indexes.
    EXPECT_EQ(records.LogFields.Get(doomed), std::nullopt);
    EXPECT_EQ(config.LogFormats()->size(), 2u);
    // Three fields were added and one deleted. The interface returns the existing records only,
    // not the gap.
    EXPECT_EQ(config.LogFields()->size(), 2u);
    EXPECT_EQ(config.LogFormat(f0)->FormatName.Get(), "apache");

    // The fields are not saved by a call of their own. The comparison of LogFields below therefore
    // needs the save of the formats to write the fields too.
    for (RecordListKind list :
         {RecordListKind::Filters, RecordListKind::Monitors, RecordListKind::LogFormats}) {
        const Status saved = config.Save(list);
        ASSERT_TRUE(saved) << saved.Message();
    }
    // A second set of lists, so that what is compared really comes from the files and not from
    // memory.
    SharedRecords reloaded;
    LoadRecordFiles(dir.Dir(), reloaded, fixture.diagnostics);
    LocalRecordsConfiguration reread(reloaded, dir.Dir(), fixture.diagnostics);
    // Compared by order and content, because indexes and connection slots are given out anew on
    // loading.
    EXPECT_EQ(Sequence(*reread.Filters()), Sequence(*config.Filters()));
    EXPECT_EQ(Sequence(*reread.Monitors()), Sequence(*config.Monitors()));
    EXPECT_EQ(Sequence(*reread.LogFormats()), Sequence(*config.LogFormats()));
    EXPECT_EQ(Sequence(*reread.LogFields()), Sequence(*config.LogFields()));
    EXPECT_EQ(reread.Filters()->size(), 3u);
    // The fixture's destructor releases only its own lists, so this set is released here.
    reloaded.ReleaseAll();
}

TEST_F(RecordsConfigurationTest, EveryChangeIsToldOnceAfterItIsMade) {
    std::vector<RecordListKind> told;
    std::vector<std::size_t> filtersSeen;
    // The subscriber reads the configuration from inside the callback. It must be able to do so,
    // and it must find the list already changed.
    const auto id = config.Subscribe([&](RecordListKind list) {
        told.push_back(list);
        filtersSeen.push_back(config.Filters()->size());
    });
    const int kept = Added(config.Add(SaveRule("kept", "/logs/")));
    ASSERT_EQ(told, std::vector<RecordListKind>{RecordListKind::Filters});
    EXPECT_EQ(filtersSeen, std::vector<std::size_t>{1});  // the callback sees the new rule

    // Prepared before the table is run: one format with two fields, a monitor and a second rule.
    // Their notices are dropped by the clear at the start of each case.
    const int format = Added(config.Add(Format(4, "four")));
    Added(config.Add(Field(4, 0)));
    Added(config.Add(Field(4, 1)));
    const int monitor = Added(config.Add(FileMonitor("/var/log/m/")));
    const int other = Added(config.Add(SaveRule("other", "/logs/")));

    using L = RecordListKind;
    struct Case {
        const char* change;
        std::function<bool()> run;
        std::vector<L> expected;
    };
    // The cases build on one another and must stay in this order: the field is set before its
    // format is deleted, because that deletion takes the fields with it. Deleting the format gives
    // one notice for each of the two lists, the formats first, although two fields go. A save and
    // a refusal give none.
    const std::vector<Case> cases{
        {"add a rule", [&] { return Added(config.Add(SaveRule("x", "/x/"))) >= 0; }, {L::Filters}},
        {"set a rule", [&] { return config.Set(kept, SaveRule("y", "/y/")).IsOk(); }, {L::Filters}},
        {"exchange rules",
         [&] { return config.Exchange(L::Filters, kept, other).IsOk(); },
         {L::Filters}},
        {"delete a rule", [&] { return config.Delete(L::Filters, other).IsOk(); }, {L::Filters}},
        {"set a monitor",
         [&] { return config.Set(monitor, FileMonitor("/var/log/n/")).IsOk(); },
         {L::Monitors}},
        {"set a field", [&] { return config.Set(0, Field(4, 7)).IsOk(); }, {L::LogFields}},
        {"set a format",
         [&] { return config.Set(format, Format(4, "vier")).IsOk(); },
         {L::LogFormats}},
        {"delete a format with its fields",
         [&] { return config.Delete(L::LogFormats, format).IsOk(); },
         {L::LogFormats, L::LogFields}},
        {"delete a monitor",
         [&] { return config.Delete(L::Monitors, monitor).IsOk(); },
         {L::Monitors}},
        {"save", [&] { return config.Save(L::Filters).IsOk(); }, {}},
        {"a refused change", [&] { return !config.Delete(L::Filters, 99).IsOk(); }, {}},
    };
    for (const Case& c : cases) {
        told.clear();
        // A refused change counts as success when the refusal comes, so each case returns true if
        // it went as its name says.
        EXPECT_TRUE(c.run()) << c.change;
        EXPECT_EQ(told, c.expected) << c.change;
    }

    config.Unsubscribe(id);
    // Cleared so that an empty list can only mean that the subscriber was no longer called.
    told.clear();
    Added(config.Add(SaveRule("unheard", "/logs/")));
    EXPECT_TRUE(told.empty());
}

TEST_F(RecordsConfigurationTest, MonitorSetInPlaceReachesTheThreadThatHoldsIt) {
    const int index = Added(config.Add(FileMonitor("/var/log/before/")));
    // Adding the monitor may already have raised the count, so the check at the end works with the
    // difference.
    const int wakesBefore = wakes.load();
    // Keeps the record the way a running monitor does: through a shared pointer taken once and not
    // looked up again.
    const std::shared_ptr<TMonitorRecord> held = records.Monitors.Share(index);
    ASSERT_NE(held, nullptr);

    std::atomic<bool> sawChange = false;
    std::thread monitor([&] {
        // As a monitor thread reads its record: under the list's lock, through its own pointer.
        test::WaitFor([&] {
            // Read runs the function under the list's lock, so the thread sees either the old or
            // the new record and not a mixture while Set is writing.
            return records.Monitors.Read(held, [](const TMonitorRecord& r) {
                return r.MonitorDir.Get() == "/var/log/after/" && r.Active;
            });
        });
        // The outcome of the wait is not used. The record is read once more, so a wait that ended
        // without the change leaves sawChange false.
        sawChange = records.Monitors.Read(
            held, [](const TMonitorRecord& r) { return r.MonitorDir.Get() == "/var/log/after/"; });
    });
    TMonitorRecord after = FileMonitor("/var/log/after/");
    after.Active = true;
    const Status set = config.Set(index, after);
    // Must come before the first ASSERT: a failed one returns from the test, and destroying a
    // thread that was not joined ends the whole program.
    monitor.join();

    ASSERT_TRUE(set) << set.Message();
    EXPECT_TRUE(sawChange);
    // Set writes into the existing record. If it put a new one in its place, the thread would go
    // on reading the old one through its pointer.
    EXPECT_EQ(records.Monitors.Share(index), held);  // the same record, not a new one
    // Exactly one wake for one change.
    EXPECT_EQ(wakes.load(), wakesBefore + 1);
}

TEST_F(RecordsConfigurationTest, RuleConnectionIsClosedBeforeItsDetailsChange) {
    const int index = Added(config.Add(DatabaseRule("db", "Before")));
    const int slot = config.Filter(index)->ConnSlot;
    std::string detailsAtClose;
    // A second configuration over the same lists, with a hook that reads the rule at the moment of
    // closing. Its wake hook is left empty, so a configuration works without one.
    LocalRecordsConfiguration watched(records, dir.Dir(), fixture.diagnostics,
                                      {[&](int closed) {
                                           closedSlots.push_back(closed);
                                           detailsAtClose =
                                               records.Filters.Get(index)->DBODBCDSN.Get();
                                       },
                                       {}});
    // Whatever was recorded while the rule was being added is dropped, so what follows belongs to
    // the change.
    closedSlots.clear();
    ASSERT_TRUE(watched.Set(index, DatabaseRule("db", "After")));
    EXPECT_EQ(closedSlots, std::vector<int>{slot});
    // The old data source was still in the list when the hook ran, so the connection was closed
    // before the new details were written.
    EXPECT_EQ(detailsAtClose, "Before");
    EXPECT_TRUE(records.Slots.IsAssigned(slot));  // the slot stays the rule's
    // The record passed to Set was newly made and knows nothing of the slot, so Set has to carry
    // the rule's own slot over.
    EXPECT_EQ(records.Filters.Get(index)->ConnSlot, slot);
}

TEST_F(RecordsConfigurationTest, DeletingRecordsReleasesTheirConnectionSlots) {
    std::vector<int> hookClosed;
    // This hook belongs to the slots themselves, not to the configuration: it runs when a slot
    // that holds a connection is released.
    ASSERT_TRUE(
        records.Slots.SetCloseHook([&](int slot, SlotConnection&) { hookClosed.push_back(slot); }));
    const int filter = Added(config.Add(DatabaseRule("db", "Corvane")));
    const int monitor = Added(config.Add(FileMonitor("/var/log/m/")));
    const int filterSlot = config.Filter(filter)->ConnSlot;
    const int monitorSlot = config.Monitor(monitor)->ConnSlot;
    // Rules and monitors draw from one pool, so their slots must differ.
    ASSERT_NE(filterSlot, monitorSlot);
    // Only the rule's slot gets a connection, which is why the hook is expected for that slot
    // alone.
    ASSERT_TRUE(records.Slots.SetConnection(filterSlot, std::make_shared<TestConnection>()));

    ASSERT_TRUE(config.Delete(RecordListKind::Filters, filter));
    EXPECT_EQ(hookClosed, std::vector<int>{filterSlot});
    EXPECT_FALSE(records.Slots.IsAssigned(filterSlot));
    ASSERT_TRUE(config.Delete(RecordListKind::Monitors, monitor));
    EXPECT_FALSE(records.Slots.IsAssigned(monitorSlot));
    EXPECT_EQ(records.Slots.AssignedCount(), 0);
    // The hook refers to hookClosed, which ends with this test, while the slots live on until the
    // fixture is destroyed.
    records.Slots.SetCloseHook(nullptr);
}

TEST_F(RecordsConfigurationTest, SaveOnReadOnlyDirectoryNamesTheFileAndKeepsTheOldOne) {
    Added(config.Add(SaveRule("first", "/logs/")));
    Added(config.Add(FileMonitor("/var/log/m/")));
    Added(config.Add(Format(0, "plain")));
    Added(config.Add(Field(0, 0)));
    const std::vector<RecordListKind> lists{RecordListKind::Filters, RecordListKind::Monitors,
                                            RecordListKind::LogFormats, RecordListKind::LogFields};
    // The first save creates the files that must survive the failed ones.
    for (RecordListKind list : lists) {
        ASSERT_TRUE(config.Save(list));
    }
    // In the same order as the lists above, so that the messages in the report can be matched to
    // their files.
    const std::vector<std::string> names{kFiltersFileName, kMonitorsFileName, kLogFormatsFileName,
                                         kLogFieldsFileName};
    std::vector<std::string> before;
    for (const std::string& name : names) {
        before.push_back(test::ReadFile(dir.File(name)));
    }
    // Each list gets one more record, so a save that got through would change the file and be
    // noticed.
    Added(config.Add(SaveRule("second", "/logs/")));
    Added(config.Add(FileMonitor("/var/log/n/")));
    Added(config.Add(Format(1, "other")));
    Added(config.Add(Field(1, 0)));

    // The mount is made in a child with its own mount namespace, so the directory stays writable
    // for the parent. A read-only mount also binds the root user, whom file permission bits would
    // not stop. The child hands its findings back as text, and the parent checks them.
    const auto child = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::BindMountReadOnly(dir.Path())) {
            report = "bind mount failed";
            // Told apart from success by the status, so a failed mount is not taken for a wrong
            // message.
            return 2;
        }
        for (RecordListKind list : lists) {
            const Status saved = config.Save(list);
            report += (saved ? std::string("saved") : saved.Message()) + "\n";
        }
        return 0;
    });
    // Without a child the test could not be set up here, which is a skip and not a failure.
    if (!child) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(child->status, 0) << child->report;
    const std::string formats = dir.Dir() + kLogFormatsFileName;
    // The formats file is named twice: saving the fields goes through the formats file as well,
    // and the save ends at the first file that cannot be written.
    EXPECT_EQ(child->report, "Unable to write to " + dir.Dir() + kFiltersFileName +
                                 ": Read-only file system\n" + "Unable to write to " + dir.Dir() +
                                 kMonitorsFileName + ": Read-only file system\n" +
                                 "Unable to write to " + formats + ": Read-only file system\n" +
                                 "Unable to write to " + formats + ": Read-only file system\n");
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(test::ReadFile(dir.File(names[i])), before[i]) << names[i];
    }
}

TEST_F(RecordsConfigurationTest, BadInputIsRefusedWithAMessageAndChangesNothing) {
    Added(config.Add(SaveRule("zero", "/logs/")));
    Added(config.Add(SaveRule("one", "/logs/")));
    Added(config.Add(SaveRule("two", "/logs/")));
    // Leaves an empty entry at 0 while the list still runs from 0 to 2. The cases below need both
    // an index outside the list and one inside it whose record is gone.
    ASSERT_TRUE(config.Delete(RecordListKind::Filters, 0));
    Added(config.Add(FileMonitor("/var/log/m/")));
    Added(config.Add(Format(0, "plain")));

    TFilterRecord nulInDirectory = SaveRule("x", "/logs/");
    // The length is given because the NUL byte would end a plain literal: 5 bytes, the NUL and 5
    // more make 11.
    nulInDirectory.LogFileDir.Set(std::string("/logs\0/etc/", 11));
    TFilterRecord oversized = SaveRule("x", "/logs/");
    // Raw[0] is the text's length byte. Writing it directly produces a length of 255, beyond the
    // 250 the field can hold, as a damaged or foreign record might carry.
    oversized.MatchText.Raw[0] = 255;
    TMonitorRecord nulInMonitorDir = FileMonitor("/var/log/");
    nulInMonitorDir.MonitorDir.Set(std::string("/var\0log/", 9));
    TLogFormatRecord longName = Format(2, "name");
    // One more than the 30 bytes the name has room for, so the limit itself is tested.
    longName.FormatName.Raw[0] = 31;

    // Counts notices from here on; the additions and the deletion above are not included.
    int told = 0;
    config.Subscribe([&](RecordListKind) { ++told; });
    using L = RecordListKind;
    struct Case {
        const char* input;
        std::function<std::string()> run;  // the refusal's message, empty when accepted
        std::string expected;
    };
    // Generic because the calls return different types: a result with a record or an index, or a
    // plain status. An accepted input gives an empty string, which equals none of the expected
    // texts.
    const auto message = [](const auto& result) {
        return result.IsOk() ? std::string() : result.Message();
    };
    // An empty list has its own wording, since there is no range of indexes to name. In the
    // exchange cases either of the two indexes can be the bad one, and the message names that one.
    const std::vector<Case> cases{
        {"read past the end", [&] { return message(config.Filter(3)); },
         "Index 3 is outside the filter rule list, whose indexes run from 0 to 2."},
        {"negative index", [&] { return message(config.Monitor(-1)); },
         "Index -1 is outside the monitor list, whose indexes run from 0 to 0."},
        {"read a deleted rule", [&] { return message(config.Filter(0)); },
         "There is no filter rule at index 0: it was deleted."},
        {"set past the end", [&] { return message(config.Set(7, SaveRule("x", "/x/"))); },
         "Index 7 is outside the filter rule list, whose indexes run from 0 to 2."},
        {"set a deleted rule", [&] { return message(config.Set(0, SaveRule("x", "/x/"))); },
         "There is no filter rule at index 0: it was deleted."},
        {"set a missing field", [&] { return message(config.Set(0, Field(0, 0))); },
         "Index 0 is outside the log field list, which is empty."},
        {"delete past the end", [&] { return message(config.Delete(L::LogFormats, 1)); },
         "Index 1 is outside the log format list, whose indexes run from 0 to 0."},
        {"delete a deleted rule", [&] { return message(config.Delete(L::Filters, 0)); },
         "There is no filter rule at index 0: it was deleted."},
        {"exchange with past the end", [&] { return message(config.Exchange(L::Filters, 2, 3)); },
         "Index 3 is outside the filter rule list, whose indexes run from 0 to 2."},
        {"exchange with a deleted rule", [&] { return message(config.Exchange(L::Filters, 0, 1)); },
         "There is no filter rule at index 0: it was deleted."},
        {"NUL in a directory", [&] { return message(config.Add(nulInDirectory)); },
         "The filter rule's LogFileDir holds a NUL byte."},
        {"NUL in a directory, set", [&] { return message(config.Set(1, nulInDirectory)); },
         "The filter rule's LogFileDir holds a NUL byte."},
        {"oversized match text", [&] { return message(config.Set(2, oversized)); },
         "The filter rule's MatchText is longer than 250 bytes."},
        {"NUL in a monitor directory", [&] { return message(config.Set(0, nulInMonitorDir)); },
         "The monitor's MonitorDir holds a NUL byte."},
        {"oversized format name", [&] { return message(config.Add(longName)); },
         "The log format's FormatName is longer than 30 bytes."},
    };
    // Taken once before the loop and not renewed, so each case is measured against the same state
    // and a change would show at the first case that made it.
    const std::vector<std::string> state = State(records);
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.input;
        EXPECT_EQ(State(records), state) << c.input;
    }
    EXPECT_EQ(told, 0);
    // The refused sets on rules 1 and 2 concern existing rules, so the input has to be checked
    // before the connection is closed.
    EXPECT_EQ(closedSlots, std::vector<int>{});  // a refused set closes no connection
}

TEST_F(RecordsConfigurationTest, AddBeyondTheConnectionSlotsIsRefused) {
    // One slot is left over on purpose: 255 rules take 255 of the 256 slots.
    for (int i = 0; i < ConnectionSlots::kMaxSlots - 1; ++i) {
        Added(config.Add(SaveRule(test::Numbered("rule", i), "/logs/")));
    }
    // The monitor takes the last slot, which shows that the limit is shared by both kinds of
    // record and not kept per list.
    Added(config.Add(FileMonitor("/var/log/m/")));
    const std::vector<std::string> state = State(records);
    const Result<int> refused = config.Add(SaveRule("one too many", "/logs/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Message(),
              "No filter rule can be added: all 256 connection slots, one for each filter rule "
              "and monitor, are in use, or memory ran out.");
    // The refusal leaves no half-made entry behind: the filter list and the number of assigned
    // slots are as before.
    EXPECT_EQ(State(records), state);
}

}  // namespace
