/*
 * Writes the four record files into a temporary directory, loads them into the shared lists and
 * checks the resulting records, status texts and error log. The helpers at the top assemble valid
 * records byte by byte, and a test then overwrites single bytes at their offsets to make a damaged
 * or unusual one. Some tests also save the lists and compare the written bytes or a second load.
 * Filters and monitors draw connection slots from one table, and LoadRecordFiles takes the filters
 * first, so the expected slot numbers depend on that order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordFiles.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

using namespace corvane;
using namespace corvane::core;
using corvane::test::TempDir;

namespace {

// Record bytes built by hand from the offset tables, independent of the record structs.
class Bytes {
  public:
    // Starts with every byte zero. Gaps between fields and the unused tail behind a short text
    // therefore stay zero, and the byte-for-byte comparison after a save counts on exactly that.
    explicit Bytes(std::size_t size) : m_bytes(size, '\0') {}
    Bytes& U8(std::size_t offset, std::uint8_t value) {
        m_bytes[offset] = static_cast<char>(value);
        return *this;
    }
    // Writes the least significant byte first whatever the host's own byte order is: 300 becomes
    // 2C 01 00 00. The shifts work on the unsigned bit pattern, so a negative number needs no
    // special case and -1 becomes four FF bytes.
    Bytes& I32(std::size_t offset, std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            m_bytes[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
        }
        return *this;
    }
    // Writes one length byte followed by the text, without a terminator. The text has to fit its
    // field: a longer one would overwrite the fields behind it, or lengthen the record if it ran
    // past the end. Replacing as many bytes as are inserted keeps the record's size, and bytes
    // behind the text are left as they were.
    Bytes& Str(std::size_t offset, const std::string& text) {
        m_bytes[offset] = static_cast<char>(text.size());
        m_bytes.replace(offset + 1, text.size(), text);
        return *this;
    }
    // The implicit conversion lets the builders below return a whole chain of calls. The chain
    // yields a reference to a temporary, and the copy is taken before that temporary dies.
    operator std::string() const { return m_bytes; }

  private:
    std::string m_bytes;
};

// The four-byte header in front of the records. Version 2 is the accepted one for FILTERS.DAT and
// version 1 for the other three files.
std::string Version(std::int32_t version) {
    return Bytes(4).I32(0, version);
}

// One valid FILTERS.DAT record of 635 bytes. Each string occupies its length byte plus its full
// capacity, which gives the next offset: MatchText at 9 with 250 bytes ends before 260, and
// LogWindowName at 260 with 30 bytes ends before 291. Tests that patch a byte use these same
// offsets, so a change here has to be carried over to them.
std::string Filter(const std::string& matchText, const std::string& logFileDir = "/logs/",
                   std::uint8_t connSlot = 0) {
    return Bytes(635)
        .U8(0, 1)  // MatchWhat: peer
        .U8(1, 1)  // Active
        .U8(2, 3)  // MatchType: ends with
        .U8(3, 1)  // CaseSensitive
        .U8(4, 3)  // PerformFunction: save to log file
        .U8(5, 0)  // StopIfFound
        .U8(6, 1)  // SplitLog: month
        .U8(7, 2)  // DBType: MY SQL
        .U8(8, connSlot)
        .Str(9, matchText)
        .Str(260, "Firewall")
        .Str(291, logFileDir)
        .Str(542, "syslogdsn")
        .Str(573, "loguser")
        .Str(604, "s3cret-pass");
}

// One valid MONITOR.DAT record of 1212 bytes. The first test shows how the bare numbers decode: 1
// at 303 is SendToFile, 12 at 304 the format number, 3 at 308 DBSQLite and 1 at 653 SplitMonth,
// while 957 is RecycleProcessed and 958 CreateEmptyFile. The text at 402 is LogFileDir, which
// later tests patch.
std::string Monitor(const std::string& monitorDir, std::uint8_t connSlot = 0) {
    return Bytes(1212)
        .U8(0, 1)
        .Str(1, monitorDir)
        .Str(252, "*.log")
        .U8(303, 1)
        .I32(304, 12)
        .U8(308, 3)
        .Str(309, "mondsn")
        .Str(340, "monuser")
        .Str(371, "mon-pass")
        .Str(402, "/out/")
        .U8(653, 1)
        .U8(654, connSlot)
        .Str(655, "Events")
        .Str(706, "1=Time,2=Text")
        .U8(957, 0)
        .U8(958, 1)
        .Str(959, "%Field1% %Field2%");
}

// One FORMATS.DAT record of 320 bytes: the number, then the name at 4, the description at 35 and
// the comment characters at 286.
std::string Format(std::int32_t number, const std::string& name) {
    return Bytes(320).I32(0, number).Str(4, name).Str(35, "web server log").Str(286, "# ;");
}

// One FIELDS.DAT record of 20 bytes. Bytes 9 to 11, in front of the four-byte size at 12, and the
// last two bytes belong to no field and stay zero.
std::string Field(std::int32_t format, std::int32_t order) {
    return Bytes(20).I32(0, format).I32(4, order).U8(8, 1).I32(12, 17).U8(16, ',').U8(17, '"');
}

// A data directory, the diagnostics with a status line, and the shared lists.
class RecordFilesTest : public ::testing::Test {
  protected:
    void Write(const std::string& name, const std::string& content) {
        test::WriteFile(data.File(name), content);
    }
    // Status texts shown so far (runs the main loop's queued tasks).
    std::vector<std::string> Statuses() { return fixture.Statuses(); }

    // The order of these members matters. The directory must exist before the fixture is built on
    // its path, and the references after it bind to parts of the fixture. Destruction runs the
    // other way round, so the directory outlives the diagnostics that write into it.
    TempDir data;
    test::DiagnosticsFixture fixture{data.Dir()};
    platform::ManualClock& clock = fixture.clock;
    platform::RecordingEventLog& eventLog = fixture.eventLog;
    Diagnostics& diagnostics = fixture.diagnostics;
    SharedRecords records;
};

// A compact view of every list, for comparing a whole load at once.
struct Loaded {
    std::vector<std::string> filters{};   // MatchText|LogFileDir|slot
    std::vector<std::string> monitors{};  // MonitorDir|LogFileDir|slot
    std::vector<std::string> formats{};   // number:name
    std::vector<std::string> fields{};    // format/order
    // Compares all four lists, element by element and in order. A case that names only one list
    // therefore also demands that the other three are empty.
    bool operator==(const Loaded&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it when an EXPECT_EQ on
// Loaded fails. Without it the message would show raw bytes instead of the texts.
void PrintTo(const Loaded& l, std::ostream* os) {
    const auto print = [os](const char* name, const std::vector<std::string>& v) {
        *os << name << "{";
        for (const auto& s : v) {
            *os << "\"" << s << "\" ";
        }
        *os << "} ";
    };
    print("filters", l.filters);
    print("monitors", l.monitors);
    print("formats", l.formats);
    print("fields", l.fields);
}

// Turns each record into one string while its list is locked, so no record pointer leaves the
// lock. An empty index becomes "<empty>" rather than being skipped, which keeps the positions
// comparable. Format(12, "IIS") gives "12:IIS", and Filter("a") at slot 0 gives "a|/logs/|0".
Loaded Summarise(SharedRecords& records) {
    Loaded loaded;
    records.Filters.WithLock([&](auto& guard) {
        for (int i = 0; i < guard.Count(); ++i) {
            const TFilterRecord* r = guard.At(i);
            loaded.filters.push_back(r == nullptr ? "<empty>"
                                                  : r->MatchText.Get() + "|" + r->LogFileDir.Get() +
                                                        "|" + std::to_string(r->ConnSlot));
        }
    });
    records.Monitors.WithLock([&](auto& guard) {
        for (int i = 0; i < guard.Count(); ++i) {
            const TMonitorRecord* r = guard.At(i);
            loaded.monitors.push_back(r == nullptr
                                          ? "<empty>"
                                          : r->MonitorDir.Get() + "|" + r->LogFileDir.Get() + "|" +
                                                std::to_string(r->ConnSlot));
        }
    });
    records.LogFormats.WithLock([&](auto& guard) {
        for (int i = 0; i < guard.Count(); ++i) {
            const TLogFormatRecord* r = guard.At(i);
            loaded.formats.push_back(r == nullptr ? "<empty>"
                                                  : std::to_string(r->FormatNumber.Get()) + ":" +
                                                        r->FormatName.Get());
        }
    });
    records.LogFields.WithLock([&](auto& guard) {
        for (int i = 0; i < guard.Count(); ++i) {
            const TLogFieldRecord* r = guard.At(i);
            loaded.fields.push_back(r == nullptr ? "<empty>"
                                                 : std::to_string(r->FormatNumber.Get()) + "/" +
                                                       std::to_string(r->FieldOrder.Get()));
        }
    });
    return loaded;
}

}  // namespace

TEST_F(RecordFilesTest, HandBuiltFilesLoadToTheirFieldValuesAndSaveBackByteForByte) {
    // The slot bytes are chosen to match the load: the two rules get 0 and 1, and the monitor
    // continues the shared numbering with 2. Any other values would come back changed and fail the
    // byte comparison at the end. The second text holds two-byte UTF-8 characters, so its length
    // byte counts bytes and not letters.
    const std::string filters = Version(2) + Filter("error", "/var/log/a/", 0) +
                                Filter("\xC3\xA9v\xC3\xA9nement", "/b/", 1);
    const std::string monitors = Version(1) + Monitor("/in/", 2);
    const std::string formats = Version(1) + Format(12, "IIS") + Format(13, "Apache");
    const std::string fields = Version(1) + Field(12, 0) + Field(13, 0) + Field(12, 1);
    Write("FILTERS.DAT", filters);
    Write("MONITOR.DAT", monitors);
    Write("FORMATS.DAT", formats);
    Write("FIELDS.DAT", fields);

    LoadRecordFiles(data.Dir(), records, diagnostics);

    // The copy is taken from the list once, so the checks below all look at the same state of the
    // record.
    const TFilterRecord rule = *records.Filters.Get(0);
    EXPECT_EQ(rule.MatchWhat, MatchPeerHost);
    EXPECT_TRUE(rule.Active);
    EXPECT_EQ(rule.MatchType, MatchEndsWith);
    EXPECT_TRUE(rule.CaseSensitive);
    EXPECT_EQ(rule.PerformFunction, PerformSaveToLogFile);
    EXPECT_FALSE(rule.StopIfFound);
    EXPECT_EQ(rule.SplitLog, SplitMonth);
    EXPECT_EQ(rule.DBType, DBMySQL);
    EXPECT_EQ(rule.MatchText.Get(), "error");
    EXPECT_EQ(rule.LogWindowName.Get(), "Firewall");
    EXPECT_EQ(rule.LogFileDir.Get(), "/var/log/a/");
    EXPECT_EQ(rule.DBODBCDSN.Get(), "syslogdsn");
    EXPECT_EQ(rule.DBUser.Get(), "loguser");
    EXPECT_EQ(rule.DBPass.Get(), "s3cret-pass");
    EXPECT_EQ(records.Filters.Get(1)->MatchText.Get(), "\xC3\xA9v\xC3\xA9nement");

    const TMonitorRecord monitor = *records.Monitors.Get(0);
    EXPECT_TRUE(monitor.Active);
    EXPECT_EQ(monitor.MonitorDir.Get(), "/in/");
    EXPECT_EQ(monitor.MatchFiles.Get(), "*.log");
    EXPECT_EQ(monitor.SendTo, SendToFile);
    EXPECT_EQ(monitor.FormatNumber.Get(), 12);
    EXPECT_EQ(monitor.DBType, DBSQLite);
    EXPECT_EQ(monitor.DBODBCDSN.Get(), "mondsn");
    EXPECT_EQ(monitor.DBUser.Get(), "monuser");
    EXPECT_EQ(monitor.DBPass.Get(), "mon-pass");
    EXPECT_EQ(monitor.LogFileDir.Get(), "/out/");
    EXPECT_EQ(monitor.SplitLog, SplitMonth);
    EXPECT_EQ(monitor.ConnSlot, 2);
    EXPECT_EQ(monitor.DBTable.Get(), "Events");
    EXPECT_EQ(monitor.FieldMap.Get(), "1=Time,2=Text");
    EXPECT_FALSE(monitor.RecycleProcessed);
    EXPECT_TRUE(monitor.CreateEmptyFile);
    EXPECT_EQ(monitor.DestFormat.Get(), "%Field1% %Field2%");

    const TLogFormatRecord format = *records.LogFormats.Get(1);
    EXPECT_EQ(format.FormatNumber.Get(), 13);
    EXPECT_EQ(format.FormatName.Get(), "Apache");
    EXPECT_EQ(format.Description.Get(), "web server log");
    EXPECT_EQ(format.CommentChars.Get(), "# ;");

    // The third record in the file. Fields keep the order of the file and are not grouped by
    // format: the one at index 1 belongs to format 13, between the two of format 12.
    const TLogFieldRecord field = *records.LogFields.Get(2);
    EXPECT_EQ(field.FormatNumber.Get(), 12);
    EXPECT_EQ(field.FieldOrder.Get(), 1);
    EXPECT_EQ(field.FieldType, FieldFindCharacter);
    EXPECT_EQ(field.FieldSize.Get(), 17);
    EXPECT_EQ(field.Character, ',');
    EXPECT_EQ(field.GroupChar, '"');

    // The fixtures' ConnSlot bytes equal the slots the loads assign, so the files come back
    // unchanged.
    TempDir out;
    ASSERT_TRUE(SaveFilters(out.Dir(), records.Filters, diagnostics));
    ASSERT_TRUE(SaveMonitors(out.Dir(), records.Monitors, diagnostics));
    ASSERT_TRUE(SaveLogFormats(out.Dir(), records.LogFormats, records.LogFields, diagnostics));
    EXPECT_EQ(test::ReadFile(out.File("FILTERS.DAT")), filters);
    EXPECT_EQ(test::ReadFile(out.File("MONITOR.DAT")), monitors);
    EXPECT_EQ(test::ReadFile(out.File("FORMATS.DAT")), formats);
    EXPECT_EQ(test::ReadFile(out.File("FIELDS.DAT")), fields);
    // The exact listing also proves that saving leaves no helper file behind in the directory.
    EXPECT_EQ(test::ListDir(out.Path()), (std::vector<std::string>{"FIELDS.DAT", "FILTERS.DAT",
                                                                   "FORMATS.DAT", "MONITOR.DAT"}));
    EXPECT_TRUE(Statuses().empty());
}

// Each case gives the files to write, the lists expected afterwards and the status texts in order.
// A file that is absent is silent, whereas an empty one is refused, since it has no version to
// read. Every refused file adds its own status, so two bad files give the same text twice.
TEST(RecordFilesLoad, CasesOfTheLoadRules) {
    const std::string bad = "Invalid file version, please run the conversion program.";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        Loaded expected;
        std::vector<std::string> statuses;
    };
    // Slots are handed out only to records that are kept. With the texts "a", blank, blank, "c",
    // the last rule takes index 1 and slot 1, not 3. In the ConnSlot case the file claims 200 and
    // 7 for the rules and 0 for the monitor, and the load assigns 0, 1 and 2 instead. A directory
    // of 250 bytes fills its field completely, which leaves no room for a separator.
    const std::vector<Case> cases = {
        {"filters of version 1 are refused",
         {{"FILTERS.DAT", Version(1) + Filter("a")}},
         {},
         {bad}},
        {"monitors of version 1 are accepted",
         {{"MONITOR.DAT", Version(1) + Monitor("/in/")}},
         {.monitors = {"/in/|/out/|0"}},
         {}},
        {"formats and fields of version 2 are refused",
         {{"FORMATS.DAT", Version(2) + Format(1, "x")}, {"FIELDS.DAT", Version(2) + Field(1, 0)}},
         {},
         {bad, bad}},
        {"monitors of version 2 are refused",
         {{"MONITOR.DAT", Version(2) + Monitor("/in/")}},
         {},
         {bad}},
        {"a file of 3 bytes is refused", {{"FILTERS.DAT", "\x02\x00\x00"}}, {}, {bad}},
        {"an empty file is refused", {{"FIELDS.DAT", ""}}, {}, {bad}},
        {"a trailing partial record is ignored",
         {{"FILTERS.DAT", Version(2) + Filter("a") + Filter("b") + std::string(100, 'x')}},
         {.filters = {"a|/logs/|0", "b|/logs/|1"}},
         {}},
        {"a blank MatchText is dropped and the next rule takes its index",
         {{"FILTERS.DAT",
           Version(2) + Filter("a") + Filter("   ") + Filter("\t\r\n") + Filter("c")}},
         {.filters = {"a|/logs/|0", "c|/logs/|1"}},
         {}},
        {"a separator is appended to LogFileDir, old separators become /",
         {{"FILTERS.DAT", Version(2) + Filter("a", "C:\\logs")}},
         {.filters = {"a|C:/logs/|0"}},
         {}},
        {"a full LogFileDir gets no separator",
         {{"FILTERS.DAT", Version(2) + Filter("a", std::string(250, 'd'))}},
         {.filters = {"a|" + std::string(250, 'd') + "|0"}},
         {}},
        {"a separator is appended to MonitorDir; an empty MonitorDir is dropped",
         {{"MONITOR.DAT",
           Version(1) + Monitor("D:\\in") + Monitor("") + Monitor("  ") + Monitor("/x/")}},
         {.monitors = {"D:/in/|/out/|0", "/x/|/out/|1"}},
         {}},
        {"a format without a name is dropped",
         {{"FORMATS.DAT", Version(1) + Format(1, " ") + Format(2, "b")}},
         {.formats = {"2:b"}},
         {}},
        {"a field with FormatNumber -1 is dropped, one of a missing format is kept",
         {{"FORMATS.DAT", Version(1) + Format(1, "a")},
          {"FIELDS.DAT", Version(1) + Field(-1, 0) + Field(1, 0) + Field(99, 0)}},
         {.formats = {"1:a"}, .fields = {"1/0", "99/0"}},
         {}},
        {"the ConnSlot in the file is ignored",
         {{"FILTERS.DAT", Version(2) + Filter("a", "/l/", 200) + Filter("b", "/l/", 7)},
          {"MONITOR.DAT", Version(1) + Monitor("/m/", 0)}},
         {.filters = {"a|/l/|0", "b|/l/|1"}, .monitors = {"/m/|/out/|2"}},
         {}},
        {"FORMATS.DAT missing with FIELDS.DAT present loads the fields",
         {{"FIELDS.DAT", Version(1) + Field(3, 0) + Field(3, 1)}},
         {.fields = {"3/0", "3/1"}},
         {}},
        {"missing files load nothing and say nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Puts the case's name into every failure message, because all cases share the same two
        // checks.
        SCOPED_TRACE(c.name);
        TempDir data;
        test::DiagnosticsFixture fixture(data.Dir());
        for (const auto& [name, content] : c.files) {
            test::WriteFile(data.File(name), content);
        }
        // New lists for every case, so indexes and slots start at 0 again and nothing carries over
        // from the case before.
        SharedRecords records;
        LoadRecordFiles(data.Dir(), records, fixture.diagnostics);
        EXPECT_EQ(Summarise(records), c.expected);
        EXPECT_EQ(fixture.Statuses(), c.statuses);
    }
}

// A length byte can claim up to 255 while these fields hold 250 bytes. Taken literally, 255 would
// pull the neighbouring field's length byte and first letters into the value.
TEST_F(RecordFilesTest, ALengthByteLargerThanItsFieldIsClampedToTheField) {
    std::string rule = Filter("x", std::string(250, 'd'));
    rule[9] = static_cast<char>(255);    // MatchText claims 255 bytes of 250
    rule[291] = static_cast<char>(255);  // LogFileDir likewise
    std::string monitor = Monitor("/in/");
    // Offset 1 is MonitorDir's length byte. Clamping brings 254 down to 250, and the five real
    // characters are followed by zeros.
    monitor[1] = static_cast<char>(254);
    Write("FILTERS.DAT", Version(2) + rule);
    Write("MONITOR.DAT", Version(1) + monitor);

    LoadRecordFiles(data.Dir(), records, diagnostics);
    const TFilterRecord loaded = *records.Filters.Get(0);
    // MatchText keeps its NUL bytes, unlike the directories: the single "x" is followed by 249 of
    // them, and the length remains 250.
    EXPECT_EQ(loaded.MatchText.Length(), 250u);
    EXPECT_EQ(loaded.MatchText.Get().substr(0, 1), "x");
    // All 250 bytes are real text here, so there is nothing to cut and no room for a separator
    // either.
    EXPECT_EQ(loaded.LogFileDir.Get(), std::string(250, 'd'));
    EXPECT_EQ(loaded.LogWindowName.Get(), "Firewall");  // the next field is read as it is
    // Clamped to 250 bytes, of which the NUL bytes after "/in/" are then cut off.
    EXPECT_EQ(records.Monitors.Get(0)->MonitorDir.Get(), "/in/");
}

// A length byte that claims more than the text, or a NUL inside it, would make "logs\0\0..." of
// a path: the system opens "logs". Such values are cut at their first NUL, and the error log
// names the fields, never their values.
TEST_F(RecordFilesTest, AValueWithANulIsCutThereAndTheFieldNamed) {
    std::string rule = Filter("x", "logs");
    rule[291] = 10;  // LogFileDir "logs" and six NUL bytes
    rule[604] = 14;  // DBPass "s3cret-pass" and three NUL bytes
    std::string monitor = Monitor("/in/");
    monitor[402] = 8;  // LogFileDir "/out/" and three NUL bytes
    Write("FILTERS.DAT", Version(2) + rule);
    Write("MONITOR.DAT", Version(1) + monitor);

    LoadRecordFiles(data.Dir(), records, diagnostics);
    const TFilterRecord loaded = *records.Filters.Get(0);
    // The cut has to come before the separator is appended. In the other order the "/" would land
    // behind the six NUL bytes and be cut off with them, leaving "logs".
    EXPECT_EQ(loaded.LogFileDir.Get(), "logs/");
    EXPECT_EQ(loaded.DBPass.Get(), "s3cret-pass");
    EXPECT_EQ(records.Monitors.Get(0)->LogFileDir.Get(), "/out/");
    // The file name can be fixed because the fixture runs on a manual clock and not on the
    // system's.
    const std::string errorLog = test::ReadFile(data.File("ERR20240131.LOG"));
    // One line covers the whole record and lists the affected fields in the order of the layout.
    // Records are counted from 1 here, while the lists count from 0.
    EXPECT_NE(errorLog.find("FILTERS.DAT: record 1: a NUL byte cut short LogFileDir DBPass\r\n"),
              std::string::npos)
        << errorLog;
    EXPECT_NE(errorLog.find("MONITOR.DAT: record 1: a NUL byte cut short LogFileDir\r\n"),
              std::string::npos)
        << errorLog;
    // The field name DBPass may appear in the log, but no part of its value.
    EXPECT_EQ(errorLog.find("s3cret"), std::string::npos);
}

// An empty directory must not become "/": a rule saving to a log file would write into the root
// directory. Such a rule loads inactive and named; other rules keep their action.
TEST_F(RecordFilesTest, AnEmptyLogFileDirStaysEmptyAndASavingRuleLoadsInactive) {
    // Three rules without a directory, of which only the first one is both active and saving to a
    // log file. The other two each fail one of these conditions, so they show that both are needed
    // before a rule is changed and reported.
    std::string deleting = Filter("drop me", "");
    deleting[4] = 0;  // PerformFunction: delete line
    std::string inactive = Filter("idle", "");
    // Offset 1 is Active. This rule still saves to a log file, but it is already off, so the load
    // has nothing to report about it.
    inactive[1] = 0;
    Write("FILTERS.DAT", Version(2) + Filter("saver", "") + deleting + inactive);

    LoadRecordFiles(data.Dir(), records, diagnostics);
    ASSERT_EQ(records.Filters.Count(), 3);
    const TFilterRecord saver = *records.Filters.Get(0);
    EXPECT_EQ(saver.LogFileDir.Get(), "");
    EXPECT_FALSE(saver.Active);
    EXPECT_EQ(records.Filters.Get(1)->LogFileDir.Get(), "");
    EXPECT_TRUE(records.Filters.Get(1)->Active);
    EXPECT_FALSE(records.Filters.Get(2)->Active);
    const std::string errorLog = test::ReadFile(data.File("ERR20240131.LOG"));
    EXPECT_NE(errorLog.find("FILTERS.DAT: record 1, the rule matching \"saver\", saves to a log "
                            "file but has no Log File Directory; it is made inactive"),
              std::string::npos)
        << errorLog;
    // Record 2 deletes lines and needs no directory, and record 3 was inactive in the file, so
    // neither is mentioned.
    EXPECT_EQ(errorLog.find("record 2"), std::string::npos) << errorLog;
    EXPECT_EQ(errorLog.find("record 3"), std::string::npos) << errorLog;
}

// Windows-era files write "\" between directories; a Linux name may hold a "\" itself.
TEST(RecordFilesLoad, ABackslashSeparatesOnlyInADirectoryWithoutASlash) {
    struct Case {
        std::string stored;
        std::string loaded;
    };
    // A "/" anywhere in the text decides. "C:\logs\fw" has none, so both backslashes are turned
    // and one "/" is appended, whereas "/var/log/a\b" has some, so its backslash stays part of the
    // last name and only the final "/" is added.
    const std::vector<Case> cases = {
        {"C:\\logs\\fw", "C:/logs/fw/"},
        {"logs\\", "logs/"},
        {"/var/log/a\\b", "/var/log/a\\b/"},
        {"/srv/x\\y/", "/srv/x\\y/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir data;
        test::DiagnosticsFixture fixture(data.Dir());
        std::string monitor = Monitor(c.stored);
        monitor[402] = 0;  // LogFileDir
        // Overwrites as many bytes as it inserts, so the record keeps its 1212 bytes and the later
        // offsets stay right. The builder's "/out/" is five bytes long and every stored text is at
        // least that long, so nothing of it remains behind the new text.
        monitor.replace(403, c.stored.size(), c.stored);
        monitor[402] = static_cast<char>(c.stored.size());
        test::WriteFile(data.File("FILTERS.DAT"), Version(2) + Filter("a", c.stored));
        test::WriteFile(data.File("MONITOR.DAT"), Version(1) + monitor);
        SharedRecords records;
        LoadRecordFiles(data.Dir(), records, fixture.diagnostics);
        ASSERT_EQ(records.Filters.Count(), 1);
        ASSERT_EQ(records.Monitors.Count(), 1);
        EXPECT_EQ(records.Filters.Get(0)->LogFileDir.Get(), c.loaded);
        EXPECT_EQ(records.Monitors.Get(0)->MonitorDir.Get(), c.loaded);
        // A monitor's LogFileDir gets no separator of its own.
        std::string loaded = c.loaded;
        // The expected value loses its last "/" only if the load had to append it. "logs\" already
        // ends in a separator, so "logs/" is right for both directories, while "C:\logs\fw" must
        // stay "C:/logs/fw" in the monitor's LogFileDir.
        if (!c.stored.ends_with('\\') && !c.stored.ends_with('/')) {
            loaded.pop_back();
        }
        EXPECT_EQ(records.Monitors.Get(0)->LogFileDir.Get(), loaded);
    }
}

// Unlike an unreadable version, a directory in the file's place is treated like a missing file,
// with no status text.
TEST_F(RecordFilesTest, AFileThatIsADirectoryLoadsNothingAndSaysNothing) {
    ASSERT_EQ(::mkdir(data.File("FILTERS.DAT").c_str(), 0755), 0);
    LoadRecordFiles(data.Dir(), records, diagnostics);
    EXPECT_EQ(records.Filters.Count(), 0);
    EXPECT_TRUE(Statuses().empty());
}

// Deleting index 1 leaves an empty entry between "a" and "c", which the save has to skip. "c" held
// slot 2 before the save and gets slot 1 in the next load, because numbering starts again with a
// new set of lists.
TEST_F(RecordFilesTest, SaveAfterDeleteWritesTheRestAndTheNextLoadNumbersThemAfresh) {
    Write("FILTERS.DAT", Version(2) + Filter("a") + Filter("b") + Filter("c"));
    LoadFilters(data.Dir(), records.Filters, diagnostics);
    records.Filters.DeleteFilter(1);
    ASSERT_TRUE(SaveFilters(data.Dir(), records.Filters, diagnostics));
    // The version plus two records: 4 + 2 * 635 = 1274 bytes, so the deleted rule leaves no blank
    // record in the file.
    EXPECT_EQ(test::ReadFile(data.File("FILTERS.DAT")).size(), 4u + 2 * 635);

    SharedRecords next;
    LoadFilters(data.Dir(), next.Filters, diagnostics);
    EXPECT_EQ(Summarise(next).filters, (std::vector<std::string>{"a|/logs/|0", "c|/logs/|1"}));
}

// Every rule needs a connection slot of its own and there are 256 of them. Of the 300 rules, those
// at indexes 0 to 255 load, and the load stops at index 256, which the log calls record 257.
TEST_F(RecordFilesTest, MoreRulesThanConnectionSlotsLoadTheFirst256AndSaySo) {
    std::string file = Version(2);
    for (int i = 0; i < 300; ++i) {
        file += Filter("rule " + std::to_string(i));
    }
    Write("FILTERS.DAT", file);
    LoadFilters(data.Dir(), records.Filters, diagnostics);

    EXPECT_EQ(records.Filters.Count(), 256);
    EXPECT_EQ(records.Filters.Get(255)->MatchText.Get(), "rule 255");
    const std::string log = test::ReadFile(diagnostics.ErrorLogPath(clock.Now()));
    EXPECT_NE(log.find("FILTERS.DAT stopped at record 257"), std::string::npos) << log;
    // Loading must not write the shortened list back, or the 44 rules that found no slot would be
    // gone.
    EXPECT_EQ(test::ReadFile(data.File("FILTERS.DAT")), file);  // nothing of it is lost
}

// FILTERS.DAT exists beforehand with mode 0644, so saving has to tighten the mode of a file
// already there and not only choose one for a new file. MONITOR.DAT covers the new file.
TEST_F(RecordFilesTest, FilesWithPasswordsAreOwnerOnlyAndTheOthersReadable) {
    Write("FILTERS.DAT", Version(2));
    ASSERT_EQ(::chmod(data.File("FILTERS.DAT").c_str(), 0644), 0);
    records.Filters.AddFilter();
    records.Monitors.AddMonitor();
    records.LogFormats.AddLogFormat();
    ASSERT_TRUE(SaveFilters(data.Dir(), records.Filters, diagnostics));
    ASSERT_TRUE(SaveMonitors(data.Dir(), records.Monitors, diagnostics));
    ASSERT_TRUE(SaveLogFormats(data.Dir(), records.LogFormats, records.LogFields, diagnostics));
    // Returns only the permission bits. The mask drops the file type that st_mode also carries,
    // which would otherwise make every comparison fail.
    const auto mode = [&](const char* name) {
        struct stat st {};
        EXPECT_EQ(::stat(data.File(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("FILTERS.DAT"), 0600u);
    EXPECT_EQ(mode("MONITOR.DAT"), 0600u);
    EXPECT_EQ(mode("FORMATS.DAT"), 0644u);
    // The list of fields is empty in this test, yet saving the formats writes this file as well.
    EXPECT_EQ(mode("FIELDS.DAT"), 0644u);
}

TEST_F(RecordFilesTest, AFailedSaveNamesTheFileAndErrorButNeverThePassword) {
    records.Filters.AddFilter();
    // Get hands out a copy, so the changes reach the list only through Set.
    TFilterRecord rule = *records.Filters.Get(0);
    rule.MatchText.Set("x");
    rule.DBPass.Set("hunter2-secret");
    records.Filters.Set(0, rule);

    // The directory "missing/" does not exist, so the file cannot be created and the save returns
    // false.
    EXPECT_FALSE(SaveFilters(data.Dir() + "missing/", records.Filters, diagnostics));
    const std::string expected =
        "Unable to write to " + data.Dir() + "missing/FILTERS.DAT: No such file or directory";
    // Compares the whole log and not just a part of it, so an extra line, or one that showed the
    // password, would fail as well.
    EXPECT_EQ(test::ReadFile(diagnostics.ErrorLogPath(clock.Now())), expected + "\r\n");
    EXPECT_EQ(Statuses(), (std::vector<std::string>{expected}));
    // A failed save goes to the error log and the status line, but not to the system's event log.
    EXPECT_TRUE(eventLog.Entries().empty());
}

// Random bytes in every file: whatever loads is sound and every field reads within its record.
TEST(RecordFilesLoad, RandomBytesLoadOnlySoundRecords) {
    // A fixed seed makes every run use the same bytes, so a failing round can be repeated.
    std::mt19937 random(20240131);
    const std::pair<const char*, std::int32_t> files[] = {
        {"FILTERS.DAT", 2}, {"MONITOR.DAT", 1}, {"FORMATS.DAT", 1}, {"FIELDS.DAT", 1}};
    // Declared outside the loop, so these three outlive the Diagnostics that each round builds
    // from them.
    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    for (int round = 0; round < 150; ++round) {
        TempDir data;
        Diagnostics diagnostics(data.Dir(), clock, eventLog, interaction);
        for (const auto& [name, version] : files) {
            // Sizes run from 0 to 5999 bytes, so empty files, files too short for a version and
            // partial last records all occur. A FILTERS.DAT of the largest size holds nine whole
            // rules: 4 + 9 * 635 = 5719.
            std::string content(random() % 6000, '\0');
            for (char& c : content) {
                c = static_cast<char>(random());
            }
            // Three rounds in four get a valid version, since random bytes would almost never hold
            // one and nothing behind the header would be read. Every fourth round keeps its random
            // header and so exercises the refusal.
            if (round % 4 != 0 && content.size() >= 4) {
                content.replace(0, 4, Version(version));
            }
            test::WriteFile(data.File(name), content);
        }
        SharedRecords records;
        LoadRecordFiles(data.Dir(), records, diagnostics);
        const Loaded loaded = Summarise(records);  // reads every short string it prints
        for (int i = 0; i < records.Filters.Count(); ++i) {
            const TFilterRecord rule = *records.Filters.Get(i);
            EXPECT_FALSE(TrimControl(rule.MatchText.View()).empty());
            // A directory has three permitted outcomes: it ends in a separator, it is full at 250
            // bytes and could take none, or it is empty. The last is accepted only if the rule is
            // not an active one saving to a log file.
            EXPECT_TRUE(rule.LogFileDir.View().ends_with('/') || rule.LogFileDir.Length() == 250 ||
                        (rule.LogFileDir.Length() == 0 &&
                         !(rule.Active && rule.PerformFunction == PerformSaveToLogFile)));
            // Index and slot agree because the filters load first into an unused slot table and a
            // dropped rule takes neither.
            EXPECT_EQ(rule.ConnSlot, i);
        }
        for (int i = 0; i < records.LogFields.Count(); ++i) {
            // About half of all random numbers are negative, so this checks the rule against many
            // values and not only -1.
            EXPECT_GE(records.LogFields.Get(i)->FormatNumber.Get(), 0);
        }
        EXPECT_LE(loaded.monitors.size(), 5u);  // at most 6000 / 1212 records
        if (round % 10 == 0) {                  // what loaded comes back from a save
            ASSERT_TRUE(SaveFilters(data.Dir(), records.Filters, diagnostics));
            SharedRecords again;
            LoadFilters(data.Dir(), again.Filters, diagnostics);
            // Loading must settle after one pass: a directory that already got its "/" must not
            // get a second one, and no rule that was kept may be dropped now.
            EXPECT_EQ(Summarise(again).filters, loaded.filters);
        }
        // Runs the ordered release on records made from random bytes too.
        records.ReleaseAll();
    }
}
