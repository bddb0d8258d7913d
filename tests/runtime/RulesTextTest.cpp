// The rules as a JSON text: round trips, refused texts with their lines, the data directory's
// record files written all or none, rules files that are no regular files, and the rules
// applied to a real runtime.
#include "runtime/RulesText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordFiles.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

using namespace corvane;
using namespace corvane::core;
using namespace corvane::runtime;
using corvane::test::TempDir;

namespace {

// Builds an entry as RulesFromText would hand it over, so a test can put a record at a chosen
// index without writing JSON. The index is taken as given: nothing here checks its range or
// whether it is used twice.
template <class R>
RulesEntry<R> Entry(int index, const R& record) {
    return {index, record, true, 0};
}

// Starts from TFilterRecord::New(), so whatever a caller does not set keeps that default and still
// appears in the exported text. The rule is active; a test that needs an inactive one clears the
// flag afterwards.
TFilterRecord Rule(const char* text, std::uint8_t function) {
    TFilterRecord r = TFilterRecord::New();
    r.Active = true;
    r.MatchText.Set(text);
    r.PerformFunction = function;
    return r;
}

// Every list, every enumeration at more than one value, texts with UTF-8 and quotes, characters
// that need escapes, and gaps between the indexes when withGaps.
RulesDocument RichRules(bool withGaps) {
    // The BadTexts cases search the export of these records for exact keys and values, and other
    // tests look for the passwords and the number 191. A changed value here can therefore break
    // tests far below.
    RulesDocument rules;
    // With gaps the four filter rules land at 0, 2, 4 and 6, the five log fields at 0, 2, 4, 6 and
    // 8, and both formats and monitors at 0 and 2. Without gaps the indexes simply count up from
    // 0.
    const int step = withGaps ? 2 : 1;

    TFilterRecord windowRule = Rule("Gerät \"eth0\" down", PerformSendToNewLogWindow);
    windowRule.MatchType = MatchStartsWith;
    windowRule.CaseSensitive = true;
    windowRule.LogWindowName.Set("Netzwerk");
    windowRule.StopIfFound = false;
    TFilterRecord databaseRule = Rule("sshd", PerformSendToDatabase);
    databaseRule.MatchWhat = MatchPeerHost;
    databaseRule.DBType = DBPostgreSQL;
    databaseRule.DBODBCDSN.Set("Logs");
    databaseRule.DBUser.Set("loguser");
    // This password and the monitor's further down are the strings the password tests look for, so
    // neither may occur in another value of the document.
    databaseRule.DBPass.Set("s3cret");
    // The match text is a severity code here, and it has to be on the list of codes: 3 is
    // accepted, while the bad-text case that turns it into 8 is refused.
    TFilterRecord fileRule = Rule("3", PerformSaveToLogFile);
    fileRule.MatchWhat = MatchSeverity;
    fileRule.MatchType = MatchExactString;
    fileRule.LogFileDir.Set("/var/log/corvane/errors/");
    fileRule.SplitLog = SplitMonth;
    // 191 is the highest syslog priority: facility 23 times 8, plus severity 7.
    TFilterRecord dropRule = Rule("191", PerformDeleteLine);
    dropRule.MatchWhat = MatchPriority;
    dropRule.Active = false;
    int index = 0;
    for (const TFilterRecord& r : {windowRule, databaseRule, fileRule, dropRule}) {
        rules.Filters.push_back(Entry(index, r));
        index += step;
    }

    TLogFormatRecord apache = TLogFormatRecord::New();
    // Fields and monitors refer to a format by this number and not by its index. The second format
    // shows the difference: its number is 7, yet it sits at index 1, or at 2 with gaps.
    apache.FormatNumber = 0;
    apache.FormatName.Set("Apache");
    apache.Description.Set("Common log format, « quoted »");
    apache.CommentChars.Set("#");
    TLogFormatRecord tabs = TLogFormatRecord::New();
    tabs.FormatNumber = 7;
    tabs.FormatName.Set("Tabs");
    tabs.Description.Set("Tab separated");
    rules.LogFormats = {Entry(0, apache), Entry(step, tabs)};

    TLogFieldRecord host = TLogFieldRecord::New();
    host.FormatNumber = 0;
    host.FieldOrder = 0;
    host.FieldType = FieldFindCharacter;
    host.Character = ' ';
    // The later fields are copies of host, so each has to reset what it does not share, such as
    // the space in Character, which the fixed-size and rest-of-line fields set back to 0.
    TLogFieldRecord request = host;
    request.FieldOrder = 1;
    request.Character = '"';
    request.GroupChar = '"';
    TLogFieldRecord fixed = host;
    fixed.FieldOrder = 2;
    fixed.FieldType = FieldFixedSize;
    fixed.FieldSize = 12;
    fixed.Character = 0;
    TLogFieldRecord tabbed = host;
    // From here the fields belong to format 7, and FieldOrder starts again at 0 because the order
    // counts within one format.
    tabbed.FormatNumber = 7;
    tabbed.Character = '\t';
    tabbed.GroupChar = 0xA7;  // a byte beyond ASCII: written as its number
    TLogFieldRecord rest = host;
    rest.FormatNumber = 7;
    rest.FieldOrder = 1;
    rest.FieldType = FieldRestOfLine;
    rest.Character = 0;
    index = 0;
    for (const TLogFieldRecord& r : {host, request, fixed, tabbed, rest}) {
        rules.LogFields.push_back(Entry(index, r));
        index += step;
    }

    // FormatNumber is left at its default, so this monitor is accepted just as long as that
    // default goes with the formats above; a later test sets it to 99 to get a refusal.
    TMonitorRecord toFile = TMonitorRecord::New();
    toFile.Active = true;
    toFile.MonitorDir.Set("/var/log/apache2/");
    toFile.MatchFiles.Set("access*.log");
    toFile.SendTo = SendToFile;
    toFile.LogFileDir.Set("/var/log/corvane/apache/");
    toFile.DestFormat.Set("%Field1% %Field2%");
    toFile.SplitLog = SplitMonth;
    toFile.RecycleProcessed = false;
    TMonitorRecord toDatabase = TMonitorRecord::New();
    toDatabase.Active = true;
    toDatabase.MonitorDir.Set("/srv/tabs/");
    toDatabase.MatchFiles.Set("*.tsv");
    toDatabase.FormatNumber = 7;
    toDatabase.DBType = DBMySQL;
    toDatabase.DBODBCDSN.Set("Tabs");
    toDatabase.DBUser.Set("tabs");
    toDatabase.DBPass.Set("t4bs");
    // Together with the other monitor's settings this gives both directory monitors a different
    // destination, and the two password and table fields below matter for the database one alone.
    toDatabase.DBTable.Set("tablines");
    toDatabase.FieldMap.Set("1=host;2=line");
    toDatabase.CreateEmptyFile = false;
    rules.Monitors = {Entry(0, toFile), Entry(step, toDatabase)};
    return rules;
}

// EXPECT is used because ASSERT works only in functions that return void. A failed export is
// recorded as a test failure and yields an empty string, so the caller runs on and its own
// comparisons may fail as well.
std::string Text(const RulesDocument& rules, bool withPasswords = true) {
    Result<std::string> text = RulesToText(rules, withPasswords);
    EXPECT_TRUE(text) << text.Message();
    return text ? *text : std::string();
}

std::string ReadAll(const std::string& path) {
    return test::ReadFile(path);
}

// The four record files' bytes, to see that nothing changed.
std::string RecordFiles(const std::string& dataDir) {
    // The directory and the file name are joined without a separator, so dataDir must end in a
    // slash. Callers pass dir.Dir() for this.
    std::string all;
    for (const char* name :
         {kFiltersFileName, kMonitorsFileName, kLogFormatsFileName, kLogFieldsFileName}) {
        all += std::string(name) + ":" + ReadAll(dataDir + name) + "\n";
    }
    return all;
}

// Hidden names are listed too, which lets the tests notice a temporary file that was left behind.
// Sorting is needed because a directory iterator gives no fixed order.
std::vector<std::string> DirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RulesTextTest : public ::testing::Test {
  protected:
    // Must stay above the fixture, which is built from its path: members are constructed in the
    // order of declaration and destroyed in reverse, so the directory also outlives the fixture.
    TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
};

// ------------------------------------------------------------------------ the text

TEST_F(RulesTextTest, TextRoundTripIsByteIdenticalAndKeepsEmptyEntries) {
    // The comparison is made on text: export, read, export again. A value lost or altered in
    // reading shows up as a difference between the two exports.
    const std::string first = Text(RichRules(true));
    Result<RulesDocument> read = RulesFromText(first);
    ASSERT_TRUE(read) << read.Message();
    EXPECT_EQ(Text(*read), first);
    // Gaps do not become entries of the list. Four rules stay four, and just their Index values,
    // here 6 for the last one, tell that places between them are empty.
    ASSERT_EQ(read->Filters.size(), 4U);
    EXPECT_EQ(read->Filters[3].Index, 6);
    EXPECT_EQ(read->LogFields[4].Index, 8);
    // Names and texts a reader can follow.
    EXPECT_NE(first.find("\"Perform Function\": \"Send to New Log Window\""), std::string::npos);
    // The C++ literal stands for a backslash and a t in the file, the JSON escape, and not for a
    // real tab.
    EXPECT_NE(first.find("\"Character\": \"\\t\""), std::string::npos);
    // 167 is 0xA7, the group character of the tabbed field. That byte alone is not valid UTF-8, so
    // it could not stand in a JSON string.
    EXPECT_NE(first.find("\"Group Character\": 167"), std::string::npos);
    EXPECT_NE(first.find("Gerät \\\"eth0\\\" down"), std::string::npos);
}

TEST_F(RulesTextTest, PasswordsAreWrittenOnlyWhenAskedFor) {
    const std::string without = Text(RichRules(false), false);
    EXPECT_EQ(without.find("s3cret"), std::string::npos);
    EXPECT_EQ(without.find("\"Password\""), std::string::npos);
    // Shows that the password and its key do appear when asked for, so the two searches above
    // cannot pass merely because the key is spelled differently.
    EXPECT_NE(Text(RichRules(false), true).find("\"Password\": \"s3cret\""), std::string::npos);
    Result<RulesDocument> read = RulesFromText(without);
    ASSERT_TRUE(read) << read.Message();
    // A text without the password key is still valid. The flag keeps "not given" apart from "given
    // and empty", which an import needs to decide whether a stored password stays.
    EXPECT_FALSE(read->Filters[1].PasswordGiven);
    EXPECT_TRUE(read->Filters[1].Record.DBPass.Empty());
}

TEST_F(RulesTextTest, ATextThatIsNotUtf8IsRefusedNamingRecordAndField) {
    RulesDocument rules = RichRules(false);
    // The byte 0xE9 announces a UTF-8 sequence of three bytes, but the text ends right after it.
    // The export has to fail as a whole, because JSON could not carry the value unchanged.
    rules.Monitors[1].Record.DBTable.Set("tab\xe9");
    Result<std::string> text = RulesToText(rules, false);
    ASSERT_FALSE(text);
    EXPECT_NE(text.Message().find("monitor 1: \"Database Table\" is not UTF-8"), std::string::npos)
        << text.Message();
}

// A text made from the rich export with one replacement; the line the message must name.
struct BadText {
    const char* name;
    std::string from;  // replaced once in the export; empty: text is the whole input
    std::string to;
    std::string message;  // a part of the error
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. Where a value occurs in several records, the search text
    // must include enough neighbouring keys to pick the right one: "Format Number": 7 followed by
    // "Send To" finds the monitor, followed by "Field Order": 0 the log field.
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        // The text goes back unchanged after the failure is recorded, so a case whose search text
        // no longer matches is reported here by that text and not just as a document that was
        // unexpectedly accepted.
        ADD_FAILURE() << "the export has no " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}

TEST_F(RulesTextTest, BadTextsAreRefusedWithTheirLine) {
    const std::string good = Text(RichRules(false));
    // One byte more than the 30 the field can hold, so the case tests the limit exactly.
    const std::string longName(31, 'n');
    const std::vector<BadText> cases = {
        {"not JSON", "", "corvane rules\n", "Line 1: not valid JSON"},
        {"truncated", "", good.substr(0, good.size() / 2), "not valid JSON"},
        {"trailing comma", "\"Match Type\": \"Starts With\",", "\"Match Type\": \"Starts With\",,",
         "Line 9: not valid JSON"},
        {"not an object", "", "[1, 2]\n", "must be a JSON object"},
        {"a list missing", "  \"Log Fields\": [", "  \"Fields\": [", "unknown key \"Fields\""},
        {"unknown key in a record", "\"Case Sensitive\": true", "\"Case Sensitve\": true",
         "Line 4, filter rule 0: unknown key \"Case Sensitve\"; the key \"Case Sensitive\" is "
         "missing"},
        {"missing key", "      \"Stop If Found\": false,\n", "",
         "Line 4, filter rule 0: the key \"Stop If Found\" is missing"},
        {"key twice", "\"Active\": true,", "\"Active\": true, \"Active\": false,",
         "Line 6: the key \"Active\" is given twice"},
        {"wrong type", "\"Active\": true,", "\"Active\": \"yes\",",
         "Line 4, filter rule 0: \"Active\" must be true or false"},
        {"unknown enumeration text", "\"Match Type\": \"Starts With\"",
         "\"Match Type\": \"Begins With\"",
         "\"Match Type\" must be \"Exact String\", \"Contains\", \"Starts With\" or \"Ends "
         "With\", not \"Begins With\""},
        {"enumeration as a number", "\"Split Log\": \"Month\"", "\"Split Log\": 1",
         "\"Split Log\" must be"},
        {"index out of range", "\"Index\": 0", "\"Index\": -1",
         "Line 4, filter rule: \"Index\" is -1, outside its range from 0 to 255"},
        {"number too large", "\"Field Size\": 12", "\"Field Size\": 4294967296",
         "\"Field Size\" is 4294967296, outside its range from 0 to 2147483647"},
        {"fraction", "\"Field Size\": 12", "\"Field Size\": 12.5",
         "\"Field Size\" must be a whole number"},
        {"too long for its field", "\"Log Window Name\": \"Netzwerk\"",
         "\"Log Window Name\": \"" + longName + "\"",
         "Line 4, filter rule 0: \"Log Window Name\" is 31 bytes long; its limit is 30 bytes"},
        {"NUL in a text", "\"Log Window Name\": \"Netzwerk\"",
         "\"Log Window Name\": \"Netz\\u0000werk\"",
         "\"Log Window Name\" holds a control character (code 0)"},
        {"control character in a text", "\"Data Source\": \"Logs\"", "\"Data Source\": \"Lo\\ngs\"",
         "filter rule 1: \"Data Source\" holds a control character (code 10)"},
        {"character of two bytes", "\"Group Character\": \"\\\"\"", "\"Group Character\": \"ab\"",
         "\"Group Character\" must be one character"},
        {"duplicate index",
         "\"Index\": 1,\n      \"Active\": true,\n      \"Match What\": "
         "\"Match Peer/Host\"",
         "\"Index\": 0,\n      \"Active\": true,\n      \"Match What\": \"Match Peer/Host\"",
         "filter rule 0: the index 0 is used twice (first at line 4)"},
        {"editor check", "\"Log File Directory\": \"/var/log/corvane/errors/\"",
         "\"Log File Directory\": \"  \"", "filter rule 2: Please enter a Log File Directory"},
        {"severity code out of its list", "\"Match Text\": \"3\"", "\"Match Text\": \"8\"",
         "filter rule 2: Please enter some text to search for"},
        {"monitor of an unknown format", "\"Format Number\": 7,\n      \"Send To\"",
         "\"Format Number\": 9,\n      \"Send To\"",
         "monitor 1: \"Format Number\" 9 names no log format"},
        {"field of an unknown format", "\"Format Number\": 7,\n      \"Field Order\": 0",
         "\"Format Number\": 8,\n      \"Field Order\": 0",
         "log field 3: \"Format Number\" 8 names no log format"},
        {"format name twice", "\"Format Name\": \"Tabs\"", "\"Format Name\": \"Apache\"",
         "log format 1: Format Name already exists"},
        {"active database monitor without destinations", "\"Database Table\": \"tablines\"",
         "\"Database Table\": \"\"",
         "monitor 1: Please configure Field Destinations before making this Monitor Active"},
        {"other version", "\"Corvane Rules\": 1", "\"Corvane Rules\": 2",
         "this Corvane reads version 1"},
    };
    for (const BadText& bad : cases) {
        SCOPED_TRACE(bad.name);
        // Cases with an empty search text supply the complete input themselves; the others damage
        // one spot in a good export, so the expected error is the one fault in it.
        const std::string text = bad.from.empty() ? bad.to : Replaced(good, bad.from, bad.to);
        Result<RulesDocument> read = RulesFromText(text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.Message().find(bad.message), std::string::npos) << read.Message();
    }
}

TEST_F(RulesTextTest, ASyntaxErrorNeverShowsAPassword) {
    const std::string good = Text(RichRules(false));
    // Cuts right behind the six characters of the password, leaving its string without a closing
    // quote. A parser message that quoted the text around the fault would now show the password.
    const std::string cut = good.substr(0, good.find("s3cret") + 6) + "\n";
    Result<RulesDocument> read = RulesFromText(cut);
    ASSERT_FALSE(read);
    EXPECT_NE(read.Message().find("not valid JSON"), std::string::npos) << read.Message();
    EXPECT_EQ(read.Message().find("s3cret"), std::string::npos) << read.Message();
}

TEST_F(RulesTextTest, RecordLinesCountFromTheTopOfTheText) {
    // The fourth filter rule's object begins where the export put it.
    const std::string good = Text(RichRules(false));
    const std::string marker = "\"Match Text\": \"191\"";
    const std::string bad = Replaced(good, marker, "\"Match Text\": \"\"");
    const std::size_t at = good.find(marker);
    // The last opening brace before the match is the start of this record, since records hold no
    // nested objects and no value earlier in this one contains a brace.
    const std::size_t open = good.rfind('{', at);
    // Newlines before the brace, plus one, because lines count from 1. The good text can be used
    // for this: the replacement lies behind the brace and does not move it.
    const int line = static_cast<int>(std::count(good.begin(), good.begin() + open, '\n')) + 1;
    Result<RulesDocument> read = RulesFromText(bad);
    ASSERT_FALSE(read);
    // Searching backwards from position 0 can match only at the start, so the message has to begin
    // with the line and the rule.
    EXPECT_EQ(read.Message().rfind("Line " + std::to_string(line) + ", filter rule 3: ", 0), 0U)
        << read.Message();
}

// ------------------------------------------------------------------------ the data directory

TEST_F(RulesTextTest, DataDirectoryRoundTripIsByteIdentical) {
    const std::string first = Text(RichRules(false));
    Result<RulesDocument> read = RulesFromText(first);
    ASSERT_TRUE(read) << read.Message();
    ASSERT_TRUE(SaveRulesToDataDir(*read, dir.Dir(), fixture.diagnostics));
    Result<RulesDocument> loaded = LoadRulesFromDataDir(dir.Dir(), fixture.diagnostics);
    ASSERT_TRUE(loaded) << loaded.Message();
    EXPECT_EQ(Text(*loaded), first);
    // Passwords stay private on disk; nothing is left beside the four files.
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(kFiltersFileName).c_str(), &st), 0);
    // Owner read and write, nothing for group and others. The database passwords are stored in
    // this file.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    // Comparing the full list of names would also reveal a temporary file that saving did not
    // remove.
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"FIELDS.DAT", "FILTERS.DAT",
                                                                    "FORMATS.DAT", "MONITOR.DAT"}));
}

