#include "ui/MonitorsForm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/RecordFiles.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

constexpr std::int32_t kFormat = 7;
constexpr const char* kChanged = "Data has changed, do you wish to save before clearing?";
constexpr const char* kFieldDestinations =
    "Please configure Field Destinations before making this Monitor Active";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The editor over a real runtime: its records configuration, its databases, and its monitor
// threads (with short waits), which the test starts where it needs them.
class MonitorsFormTest : public ::testing::Test {
  public:
    MonitorsFormTest() {
        ::setenv("XDG_DATA_HOME", xdg.Path().c_str(), 1);
        monitoring::MonitorTimings timings{20ms, 10ms, 5ms};
        run = std::make_unique<runtime::TestRuntime>(
            runtime::RuntimeOptions{data.Dir(), 0, "test", false, timings},
            runtime::RuntimeServices{fixture.clock, fixture.eventLog, fixture.interaction});
        EXPECT_TRUE(run->Load());
        form = std::make_unique<MonitorsForm>(run->Configuration(), run->Databases(),
                                              run->MonitorStatistics(), fixture.interaction);
        AddFormat(kFormat, "Web", 2);
    }
    ~MonitorsFormTest() override {
        form.reset();
        run.reset();
    }

    // A format whose first field ends at a space and whose others take the rest of the line.
    void AddFormat(std::int32_t number, const std::string& name, int fields) {
        core::TLogFormatRecord format = core::TLogFormatRecord::New();
        format.FormatNumber = number;
        format.FormatName.Set(name);
        ASSERT_TRUE(Config().Add(format));
        for (int order = 0; order < fields; ++order) {
            core::TLogFieldRecord field = core::TLogFieldRecord::New();
            field.FormatNumber = number;
            field.FieldOrder = order;
            field.FieldType = order == 0 ? core::FieldFindCharacter : core::FieldRestOfLine;
            field.Character = order == 0 ? ' ' : 0;
            ASSERT_TRUE(Config().Add(field));
        }
    }

    // A stored monitor, as another editor session or MONITOR.DAT left it.
    int StoreMonitor(const std::function<void(core::TMonitorRecord&)>& change) {
        core::TMonitorRecord record = core::TMonitorRecord::New();
        record.MonitorDir.Set(watched.Path());
        record.MatchFiles.Set("*.log");
        record.SendTo = core::SendToFile;
        record.FormatNumber = kFormat;
        record.LogFileDir.Set(dest.Path());
        record.DestFormat.Set("%Field1%|%Field2%");
        change(record);
        const auto index = Config().Add(record);
        EXPECT_TRUE(index);
        return index ? *index : -1;
    }

    // An edit area that Apply accepts: a new file monitor.
    void FillValidFileMonitor() {
        form->ClearEditArea();
        form->Edit().MonitorDir = watched.Path();
        form->Edit().MatchFiles = "*.log";
        form->ChooseLogFormat("7:Web");
        form->ChooseSendTo(kSendToFileChoice, true);
        form->Edit().LogFileDir = dest.Path();
    }

    std::size_t MonitorCount() { return Config().Monitors()->size(); }
    runtime::RecordsConfiguration& Config() { return run->Configuration(); }
    core::TMonitorRecord Stored(int index) { return *Config().Monitor(index); }

    corvane::test::TempDir data;
    corvane::test::TempDir watched;
    corvane::test::TempDir dest;
    corvane::test::TempDir xdg;
    corvane::test::DiagnosticsFixture fixture{data.Dir()};
    std::unique_ptr<runtime::TestRuntime> run;
    std::unique_ptr<MonitorsForm> form;
};

