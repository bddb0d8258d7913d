/*
 * Runs the corvane binary as a child process for end-to-end tests, optionally inside a network
 * namespace that a short-lived child creates and the test then holds by a descriptor. Work that
 * must happen in that namespace is done in a forked child or a helper thread, because entering it
 * moves the calling thread. The started program's output goes to files, which the waiting calls
 * read again and again for the expected text. Its process id is kept until its exit has been
 * collected, so stopping, waiting and destruction all depend on that one value.
 */
#include "app/CorvaneProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "support/DiagnosticsFixture.h"

extern char** environ;

namespace corvane::app {

namespace {

bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Blocks until the child ends. An exit code of 3 gives 3, death by SIGKILL (9) gives 137, and a
// failed wait gives -1.
int WaitStatus(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

NetworkNamespace::NetworkNamespace() {
    // A child makes the namespace and waits until the test holds it open; the file keeps it.
    int ready[2];
    // The child reports over ready with one byte, 1 for success; the parent writes nothing to done
    // and only closes it to let the child go.
    int done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        const char ok = ::unshare(CLONE_NEWNET) == 0 && BringLoopbackUp() ? 1 : 0;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        char end = 0;
        n = ::read(done[0], &end, 1);  // returns when the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char ok = 0;
    // The parent has closed its own write end by now, so a child that dies early ends this read
    // with 0 bytes instead of blocking it.
    if (child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1) {
        // The /proc entry exists only while the child does, so it is opened before done is closed.
        const std::string path = "/proc/" + std::to_string(child) + "/ns/net";
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ::close(ready[0]);
    ::close(done[1]);
    // Must follow the closing of done[1]: the child leaves its read only then, and waiting earlier
    // would block forever.
    if (child > 0) {
        WaitStatus(child);
    }
}

NetworkNamespace::~NetworkNamespace() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool NetworkNamespace::Enter() const {
    return m_fd >= 0 && ::setns(m_fd, CLONE_NEWNET) == 0;
}

int NetworkNamespace::Socket(int type) const {
    // A thread of its own enters the namespace, so the test's threads stay where they are; the
    // socket belongs to the namespace it was made in.
    int fd = -1;
    // The lambda writes fd by reference, so the join has to come before fd is returned.
    std::thread maker([&] {
        if (Enter()) {
            fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        }
    });
    maker.join();
    return fd;
}

void NetworkNamespace::SendUdp(std::uint16_t port, const std::string& text) const {
    const int fd = Socket(SOCK_DGRAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
    ::close(fd);
}

int NetworkNamespace::Logger(std::uint16_t port, const std::string& priority,
                             const std::string& text) const {
    const std::string portText = std::to_string(port);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!Enter()) {
            ::_exit(126);
        }
        ::execlp("logger", "logger", "--udp", "--server", "127.0.0.1", "--port", portText.c_str(),
                 "--rfc3164", "--priority", priority.c_str(), "--tag", "e2e", "--", text.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child < 0 ? -1 : WaitStatus(child);
}

CorvaneProcess::CorvaneProcess(const ::corvane::test::TempDir& dir, std::vector<std::string> args,
                               const NetworkNamespace* net, std::vector<std::string> env,
                               const std::string& stem, int stdoutFd)
    : m_out(dir.File(stem + "stdout.txt")), m_err(dir.File(stem + "stderr.txt")) {
    std::vector<char*> argv{const_cast<char*>(CORVANE_BINARY)};
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // A runtime directory named by the caller wins; otherwise the instance gets run inside the
    // test's directory.
    const bool ownRuntimeDir = std::none_of(env.begin(), env.end(), [](const std::string& entry) {
        return entry.starts_with("CORVANE_RUNTIME_DIR=");
    });
    if (ownRuntimeDir) {
        // Added before any pointer is taken: growing env later could move its strings and leave
        // envp pointing at freed memory.
        env.push_back("CORVANE_RUNTIME_DIR=" + dir.File("run"));
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    // The test's own service manager, if any, is not corvane's.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // By now env holds a CORVANE_RUNTIME_DIR of its own, so the inherited one is left out
        // rather than passed as a second entry.
        const std::string_view text(*entry);
        if (!text.starts_with("NOTIFY_SOCKET=") && !text.starts_with("CORVANE_RUNTIME_DIR=")) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid == 0) {
        // Done after the fork, so only the child changes namespace and the test stays in its own.
        if (net != nullptr && !net->Enter()) {
            ::_exit(126);
        }
        // O_TRUNC empties an existing file, so two processes sharing a directory need different
        // stems.
        const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(stdoutFd >= 0 ? stdoutFd : out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(CORVANE_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
}

CorvaneProcess::~CorvaneProcess() {
    // Wait sets m_pid to -1 once it has collected the exit, so this acts only on a child not yet
    // collected.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool CorvaneProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    // Searches the whole output so far on each try, so text printed before the call counts too.
    return ::corvane::test::WaitFor([&] { return Out().find(text) != std::string::npos; }, limit);
}

int CorvaneProcess::Stop(int signal) {
    ::kill(m_pid, signal);
    return Wait();
}

int CorvaneProcess::Wait(std::chrono::milliseconds limit) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs, which lets the limit apply. On a
    // timeout m_pid stays set, so a later Wait or the destructor can still deal with the child.
    const bool ended = ::corvane::test::WaitFor(
        [&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
    if (!ended) {
        return -1;
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool CorvaneProcess::Running() const {
    // Signal 0 delivers nothing and only checks that the process exists. The m_pid test comes
    // first because kill with -1 would address every process it may signal.
    return m_pid > 0 && ::kill(m_pid, 0) == 0;
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

void CorvaneRunTest::WriteRules(bool stopAtSave, bool withDrop) {
    ::corvane::test::DiagnosticsFixture fixture(dir.Dir());
    core::SharedRecords records;
    const int save = records.Filters.AddFilter();
    core::TFilterRecord rule = *records.Filters.Get(save);
    rule.Active = true;
    rule.MatchText.Set("save");
    rule.PerformFunction = core::PerformSaveToLogFile;
    rule.StopIfFound = stopAtSave;
    rule.SplitLog = core::SplitDay;
    rule.LogFileDir.Set(dir.File("logs"));
    records.Filters.Set(save, rule);
    if (withDrop) {
        const int drop = records.Filters.AddFilter();
        // Starts again from the new filter's own record, so the settings of the save rule don't
        // carry over.
        rule = *records.Filters.Get(drop);
        rule.Active = true;
        rule.MatchText.Set("drop");
        rule.PerformFunction = core::PerformDeleteLine;
        rule.StopIfFound = true;
        records.Filters.Set(drop, rule);
    }
    // A failed ASSERT returns from this helper only; the calling test goes on unless it checks for
    // the failure.
    ASSERT_TRUE(core::SaveFilters(dir.Dir(), records.Filters, fixture.diagnostics));
}

NotifySocket::NotifySocket(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds, so the zeroed address keeps its
    // terminating null.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

NotifySocket::~NotifySocket() {
    ::close(m_fd);
}

// Takes one datagram per call, of up to 4096 bytes. A timeout, an error and an empty datagram all
// give "".
std::string NotifySocket::Receive(std::chrono::milliseconds limit) {
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1) {
        return {};
    }
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace corvane::app
