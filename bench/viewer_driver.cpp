// An attached desktop without its widgets, for the benchmarks: it attaches to the running
// program's control socket (waiting for it to appear), asks for the logger windows' rows four
// times a second and for the status once a second, as the desktop does, until SIGINT or SIGTERM.
// Then it prints what it got.
//
//   viewer_driver [--socket /run/corvane/control] [--seconds 0 (until a signal)]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/MainLoop.h"
#include "platform/UserInteraction.h"
#include "runtime/AttachedRuntime.h"
#include "runtime/ControlProtocol.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) {
    g_stop = 1;
}

// The driver has no loop of its own: status texts meant for a status line are dropped.
class NoLoop final : public corvane::platform::MainLoop {
  public:
    void Post(Task) override {}
    void Quit() override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    std::string socket = runtime::kServiceControlSocket;
    long seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--socket") == 0) {
            socket = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::strtol(argv[i + 1], nullptr, 10);
        }
    }
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);

    platform::SystemClock clock;
    platform::SystemEventLog eventLog;
    platform::ConsoleInteraction interaction;
    NoLoop loop;
    runtime::AttachedRuntime viewer({.SocketPath = socket, .DataDir = "/tmp/"},
                                    {clock, eventLog, interaction, loop, nullptr});
    while (!viewer.Connect()) {
        if (g_stop != 0) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    (void)viewer.Start();
    const auto start = std::chrono::steady_clock::now();
    long polls = 0;
    while (g_stop == 0 && (seconds <= 0 || std::chrono::steady_clock::now() - start <
                                               std::chrono::seconds(seconds))) {
        viewer.PollRows();
        if (++polls % 4 == 0) {
            viewer.OnTimer();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const auto root = viewer.LogWindows().RootLogWindow();
    std::printf("viewer: %ld polls, root window %zu rows, %llu rows not shown\n", polls,
                root ? root->RowCount() : 0, static_cast<unsigned long long>(viewer.MissedRows()));
    viewer.Stop();
    return 0;
}