TEST_F(RulesTextTest, AnImportWithoutPasswordsKeepsThoseOfUnchangedConnections) {
    ASSERT_TRUE(SaveRulesToDataDir(RichRules(false), dir.Dir(), fixture.diagnostics));
    // The connections are exported without passwords, over a data directory that already holds
    // them; this is the case where the import has to fall back on what is stored.
    std::string text = Text(RichRules(false), false);
    // The monitor's user changes: its old password is not for the new user.
    text = Replaced(text, "\"User\": \"tabs\"", "\"User\": \"tabs2\"");
    Result<RulesDocument> read = RulesFromText(text);
    ASSERT_TRUE(read) << read.Message();
    ASSERT_TRUE(SaveRulesToDataDir(*read, dir.Dir(), fixture.diagnostics));
    Result<RulesDocument> loaded = LoadRulesFromDataDir(dir.Dir(), fixture.diagnostics);
    ASSERT_TRUE(loaded);
    // The filter rule's connection is the same as before, so its stored password survives. The
    // monitor's user went from tabs to tabs2, so its password is dropped and not passed on to the
    // other user.
    EXPECT_EQ(loaded->Filters[1].Record.DBPass.Get(), "s3cret");
    EXPECT_EQ(loaded->Monitors[1].Record.DBPass.Get(), "");
}

