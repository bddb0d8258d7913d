/*
 * Drives the main window model over a real runtime, with a recording view, observer and shell in
 * place of the desktop. The tests follow the program from the start sequence through showing,
 * hiding and tray icons to the program end, and also cover service installation and a read-only
 * data directory. Status texts are queued in the main loop, so a test has to call Pump before it
 * reads them. Settings, rules and unit files go to a temporary directory that belongs to the
 * fixture, and models made in the same test share it.
 */
#include "ui/MainWindowModel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/RecordFiles.h"
#include "platform/ServiceManager.h"
#include "support/DiagnosticsFixture.h"
#include "support/MountNamespace.h"
#include "support/RecordFixtures.h"
#include "support/TestSupport.h"
#include "ui/MainWindowTestSupport.h"
#include "windows/LogWindowTestSupport.h"

namespace corvane::ui {
namespace {

// The main window's widgets: records what it was told; the tray takes icons unless told not to.
class RecordingMainView final : public MainWindowView {
  public:
    bool trayWorks = true;
    std::vector<std::string> calls;

    // A refused icon is recorded under its own text, so a call list tells a failed attempt from a
    // successful one.
    bool AddTrayIcon() override {
        calls.push_back(trayWorks ? "AddTrayIcon" : "AddTrayIcon failed");
        return trayWorks;
    }
    void RemoveTrayIcon() override { calls.push_back("RemoveTrayIcon"); }
    void ShowWindow() override { calls.push_back("Show"); }
    void HideWindow() override { calls.push_back("Hide"); }
};

class RecordingObserver final : public MainWindowObserver {
  public:
    std::vector<std::string> captions;
    std::vector<std::string> statuses;
    void StatusChanged(int panel, const std::string& text) override {
        // Texts for other panels are dropped, so statuses holds the history of panel 0 alone.
        if (panel == 0) {
            statuses.push_back(text);
        }
    }
    void ServerCaptionChanged(const std::string& caption) override { captions.push_back(caption); }
};

// A UDP port held by the test, so that the server cannot bind it.
class HeldPort {
  public:
    HeldPort() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays zero here, so bind lets the kernel pick a free one. getsockname then
        // writes the chosen number back into address, in network byte order, which is why it
        // passes through ntohs.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class MainWindowModelTest : public ::testing::Test {
  protected:
    // An empty dataDir selects the fixture's temporary directory. The model is handed pointers to
    // the loop, shell, observer and view, so it must not outlive the fixture; the tests keep it in
    // a local variable, which is destroyed first.
    std::unique_ptr<TestMainWindowModel> Make(std::uint16_t port = 0, MainWindowHooks hooks = {},
                                              std::string dataDir = {}) {
        auto model = std::make_unique<TestMainWindowModel>(
            runtime::RuntimeOptions{dataDir.empty() ? dir.Dir() : dataDir, port, "test"},
            runtime::RuntimeServices{fixture.clock, fixture.eventLog, fixture.interaction,
                                     &fixture.loop, nullptr, &shell},
            std::move(hooks));
        model->AddObserver(&observer);
        model->SetView(&view);
        return model;
    }
    // Runs the status texts waiting in the main loop.
    void Pump() { fixture.loop.RunPending(); }

