/*
 * Runs test code in a forked child, optionally inside its own mount namespace, and provides the
 * file system faults to use there. The child sends one readiness byte and then its report through
 * a pipe; the parent reads to the end, reaps the child and combines both into a ChildResult.
 * Mounts made in the private namespace disappear with the child.
 */
#include "support/MountNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "platform/FileIo.h"

namespace corvane::test {

namespace {

std::optional<ChildResult> Run(const std::function<int(std::string& report)>& body,
                               bool privateMounts) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return ChildResult{-1, "pipe failed"};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return ChildResult{-1, "fork failed"};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // First byte: whether the namespace could be set up; then the body's report.
        const bool ready =
            !privateMounts || (::unshare(CLONE_NEWNS) == 0 &&
                               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        platform::WriteAll(fds[1], ready ? "1" : "0");
        if (!ready) {
            ::_exit(0);
        }
        // Stays 1 only until body returns; an exception turns it into 2, and a caught message is
        // added to whatever the body had already reported.
        int status = 1;
        std::string report;
        try {
            status = body(report);
        } catch (const std::exception& e) {
            report += std::string("exception: ") + e.what() + "\n";
            status = 2;
        } catch (...) {
            status = 2;
        }
        platform::WriteAll(fds[1], report);
        ::_exit(status);
    }
    ::close(fds[1]);
    // Reading to the end before waitpid matters: a report larger than the pipe's capacity would
    // otherwise leave the child blocked in its write and the parent waiting for it.
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (!received.empty() && received[0] == '0') {
        return std::nullopt;
    }
    // A child that died before it could tell comes back as a failed child.
    ChildResult result;
    // A child killed by SIGKILL, signal 9, comes back as 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (!received.empty()) {
        result.report = received.substr(1);
    }
    return result;
}

}  // namespace

std::optional<ChildResult> RunInPrivateMountNamespace(
    const std::function<int(std::string& report)>& body) {
    return Run(body, true);
}

ChildResult RunInChild(const std::function<int(std::string& report)>& body) {
    // Dereferencing is valid because without private mounts the child always reports "1", so Run
    // has no path to nullopt.
    return *Run(body, false);
}

bool MountTmpfs(const std::string& target, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool BindMountReadOnly(const std::string& path) {
    // Two steps are needed, because Linux ignores the read-only flag on the initial bind; the
    // remount applies it.
    return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

std::size_t FillFileSystem(const std::string& dir) {
    const std::string path = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + "filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 0;
    }
    const std::vector<char> block(4096, 'x');
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // A short write counts with the bytes it stored; the loop goes on until a write fails.
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

}  // namespace corvane::test
