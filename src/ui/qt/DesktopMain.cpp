#include "ui/qt/DesktopMain.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "runtime/AttachControl.h"
#include "runtime/AttachedRuntime.h"
#include "runtime/ControlServer.h"
#include "ui/MainWindowModel.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/TrayIcon.h"
#ifdef CORVANE_GUI_PROBE
#include <QWidget>
#include <string_view>

#include "ui/qt/FiltersDialog.h"
#include "ui/qt/GuiProbe.h"
#include "ui/qt/LogFormatsDialog.h"
#include "ui/qt/MonitorsDialog.h"
#endif

namespace corvane::ui::qt {

#ifdef CORVANE_GUI_PROBE
namespace {

// Lists of the size a real configuration has, of inactive records, so that the load's path stays
// as it is.
void AddBenchmarkRecords(runtime::RecordsConfiguration& configuration) {
    for (int i = 0; i < 20; ++i) {
        core::TLogFormatRecord format = core::TLogFormatRecord::New();
        format.FormatNumber.Set(i);
        format.FormatName.Set("format " + std::to_string(i));
        format.Description.Set("a format of the benchmark");
        static_cast<void>(configuration.Add(format));
        for (int order = 0; order < 5; ++order) {
            core::TLogFieldRecord field = core::TLogFieldRecord::New();
            field.FormatNumber.Set(i);
            field.FieldOrder.Set(order);
            field.FieldType = core::FieldFindCharacter;
            field.Character = ' ';
            static_cast<void>(configuration.Add(field));
        }
        for (int rule = 0; rule < 10; ++rule) {
            core::TFilterRecord filter = core::TFilterRecord::New();
            filter.Active = false;
            filter.MatchText.Set("benchmark " + std::to_string(i * 10 + rule));
            static_cast<void>(configuration.Add(filter));
        }
        core::TMonitorRecord monitor = core::TMonitorRecord::New();
        monitor.MonitorDir.Set("/nonexistent/benchmark/" + std::to_string(i));
        monitor.MatchFiles.Set("*.log");
        monitor.SendTo = core::SendToFile;
        monitor.FormatNumber.Set(i);
        monitor.LogFileDir.Set("/nonexistent/benchmark/out");
        monitor.DestFormat.Set("%Field1% ");
        static_cast<void>(configuration.Add(monitor));
    }
}

// The editor that CORVANE_GUI_EDITOR names ("filters", "monitors",
// "formats"), opened once the
// program runs, over the benchmark's records.
EditorProbe ProbedEditor(TfrmMain& form, runtime::RecordsConfiguration& configuration) {
    const char* name = std::getenv("CORVANE_GUI_EDITOR");
    if (name == nullptr) {
        return {};
    }
    const std::string_view editor = name;
    auto refresh = [](QWidget* dialog, auto prepare) {
        if (dialog != nullptr && dialog->isVisible()) {
            prepare();
            dialog->repaint();
        }
    };
    if (editor == "filters") {
        return {[&form, &configuration] {
                    AddBenchmarkRecords(configuration);
                    form.OpenFiltersEditor();
                },
                [&form, refresh] {
                    refresh(form.FiltersDialog(),
                            [&form] { form.FiltersDialog()->PrepareToShow(); });
                }};
    }
    if (editor == "monitors") {
        return {[&form, &configuration] {
                    AddBenchmarkRecords(configuration);
                    form.OpenMonitorsEditor();
                },
                [&form, refresh] {
                    refresh(form.MonitorsDialog(),
                            [&form] { form.MonitorsDialog()->PrepareToShow(); });
                }};
    }
    if (editor == "formats") {
        return {[&form, &configuration] {
                    AddBenchmarkRecords(configuration);
                    form.OpenLogFormatsEditor();
                },
                [&form, refresh] {
                    refresh(form.LogFormatsDialog(),
                            [&form] { form.LogFormatsDialog()->PrepareToShow(); });
                }};
    }
    return {};
}

}  // namespace
#endif

namespace {

// What both desktops stand on: the Qt application and the program's services, and the
// termination signals as a descriptor that the event loop watches.
struct Desktop {
    Desktop(int& argc, char** argv) : application(argc, argv) {
        // Closing a window hides it; only the shutdown entries end the program.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setApplicationName(QStringLiteral("Corvane"));
    }

