// corvane -export=FILE and -import=FILE, run as the real program on a data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/CorvaneProcess.h"
#include "core/RecordFiles.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Rules with a gap-free index in every list, a password, and the text the export writes for
// them (two spaces of indent, keys in their fixed order).
const char* const kRules = R"({
  "Corvane Rules": 1,
  "Filters": [
    {
      "Index": 0,
      "Active": true,
      "Match What": "Match Message Text",
      "Match Text": "sshd",
      "Match Type": "Contains",
      "Case Sensitive": false,
      "Perform Function": "Send to Database",
      "Stop If Found": true,
      "Log Window Name": "",
      "Log File Directory": "",
      "Split Log": "Hour",
      "Database Type": "PostgreSQL",
      "Data Source": "Logs",
      "User": "loguser",
      "Password": "s3cret"
    },
    {
      "Index": 1,
      "Active": false,
      "Match What": "Match Facility",
      "Match Text": "4",
      "Match Type": "Exact String",
      "Case Sensitive": false,
      "Perform Function": "Save to Log File",
      "Stop If Found": false,
      "Log Window Name": "",
      "Log File Directory": "/var/log/corvane/auth/",
      "Split Log": "Day",
      "Database Type": "MS Access",
      "Data Source": "",
      "User": "",
      "Password": ""
    }
  ],
  "Monitors": [
    {
      "Index": 0,
      "Active": true,
      "Monitor Directory": "/var/log/apache2/",
      "Match Files": "access*.log",
      "Format Number": 3,
      "Send To": "File",
      "Database Type": "SQL Server",
      "Data Source": "",
      "User": "",
      "Password": "",
      "Database Table": "",
      "Field Map": "",
      "Log File Directory": "/var/log/corvane/apache/",
      "Destination Format": "%Field1% %Field2%",
      "Split Log": "Month",
      "Recycle Processed": true,
      "Create Empty File": false
    }
  ],
  "Log Formats": [
    {
      "Index": 0,
      "Format Number": 3,
      "Format Name": "Apache",
      "Description": "Common log format",
      "Comment Characters": "#"
    }
  ],
  "Log Fields": [
    {
      "Index": 0,
      "Format Number": 3,
      "Field Order": 0,
      "Field Type": "Find Character",
      "Field Size": 0,
      "Character": " ",
      "Group Character": ""
    },
    {
      "Index": 1,
      "Format Number": 3,
      "Field Order": 1,
      "Field Type": "Rest of Line",
      "Field Size": 0,
      "Character": "",
      "Group Character": ""
    }
  ]
}
)";

// Joins the four record files of a data directory into one string, so that a single comparison
// covers them together. Each content follows its file name, so a record that ended up in another
// file would change the result even if the bytes were the same.
std::string RecordFiles(const TempDir& dir) {
    std::string all;
    for (const char* name : {core::kFiltersFileName, core::kMonitorsFileName,
                             core::kLogFormatsFileName, core::kLogFieldsFileName}) {
        all += std::string(name) + ":" + ReadFile(dir.File(name)) + "\n";
    }
    return all;
}

// Gives each test its own pair of directories and runs the program as often as the test asks, one
// process after the other. State passes from run to run through the files in the data directory,
// which is what lets a later export check an earlier import.
class RulesCommandsTest : public ::testing::Test {
  protected:
    // Runs corvane with the data directory and the switches to its end; its exit status.
    int Run(std::vector<std::string> args) {
        // Added here so that the tests name just the switches they are about.
        args.insert(args.begin(), "-datadir=" + data.Path());
        // Replaces the process of the run before, so Out() and Err() speak of the latest run.
        process = std::make_unique<CorvaneProcess>(dir, std::move(args), nullptr);
        return process->Wait();
    }

    TempDir dir;   // the program's output and lock
    TempDir data;  // its data directory
    // Declared after the directories so that it is destroyed before them. It is empty until the
    // first Run(), so a test must call that before it reads Out() or Err().
    std::unique_ptr<CorvaneProcess> process;
};

