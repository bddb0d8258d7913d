// Saves on a full disk: a tiny tmpfs in a private mount namespace of a child process.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/RecordFiles.h"
#include "core/SettingsFile.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

using namespace corvane;
using namespace corvane::core;

namespace {

// Runs body in a child with dir (ending in "/") on a 64 KiB tmpfs; returns the exit status,
// nullopt when there is no private mount namespace.
std::optional<int> InFullTmpfs(const std::function<bool(const std::string& dir)>& body) {
    const auto result = test::RunInPrivateMountNamespace([&](std::string&) {
        // An array and not a pointer to the literal, because mkdtemp writes the generated name
        // over the X's.
        char dir[] = "/tmp/corvane-full-XXXXXX";
        if (::mkdtemp(dir) == nullptr || !test::MountTmpfs(dir, 64 << 10)) {
            return 10;
        }
        // The result is kept until the tmpfs is unmounted and its directory removed, in that
        // order, since a mount point in use cannot be removed.
        const bool ok = body(std::string(dir) + "/");
        ::umount(dir);
        ::rmdir(dir);
        // 0 means that the body's checks held, 1 that one failed; 10 above stands for a failed
        // set-up.
        return ok ? 0 : 1;
    });
    return result ? std::optional<int>(result->status) : std::nullopt;
}

// Stands in for the test macros inside the child process, whose recorded failures would not reach
// the parent. It returns the condition, so checks chained with && stop at the first that fails and
// name it on standard error.
bool Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
    }
    return condition;
}

}  // namespace

TEST(FullDisk, AFailedRecordSaveKeepsTheOldFileAndReportsIt) {
    test::TempDir logDir;  // the error log lives outside the full disk
    platform::ManualClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    Diagnostics diagnostics(logDir.Dir(), clock, eventLog, interaction);

    const std::optional<int> status = InFullTmpfs([&](const std::string& dir) {
        SharedRecords records;
        for (int i = 0; i < 2; ++i) {
            TFilterRecord rule = TFilterRecord::New();
            rule.MatchText.Set("old rule");
            records.Filters.Set(records.Filters.AddFilter(), rule);
        }
        if (!Check(SaveFilters(dir, records.Filters, diagnostics), "first save")) {
            return false;
        }
        // Taken before the disk is filled, as the content that must survive the failed save.
        const std::string before = test::ReadFile(dir + "FILTERS.DAT");
        if (!Check(test::FillFileSystem(dir) > 0, "fill")) {
            return false;
        }
        // Brings the list from 2 rules to 102, so the new file needs far more room than the old
        // one.
        for (int i = 0; i < 100; ++i) {
            TFilterRecord rule = TFilterRecord::New();
            rule.MatchText.Set("new rule " + std::to_string(i));
            records.Filters.Set(records.Filters.AddFilter(), rule);
        }
        const bool saved = SaveFilters(dir, records.Filters, diagnostics);
        // The directory may hold just the old file and the filler that used up the space, so a
        // partly written new file left behind would fail the last check.
        return Check(!saved, "save on a full disk fails") &&
               Check(test::ReadFile(dir + "FILTERS.DAT") == before, "old file intact") &&
               Check(test::ListDir(dir) == std::vector<std::string>{"FILTERS.DAT", "filler"},
                     "no temporary file left");
    });
    if (!status) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    ASSERT_EQ(*status, 0);
    // The child's mounts are private but its other files are not, so the parent can read the log
    // that the child wrote. The path matches because the clock stands still.
    const std::string log = test::ReadFile(diagnostics.ErrorLogPath(clock.Now()));
    // Checked in two pieces because the directory name between them ends in random characters.
    EXPECT_NE(log.find("Unable to write to /tmp/corvane-full-"), std::string::npos) << log;
    EXPECT_NE(log.find("/FILTERS.DAT: No space left on device\r\n"), std::string::npos) << log;
}

TEST(FullDisk, AFailedSettingsSaveKeepsTheOldFile) {
    const std::optional<int> status = InFullTmpfs([](const std::string& dir) {
        TSettings settings;
        settings.WindowTop = 1;
        if (!Check(SaveSettings(dir, settings, false).IsOk(), "first save")) {
            return false;
        }
        // Adds 8013 bytes in a section of its own. The snapshot below is taken afterwards and so
        // includes them.
        test::WriteFile(dir + "CORVANE.INI", test::ReadFile(dir + "CORVANE.INI") +
                                                 "[Other]\nbig=" + std::string(8000, 'b') + "\n");
        const std::string before = test::ReadFile(dir + "CORVANE.INI");
        if (!Check(test::FillFileSystem(dir) > 0, "fill")) {
            return false;
        }
        // Differs from the stored 1, so loading the file again tells whether the failed save got
        // through.
        settings.WindowTop = 2;
        // The text must name the settings file itself, whatever file the save was writing when
        // space ran out.
        const std::string error = SaveSettings(dir, settings, true).Message();
        return Check(error == "Unable to write to " + dir + "CORVANE.INI", "error text") &&
               Check(test::ReadFile(dir + "CORVANE.INI") == before, "old file intact") &&
               Check(LoadSettings(dir).WindowTop == 1, "old value") &&
               Check(test::ListDir(dir) == std::vector<std::string>{"CORVANE.INI", "filler"},
                     "no temporary file left");
    });
    if (!status) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    EXPECT_EQ(*status, 0);
}
