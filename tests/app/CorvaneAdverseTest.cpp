// The real corvane binary against what the machine around it does: signals, a console reader
// that leaves or never reads, another local user who was there first, and files in the data
// directory that are no files or far too large. Each run has its own network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CorvaneProcess.h"
#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "support/DatabaseServers.h"
#include "support/DiagnosticsFixture.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
namespace support = ::corvane::test;

// The program sets up its default data source: in the test's own ODBC configuration.
const bool kPrivateOdbc = (support::OdbcSandbox::Instance(), true);

constexpr std::uint16_t kPort = kRunPort;

// The signals that end the program in order.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// A pipe for the program's standard output; the test holds the reading end.
class ConsolePipe {
  public:
    ConsolePipe() { m_ok = ::pipe2(m_fds, O_CLOEXEC) == 0; }
    ~ConsolePipe() {
        CloseWriter();
        CloseReader();
    }
    ConsolePipe(const ConsolePipe&) = delete;
    ConsolePipe& operator=(const ConsolePipe&) = delete;

    bool Ok() const { return m_ok; }
    int Writer() const { return m_fds[1]; }
    void CloseWriter() { Close(m_fds[1]); }
    void CloseReader() { Close(m_fds[0]); }
    // Reads up to the first line end, as `head -1` does; "" when none comes in time.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        pollfd fd{m_fds[0], POLLIN, 0};
        while (::poll(&fd, 1, 20000) == 1 && ::read(m_fds[0], &c, 1) == 1) {
            line += c;
            if (c == '\n') {
                return line;
            }
        }
        return {};
    }

  private:
    static void Close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int m_fds[2] = {-1, -1};
    bool m_ok = false;
};

class CorvaneAdverse : public CorvaneRunTest {
  protected:
    // One rule: messages containing "save" go to logs/ by day (and not to the console). What
    // reaches the file shows that the receiver got that far, whatever happens to standard output.
    void WriteSaveRule() { WriteRules(true, false); }
    std::string SavedLog() const { return support::ReadFile(dir.File("logs/" + Today() + ".LOG")); }
    // Sends "save <text>" until the rule has written it (a datagram may be lost in a flood).
    bool SavedAfterSending(const std::string& text) const {
        return support::WaitFor(
            [&] {
                net.SendUdp(kPort, "save " + text);
                return SavedLog().find("save " + text + "\r\n") != std::string::npos;
            },
            20s);
    }
};

// Whether the program blocks every ending signal (to read them in its loop), from /proc. Only
// once its listener thread runs is the mask its own: between fork and exec, and while a
// sanitizer's runtime starts, signals can be blocked for a moment and then let through again.
bool BlocksEveryEndingSignal(pid_t pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    bool listening = false;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
        listening =
            listening || support::ReadFile((task.path() / "comm").string()) == "syslog-listener\n";
    }
    if (!listening) {
        return false;
    }
    std::ifstream status(process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            for (const int signal : kEndingSignals) {
                if ((mask & (1ull << (signal - 1))) == 0) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// Whether the signal waits for the process (pending for it or one of its threads).
bool SignalPending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            pending = pending || (mask & (1ull << (signal - 1))) != 0;
        }
    }
    return pending;
}