TEST_F(MonitorsFormTest, ApplyRefusesWithTheFirstMissingPieceAndStoresNothing) {
    struct Case {
        const char* name;
        std::function<void(MonitorsForm&)> spoil;
        const char* status;
    };
    const std::vector<Case> cases{
        {"blank directory", [](MonitorsForm& f) { f.Edit().MonitorDir = " \t"; },
         "Please select a directory to Monitor"},
        {"directory before files",
         [](MonitorsForm& f) {
             f.Edit().MonitorDir.clear();
             f.Edit().MatchFiles.clear();
         },
         "Please select a directory to Monitor"},
        {"blank files", [](MonitorsForm& f) { f.Edit().MatchFiles = "  "; },
         "Please enter Files to Match"},
        {"no format", [](MonitorsForm& f) { f.ChooseLogFormat("none"); },
         "Please select a Log File Format"},
        {"database without data source",
         [](MonitorsForm& f) {
             f.ChooseSendTo(kSendToDatabaseChoice, true);
             f.Edit().DBODBCDSN = " ";
         },
         "Please enter database details"},
        {"file without directory", [](MonitorsForm& f) { f.Edit().LogFileDir.clear(); },
         "Please enter a Log File Directory"},
        {"file without destination format", [](MonitorsForm& f) { f.Edit().DestFormat = " "; },
         "Please enter a Destination Log Format"},
        {"syslog server", [](MonitorsForm& f) { f.ChooseSendTo(kSendToSyslogChoice, true); },
         "Syslog Server configuration not available"},
        {"no destination chosen", [](MonitorsForm& f) { f.ChooseSendTo(-1, true); },
         "Please choose where to send the Logfile Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillValidFileMonitor();
        c.spoil(*form);
        EXPECT_FALSE(form->Apply());
        EXPECT_EQ(form->Status(), c.status);
        EXPECT_EQ(MonitorCount(), 0u);
    }
    FillValidFileMonitor();
    EXPECT_TRUE(form->Apply());
    EXPECT_EQ(MonitorCount(), 1u);
}

TEST_F(MonitorsFormTest, ANewMonitorIsStoredInactiveAndSwitchedOnByASecondApply) {
    form->Prepare();
    FillValidFileMonitor();
    form->Edit().DBPass = "secret";
    ASSERT_TRUE(form->Apply());
    ASSERT_EQ(form->Rows().size(), 1u);
    const MonitorRow& row = form->Rows()[0];
    EXPECT_EQ((Texts{row.Column(0), row.Column(1), row.Column(2), row.Column(3), row.Column(4),
                     row.Column(5)}),
              (Texts{"0", "no", watched.Path(), "File", "7", watched.Path() + "/*.log"}));
    EXPECT_EQ(form->SelectedIndex(), std::nullopt);  // the edit area is cleared
    EXPECT_EQ(form->Edit().MonitorDir, "");
    const core::TMonitorRecord stored = Stored(0);
    EXPECT_EQ(stored.DestFormat.Get(), "%Field1% %Field2% ");
    EXPECT_EQ(stored.DBPass.Get(), "secret");
    EXPECT_TRUE(stored.CreateEmptyFile);

    form->ClickRow(0);
    EXPECT_TRUE(form->ClickActive(true));
    ASSERT_TRUE(form->Apply());
    EXPECT_EQ(form->Rows()[0].Active, "yes");
    EXPECT_TRUE(Stored(0).Active);
}

TEST_F(MonitorsFormTest, TheActiveBoxFollowsTheStoredRecordsFieldDestinations) {
    // Nothing stored yet.
    FillValidFileMonitor();
    EXPECT_FALSE(form->ClickActive(true));
    EXPECT_EQ(form->Status(), "Please apply current changes before this Monitor Active");
    EXPECT_TRUE(form->DataChanged());

    const int index = StoreMonitor([](core::TMonitorRecord& m) {
        m.SendTo = core::SendToDatabase;
        m.DBODBCDSN.Set("Logs");
    });
    form->ClickRow(index);
    EXPECT_FALSE(form->ClickActive(true));
    EXPECT_EQ(form->Status(), kFieldDestinations);
    EXPECT_FALSE(form->Edit().Active);

    // Changed to "File" in the edit area only: what is stored still counts.
    form->ChooseSendTo(kSendToFileChoice, true);
    form->Edit().LogFileDir = dest.Path();
    EXPECT_FALSE(form->ClickActive(true));
    ASSERT_TRUE(form->Apply());
    form->ClickRow(index);
    EXPECT_TRUE(form->ClickActive(true));

    // Back to the database, switched on, without field destinations: refused, nothing stored.
    form->ChooseSendTo(kSendToDatabaseChoice, true);
    EXPECT_FALSE(form->Apply());
    EXPECT_EQ(form->Status(), kFieldDestinations);
    EXPECT_EQ(Stored(index).SendTo, core::SendToFile);
    EXPECT_FALSE(Stored(index).Active);

    // With field destinations stored, a database monitor can be switched on.
    const auto begun = form->BeginFieldDestinations();
    ASSERT_TRUE(begun);
    form->EndFieldDestinations(begun->first, FieldMapping{"SystemLog", "1:Host;2:Text;"});
    EXPECT_TRUE(form->ClickActive(true));
    ASSERT_TRUE(form->Apply());
    EXPECT_TRUE(Stored(index).Active);
    EXPECT_EQ(Stored(index).SendTo, core::SendToDatabase);
    EXPECT_EQ(Stored(index).DBTable.Get(), "SystemLog");
}

TEST_F(MonitorsFormTest, FieldDestinationsNeedAFormatAndAStoredMonitorAndAreStoredAtOnce) {
    form->ClearEditArea();
    EXPECT_FALSE(form->BeginFieldDestinations());
    EXPECT_EQ(form->Status(), "Select a Log Format before defining field configuration");
    form->ChooseLogFormat("7:Web");
    EXPECT_FALSE(form->BeginFieldDestinations());
    EXPECT_EQ(form->Status(), "Apply current changes before defining field configuration");

    const int index = StoreMonitor([](core::TMonitorRecord& m) {
        m.SendTo = core::SendToDatabase;
        m.DBTable.Set("Old");
        m.FieldMap.Set("1:a;");
    });
    form->ClickRow(index);
    form->Edit().MatchFiles = "*.txt";  // not applied
    const auto begun = form->BeginFieldDestinations();
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->first, index);
    EXPECT_EQ(begun->second.Table, "Old");
    EXPECT_EQ(begun->second.Map, "1:a;");

    // No mapping, or one without a table: nothing changes.
    form->EndFieldDestinations(index, std::nullopt);
    form->EndFieldDestinations(index, FieldMapping{"", "1:b;"});
    EXPECT_EQ(Stored(index).FieldMap.Get(), "1:a;");

    form->EndFieldDestinations(index, FieldMapping{std::string(60, 't'), std::string(300, 'm')});
    EXPECT_EQ(Stored(index).DBTable.Get(), std::string(50, 't'));
    EXPECT_EQ(Stored(index).FieldMap.Get(), std::string(250, 'm'));
    EXPECT_EQ(Stored(index).MatchFiles.Get(), "*.log");  // the other edits wait for Apply
}