TEST_F(RulesCommandsTest, ImportThenExportGivesTheSameTextByteForByte) {
    WriteFile(dir.File("in.json"), kRules);
    ASSERT_EQ(Run({"-import=" + dir.File("in.json")}), 0) << process->Err();
    // The counts are the list lengths in kRules.
    EXPECT_NE(process->Out().find("Imported 2 filter rules, 1 monitors, 1 log formats and 2 log "
                                  "fields"),
              std::string::npos)
        << process->Out();

    // kRules holds a password, so the comparison byte for byte needs the switch.
    ASSERT_EQ(Run({"-export=" + dir.File("out.json"), "-with-passwords"}), 0) << process->Err();
    EXPECT_EQ(ReadFile(dir.File("out.json")), kRules);

    // Without the switch the password stays out, and importing that keeps it.
    ASSERT_EQ(Run({"-export=" + dir.File("plain.json")}), 0) << process->Err();
    const std::string plain = ReadFile(dir.File("plain.json"));
    EXPECT_EQ(plain.find("s3cret"), std::string::npos);
    // The imported text has no password, while the data directory still holds the one from the
    // first import. If this import stored a blank instead, the last comparison with kRules would
    // fail.
    ASSERT_EQ(Run({"-import=" + dir.File("plain.json")}), 0) << process->Err();
    ASSERT_EQ(Run({"-export=" + dir.File("again.json"), "-with-passwords"}), 0) << process->Err();
    EXPECT_EQ(ReadFile(dir.File("again.json")), kRules);
}

TEST_F(RulesCommandsTest, ABadImportNamesFileAndLineAndChangesNothing) {
    WriteFile(dir.File("in.json"), kRules);
    ASSERT_EQ(Run({"-import=" + dir.File("in.json")}), 0) << process->Err();
    // Taken after a good import, so that there are stored rules which a bad import could damage.
    const std::string before = RecordFiles(data);

    std::string bad = kRules;
    bad.replace(bad.find("\"Match Files\""), 13, "\"Match File\"");
    WriteFile(dir.File("bad.json"), bad);
    EXPECT_EQ(Run({"-import=" + dir.File("bad.json")}), 1);
    EXPECT_NE(process->Err().find(dir.File("bad.json") +
                                  ": Line 40, monitor 0: unknown key \"Match File\"; the key "
                                  "\"Match Files\" is missing; nothing was changed"),
              std::string::npos)
        << process->Err();
    EXPECT_EQ(RecordFiles(data), before);
}

// A program that holds the lock without a control socket (an older one, say) is not written
// over.
TEST_F(RulesCommandsTest, ImportIsRefusedWhileCorvaneRunsWithoutAControlSocket) {
    WriteFile(dir.File("in.json"), kRules);
    // The test itself holds the lock and keeps it to the end of its scope, so the import below
    // meets it for its whole run.
    platform::SingleInstanceLock running;
    ASSERT_EQ(running.Acquire(platform::kSingleInstanceName, dir.File("run")),
              platform::SingleInstanceLock::Result::Acquired)
        << running.Error();
    EXPECT_EQ(Run({"-import=" + dir.File("in.json")}), 1);
    EXPECT_NE(process->Err().find("Corvane is running: "), std::string::npos) << process->Err();
    // The data directory started empty, so the missing filter file shows that the refusal came
    // before the filters were saved.
    EXPECT_FALSE(test::FileExists(data.File(core::kFiltersFileName)));
}

TEST_F(RulesCommandsTest, AnExportToAFullDeviceFailsAndSaysSo) {
    // /dev/full can be opened, but writes to it fail for lack of space. The export therefore has
    // to notice an error that comes after a successful open.
    EXPECT_EQ(Run({"-export=/dev/full"}), 1);
    EXPECT_NE(process->Err().find("export failed: Unable to write to /dev/full"), std::string::npos)
        << process->Err();
}

TEST(RulesCommandLineTest, TheSwitchesAreRead) {
    // Three spellings at once: upper case, two dashes and a slash. The first value begins with a
    // slash too, which must not make it a switch of its own.
    const CommandLine options =
        ParseCommandLine({"-EXPORT=/tmp/a.json", "--with-passwords", "/import=b.json"});
    EXPECT_EQ(options.exportFile, "/tmp/a.json");
    EXPECT_EQ(options.importFile, "b.json");
    EXPECT_TRUE(options.withPasswords);
    EXPECT_TRUE(options.unknown.empty());
}

}  // namespace
}  // namespace corvane::app
