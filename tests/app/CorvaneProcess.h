// The real corvane binary for end-to-end tests: a private network namespace to run it in, and
// the process with its standard output and error in files.
//
// Ports belong to a network namespace: each test gets its own, so tests run side by side and
// beside a corvane that runs on the machine. The instance lock lives in the test's directory
// (CORVANE_RUNTIME_DIR=<dir>/run unless the test names another), so a second start with the
// same directory meets the first one's lock.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace corvane::app {

using namespace std::chrono_literals;

class NetworkNamespace {
  public:
    // A new namespace with its loopback interface up. Valid() is false where the machine
    // permits none; the caller then skips.
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // Moves the calling thread into the namespace (a child after fork, or a helper thread).
    bool Enter() const;
    // A socket of the namespace, for the calling process to use; -1 on failure.
    int Socket(int type) const;
    // One datagram to 127.0.0.1:port inside the namespace.
    void SendUdp(std::uint16_t port, const std::string& text) const;
    // util-linux logger(1) in the namespace, sending `text` in the RFC 3164 form over UDP to
    // 127.0.0.1:port with the given priority ("local0.info"); its exit status.
    int Logger(std::uint16_t port, const std::string& priority, const std::string& text) const;

  private:
    int m_fd = -1;  // the namespace, kept open: it lives as long as this object
};

inline constexpr const char* kNoNetworkNamespace =
    "private network namespaces are not permitted here";

class CorvaneProcess {
  public:
    // Starts corvane with the arguments inside the namespace (null: the test's own); its
    // standard output and error go to stdout.txt and stderr.txt in dir (or the given stem).
    // env holds "NAME=value" entries added to the environment. A stdoutFd of 0 or more is the
    // program's standard output instead of the file (a pipe the test reads, or does not).
    CorvaneProcess(const ::corvane::test::TempDir& dir, std::vector<std::string> args,
                   const NetworkNamespace* net, std::vector<std::string> env = {},
                   const std::string& stem = "", int stdoutFd = -1);
    // Kills what still runs.
    ~CorvaneProcess();
    CorvaneProcess(const CorvaneProcess&) = delete;
    CorvaneProcess& operator=(const CorvaneProcess&) = delete;

    std::string Out() const { return ::corvane::test::ReadFile(m_out); }
    std::string Err() const { return ::corvane::test::ReadFile(m_err); }
    pid_t Pid() const { return m_pid; }

    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 20s) const;
    // Sends the signal and returns the exit status (128 + signal when killed), or -1 when it did
    // not end in time.
    int Stop(int signal = 15);
    int Wait(std::chrono::milliseconds limit = 20s);
    bool Running() const;

  private:
    std::string m_out;
    std::string m_err;
    pid_t m_pid = -1;
};

// A test of the real program: its own network namespace (the test is skipped where none can be
// made) and DataDir in a temporary directory.
inline constexpr std::uint16_t kRunPort = 5514;  // free in a namespace of our own

// A stand-in for systemd: the notification socket it hands to a service (NOTIFY_SOCKET).
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool Bound() const { return m_bound; }
    // The next notification, or "" when none came in time.
    std::string Receive(std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    int m_fd = -1;
    bool m_bound = false;
};

class CorvaneRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!net.Valid()) {
            GTEST_SKIP() << kNoNetworkNamespace;
        }
    }
    // corvane -port=kRunPort -datadir=dir with the extra arguments (see CorvaneProcess).
    std::unique_ptr<CorvaneProcess> Start(std::vector<std::string> extra = {},
                                          std::vector<std::string> env = {},
                                          const std::string& stem = "", int stdoutFd = -1) {
        std::vector<std::string> args{"-port=" + std::to_string(kRunPort),
                                      "-datadir=" + dir.Path()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<CorvaneProcess>(dir, std::move(args), &net, std::move(env), stem,
                                                stdoutFd);
    }

    // Writes DataDir's filter rules: "save" (messages containing it go to logs/ by day; with
    // stopAtSave they go nowhere else), then, with withDrop, "drop" (deleted, and no further).
    void WriteRules(bool stopAtSave, bool withDrop);

    ::corvane::test::TempDir dir;
    NetworkNamespace net;
};

// Today's date as the log file and error log names hold it: yyyymmdd.
std::string Today();

}  // namespace corvane::app