    // Declared before fixture, whose initializer calls dir.Dir(). Members are destroyed in reverse
    // order, so the directory also outlasts the fixture that works in it.
    corvane::test::TempDir dir;
    corvane::test::DiagnosticsFixture fixture{dir.Dir()};
    windows::test::RecordingShell shell;
    RecordingMainView view;
    RecordingObserver observer;
};

TEST_F(MainWindowModelTest, TheServerEntryTellsTheNextActionAndAFailedStartKeepsStart) {
    auto model = Make();
    EXPECT_EQ(model->ServerCaption(), kStartServerCaption);
    EXPECT_TRUE(model->RunStartSequence());
    EXPECT_TRUE(model->GetRuntime().Server().Active());
    EXPECT_EQ(model->ServerCaption(), kStopServerCaption);
    // An empty message means the toggle succeeded; here it stops the running server.
    EXPECT_EQ(model->ToggleServer().Message(), "");
    EXPECT_FALSE(model->GetRuntime().Server().Active());
    EXPECT_EQ(model->ServerCaption(), kStartServerCaption);
    // The initial caption is not announced. The start reports the stop caption and the toggle
    // reports the start caption, which makes two entries.
    EXPECT_EQ(observer.captions,
              (std::vector<std::string>{kStopServerCaption, kStartServerCaption}));

    // Another program holds the port: the caption stays, the failure goes to the event log
    // under the executable's name and to the status line.
    HeldPort held;
    // A second model over the same fixture, this time with the occupied port. The first model's
    // server is already stopped and plays no part in the failure.
    auto blocked = Make(held.Port());
    // The start sequence still returns true: a server that cannot bind does not count as a failed
    // step.
    EXPECT_TRUE(blocked->RunStartSequence());
    EXPECT_EQ(blocked->ServerCaption(), kStartServerCaption);
    EXPECT_FALSE(blocked->ServerActive());
    const std::string bindError = "Could not bind socket. Address and port are already in use.";
    ASSERT_FALSE(fixture.EventLogEntries().empty());
    EXPECT_EQ(fixture.EventLogEntries().back().source, "corvane");
    EXPECT_NE(fixture.EventLogEntries().back().text.find(bindError), std::string::npos);
    // The event log entry is there at once, but the status text waits in the loop until it is
    // pumped.
    Pump();
    EXPECT_NE(blocked->StatusText(0).find(bindError), std::string::npos) << blocked->StatusText(0);
}

// A step of the start sequence that fails skips every later one, the server included, without
// a message; the threads still run.
TEST_F(MainWindowModelTest, AFailedStartStepSkipsTheRecordFilesAndTheServer) {
    // Puts one rule on disk, so a filter count of 0 means that loading was skipped and not that
    // there was nothing to load.
    ASSERT_TRUE(test::SaveDropRule(dir.Dir(), fixture.diagnostics));

    auto model = Make();
    runtime::RuntimeSteps failing;
    failing.LoadStatements = [] { return false; };
    // The replaced step must be in place before Start, which runs the sequence.
    model->GetRuntime().SetSteps(failing);
    model->Start();
    EXPECT_EQ(model->GetRuntime().Records().Filters.Count(), 0);
    EXPECT_FALSE(model->GetRuntime().Server().Active());
    EXPECT_EQ(model->ServerCaption(), kStartServerCaption);
    EXPECT_NE(model->GetRuntime().Windows().RootLogWindow(), nullptr);
    EXPECT_TRUE(model->GetRuntime().Receiver().MonitorRunning());

    // The counterpart: the same directory with the normal steps loads the one saved rule, which
    // shows that the count of 0 above came from the failed step.
    auto whole = Make();
    whole->Start();
    EXPECT_EQ(whole->GetRuntime().Records().Filters.Count(), 1);
}

// The program end: server off, receiver threads stopped, then the monitors, then the geometry,
// and only then the record lists go. The settings file gets only its "Logger" section.
TEST_F(MainWindowModelTest, TheProgramEndStopsEveryThreadBeforeReleasingWhatItReads) {
    // A section the program did not write; it has to survive the save at the program end
    // unchanged.
    corvane::test::WriteFile(dir.File("CORVANE.INI"), "[Config]\r\nHand=written\r\n");
    auto model = Make();
    std::vector<std::string> seen;
    runtime::RuntimeSteps steps;
    steps.StartMonitors = [&] { seen.push_back("monitors started"); };
    // This step serves as a probe in the middle of the shutdown. It records what has already
    // stopped and what still exists at the moment the monitors are told to stop.
    steps.StopMonitors = [&] {
        runtime::TestRuntime& runtime = model->GetRuntime();
        // The file held no "[Logger]" section at the start, so finding one means that the geometry
        // has been saved.
        const bool saved =
            corvane::test::ReadFile(dir.File("CORVANE.INI")).find("[Logger]") != std::string::npos;
        seen.push_back("monitors stopped");
        seen.push_back(runtime.Server().Active() ? "server on" : "server off");
        seen.push_back(runtime.Receiver().MonitorRunning() ? "receiver on" : "receiver off");
        seen.push_back(saved ? "geometry saved" : "geometry not saved");
        seen.push_back(runtime.Windows().RootLogWindow() ? "root kept" : "root released");
    };
    model->GetRuntime().SetSteps(steps);
    model->Start();
    // The receiver thread comes up asynchronously. Without this wait, "receiver off" could be seen
    // merely because the thread had not started yet.
    ASSERT_TRUE(
        corvane::test::WaitFor([&] { return model->GetRuntime().Receiver().ReceiverRunning(); }));
    model->ProgramEnd();
    // The second call must do nothing: the expected list holds "monitors stopped" and its four
    // findings just once.
    model->ProgramEnd();
    EXPECT_EQ(seen, (std::vector<std::string>{"monitors started", "monitors stopped", "server off",
                                              "receiver off", "geometry not saved", "root kept"}));
    // The probe still saw the root window, so it is released after the monitors have stopped.
    EXPECT_EQ(model->GetRuntime().Windows().RootLogWindow(), nullptr);
    const std::string ini = corvane::test::ReadFile(dir.File("CORVANE.INI"));
    EXPECT_NE(ini.find("[Config]\r\nHand=written\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Logger]"), std::string::npos) << ini;
    // Startup options stay out of the file, since the program end writes the window geometry and
    // not the whole settings.
    EXPECT_EQ(ini.find("SHOW_MAIN_WINDOW_STARTUP"), std::string::npos) << ini;
    // The shutdown text was queued during ProgramEnd, and the loop can still deliver it
    // afterwards.
    Pump();
    EXPECT_NE(
        std::find(observer.statuses.begin(), observer.statuses.end(), "Receiver Thread Shutdown"),
        observer.statuses.end());
}

TEST_F(MainWindowModelTest, ShutdownQuitsTheDesktopAndAsksTheManagerToStopTheService) {
    int quits = 0;
    int stops = 0;
    // Both hooks count their calls, so each run mode can be checked for using its own hook and
    // leaving the other alone.
    auto model = Make(0, {.Quit = [&] { ++quits; },
                          .StopService =
                              [&] {
                                  ++stops;
                                  return std::string("The service has not been started.");
                              }});
    model->SetRunMode(false);
    model->Shutdown();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(stops, 0);

    // In service mode Shutdown goes through StopService instead of Quit, and the text that hook
    // returns ends up on the status line.
    model->SetRunMode(true);
    EXPECT_TRUE(model->RunningAsService());
    // Start is not called in this test, yet the model counts as started once it runs as a service.
    EXPECT_TRUE(model->Started());
    model->Shutdown();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(stops, 1);
    Pump();
    EXPECT_EQ(model->StatusText(0), "The service has not been started.");
}

TEST_F(MainWindowModelTest, ShowAtStartupFollowsTheSettingsAndTheShell) {
    // The first three fields are the inputs, the last four the expected state of the main and root
    // windows. In the second row showMain is false while the shell runs, so the main window is
    // hidden with a tray icon and the root window is shown without one.
    const struct {
        bool showMain;
        bool showLog;
        bool shellRunning;
        bool mainVisible;
        bool mainTray;
        bool rootVisible;
        bool rootTray;
    } cases[] = {
        {true, true, true, true, false, true, false},
        {false, true, true, false, true, true, false},
        {true, false, true, true, false, false, true},
        // No shell: both try the tray and stay hidden.
        {true, true, false, false, true, false, true},
    };
    for (const auto& c : cases) {
        // Labels a failure with the three inputs as digits, for example 101 for the third row.
        SCOPED_TRACE(std::to_string(c.showMain) + std::to_string(c.showLog) +
                     std::to_string(c.shellRunning));
        // Written anew for each case and before the model is made, so no setting carries over from
        // the previous row.
        corvane::test::WriteFile(
            dir.File("CORVANE.INI"),
            std::string("[Config]\r\nSHOW_MAIN_WINDOW_STARTUP=") + (c.showMain ? "1" : "0") +
                "\r\nSHOW_LOG_WINDOW_STARTUP=" + (c.showLog ? "1" : "0") + "\r\n");
        shell.shellRunning = c.shellRunning;
        auto model = Make();
        model->RunStartSequence();
        model->ShowAtStartup();
        EXPECT_EQ(model->Visible(), c.mainVisible);
        EXPECT_EQ(model->HasTrayIcon(), c.mainTray);
        const auto root = model->GetRuntime().Windows().RootLogWindow();
        EXPECT_EQ(root->Visible(), c.rootVisible);
        EXPECT_EQ(root->HasTrayIcon(), c.rootTray);
    }
}

// A tray that was missing at start comes back: every hidden window gets its icon, the main
// window, the registered windows and the root window, and visible ones are left alone.
TEST_F(MainWindowModelTest, ATrayThatComesBackGetsAnIconForEveryHiddenWindow) {
    // With no shell the windows stay hidden, and with the tray refusing icons they end up with
    // neither a window nor an icon, which is the state TaskbarCreated has to repair.
    shell.shellRunning = false;
    view.trayWorks = false;
    auto model = Make();
    model->RunStartSequence();
    windows::LogWindowRegistry& windows = model->GetRuntime().Windows();
    // The returned value is the index later passed to Window: 0 stays hidden, 1 is shown below.
    ASSERT_EQ(windows.OpenLogWindow("hidden", false), 0);
    ASSERT_EQ(windows.OpenLogWindow("shown", false), 1);
    windows.Window(1)->Show();
    // Each log window has its own view with its own flag, so this has to run after the windows are
    // opened and before ShowAtStartup tries the tray.
    for (const auto& [caption, log] : shell.views) {
        log->trayWorks = false;
    }
    model->ShowAtStartup();
    EXPECT_FALSE(model->Visible());
    EXPECT_FALSE(model->HasTrayIcon());

    view.trayWorks = true;
    for (const auto& [caption, log] : shell.views) {
        log->trayWorks = true;
    }
    // Making the tray work again changes nothing by itself; this call makes the model try once
    // more for the windows that are hidden.
    model->TaskbarCreated();
    EXPECT_TRUE(model->HasTrayIcon());
    EXPECT_TRUE(windows.RootLogWindow()->HasTrayIcon());
    EXPECT_TRUE(windows.Window(0)->HasTrayIcon());
    EXPECT_FALSE(windows.Window(1)->HasTrayIcon());
    EXPECT_TRUE(windows.Window(1)->Visible());

    // A double click on the icon shows the window and removes the icon; closing hides it again.
    view.calls.clear();
    model->ShowMainWindow();
    model->CloseRequested();
    // The order matters as well as the calls: on closing, the icon is added before the window is
    // hidden.
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"RemoveTrayIcon", "Show", "AddTrayIcon", "Hide"}));
    // The window was hidden with an icon by CloseRequested, so the program end has to take that
    // icon away.
    model->ProgramEnd();
    EXPECT_EQ(view.calls.back(), "RemoveTrayIcon");
}

