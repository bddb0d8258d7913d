#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ControlCommands.h"
#include "app/HeadlessApplication.h"
#include "app/RulesCommands.h"
#include "app/ServiceCommands.h"
#include "platform/ServiceManager.h"
#include "platform/SingleInstance.h"
#include "platform/UserInteraction.h"

#ifdef CORVANE_HAVE_GUI
#include "app/ProgramOptions.h"
#include "runtime/ControlClient.h"
#include "runtime/ControlProtocol.h"
#include "ui/qt/DesktopMain.h"
#endif

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "unknown"
#endif

namespace {

using corvane::app::CommandLine;

#ifdef CORVANE_HAVE_GUI
// A desktop can be reached: a display, or a Qt platform chosen by hand (offscreen, vnc).
bool DesktopAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// Whether a program answers on the socket, so that this desktop attaches to it. A socket that
// nobody serves (left by a program that died) is no reason not to start; any other failure,
// a refusal above all, is shown by the attached desktop's start.
bool ProgramAnswers(const std::string& path) {
    corvane::runtime::ControlClient probe;
    const corvane::Status connected = probe.Connect(path, std::chrono::seconds(10));
    return connected || connected.Message().rfind("Corvane is not running", 0) != 0;
}

bool CanAttach(const CommandLine& options) {
    return !options.headless && DesktopAvailable() && !corvane::platform::StartedByServiceManager();
}

int RunAttached(int& argc, char** argv, const CommandLine& options, const std::string& path) {
    return corvane::ui::qt::RunAttachedDesktop(
        argc, argv, {.SocketPath = path, .DataDir = corvane::app::DataDirOf(options)});
}

// The service runs in its own runtime directory, which another user's lock does not see: its
// socket tells that it runs.
bool ServiceRunsElsewhere() {
    const std::string own = corvane::runtime::ControlSocketPath();
    const std::string service = corvane::runtime::kServiceControlSocket;
    return own != service && ProgramAnswers(service);
}
#endif

int Run(int& argc, char** argv, const CommandLine& options) {
    // A service is headless. Whether systemd started us decides it, never a switch.
    if (corvane::platform::StartedByServiceManager()) {
        return corvane::app::RunHeadless(options, true);
    }
#ifdef CORVANE_HAVE_GUI
    if (!options.headless && DesktopAvailable()) {
        return corvane::ui::qt::RunDesktop(argc, argv, corvane::app::ProgramOptions(options));
    }
#else
    (void)argc;
    (void)argv;
#endif
    return corvane::app::RunHeadless(options, false);
}

}  // namespace

int main(int argc, char** argv) {
    // Dates and times in the logger rows follow the system's formats.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine options = corvane::app::ParseCommandLine(args);
    if (options.help) {
        std::fputs(corvane::app::Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("corvane %s\n", CORVANE_VERSION);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "corvane: %s\n", options.error.c_str());
        return 2;
    }
    for (const std::string& arg : options.unknown) {
        std::fprintf(stderr, "corvane: ignoring unknown argument \"%s\"\n", arg.c_str());
    }
    if (corvane::app::IsRulesCommand(options)) {
        return corvane::app::RunRulesCommand(options);
    }
    if (options.status || options.reload) {
        return corvane::app::RunControlCommand(options);
    }
    corvane::platform::ConsoleInteraction console;
    if (options.install || options.uninstall) {
        return corvane::app::RunServiceCommand(options, console);
    }

#ifdef CORVANE_HAVE_GUI
    // A desktop started while the program runs (the service above all) attaches to it.
    if (CanAttach(options)) {
        if (!options.socket.empty()) {
            return RunAttached(argc, argv, options, options.socket);
        }
        if (ServiceRunsElsewhere()) {
            return RunAttached(argc, argv, options, corvane::runtime::kServiceControlSocket);
        }
    }
#endif

    // Held until the process ends; the kernel lets go of it however the process ends.
    corvane::platform::SingleInstanceLock instance;
    switch (instance.Acquire()) {
        case corvane::platform::SingleInstanceLock::Result::Acquired:
            break;
        case corvane::platform::SingleInstanceLock::Result::AlreadyRunning:
#ifdef CORVANE_HAVE_GUI
            if (CanAttach(options) && ProgramAnswers(corvane::runtime::ControlSocketPath())) {
                return RunAttached(argc, argv, options, corvane::runtime::ControlSocketPath());
            }
#endif
            console.ShowError("Service already running.");
            return 1;
        case corvane::platform::SingleInstanceLock::Result::Failed:
            // Without the lock a second instance is possible, not an error of this one.
            std::fprintf(stderr, "corvane: cannot check for another instance: %s\n",
                         instance.Error().c_str());
            break;
    }
    return Run(argc, argv, options);
}
