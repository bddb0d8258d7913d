// The receiver thread adds while the main thread serves requests, reads, finds, clears and
// exports; every observer must see its rows in the order they were added.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/ScriptedInteraction.h"
#include "support/TestSupport.h"
#include "windows/LogRowFormat.h"
#include "windows/LogWindowRouting.h"
#include "windows/LogWindowTestSupport.h"

namespace corvane::windows {
namespace {

// Calls arrive under the window's row lock, so one window's calls never overlap; the results
// are read after the receiver has been joined.
class OrderChecker final : public LogWindowObserver {
  public:
    void RowAdded(const LogWindowModel& window, std::uint64_t sequence,
                  const TLogRow& row) override {
        const long number = std::stol(row.Message);
        if (number <= m_lastNumber ||
            (m_lastSequence >= 0 && static_cast<long long>(sequence) != m_lastSequence + 1)) {
            ++outOfOrder;
        }
        m_lastNumber = number;
        m_lastSequence = static_cast<long long>(sequence);
        ++added;
        if (ConsoleLine(window.Caption(), row).rfind(window.Caption() + "\t", 0) != 0) {
            ++badLines;
        }
    }
    void RowsTrimmed(const LogWindowModel&, std::size_t) override { ++trims; }
    void RowsCleared(const LogWindowModel&) override { ++clears; }

    long added = 0;
    long trims = 0;
    long clears = 0;
    long outOfOrder = 0;
    long badLines = 0;

  private:
    long m_lastNumber = -1;
    long long m_lastSequence = -1;
};

// Headless views, but every new window gets an order checker before its first row.
class CheckingShell final : public LogWindowShell {
  public:
    bool IsShellRunning() const override { return false; }
    std::unique_ptr<LogWindowView> WindowCreated(LogWindowModel& window, bool) override {
        checkers.push_back(std::make_unique<OrderChecker>());
        window.AddObserver(checkers.back().get());
        return nullptr;
    }
    void AddWindowsMenuEntry(int, const std::string&) override {}

    std::vector<std::unique_ptr<OrderChecker>> checkers;
};

TEST(LogWindowThreads, ReceiverAddsWhileMainThreadReadsFindsClearsAndExports) {
    constexpr long kMessages = 100000;
    core::SharedSettings settings;
    CheckingShell shell;
    LogWindowRegistry registry(settings, &shell);
    LogWindowRouting routing(registry, settings);
    registry.OpenLogWindow("Root", true);

    // Four peers: each message goes to its peer's window once it exists, to the root before.
    std::vector<syslog::TIdSysLogMessage> messages;
    messages.reserve(kMessages);
    for (long i = 0; i < kMessages; ++i) {
        messages.push_back(test::MakeMessage(std::to_string(i), "10.0.0." + std::to_string(i % 4)));
    }
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (const auto& message : messages) {
            routing.RouteToDefault(message);
        }
        done = true;
    });

    corvane::test::ScriptedInteraction ui;
    corvane::test::TempDir dir;
    int rounds = 0;
    while (!done) {
        registry.ServeWindowRequest();
        const auto root = registry.RootLogWindow();
        for (const auto& window : {root, registry.Window(rounds % 4)}) {
            if (!window) {
                continue;
            }
            const std::size_t count = window->RowCount();
            EXPECT_LE(count, 1000u);
            if (count > 0) {
                (void)window->Row(count - 1);
                (void)window->PanelText(1);
            }
            ui.QueueAnswer("9");
            window->Find(ui);
            window->FindAgain(ui);
            if (rounds % 50 == 0) {
                window->ClearRows();
            }
            if (rounds % 200 == 0) {
                ui.QueueAnswer(dir.File("export" + std::to_string(rounds) + "-" +
                                        std::to_string(window->WindowId()) + ".csv"));
                EXPECT_EQ(window->SaveToCsv(ui), LogWindowModel::SaveResult::Saved);
            }
        }
        ++rounds;
    }
    receiver.join();

    long added = 0;
    for (const auto& checker : shell.checkers) {
        EXPECT_EQ(checker->outOfOrder, 0);
        EXPECT_EQ(checker->badLines, 0);
        added += checker->added;
    }
    EXPECT_EQ(added, kMessages);  // each message reached exactly one window
    EXPECT_EQ(registry.EntryCount(), 4u);
}

}  // namespace
}  // namespace corvane::windows