TEST_F(MonitorsFormTest, ChoosingFileFillsAnEmptyDestinationFormatOnly) {
    AddFormat(9, "Three", 3);
    form->ClearEditArea();
    form->ChooseSendTo(kSendToFileChoice, true);
    EXPECT_EQ(form->Edit().DestFormat, "");  // no format selected
    form->ChooseLogFormat("9:Three");
    form->ChooseSendTo(kSendToDatabaseChoice, true);
    form->ChooseSendTo(kSendToFileChoice, true);
    EXPECT_EQ(form->Edit().DestFormat, "%Field1% %Field2% %Field3% ");
    form->Edit().DestFormat = "%Field2%";
    form->ChooseSendTo(kSendToFileChoice, true);
    EXPECT_EQ(form->Edit().DestFormat, "%Field2%");
    form->FillDefaultDestFormat();
    EXPECT_EQ(form->Edit().DestFormat, "%Field1% %Field2% %Field3% ");
    form->ChooseLogFormat("none");
    form->FillDefaultDestFormat();
    EXPECT_EQ(form->Edit().DestFormat, "");
}

TEST_F(MonitorsFormTest, AMonitorWhoseFormatIsGoneShowsAnEmptyFormatBoxAndItsNumberInTheList) {
    const int index = StoreMonitor([](core::TMonitorRecord& m) { m.FormatNumber = 12; });
    form->Prepare();
    ASSERT_EQ(form->Rows().size(), 1u);
    EXPECT_EQ(form->Rows()[0].Format, "12");
    form->ClickRow(index);
    EXPECT_EQ(form->Edit().LogFormat, "");
    EXPECT_EQ(form->SelectedFormat(), 12);

    form->ClickRow(index + 5);
    EXPECT_EQ(form->Status(), "Unable to extract Monitor configuration data");
}

