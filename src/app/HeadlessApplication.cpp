#include "app/HeadlessApplication.h"

#include <time.h>
#include <unistd.h>

#include <csignal>

#include <memory>

#include "app/ConsoleOutput.h"
#include "app/ConsoleStatusLine.h"
#include "app/ProgramOptions.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/ServiceManager.h"
#include "platform/UserInteraction.h"
#include "runtime/AttachControl.h"
#include "runtime/ControlServer.h"
#include "windows/LogRowFormat.h"
#include "windows/LogWindows.h"

namespace corvane::app {

namespace {

// Prints every row added to any logger window as the window's caption and the seven column
// texts, tab separated, control bytes made visible. Rows arrive on the receiver thread in adding
// order and are written out at the end of each receiver batch, not one system call per row.
class ConsoleRowPrinter final : public windows::LogWindowObserver {
  public:
    explicit ConsoleRowPrinter(ConsoleOutput& out) : m_out(out) {}
    void RowAdded(const windows::LogWindowModel& window, std::uint64_t,
                  const windows::TLogRow& row) override {
        m_line.clear();
        windows::AppendConsoleLine(m_line, window.Caption(), row);
        m_line += '\n';
        m_out.Append(m_line);
    }
    void RowsTrimmed(const windows::LogWindowModel&, std::size_t) override {}
    void RowsCleared(const windows::LogWindowModel&) override {}
    void EndBatch() { m_out.Flush(); }

  private:
    ConsoleOutput& m_out;
    std::string m_line;  // receiver thread only
};

// Headless mode has no shell: windows are models without views. With console output on, each
// window gets the row printer before any row can reach it.
class HeadlessShell final : public windows::LogWindowShell {
  public:
    HeadlessShell(bool printRows, ConsoleOutput& out) : m_printRows(printRows), m_printer(out) {}
    ~HeadlessShell() override = default;

    bool IsShellRunning() const override { return false; }
    std::unique_ptr<windows::LogWindowView> WindowCreated(windows::LogWindowModel& window,
                                                          bool) override {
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

// What systemd wants to hear when a reload begins: the state and the monotonic clock's time.
std::string ReloadingState() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

}  // namespace

int RunHeadless(const CommandLine& options, bool service) {
    // Before any thread starts, so that the termination signals reach only the main loop.
    platform::HeadlessMainLoop loop;
    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    platform::ConsoleInteraction interaction;
    // Outlives the status line and the shell, which write to it.
    ConsoleOutput console(STDOUT_FILENO);
    ConsoleStatusLine statusLine(console);
    const bool printRows = options.console || ::isatty(STDOUT_FILENO) == 1;
    // The shell outlives the runtime: windows keep the printer registered until released.
    HeadlessShell shell(printRows, console);

    runtime::RuntimeServices services{clock, eventLog, interaction, &loop, &statusLine, &shell};
    if (printRows) {
        services.EndBatch = [&shell] { shell.Printer().EndBatch(); };
    }
    runtime::Runtime program(ProgramOptions(options), services);
    (void)program.Start([&program] {
        // Without a desktop the root logger window counts as hidden from the start.
        if (const auto root = program.LogWindows().RootLogWindow()) {
            root->ShowHide(1);
        }
    });
    if (service) {
        // The manager's start: "ready" once the start sequence is through, from the main loop.
        loop.Post([] { platform::NotifyServiceManager("READY=1"); });
    }

    // SIGHUP and the control socket's "reload": the record and settings files read again.
    auto reload = [&program, service] {
        if (service) {
            platform::NotifyServiceManager(ReloadingState().c_str());
        }
        Status reloaded = program.Reload();
        if (service) {
            platform::NotifyServiceManager("READY=1");
        }
        return reloaded;
    };
    // An attached desktop's "Shutdown Server": a service asks its manager to stop it, as
    // systemctl stop would; otherwise the program ends as on SIGTERM.
    auto shutdown = [&loop, service]() -> std::string {
        if (service) {
            return platform::StopService();
        }
        loop.Quit();
        return {};
    };
    runtime::ControlHandlers handlers = runtime::RuntimeControlHandlers(program, reload);
    handlers.merge(runtime::AttachControlHandlers(program, shutdown));
    runtime::ControlServer control({.Path = runtime::ControlSocketPath()}, std::move(handlers),
                                   loop);
    if (const Status started = control.Start(); !started) {
        program.Diagnostics().LogError(started.Message());
    }

    while (loop.Run([&program] { program.OnTimer(); }) == SIGHUP) {
        (void)reload();
    }
    control.Stop();

    if (service) {
        // The manager's stop (SIGTERM): say so, then end in order.
        platform::NotifyServiceManager("STOPPING=1");
    }
    program.Stop();
    // The program end's last status texts.
    loop.RunPending();
    program.AttachStatusLine(nullptr);
    console.Finish(STDERR_FILENO);
    return 0;
}

}  // namespace corvane::app
