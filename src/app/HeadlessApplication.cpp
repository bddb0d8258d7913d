#include "app/HeadlessApplication.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/ConsoleStatusLine.h"
#include "core/Diagnostics.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "ui/LogRowFormat.h"
#include "ui/LogWindows.h"
#include "ui/Runtime.h"

namespace corvane::app {

namespace {

// Prints every row added to any logger window as the window's caption and the seven column
// texts, tab separated. Rows arrive on the receiver thread in adding order.
class ConsoleRowPrinter final : public ui::LogWindowObserver {
  public:
    void RowAdded(const ui::TfrmLogWindow& window, std::uint64_t, const ui::TLogRow& row) override {
        std::string line = ui::ConsoleLine(window.Caption(), row);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    void RowsTrimmed(const ui::TfrmLogWindow&, std::size_t) override {}
    void RowsCleared(const ui::TfrmLogWindow&) override {}
};

// Headless mode has no shell: windows are models without views. With console output on, each
// window gets the row printer before any row can reach it.
class HeadlessShell final : public ui::LogWindowShell {
  public:
    explicit HeadlessShell(bool printRows) : m_printRows(printRows) {}
    ~HeadlessShell() override = default;

    bool IsShellRunning() const override { return false; }
    std::unique_ptr<ui::LogWindowView> WindowCreated(ui::TfrmLogWindow& window, bool) override {
        if (m_printRows) {
            window.AddObserver(&m_printer);
        }
        return nullptr;
    }
    void AddWindowsMenuEntry(int, const std::string&) override {}

  private:
    bool m_printRows;
    ConsoleRowPrinter m_printer;
};

}  // namespace

int RunHeadless(const CommandLine& options) {
    const std::string dataDir = options.dataDir.empty() ? ExecutableDir() : options.dataDir;

    // Before any thread starts, so that SIGINT and SIGTERM reach only the main loop.
    platform::HeadlessMainLoop loop;
    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    platform::ConsoleInteraction interaction;
    ConsoleStatusLine statusLine;
    const bool printRows = options.console || ::isatty(STDOUT_FILENO) == 1;
    // The shell outlives the runtime: windows keep the printer registered until released.
    HeadlessShell shell(printRows);

    ui::Runtime runtime({dataDir, options.port, std::to_string(::getpid())},
                        {clock, eventLog, interaction, &loop, &statusLine, &shell});
    const std::string error = runtime.Start();
    if (!error.empty()) {
        // A server that does not listen must say so; nobody reads a status line here.
        std::fprintf(stderr, "corvane: UDP port %u: %s\n", static_cast<unsigned>(options.port),
                     error.c_str());
        runtime.Diagnostics().SetStatus(error, 0);
    }

    loop.Run([&runtime] { runtime.OnTimer(); });

    runtime.Stop();
    // The program end's last status texts.
    loop.RunPending();
    return error.empty() ? 0 : 1;
}

}  // namespace corvane::app