TEST_F(RulesTextTest, AFailedImportLeavesEveryRecordFileAsItWas) {
    ASSERT_TRUE(SaveRulesToDataDir(RichRules(false), dir.Dir(), fixture.diagnostics));
    const std::string before = RecordFiles(dir.Dir());
    RulesDocument smaller = RichRules(false);
    // One rule in place of four makes the filters file differ from the stored one. Were it written
    // before the failure, the comparison of the bytes would show it.
    smaller.Filters.resize(1);

    // A document that fails its checks.
    RulesDocument bad = smaller;
    // The formats are numbered 0 and 7, so 99 names none. The fault is in the monitors while the
    // filters are fine, which tests that the checks come before the first write.
    bad.Monitors[0].Record.FormatNumber = 99;
    EXPECT_FALSE(SaveRulesToDataDir(bad, dir.Dir(), fixture.diagnostics));
    EXPECT_EQ(RecordFiles(dir.Dir()), before);

    // A data directory that cannot be written.
    auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        // A read-only mount stops root as well, which removing write permission would not. The
        // outcome travels back as a status: 2 when the setup failed, 1 when the save unexpectedly
        // succeeded, 0 when it was refused as wanted.
        if (!test::BindMountReadOnly(dir.Path())) {
            report = std::string("bind mount: ") + std::strerror(errno);
            return 2;
        }
        const Status saved = SaveRulesToDataDir(smaller, dir.Dir(), fixture.diagnostics);
        report = saved.Message();
        return saved ? 1 : 0;
    });
    // No result means the private namespace could not be had on this machine. That says nothing
    // about the code under test, so the test is skipped and not failed.
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    EXPECT_EQ(result->status, 0) << result->report;
    EXPECT_NE(result->report.find("Read-only file system"), std::string::npos) << result->report;
    EXPECT_EQ(RecordFiles(dir.Dir()), before);
}

