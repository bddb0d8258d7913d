#include "ui/qt/DesktopEntry.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "ui/MainWindowModel.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/GuiProbe.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/TrayIcon.h"

namespace corvane::ui::qt {

int RunDesktop(int& argc, char** argv, const corvane::ui::RuntimeOptions& options) {
    // The termination signals end the desktop program in order, as the shutdown entries do.
    // Blocked before Qt or the runtime start a thread, so that only this descriptor gets them.
    const int signalFd = platform::BlockTerminationSignals();
    QApplication application(argc, argv);
    // Closing a window hides it; only the shutdown entries end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Corvane"));

    QtMainLoop loop;
    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    QtUserInteraction interaction;
    QtTraySystem tray;
    DesktopShell shell(interaction, tray, loop.Tasks());

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalFd >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [signalFd, &loop] {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == sizeof info) {
                loop.Quit();
            }
        });
    }

    // A logout ends the program as the shutdown entries and SIGTERM do.
    QuitRequestFilter quitRequests([&loop] { loop.Quit(); });

    ui::MainWindowHooks hooks;
    hooks.Quit = [&loop] { loop.Quit(); };
    ui::MainWindowModel model(options, {clock, eventLog, interaction, &loop, nullptr, &shell},
                              std::move(hooks));
    int status = 0;
    {
        TfrmMain form(model, shell, tray, clock);
        interaction.SetParent(&form);
        // Measurements for the benchmarks only: paints per second and menu latency.
        std::unique_ptr<GuiProbe> probe;
        if (const char* stats = std::getenv("CORVANE_GUI_STATS"); stats != nullptr && *stats) {
            probe = std::make_unique<GuiProbe>(form.FileMenu(), [&model] {
                const syslog::TIdSyslogServer& server = model.GetRuntime().Server();
                return "received=" + std::to_string(server.DatagramsReceived()) +
                       " too_long=" + std::to_string(server.DroppedTooLong()) +
                       " kernel_dropped=" + std::to_string(server.DroppedByKernel());
            });
        }
        model.SetRunMode(false);
        model.Start();
        status = QApplication::exec();
        // The views go before the program end releases the windows they show.
        model.ProgramEnd();
        interaction.SetParent(nullptr);
    }
    signalNotifier.reset();
    if (signalFd >= 0) {
        ::close(signalFd);
    }
    return status;
}

}  // namespace corvane::ui::qt
