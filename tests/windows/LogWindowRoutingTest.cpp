/*
 * Checks which window a message lands in, using a registry that has models but no views. When an
 * automatic window does not exist yet, the message goes to the root window and a request for the
 * missing one is left in the registry; a missing named window is requested too, but its message is
 * left to the caller. ServeWindowRequest turns the pending request into a window, which then takes
 * the later messages. Hence the usual order in the cases: route, serve, route again.
 */
#include "windows/LogWindowRouting.h"

#include <gtest/gtest.h>

#include "windows/LogWindowTestSupport.h"

namespace corvane::windows {
namespace {

using test::MakeMessage;

class LogWindowRoutingTest : public ::testing::Test {
  protected:
    // The root window is opened with the result -1 because it has no index among the entries;
    // EntryCount stays 0 while it is the only window.
    void SetUp() override { ASSERT_EQ(registry.OpenLogWindow("Root", true), -1); }

    void UseSettings(bool openNewLogWindow, std::uint8_t newLogType) {
        core::TSettings values;
        values.OpenNewLogWindow = openNewLogWindow;
        values.NewLogType = newLogType;
        settings.Set(values);
    }
    std::size_t RootRows() const { return registry.RootLogWindow()->RowCount(); }

    // Members are built in the order they are declared: the registry needs the settings, and the
    // routing needs both.
    core::SharedSettings settings;
    LogWindowRegistry registry{settings};  // headless: models without views
    LogWindowRouting routing{registry, settings};
};

TEST_F(LogWindowRoutingTest, AutomaticWindowsOffSendsToRootOnlyWithoutRequest) {
    UseSettings(false, 0);
    routing.RouteToDefault(MakeMessage("a", "10.0.0.5"));
    routing.RouteToDefault(MakeMessage("b", "10.0.0.6"));
    EXPECT_EQ(RootRows(), 2u);
    EXPECT_EQ(registry.NewWindowRequest().Caption, "");
    // Serving while the request is empty opens nothing.
    registry.ServeWindowRequest();
    EXPECT_EQ(registry.EntryCount(), 0u);
}

// One kind of automatic window. The type selects the message property that names the window: 0 the
// peer, 1 the severity, 2 the facility. The caption is given without the "Logger [...]" that the
// opened window puts around it.
struct AutomaticCase {
    std::uint8_t newLogType;
    int pri;
    const char* caption;
    const char* key;
};

class AutomaticWindows : public LogWindowRoutingTest,
                         public ::testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticWindows, FirstMessageGoesToRootAndRequestsThenItsWindowAlone) {
    const AutomaticCase& c = GetParam();
    UseSettings(true, c.newLogType);
    const auto message = MakeMessage("hello", "10.0.0.5", c.pri);

    routing.RouteToDefault(message);
    EXPECT_EQ(RootRows(), 1u);
    const TNewWindowRequest request = registry.NewWindowRequest();
    EXPECT_EQ(request.Caption, c.caption);
    EXPECT_EQ(request.WindowType, c.newLogType);
    EXPECT_EQ(request.WindowName, c.key);

    registry.ServeWindowRequest();
    ASSERT_EQ(registry.EntryCount(), 1u);
    EXPECT_EQ(registry.Window(0)->Caption(), std::string("Logger [") + c.caption + "]");

    // The window ends up with 2 rows, not 3: the message that caused the request stays in the root
    // window and is not moved over.
    routing.RouteToDefault(message);
    routing.RouteToDefault(message);
    EXPECT_EQ(registry.Window(0)->RowCount(), 2u);
    EXPECT_EQ(RootRows(), 1u);
    // Serving emptied the request, and routing to a window that exists makes no new one.
    EXPECT_EQ(registry.NewWindowRequest().Caption, "");
}

INSTANTIATE_TEST_SUITE_P(
    PerKind, AutomaticWindows,
    ::testing::Values(AutomaticCase{0, 13, "Peer - 10.0.0.5", "10.0.0.5"},
                      AutomaticCase{1, 3, "Severity - Error", "Error"},  // kernel, severity 3
                      AutomaticCase{2, 16 * 8 + 6, "Facility - LocalUse0", "LocalUse0"}));

TEST_F(LogWindowRoutingTest, NewLogTypeAboveTwoMeansRootWindowAndNoRequest) {
    UseSettings(true, 7);
    routing.RouteToDefault(MakeMessage("x"));
    EXPECT_EQ(RootRows(), 1u);
    EXPECT_EQ(registry.NewWindowRequest().Caption, "");
}

TEST_F(LogWindowRoutingTest, AutomaticRouteIgnoresRuleWindowOfTheSameName) {
    UseSettings(true, 0);
    registry.OpenLogWindow("Filter - 10.0.0.5", false, -1, "10.0.0.5");
    routing.RouteToDefault(MakeMessage("x", "10.0.0.5"));
    EXPECT_EQ(registry.Window(0)->RowCount(), 0u);
    EXPECT_EQ(RootRows(), 1u);
    EXPECT_EQ(registry.NewWindowRequest().Caption, "Peer - 10.0.0.5");
}

TEST_F(LogWindowRoutingTest, NamedWindowIsRequestedThenTakesTheMessages) {
    UseSettings(false, 0);
    const auto message = MakeMessage("denied");
    // The result is the window's index, or -1 when the window is missing and has only been
    // requested.
    EXPECT_EQ(routing.RouteToNamedWindow(message, "Firewall"), -1);
    const TNewWindowRequest request = registry.NewWindowRequest();
    EXPECT_EQ(request.Caption, "Filter - Firewall");
    EXPECT_EQ(request.WindowType, -1);
    EXPECT_EQ(request.WindowName, "Firewall");
    EXPECT_EQ(RootRows(), 0u);  // the engine routes it on by itself

    registry.ServeWindowRequest();
    EXPECT_EQ(registry.Window(0)->Caption(), "Logger [Filter - Firewall]");
    EXPECT_EQ(routing.RouteToNamedWindow(message, "Firewall"), 0);
    EXPECT_EQ(registry.Window(0)->RowCount(), 1u);
}

TEST_F(LogWindowRoutingTest, WindowNamesDifferingInLetterCaseAreTwoWindows) {
    UseSettings(false, 0);
    const auto message = MakeMessage("x");
    routing.RouteToNamedWindow(message, "Fw");
    registry.ServeWindowRequest();
    // The lookup compares names exactly, so "fw" does not find the window made for "Fw" and asks
    // for one of its own.
    EXPECT_EQ(routing.RouteToNamedWindow(message, "fw"), -1);
    registry.ServeWindowRequest();
    EXPECT_EQ(routing.RouteToNamedWindow(message, "Fw"), 0);
    EXPECT_EQ(routing.RouteToNamedWindow(message, "fw"), 1);
    EXPECT_EQ(registry.Window(0)->Caption(), "Logger [Filter - Fw]");
    EXPECT_EQ(registry.Window(1)->Caption(), "Logger [Filter - fw]");
}

TEST_F(LogWindowRoutingTest, LaterRequestReplacesThePendingOne) {
    UseSettings(true, 0);
    const auto message = MakeMessage("x", "10.0.0.9");
    // The engine: a rule's window is missing, so it routes by default at once.
    EXPECT_EQ(routing.RouteToNamedWindow(message, "Firewall"), -1);
    // The registry holds a single pending request, so this one overwrites the request for
    // "Firewall" before it is served.
    routing.RouteToDefault(message);
    EXPECT_EQ(registry.NewWindowRequest().Caption, "Peer - 10.0.0.9");

    registry.ServeWindowRequest();
    EXPECT_EQ(registry.EntryCount(), 1u);
    EXPECT_EQ(registry.Window(0)->Caption(), "Logger [Peer - 10.0.0.9]");

    // The rule's window is asked for again by its next message.
    EXPECT_EQ(routing.RouteToNamedWindow(message, "Firewall"), -1);
    EXPECT_EQ(registry.NewWindowRequest().Caption, "Filter - Firewall");
}

TEST_F(LogWindowRoutingTest, RootFallbackWhenNoRootWindowDoesNotFail) {
    // With the root window released, the fallback has no target and the call must still return
    // normally.
    registry.ReleaseRootLogWindow();
    UseSettings(false, 0);
    routing.RouteToDefault(MakeMessage("x"));
    EXPECT_FALSE(registry.RootLogWindow());
}

}  // namespace
}  // namespace corvane::windows
