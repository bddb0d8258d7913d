// Viewers attached to the real program while a flood arrives: one that never reads its answer
// and one that asks for rows four times a second. Neither may cost the program a message; the
// second sees the newest rows and is told how many it missed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/CorvaneProcess.h"
#include "platform/FileIo.h"
#include "runtime/AttachedRuntime.h"
#include "runtime/ControlProtocol.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

namespace support = ::corvane::test;
using namespace std::chrono_literals;

// The sanitizer builds run the program several times slower: a lighter load shows the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRate = 10000;
#else
constexpr int kRate = 100000;
#endif
constexpr int kSeconds = 3;

// A viewer that connects, says hello, asks for rows and then never reads again.
int StalledViewer(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    std::string frames = runtime::EncodeControlFrame(
                             {{"op", "hello"}, {"version", runtime::kControlProtocolVersion}}) +
                         runtime::EncodeControlFrame({{"id", 1}, {"op", "rows"}});
    (void)::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL);
    return fd;
}

std::size_t LineCount(const std::string& path) {
    std::size_t lines = 0;
    for (const char c : support::ReadFile(path)) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

class AttachedViewers : public CorvaneRunTest {};

TEST_F(AttachedViewers, ViewersThatCannotKeepUpCostTheProgramNoMessage) {
    WriteRules(false, false);  // "save" to logs/ by day, then on to the windows
    // Every row into the root window, none into a window per sender.
    support::WriteFile(dir.File("CORVANE.INI"), "[Config]\nOPEN_NEW_LOG_WINDOW=0\n");
    NotifySocket manager(dir.File("notify"));
    ASSERT_TRUE(manager.Bound());
    auto corvane = Start({}, {"NOTIFY_SOCKET=" + dir.File("notify")});
    ASSERT_EQ(manager.Receive(), "READY=1") << corvane->Err();
    const std::string socket = dir.File("run/control");
    ASSERT_TRUE(support::WaitFor([&] { return support::FileExists(socket); }));

    const platform::Descriptor stalled(StalledViewer(socket));
    ASSERT_GE(stalled.Get(), 0);
    support::DiagnosticsFixture fixture(dir.Dir());
    runtime::AttachedRuntime viewer(
        {.SocketPath = socket, .DataDir = dir.Dir()},
        {fixture.clock, fixture.eventLog, fixture.interaction, fixture.loop, nullptr});
    ASSERT_TRUE(viewer.Connect());
    ASSERT_TRUE(viewer.Start());

    const int fd = net.Socket(SOCK_DGRAM);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kRunPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long long count = static_cast<long long>(kRate) * kSeconds;
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        char text[96];
        for (long long i = 0; i < count; ++i) {
            if (i % 100 == 0) {
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(i * 1000000 / kRate));
            }
            const int size =
                std::snprintf(text, sizeof text, "<13>Jan 31 14:05:06 host1 save seq=%08lld", i);
            while (::sendto(fd, text, static_cast<std::size_t>(size), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                std::this_thread::sleep_for(50us);
            }
        }
    });
    // The attached viewer's pace while the flood lasts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (std::chrono::steady_clock::now() < end) {
        viewer.PollRows();
        std::this_thread::sleep_for(250ms);
    }
    sender.join();
    ::close(fd);

    const std::string logFile = dir.File("logs/" + Today() + ".LOG");
    EXPECT_TRUE(support::WaitFor(
        [&] { return LineCount(logFile) >= static_cast<std::size_t>(count); }, 60s))
        << LineCount(logFile) << " of " << count << " lines in the log file";
    EXPECT_EQ(LineCount(logFile), static_cast<std::size_t>(count));

    // The viewer has the newest rows and knows how many it did not get.
    viewer.PollRows();
    const auto root = viewer.LogWindows().RootLogWindow();
    ASSERT_TRUE(root);
    ASSERT_GT(root->RowCount(), 0u);
    char last[32];
    std::snprintf(last, sizeof last, "seq=%08lld", count - 1);
    EXPECT_NE(root->Row(root->RowCount() - 1)->Message.find(last), std::string::npos);
    EXPECT_GT(viewer.MissedRows(), 0u);
    EXPECT_EQ(root->PanelText(0),
              std::to_string(viewer.MissedRows()) + runtime::AttachedRuntime::kMissedText);
    // The program still answers.
    viewer.OnTimer();
    EXPECT_EQ(viewer.Report().Counters.Received, static_cast<std::uint64_t>(count));
    EXPECT_EQ(viewer.Report().Counters.DroppedByKernel, 0u);
    viewer.Stop();
    EXPECT_EQ(corvane->Stop(SIGTERM), 0) << corvane->Err();
}

}  // namespace
}  // namespace corvane::app
