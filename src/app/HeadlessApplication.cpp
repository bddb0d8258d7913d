#include "app/HeadlessApplication.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/ConsoleStatusLine.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/ServiceManager.h"
#include "platform/UserInteraction.h"
#include "ui/LogRowFormat.h"
#include "ui/LogWindows.h"
#include "ui/MainWindowModel.h"

namespace corvane::app {

namespace {

// Prints every row added to any logger window as the window's caption and the seven column
// texts, tab separated, control bytes made visible. Rows arrive on the receiver thread in adding
// order and are written out at the end of each receiver batch, not one system call per row.
class ConsoleRowPrinter final : public ui::LogWindowObserver {
  public:
    ConsoleRowPrinter() {
        // Rows are flushed by batch; the status line flushes its own lines.
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    void RowAdded(const ui::TfrmLogWindow& window, std::uint64_t, const ui::TLogRow& row) override {
        m_line.clear();
        ui::AppendConsoleLine(m_line, window.Caption(), row);
        m_line += '\n';
        std::fwrite(m_line.data(), 1, m_line.size(), stdout);
    }
    void RowsTrimmed(const ui::TfrmLogWindow&, std::size_t) override {}
    void RowsCleared(const ui::TfrmLogWindow&) override {}
    void EndBatch() { std::fflush(stdout); }

  private:
    std::string m_line;  // receiver thread only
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

    ConsoleRowPrinter& Printer() { return m_printer; }

  private:
    bool m_printRows;
    ConsoleRowPrinter m_printer;
};

}  // namespace

int RunHeadless(const CommandLine& options, bool service) {
    const std::string dataDir = options.dataDir.empty() ? ExecutableDir() : options.dataDir;

    // Before any thread starts, so that SIGINT and SIGTERM reach only the main loop.
    platform::HeadlessMainLoop loop;
    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    platform::ConsoleInteraction interaction;
    ConsoleStatusLine statusLine;
    const bool printRows = options.console || ::isatty(STDOUT_FILENO) == 1;
    // The shell outlives the model: windows keep the printer registered until released.
    HeadlessShell shell(printRows);

    ui::MainWindowModel model({dataDir, options.port, std::to_string(::getpid())},
                              {clock, eventLog, interaction, &loop, nullptr, &shell});
    model.AddObserver(&statusLine);
    if (printRows) {
        model.GetRuntime().Engine().SetEndBatchHook([&shell] { shell.Printer().EndBatch(); });
    }
    model.Start();
    if (service) {
        // The manager's start: the run-mode step on the main loop, then "ready".
        loop.Post([&model] {
            model.SetRunMode(true);
            if (model.Started()) {
                platform::NotifyServiceManager("READY=1");
            }
        });
    } else {
        model.SetRunMode(false);
    }

    loop.Run([&model] { model.OnTimer(); });

    if (service) {
        // The manager's stop (SIGTERM): say so, close the dialogs, then end in order.
        platform::NotifyServiceManager("STOPPING=1");
        model.ServiceShutdown();
    }
    model.ProgramEnd();
    // The program end's last status texts.
    loop.RunPending();
    model.RemoveObserver(&statusLine);
    return 0;
}

}  // namespace corvane::app
