/*
 * Runs posted tasks, a timer callback and the handling of termination signals on the one thread
 * that calls Run. Each round runs the tasks, then looks at the quit flag, then at the timer, and
 * only then sleeps in poll. Run returns 0 after Quit, or the number of the signal that ended it.
 */
#include "platform/MainLoop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace corvane::platform {

int BlockTerminationSignals() {
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal : kTerminationSignals) {
        sigaddset(&mask, signal);
    }
    // A signal must be blocked to be read from the signalfd. Threads inherit this mask, so call
    // this before starting others.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    return ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

TerminationSignals::TerminationSignals() : m_fd(BlockTerminationSignals()) {}

TerminationSignals::~TerminationSignals() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int TerminationSignals::Take() {
    signalfd_siginfo info{};
    if (m_fd >= 0 && ::read(m_fd, &info, sizeof info) == sizeof info) {
        return static_cast<int>(info.ssi_signo);
    }
    return 0;
}

HeadlessMainLoop::HeadlessMainLoop(bool handleSignals) {
    if (handleSignals) {
        m_signals = std::make_unique<TerminationSignals>();
    }
}

HeadlessMainLoop::~HeadlessMainLoop() = default;

void HeadlessMainLoop::Post(Task task) {
    m_tasks.Post(std::move(task));
}

void HeadlessMainLoop::Quit() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_tasks.Wake();
}

void HeadlessMainLoop::RunPending() {
    m_tasks.RunPending();
}

int HeadlessMainLoop::Run(const Task& onTimer, std::chrono::milliseconds interval) {
    using Steady = std::chrono::steady_clock;
    auto nextTick = Steady::now() + interval;
    for (;;) {
        RunPending();
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                if (!m_tasks.Empty()) {
                    // Such a task can arrive between RunPending above and taking the lock.
                    continue;  // a task posted before Quit still runs
                }
                // Cleared so that Run can be called again.
                m_quit = false;
                return 0;
            }
        }
        const auto now = Steady::now();
        if (now >= nextTick) {
            if (onTimer) {
                onTimer();
            }
            // Counted from now, so ticks missed during a long task are not made up.
            nextTick = now + interval;
            continue;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now);
        const int signalFd = m_signals ? m_signals->Fd() : -1;
        pollfd fds[2] = {{m_tasks.WakeFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int count = signalFd >= 0 ? 2 : 1;
        // The cast above drops fractions: 0.4 ms left would give a wait of 0 and a busy loop, so
        // one is added.
        const int ready = ::poll(fds, count, static_cast<int>(wait.count()) + 1);
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            m_tasks.ClearWake();
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            if (const int signal = m_signals->Take(); signal != 0) {
                RunPending();
                return signal;
            }
        }
    }
}

}  // namespace corvane::platform
