#include "app/HeadlessApplication.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "app/ConsoleStatusLine.h"
#include "core/Diagnostics.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "processing/FilterEngine.h"
#include "processing/FilterLogWriter.h"
#include "processing/ReceiverThreads.h"
#include "syslog/SyslogServer.h"
#include "ui/LogRowFormat.h"
#include "ui/LogWindowRouting.h"
#include "ui/LogWindows.h"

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
    core::Diagnostics diagnostics(dataDir, clock, eventLog, interaction);
    ConsoleStatusLine statusLine;
    diagnostics.AttachStatusLine(&loop, &statusLine);

    core::SharedSettings settings;
    settings.Set(core::LoadSettings(dataDir));

    const bool printRows = options.console || ::isatty(STDOUT_FILENO) == 1;
    // The shell outlives the registry: windows keep the printer registered until released.
    HeadlessShell shell(printRows);
    ui::LogWindowRegistry windows(settings, &shell);
    windows.OpenLogWindow("Root", true);

    processing::ReceiveQueue queue;
    core::SharedRecords records;
    core::LoadRecordFiles(dataDir, records, diagnostics);

    processing::FilterLogWriter logWriter(diagnostics, clock);
    ui::LogWindowRouting routing(windows, settings);
    processing::FilterEngine engine(records.Filters, routing, logWriter);
    processing::ReceiverThreads receiver(queue, engine, diagnostics, std::to_string(::getpid()));

    syslog::TIdSyslogServer server(diagnostics, clock, options.port);
    const std::string error = server.Activate(
        [&receiver](syslog::TIdSysLogMessage&& message) { receiver.Append(std::move(message)); },
        [&receiver] { receiver.Signal(); });
    if (!error.empty()) {
        // A server that does not listen must say so; nobody reads a status line here.
        std::fprintf(stderr, "corvane: UDP port %u: %s\n", static_cast<unsigned>(options.port),
                     error.c_str());
        diagnostics.SetStatus(error, 0);
    }
    receiver.Start();

    loop.Run([&windows] { windows.ServeWindowRequest(); });

    // Program end, in order: the server, the receiver threads, the root window's geometry,
    // then the windows, the queue and the records.
    server.Deactivate();
    receiver.Stop();
    // What was lost on the way in is the first thing a syslog user asks about.
    diagnostics.SetStatus(
        "Datagrams received: " + std::to_string(server.DatagramsReceived()) +
        ", dropped as longer than 8192 bytes: " + std::to_string(server.DroppedTooLong()) +
        ", dropped by the kernel for want of buffer space: " +
        std::to_string(server.DroppedByKernel()));
    if (const auto root = windows.RootLogWindow()) {
        core::TSettings saved = settings.Get();
        ui::CaptureLoggerGeometry(*root, saved);
        settings.Set(saved);
        core::SaveSettings(dataDir, saved, true);
    }
    windows.ReleaseLogWindows();
    queue.Clear();
    records.ReleaseAll();
    windows.ReleaseRootLogWindow();
    loop.RunPending();
    diagnostics.AttachStatusLine(nullptr, nullptr);
    return error.empty() ? 0 : 1;
}

}  // namespace corvane::app
