#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using core::TFilterRecord;

// A reload on the runtime of a running program: the record files in DataDir are written by a
// list of the test's own, then read again.
class ConfigurationReloadTest : public ::testing::Test {
  protected:
    // Writes FILTERS.DAT with one active rule per text, and MONITOR.DAT with one monitor per
    // directory.
    void WriteFiles(const std::vector<std::string>& rules,
                    const std::vector<std::string>& monitors = {}) {
        core::SharedRecords records;
        for (const std::string& text : rules) {
            const int index = records.Filters.AddFilter();
            TFilterRecord rule = *records.Filters.Get(index);
            rule.Active = true;
            rule.MatchText.Set(text);
            rule.PerformFunction = core::PerformDeleteLine;
            records.Filters.Set(index, rule);
        }
        for (const std::string& directory : monitors) {
            const int index = records.Monitors.AddMonitor();
            core::TMonitorRecord monitor = *records.Monitors.Get(index);
            monitor.MonitorDir.Set(directory);
            records.Monitors.Set(index, monitor);
        }
        ASSERT_TRUE(core::SaveFilters(dir.Dir(), records.Filters, fixture.diagnostics));
        ASSERT_TRUE(core::SaveMonitors(dir.Dir(), records.Monitors, fixture.diagnostics));
    }

    std::vector<std::string> RuleTexts() {
        std::vector<std::string> texts;
        const auto filters = runtime.Configuration().Filters();
        for (const auto& [index, rule] : *filters) {
            texts.push_back(rule.MatchText.Get());
        }
        return texts;
    }

    std::string ErrorLog() {
        std::string text;
        for (const std::string& name : test::ListDir(dir.Path())) {
            if (name.starts_with("ERR")) {
                text += test::ReadFile(dir.File(name));
            }
        }
        return text;
    }

    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
};

// The new files are in force after the reload, and every filter rule and monitor holds exactly
// one connection slot: reloads neither leak slots nor share one.
TEST_F(ConfigurationReloadTest, ReloadPutsTheNewFilesInForceWithOneSlotPerRecord) {
    WriteFiles({"one", "two"}, {"/var/log/a/"});
    ASSERT_TRUE(runtime.Load());
    ASSERT_EQ(RuleTexts(), (std::vector<std::string>{"one", "two"}));

    const struct {
        std::vector<std::string> rules;
        std::vector<std::string> monitors;
    } steps[] = {
        {{"three"}, {}},
        {{"three", "four", "five"}, {"/var/log/b/", "/var/log/c/"}},
        {{"three", "four", "five"}, {"/var/log/b/", "/var/log/c/"}},
        {{}, {}},
        {{"six"}, {"/var/log/d/"}},
    };
    for (const auto& step : steps) {
        WriteFiles(step.rules, step.monitors);
        const Status reloaded = runtime.Reload();
        ASSERT_TRUE(reloaded) << reloaded.Message();
        EXPECT_EQ(RuleTexts(), step.rules);
        std::vector<std::string> directories;
        const auto monitors = runtime.Configuration().Monitors();
        for (const auto& [index, monitor] : *monitors) {
            directories.push_back(monitor.MonitorDir.Get());
        }
        EXPECT_EQ(directories, step.monitors);
        EXPECT_EQ(runtime.Records().Slots.AssignedCount(),
                  static_cast<int>(step.rules.size() + step.monitors.size()));
        std::vector<int> slots;
        runtime.Records().Filters.WithLock([&](const auto& guard) {
            for (int i = 0; i < guard.Count(); ++i) {
                slots.push_back(guard.At(i)->ConnSlot);
            }
        });
        runtime.Records().Monitors.WithLock([&](const auto& guard) {
            for (int i = 0; i < guard.Count(); ++i) {
                slots.push_back(guard.At(i)->ConnSlot);
            }
        });
        std::sort(slots.begin(), slots.end());
        EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end());
    }
}

// A damaged or unreadable file fails the whole reload: every list stays as it was, and the
// error names the file, also in the error log.
TEST_F(ConfigurationReloadTest, ADamagedFileKeepsTheConfigurationInUse) {
    WriteFiles({"kept"});
    ASSERT_TRUE(runtime.Load());
    const std::string filters = dir.File(core::kFiltersFileName);
    const std::string formats = dir.File(core::kLogFormatsFileName);
    const std::string goodFilters = test::ReadFile(filters);
    const struct {
        const char* name;
        std::string file;
        std::string content;  // "" with directory: a directory in its place
        bool directory;
        std::string error;
    } cases[] = {
        {"cut inside a record", filters, goodFilters.substr(0, goodFilters.size() - 10), false,
         filters + " ends inside a record (" + std::to_string(goodFilters.size() - 10) + " bytes)"},
        {"wrong version", filters, std::string("\x07\x00\x00\x00", 4), false,
         filters + " has version 7, expected 2"},
        {"too short", filters, "\x02", false, filters + " is too short to hold a version"},
        {"a directory", filters, "", true, filters + " is not a regular file"},
        {"another file damaged", formats, std::string("\x01\x00\x00\x00\x05", 5), false,
         formats + " ends inside a record (5 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFiles({"new"});
        ::unlink(c.file.c_str());
        if (c.directory) {
            ASSERT_EQ(::mkdir(c.file.c_str(), 0755), 0);
        } else {
            test::WriteFile(c.file, c.content);
        }
        const Status reloaded = runtime.Reload();
        EXPECT_EQ(reloaded.Message(), "Reload failed, the configuration in use stays: " + c.error);
        EXPECT_EQ(RuleTexts(), std::vector<std::string>{"kept"});
        EXPECT_NE(ErrorLog().find(reloaded.Message()), std::string::npos) << ErrorLog();
        if (c.directory) {
            ASSERT_EQ(::rmdir(c.file.c_str()), 0);
        }
        ::unlink(formats.c_str());
    }
    // A missing file is an empty list, as at start-up.
    ::unlink(filters.c_str());
    ASSERT_TRUE(runtime.Reload());
    EXPECT_TRUE(RuleTexts().empty());
}

// The settings that apply to the next message come from the file; the others stay until the
// program starts again.
TEST_F(ConfigurationReloadTest, ReloadTakesTheLiveSettingsOnly) {
    ASSERT_TRUE(runtime.Load());
    const core::TSettings before = runtime.CurrentSettings();
    test::WriteFile(dir.File("CORVANE.INI"),
                    "[Config]\r\nOPEN_NEW_LOG_WINDOW=0\r\nNEW_LOG_TYPE=2\r\nMAX_AUTO_WINDOWS=7\r\n"
                    "RX_QUEUE_LIMIT=99\r\nTCP_PORT=6514\r\nDB_SPOOL_BYTES=1000\r\n");
    ASSERT_TRUE(runtime.Reload());
    const core::TSettings after = runtime.CurrentSettings();
    EXPECT_FALSE(after.OpenNewLogWindow);
    EXPECT_EQ(after.NewLogType, 2);
    EXPECT_EQ(after.MaxAutoWindows, 7);
    EXPECT_EQ(after.ReceiveQueueLimit, 99);
    EXPECT_EQ(after.TcpPort, before.TcpPort);
    EXPECT_EQ(after.DatabaseSpoolBytes, before.DatabaseSpoolBytes);
}

}  // namespace
}  // namespace corvane::runtime
