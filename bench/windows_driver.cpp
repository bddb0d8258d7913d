// Memory of automatic windows: 10,000 distinct peers with per-peer windows on, each window
// opened through the request slot and holding one message. Prints peak RSS and bytes per window.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "windows/LogWindowRouting.h"

namespace {

using namespace corvane;

long CurrentRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

syslog::TIdSysLogMessage Message(const std::string& peer) {
    syslog::TIdSysLogMessage message;
    message.SetPeer(peer);
    message.SetHostname("host");
    message.SetTimeStamp({2024, 3, 5, 14, 7, 9, 0});
    message.Msg.Text = "sshd[4242]: Accepted publickey for admin from " + peer + " port 50022";
    return message;
}

}  // namespace

int main(int argc, char** argv) {
    const int windows = argc > 1 ? std::stoi(argv[1]) : 10000;
    core::SharedSettings settings;  // defaults: automatic windows on, one per peer
    windows::LogWindowRegistry registry(settings);
    windows::LogWindowRouting routing(registry, settings);
    registry.OpenLogWindow("Root", true);
    // The root window is full before measuring, so the figure is the per-peer windows alone.
    const auto root = registry.RootLogWindow();
    for (int i = 0; i < windows::LogWindowModel::kMaxRows; ++i) {
        root->AddMessage(Message("192.0.2.1"));
    }
    const long before = CurrentRssKiB();

    for (int i = 0; i < windows; ++i) {
        const std::string peer = "10." + std::to_string(i / 65536) + "." +
                                 std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        const auto message = Message(peer);
        routing.RouteToDefault(message);  // to the root window, requests "Peer - <peer>"
        registry.ServeWindowRequest();    // the timer opens the window
        routing.RouteToDefault(message);  // now to the peer's window
    }
    const long after = CurrentRssKiB();

    std::size_t rows = 0;
    for (const auto& entry : registry.LogWindows()) {
        rows += entry.Window ? entry.Window->RowCount() : 0;
    }
    std::printf("windows: %zu, rows in them: %zu\n", registry.EntryCount(), rows);
    std::printf("RSS before: %ld KiB, after: %ld KiB, peak: %ld KiB\n", before, after,
                PeakRssKiB());
    std::printf("per window: %.0f bytes\n",
                static_cast<double>(after - before) * 1024.0 / static_cast<double>(windows));
    return 0;
}