TEST_F(MainWindowModelTest, OpenDialogsCloseInTheirOrderAndOneFailureStopsNone) {
    auto model = Make();
    std::vector<std::string> closed;
    // The closers are registered in a different order from the one expected below, which shows
    // that the closing order comes from the model and not from registration.
    model->RegisterDialogCloser(KeptDialog::LogFormatsEditor, [&] { closed.push_back("formats"); });
    model->RegisterDialogCloser(KeptDialog::SendMessage, [&] {
        // Recorded before the throw, so "send" appears in the list. The entries after it prove
        // that the exception does not end the round.
        closed.push_back("send");
        throw std::runtime_error("gone");
    });
    model->RegisterDialogCloser(KeptDialog::FiltersEditor, [&] { closed.push_back("filters"); });
    model->RegisterDialogCloser(KeptDialog::MonitorsEditor, [&] { closed.push_back("monitors"); });
    model->ServiceShutdown();
    EXPECT_EQ(closed, (std::vector<std::string>{"filters", "send", "monitors", "formats"}));
}

// The settings dialog registers "corvane" in DataDir, and nothing at all when there is none;
// its failures go to the event log, its successes into an information box unless silent.
TEST_F(MainWindowModelTest, TheSettingsDialogRegistersTheProgramInTheDataDirectory) {
    ASSERT_EQ(::mkdir(dir.File("units").c_str(), 0755), 0);
    ::setenv(platform::kUnitDirVariable, dir.File("units").c_str(), 1);
    const std::string unit = dir.File("units/CorvaneSvc.service");
    auto model = Make();
    // The data directory holds no "corvane" yet, so the call fails without writing a unit or
    // opening a box, even though it is not silent.
    EXPECT_FALSE(model->InstallService(false));
    EXPECT_FALSE(corvane::test::FileExists(unit));
    EXPECT_TRUE(fixture.interaction.Asked().empty());

    // A link is enough to make the program present. The unit file must then name the path in the
    // data directory, not the target of the link.
    ASSERT_EQ(::symlink(CORVANE_BINARY, dir.File("corvane").c_str()), 0);
    EXPECT_TRUE(model->InstallService(false));
    EXPECT_NE(corvane::test::ReadFile(unit).find("\nExecStart=\"" + dir.File("corvane") +
                                                 "\" \"-datadir=" + dir.Dir() + "\"\n"),
              std::string::npos)
        << corvane::test::ReadFile(unit);
    ASSERT_EQ(fixture.interaction.Asked().size(), 1u);
    EXPECT_TRUE(
        fixture.interaction.Asked()[0].starts_with("Information Service installed successfully"));

    // The unit from the first installation is still there, so this one fails. Silent mode
    // suppresses the box but not the event log entry.
    EXPECT_FALSE(model->InstallService(true));
    ASSERT_EQ(fixture.EventLogEntries().size(), 1u);
    EXPECT_EQ(fixture.EventLogEntries()[0].source, "corvane");
    EXPECT_EQ(fixture.EventLogEntries()[0].text, "Cannot create " + unit + ": File exists");

    // A silent success removes the unit and shows no box, so the count of boxes stays at 1.
    EXPECT_TRUE(model->UninstallService(true));
    EXPECT_FALSE(corvane::test::FileExists(unit));
    // The unit is already gone, so this fails. The failure adds a second event log entry and,
    // although the call is not silent, no box.
    EXPECT_FALSE(model->UninstallService(false));
    EXPECT_EQ(fixture.EventLogEntries().size(), 2u);
    EXPECT_EQ(fixture.interaction.Asked().size(), 1u);
    ::unsetenv(platform::kUnitDirVariable);
}