TEST_F(MonitorsFormTest, ClearAsksOnlyWhenDataChangedAndKeepsWhatCouldNotBeSaved) {
    struct Case {
        const char* name;
        std::function<void(MonitorsFormTest&)> edit;
        std::optional<bool> answer;  // the answer to the question; none: no question
        std::size_t stored;          // monitors afterwards
        bool kept;                   // the edit area survives the Clear
    };
    const auto load = [](MonitorsFormTest& t) {
        t.form->ClickRow(t.StoreMonitor([](core::TMonitorRecord&) {}));
    };
    const std::vector<Case> cases{
        {"loaded, unchanged", load, std::nullopt, 1, false},
        {"a click into the directory box, nothing typed, answered No",
         [&](MonitorsFormTest& t) {
             load(t);
             t.form->MarkChanged();
         },
         false, 1, false},
        {"a new monitor, answered Yes", [](MonitorsFormTest& t) { t.FillValidFileMonitor(); }, true,
         1, false},
        {"a new monitor that cannot be saved, answered Yes",
         [](MonitorsFormTest& t) {
             t.FillValidFileMonitor();
             t.form->Edit().MatchFiles.clear();
         },
         true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto monitors = Config().Monitors();
        for (const auto& monitor : *monitors) {
            ASSERT_TRUE(Config().Delete(runtime::RecordListKind::Monitors, monitor.Index));
        }
        form->ClearEditArea();
        const std::size_t asked = fixture.interaction.Asked().size();
        c.edit(*this);
        if (c.answer) {
            fixture.interaction.QueueYesNo(*c.answer);
        }
        EXPECT_EQ(form->Clear(), !c.kept);
        const Texts all = fixture.interaction.Asked();
        EXPECT_EQ(Texts(all.begin() + static_cast<long>(asked), all.end()),
                  c.answer ? Texts{std::string("YesNo ") + kChanged} : Texts{});
        EXPECT_EQ(MonitorCount(), c.stored);
        EXPECT_EQ(form->Edit().MonitorDir.empty(), !c.kept);
        EXPECT_EQ(form->Status(), c.kept ? "Please enter Files to Match" : "");
    }
}

TEST_F(MonitorsFormTest, DeleteAsksFirstAndNeedsASelectedMonitor) {
    const int index = StoreMonitor([](core::TMonitorRecord&) {});
    form->Prepare();
    fixture.interaction.QueueYesNo(true);
    form->Delete();
    EXPECT_EQ(form->Status(), "Error deleting record.");

    form->ClickRow(index);
    fixture.interaction.QueueYesNo(false);
    form->Delete();
    EXPECT_EQ(MonitorCount(), 1u);
    EXPECT_EQ(form->Status(), "");

    fixture.interaction.QueueYesNo(true);
    form->Delete();
    EXPECT_EQ(MonitorCount(), 0u);
    EXPECT_TRUE(form->Rows().empty());
    EXPECT_EQ(form->SelectedIndex(), std::nullopt);
    EXPECT_EQ(fixture.interaction.Asked(),
              Texts(3, "YesNo Are you Sure you wish to delete this monitor?"));
}

TEST_F(MonitorsFormTest, CloseWritesTheMonitorFileAndSaysOnceWhenItCannot) {
    StoreMonitor([](core::TMonitorRecord& m) { m.MatchFiles.Set("*.txt"); });
    form->Prepare();
    EXPECT_TRUE(form->Close());
    core::SharedRecords loaded;
    core::LoadMonitors(data.Dir(), loaded.Monitors, fixture.diagnostics);
    ASSERT_EQ(std::as_const(loaded.Monitors).Lock().Count(), 1);
    EXPECT_EQ(std::as_const(loaded.Monitors).Lock().At(0)->MatchFiles.Get(), "*.txt");

    // A directory where the file belongs: the rename onto it fails.
    ASSERT_EQ(::unlink((data.Dir() + "MONITOR.DAT").c_str()), 0);
    ASSERT_EQ(::mkdir((data.Dir() + "MONITOR.DAT").c_str(), 0755), 0);
    form->Prepare();
    EXPECT_FALSE(form->Close());
    EXPECT_NE(form->Status().find("MONITOR.DAT"), std::string::npos) << form->Status();
    EXPECT_TRUE(form->Close());  // said once; the changes stay in force
}

TEST_F(MonitorsFormTest, MenusAndBrowsersFillTheirBoxes) {
    form->ClearEditArea();
    form->ChooseMatchFiles("*.&txt");
    EXPECT_EQ(form->Edit().MatchFiles, "*.txt");
    fixture.interaction.QueueAnswer("/var/log/app/access.log");
    form->ChooseMatchFiles("Select &File");
    EXPECT_EQ(form->Edit().MatchFiles, "access.log");
    fixture.interaction.QueueAnswer(std::nullopt);
    form->ChooseMatchFiles("Select File");
    EXPECT_EQ(form->Edit().MatchFiles, "access.log");

    AddFormat(3, "A&B", 1);
    EXPECT_EQ(form->LogFormatEntries(), (Texts{"7:Web", "3:A&B"}));
    form->ChooseLogFormat("3:A&&B");
    EXPECT_EQ(form->Edit().LogFormat, "3:AB");
    EXPECT_EQ(form->SelectedFormat(), 3);
    form->ChooseDataSource("My &Logs");
    EXPECT_EQ(form->Edit().DBODBCDSN, "My Logs");
    EXPECT_FALSE(form->DataChanged());  // choices from the menus do not count

    form->Edit().MonitorDir = watched.Path();
    fixture.interaction.QueueAnswer("/srv/in");
    form->BrowseMonitorDir();
    EXPECT_EQ(form->Edit().MonitorDir, "/srv/in");
    fixture.interaction.QueueAnswer("/srv/out");
    form->BrowseMonitorDir();  // "/srv/in" does not exist: the browser starts at the default
    fixture.interaction.QueueAnswer("/srv/logs");
    form->BrowseLogFileDir();
    EXPECT_EQ(form->Edit().LogFileDir, "/srv/logs");
    EXPECT_EQ(fixture.interaction.Asked(),
              (Texts{"OpenFileDialog Select File to Monitor|Text Files|*.txt|Log Files|*.log|All "
                     "Files|*.*|",
                     "OpenFileDialog Select File to Monitor|Text Files|*.txt|Log Files|*.log|All "
                     "Files|*.*|",
                     "FolderDialog Select Directory|" + watched.Path(),
                     "FolderDialog Select Directory|", "FolderDialog Select Directory|"}));
}

TEST_F(MonitorsFormTest, TheConnectionTestSaysWhatFailedWithoutThePassword) {
    form->ClearEditArea();
    form->Edit().DBODBCDSN = "NoSuchCorvaneSource";
    form->Edit().DBUser = "reader";
    form->Edit().DBPass = "Pa55word";
    form->TestConnection();
    EXPECT_EQ(form->Status().rfind("Database connection failed [", 0), 0u) << form->Status();
    EXPECT_EQ(form->Status().back(), ']');
    EXPECT_EQ(form->Status().find("Pa55word"), std::string::npos);
}

// Records that no thread can act on load and show what is wrong with them.
TEST_F(MonitorsFormTest, DamagedMonitorsAreListedWithWhatIsWrongAndSaidOnLoad) {
    const int noDir = StoreMonitor([](core::TMonitorRecord& m) { m.MonitorDir.Set(""); });
    const int unknown = StoreMonitor([](core::TMonitorRecord& m) { m.SendTo = 7; });
    const int ownOutput = StoreMonitor([&](core::TMonitorRecord& m) {
        m.LogFileDir.Set(watched.Path() + "/.");
        m.MatchFiles.Set("*.*");
    });
    const int fine = StoreMonitor([](core::TMonitorRecord&) {});
    form->Prepare();
    ASSERT_EQ(form->Rows().size(), 4u);
    const auto problem = [&](int index) {
        return form->Rows()[static_cast<std::size_t>(index)].LastError;
    };
    EXPECT_EQ(problem(noDir), "Monitor 0 has no directory to monitor: it takes no files");
    EXPECT_EQ(problem(unknown),
              "Monitor 1 sends to \"7\", for which there is no output: its files are left where "
              "they are");
    EXPECT_EQ(problem(ownOutput).rfind("Monitor 2 exports to files in its own directory", 0), 0u)
        << problem(ownOutput);
    EXPECT_EQ(problem(fine), "");
    EXPECT_EQ(form->Rows()[unknown].SendTo, "");
    EXPECT_EQ(form->Status(),
              problem(noDir) + " (and 2 more monitors that cannot run as they stand)");

    form->ClickRow(unknown);
    EXPECT_EQ(form->Status(), problem(unknown));
    EXPECT_EQ(form->Edit().SendTo, -1);
    EXPECT_FALSE(form->Apply());
    EXPECT_EQ(Stored(unknown).SendTo, 7);
    form->ClickRow(fine);
    EXPECT_EQ(form->Status(), "");
}

// An edit through the editor changes the monitor in place: the thread that serves it goes on
// (its counters go on from where they were) and takes the new settings for the next file.
TEST_F(MonitorsFormTest, AnAppliedEditKeepsTheRunningThreadAndReachesItsNextFile) {
    const int index = StoreMonitor([](core::TMonitorRecord& m) {
        m.Active = true;
        m.RecycleProcessed = false;
        m.CreateEmptyFile = false;
    });
    ASSERT_TRUE(run->Monitors().Start());
    WriteAll(watched.File("one.log"), "h1 GET /a\nh2 GET /b\n");
    const std::string output = dest.File("20240131.LOG");
    ASSERT_TRUE(corvane::test::WaitFor([&] {
        return ReadAll(output) == "h1|GET /a\r\nh2|GET /b\r\n";
    })) << ReadAll(output);
    form->Prepare();
    ASSERT_TRUE(corvane::test::WaitFor([&] {
        form->RefreshStatistics();
        return form->Rows()[0].FilesExported == "1";
    }));
    EXPECT_EQ(form->Rows()[0].LinesExported, "2");

    form->ClickRow(index);
    EXPECT_TRUE(form->Edit().Active);
    form->Edit().DestFormat = "%Field2% from %Field1%";
    ASSERT_TRUE(form->Apply());
    EXPECT_EQ(run->Monitors().ServedMonitors(), (std::vector<int>{index}));

    WriteAll(watched.File("two.log"), "h3 GET /c\n");
    ASSERT_TRUE(corvane::test::WaitFor([&] {
        form->RefreshStatistics();
        return form->Rows()[0].FilesExported == "2";
    }));
    EXPECT_EQ(form->Rows()[0].LinesExported, "3");
    EXPECT_EQ(form->Rows()[0].LastError, "");
    EXPECT_EQ(ReadAll(output), "h1|GET /a\r\nh2|GET /b\r\nGET /c from h3\r\n");
}

}  // namespace
}  // namespace corvane::ui