// Each signal but SIGHUP ends the program as SIGTERM does: status 0 and the end's work done (the
// logger geometry saved), in headless and desktop mode alike. None of them kills it.
TEST_F(CorvaneAdverse, EveryEndingSignalEndsItInOrderInBothModes) {
    const struct {
        const char* mode;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } modes[] = {
        {"headless", {"-headless"}, {}},
        // Qt's libraries are not built with ThreadSanitizer: what its thread pool does with its
        // own memory is synchronised where a ThreadSanitizer build cannot see it.
        {"desktop",
         {},
         {"QT_QPA_PLATFORM=offscreen", "TSAN_OPTIONS=ignore_noninstrumented_modules=1"}},
    };
    int index = 0;
    for (const auto& mode : modes) {
        for (const int signal : kEndingSignals) {
            SCOPED_TRACE(std::string(mode.mode) + " " + sigabbrev_np(signal));
            ::unlink(dir.File("CORVANE.INI").c_str());
            auto corvane = Start(mode.args, mode.env, support::Numbered("run", index++));
            ASSERT_TRUE(support::WaitFor([&] { return BlocksEveryEndingSignal(corvane->Pid()); }))
                << corvane->Err();
            if (signal == SIGHUP) {
                // SIGHUP reloads instead: once the main loop took it, the program still answers
                // on its main thread, and SIGTERM ends it as ever.
                ::kill(corvane->Pid(), SIGHUP);
                EXPECT_TRUE(
                    support::WaitFor([&] { return !SignalPending(corvane->Pid(), SIGHUP); }));
                CorvaneProcess status(dir, {"-status"}, &net, {},
                                      support::Numbered("status", index));
                EXPECT_EQ(status.Wait(), 0) << status.Err();
                EXPECT_TRUE(corvane->Running());
                EXPECT_EQ(corvane->Stop(SIGTERM), 0) << corvane->Err();
                EXPECT_NE(support::ReadFile(dir.File("CORVANE.INI")).find("[Logger]"),
                          std::string::npos);
                continue;
            }
            EXPECT_EQ(corvane->Stop(signal), 0) << corvane->Err();
            EXPECT_NE(support::ReadFile(dir.File("CORVANE.INI")).find("[Logger]"),
                      std::string::npos);
        }
    }
}

// `corvane -headless -console | head -1`: the reader goes after one line. The program neither
// dies of SIGPIPE nor stops receiving, and says at its end how many lines it could not write.
TEST_F(CorvaneAdverse, AConsoleReaderThatLeavesCostsOnlyTheLinesItMissed) {
    WriteSaveRule();
    ConsolePipe console;
    ASSERT_TRUE(console.Ok());
    auto corvane = Start({"-headless", "-console"}, {}, "", console.Writer());
    console.CloseWriter();
    EXPECT_NE(console.ReadLine(), "");
    console.CloseReader();
    for (int i = 0; i < 20; ++i) {
        net.SendUdp(kPort, support::Numbered("row ", i));  // for the console, not the rule
    }
    ASSERT_TRUE(SavedAfterSending("after the reader left")) << corvane->Err();
    EXPECT_EQ(corvane->Stop(), 0) << corvane->Err();
    EXPECT_NE(corvane->Err().find(" lines were not written to standard output"), std::string::npos)
        << corvane->Err();
}

// A console nobody reads fills up; the receiver goes on past it, and SIGTERM still ends the
// program, which then says how many lines never got out.
TEST_F(CorvaneAdverse, AConsoleNobodyReadsStallsNeitherTheReceiverNorTheEnd) {
    WriteSaveRule();
    ConsolePipe console;
    ASSERT_TRUE(console.Ok());
    auto corvane = Start({"-headless", "-console"}, {}, "", console.Writer());
    console.CloseWriter();
    ASSERT_TRUE(SavedAfterSending("first")) << corvane->Err();
    // Far more console rows than the pipe holds (64 KiB); the rule's file then shows that the
    // receiver got past them.
    const std::string padding(300, 'x');
    for (int i = 0; i < 2000; ++i) {
        net.SendUdp(kPort, support::Numbered("flood ", i) + " " + padding);
    }
    ASSERT_TRUE(SavedAfterSending("after the flood")) << corvane->Err();
    EXPECT_EQ(corvane->Stop(), 0) << corvane->Err();
    EXPECT_NE(corvane->Err().find(" lines were not written to standard output"), std::string::npos)
        << corvane->Err();
}