// A data directory that cannot be written still gives a running program with a listening
// server; the status line says why nothing will be saved. Root writes anywhere, so the
// directory is a read-only bind mount in a private mount namespace.
TEST_F(MainWindowModelTest, AReadOnlyDataDirectoryIsSaidOnTheStatusLine) {
    const auto result = corvane::test::RunInPrivateMountNamespace([&](std::string& report) {
        // Has to come before Make, so that the model meets a directory that is already read-only.
        if (!corvane::test::BindMountReadOnly(dir.Path())) {
            report = "bind mount failed";
            return 1;
        }
        auto model = Make();
        model->Start();
        Pump();
        // The body hands its findings out as one text separated by bars, and the expectations are
        // checked on that text after the call.
        report = model->StatusText(0) + "|" + (model->ServerActive() ? "active" : "inactive");
        // Searches the whole history, because a later text may have replaced the warning as the
        // current one on panel 0.
        for (const std::string& text : observer.statuses) {
            if (text.starts_with("Data directory")) {
                report += "|" + text;
            }
        }
        return 0;
    });
    // No result means that a private mount namespace could not be had here, so the test is skipped
    // instead of failed.
    if (!result) {
        GTEST_SKIP() << corvane::test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    // The match begins at the bar before "active", so the current status text ahead of it may be
    // anything.
    EXPECT_NE(result->report.find("|active|Data directory \"" + dir.Dir() +
                                  "\" cannot be written (Read-only file system): settings, "
                                  "rules and error logs will not be saved"),
              std::string::npos)
        << result->report;
}

}  // namespace
}  // namespace corvane::ui
