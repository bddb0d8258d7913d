/*
 * Checks how the window registry opens, numbers, finds and releases logger windows, with no real
 * desktop behind it. A window is opened either directly or by leaving a request that a later serve
 * call picks up, and only the second path goes on to show it or put it in the tray. The shell
 * passed to the registry supplies the views; the tests swap in one that records calls, one that
 * throws, or none at all. Settings have to be in place before a window is opened, because it takes
 * its geometry and startup state from them.
 */
#include "windows/LogWindows.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/TestSupport.h"
#include "windows/LogWindowTestSupport.h"

namespace corvane::windows {
namespace {

class LogWindowsTest : public ::testing::Test {
  protected:
    core::SharedSettings settings;
    test::RecordingShell shell;
    // Declared last so that it is built after, and destroyed before, the settings and the shell it
    // is given.
    LogWindowRegistry registry{settings, &shell};
};

TEST_F(LogWindowsTest, RootWindowIsId100AndRegisteredIdsCountOnAndWrapAfter255) {
    // The root gives -1 even on success because it takes no registered entry, so success has to be
    // read from RootLogWindow.
    EXPECT_EQ(registry.OpenLogWindow("Root", true), -1);
    const auto root = registry.RootLogWindow();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Caption(), "Logger [Root]");
    EXPECT_EQ(root->WindowId(), 100);
    EXPECT_EQ(registry.EntryCount(), 0u);
    EXPECT_TRUE(shell.menuEntries.empty());