// Another local user was there first: bound the abstract socket name older versions locked
// with, and, where it could (a directory open to everyone), planted the lock directory and
// holds a lock in it. Neither keeps the program from starting; where the lock directory is the
// program's own, the other user cannot even make the file, and the lock works as before.
TEST_F(CorvaneAdverse, ALockOrNameHeldByAnotherUserDoesNotKeepItFromStarting) {
    support::TempDir open;
    ASSERT_EQ(::chmod(open.Path().c_str(), 01777), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string planted = open.File("run");
    const std::string own = dir.File("run");
    int held = -1;
    const auto takeFirst = [&](const std::string& runtime) {
        ::mkdir(runtime.c_str(), 0777);
        const int fd = ::open((runtime + "/CRVSERV.lock").c_str(), O_RDWR | O_CREAT, 0666);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    };
    const support::OtherUser other(
        [&] {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, "CRVSERV", 7);
            held = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            const bool bound =
                ::bind(held, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 8)) == 0;
            return bound && takeFirst(planted) && !takeFirst(own);
        },
        [&] { return net.Enter(); });
    ASSERT_TRUE(other.Succeeded());

    {
        auto corvane = Start({"-headless"}, {"CORVANE_RUNTIME_DIR=" + planted}, "planted-");
        ASSERT_TRUE(corvane->WaitForOutput("Listening on UDP port")) << corvane->Err();
        EXPECT_EQ(corvane->Stop(), 0);
        EXPECT_EQ(corvane->Err(), "corvane: cannot check for another instance: " + planted +
                                      " belongs to another user (uid 65534)\n");
    }
    auto first = Start({"-headless"}, {}, "first-");
    ASSERT_TRUE(first->WaitForOutput("Listening on UDP port")) << first->Err();
    EXPECT_EQ(first->Err(), "");
    CorvaneProcess second(dir, {"-port=5515", "-datadir=" + dir.Path()}, &net, {}, "second-");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Err(), "Error: Service already running.\n");
    EXPECT_EQ(first->Stop(), 0);
}

// A statement file, schema script or settings file that is a FIFO, a link to an endless device
// or far too large is refused with its name and why, and the program starts all the same.
TEST_F(CorvaneAdverse, ADataFileThatIsNoFileOrTooLargeIsRefusedAndItStarts) {
    const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); };
    const auto zero = [](const std::string& path) {
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    };
    const auto large = [](std::size_t bytes) {
        return
            [bytes](const std::string& path) { support::WriteFile(path, std::string(bytes, '-')); };
    };
    const struct {
        const char* file;
        std::function<void(const std::string&)> make;
        std::string said;
    } cases[] = {
        {"MYSQL.DB", fifo, "MYSQL.DB is not a regular file"},
        {"POSTGRESQL.DB", zero, "POSTGRESQL.DB is not a regular file"},
        {"SQLITE.DB", large(1024 * 1024 + 1), "SQLITE.DB is larger than 1048576 bytes"},
        {"SQLITE.SQL", fifo, "SQLITE.SQL is not a regular file"},
        {"SQLITE.SQL", zero, "SQLITE.SQL is not a regular file"},
        {"SQLITE.SQL", large(1024 * 1024 + 1), "SQLITE.SQL is larger than 1048576 bytes"},
        {"CORVANE.INI", fifo, "CORVANE.INI is not a regular file"},
        {"CORVANE.INI", large(16 * 1024 * 1024 + 1), "CORVANE.INI is larger than 16777216 bytes"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string dataDir = dir.File(support::Numbered("case", index++));
        ASSERT_EQ(::mkdir(dataDir.c_str(), 0755), 0);
        c.make(dataDir + "/" + c.file);
        // A user data source file of its own, so that the data source "Corvane" is new and its
        // schema script is read.
        support::WriteFile(dataDir + "/user-odbc.ini", "");
        CorvaneProcess corvane(dir, {"-headless", "-port=0", "-datadir=" + dataDir}, &net,
                               {"ODBCINI=" + dataDir + "/user-odbc.ini"},
                               support::Numbered("case", index));
        ASSERT_TRUE(corvane.WaitForOutput("Listening on UDP port")) << corvane.Out();
        EXPECT_EQ(corvane.Stop(), 0);
        EXPECT_NE(corvane.Out().find(c.said), std::string::npos) << corvane.Out();
        const std::string errorLog = support::ReadFile(dataDir + "/ERR" + Today() + ".LOG");
        EXPECT_NE(errorLog.find(c.said), std::string::npos) << errorLog;
    }
}

}  // namespace
}  // namespace corvane::app
