#include "ui/qt/DesktopEntry.h"

#include <QApplication>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "ui/MainWindowModel.h"
#include "ui/qt/DesktopShell.h"
#include "ui/qt/GuiProbe.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtMainLoop.h"
#include "ui/qt/QtUserInteraction.h"
#include "ui/qt/TrayIcon.h"

namespace corvane::ui::qt {

int RunDesktop(int& argc, char** argv, const corvane::ui::RuntimeOptions& options) {
    QApplication application(argc, argv);
    // Closing a window hides it; only the shutdown entries end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Corvane"));

    QtMainLoop loop;
    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    QtUserInteraction interaction;
    QtTraySystem tray;
    DesktopShell shell(interaction, tray);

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
            probe = std::make_unique<GuiProbe>(form.FileMenu());
        }
        model.SetRunMode(false);
        model.Start();
        status = QApplication::exec();
        // The views go before the program end releases the windows they show.
        model.ProgramEnd();
        interaction.SetParent(nullptr);
    }
    return status;
}

}  // namespace corvane::ui::qt