    // Indexes 0 to 156 reach two ids past the wrap: entry i gets (101 + i) modulo 256, so 154
    // gives 255, 155 gives 0 and 156 gives 1. All share one type and name, yet each call adds an
    // entry: a direct open does not look for duplicates.
    for (int i = 0; i < 157; ++i) {
        ASSERT_EQ(registry.OpenLogWindow(corvane::test::Numbered("W", i), false, -1, "W"), i);
    }
    EXPECT_EQ(registry.Window(0)->WindowId(), 101);
    EXPECT_EQ(registry.Window(154)->WindowId(), 255);
    EXPECT_EQ(registry.Window(155)->WindowId(), 0);
    EXPECT_EQ(registry.Window(156)->WindowId(), 1);
}

// The same values as a settings file that lacks them (SettingsFileTest).
TEST(LoggerGeometry, AWindowBeforeAnySettingsAreAppliedHasTheDefaultGeometry) {
    // Held as a copy because the model is a temporary that is gone after this statement.
    const TLoggerGeometry fresh = LogWindowModel("Logger [Root]", 100, true).Geometry();
    EXPECT_EQ(fresh.Top, 300);
    EXPECT_EQ(fresh.Left, 300);
    EXPECT_EQ(fresh.Width, 500);
    EXPECT_EQ(fresh.Height, 340);
    EXPECT_EQ(fresh.ColumnWidths, (std::array<std::int32_t, 7>{120, 100, 200, 100, 80, 80, 50}));
}

TEST_F(LogWindowsTest, NewWindowTakesGeometryAutoScrollAndAWindowsMenuEntry) {
    core::TSettings values;
    // Each number differs from the others, so two swapped fields, such as width and height, would
    // fail the test.
    values.WindowTop = 11;
    values.WindowLeft = 22;
    values.WindowHeight = 333;
    values.WindowWidth = 444;
    values.ColumnWidths = {1, 2, 3, 4, 5, 6, 7};
    values.AutoScrollLogWindow = false;
    settings.Set(values);

    ASSERT_EQ(registry.OpenLogWindow("Filter - Routers", false, -1, "Routers"), 0);
    const auto window = registry.Window(0);
    EXPECT_EQ(window->Caption(), "Logger [Filter - Routers]");
    EXPECT_EQ(window->TrayTip(), "Logger [Filter - Routers]");
    EXPECT_FALSE(window->AutoScroll());
    // Opening alone leaves the window hidden.
    EXPECT_FALSE(window->Visible());
    const TLoggerGeometry& geometry = window->Geometry();
    EXPECT_EQ(geometry.Top, 11);
    EXPECT_EQ(geometry.Left, 22);
    EXPECT_EQ(geometry.Height, 333);
    EXPECT_EQ(geometry.Width, 444);
    EXPECT_EQ(geometry.ColumnWidths, (std::array<std::int32_t, 7>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(shell.menuEntries,
              (std::vector<std::pair<int, std::string>>{{0, "Logger [Filter - Routers]"}}));
    const auto entries = registry.LogWindows();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].WindowType, -1);
    EXPECT_EQ(entries[0].WindowName, "Routers");
}

TEST_F(LogWindowsTest, ServeWithoutRequestDoesNothing) {
    registry.ServeWindowRequest();
    EXPECT_EQ(registry.EntryCount(), 0u);
}

TEST_F(LogWindowsTest, ServeOpensTheRequestedWindowShowsItAndEmptiesTheSlot) {
    registry.RequestWindow("Peer - 10.0.0.7", 0, "10.0.0.7");
    registry.ServeWindowRequest();
    ASSERT_EQ(registry.EntryCount(), 1u);
    const auto entry = registry.LogWindows()[0];
    EXPECT_EQ(entry.WindowType, 0);
    EXPECT_EQ(entry.WindowName, "10.0.0.7");
    EXPECT_EQ(entry.Window->Caption(), "Logger [Peer - 10.0.0.7]");
    EXPECT_TRUE(entry.Window->Visible());
    // The whole call list is compared, so a stray tray call would fail too; "Show" rather than
    // "ShowFromTray" means the view was told it does not come from the tray.
    EXPECT_EQ(shell.ViewOf("Logger [Peer - 10.0.0.7]")->calls, std::vector<std::string>{"Show"});
    EXPECT_EQ(registry.NewWindowRequest().Caption, "");
    // The second serve finds the slot empty, so the count stays at one.
    registry.ServeWindowRequest();
    EXPECT_EQ(registry.EntryCount(), 1u);
}

TEST_F(LogWindowsTest, ServeWithShowLogWindowStartupOffPutsTheWindowInTheTray) {
    core::TSettings values;
    values.ShowLogWindowStartup = false;
    settings.Set(values);
    registry.RequestWindow("Severity - Error", 1, "Error");
    registry.ServeWindowRequest();
    const auto window = registry.Window(0);
    EXPECT_FALSE(window->Visible());
    EXPECT_TRUE(window->HasTrayIcon());
    // The order matters: adding the icon can fail, and a window hidden before that would have
    // neither a frame nor an icon.
    EXPECT_EQ(shell.ViewOf("Logger [Severity - Error]")->calls,
              (std::vector<std::string>{"AddTrayIcon", "Hide"}));
}

TEST_F(LogWindowsTest, ServeWithoutRunningShellLeavesTheWindowHidden) {
    shell.shellRunning = false;
    registry.RequestWindow("Facility - LocalUse0", 2, "LocalUse0");
    registry.ServeWindowRequest();
    const auto window = registry.Window(0);
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(window->HasTrayIcon());
    // The view exists, since its log is found, but it was told nothing.
    EXPECT_TRUE(shell.ViewOf("Logger [Facility - LocalUse0]")->calls.empty());
}

TEST(LogWindowsHeadless, WindowsAreModelsWithoutViews) {
    core::SharedSettings settings;
    LogWindowRegistry registry(settings);
    registry.OpenLogWindow("Root", true);
    registry.RequestWindow("Peer - 10.0.0.5", 0, "10.0.0.5");
    registry.ServeWindowRequest();
    const auto window = registry.Window(0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->View(), nullptr);
    EXPECT_FALSE(window->Visible());
    // A model without a view still accepts messages.
    EXPECT_TRUE(window->AddMessage(test::MakeMessage("x")));
}

TEST_F(LogWindowsTest, ServeDropsARequestForAWindowThatAlreadyExists) {
    registry.RequestWindow("Filter - Fw", -1, "Fw");
    registry.ServeWindowRequest();
    // A message that looked before the window was registered asks again.
    registry.RequestWindow("Filter - Fw", -1, "Fw");
    registry.ServeWindowRequest();
    EXPECT_EQ(registry.EntryCount(), 1u);
    // The dropped request also leaves the slot, so it does not linger there.
    EXPECT_EQ(registry.NewWindowRequest().Caption, "");
}

// Throws while the view is being made, to show that the registry catches the exception and keeps
// no half-opened window.
class FailingShell final : public LogWindowShell {
  public:
    bool IsShellRunning() const override { return true; }
    std::unique_ptr<LogWindowView> WindowCreated(LogWindowModel&, bool) override {
        throw std::runtime_error("no window");
    }
    void AddWindowsMenuEntry(int, const std::string&) override {}
};

TEST(LogWindowsFailure, FailedOpenGivesMinusOneAndDropsTheRequest) {
    core::SharedSettings settings;
    FailingShell shell;
    LogWindowRegistry registry(settings, &shell);
    EXPECT_EQ(registry.OpenLogWindow("Root", true), -1);
    // This is the check that tells failure from success, as a root that opens also returns -1.
    EXPECT_FALSE(registry.RootLogWindow());
    registry.RequestWindow("Filter - Fw", -1, "Fw");
    registry.ServeWindowRequest();
    EXPECT_EQ(registry.EntryCount(), 0u);
    EXPECT_EQ(registry.NewWindowRequest().Caption, "");
}

TEST_F(LogWindowsTest, ReleaseEmptiesEveryEntryThenTheRootGoesSeparately) {
    registry.OpenLogWindow("Root", true);
    registry.OpenLogWindow("Filter - A", false, -1, "A");
    registry.OpenLogWindow("Filter - B", false, -1, "B");
    // Gives B a tray icon, so that the release has one to remove.
    ASSERT_TRUE(registry.Window(1)->HideToTray());
    // Weak, because a shared pointer would itself keep the model alive and hide whether the
    // registry was its last owner.
    const std::weak_ptr<LogWindowModel> first = registry.Window(0);

    registry.ReleaseLogWindows();
    // Entries stay as empty places, so the count is still 2 and later indexes do not shift.
    EXPECT_EQ(registry.EntryCount(), 2u);
    EXPECT_FALSE(registry.Window(0));
    EXPECT_FALSE(registry.Window(1));
    EXPECT_TRUE(first.expired());
    // The log is shared with the test, so it can be read after the view has gone.
    EXPECT_EQ(shell.ViewOf("Logger [Filter - B]")->calls.back(), "RemoveTrayIcon");
    EXPECT_FALSE(registry.FindWindow(-1, "A").Window);
    EXPECT_TRUE(registry.RootLogWindow());

    registry.ReleaseRootLogWindow();
    EXPECT_FALSE(registry.RootLogWindow());
}

TEST_F(LogWindowsTest, OpenReusesTheFirstFreeEntry) {
    registry.OpenLogWindow("Filter - A", false, -1, "A");
    registry.OpenLogWindow("Filter - B", false, -1, "B");
    registry.ReleaseLogWindows();
    // Both entries are empty here; C takes index 0 and the count stays 2 instead of growing to 3.
    EXPECT_EQ(registry.OpenLogWindow("Filter - C", false, -1, "C"), 0);
    EXPECT_EQ(registry.FindWindow(-1, "C").Index, 0);
    EXPECT_EQ(registry.EntryCount(), 2u);
}

}  // namespace
}  // namespace corvane::windows