    // Calls onSignal on the main thread with each termination signal taken.
    void OnSignal(std::function<void(int)> onSignal) {
        if (terminationSignals.Fd() < 0) {
            return;
        }
        signalNotifier =
            std::make_unique<QSocketNotifier>(terminationSignals.Fd(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated,
                         [this, onSignal = std::move(onSignal)] {
                             if (const int signal = terminationSignals.Take(); signal != 0) {
                                 onSignal(signal);
                             }
                         });
    }

    // The termination signals end the desktop program in order, as the shutdown entries do.
    // Blocked before Qt or the runtime start a thread, so that only this descriptor gets them.
    platform::TerminationSignals terminationSignals;
    QApplication application;
    QtMainLoop loop;
    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    QtUserInteraction interaction;
    QtTraySystem tray;
    DesktopShell shell{interaction, tray, loop.Tasks()};
    std::unique_ptr<QSocketNotifier> signalNotifier;
};

}  // namespace

int RunDesktop(int& argc, char** argv, const runtime::RuntimeOptions& options) {
    Desktop desktop(argc, argv);
    QtMainLoop& loop = desktop.loop;
    QtUserInteraction& interaction = desktop.interaction;
    DesktopShell& shell = desktop.shell;

    // SIGHUP reloads the record and settings files once the program runs; the others end it.
    runtime::Runtime* reloadable = nullptr;
    desktop.OnSignal([&loop, &reloadable](int signal) {
        if (signal != SIGHUP) {
            loop.Quit();
        } else if (reloadable != nullptr) {
            (void)reloadable->Reload();
        }
    });

    // A logout ends the program as the shutdown entries and SIGTERM do.
    QuitRequestFilter quitRequests([&loop] { loop.Quit(); });

    ui::MainWindowHooks hooks;
    hooks.Quit = [&loop] { loop.Quit(); };
    runtime::Runtime program(
        options, {desktop.clock, desktop.eventLog, interaction, &loop, nullptr, &shell});
    ui::MainWindowModel model(program, loop, interaction, &shell, std::move(hooks));
    int status = 0;
    {
        TfrmMain form(model, shell, desktop.tray, desktop.clock);
        interaction.SetParent(&form);
#ifdef CORVANE_GUI_PROBE
        // Measurements for the benchmarks only: paints per second and menu latency.
        std::unique_ptr<GuiProbe> probe;
        if (const char* stats = std::getenv("CORVANE_GUI_STATS"); stats != nullptr && *stats) {
            probe = std::make_unique<GuiProbe>(
                form.FileMenu(), [&program] { return program.Counters().MeasurementText(); },
                ProbedEditor(form, program.Configuration()));
        }
#endif
        model.SetRunMode(false);
        model.Start();
        reloadable = &program;
        runtime::ControlHandlers handlers =
            runtime::RuntimeControlHandlers(program, [&program] { return program.Reload(); });
        handlers.merge(runtime::AttachControlHandlers(program, [&loop] {
            loop.Quit();
            return std::string();
        }));
        runtime::ControlServer control({.Path = runtime::ControlSocketPath()}, std::move(handlers),
                                       loop);
        if (const Status started = control.Start(); !started) {
            program.Diagnostics().LogError(started.Message());
        }
        status = QApplication::exec();
        control.Stop();
        reloadable = nullptr;
        // The views go before the program end releases the windows they show.
        model.ProgramEnd();
        interaction.SetParent(nullptr);
    }
    return status;
}

int RunAttachedDesktop(int& argc, char** argv, const runtime::AttachedRuntimeOptions& options) {
    Desktop desktop(argc, argv);
    QtMainLoop& loop = desktop.loop;
    QtUserInteraction& interaction = desktop.interaction;
    // The viewer has nothing to reload: SIGHUP is let be, the others end it.
    desktop.OnSignal([&loop](int signal) {
        if (signal != SIGHUP) {
            loop.Quit();
        }
    });
    QuitRequestFilter quitRequests([&loop] { loop.Quit(); });

    runtime::AttachedRuntime program(
        options, {desktop.clock, desktop.eventLog, interaction, loop, &desktop.shell});
    if (const Status connected = program.Connect(); !connected) {
        // Also on standard error: a desktop started from a terminal or a script says it there.
        std::fprintf(stderr, "corvane: %s\n", connected.Message().c_str());
        interaction.ShowError(connected.Message());
        return 1;
    }
    ui::MainWindowHooks hooks;
    hooks.Quit = [&loop] { loop.Quit(); };
    // "Shutdown Server" ends the program attached to; the viewer ends with it.
    hooks.StopService = [&program, &loop] {
        std::string error = program.ShutdownService();
        if (error.empty()) {
            loop.Quit();
        }
        return error;
    };
    ui::MainWindowModel model(program, loop, interaction, &desktop.shell, std::move(hooks));
    int status = 0;
    {
        TfrmMain form(model, desktop.shell, desktop.tray, desktop.clock);
        interaction.SetParent(&form);
        // Rows are fetched four times a second, so that the windows look live.
        QTimer rows;
        rows.setInterval(250);
        QObject::connect(&rows, &QTimer::timeout, [&program] { program.PollRows(); });
        model.SetRunMode(true);
        model.Start();
        rows.start();
        status = QApplication::exec();
        rows.stop();
        model.ProgramEnd();
        interaction.SetParent(nullptr);
    }
    return status;
}

}  // namespace corvane::ui::qt