// ------------------------------------------------------------------------ rules files

TEST_F(RulesTextTest, RulesFilesThatAreNoRegularFilesAreRefusedWithoutHanging) {
    test::WriteFile(dir.File("rules.json"), "{}");
    // Opening a FIFO for reading normally blocks until someone opens the other end. Nobody does
    // here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The link points to a good file, so a refusal can come only from its being a link.
    ASSERT_EQ(::symlink(dir.File("rules.json").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
    {
        const int fd = ::open(dir.File("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The size alone must lead to the refusal: 100 MiB is well above the limit of 16 MiB,
        // while the file takes up almost no disk space.
        ASSERT_EQ(::ftruncate(fd, 100 * 1024 * 1024), 0);  // sparse: 100 MiB of nothing
        ::close(fd);
    }
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"fifo", "it is not a regular file"},     {"link", "it is a symbolic link"},
        {"sub", "it is not a regular file"},      {"huge", "it is larger than 16 MiB"},
        {"missing", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::string> read = ReadRulesFile(dir.File(c.name));
        ASSERT_FALSE(read);
        EXPECT_NE(read.Message().find(dir.File(c.name) + ": " + c.message), std::string::npos)
            << read.Message();
    }
    // The counterpart to the refusals: the file the link led to can be read directly. Its content
    // is no complete rules document, which shows that reading a file does not check the rules in
    // it.
    Result<std::string> read = ReadRulesFile(dir.File("rules.json"));
    ASSERT_TRUE(read) << read.Message();
    EXPECT_EQ(*read, "{}");
}

TEST_F(RulesTextTest, AnExportToAFullDiskLeavesNoFileBehind) {
    const std::string text = Text(RichRules(false));
    // A device is not replaced by a file, and a link not followed.
    const Status toDevice = WriteRulesFile("/dev/full", text);
    EXPECT_FALSE(toDevice);
    EXPECT_NE(toDevice.Message().find("/dev/full: it is not a regular file"), std::string::npos)
        << toDevice.Message();
    struct stat st {};
    // lstat looks at the path itself, so a file or link put in the device's place would be
    // noticed. This matters when the tests run as root, who could replace it.
    ASSERT_EQ(::lstat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(::symlink("/dev/full", dir.File("link").c_str()), 0);
    EXPECT_FALSE(WriteRulesFile(dir.File("link"), text));

    const std::string full = dir.File("full");
    ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
    auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        // A small file system of its own can be filled up quickly without touching the real disk.
        // It is mounted over the directory made just before and is seen only inside the namespace.
        if (!test::MountTmpfs(full, 64 * 1024)) {
            report = std::string("tmpfs: ") + std::strerror(errno);
            return 2;
        }
        test::FillFileSystem(full);
        const Status written = WriteRulesFile(full + "/rules.json", text);
        // The bar divides the error message from the directory listing, in which each name is
        // followed by a space. The checks below rely on this format.
        report = written.Message() + "|";
        for (const std::string& name : DirectoryNames(full)) {
            report += name + " ";
        }
        return written ? 1 : 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    EXPECT_EQ(result->status, 0) << result->report;
    EXPECT_NE(result->report.find("rules.json: No space left on device"), std::string::npos)
        << result->report;
    // With the space behind it the name can come only from the listing, since the error message
    // has a colon there. The next check looks for the start of a temporary file's name in the same
    // way.
    EXPECT_EQ(result->report.find("rules.json "), std::string::npos) << result->report;
    EXPECT_EQ(result->report.find(".rules.json."), std::string::npos) << result->report;
}

// ------------------------------------------------------------------------ a running program

class RulesApplyTest : public ::testing::Test {
  protected:
    // Takes the live configuration as text, passwords included, so that one string comparison
    // covers the lists, their indexes and the stored passwords. A failed read is recorded and
    // gives an empty string.
    std::string Current() {
        Result<RulesDocument> rules = ReadRules(runtime.Configuration());
        EXPECT_TRUE(rules) << rules.Message();
        return rules ? Text(*rules) : std::string();
    }

    TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    // Comes last because it uses the directory and the fixture's clock, log and loop. Being
    // destroyed first, it does not outlive them.
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
};

TEST_F(RulesApplyTest, ApplyingReplacesTheListsAtTheirIndexesAndWritesTheFiles) {
    RecordsConfiguration& configuration = runtime.Configuration();
    // Records to be replaced, deleted and kept with their passwords.
    RulesDocument old = RichRules(false);
    ASSERT_TRUE(ApplyRules(old, configuration));
    // A fifth rule that the new text does not contain. Applying replaces the lists and does not
    // merge them, so it must be gone afterwards.
    ASSERT_TRUE(configuration.Add(Rule("extra", PerformDeleteLine)));

    Result<RulesDocument> wanted = RulesFromText(Text(RichRules(true), false));
    ASSERT_TRUE(wanted) << wanted.Message();
    ASSERT_TRUE(ApplyRules(*wanted, configuration));

    // The gaps are empty entries, the records where the text put them.
    RulesDocument expected = RichRules(true);
    // The database rule moves from index 1 to 2, where the file rule used to be. Passwords are
    // matched by index and connection, so it finds none to keep; position 1 in this vector is the
    // entry with Index 2.
    expected.Filters[1].Record.DBPass.Set("");  // index 2 was another connection
    expected.Monitors[1].Record.DBPass.Set("");
    EXPECT_EQ(Current(), Text(expected));
    // Index 1 held a rule before and is now a gap; 7 lies beyond the last rule, at 6. Both have to
    // come back as no record.
    EXPECT_FALSE(configuration.Filter(1));
    EXPECT_FALSE(configuration.Filter(7));

    // Applying the same again keeps what is there; the files hold the lists.
    Result<RulesDocument> again = RulesFromText(Text(expected, false));
    ASSERT_TRUE(again);
    ASSERT_TRUE(ApplyRules(*again, configuration));
    EXPECT_EQ(Current(), Text(expected));
    Result<RulesDocument> onDisk = LoadRulesFromDataDir(dir.Dir(), fixture.diagnostics);
    ASSERT_TRUE(onDisk);
    // Gaps are left out when the files are read back, so the rule at index 6 is found at position
    // 3.
    EXPECT_EQ(onDisk->Filters.size(), 4U);
    EXPECT_EQ(onDisk->Filters[3].Record.MatchText.Get(), "191");
    EXPECT_EQ(onDisk->Filters[1].Record.DBODBCDSN.Get(), "Logs");
}

TEST_F(RulesApplyTest, AnApplyThatFailsHalfWayPutsTheOldListsBack) {
    RecordsConfiguration& configuration = runtime.Configuration();
    ASSERT_TRUE(ApplyRules(RichRules(false), configuration));
    // Taken before the attempt in both forms, memory and disk, since a rollback has to restore the
    // two of them.
    const std::string before = Current();
    const std::string files = RecordFiles(dir.Dir());

    // A rule at index 255 needs the places below it while the monitors still hold their slots:
    // the 256 connection slots run out after the filter rules were already changed.
    RulesDocument wanted = RichRules(false);
    // 255 is the highest index allowed, so the document passes its checks and the failure comes
    // during the apply: places 0 to 255 need 256 slots, and the two monitors still hold some of
    // them.
    wanted.Filters = {Entry(255, Rule("late", PerformDeleteLine))};
    const Status applied = ApplyRules(wanted, configuration);
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.Message().find("Nothing was changed"), std::string::npos)
        << applied.Message();
    EXPECT_EQ(Current(), before);
    EXPECT_EQ(RecordFiles(dir.Dir()), files);
}

}  // namespace
